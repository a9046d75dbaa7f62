// Backup verbs: insert an object version into the server's backup
// inventory, update, rebind, rename and delete it, query it, and manage
// logical groups. Each builder turns a name (cuNameSpec) and a few numbers
// into one verb in the session's send buffer and sends it; the replies of
// the queries are read by the query reply readers. Inserts, updates and
// deletes travel inside a transaction the caller opens and closes
// (cu_txn.h).
//
// Layouts (offsets from the first header byte, integers big-endian, dates
// 7 bytes, "desc" a 4-byte descriptor into the data area; bytes no field
// covers are zero; the data area follows the fixed part in the order given
// after "data:"):
//   BackInsNormEnhanced 0xC5 104  4 version (3 with function 33, else 0),
//       5 nodeName, 9 platform, 13 domainName, 17 fsName, 21 objType,
//       22 hl, 26 ll, 30 copyGroupName, 34 mgmtClassName, 38 owner,
//       42 objInfo, 46/50 sizeEstimateHi/Lo, 54 backupDate (zero),
//       61 spaceWait 0, 62 mountWait, 63 groupType 0, 64/68 groupObjIdHi/Lo 0,
//       72 objBackState 0, 73 sendClientHdr, 74 clientDataHdr, 78 recogToken,
//       82 clientEncrKey, 86 bypassRecogToken;
//       data: node, platform, domain, fs, hl, ll, copy group, class, owner,
//       objInfo, token, client data header, key
//   BackInsNorm        0x8F  66  BackInsNormEnhanced up to mountWait, version 0
//   BackInsEnhanced    0xC6  79  4 fsID, 8 objType, 9 hl, 13 ll, 17 copyGroup,
//       21 mgmtClass, 25 owner, 29 objInfo, 33/37 sizeEstimateHi/Lo,
//       41 spaceWait 0, 42 mountWait, 43 recogToken, 47 sendClientHdr,
//       48 clientDataHdr; data: hl, ll, owner, objInfo, token, header
//   BackIns            0x8D  43  BackInsEnhanced up to mountWait
//   BackUpd            0x91  31  4 fsID, 8 objType, 9 hl, 13 ll, 17 copyGroup,
//       21 u16 actionVector, 23 owner, 27 objInfo
//   BackRebind         0x90  25  4 fsID, 8 objType, 9 hl, 13 ll, 17 copyGroup,
//       21 newMgmtClass
//   BackDel            0x8C  21  4 fsID, 8 objType, 9 hl, 13 ll, 17 copyGroup
//   BackRename         0x96  25  4 fsID, 8 objType, 9 hl, 13 ll, 17 newhl, 21 newll
//   BackRenameEnhanced 0x97  43  4 version, 5 fsID, 9 objType, 10 hl, 14 ll,
//       18 newhl, 22 newll, 26 merge, 27 forceMerge
//   BackQry            0x47  43  4 node, 8 fsID, 12 objType, 13 hl, 17 ll,
//       21 copyGroup, 25 mgmtClass, 29 owner, 33 objState, 34 defunct 0,
//       35 ordering, 36 pitRestDate
//   BackQryEnhanced3 ext 0x3F00 80  12 node, 16 fsID, 20 objType, 21 hl, 25 ll,
//       29 copyGroup, 33 mgmtClass, 37 owner, 41 objState, 42 pitRestDate,
//       49/53 versIdHi/Lo, 57 groupType, 58 defunct 0, 59 ordering,
//       60 tocSetToken
//   BackActiveQry      0x60   9  4 fsID, 8 objType
//   BackQryGroups      0x4E  43  4 version 2, 5 node, 9 fsID, 13 owner,
//       17 groupType, 18/22 grpLeaderHi/Lo, 26 objType, 27 hl, 31 objState,
//       32 tocSetToken
//   PITReconQry        0x4A  44  4 node, 8 fsID, 12 objType, 13 action,
//       14 fromDate, 21 toDate
//   GroupHandler   ext 0x3E00 47  12 u16 action, 14 groupType, 15 version,
//       16/20 leaderIdHi/Lo, 24 objCount, 28 objList (8 bytes an id)
//
// String kinds: 1 hl, 2 ll, 6 new hl, 7 new ll, 0 file space, 8 owner, 9
// node, platform, domain and class names. With the name's UTF-8 flag the
// kinds 0, 1, 2, 6 and 7 travel as UTF-8 with the 8-byte tag.
//
// Every builder answers 0 or the send's code; RC_COMM_GONE without a
// send buffer. A check that refuses (a missing server function, a name too
// long, a bad argument, a file-space id, class or copy group of 0 where one
// is needed) refuses before anything is sent. The caller holds the session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "common/util/rc.h"
#include "session/core/func_map.h"
#include "session/verbs/cu_name_spec.h"

struct Sess;
struct qsLinkedList;

// Server functions the backup verbs test.
enum : int {
  FUNC_LOGICAL_GROUPS = 15,     // "server version 3.7.3, logical file grouping"
  FUNC_RENAME_ENHANCED = 18,    // "server version 3.7.4.0"
  FUNC_GROUPS_51 = 23,          // "server version 5.1"
  FUNC_FORCE_RENAME_MERGE = 25, // "force rename merge"
  FUNC_NORMALISED_VERBS = 29,   // "server version 5.2, Event based Policy"
  FUNC_INSERT_ENC_KEY = 33,     // the encryption key in the insert
};

// Object types the verbs give meaning to.
enum : uint8_t {
  OBJ_TYPE_FILE = 1,
  OBJ_TYPE_DIRECTORY = 2,
  OBJ_TYPE_DELTA = 9,
  OBJ_TYPE_GROUP_MEMBER = 12,
};

// Group actions and types of GroupHandler.
enum : uint16_t {
  GROUP_ACTION_BEGIN = 1,
  GROUP_ACTION_OPEN = 2,
  GROUP_ACTION_CLOSE = 3,
  GROUP_ACTION_ADD = 4,
  GROUP_ACTION_ASSIGNTO = 5,
  GROUP_ACTION_REMOVE = 6,
};
enum : uint8_t {
  GROUP_TYPE_NONE = 0,
  GROUP_TYPE_PEER = 2,
  GROUP_TYPE_ATTR = 4,
};

// BackUpd's actionVector: what of the stored object the verb replaces.
// Chosen once: the stand-in server applies the same bits.
enum : uint16_t {
  BACKUPD_OWNER = 0x0001,
  BACKUPD_OBJINFO = 0x0002,
};

constexpr size_t CU_RECOG_TOKEN_LEN = 32;
// The longest ll of a BackInsNormEnhanced after conversion, and the limits
// of a BackDel with UTF-8 names.
constexpr size_t CU_MAX_LL_BYTES = 512;
constexpr size_t CU_MAX_HL_BYTES = 8192;
// The byte repeated four times ahead of a file's key text, by which the
// restoring side checks a deciphered key. Chosen once: stored keys of
// backups depend on it.
constexpr uint8_t CU_KEY_CHECK_BYTE = 0x4B;
constexpr size_t CU_KEY_CHECK_LEN = 4;

// Inserts an object version. Without function 15 the call is
// cuBackInsBasic's. The normalised form (names instead of numbers) goes
// when the test flag NONORMVERB is off, the file-space name to send is
// not empty and the server has function 29; it needs the policy set's
// names (cu_insert_services.h). recogToken is 32 bytes or null (none);
// fsSpec, when given with useFsSpec 1, names the file space (and gives
// its id and UTF-8 flag). A key (encKeyText) goes only to a server with
// function 33, enciphered under the session's key; a session whose
// secrets are not enciphered gets RC_KEY_IN_CLEAR.
int cuBackIns(Sess* sess, const cuNameSpec* spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const qsChar* owner, const uint8_t* objInfo,
              uint16_t objInfoLen, uint64_t sizeEstimate, uint8_t mountWait,
              const uint8_t* recogToken, const cuNameSpec* fsSpec, int useFsSpec,
              const uint8_t* clientDataHdr, uint16_t clientDataHdrLen);
int cuBackInsBasic(Sess* sess, const cuNameSpec* spec, uint8_t objType, uint32_t mgmtClass,
                   uint32_t copyGroup, const qsChar* owner, const uint8_t* objInfo,
                   uint16_t objInfoLen, uint64_t sizeEstimate, uint8_t mountWait);
// newOwner and newObjInfo may be null (not updated).
int cuBackUpd(Sess* sess, const cuNameSpec* spec, uint8_t objType, uint32_t copyGroup,
              const qsChar* newOwner, const uint8_t* newObjInfo, uint16_t newObjInfoLen,
              uint16_t actionVector);
int cuBackRebind(Sess* sess, const cuNameSpec* spec, uint8_t objType, uint32_t copyGroup,
                 uint32_t newMgmtClass);
int cuBackDel(Sess* sess, const cuNameSpec* spec, uint8_t objType, uint32_t copyGroup);
// Equal old and new names send nothing and answer 0.
int cuBackRename(Sess* sess, uint32_t fsID, uint8_t objType, const qsChar* oldHl,
                 const qsChar* oldLl, const qsChar* newHl, const qsChar* newLl);
// The names are upper-cased for the server unless caseSensitive says the
// file space keeps their case (as the inserts of its objects do).
int cuBackRenameEnhanced(Sess* sess, uint8_t utf8, uint32_t fsID, uint8_t objType,
                         const qsChar* oldHl, const qsChar* oldLl, const qsChar* newHl,
                         const qsChar* newLl, uint8_t merge, qsChar delimiter,
                         int32_t caseSensitive = 0);
// node and owner may be null; pitDate null or all zero for none.
int cuBackQry(Sess* sess, const qsChar* node, const cuNameSpec* spec, uint8_t objType,
              uint32_t mgmtClass, uint32_t copyGroup, const qsChar* owner, uint8_t objState,
              uint8_t ordering, const qsDate* pitDate, int selective);
// Without function 15: cuBackQry without selective encoding.
int cuBackQryEnh(Sess* sess, const qsChar* node, const cuNameSpec* spec, uint8_t objType,
                 uint32_t mgmtClass, uint32_t copyGroup, const qsChar* owner, uint8_t objState,
                 uint8_t ordering, const qsDate* pitDate, int selective, uint64_t versionId,
                 uint32_t tocSetToken);
int cuBackActiveQry(Sess* sess, uint32_t fsID, uint8_t objType);
// spec may be null (no hl).
int cuBackQryGroups(Sess* sess, const qsChar* node, const qsChar* owner, uint32_t fsID,
                    uint8_t groupType, uint64_t groupLeader, uint8_t objType, uint8_t objState,
                    const cuNameSpec* spec, uint32_t tocSetToken);
int cuPITReconQry(Sess* sess, const qsChar* node, uint32_t fsID, uint8_t objType, uint8_t action,
                  const qsDate* fromDate, const qsDate* toDate);
// members may be null or empty; each element is a uint64_t object id.
int cuGroupHandler(Sess* sess, uint16_t action, uint8_t groupType, uint64_t leaderId,
                   qsLinkedList* members);

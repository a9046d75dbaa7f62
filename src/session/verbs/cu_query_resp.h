// Readers of the server's inventory replies: after a query verb the server
// sends one reply per matching object and ends the list with EndTxn. One
// call of a reader takes verbs until it has one usable object, the end of
// the list or an error; the caller calls again for the next object.
//
// Layouts (short verb header; offsets from the first byte; integers
// big-endian; a field "desc" is a 4-byte descriptor: 16-bit offset into
// the data area, which starts at the end of the fixed part, and 16-bit
// length; dates are 7-byte qsDate):
//
//   BackQryResp          0x0E  66   BackQryRespEnhanced2  0x59  94
//   BackQryRespEnhanced3 0x4D 131   BackActiveQryResp     0x61  36
//   ArchQryResp          0x0D  69   ArchQryRespEnhanced2  0xC3  97
//   ArchDescQryResp      0x0F  44   PITReconQryResp       0x4B  61
//   PITReconQryRespEnh   0x4C  99   EndTxn 0x13 6 (4 vote, 5 reason)
//
//   backup        0x0E 0x59/0x4D    archive       0x0D 0xC3
//   fsID  u32      4    4           fsID  u32      4    4
//   objType u8     8    8           objType u8     8    8
//   hl desc        9    9           hl, ll desc    9,13 9,13
//   ll desc       13   13           copyGroup u32 17   17
//   copyGroup u32 17   17           mgmtClass u32 21   21
//   mgmtClass u32 21   21           owner desc    25   25
//   owner desc    25   25           versId hi,lo  29,33 29,33
//   versId hi,lo  29,33 29,33       restoreOrder  37(2 words) 37(5 words)
//   restoreOrder  37(2 words) 37(5) mediaClass u8 45   57
//   mediaClass u8 45   57           insDate       46   58
//   objState u8   46   58           expDate       53   65
//   insDate       47   59           descr desc    60   72
//   expDate       54   66           defunct u8    64   76
//   defunct u8    61   73           objInfo desc  65   77
//   objInfo desc  62   74           retentionInitiated u8  - 81
//   0x4D only: groupType u8 78, groupObjId hi,lo 79,83,  objHeld u8    -   82
//     baseRestoreOrder 87 (5 words), baseObjInfo desc 107,
//     isGroupLeader u8 111, tocStatus u8 112, groupInfo desc 113
//   BackActiveQryResp: hl 4, ll 8, copyGroup 12, mgmtClass 16, owner 20,
//     insDate 24, defunct 31, objInfo 32 (no fsID, id, order or media)
//   ArchDescQryResp: descr desc 4, fsName desc 8, fsId u32 12, owner desc
//     16, insDate 20, descrVer u8 27, codePage u16 28 (0x7000: UCS-2)
//   PITReconQryResp(Enh): action u8 4, hl 5, ll 9, objId hi,lo 13,17,
//     restoreOrder 21 (5 words), objInfo desc 41; Enh adds objType 45,
//     groupType 46, groupObjId hi,lo 47,51, baseRestoreOrder 55, baseObjInfo 75
//   GroupEntry (groupInfo, 9 bytes each): type u8, id hi u32, id lo u32
//
// Every descriptor is checked against the fixed part, the received verb
// and the field's room before its bytes are read: a reply that does not
// hold what it describes is refused with 136.
//
// The names hl, ll and the group entries are returned as the server sent
// them (after the character conversion, the delimiter move and the case
// maps): this reader does not judge them as paths. The restore side
// confines them to its destination before it creates anything.
//
// The attribute blocks (objInfo, baseObjInfo) are handed over as
// received, with the class fields that go into the attribute record beside
// them (cuQryBlocks); this layer does not read them. The file layer's
// readers (fileio/attrib/attrib_query.h) decode them, skip the objects whose
// blocks this client cannot read, and give the names their case back.
//
// The readers run on the thread that holds the session for the exchange
// and keep no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/rc.h"

struct Sess;
struct psMgmtClass;

// Room of the name outputs, in characters with the terminator.
constexpr size_t CU_QRY_HL_CHARS = 8449;
constexpr size_t CU_QRY_LL_CHARS = 8449;
constexpr size_t CU_QRY_DESCR_CHARS = 256;
constexpr size_t CU_QRY_FSNAME_CHARS = 1025;
constexpr size_t CU_QRY_OWNER_CHARS = 65;

// The restore order and other wide numbers: five 32-bit words, most
// significant first.
struct wideNum {
  uint32_t w[5];
};

struct GroupEntry {
  uint8_t type;
  uint64_t id;
};

// The server's attributes of one stored version.
struct ServerAttrib {
  uint64_t objId;
  uint8_t objState;      // 1 active
  uint8_t insDate[7];
  uint8_t expDate[7];
  uint8_t objType;
  wideNum restoreOrder;
  uint8_t groupType;
  uint64_t groupObjId;
  wideNum baseRestoreOrder;
  uint16_t groupCount;
  GroupEntry* groups;    // tracked allocator; the caller frees it (MEM_FREE); null when none
  uint8_t retentionInitiated;
  uint8_t objHeld;
};

struct ApiQryAttrib {
  uint32_t mgmtClass;
  uint32_t copyGroup;
  const psMgmtClass* mcEntry;
  uint8_t insDate[7];
  uint8_t mediaClass;
  qsChar owner[CU_QRY_OWNER_CHARS];
  uint32_t flags;        // bits 0 and 1 set, bit 2 clear
  uint64_t size;
};

// The attribute blocks of one reply and the server's fields that go into
// the attribute record with them. The block pointers point into the
// session's receive buffer: valid until the session's next receive.
struct cuQryBlocks {
  uint8_t verb;                 // the reply's verb code
  uint32_t mgmtClass;
  uint32_t copyGroup;
  const psMgmtClass* mcEntry;   // the policy set's class of that number, or null
  bool hasBackupDate;           // the insertion date is the record's backup date
  const uint8_t* objInfo;       // null when the reply's block was not read
  uint16_t objInfoLength;
  bool hasBase;                 // a grouped delta's (or image's) base version block
  const uint8_t* baseObjInfo;
  uint16_t baseObjInfoLength;
};

// Backup replies (0x0E, 0x59, 0x4D, 0x61): one reply, whatever its
// blocks hold. hl and ll hold CU_QRY_HL_CHARS and CU_QRY_LL_CHARS
// characters. fsID, blocks and sAttr must be given; the other outputs may
// be null. sAttr's groups of an earlier call are freed first. 0 with one
// object; 121 at the end of the list; the abort reason of an aborted list
// (other than 2 logged as message 20731); 136 for a verb that does not
// belong to the list (message 20732) or a malformed reply; 102; the
// receive's code.
[[nodiscard]] int cuGetBackQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll,
                                   cuQryBlocks* blocks, ServerAttrib* sAttr, int utf8Flag,
                                   uint8_t* isGroupLeader, int wantGroups, uint8_t* mediaClass);
// Archive replies (0x0D, 0xC3); description (CU_QRY_DESCR_CHARS) and media
// class may be null. Codes as above with messages 20725 and 20726.
[[nodiscard]] int cuGetArchQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll,
                                   cuQryBlocks* blocks, ServerAttrib* sAttr, qsChar* description,
                                   int utf8Flag, uint8_t* mediaClass);
// Point-in-time reconciliation replies (0x4B, 0x4C). With action 1 the
// block is not read (blocks->objInfo stays null).
[[nodiscard]] int cuGetPITReconQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll,
                                       cuQryBlocks* blocks, ServerAttrib* sAttr, uint8_t* action,
                                       int utf8Flag);
// Frees the groups of sAttr and zeroes it (null is ignored).
void cuClearServerAttrib(ServerAttrib* sAttr);
// With the test flag GETALLVERSIONS, a file's ll from a 0x4D or 0xC3 reply
// becomes "%s-SM[yyyymmddhhmmss]%s" with the version's insertion date
// (shortened to stay below 512 characters). Runs after the case maps.
void cuApplyAllVersionsName(const cuQryBlocks* blocks, const ServerAttrib* sAttr, qsChar* ll);
// Archive descriptions; every output may be null. A Confirm from the server
// is answered with 1 while confirmAnswer is 1, else with 2 (stop). 0 with
// one description; 121 at the end, 907 at the end after a stop; the abort
// reason; 136.
int cuGetArchDescQryResp(Sess* sess, qsChar* description, qsChar* fsName, uint32_t* fsId,
                         qsChar* owner, uint8_t* insDate, uint8_t* descrVer, int confirmAnswer,
                         int* ucs2);
// The API forms: no retry loop; the blocks are handed over as above (for
// a 0x4D reply of an image base or delta, the base block when not empty).
[[nodiscard]] int apicuGetBackQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll,
                                      cuQryBlocks* blocks, ServerAttrib* sAttr,
                                      ApiQryAttrib* qryAttr, int utf8Flag, uint8_t* isGroupLeader,
                                      uint8_t* tocStatus, int wantGroups);
[[nodiscard]] int apicuGetArchQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll,
                                      cuQryBlocks* blocks, ServerAttrib* sAttr,
                                      qsChar* description, ApiQryAttrib* qryAttr, int utf8Flag);

// "fixed", "library", "network", "shelf", "offsite", "unavailable" for 16,
// 32, 48, 64, 80, 240; "UNKNOWN" for any other value.
const char* cuMediaClassName(int mediaClass);

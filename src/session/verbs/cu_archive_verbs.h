// Archive verbs: insert an archive copy with its description, update and
// delete it by its 64-bit object id, query copies by name and dates or by
// description, and signal retention events, holds and releases on lists of
// them. Inserts, updates and deletes travel inside a transaction the caller
// opens and closes (cu_txn.h); the query replies are read elsewhere.
//
// Layouts (offsets from the first header byte, integers big-endian, dates
// 7 bytes, "desc" a descriptor into the data area; bytes no field covers
// are zero):
//   ArchInsNorm  0x92  83 (long) / 70 (short)  4 version (2 long, 0 short),
//       5 nodeName, 9 platform, 13 domainName, 17 fsName, 21 objType,
//       22 hl, 26 ll, 30 copyGroupName, 34 mgmtClassName, 38 owner,
//       42 descr, 46 objInfo, 50/54 sizeEstimateHi/Lo, 58 archiveDate (zero),
//       65 spaceWait 0, 66 mountWait, 67 clientEncrKey (long form only);
//       data: node, platform, domain, fs, hl, ll, copy group, class, owner,
//       description, objInfo, key
//   ArchIns      0x89  47  4 fsID, 8 objType, 9 hl, 13 ll, 17 copyGroup,
//       21 mgmtClass, 25 owner, 29 descr, 33 objInfo, 37/41 sizeEstimateHi/Lo,
//       45 spaceWait 0, 46 mountWait
//   ArchUpd      0x8A  26  4/8 versIdHi/Lo, 12 u16 actionVector, 14 owner,
//       18 objInfo, 22 descr
//   ArchDel      0x88  12  4/8 versIdHi/Lo
//   ArchQry      0x46  67  4 node, 8 fsID, 12 objType, 13 hl, 17 ll,
//       21 copyGroup, 25 mgmtClass, 29 owner, 33 ordering,
//       34/41 insDateLowerBound/UpperBound, 48/55 expDateLowerBound/UpperBound,
//       62 descr, 66 defunct 0
//   ArchDescQry  0x45  46  4 node, 8 descr, 12 owner,
//       16/23 insDateLowerBound/UpperBound
//   ObjectSignal ext 0x50000 38  12 version 0, 13 signalType, 14 versIdList
//
// The description travels with string kind 3 (tagged UTF-8 with the
// UTF-8 flag, else the multibyte text). Every builder answers 0 or the
// send's code, RC_COMM_GONE without a send buffer; a refusal sends
// nothing. The caller holds the session.
#pragma once

#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "common/util/rc.h"
#include "session/core/func_map.h"
#include "session/verbs/cu_name_spec.h"

struct Sess;
struct qsLinkedList;

enum : int {
  FUNC_OBJECT_SIGNAL = 30,      // "server version 5.2.2"
};

enum : uint8_t {
  SIGNAL_EVENT = 1,
  SIGNAL_HOLD = 2,
  SIGNAL_RELEASE = 3,
};

// What ArchUpd changes of the copy (its action vector).
enum : uint16_t {
  ARCH_UPD_OWNER = 0x0001,
  ARCH_UPD_OBJINFO = 0x0002,
  ARCH_UPD_DESCR = 0x0004,
};

// Fixed lengths of the two forms of ArchInsNorm.
constexpr uint32_t CU_ARCH_INS_NORM_LONG = 83;
constexpr uint32_t CU_ARCH_INS_NORM_SHORT = 70;

// Whether the server's level (version, release, level, sublevel) is at
// least the one given, compared component by component.
bool cuServerLevelAtLeast(Sess* sess, uint16_t version, uint16_t release, uint16_t level,
                          uint16_t subLevel);

// Inserts an archive copy: the long ArchInsNorm (with a key) with
// function 33, the short one with function 29 unless NONORMVERB is set,
// else ArchIns; the normalised forms need the policy set's names
// (cu_insert_services.h). owner and descr may be null (sent empty).
int cuArchIns(Sess* sess, const cuNameSpec* spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const qsChar* owner, const qsChar* descr,
              const uint8_t* objInfo, uint16_t objInfoLen, uint64_t sizeEstimate,
              uint8_t mountWait);
// Parts not given (null) are not updated. RC_DOWNLEVEL_SERVER below 3.1.2.1.
int cuArchUpd(Sess* sess, uint8_t utf8, uint64_t objectId, const qsChar* newOwner,
              const uint8_t* newObjInfo, uint16_t newObjInfoLen, const qsChar* newDescr,
              uint16_t actionVector);
int cuArchDel(Sess* sess, uint64_t objectId);
// Dates null for none; descr null for any.
int cuArchQry(Sess* sess, const qsChar* node, const cuNameSpec* spec, uint8_t objType,
              uint32_t mgmtClass, uint32_t copyGroup, const qsChar* owner, uint8_t ordering,
              const qsDate* insLower, const qsDate* insUpper, const qsDate* expLower,
              const qsDate* expUpper, const qsChar* descr);
int cuArchDescQry(Sess* sess, const qsChar* node, const qsChar* owner, const qsDate* insLower,
                  const qsDate* insUpper, const qsChar* descr, uint8_t utf8);
// ids: elements are uint64_t object ids (null or empty: none). At most the
// session's transaction group limit.
int cuSignalObj(Sess* sess, uint8_t signalType, qsLinkedList* ids);

// Object-set verbs: the description query of a node's object sets (backup
// sets and similar named groups of its data kept by the server or on
// media), the object-set query, the file spaces of an object set, and the
// volume-information answer the server asks for while it reads object-set
// media.
//
// Layouts (offsets from the first header byte, integers big-endian, dates
// 7 bytes, "desc" a descriptor into the data area; bytes no field covers
// are zero):
//   ObjectDescQry     0xB8  48  4 version 1, 5 node, 9 descr, 13 owner,
//       17/24 insDateLowerBound/UpperBound, 31 objectSetType,
//       32 objectSetDataType 0; data: node, description, owner
//   ObjectDescQryResp 0xB9  38  4 version, 5 descr, 9 owner, 13 insDate,
//       20 descrVer, 21 objectSetType, 22 objectSetDataType
//   ObjectSetQuery ext 0x1400 90  12 version 2, 13 node, 17 owner,
//       21 objectSetName, 25 objectSetType, 26 descr,
//       30/37 insDateLowerBound/UpperBound, 44/51 expDateLowerBound/UpperBound,
//       58 objectSetDataType, 59 tocReqd; data: node, owner, name, description
//   ObjectSetInsNorm ext 0x1100 122  12 version, 13 nodeName, 17 platform,
//       21 domainName, 25 objectSetName, 29 objectSetType, 30 tocExists,
//       31 fsNameList, 35 descr, 39 command, 43 langAttr, 47 u32 retention,
//       51 generationDate, 58/62 objIdHi/Lo, 66 owner, 70 copyGroupName,
//       74 mgmtClassName, 78 serverName, 82 protocol, 83 dataType,
//       84/88 baseObjIdHi/Lo, 92 nodeNmList, 96 baseDataType, 97 skipMTOC
//   FSObjectSetQry    0xBA  49  4 node, 8 fsName, 12 objSetName, 16 volType,
//       17 dataType 0; the replies are FSQryRespEnhanced (cu_fs_verbs.h)
//   GetVolumeInfo  ext 0x10000 35  12 version, 13 volumeOrder, 14 volumeNumber
//   GetVolumeInfoResp ext 0x10001 38  12 version 2, 13 volumeType,
//       14 volumeName, 18 recSpecs; data: the recSpecs records, name
//
// Every reader ends a list at the server's EndTxn (vote 1: 121; vote 2
// its reason, RC_TXN_ABORT_NO_REASON for none), answers 4219 when the
// server sends Confirm instead of a reply and 4200, 4201 or 4202 when it
// asks for a volume with GetVolumeInfo (volumeOrder 1, 3 or another; the
// caller answers with cuSendGetVolumeInfoResp and reads again), and 136
// for another or malformed verb. Builders answer 136 without a send
// buffer. The caller holds the session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "common/util/rc.h"

struct Sess;
struct cuFSQryEntry;

// Capacity of each text of a reply, terminator included; a longer text is
// refused with 136.
constexpr size_t CU_OBJSET_TEXT_CHARS = 1025;

struct cuObjectDesc {
  qsChar descr[CU_OBJSET_TEXT_CHARS];
  qsChar owner[CU_OBJSET_TEXT_CHARS];
  qsDate insDate;
  uint8_t descrVer;
  uint8_t objectSetType;
};

// An object set's record (ObjectSetInsNorm); owner, copy group, class and
// skipMTOC are not returned.
struct cuObjectSetRecord {
  uint8_t version;     // the record's verb version (a newer server's sets are 7 and up)
  qsChar nodeName[CU_OBJSET_TEXT_CHARS];
  qsChar platform[CU_OBJSET_TEXT_CHARS];
  qsChar domainName[CU_OBJSET_TEXT_CHARS];
  qsChar objectSetName[CU_OBJSET_TEXT_CHARS];
  uint8_t objectSetType;
  uint8_t tocExists;
  qsChar* fsNameList;  // allocated (memAlloc), the caller frees it with memFree; null when empty
  qsChar descr[CU_OBJSET_TEXT_CHARS];
  qsChar command[CU_OBJSET_TEXT_CHARS];
  qsChar langAttr[CU_OBJSET_TEXT_CHARS];
  uint32_t retention;
  qsDate generationDate;
  uint64_t objId;
  qsChar serverName[CU_OBJSET_TEXT_CHARS];
  uint8_t protocol;
  uint8_t dataType;
  uint64_t baseObjId;
  qsChar nodeNmList[CU_OBJSET_TEXT_CHARS];
  uint8_t baseDataType;
};

// Dates null for none; node, owner, descr may be null.
int cuObjectDescQry(Sess* sess, uint8_t objectSetType, const qsChar* node, const qsChar* owner,
                    const qsDate* insLower, const qsDate* insUpper, const qsChar* descr);
int cuObjectDescQryResp(Sess* sess, cuObjectDesc* out);
int cuObjectSetQuery(Sess* sess, const qsChar* node, const qsChar* owner,
                     const qsChar* objectSetName, uint8_t objectSetType, const qsChar* descr,
                     const qsDate* insLower, const qsDate* insUpper, const qsDate* expLower,
                     const qsDate* expUpper, uint8_t dataType, uint8_t tocReqd);
// 102 when the name list cannot be allocated.
int cuObjectSetQryResp(Sess* sess, cuObjectSetRecord* out);
// BeginTxn and FSObjectSetQry; each of node, fsName, objSetName and volType
// only when given (not null); the object-set name is upper-cased unless
// keepCase.
int cuFSObjectSetQry(Sess* sess, const qsChar* node, const qsChar* fsName,
                     const qsChar* objSetName, const uint8_t* volType, int keepCase, uint8_t utf8);
// The next file space: as cuGetFSQryResp, but the name read with kind 5,
// at most 16 information bytes copied (infoLength the whole length), the
// delimiter only as its byte, no deletion date, path length or count.
int cuGetObjSetFSQryResp(Sess* sess, cuFSQryEntry* entry);
int cuSendGetVolumeInfoResp(Sess* sess, uint8_t volumeType, const qsChar* volumeName,
                            const uint8_t* recSpecs, uint16_t recSpecsLength);

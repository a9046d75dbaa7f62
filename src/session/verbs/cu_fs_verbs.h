// File-space verbs: register a file space of the node with the server
// (FSAdd), change it (FSUpd, FSUpdEx), delete it (FSDel) and query the
// node's file spaces (FSQry, FSQryEnhanced, read with cuGetFSQryResp).
// FSAdd, FSUpd, FSUpdEx and FSDel each run in a transaction of their own
// (BeginTxn, the verb, EndTxn with vote 1); a query opens one with
// BeginTxn and the server ends its list of replies with EndTxn.
//
// Layouts (offsets from the first header byte, integers big-endian, dates
// 7 bytes, "desc" a descriptor into the data area; bytes no field covers
// are zero; 64-bit counts as high then low u32):
//   FSAdd        0xB0  35  4 fsName, 8 fsType, 12 fsInfo, 16 dirDelimiter,
//       17 u16 codePage, 19/23 occupancy, 27/31 capacity; data: name, type, info
//   FSUpd        0xB1  39  4 fsID, 8 u16 actionVector, 10 fsName, 14 fsType,
//       18 fsInfo, 22 dirDelimiter, 23/27 occupancy, 31/35 capacity
//   FSUpdEx      0x87  63  the FSUpd fields, 39 dateTimeStamp (zero),
//       46 dateTimeInGMT (zero), 47 maxPathLength, 51 objectCount
//   FSDel        0xB2   9  4 fsID, 8 repository
//   FSQry        0xB3  12  4 node, 8 fsName
//   FSQryEnhanced ext 0x2F100 41  12 version 1, 13 node, 17 fsName,
//       21 tocSetToken
//   FSQryResp    0xB4  53  4 fsName, 8 fsID, 12 fsType, 16 fsInfo,
//       20 dirDelimiter, 21 u16 codePage, 23 backStartDate,
//       30 backCompleteDate, 37/41 occupancy, 45/49 capacity
//   FSQryRespEnhanced 0xB5 76  the FSQryResp fields, 53 incrImageDate,
//       60 fsRenameState, 61 deletionDate, 68 maxPathLength, 72 objectCount
//
// The name travels with string kind 0 and the type with kind 9, both with
// '*' and '?' encoded; code page 0x7000 marks a file space whose name and
// type travel as tagged UTF-8 (in a reply always; in FSAdd when the server
// has function 19). The delimiter is one ASCII byte.
//
// A refusal (an empty name where one is needed) sends nothing, not even
// BeginTxn. The server's abort of a change is its reason code; an abort
// without a reason is RC_TXN_ABORT_NO_REASON, never success. The caller
// holds the session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "common/util/rc.h"

struct Sess;

// Action bits of FSUpd that need a name.
enum : uint16_t {
  CU_FSUPD_NAME = 0x0001,
  CU_FSUPD_RENAME = 0x0200,
};

constexpr uint16_t CU_FS_CODEPAGE_UTF8 = 0x7000;

// The lengths of the file-space information block the client writes
// (fileio/volume/fs_info_format.h); others are traced but go and come all the same.
constexpr uint16_t CU_FS_INFO_FULL = 282;
constexpr uint16_t CU_FS_INFO_SHORT = 16;
constexpr uint16_t CU_FS_INFO_SHORTEST = 8;

// Capacities of a reply entry, terminators included; a longer field in a
// reply is refused with 136.
constexpr size_t CU_FS_NAME_CHARS = 1025;
constexpr size_t CU_FS_TYPE_CHARS = 65;
constexpr size_t CU_FS_INFO_MAX = 1024;

// One file space of a query reply.
struct cuFSQryEntry {
  qsChar name[CU_FS_NAME_CHARS];
  uint32_t fsID;
  qsChar type[CU_FS_TYPE_CHARS];
  uint8_t info[CU_FS_INFO_MAX];
  uint16_t infoLength;       // the whole block's length
  qsChar dirDelimiter;       // the byte as a wide character
  uint8_t dirDelimiterByte;  // the byte as sent
  uint16_t codePage;
  qsDate backStartDate;
  qsDate backCompleteDate;
  qsDate incrImageDate;      // all zero from FSQryResp
  uint8_t fsRenameState;     // only with server function 19
  qsDate deletionDate;       // all zero from FSQryResp
  uint32_t maxPathLength;    // 0 from FSQryResp
  uint32_t objectCount;      // 0 from FSQryResp
};

// Registers a file space. type may be null; info null or infoLength bytes.
// 0; 935 for an empty name; the failing code; or the server's abort.
int cuFSAdd(Sess* sess, const qsChar* name, const qsChar* type, const uint8_t* info,
            uint16_t infoLength, qsChar delimiter, uint16_t codePage, uint64_t capacity,
            uint64_t occupancy);
// Changes a file space: each argument given (not null) is sent. 935 when
// actionVector has CU_FSUPD_NAME or CU_FSUPD_RENAME and no name is given.
int cuFSUpd(Sess* sess, uint32_t fsID, uint16_t actionVector, const qsChar* name,
            const qsChar* type, const uint8_t* info, uint16_t infoLength,
            const uint64_t* capacity, const uint64_t* occupancy, const qsChar* delimiter,
            uint8_t utf8);
int cuFSUpdEx(Sess* sess, uint32_t fsID, uint16_t actionVector, const qsChar* name,
              const qsChar* type, const uint8_t* info, uint16_t infoLength,
              const uint64_t* capacity, const uint64_t* occupancy, const qsChar* delimiter,
              uint8_t utf8, const uint32_t* maxPathLength, const uint32_t* objectCount);
// repository: REPOS_ALL, REPOS_ARCHIVE, REPOS_BACKUP, ... (cu_object.h).
int cuFSDel(Sess* sess, uint32_t fsID, uint8_t repository);
// BeginTxn and the query; node and pattern may be null.
int cuFSQry(Sess* sess, const qsChar* node, const qsChar* pattern, uint8_t utf8);
int cuFSQryEnhanced(Sess* sess, const qsChar* node, const qsChar* pattern, uint8_t utf8,
                    uint32_t tocSetToken);
// The next reply: 0 with *entry filled, 121 at the end of the list, the
// server's reason when it aborted (RC_TXN_ABORT_NO_REASON without one),
// 136 for another verb or a malformed reply, or the receive's code.
int cuGetFSQryResp(Sess* sess, cuFSQryEntry* entry);

// Shared with the object-set file-space reader (cu_object_set_verbs.h):
// decodes one FSQryResp or FSQryRespEnhanced with the string kinds given;
// objectSet selects that reader's differences (at most 16 information
// bytes copied, no deletion date, path length or count). 0 or 136.
int cuDecodeFSQryReply(Sess* sess, uint8_t* verb, int nameKind, int typeKind, bool objectSet,
                       cuFSQryEntry* entry, const char* parser);

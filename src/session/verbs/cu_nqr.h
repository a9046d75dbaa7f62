// No-query restore requests: one request names what to restore (a file
// space and a path pattern, or an object set) and the server then streams
// the objects without the client listing its inventory first; the query of
// the restartable restores the server still holds, and the cancelling of
// one.
//
// Layouts (offsets from the first header byte, integers big-endian, dates
// the 7-byte qsDate, bytes no field covers are zero; descriptors point into
// the data area behind the fixed part):
//   NoQueryRestore      0x53     58  4 desc node, 8 u32 fsID, 12 u8 objType,
//                                    13 desc owner, 17 date pitRestDate,
//                                    24 u8 requestMigrInfo (0),
//                                    25 u8 confirmsRequested,
//                                    26 u8 aclInfoRequested, 27 u8 mountWait,
//                                    28 u16 qualifierCount (1), 30 u16
//                                    qualifierStart, 32 u8 includeTopDir,
//                                    33 u8 restart, 34 u32 maxTxnByteLimit,
//                                    38 u32 minFileSize, 42 desc options,
//                                    and with server function 21 only:
//                                    46 u8 processLAN, 47 date timeStamp,
//                                    54 desc stAgentName
//   NoQueryRestoreEnh   0x65200  91  12 u8 version 1, then the fields of
//                                    NoQueryRestore from 13 on (node 13,
//                                    fsID 17, objType 21, owner 22,
//                                    pitRestDate 26, requestMigrInfo 33,
//                                    confirmsRequested 34, aclInfoRequested
//                                    35, mountWait 36, qualifierCount 37,
//                                    qualifierStart 39, includeTopDir 41,
//                                    restart 42, maxTxnByteLimit 43,
//                                    minFileSize 47, options 51, processLAN
//                                    55, timeStamp 56, stAgentName 63),
//                                    67..90 reserved
//   ObjectNoQueryRestore 0x1600 105  12 u8 version 2, 13 desc setNode,
//                                    17 desc setOwner, 21 desc objectSetName,
//                                    25 u8 objectSetType, 26 desc node,
//                                    30 desc owner, 34 u8 objType, 35 desc
//                                    fsName, 39 desc hl, 43 desc ll, 47 date
//                                    pitDate (0), 54 u8 includeTopDir, 55 u8
//                                    confirmsRequested, 56 u32 minFileSize,
//                                    60 u32 maxTxnByteLimit, 64 u8
//                                    lastRequested, 65 u32 tocSetToken, 69 u8
//                                    dataType (0), 70..104 reserved
//   RestoreQry          0x62     20  4 desc node, 8 desc owner, 12..19
//                                    reserved
//   RestoreQryResp      0x63     65  4 desc node, 8 u32 fsID, 12 u8 objType,
//                                    13 desc owner, 17 date restStartTime,
//                                    24 date pitRestDate, 31 u8
//                                    requestMigrInfo, 32 confirmsRequested,
//                                    33 aclInfoRequested, 34 mountWait,
//                                    35 u16 qualifierCount, 37 u16
//                                    qualifierStart, 39 includeTopDir,
//                                    40 restart, 41 u32 maxTxnByteLimit,
//                                    45 u32 minFileSize, 49 desc options,
//                                    53 u32 sessionNum, 57..64 reserved
//   RestoreQryEnhResp   0x65100  75  the same fields 8 bytes further on,
//                                    except qualifierStart: u32 at 45, so
//                                    that includeTopDir is at 49 and the
//                                    rest follows (options 59, sessionNum
//                                    63), 67..74 reserved
//   CancelRestore       0x64     26  4 u32 sessionNum, 8 date restStartTime,
//                                    15..25 reserved
// A qualifier is two entries, hl then ll, each a u16 length followed by
// that many bytes; qualifierStart is the offset of the first entry in the
// data area. The data areas hold, in order: node, owner, storage agent
// name, the qualifier, the options block (the no-query restores); the
// fields in descriptor order (the others).
//
// The builders fill the session's send buffer and send it; the caller holds
// the session for the whole exchange. None keeps state.
#pragma once

#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "common/util/rc.h"

struct Sess;

// What the restore requests take of a file name (the file layer fills it
// from its fileSpec record). The texts are the caller's.
struct cuNqrFileSpec {
  uint32_t fsID;             // must not be 0
  const qsChar* fs;          // file-space name
  const qsChar* macHfsName;  // the file space's HFS name, when bIsMacHfsFS
  int32_t bIsMacHfsFS;
  const qsChar* hl;          // without a trailing delimiter
  const qsChar* ll;          // beginning with the delimiter
  qsChar dirDelim;
  int32_t unicodeNames;      // names travel as tagged UTF-8
  int32_t caseSensitive;     // the file system keeps case
};

// The settings of a no-query restore, handed to the builders and filled by
// the restartable-restore reader.
struct NqrRestoreInfo {
  qsDate restStartTime;  // reader only
  qsDate pitRestDate;    // reader only (the builders take a separate date)
  uint8_t objType;
  uint8_t mountWait;  // 2 is "true"
  uint8_t includeTopDir;
  uint8_t confirmsRequested;
  uint8_t requestMigrInfo;
  uint8_t aclInfoRequested;
  uint32_t maxTxnByteLimit;
  uint32_t minFileSize;
  uint32_t sessionNum;  // reader only
};

// Restart codes of the no-query restores.
enum : uint8_t {
  NQR_RESTART_NO = 0,
  NQR_RESTART_YES = 1,
  NQR_RESTART_DELETE = 2,
};

// Server functions the requests look at.
constexpr int FUNC_NQR_STORAGE_AGENT = 21;  // processLAN, timeStamp, agent name
constexpr int FUNC_NQR_ENHANCED = 40;       // NoQueryRestoreEnh

// NoQueryRestore, or NoQueryRestoreEnh when the server has function 40.
// node, owner, processLAN, timeStamp and stAgentName may be null (absent);
// options is the restore engine's block, sent as it is. 0, 136 without a
// send buffer, 109 for a fileSpec without a file-space id, the string
// conversion's code (119 when a field does not fit), or the send's code
// (logged as message 22181).
int cuNoQryRestore(Sess* sess, const cuNqrFileSpec* fileSpec, const qsChar* node,
                   const qsChar* owner, const NqrRestoreInfo* info, uint8_t restart,
                   const uint8_t* options, uint16_t optionsLength, const qsDate* pitRestDate,
                   const uint8_t* processLAN, const qsDate* timeStamp, const qsChar* stAgentName);
// The same, always in the enhanced form.
int cuNoQryRestoreEnh(Sess* sess, const cuNqrFileSpec* fileSpec, const qsChar* node,
                      const qsChar* owner, const NqrRestoreInfo* info, uint8_t restart,
                      const uint8_t* options, uint16_t optionsLength, const qsDate* pitRestDate,
                      const uint8_t* processLAN, const qsDate* timeStamp,
                      const qsChar* stAgentName);
// ObjectNoQueryRestore; every text but fileSpec's may be null. 0, 136, 109,
// the conversion's code or the send's code.
int cuObjNoQryRestore(Sess* sess, const qsChar* setNode, const qsChar* setOwner,
                      const qsChar* objectSetName, uint8_t objectSetType, const qsChar* node,
                      const qsChar* owner, uint8_t objType, const cuNqrFileSpec* fileSpec,
                      uint8_t includeTopDir, uint8_t confirmsRequested, uint32_t minFileSize,
                      uint32_t maxTxnByteLimit, uint8_t lastRequested, uint32_t tocSetToken);

// RestoreQry (node and owner may be null). 0, 136, the conversion's code or
// the send's code (logged as message 22227).
int cuRestoreQry(Sess* sess, const qsChar* node, const qsChar* owner);
// One restartable restore: 0 with info filled, node and owner (each of
// SESS_NAME_CHARS characters, may be null) and *options pointing at the
// options block inside the received verb (valid until the next receive)
// with its length. 121 at the end of the list; the reason when the server
// aborts it (vote 2); 136 for another verb or a malformed one (a field or a
// qualifier entry beyond the verb, a name longer than its destination); the
// receive's code.
int cuGetRestoreQryResp(Sess* sess, qsChar* node, qsChar* owner, NqrRestoreInfo* info,
                        const uint8_t** options, uint16_t* optionsLength);
// Cancels one restartable restore (its sessionNum and restStartTime) in a
// transaction of its own. 0, the server's reason when it votes 2, or the
// code of the failing step.
int cuCancelRestore(Sess* sess, const NqrRestoreInfo* restore);

// Following long operations that run on the server side: the progress of
// an operation named by its process token, and the loading of the tables
// of contents of a list of objects.
//
// Layouts (extended header; offsets from the first header byte, integers
// big-endian, dates the 7-byte qsDate, bytes no field covers are zero):
//   RemoteOpProgress     0x20800  51  12 u16 verbVersion 1, 14 desc procToken
//                                     (offset 0, length n), 18..49 reserved,
//                                     50.. the n token bytes: the data starts
//                                     one byte before the end of the fixed
//                                     part; total 51 + n
//   RemoteOpProgressResp 0x20900  73  12 u16 verbVersion (must be 1),
//                                     14 u32 processID, 18 date procEndTime,
//                                     25 u32 elapsedTime, 29 u32 bytesMovedHi,
//                                     33 u32 bytesMovedLo, 37 u8 status,
//                                     38 u8 abortReasonCode, 39 u8
//                                     percentComplete, 40 u16 statusQryDelay
//                                     (taken only from a server with
//                                     function 29, else 3)
//   LoadToc              0x22200  56  12 u16 verbVersion 2, 14 u8 action,
//                                     15 desc idList (offset 0, 8 x count),
//                                     19 u32 tocSetToken, 23 u8 mergeActive,
//                                     24..54 reserved, 55.. per object the id's
//                                     high then low u32: again one byte before
//                                     the end of the fixed part; total
//                                     56 + 8 x count
//   LoadTocResp          0x22300  56  12 u16 verbVersion (must be 1),
//                                     14 u32 tocSetToken, 18 u8 status,
//                                     19 u16 abortReasonCode, 21 u8
//                                     percentComplete, 22 u16 statusQryDelay,
//                                     24..55 reserved
//
// The caller holds the session for the exchange; nothing is kept between
// calls.
#pragma once

#include <cstdint>

#include "common/nls/dates.h"
#include "common/util/rc.h"

struct Sess;
struct qsLinkedList;

// The server function that makes statusQryDelay meaningful.
constexpr int FUNC_STATUS_QRY_DELAY = 29;
// The delay the client waits without it (seconds).
constexpr uint16_t kRemoteOpDefaultDelay = 3;

// token: a length byte followed by that many bytes. 0, 136, 109 for a null
// token, or the send's code.
int cuSendRemoteOpProgress(Sess* sess, const uint8_t* token);
// The outputs are filled only from an answer of version 1. 0, 113 (another
// version, or a verb shorter than the answer's fixed part), or the
// receive's code (logged as message 20119).
int cuGetRemoteOpProgressResp(Sess* sess, uint32_t* processID, qsDate* procEndTime,
                              uint32_t* elapsedTime, uint64_t* bytesMoved, uint8_t* status,
                              uint8_t* abortReason, uint8_t* percentComplete,
                              uint16_t* statusQryDelay);

// ids: a list whose elements each point to a uint64_t object id, or null
// (no ids). 0, 136, 109 when the ids do not fit one verb, or the send's
// code.
int cuSendLoadToc(Sess* sess, uint8_t action, qsLinkedList* ids, uint32_t tocSetToken,
                  uint8_t mergeActive);
// 0, 113 or the receive's code; the outputs as cuGetRemoteOpProgressResp.
int cuGetLoadTocResp(Sess* sess, uint32_t* tocSetToken, uint8_t* status, uint16_t* abortReason,
                     uint8_t* percentComplete, uint16_t* statusQryDelay);

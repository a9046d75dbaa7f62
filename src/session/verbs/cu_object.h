// Object retrieve, delete and registration verbs, and the two receive loops
// that drain what the server still sends after the client decided to stop.
//
// Layouts (offsets from the first header byte, integers big-endian, bytes
// no field covers are zero; object ids travel as their high then their low
// 32-bit half):
//   ObjRtrv          0x48     10  4 u8 repository, 5 u8 mountWait,
//                                 6 desc versIdList (offset 0, 8 x count),
//                                 10.. the ids
//   ObjRtrvEnhanced  0x2F400  40  12 u16 verbVersion 1, 14 u8 repository,
//                                 15 u8 mountWait, 16 u32 tocSetToken,
//                                 20 desc versIdList, 24..39 reserved,
//                                 40.. the ids
//   ObjectDel        0x9A     30  4 u8 version 0, 5 u8 repository (11 backup,
//                                 else archive), 6 u32 versIdHi,
//                                 10 u32 versIdLo, 14..29 reserved
//   OpenReg          0xDD     12  4 desc verifier (the password),
//                                 8 desc contact; both in the server's
//                                 character set
// Repository codes: 1 ALL, 10 archive, 11 backup, 12 any match, 13
// disaster backup.
//
// The builders fill the session's send buffer and send it; the caller holds
// the session for the whole exchange. None keeps state.
#pragma once

#include <cstdint>

#include "common/util/rc.h"

struct Sess;

enum : uint8_t {
  REPOS_ALL = 1,
  REPOS_ARCHIVE = 10,
  REPOS_BACKUP = 11,
  REPOS_ANYMATCH = 12,
  REPOS_DISASTER_BACKUP = 13,
};

// The server function ObjectDel needs.
constexpr int FUNC_OBJECT_DEL = 15;

// The most ids one ObjRtrv carries (its 16-bit length).
constexpr uint32_t OBJ_RTRV_MAX_IDS = (0xFFFF - 10) / 8;

// ObjRtrv for count ids. 0, 136, 109 for more than OBJ_RTRV_MAX_IDS, or
// the send's code (logged as message 20129).
int cuObjRtrv(Sess* sess, const uint64_t* ids, uint32_t count, uint8_t repository,
              uint8_t mountWait);
int cuObjRtrvEnhanced(Sess* sess, const uint64_t* ids, uint32_t count, uint8_t repository,
                      uint8_t mountWait, uint32_t tocSetToken);
// 58 without sending when the server lacks FUNC_OBJECT_DEL.
int cuobjectDel(Sess* sess, uint8_t repository, uint64_t objectId);
// A transaction holding OpenReg: BeginTxn, OpenReg, EndTxn with vote 1.
// The password is upper-cased (ASCII letters) and never traced. 0, 113,
// the server's reason when it votes 2 (RC_TXN_ABORT_NO_REASON for an abort
// without one), or the send or receive's code.
int cuOpenReg(Sess* sess, const char* password, const char* contact);
// Receives verbs until an EndTxn, answering each Confirm with ConfirmResp
// 2 (stop). 0, or the first receive or send error.
int cuRecvUntilEndTxn(Sess* sess);
// Receives verbs until the end of a no-query restore (EndNoQueryRestore
// or EndObjectNoQueryRestore): Confirm gets ConfirmRespNum 2, MediaMount
// gets MediaMountResp 2 while a no-query restore runs, EndTxn gets
// EndTxnResp 2 with a confirm request. 0, or the first error.
int cuFlushServer(Sess* sess);

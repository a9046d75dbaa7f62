// Transaction verbs: the client opens a server transaction with BeginTxn
// (or BeginTxnEnhanced with the transaction's size), sends the verbs that
// change the inventory, and closes it with EndTxn (or EndTxnEnhanced), in
// which it votes and the server answers with its own vote. Confirm and its
// replies pace a data transfer; MediaMountResp and EndTxnResp answer a
// restore's prompts.
//
// Layouts (offsets from the first header byte, integers big-endian, bytes no
// field covers are zero; none has a variable field):
//   BeginTxn          0x12   4
//   BeginTxnEnhanced  0xC4  20  4 u32 txnBytesHi, 8 u32 txnBytesLo,
//                               12 u8 txnFilesOnly
//   EndTxn            0x13   6  4 u8 vote, 5 u8 abortReasonCode
//   EndTxnEnhanced    0x3C  28  4 u8 vote, 5 u16 abortReasonCode,
//                               7 u8 deferredVote, 8 u16 deferredAbortReasonCode,
//                               10 u16 txnTune, 12 u16 version,
//                               14 u32 grpLeaderHi, 18 u32 grpLeaderLo
//   Confirm           0x09   4
//   ConfirmResp       0x0A   5  4 u8 resp
//   ConfirmRespNum    0x56   7  4 u8 resp, 5 u16 nextConfirm
//   MediaMountResp    0x58   5  4 u8 resp
//   EndTxnResp        0x54   6  4 u8 resp, 5 u8 confirmReq
//
// BeginTxn, BeginTxnEnhanced, EndTxn and EndTxnEnhanced are built in the
// session's send buffer; the Confirm family in a pooled buffer when the
// session pools its buffers, else in a small buffer of their own, so a verb
// being built in the send buffer is left alone (cuConfirm also receives the
// reply outside it).
//
// A server's abort is no failure: it comes back as vote 2 with its reason.
// Every operation runs on the thread that holds the session.
#pragma once

#include <cstdint>

#include "common/util/rc.h"

struct Sess;

enum : uint8_t {
  TXN_VOTE_COMMIT = 1,
  TXN_VOTE_ABORT = 2,
};

// Server functions tested here.
enum : int {
  FUNC_TXN_FILES_ONLY = 18,        // "server version 3.7.4.0"
  FUNC_ENHANCED_END_TXN = 23,      // "server version 5.1"
};

// Each answers 0, RC_COMM_GONE, the code of the send or receive, or 136
// for a reply of another kind (or shorter than its kind).
int cuBeginTxn(Sess* sess);
// filesOnly travels only to a server with FUNC_TXN_FILES_ONLY, else 0.
int cuBeginTxnEnhanced(Sess* sess, uint64_t txnBytes, uint8_t filesOnly);
// Sends the client's vote and reason, then puts the server's into them.
int cuEndTxn(Sess* sess, uint8_t* vote, uint8_t* reason);
int cuGetEndTxn(Sess* sess, uint8_t* vote, uint8_t* reason);
// RC_DOWNLEVEL_SERVER without function 23, sending nothing. Out-pointers
// other than vote and reason may be null.
int cuEndTxnEnhanced(Sess* sess, uint8_t* vote, uint16_t* reason, uint8_t* deferredVote,
                     uint16_t* deferredReason, uint64_t* groupLeader);
// 0 when the server confirmed, RC_TXN_ABORTED when it answered another
// response, 136 for another verb, 102 without memory for the reply.
int cuConfirm(Sess* sess);
int cuConfirmResp(Sess* sess, uint8_t resp);
int cuConfirmRespNum(Sess* sess, uint8_t resp, uint16_t nextConfirm);
int cuMediaMountResp(Sess* sess, uint8_t resp);
int cuEndTxnResp(Sess* sess, uint8_t resp, uint8_t confirmReq);

// The result of a transaction the client ran for one change of its own:
// 0 for the server's commit (vote 1), its reason for an abort, and
// RC_TXN_ABORT_NO_REASON for an abort with reason 0.
int cuTxnOutcome(uint8_t vote, uint8_t reason);

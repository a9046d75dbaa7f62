// Collecting the answers of one or more remote agents to a client-to-client
// request: icGetResp receives the verbs of the listed sessions of one C2C
// object in whatever order they arrive, hands each reply to the handler of
// its kind, which parses it into a reply record (ic_reply_records.h), and
// stops when every session has ended its answers with diEndTxn or failed.
// icQryAppSend starts an application query on one session.
//
// The request decides the replies it may get (icRespTable):
//   icInitApp                 icInitAppResp
//   icTermApp                 icTermAppResp
//   icQryApp, appType 1 or 3  icQryAppResp, then icQryRlxResp
//   icQryCfg, query type 1    icQryCfgFSResp; 2 icQryCfgHWResp
//   icPerformAction           the reply of its action type (iccu_action_verbs.h)
//   diBackup                  diStatsNew, diBackupResp
//
// What replyData holds afterwards (replyCode names it):
//   icQryApp with the RLX database: a list of the icQryAppReply and then the
//     icQryRlxReply (replyCode icQryRlxResp); answered by icQryAppResp
//     alone: the icQryAppReply
//   icQryCfgFSResp: a list of one icQryCfgFSReply
//   icPerformActionVmResp, icPerformActionLunResp: one record gathering the
//     lists of every reply of the session
//   the other replies: the record of the last one; icTermApp, diBackup:
//     nothing
// The caller owns it and frees it with icFreeRespEntries.
//
// Only one collection may run on one C2C object at a time (its sessions
// share one receive queue). The collection runs on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "session/c2c/c2c_verb_port.h"
#include "session/c2c/ic_reply_records.h"

// One session's slot; an element whose handle is 0 ends the array.
struct icRespEntry {
  uint16_t handle;
  uint16_t verbsReceived;  // replies taken
  // 0, the session's receive error, the reason of an aborting diEndTxn
  // (113 for an abort without a reason), or 113; a signed code as the
  // client's return codes are.
  int32_t rc;
  uint32_t done;    // 1 when the session's answers have ended
  void* replyData;  // the gathered reply, the caller's
  uint32_t replyCode;  // the reply verb whose record replyData holds (0: none)
};

struct icRespTableRow {
  uint32_t requestVerb;
  uint8_t subType;  // the action type, icQryCfg's query type, else 0
  uint8_t appType;
  uint32_t firstReply;
  uint32_t secondReply;  // 0: none
};
constexpr size_t kIcRespTableRows = 25;
extern const icRespTableRow icRespTable[kIcRespTableRows];

// The row of the request, or null.
const icRespTableRow* icFindRespRow(uint32_t requestVerb, uint8_t subType, uint8_t appType);

// Collects the answers of the sessions in entries (cleared first). 0 when
// every session has ended, each outcome in its element; 113 when no table
// row matches (before any session is touched), when the first handle is 0,
// when a verb arrives for a handle not in the array or one that is neither
// diEndTxn nor a reply of the row; the code of a failed reply handler; the
// code of a failed wait on the receive queue.
//
// A session that cannot be put into receive state ends at once with that
// code in its rc, and a verb that arrives for a session already done is
// ignored, so a finished session's outcome stays as it was. On a return
// before every session is done the others keep their pending answers.
int icGetResp(C2CVerbPort* c2c, uint32_t requestVerb, uint8_t subType, uint8_t appType,
              icRespEntry* entries);

// Frees every element's replyData (up to the element of handle 0) and
// clears it.
void icFreeRespEntries(icRespEntry* entries);

struct icQryAppRequest {
  uint8_t appType;
  uint8_t queryType;
  uint32_t queryObjectId;
};
// diBeginTxn, then icQryApp with the request; when the query cannot be
// built or sent the transaction is ended with vote 2 and the failure code.
// 0 or the first failure code. The answers are then taken with icGetResp.
int icQryAppSend(C2CVerbPort* c2c, uint16_t handle, const icQryAppRequest* request);

// The reply handlers: each parses the received verb into the element's
// reply. 0, 102, or the parser's code (113, 151).
int getIcInitAppResp(const uint8_t* verb, icRespEntry* e);
int getIcQryAppResp(const uint8_t* verb, icRespEntry* e);
int getIcQryCfgFSResp(const uint8_t* verb, icRespEntry* e);
int getIcQryCfgHWResp(const uint8_t* verb, icRespEntry* e);
int getIcPerformActionResp(const uint8_t* verb, icRespEntry* e);
int getIcPerformActionRlxResp(const uint8_t* verb, icRespEntry* e);
int getIcPerformActionHwResp(const uint8_t* verb, icRespEntry* e);
int getIcPerformActionVmResp(const uint8_t* verb, icRespEntry* e);
int getIcPerformActionLunResp(const uint8_t* verb, icRespEntry* e);
int GetIcPerformActionInitSnap(const uint8_t* verb, icRespEntry* e);
int GetDiBackupStatusResp(const uint8_t* verb, icRespEntry* e);

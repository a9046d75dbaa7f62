/*
 * Runs one client conversation as a loop: receive a verb, pass it to its handler, give back
 * whatever buffer is still held. Handlers take the current verb from the session's buffer object
 * and put their answer there, so a buffer must be held before most sends. The transaction fields
 * tie the verbs together: a successful BeginTxn opens the transaction, EndTxn is answered from
 * what was collected, and only then are the fields cleared. Databases that cannot be used do not
 * stop the loop; the session is marked, Identify still answers and sign-on is refused.
 */
#include "vserver/zrm/zrm_session_manager.h"

#include <cstring>
#include <new>

#include "common/trace/trace.h"
#include "common/trace/verb_table.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/utf.h"
#include "trace/verb_codes.h"
#include "vserver/vs_cu_fields.h"
#include "vserver/vs_session.h"
#include "vserver/zrmdb/zrmdb_format.h"
#include "vserver/zrmdb/policy_enforcer.h"
#include "vserver/zrmdb/zrmdb_holder.h"
#include "vserver/zrmdb/zrmdb_np_db.h"

namespace {

// Function 33 of the session's own map: bit 0x40 of byte 4.
constexpr size_t kFunc33Byte = 4;
// Functions count from the high bit of byte 0: 33 = 4 * 8 + 1, so byte 4 and 0x80 >> 1 = 0x40.
constexpr uint8_t kFunc33Bit = 0x40;
constexpr uint8_t kAscii = 21;
// Identify answers the map a new database holds when it cannot read one.
const uint8_t* const kBuiltInFuncMap = zdbfmt::kFuncBitmap;
// The node-proxy database is opened waiting up to a minute.
constexpr int kNpWaitSeconds = 60;

// An unknown code gives an empty string, not null, because the result goes straight into %s trace
// arguments.
const char* verbName(uint32_t code) {
  const char* n = trVerbNameMb(code);
  return n != nullptr ? n : "";
}

}  // namespace

// The codec is allocated without throwing; smExecuteSession checks it and answers RC_NO_MEMORY.
// The database and enforcer pointers are borrowed from the holder and are not deleted here.
DccZRMVirtualServerSessionManager::DccZRMVirtualServerSessionManager(ZrmDbHolder* holder)
    : dbHolderP(holder) {
  codecP.reset(new (std::nothrow) DccVirtualServerCU());
  if (holder != nullptr) {
    ZrmDbNodeProxyDbObjP = holder->nodeProxyDb();
    ZrmDbFilespaceDatabaseP = holder->filespaceDb();
    ZrmDbObjectDatabaseP = holder->objectsDb();
    policyEnforcerP = holder->getPolicyEnforcer();
  }
}

// The enforcer is shared and keys its pending lists by manager address. Lists left behind would
// outlive this manager and could be taken for those of a later one at the same address.
DccZRMVirtualServerSessionManager::~DccZRMVirtualServerSessionManager() {
  if (policyEnforcerP != nullptr) policyEnforcerP->DropPolicyLists(this);
}

// signedOn, lastVerb and adminProved are left alone, since they belong to the session and not to
// one transaction.
void DccZRMVirtualServerSessionManager::resetTxn() {
  inTxn = 0;
  txnRc = 0;
  txnVerb = 0;
  groupAction = 0;
  groupLeaderId = 0;
  firstObjId = 0;
  groupType = 0;
  firstObjStored = 0;
}

int DccZRMVirtualServerSessionManager::freshBuffer(DccVirtualServerSession* s) {
  dropHeld(s);
  return s->holdFreshBuffer();
}

// The buffer object lets go of the verb before the pool gets it back, so it never points at a
// buffer that someone else may be using.
void DccZRMVirtualServerSessionManager::dropHeld(DccVirtualServerSession* s) {
  uint8_t* held = vscu::heldVerb(s);
  if (held == nullptr) return;
  s->holdVerb(nullptr);
  s->returnSessionBuffer(held);
}

// With the base at 5701, 5704 becomes 3, while 5701 itself is not above the base and is traced and
// passed through. The result is cut to 16 bits.
uint16_t DccZRMVirtualServerSessionManager::MapRcToOpRc(int code) {
  if (code > RC_PROXY_RESULT_BASE) return static_cast<uint16_t>(code - RC_PROXY_RESULT_BASE);
  if (code != 0)
    TRACE(TR_VERBINFO, "Failed to map rc %d to a proper opRC code using opRC %d\n", code, code);
  return static_cast<uint16_t>(code);
}

// The log line comes before the clamp so that it shows the real code: 5704 is logged as 5704 but
// sent as 1. The state check comes before freshBuffer, so a refused call leaves the held verb in
// place.
int DccZRMVirtualServerSessionManager::SendEndTxn(DccVirtualServerSession* s, int code) {
  if (code != 0 && code != RC_NOT_FOUND)
    TRLOG(TR_GENERAL, "Virtual Server failed to process verb %x , result code is %d\n", lastVerb,
          code);
  if (code > 254) code = 1;
  if (!inTxnSignedOn()) return RC_PROTOCOL_VIOLATION;
  if (freshBuffer(s) != 0) return RC_UNEXPECTED_VERB;
  return codecP->vscuSendEndTxnResp(s, code);
}

// ---- the loop ------------------------------------------------------------

int DccZRMVirtualServerSessionManager::smExecuteSession(DccVirtualServerSession* s) {
  TRACE(TR_ENTER, "=============> Entering smExecuteSession()\n");
  s->ownFuncMap[kFunc33Byte] |= kFunc33Bit;
  s->sessSetUint8(vsAttr::peerCodePage, kAscii);
  if (s->getBufferObject() == nullptr || codecP == nullptr) return RC_NO_MEMORY;
  if (dbHolderP == nullptr || ZrmDbNodeProxyDbObjP == nullptr || ZrmDbFilespaceDatabaseP == nullptr ||
      ZrmDbObjectDatabaseP == nullptr)
    return RC_ZRM_NO_DATABASE;
  const int initRc = dbHolderP->getInitRc();
  // The enforcer is made only over a usable objects database: without one
  // the databases are unusable, and no sign-on reaches it.
  if (policyEnforcerP == nullptr && initRc == 0) return RC_ZRM_NO_DATABASE;
  // The conversation goes on with unusable databases so that the client gets proper answers: the
  // built-in map from Identify and a refusal from SignOn.
  if (initRc != 0) {
    TRACE(TR_VERBINFO, "Failed to initialize virtual server database classes RC:%d\n", initRc);
    s->sessSetUint32(vsAttr::dbUnusable, 1);
  }

  int result = 0;
  for (;;) {
    TRACE(TR_VERBINFO, "About to get next verb from client\n");
    uint8_t* v = nullptr;
    int rc = s->sessRecvVerb(&v);
    if (rc != 0) {
      TRACE(TR_VERBINFO, "Rc from sessRecv() = %d\n", rc);
      s->returnSessionBuffer(v);
      result = rc;
      break;
    }
    // From here the buffer object holds the verb; handlers find it through heldVerb, and the
    // dropHeld after the switch can return it.
    s->holdVerb(v);
    s->clearCurRecvBufferP(v);
    const uint32_t code = verbCode(v);
    const bool ext = v[VERB_HDR_TYPE] == VERB_TYPE_EXTENDED;
    TRACE(TR_VERBINFO,
          "Got the verb: verbType = %X %s, verbLen = %d, verbIsExt = %s, verbSize= %d\n", code,
          verbName(code), static_cast<int>(verbLength(v)), ext ? "TRUE" : "FALSE", ext ? 12 : 4);
    const int previous = lastVerb;
    // EndTxn is not remembered, so log lines name the verb that did the work. After BackQry,
    // EndTxn, SignOff the trace at SignOff names BackQry.
    if (code != VB_EndTxn && code != VB_EndTxnEnhanced) lastVerb = static_cast<int>(code);

    bool known = true, end = false;
    switch (code) {
      case VB_Data:
        TRACE(TR_VERBINFO, "received data verb\n");
        rc = 0;
        break;
      case VB_ExtData:
        TRACE(TR_VERBINFO, "received extended data verb\n");
        rc = 0;
        break;
      case VB_VerUpd:
        rc = 0;
        break;
      case VB_Confirm: rc = DoConfirm(s); break;
      case VB_BeginTxn: rc = DoBeginTxn(s); break;
      case VB_BeginTxnEnhanced: rc = DoBeginTxnEnhanced(s); break;
      // txnRc holds the first failure kept during the transaction, so one failed change decides
      // the answer even if later ones succeed.
      case VB_EndTxn: rc = DoEndTxn(s, txnRc); break;
      case VB_EndTxnEnhanced: rc = DoEndTxnEnhanced(s, txnRc); break;
      case VB_SignOff:
        TRACE(TR_VERBINFO, "VB_SignOff received after verb %X %s\n", previous,
              verbName(static_cast<uint32_t>(previous)));
        signedOn = 0;
        rc = 0;
        end = true;
        break;
      case VB_Ping: rc = DoPing(s); break;
      case VB_Identify: rc = DoIdentify(s); break;
      case VB_SignOn:
        rc = DoSignOn(s);
        // DoSignOn returns 0 only after the client proved the secret, so no transaction can begin
        // before that.
        if (rc == 0) signedOn = 1;
        break;
      case VB_SignOnAsAdmin: rc = DoSignOnAsAdmin(s); break;
      case VB_OptQry:
        // Inside a transaction the query is answered with a successful EndTxn. Outside one it ends
        // the conversation, unlike other verbs in the wrong state, whose error is only traced.
        if (inTxn != 0) {
          rc = DoEndTxn(s, 0);
          inTxn = 0;
        } else {
          rc = RC_PROTOCOL_VIOLATION;
          end = true;
        }
        break;
      case VB_FSQry: rc = DoFSQry(s); break;
      case VB_BackQry: rc = DoBackQry(s); break;
      case VB_BackQryEnhanced3: rc = DoBackQryEnhanced3(s); break;
      case VB_BackQryGroups: rc = DoBackQryGroups(s); break;
      case VB_ObjRtrv: rc = DoObjRtrv(s); break;
      case VB_FSAdd: rc = DoFSAdd(s); break;
      case VB_FSUpd: rc = DoFSUpd(s); break;
      case VB_BackInsNormEnhanced: rc = DoBackInsNormEnhanced(s); break;
      case VB_BackUpd: rc = DoBackUpd(s); break;
      case VB_BackRebind: rc = DoBackRebind(s); break;
      case VB_BackRenameEnhanced: rc = DoBackRenameEnhanced(s); break;
      case VB_BackDel: rc = DoBackDel(s); break;
      case VB_ObjectDel: rc = DoObjectDel(s); break;
      case VB_GroupHandler: rc = DoGroupHandler(s); break;
      case VB_PSQry:
        rc = DoPSQry(s);
        // A failure closes the transaction here, so an EndTxn that follows is refused instead of
        // answered.
        if (rc != 0) inTxn = 0;
        break;
      case VB_ProxyNodeBegin: rc = DoProxyNodeBegin(s); break;
      case VB_AdmCmd: rc = DoAdmCmd(s); break;
      case VB_ProxyNodeQry: rc = DoProxyNodeQry(s); break;
      case VB_RegisterCad:
        rc = DoRegisterCad(s);
        if (rc != 0) inTxn = 0;
        break;
      default:
        known = false;
        break;
    }
    if (!known) {
      TRACE(TR_VERBINFO,
            "received unimplemented or unexpected verb %x received, killing session (note: "
            "client may crash, hang or attempt a re-connection)\n",
            code);
      // The break below skips the common hand-back after the switch, so the verb is returned here.
      dropHeld(s);
      result = RC_INVALID_PARM;
      break;
    }
    // An error from a handler does not end the loop by itself; only the end flag does. RC_FINISHED
    // and RC_NOT_FOUND are ordinary outcomes and are not traced as errors.
    if (rc != 0 && rc != RC_FINISHED && rc != RC_NOT_FOUND)
      TRACE(TR_VERBINFO, "Verb %x %s returned error %d\n", code, verbName(code), rc);
    // What a handler neither sent nor handed back goes back to the pool.
    dropHeld(s);
    // The transaction opens only once the handler has accepted the verb; a rejected begin leaves
    // inTxn as it was.
    if ((code == VB_BeginTxn || code == VB_BeginTxnEnhanced) && rc == 0) {
      inTxn = 1;
      txnVerb = static_cast<int>(code);
    }
    // This must follow the handler, which still reads txnRc and the group fields. It happens even
    // when the EndTxn failed, so nothing carries over into the next transaction.
    if (code == VB_EndTxn || code == VB_EndTxnEnhanced) resetTxn();
    if (end) {
      result = code == VB_SignOff ? 0 : rc;
      break;
    }
  }
  // Each way out of the loop passes here; the early returns above come before any verb was
  // handled.
  dbHolderP->ObjDbClose();
  return result;
}

// ---- verbs that need no database ------------------------------------------

int DccZRMVirtualServerSessionManager::DoIdentify(DccVirtualServerSession* s) {
  int rc = codecP->vscuGetIdentifyRequest(s);
  if (rc != 0) return rc;
  if (s->sessGetUint32(vsAttr::dbUnusable) == 0) {
    // The database is open only while the map is copied from its control record. If it cannot be
    // opened the client still gets an answer, but the session is marked so that SignOn refuses.
    // Authenticate later tests this same map to choose the cipher and the form of the exchange.
    rc = ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbOpen(1, kNpWaitSeconds, 0);
    if (rc != 0) {
      TRACE(TR_VERBINFO, "DoIdentify() cannot open node-proxy data base rc=%d\n", rc);
      std::memcpy(s->ownFuncMap, kBuiltInFuncMap, VS_FUNC_MAP_LEN);
      s->sessSetUint32(vsAttr::dbUnusable, 1);
    } else {
      std::memcpy(s->ownFuncMap, ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbGetCtrlRec() + zdbfmt::kCrFuncBitmap,
                  VS_FUNC_MAP_LEN);
      ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbClose(0);
    }
  } else {
    std::memcpy(s->ownFuncMap, kBuiltInFuncMap, VS_FUNC_MAP_LEN);
  }
  return codecP->vscuSendIdentifyResp(s);
}

int DccZRMVirtualServerSessionManager::DoPing(DccVirtualServerSession* s) {
  const int rc = codecP->vscuGetPingRequest(s);
  if (rc != 0) return rc;
  return codecP->vscuSendPingResp(s);
}

int DccZRMVirtualServerSessionManager::DoConfirm(DccVirtualServerSession* s) {
  dropHeld(s);
  return codecP->vscuSendConfirmResp(s);
}

int DccZRMVirtualServerSessionManager::DoBeginTxn(DccVirtualServerSession* s) {
  if (signedOn == 0) return RC_PROTOCOL_VIOLATION;
  return codecP->vscuGetBeginTxnRequest(s);
}

int DccZRMVirtualServerSessionManager::DoBeginTxnEnhanced(DccVirtualServerSession* s) {
  if (signedOn == 0) return RC_PROTOCOL_VIOLATION;
  uint64_t bytes = 0;
  int filesOnly = 0;
  return codecP->vscuGetBeginTxnEnhanced(s, &bytes, &filesOnly);
}

// ---- the transaction's end ---------------------------------------------------

void DccZRMVirtualServerSessionManager::enforceAtEnd(DccVirtualServerSession* s, const char* who) {
  const DString& node = s->sessGetString(vsAttr::node);
  // With nothing pending the database is neither locked nor opened.
  if (policyEnforcerP->GetPolicyListCount(this, node.wideStr()) == 0) return;
  int rc = dbHolderP->ObjDbLockAndOpen(node.wideStr());
  if (rc != 0) {
    TRACE(TR_VERBINFO, "%s - failed to open database to call EnforcePolicy, rc=%d\n", who, rc);
    return;
  }
  rc = policyEnforcerP->EnforcePolicy(this, node.wideStr());
  if (rc != 0) TRACE(TR_VERBINFO, "%s - failed to EnforcePolicy, rc=%d\n", who, rc);
  // Reached only after a successful lock and open; the failure path above returns without
  // unlocking. Neither failure changes the code the client receives.
  dbHolderP->ObjDbUnlock();
}

int DccZRMVirtualServerSessionManager::DoEndTxn(DccVirtualServerSession* s, int rc) {
  if (!inTxnSignedOn()) return RC_PROTOCOL_VIOLATION;
  if (rc == 0) enforceAtEnd(s, "DoEndTxn");
  // The client's own EndTxn buffer normally still sits here and is reused for the answer; a fresh
  // one is taken only when none is held.
  if (vscu::heldVerb(s) == nullptr && s->holdFreshBuffer() != 0) return RC_UNEXPECTED_VERB;
  return codecP->vscuSendEndTxnResp(s, rc);
}

int DccZRMVirtualServerSessionManager::DoEndTxnEnhanced(DccVirtualServerSession* s, int rc) {
  if (!inTxnSignedOn()) return RC_PROTOCOL_VIOLATION;
  if (rc == 0) enforceAtEnd(s, "DoEndTxnEnhanced");
  if (vscu::heldVerb(s) == nullptr && s->holdFreshBuffer() != 0) return RC_UNEXPECTED_VERB;
  // The id is sent only when both conditions hold. With firstObjId 57, firstObjStored 1 and
  // groupAction 1 the answer carries 1 and 57; with groupAction 2 it carries 0 and 0.
  const bool leader = firstObjStored == 1 && groupAction == 1;
  return codecP->vscuSendEndTxnEnhancedResp(s, rc, leader ? 1 : 0, leader ? firstObjId : 0);
}

// ---- the factory -------------------------------------------------------------

vsModeManager* vsNewZrmSessionManager(int* rc) {
  // *rc is written only on failure, so the caller must set it beforehand. A codec that could not
  // be allocated does not show here but when the session runs.
  auto* m = new (std::nothrow) DccZRMVirtualServerSessionManager(vsGetZrmDbHolder());
  if (m == nullptr) *rc = RC_NO_MEMORY;
  return m;
}

// DccZRMVirtualServerSessionManager: the server side of one
// snapshot-manager conversation ("VS_ZRMMode"). The client signs on,
// registers file spaces, inserts, queries and changes backup versions and
// asks for its policy set and proxy rights with the ordinary verbs; every
// answer comes from the snapshot-manager databases of the virtual server's
// holder (vserver/zrmdb/zrmdb_holder.h).
//
// smExecuteSession runs the verb loop until SignOff (0), a receive error
// or a verb it cannot serve (109 for a verb not in its table, 113 for
// OptQry outside a transaction). A verb outside the state it needs is not
// answered (113) and the loop goes on. The client's EndTxn answers the
// first failure of the transaction's changes; queries and the policy and
// proxy verbs end their transaction with the server's own EndTxn.
//
// Data are always those of the session's node (string attribute 0: the
// signed-on node, or the proxy target while a proxy is in force); a verb
// that names another node is answered for the session's node, and the
// difference is traced.
//
// One manager serves one connection on one thread; the managers of the
// process share the holder's databases and enforcer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/string/dstring.h"
#include "vserver/vs_cu.h"
#include "vserver/vs_modes.h"

class DccPolicyEnforcer;
class DccVirtualServerSession;
class ZrmDbFilespaceDatabase;
class ZrmDbHolder;
class ZrmDbNodeProxyDatabase;
class ZrmDbObjectDatabase;

class DccZRMVirtualServerSessionManager : public vsModeManager {
 public:
  // The holder of the running virtual server (null: every database
  // pointer stays null and the loop answers 131).
  explicit DccZRMVirtualServerSessionManager(ZrmDbHolder* holder);
  ~DccZRMVirtualServerSessionManager() override;
  DccZRMVirtualServerSessionManager(const DccZRMVirtualServerSessionManager&) = delete;
  DccZRMVirtualServerSessionManager& operator=(const DccZRMVirtualServerSessionManager&) = delete;

  int runSession(DccVirtualServerSession* s) override { return smExecuteSession(s); }
  int smExecuteSession(DccVirtualServerSession* s);

  // Ends the open transaction from the server's side with an EndTxn of
  // the code (vote 2 when nonzero; a code above 254 travels as 1). 113
  // (nothing sent) outside a transaction, 136 without a buffer, else the
  // send's result. The caller closes the transaction.
  int SendEndTxn(DccVirtualServerSession* s, int code);
  // A proxy answer's operation code: above 5701 less 5701, else as given.
  static uint16_t MapRcToOpRc(int code);

 private:
  // ---- verbs that need no database, and the transaction verbs ----
  int DoIdentify(DccVirtualServerSession* s);
  int DoPing(DccVirtualServerSession* s);
  int DoConfirm(DccVirtualServerSession* s);
  int DoBeginTxn(DccVirtualServerSession* s);
  int DoBeginTxnEnhanced(DccVirtualServerSession* s);
  int DoEndTxn(DccVirtualServerSession* s, int rc);
  int DoEndTxnEnhanced(DccVirtualServerSession* s, int rc);
  // The session's pending policy list enforced in its node's database
  // (failures traced only).
  void enforceAtEnd(DccVirtualServerSession* s, const char* who);

  // ---- sign-on (zrm_signon.cpp) ----
  int DoSignOn(DccVirtualServerSession* s);
  int DoSignOnResponse(DccVirtualServerSession* s, int reason, uint8_t idType);
  // 0 proved; 137 not proved; another step's code. Records nothing.
  int Authenticate(DccVirtualServerSession* s, uint8_t sessType);
  // Records the node of a proved sign-on: its access, platform and
  // domain, the proxy rules with every other node; admin as given, else
  // as it was.
  int recordSignOn(const DString& node, const DString& platform, int makeAdmin);
  int DoSignOnAsAdmin(DccVirtualServerSession* s);

  // ---- shared steps ----
  // The buffer object holds a fresh pool buffer (a verb it held goes back
  // first): 0, or 136.
  static int freshBuffer(DccVirtualServerSession* s);
  // Hands back the verb the buffer object holds, if any.
  static void dropHeld(DccVirtualServerSession* s);
  bool inTxnSignedOn() const { return inTxn != 0 && signedOn != 0; }
  void resetTxn();

 public:
  // ---- transaction state (read by the handlers of the other files) ----
  int signedOn = 0;
  int inTxn = 0;
  int txnRc = 0;
  int txnVerb = 0;
  uint16_t groupAction = 0;
  uint64_t groupLeaderId = 0;
  uint64_t firstObjId = 0;
  uint8_t groupType = 0;
  int firstObjStored = 0;
  int lastVerb = 0;
  // 1 once a SignOnAsAdmin of this session proved the password.
  int adminProved = 0;

  ZrmDbHolder* dbHolderP = nullptr;
  ZrmDbNodeProxyDatabase* ZrmDbNodeProxyDbObjP = nullptr;
  ZrmDbFilespaceDatabase* ZrmDbFilespaceDatabaseP = nullptr;
  ZrmDbObjectDatabase* ZrmDbObjectDatabaseP = nullptr;
  std::unique_ptr<DccVirtualServerCU> codecP;
  DccPolicyEnforcer* policyEnforcerP = nullptr;

 private:
  DString signOnPlatform_;
};

// The frame's factory (vs_modes.h) of a manager over the running virtual
// server's holder; client start-up registers it
// (src/client/client_modules.cpp). 102 without memory.
vsModeManager* vsNewZrmSessionManager(int* rc);

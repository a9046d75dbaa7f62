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
#include <vector>

#include "common/string/dstring.h"
#include "vserver/vs_cu.h"
#include "vserver/vs_modes.h"

class DccPolicyEnforcer;
class DccVirtualServerSession;
class ZrmDbFilespaceDatabase;
class ZrmDbHolder;
class ZrmDbNodeProxyDatabase;
class ZrmDbObjectDatabase;
struct ZrmDbObjQueryCriteria;
struct ZrmDbPolicyEntry;

// What QueryNode reads of a node's entry.
struct vsSmNodeSettings {
  std::u16string ipAddress, port;
  uint8_t compression = 0, encryption = 0, archDel = 0, backDel = 0, disasterBackDel = 0;
};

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
  // One administrative command's text (marker first): its text answers go
  // out over the buffer object, which then holds a fresh buffer; *result
  // the command's result code (cu_admcmd.h). 0, or the code of an answer
  // that could not be sent. DoAdmCmd sends the final answer after it.
  int ProcessAdminCommand(DccVirtualServerSession* s, const std::u16string& command, uint16_t* result);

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
  // 0 proved and recorded (recordSignOn with makeAdmin) before AuthResult
  // tells the client; 137 not proved (nothing recorded); the record's code
  // (AuthResult then says not proved); another step's code.
  int Authenticate(DccVirtualServerSession* s, uint8_t sessType, int makeAdmin);
  // Records the node of a proved sign-on: its access, platform and
  // domain, the proxy rules with every other node; admin as given, else
  // as it was.
  int recordSignOn(const DString& node, const DString& platform, int makeAdmin);
  int DoSignOnAsAdmin(DccVirtualServerSession* s);

  // ---- inventory queries (zrm_queries.cpp) ----
  int DoFSQry(DccVirtualServerSession* s);
  int DoBackQry(DccVirtualServerSession* s);
  int DoBackQryEnhanced3(DccVirtualServerSession* s);
  int DoBackQryGroups(DccVirtualServerSession* s);
  int DoObjRtrv(DccVirtualServerSession* s);
  // Answers every version the criteria find in the session's node's
  // objects database, then the server's EndTxn; closes the transaction.
  int runObjectQuery(DccVirtualServerSession* s, ZrmDbObjQueryCriteria* c, const char* who);
  // The session's node; a different node named in a verb is traced.
  const DString& nodeOf(DccVirtualServerSession* s, const DString& named, const char* verb);

  // ---- policy set and proxy verbs (zrm_policy.cpp) ----
  int DoPSQry(DccVirtualServerSession* s);
  int DoProxyNodeBegin(DccVirtualServerSession* s);
  int DoProxyNodeQry(DccVirtualServerSession* s);
  int DoRegisterCad(DccVirtualServerSession* s);
  // The items of one class (its 3000 item's body) or copy group (its
  // 4000 item's body) appended to out; the bytes written.
  int FormatMgmtClass(std::vector<uint8_t>* out, const ZrmDbPolicyEntry& mc);
  int FormatBackupCopyGroup(std::vector<uint8_t>* out, const ZrmDbPolicyEntry& cg);
  // One PSQryResp of the items, in a fresh buffer.
  int sendPolicyBlock(DccVirtualServerSession* s, const std::vector<uint8_t>& items);
  // The node's user-node entry (the node-proxy database open): 0, 947
  // for an unknown node, a query's code.
  int QueryNode(const std::u16string& node, vsSmNodeSettings* out);

  // ---- administrative commands (zrm_admin.cpp) ----
  // Each command: the arguments after the marker (upper case), the result
  // code in and out (a command runs only while it is 0); 0, or 113 / 136
  // when no answer can be sent (then no answer goes out at all).
  int DoAdmCmd(DccVirtualServerSession* s);
  int HELP_Command(DccVirtualServerSession* s);
  int DEFINE_Command(DccVirtualServerSession* s, const std::vector<std::u16string>& a, uint16_t* result);
  int DELETE_Command(DccVirtualServerSession* s, const std::vector<std::u16string>& a, uint16_t* result);
  int NODE_Command(DccVirtualServerSession* s, const std::vector<std::u16string>& a, uint16_t* result);
  int SHOW_Command(DccVirtualServerSession* s, const std::vector<std::u16string>& a, uint16_t* result);
  int QUERY_Command(DccVirtualServerSession* s, const std::vector<std::u16string>& a, uint16_t* result);
  int DUMP_Command(DccVirtualServerSession* s, const std::vector<std::u16string>& a, uint16_t* result);
  int RECLAIMSPACE_Command(DccVirtualServerSession* s, const std::vector<std::u16string>& a,
                           uint16_t* result);
  // One text answer, a fresh buffer held after it.
  int sendText(DccVirtualServerSession* s, const std::string& text);
  // The registered nodes in the database's order (empty: none, or no
  // database).
  std::vector<std::u16string> BuildNodeNameList();
  // The file spaces of node the pattern names ("*" every one), each with
  // its versions.
  void deleteFileSpaces(const std::u16string& node, const std::u16string& pattern, uint16_t* result);
  int deleteVersionsOf(const std::u16string& node, uint32_t fsId);
  // The bytes of the policy-set item of a class the arguments define
  // (a[4] the class, a[5] a copy group).
  static size_t classItemBytes(const std::vector<std::u16string>& a);

  // ---- inventory changes (zrm_changes.cpp) ----
  int DoFSAdd(DccVirtualServerSession* s);
  int DoFSUpd(DccVirtualServerSession* s);
  int DoBackInsNormEnhanced(DccVirtualServerSession* s);
  int DoBackUpd(DccVirtualServerSession* s);
  int DoBackRebind(DccVirtualServerSession* s);
  int DoBackRenameEnhanced(DccVirtualServerSession* s);
  int DoBackDel(DccVirtualServerSession* s);
  int DoObjectDel(DccVirtualServerSession* s);
  int DoGroupHandler(DccVirtualServerSession* s);
  // The class a version of mcName is bound to: mcName, or for "DEFAULT" the
  // domain's default class. 0; 109; -1 no default class; the database's code.
  int GetMCToUse(const DString& domain, const DString& mcName, DString* toUse);
  // The active versions of the renamed object onto the session's policy
  // list for node (the objects database open for it).
  void DoAddObjIdToPolListAfterRename(const DString& node, uint32_t fsId, const DString& dir,
                                      const DString& file);
  int DoGroupActionAssignTo(DccVirtualServerSession* s, uint8_t type, uint64_t leader,
                            uint32_t count, const std::vector<uint64_t>* list);
  // The transaction keeps its first failure.
  void keepTxnRc(int rc) {
    if (txnRc == 0) txnRc = rc;
  }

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
  uint8_t signOnSessType_ = 0;
};

// The frame's factory (vs_modes.h) of a manager over the running virtual
// server's holder; client start-up registers it
// (src/client/client_modules.cpp). 102 without memory.
vsModeManager* vsNewZrmSessionManager(int* rc);

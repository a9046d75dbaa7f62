#include "server_conversation.h"

#include <time.h>

#include <algorithm>
#include <map>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/crypt/crypt_constants.h"
#include "comm/crypt/crypt_crypto.h"
#include "common/nls/dates.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "host/clock.h"
#include "server_cu.h"
#include "server_option_set.h"
#include "server_names.h"
#include "server_objinfo.h"
#include "server_policy.h"
#include "server_stream.h"
#include "server_verb_format.h"
#include "server_transaction.h"
#include "session/core/func_map.h"
#include "session/verbs/lanfree_format.h"
#include "storage_server.h"
#include "trace/verb_codes.h"
#include "vserver/vs_cu.h"
#include "vserver/vs_cu_fields.h"
#include "vserver/vs_identity.h"

namespace qelserver {

namespace {

// SignOnResp result for a node the server does not know.
constexpr uint8_t kSignOnNodeUnknown = 3;
constexpr uint8_t kSignOnRefused = 2;  // the refuse-signon fault
// AuthResult codes.
constexpr uint8_t kAuthProved = 1, kAuthNotProved = 2, kAuthExpired = 3;
// Session types of SignOn: a registration session (no authentication), the
// session that changes an expired password, and a scheduled node's.
constexpr uint8_t kSessRegistration = 2, kSessPasswordUpdate = 3, kSessScheduled = 5;
// The enhanced sign-on bit of the function maps, and the AES exchange's.
constexpr int kFuncEnhancedSignOn = 6, kFuncAesAuth = 34;
// The bit of a database server (a storage agent lacks it).
constexpr int kFuncDatabaseServer = 16;
// Long low-level names (512 bytes with the tag, not 256) and long paths
// (8,192 bytes, not 1,024): a current server takes every name a Linux
// file system holds.
constexpr int kFuncLongNames = 28, kFuncLongPaths = 40;
// Sign-on of a user id beside the node: clients of session types 4 and 5
// then prove themselves with the extended verbs (a node block and a
// user-id block; the stand-in proves the node and no user id).
constexpr int kFuncUseridSignOn = 10;
// AuthResultEx's user-id code where no user id was proved.
constexpr uint8_t kUseridNotProved = 2;
// Object types of a subfile backup's inserts: a file (a base when it
// carries a token) and a delta against a base, named by the token.
constexpr uint8_t kObjTypeFile = 1, kObjTypeDelta = 9;
// The group type of a delta's answer, and the extended sign-on's subfile
// setting that leaves subfile backup to the client.
constexpr uint8_t kGroupTypeDelta = 1, kSubfileClientDecides = 2;
constexpr size_t kRecogTokenBytes = 32;

struct CryptoHolder {
  Crypto* c = nullptr;
  ~CryptoHolder() { delete_Crypto(c); }
};

class Conversation {
 public:
  Conversation(StorageServer& server, DccVirtualServerSession* s, uint64_t connection)
      : server_(server), s_(s), connection_(connection), streams_(server, s) {}
  int run();
  // A stream that was running stays recorded.
  void ends() { streams_.connectionEnds(); }

 private:
  enum class State { fresh, identified, signedOn };
  // The next verb into *v (held by the session's buffer object): 0, or
  // the receive's code; the drop-after fault answers -1.
  int next(uint8_t** v);
  int signOn(uint8_t* v);
  int authenticate(const NodeRecord& node);
  int refuse(uint8_t* v);
  // The verbs of a signed-on session; false for one it does not take
  // there (the caller refuses it).
  bool signedOnVerb(uint32_t code, uint8_t* v, int* rc);
  int endTxn(uint8_t* v, bool enhanced);
  // What the transaction's changes are, for the server's log of committed
  // changes (read before the commit, while deleted objects still have
  // their names).
  std::vector<CommittedChange> changesOf(Transaction& txn);
  int fileSpaceQuery(uint8_t* v);
  int backupQuery(uint8_t* v, bool activeOnly);
  int groupQuery(uint8_t* v);
  // The object-set verbs as a server without backup sets: nothing found.
  int objectSetQuery(uint8_t* v);
  int loadToc(uint8_t* v);
  // The next scripted progress answer of the operation's token.
  int remoteOpProgress(uint8_t* v);
  int policyQuery(uint8_t* v);
  int optionQuery(uint8_t* v);
  int ruleQuery(uint8_t* v);
  int proxy(uint8_t* v, bool begin);
  int insert(uint8_t* v);
  uint8_t subfileRelation(const vscuBackIns& in, TxnInsert* t);
  int fillDeltaAnswer(const VersionRecord& r, const std::vector<VersionRecord>& near,
                      const std::vector<FileSpaceRecord>& spaces, vscuBackQryResp* a);
  int archiveInsert(uint8_t* v);
  int archiveQuery(uint8_t* v);
  int archiveDescriptionQuery(uint8_t* v);
  bool nodeArchives(const std::u16string& queried, std::vector<ArchiveRecord>* copies,
                    std::vector<FileSpaceRecord>* spaces);
  int eventLog(uint8_t* v);
  // The node's file space of the id (numeric inserts) or the name, or one
  // this transaction adds: the insert gets its id or name; false for none.
  bool policyNamesHold(const std::u16string& domain, const std::u16string& copyGroup);
  bool insertFileSpace(bool numeric, uint32_t fsID, const std::u16string& fsName, TxnInsert* t);
  int passwordUpdate(uint8_t* v);
  // The deletes and retention signals, each with the right it needs.
  void objectDelete(uint8_t* v, uint32_t code, int* rc);
  void objectSignal(uint8_t* v, int* rc);
  int signOnResp(uint8_t resultCode, uint8_t regMethod);
  // Answers the server's EndTxn over a fresh buffer (EndTxnEnhanced with
  // the leader of the group the transaction made).
  int sendEndTxn(uint8_t reason, bool enhanced, uint64_t groupLeader = 0);
  std::string node() const { return s_->sessGetString(vsAttr::node).narrowStr(); }

  StorageServer& server_;
  DccVirtualServerSession* s_;
  uint64_t connection_;
  DccVirtualServerCU cu_;
  StandInCU scu_;
  StreamServer streams_;
  State state_ = State::fresh;
  std::unique_ptr<Transaction> txn_;  // the open transaction
  // The file spaces the open transaction's inserts found, by id (numeric
  // inserts) or by name: a backup names one file space in insert after
  // insert. A file space another session deletes meanwhile is caught at
  // the commit, which looks each insert's file space up again.
  std::map<uint32_t, uint32_t> txnSpaceIds_;
  std::map<std::u16string, uint32_t> txnSpaceNames_;
  int verbsIn_ = 0;
  std::map<std::string, size_t> remoteOpPolls_;  // polls answered, by token
  // A registration session: BeginTxn, OpenReg and EndTxn only.
  bool registering_ = false;
  // The node's password is expired: the session changes it and nothing else.
  bool expiredSession_ = false;
  int commits_ = 0;  // transactions with changes this connection committed
  int identifyResp();
  int queryConfigResp(uint8_t* v);
};

int Conversation::next(uint8_t** v) {
  *v = nullptr;
  const int drop = server_.config().dropAfterVerbs;
  int rc = s_->sessRecvVerb(v);
  if (rc != 0) {
    s_->returnSessionBuffer(*v);
    *v = nullptr;
    // A verb without the magic, or of a length outside its bounds.
    if (rc == RC_UNEXPECTED_VERB) server_.count(&ServerCounts::refusedVerbs);
    return rc;
  }
  if (drop > 0 && ++verbsIn_ > drop) {
    s_->returnSessionBuffer(*v);
    *v = nullptr;
    server_.count(&ServerCounts::dropped);
    return -1;
  }
  s_->holdVerb(*v);
  return 0;
}

int Conversation::refuse(uint8_t* v) {
  s_->holdVerb(nullptr);
  s_->returnSessionBuffer(v);
  server_.count(&ServerCounts::refusedVerbs);
  return RC_UNEXPECTED_VERB;
}

int Conversation::run() {
  const Config& config = server_.config();
  if (!config.useridSignOn) funcMapClear(s_->ownFuncMap, kFuncUseridSignOn);
  funcMapClear(s_->ownFuncMap, kFuncAesAuth);
  if (config.authentication == kAuthAes) funcMapSet(s_->ownFuncMap, kFuncAesAuth);
  // A server, not a storage agent: clients that see function 21 without
  // this bit refuse to sign on.
  funcMapSet(s_->ownFuncMap, kFuncDatabaseServer);
  funcMapSet(s_->ownFuncMap, kFuncLongNames);
  funcMapSet(s_->ownFuncMap, kFuncLongPaths);
  for (const auto& f : config.functions) {
    if (f.second) funcMapSet(s_->ownFuncMap, f.first);
    else funcMapClear(s_->ownFuncMap, f.first);
  }
  for (;;) {
    uint8_t* v = nullptr;
    int rc = next(&v);
    if (rc != 0) return rc;
    const uint32_t code = verbCode(v);
    for (const auto& d : config.delays)
      if (d.first == code) host::clock().sleepMicros(uint64_t{d.second} * 1000);
    if (code == VB_Identify && state_ == State::fresh) {
      rc = cu_.vscuGetIdentifyRequest(s_);
      if (rc == 0) rc = config.longIdentify ? identifyResp() : cu_.vscuSendIdentifyResp(s_);
      state_ = State::identified;
    } else if (code == VB_QueryConfig && state_ == State::identified &&
               !config.agentServerAddress.empty()) {
      rc = queryConfigResp(v);
    } else if (code == VB_SignOn && state_ == State::identified) {
      rc = signOn(v);
      if (rc == 0) {
        state_ = State::signedOn;
        // Until now no verb could be longer than 32 KB; data verbs of a
        // signed-on session may take 1 MB.
        s_->sessSetUint32(vsAttr::bigVerbs, 1);
        server_.signedOn(connection_);
      }
    } else if (state_ == State::signedOn && signedOnVerb(code, v, &rc)) {
      // handled
    } else if (code == VB_SignOff || code == VB_SignOffEnhanced) {
      s_->holdVerb(nullptr);
      s_->returnSessionBuffer(v);
      server_.count(&ServerCounts::signOffs);
      // The enhanced sign-off is answered in kind before the server closes.
      if (code == VB_SignOffEnhanced) {
        server_.count(&ServerCounts::enhancedSignOffs);
        if (cu_.vscuSendSignOffEnhanced(s_) == 0) s_->sessFlush();
      }
      return 0;
    } else {
      return refuse(v);
    }
    if (rc != 0) {
      if (rc == RC_UNEXPECTED_VERB) server_.count(&ServerCounts::refusedVerbs);
      return rc;
    }
  }
}

// The long-identify fault: IdentifyResp with a server name of 120
// characters, so that the verb is longer than a saved image of 141 bytes.
int Conversation::identifyResp() {
  uint8_t* b = vscu::heldVerb(s_);
  if (b == nullptr) return RC_UNEXPECTED_VERB;
  s_->holdVerb(nullptr);
  std::memset(b, 0, VBLEN_IdentifyResp);
  b[4] = kVsIdentifyVersion;
  b[5] = kVsIdentifyCharSet;
  qsDate now{};
  qsDateNow(&now);
  std::memcpy(b + 6, &now, 7);
  const std::string name(120, 'N'), type = "QELSERVER";
  std::memcpy(b + VBLEN_IdentifyResp, name.data(), name.size());
  std::memcpy(b + VBLEN_IdentifyResp + name.size(), type.data(), type.size());
  putU16BE(b + 13, 0);
  putU16BE(b + 15, static_cast<uint16_t>(name.size()));
  putU16BE(b + 17, static_cast<uint16_t>(name.size()));
  putU16BE(b + 19, static_cast<uint16_t>(type.size()));
  putU16BE(b + 21, kVsServerVer);
  putU16BE(b + 23, kVsServerRel);
  putU16BE(b + 25, kVsServerLev);
  putU16BE(b + 27, kVsServerSubLev);
  std::memcpy(b + 29, s_->ownFuncMap, 16);
  verbPutHeader(b, VB_IdentifyResp, static_cast<uint32_t>(VBLEN_IdentifyResp + name.size() + type.size()));
  return s_->sessSendVerb(b);
}

// A storage agent's answer to QueryConfig: the server it serves and its
// own name (QueryConfigResp, session/verbs/lanfree_format.h).
int Conversation::queryConfigResp(uint8_t* v) {
  const Config& config = server_.config();
  s_->holdVerb(nullptr);
  if (verbLength(v) < VBLEN_QueryConfig) return refuse(v);
  std::memset(v, 0, VBLEN_QueryConfigResp);
  v[lanfreefmt::kQcVersion] = 1;
  const std::string port = std::to_string(config.agentServerPort);
  const std::string* texts[3] = {&config.agentServerAddress, &port, &config.agentName};
  const uint32_t descs[3] = {lanfreefmt::kQcrHlAddress, lanfreefmt::kQcrLlAddress, lanfreefmt::kQcrSsName};
  uint32_t at = 0;
  for (int i = 0; i < 3; ++i) {
    std::memcpy(v + VBLEN_QueryConfigResp + at, texts[i]->data(), texts[i]->size());
    putU16BE(v + descs[i], static_cast<uint16_t>(at));
    putU16BE(v + descs[i] + 2, static_cast<uint16_t>(texts[i]->size()));
    at += static_cast<uint32_t>(texts[i]->size());
  }
  verbPutHeader(v, VB_QueryConfigResp, VBLEN_QueryConfigResp + at);
  return s_->sessSendVerb(v);
}

int Conversation::signOn(uint8_t* v) {
  vscuSignOn on;
  int rc = cu_.vscuGetSignOn(s_, v, 21, &on);
  s_->holdVerb(nullptr);
  s_->returnSessionBuffer(v);
  if (rc != 0) return rc;
  s_->sessSetString(vsAttr::node, on.id);
  s_->sessSetString(vsAttr::platform, on.platform);
  s_->sessSetUint8(vsAttr::idType, on.idType);
  s_->sessSetUint8(vsAttr::sessType, on.sessType);
  s_->sessSetFuncMap(vsAttr::clientFuncMap, on.funcMap);
  if (on.idType == 2 && funcMapTest(s_->ownFuncMap, kFuncEnhancedSignOn)) {
    // The enhanced sign-on comes before the client reads an answer.
    uint8_t* e = nullptr;
    if ((rc = next(&e)) != 0) return rc;
    vscuSignOnEnhanced enh;
    const uint32_t code = verbCode(e);
    if (code == VB_SignOnEnhanced2) rc = cu_.vscuGetSignOnEnhanced2(s_, e, 21, &enh);
    else if (code == VB_SignOnEnhanced) rc = cu_.vscuGetSignOnEnhanced(s_, e, 21, &enh);
    else return refuse(e);
    if (rc != 0) {
      s_->holdVerb(nullptr);
      s_->returnSessionBuffer(e);
      return rc;
    }
    s_->sessSetString(vsAttr::userid, enh.userid);
    const Config& config = server_.config();
    if ((rc = scu_.vscuSendSignOnEResp(s_, 0, config.eventVector,
                                       static_cast<uint16_t>(config.restoreSessions),
                                       config.commTimeoutSeconds,
                                       config.subfileBackup ? kSubfileClientDecides : 0)) != 0)
      return rc;
  }
  NodeRecord node;
  const int found = server_.inventory().findNode(on.id.narrowStr(), &node);
  if ((rc = s_->holdFreshBuffer()) != 0) return rc;
  const Config& config = server_.config();
  const uint8_t regMethod = config.openRegistration ? REG_METHOD_OPEN : REG_METHOD_CLOSED;
  if (config.refuseSignOn) {
    signOnResp(kSignOnRefused, regMethod);
    return RC_AUTH_FAILURE;
  }
  if (found != 1 && config.openRegistration && on.sessType == kSessRegistration) {
    // The node registers itself in this session; nothing to prove yet.
    registering_ = true;
    server_.signedOn(connection_);
    return signOnResp(0, regMethod);
  }
  if (found != 1) {
    signOnResp(kSignOnNodeUnknown, regMethod);
    server_.count(&ServerCounts::unknownNodes);
    return RC_AUTH_FAILURE;
  }
  if ((rc = signOnResp(0, regMethod)) != 0) return rc;
  rc = authenticate(node);
  std::memset(node.keyDes, 0, sizeof node.keyDes);
  std::memset(node.keyAes, 0, sizeof node.keyAes);
  if (rc == 0 && config.straySignOn) {
    // The stray-signon fault: verbs of a sign-on nobody asked for.
    if ((rc = s_->holdFreshBuffer()) == 0) rc = signOnResp(0, regMethod);
    if (rc == 0) rc = s_->holdFreshBuffer();
    if (rc == 0) rc = cu_.vscuSendAuthResultEx(s_, nullptr, nullptr, kAuthProved, kUseridNotProved);
  }
  return rc;
}

// SignOnResp with the rights and the group limit of the configuration.
int Conversation::signOnResp(uint8_t resultCode, uint8_t regMethod) {
  const Config& config = server_.config();
  vscuSignOnRights r;
  r.resultCode = resultCode;
  r.regMethod = regMethod;
  r.archDelete = config.archDelete;
  r.backDelete = config.backDelete;
  r.txnGroupLimit = config.txnGroupLimit;
  return scu_.vscuSendSignOnResp(s_, r);
}

// The client sends {session key, its challenge} under the password key;
// the server answers {the client's challenge, its own} under the session
// key, and the client proves itself by sending the server's challenge back
// under the session key. A password key that does not open the client's
// message gives an answer the client cannot read: it stops there.
int Conversation::authenticate(const NodeRecord& node) {
  const uint8_t kind = server_.config().authentication == kAuthAes ? CRYPT_TYPE_AES : CRYPT_TYPE_DES;
  s_->sessSetUint8(vsAttr::keyType, kind);
  CryptoHolder crypto;
  int rc = 0;
  crypto.c = new_Crypto(kind, &rc);
  if (crypto.c == nullptr) return rc != 0 ? rc : RC_AUTH_FAILURE;
  const uint32_t L = crypto.c->getKeyLen();
  const uint8_t* passwordKey = kind == CRYPT_TYPE_AES ? node.keyAes : node.keyDes;
  uint8_t serverChallenge[16] = {}, sessionKey[16] = {};
  if ((rc = crypto.c->utRandKey(serverChallenge)) != 0) return rc;
  const uint8_t sessType = s_->sessGetUint8(vsAttr::sessType);
  const bool ex = funcMapTest(s_->ownFuncMap, kFuncUseridSignOn) && (sessType == 4 || sessType == 5);
  DFccBuffer in(64), out(64), user(64), none(0);
  auto receive = [&](DFccBuffer* b) {
    return ex ? cu_.vscuGetSignOnAuthEx(s_, 1, b, &user) : cu_.vscuGetSignOnAuth(s_, 1, b);
  };
  if ((rc = receive(&in)) != 0) return rc;
  uint8_t clear[80] = {};
  uint32_t clearLen = sizeof clear;
  // A proof that does not open is a wrong password, not a cipher fault.
  rc = crypto.c->cipherData(CRYPT_QUIET, passwordKey, in.data, static_cast<uint32_t>(in.length),
                            clear, &clearLen);
  const bool opened = rc == 0 && clearLen == 2 * L;
  uint8_t tokens[32] = {};
  if (opened) {
    std::memcpy(sessionKey, clear, L);
    std::memcpy(tokens, clear + L, L);  // the client's challenge back
  } else {
    // Nothing the client could check: a key and a challenge of chance.
    if ((rc = crypto.c->utRandKey(sessionKey)) != 0 || (rc = crypto.c->utRandKey(tokens)) != 0)
      return rc;
  }
  std::memcpy(tokens + L, serverChallenge, L);
  uint32_t outLen = static_cast<uint32_t>(out.capacity);
  rc = crypto.c->cipherData(CRYPT_ENCRYPT, sessionKey, tokens, 2 * L, out.data, &outLen);
  std::memset(clear, 0, sizeof clear);
  if (rc != 0) return rc;
  out.length = static_cast<int>(outLen);
  rc = ex ? cu_.vscuSendSignOnAuthEx(s_, out, none) : cu_.vscuSendSignOnAuth(s_, out);
  if (rc != 0) return rc;
  in.reset();
  rc = receive(&in);
  if (rc != 0) {
    // The client found no echo of its challenge and went away.
    server_.count(&ServerCounts::refusedPasswords);
    return rc;
  }
  clearLen = sizeof clear;
  rc = crypto.c->cipherData(CRYPT_QUIET, sessionKey, in.data, static_cast<uint32_t>(in.length),
                            clear, &clearLen);
  const bool proved = opened && rc == 0 && clearLen == L &&
                      std::memcmp(clear, serverChallenge, L) == 0 &&
                      !(node.auth == kAuthAes && kind != CRYPT_TYPE_AES);
  if ((rc = s_->holdFreshBuffer()) != 0) return rc;
  qsDate last{};
  qsDateLoad(node.lastAccess, &last);
  // An expired password is proved, and only a password-update session
  // goes on with it.
  const bool expired = proved && node.expired && sessType != kSessPasswordUpdate;
  const uint8_t result = !proved ? kAuthNotProved : expired ? kAuthExpired : kAuthProved;
  // Signed on before the client hears it: the client may go quiet, or its
  // clock jump, as soon as it has the answer.
  if (result == kAuthProved) server_.signedOn(connection_);
  rc = ex ? cu_.vscuSendAuthResultEx(s_, &last, nullptr, result, kUseridNotProved)
          : cu_.vscuSendAuthResult(s_, &last, result);
  if (!proved) {
    server_.count(&ServerCounts::refusedPasswords);
    return rc != 0 ? rc : RC_AUTH_FAILURE;
  }
  if (expired) {
    server_.count(&ServerCounts::expiredPasswords);
    return rc != 0 ? rc : RC_AUTH_FAILURE;
  }
  if (rc != 0) return rc;
  expiredSession_ = node.expired;
  s_->sessSetSessKey(sessionKey);
  s_->sessSetUint8(vsAttr::cmdsEnciphered, 1);
  qsDate now{};
  qsDateNow(&now);
  uint8_t wire[7];
  qsDateStore(&now, wire);
  server_.inventory().recordSignOn(node.name, wire);
  server_.count(&ServerCounts::signOns);
  if (ex) server_.count(&ServerCounts::extendedSignOns);
  if (sessType == kSessScheduled) server_.count(&ServerCounts::scheduledSignOns);
  return 0;
}

bool Conversation::signedOnVerb(uint32_t code, uint8_t* v, int* rc) {
  const bool inTxn = txn_ != nullptr;
  const bool txnControl = code == VB_BeginTxn || code == VB_EndTxn;
  if (registering_ && !txnControl && code != VB_OpenReg) return false;
  if (expiredSession_ && !txnControl && code != VB_VerUpd && code != VB_Ping) return false;
  switch (code) {
    case VB_OpenReg: {
      if (!inTxn || !registering_) return false;
      std::string password, contact;
      if ((*rc = scu_.vscuGetOpenReg(s_, v, &password, &contact)) != 0) return true;
      TxnRegisterNode reg;
      reg.name = node();
      reg.contact = contact;
      reg.auth = server_.config().authentication;
      if (password.empty() || password.size() > 64 ||
          Inventory::deriveKeys(password, reg.keyDes, reg.keyAes) != 0)
        txn_->doom(kReasonPasswordRefused);
      else if (!txn_->doomed())
        txn_->add(reg);
      std::fill(password.begin(), password.end(), '\0');
      return true;
    }
    case VB_VerUpd:
      if (!inTxn) return false;
      *rc = passwordUpdate(v);
      return true;
    case VB_Ping:
      *rc = cu_.vscuGetPingRequest(s_);
      if (*rc == 0) *rc = cu_.vscuSendPingResp(s_);
      return true;
    case VB_Confirm:
      server_.count(&ServerCounts::confirms);
      s_->holdVerb(nullptr);
      s_->returnSessionBuffer(v);
      *rc = cu_.vscuSendConfirmResp(s_);
      return true;
    case VB_BeginTxn:
    case VB_BeginTxnEnhanced:
      if (inTxn) return false;
      *rc = code == VB_BeginTxn ? cu_.vscuGetBeginTxnRequest(s_)
                                : cu_.vscuGetBeginTxnEnhanced(s_, nullptr, nullptr);
      if (*rc == 0) {
        txn_ = std::make_unique<Transaction>(server_.inventory().contentStore());
        txnSpaceIds_.clear();
        txnSpaceNames_.clear();
      }
      return true;
    case VB_EndTxn:
    case VB_EndTxnEnhanced:
      if (!inTxn) return false;
      *rc = endTxn(v, code == VB_EndTxnEnhanced);
      return true;
    case VB_FSQry:
    case VB_FSQryEnhanced:
      // A query is a transaction of its own.
      if (!inTxn || !txn_->ops().empty() || txn_->doomed()) return false;
      *rc = fileSpaceQuery(v);
      return true;
    case VB_BackQry:
    case VB_BackQryEnhanced3:
    case VB_BackActiveQry:
      if (!inTxn || !txn_->ops().empty() || txn_->doomed()) return false;
      *rc = backupQuery(v, code == VB_BackActiveQry);
      return true;
    case VB_BackQryGroups:
      if (!inTxn || !txn_->ops().empty() || txn_->doomed()) return false;
      *rc = groupQuery(v);
      return true;
    case VB_ObjectDescQry:
    case VB_ObjectSetQuery:
    case VB_ObjectSetContentsQuery:
    case VB_FSObjectSetQry:
      // In a transaction of its own or alone, as PSQry.
      if (inTxn && (!txn_->ops().empty() || txn_->doomed())) return false;
      *rc = objectSetQuery(v);
      return true;
    case VB_LoadToc:
      if (inTxn && (!txn_->ops().empty() || txn_->doomed())) return false;
      *rc = loadToc(v);
      return true;
    case VB_RemoteOpProgress:
      if (inTxn) return false;
      *rc = remoteOpProgress(v);
      return true;
    case VB_GroupHandler: {
      if (!inTxn) return false;
      vscuGroupHandler g;
      if ((*rc = scu_.vscuGetGroupHandler(s_, v, &g)) != 0 || txn_->doomed()) return true;
      if (const uint8_t reason = txn_->group(g.action, g.groupType, g.leaderId, g.ids))
        txn_->doom(reason);
      return true;
    }
    case VB_AuthDef:
    case VB_AuthDefEnhanced: {
      if (!inTxn) return false;
      vscuAuthRule r;
      if ((*rc = scu_.vscuGetAuthDef(s_, v, &r)) != 0) return true;
      if (r.node.empty()) txn_->doom(kReasonProtocol);
      else if (!txn_->doomed()) txn_->add(r);
      return true;
    }
    case VB_AuthDel: {
      if (!inTxn) return false;
      TxnRuleDel d;
      if ((*rc = scu_.vscuGetAuthDel(s_, v, &d.ruleNum)) != 0) return true;
      if (!txn_->doomed()) txn_->add(d);
      return true;
    }
    case VB_AuthQry:
      if (!inTxn || !txn_->ops().empty() || txn_->doomed()) return false;
      *rc = ruleQuery(v);
      return true;
    case VB_ProxyNodeBegin:
    case VB_ProxyNodeEnd:
      if (inTxn) return false;
      *rc = proxy(v, code == VB_ProxyNodeBegin);
      return true;
    case VB_OptQry:
      if (!inTxn || !txn_->ops().empty() || txn_->doomed()) return false;
      *rc = optionQuery(v);
      return true;
    case VB_PSQry:
    case VB_PSQryEnhanced:
      // In a transaction of its own, or alone: clients of both kinds are
      // about, and the server's EndTxn ends the answer either way.
      if (inTxn && (!txn_->ops().empty() || txn_->doomed())) return false;
      *rc = policyQuery(v);
      return true;
    case VB_FSAdd: {
      if (!inTxn) return false;
      vscuFSAdd add;
      if ((*rc = scu_.vscuGetFSAdd(s_, v, &add)) != 0) return true;
      if (add.fsName.empty()) txn_->doom(kReasonProtocol);
      else if (!txn_->doomed()) txn_->add(add);
      return true;
    }
    case VB_FSUpd:
    case VB_FSUpdEx: {
      if (!inTxn) return false;
      vscuFSUpd upd;
      if ((*rc = scu_.vscuGetFSUpd(s_, v, &upd)) != 0) return true;
      FileSpaceRecord f;
      if (server_.inventory().findFileSpace(node(), upd.fsID, &f) != 1)
        txn_->doom(kReasonNoFileSpace);
      else if (!txn_->doomed()) txn_->add(upd);
      return true;
    }
    case VB_FSDel: {
      if (!inTxn) return false;
      TxnFsDel del;
      uint8_t repository = 0;
      if ((*rc = scu_.vscuGetFSDel(s_, v, &del.fsID, &repository)) != 0) return true;
      FileSpaceRecord f;
      if (server_.inventory().findFileSpace(node(), del.fsID, &f) != 1)
        txn_->doom(kReasonNoFileSpace);
      else if (!txn_->doomed()) txn_->add(del);
      return true;
    }
    case VB_BackIns:
    case VB_BackInsEnhanced:
    case VB_BackInsNorm:
    case VB_BackInsNormEnhanced:
      if (!inTxn) return false;
      *rc = insert(v);
      return true;
    case VB_ArchIns:
    case VB_ArchInsNorm:
      if (!inTxn) return false;
      *rc = archiveInsert(v);
      return true;
    case VB_ArchQry:
    case VB_ArchDescQry:
      if (!inTxn || !txn_->ops().empty() || txn_->doomed()) return false;
      *rc = code == VB_ArchQry ? archiveQuery(v) : archiveDescriptionQuery(v);
      return true;
    case VB_EventLog:
      *rc = eventLog(v);
      return true;
    case VB_BackDel: {
      if (!inTxn) return false;
      vscuBackDel del;
      if ((*rc = scu_.vscuGetBackDel(s_, v, &del)) != 0) return true;
      FileSpaceRecord f;
      if (server_.inventory().findFileSpace(node(), del.fsID, &f) != 1)
        txn_->doom(kReasonNoFileSpace);
      else if (!txn_->doomed()) txn_->add(del);
      return true;
    }
    case VB_BackUpd: {
      if (!inTxn) return false;
      vscuBackUpd upd;
      if ((*rc = scu_.vscuGetBackUpd(s_, v, &upd)) != 0) return true;
      FileSpaceRecord f;
      if (server_.inventory().findFileSpace(node(), upd.fsID, &f) != 1)
        txn_->doom(kReasonNoFileSpace);
      else if (!txn_->doomed()) txn_->add(upd);
      return true;
    }
    case VB_BackRebind: {
      if (!inTxn) return false;
      vscuBackRebind rb;
      if ((*rc = scu_.vscuGetBackRebind(s_, v, &rb)) != 0) return true;
      FileSpaceRecord f;
      if (server_.inventory().findFileSpace(node(), rb.fsID, &f) != 1)
        txn_->doom(kReasonNoFileSpace);
      else if (!txn_->doomed()) txn_->add(rb);
      return true;
    }
    case VB_BackRename:
    case VB_BackRenameEnhanced: {
      if (!inTxn) return false;
      vscuBackRename rn;
      if ((*rc = scu_.vscuGetBackRename(s_, v, &rn)) != 0) return true;
      FileSpaceRecord f;
      if (server_.inventory().findFileSpace(node(), rn.fsID, &f) != 1)
        txn_->doom(kReasonNoFileSpace);
      else if (rn.hl.empty() || rn.ll.empty() || rn.newHl.empty() || rn.newLl.empty())
        txn_->doom(kReasonProtocol);
      else if (!txn_->doomed())
        txn_->add(rn);
      return true;
    }
    case VB_StreamMarker: {
      // Between the data verbs of an insert; the data is kept as it came.
      if (!inTxn) return false;
      uint8_t kind = 0;
      if ((*rc = scu_.vscuGetStreamMarker(s_, v, &kind)) != 0) return true;
      if (!txn_->addMarker()) txn_->doom(kReasonProtocol);  // a marker before its insert
      server_.count(&ServerCounts::streamMarkers);
      return true;
    }
    case VB_ObjRtrv:
    case VB_ObjRtrvEnhanced:
      // A transaction of its own, ended by the server's EndTxn.
      if (!inTxn || !txn_->ops().empty() || txn_->doomed()) return false;
      txn_.reset();
      *rc = streams_.retrieve(v);
      return true;
    case VB_NoQueryRestore:
    case VB_NoQueryRestoreEnh:
      if (inTxn) return false;
      *rc = streams_.noQueryRestore(v);
      return true;
    case VB_ObjectNoQueryRestore:
      if (inTxn) return false;
      *rc = streams_.objectSetRestore(v);
      return true;
    case VB_RestoreQry:
      if (inTxn && (!txn_->ops().empty() || txn_->doomed())) return false;
      txn_.reset();
      *rc = streams_.restoreQuery(v);
      return true;
    case VB_CancelRestore: {
      // A transaction of its own, which the server ends at once.
      if (!inTxn || !txn_->ops().empty() || txn_->doomed()) return false;
      std::unique_ptr<Transaction> txn = std::move(txn_);
      TxnCancelRestore c;
      if ((*rc = scu_.vscuGetCancelRestore(s_, v, &c.sessionNum, c.restStartTime)) != 0) return true;
      txn->add(c);
      const uint8_t reason = server_.inventory().commit(node(), txn.get(), server_.config(),
                                                        host::wallMicros());
      if (reason == 0) server_.logCommitted(connection_, {CommittedChange{"CancelRestore", {}, {}, {}, 0}});
      server_.count(reason == 0 ? &ServerCounts::commits : &ServerCounts::aborts);
      *rc = sendEndTxn(reason, false);
      return true;
    }
    case VB_ArchUpd: {
      // The copy itself is looked for at commit.
      if (!inTxn) return false;
      vscuArchUpd upd;
      if ((*rc = scu_.vscuGetArchUpd(s_, v, &upd)) != 0) return true;
      if (!txn_->doomed()) txn_->add(upd);
      return true;
    }
    case VB_ArchDel:
    case VB_ObjectDel:
      if (!inTxn) return false;
      objectDelete(v, code, rc);
      return true;
    case VB_ObjectSignal:
      if (!inTxn) return false;
      objectSignal(v, rc);
      return true;
    case VB_Data:
    case VB_ExtData: {
      if (!inTxn) return false;
      std::string bytes;
      if ((*rc = scu_.vscuGetData(s_, v, &bytes)) != 0) return true;
      if (!txn_->addData(bytes)) txn_->doom(kReasonProtocol);  // data before its insert
      return true;
    }
    default:
      return false;
  }
}

// ArchDel needs the archive-delete right, ObjectDel that of its
// repository; the object itself is looked for at commit.
void Conversation::objectDelete(uint8_t* v, uint32_t code, int* rc) {
  TxnObjectDel d;
  if (code == VB_ArchDel) *rc = scu_.vscuGetArchDel(s_, v, &d.id);
  else *rc = scu_.vscuGetObjectDel(s_, v, &d.repository, &d.id);
  if (*rc != 0 || txn_->doomed()) return;
  const Config& config = server_.config();
  const bool backup = d.repository == kRepositoryBackup;
  if (backup ? !config.backDelete : !config.archDelete) {
    txn_->doom(kReasonNoDeleteRight);
    return;
  }
  for (const auto& f : config.deleteAborts)
    if (f.first == d.id) {
      txn_->doom(f.second);
      return;
    }
  txn_->add(d);
}

// EVENT, HOLD or RELEASE on at most the group limit of archive copies.
void Conversation::objectSignal(uint8_t* v, int* rc) {
  TxnSignal sig;
  *rc = scu_.vscuGetObjectSignal(s_, v, &sig.type, &sig.ids);
  if (*rc != 0 || txn_->doomed()) return;
  if (sig.type < kSignalEvent || sig.type > kSignalRelease) txn_->doom(kReasonProtocol);
  else if (sig.ids.size() > server_.config().txnGroupLimit) txn_->doom(kReasonTooMany);
  else txn_->add(std::move(sig));
}

// The old and the new password come enciphered under the key of the old
// one (the session's cipher kind): the old must be the node's, the new one
// gives the new keys, committed with the transaction.
int Conversation::passwordUpdate(uint8_t* v) {
  std::string oldV, newV;
  int rc = scu_.vscuGetVerUpd(s_, v, &oldV, &newV);
  if (rc != 0 || txn_->doomed()) return rc;
  NodeRecord n;
  if (server_.inventory().findNode(node(), &n) != 1) {
    txn_->doom(kReasonPasswordRefused);
    return 0;
  }
  const uint8_t kind = s_->sessGetUint8(vsAttr::keyType);
  const uint8_t* key = kind == CRYPT_TYPE_AES ? n.keyAes : n.keyDes;
  CryptoHolder crypto;
  crypto.c = new_Crypto(kind, &rc);
  auto open = [&](const std::string& in, std::string* out) {
    uint8_t clear[160] = {};
    uint32_t len = sizeof clear;
    if (crypto.c == nullptr || in.empty() || in.size() > 128 ||
        crypto.c->cipherData(0, key, reinterpret_cast<const uint8_t*>(in.data()),
                             static_cast<uint32_t>(in.size()), clear, &len) != 0 ||
        len == 0 || len > 64)
      return false;
    out->assign(reinterpret_cast<const char*>(clear), len);
    std::memset(clear, 0, sizeof clear);
    return true;
  };
  std::string oldPw, newPw;
  TxnNodeKeys keys;
  uint8_t des[8], aes[16];
  const bool ok = open(oldV, &oldPw) && open(newV, &newPw) &&
                  Inventory::deriveKeys(oldPw, des, aes) == 0 &&
                  std::memcmp(des, n.keyDes, sizeof des) == 0 &&
                  std::memcmp(aes, n.keyAes, sizeof aes) == 0 &&
                  Inventory::deriveKeys(newPw, keys.keyDes, keys.keyAes) == 0;
  std::fill(oldPw.begin(), oldPw.end(), '\0');
  std::fill(newPw.begin(), newPw.end(), '\0');
  std::memset(des, 0, sizeof des);
  std::memset(aes, 0, sizeof aes);
  std::memset(n.keyDes, 0, sizeof n.keyDes);
  std::memset(n.keyAes, 0, sizeof n.keyAes);
  if (!ok) txn_->doom(kReasonPasswordRefused);
  else txn_->add(keys);
  return 0;
}

int Conversation::insert(uint8_t* v) {
  vscuBackIns in;
  int rc = scu_.vscuGetBackIns(s_, v, &in);
  if (rc != 0) return rc;
  if (server_.dropForObject({in.ll, in.hl + in.ll})) {
    server_.count(&ServerCounts::dropped);
    return -1;
  }
  if (txn_->doomed()) return 0;
  const Config& config = server_.config();
  TxnInsert t;
  const bool numeric = in.verb == VB_BackIns || in.verb == VB_BackInsEnhanced;
  if (!insertFileSpace(numeric, in.fsID, in.fsName, &t)) {
    txn_->doom(kReasonNoFileSpace);
    return 0;
  }
  if (!numeric && !policyNamesHold(in.domainName, in.copyGroupName)) {
    txn_->doom(kReasonPolicyMismatch);
    return 0;
  }
  // A class the policy does not have binds to the default class.
  const ConfigClass* k = numeric ? &config.classByNumber(in.mgmtClass)
                                 : config.classByName(upperAscii(in.mgmtClassName));
  if (k == nullptr) k = &config.classByNumber(config.defaultClass);
  if (!objInfoWellFormed(in.objInfo)) {
    txn_->doom(kReasonBadObjInfo);
    return 0;
  }
  t.objType = in.objType;
  t.hl = in.hl;
  t.ll = in.ll;
  if (const uint8_t refused = subfileRelation(in, &t)) {
    txn_->doom(refused);
    return 0;
  }
  t.owner = in.owner;
  t.mgmtClass = k->number;
  t.objInfo = in.objInfo;
  t.sizeEstimate = in.sizeEstimate;
  const uint8_t keyed = streams_.sealInsertKey(in.clientEncrKey, &t);
  std::fill(in.clientEncrKey.begin(), in.clientEncrKey.end(), '\0');
  if (keyed != 0) {
    txn_->doom(keyed);
    return 0;
  }
  txn_->addInsert(std::move(t));
  return 0;
}

// A file with a recognition token is stored whole as a subfile base; a
// delta names by its token the base it was made against, which must be a
// version of the same file the server holds. The delta is kept as a
// version of the file with that relation. 0, or the abort reason.
uint8_t Conversation::subfileRelation(const vscuBackIns& in, TxnInsert* t) {
  const bool hasToken = in.recogToken.size() == kRecogTokenBytes;
  if (!in.recogToken.empty() && !hasToken) return kReasonBadSubfileToken;
  if (in.objType == kObjTypeFile) {
    if (hasToken) t->token = in.recogToken;
    return 0;
  }
  if (in.objType != kObjTypeDelta) return hasToken ? kReasonBadSubfileToken : 0;
  uint64_t base = 0;
  if (!hasToken || t->fsID == 0 ||
      server_.inventory().findBase(t->fsID, in.hl, in.ll, in.recogToken, &base) != 1)
    return kReasonBadSubfileToken;
  t->objType = kObjTypeFile;
  t->token = in.recogToken;
  t->base = base;
  return 0;
}

// The domain and copy group a normalised insert names, where it names
// them, are the node's domain and the one copy group name of every class.
bool Conversation::policyNamesHold(const std::u16string& domain, const std::u16string& copyGroup) {
  return (domain.empty() || upperAscii(domain) == server_.config().domain) &&
         (copyGroup.empty() || upperAscii(copyGroup) == kCopyGroupName);
}

bool Conversation::insertFileSpace(bool numeric, uint32_t fsID, const std::u16string& fsName,
                                   TxnInsert* t) {
  FileSpaceRecord f;
  if (numeric) {
    if (const auto known = txnSpaceIds_.find(fsID); known != txnSpaceIds_.end()) {
      t->fsID = known->second;
    } else if (server_.inventory().findFileSpace(node(), fsID, &f) == 1) {
      t->fsID = txnSpaceIds_[fsID] = f.id;
    } else if (!server_.config().agentServerAddress.empty() && fsID != 0) {
      // A storage agent stores data in the file spaces the server keeps.
      FileSpaceRecord like;
      const std::string& dir = server_.config().agentServerDir;
      const bool known = !dir.empty() && Inventory::peekFileSpace(dir, node(), fsID, &like) == 1;
      if (server_.inventory().adoptFileSpace(node(), fsID, known ? &like : nullptr, &f) == 1)
        t->fsID = txnSpaceIds_[fsID] = f.id;
    }
  } else if (const auto known = txnSpaceNames_.find(fsName); known != txnSpaceNames_.end()) {
    t->fsID = known->second;
  } else if (server_.inventory().findFileSpaceByName(node(), fsName, &f) == 1) {
    t->fsID = txnSpaceNames_[fsName] = f.id;
  } else if (txn_->addsFileSpace(fsName)) {
    t->fsName = fsName;
  }
  return t->fsID != 0 || !t->fsName.empty();
}

// An archive copy: bound to its class like a backup insert; a class
// without an archive copy group cannot take it.
int Conversation::archiveInsert(uint8_t* v) {
  vscuArchIns in;
  int rc = scu_.vscuGetArchIns(s_, v, &in);
  if (rc != 0 || txn_->doomed()) return rc;
  const Config& config = server_.config();
  TxnInsert t;
  t.archive = true;
  const bool numeric = in.verb == VB_ArchIns;
  if (!insertFileSpace(numeric, in.fsID, in.fsName, &t)) {
    txn_->doom(kReasonNoFileSpace);
    return 0;
  }
  if (!numeric && !policyNamesHold(in.domainName, in.copyGroupName)) {
    txn_->doom(kReasonPolicyMismatch);
    return 0;
  }
  const ConfigClass* k = numeric ? &config.classByNumber(in.mgmtClass)
                                 : config.classByName(upperAscii(in.mgmtClassName));
  if (k == nullptr) k = &config.classByNumber(config.defaultClass);
  if (k->archiveDays == 0) {
    txn_->doom(kReasonNoArchiveGroup);
    return 0;
  }
  if (!objInfoWellFormed(in.objInfo)) {
    txn_->doom(kReasonBadObjInfo);
    return 0;
  }
  t.objType = in.objType;
  t.hl = in.hl;
  t.ll = in.ll;
  t.owner = in.owner;
  t.descr = in.descr;
  t.mgmtClass = k->number;
  t.objInfo = in.objInfo;
  t.sizeEstimate = in.sizeEstimate;
  const uint8_t keyed = streams_.sealInsertKey(in.clientEncrKey, &t);
  std::fill(in.clientEncrKey.begin(), in.clientEncrKey.end(), '\0');
  if (keyed != 0) {
    txn_->doom(keyed);
    return 0;
  }
  txn_->addInsert(std::move(t));
  return 0;
}

// An activity-log entry, at any time of the session. The client shortens
// a message longer than the log takes (kEventTextMax bytes of inserts and
// text) itself; one that comes longer all the same is not logged.
int Conversation::eventLog(uint8_t* v) {
  vscuEventLog e;
  const int rc = scu_.vscuGetEventLog(s_, v, &e);
  if (rc != 0) return rc;
  if (e.inserts.size() + e.msgText.size() > kEventTextMax) {
    server_.count(&ServerCounts::refusedEvents);
    return 0;
  }
  EventRecord r;
  r.received = host::wallMicros();
  r.number = e.eventNum;
  r.severity = e.severity;
  r.insertsCount = e.numInserts;
  r.charSet = e.charSet;
  r.inserts = e.inserts;
  r.text = e.msgText;
  if (server_.inventory().logEvent(node(), r) != 0) {
    server_.count(&ServerCounts::refusedEvents);
    return 0;
  }
  server_.count(&ServerCounts::events);
  return 0;
}

int Conversation::sendEndTxn(uint8_t reason, bool enhanced, uint64_t groupLeader) {
  int rc = s_->holdFreshBuffer();
  if (rc != 0) return rc;
  return enhanced ? cu_.vscuSendEndTxnEnhancedResp(s_, reason, 0, groupLeader)
                  : cu_.vscuSendEndTxnResp(s_, reason);
}

int Conversation::endTxn(uint8_t* v, bool enhanced) {
  uint8_t vote = 0;
  uint16_t clientReason = 0;
  std::unique_ptr<Transaction> txn = std::move(txn_);
  int rc = scu_.vscuGetEndTxn(s_, v, &vote, &clientReason);
  if (rc != 0) return rc;  // the transaction goes with it
  const bool changes = !txn->ops().empty();
  uint8_t reason = 0;
  if (vote != 1) {
    txn->discard();
    reason = kReasonClientAbort;
    if (clientReason != 0 && clientReason < 256) reason = static_cast<uint8_t>(clientReason);
  } else if (!txn->ops().empty() && server_.abortByFault()) {
    txn->discard();
    reason = server_.config().abortReason;
  } else if (const uint8_t r = server_.abortForObjects(txn->objectNames()); r != 0) {
    txn->discard();
    reason = r;
  } else {
    std::vector<CommittedChange> changes;
    if (server_.logsChanges()) changes = changesOf(*txn);
    // The damage-stored fault: the stored data of the objects it names,
    // once committed.
    std::vector<std::pair<std::string, int64_t>> damages;
    for (const TxnOp& op : txn->ops()) {
      const auto* i = std::get_if<TxnInsert>(&op);
      if (i == nullptr || !i->hasData || i->size == 0) continue;
      for (const int64_t at : server_.damagesFor({i->ll, i->hl + i->ll}))
        damages.emplace_back(txn->contentOf(*i), at < 0 ? static_cast<int64_t>(i->size / 2) : at);
    }
    reason = server_.inventory().commit(node(), txn.get(), server_.config(),
                                        host::wallMicros());
    if (reason == 0) {
      server_.logCommitted(connection_, std::move(changes));
      for (const auto& d : damages)
        (void)server_.inventory().contentStore().damage(d.first, static_cast<uint64_t>(d.second));
    }
  }
  server_.count(reason == 0 ? &ServerCounts::commits : &ServerCounts::aborts);
  if (reason == 0 && (registering_ || expiredSession_)) {
    // The node now has its password; this session's work is done.
    registering_ = expiredSession_ = false;
  }
  rc = sendEndTxn(reason, enhanced, reason == 0 ? txn->leaderId : 0);
  // The drop-after-commits fault: the connection ends with its answer out.
  if (rc == 0 && reason == 0 && changes && server_.dropAfterCommitsByFault(++commits_)) {
    s_->sessFlush();
    return -1;
  }
  return rc;
}

std::vector<CommittedChange> Conversation::changesOf(Transaction& txn) {
  std::vector<CommittedChange> out;
  if (txn.ops().empty()) return out;
  std::vector<FileSpaceRecord> spaces;
  server_.inventory().listFileSpaces(node(), &spaces);
  auto fsName = [&](uint32_t id) {
    for (const FileSpaceRecord& f : spaces)
      if (f.id == id) return f.name;
    return std::u16string();
  };
  for (TxnOp& op : txn.ops()) {
    CommittedChange c;
    if (auto* add = std::get_if<vscuFSAdd>(&op)) {
      c.verb = "FSAdd";
      c.fs = add->fsName;
    } else if (auto* upd = std::get_if<vscuFSUpd>(&op)) {
      c.verb = "FSUpd";
      c.fs = fsName(upd->fsID);
    } else if (auto* del = std::get_if<TxnFsDel>(&op)) {
      c.verb = "FSDel";
      c.fs = fsName(del->fsID);
    } else if (auto* ins = std::get_if<TxnInsert>(&op)) {
      c.verb = ins->archive ? "ArchIns" : "BackIns";
      c.fs = ins->fsID != 0 ? fsName(ins->fsID) : ins->fsName;
      c.hl = ins->hl;
      c.ll = ins->ll;
      c.objType = ins->objType;
    } else if (auto* exp = std::get_if<vscuBackDel>(&op)) {
      c.verb = "BackDel";
      c.fs = fsName(exp->fsID);
      c.hl = exp->hl;
      c.ll = exp->ll;
      c.objType = exp->objType;
    } else if (auto* upd = std::get_if<vscuBackUpd>(&op)) {
      c.verb = "BackUpd";
      c.fs = fsName(upd->fsID);
      c.hl = upd->hl;
      c.ll = upd->ll;
      c.objType = upd->objType;
    } else if (auto* rebind = std::get_if<vscuBackRebind>(&op)) {
      c.verb = "BackRebind";
      c.fs = fsName(rebind->fsID);
      c.hl = rebind->hl;
      c.ll = rebind->ll;
      c.objType = rebind->objType;
    } else if (auto* rn = std::get_if<vscuBackRename>(&op)) {
      // Told under the object's new name.
      c.verb = "BackRename";
      c.fs = fsName(rn->fsID);
      c.hl = rn->newHl;
      c.ll = rn->newLl;
      c.objType = rn->objType;
    } else if (auto* obj = std::get_if<TxnObjectDel>(&op)) {
      c.verb = "ObjectDel";
      VersionRecord version;
      ArchiveRecord copy;
      if (obj->repository == kRepositoryBackup && server_.inventory().findVersion(node(), obj->id, &version) == 1) {
        c.fs = fsName(version.fsID);
        c.hl = version.hl;
        c.ll = version.ll;
        c.objType = version.objType;
      } else if (obj->repository != kRepositoryBackup &&
                 server_.inventory().findArchive(node(), obj->id, &copy) == 1) {
        c.fs = fsName(copy.fsID);
        c.hl = copy.hl;
        c.ll = copy.ll;
        c.objType = copy.objType;
      }
    } else if (auto* upd = std::get_if<vscuArchUpd>(&op)) {
      // Told under the names of the copy it changed.
      c.verb = "ArchUpd";
      ArchiveRecord copy;
      if (server_.inventory().findArchive(node(), upd->id, &copy) == 1) {
        c.fs = fsName(copy.fsID);
        c.hl = copy.hl;
        c.ll = copy.ll;
        c.objType = copy.objType;
      }
    } else if (std::get_if<TxnSignal>(&op) != nullptr) {
      c.verb = "ObjectSignal";
    } else if (auto* rule = std::get_if<vscuAuthRule>(&op)) {
      c.verb = "AuthDef";
      c.fs = fsName(rule->fsID);
      c.hl = rule->hl;
      c.ll = rule->ll;
    } else if (std::get_if<TxnRuleDel>(&op) != nullptr) {
      c.verb = "AuthDel";
    } else if (std::get_if<TxnRegisterNode>(&op) != nullptr) {
      c.verb = "OpenReg";
    } else if (std::get_if<TxnNodeKeys>(&op) != nullptr) {
      c.verb = "VerUpd";
    } else if (std::get_if<TxnCancelRestore>(&op) != nullptr) {
      c.verb = "CancelRestore";
    } else {
      c.verb = "other";
    }
    out.push_back(std::move(c));
  }
  return out;
}

int Conversation::fileSpaceQuery(uint8_t* v) {
  vscuFSQry q;
  txn_.reset();
  int rc = scu_.vscuGetFSQry(s_, v, &q);
  if (rc != 0) return rc;
  server_.count(&ServerCounts::fileSpaceQueries);
  // A table of contents names a backup set, of which the stand-in has none.
  if (q.tocSetToken != 0) return sendEndTxn(kReasonNoMatch, false);
  std::vector<FileSpaceRecord> all;
  // Another node's file spaces are not this session's to see.
  if (q.node.empty() || upperAscii(q.node) == node())
    if (server_.inventory().listFileSpaces(node(), &all) != 0) return sendEndTxn(kReasonStoreFailed, false);
  int sent = 0;
  for (const FileSpaceRecord& f : all) {
    if (!q.fsName.empty() && !matches(q.fsName, f.name)) continue;
    vscuFSQryResp r;
    r.fsName = f.name;
    r.fsType = f.type;
    r.fsID = f.id;
    r.fsInfo = f.info;
    r.dirDelimiter = f.delimiter;
    r.codePage = f.codePage;
    std::memcpy(r.backStartDate, f.backStart, 7);
    std::memcpy(r.backCompleteDate, f.backComplete, 7);
    std::memcpy(r.incrImageDate, f.incrImage, 7);
    r.occupancy = f.occupancy;
    r.capacity = f.capacity;
    r.maxPathLength = f.maxPathLength;
    r.objectCount = f.objectCount;
    if ((rc = s_->holdFreshBuffer()) != 0 || (rc = scu_.vscuSendFSQryRespEnhanced(s_, r)) != 0)
      return rc;
    ++sent;
  }
  return sendEndTxn(sent > 0 ? 0 : kReasonNoMatch, false);
}

// The node's active policy set: PSQryResp verbs, then the server's EndTxn.
// Every node of the stand-in has the configuration's one domain.
int Conversation::policyQuery(uint8_t* v) {
  txn_.reset();
  DString who;
  // PSQryEnhanced (a storage agent's proxy asks for the node) is answered
  // the same: the set is the one of every node.
  int rc = verbCode(v) == VB_PSQryEnhanced
               ? (verbLength(v) >= VBLEN_PSQryEnhanced ? 0 : RC_UNEXPECTED_VERB)
               : cu_.vscuGetPSQry(s_, 21, v, &who);
  s_->holdVerb(nullptr);
  s_->returnSessionBuffer(v);
  if (rc != 0) return rc;
  for (const std::string& psData : policySetReplies(server_.config())) {
    uint8_t* b = s_->getSessionBuffer();
    if (b == nullptr) return RC_UNEXPECTED_VERB;
    std::memcpy(b + VBLEN_PSQryResp, psData.data(), psData.size());
    if ((rc = cu_.vscuSendPSQryResp(s_, b, static_cast<uint32_t>(psData.size()))) != 0) return rc;
  }
  return sendEndTxn(0, false);
}

// The node's server option set: OptQryResp verbs, then the server's
// EndTxn; abort with reason 2 when there is none.
int Conversation::optionQuery(uint8_t* v) {
  txn_.reset();
  int rc = scu_.vscuGetOptQry(s_, v);
  if (rc != 0) return rc;
  const std::vector<std::string> replies = optionSetReplies(server_.config());
  for (const std::string& optData : replies) {
    if ((rc = s_->holdFreshBuffer()) != 0 || (rc = scu_.vscuSendOptQryResp(s_, optData)) != 0)
      return rc;
  }
  return sendEndTxn(replies.empty() ? kReasonNoMatch : 0, false);
}

// The node's access rules: AuthQryRespEnhanced verbs, then the server's
// EndTxn (abort with reason 2 when there are none).
int Conversation::ruleQuery(uint8_t* v) {
  txn_.reset();
  int rc = scu_.vscuGetAuthQry(s_, v);
  if (rc != 0) return rc;
  std::vector<vscuAuthRule> rules;
  if (server_.inventory().listRules(node(), &rules) != 0) return sendEndTxn(kReasonStoreFailed, false);
  for (const vscuAuthRule& r : rules)
    if ((rc = s_->holdFreshBuffer()) != 0 || (rc = scu_.vscuSendAuthQryRespEnhanced(s_, r)) != 0)
      return rc;
  return sendEndTxn(rules.empty() ? kReasonNoMatch : 0, false);
}

// ProxyNodeBegin: the signed-on node acts for the target from now on when
// a proxy rule of the configuration lets it and no proxy is in force;
// ProxyNodeEnd: back to the node itself. Both answer ProxyNodeOpResp
// (opRc 0, or 16 for a refused begin).
int Conversation::proxy(uint8_t* v, bool begin) {
  constexpr uint16_t kProxyRefused = 16;
  constexpr uint8_t kOpBegin = 1, kOpEnd = 2;
  DString target, platform;
  uint16_t affinity = 0;
  int rc = begin ? cu_.vscuGetProxyNodeBegin(s_, v, &target, &platform, &affinity)
                 : scu_.vscuGetProxyNodeEnd(s_, v);
  if (rc != 0) return rc;
  uint16_t opRc = 0;
  const uint16_t faultRc = server_.config().proxyOpRc;
  const std::string self = s_->sessGetString(vsAttr::signedOnNode).narrowStr();
  std::string want;
  if (begin) {
    for (const char* p = target.narrowStr(); *p != 0; ++p)
      want += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    bool allowed = false;
    for (const auto& pr : server_.config().proxies) allowed = allowed || (pr.first == self && pr.second == want);
    NodeRecord t;
    if (faultRc != 0) {
      opRc = faultRc;  // the proxy-oprc fault
    } else if (s_->sessGetUint32(vsAttr::proxyBegun) != 0 || want == self || !allowed ||
        server_.inventory().findNode(want, &t) != 1) {
      opRc = kProxyRefused;
    } else {
      s_->sessSetString(vsAttr::proxyTarget, DString(want.c_str()));
      s_->sessSetUint32(vsAttr::proxyBegun, 1);
    }
  } else {
    s_->sessSetUint32(vsAttr::proxyBegun, 0);
    want = self;
  }
  if ((rc = s_->holdFreshBuffer()) != 0) return rc;
  return cu_.vscuSendProxyNodeOpResp(s_, opRc, begin ? kOpBegin : kOpEnd, DString(want.c_str()),
                                     platform, kVsCompression, kVsEncryption, kVsArchDel,
                                     kVsBackDel, kVsDisasterBackDel, affinity);
}

bool inRange(int64_t t, const uint8_t lower[7], const uint8_t upper[7]) {
  const int64_t lo = boundMicros(lower, false), hi = boundMicros(upper, true);
  return (lo == 0 || t >= lo) && (hi == 0 || t <= hi);
}

// What a backup version's and an archive copy's query answers share (an
// object-attributes fault cuts the attribute block).
template <typename Answer, typename Stored>
void fillStoredAnswer(const Stored& r, const std::vector<FileSpaceRecord>& spaces, const Config& config,
                      Answer* a) {
  a->fsID = r.fsID;
  a->objType = r.objType;
  a->hl = r.hl;
  a->ll = r.ll;
  a->owner = r.owner;
  a->copyGroup = r.copyGroup;
  a->mgmtClass = r.mgmtClass;
  a->versId = r.id;
  a->restoreOrder[3] = static_cast<uint32_t>(r.id >> 32);
  a->restoreOrder[4] = static_cast<uint32_t>(r.id);
  a->mediaClass = MEDIA_CLASS_FIXED;
  wireDate(r.inserted, a->insDate);
  a->objInfo = r.objInfo;
  if (const ConfigObjectFault* d = config.faultOf(ConfigObjectFault::kAttributes, r.hl, r.ll))
    a->objInfo.resize(std::min<size_t>(a->objInfo.size(), d->length));
  for (const FileSpaceRecord& f : spaces)
    if (f.id == r.fsID) a->utf8 = f.codePage == FS_CODEPAGE_UTF8;
}

// The object types a query's type selects: 255 files and directories,
// 251 group objects (bases, differences and a group's own), 254 every
// type, any other that type.
bool typeSelected(uint8_t selector, uint8_t type) {
  switch (selector) {
    case QRY_TYPE_ANY:
      return type == STORED_TYPE_FILE || type == STORED_TYPE_DIRECTORY;
    case QRY_TYPE_GROUPS:
      return type == STORED_TYPE_GROUP_BASE || type == STORED_TYPE_GROUP_DIFF ||
             type == STORED_TYPE_GROUP_OWN;
    case QRY_TYPE_WILDCARD:
      return true;
    default:
      return selector == type;
  }
}

// The group fields of a version's answer: a leader is told in its own
// group, a member in its first; groupInfo lists the groups it belongs to.
void fillGroupAnswer(const VersionRecord& r, vscuBackQryResp* a) {
  for (const auto& g : r.groups) {
    uint8_t entry[9] = {g.second};
    putU64BE(entry + 1, g.first);
    a->groupInfo.append(reinterpret_cast<const char*>(entry), sizeof entry);
  }
  a->isGroupLeader = r.leader ? 1 : 0;
  if (r.leader) {
    a->groupType = r.groupType;
    a->groupObjId = r.id;
  } else if (!r.groups.empty()) {
    a->groupType = r.groups.front().second;
    a->groupObjId = r.groups.front().first;
  }
}

// A version stored as a subfile delta is told as one: object type 9 in
// the delta group of its base, with the base's restore order and
// attributes, so that the client asks for both and rebuilds the file.
int Conversation::fillDeltaAnswer(const VersionRecord& r, const std::vector<VersionRecord>& near,
                                  const std::vector<FileSpaceRecord>& spaces, vscuBackQryResp* a) {
  VersionRecord found;
  const VersionRecord* base = nullptr;
  for (const VersionRecord& v : near)
    if (v.id == r.base) base = &v;
  if (base == nullptr) {
    if (server_.inventory().findVersion(node(), r.base, &found) != 1) return -1;
    base = &found;
  }
  vscuBackQryResp b;
  fillStoredAnswer(*base, spaces, server_.config(), &b);
  a->objType = kObjTypeDelta;
  a->groupType = kGroupTypeDelta;
  a->groupObjId = base->id;
  a->groupInfo.clear();
  a->isGroupLeader = 0;
  std::copy(b.restoreOrder, b.restoreOrder + 5, a->baseRestoreOrder);
  a->baseObjInfo = b.objInfo;
  return 0;
}

// Versions ordered as a server answers: by name, the active one first,
// then the newer before the older.
bool answerOrder(const VersionRecord& a, const VersionRecord& b) {
  if (a.fsID != b.fsID) return a.fsID < b.fsID;
  if (a.hl != b.hl) return a.hl < b.hl;
  if (a.ll != b.ll) return a.ll < b.ll;
  if (a.state != b.state) return a.state < b.state;
  return a.id > b.id;
}

// The names of a VSS file space (the system state's and the writers'
// virtual ones) are compared without regard to case, as the client's
// queries of them lower-case what its inserts spelled.
bool namesWithoutCase(const std::vector<FileSpaceRecord>& spaces, uint32_t fsID) {
  for (const FileSpaceRecord& f : spaces)
    if (f.id == fsID) return f.type == u"VSS";
  return false;
}
std::u16string foldAscii(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}
bool matchesName(const std::u16string& pattern, const std::u16string& name, bool fold) {
  return fold ? matches(foldAscii(pattern), foldAscii(name)) : matches(pattern, name);
}

int Conversation::backupQuery(uint8_t* v, bool activeOnly) {
  txn_.reset();
  vscuBackQry q;
  int rc = 0;
  if (activeOnly) {
    rc = scu_.vscuGetBackActiveQry(s_, v, &q.fsID, &q.objType);
    q.objState = QRY_STATE_ACTIVE;
  } else {
    rc = scu_.vscuGetBackQry(s_, v, &q);
  }
  if (rc != 0) return rc;
  if (!activeOnly) {
    server_.count(&ServerCounts::objectQueries);
    if (const int fault = server_.queryFaultFor({q.ll, q.hl + q.ll}); fault != 0)
      return fault < 0 ? -1 : sendEndTxn(static_cast<uint8_t>(fault), false);
  }
  if (q.tocSetToken != 0) return sendEndTxn(kReasonNoMatch, false);
  std::vector<VersionRecord> versions;
  std::vector<FileSpaceRecord> spaces;
  bool foldNames = false;
  if (q.node.empty() || upperAscii(q.node) == node()) {
    if (server_.inventory().listFileSpaces(node(), &spaces) != 0) return sendEndTxn(kReasonStoreFailed, false);
    foldNames = namesWithoutCase(spaces, q.fsID);
    // Only the file space's versions (of the one directory, and the one
    // object, plain names ask for) are read: the answer holds no others.
    const bool oneName = !activeOnly && !foldNames && !q.hl.empty() && plainPattern(q.hl);
    const bool oneObject = oneName && !q.ll.empty() && plainPattern(q.ll);
    // And only the active ones where the active ones are asked for.
    const uint8_t active = kStateActive;
    const bool activeOnes = q.objState == QRY_STATE_ACTIVE && boundMicros(q.pitRestDate, true) == 0;
    // And only the objects of the type where one type is asked for (as
    // typeSelected takes them: the directory load reads no file).
    const bool oneType = q.objType != QRY_TYPE_ANY && q.objType != QRY_TYPE_GROUPS &&
                         q.objType != QRY_TYPE_WILDCARD;
    if (server_.inventory().listVersionsIn(node(), q.fsID, oneName ? &q.hl : nullptr,
                                           oneObject ? &q.ll : nullptr, &versions,
                                           activeOnes ? &active : nullptr, oneType ? &q.objType : nullptr) != 0)
      return sendEndTxn(kReasonStoreFailed, false);
  }
  const int64_t pitMicros = boundMicros(q.pitRestDate, true);
  const bool pit = pitMicros != 0;
  const Config& config = server_.config();
  // The versions the answer holds, picked before they are put in order: a
  // query for one object of a directory with many sorts one, not all.
  std::vector<const VersionRecord*> chosen;
  for (const VersionRecord& r : versions) {
    if (r.fsID != q.fsID || !typeSelected(q.objType, r.objType)) continue;
    if (q.versId != 0 && q.versId != r.id) continue;
    if (pit) {
      // The versions that were active at that time.
      if (r.inserted > pitMicros || (r.state == kStateInactive && r.deactivated <= pitMicros))
        continue;
    } else if ((q.objState == QRY_STATE_ACTIVE && r.state != kStateActive) ||
               (q.objState == QRY_STATE_INACTIVE && r.state != kStateInactive)) {
      continue;
    }
    if (!activeOnly && ((!q.hl.empty() && !matchesName(q.hl, r.hl, foldNames)) ||
                        (!q.ll.empty() && !matchesName(q.ll, r.ll, foldNames)) ||
                        (!q.owner.empty() && !matches(q.owner, r.owner))))
      continue;
    chosen.push_back(&r);
  }
  std::sort(chosen.begin(), chosen.end(),
            [](const VersionRecord* a, const VersionRecord* b) { return answerOrder(*a, *b); });
  int sent = 0;
  for (const VersionRecord* picked : chosen) {
    const VersionRecord& r = *picked;
    vscuBackQryResp a;
    fillStoredAnswer(r, spaces, server_.config(), &a);
    a.objState = r.state;
    if (r.state == kStateInactive)
      wireDate(r.deactivated + config.classByNumber(r.mgmtClass).retainExtra * 86400LL * 1000000,
               a.expDate);
    if (!activeOnly) fillGroupAnswer(r, &a);
    if (!activeOnly && r.base != 0 && (rc = fillDeltaAnswer(r, versions, spaces, &a)) != 0)
      return sendEndTxn(kReasonStoreFailed, false);
    if (server_.dropMidQueryByFault(sent)) return -1;
    if ((rc = s_->holdFreshBuffer()) != 0) return rc;
    rc = activeOnly ? scu_.vscuSendBackActiveQryResp(s_, a) : scu_.vscuSendBackQryRespEnhanced3(s_, a);
    if (rc != 0) return rc;
    ++sent;
  }
  return sendEndTxn(sent > 0 ? 0 : kReasonNoMatch, false);
}

// The members of one of the node's groups (the leader not among them):
// by file space (0: any), type, state, owner, and the directory they lie
// under, each answered in that group. A leader the node does not have, or
// that leads nothing, has no members.
int Conversation::groupQuery(uint8_t* v) {
  txn_.reset();
  vscuBackQryGroups q;
  int rc = scu_.vscuGetBackQryGroups(s_, v, &q);
  if (rc != 0) return rc;
  if (q.tocSetToken != 0) return sendEndTxn(kReasonNoMatch, false);
  std::vector<VersionRecord> versions;
  std::vector<FileSpaceRecord> spaces;
  if (q.node.empty() || upperAscii(q.node) == node()) {
    if (server_.inventory().listVersions(node(), &versions) != 0 ||
        server_.inventory().listFileSpaces(node(), &spaces) != 0)
      return sendEndTxn(kReasonStoreFailed, false);
  }
  std::sort(versions.begin(), versions.end(), answerOrder);
  // A directory's members: its own and those below it.
  const std::u16string under = q.hl.empty() ? q.hl : q.hl + char16_t{0x18};
  const Config& config = server_.config();
  int sent = 0;
  for (const VersionRecord& r : versions) {
    uint8_t joined = 0;
    bool member = false;
    for (const auto& g : r.groups)
      if (g.first == q.leaderId) member = true, joined = g.second;
    if (!member || (q.groupType != QRY_GROUP_TYPE_ANY && q.groupType != joined)) continue;
    if ((q.fsID != 0 && r.fsID != q.fsID) || !typeSelected(q.objType, r.objType)) continue;
    if ((q.objState == QRY_STATE_ACTIVE && r.state != kStateActive) ||
        (q.objState == QRY_STATE_INACTIVE && r.state != kStateInactive))
      continue;
    if ((!q.owner.empty() && !matches(q.owner, r.owner)) ||
        (!under.empty() && !matchesName(under, r.hl, namesWithoutCase(spaces, r.fsID))))
      continue;
    vscuBackQryResp a;
    fillStoredAnswer(r, spaces, server_.config(), &a);
    a.objState = r.state;
    if (r.state == kStateInactive)
      wireDate(r.deactivated + config.classByNumber(r.mgmtClass).retainExtra * 86400LL * 1000000,
               a.expDate);
    fillGroupAnswer(r, &a);
    a.groupType = joined;
    a.groupObjId = q.leaderId;
    if ((rc = s_->holdFreshBuffer()) != 0 || (rc = scu_.vscuSendBackQryRespEnhanced3(s_, a)) != 0)
      return rc;
    ++sent;
  }
  return sendEndTxn(sent > 0 ? 0 : kReasonNoMatch, false);
}

// The stand-in keeps no backup sets: an object-set query finds nothing
// (the server's EndTxn with reason 2).
int Conversation::objectSetQuery(uint8_t* v) {
  txn_.reset();
  vscuObjectSetQuery q;
  const int rc = scu_.vscuGetObjectSetQuery(s_, v, &q);
  if (rc != 0) return rc;
  return sendEndTxn(kReasonNoMatch, false);
}

// A table of contents cannot be loaded for what is no backup set: the
// answer aborts with reason 2 and no token, whatever the action.
int Conversation::loadToc(uint8_t* v) {
  txn_.reset();
  vscuLoadToc q;
  int rc = scu_.vscuGetLoadToc(s_, v, &q);
  if (rc != 0) return rc;
  if ((rc = s_->holdFreshBuffer()) != 0) return rc;
  return scu_.vscuSendLoadTocResp(s_, 0, LOADTOC_STATUS_NONE, kReasonNoMatch, 0, 0);
}

// The answers of a token's lines in turn, the last one repeating; a token
// no line names is refused.
int Conversation::remoteOpProgress(uint8_t* v) {
  std::string token;
  int rc = scu_.vscuGetRemoteOpProgress(s_, v, &token);
  if (rc != 0) return rc;
  std::vector<const ConfigRemoteOpReply*> lines;
  for (const ConfigRemoteOpReply& r : server_.config().remoteOps)
    if (r.token == token) lines.push_back(&r);
  if (lines.empty()) return RC_UNEXPECTED_VERB;
  size_t& next = remoteOpPolls_[token];
  const ConfigRemoteOpReply& r = *lines[std::min(next, lines.size() - 1)];
  ++next;
  if ((rc = s_->holdFreshBuffer()) != 0) return rc;
  return scu_.vscuSendRemoteOpProgressResp(s_, static_cast<uint32_t>(connection_), r.bytes, r.status, r.reason,
                                           r.percent, r.delay);
}

// Archive copies ordered by file space, name, then the older first.
bool archiveOrder(const ArchiveRecord& a, const ArchiveRecord& b) {
  if (a.fsID != b.fsID) return a.fsID < b.fsID;
  if (a.hl != b.hl) return a.hl < b.hl;
  if (a.ll != b.ll) return a.ll < b.ll;
  return a.id < b.id;
}

// The archive copies and file spaces of the node a query names (none for
// another node's): false when the inventory cannot be read.
bool Conversation::nodeArchives(const std::u16string& queried, std::vector<ArchiveRecord>* copies,
                                std::vector<FileSpaceRecord>* spaces) {
  if (!queried.empty() && upperAscii(queried) != node()) return true;
  return server_.inventory().listArchives(node(), copies) == 0 &&
         server_.inventory().listFileSpaces(node(), spaces) == 0;
}

// The node's archive copies of the file space that match the names,
// owner, description and date ranges: ArchQryRespEnhanced2 verbs, then the
// server's EndTxn (abort with reason 2 when none matched).
int Conversation::archiveQuery(uint8_t* v) {
  txn_.reset();
  vscuArchQry q;
  int rc = scu_.vscuGetArchQry(s_, v, &q);
  if (rc != 0) return rc;
  server_.count(&ServerCounts::objectQueries);
  if (const int fault = server_.queryFaultFor({q.ll, q.hl + q.ll}); fault != 0)
    return fault < 0 ? -1 : sendEndTxn(static_cast<uint8_t>(fault), false);
  std::vector<ArchiveRecord> copies;
  std::vector<FileSpaceRecord> spaces;
  if (!nodeArchives(q.node, &copies, &spaces)) return sendEndTxn(kReasonStoreFailed, false);
  std::sort(copies.begin(), copies.end(), archiveOrder);
  int sent = 0;
  for (const ArchiveRecord& r : copies) {
    if (r.fsID != q.fsID) continue;
    if (q.objType != QRY_TYPE_ANY && q.objType != QRY_TYPE_WILDCARD && q.objType != r.objType)
      continue;
    if ((!q.hl.empty() && !matches(q.hl, r.hl)) || (!q.ll.empty() && !matches(q.ll, r.ll)) ||
        (!q.owner.empty() && !matches(q.owner, r.owner)) ||
        (!q.descr.empty() && !matches(q.descr, r.descr)) ||
        !inRange(r.inserted, q.insLower, q.insUpper) || !inRange(r.expires, q.expLower, q.expUpper))
      continue;
    vscuArchQryResp a;
    fillStoredAnswer(r, spaces, server_.config(), &a);
    a.descr = r.descr;
    if (r.retentionInitiated) wireDate(r.expires, a.expDate);  // else no date yet
    // Told for copies whose days wait for their event.
    a.retentionInitiated = r.eventBased && r.retentionInitiated ? 1 : 0;
    a.objHeld = r.held ? 1 : 0;
    if ((rc = s_->holdFreshBuffer()) != 0 || (rc = scu_.vscuSendArchQryRespEnhanced2(s_, a)) != 0)
      return rc;
    ++sent;
  }
  return sendEndTxn(sent > 0 ? 0 : kReasonNoMatch, false);
}

// The descriptions of the node's archive copies that match the pattern,
// owner and insertion range: one ArchDescQryResp per description and file
// space (its first copy's owner and date), then the server's EndTxn.
int Conversation::archiveDescriptionQuery(uint8_t* v) {
  txn_.reset();
  vscuArchQry q;
  int rc = scu_.vscuGetArchDescQry(s_, v, &q);
  if (rc != 0) return rc;
  std::vector<ArchiveRecord> copies;
  std::vector<FileSpaceRecord> spaces;
  if (!nodeArchives(q.node, &copies, &spaces)) return sendEndTxn(kReasonStoreFailed, false);
  std::vector<std::pair<uint32_t, std::u16string>> told;
  int sent = 0;
  for (const ArchiveRecord& r : copies) {
    if ((!q.descr.empty() && !matches(q.descr, r.descr)) ||
        (!q.owner.empty() && !matches(q.owner, r.owner)) ||
        !inRange(r.inserted, q.insLower, q.insUpper))
      continue;
    const std::pair<uint32_t, std::u16string> key(r.fsID, r.descr);
    if (std::find(told.begin(), told.end(), key) != told.end()) continue;
    told.push_back(key);
    vscuArchDescQryResp a;
    a.descr = r.descr;
    a.owner = r.owner;
    a.fsID = r.fsID;
    for (const FileSpaceRecord& f : spaces) {
      if (f.id != r.fsID) continue;
      a.fsName = f.name;
      a.codePage = f.codePage == FS_CODEPAGE_UTF8 ? FS_CODEPAGE_UTF8 : 0;
    }
    wireDate(r.inserted, a.insDate);
    if ((rc = s_->holdFreshBuffer()) != 0 || (rc = scu_.vscuSendArchDescQryResp(s_, a)) != 0)
      return rc;
    ++sent;
  }
  return sendEndTxn(sent > 0 ? 0 : kReasonNoMatch, false);
}

}  // namespace

int runConversation(StorageServer& server, DccVirtualServerSession* s, uint64_t connection) {
  Conversation c(server, s, connection);
  const int rc = c.run();
  c.ends();
  return rc;
}

}  // namespace qelserver

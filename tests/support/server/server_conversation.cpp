#include "server_conversation.h"

#include <cstring>
#include <string>

#include "comm/crypt_constants.h"
#include "comm/crypt_crypto.h"
#include "common/nls/dates.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "session/func_map.h"
#include "storage_server.h"
#include "trace/verb_codes.h"
#include "vserver/vs_cu.h"

namespace qelserver {

namespace {

// SignOnResp result for a node the server does not know.
constexpr uint8_t kSignOnNodeUnknown = 3;
// AuthResult codes.
constexpr uint8_t kAuthProved = 1, kAuthNotProved = 2;
// The enhanced sign-on bit of the function maps, and the AES exchange's.
constexpr int kFuncEnhancedSignOn = 6, kFuncAesAuth = 34;
// Sign-on of a user id beside the node: clients of session types 4 and 5
// then prove themselves with the extended verbs (a node block and a
// user-id block; the stand-in proves the node and no user id).
constexpr int kFuncUseridSignOn = 10;
// AuthResultEx's user-id code where no user id was proved.
constexpr uint8_t kUseridNotProved = 2;

struct CryptoHolder {
  Crypto* c = nullptr;
  ~CryptoHolder() { delete_Crypto(c); }
};

class Conversation {
 public:
  Conversation(StorageServer& server, DccVirtualServerSession* s) : server_(server), s_(s) {}
  int run();

 private:
  enum class State { fresh, identified, signedOn };
  // The next verb into *v (held by the session's buffer object): 0, or
  // the receive's code; the drop-after fault answers -1.
  int next(uint8_t** v);
  int signOn(uint8_t* v);
  int authenticate(const NodeRecord& node);
  int refuse(uint8_t* v);

  StorageServer& server_;
  DccVirtualServerSession* s_;
  DccVirtualServerCU cu_;
  State state_ = State::fresh;
  int verbsIn_ = 0;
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
  if (!server_.config().useridSignOn) funcMapClear(s_->ownFuncMap, kFuncUseridSignOn);
  funcMapClear(s_->ownFuncMap, kFuncAesAuth);
  if (server_.config().authentication == kAuthAes) funcMapSet(s_->ownFuncMap, kFuncAesAuth);
  for (;;) {
    uint8_t* v = nullptr;
    int rc = next(&v);
    if (rc != 0) return rc;
    const uint32_t code = verbCode(v);
    if (code == VB_Identify && state_ == State::fresh) {
      rc = cu_.vscuGetIdentifyRequest(s_);
      if (rc == 0) rc = cu_.vscuSendIdentifyResp(s_);
      state_ = State::identified;
    } else if (code == VB_SignOn && state_ == State::identified) {
      rc = signOn(v);
      if (rc == 0) state_ = State::signedOn;
    } else if (code == VB_Ping && state_ == State::signedOn) {
      rc = cu_.vscuGetPingRequest(s_);
      if (rc == 0) rc = cu_.vscuSendPingResp(s_);
    } else if (code == VB_SignOff) {
      s_->holdVerb(nullptr);
      s_->returnSessionBuffer(v);
      server_.count(&ServerCounts::signOffs);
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
    if ((rc = cu_.vscuSendSignOnEnhancedResp(s_, 0)) != 0) return rc;
  }
  NodeRecord node;
  const int found = server_.inventory().findNode(on.id.narrowStr(), &node);
  if ((rc = s_->holdFreshBuffer()) != 0) return rc;
  if (found != 1) {
    cu_.vscuSendSignOnResp(s_, 1, kSignOnNodeUnknown);
    server_.count(&ServerCounts::unknownNodes);
    return RC_AUTH_FAILURE;
  }
  if ((rc = cu_.vscuSendSignOnResp(s_, 1, 0)) != 0) return rc;
  rc = authenticate(node);
  std::memset(node.keyDes, 0, sizeof node.keyDes);
  std::memset(node.keyAes, 0, sizeof node.keyAes);
  return rc;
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
  rc = crypto.c->cipherData(0, passwordKey, in.data, static_cast<uint32_t>(in.length), clear,
                            &clearLen);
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
  rc = crypto.c->cipherData(0, sessionKey, in.data, static_cast<uint32_t>(in.length), clear,
                            &clearLen);
  const bool proved = opened && rc == 0 && clearLen == L &&
                      std::memcmp(clear, serverChallenge, L) == 0 &&
                      !(node.auth == kAuthAes && kind != CRYPT_TYPE_AES);
  if ((rc = s_->holdFreshBuffer()) != 0) return rc;
  qsDate last{};
  qsDateLoad(node.lastAccess, &last);
  const uint8_t result = proved ? kAuthProved : kAuthNotProved;
  rc = ex ? cu_.vscuSendAuthResultEx(s_, &last, nullptr, result, kUseridNotProved)
          : cu_.vscuSendAuthResult(s_, &last, result);
  if (!proved) {
    server_.count(&ServerCounts::refusedPasswords);
    return rc != 0 ? rc : RC_AUTH_FAILURE;
  }
  if (rc != 0) return rc;
  s_->sessSetSessKey(sessionKey);
  s_->sessSetUint8(vsAttr::cmdsEnciphered, 1);
  qsDate now{};
  qsDateNow(&now);
  uint8_t wire[7];
  qsDateStore(&now, wire);
  server_.inventory().recordSignOn(node.name, wire);
  server_.count(&ServerCounts::signOns);
  if (ex) server_.count(&ServerCounts::extendedSignOns);
  return 0;
}

}  // namespace

int runConversation(StorageServer& server, DccVirtualServerSession* s) {
  Conversation c(server, s);
  return c.run();
}

}  // namespace qelserver

// The snapshot-manager mode's sign-on: SignOn (with SignOnEnhanced2 from
// a client that names itself by user id), the challenge-and-response over
// the mode's secret, and the administrative sign-on inside a transaction.
//
// Nothing is recorded before the client proved the secret: the node's
// entry, its access date and its proxy rules are written after
// Authenticate succeeded, and the admin mark only after a SignOnAsAdmin's
// own proof.
#include <cstring>
#include <memory>

#include "comm/crypt/crypt_crypto.h"
#include "comm/crypt/pswd_store.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "session/core/func_map.h"
#include "vserver/vs_cu_fields.h"
#include "vserver/vs_session.h"
#include "vserver/zrm/zrm_session_manager.h"
#include "vserver/zrmdb/zrmdb_file.h"
#include "vserver/zrmdb/zrmdb_np_db.h"

namespace {

constexpr int kAscii = 21;
constexpr int kNpWaitSeconds = 60;
// Functions of the server's map the sign-on reads: the user-id sign-on
// verbs (10) and AES authentication (34).
constexpr int kFuncUseridSignOn = 10;
constexpr int kFuncAesAuth = 34;
// AuthResult results and the user id's result of AuthResultEx.
constexpr uint8_t kProved = 1, kNotProved = 2, kUseridNotProved = 137;
// The domain a proved node is recorded in.
constexpr qsChar kStandardDomain[] = u"STANDARD";
// The session types whose authentication uses the extended verbs.
bool extended(uint8_t sessType) { return sessType == 4 || sessType == 5; }

std::string mb(const DString& d) { return host::toUtf8(std::u16string_view(d.wideStr())); }

struct CryptoHolder {
  Crypto* c = nullptr;
  ~CryptoHolder() { delete_Crypto(c); }
};

// The node-proxy database open for the scope.
class NpOpen {
 public:
  explicit NpOpen(ZrmDbNodeProxyDatabase* db) : db_(db) {
    rc_ = db_->ZrmDbNodeProxyDbOpen(1, kNpWaitSeconds, 0);
  }
  ~NpOpen() {
    if (rc_ == 0) db_->ZrmDbNodeProxyDbClose(0);
  }
  int rc() const { return rc_; }

 private:
  ZrmDbNodeProxyDatabase* db_;
  int rc_;
};

// The node's user-node entry: its access date and admin mark (none: zero
// and false).
void userNode(ZrmDbNodeProxyDatabase* db, const qsChar* node, qsDate* lastAccess, bool* isAdmin) {
  std::memset(lastAccess, 0, sizeof *lastAccess);
  *isAdmin = false;
  ZrmDbNodeProxyQueryHandle* h = db->ZrmDbNodeProxyDbQueryBegin(kNpQueryUserNode, node);
  if (h == nullptr) return;
  ZrmDbNpResult* r = nullptr;
  while (db->ZrmDbNodeProxyDbGetNextQueryResult(h, &r) == 0) {
    if (auto* u = dynamic_cast<ZrmDbUserNodeEntry*>(r)) {
      u->lastAccess(lastAccess);
      *isAdmin = u->isAdmin();
    }
    ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbFreeQueryResult(kNpQueryUserNode, r);
    r = nullptr;
  }
  db->ZrmDbNodeProxyDbQueryEnd(h);
}

}  // namespace

int DccZRMVirtualServerSessionManager::DoSignOnResponse(DccVirtualServerSession* s, int reason,
                                                        uint8_t idType) {
  int rc = 0;
  if (idType != 1) {
    if ((rc = freshBuffer(s)) != 0) return RC_UNEXPECTED_VERB;
    if ((rc = codecP->vscuSendSignOnEnhancedResp(s, static_cast<uint8_t>(reason))) != 0) return rc;
  }
  if ((rc = freshBuffer(s)) != 0) return RC_UNEXPECTED_VERB;
  if ((rc = codecP->vscuSendSignOnResp(s, 1, static_cast<uint8_t>(reason))) != 0) return rc;
  return reason;
}

int DccZRMVirtualServerSessionManager::DoSignOn(DccVirtualServerSession* s) {
  vscuSignOn so;
  int rc = codecP->vscuGetSignOn(s, vscu::heldVerb(s), kAscii, &so);
  dropHeld(s);
  if (rc != 0) return rc;
  const DString& node = so.id;
  if (s->sessGetUint32(vsAttr::dbUnusable) == 1) return DoSignOnResponse(s, RC_ZRM_REFUSED, so.idType);
  // The node's name names its database files: one the databases cannot
  // hold is refused like an unusable database.
  if (!zrmdbNameIsSafe(std::u16string_view(node.wideStr()))) {
    TRACE(TR_VERBINFO, "DoSignOn() refuses node name '%s'\n", mb(node).c_str());
    return DoSignOnResponse(s, RC_ZRM_REFUSED, so.idType);
  }
  {
    NpOpen np(ZrmDbNodeProxyDbObjP);
    if (np.rc() != 0) {
      TRACE(TR_VERBINFO, "DoSignOn() cannot open node-proxy data base rc=%d\n", np.rc());
      return DoSignOnResponse(s, RC_ZRM_REFUSED, so.idType);
    }
  }
  s->sessSetString(vsAttr::node, node);
  signOnPlatform_ = so.platform;
  signOnSessType_ = so.sessType;
  if (so.idType == 1) {
    if (freshBuffer(s) != 0) return RC_UNEXPECTED_VERB;
    if ((rc = codecP->vscuSendSignOnResp(s, 1, 0)) != 0) return rc;
  } else {
    uint8_t* v = nullptr;
    rc = s->sessRecvVerb(&v);
    if (rc != 0) {
      TRACE(TR_VERBINFO, "Rc from sessRecv() = %d\n", rc);
      s->returnSessionBuffer(v);
      return rc;
    }
    s->holdVerb(v);
    s->clearCurRecvBufferP(v);
    vscuSignOnEnhanced e;
    rc = codecP->vscuGetSignOnEnhanced2(s, v, kAscii, &e);
    if (rc != 0) return rc;
    s->sessSetString(vsAttr::userid, e.userid);
    if ((rc = codecP->vscuSendSignOnEnhancedResp(s, 0)) != 0) return rc;
    if (freshBuffer(s) != 0) return RC_UNEXPECTED_VERB;
    if ((rc = codecP->vscuSendSignOnResp(s, 1, 0)) != 0) return rc;
  }
  if (freshBuffer(s) != 0) return RC_UNEXPECTED_VERB;
  return Authenticate(s, so.sessType, -1);
}

int DccZRMVirtualServerSessionManager::recordSignOn(const DString& node, const DString& platform,
                                                    int makeAdmin) {
  NpOpen np(ZrmDbNodeProxyDbObjP);
  if (np.rc() != 0) {
    TRACE(TR_VERBINFO, "DoSignOn() cannot open node-proxy data base rc=%d\n", np.rc());
    return np.rc();
  }
  qsDate last{};
  bool wasAdmin = false;
  userNode(ZrmDbNodeProxyDbObjP, node.wideStr(), &last, &wasAdmin);
  const uint32_t admin = makeAdmin < 0 ? (wasAdmin ? 1 : 0) : static_cast<uint32_t>(makeAdmin);
  int rc = ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbAddUser(node.wideStr(), 1, platform.wideStr(), u"",
                                                         u"", kStandardDomain, admin);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoSignOn call to ZrmDbNodeProxyDbAddUser failed returned %d, node %s\n", rc,
          mb(node).c_str());
    return rc;
  }
  ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbAddProxyRulesForUser(node.wideStr(), 2);
  return 0;
}

int DccZRMVirtualServerSessionManager::Authenticate(DccVirtualServerSession* s, uint8_t sessType,
                                                    int makeAdmin) {
  const bool ex = funcMapTest(s->ownFuncMap, kFuncUseridSignOn) && extended(sessType);
  DFccBuffer in(64), user(64), out(64), none(0);
  const DString node = s->sessGetString(vsAttr::node);
  qsDate last{};
  {
    NpOpen np(ZrmDbNodeProxyDbObjP);
    if (np.rc() != 0) {
      TRACE(TR_VERBINFO, "Authenticate() cannot open node-proxy data base rc=%d\n", np.rc());
      return np.rc();
    }
    bool admin = false;
    userNode(ZrmDbNodeProxyDbObjP, node.wideStr(), &last, &admin);
  }
  char secret[PSWD_MAX_CHARS + 1] = {};
  pswdSnapshotManagerPassword(secret);
  // Both sides make the key of the secret with its ASCII letters upper-cased.
  for (char* c = secret; *c != 0; ++c)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  // The cipher the client chooses from the map Identify announced.
  const uint8_t kind =
      funcMapTest(s->ownFuncMap, kFuncAesAuth) && (cryptoGetAvailableTypes() & CRYPT_TYPE_AES) != 0
          ? CRYPT_TYPE_AES
          : CRYPT_TYPE_DES;
  s->sessSetUint8(vsAttr::keyType, kind);
  CryptoHolder crypto;
  int rc = 0;
  crypto.c = new_Crypto(s->sessGetUint8(vsAttr::keyType), &rc);
  if (crypto.c == nullptr) {
    std::memset(secret, 0, sizeof secret);
    return rc != 0 ? rc : RC_AUTH_FAILURE;
  }
  const uint32_t L = crypto.c->getKeyLen();
  uint8_t serverChallenge[16] = {}, passwordKey[16] = {}, sessionKey[16] = {};
  rc = crypto.c->utRandKey(serverChallenge);
  if (rc == 0)
    rc = crypto.c->utEncKey(secret, static_cast<uint32_t>(std::strlen(secret)), passwordKey);
  std::memset(secret, 0, sizeof secret);
  if (rc != 0) return rc;
  auto receive = [&](DFccBuffer* b) {
    b->reset();
    user.reset();
    return ex ? codecP->vscuGetSignOnAuthEx(s, 1, b, &user) : codecP->vscuGetSignOnAuth(s, 1, b);
  };
  auto wipeKeys = [&] {
    std::memset(passwordKey, 0, sizeof passwordKey);
    std::memset(sessionKey, 0, sizeof sessionKey);
  };
  if ((rc = receive(&in)) != 0) {
    wipeKeys();
    return rc;
  }
  uint8_t clear[80] = {};
  uint32_t clearLen = sizeof clear;
  // A message that does not open under the secret's key is a wrong
  // secret: the answer is then made of chance, which the client cannot
  // read, and the proof fails.
  rc = crypto.c->cipherData(CRYPT_QUIET, passwordKey, in.data, static_cast<uint32_t>(in.length),
                            clear, &clearLen);
  const bool opened = rc == 0 && clearLen == 2 * L;
  uint8_t tokens[32] = {};
  if (opened) {
    std::memcpy(sessionKey, clear, L);
    std::memcpy(tokens, clear + L, L);
  } else if ((rc = crypto.c->utRandKey(sessionKey)) != 0 || (rc = crypto.c->utRandKey(tokens)) != 0) {
    wipeKeys();
    return rc;
  }
  std::memset(clear, 0, sizeof clear);
  std::memcpy(tokens + L, serverChallenge, L);
  uint32_t outLen = static_cast<uint32_t>(out.capacity);
  rc = crypto.c->cipherData(CRYPT_ENCRYPT, sessionKey, tokens, 2 * L, out.data, &outLen);
  std::memset(tokens, 0, sizeof tokens);
  if (rc != 0) {
    wipeKeys();
    return rc;
  }
  out.length = static_cast<int>(outLen);
  rc = ex ? codecP->vscuSendSignOnAuthEx(s, out, none) : codecP->vscuSendSignOnAuth(s, out);
  if (rc == 0) rc = receive(&in);
  if (rc != 0) {
    wipeKeys();
    return rc;
  }
  clearLen = sizeof clear;
  rc = crypto.c->cipherData(CRYPT_QUIET, sessionKey, in.data, static_cast<uint32_t>(in.length),
                            clear, &clearLen);
  const bool proved = opened && rc == 0 && clearLen == L && std::memcmp(clear, serverChallenge, L) == 0;
  std::memset(clear, 0, sizeof clear);
  if (freshBuffer(s) != 0) {
    wipeKeys();
    return RC_UNEXPECTED_VERB;
  }
  // Recorded once proved, before the client hears it: what it asks next
  // (its policy set) reads the record.
  int recorded = 0;
  if (proved) recorded = recordSignOn(s->sessGetString(vsAttr::signedOnNode), signOnPlatform_, makeAdmin);
  const uint8_t result = proved && recorded == 0 ? kProved : kNotProved;
  rc = ex ? codecP->vscuSendAuthResultEx(s, &last, nullptr, result, kUseridNotProved)
          : codecP->vscuSendAuthResult(s, &last, result);
  if (rc == 0 && result == kProved) {
    s->sessSetSessKey(sessionKey);
    s->sessSetUint8(vsAttr::cmdsEnciphered, 1);
  }
  wipeKeys();
  if (rc != 0) return rc;
  if (recorded != 0) return recorded;
  return proved ? 0 : RC_AUTH_FAILURE;
}

int DccZRMVirtualServerSessionManager::DoSignOnAsAdmin(DccVirtualServerSession* s) {
  if (!inTxnSignedOn()) return RC_PROTOCOL_VIOLATION;
  uint8_t* v = vscu::heldVerb(s);
  s->holdVerb(nullptr);
  int rc = codecP->vscuGetSignOnAsAdmin(s, v);
  if (rc != 0) return rc;
  if (freshBuffer(s) != 0) return RC_UNEXPECTED_VERB;
  if ((rc = codecP->vscuSendSignOnAsAdminResp(s)) != 0) return rc;
  if (freshBuffer(s) != 0) return RC_UNEXPECTED_VERB;
  // The admin mark follows the proof, in the exchange the client's
  // session type chooses (as at its sign-on).
  rc = Authenticate(s, signOnSessType_, 1);
  TRACE(TR_VERBINFO, "DoSignOnAsAdmin Authenticate Rc = %d\n", rc);
  if (rc == 0) adminProved = 1;
  SendEndTxn(s, 0);
  inTxn = 0;
  return rc;
}

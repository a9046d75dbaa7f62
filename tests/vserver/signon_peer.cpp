/*
 * Serves one session as a loop over received verbs, branching on the verb code. Identify and Ping
 * are answered in place and the loop goes on; SignOn leads into authenticate(), and a sign-off, an
 * unexpected verb or an error ends the loop. What the sign-on carried reaches authenticate()
 * through session attributes, which there select the key type and the plain or extended verbs.
 * Both methods write the shared record only under its mutex.
 */
#include "signon_peer.h"

#include <cctype>
#include <cstring>

#include "comm/crypt/crypt_crypto.h"
#include "comm/crypt/pswd_store.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "session/core/func_map.h"
#include "session/signon/cu_signon.h"
#include "trace/verb_codes.h"
#include "vserver/vs_cu.h"

namespace qeltest {

namespace {

// The password as both sides derive keys from it: ASCII letters upper-cased.
std::string sharedPassword() {
  char pw[PSWD_MAX_CHARS + 1] = {};
  pswdSnapshotManagerPassword(pw);
  std::string s(pw);
  // toupper is undefined for negative values, so a char above 0x7F has to pass through unsigned
  // char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Owns the Crypto so that each early return in authenticate() frees it. A copy would delete the
// same object twice.
struct CryptoHolder {
  Crypto* c = nullptr;
  ~CryptoHolder() { delete_Crypto(c); }
};

}  // namespace

// Returns 0 after a sign-off and also when the client just goes away; signedOff in the record
// tells the two apart.
int SignOnPeer::runSession(DccVirtualServerSession* s) {
  DccVirtualServerCU cu;
  funcMapSet(s->ownFuncMap, FUNC_SIGNON_AES);
  if (keyType_ != CRYPT_TYPE_AES) funcMapClear(s->ownFuncMap, FUNC_SIGNON_AES);
  int result = 0;
  for (;;) {
    uint8_t* v = nullptr;
    int rc = s->sessRecvVerb(&v);
    if (rc != 0) {
      s->returnSessionBuffer(v);
      break;  // the client has gone
    }
    // The answers to Identify and Ping go out over the held verb. Branches that don't answer over
    // it drop the hold before giving the buffer back.
    s->holdVerb(v);
    const uint32_t code = verbCode(v);
    if (code == VB_Identify) {
      rc = cu.vscuGetIdentifyRequest(s);
      if (rc == 0) rc = cu.vscuSendIdentifyResp(s);
    } else if (code == VB_SignOn) {
      vscuSignOn on;
      rc = cu.vscuGetSignOn(s, v, 21, &on);
      s->holdVerb(nullptr);
      s->returnSessionBuffer(v);
      if (rc == 0) {
        s->sessSetString(vsAttr::node, on.id);
        s->sessSetString(vsAttr::platform, on.platform);
        s->sessSetUint8(vsAttr::idType, on.idType);
        s->sessSetUint8(vsAttr::sessType, on.sessType);
        s->sessSetFuncMap(vsAttr::clientFuncMap, on.funcMap);
        // The guard ends with this block. authenticate() locks the same non-recursive mutex, so
        // holding it until then would deadlock.
        std::lock_guard<std::mutex> g(record_->m);
        record_->node = on.id.narrowStr();
        record_->platform = on.platform.narrowStr();
      }
      if (rc == 0 && on.idType != 1) {
        // The enhanced sign-on comes before the client reads an answer.
        uint8_t* e = nullptr;
        rc = s->sessRecvVerb(&e);
        if (rc == 0) {
          vscuSignOnEnhanced enh;
          rc = verbCode(e) == VB_SignOnEnhanced2 ? cu.vscuGetSignOnEnhanced2(s, e, 21, &enh)
                                                 : cu.vscuGetSignOnEnhanced(s, e, 21, &enh);
          if (rc == 0) s->sessSetString(vsAttr::userid, enh.userid);
        }
        if (rc == 0) {
          s->holdVerb(e);
          rc = cu.vscuSendSignOnEnhancedResp(s, 0);
        } else {
          s->returnSessionBuffer(e);
        }
      }
      // The SignOn verb's buffer has already been returned, so the answer needs a new one.
      if (rc == 0) rc = s->holdFreshBuffer();
      if (rc == 0) rc = cu.vscuSendSignOnResp(s, 1, 0);
      if (rc == 0) rc = authenticate(s);
      if (rc != 0) {
        result = rc;
        break;
      }
    } else if (code == VB_Ping) {
      rc = cu.vscuGetPingRequest(s);
      if (rc == 0) rc = cu.vscuSendPingResp(s);
      std::lock_guard<std::mutex> g(record_->m);
      ++record_->pings;
    } else if (code == VB_SignOff) {
      s->holdVerb(nullptr);
      s->returnSessionBuffer(v);
      std::lock_guard<std::mutex> g(record_->m);
      record_->signedOff = true;
      break;
    } else {
      s->holdVerb(nullptr);
      s->returnSessionBuffer(v);
      std::lock_guard<std::mutex> g(record_->m);
      record_->unexpectedVerb = code;
      result = RC_INVALID_PARM;  // an unexpected verb ends the conversation
      break;
    }
    if (rc != 0) {
      result = rc;
      break;
    }
  }
  // The branches break instead of returning, so every ending stores its result here.
  std::lock_guard<std::mutex> g(record_->m);
  record_->sessionResult = result;
  return result;
}

// Two rounds: the client sends session key and challenge under the password key, gets both
// challenges back under the session key, then must return the server's. An early return leaves
// authResult untouched.
int SignOnPeer::authenticate(DccVirtualServerSession* s) {
  DccVirtualServerCU cu;
  s->sessSetUint8(vsAttr::keyType, keyType_);
  CryptoHolder crypto;
  int rc = 0;
  crypto.c = new_Crypto(s->sessGetUint8(vsAttr::keyType), &rc);
  if (crypto.c == nullptr) return rc;
  // L must not exceed 16: the key arrays hold 16 bytes and tokens holds 2 * L.
  const uint32_t L = crypto.c->getKeyLen();
  uint8_t serverChallenge[16] = {}, passwordKey[16] = {}, sessionKey[16] = {};
  const std::string pw = sharedPassword();
  if ((rc = crypto.c->utRandKey(serverChallenge)) != 0) return rc;
  if ((rc = crypto.c->utEncKey(pw.c_str(), static_cast<uint32_t>(pw.size()), passwordKey)) != 0)
    return rc;
  // Session types 4 and 5 sign on with the extended verbs (a node proof
  // and a user-id proof; this peer proves the node).
  const uint8_t sessType = s->sessGetUint8(vsAttr::sessType);
  const bool ex = sessType == 4 || sessType == 5;
  DFccBuffer in(64), out(64), user(64), none(0);
  auto receive = [&](DFccBuffer* b) {
    return ex ? cu.vscuGetSignOnAuthEx(s, 1, b, &user) : cu.vscuGetSignOnAuth(s, 1, b);
  };
  if ((rc = receive(&in)) != 0) return rc;
  uint8_t clear[80] = {};
  uint32_t clearLen = sizeof clear;
  rc = crypto.c->cipherData(0, passwordKey, in.data, static_cast<uint32_t>(in.length), clear,
                            &clearLen);
  if (rc != 0) return rc;
  // Key and challenge are both copied from clear, so an L of 8 needs at least 16 bytes.
  if (clearLen < 2 * L) return RC_AUTH_FAILURE;
  std::memcpy(sessionKey, clear, L);
  s->sessSetSessKey(sessionKey);
  s->sessSetUint8(vsAttr::cmdsEnciphered, 1);
  uint8_t tokens[32] = {};
  std::memcpy(tokens, clear + L, L);           // the client's challenge back
  std::memcpy(tokens + L, serverChallenge, L);  // and the server's own
  uint32_t outLen = static_cast<uint32_t>(out.capacity);
  rc = crypto.c->cipherData(CRYPT_ENCRYPT, sessionKey, tokens, 2 * L, out.data, &outLen);
  if (rc != 0) return rc;
  out.length = static_cast<int>(outLen);
  rc = ex ? cu.vscuSendSignOnAuthEx(s, out, none) : cu.vscuSendSignOnAuth(s, out);
  if (rc != 0) return rc;
  in.reset();
  if ((rc = receive(&in)) != 0) return rc;
  clearLen = sizeof clear;
  rc = crypto.c->cipherData(0, sessionKey, in.data, static_cast<uint32_t>(in.length), clear,
                            &clearLen);
  // A failed decryption, a wrong length or a mismatch becomes 2 instead of returning at once, so
  // the client is still told and the record filled before RC_AUTH_FAILURE.
  const int result = (rc == 0 && clearLen == L && std::memcmp(clear, serverChallenge, L) == 0)
                         ? 1
                         : 2;
  if ((rc = s->holdFreshBuffer()) != 0) return rc;
  rc = ex ? cu.vscuSendAuthResultEx(s, nullptr, nullptr, static_cast<uint8_t>(result), 137)
          : cu.vscuSendAuthResult(s, nullptr, static_cast<uint8_t>(result));
  if (rc != 0) return rc;
  {
    std::lock_guard<std::mutex> g(record_->m);
    record_->authResult = result;
    // Read back from the session, so the record shows what it holds after the exchange.
    record_->keyType = s->sessGetUint8(vsAttr::keyType);
    record_->keyInForce = s->sessGetUint8(vsAttr::cmdsEnciphered) == 1;
  }
  return result == 1 ? 0 : RC_AUTH_FAILURE;
}

}  // namespace qeltest

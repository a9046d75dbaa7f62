// Authentication and passwords.
#include "session/signon/sc_auth.h"

#include <cstring>
#include <mutex>
#include <string>

#include "comm/crypt/crypt_crypto.h"
#include "comm/crypt/pswd_store.h"
#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/stored_password.h"
#include "common/util/verb_format.h"
#include "host/random_bytes.h"
#include "host/secure_memory.h"
#include "options/opt_struct.h"
#include "session/signon/cu_signon.h"
#include "session/core/func_map.h"
#include "session/signon/sc_check.h"
#include "session/signon/sc_signon.h"
#include "session/core/sess.h"
#include "session/signon/sess_login.h"
#include "session/verbs/cu_event_log.h"
#include "session/core/session_services.h"
#include "session/core/verb_exchange.h"
#include "session/wire/verb_fields.h"
#include "session/wire/wire_convert.h"
#include "trace/verb_codes.h"

namespace {

constexpr int kPasswordAccessGenerate = 1;
// Sixteen bytes more than a message may carry (64 + 16 = 80). The cipher calls are not told the
// size of their output buffer, and proof and answer compare the length with kAuthMsgMax after the
// bytes are written, so the buffer must take more than the limit.
constexpr size_t kCipherRoom = kAuthMsgMax + 16;

// Guards the password keys kept in the sessions (a session's cipher calls
// can come from several threads).
std::mutex gPswdKeyMutex;

// Writes through a volatile pointer so that the compiler cannot drop the clearing of a buffer that
// is about to go out of scope, as it may do with a plain memset.
void wipe(void* p, size_t n) {
  volatile auto* b = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// Enciphers or deciphers, as mode says, under a key made from the session's password. The key is
// taken from the session when it still fits and is derived again otherwise. Returns the callback's
// code when the password cannot be fetched, and RC_AUTH_FAILURE when the password is empty.
int pswdCipher(Sess* s, unsigned mode, const uint8_t* in, uint32_t inLen, uint8_t* out,
               uint32_t* outLen) {
  // Runs before s->password is read, so a password the callback puts into the session is the one
  // used. It also runs before the lock is taken, so a callback that waits does not hold up the
  // ciphers of other sessions.
  if (s->getPassword != nullptr) {
    const int rc = s->getPassword(s);
    if (rc != RC_OK) return rc;
  }
  char pw[SESS_PASSWORD_LEN + 1] = {};
  // The field may be filled to SESS_PASSWORD_LEN without a terminator, hence the bounded length.
  // The copy has one zero byte more, which the comparison with the cached password relies on.
  const size_t n = strnlen(s->password, SESS_PASSWORD_LEN);
  if (n == 0) return RC_AUTH_FAILURE;  // no password to derive a key from
  std::memcpy(pw, s->password, n);
  // The session's password cipher and the key it made from the password
  // are kept for the session (a restore deciphers each object's key with
  // them); the key is made again when the password, the cipher's kind or
  // the character set changed.
  std::lock_guard<std::mutex> g(gPswdKeyMutex);
  int rc = RC_OK;
  if (s->pswdCrypto != nullptr && s->pswdCrypto->getCryptType() != s->cryptoKind) {
    delete_Crypto(s->pswdCrypto);
    s->pswdCrypto = nullptr;
  }
  if (s->pswdCrypto == nullptr) {
    s->pswdCrypto = new_Crypto(s->cryptoKind, &rc);
    if (s->pswdCrypto == nullptr) {
      wipe(pw, sizeof pw);
      return rc != RC_OK ? rc : RC_NO_MEMORY;
    }
  }
  Crypto* c = s->pswdCrypto;
  // Comparing n + 1 bytes takes in the terminator: with "ABCD" cached and "ABC" now set, the
  // fourth byte is 'D' against 0 and the key is made again. An empty pswdKeyOf means that no key
  // is held.
  const bool known = s->pswdKeyOf[0] != 0 && s->pswdKeyKind == c->getCryptType() &&
                     s->pswdKeyCharSet == s->charSet && std::memcmp(s->pswdKeyOf, pw, n + 1) == 0;
  if (!known) {
    // Cleared before the derivation, so that a failing utEncKey leaves the cache marked empty and
    // the next call tries again. It also removes the tail of a longer earlier password, which the
    // copy of n bytes below would leave in place.
    wipe(s->pswdKeyOf, sizeof s->pswdKeyOf);
    char text[SESS_PASSWORD_LEN + 1] = {};
    std::memcpy(text, pw, n);
    // The key is made from the password in upper case and in the session's character set, so
    // "secret" and "SECRET" give the same key. The folding covers a to z and must come before the
    // conversion, since it tests ASCII codes. pswdKeyOf keeps the password as it was given.
    for (size_t i = 0; i < n; ++i) {
      if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
    }
    cvtAsciiToHost(s->charSet, reinterpret_cast<uint8_t*>(text), n);
    rc = c->utEncKey(text, static_cast<uint32_t>(n), s->pswdKey);
    wipe(text, sizeof text);
    if (rc == RC_OK) {
      std::memcpy(s->pswdKeyOf, pw, n);
      s->pswdKeyKind = c->getCryptType();
      s->pswdKeyCharSet = s->charSet;
    }
  }
  // Still under the lock, because the cipher object and the key belong to the session and another
  // thread could replace them in the middle of the call.
  if (rc == RC_OK) rc = c->cipherData(mode, s->pswdKey, in, inLen, out, outLen);
  wipe(pw, sizeof pw);
  return rc;
}

// Null in normal running, when K and X are drawn at random. Shared by all sessions of the process.
scChallengeSource challengeSource = nullptr;

bool useridSignOn(Sess* s) {
  return s->useridRequested == 1 && sessTestFuncMap(s, FUNC_USERID_SIGNON) == 1;
}

void storePassword(Sess* s) {
  if (s->passwordObject != nullptr) pswdFStorePassword(s);
}

// The cipher, K and X of one exchange; wiped when it ends.
struct Exchange {
  Crypto* crypto = nullptr;
  uint32_t n = 0;
  uint8_t k[SESS_SESSION_KEY_LEN] = {};
  uint8_t x[SESS_SESSION_KEY_LEN] = {};
  ~Exchange() {
    delete_Crypto(crypto);
    wipe(k, sizeof k);
    wipe(x, sizeof x);
  }
  // Makes the cipher of the session's kind, draws K and X, and must succeed before proof, echo or
  // answer is called, since they use crypto, n, k and x as set here.
  int start(Sess* s) {
    int rc = RC_OK;
    crypto = new_Crypto(s->cryptoKind, &rc);
    if (crypto == nullptr) return rc != RC_OK ? rc : RC_NO_MEMORY;
    n = crypto->getKeyLen();
    // k, x and the plain text buffers are sized by SESS_SESSION_KEY_LEN, so a longer key would
    // overrun them.
    if (n == 0 || n > SESS_SESSION_KEY_LEN) return RC_AUTH_FAILURE;
    if (challengeSource != nullptr) {
      challengeSource(k, x, n);
    } else {
      rc = crypto->utRandKey(k);
      if (rc == RC_OK) rc = crypto->utRandKey(x);
    }
    if (rc != RC_OK) return RC_AUTH_FAILURE;
    // K becomes the session key here, before the server has shown that it could read it. Whether
    // the session may go on is decided by the echo and by the result verb.
    std::memcpy(s->sessionKey, k, n);
    TRACE(TR_VERBINFO, "Authentication: session key and challenge drawn\n");
    return RC_OK;
  }
  // K followed by X under the password key.
  int proof(Sess* s, uint8_t* out, uint16_t* outLen) {
    // With n = 16 the plain text is 32 bytes: K in bytes 0 to 15 and X in bytes 16 to 31. A server
    // holding the same password can open it and so learns K for its reply.
    uint8_t plain[2 * SESS_SESSION_KEY_LEN];
    std::memcpy(plain, k, n);
    std::memcpy(plain + n, x, n);
    uint32_t len = 0;
    const int rc = sessPswdEncrypt(s, plain, 2 * n, out, &len);
    wipe(plain, sizeof plain);
    if (rc != RC_OK) return rc;
    if (len > kAuthMsgMax) return RC_AUTH_FAILURE;
    *outLen = static_cast<uint16_t>(len);
    return RC_OK;
  }
  // The server's message under K: true when its first n bytes echo X; the
  // token Y (n bytes) goes to y.
  bool echo(const uint8_t* msg, uint16_t len, uint8_t* y, int* rc, const char* what) {
    uint8_t plain[kCipherRoom] = {};
    uint32_t plainLen = 0;
    // A message that does not open under K comes from a server that did
    // not read K: it does not share the password. That is told as the
    // authentication failure, not as a cipher error.
    *rc = crypto->cipherData(CRYPT_QUIET, k, msg, len, plain, &plainLen);
    // Both halves must be there: with n = 16 at least 32 bytes, the first 16 compared with X and
    // the next 16 taken as Y. A failure here sets *rc, while a message that opens but carries the
    // wrong X returns false with *rc at RC_OK, so callers have to test both.
    if (*rc != RC_OK || plainLen < 2 * n) {
      TRACE(TR_VERBINFO, "Error %d decrypting %s\n", *rc, what);
      *rc = RC_AUTH_FAILURE;
      wipe(plain, sizeof plain);
      return false;
    }
    *rc = RC_OK;
    const bool same = std::memcmp(plain, x, n) == 0;
    std::memcpy(y, plain + n, n);
    wipe(plain, sizeof plain);
    return same;
  }
  // Sends the server's token back under K, which shows that this side could read the server's
  // message. Any cipher error or an oversized result is reported as RC_AUTH_FAILURE.
  int answer(const uint8_t* y, uint8_t* out, uint16_t* outLen, const char* what) {
    uint32_t len = 0;
    const int rc = crypto->cipherData(1, k, y, n, out, &len);
    if (rc != RC_OK || len > kAuthMsgMax) {
      TRACE(TR_VERBINFO, "Error %d encrypting %s\n", rc, what);
      return RC_AUTH_FAILURE;
    }
    *outLen = static_cast<uint16_t>(len);
    return RC_OK;
  }
};

void logTwo(int first, int rc, int second) {
  trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, first, rc);
  trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, second);
}

// Marks the session after a wrong echo; the caller still has to return RC_AUTH_FAILURE.
// extendedExchange takes commFailed back straight afterwards, simpleExchange leaves it set.
void echoRefused(Sess* s) {
  if (TR_ON(TR_SESSION)) trNlPrintf(__FILE__, __LINE__, MSG_AUTH_ECHO_WRONG);
  s->commFailed = 1;
  s->useridSignOnState = 0;
}

// Three messages: K and X go out under the password key, X and Y come back under K, and Y goes out
// under K. The server's verdict is not read here but by scAuthenticateTheSession.
int simpleExchange(Sess* s) {
  Exchange e;
  int rc = e.start(s);
  if (rc != RC_OK) return rc;
  uint8_t msg[kCipherRoom];
  uint16_t len = 0;
  rc = e.proof(s, msg, &len);
  if (rc != RC_OK) return rc;
  rc = cuSignOnAuth(s, msg, len);
  if (rc != RC_OK) {
    logTwo(MSG_SC_AUTH_SEND_FAILED, rc, MSG_AUTH_SEND_FAILED2);
    return rc;
  }
  uint8_t* v = nullptr;
  rc = sessRecvVerb(s, &v);
  if (rc != RC_OK) {
    trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_SC_AUTH_RECV_FAILED, rc);
    return rc;
  }
  if (verbCode(v) != VB_SignOnAuth || verbLength(v) < VBLEN_SignOnAuth) {
    trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_SC_AUTH_UNEXPECTED, static_cast<int>(verbLength(v)));
    return RC_UNEXPECTED_VERB;
  }
  const uint8_t* field = nullptr;
  uint16_t flen = 0;
  // The limit of kAuthMsgMax keeps the field within the 80 bytes echo deciphers into. A descriptor
  // that fails the check is treated like a wrong verb.
  rc = cuGetCheckedField(v, verbLength(v), VBLEN_SignOnAuth, 4, kAuthMsgMax, &field, &flen,
                         "scAuthenticateTheSession");
  if (rc != RC_OK) return RC_UNEXPECTED_VERB;
  uint8_t y[SESS_SESSION_KEY_LEN] = {};
  const bool same = e.echo(field, flen, y, &rc, "auth msg");
  if (rc != RC_OK) return rc;
  // The echo is checked before the token goes back: a peer that could not
  // read the challenge learns nothing more.
  if (!same) {
    wipe(y, sizeof y);
    echoRefused(s);
    return RC_AUTH_FAILURE;
  }
  rc = e.answer(y, msg, &len, "YToken");
  wipe(y, sizeof y);
  if (rc != RC_OK) return rc;
  rc = cuSignOnAuth(s, msg, len);
  if (rc != RC_OK) {
    logTwo(MSG_AUTH_ANSWER_FAILED, rc, MSG_AUTH_ANSWER_FAILED2);
    return rc;
  }
  // Set once Y is sent, ahead of the server's verdict. If the result verb then reports a refusal,
  // scAuthenticateTheSession puts useridSignOnState back to 0.
  s->authEncrypted = 1;
  s->useridSignOnState = 1;
  storePassword(s);
  return RC_OK;
}

// The same three messages as simpleExchange, but each verb has one field for the node and one for
// the user id. Both proofs carry the same K and X under the same password key, and a field of
// length 0 stands for a proof that is not offered.
int extendedExchange(Sess* s) {
  const qsChar* userid = sessGetString(s, sessAttrId::userid);
  const qsChar* node = sessGetString(s, sessAttrId::node);
  const bool hasUser = userid != nullptr && userid[0] != 0;
  const bool userIsNode = hasUser && node != nullptr && std::u16string(userid) == std::u16string(node);
  // No user id gives a node proof alone; node "ALPHA" with user id "ALPHA" gives both; node
  // "ALPHA" with user id "BOB" gives the user proof alone. The comparison is exact, so a
  // difference in case counts as a different name.
  const bool wantNode = !hasUser || userIsNode;
  const bool wantUser = hasUser;
  Exchange e;
  int rc = e.start(s);
  if (rc != RC_OK) {
    storePassword(s);
    return rc;
  }
  uint8_t nodeMsg[kCipherRoom], userMsg[kCipherRoom];
  uint16_t nodeLen = 0, userLen = 0;
  if (wantNode) rc = e.proof(s, nodeMsg, &nodeLen);
  if (rc == RC_OK && wantUser) rc = e.proof(s, userMsg, &userLen);
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "sessPswdEncrypt returned %d\n", rc);
    return rc;
  }
  rc = cuSignOnAuthEx(s, nodeMsg, nodeLen, userMsg, userLen);
  if (rc != RC_OK) {
    logTwo(MSG_SC_AUTH_SEND_FAILED, rc, MSG_AUTH_SEND_FAILED2);
    storePassword(s);
    return rc;
  }
  uint8_t inNode[kAuthMsgMax], inUser[kAuthMsgMax];
  uint16_t inNodeLen = 0, inUserLen = 0;
  rc = cuGetSignOnAuthEx(s, inNode, &inNodeLen, inUser, &inUserLen);
  if (rc != RC_OK) {
    trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_SC_AUTH_RECV_FAILED, rc);
    storePassword(s);
    return rc;
  }
  uint8_t yNode[SESS_SESSION_KEY_LEN] = {}, yUser[SESS_SESSION_KEY_LEN] = {};
  bool nodeOk = false, userOk = false;
  // An empty reply field counts as no echo and leaves nodeOk false. A field that does not open
  // under K ends the exchange at once, whatever the other one holds.
  if (wantNode && inNodeLen != 0) {
    nodeOk = e.echo(inNode, inNodeLen, yNode, &rc, "authBuffNode");
    if (rc != RC_OK) return rc;
  }
  if (wantUser && inUserLen != 0) {
    userOk = e.echo(inUser, inUserLen, yUser, &rc, "authBuffUser");
    if (rc != RC_OK) return rc;
  }
  // One right echo is enough to go on; the exchange fails here when neither proof was echoed.
  if (!nodeOk && !userOk) {
    wipe(yNode, sizeof yNode);
    wipe(yUser, sizeof yUser);
    echoRefused(s);
    s->commFailed = 0;
    // With the password gone, the next use of the password key has to get one through getPassword
    // or ends with RC_AUTH_FAILURE.
    sessClearPassword(s);
    return RC_AUTH_FAILURE;
  }
  // Only the tokens of proofs whose echo was right go back.
  nodeLen = userLen = 0;
  if (nodeOk) rc = e.answer(yNode, nodeMsg, &nodeLen, "YTokenNode");
  if (rc == RC_OK && userOk) rc = e.answer(yUser, userMsg, &userLen, "YTokenUser");
  wipe(yNode, sizeof yNode);
  wipe(yUser, sizeof yUser);
  if (rc != RC_OK) return rc;
  rc = cuSignOnAuthEx(s, nodeMsg, nodeLen, userMsg, userLen);
  if (rc != RC_OK) {
    logTwo(MSG_AUTH_ANSWER_FAILED, rc, MSG_AUTH_ANSWER_FAILED2);
    storePassword(s);
    return rc;
  }
  s->authEncrypted = 1;
  s->useridSignOnState = 1;
  storePassword(s);
  return RC_OK;
}

// Traces, closes the session and hands rc back, so callers can return its result directly. text is
// used as the format and must hold exactly one integer conversion.
int failAuth(Sess* s, int rc, const char* text) {
  TRACE(TR_SESSION, text, rc);
  scCloseSession(s);
  return rc;
}

int extendedOutcome(Sess* s, int rc, int n, int u, const qsDate& nodeAccess, const qsDate& userAccess);

int extendedResult(Sess* s) {
  int n = 0, u = 0;
  qsDate nodeAccess{}, userAccess{};
  const int rc = cuGetAuthResultEx(s, &n, &u, &nodeAccess, &userAccess, nullptr, nullptr);
  return extendedOutcome(s, rc, n, u, nodeAccess, userAccess);
}

// What the extended result's codes make of the session.
int extendedOutcome(Sess* s, int rc, int n, int u, const qsDate& nodeAccess, const qsDate& userAccess) {
  // Without a readable result nothing is known of either identity, so the codes n and u are not
  // looked at.
  if (rc != RC_OK) {
    s->useridSignOnState = 0;
    s->useridAuth = 0;
    return failAuth(s, rc, "scAuthenticateTheSession: Error %d from cuGetAuthResult.\n");
  }
  int result = RC_OK;
  // First pass: picks the result and notes in useridSignOnState which password
  // scChangeExpiredPassword has to change: 2 the node's, 3 the user id's, 4 both. A code dealt
  // with here is set to 0, so that the second pass counts that identity as accepted.
  if (u == RC_AUTH_REJECTED) {
    if (n == RC_AUTH_REJECTED) {
      s->useridSignOnState = 4;
      n = u = 0;
    } else {
      s->useridSignOnState = n == 0 ? 4 : 3;
      u = 0;
    }
    result = RC_AUTH_REJECTED;
  } else if (u == RC_AUTH_USERID_LOCKED || u == RC_AUTH_USERID_UNKNOWN) {
    result = u;
    // The result keeps the user id's code while u is cleared. With n = 0 the second pass then sets
    // useridAuth to 3, and the session is still closed at the end because result is not RC_OK.
    u = 0;
  } else if (n == RC_AUTH_REJECTED && u != 0) {
    s->useridSignOnState = 2;
    n = 0;
    result = RC_AUTH_REJECTED;
  }
  // Second pass: turns what is left of the codes into useridAuth: 1 node alone, 2 user id alone, 3
  // both. For example, n = RC_AUTH_REJECTED with u = 0 passes the first pass untouched and ends as
  // 2 with RC_OK, while the same n with another nonzero u has become n = 0 and ends as 1 with
  // RC_AUTH_REJECTED.
  if (n == RC_AUTH_PASSWORD_EXPIRED) {  // the node was refused
    s->useridSignOnState = 0;
    s->useridAuth = 0;
    result = RC_AUTH_FAILURE;
  } else if (n == 0) {
    s->lastAccess = nodeAccess;
    if (u != 0) {
      s->useridAuth = 1;
      s->useridAuths = 2;
    } else {
      s->useridAuth = 3;
    }
  } else if (u != 0) {
    s->useridSignOnState = 0;
    s->useridAuth = 0;
    result = RC_AUTH_FAILURE;
  } else {
    s->useridAuth = 2;
    s->lastAccess = userAccess;
  }
  if (result == RC_OK) return RC_OK;
  return failAuth(s, result, "scAuthenticateTheSession: Error %d from cuGetAuthResult.\n");
}

}  // namespace

// Takes the lock pswdCipher holds while it works, so the key and the cipher are not removed under
// a running call. The emptied pswdKeyOf and the null pswdCrypto make the next call build both
// again. Must not be called with the lock held, as the mutex is not recursive.
void scForgetPasswordKey(Sess* s) {
  std::lock_guard<std::mutex> g(gPswdKeyMutex);
  host::secureWipe(s->pswdKeyOf, sizeof s->pswdKeyOf);
  host::secureWipe(s->pswdKey, sizeof s->pswdKey);
  delete_Crypto(s->pswdCrypto);  // its cipher context holds the key's schedule
  s->pswdCrypto = nullptr;
}

// The size of out is not passed, so the caller must provide room for the cipher's full output; the
// sign-on exchange uses kCipherRoom bytes.
int sessPswdEncrypt(Sess* sess, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) {
  return pswdCipher(sess, CRYPT_ENCRYPT, in, inLen, out, outLen);
}

int sessPswdDecrypt(Sess* sess, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) {
  return pswdCipher(sess, 0, in, inLen, out, outLen);
}

// Passing null brings back the random draw. The source has to fill both buffers with n bytes each.
void scSetChallengeSourceForTests(scChallengeSource source) { challengeSource = source; }

// Runs the exchange the server asked for, then reads its result verb. The result is read even when
// authentication is off. Errors after the first test close the session, so a caller getting one
// has no open session left.
int scAuthenticateTheSession(Sess* s) {
  if (s->sessType == 2) return RC_OK;
  // Decides both the form of the exchange and the result verb expected afterwards, so the two must
  // be chosen from the same value.
  const bool extended = sessTestFuncMap(s, FUNC_USERID_SIGNON) && (s->sessType == 4 || s->sessType == 5);
  if (s->authentication == 0) {
    TRACE(TR_SESSION, "scAuthenticateTheSession: Authentication = OFF (None)\n");
    if (s->useridRequested) s->useridAuth = s->useridKind;
    s->authEncrypted = 0;
    s->authOff = 1;
  } else if (s->authentication == 1) {
    // Removes the key of an earlier sign-on, so that an exchange failing before it draws a new K
    // does not leave the old one in force.
    wipe(s->sessionKey, sizeof s->sessionKey);
    TRACE(TR_VERBINFO, "scAuthenticateTheSession: Authentication = ON (Encrypted)\n");
    const int rc = extended ? extendedExchange(s) : simpleExchange(s);
    s->authOff = 0;
    if (rc != RC_OK) {
      // A wrong echo (commFailed) gets no answer, so the server sends no
      // result verb either: nothing is left to read.
      if (rc == RC_PSWD_NOT_FOUND) {
        scCloseSession(s);
        return rc;
      }
      return failAuth(s, rc, "scAuthenticateTheSession: Error %d from signon authentication.\n");
    }
  } else {
    trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_AUTH_SWITCH_UNKNOWN, static_cast<int>(s->regMethod));
    scCloseSession(s);
    return RC_UNEXPECTED_VERB;
  }
  if (extended && s->sessMode != SESS_MODE_BACKUPSET) return extendedResult(s);
  qsDate last{};
  int rc;
  if (extended) {
    // The virtual server of a local backup set answers the extended result
    // only to a user id equal to the node: either may come.
    bool cameExtended = false;
    int n = 0, u = 0;
    qsDate userAccess{};
    rc = cuGetAuthResultEither(s, &cameExtended, &n, &u, &last, &userAccess);
    if (cameExtended) return extendedOutcome(s, rc, n, u, last, userAccess);
  } else {
    rc = cuGetAuthResult(s, &last);
  }
  // The plain verb carries a single code, so what was authorized is taken from the kind of
  // identity the session presented.
  if (rc == RC_OK) {
    s->useridAuth = s->useridKind;
    s->lastAccess = last;
    return RC_OK;
  }
  s->useridSignOnState = 0;
  s->useridAuth = 0;
  return failAuth(s, rc, "scAuthenticateTheSession: Error %d from cuGetAuthResult.\n");
}

// Gives the node a new password when the session was authorized by its user id alone. Returns
// RC_OK without doing anything when there are no options, a virtual node name is set, or the
// conditions below do not hold.
int scSetPassword(Sess* s) {
  if (TR_ON(TR_ENTER) && TR_ON(TR_DEBUG)) TRACE(1, "Enter function: scSetPassword\n");
  if (s->options == nullptr || s->options->virtualNodeName) return RC_OK;
  const bool generate = s->options->v.passwordaccess == kPasswordAccessGenerate;
  // useridAuth 2 is what extendedOutcome sets when the user id was accepted and the node was not,
  // and the plain result can set it from useridKind.
  if (!(s->useridAuth == 2 && (generate || s->useridKind == 3))) {
    if (s->useridRequested) TRACE(TR_TRUSTED, "scSetPassword: Not password authorized; unable to update the passsword.\n");
    return RC_OK;
  }
  TRACE(TR_TRUSTED, s->useridKind == 3 ? "scSetPassword: Admin Id used.\n"
                                       : "scSetPassword: User Id used & PW_GENERATE\n");
  char newPassword[SESS_PASSWORD_LEN + 1] = {};
  int event = MSG_EVENT_GENERATED_PASSWORD;
  const std::u16string nodeOpt(s->options->v.nodename);
  const qsChar* uid = sessGetString(s, sessAttrId::userid);
  // With the user id equal to the node name the node takes the password already in the session;
  // otherwise one is generated.
  if (uid != nullptr && nodeOpt == std::u16string(uid)) {
    std::memcpy(newPassword, s->password, SESS_PASSWORD_LEN);
    if (s->useridKind == 3) {
      TRACE(TR_TRUSTED, "scSetPassword: Admin name matches nodename. reset node password with admin password.\n");
    }
    event = MSG_EVENT_ADMIN_PASSWORD;
  } else {
    const int rc = pswdFGeneratePswd(newPassword);
    if (rc != RC_OK) return rc;
    if (s->useridKind == 3) {
      TRACE(TR_TRUSTED, "scSetPassword: Admin name does not match nodename.  generating new password.\n");
    }
  }
  // The server is updated first. If that fails, neither the session nor the stored password has
  // been touched.
  int rc = cuVerUpdEx(s, newPassword, 0);
  if (rc != RC_OK) {
    wipe(newPassword, sizeof newPassword);
    return rc;
  }
  cuLogEvent(8, s, event);
  TRACE(TR_TRUSTED, "scSetPassword: password on server updated\n");
  char previous[SESS_PASSWORD_LEN + 1] = {};
  std::memcpy(previous, s->password, SESS_PASSWORD_LEN);
  // The new password belongs to the node, while the session signed on with the user id's. It is
  // put into the session just for the store and the previous one is put back afterwards, also when
  // storing fails.
  sessSetPassword(s, newPassword);
  rc = RC_OK;
  if (s->passwordObject != nullptr) {
    pswdObjectSetPrompted(s->passwordObject);
    rc = pswdFStorePassword(s);
    if (rc == RC_OK) TRACE(TR_TRUSTED, "scSetPassword: password saved.\n");
  }
  sessSetPassword(s, previous);
  wipe(previous, sizeof previous);
  wipe(newPassword, sizeof newPassword);
  return rc;
}

// Changes the password through the session's callback or through the prompt, then opens the
// session again so that it runs under the new password. State 3 goes to the prompt even when a
// callback is set, as it is then the user id's password that has to change.
int PasswordExpired(Sess* s) {
  int rc = (s->passwordObject != nullptr && s->useridSignOnState != 3 && s->expiredPassword != nullptr)
               ? s->expiredPassword(s)
               : scChangeExpiredPassword(s);
  if (rc == RC_OK) {
    sessLoginNotice(s, SESS_NOTICE_CHANGED);
    TRACE(TR_SESSION, "PasswordExpired: sessInitType(%d), let's re-open the session...\n", s->sessType);
    scCloseSession(s);
    rc = OpenSess(s);
    if (rc != RC_OK) TRACE(TR_SESSION, "PasswordExpired: OpenSess() failed, rc(%d)\n", rc);
    return rc;
  }
  sessLoginNotice(s, rc == 6 || rc == RC_AUTH_FAILURE ? SESS_NOTICE_CHANGE_REFUSED
                                                              : SESS_NOTICE_CHANGE_FAILED);
  return rc;
}

// Replaces an expired password without asking: opens a session of type 3, generates a password,
// updates the server, then stores the new one. The type is put back on both ways out, but the type
// 3 session is not closed on success; PasswordExpired closes and reopens after a callback that
// succeeded.
int PasswordExpiredGenerate(Sess* s) {
  const uint8_t kept = s->sessType;
  s->sessType = 3;
  TRACE(TR_SESSION, "PasswordExpiredGenerate: sessInitType(%d)\n", s->sessType);
  scCloseSession(s);
  int rc = OpenSess(s);
  TRACE(TR_SESSION, "PasswordExpiredGenerate: OpenSess() returned rc(%d)\n", rc);
  char newPassword[SESS_PASSWORD_LEN + 1] = {};
  if (rc == RC_OK) {
    rc = pswdFGeneratePswd(newPassword);
    if (rc != RC_OK) TRACE(TR_SESSION, "PasswordExpiredGenerate: pswdFGeneratePswd() failed, rc(%d)\n", rc);
  }
  // cuVerUpd is given the session and the new password alone, so the current password has to be
  // fetched into the session before the call.
  if (rc == RC_OK && s->getPassword != nullptr) rc = s->getPassword(s);
  if (rc == RC_OK) {
    rc = cuVerUpd(s, newPassword);
    if (rc != RC_OK) TRACE(TR_SESSION, "PasswordExpiredGenerate: cuUpdVerifier() failed, rc(%d)\n", rc);
  }
  if (rc == RC_OK) {
    sessSetPassword(s, newPassword);
    if (s->passwordObject != nullptr) {
      pswdObjectSetPrompted(s->passwordObject);
      pswdFStorePassword(s);
    }
    // The store may take the password back out of the session; it is in
    // force from now on.
    sessSetPassword(s, newPassword);
    wipe(newPassword, sizeof newPassword);
    s->sessType = kept;
    return RC_OK;
  }
  wipe(newPassword, sizeof newPassword);
  // Must come before the store below, which is meant to save the emptied password.
  sessClearPassword(s);
  if (rc == 6 && s->passwordObject != nullptr) {
    pswdObjectSetPrompted(s->passwordObject);
    pswdFStorePassword(s);  // the node's stored password is reset (empty)
  }
  s->sessType = kept;
  return rc;
}

// Asks for a new password and sets it for the node, the user id or both, as useridSignOnState
// says. The session's type, id type and node name are changed for the updates and put back at the
// end, on success and on failure alike.
int scChangeExpiredPassword(Sess* s) {
  const bool uidSignOn = useridSignOn(s);
  host::Secure<sessLoginRequest> request;  // holds the password on its way
  if (!request) return RC_NO_MEMORY;
  sessLoginRequest& r = *request;
  const int clientType = sessGetClientType(s);
  if (clientType != 4) {
    const qsChar* shown = s->options != nullptr ? s->options->v.nodename : u"";
    if (uidSignOn) {
      // The prompt needs a name to show, so an empty user id is filled with the node name, and
      // this stays in the session.
      if (s->userid[0] == 0) sessSetString(s, sessAttrId::userid, shown);
      shown = s->userid;
      r.useridFlag = 1;
    }
    for (size_t i = 0; shown != nullptr && shown[i] != 0 && i + 1 < LOGIN_NAME_CHARS; ++i) r.nodeName[i] = shown[i];
    std::memcpy(r.password, s->password, SESS_PASSWORD_LEN);
  }
  int rc = sessLogin(s, LOGIN_EXPIRED, &r);
  // An empty new password counts as giving up, even when the prompt itself returned RC_OK.
  if (rc != RC_OK || r.newPassword[0] == 0) {
    wipe(&r, sizeof r);
    return rc != RC_OK ? rc : static_cast<int>(RC_ABORT_BY_CLIENT);
  }
  const uint8_t keptType = s->sessType, keptId = s->idType;
  const qsChar* node = sessGetString(s, sessAttrId::node);
  // A copy, because setting the node attribute below may overwrite or free the string that node
  // points to.
  std::u16string nodeCopy = node != nullptr ? node : u"";
  bool nodeStep = false;
  if (uidSignOn) {
    if (s->useridSignOnState == 2) {
      s->sessType = 3;
    } else if (s->useridSignOnState == 3 || s->useridSignOnState == 4) {
      // To change the user id's password the session signs on with the user id in place of the
      // node name. State 4 then needs a second round for the node itself.
      s->sessType = 8;
      s->idType = 1;
      sessSetString(s, sessAttrId::node, s->userid);
      nodeStep = s->useridSignOnState == 4;
    } else {
      wipe(&r, sizeof r);
      return RC_SYSTEM_ERROR;
    }
  } else {
    // Types below 6 do the update in a session of type 3, the others in one of type 8: type 4
    // becomes 3, type 7 becomes 8.
    s->sessType = keptType < 6 ? 3 : 8;
  }
  scCloseSession(s);
  rc = OpenSess(s);
  if (rc == RC_OK) rc = cuVerUpd(s, r.newPassword);
  if (rc == RC_OK && nodeStep) {
    // Second round of state 4: the node's own name and id type come back, and the node gets the
    // same new password.
    scCloseSession(s);
    s->sessType = 3;
    s->idType = keptId;
    sessSetString(s, sessAttrId::node, nodeCopy.c_str());
    rc = OpenSess(s);
    if (rc == RC_OK) rc = cuVerUpd(s, r.newPassword);
  }
  // Set after both rounds, because the second sign-on still has to prove the old password.
  if (rc == RC_OK) sessSetPassword(s, r.newPassword);
  wipe(&r, sizeof r);
  s->idType = keptId;
  sessSetString(s, sessAttrId::node, nodeCopy.c_str());
  s->sessType = keptType;
  return rc;
}

// Changes the password on request: prompts, opens a session for the update, stores the new
// password and signs on again with the original type. A null oldPassword clears the one in the
// session, and the prompt may then supply it.
int scChangePassword(Sess* s, const char* oldPassword, const char* newPassword) {
  if (oldPassword != nullptr) {
    sessSetPassword(s, oldPassword);
  } else {
    sessClearPassword(s);
  }
  const bool uidSignOn = useridSignOn(s);
  host::Secure<sessLoginRequest> request;  // holds the password on its way
  if (!request) return RC_NO_MEMORY;
  sessLoginRequest& r = *request;
  const qsChar* shown = uidSignOn ? s->userid : (s->options != nullptr ? s->options->v.nodename : u"");
  for (size_t i = 0; shown != nullptr && shown[i] != 0 && i + 1 < LOGIN_NAME_CHARS; ++i) r.nodeName[i] = shown[i];
  r.useridFlag = uidSignOn ? 1 : 0;
  std::memcpy(r.password, s->password, SESS_PASSWORD_LEN);
  if (newPassword != nullptr) std::strncpy(r.newPassword, newPassword, SESS_PASSWORD_LEN);
  int promptRc = sessLogin(s, LOGIN_CHANGE_PASSWORD, &r);
  int finalRc = RC_OK;
  const uint8_t keptType = s->sessType;
  bool proxyEnded = false;
  if (promptRc == RC_OK) {
    // The password from the prompt is what OpenSess has to prove; an empty one leaves the
    // session's own in place.
    if (r.password[0] != 0) sessSetPassword(s, r.password);
    // Remembered before it is cleared, so that the proxy can be set up again after the new
    // sign-on. The update itself runs without it.
    proxyEnded = s->proxyActive != 0;
    s->proxyActive = 0;
    scCloseSession(s);
    s->sessType = keptType > 5 ? 8 : 3;
    // A session in this state has to be initialized before it can be opened, and it gets the
    // prompt as its source for the password.
    if (s->state == sUninit) {
      s->getPassword = s->prompt;
      sessInit(s);
    }
    finalRc = OpenSess(s);
    if (finalRc == RC_OK) finalRc = cuVerUpd(s, r.newPassword);
    if (finalRc != RC_OK) {
      sessClearPassword(s);
      sessLoginNotice(s, finalRc == 137 || finalRc == 6 ? SESS_NOTICE_CHANGE_REFUSED : SESS_NOTICE_CHANGE_FAILED);
    } else {
      sessSetPassword(s, r.newPassword);
      if (s->passwordObject != nullptr) {
        pswdObjectSetPrompted(s->passwordObject);
        // A failed store changes the outcome for client type 4 alone; for the others the change on
        // the server still counts as success.
        if (pswdFStorePassword(s) != RC_OK && sessGetClientType(s) == 4) finalRc = RC_PSWD_NOT_FOUND;
        // The store may have taken the password out of the session, and scSignOnWithPrompt below
        // needs it.
        sessSetPassword(s, r.newPassword);
      }
      sessLoginNotice(s, SESS_NOTICE_CHANGED);
      if (s->authOff) sessLoginNotice(s, SESS_NOTICE_CHANGED_AUTH_OFF);
    }
  }
  wipe(&r, sizeof r);
  // Also reached when the prompt failed or was cancelled, so the session is closed in that case
  // too and is not opened again here.
  scCloseSession(s);
  s->sessType = keptType;
  // When the prompt failed no update was tried and finalRc is still RC_OK, so the prompt's code
  // must take precedence.
  int rc = promptRc != RC_OK ? promptRc : finalRc;
  if (promptRc == RC_OK && finalRc == RC_OK) {
    rc = scSignOnWithPrompt(s);
    if (rc == RC_OK && proxyEnded) {
      s->asNodeCheckPending = 1;
      rc = AsNodeCheck(s);
    }
  }
  const int ct = sessGetClientType(s);
  if ((ct == 4 || ct == 7 || ct == 12) && finalRc != RC_OK) return finalRc;
  return rc;
}

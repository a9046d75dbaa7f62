// The client's side of everything after the password challenge: the
// authentication exchange (simple or extended), the result verbs, the
// user-id authorities and the password changes that follow, with a server
// whose bytes are the input.
//
// The challenge is fixed through the test seam of session/signon/sc_auth.h, and
// the peer answers it as an honest server would: when the client sends its
// proof (K and X under the password key) the peer queues X and a token Y
// under K, so the input goes on past the echo check; the rest of what the
// server says (the result verb, what a password change or a reopened
// session reads) is the input's. The peer also checks what the client
// answers: Y under K and nothing else, and nothing at all after an echo
// that was wrong.
//
// Input: byte 0 chooses the session (bit 0 AES, else DES, until the
// sign-on of a reopened session sets its own; bit 1 the extended exchange
// of a user id; bit 2 the peer's echo is wrong; bits 3 and 4 what follows a
// sign-on: nothing, a password change, a generated password for an expired
// one, the reset of the node's password); the rest is what the server
// sends.
//
// Links: qel_session qel_comm
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/crypt/crypt_crypto.h"
#include "common/util/mem_pool.h"
#include "common/util/verb_format.h"
#include "fuzz_support.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "scripted_peer.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/signon/sc_auth.h"
#include "trace/verb_codes.h"

namespace {

constexpr uint8_t kK[16] = {0x4B, 0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A,
                            0xCE, 0x11, 0x35, 0x79, 0xBD, 0xF1, 0x23, 0x67};
constexpr uint8_t kX[16] = {0x58, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07,
                            0x18, 0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F};
constexpr uint8_t kY[16] = {0x59, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69,
                            0x78, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1};

void fixedChallenge(uint8_t* k, uint8_t* x, uint32_t n) {
  std::memcpy(k, kK, n);
  std::memcpy(x, kX, n);
}

// One run's exchange as the peer sees it.
struct Run {
  Sess* sess = nullptr;
  Crypto* crypto = nullptr;
  uint32_t n = 0;
  bool wrongEcho = false;
  bool refused = false;  // an echo went out wrong: the client must not answer
} run;

std::string cipher(unsigned mode, const std::string& in) {
  uint8_t out[96] = {};
  uint32_t outLen = 0;
  if (in.size() > 64 ||
      run.crypto->cipherData(mode, kK, reinterpret_cast<const uint8_t*>(in.data()),
                             static_cast<uint32_t>(in.size()), out, &outLen) != 0) {
    return std::string();
  }
  return std::string(reinterpret_cast<char*>(out), outLen);
}

// A proof: K and X under the password key, as the client must send it.
bool isProof(const std::string& msg) {
  uint8_t plain[96] = {};
  uint32_t len = 0;
  if (msg.size() > 80 ||
      sessPswdDecrypt(run.sess, reinterpret_cast<const uint8_t*>(msg.data()),
                      static_cast<uint32_t>(msg.size()), plain, &len) != 0) {
    return false;
  }
  return len == 2 * run.n && std::memcmp(plain, kK, run.n) == 0 &&
         std::memcmp(plain + run.n, kX, run.n) == 0;
}

// The peer's answer to a proof: X (or, for a wrong echo, X changed) and Y
// under K.
std::string echoFor() {
  std::string plain(reinterpret_cast<const char*>(kX), run.n);
  if (run.wrongEcho) plain[0] = static_cast<char>(plain[0] ^ 0x80);
  plain.append(reinterpret_cast<const char*>(kY), run.n);
  return cipher(CRYPT_ENCRYPT, plain);
}

// A message that is not a proof is an answer: Y under K, after a right echo.
void checkAnswer(const std::string& msg) {
  if (msg.empty()) return;  // a proof left out of an extended answer
  if (run.refused) qelfuzz::Fail("the client answered an echo that was wrong");
  if (cipher(0, msg) != std::string(reinterpret_cast<const char*>(kY), run.n)) {
    qelfuzz::Fail("the client's answer is not the token under the session key");
  }
}

// The exchange is under the session's cipher as it is when the client
// speaks: a password change reopens the session, and the new sign-on's
// answer may set another (DES until the server offers AES).
void followSessionCipher() {
  const uint8_t kind = sessGetUint8(run.sess, sessAttrId::cryptoKind);
  if (run.crypto->getCryptType() == kind) return;
  int rc = 0;
  Crypto* c = new_Crypto(kind, &rc);
  if (c == nullptr) qelfuzz::Fail("the session's cipher cannot be made");
  delete_Crypto(run.crypto);
  run.crypto = c;
  run.n = c->getKeyLen();
}

void onVerb(const uint8_t* v, uint32_t length) {
  const uint32_t code = verbCode(v);
  if (code == VB_SignOnAuth || code == VB_SignOnAuthEx) followSessionCipher();
  if (code == VB_SignOnAuth) {
    std::string msg;
    if (!qelfuzz::verbField(v, length, VBLEN_SignOnAuth, 4, &msg)) qelfuzz::Fail("a bad SignOnAuth");
    if (!isProof(msg)) return checkAnswer(msg);
    run.refused = run.wrongEcho;
    qelfuzz::scriptedPeer().queue(
        qelfuzz::basicVerb(VB_SignOnAuth, VBLEN_SignOnAuth, {{4, echoFor()}}));
  } else if (code == VB_SignOnAuthEx) {
    std::string node, user;
    if (!qelfuzz::verbField(v, length, VBLEN_SignOnAuthEx, 4, &node) ||
        !qelfuzz::verbField(v, length, VBLEN_SignOnAuthEx, 8, &user)) {
      qelfuzz::Fail("a bad SignOnAuthEx");
    }
    const bool proofs = (node.empty() || isProof(node)) && (user.empty() || isProof(user)) &&
                        !(node.empty() && user.empty());
    if (!proofs) {
      checkAnswer(node);
      checkAnswer(user);
      return;
    }
    run.refused = run.wrongEcho;
    qelfuzz::scriptedPeer().queue(qelfuzz::basicVerb(
        VB_SignOnAuthEx, VBLEN_SignOnAuthEx,
        {{4, node.empty() ? std::string() : echoFor()}, {8, user.empty() ? std::string() : echoFor()}}));
  }
}

optStruct* options() {
  static optStruct* opt = [] {
    mpInit();
    commMethodTableInit();
    sessTableInit();
    commSetMethod(COMM_METHOD_TCPIP, &qelfuzz::kScriptedMethod, nullptr);
    scSetChallengeSourceForTests(fixedChallenge);
    auto* block = new optStruct();
    optStruct* o = optInitClient(block, ctGUIBackup);
    const char16_t node[] = u"FUZZNODE";
    std::memcpy(o->v.nodename, node, sizeof node);
    return o;
  }();
  return opt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  optStruct* opt = options();
  const uint8_t flags = data[0];
  qelfuzz::scriptedPeer().reset(data + 1, size - 1, onVerb);
  const uint8_t kind = (flags & 1) ? CRYPT_TYPE_AES : CRYPT_TYPE_DES;
  int rc = 0;
  run = Run{};
  run.crypto = new_Crypto(kind, &rc);
  if (run.crypto == nullptr) std::abort();
  run.n = run.crypto->getKeyLen();
  run.wrongEcho = (flags & 4) != 0;

  Sess* s = new_Session(opt, 0);
  if (s == nullptr) std::abort();
  run.sess = s;
  sessSetUint16(s, sessAttrId::commMethod, COMM_METHOD_TCPIP);
  if (sessInit(s) != 0 || sessOpen(s) != 0) std::abort();
  sessSetUint8(s, sessAttrId::cryptoKind, kind);
  sessSetPassword(s, "FUZZPW1");
  s->authentication = 1;
  s->sessType = 4;
  uint8_t map[16] = {};
  if (flags & 2) {
    funcMapSet(map, FUNC_USERID_SIGNON);
    sessSetString(s, sessAttrId::userid, u"ADMIN");
    sessSetString(s, sessAttrId::node, u"FUZZNODE");
    s->useridRequested = 1;
  }
  sessSetServerFuncMap(s, map);

  rc = scAuthenticateTheSession(s);
  if (rc == 0) {
    switch ((flags >> 3) & 3) {
      case 1: scChangePassword(s, "FUZZPW1", "FUZZPW2"); break;
      case 2: PasswordExpiredGenerate(s); break;
      case 3: scSetPassword(s); break;
      default: break;
    }
  }
  sessRelease(&s);
  delete_Crypto(run.crypto);
  run = Run{};
  return 0;
}

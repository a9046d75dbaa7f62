// The sign-on driver against a scripted server over loopback TCP: the
// password comes from the registered login callback, the authentication
// exchange runs with DES-56 and with AES-128, and a server that cannot
// echo the challenge (it holds another password) gets no answer: the driver
// retries three times in all and gives up with 137 and notice 10.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "comm/crypt/crypt_crypto.h"
#include "comm/crypt/crypt_sess_services.h"
#include "comm/crypt/pswd_store.h"
#include "common/util/name_hash.h"
#include "common/util/stored_password.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "options/opt_server_set.h"
#include "options/opt_set.h"
#include "session/verbs/cu_auth_rules.h"
#include "session/verbs/cu_optqry.h"
#include "session/verbs/cu_psqry.h"
#include "options/policy_set.h"
#include "session/signon/sc_auth.h"
#include "session/signon/sc_check.h"
#include "session/signon/sc_signon.h"
#include "session/core/sess_comm_services.h"
#include "session/signon/sess_login.h"
#include "support/manual_clock.h"
#include "support/peers/tcp_script_peer.h"
#include "session/tcp_session_fixture.h"

namespace {

using qeltest::byteString;
using qeltest::TcpScriptPeer;

// IdentifyResp: version 5, ASCII, a date, "SRV1", "LINUX", level 8.1.2.3,
// functions none, or 34 (AES authentication) in byte 4 (0x20); `more`
// adds other function bits.
std::string identifyResp(bool aes, std::initializer_list<int> more = {}) {
  std::string v = byteString({0x00, 0x36, 0x1E, 0xA5,                    // 54 bytes, IdentifyResp
                              0x05, 0x15,                                // version, charSet 21
                              0x07, 0xE6, 0x0C, 0x11, 0x03, 0x0C, 0x00,  // serverDateTime
                              0x00, 0x00, 0x00, 0x04,                    // serverName at 0, 4 bytes
                              0x00, 0x04, 0x00, 0x05,                    // serverType at 4, 5 bytes
                              0x00, 0x08, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03,
                              0x00, 0x00, 0x00, 0x00, aes ? 0x20 : 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              'S', 'R', 'V', '1', 'L', 'I', 'N', 'U', 'X'});
  for (int bit : more) v[29 + bit / 8] = static_cast<char>(v[29 + bit / 8] | (0x80 >> (bit % 8)));
  return v;
}

// SignOnResp: platform "LNX", result 0, regMethod 0, switches 0 but
// authentication 1, txnGroupLimit 256.
const std::string kSignOnResp = byteString({
    0x00, 0x15, 0x1C, 0xA5,  // 21 bytes, SignOnResp
    0x00, 0x00, 0x00, 0x03,  // platform at 0, 3 bytes
    0x00,                    // resultCode
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01,                    // authentication on
    0x01, 0x00,              // txnGroupLimit
    'L', 'N', 'X'});

// SignOnResp with another result code and registration method.
std::string signOnResp(int result, int regMethod) {
  std::string v = kSignOnResp;
  v[8] = static_cast<char>(result);
  v[9] = static_cast<char>(regMethod);
  return v;
}

// SignOnEResp: result 0, no event vector, time-out 60, user-id authorities
// 2, the rest 0.
const std::string kSignOnEResp = byteString({
    0x00, 0x1D, 0x1F, 0xA5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3C,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0});

// AuthResult: last access 2022-12-16 10:00:00, result code 1 (success), or
// another code (3 expired).
std::string authResult(int code) {
  return byteString({0x00, 0x0C, 0x11, 0xA5, 0x07, 0xE6, 0x0C, 0x10, 0x0A, 0x00, 0x00, code});
}
const std::string kAuthResultOk = authResult(1);
const std::string kPing = byteString({0x00, 0x04, 0x18, 0xA5});
const std::string kEndTxnCommit = byteString({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00});

std::string signOnAuth(const uint8_t* msg, size_t n) {
  std::string v = byteString({0x00, static_cast<int>(8 + n), 0x16, 0xA5, 0x00, 0x00, 0x00, static_cast<int>(n)});
  return v + std::string(reinterpret_cast<const char*>(msg), n);
}

// The server's side of the exchange: it knows `password` and the cipher.
struct ServerAuth {
  uint8_t kind;
  std::string password;
  uint8_t y[16] = {};
  uint8_t k[16] = {};
  size_t n = 0;
  // Decrypts the client's proof (the last verb received) and answers X and
  // a token under the key it found.
  std::string answer(const std::vector<std::string>& got) {
    const std::string& v = got.back();
    int rc = 0;
    Crypto* c = new_Crypto(kind, &rc);
    n = c->getKeyLen();
    uint8_t key[16] = {};
    c->utEncKey(password.c_str(), static_cast<uint32_t>(password.size()), key);
    const size_t len = getU16BE(reinterpret_cast<const uint8_t*>(v.data()) + 6);
    uint8_t plain[96] = {};
    uint32_t plainLen = 0;
    c->cipherData(0, key, reinterpret_cast<const uint8_t*>(v.data()) + 8, static_cast<uint32_t>(len), plain,
                  &plainLen);
    std::memcpy(k, plain, n);
    for (size_t i = 0; i < n; ++i) y[i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t reply[32];
    std::memcpy(reply, plain + n, n);  // the echo of X
    std::memcpy(reply + n, y, n);
    uint8_t out[64];
    uint32_t outLen = 0;
    c->cipherData(1, k, reply, static_cast<uint32_t>(2 * n), out, &outLen);
    delete_Crypto(c);
    return signOnAuth(out, outLen);
  }
  // The client's answer must be Y under K.
  bool tokenBack(const std::string& v) {
    int rc = 0;
    Crypto* c = new_Crypto(kind, &rc);
    const size_t len = getU16BE(reinterpret_cast<const uint8_t*>(v.data()) + 6);
    uint8_t plain[64] = {};
    uint32_t plainLen = 0;
    c->cipherData(0, k, reinterpret_cast<const uint8_t*>(v.data()) + 8, static_cast<uint32_t>(len), plain,
                  &plainLen);
    delete_Crypto(c);
    return plainLen == n && std::memcmp(plain, y, n) == 0;
  }
};

struct LoginScript {
  std::vector<int> codes;
  std::vector<int> notices;
  std::vector<int> proxyNotices;
  std::string password;
  std::string newPassword;
  std::string userid;
};
LoginScript* gLogin = nullptr;

int scriptedLogin(int code, sessLoginRequest* r) {
  gLogin->codes.push_back(code);
  if (code == LOGIN_NOTICE) gLogin->notices.push_back(r->subCode);
  if (code == LOGIN_PASSWORD) std::snprintf(r->password, sizeof r->password, "%s", gLogin->password.c_str());
  if (code == LOGIN_EXPIRED) std::snprintf(r->newPassword, sizeof r->newPassword, "%s", gLogin->newPassword.c_str());
  if (code == LOGIN_OPEN_REGISTRATION) {
    std::snprintf(r->password, sizeof r->password, "%s", gLogin->password.c_str());
    std::snprintf(r->contact, sizeof r->contact, "%s", "ann");
  }
  if (code == LOGIN_PROXY_NOTICE) gLogin->proxyNotices.push_back(r->rc);
  if (code == LOGIN_CREDENTIALS_USERID || code == LOGIN_CREDENTIALS_GUI) {
    std::snprintf(r->password, sizeof r->password, "%s", gLogin->password.c_str());
    for (size_t i = 0; i < gLogin->userid.size(); ++i) r->userid[i] = gLogin->userid[i];
  }
  return 0;
}

class SignOnDriver : public qeltest::TcpSessionTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TcpSessionTest::SetUp();
    gLogin = &login;
    sessSetLoginCallback(scriptedLogin);
  }
  void TearDown() override {
    sessSetLoginCallback(nullptr);
    gLogin = nullptr;
    TcpSessionTest::TearDown();
  }
  Sess* make(const TcpScriptPeer& peer) {
    const std::string addr = peer.address();
    for (size_t i = 0; i <= addr.size(); ++i) opt->v.tcpserveraddress[i] = i < addr.size() ? addr[i] : 0;
    opt->v.tcpport = peer.port();
    opt->v.commmethod = 1;
    std::memcpy(opt->v.nodename, node_, sizeof node_);
    sess = new_Session(opt, 0);
    return sess;
  }
  // One connection of the dialogue up to the client's proof and the
  // server's answer.
  static void dialogue(TcpScriptPeer& peer, bool aes, ServerAuth& server,
                       std::initializer_list<int> functions = {}) {
    peer.expectVerb().send(identifyResp(aes, functions));
    peer.expectVerb().send(kSignOnResp);
    peer.expectVerb().reply([&server](const std::vector<std::string>& got) { return server.answer(got); });
  }
  // The rest of a connection after the proof: the token, and the result.
  static void finish(TcpScriptPeer& peer, int authCode = 1) {
    peer.expectVerb().send(authResult(authCode));
  }
  LoginScript login;
  char16_t node_[6] = u"NODE1";
};

TEST_P(SignOnDriver, PromptedPasswordProvenWithTheSessionCipher) {
  const bool aes = GetParam();
  TcpScriptPeer peer;
  ServerAuth server{static_cast<uint8_t>(aes ? CRYPT_TYPE_AES : CRYPT_TYPE_DES), "SECRET"};
  bool tokenOk = false;
  dialogue(peer, aes, server);
  peer.expectVerb().call([&] { tokenOk = server.tokenBack(peer.received().back()); }).send(kAuthResultOk);
  peer.start();
  login.password = "secret";  // upper-cased before the key is made
  ASSERT_NE(make(peer), nullptr);
  EXPECT_EQ(scSignOnWithPrompt(sess), 0);
  ASSERT_TRUE(peer.join()) << peer.failure();
  EXPECT_TRUE(tokenOk) << "the token came back under the session key";
  EXPECT_EQ(sessGetUint8(sess, sessAttrId::cryptoKind), aes ? CRYPT_TYPE_AES : CRYPT_TYPE_DES);
  EXPECT_EQ(sessGetUint8(sess, sessAttrId::authEncrypted), 1);
  EXPECT_EQ(sess->state, sSignedOn);
  // The proof of DES is 16 bytes (key and challenge of 8), of AES 32 padded to 48.
  const std::vector<std::string> got = peer.received();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[2].size(), 8u + (aes ? 48u : 16u));
  EXPECT_EQ(login.notices.front(), SESS_NOTICE_CONNECTING);
  EXPECT_EQ(login.codes.back(), LOGIN_CONNECTION_INFO);
}

TEST_P(SignOnDriver, AServerThatCannotEchoTheChallengeGetsNoAnswer) {
  const bool aes = GetParam();
  TcpScriptPeer peer;
  ServerAuth server{static_cast<uint8_t>(aes ? CRYPT_TYPE_AES : CRYPT_TYPE_DES), "OTHER"};
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) peer.acceptNext();
    dialogue(peer, aes, server);
    peer.expectClose();  // the token never comes back
  }
  peer.start();
  login.password = "secret";
  ASSERT_NE(make(peer), nullptr);
  EXPECT_EQ(scSignOnWithPrompt(sess), 137);
  ASSERT_TRUE(peer.join()) << peer.failure();
  int refused = 0, prompts = 0;
  for (int n : login.notices) refused += n == SESS_NOTICE_PASSWORD_REFUSED;
  for (int c : login.codes) prompts += c == LOGIN_PASSWORD;
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(prompts, 3) << "asked again after each refusal";
  EXPECT_NE(sess->state, sSignedOn);
  EXPECT_EQ(sessGetPassword(sess)[0], '\0') << "the refused password is not kept";
}

INSTANTIATE_TEST_SUITE_P(Ciphers, SignOnDriver, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Aes") : std::string("Des"); });

}  // namespace

namespace {

// The new password a VerUpd verb (the last verb received) carries, as the
// server reads it: under the key of the password the session signed on with.
std::string verUpdNewPassword(const std::string& v, uint8_t kind, const std::string& oldPassword) {
  int rc = 0;
  Crypto* c = new_Crypto(kind, &rc);
  uint8_t key[16] = {};
  c->utEncKey(oldPassword.c_str(), static_cast<uint32_t>(oldPassword.size()), key);
  const auto* b = reinterpret_cast<const uint8_t*>(v.data());
  const uint16_t off = getU16BE(b + 8), len = getU16BE(b + 10);
  uint8_t plain[96] = {};
  uint32_t plainLen = 0;
  c->cipherData(0, key, b + 12 + off, len, plain, &plainLen);
  delete_Crypto(c);
  return std::string(reinterpret_cast<const char*>(plain), plainLen);
}

class SignOnFlows : public SignOnDriver {
 protected:
  // A sign-on whose password has expired, the password-change session that
  // sends the new one (read into *sent; the server takes it), and the
  // sign-on with it.
  static void expiredThenChanged(TcpScriptPeer& peer, ServerAuth& server, std::string* sent) {
    dialogue(peer, false, server);
    finish(peer, 3);  // expired
    peer.expectClose().acceptNext();
    dialogue(peer, false, server);  // the password-change session
    finish(peer);
    peer.expectVerb().expectVerb().call([&peer, &server, sent] {
      *sent = verUpdNewPassword(peer.received().back(), server.kind, server.password);
      server.password = *sent;
    });
    peer.expectVerb().send(kEndTxnCommit);
    peer.expectClose().acceptNext();
    dialogue(peer, false, server);  // signed on with the new password
    finish(peer);
  }
};

// PASSWORDACCESS GENERATE: the first sign-on asks for the password and
// stores it; the next session of the node takes it from the store.
TEST_F(SignOnFlows, GeneratedAccessStoresThePasswordForTheNextSignOn) {
  commSetSessServices(sessCommServices());
  std::memcpy(node_, u"GENND", sizeof node_);
  pswdFDelete(PSWD_KIND_NODE, node_, u"SRV1");
  opt->v.passwordaccess = 1;
  const char16_t dir[] = u"C:\\pw\\";
  std::memcpy(opt->v.passworddir, dir, sizeof dir);
  ServerAuth server{CRYPT_TYPE_DES, "SECRET"};
  {
    TcpScriptPeer peer;
    dialogue(peer, false, server);
    finish(peer);
    peer.start();
    login.password = "secret";
    ASSERT_NE(make(peer), nullptr);
    ASSERT_EQ(scSignOnWithPrompt(sess), 0);
    ASSERT_TRUE(peer.join()) << peer.failure();
    // The sign-on named the password file in PASSWORDDIR after the server.
    char digits[kNameHashTextSize];
    qsNameHashText("SRV1", digits);
    ASSERT_NE(sess->passwordObject, nullptr);
    EXPECT_EQ(std::string(sess->passwordObject->fileName), std::string("C:\\pw\\") + digits + ".PWD");
    sessRelease(&sess);
  }
  login.codes.clear();
  TcpScriptPeer peer;
  dialogue(peer, false, server);
  finish(peer);
  peer.start();
  login.password = "wrong";  // never asked for
  ASSERT_NE(make(peer), nullptr);
  EXPECT_EQ(scSignOnWithPrompt(sess), 0);
  ASSERT_TRUE(peer.join()) << peer.failure();
  for (int c : login.codes) EXPECT_NE(c, LOGIN_PASSWORD);
}

// An expired password under GENERATE is replaced by a generated one: a
// password-change session sends it, the store keeps it, and the session is
// opened again with it.
TEST_F(SignOnFlows, ExpiredPasswordIsReplacedByAGeneratedOne) {
  commSetSessServices(sessCommServices());
  std::memcpy(node_, u"EXPND", sizeof node_);
  pswdFDelete(PSWD_KIND_NODE, node_, u"SRV1");
  opt->v.passwordaccess = 1;
  ServerAuth server{CRYPT_TYPE_DES, "SECRET"};
  std::string generated;
  TcpScriptPeer peer;
  expiredThenChanged(peer, server, &generated);
  peer.start();
  login.password = "secret";
  ASSERT_NE(make(peer), nullptr);
  EXPECT_EQ(scSignOnWithPrompt(sess), 0);
  ASSERT_TRUE(peer.join()) << peer.failure();
  EXPECT_EQ(generated.size(), 63u);
  EXPECT_EQ(generated.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-+&"), std::string::npos);
  const std::vector<std::string> got = peer.received();
  ASSERT_GE(got.size(), 6u);
  EXPECT_EQ(static_cast<uint8_t>(got[5][2]), 0x1A);
  EXPECT_EQ(static_cast<int>(got[5][9]), 3) << "the change session is of type 3";
  EXPECT_NE(std::find(login.notices.begin(), login.notices.end(), SESS_NOTICE_CHANGED), login.notices.end());
}

// Under PROMPT the user is asked for the new password (request code 2).
TEST_F(SignOnFlows, ExpiredPasswordIsChangedAsPrompted) {
  ServerAuth server{CRYPT_TYPE_DES, "SECRET"};
  std::string sentNew;
  TcpScriptPeer peer;
  expiredThenChanged(peer, server, &sentNew);
  peer.start();
  login.password = "secret";
  login.newPassword = "fresh1";
  ASSERT_NE(make(peer), nullptr);
  EXPECT_EQ(scSignOnWithPrompt(sess), 0);
  ASSERT_TRUE(peer.join()) << peer.failure();
  EXPECT_EQ(sentNew, "FRESH1");
  EXPECT_NE(std::find(login.codes.begin(), login.codes.end(), LOGIN_EXPIRED), login.codes.end());
  EXPECT_STREQ(sessGetPassword(sess), "FRESH1");
}

// A node the server does not know, on a server with open registration:
// the user gives a password and a contact, a registration session sends
// OpenReg, and the node signs on with the new password.
TEST_F(SignOnFlows, OpenRegistrationOfANewNode) {
  ServerAuth server{CRYPT_TYPE_DES, "NEWPW"};
  TcpScriptPeer peer;
  peer.expectVerb().send(identifyResp(false));
  peer.expectVerb().send(signOnResp(3, 1));  // node unknown, open registration
  peer.expectClose().acceptNext();
  peer.expectVerb().send(identifyResp(false));
  peer.expectVerb().send(kSignOnResp);  // registration session: no authentication exchange
  peer.expectVerb().expectVerb().expectVerb().send(kEndTxnCommit);
  peer.expectClose().acceptNext();
  dialogue(peer, false, server);
  finish(peer);
  peer.start();
  login.password = "newpw";
  ASSERT_NE(make(peer), nullptr);
  EXPECT_EQ(scSignOnWithPrompt(sess), 0);
  ASSERT_TRUE(peer.join()) << peer.failure();
  const std::vector<std::string> got = peer.received();
  EXPECT_EQ(static_cast<int>(got[3][9]), 2) << "the registration session is of type 2";
  EXPECT_EQ(qeltest::verbHex(got[5]), "00 14 DD A5 00 00 00 05 00 05 00 03 4E 45 57 50 57 61 6E 6E");
  EXPECT_NE(std::find(login.codes.begin(), login.codes.end(), LOGIN_OPEN_REGISTRATION), login.codes.end());
}

int progressCalls[6];
int countingProgress(Sess*, int phase, void*, const qsChar*) {
  if (phase >= 1 && phase <= 5) ++progressCalls[phase];
  return RC_GO_ON;
}

// A server that drops the connection: reopened after one interval, on the
// test clock; one that stays away: given up after COMMRESTARTDURATION.
TEST_F(SignOnFlows, DroppedConnectionIsReopenedWithinItsLimits) {
  qeltest::ManualClock clock;
  ServerAuth server{CRYPT_TYPE_DES, "SECRET"};
  TcpScriptPeer peer;
  dialogue(peer, false, server);
  finish(peer);
  peer.close().acceptNext().close().acceptNext();  // dropped, the first reopen fails too
  dialogue(peer, false, server);
  finish(peer);
  peer.start();
  login.password = "secret";
  opt->v.commrestartinterval = 15;
  opt->v.commrestartduration = 1;
  ASSERT_NE(make(peer), nullptr);
  ASSERT_EQ(scSignOnWithPrompt(sess), 0);
  std::memset(progressCalls, 0, sizeof progressCalls);
  const uint64_t before = clock.sleptMicros();
  EXPECT_EQ(CheckSession2(sess, nullptr, countingProgress, nullptr), 0);
  ASSERT_TRUE(peer.join()) << peer.failure();
  EXPECT_EQ(sessGetInt(sess, sessAttrId::reopenCount), 1);
  EXPECT_EQ(clock.sleptMicros() - before, 15'000'000u) << "one interval of 15 seconds";
  EXPECT_EQ(progressCalls[REOPEN_PHASE_START], 1);
  EXPECT_EQ(progressCalls[REOPEN_PHASE_WAITING], 15);
  EXPECT_EQ(progressCalls[REOPEN_PHASE_RECONNECTED], 1);
  EXPECT_TRUE(capture->logged(1809));
  EXPECT_TRUE(capture->logged(1810));
}

TEST_F(SignOnFlows, ReopeningGivesUpAfterItsDuration) {
  qeltest::ManualClock clock;
  ServerAuth server{CRYPT_TYPE_DES, "SECRET"};
  TcpScriptPeer peer;
  dialogue(peer, false, server);
  finish(peer);
  peer.close();
  for (int i = 0; i < 5; ++i) peer.acceptNext().close();  // at 0, 15, 30, 45 and 60 seconds
  peer.start();
  login.password = "secret";
  opt->v.commrestartinterval = 15;
  opt->v.commrestartduration = 1;
  ASSERT_NE(make(peer), nullptr);
  ASSERT_EQ(scSignOnWithPrompt(sess), 0);
  std::memset(progressCalls, 0, sizeof progressCalls);
  EXPECT_EQ(CheckSession2(sess, nullptr, countingProgress, nullptr), RC_SESS_REOPEN_FAILED);
  ASSERT_TRUE(peer.join()) << peer.failure();
  EXPECT_EQ(progressCalls[REOPEN_PHASE_GAVE_UP], 1);
  EXPECT_TRUE(capture->logged(1811));
  EXPECT_NE(sess->state, sSignedOn);
}

// ProxyNodeOpResp: success, platform "LNX", no event vector.
const std::string kProxyResp = byteString({
    0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x12, 0x00, 0x00, 0x00, 0x00, 0x35,
    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
    0, 0, 0, 0, 0, 0x01, 0x00, 0, 0, 0x03, 0xE7, 0, 0x00, 0x03, 0x00, 0x00, 0x00, 0x07,
    0, 0, 0, 0, 0, 0, 0, 0, 'L', 'N', 'X'});

// The proxy begins when an as-node is set, begins again after the
// connection dropped, and ends (the node's own options back) when the
// as-node is cleared.
TEST_F(SignOnFlows, ProxySignOnBegunRenewedAndEnded) {
  ServerAuth server{CRYPT_TYPE_DES, "SECRET"};
  TcpScriptPeer peer;
  dialogue(peer, false, server, {FUNC_PROXY_NODE});
  finish(peer);
  peer.expectVerb().send(kPing);                   // alive
  peer.expectVerb().send(kProxyResp);              // ProxyNodeBegin
  peer.close().acceptNext();                       // dropped
  dialogue(peer, false, server, {FUNC_PROXY_NODE});
  finish(peer);
  peer.expectVerb().send(kProxyResp);              // begun again
  peer.expectVerb().send(kPing);
  peer.expectVerb().send(kProxyResp);              // ProxyNodeEnd
  peer.start();
  login.password = "secret";
  ASSERT_NE(make(peer), nullptr);
  ASSERT_EQ(scSignOnWithPrompt(sess), 0);
  opt->v.compression = 0;

  sessSetString(sess, sessAttrId::asNode, u"target");
  sessSetUint32(sess, sessAttrId::asNodeCheckPending, 1);
  ASSERT_EQ(checkSession(sess, 0), 0);
  EXPECT_EQ(sessGetUint32(sess, sessAttrId::proxyActive), 1u);
  ASSERT_NE(sess->asNodeOptions, nullptr);
  opt->v.compression = 1;  // the target node's setting while the proxy lasts

  ASSERT_EQ(checkSession(sess, 0), 0) << "the dropped connection is signed on again";
  EXPECT_EQ(sessGetUint32(sess, sessAttrId::proxyActive), 1u) << "and the proxy begun again";

  sessSetString(sess, sessAttrId::asNode, u"");
  sessSetUint32(sess, sessAttrId::asNodeCheckPending, 1);
  ASSERT_EQ(checkSession(sess, 0), 0);
  ASSERT_TRUE(peer.join()) << peer.failure();
  EXPECT_EQ(sessGetUint32(sess, sessAttrId::proxyActive), 0u);
  EXPECT_EQ(sess->asNodeOptions, nullptr);
  EXPECT_EQ(opt->v.compression, 0) << "the node's own options are back";
  const std::vector<std::string> got = peer.received();
  EXPECT_EQ(qeltest::verbHex(got[5].substr(4, 4)), "00 03 11 00") << "ProxyNodeBegin";
  EXPECT_EQ(got[5].substr(31, 6), "TARGET");
  EXPECT_EQ(qeltest::verbHex(got[10].substr(4, 4)), "00 03 11 00") << "begun again";
  EXPECT_EQ(qeltest::verbHex(got.back().substr(4, 4)), "00 03 13 00") << "ProxyNodeEnd";
  EXPECT_EQ(login.proxyNotices, (std::vector<int>{0, 0, 0}));
}

// checkSession with requery: the server's option set is asked for and
// applied, the statements of an earlier set removed first; then the
// node's policy set is queried.
TEST_F(SignOnFlows, ServerOptionSetAppliedAtTheSessionCheck) {
  optSetServerSetServices(sessOptionSetServices());
  psqSetSessionServices(sessPolicySetServices());
  // PSQryResp (items at offset 0, 22 bytes): 2040 default class "D", 2050
  // number 1, 3000 the class "D" (3010).
  const std::string psResp = byteString({0x00, 0x1E, 0xA1, 0xA5, 0x00, 0x00, 0x00, 0x16,
                                         0x00, 0x05, 0x07, 0xF8, 'D',
                                         0x00, 0x08, 0x08, 0x02, 0x00, 0x00, 0x00, 0x01,
                                         0x00, 0x09, 0x0B, 0xB8, 0x00, 0x05, 0x0B, 0xC2, 'D'});
  ServerAuth server{CRYPT_TYPE_DES, "SECRET"};
  const std::string record = byteString({0x00, 0x08, 0x00, 0x1C, 0x01, 'y', 'e', 's'});  // COMPRESSION yes, forced
  const std::string optResp = byteString({0x00, 0x1C, 0xA3, 0xA5, 0x00, 0x00, 0x00, 0x08, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0}) + record;
  TcpScriptPeer peer;
  peer.expectVerb().send(identifyResp(false, {FUNC_ENHANCED_SIGNON}));
  peer.expectVerb().expectVerb().send(kSignOnEResp + kSignOnResp);
  peer.expectVerb().reply([&server](const std::vector<std::string>& got) { return server.answer(got); });
  finish(peer);
  peer.expectVerb().send(kPing);
  peer.expectVerb().expectVerb().send(optResp + kEndTxnCommit);
  peer.expectVerb().expectVerb().send(psResp + kEndTxnCommit);  // BeginTxn, PSQry
  peer.start();
  login.password = "secret";
  ASSERT_NE(make(peer), nullptr);
  ASSERT_EQ(scSignOnWithPrompt(sess), 0);
  optProcessOptionString(opt, "COMPRESSION no", 1, OPT_SRC_FILE);
  EXPECT_EQ(checkSession(sess, 1), 0);
  ASSERT_TRUE(peer.join()) << peer.failure();
  EXPECT_EQ(opt->v.compression, 1) << "the forced entry wins over the options file";
  EXPECT_EQ(qeltest::verbHex(peer.received().back().substr(0, 4)), "00 08 A0 A5") << "PSQry";
  EXPECT_NE(psDefaultClass(sess->policySet), nullptr);
  psqSetSessionServices(nullptr);
}

}  // namespace

namespace {

// A session reopened by scReopenSession after its connection dropped comes
// back with its proxy begun again.
TEST_F(SignOnFlows, ReopenedSessionBeginsItsProxyAgain) {
  qeltest::ManualClock clock;
  ServerAuth server{CRYPT_TYPE_DES, "SECRET"};
  TcpScriptPeer peer;
  dialogue(peer, false, server, {FUNC_PROXY_NODE});
  finish(peer);
  peer.expectVerb().send(kProxyResp);  // ProxyNodeBegin
  peer.close().acceptNext();
  dialogue(peer, false, server, {FUNC_PROXY_NODE});
  finish(peer);
  peer.expectVerb().send(kProxyResp);  // begun again
  peer.start();
  login.password = "secret";
  opt->v.commrestartinterval = 2;
  ASSERT_NE(make(peer), nullptr);
  ASSERT_EQ(scSignOnWithPrompt(sess), 0);
  sessSetString(sess, sessAttrId::asNode, u"target");
  ASSERT_EQ(cuProxyNodeBegin(sess, u"target"), 0);
  ASSERT_EQ(cuProxyNodeOpResp(sess), 0);
  sessSetUint32(sess, sessAttrId::proxyActive, 1);
  sessClose(sess);  // the connection was lost
  std::memset(progressCalls, 0, sizeof progressCalls);
  EXPECT_EQ(scReopenSession(sess, countingProgress, nullptr), 0);
  ASSERT_TRUE(peer.join()) << peer.failure();
  EXPECT_EQ(sessGetUint32(sess, sessAttrId::proxyActive), 1u);
  EXPECT_EQ(progressCalls[REOPEN_PHASE_WAITING], 2);
  EXPECT_EQ(progressCalls[REOPEN_PHASE_RECONNECTED], 1);
  EXPECT_EQ(clock.sleptMicros(), 2'000'000u);
}

}  // namespace

namespace {

// SignOnAuthEx with the node's and the user id's messages.
std::string signOnAuthEx(const std::string& node, const std::string& user) {
  std::string v(32, '\0');
  v[2] = 0x3A;
  v[3] = static_cast<char>(0xA5);
  auto* b = reinterpret_cast<uint8_t*>(v.data());
  putU16BE(b + 4, 0);
  putU16BE(b + 6, static_cast<uint32_t>(node.size()));
  putU16BE(b + 8, static_cast<uint32_t>(node.size()));
  putU16BE(b + 10, static_cast<uint32_t>(user.size()));
  v += node + user;
  putU16BE(reinterpret_cast<uint8_t*>(v.data()), static_cast<uint32_t>(v.size()));
  return v;
}

// An administrative user id other than the node: only the user id's proof
// travels (in the extended exchange), and the server accepting the user id
// alone gives the session authority 2.
TEST_F(SignOnFlows, UserIdProvenInTheExtendedExchange) {
  ServerAuth server{CRYPT_TYPE_DES, "SECRET"};
  std::string userToken;
  TcpScriptPeer peer;
  peer.expectVerb().send(identifyResp(false, {FUNC_USERID_SIGNON}));
  peer.expectVerb().send(kSignOnResp);
  peer.expectVerb().reply([&server](const std::vector<std::string>& got) {
    const std::string& v = got.back();  // the client's SignOnAuthEx
    const auto* b = reinterpret_cast<const uint8_t*>(v.data());
    const uint16_t userOff = getU16BE(b + 8), userLen = getU16BE(b + 10);
    // The proof of the user id, as a simple-exchange message for answer().
    const std::string asSimple = signOnAuth(b + 32 + userOff, userLen);
    const std::string reply = server.answer({asSimple});
    return signOnAuthEx("", reply.substr(8));
  });
  peer.expectVerb().call([&] { userToken = peer.received().back(); });
  peer.send(byteString({0x00, 0x2C, 0x3B, 0xA5, 0x07, 0xE6, 0x0C, 0x10, 0x0A, 0x00, 0x00,
                        0x07, 0xE6, 0x0C, 0x11, 0x0B, 0x00, 0x00,
                        0x02, 0x01,  // node: not proven; user id: accepted
                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  peer.start();
  login.password = "secret";
  login.userid = "admin";
  ASSERT_NE(make(peer), nullptr);
  sessSetUint32(sess, sessAttrId::useridRequested, 1);
  EXPECT_EQ(scSignOnWithPrompt(sess), 0);
  ASSERT_TRUE(peer.join()) << peer.failure();
  EXPECT_EQ(std::u16string(sessGetString(sess, sessAttrId::userid)), u"ADMIN");
  EXPECT_EQ(sessGetUint8(sess, sessAttrId::useridKind), 2);
  EXPECT_EQ(sessGetUint8(sess, sessAttrId::useridAuth), 2) << "only the user id was accepted";
  const std::vector<std::string> got = peer.received();
  const auto* first = reinterpret_cast<const uint8_t*>(got[2].data());
  EXPECT_EQ(getU16BE(first + 6), 0) << "no node proof for another user id";
  EXPECT_EQ(getU16BE(first + 10), 16) << "the user id's proof: key and challenge of 8";
  const auto* answer = reinterpret_cast<const uint8_t*>(userToken.data());
  EXPECT_EQ(getU16BE(answer + 6), 0);
  EXPECT_TRUE(server.tokenBack(signOnAuth(answer + 32 + getU16BE(answer + 8), getU16BE(answer + 10))));
}

}  // namespace

namespace {

// The change of password the user asks for: a password-change session sends
// the new password, and the session signs on again with it.
TEST_F(SignOnFlows, PasswordChangedOnRequest) {
  ServerAuth server{CRYPT_TYPE_DES, "SECRET"};
  std::string sentNew;
  TcpScriptPeer peer;
  dialogue(peer, false, server);
  finish(peer);
  peer.expectClose().acceptNext();
  dialogue(peer, false, server);  // the password-change session
  finish(peer);
  peer.expectVerb().expectVerb().call([&] {
    sentNew = verUpdNewPassword(peer.received().back(), CRYPT_TYPE_DES, "SECRET");
    server.password = sentNew;
  });
  peer.expectVerb().send(kEndTxnCommit);
  peer.expectClose().acceptNext();
  dialogue(peer, false, server);  // signed on again with the new password
  finish(peer);
  peer.start();
  login.password = "secret";
  ASSERT_NE(make(peer), nullptr);
  ASSERT_EQ(scSignOnWithPrompt(sess), 0);
  EXPECT_EQ(scChangePassword(sess, "secret", "later2"), 0);
  ASSERT_TRUE(peer.join()) << peer.failure();
  EXPECT_EQ(sentNew, "LATER2");
  EXPECT_EQ(sess->state, sSignedOn);
  EXPECT_EQ(sessGetUint8(sess, sessAttrId::sessType), 4) << "the session's own type again";
  EXPECT_NE(std::find(login.codes.begin(), login.codes.end(), LOGIN_CHANGE_PASSWORD), login.codes.end());
  EXPECT_NE(std::find(login.notices.begin(), login.notices.end(), SESS_NOTICE_CHANGED), login.notices.end());
}

}  // namespace

namespace {

int cancellingProgress(Sess*, int phase, void*, const qsChar*) {
  if (phase >= 1 && phase <= 5) ++progressCalls[phase];
  return phase == REOPEN_PHASE_WAITING ? static_cast<int>(RC_ABORT_BY_CLIENT) : static_cast<int>(RC_GO_ON);
}

// Reopening disabled (COMMRESTARTDURATION 0) answers 500 at the first
// failure without calling back; a user who cancels the wait stops it with
// the callback's answer.
TEST_F(SignOnFlows, ReopeningDisabledOrCancelled) {
  struct Case {
    const char* what;
    int duration;
    sessProgressFn progress;
    int rc;
    int startCalls;
  };
  const Case cases[] = {
      {"disabled", 0, countingProgress, RC_SESS_REOPEN_FAILED, 0},
      {"cancelled while waiting", 60, cancellingProgress, RC_ABORT_BY_CLIENT, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qeltest::ManualClock clock;
    ServerAuth server{CRYPT_TYPE_DES, "SECRET"};
    TcpScriptPeer peer;
    dialogue(peer, false, server);
    finish(peer);
    peer.close().acceptNext().close();  // dropped; the immediate reopen fails too
    peer.start();
    login.password = "secret";
    opt->v.commrestartduration = c.duration;
    ASSERT_NE(make(peer), nullptr);
    ASSERT_EQ(scSignOnWithPrompt(sess), 0);
    std::memset(progressCalls, 0, sizeof progressCalls);
    EXPECT_EQ(CheckSession2(sess, nullptr, c.progress, nullptr), c.rc);
    ASSERT_TRUE(peer.join()) << peer.failure();
    EXPECT_EQ(progressCalls[REOPEN_PHASE_START], c.startCalls);
    EXPECT_EQ(progressCalls[REOPEN_PHASE_RECONNECTED], 0);
    EXPECT_LE(clock.sleptMicros(), 1'000'000u) << "no interval waited out";
    sessRelease(&sess);
  }
}

}  // namespace

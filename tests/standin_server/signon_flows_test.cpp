// The client's whole sign-on driver against the stand-in over TCP, in the
// flows a user meets: PASSWORDACCESS GENERATE with its stored password, a
// wrong password retried and refused, an expired password changed (asked
// for and generated), the open registration of a new node, and a server
// that drops the connection (reopened within the limits, then given up).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "comm/crypt/crypt_sess_services.h"
#include "comm/crypt/pswd_store.h"
#include "common/nls/nl_message.h"
#include "host/host_root.h"
#include "host/utf.h"
#include "session/core/sess_comm_services.h"
#include "session/signon/cu_signon.h"
#include "session/signon/sc_check.h"
#include "standin_fixture.h"
#include "support/manual_clock.h"

namespace {

using qeltest::StandInTest;

constexpr int kExchangeFailed = 137;

bool has(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

class StandInSignOnFlows : public StandInTest {
 public:
  void SetUp() override {
    StandInTest::SetUp();
    // The password store of this test only.
    host::setHostRoot(dir.file("hostroot"));
    commSetSessServices(sessCommServices());
  }
  void TearDown() override {
    StandInTest::TearDown();
    host::setHostRoot("");
  }
  void restart(uint16_t port) { startServer(port); }
  // A sign-on that must succeed.
  void signOnOk(const std::string& pw, const char16_t* name = u"NODE1") {
    loginCodes.clear();
    notices.clear();
    ASSERT_EQ(0, signOn(name, pw));
    ASSERT_EQ(sess->state, sSignedOn);
  }
};

// Sign-on flows whose messages are formed from the build's message
// repository, with what the user is shown (the console) kept.
class StandInSignOnShown : public StandInSignOnFlows {
 public:
  void SetUp() override {
    StandInSignOnFlows::SetUp();
    nlsCreateObject(nullptr, 0);
    const char* b = std::getenv("QEL_BUILD_DIR");
    const std::string repo = std::string(b != nullptr ? b : ".") + "/generated";
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", 10, repo.c_str(), nullptr), 0);
    shown().clear();
    for (int sev = 0; sev < kNlsCallbackCount; ++sev) nlsSetOutputCallback(sev, keep);
  }
  void TearDown() override {
    nlsTerm();
    nlsCreateObject(nullptr, 0);
    StandInSignOnFlows::TearDown();
  }
  static std::vector<std::string>& shown() {
    static std::vector<std::string> lines;
    return lines;
  }

 private:
  static int keep(const qsChar* text) {
    shown().push_back(host::toUtf8(text));
    return 0;
  }
};

// The log-on request wants a password under PROMPT; under GENERATE it
// wants none (the stored password is read, and asked for with code 3 only
// when none is stored), so that a run without a terminal is not stopped at
// the log-on. A stored password the server refuses (an administrator
// changed it) ends the sign-on with 137 and its message, asking nothing.
TEST_F(StandInSignOnShown, GeneratedAccessAsksNothingAtTheLogOnAndTellsARefusedStoredPassword) {
  configure("node NODE1 secret\n");
  startServer();
  opt->v.passwordaccess = 0;
  signOnOk("secret");
  EXPECT_EQ(logonWantsPassword, std::vector<int>{1});
  sessClose(sess);
  opt->v.passwordaccess = 1;
  logonWantsPassword.clear();
  signOnOk("secret");  // stored now
  EXPECT_EQ(logonWantsPassword, std::vector<int>{0});
  EXPECT_TRUE(has(loginCodes, LOGIN_PASSWORD));
  sessClose(sess);
  logonWantsPassword.clear();
  signOnOk("never asked");
  EXPECT_EQ(logonWantsPassword, std::vector<int>{0});
  EXPECT_FALSE(has(loginCodes, LOGIN_PASSWORD));
  sessClose(sess);
  stopServer();

  configure("node NODE1 secret\nsetpassword NODE1 changed\n");
  startServer();
  capture->clear();
  loginCodes.clear();
  notices.clear();
  EXPECT_EQ(kExchangeFailed, signOn(u"NODE1", "never asked"));
  EXPECT_FALSE(has(loginCodes, LOGIN_PASSWORD)) << "nothing is asked for";
  EXPECT_TRUE(has(notices, SESS_NOTICE_PASSWORD_REFUSED));
  qsChar* why = scSignOnFailureMessage(sess, kExchangeFailed);
  ASSERT_NE(why, nullptr);
  const std::u16string text = why;
  nlFreeW(why);
  EXPECT_NE(text.find(u"did not accept the password of node 'NODE1'"), std::u16string::npos);
  EXPECT_EQ(scSignOnFailureMessage(sess, -50), nullptr);
  EXPECT_EQ(stopServer().refusedPasswords, 2) << "the stored one, tried twice";
}

// GENERATE, with DES and with AES: the first sign-on asks for the password
// and stores it, the next one takes it from the store and asks nothing.
TEST_F(StandInSignOnFlows, GeneratedAccessStoresThePasswordForTheNextSignOn) {
  struct Case {
    const char* kind;
    const char16_t* node;
    const char* name;
  } cases[] = {{"des", u"NODED", "NODED"}, {"aes", u"NODEA", "NODEA"}};
  opt->v.passwordaccess = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    configure(std::string("authentication ") + c.kind + "\nnode " + c.name + " secret " + c.kind +
              "\n");
    startServer();
    signOnOk("secret", c.node);
    EXPECT_TRUE(has(loginCodes, LOGIN_PASSWORD));
    sessClose(sess);
    signOnOk("wrong", c.node);  // never asked for
    EXPECT_FALSE(has(loginCodes, LOGIN_PASSWORD));
    sessClose(sess);
    EXPECT_EQ(stopServer().signOns, 2);
    ASSERT_EQ(0, server->inventory().open(dir.path()));
    EXPECT_EQ(node(c.name).signOns, 2);
  }
}

// PROMPT with a wrong password: asked and tried the driver's three times,
// then refused with the exchange failure and the notice of a refused
// password.
TEST_F(StandInSignOnFlows, AWrongPasswordIsRetriedThenRefused) {
  configure("node NODE1 secret\n");
  startServer();
  EXPECT_EQ(kExchangeFailed, signOn(u"NODE1", "wrong"));
  EXPECT_EQ(std::count(loginCodes.begin(), loginCodes.end(), LOGIN_PASSWORD), 3);
  EXPECT_TRUE(has(notices, SESS_NOTICE_PASSWORD_REFUSED));
  sessRelease(&sess);
  EXPECT_EQ(stopServer().refusedPasswords, 3);
}

// An expired password: the sign-on is told so, the user gives a new one,
// a password-update session sends it, and the node signs on with it; the
// inventory keeps the new password (a restart does not expire it again).
TEST_F(StandInSignOnFlows, AnExpiredPasswordIsChangedAsPrompted) {
  configure("node NODE1 secret\nfault expire-password NODE1\n");
  startServer();
  newPassword = "fresh1";
  signOnOk("secret");
  EXPECT_TRUE(has(loginCodes, LOGIN_EXPIRED));
  EXPECT_TRUE(has(notices, SESS_NOTICE_CHANGED));
  EXPECT_STREQ(sessGetPassword(sess), "FRESH1");
  sessClose(sess);
  qelserver::ServerCounts n = stopServer();
  EXPECT_EQ(n.expiredPasswords, 1);
  EXPECT_EQ(n.commits, 1) << "the password update";
  startServer();
  EXPECT_EQ(kExchangeFailed, signOn(u"NODE1", "secret")) << "the old password is gone";
  signOnOk("fresh1");
  EXPECT_FALSE(has(loginCodes, LOGIN_EXPIRED));
  sessClose(sess);
  ASSERT_EQ(0, stopServer().expiredPasswords);
}

// GENERATE with an expired password: the client makes a new one, sends it
// and stores it; the next sign-on takes it from the store.
TEST_F(StandInSignOnFlows, AnExpiredPasswordIsReplacedByAGeneratedOne) {
  configure("node NODE1 secret\nfault expire-password NODE1\n");
  startServer();
  opt->v.passwordaccess = 1;
  signOnOk("secret");
  EXPECT_FALSE(has(loginCodes, LOGIN_EXPIRED)) << "nobody is asked";
  const std::string generated = sessGetPassword(sess);
  EXPECT_EQ(generated.size(), 63u);
  sessClose(sess);
  signOnOk("secret");  // the store's password, not this one
  EXPECT_FALSE(has(loginCodes, LOGIN_PASSWORD));
  sessClose(sess);
  const qelserver::ServerCounts n = stopServer();
  EXPECT_EQ(n.expiredPasswords, 1);
  EXPECT_EQ(n.signOns, 3);
}

// Open registration: a node the server does not know is told it may
// register, the user gives its password and contact, a registration
// session registers it, and it signs on; the registration stays.
TEST_F(StandInSignOnFlows, ANewNodeRegistersItself) {
  configure("openregistration yes\n");
  startServer();
  password = "newpw";
  loginCodes.clear();
  ASSERT_EQ(0, signOn(u"NEWNODE", "newpw"));
  EXPECT_TRUE(has(loginCodes, LOGIN_OPEN_REGISTRATION));
  sessClose(sess);
  qelserver::ServerCounts n = stopServer();
  EXPECT_EQ(n.unknownNodes, 1);
  EXPECT_EQ(n.commits, 1);
  EXPECT_EQ(n.signOns, 1);
  startServer();
  ASSERT_EQ(0, signOn(u"NEWNODE", "newpw"));
  sessClose(sess);
  // Without open registration the same sign-on is refused.
  configure("openregistration no\n");
  startServer();
  EXPECT_EQ(53, signOn(u"OTHER", "pw"));
  sessRelease(&sess);
  n = stopServer();
  EXPECT_EQ(n.commits, 0);
  ASSERT_EQ(0, server->inventory().open(dir.path()));
  qelserver::NodeRecord r;
  EXPECT_EQ(0, server->inventory().findNode("OTHER", &r));
  EXPECT_EQ(1, server->inventory().findNode("NEWNODE", &r));
}

// The server comes back while the client waits to reopen: the progress
// callback of the session check starts it again on its port.
StandInSignOnFlows* gRestarter = nullptr;
uint16_t gRestartPort = 0;
int restartWhileWaiting(Sess*, int phase, void*, const qsChar*) {
  if (phase == REOPEN_PHASE_WAITING && gRestarter != nullptr) {
    gRestarter->restart(gRestartPort);
    gRestarter = nullptr;
  }
  return RC_GO_ON;
}

// A connection the server drops in the middle (Identify, SignOn and the
// enhanced sign-on count, one Ping passes, the next is not answered): a
// server that is away at the first try is reached again within the
// limits, on the test clock; a server that stays away is given up after
// COMMRESTARTDURATION with its message.
TEST_F(StandInSignOnFlows, ADroppedConnectionIsReopenedThenGivenUp) {
  qeltest::ManualClock clock;
  configure("node NODE1 secret\nfault drop-after 4\n");
  startServer();
  opt->v.commrestartinterval = 15;
  opt->v.commrestartduration = 1;
  signOnOk("secret");
  EXPECT_EQ(0, cuPing(sess));
  EXPECT_NE(0, cuPing(sess)) << "dropped";
  EXPECT_EQ(stopServer().dropped, 1);
  gRestarter = this;
  gRestartPort = server->port();
  const uint64_t first = clock.sleptMicros();
  EXPECT_EQ(0, CheckSession2(sess, nullptr, restartWhileWaiting, nullptr));
  EXPECT_EQ(gRestarter, nullptr) << "the server came back";
  EXPECT_EQ(sessGetInt(sess, sessAttrId::reopenCount), 1);
  EXPECT_EQ(sess->state, sSignedOn);
  EXPECT_GE(clock.sleptMicros() - first, 15'000'000u);
  EXPECT_LT(clock.sleptMicros() - first, 30'000'000u) << "after one interval, before a second";
  EXPECT_EQ(0, cuPing(sess)) << "the new connection serves";
  EXPECT_TRUE(capture->logged(1810));
  stopServer();
  const uint64_t before = clock.sleptMicros();
  EXPECT_EQ(RC_SESS_REOPEN_FAILED, CheckSession2(sess, nullptr, nullptr, nullptr));
  EXPECT_TRUE(capture->logged(1811));
  EXPECT_GE(clock.sleptMicros() - before, 60'000'000u) << "a minute of tries";
  EXPECT_NE(sess->state, sSignedOn);
}

// A server that stays away: while the client tries it again (the
// specified COMMRESTARTDURATION 60 minutes and COMMRESTARTINTERVAL 15
// seconds, on the test clock), the user is told so once at the start, then
// once each minute, then that it gave up; the error log has the start and
// the end only.
TEST_F(StandInSignOnShown, ALostServerIsToldOnceThenEachMinute) {
  qeltest::ManualClock clock;
  configure("node NODE1 secret\n");
  startServer();
  opt->v.commrestartinterval = 15;
  opt->v.commrestartduration = 60;
  signOnOk("secret");
  stopServer();
  shown().clear();
  capture->clear();
  const uint64_t before = clock.sleptMicros();
  EXPECT_EQ(RC_SESS_REOPEN_FAILED, CheckSession2(sess, nullptr, nullptr, nullptr));
  EXPECT_GE(clock.sleptMicros() - before, 3600'000'000u);
  std::vector<std::string> lines;
  for (const std::string& l : shown())
    if (l.find("ZUB18") != std::string::npos) lines.push_back(l);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines.front().find("ZUB1809W"), std::string::npos) << lines.front();
  EXPECT_NE(lines.back().find("ZUB1811E"), std::string::npos) << lines.back();
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string want = "ZUB1812I The client is still trying to reconnect to the server: " +
                             std::to_string(i) + " of 60 minutes have passed.";
    EXPECT_NE(lines[i].find(want), std::string::npos) << lines[i];
  }
  EXPECT_GE(lines.size(), 2u + 59u) << "a line for each minute";
  EXPECT_LE(lines.size(), 2u + 60u);
}

// The same in the error log: the start and the end, not the minutes; and
// a refused stored password is logged with its message.
TEST_F(StandInSignOnFlows, ALostServerAndARefusedStoredPasswordAreLogged) {
  qeltest::ManualClock clock;
  configure("node NODE1 secret\n");
  startServer();
  opt->v.commrestartinterval = 15;
  opt->v.commrestartduration = 3;
  opt->v.passwordaccess = 1;
  signOnOk("secret");
  stopServer();
  capture->clear();
  EXPECT_EQ(RC_SESS_REOPEN_FAILED, CheckSession2(sess, nullptr, nullptr, nullptr));
  int logged1812 = 0;
  for (const std::string& l : capture->errorLog()) logged1812 += l.find("ZUB1812") != std::string::npos;
  EXPECT_EQ(logged1812, 0) << "the minutes are not logged";
  EXPECT_TRUE(capture->logged(1809));
  EXPECT_TRUE(capture->logged(1811));

  configure("node NODE1 secret\nsetpassword NODE1 changed\n");
  startServer();
  capture->clear();
  EXPECT_EQ(kExchangeFailed, signOn(u"NODE1", "never asked"));
  EXPECT_TRUE(capture->logged(1470));
}

}  // namespace

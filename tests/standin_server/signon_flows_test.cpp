// The client's whole sign-on driver against the stand-in over TCP, in the
// flows a user meets: PASSWORDACCESS GENERATE with its stored password, a
// wrong password retried and refused, an expired password changed (asked
// for and generated), the open registration of a new node, and a server
// that drops the connection (reopened within the limits, then given up).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "comm/crypt/crypt_sess_services.h"
#include "comm/crypt/pswd_store.h"
#include "host/host_root.h"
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

}  // namespace

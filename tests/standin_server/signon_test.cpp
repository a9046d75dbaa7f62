// The client's own sign-on driver against the stand-in over loopback TCP:
// DES and AES exchanges proved with the node's keys from the inventory,
// the refusals a real server makes, the state kept across a restart, and
// the drop-after fault.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "comm/crypt/crypt_crypto.h"
#include "session/core/func_map.h"
#include "session/signon/cu_signon.h"
#include "standin_fixture.h"

namespace {

using qeltest::StandInTest;

// RC_AUTH_FAILURE: the client found no echo of its challenge.
constexpr int kExchangeFailed = 137;
// A SignOnResp result of 3 (node unknown) as the client reports it.
constexpr int kNodeUnknown = 53;

TEST_F(StandInTest, SignsOnWithDesAndWithAes) {
  struct Case {
    const char* config;
    uint8_t kind;
    bool extended;
  } cases[] = {
      // The extended exchange (user-id sign-on offered), then the simple one.
      {"authentication des\nnode NODE1 secret des\n", CRYPT_TYPE_DES, true},
      {"authentication aes\nnode node1 Secret aes\n", CRYPT_TYPE_AES, true},
      {"usersignon no\nauthentication des\nnode NODE1 secret des\n", CRYPT_TYPE_DES, false},
      {"usersignon no\nauthentication aes\nnode NODE1 secret\n", CRYPT_TYPE_AES, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    configure(c.config);
    startServer();
    ASSERT_EQ(0, signOn(u"node1", "SECRET"));  // the password's case does not matter
    EXPECT_EQ(sess->state, sSignedOn);
    EXPECT_EQ(sessGetUint8(sess, sessAttrId::cryptoKind), c.kind);
    EXPECT_EQ(0, cuPing(sess));
    EXPECT_EQ(0, sessClose(sess));
    const qelserver::ServerCounts n = stopServer();
    EXPECT_EQ(n.signOns, 1);
    EXPECT_EQ(n.extendedSignOns, c.extended ? 1 : 0);
    EXPECT_EQ(n.signOffs, 1);
    EXPECT_EQ(n.refusedPasswords + n.unknownNodes + n.refusedVerbs, 0);
  }
}

// The stand-in is a server of today: it takes low-level names of 512 bytes
// (capability 28) and paths of 8,192 (40), so every name a Linux file
// system holds can be backed up; a configuration can make it an older one.
TEST_F(StandInTest, OffersLongNamesAndPathsUnlessTold) {
  struct Case {
    const char* config;
    int longNames, longPaths;
  } cases[] = {
      {"node NODE1 secret\n", 1, 1},
      {"node NODE1 secret\nfunction 28 no\nfunction 40 no\n", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    configure(c.config);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    EXPECT_EQ(sessTestFuncMap(sess, 28), c.longNames);
    EXPECT_EQ(sessTestFuncMap(sess, 40), c.longPaths);
    EXPECT_EQ(0, sessClose(sess));
    stopServer();
  }
}

// A wrong password is tried the driver's three times and never proved; an
// unknown node is told so at once. Neither changes the node's record. The
// error log tells each once by its cause (the texts as a user reads them:
// tests/tools/signonrun); the cipher's view of a wrong key (a padding that
// does not check out on either side) stays in the trace.
TEST_F(StandInTest, WrongPasswordsAndUnknownNodesAreRefused) {
  struct Case {
    const char16_t* node;
    const char* password;
    int rc;
    int refusedPasswords, unknownNodes;
    int message;
  } cases[] = {
      {u"NODE1", "wrong", kExchangeFailed, 3, 0, 1470},
      {u"NOBODY", "secret", kNodeUnknown, 0, 1, 1471},
  };
  for (const auto& authentication : {"des", "aes"}) {
    configure(std::string("authentication ") + authentication + "\nnode NODE1 secret des\n");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(authentication) + " " + c.password);
      startServer();
      capture->clear();
      EXPECT_EQ(c.rc, signOn(c.node, c.password));
      EXPECT_NE(sess->state, sSignedOn);
      int told = 0;
      for (const qeltest::IssuedMessage& m : capture->issued()) {
        EXPECT_NE(m.number, 1467) << m.text;
        if (m.number == c.message) ++told;
      }
      EXPECT_EQ(told, 1);
      EXPECT_TRUE(capture->logged(c.message));
      sessRelease(&sess);
      const qelserver::ServerCounts n = stopServer();
      EXPECT_EQ(n.signOns, 0);
      EXPECT_EQ(n.refusedPasswords, c.refusedPasswords);
      EXPECT_EQ(n.unknownNodes, c.unknownNodes);
      ASSERT_EQ(0, server->inventory().open(dir.path()));
      qelserver::NodeRecord r;
      EXPECT_EQ(0, server->inventory().findNode("NOBODY", &r)) << "nothing registered";
      EXPECT_EQ(node("NODE1").signOns, 0);
    }
  }
}

// A node registered for AES is not proved by the weaker DES exchange, even
// with its right password; the same node signs on where AES is offered.
TEST_F(StandInTest, AnAesNodeIsNotProvedOverDes) {
  struct Case {
    const char* authentication;
    int rc;
  } cases[] = {{"des", kExchangeFailed}, {"aes", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authentication);
    configure(std::string("authentication ") + c.authentication + "\nnode NODE2 secret aes\n");
    startServer();
    EXPECT_EQ(c.rc, signOn(u"NODE2", "secret"));
    sessRelease(&sess);
    const qelserver::ServerCounts n = stopServer();
    EXPECT_EQ(n.signOns, c.rc == 0 ? 1 : 0);
    EXPECT_EQ(n.refusedPasswords > 0, c.rc != 0);
  }
}

// The inventory is the state: after a restart the node signs on with the
// password it was registered with, even though the configuration now names
// another, and its sign-ons are counted on.
TEST_F(StandInTest, TheInventorySurvivesARestart) {
  configure("node NODE1 secret\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  sessClose(sess);
  stopServer();
  configure("node NODE1 changed\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  sessClose(sess);
  stopServer();
  ASSERT_EQ(0, server->inventory().open(dir.path()));
  const qelserver::NodeRecord r = node("NODE1");
  EXPECT_EQ(r.signOns, 2);
  EXPECT_NE(r.lastAccess[0] | r.lastAccess[1], 0) << "the year of the last sign-on";
}

// The inventory keeps the keys a password gives, never the password.
TEST_F(StandInTest, NoPasswordIsStoredInClear) {
  configure("node NODE1 Sesame99\n");
  startServer();
  stopServer();
  const std::string db = dir.read(qelserver::kInventoryFileName);
  ASSERT_FALSE(db.empty());
  for (const char* pw : {"Sesame99", "SESAME99"}) EXPECT_EQ(db.find(pw), std::string::npos) << pw;
}

// The inventory holds every node's keys: it and the log beside it are the
// owner's alone whatever the umask, and one left with a looser mode is
// closed up when the server opens it.
TEST_F(StandInTest, TheInventoryIsOwnerOnly) {
  configure("node NODE1 Sesame99\n");
  const mode_t saved = ::umask(0);
  startServer();
  const std::string db = dir.file(qelserver::kInventoryFileName);
  struct stat st {};
  ASSERT_EQ(0, ::stat(db.c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(0, ::stat((db + "-wal").c_str(), &st)) << "written ahead";
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  stopServer();
  ASSERT_EQ(0, ::chmod(db.c_str(), 0644));
  startServer();
  ASSERT_EQ(0, ::stat(db.c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  stopServer();
  ::umask(saved);
}

// "fault drop-after 1": Identify is answered, the connection ends as the
// SignOn arrives; the driver reports the failure and is not signed on.
TEST_F(StandInTest, DropAfterEndsTheConnection) {
  configure("fault drop-after 1\nnode NODE1 secret\n");
  startServer();
  EXPECT_NE(0, signOn(u"NODE1", "secret"));
  EXPECT_NE(sess->state, sSignedOn);
  sessRelease(&sess);
  const qelserver::ServerCounts n = stopServer();
  EXPECT_GE(n.dropped, 1);
  EXPECT_EQ(n.signOns, 0);
}

}  // namespace

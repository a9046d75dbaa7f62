// The client's own sign-on driver in the snapshot-manager mode, over the
// in-process channel to "VS_ZRMMode": the challenge sign-on with the
// installation's secret, the access dates AuthResult tells, and what a
// proved sign-on records (the node, its proxy rules) and what it does not
// (the admin mark).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "comm/core/comm_obj.h"
#include "comm/methods/qln_method.h"
#include "common/util/rc.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/core/sess.h"
#include "session/signon/cu_signon.h"
#include "session/signon/sc_signon.h"
#include "vserver/vs_frame.h"
#include "vserver/vs_stubs.h"
#include "zrm_fixture.h"

namespace {

const vsModeFactories kZrm = {vsNewBackupSetManagerNotBuilt, vsNewZrmDbHolder,
                              vsNewZrmSessionManager, vsNewLanFreeProtocolNotBuilt};

class ZrmInProcessTest : public qeltest::ZrmDbTest {
 protected:
  void SetUp() override {
    ZrmDbTest::SetUp();
    sessTableInit();
    block_ = std::make_unique<optStruct>();
    opt = optInitClient(block_.get(), ctCLAPI);
    ASSERT_EQ(opt->initialised, 1);
    const std::u16string alt = u"Q:\\alt", server = u"ZEPHRELMANAGER";
    std::copy(alt.begin(), alt.end(), opt->v.vssaltstagingdir);
    std::copy(server.begin(), server.end(), opt->v.tcpserveraddress);
    ASSERT_EQ(optSnapshotManagerMode(opt), 1);
    optSetGlobalOptions(opt);
    vsSetModeFactories(&kZrm);
    qlnSetServerHooks(vsServerHooks());
  }
  void TearDown() override {
    if (sess != nullptr) sessRelease(&sess);
    commTermAll();  // stops the virtual server
    vsSetModeFactories(nullptr);
    optSetGlobalOptions(nullptr);
    sessTableTerm();
    optDeleteOptions(opt);
    ZrmDbTest::TearDown();
  }
  // One sign-on of node, then SignOff; *lastAccess gets AuthResult's date.
  int signOn(const char16_t* node, qsDate* lastAccess) {
    std::fill(std::begin(opt->v.nodename), std::end(opt->v.nodename), 0);
    std::u16string n = node;
    std::copy(n.begin(), n.end(), opt->v.nodename);
    sess = new_Session(opt, 1);
    if (sess == nullptr) return RC_NO_MEMORY;
    int rc = scSignOnWithPrompt(sess);
    if (rc == 0) {
      *lastAccess = sess->lastAccess;
      EXPECT_EQ(cuPing(sess), 0);
      EXPECT_EQ(sessClose(sess), 0);
    }
    sessRelease(&sess);
    return rc;
  }
  // The server's holder, over which the test reads the databases.
  ZrmDbHolder* holder() { return vsGetZrmDbHolder(); }
  bool userNode(const char16_t* node, ZrmDbUserNodeEntry* out) {
    ZrmDbNodeProxyDatabase* np = holder()->nodeProxyDb();
    if (np->ZrmDbNodeProxyDbOpen(1, 5, 0) != 0) return false;
    bool found = false;
    ZrmDbNodeProxyQueryHandle* h = np->ZrmDbNodeProxyDbQueryBegin(kNpQueryUserNode, node);
    ZrmDbNpResult* r = nullptr;
    while (h != nullptr && np->ZrmDbNodeProxyDbGetNextQueryResult(h, &r) == 0) {
      if (auto* u = dynamic_cast<ZrmDbUserNodeEntry*>(r)) *out = *u;
      found = true;
      ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbFreeQueryResult(kNpQueryUserNode, r);
    }
    if (h != nullptr) np->ZrmDbNodeProxyDbQueryEnd(h);
    np->ZrmDbNodeProxyDbClose(0);
    return found;
  }
  bool proxyRule(const char16_t* target, const char16_t* agent) {
    ZrmDbNodeProxyDatabase* np = holder()->nodeProxyDb();
    if (np->ZrmDbNodeProxyDbOpen(1, 5, 0) != 0) return false;
    ZrmDbProxyRuleCriteria c;
    std::u16string t = target, a = agent;
    std::copy(t.begin(), t.end(), c.target);
    std::copy(a.begin(), a.end(), c.agent);
    bool found = false;
    ZrmDbNodeProxyQueryHandle* h = np->ZrmDbNodeProxyDbQueryBegin(kNpQueryProxyRule, &c);
    ZrmDbNpResult* r = nullptr;
    while (h != nullptr && np->ZrmDbNodeProxyDbGetNextQueryResult(h, &r) == 0) {
      found = true;
      ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbFreeQueryResult(kNpQueryProxyRule, r);
    }
    if (h != nullptr) np->ZrmDbNodeProxyDbQueryEnd(h);
    np->ZrmDbNodeProxyDbClose(0);
    return found;
  }

  optStruct* opt = nullptr;
  Sess* sess = nullptr;

 private:
  std::unique_ptr<optStruct> block_;
};

bool isZero(const qsDate& d) {
  const auto* b = reinterpret_cast<const uint8_t*>(&d);
  for (size_t i = 0; i < sizeof d; ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST_F(ZrmInProcessTest, TheClientSignsOnWithTheInstallationsSecret) {
  qsDate first{}, second{};
  ASSERT_EQ(signOn(u"NODE1", &first), 0);
  // The first sign-on of a node: no access before.
  EXPECT_TRUE(isZero(first));
  ZrmDbUserNodeEntry entry;
  ASSERT_TRUE(userNode(u"NODE1", &entry));
  EXPECT_FALSE(entry.isAdmin());  // a node sign-on grants no admin rights
  EXPECT_EQ(entry.domain(), u"STANDARD");
  EXPECT_EQ(entry.platform(), u"WinNT");  // what the client tells
  qsDate recorded{};
  entry.lastAccess(&recorded);
  EXPECT_FALSE(isZero(recorded));
  // The next sign-on is told the date of the first proof.
  ASSERT_EQ(signOn(u"NODE1", &second), 0);
  EXPECT_EQ(std::memcmp(&second, &recorded, sizeof recorded), 0);
  // A second node and the first have proxy rules both ways.
  ASSERT_EQ(signOn(u"NODE2", &second), 0);
  EXPECT_TRUE(proxyRule(u"NODE1", u"NODE2"));
  EXPECT_TRUE(proxyRule(u"NODE2", u"NODE1"));
}

}  // namespace

// Proxy sign-on and access rules against the stand-in, through the
// client's own session check and rule verbs after its real sign-on: a node
// acts for the target its proxy rule names (and what it registers then is
// the target's), begins again after its connection dropped and ends when
// the setting is cleared; a target without a rule is refused. Access rules
// are defined, listed and deleted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "session/signon/sc_check.h"
#include "session/verbs/cu_auth_rules.h"
#include "session/verbs/cu_txn.h"
#include "standin_fixture.h"
#include "support/peers/tcp_script_peer.h"

namespace {

using qeltest::byteString;
using qeltest::StandInTest;

// FSAdd of "/t" (no type, no information block).
const std::string kFSAddT = byteString({0x00, 0x25, 0xB0, 0xA5, 0, 0, 0, 2, 0, 2, 0, 0, 0, 2, 0, 0,
                                        0x2F, 0, 0}) +
                            std::string(16, '\0') + "/t";

class StandInProxyRules : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    configure("node NODE1 secret\nnode TARGET other\nnode LONER third\n"
              "proxy node1 target\nfunction 33 yes\n");
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  }
  int asNode(const char16_t* target) {
    sessSetString(sess, sessAttrId::asNode, target);
    sessSetUint32(sess, sessAttrId::asNodeCheckPending, 1);
    return checkSession(sess, 0);
  }
};

TEST_F(StandInProxyRules, ProxySignOnBegunRenewedAndEnded) {
  ASSERT_EQ(0, asNode(u"target"));
  EXPECT_EQ(proxyNotices, std::vector<int>{0});
  EXPECT_EQ(sessGetUint32(sess, sessAttrId::proxyActive), 1u);
  // What the session registers now is the target's.
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, sendVerb(kFSAddT));
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
  EXPECT_EQ(vote, TXN_VOTE_COMMIT);

  sessForceShutdown(sess);  // the connection drops
  ASSERT_EQ(0, checkSession(sess, 0)) << "signed on again";
  EXPECT_EQ(sessGetUint32(sess, sessAttrId::proxyActive), 1u) << "and the proxy begun again";

  ASSERT_EQ(0, asNode(u""));
  EXPECT_EQ(sessGetUint32(sess, sessAttrId::proxyActive), 0u);
  sessClose(sess);
  stopServer();
  EXPECT_EQ(fileSpacesAfterStop("TARGET").size(), 1u);
  EXPECT_TRUE(fileSpacesAfterStop("NODE1").empty());
}

// A known node without a rule and an unknown node: the server answers
// opRc 16 and no proxy is in force.
TEST_F(StandInProxyRules, AProxyWithoutARuleIsRefused) {
  for (const char16_t* target : {u"LONER", u"NOBODY"}) {
    if (sess == nullptr || sess->state != sSignedOn) {
      ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    }
    EXPECT_EQ(RC_PROXY_RESULT_BASE + 16, asNode(target));
    EXPECT_EQ(sessGetUint32(sess, sessAttrId::proxyActive), 0u);
  }
}

TEST_F(StandInProxyRules, AccessRulesAreDefinedListedAndDeleted) {
  cuRulePath path{};
  path.fsID = 5;
  std::memcpy(path.hl, u"/home/ann", sizeof(u"/home/ann"));
  std::memcpy(path.ll, u"/*", sizeof(u"/*"));
  path.dirDelim = u'/';
  path.caseSensitive = 1;
  path.hasNames = 1;
  ASSERT_EQ(0, cuAuthDefEnhanced(sess, 11, u"loner", u"ann", &path));
  struct Rule {
    uint32_t num = 0;
    uint8_t repository = 0;
    qsChar node[SESS_NAME_CHARS] = {}, owner[SESS_NAME_CHARS] = {};
    cuRulePath path{};
  };
  auto list = [this](std::vector<Rule>* out) {
    out->clear();
    int rc = cuAuthQry(sess);
    for (; rc == 0;) {
      Rule r;
      rc = cuGetAuthQryResp(sess, &r.num, &r.repository, r.node, r.owner, &r.path);
      if (rc == 0) out->push_back(r);
    }
    return rc;
  };
  std::vector<Rule> rules;
  ASSERT_EQ(RC_FINISHED, list(&rules));
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].repository, 11);
  EXPECT_EQ(std::u16string(rules[0].node), u"LONER");
  EXPECT_EQ(std::u16string(rules[0].owner), u"ann");
  EXPECT_EQ(rules[0].path.fsID, 5u);
  // The path as the rule verb sent it (the delimiter moved to hl).
  EXPECT_EQ(std::u16string(rules[0].path.hl), u"/home/ann/");
  EXPECT_EQ(std::u16string(rules[0].path.ll), u"*");
  ASSERT_EQ(0, cuAuthDel(sess, rules[0].num));
  EXPECT_EQ(RC_NOT_FOUND, list(&rules));
  EXPECT_TRUE(rules.empty());
  EXPECT_NE(0, cuAuthDel(sess, 99)) << "no such rule";
}

}  // namespace

// The client's own sign-on driver in the snapshot-manager mode, over the
// in-process channel to "VS_ZRMMode": the challenge sign-on with the
// installation's secret, the access dates AuthResult tells, and what a
// proved sign-on records (the node, its proxy rules) and what it does not
// (the admin mark).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "comm/core/comm_obj.h"
#include "comm/methods/qln_method.h"
#include "common/util/rc.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "host/utf.h"
#include "options/policy_set.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/signon/cu_signon.h"
#include "session/verbs/cu_auth_rules.h"
#include "session/verbs/cu_psqry.h"
#include "session/verbs/cu_txn.h"
#include "vserver/zrmdb/zrmdb_fs_db.h"
#include "vserver/zrmdb/zrmdb_obj_db.h"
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
  // Signs node on and keeps the session open (sess).
  void openSession(const char16_t* node) {
    std::fill(std::begin(opt->v.nodename), std::end(opt->v.nodename), 0);
    std::u16string n = node;
    std::copy(n.begin(), n.end(), opt->v.nodename);
    sess = new_Session(opt, 1);
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(scSignOnWithPrompt(sess), 0);
  }
  void closeSession() {
    if (sess == nullptr) return;
    sessClose(sess);
    sessRelease(&sess);
  }
  // Sends the bytes as one verb; no answer is read.
  int sendRaw(const std::string& bytes) {
    uint8_t* b = sessGetBuffer(sess);
    if (b == nullptr) return RC_NO_MEMORY;
    std::memcpy(b, bytes.data(), bytes.size());
    return sessSendVerb(sess, b);
  }
  // The codes of the verbs received up to and with the server's EndTxn;
  // *reason its abort reason.
  std::vector<uint32_t> receiveUntilEndTxn(uint8_t* reason) {
    std::vector<uint32_t> codes;
    for (int i = 0; i < 100; ++i) {
      uint8_t* v = nullptr;
      if (sessRecvVerb(sess, &v) != 0 || v == nullptr) break;
      codes.push_back(verbCode(v));
      if (verbCode(v) == 0x13) {
        *reason = v[5];
        break;
      }
    }
    return codes;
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

// BackUpd of "/d" "/f" in file space 9, which the node does not have.
const std::string kBackUpdUnknown = qeltest::bytes({
    0x00, 0x28, 0x91, 0xA5, 0x00, 0x00, 0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x02,
    0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00, 0x03,
    0x00, 0x07, 0x00, 0x02}) + "/d/fann" + qeltest::bytes({0xAA, 0xBB});

// FSAdd of fsName (ASCII), type EXT4, no information.
std::string fsAdd(const std::string& fsName) {
  const uint8_t n = static_cast<uint8_t>(fsName.size());
  return qeltest::bytes({0x00, static_cast<uint8_t>(35 + n + 4), 0xB0, 0xA5, 0x00, 0x00, 0x00, n,
                         0x00, n, 0x00, 0x04, 0x00, static_cast<uint8_t>(n + 4), 0x00, 0x00, 0x2F,
                         0x00, 0x15}) +
         qeltest::zeros(16) + fsName + "EXT4";
}

// BackQryEnhanced3 of every version of every object of file space 1.
const std::string kQueryAll = qeltest::bytes({
    0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x52,  // 82 bytes
    0x00, 0x00, 0x00, 0x00,  // node empty
    0x00, 0x00, 0x00, 0x01,  // fsID 1
    0xFE,                    // any type
    0x00, 0x00, 0x00, 0x01,  // hl "*"
    0x00, 0x01, 0x00, 0x01,  // ll "*"
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00,  // owner empty
    0xFF}) + qeltest::zeros(7) + qeltest::zeros(8) +
    qeltest::bytes({0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) + qeltest::zeros(16) +
    qeltest::bytes({0x18, 0x18});

TEST_F(ZrmInProcessTest, TheTransactionAnswersItsFirstFailure) {
  openSession(u"NODE1");
  const struct {
    const char* name;
    std::vector<std::string> changes;
    uint8_t vote;
  } cases[] = {
      {"a success", {fsAdd("/data")}, 1},
      // A later success does not hide an earlier failure.
      {"a failed update, then a success", {kBackUpdUnknown, fsAdd("/more")}, 2},
      {"a file space that cannot be added", {fsAdd("")}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(cuBeginTxn(sess), 0);
    for (const std::string& v : c.changes) ASSERT_EQ(sendRaw(v), 0);
    uint8_t vote = 0, reason = 0;
    ASSERT_EQ(cuEndTxn(sess, &vote, &reason), 0);
    EXPECT_EQ(vote, c.vote);
    if (c.vote == 2) {
      EXPECT_NE(reason, 0);
    }
  }
  closeSession();
}

TEST_F(ZrmInProcessTest, ThePolicySetReachesTheClientsObject) {
  openSession(u"NODE1");
  psqSetSessionServices(sessPolicySetServices());
  PolicySetObj* ps = new_PolicySetObj(opt);
  ASSERT_NE(ps, nullptr);
  ASSERT_EQ(psQueryPolicySet(ps, sess, opt->v.nodename), 0);
  const psPolicySetData* d = ps->policySetData(ps, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::u16string(d->domainName), u"STANDARD");
  EXPECT_EQ(std::u16string(d->policySetName), u"STANDARD");
  EXPECT_EQ(std::u16string(d->defaultClassName), u"STANDARD");
  int classes = 0;
  for (const psMgmtClass* m = d->classes; m != nullptr; m = m->next) {
    ++classes;
    ASSERT_NE(m->backupCG, nullptr);
    EXPECT_EQ(m->backupCG->versionsExist, 2);
    EXPECT_EQ(m->backupCG->retainExtra, 30);
  }
  EXPECT_EQ(classes, 1);
  delete_PolicySetObj(ps);
  psqSetSessionServices(nullptr);
  closeSession();
}

TEST_F(ZrmInProcessTest, APolicySetLargerThanOneVerbComesInWholeClasses) {
  openSession(u"NODE1");
  // 150 classes of about 330 bytes of items each: more than one verb holds.
  ZrmDbNodeProxyDatabase* np = holder()->nodeProxyDb();
  ASSERT_EQ(np->ZrmDbNodeProxyDbOpen(1, 5, 0), 0);
  const std::u16string description(254, u'd');
  for (int i = 0; i < 150; ++i) {
    const std::u16string name = u"MC" + std::u16string(1, static_cast<char16_t>(u'A' + i / 26 % 26)) +
                                std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u"_" +
                                std::u16string(1, static_cast<char16_t>(u'0' + i / 100)) + u"_0123456789";
    ASSERT_EQ(np->ZrmDbNodeProxyDbAddMC(u"STANDARD", u"STANDARD", name.c_str(), 0, description.c_str(), 0,
                                        0, nullptr),
              0);
    ASSERT_EQ(np->ZrmDbNodeProxyDbAddCG(u"STANDARD", u"STANDARD", name.c_str(), u"STANDARD", 3, 1, 30, 60,
                                        nullptr, 0, 0, nullptr),
              0);
  }
  np->ZrmDbNodeProxyDbClose(0);
  trace("VERBINFO");
  psqSetSessionServices(sessPolicySetServices());
  PolicySetObj* ps = new_PolicySetObj(opt);
  ASSERT_NE(ps, nullptr);
  ASSERT_EQ(psQueryPolicySet(ps, sess, opt->v.nodename), 0);
  const psPolicySetData* d = ps->policySetData(ps, nullptr);
  ASSERT_NE(d, nullptr);
  std::set<std::u16string> names;
  int classes = 0;
  for (const psMgmtClass* m = d->classes; m != nullptr; m = m->next) {
    ++classes;
    names.insert(m->name);
    EXPECT_NE(m->backupCG, nullptr) << host::toUtf8(std::u16string(m->name));
  }
  EXPECT_EQ(classes, 151);  // STANDARD and the 150, each once
  EXPECT_EQ(names.size(), 151u);
  // The first answer and continuation answers.
  const std::string t = traceText();
  size_t answers = 0;
  for (size_t at = t.find("Sent an PSQryResp"); at != std::string::npos; at = t.find("Sent an PSQryResp", at + 1))
    ++answers;
  EXPECT_GE(answers, 2u);
  delete_PolicySetObj(ps);
  psqSetSessionServices(nullptr);
  closeSession();
}

TEST_F(ZrmInProcessTest, AProxyIsGrantedOnlyByARuleAndThenReadsTheTargetsObjects) {
  qsDate last{};
  ASSERT_EQ(signOn(u"NODE2", &last), 0);
  // NODE2 holds one version in its file space 1.
  ZrmDbHolder* h = holder();
  {
    ZrmDbFilespaceDatabase* fs = h->filespaceDb();
    ASSERT_EQ(fs->ZrmDbFSDbOpen(u"NODE2", 1, 5, 0), 0);
    ASSERT_EQ(fs->ZrmDbFSDbAdd(u"/fs", u"EXT4", '/', 21, 0, 0, 0, nullptr), 1u);
    fs->ZrmDbFSDbClose(0);
    ASSERT_EQ(h->ObjDbLockAndOpen(u"NODE2"), 0);
    const uint8_t info[] = {'x'};
    EXPECT_NE(h->objectsDb()->ZrmDbObjDbInsertObject(u"/fs", u"/d", u"/f", 1, 0, 0, 0, 1, u"me",
                                                     u"STANDARD", u"STANDARD", u"STANDARD", info),
              0u);
    h->ObjDbUnlock();
  }
  openSession(u"NODE1");
  // A node known to the server but without rules.
  ZrmDbNodeProxyDatabase* np = h->nodeProxyDb();
  ASSERT_EQ(np->ZrmDbNodeProxyDbOpen(1, 5, 0), 0);
  ASSERT_EQ(np->ZrmDbNodeProxyDbAddUser(u"LONER", 0, u"", u"", u"", u"", 0), 0);
  np->ZrmDbNodeProxyDbClose(0);
  const struct {
    const char16_t* target;
    int rc;
  } cases[] = {
      {u"NODE1", RC_PROXY_RESULT_BASE + 16},   // itself
      {u"nobody", RC_PROXY_RESULT_BASE + 16},  // unknown
      {u"LONER", RC_PROXY_RESULT_BASE + 16},   // no rule
      {u"node2", 0},                           // granted (the name upper-cased)
      {u"NODE2", RC_PROXY_RESULT_BASE + 16},   // already proxying
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target, c.target + std::char_traits<char16_t>::length(c.target)));
    ASSERT_EQ(cuProxyNodeBegin(sess, c.target), 0);
    EXPECT_EQ(cuProxyNodeOpResp(sess), c.rc);
  }
  // The query reads NODE2's version.
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(sendRaw(kQueryAll), 0);
  uint8_t reason = 99;
  EXPECT_EQ(receiveUntilEndTxn(&reason), (std::vector<uint32_t>{0x4D, 0x13}));
  EXPECT_EQ(reason, 0);
  closeSession();
}

}  // namespace

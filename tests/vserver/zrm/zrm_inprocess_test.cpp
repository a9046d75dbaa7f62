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
#include "session/verbs/cu_admcmd.h"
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

// Runs the client's own sign-on and verb calls against the snapshot-manager server in the same
// process, then checks the answers and what the server's databases hold. The fixture prepares the
// options, selects the server's factories and keeps one current session, which the helpers send on
// and read from. Tests either call client functions or send hand-built verb bytes and collect the
// replies up to EndTxn. Since server and test share a process, tests also read and seed the
// databases through the server's holder, and they close or unlock them before the client's next
// request.
const vsModeFactories kZrm = {vsNewBackupSetManagerNotBuilt, vsNewZrmDbHolder,
                              vsNewZrmSessionManager, vsNewLanFreeProtocolNotBuilt};

// Holds one session at a time in sess: signOn leaves none behind, while openSession leaves one
// that closeSession or TearDown must release. The other helpers that send or receive need that
// open session.
class ZrmInProcessTest : public qeltest::ZrmDbTest {
 protected:
  // Order matters: the staging directory and server address go in before the mode check, and the
  // global options, factories and server hooks are all in place before a test creates its first
  // session.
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
  // Undoes SetUp from the outside in. A session left by a failed assertion goes first, while the
  // channel still exists; the factories are withdrawn once the server has stopped; and the global
  // options pointer is cleared before the options it points to are deleted.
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
    // The copy below writes no terminator, so the whole field is zeroed first. Without this,
    // signing on "AB" after "NODE1" would leave "ABDE1" as the node name.
    std::fill(std::begin(opt->v.nodename), std::end(opt->v.nodename), 0);
    std::u16string n = node;
    std::copy(n.begin(), n.end(), opt->v.nodename);
    sess = new_Session(opt, 1);
    if (sess == nullptr) return RC_NO_MEMORY;
    // On failure the code is returned with *lastAccess untouched, so callers assert 0 before they
    // look at the date. Either way the session is released before returning.
    int rc = scSignOnWithPrompt(sess);
    if (rc == 0) {
      *lastAccess = sess->lastAccess;
      EXPECT_EQ(cuPing(sess), 0);
      EXPECT_EQ(sessClose(sess), 0);
    }
    // Released through its address: TearDown tests sess for null and would otherwise release the
    // same session again.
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
    // A failed ASSERT returns from this helper only, and the calling test carries on. The session
    // stays in sess, so TearDown still releases it.
    ASSERT_EQ(scSignOnWithPrompt(sess), 0);
  }
  // Does nothing without a session. The result of the close is ignored, so a test that cares about
  // a clean SignOff uses signOn, which checks it.
  void closeSession() {
    if (sess == nullptr) return;
    sessClose(sess);
    sessRelease(&sess);
  }
  // Sends the bytes as one verb; no answer is read.
  int sendRaw(const std::string& bytes) {
    uint8_t* b = sessGetBuffer(sess);
    if (b == nullptr) return RC_NO_MEMORY;
    // The send below gets just the buffer and no size, so the length field inside the bytes has to
    // be right; the tests that build verbs by hand work it out themselves.
    std::memcpy(b, bytes.data(), bytes.size());
    return sessSendVerb(sess, b);
  }
  // The codes of the verbs received up to and with the server's EndTxn;
  // *reason its abort reason; the verbs' bytes into *verbs when given.
  std::vector<uint32_t> receiveUntilEndTxn(uint8_t* reason, std::vector<std::string>* verbs = nullptr) {
    std::vector<uint32_t> codes;
    // The bound ends the loop if EndTxn never comes among 100 verbs. On that path, or when a
    // receive fails, *reason keeps the caller's value and the returned codes lack the final 0x13,
    // which makes the callers' comparison fail.
    for (int i = 0; i < 100; ++i) {
      uint8_t* v = nullptr;
      if (sessRecvVerb(sess, &v) != 0 || v == nullptr) break;
      codes.push_back(verbCode(v));
      // Copied out as whole verbs, header included, so a test can compare them after later
      // receives. Entries are appended; a vector used twice must be cleared in between.
      if (verbs != nullptr) verbs->emplace_back(reinterpret_cast<const char*>(v), verbLength(v));
      if (verbCode(v) == 0x13) {
        *reason = v[5];
        break;
      }
    }
    return codes;
  }
  // One command: the texts answered, joined, and the result code (-1: no
  // final answer).
  std::pair<std::string, int> admin(const std::string& command) {
    // A command that could not be sent gives empty text and -1. A failure while reading also gives
    // -1 but keeps the texts received so far, which helps when an assertion prints them.
    if (cuAdmCmd(sess, command) != 0) return {"", -1};
    std::string texts;
    for (int i = 0; i < 500; ++i) {
      uint8_t kind = 0;
      std::string text;
      uint16_t result = 0;
      if (cuGetAdmCmdResp(sess, &kind, &text, &result) != 0) return {texts, -1};
      // The final answer supplies just the result code; a text that came with it is not joined to
      // the others.
      if (kind == ADMCMD_RESP_END) return {texts, result};
      texts += text;
    }
    return {texts, -1};
  }
  // The server's holder, over which the test reads the databases.
  ZrmDbHolder* holder() { return vsGetZrmDbHolder(); }
  // Reads the node's record straight from the server's database. It returns false when the
  // database cannot be opened or nothing matches, and then *out is unchanged. The database is
  // closed again before returning, so the server can be used right after.
  bool userNode(const char16_t* node, ZrmDbUserNodeEntry* out) {
    ZrmDbNodeProxyDatabase* np = holder()->nodeProxyDb();
    if (np->ZrmDbNodeProxyDbOpen(1, 5, 0) != 0) return false;
    bool found = false;
    ZrmDbNodeProxyQueryHandle* h = np->ZrmDbNodeProxyDbQueryBegin(kNpQueryUserNode, node);
    ZrmDbNpResult* r = nullptr;
    while (h != nullptr && np->ZrmDbNodeProxyDbGetNextQueryResult(h, &r) == 0) {
      // The entry is copied by value because the result is freed two lines further on.
      if (auto* u = dynamic_cast<ZrmDbUserNodeEntry*>(r)) *out = *u;
      found = true;
      ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbFreeQueryResult(kNpQueryUserNode, r);
    }
    if (h != nullptr) np->ZrmDbNodeProxyDbQueryEnd(h);
    np->ZrmDbNodeProxyDbClose(0);
    return found;
  }
  // True when a rule lets agent act for target. The direction counts: a rule for (NODE1, NODE2)
  // says nothing about (NODE2, NODE1), so a test of both ways calls this twice.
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
  // Owns the storage handed to optInitClient. TearDown passes opt to optDeleteOptions first; this
  // memory goes later, with the fixture object.
  std::unique_ptr<optStruct> block_;
};

// Looks at the raw bytes, so it needs no knowledge of the date's fields: a single non-zero byte
// makes the date count as set.
bool isZero(const qsDate& d) {
  const auto* b = reinterpret_cast<const uint8_t*>(&d);
  for (size_t i = 0; i < sizeof d; ++i)
    if (b[i] != 0) return false;
  return true;
}

// Signs on three times: NODE1, NODE1 again, then NODE2. The date read from the database after the
// first sign-on is the one the second must be told, which shows that AuthResult gives the previous
// access and not the current one.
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
  // The test adds no rules itself; both come from the two nodes having signed on.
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
  // The strings start at byte 35, after 19 bytes of fields and 16 zeros, and the offsets count
  // from there. For "/data" n is 5: the type lies at 5 with length 4, the empty information at 9,
  // and the verb is 35 + 5 + 4 = 44 bytes. The length is written into one byte, so a name may have
  // at most 216 characters. An empty name still gives a well-formed verb of 39 bytes.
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

// The cases run as successive transactions on one session, so the case after the failed one also
// shows that the session remains usable.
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
    // These sends read no answers, so a failed change shows up first in the vote that EndTxn
    // brings.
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
  // The policy query reaches the session through these services, so they are set before it and
  // withdrawn at the end, as they would otherwise outlive this test.
  psqSetSessionServices(sessPolicySetServices());
  PolicySetObj* ps = new_PolicySetObj(opt);
  ASSERT_NE(ps, nullptr);
  // The node name is the one openSession left in the options, so the query asks for the node that
  // is signed on.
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

// The default policy of a new database as PSQryResp's items, worked out
// from their layout: the STANDARD domain, set, class (number 1) and
// backup copy group (number 1: two versions while the file exists, one
// after, 30 and 60 days).
TEST_F(ZrmInProcessTest, ThePolicyItemsOfTheDefaultPolicy) {
  using qeltest::bytes;
  openSession(u"NODE1");
  const std::string S = "STANDARD";
  // Each item is a two-byte length that counts its own four-byte header, a two-byte number, then
  // the value: "STANDARD" gives 4 + 8 = 12 (0x0C). The group's length covers its nested items: 4
  // for its header, 12 + 8 for name and number, 30 for the five two-byte values, 14 + 4 for the
  // pool and the empty item, and 25 for the five one-byte values, together 97 (0x61).
  const std::string copyGroup =
      bytes({0x00, 0x61, 0x0F, 0xA0}) +                        // 4000, 97 bytes
      bytes({0x00, 0x0C, 0x0F, 0xAA}) + S +                    // 4010 name
      bytes({0x00, 0x08, 0x0F, 0xB4, 0, 0, 0, 1}) +            // 4020 number
      bytes({0x00, 0x06, 0x0F, 0xBE, 0, 0}) +                  // 4030
      bytes({0x00, 0x06, 0x0F, 0xC8, 0, 2}) +                  // 4040 versions, file exists
      bytes({0x00, 0x06, 0x0F, 0xD2, 0, 1}) +                  // 4050 versions, file deleted
      bytes({0x00, 0x06, 0x0F, 0xDC, 0, 30}) +                 // 4060 days, extra versions
      bytes({0x00, 0x06, 0x0F, 0xE6, 0, 60}) +                 // 4070 days, only version
      bytes({0x00, 0x05, 0x0F, 0xFA, 1}) +                     // 4090
      bytes({0x00, 0x05, 0x10, 0x04, 1}) +                     // 4100
      bytes({0x00, 0x0E, 0x10, 0x0E}) + "BACKUPPOOL" +         // 4110
      bytes({0x00, 0x04, 0x10, 0x1E}) +                        // 4126 empty
      bytes({0x00, 0x05, 0x10, 0x18, 0}) +                     // 4120
      bytes({0x00, 0x05, 0x10, 0x1D, 0}) +                     // 4125
      bytes({0x00, 0x05, 0x10, 0x22, 0});                      // 4130
  // The class nests the copy group as its last item, so its length is 98 bytes of its own plus 97,
  // which is 195 (0xC3). A change to the group's size changes this length too.
  const std::string mgmtClass =
      bytes({0x00, 0xC3, 0x0B, 0xB8}) +                        // 3000, 195 bytes
      bytes({0x00, 0x0C, 0x0B, 0xC2}) + S +                    // 3010 name
      bytes({0x00, 0x1C, 0x0B, 0xD6}) + "Default Management Class" +  // 3030
      bytes({0x00, 0x08, 0x0B, 0xCC, 0, 0, 0, 1}) +            // 3020 number
      bytes({0x00, 0x05, 0x0B, 0xE0, 3}) +                     // 3040
      bytes({0x00, 0x06, 0x0B, 0xEA, 0, 0}) +                  // 3050
      bytes({0x00, 0x05, 0x0B, 0xF4, 1}) +                     // 3060
      bytes({0x00, 0x0F, 0x0B, 0xFE}) + "SPACEMGPOOL" +        // 3070
      bytes({0x00, 0x05, 0x0C, 0x08, 0}) +                     // 3080
      bytes({0x00, 0x05, 0x0C, 0x0D, 0}) +                     // 3085
      bytes({0x00, 0x05, 0x0C, 0x12, 0}) +                     // 3090
      copyGroup;
  const std::string items =
      bytes({0x00, 0x0C, 0x07, 0xDA}) + S +                    // 2010 domain
      bytes({0x00, 0x0C, 0x07, 0xE4}) + S +                    // 2020 policy set
      bytes({0x00, 0x0B, 0x07, 0xEE}) + qeltest::zeros(7) +    // 2030 activation
      bytes({0x00, 0x0C, 0x07, 0xF8}) + S +                    // 2040 default class
      bytes({0x00, 0x08, 0x08, 0x02, 0, 0, 0, 1}) +            // 2050
      bytes({0x00, 0x08, 0x08, 0x0C, 0, 0, 0, 1}) +            // 2060
      bytes({0x00, 0x06, 0x08, 0x16, 0, 0}) +                  // 2070
      bytes({0x00, 0x06, 0x08, 0x20, 0, 0}) +                  // 2080
      mgmtClass;
  // 75 bytes of domain and set items plus the class's 195. Checked first, so that a slip in the
  // expected bytes is not taken for a wrong answer from the server.
  ASSERT_EQ(items.size(), 270u);
  // The verb has eight bytes before the items: its length 278 (0x0116), code and marker, then
  // offset 0 and length 270 (0x010E) of the item data.
  const std::string want = bytes({0x01, 0x16, 0xA1, 0xA5, 0x00, 0x00, 0x01, 0x0E}) + items;
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(sendRaw(bytes({0x00, 0x08, 0xA0, 0xA5, 0x00, 0x00, 0x00, 0x00})), 0);
  // Preset to a value the test does not expect, so a 0 below must have come from the server's
  // EndTxn.
  uint8_t reason = 99;
  std::vector<std::string> verbs;
  // The client sends no EndTxn here: the server closes the transaction itself after its answer.
  ASSERT_EQ(receiveUntilEndTxn(&reason, &verbs), (std::vector<uint32_t>{0xA1, 0x13}));
  EXPECT_EQ(qeltest::hex(verbs[0]), qeltest::hex(want));
  EXPECT_EQ(reason, 0);
  closeSession();
}

TEST_F(ZrmInProcessTest, TheClientAcceptorsAddressAndTheProxyRules) {
  using qeltest::bytes;
  qsDate last{};
  // NODE2 and NODE3 sign on before NODE1 so that the server knows them when the proxy query comes;
  // they account for its two answers.
  ASSERT_EQ(signOn(u"NODE2", &last), 0);
  ASSERT_EQ(signOn(u"NODE3", &last), 0);
  openSession(u"NODE1");
  // RegisterCad without an address, port 1581.
  ASSERT_EQ(cuBeginTxn(sess), 0);
  // This verb uses the long header: code 0x31600 and length 42 (0x2A) as four bytes each. The
  // length is 12 for the header, 1 for the version, 8 for the two string fields, 1 more byte, 16
  // zeros and 4 for "1581".
  ASSERT_EQ(sendRaw(bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x16, 0x00, 0x00, 0x00, 0x00, 0x2A,
                           0x01,                    // version
                           0x00, 0x00, 0x00, 0x00,  // hlAddress empty
                           0x00, 0x00, 0x00, 0x04,  // llAddress at 0
                           0x00}) +
                    qeltest::zeros(16) + "1581"),
            0);
  uint8_t reason = 99;
  std::vector<std::string> verbs;
  ASSERT_EQ(receiveUntilEndTxn(&reason, &verbs), (std::vector<uint32_t>{0x31700, 0x13}));
  // Skips the 12-byte header and compares the first five bytes of the body.
  EXPECT_EQ(qeltest::hex(verbs[0].substr(12, 5)), qeltest::hex(bytes({0x01, 0, 0, 0, 0})));
  ZrmDbUserNodeEntry entry;
  ASSERT_TRUE(userNode(u"NODE1", &entry));
  // The verb named no address, so the server recorded one for the client itself.
  EXPECT_EQ(entry.ipAddress(), u"localhost");
  EXPECT_EQ(entry.port(), u"1581");
  // ProxyNodeQry: one answer for each node NODE1 may act for.
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(sendRaw(bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x14, 0x00, 0x00, 0x00, 0x00, 0x1A,
                           0x01, 0x00, 0x00, 0x00, 0x00, 0x00}) +
                    qeltest::zeros(8)),
            0);
  // receiveUntilEndTxn appends, so the RegisterCad answers have to go first.
  verbs.clear();
  EXPECT_EQ(receiveUntilEndTxn(&reason, &verbs), (std::vector<uint32_t>{0x31500, 0x31500, 0x13}));
  EXPECT_EQ(reason, 0);
  closeSession();
}

TEST_F(ZrmInProcessTest, APolicySetLargerThanOneVerbComesInWholeClasses) {
  openSession(u"NODE1");
  // 150 classes of about 330 bytes of items each: more than one verb holds.
  ZrmDbNodeProxyDatabase* np = holder()->nodeProxyDb();
  ASSERT_EQ(np->ZrmDbNodeProxyDbOpen(1, 5, 0), 0);
  const std::u16string description(254, u'd');
  for (int i = 0; i < 150; ++i) {
    // The two letters alone tell the classes apart: i = 0 gives "MCAA_0_0123456789" and i = 149
    // gives "MCFT_1_0123456789" (149 / 26 = 5, remainder 19). Distinct names matter because the
    // test later counts them in a set.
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
  // Switched on before the query, since the number of answers is counted from the trace text.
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
    // A class without its copy group would mean that an answer had been split inside the class.
    EXPECT_NE(m->backupCG, nullptr) << host::toUtf8(std::u16string(m->name));
  }
  EXPECT_EQ(classes, 151);  // STANDARD and the 150, each once
  // The list count would hide a class that came twice while another was lost; the set of names
  // would then be smaller than 151.
  EXPECT_EQ(names.size(), 151u);
  // The first answer and continuation answers.
  const std::string t = traceText();
  size_t answers = 0;
  for (size_t at = t.find("Sent an PSQryResp"); at != std::string::npos; at = t.find("Sent an PSQryResp", at + 1))
    ++answers;
  // A lower bound, so the test does not depend on how many classes the server packs into one verb.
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
    // The returned id must be 1, because kQueryAll asks for file space 1.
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
  // Put straight into the database instead of signed on, since a sign-on would have brought proxy
  // rules with it.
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
  // The order of the cases counts. The three refusals leave no proxy in force, "node2" then sets
  // one up, and the same target is refused after that because the session is already proxying.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target, c.target + std::char_traits<char16_t>::length(c.target)));
    ASSERT_EQ(cuProxyNodeBegin(sess, c.target), 0);
    EXPECT_EQ(cuProxyNodeOpResp(sess), c.rc);
  }
  // The query reads NODE2's version.
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(sendRaw(kQueryAll), 0);
  uint8_t reason = 99;
  // The query names no node and this test gives NODE1 no file space, so the single 0x4D answer is
  // NODE2's version, read through the proxy.
  EXPECT_EQ(receiveUntilEndTxn(&reason), (std::vector<uint32_t>{0x4D, 0x13}));
  EXPECT_EQ(reason, 0);
  closeSession();
}

const std::string M = std::string(kAdmCmdMarker) + " ";

TEST_F(ZrmInProcessTest, AdministrationNeedsTheAdministrativeSignOn) {
  openSession(u"NODE1");
  auto r = admin(M + "query node");
  // The marker is right and the command exists, yet the answer is the one for an unknown command,
  // and no node name appears in it.
  EXPECT_EQ(r.second, ZRM_ADM_NO_COMMAND);
  EXPECT_EQ(r.first.find("NODE1"), std::string::npos);
  // Raises the rights of the session already open; the same command then succeeds without a new
  // connection.
  ASSERT_EQ(cuSignOnAsAdmin(sess), 0);
  r = admin(M + "query node");
  EXPECT_EQ(r.second, 0);
  // The surrounding line breaks make this match NODE1 as a whole line and not as part of a longer
  // name.
  EXPECT_NE(r.first.find("\nNODE1\n"), std::string::npos) << r.first;
  // The node's admin mark followed the proof.
  ZrmDbUserNodeEntry entry;
  ASSERT_TRUE(userNode(u"NODE1", &entry));
  EXPECT_TRUE(entry.isAdmin());
  closeSession();
}

TEST_F(ZrmInProcessTest, TheAdministrativeCommands) {
  openSession(u"NODE1");
  ASSERT_EQ(cuSignOnAsAdmin(sess), 0);
  const std::string done = "\nCommand completed successfully.\n";
  // The rows run in order on one session and build on each other: dom1 must exist before its
  // second definition can fail, and alpha is registered before it is removed. The copy group rows
  // show the values: NOLIMIT reads back as 10000 and RETE=70000 as 30, while the update without
  // options does not keep the old values but gives 2, 1, 30 and 60.
  const struct {
    std::string command;
    int result;
    std::string texts;  // empty: not compared
  } cases[] = {
      // The marker, tokens and abbreviations.
      {"help", ZRM_ADM_NO_COMMAND, "\n"},          // no marker
      {M, ZRM_ADM_NO_COMMAND, "\n"},               // the marker alone
      {M + "rec", ZRM_ADM_NO_COMMAND, "\n"},       // RECLAIMSPACE needs 9
      {M + "r node x", ZRM_ADM_NO_COMMAND, "\n"},  // R matches nothing
      {M + "rollback", 0, done},
      {M + "\tq \t  node", 0, "\nNodes\n" + std::string(41, '-') + "\nNODE1\n" + done},
      // Policy definitions.
      {M + "define domain", ZRM_ADM_SYNTAX, "\n"},
      {M + "def do dom1", 0, done},
      {M + "define domain dom1", ZRM_ADM_EXISTS, "\n"},
      {M + "update domain nodom", ZRM_ADM_MISSING, "\n"},
      {M + "update domain dom1", 0, done},
      {M + "define policyset dom1 a=b", ZRM_ADM_SYNTAX, "\n"},
      {M + "define policyset dom1 ps1", 0, done},
      {M + "define mgmtclass dom1 ps1 default", ZRM_ADM_SYNTAX, "\n"},
      {M + "define mgmtclass dom1 ps1 mc1", 0, done},
      {M + "define copygroup dom1 ps1 mc1 cg1 VERE=NOLIMIT VERD=5 RETO=9 RETE=70000", 0, done},
      {M + "query copygroup dom1", 0,
       "\nCOPYGROUPS\n" + std::string(38, '-') + "\nDOM1:PS1:MC1:CG1::VERE=10000,VERD=5,RETE=30,RETO=9\n" + done},
      {M + "update copygroup dom1 ps1 mc1 cg1", 0, done},
      {M + "query copygroup dom1", 0,
       "\nCOPYGROUPS\n" + std::string(38, '-') + "\nDOM1:PS1:MC1:CG1::VERE=2,VERD=1,RETE=30,RETO=60\n" + done},
      {M + "query policyset dom1 other", 0, "\nPOLICYSETS\n" + std::string(38, '-') + "\nDOM1:PS1\n" + done},
      {M + "delete domain standard", ZRM_ADM_FAILED, "\n"},  // the STANDARD policy stays
      {M + "delete copygroup dom1 ps1 mc1 cg1", 0, done},
      {M + "delete thing x", ZRM_ADM_NO_COMMAND, "\n"},
      // Nodes.
      {M + "register node", ZRM_ADM_SYNTAX, "\n"},
      {M + "register user alpha", ZRM_ADM_NO_COMMAND, "\n"},
      {M + "register node ../evil", ZRM_ADM_SYNTAX, "\n"},
      {M + "register node alpha", 0, done},
      {M + "remove node nobody", ZRM_ADM_FAILED, "\n"},
      {M + "query proxy", 0, ""},
      {M + "query", ZRM_ADM_SYNTAX, "\n"},
      {M + "query pro", ZRM_ADM_SYNTAX, "\n"},
      {M + "show version n1", 0, done},
      {M + "show ver n1", ZRM_ADM_NO_COMMAND, "\n"},
      {M + "show version", ZRM_ADM_SYNTAX, "\n"},
      {M + "remove node alpha", 0, done},
      // DUMP takes a file name of the databases' directory only.
      {M + "dump ../../escape.txt", ZRM_ADM_SYNTAX, "\n"},
      {M + "dump out.txt", 0, "\nDumping QLN Client Virtual Server databases to file 'OUT.TXT'...\n" + done},
      {M + "reclaimspace now", 0, "\nReclaiming space in the VSDB files, please wait...\n" + done},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto r = admin(c.command);
    EXPECT_EQ(r.second, c.result);
    // Used by the "query proxy" row, where the result code alone is checked.
    if (!c.texts.empty()) {
      EXPECT_EQ(r.first, c.texts);
    }
  }
  // More than 256 arguments.
  std::string many = M + "query node";
  // 260 extra words pass the limit of 256 whether or not the command's own words are counted.
  for (int i = 0; i < 260; ++i) many += " x";
  EXPECT_EQ(admin(many).second, ZRM_ADM_SYNTAX);
  // HELP's 38 lines, then the completion text.
  const auto help = admin(M + "HeLp");
  EXPECT_EQ(help.second, 0);
  // rfind with position 0 tests the beginning of the text only.
  EXPECT_EQ(help.first.rfind("\n************** INTERNAL USE ONLY ! **************\n\n", 0), 0u);
  EXPECT_NE(help.first.find("   SHOW VERSION nodename\n"), std::string::npos);
  EXPECT_EQ(help.first.substr(help.first.size() - done.size()), done);
  // The dump lies in the databases' directory: the node-proxy database,
  // then each node's file spaces and objects; a second DUMP appends.
  const std::string dumpPath = dir.path() + "/alt/qelm.sys/vss_staging/OUT.TXT";
  ASSERT_TRUE(exists(dumpPath));
  std::string dump = readFile(dumpPath);
  const size_t np = dump.find("Pelorn Node Proxy Database Dump"), fs = dump.find("Pelorn Filespace Database Dump"),
               objects = dump.find("Pelorn Objects Database Dump");
  ASSERT_NE(np, std::string::npos);
  ASSERT_NE(fs, std::string::npos);
  ASSERT_NE(objects, std::string::npos);
  EXPECT_LT(np, fs);
  EXPECT_LT(fs, objects);
  EXPECT_EQ(admin(M + "dump out.txt").second, 0);
  dump = readFile(dumpPath);
  // The search starts at the first dump's objects heading. Its own node-proxy heading lies before
  // that point, so a hit here comes from the second dump and shows that the first was kept.
  EXPECT_NE(dump.find("Pelorn Node Proxy Database Dump", objects), std::string::npos);
  closeSession();
}

// Seeds NODE2's file space and two versions directly, deletes the file space by command from an
// administrative session of NODE1, then reopens both databases to see what is left.
TEST_F(ZrmInProcessTest, DeletingAFileSpaceDeletesItsVersions) {
  qsDate last{};
  ASSERT_EQ(signOn(u"NODE2", &last), 0);
  ZrmDbHolder* h = holder();
  ZrmDbFilespaceDatabase* fs = h->filespaceDb();
  ASSERT_EQ(fs->ZrmDbFSDbOpen(u"NODE2", 1, 5, 0), 0);
  ASSERT_EQ(fs->ZrmDbFSDbAdd(u"/fs", u"EXT4", '/', 21, 0, 0, 0, nullptr), 1u);
  fs->ZrmDbFSDbClose(0);
  const uint8_t info[] = {'x'};
  ASSERT_EQ(h->ObjDbLockAndOpen(u"NODE2"), 0);
  for (const char16_t* f : {u"/a", u"/b"})
    ASSERT_NE(h->objectsDb()->ZrmDbObjDbInsertObject(u"/fs", u"/d", f, 1, 0, 0, 0, 1, u"me", u"STANDARD",
                                                     u"STANDARD", u"STANDARD", info),
              0u);
  h->ObjDbUnlock();
  openSession(u"NODE1");
  ASSERT_EQ(cuSignOnAsAdmin(sess), 0);
  // The command gives "node2" and "/FS" for what is stored as NODE2 and "/fs", so the deletion
  // also depends on the names matching regardless of case.
  EXPECT_EQ(admin(M + "delete filespace node2 /FS").second, 0);
  closeSession();
  ASSERT_EQ(h->ObjDbLockAndOpen(u"NODE2"), 0);
  EXPECT_EQ(h->objectsDb()->ZrmDbObjDbLoadObjectVersionList(u"/fs", u"/d", u"/a", nullptr), nullptr);
  // The lookup above covers "/a" alone; the count of zero shows that "/b" went as well.
  EXPECT_EQ(h->objectsDb()->numberOfObjects(), 0u);
  h->ObjDbUnlock();
  ASSERT_EQ(fs->ZrmDbFSDbOpen(u"NODE2", 1, 5, 0), 0);
  EXPECT_EQ(fs->numberOfFs(), 0u);
  fs->ZrmDbFSDbClose(0);
}

}  // namespace

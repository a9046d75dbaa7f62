// The node-proxy database: a new file's global entry and STANDARD policy
// byte by byte, the mode-and-allow table of the policy adds, the deletes
// the defaults refuse, typed queries of any size, user nodes and their
// proxy rules, and the dump as the database prints it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "common/util/rc.h"
#include "support/manual_clock.h"
#include "vserver/zrmdb/zrmdb_np_db.h"
#include "zrmdb_fixture.h"

namespace {

using namespace zdbfmt;
using qeltest::placed;
using qeltest::utf16le;

// Takes the length from the array type, so zero bytes inside the literal survive; only the closing
// terminator is dropped. A std::string built from a plain char pointer would stop at the first
// zero, and kHeader would lose its last three bytes.
template <size_t N>
std::string raw(const char (&s)[N]) {
  return std::string(s, N - 1);
}
// Low byte first: le16(30) gives the bytes 1E 00.
std::string le16(uint16_t v) {
  std::string s(2, '\0');
  putU16LE(s.data(), v);
  return s;
}
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  putU32LE(s.data(), v);
  return s;
}
// The nine bytes expected at the start of every record checked here, which is why the next field
// sits at offset 9. Read low byte first, the first four are 0xbabab00e, the magic that the dump
// prints.
const std::string kHeader = raw("\x0E\xB0\xBA\xBA\x01\x01\x00\x00\x00");

// Opens a fresh node-proxy database for each test. The clock is declared before the database, so
// it is constructed first and destroyed last.
class NpDbTest : public qeltest::ZrmDbTest {
 protected:
  void SetUp() override {
    qeltest::ZrmDbTest::SetUp();
    db = std::make_unique<ZrmDbNodeProxyDatabase>(kKeySize, kDataSize);
    ASSERT_EQ(db->ZrmDbNodeProxyDbInit(kStage, 7, 1), 0);
    ASSERT_EQ(db->ZrmDbNodeProxyDbOpen(1, 5, 0), 0);
  }
  // The database goes first, while what the base fixture set up is still in place.
  void TearDown() override {
    db.reset();
    qeltest::ZrmDbTest::TearDown();
  }
  std::string path() const { return dbPath("QlnZrm__NodePolicyProxyDB.QlnZrmDb"); }
  // Every key and record of the closed file, in key order.
  std::vector<std::pair<std::u16string, std::string>> entries() {
    // The file is read through a second cacheObject, so the database has to let go of it first and
    // is opened again before returning. A caller must hold no query handle across this call.
    db->ZrmDbNodeProxyDbClose(0);
    std::vector<std::pair<std::u16string, std::string>> out;
    cacheObject co(kDataSize, kKeySize, kDbidNodeProxy, nullptr, 0);
    EXPECT_EQ(co.dbOpen(path().c_str(), 0), 1);
    co.dbQuery(
        [](const qsChar* k, const uint8_t* d, void* u) {
          // Copies kDataSize bytes by count, because records are full of zero bytes. The key ends
          // at its terminator.
          static_cast<decltype(out)*>(u)->emplace_back(k, std::string(reinterpret_cast<const char*>(d), kDataSize));
          return 0;
        },
        nullptr, &out);
    co.dbClose();
    EXPECT_EQ(db->ZrmDbNodeProxyDbOpen(1, 5, 0), 0);
    return out;
  }
  // Runs one query to its end and turns each result into text: a policy entry as
  // domain:set:class:group, with an empty part where the entry has none, a proxy rule as
  // target>agent, a user node as its name. The order is the one the database returns.
  std::vector<std::u16string> query(int type, const void* criteria) {
    std::vector<std::u16string> out;
    ZrmDbNodeProxyQueryHandle* h = db->ZrmDbNodeProxyDbQueryBegin(type, criteria);
    // A refused query gives one "(null)" element, so a test can tell it from a query that merely
    // finds nothing.
    if (h == nullptr) return {u"(null)"};
    ZrmDbNpResult* r = nullptr;
    int rc;
    while ((rc = db->ZrmDbNodeProxyDbGetNextQueryResult(h, &r)) == 0) {
      if (auto* p = dynamic_cast<ZrmDbPolicyEntry*>(r)) {
        out.push_back(p->domain + u":" + p->policySet + u":" + p->mgmtClass + u":" + p->copyGroup);
      } else if (auto* x = dynamic_cast<ZrmDbProxyRuleEntry*>(r)) {
        out.push_back(x->target + u">" + x->agent);
      } else if (auto* n = dynamic_cast<ZrmDbUserNodeEntry*>(r)) {
        out.push_back(n->node);
      }
      // Each result belongs to the caller and is freed before the next one is fetched; the handle
      // is ended separately after the loop.
      ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbFreeQueryResult(type, r);
    }
    EXPECT_EQ(rc, RC_ZRMDB_QUERY_END);
    db->ZrmDbNodeProxyDbQueryEnd(h);
    return out;
  }
  qeltest::ManualClock clock;
  std::unique_ptr<ZrmDbNodeProxyDatabase> db;
};

TEST_F(NpDbTest, NewFileHoldsTheGlobalEntryAndTheStandardPolicy) {
  const std::string std8 = utf16le("STANDARD");
  // Key order fixes the indexes below: '0' sorts before 'P', then POLICYCG, POLICYDOM, POLICYMC
  // and POLICYSET.
  auto e = entries();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].first, u"::0::GLOBALINFO");
  EXPECT_EQ(qeltest::hex(e[0].second),
            qeltest::hex(placed(kDataSize, {{0, kHeader}, {9, le32(0)}, {37, le16(1) + le16(1)}})));
  EXPECT_EQ(e[1].first, u"::POLICYCG::STANDARD::STANDARD::STANDARD::STANDARD");
  // From offset 13 the record holds a length and a position in the key for each name.
  // "::POLICYCG::" is 12 characters, so the first STANDARD is 8 long at 12, and the next ones
  // follow 8 + 2 further on, at 22, 32 and 42. The longer "::POLICYDOM::" and "::POLICYSET::" make
  // it start at 13. At 39 come the versions kept, 2 and 1, the retention days, 30 and 60, and the
  // copy group's number.
  EXPECT_EQ(qeltest::hex(e[1].second),
            qeltest::hex(placed(kDataSize, {{0, kHeader},
                                            {9, le32(8)},
                                            {13, le16(8) + le16(12) + le16(8) + le16(22) + le16(8) +
                                                     le16(32) + le16(8) + le16(42)},
                                            {39, le16(2) + le16(1) + le16(30) + le16(60) + le32(1)},
                                            {63, utf16le("Default Copy Group")}})));
  EXPECT_EQ(e[2].first, u"::POLICYDOM::STANDARD");
  EXPECT_EQ(qeltest::hex(e[2].second),
            qeltest::hex(placed(kDataSize, {{0, kHeader},
                                            {9, le32(5)},
                                            {13, le16(8) + le16(13)},
                                            {37, le16(30)},
                                            {63, utf16le("Default Domain")}})));
  EXPECT_EQ(e[3].first, u"::POLICYMC::STANDARD::STANDARD::STANDARD");
  EXPECT_EQ(qeltest::hex(e[3].second),
            qeltest::hex(placed(kDataSize, {{0, kHeader},
                                            {9, le32(7)},
                                            {13, le16(8) + le16(12) + le16(8) + le16(22) + le16(8) + le16(32)},
                                            {51, le32(1)},
                                            {59, le32(1)},
                                            {63, utf16le("Default Management Class")}})));
  EXPECT_EQ(e[4].first, u"::POLICYSET::STANDARD::STANDARD");
  EXPECT_EQ(qeltest::hex(e[4].second),
            qeltest::hex(placed(kDataSize, {{0, kHeader},
                                            {9, le32(6)},
                                            {13, le16(8) + le16(13) + le16(8) + le16(23)},
                                            {55, le32(1)},
                                            {63, utf16le("Default Policy Set")}})));
  // entries() has closed and reopened the database, so this control record comes from the second
  // open. The words at 46 and 48 match the last class and copy group numbers of the dump.
  const uint8_t* c = db->ZrmDbNodeProxyDbGetCtrlRec();
  EXPECT_EQ(getU32LE(c), 1u);
  EXPECT_EQ(getU16LE(c + 46), 1);
  EXPECT_EQ(getU16LE(c + 48), 1);
  EXPECT_EQ(zrmdbGetText(c, 340, 128), u"Pelorn Virtual Server (NodeProxy)");
  // The list leaves out the global entry and runs from the domain (5) through set (6) and class
  // (7) to copy group (8), unlike the file, whose keys put the copy group first.
  auto list = db->ZrmDbNodeProxyDbLoadPolicyList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].entryType, 5u);
  EXPECT_EQ((*list)[1].entryType, 6u);
  EXPECT_EQ((*list)[2].entryType, 7u);
  EXPECT_EQ((*list)[2].mcNum(), 1u);
  EXPECT_EQ((*list)[3].entryType, 8u);
  EXPECT_EQ((*list)[3].cgNum(), 1u);
  EXPECT_EQ((*list)[3].retExtra(), 30);
}

// The mode-and-allow table of the policy adds, on a class and a copy group.
TEST_F(NpDbTest, ModeAndAllowDecideWhatIsWritten) {
  // Mode 0 only adds, mode 1 only changes, mode 2 does either. Allow counts only where an entry
  // exists and the mode may change it: 2/0 on an existing entry is refused, 2/1 overwrites it.
  // Mode 1 on a missing entry is "not found" with either allow.
  struct Case {
    int mode, allow;
    bool exists;
    int rc;
  } cases[] = {
      {0, 0, true, RC_FILE_EXISTS},  {0, 1, true, RC_FILE_EXISTS}, {0, 0, false, 0},
      {1, 0, true, RC_FILE_EXISTS},  {1, 0, false, RC_FILE_NOT_FOUND}, {1, 1, true, 0},
      {1, 1, false, RC_FILE_NOT_FOUND}, {2, 0, true, RC_FILE_EXISTS}, {2, 0, false, 0},
      {2, 1, true, 0},               {2, 1, false, 0},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.allow) + (c.exists ? " exists" : " missing"));
    // A new name for each case, so that no case meets entries left by an earlier one.
    const std::u16string cls = u"MC" + q(std::to_string(++serial));
    uint32_t first = 0;
    if (c.exists) {
      // Neither domain D nor set S is ever added: these adds don't ask for a parent entry.
      ASSERT_EQ(db->ZrmDbNodeProxyDbAddMC(u"D", u"S", cls.c_str(), 0, u"first", 0, 0, &first), 0);
      ASSERT_EQ(db->ZrmDbNodeProxyDbAddCG(u"D", u"S", cls.c_str(), u"G", 2, 1, 30, 60, u"kept", 0, 0, nullptr), 0);
    }
    // Read after the setup's own add, so that the check for the next number below concerns only
    // the add under test.
    const uint16_t lastMc = db->lastMcNumber();
    uint32_t number = 0;
    // Both calls pass a null description and values that differ from the setup's, so a change
    // shows up in the entries. The class and the copy group are either both present or both
    // missing, hence one expected code for the two.
    EXPECT_EQ(db->ZrmDbNodeProxyDbAddMC(u"D", u"S", cls.c_str(), 1, nullptr, c.mode, c.allow, &number), c.rc);
    EXPECT_EQ(db->ZrmDbNodeProxyDbAddCG(u"D", u"S", cls.c_str(), u"G", 5, 4, 3, 2, nullptr, c.mode, c.allow, nullptr),
              c.rc);
    ZrmDbPolicyCriteria crit;
    // No terminator is copied, so this relies on the criteria starting out zero-filled.
    std::copy(cls.begin(), cls.end(), crit.mgmtClass);
    auto found = query(kNpQueryClass, &crit);
    EXPECT_EQ(found.size(), c.exists || c.rc == 0 ? 1u : 0u);
    if (c.rc == 0 && !c.exists) {
      EXPECT_EQ(number, lastMc + 1u);  // a new class: the next number
    }
    // A refused call must leave both entries untouched: the class keeps "first" and the copy group
    // its 2 versions. An allowed one gives 5 versions.
    if (c.exists) {
      auto list = db->ZrmDbNodeProxyDbLoadPolicyList();
      for (const auto& e : *list) {
        if (e.mgmtClass != cls) continue;
        if (e.entryType == 7) {
          EXPECT_EQ(e.mcNum(), first);  // the number stays
          EXPECT_EQ(e.description(), c.rc == 0 ? u"" : u"first");  // a class's description goes
        } else {
          EXPECT_EQ(e.description(), u"kept");  // a copy group's stays
          EXPECT_EQ(e.verExists(), c.rc == 0 ? 5 : 2);
        }
      }
    }
  }
}

TEST_F(NpDbTest, DeletesAndBounds) {
  // The defaults are protected whatever the case of the name, and the answer is -1, not "not
  // found".
  EXPECT_EQ(db->ZrmDbNodeProxyDbDeleteDomain(u"standard"), -1);
  EXPECT_EQ(db->ZrmDbNodeProxyDbDeletePS(u"Standard", u"STANDARD"), -1);
  EXPECT_EQ(db->ZrmDbNodeProxyDbDeleteMC(u"STANDARD", u"STANDARD", u"STANDARD"), -1);
  EXPECT_EQ(db->ZrmDbNodeProxyDbDeleteCG(u"STANDARD", u"STANDARD", u"STANDARD", u"standard"), -1);
  ASSERT_EQ(db->ZrmDbNodeProxyDbAddPS(u"STANDARD", u"OTHER", 0, nullptr, 0, 0), 0);
  ASSERT_EQ(db->ZrmDbNodeProxyDbAddMC(u"STANDARD", u"OTHER", u"MC", 0, nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(db->ZrmDbNodeProxyDbDeletePS(u"STANDARD", u"OTHER"), 0);
  EXPECT_EQ(db->ZrmDbNodeProxyDbDeletePS(u"STANDARD", u"OTHER"), RC_FILE_NOT_FOUND);
  EXPECT_EQ(query(kNpQueryClass, nullptr).size(), 2u);  // the class beneath it stays
  // Each length is one too many, as a field also needs room for its terminator: a domain name of
  // 30 is refused, and the 29 left by substr(1) are accepted. An empty name gets -1 instead of
  // RC_INVALID_PARM.
  const std::u16string name30(30, u'n'), node64(64, u'n'), desc255(255, u'd');
  EXPECT_EQ(db->ZrmDbNodeProxyDbAddDomain(name30.c_str(), 1, nullptr, 0, 0), RC_INVALID_PARM);
  EXPECT_EQ(db->ZrmDbNodeProxyDbAddDomain(name30.substr(1).c_str(), 1, nullptr, 0, 0), 0);
  EXPECT_EQ(db->ZrmDbNodeProxyDbAddDomain(u"D2", 1, desc255.c_str(), 0, 0), RC_INVALID_PARM);
  EXPECT_EQ(db->ZrmDbNodeProxyDbAddUser(node64.c_str(), 0, u"", u"", u"", u"", 0), RC_INVALID_PARM);
  EXPECT_EQ(db->ZrmDbNodeProxyDbAddProxyRule(node64.c_str(), u"A"), RC_INVALID_PARM);
  EXPECT_EQ(db->ZrmDbNodeProxyDbAddDomain(u"", 1, nullptr, 0, 0), -1);
}

TEST_F(NpDbTest, QueriesOfEveryTypeAndAnySize) {
  // A class number outranks the name: no class is called NOTHING, yet number 1 finds STANDARD.
  // Without a number the same name finds nothing.
  ZrmDbPolicyCriteria byNumber;
  std::copy_n(u"NOTHING", 7, byNumber.mgmtClass);
  byNumber.mcNum = 1;
  EXPECT_EQ(query(kNpQueryClass, &byNumber), std::vector<std::u16string>{u"STANDARD:STANDARD:STANDARD:"});
  ZrmDbPolicyCriteria none;
  std::copy_n(u"NOTHING", 7, none.mgmtClass);
  EXPECT_TRUE(query(kNpQueryClass, &none).empty());
  ASSERT_EQ(db->ZrmDbNodeProxyDbAddProxyRule(u"T", u"A1"), 0);
  ASSERT_EQ(db->ZrmDbNodeProxyDbAddProxyRule(u"T", u"A2"), 0);
  ASSERT_EQ(db->ZrmDbNodeProxyDbAddProxyRule(u"T", u"A2"), 0);  // once
  // Targets are matched case by case, so the query for T must not return this rule.
  ASSERT_EQ(db->ZrmDbNodeProxyDbAddProxyRule(u"t", u"A3"), 0);
  ZrmDbProxyRuleCriteria rule;
  rule.target[0] = u'T';
  EXPECT_EQ(query(kNpQueryProxyRule, &rule), (std::vector<std::u16string>{u"T>A1", u"T>A2"}));
  // 6 is no query type: the begin returns null and lastResult tells of the failure.
  EXPECT_EQ(db->ZrmDbNodeProxyDbQueryBegin(6, nullptr), nullptr);
  EXPECT_EQ(db->lastResult, -1);
  // Counting from 10000 gives every name the same width, so text order equals number order and
  // is_sorted can check the result.
  for (int i = 0; i < 1500; ++i)
    ASSERT_EQ(db->ZrmDbNodeProxyDbAddUser(q("NODE" + std::to_string(10000 + i)).c_str(), 0, u"Linux", u"",
                                          u"", u"STANDARD", 0),
              0);
  auto users = query(kNpQueryUserNode, nullptr);
  EXPECT_EQ(users.size(), 1500u);
  EXPECT_TRUE(std::is_sorted(users.begin(), users.end()));
  EXPECT_EQ(query(kNpQueryUserNode, u"NODE10042"), std::vector<std::u16string>{u"NODE10042"});
}

TEST_F(NpDbTest, UserNodesAndTheirProxyRules) {
  ASSERT_EQ(db->ZrmDbNodeProxyDbAddUser(u"N1", 0, u"Linux", u"10.0.0.1", u"1500", u"STANDARD", 1), 0);
  // The second argument, 1, changes the stored user instead of adding one. The address and the
  // administrator flag are replaced.
  ASSERT_EQ(db->ZrmDbNodeProxyDbAddUser(u"N1", 1, u"", u"10.0.0.2", u"", u"", 0), 0);
  ZrmDbNodeProxyQueryHandle* h = db->ZrmDbNodeProxyDbQueryBegin(kNpQueryUserNode, u"N1");
  ZrmDbNpResult* r = nullptr;
  ASSERT_EQ(db->ZrmDbNodeProxyDbGetNextQueryResult(h, &r), 0);
  auto* u = static_cast<ZrmDbUserNodeEntry*>(r);
  EXPECT_EQ(u->platform(), u"Linux");  // an empty platform keeps the stored one
  EXPECT_EQ(u->ipAddress(), u"10.0.0.2");
  EXPECT_FALSE(u->isAdmin());
  qsDate d;
  u->lastAccess(&d);
  // The change stamps the last access from the manual clock, which starts in 2020. A user only
  // just added still shows 00/00/0000, as the dump test expects.
  EXPECT_EQ(qsDateYear(&d), 2020);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(u->data + 5), 7), raw("\x01\x03\x03\x01\x01\x02\x01"));
  delete r;
  db->ZrmDbNodeProxyDbQueryEnd(h);

  ASSERT_EQ(db->ZrmDbNodeProxyDbAddUser(u"N2", 0, u"", u"", u"", u"", 0), 0);
  ASSERT_EQ(db->ZrmDbNodeProxyDbAddUser(u"N3", 0, u"", u"", u"", u"", 0), 0);
  // Kind 0 makes N1 the target of every other user, kind 1 the agent, kind 2 both. N1 is never
  // paired with itself.
  struct Case {
    int kind;
    std::vector<std::u16string> rules;
  } cases[] = {
      {0, {u"N1>N2", u"N1>N3"}},
      {1, {u"N2>N1", u"N3>N1"}},
      {2, {u"N1>N2", u"N1>N3", u"N2>N1", u"N3>N1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Clears the previous kind's rules, since the expected lists name all rules in the file.
    // query() has ended its handle and returned copies, so deleting inside the loop disturbs no
    // open query.
    for (const auto& x : query(kNpQueryProxyRule, nullptr)) {
      size_t at = x.find(u'>');
      db->ZrmDbNodeProxyDbDeleteProxyRule(x.substr(0, at).c_str(), x.substr(at + 1).c_str());
    }
    EXPECT_EQ(db->ZrmDbNodeProxyDbAddProxyRulesForUser(u"N1", c.kind), 0);
    EXPECT_EQ(query(kNpQueryProxyRule, nullptr), c.rules);
  }
  ASSERT_EQ(db->ZrmDbNodeProxyDbAddProxyRule(u"n1", u"N3"), 0);  // another case of N1
  ASSERT_EQ(db->ZrmDbNodeProxyDbAddProxyRule(u"N2", u"N3"), 0);
  EXPECT_EQ(db->ZrmDbNodeProxyDbDeleteUser(u"N9"), RC_FILE_NOT_FOUND);
  // Four rules from kind 2 plus the two just added; the failed delete of N9 removed none.
  EXPECT_EQ(query(kNpQueryProxyRule, nullptr).size(), 6u);
  EXPECT_EQ(db->ZrmDbNodeProxyDbDeleteUser(u"N1"), 0);
  // Deleting a user takes every rule that names it on either side, ignoring case, so n1>N3 goes as
  // well and five of the six disappear.
  EXPECT_EQ(query(kNpQueryProxyRule, nullptr), std::vector<std::u16string>{u"N2>N3"});
  EXPECT_EQ(query(kNpQueryUserNode, nullptr), (std::vector<std::u16string>{u"N2", u"N3"}));
}

TEST_F(NpDbTest, DumpPrintsEveryEntry) {
  ASSERT_EQ(db->ZrmDbNodeProxyDbAddUser(u"N1", 0, u"Linux", u"", u"", u"STANDARD", 1), 0);
  ASSERT_EQ(db->ZrmDbNodeProxyDbAddProxyRule(u"N1", u"N2"), 0);
  db->ZrmDbNodeProxyDbDump(q(dir.file("np.out")).c_str());
  const std::string dump = readFile(dir.file("np.out"));
  // The 7 and 1 days match the values given to Init in SetUp, and empty user fields print as "(not
  // set)". N2 was never added as a user: a proxy rule does not need one.
  const char* lines[] = {
      "\n\nPelorn Node Proxy Database Dump\n\n   db name        = Pelorn Virtual Server (NodeProxy)\n"
      "   db platform    = Windows\n   db version     = 1.1.0.0\n   db magic       = 0xbabab00e\n"
      "   db func bitmap = 0xf77bbf6ef68000000000000000000002\n   last MC number = 1\n"
      "   last CG number = 1\n   reclaim interval  = 7 day(s)\n",
      "   save interval     = 1 day(s)\n",
      "::0::GLOBALINFO \n",
      "::POLICYCG::STANDARD::STANDARD::STANDARD::STANDARD (cgNum=1, verDataExists=2, verDataDeleted=1, "
      "verRetainExtra=30, verRetainOnly=60, desc='Default Copy Group')\n",
      "::POLICYDOM::STANDARD (backRetDays=30, desc='Default Domain')\n",
      "::POLICYMC::STANDARD::STANDARD::STANDARD (default=Yes, mcNum=1, desc='Default Management Class')\n",
      "::POLICYSET::STANDARD::STANDARD (active=Yes, desc='Default Policy Set')\n",
      "::PROXYRULE::N1::N2 \n",
      "::USERNODE::N1  (isAdmin=Yes, platform=Linux, ipAddr=(not set), port=(not set), last access=00/00/0000 "
      "00:00:00, domain=STANDARD, desc='(not set)')\n",
  };
  // Each piece is searched for from the start of the dump, so this checks presence, not order.
  for (const char* l : lines) EXPECT_NE(dump.find(l), std::string::npos) << l << "\n---\n" << dump;
}

}  // namespace

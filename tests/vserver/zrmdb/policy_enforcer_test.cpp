// The policy enforcer over the objects database: the version limit oldest
// first, never an active version, retention counted from the day a version
// became inactive, group members left to their leader, no expiration pass
// inside a transaction, and the pass over every active object.
#include <gtest/gtest.h>

#include <memory>

#include "common/util/rc.h"
#include "support/manual_clock.h"
#include "vserver/zrmdb/policy_enforcer.h"
#include "vserver/zrmdb/zrmdb_obj_db.h"
#include "zrmdb_fixture.h"

namespace {

using namespace zdbfmt;

const uint8_t kInfo[] = {'x'};
const int kSession = 0;

class EnforcerTest : public qeltest::ZrmDbTest {
 protected:
  void SetUp() override {
    qeltest::ZrmDbTest::SetUp();
    ZrmDbFilespaceDatabase fs(kKeySize, kDataSize);
    ASSERT_EQ(fs.ZrmDbFSDbInit(kStage, 7, 1), 0);
    ASSERT_EQ(fs.ZrmDbFSDbOpen(u"N", 1, 5, 0), 0);
    ASSERT_EQ(fs.ZrmDbFSDbAdd(u"fs", u"", '\\', 0, 0, 0, 0, nullptr), 1u);
    fs.ZrmDbFSDbClose(0);
    // Classes bound to copy groups of their own limits.
    ZrmDbNodeProxyDatabase np(kKeySize, kDataSize);
    ASSERT_EQ(np.ZrmDbNodeProxyDbInit(kStage, 7, 1), 0);
    ASSERT_EQ(np.ZrmDbNodeProxyDbOpen(1, 5, 0), 0);
    struct Limits {
      const char16_t* cls;
      uint16_t verExists, retExtra;
    } limits[] = {{u"KEEP2", 2, 1000}, {u"KEEP0", 0, 1000}, {u"RET5", 100, 5}};
    for (const Limits& l : limits) {
      ASSERT_EQ(np.ZrmDbNodeProxyDbAddMC(u"STANDARD", u"STANDARD", l.cls, 0, nullptr, 0, 0, nullptr), 0);
      ASSERT_EQ(np.ZrmDbNodeProxyDbAddCG(u"STANDARD", u"STANDARD", l.cls, u"STANDARD", l.verExists, 1,
                                        l.retExtra, 60, nullptr, 0, 0, nullptr),
                0);
    }
    np.ZrmDbNodeProxyDbClose(0);
    db = std::make_unique<ZrmDbObjectDatabase>(kKeySize, kDataSize);
    ASSERT_EQ(db->ZrmDbObjDbInit(kStage, 7, 1), 0);
    ASSERT_EQ(db->ZrmDbObjDbOpen(u"N", u"", 1, 0, 5, 0), 0);
    enforcer = std::make_unique<DccPolicyEnforcer>(1, db.get());
  }
  void TearDown() override {
    enforcer.reset();
    db.reset();
    qeltest::ZrmDbTest::TearDown();
  }
  // An insert in the session's transaction: its id goes on the list.
  uint64_t insert(const std::u16string& f, const qsChar* cls, uint8_t leader = 0, uint64_t group = 0,
                  bool listed = true) {
    uint64_t id = db->ZrmDbObjDbInsertObject(u"fs", u"\\d", f.c_str(), 1, 0, leader, group, 1, u"me",
                                             u"STANDARD", cls, u"STANDARD", kInfo);
    if (listed && id != 0) {
      EXPECT_EQ(enforcer->AddObjectToPolicyList(&kSession, u"N", id), 0);
    }
    return id;
  }
  std::string versions(const std::u16string& f) {
    auto list = db->ZrmDbObjDbLoadObjectVersionList(u"fs", u"\\d", f, nullptr);
    if (!list) return "absent";
    std::string s;
    for (const auto& v : *list) s += std::to_string(v->objId()) + (v->state() == kStateActive ? "A " : "I ");
    return s;
  }
  qeltest::ManualClock clock;
  std::unique_ptr<ZrmDbObjectDatabase> db;
  std::unique_ptr<DccPolicyEnforcer> enforcer;
};

TEST_F(EnforcerTest, TheVersionLimitOldestFirstNeverTheActiveOne) {
  for (int i = 0; i < 4; ++i) insert(u"\\A", u"KEEP2");  // listed four times
  insert(u"\\Z", u"KEEP0");
  insert(u"\\Z", u"KEEP0");
  EXPECT_EQ(enforcer->GetPolicyListCount(&kSession, u"N"), 6u);
  EXPECT_EQ(enforcer->EnforcePolicy(&kSession, u"N"), 0);
  EXPECT_EQ(versions(u"\\A"), "3I 4A ");
  EXPECT_EQ(versions(u"\\Z"), "6A ");  // a limit of 0 leaves the active version
  EXPECT_EQ(enforcer->GetPolicyListCount(&kSession, u"N"), 0u);
  EXPECT_EQ(enforcer->EnforcePolicy(&kSession, u"N"), 0);  // nothing listed: nothing to do
  EXPECT_EQ(versions(u"\\A"), "3I 4A ");
}

// Retention counts from the day a version became inactive: exactly RETE
// days later it stays, a day more and it goes.
TEST_F(EnforcerTest, RetentionFromTheDayAVersionBecameInactive) {
  const uint64_t day = 24ull * 3600 * 1000;
  insert(u"\\R", u"RET5");
  clock.advanceMs(3 * day);
  insert(u"\\R", u"RET5");  // the first is inactive from day 3
  clock.advanceMs(5 * day);  // day 8: 8 days after its insert, 5 after it went inactive
  EXPECT_EQ(enforcer->EnforcePolicy(&kSession, u"N"), 0);
  EXPECT_EQ(versions(u"\\R"), "1I 2A ");
  clock.advanceMs(1 * day);
  EXPECT_EQ(enforcer->AddObjectToPolicyList(&kSession, u"N", 2), 0);
  EXPECT_EQ(enforcer->EnforcePolicy(&kSession, u"N"), 0);
  EXPECT_EQ(versions(u"\\R"), "2A ");
}

// A version that belongs to a group goes with its leader only: neither as
// a listed id nor as one of its object's old versions.
TEST_F(EnforcerTest, GroupMembersAreNotTrimmedAlone) {
  const uint64_t leader = insert(u"\\L", u"KEEP2", 1, 0, false);
  const uint64_t member = insert(u"\\M", u"KEEP2", 0, leader, false);
  const uint64_t plain = insert(u"\\M", u"KEEP2", 0, 0, false);
  insert(u"\\M", u"KEEP2");
  insert(u"\\M", u"KEEP2");
  EXPECT_EQ(versions(u"\\M"), std::to_string(member) + "I " + std::to_string(plain) + "I 4I 5A ");
  EXPECT_EQ(enforcer->EnforcePolicy(&kSession, u"N"), 0);
  // Two over the limit: the member stays, the two plain old versions go.
  EXPECT_EQ(versions(u"\\M"), std::to_string(member) + "I 5A ");
  EXPECT_EQ(enforcer->AddObjectToPolicyList(&kSession, u"N", member), 0);
  EXPECT_EQ(enforcer->EnforcePolicy(&kSession, u"N"), 0);
  EXPECT_EQ(versions(u"\\M"), std::to_string(member) + "I 5A ");
}

TEST_F(EnforcerTest, NoExpirationInsideATransactionThenEveryActiveObject) {
  for (int i = 0; i < 3; ++i) insert(u"\\E", u"KEEP2", 0, 0, false);
  insert(u"\\T", u"KEEP2");  // an open transaction's insert
  EXPECT_TRUE(enforcer->ExpirationRequired(u"N"));
  EXPECT_EQ(enforcer->PerformDataStoreExpiration(&kSession, u"N"), -1);
  EXPECT_EQ(versions(u"\\E"), "1I 2I 3A ");
  EXPECT_EQ(enforcer->GetPolicyListCount(&kSession, u"N"), 1u);
  EXPECT_EQ(enforcer->EnforcePolicy(&kSession, u"N"), 0);
  EXPECT_EQ(enforcer->PerformDataStoreExpiration(&kSession, u"N"), 0);
  EXPECT_EQ(versions(u"\\E"), "2I 3A ");
  enforcer->ClearExpirationRequired(u"N");
  for (int i = 0; i < 2; ++i) insert(u"\\E", u"KEEP2", 0, 0, false);
  EXPECT_EQ(enforcer->PerformDataStoreExpiration(&kSession, u"N"), 0);  // not required any more
  EXPECT_EQ(versions(u"\\E"), "2I 3I 5I 6A ");
  DccPolicyEnforcer none(1, nullptr);
  EXPECT_EQ(none.EnforcePolicy(&kSession, u"N"), RC_INVALID_PARM);
  EXPECT_EQ(enforcer->AddObjectToPolicyList(nullptr, u"N", 1), RC_INVALID_PARM);
}

}  // namespace

// The directory object restores of the restore engine, end to end: a
// snapshot mounted through dirmount restored into a live slapd, and
// deleted objects brought back from their tombstones, with the status
// callback's events and answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/string/str_alloc.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "host/ads/ads.h"
#include "host/ads/mount_process.h"
#include "host/clock.h"
#include "host/utf.h"
#include "operation/progress/rest_status_record.h"
#include "restore/control/rest_obj.h"
#include "restore/list/restore_spec.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"
#include "sysstate/directory/ad_driver.h"

namespace ad_driver_test {

using qeltest::SlapdFixture;

// The unsigned char parameter keeps bytes of 0x80 and above from reaching std::tolower as negative
// values, which it does not accept. The text is taken by value, so the caller's string stays as it
// was.
std::string lowerOf(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
// Folds both sides, because a server may give attribute names and DNs back in another case than
// the one they were written in.
bool has(const std::string& hay, const std::string& needle) {
  return lowerOf(hay).find(lowerOf(needle)) != std::string::npos;
}

// Whether a process of the mount (its command line names the database's
// private directory) is running.
bool mountRunningUnder(const std::string& dir) {
  // Entries of /proc that are no processes have no cmdline below them. The stream then fails to
  // open, the text stays empty and nothing matches, so they need no filter; the same holds for a
  // process that ends during the walk.
  for (const auto& p : std::filesystem::directory_iterator("/proc")) {
    std::ifstream f(p.path() / "cmdline");
    // The arguments in cmdline are separated by NUL bytes. Reading by iterators goes on past them,
    // so the search covers the whole command line and not just the program's name.
    std::string cmd((std::istreambuf_iterator<char>(f)), {});
    if (cmd.find(dir) != std::string::npos) return true;
  }
  return false;
}

// One call of the status callback. The name is a lower-case copy, empty if the record had no
// object text, so it stays valid when the record is filled again.
struct Event {
  int type;
  int result;
  std::string name;
};
// The callback is a plain function without a view of the fixture, so it reaches the running test's
// events and answers through these two. It uses them unchecked: a restore may run only after SetUp
// has set them and before TearDown clears them.
std::vector<Event>* g_events = nullptr;
std::deque<int>* g_answers = nullptr;
// Notes each call, but takes an answer from the queue only for RS_MSG_AD_EXISTS. With the queue
// {RS_ANSWER_SKIP}, the first existing object gets SKIP and a second one RS_ANSWER_GO_ON, as do
// the other events.
int callback(int msgType, RestStatusInfo* info, void*, int result, uint32_t, uint32_t, double, int) {
  g_events->push_back({msgType, result, info->objectText != nullptr ? lowerOf(host::toUtf8(info->objectText)) : ""});
  if (msgType == RS_MSG_AD_EXISTS && !g_answers->empty()) {
    int a = g_answers->front();
    g_answers->pop_front();
    return a;
  }
  return RS_ANSWER_GO_ON;
}

// Drops the requested length and really sleeps 20 ms, so that waiting loops run through quickly
// while the mount's processes still get time to start.
class SleepingClock : public host::SystemClock {
 public:
  void sleepMicros(uint64_t) override { host::SystemClock::sleepMicros(20'000); }
};

// Each test gets its own slapd as the live domain and an LDIF file as the snapshot. A test queues
// its answers, adds DNs with name(), runs one restore with obj_ and spec_, and then checks the
// recorded events, info_ and the live directory.
class AdDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SlapdFixture::Options o;
    o.externalIdentity = "CN=Operator,DC=qel,DC=test";
    // slapd takes the first rule whose target fits, so the telephoneNumber rule must stand first.
    // It leaves even the operator with read access there, which gives the tests one attribute
    // whose write is refused while all others succeed.
    o.accessRules =
        "access to attrs=telephoneNumber by * read\n"
        "access to * by dn.exact=\"CN=Operator,DC=qel,DC=test\" write by * read\n";
    live_ = std::make_unique<SlapdFixture>(o);
    // A fatal failure leaves SetUp at this point; gtest then skips the test body but still runs
    // TearDown.
    ASSERT_TRUE(live_->ok()) << live_->error();
    host::ads::setOwnDomainUri(live_->ldapiUri());
    const std::string dir = host::ads::programDir();
    links_ = {dir + "dirmount"};
    // create_symlink throws if the name exists, so a link left by a run that broke off has to go
    // first. Removing a missing path is no error.
    std::filesystem::remove(links_[0]);
    std::filesystem::create_symlink(QEL_DIRMOUNT_BIN, links_[0]);
    setenv("QEL_DIRMOUNT_TOOL", QEL_SLAPD_MOUNT_TOOL_BIN, 1);
    // The snapshot: the base domain, Bob with a telephone number.
    std::string ldif = SlapdFixture::baseLdif();
    const std::string bob = "sn: Builder\n";
    // The number differs from the one the first test writes to the live Bob, so the restore has a
    // reason to write it and meets the refusal. If the base data lost this line, find would give
    // npos and replace would throw.
    ldif.replace(ldif.find(bob), bob.size(), bob + "telephoneNumber: 555-0199\n");
    tmp_.write("ntds.ldif", ldif);
    db_ = host::toUtf16(tmp_.file("ntds.ldif"));
    host::setClock(&clock_);
    nlsCreateObject(nullptr, 0);
    const char* build = std::getenv("QEL_BUILD_DIR");
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit,
                               (std::string(build != nullptr ? build : ".") + "/generated").c_str(), nullptr),
              0);
    obj_ = RestObj{};
    info_ = RestStatusInfo{};
    obj_.statusInfo = &info_;
    obj_.rpNotify = callback;
    g_events = &events_;
    g_answers = &answers_;
    // The spec, its list and the names added later are made with this pool, and TearDown gives
    // them up by destroying it.
    pool_ = mpCreate(1, __FILE__, __LINE__);
    spec_ = new_RestoreSpec(pool_);
    spec_->dirNames = qsListCreate(nullptr, pool_);
    // Keeps a pointer into db_, not a copy, so db_ is a member and must not change while the spec
    // is in use.
    spec_->dirDbPath = db_.c_str();
  }
  void TearDown() override {
    nlsTerm();
    nlsFreeObject();
    mpDestroy(pool_, __FILE__, __LINE__);
    // clock_ is a member and ends with the fixture, so the process-wide pointer to it must be
    // withdrawn here.
    host::setClock(nullptr);
    host::ads::setOwnDomainUri("");
    unsetenv("QEL_DIRMOUNT_TOOL");
    for (const auto& l : links_) std::filesystem::remove(l);
    g_events = nullptr;
    g_answers = nullptr;
  }
  bool mountRunning() { return mountRunningUnder(tmp_.file("ntds.ldif.mount")); }
  // Appends a copy, so the names are restored in the order of the calls, which the tombstone tests
  // depend on.
  void name(const char16_t* dn) { spec_->dirNames->addLast(spec_->dirNames, mpStrDup(pool_, dn)); }
  std::vector<Event> of(int type) {
    std::vector<Event> out;
    for (const Event& e : events_) {
      if (e.type == type) out.push_back(e);
    }
    return out;
  }

  std::unique_ptr<SlapdFixture> live_;
  qeltest::TempDir tmp_;
  std::u16string db_;
  std::vector<std::string> links_;
  SleepingClock clock_;
  RestObj obj_{};
  RestStatusInfo info_{};
  std::vector<Event> events_;
  std::deque<int> answers_;
  int pool_ = 0;
  RestoreSpec* spec_ = nullptr;
};

TEST_F(AdDriverTest, AnOuSubtreeComesBackFromTheMountedSnapshot) {
  // The order of the changes matters: an entry with children can't be deleted, so Carol goes
  // before OU=East. Bob stays but gets a new description and a number that the restore may not
  // overwrite.
  ASSERT_EQ(live_->modify("dn: CN=SalesTeam,OU=Sales,DC=qel,DC=test\nchangetype: modify\n"
                          "delete: member\nmember: CN=Carol,OU=East,OU=Sales,DC=qel,DC=test\n-\n\n"
                          "dn: CN=Carol,OU=East,OU=Sales,DC=qel,DC=test\nchangetype: delete\n\n"
                          "dn: OU=East,OU=Sales,DC=qel,DC=test\nchangetype: delete\n\n"
                          "dn: CN=Bob,OU=Sales,DC=qel,DC=test\nchangetype: modify\n"
                          "replace: telephoneNumber\ntelephoneNumber: 555-0000\n-\n"
                          "replace: description\ndescription: moved desks\n-\n"),
            0);
  // Sales, Bob and SalesTeam exist: the first is replaced, then all.
  answers_ = {RS_ANSWER_REPLACE, RS_ANSWER_ALL, RS_ANSWER_ALL};
  name(u"OU=Sales,DC=qel,DC=test");
  EXPECT_EQ(psADRestore(&obj_, spec_), 0);
  // Five objects come back but three questions are asked, since East and Carol are missing and are
  // created without one. RS_ANSWER_ALL at the second question does not keep the callback from
  // being asked a third time.
  EXPECT_EQ(of(RS_MSG_AD_EXISTS).size(), 3u);
  std::vector<std::string> restored;
  for (const Event& e : of(RS_MSG_AD_RESTORED)) restored.push_back(e.name);
  EXPECT_EQ(restored.size(), 5u);
  EXPECT_EQ(restored.front(), "ou=sales,dc=qel,dc=test");
  EXPECT_TRUE(of(RS_MSG_AD_FAILED).empty());
  // The refused telephone number: one warning, and Bob counts as restored.
  auto warnings = of(RS_MSG_TEXT);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].result, RC_AD_ATTRS_FAILED);
  EXPECT_NE(std::find(restored.begin(), restored.end(), "cn=bob,ou=sales,dc=qel,dc=test"), restored.end());
  std::string bob = live_->search("-b 'CN=Bob,OU=Sales,DC=qel,DC=test' -s base description telephoneNumber");
  EXPECT_FALSE(has(bob, "moved desks")) << bob;
  EXPECT_TRUE(has(bob, "telephoneNumber: 555-0000")) << bob;
  // The membership is checked from both ends, as memberOf of the user and as member of the group.
  EXPECT_TRUE(has(live_->search("-b 'CN=Carol,OU=East,OU=Sales,DC=qel,DC=test' -s base memberOf"), "cn=SalesTeam"));
  EXPECT_TRUE(has(live_->search("-b 'CN=SalesTeam,OU=Sales,DC=qel,DC=test' -s base member"), "cn=Carol"));
  EXPECT_EQ(info_.replaceAnswer, RS_REPLACE_YES);
  // The mount is gone with the restore.
  EXPECT_FALSE(mountRunning());
}

TEST_F(AdDriverTest, SkipAllKeepsEveryExistingObjectAndSetsTheMode) {
  // Three answers stand against five questions, so the last two get RS_ANSWER_GO_ON. Still nothing
  // may be restored, because the earlier RS_ANSWER_NONE stays in force.
  answers_ = {RS_ANSWER_NONE, RS_ANSWER_NONE, RS_ANSWER_NONE};
  name(u"OU=Sales,DC=qel,DC=test");
  // Marks Bob with a value that the snapshot lacks, so a restore in spite of the answers would
  // show.
  ASSERT_EQ(live_->modify("dn: CN=Bob,OU=Sales,DC=qel,DC=test\nchangetype: modify\n"
                          "replace: description\ndescription: moved desks\n-\n"),
            0);
  EXPECT_EQ(psADRestore(&obj_, spec_), 0);
  // Sales, East, Bob, Carol and SalesTeam all exist: each is asked about.
  EXPECT_EQ(of(RS_MSG_AD_EXISTS).size(), 5u);
  EXPECT_TRUE(of(RS_MSG_AD_RESTORED).empty());
  EXPECT_EQ(info_.replaceAnswer, RS_REPLACE_NO);
  EXPECT_TRUE(has(live_->search("-b 'CN=Bob,OU=Sales,DC=qel,DC=test' -s base description"), "moved desks"));
}

TEST_F(AdDriverTest, ACancelEndsTheDirectoryRestoreAtOnce) {
  answers_ = {RS_ANSWER_STOP};
  name(u"OU=Sales,DC=qel,DC=test");
  name(u"CN=Users,DC=qel,DC=test");
  EXPECT_EQ(psADRestore(&obj_, spec_), RC_ABORT_BY_CLIENT);
  // The single event is the question about OU=Sales itself: neither the objects below it nor the
  // second name are reached.
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(AdDriverTest, AMissingNameIsToldByItsMessageNotAsAFailedObject) {
  name(u"OU=Nowhere,DC=qel,DC=test");
  // The reason comes back as the return code, and no RS_MSG_AD_FAILED is sent, since no object was
  // found that could have failed.
  EXPECT_EQ(psADRestore(&obj_, spec_), RC_AD_NO_SUCH_OBJECT);
  EXPECT_TRUE(of(RS_MSG_AD_FAILED).empty());
}

TEST_F(AdDriverTest, TombstonesComeBackOnceAndDeletedParentsFirst) {
  name(u"CN=Ann");
  name(u"DC=qel,DC=test");
  // One answer is enough: by name the newer Ann comes back unasked, and the only question is about
  // the older one, met later in the subtree of the domain.
  answers_ = {RS_ANSWER_SKIP};
  EXPECT_EQ(psTombstoneRestore(&obj_, spec_), 0);
  std::vector<std::string> restored;
  for (const Event& e : of(RS_MSG_AD_RESTORED)) restored.push_back(e.name);
  // Ann once by name; in the subtree the older Ann finds the name taken.
  ASSERT_GE(restored.size(), 3u);
  EXPECT_EQ(restored[0], "cn=ann,ou=sales,dc=qel,dc=test");
  EXPECT_EQ(std::count(restored.begin(), restored.end(), "cn=ann,ou=sales,dc=qel,dc=test"), 1);
  auto gone = std::find(restored.begin(), restored.end(), "ou=gone,dc=qel,dc=test");
  auto eve = std::find(restored.begin(), restored.end(), "cn=eve,ou=gone,dc=qel,dc=test");
  ASSERT_NE(gone, restored.end());
  ASSERT_NE(eve, restored.end());
  // Compares positions in the event order. Eve can't be created before the parent that holds her,
  // so OU=Gone must come first.
  EXPECT_LT(gone, eve);
  EXPECT_EQ(of(RS_MSG_AD_EXISTS).size(), 1u);
  // The surname tells the two Anns apart and shows that the skipped older one did not overwrite
  // the newer.
  EXPECT_TRUE(has(live_->search("-b 'CN=Ann,OU=Sales,DC=qel,DC=test' -s base sn"), "sn: Newer"));
}

TEST_F(AdDriverTest, ACancelInTheTombstoneRestoreEndsOnlyThatName) {
  name(u"CN=Ann");
  name(u"CN=Ann");
  // The first name raises no question, so this answer is still in the queue when the second one
  // finds Ann in place.
  answers_ = {RS_ANSWER_STOP};
  EXPECT_EQ(psTombstoneRestore(&obj_, spec_), RC_ABORT_BY_CLIENT);
  // The first name brings Ann back; the second finds her there and is
  // cancelled at its first object.
  EXPECT_EQ(of(RS_MSG_AD_RESTORED).size(), 1u);
  EXPECT_EQ(of(RS_MSG_AD_EXISTS).size(), 1u);
}

}  // namespace ad_driver_test

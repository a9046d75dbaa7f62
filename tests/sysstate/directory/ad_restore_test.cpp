// Enumeration, tombstones, memberships and the restore of single objects:
// a live slapd (the own domain) and a second one standing for the snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "operation/progress/rest_status_record.h"
#include "restore/control/rest_obj.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"
#include "sysstate/directory/ad_adaptor.h"

namespace ad_restore_test {

using qeltest::SlapdFixture;

// Makes DNs comparable as plain strings, as servers may return them in another case. The unsigned
// char parameter keeps std::tolower from getting negative values.
std::string lowerOf(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
// Shows null as a text of its own, so a missing string is told from an empty one and can be
// printed in a failure.
std::string u8(const qsChar* s) { return s == nullptr ? "<null>" : host::toUtf8(s); }
bool has(const std::string& hay, const std::string& needle) {
  return lowerOf(hay).find(lowerOf(needle)) != std::string::npos;
}

// What the status callback was told.
struct Told {
  int event;
  int result;
  std::string name;
};
// The callback has no view of the fixture and writes through this pointer. While it is null,
// events are dropped.
std::vector<Told>* g_told = nullptr;
// Answers each event with RS_ANSWER_GO_ON, so none of these tests cancels or skips through the
// callback.
int recordEvent(int msgType, RestStatusInfo* info, void*, int result, uint32_t, uint32_t, double, int) {
  if (g_told != nullptr) g_told->push_back({msgType, result, u8(info->objectText)});
  return RS_ANSWER_GO_ON;
}

// A pool-backed output list, destroyed with its pool.
struct PoolList {
  PoolList() {
    pool = mpCreate(4, __FILE__, __LINE__);
    // The list is made in the pool, so the pool has to exist first, and destroying it ends the
    // list too.
    list = qsListCreate(nullptr, pool);
  }
  ~PoolList() { mpDestroy(pool, __FILE__, __LINE__); }
  // The nodes hold untyped pointers, so the reader must match the method that filled the list:
  // this one suits EnumerateTombstoneSubtree, entries() the other enumerations. A wrong choice is
  // not noticed by the compiler.
  std::vector<std::string> strings() {
    std::vector<std::string> out;
    for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
      out.push_back(u8(static_cast<qsChar*>(n->data)));
    }
    return out;
  }
  // The pointers lead to the listed entries themselves, so they may be used only while this
  // PoolList lives.
  std::vector<ADObjectEntry*> entries() {
    std::vector<ADObjectEntry*> out;
    for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
      out.push_back(static_cast<ADObjectEntry*>(n->data));
    }
    return out;
  }
  int pool;
  qsLinkedList* list;
};

// ad_ works on the live domain, which the tests change, so each test gets a fresh server. src_
// reads the snapshot; since no test writes to that server, one instance serves the whole suite and
// saves a start for each test.
class AdRestoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { snapshot_ = new SlapdFixture(); }
  static void TearDownTestSuite() {
    delete snapshot_;
    snapshot_ = nullptr;
  }
  void SetUp() override {
    SlapdFixture::Options o;
    // The own domain's identity may write everything but telephoneNumber.
    o.externalIdentity = "CN=Operator,DC=qel,DC=test";
    // slapd applies the first rule whose target fits, so the one for telephoneNumber must come
    // before the general one.
    o.accessRules =
        "access to attrs=telephoneNumber by * read\n"
        "access to * by dn.exact=\"CN=Operator,DC=qel,DC=test\" write by * read\n";
    live_ = std::make_unique<SlapdFixture>(o);
    ASSERT_TRUE(live_->ok()) << live_->error();
    ASSERT_TRUE(snapshot_->ok()) << snapshot_->error();
    std::ifstream a(live_->caFile()), b(snapshot_->caFile());
    // There is one trust file for the process but two servers, each with its own CA file, so both
    // are joined into a single file. It must be set before the adaptors below connect.
    std::string bundle = std::string(std::istreambuf_iterator<char>(a), {}) +
                         std::string(std::istreambuf_iterator<char>(b), {});
    dir_.write("cas.pem", bundle);
    host::ads::setTrustFile(dir_.file("cas.pem"));
    host::ads::setOwnDomainUri(live_->ldapiUri());
    int rc = -1;
    // Without a server name the adaptor goes to the own domain, so the URI must be set by then.
    ad_ = std::make_unique<ADAdaptor>(&rc);
    ASSERT_EQ(rc, 0);
    src_ = std::make_unique<ADAdaptor>(snapshot_->server().c_str(), SlapdFixture::adminDn().c_str(),
                                       SlapdFixture::adminPassword().c_str(), &rc);
    ASSERT_EQ(rc, 0);
    g_told = &told_;
    info_ = RestStatusInfo{};
    // The warnings' texts come from the message repository.
    nlsCreateObject(nullptr, 0);
    const char* build = std::getenv("QEL_BUILD_DIR");
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit,
                               (std::string(build != nullptr ? build : ".") + "/generated").c_str(), nullptr),
              0);
  }
  void TearDown() override {
    nlsTerm();
    nlsFreeObject();
    g_told = nullptr;
    // The adaptors go before the settings they were opened with are cleared, and before the
    // fixture's members, the live server among them, are destroyed.
    src_.reset();
    ad_.reset();
    host::ads::setOwnDomainUri("");
    host::ads::setTrustFile("");
  }

  static SlapdFixture* snapshot_;
  std::unique_ptr<SlapdFixture> live_;
  std::unique_ptr<ADAdaptor> ad_, src_;
  qeltest::TempDir dir_;
  std::vector<Told> told_;
  RestStatusInfo info_{};
};
SlapdFixture* AdRestoreTest::snapshot_ = nullptr;

TEST_F(AdRestoreTest, EnumerationListsParentsBeforeChildrenAndLeavesOutSystemObjects) {
  PoolList sub;
  // The last argument sets the depth: 2 takes the base and all below it, 1 just its direct
  // children.
  ASSERT_EQ(src_->EnumerateAD(u"OU=Sales,DC=qel,DC=test", false, sub.list, 2), 0);
  std::vector<std::string> dns;
  for (ADObjectEntry* e : sub.entries()) dns.push_back(lowerOf(u8(e->distinguishedName)));
  ASSERT_EQ(dns.size(), 5u);
  EXPECT_EQ(dns[0], "ou=sales,dc=qel,dc=test");
  auto at = [&](const std::string& dn) { return std::find(dns.begin(), dns.end(), dn) - dns.begin(); };
  EXPECT_LT(at("ou=east,ou=sales,dc=qel,dc=test"), at("cn=carol,ou=east,ou=sales,dc=qel,dc=test"));
  EXPECT_EQ(u8(sub.entries()[0]->displayName), "Sales");

  PoolList top;
  ASSERT_EQ(src_->EnumerateAD(u"DC=qel,DC=test", false, top.list, 1), 0);
  std::vector<std::string> children;
  for (ADObjectEntry* e : top.entries()) children.push_back(lowerOf(u8(e->objectName)));
  // Sorted, because a parent's place before its children is promised but no order among siblings.
  std::sort(children.begin(), children.end());
  EXPECT_EQ(children, (std::vector<std::string>{"cn=users,dc=qel,dc=test", "ou=sales,dc=qel,dc=test"}));

  PoolList domain, none;
  // Without a DN the list holds the domain alone, although the depth asks for a whole subtree.
  ASSERT_EQ(src_->EnumerateAD(nullptr, false, domain.list, 2), 0);
  ASSERT_EQ(domain.entries().size(), 1u);
  EXPECT_EQ(lowerOf(u8(domain.entries()[0]->objectName)), "dc=qel,dc=test");
  EXPECT_EQ(src_->EnumerateAD(u"CN=Nobody,DC=qel,DC=test", false, none.list, 0), RC_AD_NO_SUCH_OBJECT);
  EXPECT_EQ(src_->EnumerateAD(u"x", false, nullptr, 0), RC_INVALID_PARM);
}

// An entry carries two DNs: distinguishedName is where the tombstone lies now, objectName the DN
// it would take back. Both Anns share the second, so only the GUID within the first tells them
// apart.
TEST_F(AdRestoreTest, DeletedObjectsComeWithTheDnTheyTakeBackNewestFirst) {
  PoolList anns;
  ASSERT_EQ(ad_->EnumerateDeletedObjects(u"CN=Ann", false, anns.list, nullptr), 0);
  auto e = anns.entries();
  ASSERT_EQ(e.size(), 2u);
  for (ADObjectEntry* x : e) {
    EXPECT_EQ(lowerOf(u8(x->objectName)), "cn=ann,ou=sales,dc=qel,dc=test");
    EXPECT_EQ(x->displayName, nullptr);
  }
  EXPECT_NE(u8(e[0]->distinguishedName).find("000000000011"), std::string::npos) << "the newer one first";
  PoolList below, elsewhere, eve;
  // A DN instead of a name selects the tombstones that used to lie below it.
  EXPECT_EQ(ad_->EnumerateDeletedObjects(u"OU=Sales,DC=qel,DC=test", false, below.list, nullptr), 0);
  EXPECT_EQ(below.entries().size(), 2u);
  // OU=East exists but has lost no object; an empty result is reported as RC_AD_NO_SUCH_OBJECT,
  // not as success with an empty list.
  EXPECT_EQ(ad_->EnumerateDeletedObjects(u"OU=East,OU=Sales,DC=qel,DC=test", false, elsewhere.list, nullptr),
            RC_AD_NO_SUCH_OBJECT);
  // Under a deleted parent: the new DN follows the parent's.
  ASSERT_EQ(ad_->EnumerateDeletedObjects(u"CN=Eve", false, eve.list, nullptr), 0);
  ASSERT_EQ(eve.entries().size(), 1u);
  EXPECT_EQ(lowerOf(u8(eve.entries()[0]->objectName)), "cn=eve,ou=gone,dc=qel,dc=test");
}

TEST_F(AdRestoreTest, TombstoneSubtreesListDeletedParentsFirst) {
  PoolList all;
  ASSERT_EQ(ad_->EnumerateTombstoneSubtree(u"DC=qel,DC=test", all.list), 0);
  auto pairs = all.strings();
  // The list is flat, with a tombstone's DN followed by its new DN: two Anns, OU=Gone and Eve make
  // four pairs, hence eight strings.
  ASSERT_EQ(pairs.size(), 8u);
  auto pos = [&](const std::string& newDn) {
    // The new DNs stand at the odd indexes, so the search starts at 1 and goes by two.
    for (size_t i = 1; i < pairs.size(); i += 2) {
      if (lowerOf(pairs[i]) == newDn) return static_cast<long>(i);
    }
    return -1L;
  };
  EXPECT_LT(pos("ou=gone,dc=qel,dc=test"), pos("cn=eve,ou=gone,dc=qel,dc=test"));
  // A missing OU=Gone would give -1 and pass the order check above, so its presence needs a check
  // of its own.
  EXPECT_GE(pos("ou=gone,dc=qel,dc=test"), 0);
  PoolList sales, nothing;
  ASSERT_EQ(ad_->EnumerateTombstoneSubtree(u"OU=Sales,DC=qel,DC=test", sales.list), 0);
  EXPECT_EQ(sales.strings().size(), 4u);  // the two Anns, no pair for the live OU
  EXPECT_EQ(ad_->EnumerateTombstoneSubtree(u"OU=East,OU=Sales,DC=qel,DC=test", nothing.list), RC_AD_NO_SUCH_OBJECT);
  EXPECT_TRUE(nothing.strings().empty());
}

TEST_F(AdRestoreTest, TombstonePathBringsADeletedParentBackFirst) {
  // The doubled backslash puts the DN's own escape \0A into the string, the line feed that stands
  // in a deleted object's name before DEL: and the GUID.
  const std::u16string eve = u"CN=Eve\\0ADEL:6f1f7c41-2b0e-4d55-9a01-000000000014,CN=Deleted Objects,DC=qel,DC=test";
  // Brings back what lies above the object, here OU=Gone with one event, but not the object
  // itself. Eve follows only with ReanimateTombstone, which needs her parent in place.
  ASSERT_EQ(ad_->MakeTombstonePath(eve.c_str(), recordEvent, &info_, nullptr), 0);
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0].event, RS_MSG_AD_RESTORED);
  EXPECT_EQ(lowerOf(told_[0].name), "ou=gone,dc=qel,dc=test");
  EXPECT_TRUE(has(live_->search("-b 'OU=Gone,DC=qel,DC=test' -s base ou"), "ou: Gone"));
  EXPECT_EQ(ad_->ReanimateTombstone(eve.c_str(), u"CN=Eve,OU=Gone,DC=qel,DC=test"), 0);
  EXPECT_TRUE(has(live_->search("-b 'CN=Eve,OU=Gone,DC=qel,DC=test' -s base sn"), "sn: Gone"));
  // An empty DN is thrown as an int, not returned.
  EXPECT_THROW(ad_->MakeTombstonePath(u"", recordEvent, &info_, nullptr), int);
}

TEST_F(AdRestoreTest, AMissingSubtreeComesBackParentFirstWithItsMemberships) {
  // Carol is taken out of the group and deleted before OU=East, since an entry with children can't
  // be deleted.
  ASSERT_EQ(live_->modify("dn: CN=SalesTeam,OU=Sales,DC=qel,DC=test\nchangetype: modify\n"
                          "delete: member\nmember: CN=Carol,OU=East,OU=Sales,DC=qel,DC=test\n-\n\n"
                          "dn: CN=Carol,OU=East,OU=Sales,DC=qel,DC=test\nchangetype: delete\n\n"
                          "dn: OU=East,OU=Sales,DC=qel,DC=test\nchangetype: delete\n"),
            0);
  ASSERT_FALSE(ad_->ObjectExists(u"OU=East,OU=Sales,DC=qel,DC=test"));
  // Only Carol is named; her missing parent is created from the snapshot on the way.
  EXPECT_EQ(ad_->RestoreObject(u"CN=Carol,OU=East,OU=Sales,DC=qel,DC=test", src_.get(), recordEvent, &info_, nullptr),
            0);
  EXPECT_TRUE(ad_->ObjectExists(u"OU=East,OU=Sales,DC=qel,DC=test"));
  std::string carol = live_->search("-b 'CN=Carol,OU=East,OU=Sales,DC=qel,DC=test' -s base sn memberOf");
  EXPECT_TRUE(has(carol, "sn: Singer")) << carol;
  EXPECT_TRUE(has(carol, "memberOf: cn=SalesTeam,ou=Sales,dc=qel,dc=test")) << carol;
  EXPECT_TRUE(has(live_->search("-b 'CN=SalesTeam,OU=Sales,DC=qel,DC=test' -s base member"),
                  "member: cn=Carol,ou=East,ou=Sales,dc=qel,dc=test"));
  // Unlike MakeTombstonePath, the restore of a single object tells the callback nothing about the
  // parent it created.
  EXPECT_TRUE(told_.empty());
}

TEST_F(AdRestoreTest, AnExistingObjectIsUpdatedInPlaceAndARefusedWriteKeepsTheOldValue) {
  // Sets up one difference of each kind: a changed value, an added attribute, a value that can't
  // be written back, a lost membership and a new one. memberOf is written as well, so that both
  // ends of the Guests membership agree beforehand.
  ASSERT_EQ(live_->modify("dn: CN=Alice,CN=Users,DC=qel,DC=test\nchangetype: modify\n"
                          "replace: description\ndescription: changed since\n-\n"
                          "add: title\ntitle: not in the snapshot\n-\n"
                          "replace: telephoneNumber\ntelephoneNumber: 555-9999\n-\n\n"
                          "dn: CN=Admins,CN=Users,DC=qel,DC=test\nchangetype: modify\n"
                          "delete: member\n-\n\n"
                          "dn: CN=Guests,CN=Users,DC=qel,DC=test\nchangetype: modify\n"
                          "add: member\nmember: CN=Alice,CN=Users,DC=qel,DC=test\n-\n\n"
                          "dn: CN=Alice,CN=Users,DC=qel,DC=test\nchangetype: modify\n"
                          "replace: memberOf\nmemberOf: CN=Guests,CN=Users,DC=qel,DC=test\n-\n"),
            0);
  // The code reports the one refused attribute; the other changes are made all the same, as the
  // checks below show.
  EXPECT_EQ(ad_->RestoreObject(u"CN=Alice,CN=Users,DC=qel,DC=test", src_.get(), recordEvent, &info_, nullptr),
            RC_AD_ATTRS_FAILED);
  std::string alice = live_->search("-b 'CN=Alice,CN=Users,DC=qel,DC=test' -s base description title "
                                    "telephoneNumber memberOf");
  EXPECT_TRUE(has(alice, "description: first user")) << alice;
  // An attribute that the snapshot's object does not have is removed, not left standing.
  EXPECT_FALSE(has(alice, "title:")) << alice;
  EXPECT_TRUE(has(alice, "telephoneNumber: 555-9999")) << alice;
  EXPECT_TRUE(has(alice, "memberOf: cn=Admins")) << alice;
  EXPECT_FALSE(has(alice, "cn=Guests")) << alice;
  EXPECT_TRUE(has(live_->search("-b 'CN=Admins,CN=Users,DC=qel,DC=test' -s base member"), "cn=Alice"));
  // Memberships are brought to the snapshot's state in both directions: Alice returns to Admins
  // and leaves Guests, in the groups' own member lists too.
  EXPECT_FALSE(has(live_->search("-b 'CN=Guests,CN=Users,DC=qel,DC=test' -s base member"), "cn=Alice"));
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0].event, RS_MSG_TEXT);
  EXPECT_EQ(told_[0].result, RC_AD_ATTRS_FAILED);
}

TEST_F(AdRestoreTest, BadArgumentsAreRefusedBeforeTheDirectoryIsAsked) {
  // A DN of a single part has no parent in which the object could be created.
  EXPECT_EQ(ad_->RestoreObject(u"DC=test", src_.get(), recordEvent, &info_, nullptr), RC_INVALID_PARM);
  EXPECT_EQ(ad_->RestoreObject(u"", src_.get(), recordEvent, &info_, nullptr), RC_INVALID_PARM);
  EXPECT_EQ(ad_->RestoreObject(u"CN=x,DC=qel,DC=test", nullptr, recordEvent, &info_, nullptr), RC_INVALID_PARM);
  // RestoreObject returns its code, but the two membership methods throw theirs, so a caller has
  // to catch an int.
  EXPECT_THROW(ad_->RestoreUserMembership(u"CN=Alice,CN=Users,DC=qel,DC=test", nullptr, nullptr, false), int);
  EXPECT_THROW(ad_->RestoreGroupMembership(u"CN=Admins,CN=Users,DC=qel,DC=test", nullptr, false), int);
  EXPECT_TRUE(told_.empty());
}

}  // namespace

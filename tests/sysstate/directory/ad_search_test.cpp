// The directory adaptor against a private slapd: the connection check,
// exclusions and display names, the tombstone and live searches and the
// rendering of their rows, and the single-object operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "support/slapd_fixture.h"
#include "sysstate/directory/ad_adaptor.h"

namespace ad_search_test {

using qeltest::SlapdFixture;

// Going through unsigned char matters: std::tolower is undefined for negative values, which a
// UTF-8 byte above 127 would be as a plain char. DNs are compared through this because their case
// is not significant.
std::string lowerOf(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
// Null becomes a visible "<null>", so it is told apart from an empty text in comparisons and
// failure messages.
std::string u8(const qsChar* s) { return s == nullptr ? "<null>" : host::toUtf8(s); }

// Runs f and returns the int it threw, or 0 when it returned normally. Exceptions of another type
// are not caught and reach the test.
template <typename F>
int thrownBy(F f) {
  try {
    f();
  } catch (int code) {
    return code;
  }
  return 0;
}

// One result row. attrs holds shallow copies made before the list is destroyed, so read only kind,
// count and intValue from them and take texts and dates from the fixture's side tables. order
// keeps the list order, which the map loses.
struct Row {
  std::string dn;
  std::map<std::string, ADAttrValue> attrs;
  std::vector<std::string> order;
};

// The server is started once for the suite, so what one test writes is still there for the next;
// the adaptor and the side tables are new for each test.
class AdSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { slapd_ = new SlapdFixture(); }
  static void TearDownTestSuite() {
    delete slapd_;
    slapd_ = nullptr;
  }
  // The URI and trust file are set before the adaptor is built, because its constructor already
  // reports the connection's result in rc. Starting from -1 makes a constructor that leaves rc
  // untouched fail the assertion.
  void SetUp() override {
    ASSERT_TRUE(slapd_->ok()) << slapd_->error();
    host::ads::setOwnDomainUri(slapd_->ldapiUri());
    host::ads::setTrustFile(slapd_->caFile());
    int rc = -1;
    ad_ = new ADAdaptor(&rc);
    ASSERT_EQ(rc, 0);
  }
  // The host::ads settings are not part of the fixture object, so they are reset here, once the
  // adaptor is gone.
  void TearDown() override {
    delete ad_;
    host::ads::setOwnDomainUri("");
    host::ads::setTrustFile("");
  }

  // Reads every row of a started search (attribute texts copied out).
  std::vector<Row> drain(ADSearch* s) {
    std::vector<Row> rows;
    for (;;) {
      qsLinkedList* list = nullptr;
      qsChar* dn = ad_->SearchNext(s->search, s->handle, 0, &list);
      // The end of the results is a null DN together with a null list. For a row, both belong to
      // the caller: the DN goes to StrFree and the list to qsListDestroy.
      if (dn == nullptr && list == nullptr) break;
      Row r;
      r.dn = u8(dn);
      StrFree(dn);
      // getNext with a null node gives the first one, and with a node the one after it.
      for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
        auto* v = static_cast<ADAttrValue*>(n->data);
        r.order.push_back(u8(v->name));
        r.attrs[u8(v->name)] = *v;
        // Keep the texts: copy data out as UTF-8 in a side table.
        if (v->kind == AD_ATTR_TEXT) texts_[r.dn + "|" + u8(v->name)] = u8(static_cast<qsChar*>(v->data));
        // The length is given explicitly, count dates of kQsDateBytes each, since raw date bytes
        // may contain zeros that would end a C string.
        if (v->kind == AD_ATTR_DATES) dates_[r.dn + "|" + u8(v->name)] =
            std::string(static_cast<char*>(v->data), v->count * kQsDateBytes);
      }
      qsListDestroy(list);
      rows.push_back(r);
    }
    return rows;
  }
  // An attribute the row did not have reads as an empty text, because operator[] inserts one. The
  // DN part of the key keeps the case the server returned.
  std::string text(const Row& r, const std::string& attr) { return texts_[r.dn + "|" + attr]; }

  static SlapdFixture* slapd_;
  ADAdaptor* ad_ = nullptr;
  std::map<std::string, std::string> texts_, dates_;
};
SlapdFixture* AdSearchTest::slapd_ = nullptr;

TEST_F(AdSearchTest, ConnectionCheckLearnsTheDomain) {
  EXPECT_EQ(lowerOf(u8(ad_->domainDNText())), "dc=qel,dc=test");
  EXPECT_EQ(lowerOf(u8(ad_->deletedObjectsDNText())), "cn=deleted objects,dc=qel,dc=test");
  EXPECT_EQ(u8(ad_->ldapPathText()), "LDAP://");
  int rc = 0;
  // A failed check still leaves an object that can be called: ObjectExists answers false instead
  // of throwing.
  ADAdaptor unreachable("127.0.0.1:1", "CN=Admin,DC=qel,DC=test", "pw", &rc);
  EXPECT_EQ(rc, RC_AD_NOT_REACHED);
  EXPECT_FALSE(unreachable.ObjectExists(u"DC=qel,DC=test"));
  ADAdaptor nullServer(nullptr, "u", "p", &rc);
  EXPECT_EQ(rc, RC_NO_MEMORY);
}

// CN=Systemic shows that a whole name component must match, not its beginning, and the lower-case
// dc= shows that case is ignored. An entry below an excluded container is excluded with it.
TEST_F(AdSearchTest, ExclusionsAndDisplayNamesFollowTheDomain) {
  struct Excl {
    const char16_t* dn;
    bool excluded;
  } excl[] = {
      {u"CN=System,dc=qel,dc=test", true},
      {u"CN=Policy,CN=System,DC=qel,DC=test", true},
      {u"OU=Domain Controllers,DC=qel,DC=test", true},
      {u"CN=DC1,OU=Domain Controllers,DC=qel,DC=test", true},
      {u"CN=Users,DC=qel,DC=test", false},
      {u"CN=Systemic,DC=qel,DC=test", false},
  };
  for (const Excl& e : excl) EXPECT_EQ(ad_->isExcluded(e.dn), e.excluded) << u8(e.dn);
  EXPECT_EQ(thrownBy([&] { ad_->isExcluded(u""); }), RC_INVALID_PARM);

  // The name is the value of the first component with escapes removed, so the escaped comma does
  // not end it: "CN=John\, Jr.,OU=x" gives "John, Jr.". A tombstone's name stops before its
  // \0ADEL: mark. Below Deleted Objects a name without that mark is refused, as is a first
  // component without an equals sign.
  struct Disp {
    const char16_t* dn;
    const char16_t* name;  // null: 109
  } disp[] = {
      {u"CN=John\\, Jr.,OU=x,DC=y", u"John, Jr."},
      {u"CN=John\\0ADEL:6f1f7c41-2b0e-4d55-9a01-000000000011,CN=Deleted Objects,DC=qel,DC=test", u"John"},
      {u"CN=John,CN=Deleted Objects,DC=qel,DC=test", nullptr},
      {u"Nothing,DC=x", nullptr},
      {u"OU=Sales", u"Sales"},
  };
  for (const Disp& d : disp) {
    qsChar* name = nullptr;
    int code = thrownBy([&] { name = ad_->GetDisplayName(d.dn); });
    if (d.name == nullptr) {
      EXPECT_EQ(code, RC_INVALID_PARM) << u8(d.dn);
    } else {
      EXPECT_EQ(u8(name), u8(d.name));
    }
    StrFree(name);
  }
  // The container itself is no tombstone; only what lies below it is, in whatever case the DN is
  // written.
  EXPECT_FALSE(ad_->isTombstoneDN(ad_->deletedObjectsDNText()));
  EXPECT_TRUE(ad_->isTombstoneDN(u"CN=x,cn=deleted objects,DC=QEL,DC=test"));
}

// Null and empty both ask for all tombstones. A name can match several, as with the two deleted
// Anns, while a GUID in braces matches one, in upper or lower case.
TEST_F(AdSearchTest, TombstoneSearchesByNameGuidOrAll) {
  struct Case {
    const char16_t* arg;
    size_t rows;
  } cases[] = {
      {nullptr, 4},
      {u"", 4},
      {u"CN=Ann\\0ADEL:*", 2},
      {u"cn=Eve\\0ADEL:*", 1},
      {u"CN=Nobody\\0ADEL:*", 0},
      {u"{6F1F7C41-2B0E-4D55-9A01-000000000014}", 1},
      {u"{6f1f7c41-2b0e-4d55-9a01-000000000013}", 1},
  };
  for (const Case& c : cases) {
    ADSearch s{};
    ad_->SearchInitTombstone(&s, c.arg, false);
    auto rows = drain(&s);
    ad_->SearchClose(&s, nullptr, nullptr, 0);
    EXPECT_EQ(rows.size(), c.rows) << u8(c.arg);
    for (const Row& r : rows) {
      // The text is a backslash followed by 0ADEL:, not a NUL byte: \0A is how a DN escapes a line
      // feed, which stands between the old name and DEL: in a tombstone.
      EXPECT_NE(r.dn.find("\\0ADEL:"), std::string::npos) << r.dn;
      EXPECT_TRUE(r.attrs.count("lastKnownParent")) << r.dn;
    }
  }
  // A tombstone argument is one "attr=value"; a filter cannot be slipped in.
  for (const char16_t* bad : {u"{6F1F7C41", u"CN=Ann)(objectClass=*", u"CN=a=b", u"=x", u"(cn=x)", u"CN=",
                              u"CN=x,OU=y", u"CN=a+sn=b", u"c n=x", u"CN=x\\"}) {
    // In turn: an unclosed GUID, filter characters, a second equals sign, no attribute,
    // parentheses, no value, a second component, a multi-valued component, a space in the
    // attribute and a dangling backslash. Each must be refused before a search is opened, so there
    // is nothing to close.
    ADSearch s{};
    EXPECT_EQ(thrownBy([&] { ad_->SearchInitTombstone(&s, bad, false); }), RC_AD_BAD_SYNTAX) << u8(bad);
    EXPECT_EQ(s.search, nullptr);
  }
}

TEST_F(AdSearchTest, LiveRowsAreRenderedByColumnType) {
  // The double colon marks a base64 value in LDIF. The photo's bytes come back below as "1 2 255
  // ", decimal numbers each followed by a space.
  ASSERT_EQ(slapd_->modify("dn: CN=Dave\\, Jr.,CN=Users,DC=qel,DC=test\nchangetype: modify\n"
                           "replace: jpegPhoto\njpegPhoto:: AQL/\n-\n"
                           "replace: pwdLastSet\npwdLastSet: 133000000000000000\n-\n"),
            0);
  ADSearch s{};
  ad_->SearchInitLive(&s, u"(|(sAMAccountName=alice)(sAMAccountName=dave)(cn=SalesTeam)(cn=System))", true);
  auto rows = drain(&s);
  ad_->SearchClose(&s, nullptr, nullptr, 0);
  ASSERT_EQ(rows.size(), 4u);
  std::map<std::string, Row> byName;
  for (const Row& r : rows) {
    std::u16string dn = host::toUtf16(r.dn);
    // The first component is the key, so an escaped comma must not end it: Dave is found as
    // "cn=dave\, jr.". The offset is counted in UTF-16 units but cuts UTF-8 text, which agrees
    // only while these names are ASCII.
    const qsChar* comma = findUnescaped(dn.c_str(), u',');
    byName[lowerOf(r.dn.substr(0, comma == nullptr ? r.dn.size() : static_cast<size_t>(comma - dn.c_str())))] = r;
  }
  const Row& alice = byName["cn=alice"];
  EXPECT_EQ(lowerOf(alice.dn), "cn=alice,cn=users,dc=qel,dc=test");
  EXPECT_EQ(text(alice, "objectGUID"), "{6F1F7C41-2B0E-4D55-9A01-000000000003}");
  // 0 and the largest 64-bit value are no real times and are shown in hexadecimal.
  EXPECT_EQ(text(alice, "pwdLastSet"), "0x0");
  EXPECT_EQ(text(alice, "accountExpires"), "0x7FFFFFFFFFFFFFFF");
  EXPECT_EQ(text(alice, "description"), "first user");
  EXPECT_EQ(lowerOf(text(alice, "memberOf")), "cn=admins,cn=users,dc=qel,dc=test");
  // Asserted first because at() throws on a missing name.
  ASSERT_TRUE(alice.attrs.count("whenChanged"));
  EXPECT_EQ(alice.attrs.at("whenChanged").kind, AD_ATTR_DATES);
  EXPECT_EQ(alice.attrs.at("whenChanged").count, 1);
  EXPECT_EQ(dates_[alice.dn + "|whenChanged"].size(), kQsDateBytes);
  // The list is ordered by name without regard to case.
  std::vector<std::string> sorted = alice.order;
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return lowerOf(a) < lowerOf(b);
  });
  EXPECT_EQ(alice.order, sorted);

  const Row& dave = byName["cn=dave\\, jr."];
  EXPECT_EQ(text(dave, "jpegPhoto"), "1 2 255 ");
  // The value set above counts 100 ns steps since 1601 and falls in mid-2022, so it must be
  // rendered as a time. rfind from position 0 tests only whether the text begins with 0x.
  EXPECT_NE(text(dave, "pwdLastSet").rfind("0x", 0), 0u) << text(dave, "pwdLastSet");
  EXPECT_FALSE(text(dave, "pwdLastSet").empty());

  const Row& team = byName["cn=salesteam"];
  std::string members = lowerOf(text(team, "member"));
  // Several values are joined with semicolons into one text.
  EXPECT_EQ(members, "cn=bob,ou=sales,dc=qel,dc=test;cn=carol,ou=east,ou=sales,dc=qel,dc=test");

  const Row& system = byName["cn=system"];
  ASSERT_TRUE(system.attrs.count("isCriticalSystemObject"));
  EXPECT_EQ(system.attrs.at("isCriticalSystemObject").kind, AD_ATTR_BOOLEAN);
  EXPECT_EQ(system.attrs.at("isCriticalSystemObject").intValue, 1);

  // s was closed above and is reused; after both refusals its search must be null.
  EXPECT_EQ(thrownBy([&] { ad_->SearchInitLive(&s, u"", false); }), RC_INVALID_PARM);
  EXPECT_EQ(thrownBy([&] { ad_->SearchInitLive(&s, u"(cn=x", false); }), RC_AD_BAD_SYNTAX);
  EXPECT_EQ(s.search, nullptr);
}

// The last argument puts a value at the front: "Object Name" is added last and read at 0, while
// the others keep the order they were added in. A boolean travels in intValue with no data, even
// though a text was passed for it.
TEST_F(AdSearchTest, AddAttrValueKeepsKindsAndPlaces) {
  qsLinkedList* list = qsListCreate(freeAttrValueCallback, 0);
  qsDate d[3] = {};
  d[2].sec = 9;
  ADAdaptor::AddAttrValue(list, u"b", u"text", 0, host::ads::kAdsCaseIgnoreString, 1, 0, false);
  ADAdaptor::AddAttrValue(list, u"flag", u"BOOLEAN", 1, host::ads::kAdsBoolean, 1, 0, false);
  ADAdaptor::AddAttrValue(list, u"when", d, 0, host::ads::kAdsUtcTime, 3, 0, false);
  ADAdaptor::AddAttrValue(list, u"Object Name", u"CN=x", 0, host::ads::kAdsCaseIgnoreString, 1, 0, true);
  ASSERT_EQ(list->count(list), 4);
  auto at = [&](int i) { return static_cast<ADAttrValue*>(list->getAt(list, i)->data); };
  EXPECT_EQ(u8(at(0)->name), "Object Name");
  EXPECT_EQ(at(1)->kind, AD_ATTR_TEXT);
  EXPECT_EQ(at(2)->kind, AD_ATTR_BOOLEAN);
  EXPECT_EQ(at(2)->intValue, 1);
  EXPECT_EQ(at(2)->data, nullptr);
  EXPECT_EQ(at(3)->kind, AD_ATTR_DATES);
  EXPECT_EQ(at(3)->count, 3);
  // Byte 20 holds the seconds of the third date, so this check reaches beyond the first two.
  EXPECT_EQ(static_cast<uint8_t*>(at(3)->data)[20], 9);
  qsListDestroy(list);
}

TEST_F(AdSearchTest, SingleObjectOperationsAnswerTheDirectorysCodes) {
  using namespace host::ads;
  EXPECT_TRUE(ad_->ObjectExists(u"CN=Alice,CN=Users,DC=qel,DC=test"));
  EXPECT_FALSE(ad_->ObjectExists(u"CN=Nobody,CN=Users,DC=qel,DC=test"));
  ad_->GetDeletedObjectsContainer();
  // The second call finds the container already there and must not throw either.
  ad_->GetDeletedObjectsContainer();

  AdsValue cls{kAdsCaseIgnoreString, u"organizationalUnit", {}, false, 0, 0, {}, {}};
  AdsAttrInfo ou{u"objectClass", kAdsAttrUpdate, kAdsCaseIgnoreString, {cls}};
  EXPECT_EQ(ad_->CreateObject(u"DC=qel,DC=test", u"OU=Sales", &ou, 1), RC_AD_OBJECT_EXISTS);
  EXPECT_EQ(ad_->CreateObject(u"", u"OU=X", &ou, 1), RC_INVALID_PARM);
  // The remaining steps work on this entry, and the last of them removes it, so the shared server
  // keeps no trace of it.
  ASSERT_EQ(ad_->CreateObject(u"DC=qel,DC=test", u"OU=Temp", &ou, 1), 0);
  // Sales still has entries below it, such as Bob, and LDAP deletes only leaf entries.
  EXPECT_EQ(ad_->DeleteObject(u"OU=Sales,DC=qel,DC=test"), RC_AD_REFUSED);

  // A refused object class is ignored only under its exact name.
  AdsValue other{kAdsCaseIgnoreString, u"container", {}, false, 0, 0, {}, {}};
  AdsAttrInfo change{u"objectClass", kAdsAttrUpdate, kAdsCaseIgnoreString, {other}};
  EXPECT_EQ(ad_->ModifyObjectAttr(u"OU=Temp,DC=qel,DC=test", &change, 1), 0);
  // LDAP ignores case in attribute names, so the server is asked for the same change as before;
  // only the adaptor's own comparison tells the two calls apart.
  change.name = u"objectclass";
  EXPECT_NE(ad_->ModifyObjectAttr(u"OU=Temp,DC=qel,DC=test", &change, 1), 0);
  AdsAttrInfo gone{u"description", kAdsAttrClear, kAdsCaseIgnoreString, {}};
  EXPECT_EQ(ad_->ModifyObjectAttr(u"OU=Temp,DC=qel,DC=test", &gone, 1), RC_AD_NO_SUCH_ATTRIBUTE);
  EXPECT_EQ(ad_->DeleteObject(u"OU=Temp,DC=qel,DC=test"), 0);
  EXPECT_EQ(ad_->DeleteObject(u"OU=Temp,DC=qel,DC=test"), RC_AD_NO_SUCH_OBJECT);

  const char16_t* eve = u"CN=Eve\\0ADEL:6f1f7c41-2b0e-4d55-9a01-000000000014,CN=Deleted Objects,DC=qel,DC=test";
  EXPECT_EQ(ad_->ReanimateTombstone(eve, u""), RC_INVALID_PARM);
  EXPECT_EQ(ad_->ReanimateTombstone(eve, u"CN=Bob,OU=Sales,DC=qel,DC=test"), RC_AD_OBJECT_EXISTS);
  // Asks the server directly, past the adaptor: after the refused calls the tombstone must still
  // be there with its attributes.
  EXPECT_NE(slapd_->search("-b 'CN=Deleted Objects,DC=qel,DC=test' -s one '(sn=Gone)' sn").find("Gone"),
            std::string::npos);
}

}  // namespace

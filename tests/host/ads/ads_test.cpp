// The directory service interfaces against a private slapd: binds, the root
// DSE, objects, containers, memberships, writes, paged and typed searches,
// tombstones, and the plain LDAP session.
#include "host/ads/ads.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ldap.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/utf.h"
#include "support/slapd_fixture.h"

namespace host::ads {
namespace {

using qeltest::SlapdFixture;

// Checks the directory interfaces against a running LDAP server and compares what they return with
// what the server holds. One slapd serves the whole AdsTest suite, so its entries are shared
// state, and a test that writes has to put them back or the counts and lookups of others change.
// In the fixture, open gives an object that the caller must release, and rows takes a search
// through preferences, execution, rows, columns and close. Distinguished names are mostly compared
// in lower case through lowerOf. The two table tests at the start need no server.
std::string lowerOf(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The server starts once for the suite, while the domain address and trust file are set again for
// each test, because one test replaces the trust file.
class AdsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { slapd_ = new SlapdFixture(); }
  static void TearDownTestSuite() {
    delete slapd_;
    slapd_ = nullptr;
  }
  void SetUp() override {
    // Checked here and not where the server is started, so each test fails with the fixture's own
    // error text if slapd did not come up.
    ASSERT_TRUE(slapd_->ok()) << slapd_->error();
    setOwnDomainUri(slapd_->ldapiUri());
    setTrustFile(slapd_->caFile());
    coInitialize(nullptr);
  }
  void TearDown() override {
    coUninitialize();
    setOwnDomainUri("");
    setTrustFile("");
  }

  // Opens dn without a name or password and returns the interface asked for. On failure the result
  // is null and hrOut has the code; on success the caller holds a reference and must call release.
  DirObject* open(const std::string& dn, const Guid& iid = kIID_IADs, HRESULT* hrOut = nullptr) {
    void* out = nullptr;
    HRESULT hr = adsOpenObject(toUtf16("LDAP://" + dn).c_str(), nullptr, nullptr, kAdsSecureAuthentication, iid,
                               &out);
    if (hrOut != nullptr) *hrOut = hr;
    return static_cast<DirObject*>(out);
  }

  // Tests look columns up with operator[], so a missing attribute gives an empty column, and the
  // values.at(0) that follows throws and fails the test.
  struct Row {
    std::map<std::string, SearchColumn> columns;
  };
  // Runs a search and gives its rows.
  std::vector<Row> rows(DirObject* base, const std::u16string& filter, std::vector<SearchPref> prefs,
                        const std::vector<std::u16string>& attrs, bool all, HRESULT* hrOut = nullptr) {
    std::vector<Row> out;
    // The preferences are set on the object, not on a search handle, so they have to be in place
    // before executeSearch.
    EXPECT_EQ(base->setSearchPreference(prefs.data(), static_cast<uint32_t>(prefs.size())), kS_OK);
    std::vector<const char16_t*> names;
    // These pointers borrow the strings in attrs, which must stay alive until the search has
    // started.
    for (const auto& a : attrs) names.push_back(a.c_str());
    SearchHandle h = nullptr;
    // A null name list with the count -1 asks for all attributes; otherwise the count is that of
    // the names given.
    HRESULT hr = base->executeSearch(filter.c_str(), all ? nullptr : names.data(),
                                     all ? static_cast<uint32_t>(-1) : static_cast<uint32_t>(names.size()), &h);
    // The caller gets the result of starting the search; codes from reading rows later are not
    // passed on.
    if (hrOut != nullptr) *hrOut = hr;
    if (hrFailed(hr)) return out;
    while ((hr = base->getNextRow(h)) == kS_OK) {
      Row row;
      std::u16string name;
      while (base->getNextColumnName(h, &name) == kS_OK) {
        SearchColumn c;
        EXPECT_EQ(base->getColumn(h, name.c_str(), &c), kS_OK);
        // Columns are copied into the row under their UTF-8 names, so the rows can be read after
        // the handle is closed.
        row.columns[toUtf8(name)] = c;
      }
      out.push_back(row);
    }
    // Shows that the loop stopped at the end of the results. An error halfway would otherwise look
    // like a short answer.
    EXPECT_EQ(hr, kS_ADS_NOMORE_ROWS);
    base->closeSearchHandle(h);
    return out;
  }

  static SlapdFixture* slapd_;
};
SlapdFixture* AdsTest::slapd_ = nullptr;

// Different LDAP codes may share one Win32 error: wrong credentials and a demand for
// confidentiality both give 1326. The last row uses a code outside the table to check the
// fallback, 8341.
TEST(AdsLdapTable, ResultCodesGiveTheWin32ErrorsOfTheirMeaning) {
  struct Case {
    int ldap;
    uint32_t win32;
  } cases[] = {
      {LDAP_SUCCESS, 0},
      {LDAP_NO_SUCH_OBJECT, 8240},
      {LDAP_INVALID_DN_SYNTAX, 8242},
      {LDAP_NO_SUCH_ATTRIBUTE, 8202},
      {LDAP_OBJECT_CLASS_VIOLATION, 8212},
      {LDAP_NOT_ALLOWED_ON_NONLEAF, 8213},
      {LDAP_NOT_ALLOWED_ON_RDN, 8214},
      {LDAP_UNWILLING_TO_PERFORM, 8245},
      {LDAP_ALREADY_EXISTS, 5010},
      {LDAP_INVALID_CREDENTIALS, 1326},
      {LDAP_INSUFFICIENT_ACCESS, 5},
      {LDAP_SERVER_DOWN, 8250},
      {LDAP_LOCAL_ERROR, 8251},
      {LDAP_FILTER_ERROR, 8254},
      {LDAP_TYPE_OR_VALUE_EXISTS, 8205},
      {LDAP_CONFIDENTIALITY_REQUIRED, 1326},
      {4711, 8341},
  };
  for (const Case& c : cases) EXPECT_EQ(win32ForLdapResult(c.ldap), c.win32) << c.ldap;
  // 8240 is 0x2030, and under the Win32 prefix 0x80070000 it becomes 0x80072030. Zero is not given
  // the prefix and stays success.
  EXPECT_EQ(hrFromWin32(8240), hresultOf(0x80072030));
  EXPECT_EQ(hrFromWin32(0), kS_OK);
}

// Each byte becomes a backslash and two lower-case hex digits, even where it is a printable
// character such as 0x2a, the asterisk.
TEST(AdsEncode, BinaryDataIsOneEscapePerByte) {
  const uint8_t bytes[] = {0x00, 0x2a, 0xff, 0x5c};
  EXPECT_EQ(adsEncodeBinaryData(bytes, sizeof bytes), u"\\00\\2a\\ff\\5c");
  // Control characters and hex pairs are brought to one form. A raw line feed becomes \0A, \2C
  // becomes the short escape \, and \41 becomes a plain A, while \0A and \, stay as they are.
  EXPECT_EQ(escapeDnControls("cn=Ann\nDEL:1,dc=x"), "cn=Ann\\0ADEL:1,dc=x");
  EXPECT_EQ(escapeDnControls("cn=Dave\\2C Jr.,dc=x"), "cn=Dave\\, Jr.,dc=x");
  EXPECT_EQ(escapeDnControls("cn=a\\41\\0A\\,b"), "cn=aA\\0A\\,b");
}

TEST_F(AdsTest, RootDseGivesTheDomainAndPathsAreChecked) {
  DirObject* root = open("rootDSE");
  ASSERT_NE(root, nullptr);
  Variant v;
  ASSERT_EQ(root->get(u"defaultNamingContext", &v), kS_OK);
  ASSERT_EQ(v.vt, kVtBstr);
  EXPECT_EQ(lowerOf(toUtf8(v.bstrVal)), "dc=qel,dc=test");
  // Clearing frees the string the variant holds, so the value is compared first.
  variantClear(&v);
  root->release();

  void* out = nullptr;
  // A path with one slash and a null path are both refused as bad path names, not with an error
  // from the directory.
  EXPECT_EQ(adsOpenObject(u"ldap:/x", nullptr, nullptr, 1, kIID_IADs, &out), kE_ADS_BAD_PATHNAME);
  EXPECT_EQ(adsOpenObject(nullptr, nullptr, nullptr, 1, kIID_IADs, &out), kE_ADS_BAD_PATHNAME);
  HRESULT hr = kS_OK;
  // A well-formed name with no entry gives 8240, while the malformed one below gives 8242, so a
  // caller can tell the two cases apart.
  EXPECT_EQ(open("CN=Nobody,DC=qel,DC=test", kIID_IADs, &hr), nullptr);
  EXPECT_EQ(hr, hrFromWin32(8240));
  EXPECT_EQ(open("CN=a=b=,,DC=qel", kIID_IADs, &hr), nullptr);
  EXPECT_EQ(hr, hrFromWin32(8242));
}

// An entry that exists but lacks the class for an interface answers kE_NOINTERFACE, not a
// missing-object error. The organisational unit row gets neither the user nor the group interface.
TEST_F(AdsTest, InterfacesFollowTheObjectsClasses) {
  struct Case {
    const char* dn;
    bool user, group;
  } cases[] = {
      {"CN=Alice,CN=Users,DC=qel,DC=test", true, false},
      {"CN=Admins,CN=Users,DC=qel,DC=test", false, true},
      {"OU=Sales,DC=qel,DC=test", false, false},
  };
  for (const Case& c : cases) {
    HRESULT hr = kS_OK;
    DirObject* u = open(c.dn, kIID_IADsUser, &hr);
    EXPECT_EQ(u != nullptr, c.user) << c.dn;
    if (!c.user) {
      EXPECT_EQ(hr, kE_NOINTERFACE) << c.dn;
    }
    if (u != nullptr) u->release();
    DirObject* g = open(c.dn, kIID_IADsGroup, &hr);
    EXPECT_EQ(g != nullptr, c.group) << c.dn;
    if (g != nullptr) g->release();
  }
}

TEST_F(AdsTest, ContainerChildrenHideTombstonesAndNameThemByRdn) {
  DirObject* domain = open("DC=qel,DC=test", kIID_IADsContainer);
  ASSERT_NE(domain, nullptr);
  ComObject* e = nullptr;
  ASSERT_EQ(domain->newEnum(&e), kS_OK);
  void* ev = nullptr;
  // newEnum gives a plain ComObject, so the enumerator is asked for by its interface id. That
  // makes a second reference, and both are released at the end.
  ASSERT_EQ(e->queryInterface(kIID_IEnumVARIANT, &ev), kS_OK);
  auto* en = static_cast<Enumerator*>(ev);
  std::vector<std::string> names;
  Variant v;
  uint32_t fetched = 0;
  // One item is asked for at a time; after the last child, next no longer returns kS_OK and the
  // loop ends.
  while (en->next(1, &v, &fetched) == kS_OK && fetched == 1) {
    std::u16string name;
    // The name is read before variantClear, which releases the object held by the variant.
    static_cast<DirObject*>(v.punkVal)->getName(&name);
    names.push_back(lowerOf(toUtf8(name)));
    variantClear(&v);
  }
  // LDAP promises no order for entries, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // Deleted Objects also lies directly under the domain, as the next test shows, but must not be
  // listed here.
  EXPECT_EQ(names, (std::vector<std::string>{"cn=system", "cn=users", "ou=domain controllers", "ou=sales"}));
  en->release();
  e->release();
  domain->release();
}

TEST_F(AdsTest, WellKnownGuidFindsDeletedObjectsAndTombstonesNeedThePreference) {
  void* out = nullptr;
  // The path gives a well-known GUID and the domain in place of the container's own name. The
  // check on dn() below shows that it was resolved to the real entry.
  ASSERT_EQ(adsOpenObject(u"LDAP://<WKGUID=18e2ea80684f11d2b9aa00c04f79f805,DC=qel,DC=test>", nullptr, nullptr,
                          kAdsSecureAuthentication | kAdsFastBind, kIID_IADsContainer, &out),
            kS_OK);
  auto* del = static_cast<DirObject*>(out);
  EXPECT_EQ(lowerOf(del->dn()), "cn=deleted objects,dc=qel,dc=test");
  std::vector<SearchPref> prefs = {{kPrefSearchScope, kAdsInteger, kScopeOneLevel, false},
                                   {kPrefTombstone, kAdsBoolean, 0, true},
                                   {kPrefPageSize, kAdsInteger, 2, false}};
  // The filter is in the short form without inner parentheses around dc=*, which must be accepted
  // too.
  auto found = rows(del, u"(!dc=*)", prefs, {u"distinguishedName", u"lastKnownParent", u"whenChanged"}, false);
  // With a page size of 2, four tombstones need more than one page, so this also covers going on
  // to the next page.
  ASSERT_EQ(found.size(), 4u);
  for (auto& r : found) {
    const std::string dn = toUtf8(r.columns["distinguishedName"].values.at(0).text);
    // A tombstone's name holds a line feed before DEL:, which must come back in its escaped form.
    EXPECT_NE(dn.find("\\0ADEL:"), std::string::npos) << dn;
    EXPECT_EQ(r.columns["lastKnownParent"].type, kAdsDnString);
    EXPECT_EQ(r.columns["whenChanged"].type, kAdsUtcTime);
  }
  del->release();
  DirObject* del2 = open("CN=Deleted Objects,DC=qel,DC=test", kIID_IDirectorySearch);
  ASSERT_NE(del2, nullptr);
  // The same container searched without the tombstone preference gives no rows, and no error
  // either.
  EXPECT_TRUE(rows(del2, u"(objectClass=*)", {{kPrefSearchScope, kAdsInteger, kScopeOneLevel, false}},
                   {u"distinguishedName"}, false)
                  .empty());
  del2->release();
}

TEST_F(AdsTest, PagedSearchReadsEveryLiveEntryAndSizeLimitStopsIt) {
  DirObject* domain = open("DC=qel,DC=test", kIID_IDirectorySearch);
  ASSERT_NE(domain, nullptr);
  // No scope is set, so this relies on the default one. In pages of 3, the 15 entries take at
  // least five requests.
  auto all = rows(domain, u"(objectClass=*)", {{kPrefPageSize, kAdsInteger, 3, false}}, {u"distinguishedName"}, false);
  EXPECT_EQ(all.size(), 15u);
  domain->release();
  // Opened afresh so that preferences from the search above do not carry over.
  domain = open("DC=qel,DC=test", kIID_IDirectorySearch);
  auto limited = rows(domain, u"(objectClass=*)",
                      {{kPrefPageSize, kAdsInteger, 3, false}, {kPrefSizeLimit, kAdsInteger, 4, false}},
                      {u"distinguishedName"}, false);
  // Four is not a multiple of the page size 3, so the search must stop inside its second page.
  EXPECT_EQ(limited.size(), 4u);
  HRESULT hr = kS_OK;
  // The parenthesis is never closed. executeSearch refuses the filter, so rows returns before it
  // reads anything.
  rows(domain, u"(cn=*", {}, {u"distinguishedName"}, false, &hr);
  EXPECT_EQ(hr, hrFromWin32(8254));
  domain->release();
}

TEST_F(AdsTest, DistinguishedNameFilterFindsEscapedAndTombstoneNames) {
  DirObject* domain = open("DC=qel,DC=test", kIID_IDirectorySearch);
  ASSERT_NE(domain, nullptr);
  // In a filter \5c stands for one backslash, so the value searched for contains Dave\, Jr. with
  // the comma escaped as a distinguished name needs it.
  auto dave = rows(domain, u"(distinguishedName=CN=Dave\\5c, Jr.,CN=Users,DC=qel,DC=test)", {}, {u"sn"}, false);
  ASSERT_EQ(dave.size(), 1u);
  EXPECT_EQ(dave[0].columns["sn"].values.at(0).text, u"Dave");
  // Two layers of escaping meet here: the filter's \5c0A becomes \0A, which in the distinguished
  // name is the line feed before DEL:.
  auto ann = rows(domain,
                  u"(distinguishedName=CN=Ann\\5c0ADEL:6f1f7c41-2b0e-4d55-9a01-000000000011,CN=Deleted "
                  u"Objects,DC=qel,DC=test)",
                  {{kPrefTombstone, kAdsBoolean, 0, true}}, {u"sn"}, false);
  ASSERT_EQ(ann.size(), 1u);
  // The surname tells this tombstone from the other one named Ann, whose surname is Older.
  EXPECT_EQ(ann[0].columns["sn"].values.at(0).text, u"Newer");
  domain->release();
}

TEST_F(AdsTest, ColumnsAreTypedByTheSchema) {
  DirObject* domain = open("DC=qel,DC=test", kIID_IDirectorySearch);
  ASSERT_NE(domain, nullptr);
  auto alice = rows(domain, u"(sAMAccountName=alice)", {}, {}, true);
  ASSERT_EQ(alice.size(), 1u);
  auto& c = alice[0].columns;
  EXPECT_EQ(lowerOf(toUtf8(c["distinguishedName"].values.at(0).text)), "cn=alice,cn=users,dc=qel,dc=test");
  EXPECT_EQ(c["objectGUID"].type, kAdsOctetString);
  ASSERT_EQ(c["objectGUID"].values.at(0).octets.size(), 16u);
  EXPECT_EQ(c["objectGUID"].values[0].octets[0], 0x41);  // data1 0x6f1f7c41, little-endian
  EXPECT_EQ(c["objectGUID"].values[0].octets[15], 0x03);
  ASSERT_EQ(c["whenChanged"].type, kAdsUtcTime);
  const SystemTime& t = c["whenChanged"].values.at(0).time;
  // The six parts are compared as one list, so a failure prints the whole time and not just the
  // first part that differs.
  EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second}),
            std::vector<int>({2025, 6, 7, 8, 9, 10}));
  EXPECT_EQ(c["pwdLastSet"].type, kAdsLargeInteger);
  EXPECT_EQ(c["pwdLastSet"].values.at(0).large, 0);
  // The top of the signed 64-bit range must come through uncut.
  EXPECT_EQ(c["accountExpires"].values.at(0).large, INT64_MAX);
  EXPECT_EQ(c["memberOf"].type, kAdsDnString);
  EXPECT_EQ(c["description"].type, kAdsCaseIgnoreString);
  EXPECT_EQ(c["description"].values.at(0).text, u"first user");
  auto admins = rows(domain, u"(cn=Admins)", {}, {u"groupType"}, false);
  ASSERT_EQ(admins.size(), 1u);
  EXPECT_EQ(admins[0].columns["groupType"].type, kAdsInteger);
  // This is 0x80000002 read as a signed 32-bit number, so the top bit must survive as the sign.
  EXPECT_EQ(admins[0].columns["groupType"].values.at(0).integer, -2147483646);
  auto system = rows(domain, u"(cn=System)", {}, {u"isCriticalSystemObject"}, false);
  ASSERT_EQ(system.size(), 1u);
  EXPECT_EQ(system[0].columns["isCriticalSystemObject"].type, kAdsBoolean);
  EXPECT_TRUE(system[0].columns["isCriticalSystemObject"].values.at(0).boolean);
  domain->release();
}

// A membership shows in the group's member and in the user's memberOf. Adding or removing it
// through the group must change both, and the group is left empty again at the end.
TEST_F(AdsTest, GroupsAndMembersChangeOnBothSides) {
  DirObject* alice = open("CN=Alice,CN=Users,DC=qel,DC=test", kIID_IADsUser);
  ASSERT_NE(alice, nullptr);
  Collection* groups = nullptr;
  ASSERT_EQ(alice->groups(&groups), kS_OK);
  ComObject* e = nullptr;
  groups->newEnum(&e);
  Variant v;
  uint32_t n = 0;
  ASSERT_EQ(static_cast<Enumerator*>(e)->next(1, &v, &n), kS_OK);
  std::u16string path;
  static_cast<DirObject*>(v.punkVal)->getADsPath(&path);
  EXPECT_EQ(lowerOf(toUtf8(path)), "ldap://cn=admins,cn=users,dc=qel,dc=test");
  variantClear(&v);
  // Alice is in one group, so the second call reports the end with kS_FALSE and a count of 0.
  EXPECT_EQ(static_cast<Enumerator*>(e)->next(1, &v, &n), kS_FALSE);
  EXPECT_EQ(n, 0u);
  e->release();
  groups->release();
  alice->release();

  DirObject* guests = open("CN=Guests,CN=Users,DC=qel,DC=test", kIID_IADsGroup);
  ASSERT_NE(guests, nullptr);
  // The comma is part of the name and has to be escaped, or it would end the first component of
  // the distinguished name.
  const char16_t* dave = u"LDAP://CN=Dave\\, Jr.,CN=Users,DC=qel,DC=test";
  ASSERT_EQ(guests->add(dave), kS_OK);
  // Read back through the fixture's own search, so the check does not rest on the interfaces being
  // tested.
  EXPECT_NE(slapd_->search("-b 'CN=Guests,CN=Users,DC=qel,DC=test' member").find("Dave"), std::string::npos);
  EXPECT_NE(lowerOf(slapd_->search("-b 'CN=Dave\\, Jr.,CN=Users,DC=qel,DC=test' memberOf")).find("cn=guests"),
            std::string::npos);
  // Adding a member twice is an error, 8205, and not a silent success.
  EXPECT_EQ(guests->add(dave), hrFromWin32(8205));
  ASSERT_EQ(guests->remove(dave), kS_OK);
  EXPECT_EQ(slapd_->search("-b 'CN=Dave\\, Jr.,CN=Users,DC=qel,DC=test' memberOf").find("memberOf"),
            std::string::npos);
  Collection* members = nullptr;
  ASSERT_EQ(guests->members(&members), kS_OK);
  members->newEnum(&e);
  // An empty group still gives a collection and an enumerator; the first call to next reports the
  // end.
  EXPECT_EQ(static_cast<Enumerator*>(e)->next(1, &v, &n), kS_FALSE);
  e->release();
  members->release();
  guests->release();
}

TEST_F(AdsTest, CreateModifyAndDeleteAnswerTheDirectorysRefusals) {
  DirObject* sales = open("OU=Sales,DC=qel,DC=test", kIID_IDirectoryObject);
  ASSERT_NE(sales, nullptr);
  AdsValue user{kAdsCaseIgnoreString, u"user", {}, false, 0, 0, {}, {}};
  AdsValue sn{kAdsCaseIgnoreString, u"Zed", {}, false, 0, 0, {}, {}};
  std::vector<AdsAttrInfo> attrs = {{u"objectClass", kAdsAttrUpdate, kAdsCaseIgnoreString, {user}},
                                    {u"sn", kAdsAttrUpdate, kAdsCaseIgnoreString, {sn}}};
  ComObject* made = nullptr;
  // The name is relative: the new entry goes under the object the call is made on, here OU=Sales.
  ASSERT_EQ(sales->createDSObject(u"CN=Zed", attrs.data(), 2, &made), kS_OK);
  ASSERT_NE(made, nullptr);
  made->release();
  std::string entry = slapd_->search("-b 'CN=Zed,OU=Sales,DC=qel,DC=test' cn objectGUID whenCreated");
  EXPECT_NE(entry.find("cn: Zed"), std::string::npos) << entry;
  EXPECT_NE(entry.find("objectGUID"), std::string::npos) << entry;
  EXPECT_EQ(sales->createDSObject(u"CN=Zed", attrs.data(), 2, nullptr), hrFromWin32(5010));
  // Starting one element further on leaves out objectClass and sends only sn, which breaks the
  // schema and gives 8212.
  EXPECT_EQ(sales->createDSObject(u"CN=Zed2", attrs.data() + 1, 1, nullptr), hrFromWin32(8212));

  DirObject* zed = open("CN=Zed,OU=Sales,DC=qel,DC=test", kIID_IDirectoryObject);
  ASSERT_NE(zed, nullptr);
  AdsValue text{kAdsCaseIgnoreString, u"now described", {}, false, 0, 0, {}, {}};
  AdsAttrInfo describe{u"description", kAdsAttrUpdate, kAdsCaseIgnoreString, {text}};
  uint32_t modified = 0;
  ASSERT_EQ(zed->setObjectAttributes(&describe, 1, &modified), kS_OK);
  EXPECT_EQ(modified, 1u);
  EXPECT_NE(slapd_->search("-b 'CN=Zed,OU=Sales,DC=qel,DC=test' description").find("now described"),
            std::string::npos);
  AdsAttrInfo clear{u"description", kAdsAttrClear, kAdsCaseIgnoreString, {}};
  ASSERT_EQ(zed->setObjectAttributes(&clear, 1, nullptr), kS_OK);
  // The attribute is already gone, and clearing it again gives 8202, so a caller has to expect
  // this code when a value may be absent.
  EXPECT_EQ(zed->setObjectAttributes(&clear, 1, nullptr), hrFromWin32(8202));
  zed->release();

  DirObject* domain = open("DC=qel,DC=test", kIID_IDirectoryObject);
  // Zed still lies under Sales at this point, so the unit is not a leaf and the delete is refused
  // with 8213. This has to come before Zed is deleted.
  EXPECT_EQ(domain->deleteDSObject(u"OU=Sales"), hrFromWin32(8213));
  domain->release();
  // Also takes the test's entry out again, which keeps the count of 15 in the paged search true.
  EXPECT_EQ(sales->deleteDSObject(u"CN=Zed"), kS_OK);
  EXPECT_EQ(sales->deleteDSObject(u"CN=Zed"), hrFromWin32(8240));
  sales->release();
}

TEST_F(AdsTest, PasswordBindsOnlyOverAVerifiedStartTls) {
  const std::u16string path = toUtf16("LDAP://" + slapd_->server() + "/DC=qel,DC=test");
  const std::u16string admin = toUtf16(SlapdFixture::adminDn());
  const std::u16string password = toUtf16(SlapdFixture::adminPassword());
  void* out = nullptr;
  // The path names the server, so this does not go to the own-domain address as open does.
  ASSERT_EQ(adsOpenObject(path.c_str(), admin.c_str(), password.c_str(), 1, kIID_IADs, &out), kS_OK);
  static_cast<DirObject*>(out)->release();
  EXPECT_EQ(adsOpenObject(path.c_str(), admin.c_str(), u"wrong", 1, kIID_IADs, &out), hrFromWin32(1326));
  // A certificate no trusted authority signed: refused before the bind.
  setTrustFile(slapd_->dir() + "/server.pem");
  // A failed certificate check gives the same 1326 as a wrong password, so the code alone does not
  // tell them apart.
  EXPECT_EQ(adsOpenObject(path.c_str(), admin.c_str(), u"wrong-but-secret", 1, kIID_IADs, &out),
            hrFromWin32(1326));
  // The first open had filled this pointer, so null shows that a failed open resets it.
  EXPECT_EQ(out, nullptr);
}

// A listener that records what a client sends and closes after the first
// request: a server without StartTLS.
TEST_F(AdsTest, PasswordIsNeverSentToAServerWithoutStartTls) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  // The port was left at 0 for the system to choose a free one, and is read back here to build the
  // path.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  std::string received;
  // The peer runs in a thread of its own because adsOpenObject blocks this one while it waits for
  // an answer.
  std::thread peer([&] {
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    ssize_t n = read(c, buf, sizeof buf);
    if (n > 0) received.append(buf, static_cast<size_t>(n));
    close(c);
  });
  const std::u16string path = toUtf16("LDAP://127.0.0.1:" + std::to_string(port) + "/DC=qel,DC=test");
  void* out = nullptr;
  HRESULT hr = adsOpenObject(path.c_str(), u"CN=Admin,DC=qel,DC=test", u"plain-secret-91", 1, kIID_IADs, &out);
  // The thread writes received without a lock, so it must have ended before the buffer is read.
  peer.join();
  close(fd);
  EXPECT_TRUE(hrFailed(hr));
  EXPECT_EQ(out, nullptr);
  // Proves that the client connected and sent something; on an empty buffer the password check
  // below would pass without meaning.
  EXPECT_FALSE(received.empty());
  EXPECT_EQ(received.find("plain-secret-91"), std::string::npos);
}

// Brings one tombstone back to life, then tries the same place for a second. The first is turned
// into a tombstone again at the end, because other tests count four of them and look this one up
// by name.
TEST_F(AdsTest, SessionRenamesATombstoneBackAndRefusesAnOccupiedName) {
  auto s = LdapSession::init(nullptr, 389);
  ASSERT_NE(s, nullptr);
  // The control sent with modifyExt exists only in version 3 of the protocol.
  ASSERT_EQ(s->setVersion(3), LDAP_SUCCESS);
  ASSERT_EQ(s->bind(nullptr, nullptr), LDAP_SUCCESS);
  // One modify request removes the deleted mark, gives the new place and drops the old parent, so
  // the entry does not stop halfway. The control makes deleted entries visible to the request;
  // without it the tombstone would not be found.
  auto reanimate = [&](const std::u16string& tomb, const std::u16string& to) {
    std::vector<LdapMod> mods = {{LdapMod::kDelete, u"isDeleted", {}},
                                 {LdapMod::kReplace, u"distinguishedName", {to}},
                                 {LdapMod::kDelete, u"lastKnownParent", {}}};
    return s->modifyExt(tomb, mods, {{"1.2.840.113556.1.4.417", true}});
  };
  const std::u16string del = u",CN=Deleted Objects,DC=qel,DC=test";
  ASSERT_EQ(reanimate(u"CN=Ann\\0ADEL:6f1f7c41-2b0e-4d55-9a01-000000000011" + del,
                      u"CN=Ann,OU=Sales,DC=qel,DC=test"),
            LDAP_SUCCESS);
  std::string back = slapd_->search("-b 'CN=Ann,OU=Sales,DC=qel,DC=test' sn isDeleted lastKnownParent");
  // The surname shows that the right tombstone of the two came back, and with its attributes.
  EXPECT_NE(back.find("sn: Newer"), std::string::npos) << back;
  EXPECT_EQ(back.find("isDeleted"), std::string::npos) << back;
  EXPECT_EQ(back.find("lastKnownParent"), std::string::npos) << back;
  // The live Ann from the first call now holds this name. The refusal must leave the second
  // tombstone where it was, which the search below confirms.
  EXPECT_EQ(reanimate(u"CN=Ann\\0ADEL:6f1f7c41-2b0e-4d55-9a01-000000000012" + del,
                      u"CN=Ann,OU=Sales,DC=qel,DC=test"),
            LDAP_ALREADY_EXISTS);
  EXPECT_NE(slapd_->search("-b 'CN=Deleted Objects,DC=qel,DC=test' -s one '(sn=Older)' sn").find("Older"),
            std::string::npos);
  // Put the tombstone back for the other tests.
  ASSERT_EQ(slapd_->modify("dn: CN=Ann,OU=Sales,DC=qel,DC=test\nchangetype: modrdn\nnewrdn:: " +
                           qeltest::ldifBase64("cn=Ann\nDEL:6f1f7c41-2b0e-4d55-9a01-000000000011") +
                           "\ndeleteoldrdn: 1\nnewsuperior: CN=Deleted Objects,DC=qel,DC=test\n\n"
                           "dn: CN=Ann\\0ADEL:6f1f7c41-2b0e-4d55-9a01-000000000011,CN=Deleted Objects,DC=qel,DC=test\n"
                           "changetype: modify\nadd: isDeleted\nisDeleted: TRUE\n-\nadd: lastKnownParent\n"
                           "lastKnownParent: OU=Sales,DC=qel,DC=test\n-\n"),
            0);
  s->unbind();
}

}  // namespace
}  // namespace host::ads

// The directory adaptor's name helpers and result mapping, by tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "sysstate/directory/ad_adaptor.h"

namespace ad_names_test {

// Takes over a string returned by a helper, copies it and frees it. Null becomes a text of its
// own, so a missing result can't pass for an empty one.
std::u16string take(qsChar* s) {
  std::u16string out = s != nullptr ? std::u16string(s) : std::u16string(u"<null>");
  StrFree(s);
  return out;
}

// The helpers report errors by throwing an int. This turns it into a value to compare, with 0 for
// a normal return; an exception of another type passes through and fails the test.
template <typename F>
int codeOf(F f) {
  try {
    f();
  } catch (int code) {
    return code;
  }
  return 0;
}

// A backslash escapes the character after it, itself included. In CN=a\\,DC=x the two backslashes
// are one escaped pair, so the comma at index 6 counts; with three, the last one escapes the comma
// and nothing is found.
TEST(AdNames, FindUnescapedSkipsEscapedCharacters) {
  struct Case {
    const char16_t* text;
    char16_t ch;
    int at;  // -1: none
  } cases[] = {
      {u"CN=a,DC=x", u',', 4},       {u"CN=a\\,b,DC=x", u',', 7}, {u"CN=a\\\\,DC=x", u',', 6},
      {u"CN=a\\\\\\,b", u',', -1},  {u"", u',', -1},             {u"a=b", u'=', 1},
      {u"a\\=b=c", u'=', 4},
  };
  for (const Case& c : cases) {
    const qsChar* p = findUnescaped(c.text, c.ch);
    EXPECT_EQ(p == nullptr ? -1 : static_cast<int>(p - c.text), c.at) << std::string(c.text, c.text + StrLen(c.text));
  }
}

// The cut is made at the first unescaped comma, and both parts come back as new strings that the
// caller frees. Nothing is trimmed, so a blank after the comma stays at the start of the rest.
TEST(AdNames, SplitDnGivesTheFirstRdnAndTheRest) {
  struct Case {
    const char16_t* dn;
    const char16_t* rdn;
    const char16_t* rest;
    bool comma;
  } cases[] = {
      {u"CN=a\\,b,DC=x", u"CN=a\\,b", u"DC=x", true},
      {u"DC=x", u"DC=x", u"", false},
      {u"CN=a\\\\,DC=x,DC=y", u"CN=a\\\\", u"DC=x,DC=y", true},
      {u"CN=a, DC=x", u"CN=a", u" DC=x", true},
  };
  for (const Case& c : cases) {
    qsChar* rdn = nullptr;
    qsChar* rest = nullptr;
    // The return value is null if the DN has a single part; the rest is then an empty string, not
    // null.
    const qsChar* comma = SplitDN(c.dn, &rdn, &rest);
    EXPECT_EQ(comma != nullptr, c.comma);
    EXPECT_EQ(take(rdn), c.rdn);
    EXPECT_EQ(take(rest), c.rest);
  }
  qsChar* rdn = nullptr;
  EXPECT_EQ(codeOf([&] { SplitDN(nullptr, &rdn, nullptr); }), RC_INVALID_PARM);
  EXPECT_EQ(codeOf([&] { SplitDN(u"", &rdn, nullptr); }), RC_INVALID_PARM);
  // The output for the first part is required, while the one for the rest may be null, as the last
  // call shows.
  EXPECT_EQ(codeOf([&] { SplitDN(u"DC=x", nullptr, nullptr); }), RC_INVALID_PARM);
  SplitDN(u"CN=a,DC=x", &rdn, nullptr);
  EXPECT_EQ(take(rdn), u"CN=a");
}

// The ancestor must follow an unescaped comma and match to the end, without regard to case.
// CN=a\,CN=System,DC=x ends in the ancestor's text, but its comma belongs to the name, so it lies
// beside CN=System and not below it.
TEST(AdNames, DescendantsLieStrictlyBelowTheAncestor) {
  struct Case {
    const char16_t* dn;
    const char16_t* ancestor;
    bool below;
  } cases[] = {
      {u"CN=u,CN=System,DC=x", u"cn=system,dc=x", true},
      {u"CN=System,DC=x", u"cn=system,dc=x", false},
      {u"CN=a\\,CN=System,DC=x", u"CN=System,DC=x", false},
      {u"CN=u,CN=Systemic,DC=x", u"CN=System,DC=x", false},
      {u"CN=v,CN=u,CN=System,DC=x", u"CN=System,DC=x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isDescendantDN(c.dn, c.ancestor), c.below);
  EXPECT_EQ(codeOf([] { isDescendantDN(u"", u"DC=x"); }), RC_INVALID_PARM);
  EXPECT_EQ(codeOf([] { isDescendantDN(u"DC=x", nullptr); }), RC_INVALID_PARM);
}

// Parentheses, asterisk and backslash become a backslash with two hex digits, as LDAP filters
// demand. The last case shows why: unescaped, the name would close the condition and open a second
// one. The backslash of an escaped DN is itself escaped, so \, turns into \5c, in the filter.
TEST(AdNames, DnSearchArgEscapesTheFilterValue) {
  struct Case {
    const char16_t* dn;
    const char16_t* filter;
  } cases[] = {
      {u"CN=a(1)*", u"(distinguishedName=CN=a\\281\\29\\2a)"},
      {u"CN=Ann\\0ADEL:1,CN=Deleted Objects,DC=x", u"(distinguishedName=CN=Ann\\5c0ADEL:1,CN=Deleted Objects,DC=x)"},
      {u"CN=Dave\\, Jr.,DC=x", u"(distinguishedName=CN=Dave\\5c, Jr.,DC=x)"},
      {u"CN=x)(objectClass=*", u"(distinguishedName=CN=x\\29\\28objectClass=\\2a)"},
  };
  for (const Case& c : cases) EXPECT_EQ(take(DNSearchArg(c.dn)), c.filter);
  EXPECT_EQ(codeOf([] { DNSearchArg(u""); }), RC_INVALID_PARM);
}

// A backslash goes only if punctuation follows. Before a digit, a blank or the end of the text it
// stays, so the \0A in a deleted object's name survives.
TEST(AdNames, UnescapeNameDropsEscapesOfPunctuationOnly) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"John\\, Jr.", u"John, Jr."}, {u"a\\\\b", u"a\\b"},   {u"\\0ADEL:", u"\\0ADEL:"},
      {u"x\\", u"x\\"},               {u"a\\ b", u"a\\ b"},   {u"\\+\\=\\#", u"+=#"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    std::u16string s = c.in;
    unescapeName(s.data());
    // The text is shortened in place while the u16string keeps its old length, so the comparison
    // goes through c_str() and stops at the new terminator.
    EXPECT_EQ(std::u16string(s.c_str()), c.out);
  }
}

TEST(AdNames, StringToGuidReadsTheTemplateExactly) {
  // Fields 1 to 3 in machine order (little-endian here), then the 8 bytes.
  const uint8_t expected[16] = {0x41, 0x7C, 0x1F, 0x6F, 0x0E, 0x2B, 0x55, 0x4D,
                                0x9A, 0x01, 0x00, 0x00, 0x00, 0x00, 0xAB, 0x03};
  // Both cases of the hex digits are read, but the way back always gives capitals.
  for (const char16_t* text : {u"{6F1F7C41-2B0E-4D55-9A01-00000000AB03}", u"{6f1f7c41-2b0e-4d55-9a01-00000000ab03}"}) {
    uint8_t g[16] = {};
    StringToGUID(g, text);
    EXPECT_EQ(0, std::memcmp(g, expected, 16));
    // 38 characters with braces and hyphens, plus the terminator.
    qsChar back[39];
    GUIDToString(g, back);
    EXPECT_EQ(std::u16string(back), u"{6F1F7C41-2B0E-4D55-9A01-00000000AB03}");
  }
  // Each row breaks the template in one way: a missing brace, a digit too few, a trailing blank, a
  // letter that is no hex digit, a wrong separator. Null and empty text count as a bad argument
  // rather than bad syntax.
  struct Bad {
    const char16_t* text;
    int code;
  } bad[] = {
      {u"6F1F7C41-2B0E-4D55-9A01-00000000AB03}", RC_AD_BAD_SYNTAX},
      {u"{6F1F7C41-2B0E-4D55-9A01-00000000AB03", RC_AD_BAD_SYNTAX},
      {u"{6F1F7C41-2B0E-4D55-9A01-00000000AB0}", RC_AD_BAD_SYNTAX},
      {u"{6F1F7C41-2B0E-4D55-9A01-00000000AB03} ", RC_AD_BAD_SYNTAX},
      {u"{6F1F7C41-2B0E-4D55-9A01-00000000AB0G}", RC_AD_BAD_SYNTAX},
      {u"{6F1F7C41+2B0E-4D55-9A01-00000000AB03}", RC_AD_BAD_SYNTAX},
      {u"{", RC_AD_BAD_SYNTAX},
      {u"", RC_INVALID_PARM},
      {nullptr, RC_INVALID_PARM},
  };
  for (const Bad& b : bad) {
    uint8_t g[16];
    EXPECT_EQ(codeOf([&] { StringToGUID(g, b.text); }), b.code);
  }
}

// "cn" is left out while "CN" passes, so callers must hand in the names in exactly the spelling
// that the skip list uses.
TEST(AdNames, RestorableAttributesLeaveOutTheSkipListCaseSensitively) {
  struct Case {
    const char16_t* name;
    bool restorable;
  } cases[] = {
      {u"cn", false},         {u"CN", true},          {u"memberOf", false},    {u"objectGUID", false},
      {u"isCriticalSystemObject", false}, {u"ADsPath", false}, {u"description", true}, {u"objectClass", true},
      {u"pwdLastSet", false}, {u"member", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isRestorableAttr(c.name), c.restorable);
}

// Sizes are in bytes, two for each character and two for the terminator. 4095 characters need 8192
// and just fit; 4096 need 8194, so the buffer grows by a page of 8192. 20000 need 40002, and here
// that whole amount is added to the old size.
TEST(AdNames, CheckBuffSizeGrowsByAPageOrByWhatIsMissing) {
  struct Case {
    uint32_t held, chars, after;
  } cases[] = {
      {8192, 5000, 16384},
      {8192, 20000, 8192 + 40002},
      {8192, 4095, 8192},
      {8192, 4096, 16384},
  };
  for (const Case& c : cases) {
    uint32_t size = c.held;
    auto* buffer = static_cast<qsChar*>(MEM_ALLOC(size));
    buffer[0] = u'k';
    // The buffer may move, so the old pointer must not be used after the call; its content comes
    // along, which the first character checks.
    buffer = CheckBuffSize(buffer, c.chars, &size);
    EXPECT_EQ(size, c.after) << c.chars;
    EXPECT_EQ(buffer[0], u'k');
    MEM_FREE(buffer);
  }
}

// The code depends on the failed call as well as on the HRESULT. 0x80070002 means failed
// attributes from SetObjectAttributes but the general code 104 from ADsOpenObject, so the call's
// name must be passed exactly.
TEST(AdNames, HrMapRcGivesEveryRowsCode) {
  struct Case {
    uint32_t hr;
    const char* call;
    int code;
  } cases[] = {
      {0x80070005, "ADsOpenObject", RC_ACCESS_DENIED},
      {0x8007052E, "ADsOpenObject", RC_AD_NOT_REACHED},
      {0x8007054B, "ADsOpenObject", RC_AD_NOT_REACHED},
      {0x8007203A, "ADsOpenObject", RC_AD_NOT_REACHED},
      {0x80071392, "CreateDSObject", RC_AD_OBJECT_EXISTS},
      {0x8007200A, "SetObjectAttributes", RC_AD_NO_SUCH_ATTRIBUTE},
      {0x80072014, "CreateDSObject", RC_AD_REFUSED},
      {0x80072015, "DeleteDSObject", RC_AD_REFUSED},
      {0x80072016, "SetObjectAttributes", RC_AD_REFUSED},
      {0x80072035, "SetObjectAttributes", RC_AD_REFUSED},
      {0x80072030, "ADsOpenObject", RC_AD_NO_SUCH_OBJECT},
      {0x80072032, "ADsOpenObject", RC_AD_BAD_SYNTAX},
      {0x8007203E, "ExecuteSearch", RC_AD_BAD_SYNTAX},
      {0x8007203B, "GetNextRow", RC_NO_MEMORY},
      {0x80070002, "SetObjectAttributes", RC_AD_ATTRS_FAILED},
      {0x80070002, "ADsOpenObject", 104},  // the general translation: file not found
      {0x80004002, "QueryInterface", RC_AD_NO_INTERFACE},
      {0x80005000, "ADsOpenObject", -1},
      {0x80005010, "GetColumn", -1},
      {0x80005011, "GetColumn", -1},
      {0x80005014, "ExecuteSearch", -1},
      {0x80004005, "ExecuteSearch", -1},
      {0x80010106, "ExecuteSearch", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codeOf([&] { hrMapRC(static_cast<host::HRESULT>(c.hr), "test()", c.call); }), c.code)
        << std::hex << c.hr << " " << c.call;
  }
  EXPECT_EQ(codeOf([] { hrMapRC(0, "test()", "x"); }), 0);
  // The end of a result set is a success code and must not throw, or each completed search would
  // end as an error.
  EXPECT_EQ(codeOf([] { hrMapRC(host::ads::kS_ADS_NOMORE_ROWS, "test()", "GetNextRow"); }), 0);
  // Local error from another call is not out of memory.
  EXPECT_NE(codeOf([] { hrMapRC(static_cast<host::HRESULT>(0x8007203B), "test()", "ExecuteSearch"); }), RC_NO_MEMORY);
}

// A code without a row of its own, the negative -1 among them, throws RC_AD_LDAP_UNMAPPED and so
// can't pass for success; 0 returns without throwing.
TEST(AdNames, LdapMapRcGivesEveryRowsCode) {
  struct Case {
    int ldap, code;
  } cases[] = {
      {53, RC_AD_REFUSED}, {66, RC_AD_REFUSED}, {67, RC_AD_REFUSED},          {65, RC_AD_CLASS_VIOLATION},
      {68, RC_AD_OBJECT_EXISTS}, {32, RC_AD_LDAP_UNMAPPED}, {-1, RC_AD_LDAP_UNMAPPED}, {12, RC_AD_LDAP_UNMAPPED},
  };
  for (const Case& c : cases) EXPECT_EQ(codeOf([&] { ldapMapRC(c.ldap, "test()", "ldap_modify_ext_sW"); }), c.code);
  EXPECT_EQ(codeOf([] { ldapMapRC(0, "test()", "x"); }), 0);
}

TEST(AdNames, TombstoneOrderPutsParentsFirstAndTheNewestOfOneNameFirst) {
  // The year is held in two bytes, the high one first, so 0x07E9 is one less than 0x07EA. The
  // older date has the greater month, which catches a comparison that does not weigh the year
  // first.
  qsDate older = {{0x07, 0xE9}, 12, 1, 0, 0, 0};
  qsDate newer = {{0x07, 0xEA}, 1, 2, 0, 0, 0};
  // The DNs are literals behind a const_cast, so the comparison must not write to them.
  auto entry = [](const char16_t* dn, qsDate* when) {
    return ADObjectEntry{const_cast<qsChar*>(dn), nullptr, nullptr, when, nullptr};
  };
  // Place in the tree decides before the date: OU=Gone precedes Eve whichever was deleted first.
  // Names are weighed from the root end, so OU=A against OU=B decides before Zed against Ann. Only
  // for equal names, compared without case, does the newer date come first.
  struct Case {
    ADObjectEntry a, b;
    int sign;
  } cases[] = {
      {entry(u"OU=Gone,DC=x", &newer), entry(u"CN=Eve,OU=Gone,DC=x", &older), -1},
      {entry(u"CN=Eve,OU=Gone,DC=x", &older), entry(u"OU=Gone,DC=x", &newer), 1},
      {entry(u"CN=Ann,OU=Sales,DC=x", &older), entry(u"cn=ann,ou=sales,dc=x", &newer), 1},
      {entry(u"CN=Ann,OU=Sales,DC=x", &newer), entry(u"CN=Ann,OU=Sales,DC=x", &older), -1},
      {entry(u"CN=Ann,OU=Sales,DC=x", &newer), entry(u"CN=Bob,OU=Sales,DC=x", &older), -1},
      {entry(u"CN=Zed,OU=A,DC=x", &newer), entry(u"CN=Ann,OU=B,DC=x", &older), -1},
      {entry(u"CN=a\\,b,DC=x", &newer), entry(u"CN=a\\,b,DC=x", &newer), 0},
  };
  for (const Case& c : cases) {
    int r = tombstoneSortCompare(&c.a, &c.b, nullptr);
    // Reduces the result to -1, 0 or 1, because its sign is what counts and not its size.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

TEST(AdNames, AdNamesNeedADnAndCopyTheirTexts) {
  EXPECT_EQ(codeOf([] { newAdNames(nullptr, nullptr, u"x"); }), RC_INVALID_PARM);
  std::u16string dn = u"OU=Sales,DC=x";
  adNames* n = newAdNames(dn.c_str(), nullptr, u"Sales");
  // Changes the source after the call, to show that the names hold a copy.
  dn[0] = u'X';
  EXPECT_EQ(std::u16string(n->dn), u"OU=Sales,DC=x");
  EXPECT_EQ(n->newDN, nullptr);
  EXPECT_EQ(std::u16string(n->displayName), u"Sales");
  EXPECT_EQ(freeAdNames(n), 0);
}

}  // namespace

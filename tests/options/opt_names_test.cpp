// Option name look-up: abbreviations, table order, operands and the index.
#include <gtest/gtest.h>

#include <cstring>

#include "common/util/rc.h"
#include "opt_fixture.h"

namespace {

using opttest::OptBlock;

struct LookupCase {
  const char* text;
  int id;
};

// Text as the caller passes it (upper-casing is the caller's job).
const LookupCase kLookups[] = {
    {"SERVERNAME", OPT_ID_SERVERNAME},
    {"SERVER", OPT_ID_SERVERNAME},
    {"SE", OPT_ID_SERVERNAME},  // minimum 2, no earlier row takes it
    {"S", OPT_ID_END},          // below every S name's minimum
    {"DOMAIN", OPT_ID_DOMAIN},  // never DOMAIN.IMAGE
    {"DOM", OPT_ID_DOMAIN},
    {"DO", OPT_ID_END},
    {"DOMAIN.I", OPT_ID_END},   // longer than DOMAIN, short of DOMAIN.IMAGE's 9
    {"DOMAIN.IM", OPT_ID_DOMAIN_IMAGE},
    {"DOMAIN.IMAGE", OPT_ID_DOMAIN_IMAGE},
    {"DOMAIN.IMAGES", OPT_ID_END},  // longer than any name it starts
    {"PP", -OPT_ID_PP},
    {"PRESERVEPATH", -OPT_ID_PRESERVEPATH},
    {"PRESERVEP", -OPT_ID_PRESERVEPATH},
    {"T", -OPT_ID_TRUSTEDINTERFACE},  // minimum 1
    {"TCPP", OPT_ID_TCPPORT},
    {"TCP", OPT_ID_END},
    {"TCPPORTX", OPT_ID_END},
    {"INCLUDE", OPT_ID_INCLUDE},
    {"INCL", OPT_ID_END},
    {"INCLE", OPT_ID_INCLEXCL},
    {"E2AOBJNAME", OPT_ID_E2AOBJNAME},  // minimum above its length: whole name
    {"E2AOBJNAM", OPT_ID_END},
    {"QUI", OPT_ID_END},
    {"QUIET", OPT_ID_QUIET},
    {"VERB", OPT_ID_VERBOSE},
    {"servername", OPT_ID_END},  // lower case matches nothing
    {"Servername", OPT_ID_END},
    {"ZZZLASTENTRY", OPT_ID_END},
    {"NOSUCHOPTION", OPT_ID_END},
    {"", OPT_ID_END},
};

TEST_F(OptBlock, LookupTableOfCases) {
  for (const LookupCase& c : kLookups) {
    EXPECT_EQ(optLookupName(opt, c.text), c.id) << c.text;
    EXPECT_EQ(optNameIndexLookup(optGetNameIndex(opt), c.text), c.id)
        << c.text;
    int plain = c.id < 0 ? -c.id : c.id;
    EXPECT_EQ(optLookupNameAnyKind(c.text), plain) << c.text;
  }
  EXPECT_EQ(OPT_ID_PP, 421);
  EXPECT_EQ(OPT_ID_TRUSTEDINTERFACE, 731);
}

TEST_F(OptBlock, NameIndexRowsAndNames) {
  const optNameIndex* index = optGetNameIndex(opt);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->highestId, 999);
  // When two names share an id the later row wins.
  EXPECT_STREQ(optNameIndexGetName(index, 421), "PRESERVEPATH");
  EXPECT_STREQ(optNameIndexGetName(index, OPT_ID_SERVERNAME), "SERVERNAME");
  EXPECT_EQ(optNameIndexGetRow(index, 999), nullptr);
  EXPECT_EQ(optNameIndexGetRow(index, 5000), nullptr);
  EXPECT_EQ(optNameIndexGetRow(index, -1), nullptr);
  EXPECT_EQ(optNameIndexGetName(index, 998), nullptr);  // no name has it

  EXPECT_TRUE(optNameIndexMatch(index, "SE", OPT_ID_SERVERNAME));
  // The row of 421 is PRESERVEPATH (minimum 6), so PP does not match it.
  EXPECT_FALSE(optNameIndexMatch(index, "PP", 421));
  EXPECT_FALSE(optNameIndexMatch(index, "PRES", 421));
  EXPECT_TRUE(optNameIndexMatch(index, "PRESER", 421));
  EXPECT_FALSE(optNameIndexMatch(index, "ZZZLASTENTRY", 999));
  EXPECT_FALSE(optNameIndexMatch(index, "X", 998));

  EXPECT_STREQ(optGetCanonicalName(opt, "SE"), "SERVERNAME");
  EXPECT_STREQ(optGetCanonicalName(opt, "PP"), "PRESERVEPATH");
  EXPECT_STREQ(optGetCanonicalName(opt, "NOPE"), "ZZZLASTENTRY");
  EXPECT_STREQ(optGetCanonicalName(opt, "ZZZLASTENTRY"), "ZZZLASTENTRY");
}

TEST_F(OptBlock, DescriptorsAndValueReferences) {
  const optDescriptor* d = optGetDescriptor(opt, OPT_ID_TCPPORT);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->id, OPT_ID_TCPPORT);
  EXPECT_EQ(optGetDescriptor(opt, 999)->id, 999);  // the end row
  EXPECT_EQ(optGetDescriptor(opt, OPT_ID_PP), nullptr);
  EXPECT_EQ(optGetDescriptor(opt, 1000), nullptr);

  uint32_t type = 99;
  void* at = nullptr;
  EXPECT_STREQ(optGetValueRef(opt, OPT_ID_TCPPORT, &type, &at), "TCPPORT");
  EXPECT_EQ(type, OPT_TYPE_INT32);
  EXPECT_EQ(at, &opt->v.tcpport);
  // Options sharing a place answer the same address.
  void* quiet = nullptr;
  void* verbose = nullptr;
  optGetValueRef(opt, OPT_ID_QUIET, &type, &quiet);
  optGetValueRef(opt, OPT_ID_VERBOSE, &type, &verbose);
  EXPECT_EQ(quiet, verbose);
  // Statements have no value; operands no descriptor.
  at = nullptr;
  EXPECT_EQ(optGetValueRef(opt, OPT_ID_EXCLUDE, &type, &at), nullptr);
  EXPECT_EQ(optGetValueRef(opt, OPT_ID_PP, &type, &at), nullptr);
  EXPECT_EQ(at, nullptr);
}

// The build walks rows in table order and stops before the first row whose
// id is above the highest id (ALL, 600, is the fourth row).
TEST(OptNameIndex, BuildStopsBeforeARowAboveTheHighestId) {
  optNameIndex index{};
  ASSERT_EQ(optNameIndexBuild(&index, optNameTable, 400), RC_OK);
  EXPECT_STREQ(optNameIndexGetName(&index, OPT_ID_ACTIVATEKEY), "ACTIVATEKEY");
  EXPECT_STREQ(optNameIndexGetName(&index, OPT_ID_AFSBACKUPMNTPNT),
               "AFSBACKUPMNTPNT");
  EXPECT_EQ(optNameIndexGetName(&index, OPT_ID_SERVERNAME), nullptr);
  optNameIndexFree(&index);
  EXPECT_EQ(index.rows, nullptr);
  optNameIndexFree(&index);  // twice is harmless
}

}  // namespace

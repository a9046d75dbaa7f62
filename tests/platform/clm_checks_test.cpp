/*
 * Tests the checks that decide whether a kind of object may be processed, and the tables that
 * translate system-object bits, codes, messages and writer names. The checks ask about server,
 * proxy, cluster and exclusions through registered services; here those are fakes that read the
 * global w, so a case sets w and then calls the check. The table tests need no services and run
 * without the fixture.
 */
#include "platform/clm_checks.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/util/mem.h"
#include "common/util/sys_obj_available.h"
#include "platform/pi_registry.h"
#include "support/plugin_dir.h"

namespace {

// The world the checks see, set by each case.
struct World {
  // These are the capabilities the cases below remove one at a time; with all four present no
  // check fails for lack of one.
  std::set<int> capabilities{10, 15, 23, 29};
  std::set<int> unavailable;  // system-object types not available
  bool proxy = false;
  bool cluster = false;
  // Holds system-object bits such as 0x200, not the object codes.
  std::set<uint32_t> excluded;
  int served = 0;
  int providerRc = 0;
} w;

// The lambdas capture nothing, so they convert to plain function pointers. They read w when
// called, not when registered, so a test may change w at any time after SetUp. They ignore the
// session, which is why the tests can pass null for it.
clmServices fakeServices() {
  // Value initialisation leaves any service not assigned below null or zero.
  clmServices s{};
  s.serverHas = [](Sess*, int cap) { return w.capabilities.count(cap) ? 1 : 0; };
  s.proxyOn = [](Sess*) { return w.proxy ? 1 : 0; };
  s.sysObjExcluded = [](Sess*, uint32_t bit) { return w.excluded.count(bit) ? 1 : 0; };
  s.clusterNodeActive = []() { return w.cluster ? 1 : 0; };
  s.imageProviderFor = [](Sess*, int, int* served) {
    *served = w.served;
    return w.providerRc;
  };
  return s;
}

class ClmCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // w outlives each test, so it goes back to its defaults before the next one.
    w = World{};
    clmServices s = fakeServices();
    clmRegisterServices(&s);
    // Availability of object types comes through a separate hook, not through the services struct.
    qsSetSysObjAvailableTest([](int type) { return w.unavailable.count(type) == 0; });
  }
  void TearDown() override {
    clmRegisterServices(nullptr);
    qsSetSysObjAvailableTest(nullptr);
  }
};

TEST_F(ClmCheckTest, NodeTypeDecisions) {
  // Each row starts from the permissive default world and its setup changes at most one thing, so
  // the expected code names the rule that fired. Kind 0x100 | 14 is refused just as 14 is, so the
  // higher bits do not change the rule chosen. An exclusion stops kinds 14 and 35 but not kind 10,
  // and the proxy stops 14 but not 12.
  struct Case {
    const char* what;
    int kind, fs;
    void (*setup)();
    int want;
  } cases[] = {
      {"plain kinds", 5, 2, [] {}, 0},
      {"kind 18", 18, 13, [] {}, 0},
      {"kind 13 on a cluster node", 13, 2, [] { w.cluster = true; }, RC_CLM_NOT_ALLOWED},
      {"kind 13 alone", 13, 2, [] {}, 0},
      {"kind 13 on file-system kind 36", 13, 36, [] {}, RC_CLM_NOT_ALLOWED},
      {"kind 14 without capability 15", 14, 2, [] { w.capabilities.erase(15); }, RC_CLM_SERVER_LACKS},
      {"kind 14 with type 1 unavailable", 14, 2, [] { w.unavailable.insert(1); }, RC_CLM_NOT_ALLOWED},
      {"kind 14 with proxy on", 14, 2, [] { w.proxy = true; }, RC_CLM_PROXY},
      {"kind 14 excluded", 14, 2, [] { w.excluded.insert(0x200); }, RC_EXCLUDED},
      {"kind 14 in the high byte", 0x100 | 14, 2, [] { w.capabilities.erase(15); }, RC_CLM_SERVER_LACKS},
      {"kind 12 proxy on is allowed", 12, 2, [] { w.proxy = true; }, 0},
      {"kind 10 on file-system kind 3", 10, 3, [] {}, RC_CLM_NOT_ALLOWED},
      {"kind 10 excluded is not checked", 10, 2, [] { w.excluded.insert(0x40); }, 0},
      {"kind 20 without capability 10", 20, 2, [] { w.capabilities.erase(10); }, RC_CLM_NOT_ALLOWED},
      {"kind 28 type 9 unavailable", 28, 2, [] { w.unavailable.insert(9); }, RC_CLM_NOT_ALLOWED},
      {"kind 35 excluded", 35, 2, [] { w.excluded.insert(0x40000); }, RC_EXCLUDED},
      {"kind 39 without capability 29", 39, 2, [] { w.capabilities.erase(29); }, RC_CLM_SERVER_LACKS},
      {"kind 41 on file-system kind 30", 41, 30, [] {}, RC_CLM_NOT_ALLOWED},
      {"kind 41 allowed", 41, 2, [] {}, 0},
      {"unknown kind", 50, 2, [] {}, RC_CLM_NOT_ALLOWED},
      {"kind 9 on another file-system kind", 9, 3, [] {}, RC_CLM_NOT_ALLOWED},
  };
  for (const Case& c : cases) {
    // Without this reset a capability erased by one row would still be missing in the next.
    w = World{};
    c.setup();
    EXPECT_EQ(clmCheckNodeType(c.kind, c.fs, nullptr), c.want) << c.what;
  }
}

TEST_F(ClmCheckTest, ChecksNeedingTheSessionAnswerNotBuiltWithoutServices) {
  clmRegisterServices(nullptr);
  // Kind 4 is decided without asking a service, so it still passes; kind 14 has to ask the server
  // and gets 991.
  EXPECT_EQ(clmCheckNodeType(4, 2, nullptr), 0);
  EXPECT_EQ(clmCheckNodeType(14, 2, nullptr), 991);
}

TEST_F(ClmCheckTest, SystemObjectBitGoesThroughItsCode) {
  // Bit 0x200 becomes code 14, whose rule needs capability 15.
  w.capabilities.erase(15);
  EXPECT_EQ(clmCheckSysObjBit(0x200, nullptr), RC_CLM_SERVER_LACKS);  // code 14
  w.cluster = true;  // an unknown bit is code 13, refused on a cluster node
  EXPECT_EQ(clmCheckSysObjBit(0x400, nullptr), RC_CLM_NOT_ALLOWED);
}

TEST_F(ClmCheckTest, SnapImageProviderChoice) {
  // Without image and snapshot plug-ins registered.
  EXPECT_EQ(clmCheckSnapImageAvailable(nullptr, 1), RC_PLUGIN_UNAVAILABLE);
  // With nothing loaded the check stopped at RC_PLUGIN_UNAVAILABLE, so both plug-ins must be
  // present before the provider query can matter.
  qeltest::PluginDir dir({"pi_image", "pi_snapa"});
  PiLoadPlugins();
  // served is the provider the query reports and rc its return code. Every row asks for provider
  // 1: an answer of 2 or 0 does not match, and a query code of 77 is passed on unchanged even
  // though the provider would match.
  struct Case { const char* what; int served, rc; bool cap23; int want; } cases[] = {
      {"provider 2 serves a request for 1", 2, 0, true, RC_NO_MATCHING_PLUGIN},
      {"the same provider", 1, 0, true, 0},
      {"no provider", 0, 0, true, RC_NO_MATCHING_PLUGIN},
      {"the query fails", 1, 77, true, 77},
      {"server lacks capability 23", 1, 0, false, RC_CLM_SERVER_LACKS},
  };
  for (const Case& c : cases) {
    w = World{};
    w.served = c.served;
    w.providerRc = c.rc;
    if (!c.cap23) w.capabilities.erase(23);
    EXPECT_EQ(clmCheckSnapImageAvailable(nullptr, 1), c.want) << c.what;
  }
  // The fixture does not end plug-ins, so the test does it here, while the plug-in directory still
  // exists.
  PiTerminateAll();
}

TEST(ClmTables, SystemObjectCodings) {
  // Bits and codes map one to one in these rows, so both directions are checked. Messages do not:
  // 0x20 and 0x20000 share 13008, and 0x40 and 0x40000 share 13004, so a message number cannot be
  // turned back into a bit.
  struct { uint32_t bit; int code; unsigned msg; } rows[] = {
      {0x20, 17, 13008}, {0x40, 10, 13004}, {0x80, 15, 13009}, {0x100, 11, 13010},
      {0x200, 14, 13006}, {0x1000, 29, 13005}, {0x2000, 28, 13007}, {0x4000, 30, 13012},
      {0x8000, 31, 13011}, {0x10000, 33, 13003}, {0x20000, 34, 13008}, {0x40000, 35, 13004},
      {0x200000, 36, 13014},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(clmSysObjBitToCode(r.bit), r.code) << r.bit;
    EXPECT_EQ(clmSysObjCodeToBit(r.code), r.bit) << r.code;
    EXPECT_EQ(clmSysObjTypeMsgNum(r.bit), r.msg) << r.bit;
  }
  EXPECT_EQ(clmSysObjBitToCode(0x800), 41);
  EXPECT_EQ(clmSysObjCodeToBit(41), 0u);   // no reverse for 41
  EXPECT_EQ(clmSysObjTypeMsgNum(0x800), 13043u);
  // A bit without a row falls back to code 13 and message 13013, and code 13 has no bit to go back
  // to.
  EXPECT_EQ(clmSysObjBitToCode(0x400), 13);
  EXPECT_EQ(clmSysObjTypeMsgNum(0x400), 13013u);
  EXPECT_EQ(clmSysObjCodeToBit(13), 0u);
  qsChar buf[64];
  // The fallback number does not count as success: the text lookup reports false for an unknown
  // bit.
  EXPECT_FALSE(clmGetSysObjTypeMsg(buf, 64, 0x400));
  EXPECT_TRUE(clmGetSysObjTypeMsg(buf, 64, 0x40));
}

TEST(ClmTables, NextBitTakesTheFixedOrder) {
  // Starting with every bit set shows both the order and which bits are never handed out.
  uint32_t set = 0xFFFFFFFF;
  std::vector<uint32_t> got;
  uint32_t bit = 0;
  while (clmNextSysObjBit(&set, &bit)) got.push_back(bit);
  // The order is fixed by the function and is not numeric: 0x10000 comes first and 0x40 second.
  EXPECT_EQ(got, (std::vector<uint32_t>{0x10000, 0x40, 0x40000, 0x1000, 0x200, 0x4000, 0x2000,
                                        0x20, 0x20000, 0x80, 0x100, 0x8000, 0x200000}));
  // 0x27F3E0 is the sum of the thirteen bits above. Each call clears the bit it returns, so the
  // loop ends although other bits are still set.
  EXPECT_EQ(set, 0xFFFFFFFFu & ~0x27F3E0u);  // unknown bits stay
  uint32_t none = 0x800;                     // known to the table but not in the order
  EXPECT_EQ(clmNextSysObjBit(&none, &bit), 0);
}

TEST(ClmTables, Writers) {
  qsChar buf[100];
  // Writer names are matched without regard to case.
  EXPECT_TRUE(clmSysStateWriterToObject(buf, 100, u"registry writer"));
  EXPECT_EQ(std::u16string(buf), u"REGISTRY");
  // The state and service tables are separate, so a service writer is not found through the state
  // lookup.
  EXPECT_FALSE(clmSysStateWriterToObject(buf, 100, u"WMI Writer"));
  EXPECT_TRUE(clmSysServiceWriterToObject(buf, 100, u"WMI Writer"));
  EXPECT_EQ(std::u16string(buf), u"WMI");
  unsigned msg = 0;
  // Object names are matched without regard to case as well.
  EXPECT_TRUE(clmSysStateObjectToMsg(&msg, u"ntds"));
  EXPECT_EQ(msg, 15066u);
  EXPECT_TRUE(clmSysServiceObjectToMsg(&msg, u"CLUSTERDB"));
  EXPECT_EQ(msg, 15068u);
  EXPECT_FALSE(clmSysServiceObjectToMsg(&msg, u"SYSFILES"));
  struct { const char16_t* writer; const char16_t* object; } all[] = {
      {u"Cluster Database", u"CLUSTERDB"}, {u"Bootable", u"BOOTABLE"},
      {u"dfs replication service writer", u"DFSR"}, {u"My Own Writer", u"My Own Writer"},
  };
  for (const auto& a : all) {
    // This lookup covers both tables and more, and gives an unlisted writer its own name back. The
    // result is a copy that the caller must free.
    qsChar* copy = clmWriterToObjectName(a.writer);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy), a.object);
    MEM_FREE(copy);
  }
  EXPECT_EQ(std::u16string(clmWriterComponent(u"FRS Writer")), u"c129e9f1-8ef2-41ff-b1c92726e232fe40");
  // Unlike the object name, the component has no fallback: an unknown writer gives null.
  EXPECT_EQ(clmWriterComponent(u"nobody"), nullptr);
}

// Every row of the writer-to-object tables, in the order clmGetWriterObjName
// reads them: the bootable system-state writers, the system-service
// writers, then the four rows of its own.
struct WriterObjRow {
  const char16_t* writer;
  const char16_t* object;
  int table;  // 1 bootable, 2 system service, 0 neither
};
const WriterObjRow kWriterObjRows[] = {
    {u"System Writer", u"SYSFILES", 1},
    {u"Registry Writer", u"REGISTRY", 1},
    {u"FRS Writer", u"SYSVOL", 1},
    {u"Certificate Authority", u"CERTSERV", 1},
    {u"COM+ REGDB Writer", u"COMPDB", 1},
    {u"NTDS", u"NTDS", 1},
    {u"ASR Writer", u"ASR", 1},
    {u"DHCP Jet Writer", u"DHCP", 2},
    {u"Event Log Writer", u"EVENTLOG", 2},
    {u"Removable Storage Manager", u"RSM", 2},
    {u"Remote Storage", u"RSS", 2},
    {u"TermServLicensing", u"TLS", 2},
    {u"WMI Writer", u"WMI", 2},
    {u"IIS Metabase Writer", u"IIS", 2},
    {u"Cluster Service Writer", u"CLUSTERDB", 2},
    {u"WINS Jet Writer", u"WINSDB", 2},
    {u"BITS Writer", u"BITS", 2},
    {u"Bootable", u"BOOTABLE", 0},
    {u"Cluster Database", u"CLUSTERDB", 0},
    {u"FSRM Writer", u"FSRM", 0},
    {u"DFS Replication service writer", u"DFSR", 0},
};

// Changes only a to z, which is enough because the names in the table are plain ASCII.
std::u16string upper(const char16_t* s) {
  std::u16string u(s);
  for (char16_t& c : u)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return u;
}

TEST(ClmTables, WriterObjectNamesEveryRow) {
  // Guards the count, so a row added to or dropped from this list has to be a deliberate change.
  EXPECT_EQ(std::size(kWriterObjRows), 21u);
  for (const WriterObjRow& r : kWriterObjRows) {
    // As given and in another case: names are compared without case.
    for (const std::u16string& asked : {std::u16string(r.writer), upper(r.writer)}) {
      // Narrowing each UTF-16 unit to a char loses nothing here, again because the names are
      // ASCII.
      SCOPED_TRACE(std::string(asked.begin(), asked.end()));
      qsChar* copy = clmGetWriterObjName(asked.c_str());
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(std::u16string(copy), r.object);
      MEM_FREE(copy);
      // The preset text shows that a lookup that finds nothing leaves the buffer alone.
      qsChar buf[16] = u"untouched";
      // Each writer belongs to at most one of the two tables; rows marked 0 are found by
      // clmGetWriterObjName but by neither of these.
      EXPECT_EQ(clmGetBootableWriterObjName(buf, 16, asked.c_str()), r.table == 1);
      EXPECT_EQ(std::u16string(buf), r.table == 1 ? r.object : u"untouched");
      qsChar svc[16] = u"untouched";
      EXPECT_EQ(clmGetServiceWriterObjName(svc, 16, asked.c_str()), r.table == 2);
      EXPECT_EQ(std::u16string(svc), r.table == 2 ? r.object : u"untouched");
    }
  }
}

TEST(ClmTables, WriterObjectNameOfAnUnlistedWriterIsItsOwnName) {
  // The last name differs from a listed writer only by a trailing blank: the whole name must
  // match, and blanks are not trimmed.
  for (const char16_t* name : {u"SqlServerWriter", u"Microsoft Exchange Writer", u"", u"System Writer "}) {
    qsChar* copy = clmGetWriterObjName(name);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy), name);
    MEM_FREE(copy);
  }
  EXPECT_EQ(clmGetWriterObjName(nullptr), nullptr);
  qsChar buf[4];
  EXPECT_FALSE(clmGetBootableWriterObjName(buf, 4, nullptr));
  EXPECT_FALSE(clmGetServiceWriterObjName(nullptr, 0, u"WMI Writer"));
  // A short buffer gets the name cut to fit, terminated.
  EXPECT_TRUE(clmGetBootableWriterObjName(buf, 4, u"registry writer"));
  // REGISTRY is cut to three characters and a terminator, yet the call returned true, so the
  // result does not tell a caller about the cut.
  EXPECT_EQ(std::u16string(buf), u"REG");
}

TEST(ClmTables, NamesAndProviders) {
  struct { const char16_t* name; bool valid; } names[] = {
      {u"NODE_1.a-b+c&d", true}, {u"", false}, {u"has blank", false}, {u"tab\t", false},
      {u"slash/", false}, {u"\u00e9t\u00e9", false}, {nullptr, false},
  };
  // Letters, digits and the marks _ . - + & pass; blanks, tabs, slashes, letters outside ASCII and
  // null do not.
  for (const auto& n : names) EXPECT_EQ(clmIsValidName(n.name), n.valid);
  EXPECT_STREQ(clmSnapProviderName(0), "NONE");
  EXPECT_STREQ(clmSnapProviderName(3), "LINUX LVM");
  EXPECT_STREQ(clmSnapProviderName(4), "Vemtra");
  // A number past the last provider gives a fixed text instead of null, so the result can be
  // printed directly.
  EXPECT_STREQ(clmSnapProviderName(5), "Unknown");
}

}  // namespace

/*
 * Checks the rules that decide which VSS writers and components a listing, a backup or a restore
 * leaves out, whether a requested component matches a known one, and which server a component
 * belongs to. Rules that depend on the machine run under a fixture, which puts a registry, a
 * Windows version, test flags and options in place before the call and withdraws them afterwards,
 * since the rules reach these through global state. The component rules run as plain tests over
 * tables of literal cases, where 1 means skip or match. The last test has the two synthetic system
 * state components put into a list and reads their fields back.
 */
#include "vss/writers/vss_writer_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "host/registry.h"
#include "host/system_facts.h"
#include "options/opt_block.h"
#include "options/opt_names.h"
#include "options/opt_set.h"
#include "platform/os_util.h"
#include "platform/os_version.h"
#include "support/temp_dir.h"
#include "vss/records/vss_request.h"

namespace {

using qeltest::TempDir;

// The machine a rule is asked on: the Windows version, Windows PE (the
// registry key MiniNT) and the test flags.
class VssWriterRulesTest : public testing::Test {
 protected:
  // The registry has to be installed before a test body runs, since winPE() writes to it. The
  // flags are cleared here as well as in TearDown, so that one left set by another test of the
  // process cannot change a result.
  void SetUp() override {
    host::setRegistry(&registry_);
    trClearTestFlags();
  }
  // Runs also when a fatal assertion ended the test body early. The saved global options go back
  // before opt_ is deleted, so the global never points at a deleted block, and the registry
  // pointer is withdrawn before registry_ itself is destroyed with the fixture.
  void TearDown() override {
    trClearTestFlags();
    host::resetWindowsVersion();
    psResetOsVersion();
    optSetGlobalOptions(savedOptions_);
    if (opt_ != nullptr) optDeleteOptions(opt_);
    host::setRegistry(nullptr);
  }
  // The platform layer is reset after the host version changes, so that a version it read earlier
  // does not answer for the new one. SkipTable relies on this, as it switches between 5.2 and 6.1
  // from row to row.
  void version(uint16_t major, uint16_t minor) {
    host::WindowsVersion v;
    v.major = major;
    v.minor = minor;
    host::setWindowsVersion(v);
    psResetOsVersion();
  }
  // A failed ASSERT_EQ in a helper returns from the helper only; the test body goes on, with the
  // failure recorded.
  void winPE(bool on) {
    // The presence of the key is the whole signal, so no value is written under it. Deleting
    // ignores the result, because the key is often not there to begin with.
    if (on)
      ASSERT_EQ(registry_.createKey(host::RegHive::LocalMachine,
                                    u"System\\CurrentControlSet\\Control\\MiniNT"),
                0u);
    else
      registry_.deleteKey(host::RegHive::LocalMachine, u"System\\CurrentControlSet\\Control\\MiniNT");
  }
  // The process's options with one EXCLUDE.SYSTEMSERVICE statement.
  void excludeService(const char* name) {
    // The first call builds the option block and makes it the global one; later calls add their
    // statement to the same block, so one test can exclude several services. Taking savedOptions_
    // only once keeps a second call from recording opt_ itself as the state to return to.
    if (opt_ == nullptr) {
      block_ = std::make_unique<optStruct>();
      opt_ = optInitClient(block_.get(), ctCLBackup);
      savedOptions_ = optGetGlobalOptions();
      optSetGlobalOptions(opt_);
    }
    // The statement goes in by option name, with a file as its source, and 0 means that it was
    // accepted. A refused statement would otherwise show up only as a writer that is unexpectedly
    // kept.
    ASSERT_EQ(optSetOptionByName(opt_, name, "EXCLUDE.SYSTEMSERVICE", 1, 1, OPT_SRC_FILE), 0);
  }

  // Declared ahead of registry_, whose initialiser uses its path. Members are built in this order
  // and destroyed in reverse, so the directory exists for as long as the registry does.
  TempDir dir_;
  host::FileRegistry registry_{dir_.path() + "/registry"};
  // Owns the storage handed to optInitClient(). TearDown deletes the options through opt_ while
  // this member is still alive.
  std::unique_ptr<optStruct> block_;
  optStruct* opt_ = nullptr;
  optStruct* savedOptions_ = nullptr;
};

// One call of bSkipVssWriter() with the state around it. Mode 1 lists, 2 gathers for a backup and
// 3 restores; skip is the expected return value, 1 for a writer or component that is left out.
struct SkipCase {
  int mode;
  const char16_t* writer;
  int usage;
  const char16_t* infoPath;  // the component information's logical path; null: no information
  const char16_t* restorePath;  // mode 3's component logical path
  int disableExcl;           // VSSDISABLEEXCL
  int filter;                // VSSFILTERWRITER value; -1 not set
  int major;                 // Windows version 5.2 or 6.1
  bool pe;                   // Windows PE
  int skip;
};

// Compared by address, not by text. It asks for an information record whose logicalPath is null,
// which is a different case from a null infoPath, where no record is passed at all.
constexpr char16_t kNoInfo[] = u"<none>";

// Neighbouring rows mostly change one input, so a failure points at the condition that moved. The
// "sysvol" rule turns round between modes: gathering keeps the FRS component "sysvol" and skips
// "domain", while a restore skips "sysvol" and keeps "domain". A restore also takes the path from
// restorePath, not from the information record.
TEST_F(VssWriterRulesTest, SkipTable) {
  // With VSSFILTERWRITER at 1, System Writer stays and WMI Writer goes; at 2 it is the other way
  // round; at 0 Some Backup Writer goes too. At 0 "QLN Test Writer" stays but "qln test writer"
  // goes, so that one name is compared with case, unlike the FRS and SQL names. VSSDISABLEEXCL
  // matters to the listing, where it removes the exception for Exchange and SQL user data, but the
  // gathering row that sets it is still kept.
  const SkipCase cases[] = {
      // Listing the system writers: user data only for Exchange and SQL.
      {1, u"SqlServerWriter", 3, nullptr, nullptr, 0, -1, 6, false, 0},
      {1, u"Microsoft Exchange Writer", 3, nullptr, nullptr, 0, -1, 6, false, 0},
      {1, u"sqlserverwriter", 3, nullptr, nullptr, 0, -1, 6, false, 0},
      {1, u"Some Backup Writer", 3, nullptr, nullptr, 0, -1, 6, false, 1},
      {1, u"SqlServerWriter", 3, nullptr, nullptr, 1, -1, 6, false, 1},
      {1, u"Microsoft Exchange Writer", 3, nullptr, nullptr, 1, -1, 6, false, 1},
      {1, u"Some Backup Writer", 4, nullptr, nullptr, 1, -1, 6, false, 0},
      {1, u"MSDEWriter", 2, nullptr, nullptr, 0, -1, 6, false, 1},
      {1, u"ASR Writer", 1, nullptr, nullptr, 0, -1, 6, false, 1},
      {1, u"System Writer", 1, nullptr, nullptr, 0, -1, 6, false, 0},
      {1, u"DFS Replication service writer", 2, nullptr, nullptr, 0, -1, 5, false, 1},
      {1, u"DFS Replication service writer", 2, nullptr, nullptr, 0, -1, 6, false, 0},
      // FRS and DFSR keep only their "sysvol" component.
      {1, u"FRS Writer", 1, u"sysvol", nullptr, 0, -1, 6, false, 0},
      {1, u"FRS Writer", 1, u"SYSVOL", nullptr, 0, -1, 6, false, 0},
      {1, u"FRS Writer", 1, u"domain", nullptr, 0, -1, 6, false, 1},
      {1, u"FRS Writer", 1, kNoInfo, nullptr, 0, -1, 6, false, 0},
      {1, u"DFS Replication service writer", 2, u"other", nullptr, 0, -1, 6, false, 1},
      // Gathering for a backup.
      {2, u"Some Backup Writer", 3, nullptr, nullptr, 0, -1, 6, false, 0},
      {2, u"MSDEWriter", 3, nullptr, nullptr, 0, -1, 6, false, 0},
      {2, u"ASR Writer", 1, nullptr, nullptr, 0, -1, 6, false, 1},
      {2, u"DFS Replication service writer", 2, nullptr, nullptr, 0, -1, 5, false, 1},
      {2, u"DFS Replication service writer", 2, nullptr, nullptr, 0, -1, 6, false, 0},
      {2, u"frs writer", 1, u"sysvol", nullptr, 0, -1, 6, false, 0},
      {2, u"frs writer", 1, u"domain", nullptr, 0, -1, 6, false, 1},
      {2, u"Some Backup Writer", 3, nullptr, nullptr, 1, -1, 6, false, 0},
      // VSSFILTERWRITER.
      {2, u"System Writer", 1, nullptr, nullptr, 0, 1, 6, false, 0},
      {2, u"WMI Writer", 2, nullptr, nullptr, 0, 1, 6, false, 1},
      {2, u"System Writer", 1, nullptr, nullptr, 0, 2, 6, false, 1},
      {2, u"WMI Writer", 2, nullptr, nullptr, 0, 2, 6, false, 0},
      {2, u"Some Backup Writer", 3, nullptr, nullptr, 0, 1, 6, false, 0},
      {2, u"Some Backup Writer", 3, nullptr, nullptr, 0, 0, 6, false, 1},
      {2, u"QLN Test Writer", 1, nullptr, nullptr, 0, 0, 6, false, 0},
      {2, u"qln test writer", 1, nullptr, nullptr, 0, 0, 6, false, 1},
      // A restore.
      {3, u"ASR Writer", 1, nullptr, nullptr, 0, -1, 6, false, 1},
      {3, u"ASR Writer", 1, nullptr, nullptr, 0, -1, 6, true, 0},
      {3, u"DFS Replication service writer", 2, nullptr, nullptr, 0, -1, 5, false, 1},
      {3, u"DFS Replication service writer", 2, nullptr, nullptr, 0, -1, 6, false, 0},
      {3, u"FRS Writer", 1, nullptr, u"sysvol", 0, -1, 6, false, 1},
      {3, u"FRS Writer", 1, nullptr, u"domain", 0, -1, 6, false, 0},
      {3, u"FRS Writer", 1, nullptr, nullptr, 0, -1, 6, false, 0},
      {3, u"MSDEWriter", 3, nullptr, nullptr, 0, -1, 6, false, 0},
      {3, u"Some Backup Writer", 3, nullptr, nullptr, 1, 0, 6, false, 0},
      // No other mode skips.
      {4, u"ASR Writer", 1, nullptr, nullptr, 0, -1, 6, false, 0},
  };
  for (const SkipCase& c : cases) {
    // Names the row in a failure message. Copying char16_t to char unit by unit keeps the text
    // because the writer names in the table are plain ASCII.
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " "
                                    << std::string(c.writer, c.writer + std::char_traits<char16_t>::length(c.writer))
                                    << " usage " << c.usage);
    // The flags outlast a row; without this, a filter set by one row would act on the rows after
    // it.
    trClearTestFlags();
    if (c.disableExcl) TF_VSSDISABLEEXCL.set = 1;
    // 0 is a filter value of its own, so "not set" has to be a negative number.
    if (c.filter >= 0) {
      TF_VSSFILTERWRITER.set = 1;
      TF_VSSFILTERWRITER.value = c.filter;
    }
    // The major number selects the whole version: 5 gives 5.2 and anything else gives 6.1.
    version(c.major == 5 ? 5 : 6, c.major == 5 ? 2 : 1);
    winPE(c.pe);
    host::VssComponentInfo info;
    // The record is given a pointer to writable characters, so the row's literal is copied first.
    // The copy has to live until the call below returns.
    std::u16string path = c.infoPath != nullptr && c.infoPath != kNoInfo ? c.infoPath : u"";
    info.logicalPath = c.infoPath == kNoInfo ? nullptr : path.data();
    // The final 0 says that the caller has not tested the system service excludes. No such
    // statement is entered in this test, so a skip here comes from the other rules.
    EXPECT_EQ(bSkipVssWriter(c.mode, c.writer, c.usage, c.infoPath != nullptr ? &info : nullptr,
                             c.restorePath, 0),
              c.skip);
  }
}

// The statement names the service, "WMI", while the rule is asked about "WMI Writer", so the rule
// has to translate the writer name before it looks at the excludes. The lower-case call shows that
// the translation ignores case.
TEST_F(VssWriterRulesTest, GatheringHonoursTheSystemServiceExcludes) {
  excludeService("WMI");
  EXPECT_EQ(bSkipVssWriter(2, u"WMI Writer", 2, nullptr, nullptr, 0), 1);
  EXPECT_EQ(bSkipVssWriter(2, u"wmi writer", 2, nullptr, nullptr, 0), 1);
  // Tested already by the caller, or not named.
  EXPECT_EQ(bSkipVssWriter(2, u"WMI Writer", 2, nullptr, nullptr, 1), 0);
  EXPECT_EQ(bSkipVssWriter(2, u"Event Log Writer", 2, nullptr, nullptr, 0), 0);
  // Listing and restore do not read the excludes.
  EXPECT_EQ(bSkipVssWriter(1, u"WMI Writer", 2, nullptr, nullptr, 0), 0);
  EXPECT_EQ(bSkipVssWriter(3, u"WMI Writer", 2, nullptr, nullptr, 0), 0);
}

// Two statements in one option block must both take effect. "Event Log Writer" is found under
// EVENTLOG, a name that cannot be had by just dropping the word "Writer".
TEST_F(VssWriterRulesTest, GatheringExcludesByTheWritersObjectName) {
  excludeService("EVENTLOG");
  excludeService("QLNTestWriter");
  EXPECT_EQ(bSkipVssWriter(2, u"Event Log Writer", 2, nullptr, nullptr, 0), 1);
  // A writer outside the tables is looked up under its own name.
  EXPECT_EQ(bSkipVssWriter(2, u"QLNTestWriter", 1, nullptr, nullptr, 0), 1);
  // Being outside the tables is no reason to skip by itself: without a statement of its own the
  // writer stays.
  EXPECT_EQ(bSkipVssWriter(2, u"QLNOtherWriter", 1, nullptr, nullptr, 0), 0);
}

// The first two levels of an Exchange logical path. The server name follows, either directly or
// after a "Replica" level.
constexpr char16_t kIs[] = u"Microsoft Exchange Server\\Microsoft Information Store";

// Each of the conditions has to hold: phase 2, type 39 or 40, the Exchange writer in any case, a
// path below the information store, and a GUID as the level after the server. The component name
// must then be a GUID as well, or "File" outside a replica. The first row meets them all; changing
// its type to 38 or its phase to 1 is enough to keep the component.
TEST(VssWriterComponentRules, ExchangeIncrementalLeftOuts) {
  // Ends at the server name. A row either appends guid1 to it, for a component inside the storage
  // group, or passes guid1 as the component name, for the group itself.
  const std::u16string sg = std::u16string(kIs) + u"\\EXSRV1";
  const std::u16string replica = std::u16string(kIs) + u"\\Replica\\EXSRV1";
  const std::u16string guid1 = u"6a3e2d34-5b1c-4c8e-9d0f-1a2b3c4d5e6f";
  const std::u16string guid2 = u"0badcafe-0001-0002-0003-000000000004";
  const struct {
    int phase;
    int32_t type;
    const char16_t* writer;
    std::u16string path;
    std::u16string name;
    int skip;
  } cases[] = {
      {2, 39, u"Microsoft Exchange Writer", sg + u"\\" + guid1, guid2, 1},
      {2, 40, u"Microsoft Exchange Writer", sg + u"\\" + guid1, guid2, 1},
      {2, 39, u"microsoft exchange writer", sg + u"\\" + guid1, guid2, 1},
      {2, 38, u"Microsoft Exchange Writer", sg + u"\\" + guid1, guid2, 0},
      {2, 42, u"Microsoft Exchange Writer", sg + u"\\" + guid1, guid2, 0},
      {1, 39, u"Microsoft Exchange Writer", sg + u"\\" + guid1, guid2, 0},
      {2, 39, u"SqlServerWriter", sg + u"\\" + guid1, guid2, 0},
      // The storage group itself (one GUID, not "File") stays.
      {2, 39, u"Microsoft Exchange Writer", sg, guid1, 0},
      {2, 39, u"Microsoft Exchange Writer", sg + u"\\" + guid1, u"File", 1},
      {2, 39, u"Microsoft Exchange Writer", sg + u"\\" + guid1, u"Logs", 0},
      // Replicas.
      {2, 39, u"Microsoft Exchange Writer", replica + u"\\" + guid1, guid2, 1},
      {2, 39, u"Microsoft Exchange Writer", replica, guid1, 0},
      {2, 39, u"Microsoft Exchange Writer", replica + u"\\" + guid1, u"File", 0},
      // Not GUIDs; another store.
      {2, 39, u"Microsoft Exchange Writer", sg + u"\\notaguid", u"neither", 0},
      {2, 39, u"Microsoft Exchange Writer", u"Other Server\\Store\\X\\" + guid1, guid2, 0},
      {2, 39, u"Microsoft Exchange Writer", u"", guid2, 0},
      {2, 39, u"Microsoft Exchange Writer", sg + u"\\" + guid1, u"", 0},
  };
  for (const auto& c : cases) {
    // The record points into these strings, so they are non-const copies that outlive the call.
    std::u16string path = c.path, name = c.name;
    host::VssComponentInfo info;
    info.logicalPath = path.data();
    info.componentName = name.data();
    EXPECT_EQ(bSkipVssWritersComponent(c.phase, c.type, c.writer, &info), c.skip)
        << std::string(path.begin(), path.end()) << " | " << std::string(name.begin(), name.end());
  }
  // Neither a missing record nor one with default fields gives the rule a path to judge, and both
  // must come back as kept.
  EXPECT_EQ(bSkipVssWritersComponent(2, 39, u"Microsoft Exchange Writer", nullptr), 0);
  host::VssComponentInfo none;
  EXPECT_EQ(bSkipVssWritersComponent(2, 39, u"Microsoft Exchange Writer", &none), 0);
}

// The caller owns the result and has to release it with vssFreeComponent(). Usage is not set here,
// so the usage column of the match table is the request's alone.
vssComponent_t* component(const char16_t* writer, const char16_t* name, const char16_t* logicalPath) {
  auto* c = vssNewComponent();
  c->writerName = writer;
  c->componentName = name;
  c->logicalPath = logicalPath;
  // Without a logical path the name stands alone, with no leading backslash: "SQL1\INST1" and
  // "master" give "SQL1\INST1\master", but an empty path and "WMI" give "WMI".
  c->fullPath = c->logicalPath.empty() ? c->componentName : c->logicalPath + u"\\" + c->componentName;
  return c;
}

// A "SystemState" request is decided by its usage, not by the component's name: "x" matches the
// WMI component for usages 1 and 2, but not for 3. That writer name is compared with case.
TEST(VssWriterComponentRules, RequestMatch) {
  // The table below holds raw pointers, so these owners must outlive it. The deleter's type is
  // spelled out so that release goes through vssFreeComponent() even if the test ends early.
  std::unique_ptr<vssComponent_t, int (*)(vssComponent_t*)> sqlMaster(
      component(u"SqlServerWriter", u"master", u"SQL1\\INST1"), vssFreeComponent);
  std::unique_ptr<vssComponent_t, int (*)(vssComponent_t*)> exSg(
      component(u"Microsoft Exchange Writer", u"SG1",
                u"Microsoft Exchange Server\\Microsoft Information Store\\EXSRV1"),
      vssFreeComponent);
  std::unique_ptr<vssComponent_t, int (*)(vssComponent_t*)> wmi(
      component(u"WMI Writer", u"WMI", u""), vssFreeComponent);
  std::unique_ptr<vssComponent_t, int (*)(vssComponent_t*)> reg(
      component(u"Registry Writer", u"Registry", u"Top"), vssFreeComponent);
  // The Exchange match is by substring: "SG" is found in the full path ending in "\EXSRV1\SG1", so
  // the short name matches. The Registry Writer needs equality, so "Reg" does not match
  // "Registry".
  const struct {
    const char16_t* path;
    vssComponent_t* comp;
    const char16_t* writer;
    int usage;
    const char16_t* name;
    int match;
  } cases[] = {
      {u"", wmi.get(), u"SystemState", 1, u"x", 1},
      {u"", wmi.get(), u"SystemState", 2, u"x", 1},
      {u"", wmi.get(), u"SystemState", 3, u"x", 0},
      {u"", wmi.get(), u"systemstate", 1, u"x", 0},
      {u"SQL1\\INST1", sqlMaster.get(), u"SqlServerWriter", 3, u"master", 1},
      {u"SQL1", sqlMaster.get(), u"SqlServerWriter", 3, u"master", 0},
      {u"SQL1\\INST1", sqlMaster.get(), u"SqlServerWriter", 3, u"model", 0},
      {u"SQL1\\INST1", sqlMaster.get(), u"MSDEWriter", 3, u"master", 0},
      // Exchange: the name within the full path, the path within the component's.
      {u"Microsoft Exchange Server", exSg.get(), u"Microsoft Exchange Writer", 3, u"SG1", 1},
      {u"EXSRV1", exSg.get(), u"Microsoft Exchange Writer", 3, u"SG", 1},
      {u"EXSRV2", exSg.get(), u"Microsoft Exchange Writer", 3, u"SG1", 0},
      {u"EXSRV1", exSg.get(), u"Microsoft Exchange Writer", 3, u"SG2", 0},
      {u"EXSRV1", exSg.get(), u"SqlServerWriter", 3, u"SG1", 0},
      // Others: equal names and paths; an empty path compares as "NULL".
      {u"NULL", wmi.get(), u"WMI Writer", 2, u"WMI", 1},
      {u"", wmi.get(), u"WMI Writer", 2, u"WMI", 0},
      {u"Top", reg.get(), u"Registry Writer", 1, u"Registry", 1},
      {u"Top", reg.get(), u"Registry Writer", 1, u"Reg", 0},
      {u"Top\\X", reg.get(), u"Registry Writer", 1, u"Registry", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QLNVSSRequestMatch(c.path, c.comp, c.writer, c.usage, c.name), c.match)
        << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)) << " "
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  // Each pointer argument is null in turn while the rest repeat the first row of the table, which
  // matches, so the 0 comes from the null alone.
  EXPECT_EQ(QLNVSSRequestMatch(nullptr, wmi.get(), u"SystemState", 1, u"x"), 0);
  EXPECT_EQ(QLNVSSRequestMatch(u"", nullptr, u"SystemState", 1, u"x"), 0);
  EXPECT_EQ(QLNVSSRequestMatch(u"", wmi.get(), nullptr, 1, u"x"), 0);
  EXPECT_EQ(QLNVSSRequestMatch(u"", wmi.get(), u"SystemState", 1, nullptr), 0);
}

// Asks the platform at run time, so the expectations hold on a machine of any name. The buffer has
// room for 15 characters and the terminator.
std::u16string computer() {
  qsChar name[16] = {};
  psGetComputerName(name);
  return name;
}

// For Exchange the level after the information store is the server, in upper case; a "Replica"
// level is passed over only when another level follows it, otherwise it is taken as the server.
// The writer name is compared with case here, so "microsoft exchange writer" falls back to the
// computer's name. MSDEWriter keeps the whole path, while SqlServerWriter cuts at the first
// backslash and leaves the case alone: "sqlhost\INSTANCE" gives "sqlhost".
TEST(VssWriterComponentRules, ServerNames) {
  const struct {
    const char16_t* path;
    const char16_t* writer;
    std::u16string server;
  } cases[] = {
      {u"Microsoft Exchange Server\\Microsoft Information Store\\exsrv1", u"Microsoft Exchange Writer", u"EXSRV1"},
      {u"Microsoft Exchange Server\\Microsoft Information Store\\ExSrv1\\SG1", u"Microsoft Exchange Writer", u"EXSRV1"},
      {u"Microsoft Exchange Server\\Microsoft Information Store\\Replica\\exsrv2", u"Microsoft Exchange Writer", u"EXSRV2"},
      {u"Microsoft Exchange Server\\Microsoft Information Store\\replica\\exsrv2\\SG", u"Microsoft Exchange Faux Writer", u"EXSRV2"},
      {u"Microsoft Exchange Server\\Microsoft Information Store\\Replica", u"Microsoft Exchange Writer", u"REPLICA"},
      {u"Microsoft Exchange Server\\Microsoft Information Store", u"Microsoft Exchange Writer", computer()},
      {u"Microsoft Exchange Server\\Microsoft Information Store\\exsrv1", u"microsoft exchange writer", computer()},
      {u"SQLHOST\\INSTANCE", u"MSDEWriter", u"SQLHOST\\INSTANCE"},
      {u"", u"MSDEWriter", computer()},
      {u"sqlhost\\INSTANCE", u"SqlServerWriter", u"sqlhost"},
      {u"sqlhost", u"SqlServerWriter", u"sqlhost"},
      {u"", u"SqlServerWriter", computer()},
      {u"Top", u"SystemState", computer()},
      {nullptr, u"WMI Writer", computer()},
  };
  // One row passes a null path, which the failure message must not measure.
  for (const auto& c : cases)
    EXPECT_EQ(vssGetComponentServerName(c.path, c.writer), c.server)
        << (c.path ? std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)) : "null");
}

// Names are compared whole and without case. The "Faux" writer counts as Exchange when a server
// name is looked up, but not as an application writer.
TEST(VssWriterComponentRules, ApplicationWriters) {
  const std::pair<const char16_t*, int> cases[] = {
      {u"Microsoft Exchange Writer", 1}, {u"MICROSOFT EXCHANGE WRITER", 1},
      {u"SqlServerWriter", 1},           {u"msdewriter", 1},
      {u"Microsoft Exchange Faux Writer", 0}, {u"System Writer", 0},
      {u"", 0},                          {nullptr, 0},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(isAppWriter(name), want);
}

TEST(VssWriterComponentRules, SyntheticSystemStateComponents) {
  // The list is given the function that frees its elements, so qsListDestroy() releases the
  // components too. The pointers top and boot are only borrowed and end with the list.
  qsLinkedList* list = qsListCreate([](void* c) { vssFreeComponent(static_cast<vssComponent_t*>(c)); }, 0);
  // The order of these two calls fixes the indexes read below: system state at 0, bootable at 1.
  // The checks are fatal because the later lines use both entries.
  ASSERT_EQ(CreateSystemStateComponent(list), 0);
  ASSERT_EQ(CreateBootableSystemComponent(list), 0);
  ASSERT_EQ(list->count(list), 2);
  auto* top = static_cast<vssComponent_t*>(list->getData(list, list->getAt(list, 0)));
  auto* boot = static_cast<vssComponent_t*>(list->getData(list, list->getAt(list, 1)));
  EXPECT_EQ(top->writerName, u"SystemState");
  EXPECT_EQ(top->componentName, u"SystemState");
  EXPECT_EQ(top->caption, u"System State");
  EXPECT_EQ(top->logicalPath, u"Top");
  EXPECT_EQ(top->fullPath, u"Top\\SystemState");
  EXPECT_EQ(top->ancestryLevel, 1);
  EXPECT_EQ(boot->writerName, u"Bootable");
  EXPECT_EQ(boot->componentName, u"Bootable");
  EXPECT_FALSE(boot->caption.empty());
  // The bootable component hangs below the system state one: its logical path equals the other's
  // full path, and its ancestry level is one deeper, 2 against 1.
  EXPECT_EQ(boot->logicalPath, u"Top\\SystemState");
  EXPECT_EQ(boot->fullPath, u"Top\\SystemState\\Bootable");
  EXPECT_EQ(boot->ancestryLevel, 2);
  for (vssComponent_t* c : {top, boot}) {
    // The identifiers hold the four letters NULL as text, not an empty string, whereas
    // vssLogicalPath is really empty.
    EXPECT_EQ(c->writerId, u"NULL");
    EXPECT_EQ(c->writerInstanceId, u"NULL");
    EXPECT_TRUE(c->vssLogicalPath.empty());
    EXPECT_EQ(c->fileServerName, computer());
    EXPECT_EQ(c->usage, VSS_USAGE_SYSTEM_STATE);
    EXPECT_EQ(c->selectableForRestore, 1);
    EXPECT_EQ(c->isWriterComponent, 0);
    EXPECT_TRUE(c->fileList.held());
  }
  qsListDestroy(list);
  EXPECT_EQ(CreateSystemStateComponent(nullptr), RC_INVALID_PARM);
}

}  // namespace

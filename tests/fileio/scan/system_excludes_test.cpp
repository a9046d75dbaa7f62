// The system exclude list from a registry fixture, on the Windows versions
// whose branches differ.
#include "fileio/scan/system_excludes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/trace/test_flags.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/registry.h"
#include "host/system_facts.h"
#include "host/win_error.h"
#include "options/opt_fs_services.h"
#include "platform/os_version.h"
#include "support/temp_dir.h"

namespace {

// A registry whose keys answer a damaged store on opening.
class DamagedKeys : public host::FileRegistry {
 public:
  DamagedKeys(std::string root, std::u16string key) : FileRegistry(std::move(root)), key_(key) {}
  // Only an exact match of the key fails; other keys are served from the files under root. That
  // lets a test damage one list while the other is merely absent.
  uint32_t openKey(host::RegHive hive, std::u16string_view key, bool forWrite) override {
    if (key == key_) return host::kErrBadDatabase;
    return FileRegistry::openKey(hive, key, forWrite);
  }

 private:
  std::u16string key_;
};

// Each test reads the list through a process-wide registry pointer, Windows version and test flag,
// so whatever a test changes there has to be put back in TearDown.
class SystemExcludes : public testing::Test {
 protected:
  void SetUp() override {
    host::setRegistry(&reg_);
    // The flag puts the reserved device names at the head of the list, which would shift the exact
    // lists compared below, so it is cleared here and its former value kept.
    savedReserved_ = TF_RESERVEDFILENAMESBACKUP.set;
    TF_RESERVEDFILENAMESBACKUP.set = 0;
  }
  void TearDown() override {
    TF_RESERVEDFILENAMESBACKUP.set = savedReserved_;
    // The global pointer must be dropped before reg_ is destroyed with the fixture.
    host::setRegistry(nullptr);
    host::resetWindowsVersion();
    psResetOsVersion();
  }
  // Call this before list(). psResetOsVersion follows the change of the host's version, here and
  // in TearDown; keep the two together and in this order.
  void version(uint16_t major, uint16_t minor) {
    host::WindowsVersion v;
    v.major = major;
    v.minor = minor;
    host::setWindowsVersion(v);
    psResetOsVersion();
  }
  // Creating a key that already exists must return 0, since fill() writes several values under one
  // key. A failed ASSERT leaves only this helper, not the calling test.
  void multi(const char16_t* key, const char16_t* name, std::vector<std::u16string> texts) {
    ASSERT_EQ(reg_.createKey(host::RegHive::LocalMachine, key), 0u);
    ASSERT_EQ(reg_.setValue(host::RegHive::LocalMachine, key, name,
                            host::regMultiStringValue(texts)),
              0u);
  }
  void text(const char16_t* key, const char16_t* name, const char16_t* value) {
    ASSERT_EQ(reg_.createKey(host::RegHive::LocalMachine, key), 0u);
    ASSERT_EQ(reg_.setValue(host::RegHive::LocalMachine, key, name, host::regStringValue(value)),
              0u);
  }
  // The fixture: two FilesNotToBackup values worth statements, three that
  // are not (a DWORD, an empty list, a "/s" entry without a backslash), and
  // the hive list of a machine, one user hive outside the Windows directory.
  void fill() {
    // Covers both rewrites: "\\* /s" becomes "\\...\\*", and a path without a drive gets "*:" in
    // front.
    multi(PS_FILES_NOT_TO_BACKUP_KEY, u"Temporary", {u"%systemroot%\\temp\\* /s", u"\\Pagefile.sys"});
    ASSERT_EQ(reg_.setValue(host::RegHive::LocalMachine, PS_FILES_NOT_TO_BACKUP_KEY, u"Number",
                            host::regDwordValue(7)),
              0u);
    multi(PS_FILES_NOT_TO_BACKUP_KEY, u"Empty", {});
    // The first entry is refused on its own; the second still gives "C:\\Temp\\...\\*.tmp", so one
    // bad entry must not end the value or the list.
    multi(PS_FILES_NOT_TO_BACKUP_KEY, u"Broken", {u"nobackslash /s", u"C:\\Temp\\*.tmp /s"});
    const char16_t* hives = PS_HIVE_LIST_KEY;
    // The tests compare whole lists in order, and their hive statements follow the order of these
    // calls: SYSTEM, DEFAULT, SOFTWARE.
    text(hives, u"\\REGISTRY\\MACHINE\\SYSTEM",
         u"\\Device\\HarddiskVolume1\\Windows\\System32\\config\\SYSTEM");
    text(hives, u"\\REGISTRY\\USER\\.DEFAULT",
         u"\\Device\\HarddiskVolume1\\Windows\\System32\\config\\DEFAULT");
    text(hives, u"\\REGISTRY\\USER\\S-1-5-21-1",
         u"\\Device\\HarddiskVolume1\\Users\\ann\\NTUSER.DAT");
    text(hives, u"\\REGISTRY\\MACHINE\\SOFTWARE",
         u"\\Device\\HarddiskVolume1\\Windows\\System32\\config\\SOFTWARE");
  }
  // Lines and return code are both handed back because a failing build can still leave lines worth
  // checking, as on version 4.0.
  std::vector<std::string> list(int* rc) {
    std::vector<std::string> out;
    *rc = fioBuildSystemExcludeList(&out);
    return out;
  }

  qeltest::TempDir dir_;
  // Must stay declared after dir_, whose path it takes: members are built in order of declaration
  // and destroyed in reverse.
  host::FileRegistry reg_{dir_.path()};
  int savedReserved_ = 0;
};

// Expected unchanged on both 5.1 and 6.1. Each .bin file needs two statements, as a plain EXCLUDE
// does not cover archives.
const std::vector<std::string> kTail = {
    "EXCLUDE.DIR \"C:\\qelm.sys\"",
    "EXCLUDE \"\\qelrecon.bin\"",
    "EXCLUDE.ARCHIVE \"\\qelrecon.bin\"",
    "EXCLUDE \"\\qelthreshmig.bin\"",
    "EXCLUDE.ARCHIVE \"\\qelthreshmig.bin\"",
};

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// No version is set here, so the expected lines depend on the default that
// host::resetWindowsVersion leaves.
TEST_F(SystemExcludes, StatementsOfARegistryFixtureOnVersion61) {
  fill();
  int rc = -1;
  const std::vector<std::string> got = list(&rc);
  EXPECT_EQ(rc, 0);
  const std::vector<std::string> want = joined({
      {
          "EXCLUDE \"%systemroot%\\temp\\...\\*\"",
          "EXCLUDE \"*:\\Pagefile.sys\"",
          "EXCLUDE \"C:\\Temp\\...\\*.tmp\"",
          // Only the user hives on 5.2 and later; the one outside the
          // Windows directory is not a system file.
          "EXCLUDE \"C:\\Windows\\SYSTEM32\\CONFIG\\DEFAULT\"",
          "EXCLUDE \"C:\\Windows\\SYSTEM32\\CONFIG\\DEFAULT.log\"",
          "EXCLUDE \"C:\\Windows\\System32\\NtmsData\\...\\*\"",
      },
      kTail,
      {"EXCLUDE.DIR \"C:\\Windows\\System32\\LogFiles\\WMI\\RtBackup\""},
  });
  EXPECT_EQ(got, want);
}

TEST_F(SystemExcludes, OlderVersionsAddMachineHivesTheAltFileAndTheMetabase) {
  fill();
  // The value replaces the default C:\\Windows\\System32 as the parent directory, and
  // "\\NtmsData\\...\\*" is appended to it. The RtBackup line expected on 6.1 is absent on 5.1.
  text(PS_NTMS_KEY, u"NtmsData", u"D:\\Storage");
  version(5, 1);
  int rc = -1;
  const std::vector<std::string> got = list(&rc);
  EXPECT_EQ(rc, 0);
  const std::vector<std::string> want = joined({
      {
          "EXCLUDE \"%systemroot%\\temp\\...\\*\"",
          "EXCLUDE \"*:\\Pagefile.sys\"",
          "EXCLUDE \"C:\\Temp\\...\\*.tmp\"",
          "EXCLUDE \"C:\\Windows\\SYSTEM32\\CONFIG\\SYSTEM\"",
          "EXCLUDE \"C:\\Windows\\SYSTEM32\\CONFIG\\SYSTEM.alt\"",
          "EXCLUDE \"C:\\Windows\\SYSTEM32\\CONFIG\\SYSTEM.log\"",
          "EXCLUDE \"C:\\Windows\\SYSTEM32\\CONFIG\\DEFAULT\"",
          "EXCLUDE \"C:\\Windows\\SYSTEM32\\CONFIG\\DEFAULT.log\"",
          "EXCLUDE \"C:\\Windows\\SYSTEM32\\CONFIG\\SOFTWARE\"",
          "EXCLUDE \"C:\\Windows\\SYSTEM32\\CONFIG\\SOFTWARE.log\"",
          "EXCLUDE \"C:\\Windows\\System32\\inetsrv\\metabase.bin\"",
          "EXCLUDE \"C:\\Windows\\System32\\inetsrv\\metabase.xml\"",
          "EXCLUDE \"C:\\Windows\\System32\\inetsrv\\mbschema.xml\"",
          "EXCLUDE \"D:\\Storage\\NtmsData\\...\\*\"",
      },
      kTail,
  });
  EXPECT_EQ(got, want);
}

TEST_F(SystemExcludes, ReservedNamesUnderTheTestFlagAndTheEndBeforeWindows2000) {
  TF_RESERVEDFILENAMESBACKUP.set = 1;
  version(4, 0);
  int rc = -1;
  const std::vector<std::string> got = list(&rc);
  EXPECT_EQ(rc, RC_NOT_SUPPORTED);
  // The build fails on 4.0 but keeps what it had added. With lpt and com names in pairs, com9
  // falls at 2 * 9 - 1 = 17; clock$ at 22 is the last line, so nothing of the fixed tail follows.
  ASSERT_EQ(got.size(), 23u);
  EXPECT_EQ(got[0], "EXCLUDE \"*:\\...\\lpt1\"");
  EXPECT_EQ(got[1], "EXCLUDE \"*:\\...\\com1\"");
  EXPECT_EQ(got[17], "EXCLUDE \"*:\\...\\com9\"");
  EXPECT_EQ(got[22], "EXCLUDE \"*:\\...\\clock$\"");

  // Without the flag and without any registry list the list is the fixed tail.
  TF_RESERVEDFILENAMESBACKUP.set = 0;
  version(6, 1);
  const std::vector<std::string> plain = list(&rc);
  EXPECT_EQ(rc, 0);
  // One NtmsData line, the five of kTail and the RtBackup line make 7. Absent registry keys are no
  // error.
  ASSERT_EQ(plain.size(), 7u);
  EXPECT_EQ(plain[0], "EXCLUDE \"C:\\Windows\\System32\\NtmsData\\...\\*\"");
}

TEST_F(SystemExcludes, ADamagedRegistryListEndsWith109) {
  // With the hive list damaged, the other key does not exist in the fresh directory, so the build
  // gets past it and fails on the hive list.
  for (const char16_t* key : {PS_FILES_NOT_TO_BACKUP_KEY, PS_HIVE_LIST_KEY}) {
    qeltest::TempDir dir;
    DamagedKeys damaged(dir.path(), key);
    host::setRegistry(&damaged);
    int rc = -1;
    list(&rc);
    EXPECT_EQ(rc, RC_INVALID_PARM);
    // damaged lives only for this pass of the loop, so the global pointer has to leave it before
    // the closing brace.
    host::setRegistry(&reg_);
  }
}

// The two rewrites are independent: "/s" puts "..." before the last component, a leading backslash
// adds "*:", and "\\hiberfil.sys /s" gets both. "/s" without any backslash leaves no place for the
// "..." and is refused.
TEST(MakeExcludeLine, Entries) {
  struct Case {
    const char16_t* entry;
    int rc;
    const char* statement;
  } cases[] = {
      {u"C:\\Temp\\*.tmp /s", 0, "EXCLUDE \"C:\\Temp\\...\\*.tmp\""},
      {u"\\Pagefile.sys", 0, "EXCLUDE \"*:\\Pagefile.sys\""},
      {u"\\hiberfil.sys /s", 0, "EXCLUDE \"*:\\...\\hiberfil.sys\""},
      {u"C:\\plain", 0, "EXCLUDE \"C:\\plain\""},
      {u"no backslash /s", RC_INVALID_PARM, nullptr},
  };
  for (const Case& c : cases) {
    char* s = nullptr;
    EXPECT_EQ(psMakeExcludeLine(c.entry, &s), c.rc) << c.statement;
    if (c.statement != nullptr) {
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s, c.statement);
    } else {
      EXPECT_EQ(s, nullptr);
    }
    // The statement is allocated for the caller, who frees it with memFree; a refused entry leaves
    // the pointer null.
    if (s != nullptr) memFree(s, "psfssub", 0);
  }
}

}  // namespace

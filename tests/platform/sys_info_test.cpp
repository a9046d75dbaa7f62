/*
 * Checks the operating system predicates and the system information record against an emulated
 * Windows, whose registry lives in a temporary directory and whose release is set through the host
 * layer. Both answers are kept between calls, so a case changes an input, drops the kept state and
 * asks again. Further cases cover start-up with and without backup rights, the options hook and
 * the text dump. Registry, release and hook are process-wide, so they are put back after use.
 */
#include "platform/sys_info.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/trace/test_flags.h"
#include "host/registry.h"
#include "host/system_facts.h"
#include "platform/os_version.h"
#include "support/temp_dir.h"

namespace {

class SysInfoTest : public ::testing::Test {
 protected:
  // Relies on dir_ being declared before reg_: the registry path is built from a directory that
  // must already exist.
  SysInfoTest() : reg_(dir_.path() + "/registry") {
    host::setRegistry(&reg_);
    reset();
  }
  ~SysInfoTest() override {
    // Unhooks the registry first, because reg_ is destroyed as soon as this body ends and the
    // global pointer would dangle.
    host::setRegistry(nullptr);
    host::resetWindowsVersion();
    reset();
  }
  void reset() {
    psResetOsVersion();
    psResetSysInfo();
  }
  void useVersion(uint16_t major, uint16_t minor, uint8_t type) {
    host::WindowsVersion v;
    v.major = major;
    v.minor = minor;
    v.productType = type;
    host::setWindowsVersion(v);
    // Without this the predicates and the record would still answer for the release asked about
    // before.
    reset();
  }
  qeltest::TempDir dir_;
  host::FileRegistry reg_;
};

TEST_F(SysInfoTest, VersionPredicatesFollowTheEmulatedRelease) {
  struct Row {
    uint16_t major, minor;
    int win2002, dotNet, vista, v61;
    // Major, a dot and the minor padded to two digits, so 5.1 reads "5.01" and 10.0 reads "10.00".
    const char16_t* level;
  } rows[] = {{5, 0, 0, 0, 0, 0, u"5.00"}, {5, 1, 1, 0, 0, 0, u"5.01"}, {5, 2, 1, 1, 0, 0, u"5.02"},
              {6, 0, 1, 1, 1, 0, u"6.00"}, {6, 1, 1, 1, 1, 1, u"6.01"}, {10, 0, 1, 1, 1, 0, u"10.00"}};
  for (const Row& r : rows) {
    useVersion(r.major, r.minor, 1);
    EXPECT_EQ(0, psGetOsVersion(nullptr, nullptr));
    EXPECT_EQ(1, psRunningWinNT());
    EXPECT_EQ(1, psRunningWin2000());
    EXPECT_EQ(r.win2002, psRunningWin2002()) << r.major << "." << r.minor;
    EXPECT_EQ(r.dotNet, psRunningDotNET());
    EXPECT_EQ(r.vista, psRunningVista());
    EXPECT_EQ(r.vista, psRunningVersion6());
    EXPECT_EQ(r.v61, psIsOsVersion61OrLater());
    // Equals the plain Vista column because each row runs with product type 1, a workstation.
    EXPECT_EQ(r.vista, psRunningVistaWorkstation());
    EXPECT_STREQ("WinNT", psGetPlatformName());
    EXPECT_EQ(std::u16string(r.level), std::u16string(psGetSysInfo()->osLevel));
  }
  // Set directly rather than through useVersion, which leaves the nt flag at its default. For a
  // release outside the NT line the version query fails with -1 and there is no platform name.
  host::WindowsVersion old;
  old.nt = false;
  old.major = 4;
  old.minor = 10;
  host::setWindowsVersion(old);
  reset();
  EXPECT_EQ(-1, psGetOsVersion(nullptr, nullptr));
  EXPECT_EQ(nullptr, psGetPlatformName());
  EXPECT_EQ(0, psRunningNTOrLater());
}

TEST_F(SysInfoTest, DomainControllerFields) {
  useVersion(6, 1, 2);
  psSysInfo* s = psGetSysInfo();
  EXPECT_EQ(1, s->isDomainController);
  EXPECT_EQ(1, s->bSupportTombstoneReanimation);
  EXPECT_EQ(1, s->bSupportIADRestore);
  EXPECT_EQ(0, s->isADDSRunning);  // decided by the directory-service check
  useVersion(5, 2, 2);
  // Asked for again after the release change, since the reset dropped the record that s was read
  // from.
  s = psGetSysInfo();
  EXPECT_EQ(1, s->isADDSRunning);
  EXPECT_EQ(0, s->bSupportIADRestore);
  useVersion(6, 1, 1);
  EXPECT_EQ(0, psGetSysInfo()->isDomainController);
}

TEST_F(SysInfoTest, RecordFactsAndWinPe) {
  psSysInfo* s = psGetSysInfo();
  EXPECT_EQ(1, s->isSystemSupported);
  EXPECT_EQ(0u, s->guidStatus);
  // In a UUID's standard byte order the high four bits of byte 6 hold the version; 1 means
  // time-based.
  EXPECT_EQ(0x10, s->guid[6] & 0xF0);
  EXPECT_EQ(std::u16string(u"C:\\Windows\\System32\\CatRoot"), std::u16string(s->szSfpCatRootDir));
  EXPECT_EQ(host::processUserSid(), std::u16string(s->szUserSid));
  EXPECT_EQ(0, s->bRunningWinPEMode);
  ASSERT_EQ(0u, reg_.createKey(host::RegHive::LocalMachine, u"System\\CurrentControlSet\\Control\\MiniNT"));
  // The record was built before the key existed, so it must be dropped for the key to be noticed.
  // The key's presence is enough; it holds no values.
  psResetSysInfo();
  EXPECT_EQ(1, psGetSysInfo()->bRunningWinPEMode);
}

TEST_F(SysInfoTest, InitWithoutBackupPrivilegeStopsOnVista) {
  char arg0[] = "qelgui";
  char* argv[] = {arg0, nullptr};
  int failed = 0;
  int rc = psInitSysInfo(1, argv, 1, &failed);
  psSysInfo* s = psGetSysInfo();
  EXPECT_EQ(1, s->argc);
  // The outcome depends on the account running the test, so the expected values are computed.
  // Holding just one of the two privileges counts as not held, which matches the mask comparison
  // with 3 below.
  bool held = host::privilegeHeld(host::Privilege::kBackup) && host::privilegeHeld(host::Privilege::kRestore);
  EXPECT_EQ(held ? 0 : -1, rc);
  EXPECT_EQ(held ? 0 : 1, failed);
  EXPECT_EQ(held, (s->privileges & (PS_PRIV_BACKUP | PS_PRIV_RESTORE)) == 3);
  // Before Vista the missing privilege does not stop initialisation.
  useVersion(5, 2, 3);
  psSetArgs(0, nullptr);
  failed = 0;
  EXPECT_EQ(0, psInitSysInfo(1, argv, 1, &failed));
  EXPECT_EQ(0, failed);
}

int gHookCalls = 0;
void serviceHook(psSysInfo* info) {
  ++gHookCalls;
  info->bRunningAsService = 1;
}

// Two calls without a reset between them give a count of 2, so the hook runs even when the record
// is already there.
TEST_F(SysInfoTest, OptionsHookRunsOnEveryCall) {
  gHookCalls = 0;
  psSetSysInfoOptionsHook(serviceHook);
  psGetSysInfo();
  EXPECT_EQ(1, psGetSysInfo()->bRunningAsService);
  EXPECT_EQ(2, gHookCalls);
  // The hook is global; left in place it would go on changing the record in later tests.
  psSetSysInfoOptionsHook(nullptr);
}

TEST_F(SysInfoTest, DumpHasFixedLabelColumns) {
  useVersion(6, 1, 1);
  char arg0[] = "qelgui", arg1[] = "-optfile=x";
  char* argv[] = {arg0, arg1, nullptr};
  psSetArgs(2, argv);
  psSysInfo info = *psGetSysInfo();
  // Set by hand on a copy, so the dump does not depend on the rights of the process and the shared
  // record stays as it was. The two bits are 0x01 and 0x08, hence the mask 0x09 expected below.
  info.privileges = PS_PRIV_BACKUP | PS_PRIV_DEBUG;
  std::vector<std::string> lines;
  psFormatSysInfo(info, &lines);
  ASSERT_GT(lines.size(), 60u);
  EXPECT_EQ("GLOBAL SYSTEM INFORMATION", lines[0]);
  EXPECT_EQ(std::string(80, '-'), lines[1]);
  EXPECT_EQ(std::string(80, '-'), lines.back());
  // Returns the first line that starts with the label, or an empty string if there is none, which
  // is how an omitted field is recognised.
  auto find = [&](const std::string& label) -> std::string {
    for (const auto& l : lines) {
      if (l.compare(0, label.size(), label) == 0) return l;
    }
    return "";
  };
  EXPECT_EQ("processorType:                   " + std::string(info.processorType == 2 ? "AMD 64" : info.processorType == 1 ? "Intel 32" : info.processorType == 3 ? "Itanium 64" : "unknown"),
            find("processorType:"));
  EXPECT_EQ("bRunningVista:                   true", find("bRunningVista:"));
  EXPECT_EQ("bSupportTombstoneReanimation:    false", find("bSupportTombstoneReanimation:"));
  EXPECT_EQ("wMajor:                          6", find("wMajor:"));
  EXPECT_EQ("osLevel:                         6.01", find("osLevel:"));
  EXPECT_EQ("wProductType:                    0x0001", find("wProductType:"));
  EXPECT_EQ("   VER_NT_WORKSTATION:                 yes", find("   VER_NT_WORKSTATION:"));
  // The longest indented label: 38 characters with its indent, which leaves one space before the
  // value column at 39.
  EXPECT_EQ("   VER_SUITE_SMALLBUSINESS_RESTRICTED: no", find("   VER_SUITE_SMALLBUSINESS_RESTRICTED:"));
  EXPECT_EQ("privileges mask:                     0x09", find("privileges mask:"));
  EXPECT_EQ("   SE_DEBUG_NAME privilege:            yes", find("   SE_DEBUG_NAME privilege:"));
  EXPECT_EQ("   SE_RESTORE_NAME privilege:          no", find("   SE_RESTORE_NAME privilege:"));
  EXPECT_EQ("argv[1]:                         '-optfile=x'", find("argv[1]:"));
  EXPECT_EQ("argc:                            2", find("argc:"));
  EXPECT_EQ("", find("isADDSRunning:"));  // only on a domain controller
  std::string guid = find("guid:");
  // Values start at column 33. Sixteen bytes as two hex digits each, with 15 separators, take 32 +
  // 15 = 47 characters.
  EXPECT_EQ(33u + 47u, guid.size());
  EXPECT_EQ(' ', guid[33 + 2]);
}

}  // namespace

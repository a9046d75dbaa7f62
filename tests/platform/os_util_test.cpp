/*
 * Checks the operating-system helpers: running shell commands, queuing file replacements for the
 * next restart, converting text, and reading install paths and facts about the host. The fixture
 * points the process-wide registry and host root at a temporary directory and undoes this
 * afterwards, together with the Windows version a test may have set. The helpers' own view of the
 * OS version is separate state, so psResetOsVersion has to follow each change of the Windows
 * version.
 */
#include "platform/os_util.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/util/mem.h"
#include "host/host_root.h"
#include "host/registry.h"
#include "host/system_facts.h"
#include "host/win_error.h"
#include "platform/os_version.h"
#include "platform/uc_file.h"
#include "support/temp_dir.h"

namespace {

class OsUtilTest : public ::testing::Test {
 protected:
  OsUtilTest() : reg_(dir_.path() + "/registry") {
    host::setRegistry(&reg_);
    host::setHostRoot(dir_.path());
    psResetOsVersion();
  }
  ~OsUtilTest() override {
    host::setRegistry(nullptr);
    host::setHostRoot("");
    host::resetWindowsVersion();
    psResetOsVersion();
  }
  // Splits the stored value, little-endian UTF-16 strings each ended by a zero unit, into a list.
  // Two zero units in a row give an empty entry, which matters because empty names carry meaning
  // in this list.
  std::vector<std::u16string> pending() {
    host::RegValue v;
    reg_.getValue(host::RegHive::LocalMachine, UC_SESSION_MANAGER_KEY, UC_PENDING_RENAMES_VALUE, &v);
    std::vector<std::u16string> out;
    std::u16string cur;
    // Takes whole byte pairs only; written as i + 1 < size, the test also holds for an empty
    // value, where size - 1 would wrap round.
    for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
      char16_t c = static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8));
      if (c) {
        cur.push_back(c);
      } else {
        out.push_back(cur);
        cur.clear();
      }
    }
    return out;  // the final terminator shows as one last empty entry
  }
  qeltest::TempDir dir_;
  host::FileRegistry reg_;
};

TEST_F(OsUtilTest, CmdExecuteCapturesStandardError) {
  char* out = nullptr;
  // With 1 as the second argument only standard error is captured. The word "visible" goes to
  // standard output, so the result is an empty string, which is still allocated and has to be
  // freed.
  EXPECT_EQ(0, psCmdExecute("echo only-stdout >/dev/null; echo visible", 1, &out));
  ASSERT_NE(nullptr, out);
  EXPECT_STREQ("", out);
  memFree(out, MEM_SRC_FILE, __LINE__);
  out = nullptr;
  EXPECT_EQ(4, psCmdExecute("echo oops >&2; exit 4", 1, &out));
  ASSERT_NE(nullptr, out);
  EXPECT_STREQ("oops\n", out);
  memFree(out, MEM_SRC_FILE, __LINE__);
  EXPECT_EQ(3, psCmdExecute("exit 3", 2, nullptr));
  unsetenv("ComSpec");
  // With 0 as the second argument the command needs the shell named by ComSpec; without that
  // variable it cannot be started, and the call with /bin/sh set succeeds.
  EXPECT_EQ(PS_CMD_START_FAILED, psCmdExecute("true", 0, nullptr));
  setenv("ComSpec", "/bin/sh", 1);
  EXPECT_EQ(0, psCmdExecute("true", 0, nullptr));
  unsetenv("ComSpec");
}

TEST_F(OsUtilTest, ReplaceOnRebootQueuesBothPairs) {
  EXPECT_EQ(0, psReplaceOnReboot(u"C:\\bin\\qel.dll", u"C:\\tmp\\qel.new"));
  // The first pair has an empty target, which asks Windows to delete the old file; the second then
  // renames the new file to the old name. In the other order the fresh file would be the one
  // deleted.
  std::vector<std::u16string> expect = {u"\\??\\C:\\bin\\qel.dll", u"", u"\\??\\C:\\tmp\\qel.new",
                                        u"\\??\\C:\\bin\\qel.dll", u""};
  EXPECT_EQ(expect, pending());
  // Windows 2000 writes the same list itself, behind what is there.
  host::WindowsVersion w2k;
  w2k.major = 5;
  w2k.minor = 0;
  host::setWindowsVersion(w2k);
  psResetOsVersion();
  EXPECT_EQ(0, psReplaceOnReboot(u"\\\\srv\\sh\\a", u"\\\\srv\\sh\\b"));
  std::vector<std::u16string> all = pending();
  // Four entries from the first call, four from this one and the terminator make nine. The new
  // entries start at index 4, where the earlier terminator stood.
  ASSERT_EQ(9u, all.size());
  // The two leading backslashes of a network name are replaced by the UNC prefix, not kept behind
  // it.
  EXPECT_EQ(u"\\??\\UNC\\srv\\sh\\a", all[4]);
  EXPECT_EQ(u"", all[5]);
  EXPECT_EQ(u"\\??\\UNC\\srv\\sh\\b", all[6]);
  uint32_t err = 0;
  // Here 0 means failure, unlike in psReplaceOnReboot, and the reason comes back through err.
  EXPECT_EQ(0, qelMoveFileExWin2000(u"relative\\name", nullptr, &err));
  EXPECT_EQ(host::kErrInvalidParameter, err);
  // Three characters of drive and root plus 8446 letters make 8449, refused with an error of its
  // own.
  std::u16string tooLong = u"C:\\" + std::u16string(8446, u'a');
  EXPECT_EQ(0, qelMoveFileExWin2000(tooLong.c_str(), nullptr, &err));
  EXPECT_EQ(host::kErrFilenameExceedRange, err);
  EXPECT_EQ(-1, psForceReboot());
}

TEST_F(OsUtilTest, ConversionsAndUtf8Length) {
  char mb[9000];
  int count = -1;
  EXPECT_EQ(0, psWideToMultiByte(65001, u"", mb, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(4, psWideToMultiByte(65001, u"a\u00e9b", mb, &count));
  // The literal is split because the b would otherwise be read as one more hex digit of the
  // escape.
  EXPECT_EQ(0, std::memcmp("a\xc3\xa9" "b", mb, 4));
  qsChar wide[8193];
  EXPECT_EQ(3, psMultiByteToWide(65001, wide, "a\xc3\xa9" "b", 4));
  EXPECT_EQ(u"a\u00e9b", std::u16string(wide));
  EXPECT_EQ(0, psMultiByteToWide(65001, wide, "x", 0));
  std::u16string big(9000, u'a');
  EXPECT_EQ(-1, psWideToMultiByte(65001, big.c_str(), mb, &count));

  // The limit is 247 bytes of UTF-8, not characters: 247 plain letters pass, 248 fail, and so do
  // 124 accented letters of two bytes each.
  std::u16string name(247, u'a');
  EXPECT_EQ(0, psCheckUtf8NameLength(name.c_str()));
  name.push_back(u'b');
  EXPECT_EQ(PS_NAME_TOO_LONG_UTF8, psCheckUtf8NameLength(name.c_str()));
  std::u16string accents(124, u'\u00e9');  // 248 bytes
  EXPECT_EQ(PS_NAME_TOO_LONG_UTF8, psCheckUtf8NameLength(accents.c_str()));
}

TEST_F(OsUtilTest, InstallPathsAndFacts) {
  qsChar buf[64];
  EXPECT_EQ(0, psGetInstallPath(1, buf, 64));
  const char16_t* key = u"SOFTWARE\\OZI\\QELM\\CurrentVersion\\BackupClient";
  ASSERT_EQ(0u, reg_.createKey(host::RegHive::LocalMachine, key));
  host::regSetString(host::RegHive::LocalMachine, key, u"Path", u"C:\\qel");
  EXPECT_EQ(1, psGetInstallPath(1, buf, 64));
  // A missing final backslash is added; the next case shows that an existing one is not doubled.
  EXPECT_EQ(u"C:\\qel\\", std::u16string(buf));
  host::regSetString(host::RegHive::LocalMachine, key, u"Path", u"C:\\qel\\");
  EXPECT_EQ(1, psGetInstallPath(1, buf, 64));
  EXPECT_EQ(u"C:\\qel\\", std::u16string(buf));
  // The path has 7 characters and needs an eighth place for its terminator, so a buffer of 7 is
  // refused.
  EXPECT_EQ(0, psGetInstallPath(1, buf, 7));
  const char16_t* odbc = u"SOFTWARE\\OZI\\QELM\\CurrentVersion\\Odbc";
  ASSERT_EQ(0u, reg_.createKey(host::RegHive::LocalMachine, odbc));
  host::regSetString(host::RegHive::LocalMachine, odbc, u"Path", u"C:\\qel");
  EXPECT_EQ(1, psGetInstallPath(0, buf, 64));
  EXPECT_EQ(u"C:\\qel\\odbc", std::u16string(buf));

  qsChar name[16];
  psGetComputerName(name);
  // The buffer of 16 holds 15 characters and the terminator; a longer host name is cut to fit.
  EXPECT_EQ(host::computerName().substr(0, 15), std::u16string(name));
  EXPECT_EQ(1, psIsProcessRunning(static_cast<uint32_t>(getpid())));
  EXPECT_EQ(host::isAdministrator() ? 1 : 0, psIsAdminGroupMember());
}

}  // namespace

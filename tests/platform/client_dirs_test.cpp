/*
 * Exercises the lookups that find install directories through the environment, a registry and a
 * directory library. The fixture installs a file-backed registry in a temporary directory as the
 * process-wide one, each test adds keys as it goes, and the same call is repeated to see its
 * answer change. Since the registry, QEL_DIR, the directory library and the VM backup flag are
 * global, the destructor puts them all back. The last test uses a set of plain functions as its
 * directory library.
 */
#include "platform/client_dirs.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/trace/test_flags.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/registry.h"
#include "support/temp_dir.h"

namespace {

using host::RegHive;

class ClientDirsTest : public ::testing::Test {
 protected:
  // dir_ is declared before reg_, so the directory exists when the registry is built on it and
  // outlives it on the way out.
  ClientDirsTest() : reg_(dir_.path() + "/registry") {
    host::setRegistry(&reg_);
    // A QEL_DIR inherited from the calling shell would override the registry values under test.
    unsetenv("QEL_DIR");
  }
  ~ClientDirsTest() override {
    host::setRegistry(nullptr);
    unsetenv("QEL_DIR");
    psSetDirectoryLibrary(nullptr);
    TF_VMBACKUPTEST2.set = 0;
  }
  void set(const char16_t* key, const char16_t* name, const std::u16string& value) {
    // The key is created before the value is written. ASSERT_EQ leaves only this helper, not the
    // calling test.
    ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, key));
    ASSERT_EQ(0u, host::regSetString(RegHive::LocalMachine, key, name, value));
  }
  qeltest::TempDir dir_;
  host::FileRegistry reg_;
};

TEST_F(ClientDirsTest, ClientAndQlnDirectories) {
  qsChar buf[64];
  // A failed lookup also leaves the buffer as an empty string, so a caller never reads stale text.
  EXPECT_EQ(-1, psGetClientDir(buf, 64));
  EXPECT_EQ(0, buf[0]);
  set(u"SOFTWARE\\OZI\\QELM\\CurrentVersion\\BackupClient", u"Path", u"C:\\opt\\qel");
  EXPECT_EQ(0, psGetClientDir(buf, 64));
  EXPECT_EQ(u"C:\\opt\\qel\\", std::u16string(buf));
  // The stored path has 10 characters; the added backslash and the terminator make 12, one more
  // than the 11 offered.
  EXPECT_EQ(-1, psGetClientDir(buf, 11));  // does not fit with the backslash
  setenv("QEL_DIR", "C:\\client", 1);
  // The environment variable wins over the registry path, which is still set.
  EXPECT_EQ(0, psGetClientDir(buf, 64));
  EXPECT_EQ(u"C:\\client\\", std::u16string(buf));
  setenv("QEL_DIR", "C:\\client\\", 1);
  EXPECT_EQ(0, psGetClientDir(buf, 64));
  // A backslash already at the end is not doubled.
  EXPECT_EQ(u"C:\\client\\", std::u16string(buf));

  EXPECT_EQ(-1, psGetQLNDir(buf, 64));
  set(u"SOFTWARE\\OZI\\QELM\\CurrentVersion", u"QLNClientPath", u"C:\\qln\\");
  EXPECT_EQ(0, psGetQLNDir(buf, 64));
  // This lookup works the other way round from the client directory: it drops the trailing
  // backslash.
  EXPECT_EQ(u"C:\\qln", std::u16string(buf));

  // A non-empty start shows that the failing call itself clears the buffer.
  buf[0] = u'x';
  EXPECT_EQ(-1, psGetApiDir(buf, 64));
  EXPECT_EQ(0, buf[0]);
  set(u"SOFTWARE\\OZI\\QELM\\CurrentVersion\\Api", u"Path", u"C:\\qel\\api");
  EXPECT_EQ(0, psGetApiDir(buf, 64));
  EXPECT_EQ(u"C:\\qel\\api", std::u16string(buf));
  // Ten characters leave no room for the terminator in a buffer of 10.
  EXPECT_EQ(-1, psGetApiDir(buf, 10));  // does not fit
  EXPECT_EQ(0, buf[0]);
}

TEST_F(ClientDirsTest, StagingDirectory) {
  setenv("TMPDIR", "/tmp", 1);
  qsChar* dir = nullptr;
  ASSERT_EQ(0, psGetDefaultStagingDir(&dir));
  // TMPDIR is a Linux path; the result is its Windows form under C: with the QLN subdirectory
  // added.
  EXPECT_EQ(u"C:\\tmp\\QLN\\", std::u16string(dir));
  qsChar* again = dir;
  // The output pointer must come in null. A non-null one is refused and kept, so a string the
  // caller still owns is not lost.
  EXPECT_EQ(RC_INVALID_PARM, psGetDefaultStagingDir(&again));
  EXPECT_EQ(dir, again);
  EXPECT_EQ(RC_INVALID_PARM, psGetDefaultStagingDir(nullptr));
  memFree(dir, MEM_SRC_FILE, __LINE__);
  unsetenv("TMPDIR");
}

TEST_F(ClientDirsTest, VcbPlacesInOrderAndEmptyValueSkipped) {
  // The call takes no buffer length, so the caller must supply an array big enough for a long
  // path.
  qsChar buf[8200];
  EXPECT_EQ(-1, psGetVCBInstallLocation(buf));
  EXPECT_EQ(0, psSupportsVMBackup());
  // The test flag alone makes VM backup count as supported, with nothing installed.
  TF_VMBACKUPTEST2.set = 1;
  EXPECT_EQ(1, psSupportsVMBackup());
  TF_VMBACKUPTEST2.set = 0;
  set(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{EE247ED5-FD9F-432C-BEBA-458BBAA8766C}",
      u"InstallLocation", u"");
  set(u"SOFTWARE\\VMware, Inc.\\VMware Consolidated Backup", u"InstallPath", u"C:\\vcb");
  // Both keys exist by now, and the answer comes from the second one, with a backslash added.
  EXPECT_EQ(0, psGetVCBInstallLocation(buf));
  EXPECT_EQ(u"C:\\vcb\\", std::u16string(buf));
  // With a null buffer the call still tells whether an installation was found.
  EXPECT_EQ(0, psGetVCBInstallLocation(nullptr));
  EXPECT_EQ(1, psSupportsVMBackup());
}

TEST_F(ClientDirsTest, BrevantPathAndShell) {
  qsChar buf[64];
  EXPECT_EQ(PS_BREVANT_NOT_FOUND, psGetBrevantInstallPath(buf, 64));
  EXPECT_EQ(0, psIsBrevantShellInstalled());
  ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, u"SOFTWARE\\Wow6432Node\\OZI\\Brevant"));
  // The key alone is not enough; the InstallPath value must be there.
  EXPECT_EQ(PS_BREVANT_NOT_FOUND, psGetBrevantInstallPath(buf, 64));
  // Builds the Windows spelling of the temporary directory, /tmp/x becoming C:\tmp\x, so that the
  // stored path leads to real files.
  std::u16string root = u"C:" + std::u16string(dir_.path().begin(), dir_.path().end());
  for (auto& c : root) {
    if (c == u'/') c = u'\\';
  }
  host::regSetString(RegHive::LocalMachine, u"SOFTWARE\\Wow6432Node\\OZI\\Brevant", u"InstallPath", root + u"\\");
  ASSERT_EQ(0, psGetBrevantInstallPath(buf, 64));
  EXPECT_EQ(root, std::u16string(buf));
  // The install path is known here, but the shell counts as installed only once its executable
  // exists below it.
  EXPECT_EQ(0, psIsBrevantShellInstalled());
  dir_.write("shell/BrevantShell.exe", "x");
  EXPECT_EQ(1, psIsBrevantShellInstalled());
}

// A directory with two servers that both list the node: the last wins.
int startOk() { return 0; }
void endSession() {}
int servers(std::vector<std::string>* s) {
  *s = {"SRV1", "SRV2", "SRV3"};
  return 0;
}
int nodes(const std::string& server, std::vector<std::string>* n) {
  // SRV3 fails its node query, and the override call must still succeed with what the other
  // servers gave.
  if (server == "SRV3") return 7;
  *n = {"other", "MYNODE"};
  return 0;
}
int tcp(const std::string& server, std::string* address, std::string* port) {
  if (server == "SRV1") return 1;  // only a named pipe there
  *address = server + ".example";
  *port = "1600";
  return 0;
}
int pipeInfo(const std::string&, std::string* pipe) {
  *pipe = "\\\\.\\pipe\\qel";
  return 0;
}
// Filled by position, so the functions must stay in the order of the struct's members.
const psDirectoryLibrary kDirectory = {startOk, endSession, servers, nodes, tcp, pipeInfo};

TEST_F(ClientDirsTest, DirectoryOverridesTakeTheLastServer) {
  psDirectoryOptions o;
  o.nodeName = u"";
  o.clusterName = u"myNode";
  EXPECT_EQ(RC_NOT_BUILT, psUseDirectoryOverrides(&o));  // no directory library here
  psSetDirectoryLibrary(&kDirectory);
  // SRV1 and SRV2 both list MYNODE, which matches myNode without regard to case. SRV2 comes later
  // and supplies the address, and its port text "1600" becomes a number.
  EXPECT_EQ(0, psUseDirectoryOverrides(&o));
  EXPECT_EQ(u"MYNODE", o.nodeName);
  EXPECT_EQ(1, o.commMethod);
  EXPECT_EQ("SRV2.example", o.tcpServerAddress);
  EXPECT_EQ(1600, o.tcpPort);
  psDirectoryOptions none;
  none.nodeName = u"nobody";
  none.commMethod = 1;
  // A node that no server lists gives -1.
  EXPECT_EQ(-1, psUseDirectoryOverrides(&none));
  EXPECT_EQ("", none.tcpServerAddress);
}

}  // namespace

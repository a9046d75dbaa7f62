// restorerun --directory and --tombstone as a user runs them: a live slapd
// as the own domain, the directory database an LDIF file mounted through
// dirmount for the run.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/shell_command.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"

namespace restorerun_directory_test {

using qeltest::runShell;
using qeltest::ShellRun;
using qeltest::SlapdFixture;

// Whether a process whose command line names text is running.
bool running(const std::string& text) {
  DIR* proc = opendir("/proc");
  bool found = false;
  // If /proc cannot be opened the loop ends at once and the answer is false.
  while (dirent* d = proc != nullptr ? readdir(proc) : nullptr) {
    std::ifstream f(std::string("/proc/") + d->d_name + "/cmdline");
    // Arguments in cmdline are separated by NUL bytes, which the string keeps, so text is found
    // only within a single argument. Entries that are not processes mostly have no such file and
    // read as empty.
    std::string cmd((std::istreambuf_iterator<char>(f)), {});
    // Processes whose command line also holds "restorerun" are not counted, so the program under
    // test is not taken for the mount.
    if (cmd.find(text) != std::string::npos && cmd.find("restorerun") == std::string::npos) found = true;
  }
  if (proc != nullptr) closedir(proc);
  return found;
}

class RestorerunDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(live_.ok()) << live_.error();
    dir_.write("client/qel.opt", "NODENAME DEMO\n");
    dir_.write("ntds.ldif", SlapdFixture::baseLdif());
  }
  ShellRun run(const std::string& args, const std::string& typed = "") {
    // The pipeline's status is echoed into the output as "exit=N", because the shell itself ends
    // with the status of echo; tests look for that text instead of exitStatus. typed serves as
    // printf's format, so its escapes are expanded.
    return runShell("cd '" + dir_.path() + "' && printf '" + typed + "' | QEL_DIR='" + dir_.file("client") +
                    "' QEL_LOG='" + dir_.file("logs") + "' QEL_DIRECTORY_URI='" + live_.ldapiUri() +
                    "' QEL_DIRMOUNT_TOOL='" QEL_SLAPD_MOUNT_TOOL_BIN "' '" QEL_RESTORERUN_BIN "' --optfile '" +
                    dir_.file("client/qel.opt") + "' " + args + " 2>&1; echo \"exit=$?\"");
  }

  SlapdFixture live_;
  qeltest::TempDir dir_;
};

TEST_F(RestorerunDirectory, AnOuComesBackFromTheDatabaseAndTheMountEndsWithTheRun) {
  // The child goes first, since LDAP deletes only entries without children. Only the live
  // directory changes; the LDIF file from SetUp stays as written.
  ASSERT_EQ(live_.modify("dn: CN=Carol,OU=East,OU=Sales,DC=qel,DC=test\nchangetype: delete\n\n"
                         "dn: OU=East,OU=Sales,DC=qel,DC=test\nchangetype: delete\n"),
            0);
  ShellRun r = run("--directory --dbpath '" + dir_.file("ntds.ldif") + "' --replace all 'OU=East,OU=Sales,DC=qel,DC=test'");
  EXPECT_TRUE(r.has("exit=0")) << r.out;
  // The organizational unit and Carol beneath it.
  EXPECT_TRUE(r.has("Objects restored:   2")) << r.out;
  EXPECT_NE(live_.search("-b 'CN=Carol,OU=East,OU=Sales,DC=qel,DC=test' -s base sn").find("sn: Singer"),
            std::string::npos);
  // The run is over by now, so a process still naming the mount would be one it left behind.
  EXPECT_FALSE(running(dir_.file("ntds.ldif.mount")));
}

TEST_F(RestorerunDirectory, ADeletedUserComesBackOnceByName) {
  // Nothing is deleted here first: the fixture's directory has to start out with the deleted Ann.
  ShellRun r = run("--tombstone CN=Ann");
  EXPECT_TRUE(r.has("exit=0")) << r.out;
  EXPECT_TRUE(r.has("Objects restored:   1")) << r.out;
  EXPECT_NE(live_.search("-b 'CN=Ann,OU=Sales,DC=qel,DC=test' -s base sn").find("sn: Newer"), std::string::npos);
}

}  // namespace restorerun_directory_test

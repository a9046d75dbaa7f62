// Client initialisation and termination, run whole in a child process (the
// host program qel_clientinit) against a temporary client directory: each
// run starts from a fresh process, and the sanitizers check that nothing
// leaks and no thread outlives termination.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

struct HostRun {
  int exitStatus = -1;
  std::string out;
  bool has(const std::string& line) const { return out.find(line + "\n") != std::string::npos; }
};

class ClientInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(QEL_GENERATED_DIR "/qscenu.txt", dir_.file("qscenu.txt"));
  }

  // Runs the host program with the client directory as QEL_DIR and the
  // options file opt (when not empty) named by -OPTFILE.
  HostRun run(const std::string& options, const std::vector<std::string>& args, int type = 0) {
    std::string cmd = "cd '" + dir_.path() + "' && QEL_DIR='" + dir_.path() + "' QEL_LOG='" +
                      dir_.path() + "' '" QEL_CLIENTINIT_BIN "' --type " + std::to_string(type);
    if (!options.empty()) {
      dir_.write("qel.opt", options);
      cmd += " '-OPTFILE=" + dir_.file("qel.opt") + "'";
    }
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " 2>&1";
    HostRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  std::string errorLog() const { return "ERRORLOGNAME " + dir_.file("qelerror.log") + "\n"; }

  qeltest::TempDir dir_;
};

TEST_F(ClientInitTest, StartsAndEndsCleanly) {
  HostRun r = run(errorLog() + "TESTFLAGS SKIPSYSTEMEXCLUDE\n", {});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("init=0 rc=0 issued=0 read=1")) << r.out;
  EXPECT_TRUE(r.has("term=0")) << r.out;
  EXPECT_TRUE(r.has("threads=1")) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir_.file("qelerror.log")));
}

TEST_F(ClientInitTest, CodesOfFailedStarts) {
  struct Case {
    const char* what;
    std::string options;
    std::vector<std::string> args;
    int type;
    std::string want;
  } cases[] = {
      {"error log maximum with retention", errorLog() + "ERRORLOGMAX 10\nERRORLOGRETENTION 30\n",
       {}, 0, "init=-1 rc=424 issued=0 read=1"},
      {"schedule log maximum with retention",
       errorLog() + "SCHEDLOGMAX 5\nSCHEDLOGRETENTION 7\n", {}, 0, "init=-1 rc=425 issued=0 read=1"},
      {"client type 4", "", {}, 4, "init=-1 rc=0 issued=0 read=0"},
      {"unknown dash option for the acceptor", errorLog(), {"-NOSUCHOPTION=1"}, 6,
       "init=-1 rc=-1 issued=1 read=1"},
      {"error log below a plain file", "ERRORLOGNAME " + dir_.file("plain/qelerror.log") + "\n",
       {}, 0, "init=-1 rc=427 issued=1 read=1"},
      {"audit log below a plain file",
       errorLog() + "AUDITLOGGING ON\nAUDITLOGNAME " + dir_.file("plain/audit.log") + "\n", {}, 0,
       "init=-1 rc=427 issued=1 read=1"},
  };
  dir_.write("plain", "not a directory");
  for (const Case& c : cases) {
    HostRun r = run(c.options, c.args, c.type);
    EXPECT_EQ(r.exitStatus, 0) << c.what << "\n" << r.out;
    EXPECT_TRUE(r.has(c.want)) << c.what << "\n" << r.out;
    EXPECT_TRUE(r.has("threads=1")) << c.what << "\n" << r.out;
  }
}

TEST_F(ClientInitTest, AnUnknownDashOptionFromTheAcceptorPutsMessage1107InTheBlock) {
  HostRun r = run(errorLog(), {"-NOSUCHOPTION=1"}, 6);
  EXPECT_NE(r.out.find("message=ZUB1107"), std::string::npos) << r.out;
}

TEST_F(ClientInitTest, AMissingOptionsFileIsReportedAndACommandLineClientGoesOn) {
  HostRun r = run("", {"-OPTFILE=" + dir_.file("absent.opt"), "-ERRORLOGNAME=" + dir_.file("e.log"),
                   "-TESTFLAGS=SKIPSYSTEMEXCLUDE"});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("init=0 rc=406 issued=1 read=1")) << r.out;
  EXPECT_TRUE(r.has("threads=1")) << r.out;
}

TEST_F(ClientInitTest, AnUnreadableOptionsFileFails) {
  std::filesystem::create_directory(dir_.file("qel.dir"));
  HostRun r = run("", {"-OPTFILE=" + dir_.file("qel.dir")});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("init=-1 rc=400 issued=1 read=1")) << r.out;
  EXPECT_TRUE(r.has("threads=1")) << r.out;
}

TEST_F(ClientInitTest, ACrashAfterStartWritesAnOwnerOnlyReportBesideTheErrorLog) {
  HostRun r = run(errorLog() + "TESTFLAGS SKIPSYSTEMEXCLUDE\n", {"--crash"});
  EXPECT_NE(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("init=0 rc=0 issued=0 read=1")) << r.out;
  std::string report = dir_.read("qelcrash.log");
  EXPECT_NE(report.find("caused exception C0000005 (EXCEPTION_ACCESS_VIOLATION)"), std::string::npos)
      << r.out;
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("qelcrash.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace

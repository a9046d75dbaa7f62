// The backup driver as a user runs it against the qelserver program: the
// options file named by --optfile, the password typed on standard input,
// the paths as Linux paths. What the user is told on the console: a run's
// final statistics and its exit code.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/core_dump.h"
#include "support/driver_process.h"
#include "support/server_program.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

class BackupRun : public ::testing::Test {
 protected:
  void SetUp() override { start(""); }
  // faults: further lines of the stand-in's configuration.
  void start(const std::string& faults) {
    server_.reset();
    // The tree's parent directories (the temporary directory) change
    // while others work: such objects are tried again.
    root_.write("server/qelserver.conf",
                "node DEMO demo-password aes\nclass standard default serialization shrstatic\n" + faults);
    std::filesystem::create_directories(root_.file("cwd"));
    server_ = std::make_unique<qeltest::ServerProgram>(root_.file("server"));
    ASSERT_NE(server_->port(), 0);
    root_.write("client/qel.opt", "TCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
                                      std::to_string(server_->port()) + "\nNODENAME DEMO\n");
    root_.write("tree/a.txt", "alpha");
    root_.write("tree/sub/b.txt", "beta");
    root_.write("tree/sub/c.txt", "gamma");
  }
  qeltest::ShellRun run(const std::string& args, const std::string& typed = "demo-password\\n") {
    const std::string cmd = "cd '" + root_.file("cwd") + "' && printf '" + typed + "' | QEL_DIR='" +
                            root_.file("client") + "' QEL_LOG='" + root_.file("logs") + "' '" +
                            QEL_BACKUPRUN_BIN "' --optfile '" + root_.file("client/qel.opt") + "' " +
                            args + " 2>&1";
    return qeltest::runShell(cmd);
  }
  std::string tree() { return "'" + root_.file("tree") + "'"; }
  // The client name of a file of the test's directory, without its drive.
  std::string clientPath(const std::string& rel) {
    std::string p = root_.file(rel);
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }
  std::string errorLog() {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_.file("logs"))) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }

  qeltest::TempDir root_;
  std::unique_ptr<qeltest::ServerProgram> server_;
};

TEST_F(BackupRun, AnIncrementalSendsTheTreeThenOnlyWhatChanged) {
  qeltest::ShellRun r = run(tree());
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  // The tree's directory, its subdirectory and the three files, and the two
  // directories above the tree (/tmp and the test's directory in it).
  EXPECT_TRUE(r.has("Objects backed up:  7")) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
  EXPECT_EQ(r.out.find("demo-password"), std::string::npos) << "the password is not echoed";

  r = run(tree());
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects backed up:  0")) << r.out;

  root_.write("tree/sub/b.txt", "beta, changed and longer");
  std::filesystem::remove(root_.file("tree/a.txt"));
  r = run(tree());
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  // b.txt, and the tree's directory that lost an entry.
  EXPECT_TRUE(r.has("Objects backed up:  2")) << r.out;
  EXPECT_TRUE(r.has("Objects expired:    1")) << r.out;
  EXPECT_TRUE(std::filesystem::is_empty(root_.file("cwd")));
}

TEST_F(BackupRun, EveryNewDirectoryOfADeepTreeGoesOnce) {
  // More objects than one transaction takes, so that directories and their
  // files go in different transactions.
  for (int d = 1; d <= 3; ++d)
    for (int s = 1; s <= 4; ++s)
      for (int f = 1; f <= 8; ++f)
        root_.write("deep/d" + std::to_string(d) + "/s" + std::to_string(s) + "/f" + std::to_string(f), "x");
  qeltest::ShellRun r = run("'" + root_.file("deep") + "'");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  // deep, its 3 and 12 directories, the 96 files and the two directories
  // above it: each once, not a second time when its own files go.
  EXPECT_TRUE(r.has("Objects backed up:  114")) << r.out;
  r = run("'" + root_.file("deep") + "'");
  EXPECT_TRUE(r.has("Objects backed up:  0")) << r.out;
}

// A file's path backs that file up alone, a directory's everything below
// it; a path that cannot be backed up is told and the others still go.
TEST_F(BackupRun, FileAndDirectoryOperandsEachGoAndAFailingOneIsTold) {
  const std::string file = "'" + root_.file("tree/a.txt") + "'";
  const std::string dir = "'" + root_.file("tree/sub") + "'";
  const std::string gone = "'" + root_.file("gone") + "'";
  qeltest::ShellRun r = run("--selective " + file);
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Selective backup of C:" + clientPath("tree/a.txt") + "\n")) << r.out;
  EXPECT_TRUE(r.has("Objects backed up:  1")) << r.out;

  // With the tree on the server, an incremental of the file, of a path that
  // is not here and of the directory sends the changed file and the
  // changed file below the directory; the changed file the paths do not
  // name stays.
  ASSERT_EQ(run(tree()).exitStatus, 0);
  root_.write("tree/a.txt", "alpha, changed");
  root_.write("tree/sub/b.txt", "beta, changed");
  root_.write("tree/other.txt", "not named");
  r = run(file + " " + gone + " " + dir);
  EXPECT_EQ(r.exitStatus, 8) << r.out;
  EXPECT_TRUE(r.has("Incremental backup of C:" + clientPath("tree/a.txt") + "\n")) << r.out;
  EXPECT_TRUE(r.has(root_.file("gone") + " does not exist here")) << r.out;
  EXPECT_TRUE(r.has("1 of the paths could not be backed up.")) << r.out;
  EXPECT_TRUE(r.has("Objects backed up:  2")) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
  EXPECT_TRUE(r.has("Exit code 8: objects or paths failed.")) << r.out;

  r = run(tree());
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  // other.txt, and the tree's directory that gained it.
  EXPECT_TRUE(r.has("Objects backed up:  2")) << r.out;
}

TEST_F(BackupRun, RefusesWhatItCannotDo) {
  struct Case {
    const char* what;
    std::string args;
    std::string typed;
    int exitStatus;
    std::string console;
  } cases[] = {
      {"a wrong password, three times", tree(), "wrong\\nwrong\\nwrong\\n", 12,
       "The sign-on failed: return code 137"},
      {"a password on the command line", "--password demo-password " + tree(), "", 2,
       "usage: backuprun"},
      {"a path that does not exist", "'" + root_.file("gone") + "'", "demo-password\\n", 8,
       "does not exist here: nothing of it is backed up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qeltest::ShellRun r = run(c.args, c.typed);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out;
    EXPECT_TRUE(r.has(c.console)) << r.out;
  }
}

// Without a path the domain goes: the file spaces the DOMAIN statements
// name, less those they exclude, by the names as spelled (the test's
// directory has capitals, which a Linux name keeps).
TEST_F(BackupRun, WithoutAPathTheDomainGoes) {
  for (const char* d : {"One", "Two", "Three"}) root_.write(std::string(d) + "/f.txt", d);
  std::ifstream in(root_.file("client/qel.opt"));
  std::stringstream opt;
  opt << in.rdbuf();
  root_.write("client/qel.opt", opt.str() + "DOMAIN C:" + clientPath("One") + " C:" + clientPath("Two") + " C:" +
                                    clientPath("Three") + "\nDOMAIN -C:" + clientPath("Two") + "\n");
  const qeltest::ShellRun r = run("");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Incremental backup of C:" + clientPath("One") + "\\*\n")) << r.out;
  EXPECT_TRUE(r.has("Incremental backup of C:" + clientPath("Three") + "\\*\n")) << r.out;
  EXPECT_FALSE(r.has(clientPath("Two"))) << r.out;
  EXPECT_FALSE(r.has("does not exist")) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
}

// The server's disk fills while the objects go: every object the server
// did not take is named failed with the reason it gave (11, no space), on
// the console and in the error log, and the run ends with that code;
// none is reported with no reason.
TEST_F(BackupRun, AFullDiskOnTheServerNamesEveryObjectNotBackedUp) {
  start("fault disk-full 150000\n");
  for (int i = 1; i <= 6; ++i) root_.write("tree/f" + std::to_string(i), std::string(60000, static_cast<char>('a' + i)));
  const qeltest::ShellRun r = run(tree());
  EXPECT_EQ(r.exitStatus, 12) << r.out;  // the operation did not complete
  EXPECT_EQ(r.out.find("(return code 0)"), std::string::npos) << r.out;
  const std::string log = errorLog();
  for (const char* name : {"f1", "f2", "f3", "f4", "f5", "f6", "a.txt", "c.txt"}) {
    // The console and the log name the object (in the client's form) with
    // the server's reason.
    bool named = false;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);)
      if (l.rfind("Failed: ", 0) == 0 && l.find(std::string("\\") + name + " (return code 11)") != std::string::npos)
        named = true;
    EXPECT_TRUE(named) << name << "\n" << r.out;
    EXPECT_NE(log.find(std::string("\\") + name + " (return code 11)"), std::string::npos) << name << "\n" << log;
  }
  EXPECT_TRUE(r.has("The operation ended early: return code 11.")) << r.out;
}

// The connection cut at each verb of the sign-on and the policy-set
// query: a run that fails says why on the console and in the error log,
// never ending with a bare exit code.
TEST_F(BackupRun, AConnectionCutBeforeTheBackupSaysWhy) {
  bool policySetSaid = false;
  for (int verbs = 1; verbs <= 8; ++verbs) {
    SCOPED_TRACE(verbs);
    start("fault drop-after " + std::to_string(verbs) + "\n");
    std::filesystem::remove_all(root_.file("logs"));
    const qeltest::ShellRun r = run(tree());
    if (r.exitStatus == 0) continue;
    const bool said = r.has("The sign-on failed") || r.has("The policy set could not be read") ||
                      r.has("Failed: ") || r.has("The operation ended");
    EXPECT_TRUE(said) << r.out;
    if (r.has("The policy set could not be read from the server: return code")) {
      policySetSaid = true;
      EXPECT_NE(errorLog().find("The policy set could not be read from the server"), std::string::npos);
    }
  }
  EXPECT_TRUE(policySetSaid) << "no cut fell on the policy-set query";
}

// A driver that crashes leaves the crash log, as the client does, and its
// core holds no password and no key: they live in memory kept out of
// dumps. The driver is stopped at the encryption key's prompt, after the
// sign-on (the password typed, used and kept for the operation's further
// sessions) and after a first key typed for another run of its own, then
// killed with SIGSEGV. The core is the kernel's where the core pattern
// names a file in the driver's directory, else gcore's of the live driver.
TEST_F(BackupRun, ACrashLeavesTheCrashLogAndNoPasswordInTheCore) {
  const std::string crashDir = root_.file("crash");
  std::filesystem::create_directories(crashDir);
  root_.write("tree/private/letter.txt", "to be encrypted");
  root_.write("client/qel.opt", "TCPSERVERADDRESS 127.0.0.1\nTCPPORT " + std::to_string(server_->port()) +
                                    "\nNODENAME DEMO\nINCLUDE.ENCRYPT " + root_.file("tree/private") + "/.../*\n");
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::vector<std::string> env = {
      "QEL_DIR=" + root_.file("client"), "QEL_LOG=" + root_.file("logs"), "QEL_HOST_ROOT=" + root_.file("host"),
      // The sanitizer would otherwise forbid the core.
      std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "disable_coredump=0"};
  const std::string problem = qeltest::corePatternUnusable();
  const std::string noGcore = problem.empty() ? "" : qeltest::gcoreUnavailable();
  qeltest::UnlimitedCores cores;
  qeltest::DriverProcess driver({QEL_BACKUPRUN_BIN, "--optfile", root_.file("client/qel.opt"), root_.file("tree")},
                                crashDir, env);
  ASSERT_GT(driver.pid(), 0);
  ASSERT_TRUE(driver.waitFor("Password for node DEMO: ")) << driver.printed();
  ASSERT_TRUE(driver.type("demo-password\n"));
  ASSERT_TRUE(driver.waitFor("Encryption key: ")) << driver.printed();
  ASSERT_TRUE(driver.type("first key text\n"));
  ASSERT_TRUE(driver.waitFor("The key again: ")) << driver.printed();
  std::string core, why;
  if (!problem.empty() && noGcore.empty()) core = qeltest::takeGcore(driver.pid(), crashDir, &why);
  const int status = driver.signalAndWait(SIGSEGV);
  ASSERT_TRUE(WIFSIGNALED(status)) << driver.printed();
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  // The crash log, the owner's alone, and the report on the console.
  const std::string log = root_.read("logs/qelcrash.log");
  EXPECT_NE(log.find("caused exception C0000005 (EXCEPTION_ACCESS_VIOLATION)"), std::string::npos) << log;
  struct stat st {};
  ASSERT_EQ(::stat(root_.file("logs/qelcrash.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(driver.printed().find("Stack trace:"), std::string::npos) << driver.printed();

  if (problem.empty()) {
    EXPECT_TRUE(WCOREDUMP(status));
    core = qeltest::findCoreIn(crashDir);
  } else if (!noGcore.empty() || core.empty()) {
    // Where gcore may not look at another process (no ptrace), nor may anything else.
    GTEST_SKIP() << "no core to search: " << problem << ", and " << (noGcore.empty() ? "gcore failed: " + why : noGcore);
  }
  ASSERT_FALSE(core.empty()) << "no core in " << crashDir;
  // The core is the driver's: the names it works on are in it.
  const std::string tree = root_.file("tree/private");
  EXPECT_EQ(qeltest::textsIn(core, {tree}), std::vector<std::string>{tree}) << core;
  std::vector<std::string> secrets;
  for (const char* text : {"demo-password", "DEMO-PASSWORD", "first key text", "FIRST KEY TEXT"}) {
    secrets.push_back(text);
    secrets.push_back(qeltest::utf16le(text));
  }
  EXPECT_EQ(qeltest::textsIn(core, secrets), std::vector<std::string>{}) << core;
  std::filesystem::remove(core);
}

// The stand-in under memory pressure: in an address space of 1 GiB, 300
// idle connections want more than it has. Those it cannot serve are closed
// at once (each told in its log); it lives, and once they are gone it
// serves a backup.
TEST_F(BackupRun, TheServerInAnAddressSpaceOf1GiBRefusesWhatItCannotServeAndGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitized server reserves more address space than a limit of 1 GiB leaves it";
#else
  server_.reset();
  server_ = std::make_unique<qeltest::ServerProgram>(root_.file("server"), uint64_t{1} << 30);
  ASSERT_NE(server_->port(), 0);
  root_.write("client/qel.opt", "TCPSERVERADDRESS 127.0.0.1\nTCPPORT " + std::to_string(server_->port()) +
                                    "\nNODENAME DEMO\n");
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server_->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      idle.push_back(fd);
    } else {
      ::close(fd);
    }
  }
  EXPECT_EQ(idle.size(), 300u);
  // Each connection the server has taken or closed: a connection closed
  // unserved reads its end at once; one being served would wait, so only
  // look without waiting.
  for (int fd : idle) {
    char c = 0;
    (void)::recv(fd, &c, 1, MSG_DONTWAIT);
  }
  EXPECT_TRUE(server_->running()) << "the server died under the connections";
  for (int fd : idle) ::close(fd);
  // The connections' threads end as their connections do; then the memory
  // they held serves the backup's sessions.
  qeltest::ShellRun r;
  for (int attempt = 0; attempt < 20; ++attempt) {
    r = run(tree());
    if (r.exitStatus == 0) break;
    ::usleep(200000);
  }
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects backed up:  7")) << r.out;
  EXPECT_TRUE(server_->running());
#endif
}

}  // namespace

// The sign-on driver as a user runs it against the qelserver program: the
// client directory, log directory and options file named by QEL_DIR,
// QEL_LOG and QEL_CONFIG, the password typed on standard input. What the
// user is told on the console and in the error log.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/shell_command.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

// The qelserver program on a port TCPPORT can name (1 to 32767): the port
// it picks itself, else ports of that range tried at random.
class ServerProgram {
 public:
  explicit ServerProgram(const std::string& dir) {
    std::mt19937 rng(static_cast<unsigned>(getpid()));
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      const int want = attempt == 0 ? 0 : 10000 + static_cast<int>(rng() % 22000);
      start(dir, want);
      if (port_ > 32767) stop();
    }
  }
  ~ServerProgram() { stop(); }
  int port() const { return port_; }

 private:
  void start(const std::string& dir, int want) {
    int p[2];
    if (::pipe(p) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    std::string bin = QEL_SERVER_BIN, d = "--dir", pt = "--port", w = std::to_string(want);
    std::string dirCopy = dir;
    char* argv[] = {bin.data(), d.data(), dirCopy.data(), pt.data(), w.data(), nullptr};
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    std::string line;
    for (char c = 0; ::read(p[0], &c, 1) == 1 && c != '\n';) line += c;
    ::close(p[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) stop();
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    pid_ = -1;
    port_ = 0;
  }
  pid_t pid_ = -1;
  int port_ = 0;
};

qeltest::ShellRun signOn(const qeltest::TempDir& root, const std::string& typed) {
  const std::string cmd = "cd '" + root.file("cwd") + "' && printf '" + typed + "' | QEL_DIR='" +
                          root.file("client") + "' QEL_LOG='" + root.file("logs") +
                          "' QEL_CONFIG='" + root.file("client/qel.opt") + "' '" QEL_SIGNONRUN_BIN
                          "' 2>&1";
  return qeltest::runShell(cmd);
}

TEST(SignOnRun, TellsTheUserWhatTheServerSaid) {
  qeltest::TempDir root;
  root.write("server/qelserver.conf", "node DEMO demo-password aes\n");
  std::filesystem::create_directories(root.file("cwd"));
  ServerProgram server(root.file("server"));
  ASSERT_NE(server.port(), 0);
  struct Case {
    const char* what;
    const char* node;
    std::string typed;  // the lines on standard input
    int exitStatus;
    std::vector<std::string> console;
    std::string errorLog;  // "" for an empty log
  } cases[] = {
      {"the right password", "DEMO", "demo-password\\n", 0,
       {"Signed on to server Virtual Server", "The node has no file spaces on the server yet.",
        "Signed off."},
       ""},
      {"a wrong password, three times", "DEMO", "wrong\\nwrong\\nwrong\\n", 1,
       {"The password was refused.", "return code 137"},
       "ZUB1470E Authentication failure: the server 'Virtual Server' did not accept the "
       "password of node 'DEMO'."},
      {"an unknown node", "NOBODY", "demo-password\\n", 1, {"return code 53"},
       "ZUB1471E The node 'NOBODY' is not registered on the server 'Virtual Server'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root.file("logs"));
    root.write("client/qel.opt", "TCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
                                     std::to_string(server.port()) + "\nNODENAME " + c.node +
                                     "\n");
    const qeltest::ShellRun r = signOn(root, c.typed);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out;
    for (const std::string& t : c.console) EXPECT_NE(r.out.find(t), std::string::npos) << t << "\n" << r.out;
    const std::string log = root.read("logs/qelerror.log");
    if (c.errorLog.empty()) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(c.errorLog), std::string::npos) << log;
      EXPECT_EQ(log.find("ZUB", log.find("ZUB") + 1), std::string::npos)
          << "one message and no other (no cipher error):\n" << log;
    }
    EXPECT_TRUE(std::filesystem::is_empty(root.file("cwd")));
  }
}

}  // namespace

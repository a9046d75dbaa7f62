// The qelserver program, started by a test as a user starts it, on a port
// TCPPORT can name (1 to 32767): the port it picks itself, else ports of
// that range tried at random. Stopped (SIGTERM) when the object goes.
// QEL_SERVER_BIN names the program.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace qeltest {

class ServerProgram {
 public:
  // addressSpace: the program's RLIMIT_AS in bytes (0: none), set by the
  // system's prlimit before it starts.
  // extra: further arguments of the program (--snapshot-manager STAGE).
  explicit ServerProgram(const std::string& dir, uint64_t addressSpace = 0,
                         std::vector<std::string> extra = {})
      : addressSpace_(addressSpace), extra_(std::move(extra)) {
    std::mt19937 rng(static_cast<unsigned>(getpid()));
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      const int want = attempt == 0 ? 0 : 10000 + static_cast<int>(rng() % 22000);
      start(dir, want);
      if (port_ > 32767) stop();
    }
  }
  ~ServerProgram() { stop(); }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Whether the program still runs (has not ended or been killed).
  bool running() const {
    if (pid_ <= 0) return false;
    int st = 0;
    return ::waitpid(pid_, &st, WNOHANG) == 0;
  }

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
    std::string prlimit = "/usr/bin/prlimit", as = "--as=" + std::to_string(addressSpace_);
    std::vector<char*> argvList;
    if (addressSpace_ != 0) {
      argvList.push_back(prlimit.data());
      argvList.push_back(as.data());
    }
    for (char* a : {bin.data(), d.data(), dirCopy.data(), pt.data(), w.data()}) argvList.push_back(a);
    for (std::string& e : extra_) argvList.push_back(e.data());
    argvList.push_back(nullptr);
    char** argv = argvList.data();
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv, environ) != 0) pid_ = -1;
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
  uint64_t addressSpace_ = 0;
  std::vector<std::string> extra_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qeltest

// A driver program run as a user runs it at a terminal, but held by the
// test: what it is to read is typed line by line, what it prints (standard
// output and error together) is read until a text comes, and the test may
// send it a signal meanwhile. The process runs in its own working
// directory with the environment given beside the test's. Ended (SIGKILL)
// and reaped when the object goes, unless waited for.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace qeltest {

class DriverProcess {
 public:
  // Starts argv[0] (a full path) with argv in cwd; env holds further
  // "NAME=value" entries (they replace the test's own of that name).
  DriverProcess(const std::vector<std::string>& argv, const std::string& cwd,
                const std::vector<std::string>& env) {
    int in[2], out[2];
    if (::pipe(in) != 0) return;
    if (::pipe(out) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& mine : env)
        if (entry.compare(0, entry.find('=') + 1, mine, 0, mine.find('=') + 1) == 0) replaced = true;
      if (!replaced) envs.push_back(entry);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    std::vector<std::string> argCopy = argv;
    for (std::string& a : argCopy) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~DriverProcess() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Writes the text to the program's standard input.
  bool type(const std::string& text) {
    return in_ >= 0 && ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Reads what the program prints until text has come (true) or its
  // output ended (false).
  bool waitFor(const std::string& text) {
    while (printed_.find(text, seen_) == std::string::npos) {
      char buf[4096];
      const ssize_t n = out_ >= 0 ? ::read(out_, buf, sizeof buf) : -1;
      if (n <= 0) return false;
      printed_.append(buf, static_cast<size_t>(n));
    }
    seen_ = printed_.find(text, seen_) + text.size();
    return true;
  }
  const std::string& printed() const { return printed_; }
  // Sends the signal, reads the rest of the output and reaps the program:
  // its wait status.
  int signalAndWait(int sig) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    return waitForExit();
  }
  int waitForExit() {
    if (pid_ <= 0) return -1;
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    char buf[4096];
    for (ssize_t n; out_ >= 0 && (n = ::read(out_, buf, sizeof buf)) > 0;)
      printed_.append(buf, static_cast<size_t>(n));
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    return st;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string printed_;
  size_t seen_ = 0;
};

}  // namespace qeltest

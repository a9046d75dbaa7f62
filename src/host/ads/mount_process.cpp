/*
 * Starts and watches child processes and finds out which process serves a local TCP port. A
 * started child is known by its pid and, when pipes are asked for, by two descriptors the caller
 * then owns and closes. The calls that poll, wait for or kill it also reap it, so its exit status
 * is dropped there. The port side joins two views of /proc: socket inodes from the TCP table, then
 * the descriptors of each process; a parent walk then tells whether the pid found belongs to a
 * given process.
 */
#include "host/ads/mount_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/crash_signals.h"

extern char** environ;

namespace host::ads {

// *err is set only when no socket could be made; a refused connection returns false with *err
// still 0.
bool portAnswers(uint16_t port, int* err) {
  *err = 0;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  // A listener whose queue is full does not answer at once: it counts as
  // answering after two seconds.
  struct timeval tv = {2, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS ||
            errno == EAGAIN;
  close(fd);
  return ok;
}

// Returns 0 or an error number, with *pid and both descriptors at -1 on every failure. The path
// must be absolute, and argv must include the program's own name as its first element.
uint32_t startMountProcess(const std::string& path, const std::vector<std::string>& argv, bool withPipes,
                           pid_t* pid, int* stdinWrite, int* outputRead) {
  *pid = -1;
  *stdinWrite = -1;
  *outputRead = -1;
  if (path.empty() || path[0] != '/') return 123;
  if (argv.empty()) return 87;
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of the new program, except for the copies dup2 makes as
  // 0, 1 and 2.
  if (withPipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) {
    for (int fd : {in[0], in[1], out[0], out[1]}) {
      if (fd >= 0) close(fd);
    }
    return 31;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (withPipes) {
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int rc = posix_spawn(pid, path.c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (withPipes) {
    // The parent must drop the child's ends: while it held out[1], reading the output would never
    // reach end of file.
    close(in[0]);
    close(out[1]);
  }
  if (rc != 0) {
    if (withPipes) {
      close(in[1]);
      close(out[0]);
    }
    *pid = -1;
    return rc == ENOENT ? 2u : rc == EACCES ? 5u : 31u;
  }
  if (withPipes) {
    *stdinWrite = in[1];
    *outputRead = out[0];
  }
  return 0;
}

// A child that has ended is reaped here and gives false. When waitpid fails, as for a process that
// is not our child, signal 0 probes for existence without sending anything.
bool processRunning(pid_t pid) {
  if (pid <= 0) return false;
  int status = 0;
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == 0) return true;
  if (r == pid) return false;
  return kill(pid, 0) == 0;
}

void waitProcess(pid_t pid) {
  if (pid <= 0) return;
  int status = 0;
  // A signal handler may interrupt the wait, so EINTR retries; any other failure ends it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void terminateProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status = 0;
  // Blocks until the killed child is reaped, so no zombie stays behind.
  waitpid(pid, &status, 0);
}

void closeHandle(int fd) {
  if (fd >= 0) close(fd);
}

namespace {

// The inodes of sockets listening on 127.0.0.1:port (or on any address).
std::vector<std::string> listeningInodes(uint16_t port) {
  std::vector<std::string> inodes;
  std::ifstream f("/proc/net/tcp");
  std::string line;
  std::getline(f, line);
  char want1[32], want2[32];
  std::snprintf(want1, sizeof want1, "0100007F:%04X", port);
  std::snprintf(want2, sizeof want2, "00000000:%04X", port);
  while (std::getline(f, line)) {
    std::istringstream s(line);
    std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
    s >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    // State 0A is a listening socket; connected sockets on the same port are passed over.
    if (state == "0A" && (local == want1 || local == want2)) inodes.push_back(inode);
  }
  return inodes;
}

pid_t parentOf(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(f, text);
  // The program name in parentheses may itself hold spaces or ")", so parsing starts after the
  // last one: "42 (a) b) S 7" gives parent 7.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream s(text.substr(close + 1));
  char state = 0;
  pid_t ppid = -1;
  s >> state >> ppid;
  return ppid;
}

}  // namespace

pid_t listenerOf(uint16_t port) {
  const auto inodes = listeningInodes(port);
  if (inodes.empty()) return -1;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (dirent* d = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(d->d_name, &end, 10);
    if (end == d->d_name || *end != 0) continue;
    std::string fdDir = std::string("/proc/") + d->d_name + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    // Processes that have ended or whose descriptors we may not read are skipped, so a listener
    // among them yields -1.
    if (fds == nullptr) continue;
    while (dirent* e = readdir(fds)) {
      char target[128];
      ssize_t n = readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = 0;
      for (const auto& inode : inodes) {
        if (std::string(target) == "socket:[" + inode + "]") found = static_cast<pid_t>(pid);
      }
      if (found > 0) break;
    }
    closedir(fds);
    if (found > 0) break;
  }
  closedir(proc);
  return found;
}

// A process counts as in its own tree. At most 16 pids are compared, and the walk stops at pid 1
// or when a parent can't be read (-1).
bool inProcessTree(pid_t pid, pid_t ancestor) {
  for (int depth = 0; depth < 16 && pid > 1; ++depth) {
    if (pid == ancestor) return true;
    pid = parentOf(pid);
  }
  return false;
}

std::string programDir() {
  char dir[4096];
  uint32_t err = 0;
  size_t n = programDirectory(dir, sizeof dir, &err);
  return n == 0 ? std::string() : std::string(dir, n);
}

}  // namespace host::ads

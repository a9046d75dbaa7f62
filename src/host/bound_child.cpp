#include "host/bound_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/win_error.h"

extern char** environ;

namespace host {

namespace {

constexpr int kReportFd = 3;
// The parent keeps its report descriptors above the ones the child's
// descriptor actions write to.
constexpr int kFirstPrivateFd = 10;

bool parsePid(const char* text, pid_t* pid) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value <= 1) return false;
  *pid = static_cast<pid_t>(value);
  return *pid == value;
}

// A pipe whose ends are close-on-exec and lie at kFirstPrivateFd or above.
bool reportPipe(int fds[2]) {
  int raw[2];
  if (pipe2(raw, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    fds[i] = fcntl(raw[i], F_DUPFD_CLOEXEC, kFirstPrivateFd);
    close(raw[i]);
  }
  if (fds[0] >= 0 && fds[1] >= 0) return true;
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) close(fds[i]);
  return false;
}

void keepChildIdsReserved() {
  struct sigaction current;
  if (sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN &&
      !(current.sa_flags & SA_SIGINFO)) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, nullptr);
  }
}

uint32_t spawnLauncher(const std::vector<char*>& args, int reportWrite, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return kErrNotEnoughMemory;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return kErrNotEnoughMemory;
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  int rc = 0;
  // Standard handles on the null device, the report pipe at kReportFd,
  // nothing else of ours.
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 0, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 0, 2);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, reportWrite, kReportFd);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, kReportFd + 1);
  // A session of its own (no controlling terminal, its own process group),
  // default handling of every signal and none blocked.
  if (rc == 0) {
    rc = posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawn(pid, "/proc/self/exe", &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? kErrSuccess : win32FromErrno(rc);
}

}  // namespace

uint32_t startBoundChild(const std::string& path, const std::vector<std::string>& argv,
                         int* pid) {
  *pid = -1;
  if (path.empty() || path[0] != '/') return kErrInvalidName;
  if (argv.empty()) return kErrInvalidParameter;
  keepChildIdsReserved();

  std::string parent = std::to_string(getpid());
  std::vector<char*> args;
  args.push_back(const_cast<char*>(kBoundChildLauncherName));
  args.push_back(parent.data());
  args.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int report[2];
  if (!reportPipe(report)) return win32FromLastErrno();
  pid_t child = -1;
  uint32_t rc = spawnLauncher(args, report[1], &child);
  close(report[1]);
  if (rc != kErrSuccess) {
    close(report[0]);
    return rc;
  }

  // End of file: the program runs (the descriptor closed on its exec).
  int err = 0;
  size_t got = 0;
  while (got < sizeof err) {
    ssize_t n = read(report[0], reinterpret_cast<char*>(&err) + got, sizeof err - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(report[0]);
  if (got == sizeof err) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return err != 0 ? win32FromErrno(err) : kErrInternalError;
  }
  *pid = child;
  return kErrSuccess;
}

uint32_t killBoundChild(int pid) {
  if (pid <= 1) return kErrInvalidParameter;
  // The child leads its own process group unless it left it.
  bool group = kill(-pid, SIGKILL) == 0;
  bool self = kill(pid, SIGKILL) == 0;
  return group || self ? kErrSuccess : kErrFileNotFound;
}

bool runBoundChildLauncher(int argc, char** argv) {
  if (argc < 4 || argv[0] == nullptr || std::strcmp(argv[0], kBoundChildLauncherName) != 0) {
    return false;
  }
  pid_t parent = 0;
  if (!parsePid(argv[1], &parent)) _exit(127);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that ended before the signal was armed has left us to another
  // reaper: nothing would ever stop the program, so it is not started.
  if (getppid() != parent) _exit(0);
  fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
  execve(argv[2], argv + 3, environ);
  int err = errno;
  ssize_t ignored = write(kReportFd, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

}  // namespace host

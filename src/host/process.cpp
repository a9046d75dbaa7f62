/*
 * Starts child programs with posix_spawn and collects their exit status, and makes the private
 * temporary files in which their error output is caught. The shell variants wrap their text as
 * /bin/sh -c and pass it to the argv functions. A waiting run reaps its child itself, while a
 * background start leaves that to a detached thread. Two results stay apart throughout: the return
 * value tells whether the program could be started, the exit status how it ended.
 */
#include "host/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "host/host_root.h"
#include "host/win_error.h"

extern char** environ;

namespace host {

namespace {

// The pointers passed on point into argv's own strings, so argv must stay unchanged until the
// spawn returns. A negative errFd leaves standard error inherited.
uint32_t spawn(const std::vector<std::string>& argv, int errFd, pid_t* pid) {
  if (argv.empty() || argv[0].empty()) return kErrFileNotFound;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 does not carry close-on-exec, so the child keeps descriptor 2 while the
  // temporary file's own descriptor closes at exec.
  if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  int rc = posix_spawnp(pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number instead of setting errno, so rc is what gets translated.
  return rc == 0 ? kErrSuccess : win32FromErrno(rc);
}

// Reaps the child and folds its end into one number: exit code 3 gives 3, death by SIGKILL (9)
// gives 137, and a failed wait gives -1. A signal that interrupts the wait just repeats it.
int waitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string systemToolPath(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, std::string> found;
  // A slash would let the name lead out of the four folders, as "../x" does.
  if (name.empty() || name.find('/') != std::string::npos) return "";
  std::lock_guard<std::mutex> g(mutex);
  auto it = found.find(name);
  if (it != found.end()) return it->second;
  std::string path;
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const std::string candidate = std::string(dir) + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      path = candidate;
      break;
    }
  }
  // A miss is remembered too, as "", so a tool installed later is not found until the process
  // restarts.
  found[name] = path;
  return path;
}

uint32_t privateTempDir(std::string* dir) {
  *dir = hostRoot() + "/tmp";
  if (uint32_t rc = makeDirs(*dir, 0700)) return rc;
  struct stat st;
  // makeDirs may have met an existing entry, so its type, owner and mode are checked here; lstat
  // keeps a link from passing as the directory it points to.
  if (lstat(dir->c_str(), &st) != 0) return win32FromLastErrno();
  // Only a directory of ours that nobody else may enter is private.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return kErrAccessDenied;
  if ((st.st_mode & 077) != 0 && chmod(dir->c_str(), 0700) != 0) return win32FromLastErrno();
  return kErrSuccess;
}

uint32_t makeTempFile(const std::string& prefix, std::string* path, int* fd) {
  *fd = -1;
  std::string dir;
  if (uint32_t rc = privateTempDir(&dir)) return rc;
  std::string tmpl = dir + "/" + prefix + "XXXXXX";
  // mkostemp writes the unique suffix over the X's in tmpl itself, which is why the path is handed
  // out only after the call.
  int f = mkostemp(tmpl.data(), O_CLOEXEC);
  if (f < 0) return win32FromLastErrno();
  *fd = f;
  *path = tmpl;
  return kErrSuccess;
}

uint32_t runProcess(const std::vector<std::string>& argv, int* exitStatus, std::string* errText) {
  *exitStatus = -1;
  int errFd = -1;
  std::string errPath;
  if (errText) {
    errText->clear();
    if (uint32_t rc = makeTempFile("qel.log", &errPath, &errFd)) return rc;
  }
  pid_t pid = 0;
  uint32_t rc = spawn(argv, errFd, &pid);
  // The output goes to a file and not a pipe, so waiting before reading cannot block a child that
  // writes a lot.
  if (rc == kErrSuccess) *exitStatus = waitStatus(pid);
  if (errFd >= 0) {
    if (rc == kErrSuccess) {
      // The child wrote through the same open file description, so the shared offset stands at the
      // end of its output and must go back to the start.
      lseek(errFd, 0, SEEK_SET);
      char buf[4096];
      for (;;) {
        ssize_t n = read(errFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        errText->append(buf, static_cast<size_t>(n));
      }
    }
    close(errFd);
    unlink(errPath.c_str());
  }
  // A program that ran and failed still gives 0 here; its own result is in *exitStatus, which
  // stays -1 when nothing was started.
  return rc;
}

uint32_t runProcessToLog(const std::vector<std::string>& argv, const std::string& logPath,
                         int* exitStatus) {
  *exitStatus = -1;
  // O_APPEND puts each write at the current end of the file, also when several programs share the
  // log. O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return win32FromLastErrno();
  if (argv.empty() || argv[0].empty()) {
    close(fd);
    return kErrFileNotFound;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  posix_spawn_file_actions_adddup2(&actions, fd, 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies as descriptors 1 and 2, so this one is not needed whether or not
  // the start succeeded.
  close(fd);
  if (rc != 0) return win32FromErrno(rc);
  *exitStatus = waitStatus(pid);
  return kErrSuccess;
}

uint32_t runShell(const std::string& commandLine, int* exitStatus, std::string* errText) {
  return runProcess({"/bin/sh", "-c", commandLine}, exitStatus, errText);
}

uint32_t startShell(const std::string& commandLine) {
  return startProcess({"/bin/sh", "-c", commandLine});
}

uint32_t startProcess(const std::vector<std::string>& argv) {
  pid_t pid = 0;
  uint32_t rc = spawn(argv, -1, &pid);
  if (rc != kErrSuccess) return rc;
  // Without a wait the ended child would stay a zombie for as long as this process runs. The
  // thread takes pid by value because it outlives this call.
  std::thread([pid] { waitStatus(pid); }).detach();
  return kErrSuccess;
}

}  // namespace host

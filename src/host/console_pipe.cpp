/*
 * Starts a child program whose standard input is one end of a socket pair, feeds bytes into the
 * other end, and closes it down again. The descriptor and process id from startViewer are kept by
 * the caller and handed back to writeViewer and closeViewer.
 */
#include "host/console_pipe.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "host/win_error.h"

extern char** environ;

namespace host {

uint32_t startViewer(const std::string& program, int* fd, int* pid) {
  *fd = -1;
  *pid = -1;
  if (program.empty() || program[0] != '/' ||
      access(program.c_str(), X_OK) != 0) {
    return kErrFileNotFound;
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return win32FromLastErrno();
  }
  shutdown(ends[0], SHUT_WR);  // the viewer only reads
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on standard input loses close-on-exec, so it survives the exec while both
  // original ends close in the child.
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t child = -1;
  const int err =
      posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  if (err != 0) {
    close(ends[1]);
    // posix_spawn returns its error instead of setting errno, where win32FromLastErrno looks.
    errno = err;
    return win32FromLastErrno();
  }
  *fd = ends[1];
  *pid = child;
  return kErrSuccess;
}

uint32_t writeViewer(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) return kErrBrokenPipe;
      return win32FromLastErrno();
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return kErrSuccess;
}

void closeViewer(int fd, int pid) {
  if (fd >= 0) close(fd);
  if (pid <= 0) return;
  // Zero means the child still runs; a detached thread then waits, so the caller doesn't block.
  if (waitpid(pid, nullptr, WNOHANG) == 0) {
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
}

}  // namespace host

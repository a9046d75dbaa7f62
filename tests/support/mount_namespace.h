// Runs a piece of a test in a child process with a mount namespace of its
// own (every mount private), so that what it mounts neither reaches the
// test's process nor outlives the child, whatever happens.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace qeltest {

// The character body answers in the child; 'k' when the namespace cannot
// be had here (the caller skips), 0 when the child died without an answer.
// body answers 'k' itself when a mount it needs is refused.
inline char inOwnMountNamespace(const std::function<char()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  pid_t child = fork();
  if (child < 0) return 0;
  if (child == 0) {
    close(fds[0]);
    char verdict = 'k';
    if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
      verdict = body();
    }
    if (write(fds[1], &verdict, 1) != 1) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  char verdict = 0;
  if (read(fds[0], &verdict, 1) != 1) verdict = 0;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return verdict;
}

}  // namespace qeltest

// Named pipes over Unix-domain stream sockets in the host root's private
// pipe directory.
#include "host/named_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/host_root.h"
#include "host/win_error.h"

namespace host {

namespace {

constexpr const char kPipePrefix[] = "\\\\.\\pipe\\";

// Non-blocking, because close() reads the counter until it is empty and a blocking descriptor
// would hang there.
int newWake() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

// Adds one to the counter, which makes the descriptor readable. pollOne never reads it, so one
// raise ends later waits too, until close() drains it.
void raise(int wake) {
  if (wake < 0) return;
  const uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(wake, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

void closeFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Waits for fd (events) or the wake descriptor. 0 ready (also on an error
// or hang-up: the next call tells), kErrWaitTimeout, kErrOperationAborted.
uint32_t pollOne(int fd, short events, int wake, int64_t timeoutMs) {
  pollfd set[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
  const nfds_t n = wake >= 0 ? 2 : 1;
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so a poll interrupted by a signal resumes with the time left:
  // interrupted after 300 of 1000 ms, it waits 700 more.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int waitMs = -1;
    if (timeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      waitMs = left <= 0 ? 0 : static_cast<int>(left);
    }
    const int rc = ::poll(set, n, waitMs);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return win32FromLastErrno();
    }
    if (n == 2 && (set[1].revents & POLLIN)) return kErrOperationAborted;
    if (set[0].revents != 0) return kErrSuccess;
    if (rc == 0) return kErrWaitTimeout;
  }
}

bool peerCredentials(int fd, uid_t* uid, pid_t* pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *uid = cred.uid;
  *pid = cred.pid;
  return true;
}

uint32_t fillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // Equality is refused too, because the terminating NUL needs the last byte: with Linux's
  // 108-byte sun_path a path may have 107.
  if (path.size() >= sizeof addr->sun_path) return kErrFilenameExceedRange;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return kErrSuccess;
}

// A non-blocking socket connected to path: 0 and *fd, or the Win32 error
// (a name nobody listens on is kErrFileNotFound, a full backlog busy).
uint32_t connectTo(const std::string& path, int* fd) {
  sockaddr_un addr;
  if (uint32_t rc = fillAddress(path, &addr)) return rc;
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return win32FromLastErrno();
  int rc;
  do {
    rc = ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(s);
    if (err == ENOENT || err == ECONNREFUSED) return kErrFileNotFound;
    // A non-blocking connect does not queue behind a full backlog but fails with EAGAIN.
    if (err == EAGAIN) return kErrPipeBusy;
    return win32FromErrno(err);
  }
  *fd = s;
  return kErrSuccess;
}

}  // namespace

uint32_t pipeDirectory(std::string* dir) {
  const std::string d = hostRoot() + "/pipes";
  if (uint32_t rc = makeDirs(d, 0700)) return rc;
  struct stat st;
  // lstat does not follow a link, so a symbolic link in the directory's place fails the S_ISDIR
  // test instead of leading elsewhere.
  if (::lstat(d.c_str(), &st) != 0) return win32FromLastErrno();
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return kErrAccessDenied;
  // Ours but opened to others by someone: close it again.
  if ((st.st_mode & 077) != 0 && ::chmod(d.c_str(), 0700) != 0) return win32FromLastErrno();
  *dir = d;
  return kErrSuccess;
}

uint32_t pipePath(const std::string& name, std::string* path) {
  std::string base = name;
  const size_t prefix = sizeof kPipePrefix - 1;
  // The prefix is optional: "\\.\pipe\jobs" and "jobs" give the same path. The match is
  // case-sensitive; a prefix in another case stays in the name and is then refused for its
  // backslashes.
  if (base.size() >= prefix && base.compare(0, prefix, kPipePrefix) == 0) base = base.substr(prefix);
  // The name becomes one path component, so separators and dot names, which could leave the pipe
  // directory, are refused. A NUL would cut the C string short.
  if (base.empty() || base == "." || base == ".." ||
      base.find_first_of("/\\") != std::string::npos || base.find('\0') != std::string::npos) {
    return kErrInvalidName;
  }
  std::string dir;
  if (uint32_t rc = pipeDirectory(&dir)) return rc;
  std::string p = dir + "/" + base;
  if (p.size() >= sizeof(sockaddr_un{}.sun_path)) return kErrFilenameExceedRange;
  *path = p;
  return kErrSuccess;
}

// ---- PipeConnection ---------------------------------------------------------

PipeConnection::~PipeConnection() {
  close();
  closeFd(&wake_);
}

// Owns fd from the call on: it ends up in fd_ or is closed on failure. An earlier connection is
// dropped even if the new one fails. kErrAccessDenied tells PipeServer::accept that the peer is
// another user's.
uint32_t PipeConnection::adopt(int fd) {
  close();
  uid_t uid;
  pid_t pid;
  if (!peerCredentials(fd, &uid, &pid)) {
    const uint32_t rc = win32FromLastErrno();
    ::close(fd);
    return rc;
  }
  if (uid != ::geteuid()) {
    ::close(fd);
    return kErrAccessDenied;
  }
  // The wake descriptor is made on first use and kept across close(), so later connections reuse
  // it.
  if (wake_ < 0 && (wake_ = newWake()) < 0) {
    const uint32_t rc = win32FromLastErrno();
    ::close(fd);
    return rc;
  }
  stopped_.store(false);
  fd_ = fd;
  peerUid_ = uid;
  peerPid_ = pid;
  return kErrSuccess;
}

uint32_t PipeConnection::connect(const std::string& name) {
  close();
  std::string path;
  if (uint32_t rc = pipePath(name, &path)) return rc;
  int fd = -1;
  if (uint32_t rc = connectTo(path, &fd)) return rc;
  return adopt(fd);
}

uint32_t PipeConnection::waitFor(bool forRead, int64_t timeoutMs) {
  // A stop before this test is seen in the flag; one after it leaves wake_ readable, so pollOne
  // returns at once. No stop is lost between the two.
  if (stopped_.load()) return kErrOperationAborted;
  return pollOne(fd_, static_cast<short>(forRead ? POLLIN : POLLOUT), wake_, timeoutMs);
}

uint32_t PipeConnection::read(uint8_t* buffer, size_t length, size_t* got, int64_t timeoutMs) {
  *got = 0;
  if (fd_ < 0) return kErrPipeNotConnected;
  // recv with length 0 returns 0, which the code below would take for a closed peer.
  if (length == 0) return kErrSuccess;
  // What has arrived is taken at once; the wait comes only when nothing has.
  for (bool waited = false;; waited = true) {
    if (stopped_.load()) return kErrOperationAborted;
    const ssize_t n = ::recv(fd_, buffer, length, MSG_DONTWAIT);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return kErrSuccess;
    }
    if (n == 0) return kErrBrokenPipe;
    if (errno == ECONNRESET) return kErrBrokenPipe;
    if (errno != EAGAIN && errno != EINTR) return win32FromLastErrno();
    // With timeoutMs 0 the first recv finds nothing and waitFor polls without blocking; a second
    // recv runs only if that poll reported the socket ready. If it finds nothing either, the loop
    // ends here.
    if (waited && timeoutMs == 0) return kErrWaitTimeout;
    if (uint32_t rc = waitFor(true, timeoutMs)) return rc;
  }
}

uint32_t PipeConnection::peek(uint8_t* buffer, size_t length, size_t* got) {
  *got = 0;
  if (fd_ < 0) return kErrPipeNotConnected;
  if (stopped_.load()) return kErrOperationAborted;
  // With length 0 one byte is peeked into probe, because a zero-length recv could not tell an open
  // pipe from a closed one; *got still stays 0.
  uint8_t probe;
  const ssize_t n = ::recv(fd_, length ? buffer : &probe, length ? length : 1,
                           MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) {
    *got = length ? static_cast<size_t>(n) : 0;
    return kErrSuccess;
  }
  if (n == 0) return kErrBrokenPipe;
  if (errno == EAGAIN || errno == EINTR) return kErrSuccess;
  if (errno == ECONNRESET) return kErrBrokenPipe;
  return win32FromLastErrno();
}

uint32_t PipeConnection::write(const uint8_t* data, size_t length) {
  if (fd_ < 0) return kErrPipeNotConnected;
  size_t done = 0;
  while (done < length) {
    if (stopped_.load()) return kErrOperationAborted;
    // send may take part of the data: if 100 of 250 bytes go, the next round sends 150 from offset
    // 100. MSG_NOSIGNAL turns the SIGPIPE of a closed peer, which would by default end the
    // process, into EPIPE.
    const ssize_t n = ::send(fd_, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // No time limit applies: room in the peer's buffer, an error or stop() ends the wait. After
      // a stop, bytes already sent stay sent and their count is not reported.
      if (uint32_t rc = waitFor(false, -1)) return rc;
      continue;
    }
    if (n < 0 && errno != EPIPE && errno != ECONNRESET) return win32FromLastErrno();
    return kErrPipeNotConnected;
  }
  return kErrSuccess;
}

void PipeConnection::stop() {
  stopped_.store(true);
  raise(wake_);
}

void PipeConnection::close() {
  closeFd(&fd_);
  if (wake_ >= 0) {
    uint64_t v;
    // One read takes the whole counter and resets it to 0; the next fails with EAGAIN and ends the
    // loop. Without the drain an old stop would abort the next connection's first wait.
    while (::read(wake_, &v, sizeof v) > 0) {
    }
  }
  stopped_.store(false);
  peerUid_ = static_cast<uid_t>(-1);
  peerPid_ = 0;
}

// ---- PipeServer ---------------------------------------------------------------

PipeServer::~PipeServer() {
  close();
  closeFd(&wake_);
}

uint32_t PipeServer::create(const std::string& name) {
  close();
  std::string path;
  if (uint32_t rc = pipePath(name, &path)) return rc;
  sockaddr_un addr;
  if (uint32_t rc = fillAddress(path, &addr)) return rc;
  if (wake_ < 0 && (wake_ = newWake()) < 0) return win32FromLastErrno();

  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    // Only a socket of ours that nobody listens on any more is replaced.
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return kErrAccessDenied;
    int probe = -1;
    // Connecting is the test for a live server. A busy answer counts as live too, since a full
    // backlog belongs to a listening socket.
    const uint32_t rc = connectTo(path, &probe);
    if (rc == kErrSuccess || rc == kErrPipeBusy) {
      closeFd(&probe);
      return kErrAccessDenied;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return win32FromLastErrno();
  }

  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return win32FromLastErrno();
  // The socket file is made owner-only from the start.
  const mode_t old = ::umask(077);
  const int brc = ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int bindErr = errno;
  ::umask(old);
  if (brc != 0) {
    ::close(s);
    return bindErr == EADDRINUSE ? kErrAccessDenied : win32FromErrno(bindErr);
  }
  // bind has already made the socket file, so a failed listen has to remove it again.
  if (::listen(s, kBacklog) != 0) {
    const uint32_t rc = win32FromLastErrno();
    ::close(s);
    ::unlink(path.c_str());
    return rc;
  }
  fd_ = s;
  path_ = path;
  stopped_.store(false);
  return kErrSuccess;
}

uint32_t PipeServer::accept(PipeConnection* conn, int64_t timeoutMs) {
  if (fd_ < 0) return kErrInvalidHandle;
  using Clock = std::chrono::steady_clock;
  // Refused and vanished clients use up the same deadline: after a refusal at 400 of 1000 ms the
  // next wait gets 600.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (stopped_.load()) return kErrOperationAborted;
    int64_t left = -1;
    if (timeoutMs >= 0) {
      left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // A negative value would mean no limit to pollOne, so an expired deadline becomes 0.
      if (left < 0) left = 0;
    }
    if (uint32_t rc = pollOne(fd_, POLLIN, wake_, left)) return rc;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      // The client may be gone between poll and accept4; the listening socket is non-blocking, so
      // that gives EAGAIN instead of a hang, and the wait goes on.
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      return win32FromLastErrno();
    }
    const uint32_t rc = conn->adopt(c);
    if (rc == kErrAccessDenied) {
      refused_.fetch_add(1);
      continue;
    }
    return rc;
  }
}

void PipeServer::stop() {
  stopped_.store(true);
  raise(wake_);
}

void PipeServer::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    // The name is ours to remove only while it is still our socket.
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  path_.clear();
  if (wake_ >= 0) {
    uint64_t v;
    while (::read(wake_, &v, sizeof v) > 0) {
    }
  }
  stopped_.store(false);
}

}  // namespace host

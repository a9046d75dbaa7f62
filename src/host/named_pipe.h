// Named pipes for cooperating processes of one user: a server creates a
// pipe by name and accepts clients; a client connects by name; both ends
// then carry a byte stream in both directions.
//
// A pipe is a Unix-domain stream socket in the host root's pipe directory
// (pipeDirectory(): <host root>/pipes, mode 0700, owned by the caller).
// Each end checks its peer's user id (SO_PEERCRED) when the connection is
// made: a server never serves, and a client never talks to, a process of
// another user. Refused clients are dropped and the server goes on
// waiting.
//
// Names: "\\.\pipe\NAME" (the Windows form) or "NAME"; NAME may not be
// empty, "." or "..", nor hold "/" or "\" (kErrInvalidName), and the
// socket path must fit the system's limit (kErrFilenameExceedRange).
//
// Every call answers 0 or a Win32 error number (win_error.h):
//   kErrFileNotFound      no server has the pipe
//   kErrPipeBusy          the server cannot take another client now
//   kErrAccessDenied      the peer, pipe or directory belongs to another user,
//                         or another live server holds the name
//   kErrBrokenPipe        read: the peer closed
//   kErrPipeNotConnected  write: the peer closed, or the end is not connected
//   kErrWaitTimeout       the time given ran out
//   kErrOperationAborted  stopped from another thread (stop)
//
// Threads: one thread reads and one writes a connection; stop() may be
// called from any thread to end a blocked accept, read or wait.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// The pipe directory, made (0700) when missing; refused when it is not a
// directory of the caller's. 0 and *dir, or a Win32 error.
uint32_t pipeDirectory(std::string* dir);
// The socket path of a pipe name (see above). 0 and *path, or a Win32 error.
uint32_t pipePath(const std::string& name, std::string* path);

// One connected end of a pipe.
class PipeConnection {
 public:
  PipeConnection() = default;
  ~PipeConnection();
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  // Client: connects to the server of the pipe. 0, kErrFileNotFound,
  // kErrPipeBusy, kErrAccessDenied or another error. Closes any earlier
  // connection first.
  uint32_t connect(const std::string& name);

  // Up to length bytes, waiting (timeoutMs < 0: without limit) until some
  // arrive: 0 and *got > 0; kErrBrokenPipe when the peer closed;
  // kErrWaitTimeout; kErrOperationAborted after stop().
  uint32_t read(uint8_t* buffer, size_t length, size_t* got, int64_t timeoutMs = -1);
  // Copies up to length bytes that have arrived without taking them and
  // without waiting: 0 and *got (0 when none has arrived); kErrBrokenPipe
  // when nothing is left and the peer closed.
  uint32_t peek(uint8_t* buffer, size_t length, size_t* got);
  // Writes all length bytes (waiting while the peer's side is full): 0,
  // kErrPipeNotConnected, kErrOperationAborted.
  uint32_t write(const uint8_t* data, size_t length);

  // Ends a blocked read or write at once and every later one
  // (kErrOperationAborted). Any thread.
  void stop();
  // Closes the end (idempotent).
  void close();

  bool connected() const { return fd_ >= 0; }
  // The peer's user and process ids (valid while connected).
  uid_t peerUid() const { return peerUid_; }
  pid_t peerPid() const { return peerPid_; }

 private:
  friend class PipeServer;
  uint32_t adopt(int fd);  // takes a connected socket, checks the peer
  uint32_t waitFor(bool forRead, int64_t timeoutMs);

  int fd_ = -1;
  int wake_ = -1;  // eventfd raised by stop()
  std::atomic<bool> stopped_{false};
  uid_t peerUid_ = static_cast<uid_t>(-1);
  pid_t peerPid_ = 0;
};

// The server side of a pipe name.
class PipeServer {
 public:
  // Backlog of clients waiting to be accepted; more are busy.
  static constexpr int kBacklog = 16;

  PipeServer() = default;
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Creates the pipe (a socket left behind by a dead server is replaced).
  // 0, kErrAccessDenied (another live server, or something else has the
  // name), kErrInvalidName, kErrFilenameExceedRange or another error.
  uint32_t create(const std::string& name);
  // Waits (timeoutMs < 0: without limit) for the next client of the
  // caller's user and gives it to *conn: 0, kErrWaitTimeout,
  // kErrOperationAborted after stop().
  uint32_t accept(PipeConnection* conn, int64_t timeoutMs = -1);
  // Ends a waiting accept and every later one. Any thread.
  void stop();
  // Closes the pipe and removes its name (idempotent).
  void close();

  bool created() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Clients refused because they ran as another user.
  uint32_t refusedPeers() const { return refused_.load(); }

 private:
  int fd_ = -1;
  int wake_ = -1;
  std::atomic<bool> stopped_{false};
  std::atomic<uint32_t> refused_{0};
  std::string path_;
};

}  // namespace host

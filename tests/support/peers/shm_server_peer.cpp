/*
 * Forks a child that plays the server side of a shared-memory sign-on, so that a client can be
 * tested against a separate process. The child creates the named objects, reports over a pipe
 * whether that worked, goes through the handshake and then serves messages as its mode says. Its
 * exit code, which the parent collects in finish(), tells which step failed.
 */
#include "support/peers/shm_server_peer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "comm/methods/shm_channel.h"
#include "comm/methods/shm_format.h"
#include "comm/methods/shm_method.h"
#include "host/named_objects.h"

namespace qeltest {

namespace {

// Bounds each single wait of the child, not its whole life.
constexpr uint32_t kStepMs = 10000;

// The child's whole life: the exit code.
int serve(uint32_t port, ShmServerPeer::Mode mode, int readyFd) {
  // Each step runs only while code is 0, so the first failure decides the exit code and the
  // clean-up at the end is reached from every path.
  host::NamedMutex master;
  host::SharedMemory memory;
  host::NamedEvent c2s, s2c;
  const bool made =
      master.open(shmMasterMutexName(port), host::OpenMode::kCreateNew) == 0 &&
      memory.open(shmMasterMemoryName(port), kShmMasterSize, host::OpenMode::kCreateNew) == 0 &&
      c2s.open(shmMasterEventName("C2S", port), host::OpenMode::kCreateNew) == 0 &&
      s2c.open(shmMasterEventName("S2C", port), host::OpenMode::kCreateNew) == 0;
  // Sent only once all four objects have been tried, so a parent that reads 'r' can let a client
  // connect at once.
  const char state = made ? 'r' : 'e';
  (void)!write(readyFd, &state, 1);
  close(readyFd);
  int code = made ? 0 : 1;
  ShmChannel* in = nullptr;
  ShmChannel* out = nullptr;
  uint8_t* words = memory.data();
  if (code == 0 && (c2s.wait(kStepMs) != 0 || shmGet(words, SHM_MASTER_STATUS) != SHM_MASTER_PROTOCOL)) code = 2;
  // A silent server answers nothing; the test's own signal ends it.
  const bool silent = mode == ShmServerPeer::Mode::silent;
  if (code == 0 && silent && c2s.wait(kStepMs) != 0) code = 8;
  if (code == 0 && !silent && s2c.signal() != 0) code = 3;
  if (code == 0 && !silent &&
      (c2s.wait(kStepMs) != 0 || shmGet(words, SHM_MASTER_STATUS) != SHM_MASTER_VERSION))
    code = 4;
  // The key names the pair of channels, so it is read only after the version step has succeeded.
  const uint32_t key = code == 0 ? shmGet(words, SHM_MASTER_KEY) : 0;
  if (code == 0 && mode == ShmServerPeer::Mode::refuse) {
    shmPut(words, SHM_MASTER_STATUS, 0);
    s2c.signal();
  } else if (code == 0 && !silent) {
    if (CreateShmChannel(&in, shmChannelName("C2S", key), false) != 0 ||
        CreateShmChannel(&out, shmChannelName("S2C", key), false) != 0) {
      // The status is zeroed and the client is still signalled below, so it wakes and can see the
      // failure.
      shmPut(words, SHM_MASTER_STATUS, 0);
      code = 5;
    }
    s2c.signal();
    std::vector<uint8_t> message(kShmMaxMessage);
    while (code == 0) {
      uint32_t got = 0;
      const int rc = ReadShmMapFile(in, message.data(), kShmMaxMessage, kStepMs, &got);
      // The client's end mark is the normal way out and leaves the code at 0.
      if (rc == RC_SHM_END) break;
      // Echo mode answers everything. Otherwise only a message starting with "DONE" is answered
      // and the rest are swallowed; the length test keeps a 3-byte message from being compared
      // with stale bytes.
      const bool answer = mode == ShmServerPeer::Mode::echo ||
                          (got >= 4 && std::memcmp(message.data(), "DONE", 4) == 0);
      if (rc != 0) {
        code = 6;
      } else if (answer && WriteShmMapFile(out, message.data(), got, kStepMs) != 0) {
        code = 7;
      }
    }
  }
  DestroyShmChannel(in);
  DestroyShmChannel(out);
  master.remove();
  memory.remove();
  c2s.remove();
  s2c.remove();
  return code;
}

}  // namespace

ShmServerPeer::ShmServerPeer(uint32_t port, Mode mode) {
  int ready[2];
  if (pipe(ready) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    // _exit skips the exit handlers and stdio buffers that the child inherited from the test
    // process.
    _exit(serve(port, mode, ready[1]));
  }
  // The parent must drop its write end, or the read below would not see end of file if the child
  // died without reporting.
  close(ready[1]);
  char state = 0;
  ready_ = pid_ > 0 && read(ready[0], &state, 1) == 1 && state == 'r';
  close(ready[0]);
}

int ShmServerPeer::finish() {
  if (pid_ <= 0) return status_;
  int status = 0;
  // 500 rounds of 10 ms give the child about 5 seconds to end by itself.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return status_;
}

void ShmServerPeer::crash() {
  if (pid_ <= 0) return;
  // SIGKILL leaves the child no chance to run its clean-up, so the named objects can stay behind;
  // removeObjects() clears them.
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  status_ = -1;
}

void ShmServerPeer::removeObjects(uint32_t port) {
  host::NamedMutex master;
  // Each object is opened by itself, and one that does not open is passed over, so a partly
  // created set is cleared too.
  if (master.open(shmMasterMutexName(port), host::OpenMode::kOpenExisting) == 0) master.remove();
  host::SharedMemory memory;
  if (memory.open(shmMasterMemoryName(port), kShmMasterSize, host::OpenMode::kOpenExisting) == 0)
    memory.remove();
  for (const char* direction : {"C2S", "S2C"}) {
    host::NamedEvent e;
    if (e.open(shmMasterEventName(direction, port), host::OpenMode::kOpenExisting) == 0) e.remove();
  }
}

// May block while the child ends; after finish() or crash() it returns at once, as pid_ is then
// -1.
ShmServerPeer::~ShmServerPeer() { finish(); }

}  // namespace qeltest

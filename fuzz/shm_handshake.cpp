// The shared-memory method's session set-up and session with the input as
// the server: a thread of the target plays the server of a port, making
// (or leaving out) its master objects, answering the client's announcement
// as the input says, opening the client's channels, and then writing
// messages, changing ring headers, taking the client's messages, ending or
// cancelling the transfer; the client's real open, reads, writes and close
// run against it. However the server behaves, every call of the client
// ends (waits are bounded), answers 0 or -451, and after the close and the
// server's end no object of the session is left.
//
// Input:
//   byte 0    master objects left out: bit 0 the mutex, 1 the memory,
//             2 the client-to-server event, 3 the server-to-client event;
//             bit 4 makes the memory 4 bytes (too small)
//   1-9       the first answer, 10-18 the second: flags (below), then
//             word 0 and word 1 as 32-bit little-endian values
//             flags: bit 0 answer without waiting for the client's signal,
//             1 write word 0, 2 write word 1, 3 do not signal, 4 signal
//             twice; second answer only: 5 open the client's channels,
//             under word 1's value instead of the key the client wrote
//             when bit 6 is set
//   19-       steps, each an op byte and its operands; bit 7 set: the
//             client's (op % 4: read u16+1 bytes, write u16 bytes, flush,
//             close), else the server's (op % 8: send a u16-byte message,
//             set a header word of the server-to-client ring (u8 field,
//             u32 value), the same of the client-to-server ring, take up
//             to u16 bytes, signal the reader, end the transfer, cancel,
//             pause u16 % 8 ms). The server's steps run on its thread, the
//             client's on the target's, each in order.
//
// Links: qel_comm
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "comm/methods/shm_channel.h"
#include "comm/methods/shm_format.h"
#include "comm/methods/shm_method.h"
#include "common/util/mem_pool.h"
#include "fuzz_support.h"
#include "host/byte_order.h"
#include "host/clock.h"
#include "host/named_objects.h"
#include "platform/ps_thread.h"

namespace {

constexpr uint32_t kPort = 4242;
constexpr uint32_t kWaitMs = 40;     // the client's waits
constexpr uint32_t kServerWaitMs = 2;
constexpr int kMaxSteps = 256;     // of each side
constexpr size_t kAnswerSize = 9;
constexpr size_t kStepsAt = 1 + 2 * kAnswerSize;

// Sleeps of the method (the retries while a mapping is missing) pass at
// once; times are the system's.
class QuickSleep : public host::SystemClock {
 public:
  void sleepMicros(uint64_t) override {}
};

struct Process {
  Process() {
    ns = "qelfuzzshmhs" + std::to_string(getpid()) + "_";
    host::setObjectNamespace(ns);
    host::setClock(&clock);
    psThreadInit(1);
    mpInit();
    commMethodTableInit();
    commDispatchMutexInit();
    shmSetWaitMsForTests(kWaitMs);
  }
  std::string ns;
  QuickSleep clock;
};

// The objects of this process's namespace in the system, but the
// session-key mutex (shared by every client of the machine, never removed).
std::vector<std::string> leftovers(const std::string& ns) {
  std::vector<std::string> names;
  if (DIR* d = opendir("/dev/shm")) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.rfind(ns, 0) == 0 && n.find("SessKeyMutex") == std::string::npos) names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

// A cursor over the input; reads past its end give zeros.
struct Cursor {
  const uint8_t* data;
  size_t size;
  size_t at;
  bool done() const { return at >= size; }
  uint8_t u8() { return at < size ? data[at++] : 0; }
  uint16_t u16() {
    const uint16_t lo = u8();
    return static_cast<uint16_t>(lo | (u8() << 8));
  }
  uint32_t u32() {
    const uint32_t lo = u16();
    return lo | (uint32_t{u16()} << 16);
  }
};

// A message of n bytes made from the input (the same bytes over and over).
const uint8_t* pattern(const Cursor& c, size_t n, std::vector<uint8_t>* out) {
  out->resize(n);
  for (size_t i = 0; i < n; ++i) (*out)[i] = c.size != 0 ? c.data[(c.at + i) % c.size] : 0;
  return out->data();
}

void setWord(ShmChannel* ch, uint8_t field, uint32_t value) {
  uint8_t* m = shmChannelBytes(ch);
  if (m == nullptr) return;
  field %= 16;
  const size_t offset = field < 13 ? size_t{field} * 4 : shmBufferOffset(field - 13u);
  shmPut(m, offset, value);
}

class Server {
 public:
  Server(const uint8_t* data, size_t size, const std::atomic<bool>* openDone)
      : data_(data), size_(size), openDone_(openDone) {}

  // Makes the master objects the input leaves in.
  void make() {
    const uint8_t left = size_ > 0 ? data_[0] : 0;
    if ((left & 1) == 0) master_.open(shmMasterMutexName(kPort), host::OpenMode::kCreateNew);
    if ((left & 2) == 0)
      memory_.open(shmMasterMemoryName(kPort), (left & 16) != 0 ? 4 : kShmMasterSize,
                   host::OpenMode::kCreateNew);
    if ((left & 4) == 0) c2s_.open(shmMasterEventName("C2S", kPort), host::OpenMode::kCreateNew);
    if ((left & 8) == 0) s2c_.open(shmMasterEventName("S2C", kPort), host::OpenMode::kCreateNew);
  }

  void run() {
    Cursor c{data_, size_, 1};
    answer(&c, false);
    answer(&c, true);
    c.at = kStepsAt;
    std::vector<uint8_t> buffer;
    for (int steps = 0; !c.done() && steps < kMaxSteps;) {
      const uint8_t op = c.u8();
      if ((op & 0x80) != 0) {
        skipClientStep(&c, op);
        continue;
      }
      ++steps;
      switch (op % 8) {
        case 0: {
          const uint16_t n = c.u16();
          WriteShmMapFile(out_, pattern(c, n, &buffer), n, kServerWaitMs);
          break;
        }
        case 1: {
          const uint8_t field = c.u8();
          setWord(out_, field, c.u32());
          break;
        }
        case 2: {
          const uint8_t field = c.u8();
          setWord(in_, field, c.u32());
          break;
        }
        case 3: {
          const uint16_t n = c.u16();
          buffer.resize(n);
          uint32_t got = 0;
          ReadShmMapFile(in_, buffer.data(), n, kServerWaitMs, &got);
          if (got > n) qelfuzz::Fail("a read copied more than it was asked");
          break;
        }
        case 4: {
          host::NamedEvent e;
          if (e.open("Global\\RNGEVENTNOTEMPTYS2C_" + std::to_string(key_), host::OpenMode::kOpenExisting) == 0)
            e.signal();
          break;
        }
        case 5: shmEndTransfer(out_); break;
        case 6: shmCancel(out_); break;
        default: std::this_thread::sleep_for(std::chrono::milliseconds(c.u16() % 4)); break;
      }
    }
  }

  // The server's end: the transfer ends, its reader stops, the server goes
  // and its objects with it.
  void finish() {
    shmEndTransfer(out_);
    if (uint8_t* m = shmChannelBytes(in_)) shmPut(m, SHM_CONSUMER_STATUS, static_cast<uint32_t>(RC_SHM_STOP));
    DestroyShmChannel(in_);
    DestroyShmChannel(out_);
    in_ = out_ = nullptr;
    master_.remove();
    memory_.remove();
    c2s_.remove();
    s2c_.remove();
  }

  static void skipClientStep(Cursor* c, uint8_t op) {
    if (op % 4 < 2) c->u16();
  }

 private:
  // Waits for the client's signal while the client's open goes on.
  bool clientSignalled() {
    if (!c2s_.isOpen()) return false;
    while (!openDone_->load()) {
      if (c2s_.wait(5) == 0) return true;
    }
    return c2s_.wait(0) == 0;
  }

  void answer(Cursor* c, bool second) {
    const uint8_t flags = c->u8();
    const uint32_t word0 = c->u32();
    const uint32_t word1 = c->u32();
    if ((flags & 1) == 0 && !clientSignalled()) return;
    uint8_t* words = memory_.data() != nullptr && memory_.size() >= kShmMasterSize ? memory_.data() : nullptr;
    if (second && words != nullptr) key_ = shmGet(words, SHM_MASTER_KEY);
    if (words != nullptr && (flags & 2) != 0) shmPut(words, SHM_MASTER_STATUS, word0);
    if (words != nullptr && (flags & 4) != 0) shmPut(words, SHM_MASTER_KEY, word1);
    if (second && (flags & 32) != 0) {
      if ((flags & 64) != 0) key_ = word1;
      CreateShmChannel(&in_, shmChannelName("C2S", key_), false);
      CreateShmChannel(&out_, shmChannelName("S2C", key_), false);
    }
    if ((flags & 8) == 0 && s2c_.isOpen()) {
      s2c_.signal();
      if ((flags & 16) != 0) s2c_.signal();
    }
  }

  const uint8_t* data_;
  size_t size_;
  const std::atomic<bool>* openDone_;
  host::NamedMutex master_;
  host::SharedMemory memory_;
  host::NamedEvent c2s_, s2c_;
  ShmChannel* in_ = nullptr;
  ShmChannel* out_ = nullptr;
  uint32_t key_ = 0;
};

bool answered(int rc) { return rc == 0 || rc == RC_SHM_FAILED; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Process p;
  std::atomic<bool> openDone{false};
  Server server(data, size, &openDone);
  server.make();
  std::thread serving([&] {
    server.run();
    server.finish();
  });

  const int pool = MP_CREATE(64);
  if (pool <= 0) qelfuzz::Fail("no memory pool");
  CommObj* obj = new_CommObj(pool);
  if (obj == nullptr || commLoad(obj, COMM_METHOD_SHM) != 0) qelfuzz::Fail("no shared-memory object");
  commPrivSetI32(obj, COMM_SHM_PORT, static_cast<int32_t>(kPort));
  const int rc = commOpen(obj);
  openDone.store(true);
  if (!answered(rc)) qelfuzz::Fail("the open answered another code");
  if (rc == 0 && shmSessionKey(obj) == 0) qelfuzz::Fail("an open session without a key");

  Cursor c{data, size, kStepsAt};
  std::vector<uint8_t> buffer;
  // The session ends at the first failure, as the session layer ends it;
  // later steps meet the closed object.
  bool closed = false;
  auto fail = [&] {
    if (!closed) commClose(obj);
    closed = true;
  };
  for (int steps = 0; !c.done() && steps < kMaxSteps;) {
    const uint8_t op = c.u8();
    if ((op & 0x80) == 0) {
      // The server's step: skip its operands.
      switch (op % 8) {
        case 0: case 3: case 7: c.u16(); break;
        case 1: case 2: c.u8(); c.u32(); break;
        default: break;
      }
      continue;
    }
    ++steps;
    switch (op % 4) {
      case 0: {
        const uint32_t n = c.u16() + 1u;
        buffer.assign(n + 1, 0xEE);
        const int r = commRead(obj, buffer.data(), n);
        if (!answered(r)) qelfuzz::Fail("a read answered another code");
        if (buffer[n] != 0xEE) qelfuzz::Fail("a read wrote past its count");
        if (r != 0) fail();
        break;
      }
      case 1: {
        const uint16_t n = c.u16();
        const int r = commWrite(obj, pattern(c, n, &buffer), n);
        if (!answered(r)) qelfuzz::Fail("a write answered another code");
        if (r != 0) fail();
        break;
      }
      case 2: commFlush(obj); break;
      default: fail(); break;
    }
  }
  fail();
  serving.join();
  MP_DESTROY(pool);
  if (!leftovers(p.ns).empty()) qelfuzz::Fail("an object of the session is left after its end");
  return 0;
}

// The local communication methods against a plain socketpair copy loop:
// 1 GiB of 1 MB verbs one way through the in-process channel, the
// named-pipe method and the shared-memory method (to the stand-in server
// in a second process), each beside the same verbs copied through a
// socketpair to a reader that takes them whole. The named-pipe method
// writes 8,192 bytes at a time, so it is set beside a loop with that write
// size too, and the pipe's target is against that loop. Each figure is the
// median of three runs. Prints the rates and the ratios (targets: in-process
// and shared memory at least 1.0, the pipe at least 0.8 of the loop with its
// write size).
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "comm/core/buffer_pool.h"
#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "comm/methods/qln_method.h"
#include "comm/methods/shm_method.h"
#include "common/util/mem_pool.h"
#include "host/host_root.h"
#include "host/named_objects.h"
#include "platform/ps_thread.h"
#include "support/peers/shm_server_peer.h"

namespace {

constexpr uint32_t kVerb = 1 << 20;
constexpr uint64_t kTotal = uint64_t{1} << 30;
constexpr uint64_t kVerbs = kTotal / kVerb;

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void putLength(uint8_t* b, uint32_t len) {
  b[0] = static_cast<uint8_t>(len >> 24);
  b[1] = static_cast<uint8_t>(len >> 16);
  b[2] = static_cast<uint8_t>(len >> 8);
  b[3] = static_cast<uint8_t>(len);
}

// piece: the most one send gives the system (0: all that is left).
bool sendAll(int fd, const uint8_t* p, size_t n, size_t piece = 0) {
  while (n > 0) {
    const ssize_t k = ::send(fd, p, piece != 0 && piece < n ? piece : n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool recvAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t k = ::recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// The baseline: kVerbs verbs of kVerb bytes through a socketpair, written
// writeSize bytes at a time (0: a verb in one write), read whole on the
// other side (and sent back when echo).
double socketpairSeconds(bool echo, size_t writeSize = 0) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  std::thread peer([&] {
    std::vector<uint8_t> in(kVerb);
    for (uint64_t i = 0; i < kVerbs; ++i) {
      if (!recvAll(sv[1], in.data(), kVerb)) break;
      if (echo && !sendAll(sv[1], in.data(), kVerb)) break;
    }
  });
  std::vector<uint8_t> out(kVerb, 0x5A), back(kVerb);
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < kVerbs; ++i) {
    putLength(out.data(), kVerb);
    if (!sendAll(sv[0], out.data(), kVerb, writeSize)) break;
    if (echo && !recvAll(sv[0], back.data(), kVerb)) break;
  }
  peer.join();
  const double s = secondsSince(start);
  ::close(sv[0]);
  ::close(sv[1]);
  return s;
}

int hookStart() { return 0; }
void hookStop() {}
const qlnServerHooks kHooks = {hookStart, hookStop};

// In-process: the client fills each verb's header in a pool buffer and
// hands it over; the server takes it and gives it back to the pool.
double inProcessSeconds(int pool) {
  qlnSetServerHooks(&kHooks);
  CommObj* listening = new_CommObj(pool);
  commLoad(listening, COMM_METHOD_INPROCESS);
  commPrivSetWide(listening, COMM_VS_MODE, COMM_VS_MODE_CHARS, kVsLanFreeMode);
  if (commInitInbound(listening, 0) != 0) return 0;
  CommObj* c = new_CommObj(pool);
  commLoad(c, COMM_METHOD_INPROCESS);
  commPrivSetWide(c, COMM_VS_MODE, COMM_VS_MODE_CHARS, kVsLanFreeMode);
  if (commOpen(c) != 0) return 0;
  CommObj* s = new_CommObj(pool);
  commLoad(s, COMM_METHOD_INPROCESS);
  if (commAcceptInbound(listening, s, 0, 0, 0) != 0) return 0;
  std::thread server([&] {
    for (uint64_t i = 0; i < kVerbs; ++i) {
      uint8_t* in = nullptr;
      if (commRecvBuff(s, &in) != 0) break;
      commRetBuff(s, in);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < kVerbs; ++i) {
    uint8_t* b = commGetBuff(c);
    if (b == nullptr) break;
    putLength(b, kVerb);
    if (commWrite(c, b, kVerb) != 0) break;
  }
  server.join();
  const double secs = secondsSince(start);
  std::thread closer([&] { commClose(s); });
  commClose(c);
  closer.join();
  deallocateBufferPool(c);
  commTerminateInbound(listening);
  return secs;
}

// The pipe method: the client writes each verb, the server reads it whole.
double pipeSeconds(int pool) {
  CommObj* server = new_CommObj(pool);
  commLoad(server, COMM_METHOD_NAMEDPIPE);
  commPrivSetWide(server, COMM_NP_NAME, COMM_NP_NAME_CHARS, u"\\\\.\\pipe\\bench");
  if (commInitInbound(server, 0) != 0) return 0;
  int accepted = -1;
  std::thread acceptor([&] { accepted = commAcceptInbound(server, nullptr, 0, 0, 0); });
  CommObj* c = new_CommObj(pool);
  commLoad(c, COMM_METHOD_NAMEDPIPE);
  commPrivSetWide(c, COMM_NP_NAME, COMM_NP_NAME_CHARS, u"\\\\.\\pipe\\bench");
  if (commOpen(c) != 0) return 0;
  std::vector<uint8_t> out(kVerb, 0x5A);
  putLength(out.data(), kVerb);
  if (commWrite(c, out.data(), 4) != 0) return 0;  // a first word so the server takes the client
  acceptor.join();
  if (accepted != 0) return 0;
  std::vector<uint8_t> in(kVerb);
  commRead(server, in.data(), 4);
  std::thread reader([&] {
    for (uint64_t i = 0; i < kVerbs; ++i) {
      if (commRead(server, in.data(), kVerb) != 0) break;
    }
  });
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < kVerbs; ++i) {
    putLength(out.data(), kVerb);
    if (commWrite(c, out.data(), kVerb) != 0) break;
  }
  reader.join();
  const double secs = secondsSince(start);
  commClose(c);
  commClose(server);
  return secs;
}

// Shared memory: the verbs go to the stand-in server, which takes them;
// a last "DONE" comes back once it has read them all.
double shmSeconds(int pool) {
  qeltest::ShmServerPeer server(11, qeltest::ShmServerPeer::Mode::sink);
  if (!server.ok()) return 0;
  CommObj* c = new_CommObj(pool);
  commLoad(c, COMM_METHOD_SHM);
  commPrivSetI32(c, COMM_SHM_PORT, 11);
  if (commOpen(c) != 0) return 0;
  std::vector<uint8_t> out(kVerb, 0x5A);
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < kVerbs; ++i) {
    putLength(out.data(), kVerb);
    if (commWrite(c, out.data(), kVerb) != 0) break;
  }
  uint8_t done[4];
  if (commWrite(c, reinterpret_cast<const uint8_t*>("DONE"), 4) != 0 || commRead(c, done, 4) != 0) return 0;
  const double secs = secondsSince(start);
  commClose(c);
  server.finish();
  return secs;
}

// The median of three runs of fn (0 when a run failed).
template <typename Fn>
double median3(Fn fn) {
  std::vector<double> v;
  for (int i = 0; i < 3; ++i) {
    const double s = fn();
    if (s <= 0) return 0;
    v.push_back(s);
  }
  std::sort(v.begin(), v.end());
  return v[1];
}

void report(const char* what, double method, double baseline, const char* against,
            double target) {
  const double gib = static_cast<double>(kTotal) / (1 << 30);
  if (method <= 0 || baseline <= 0) {
    std::printf("%-18s failed to run\n", what);
    return;
  }
  std::printf("%-18s %8.2f GiB/s   %-22s %8.2f GiB/s   ratio %5.2f", what, gib / method, against,
              gib / baseline, baseline / method);
  if (target > 0) {
    std::printf(" (target %.1f)\n", target);
  } else {
    std::printf("\n");
  }
}

}  // namespace

int main() {
  char root[] = "/tmp/qelbench.XXXXXX";
  if (mkdtemp(root) == nullptr) return 1;
  host::setHostRoot(root);
  host::setObjectNamespace("qelbench" + std::to_string(getpid()) + "_");
  psThreadInit(1);
  mpInit();
  commMethodTableInit();
  commDispatchMutexInit();
  const int pool = MP_CREATE(64);
  std::printf("1 GiB of 1 MB verbs, medians of 3 runs\n");
  const double oneWay = median3([] { return socketpairSeconds(false); });
  const double pieces = median3([] { return socketpairSeconds(false, 8192); });
  report("in-process", median3([&] { return inProcessSeconds(pool); }), oneWay,
         "socketpair", 1.0);
  const double pipe = median3([&] { return pipeSeconds(pool); });
  report("named pipe", pipe, pieces, "socketpair 8 KB writes", 0.8);
  report("named pipe", pipe, oneWay, "socketpair 1 MB writes", 0);
  report("shared memory", median3([&] { return shmSeconds(pool); }), oneWay, "socketpair", 1.0);
  commTermAll();
  MP_DESTROY(pool);
  host::NamedMutex keyMutex;
  if (keyMutex.open("Global\\SessKeyMutex", host::OpenMode::kOpenExisting) == 0) keyMutex.remove();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}

// Fixtures of the virtual server's tests: a server-side session over the
// socketpair stand-in (the test plays the client with exact bytes), and a
// stand-in in-process channel whose buffers the test hands in and watches
// come back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "comm/core/comm_obj.h"
#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem_pool.h"
#include "common/util/verb_format.h"
#include "options/opt_struct.h"
#include "platform/ps_thread.h"
#include "support/comm_process_env.h"
#include "support/manual_clock.h"
#include "support/peers/sockpair_method.h"
#include "support/peers/tcp_script_peer.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"
#include "vserver/vs_buffer_pool.h"
#include "vserver/vs_channel.h"
#include "vserver/vs_session.h"

namespace qeltest {

// Bytes of a fixture, and their hex form for comparisons.
inline std::string bytes(std::initializer_list<int> list) { return byteString(list); }
inline std::string hex(const std::string& s) { return verbHex(s); }

inline std::string zeros(size_t n) { return std::string(n, '\0'); }

// The process set-up every test of the library needs: locking on, the
// tracked allocator, the trace, a fresh method table, local time in UTC.
class VsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    commProcessSetUp();
    pool = MP_CREATE(64);
    ASSERT_GT(pool, 0);
  }
  void TearDown() override {
    MP_DESTROY(pool);
    commProcessTearDown();
  }
  void trace(const char* flags) { traceFile_.open(flags); }
  std::string traceText() { return traceFile_.text(); }

  int pool = 0;
  TempDir dir;

 private:
  TraceFile traceFile_{dir};
};

// A server-side session over the socketpair stand-in, opened, with a
// private pool of verb buffers.
class TcpVsTest : public VsTest {
 protected:
  void SetUp() override {
    VsTest::SetUp();
    method = std::make_unique<SockpairMethod>(COMM_METHOD_TCPIP, false);
    obj = new_CommObj(pool);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(0, commLoad(obj, COMM_METHOD_TCPIP));
    buffers = vsBufferPoolCreate(3);
    ASSERT_NE(buffers, nullptr);
    s = std::make_unique<DccVirtualServerSession>(obj);
    s->setBufferPool(buffers);
    ASSERT_EQ(0, s->sessInit());
    ASSERT_EQ(0, s->sessOpen());
    ASSERT_EQ(s->state(), 3);
  }
  void TearDown() override {
    s.reset();
    vsBufferPoolDestroy(buffers);
    method.reset();
    VsTest::TearDown();
  }
  // The client sends bytes; the session receives one verb and holds it in
  // its buffer object.
  uint8_t* feed(const std::string& verb) {
    method->peerSend(verb);
    uint8_t* v = nullptr;
    EXPECT_EQ(0, s->sessRecvVerb(&v));
    s->holdVerb(v);
    return v;
  }
  // Everything the session sent since the last call (it has sent n bytes).
  std::string sent(size_t n) {
    std::string got = method->peerRecv(n);
    std::string more = method->peerDrain();
    return got + more;
  }
  // The pool holds all its buffers again (none leaked, none twice).
  void expectPoolWhole() { EXPECT_EQ(fifoQcount(buffers), 3); }

  std::unique_ptr<SockpairMethod> method;
  CommObj* obj = nullptr;
  fifoQueue* buffers = nullptr;
  std::unique_ptr<DccVirtualServerSession> s;
};

// A stand-in in-process channel: method 5 over two queues the test drives.
// The test queues buffers for the server to receive (give) and sees the
// buffers the server sent (sentBuffers); the pool is the channel's.
class FakeChannel {
 public:
  explicit FakeChannel(uint32_t buffers = 4);
  ~FakeChannel();
  FakeChannel(const FakeChannel&) = delete;
  FakeChannel& operator=(const FakeChannel&) = delete;

  // A pool buffer holding the bytes, queued for the server.
  uint8_t* give(const std::string& verb);
  void giveDeathToken();
  int poolCount() const { return fifoQcount(pool); }

  fifoQueue* pool = nullptr;
  fifoQueue* inbound = nullptr;
  std::vector<uint8_t*> sentBuffers;
  int writeRc = 0;  // what the next writes answer
  int opens = 0, closes = 0, aborts = 0, flushes = 0;

  static FakeChannel* active();

 private:
  std::vector<uint8_t*> all_;
  const commMethodDef* previous_ = nullptr;
};

}  // namespace qeltest

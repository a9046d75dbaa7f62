// The shared-memory method: the channel mapping byte for byte (header,
// buffer offsets, trailer) through writes and partial reads, a full ring,
// message limits, a damaged header from the other side, and sessions with
// a server in a second process (both directions, a refused session, no
// server at all).
#include "comm/methods/shm_method.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "comm/methods/shm_channel.h"
#include "comm/methods/shm_format.h"
#include "common/trace/test_flags.h"
#include "common/util/mem_pool.h"
#include "host/named_objects.h"
#include "platform/ps_thread.h"
#include "support/manual_clock.h"
#include "support/peers/shm_server_peer.h"

namespace {

class ShmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ns_ = "qelshm" + std::to_string(getpid()) + "_";
    host::setObjectNamespace(ns_);
    psThreadInit(1);
    mpInit();
    commMethodTableInit();
    commDispatchMutexInit();
    pool = MP_CREATE(64);
    ASSERT_GT(pool, 0);
  }
  void TearDown() override {
    shmSetWaitMsForTests(0);
    for (CommObj* o : objs) commClose(o);
    host::NamedMutex keyMutex;
    if (keyMutex.open("Global\\SessKeyMutex", host::OpenMode::kOpenExisting) == 0) keyMutex.remove();
    EXPECT_EQ(std::vector<std::string>{}, leftovers()) << "every object of the test is gone";
    commTermAll();
    MP_DESTROY(pool);
    commDispatchMutexTerm();
    host::setObjectNamespace("");
  }
  // Names of this test's objects still in the system.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    if (DIR* d = opendir("/dev/shm")) {
      while (dirent* e = readdir(d)) {
        if (std::string(e->d_name).rfind(ns_, 0) == 0) names.push_back(e->d_name);
      }
      closedir(d);
    }
    return names;
  }
  CommObj* client(int32_t port) {
    CommObj* o = new_CommObj(pool);
    EXPECT_EQ(0, commLoad(o, COMM_METHOD_SHM));
    commPrivSetI32(o, COMM_SHM_PORT, port);
    objs.push_back(o);
    return o;
  }

  std::string ns_;
  int pool = -1;
  std::vector<CommObj*> objs;
};

// The expected bytes of a header field: a 32-bit little-endian value.
std::vector<uint8_t> le(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
std::vector<uint8_t> at(const uint8_t* m, size_t offset, size_t n = 4) {
  return std::vector<uint8_t>(m + offset, m + offset + n);
}

TEST_F(ShmTest, MappingBytesThroughWritesAndPartialReads) {
  ShmChannel* ch = nullptr;
  ASSERT_EQ(0, CreateShmChannel(&ch, "S2C_77", true));
  const uint8_t* m = shmChannelBytes(ch);
  // A new channel: the 52-byte header, by hand.
  const std::vector<uint8_t> header = {
      0x4A, 0x00, 0x30, 0x00,  //  0 total size 3,145,802 = 0x0030004A
      0x00, 0x00, 0x00, 0x00,  //  4 head
      0x00, 0x00, 0x00, 0x00,  //  8 read offset
      0x00, 0x00, 0x00, 0x00,  // 12 tail
      0x00, 0x00, 0x00, 0x00,  // 16 full buffers
      0x03, 0x00, 0x00, 0x00,  // 20 number of buffers
      0x00, 0x00, 0x00, 0x00,  // 24 end of transfer
      0x00, 0x00, 0x00, 0x00,  // 28 reserved
      0x00, 0x00, 0x00, 0x00,  // 32 reserved
      0x00, 0x00, 0x00, 0x00,  // 36 producer status
      0x00, 0x00, 0x00, 0x00,  // 40 consumer status
      0x00, 0x00, 0x00, 0x00,  // 44 cancelled
      0x00, 0x00, 0x00, 0x00,  // 48 reserved
  };
  EXPECT_EQ(header, at(m, 0, 52));
  // The trailer 12,345 = 0x3039 right after buffer 2, at 3,145,798.
  EXPECT_EQ((std::vector<uint8_t>{0x39, 0x30, 0x00, 0x00}), at(m, 3145798));

  // A 100-byte message goes to buffer 0 (count at 52, data at 56), a
  // 5-byte one to buffer 1 (count at 52 + 1,048,582 = 1,048,634).
  std::vector<uint8_t> hundred(100);
  for (size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(0, WriteShmMapFile(ch, hundred.data(), 100, 100));
  ASSERT_EQ(0, WriteShmMapFile(ch, reinterpret_cast<const uint8_t*>("fives"), 5, 100));
  EXPECT_EQ((std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00}), at(m, 12));  // tail
  EXPECT_EQ((std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00}), at(m, 16));  // full
  EXPECT_EQ((std::vector<uint8_t>{0x64, 0x00, 0x00, 0x00}), at(m, 52));
  EXPECT_EQ((std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}), at(m, 56));
  EXPECT_EQ((std::vector<uint8_t>{0x05, 0x00, 0x00, 0x00}), at(m, 1048634));
  EXPECT_EQ((std::vector<uint8_t>{'f', 'i', 'v', 'e', 's'}), at(m, 1048638, 5));

  // Reading 60 of the 100 bytes leaves 40 in the same buffer: read offset
  // 60 (0x3C), count 40 (0x28), head still 0, two buffers full.
  uint8_t got[200] = {};
  uint32_t n = 0;
  ASSERT_EQ(0, ReadShmMapFile(ch, got, 60, 100, &n));
  EXPECT_EQ(60u, n);
  EXPECT_EQ((std::vector<uint8_t>{0x3C, 0x00, 0x00, 0x00}), at(m, 8));
  EXPECT_EQ((std::vector<uint8_t>{0x28, 0x00, 0x00, 0x00}), at(m, 52));
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00}), at(m, 4));
  EXPECT_EQ((std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00}), at(m, 16));
  // Asking for more than is left takes the rest and uses the buffer up.
  ASSERT_EQ(0, ReadShmMapFile(ch, got + 60, 150, 100, &n));
  EXPECT_EQ(40u, n);
  EXPECT_TRUE(std::equal(hundred.begin(), hundred.end(), got));
  EXPECT_EQ((std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00}), at(m, 4));   // head
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00}), at(m, 8));   // read offset
  EXPECT_EQ((std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00}), at(m, 16));  // full
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00}), at(m, 52));

  // Two more messages fill the ring (tail wraps to 1); a fourth waits for
  // room and gives up when none comes.
  ASSERT_EQ(0, WriteShmMapFile(ch, hundred.data(), 1, 100));
  ASSERT_EQ(0, WriteShmMapFile(ch, hundred.data(), 2, 100));
  EXPECT_EQ((std::vector<uint8_t>{0x03, 0x00, 0x00, 0x00}), at(m, 16));
  EXPECT_EQ((std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00}), at(m, 12));
  EXPECT_EQ(RC_SHM_FAILED, WriteShmMapFile(ch, hundred.data(), 3, 20));
  ASSERT_EQ(0, ReadShmMapFile(ch, got, 200, 100, &n));
  EXPECT_EQ(5u, n);
  EXPECT_EQ(0, WriteShmMapFile(ch, hundred.data(), 3, 100));

  // Message limits: exactly 1 MiB fits one buffer, one byte more fails.
  std::vector<uint8_t> mib(kShmMaxMessage + 1, 0xAB);
  EXPECT_EQ(RC_SHM_FAILED, WriteShmMapFile(ch, mib.data(), kShmMaxMessage + 1, 100));
  EXPECT_EQ(RC_SHM_FAILED, ReadShmMapFile(ch, mib.data(), kShmMaxMessage + 1, 100, &n));

  // The reader stops: its status -458 (0xFFFFFE36) makes the next write fail
  // and answer with the same in the producer status.
  uint8_t* w = shmChannelBytes(ch);
  shmPut(w, SHM_CONSUMER_STATUS, static_cast<uint32_t>(RC_SHM_STOP));
  EXPECT_EQ(RC_SHM_FAILED, WriteShmMapFile(ch, hundred.data(), 1, 100));
  EXPECT_EQ((std::vector<uint8_t>{0x36, 0xFE, 0xFF, 0xFF}), at(m, 36));
  DestroyShmChannel(ch);
}

// An empty message may come without data: it fills a buffer like any
// other, and a read of nothing, without a buffer either, uses it up. Data
// missing where a length says there is some is refused.
TEST_F(ShmTest, EmptyMessagesNeedNoBuffer) {
  ShmChannel* ch = nullptr;
  ASSERT_EQ(0, CreateShmChannel(&ch, "S2C_5", true));
  const uint8_t* m = shmChannelBytes(ch);
  ASSERT_EQ(0, WriteShmMapFile(ch, nullptr, 0, 100));
  EXPECT_EQ(le(1), at(m, SHM_FULL_COUNT));
  EXPECT_EQ(le(0), at(m, shmBufferOffset(0)));
  EXPECT_EQ(RC_SHM_FAILED, WriteShmMapFile(ch, nullptr, 1, 100));
  EXPECT_EQ(le(1), at(m, SHM_FULL_COUNT));
  uint32_t n = 7;
  EXPECT_EQ(RC_SHM_FAILED, ReadShmMapFile(ch, nullptr, 4, 100, &n));
  ASSERT_EQ(0, ReadShmMapFile(ch, nullptr, 0, 100, &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(le(0), at(m, SHM_FULL_COUNT));
  EXPECT_EQ(le(1), at(m, SHM_HEAD));
  DestroyShmChannel(ch);
}

TEST_F(ShmTest, EndOfTransferAndDamagedHeadersAreNotFollowed) {
  ShmChannel* ch = nullptr;
  ASSERT_EQ(0, CreateShmChannel(&ch, "C2S_9", true));
  uint8_t* m = shmChannelBytes(ch);
  uint8_t got[16];
  uint32_t n = 0;
  EXPECT_EQ(RC_SHM_WAIT_TIMEOUT, ReadShmMapFile(ch, got, 16, 10, &n));
  // A header the other side damaged: head, counts and offsets are checked
  // before any byte is copied.
  struct Case {
    size_t field;
    uint32_t value;
  };
  const Case cases[] = {
      {SHM_HEAD, 3},
      {SHM_READ_OFFSET, kShmMaxMessage},
      {shmBufferOffset(0), kShmMaxMessage + 1},
  };
  for (const Case& c : cases) {
    ResetShmChannel(ch);
    shmPut(m, SHM_CONSUMER_STATUS, 0);
    ASSERT_EQ(0, WriteShmMapFile(ch, reinterpret_cast<const uint8_t*>("abcd"), 4, 100));
    shmPut(m, c.field, c.value);
    EXPECT_EQ(RC_SHM_FAILED, ReadShmMapFile(ch, got, 16, 100, &n)) << c.field;
    shmPut(m, shmBufferOffset(0), 0);
  }
  // End of transfer: an empty ring answers the end, and writes fail.
  ResetShmChannel(ch);
  shmPut(m, SHM_CONSUMER_STATUS, 0);
  shmEndTransfer(ch);
  EXPECT_EQ(RC_SHM_END, ReadShmMapFile(ch, got, 16, 100, &n));
  EXPECT_EQ(RC_SHM_FAILED, WriteShmMapFile(ch, got, 1, 100));
  // A name that exists is never taken over.
  ShmChannel* twin = nullptr;
  EXPECT_EQ(RC_SHM_CREATE_FAILED, CreateShmChannel(&twin, "C2S_9", true));
  DestroyShmChannel(ch);
}

TEST_F(ShmTest, SessionWithAServerInASecondProcess) {
  qeltest::ShmServerPeer server(7);
  ASSERT_TRUE(server.ok());
  CommObj* c = client(7);
  ASSERT_EQ(0, commOpen(c));
  const uint32_t key = shmSessionKey(c);
  EXPECT_NE(0u, key);

  // The server's echo of a 100-byte message waits in buffer 0 of the
  // server-to-client channel until the client reads it in two pieces.
  host::SharedMemory view;
  ASSERT_EQ(0u, view.open("Global\\SHMEMS2C_" + std::to_string(key), kShmMapSize,
                          host::OpenMode::kOpenExisting));
  const uint8_t* m = view.data();
  EXPECT_EQ((std::vector<uint8_t>{0x39, 0x30, 0x00, 0x00}), at(m, kShmTrailerOffset));
  std::vector<uint8_t> hundred(100);
  for (size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<uint8_t>(200 - i);
  ASSERT_EQ(0, commWrite(c, hundred.data(), 100));
  for (int i = 0; i < 5000 && shmGet(m, SHM_FULL_COUNT) == 0; ++i) usleep(1000);
  EXPECT_EQ(le(1), at(m, SHM_FULL_COUNT));
  EXPECT_EQ(le(100), at(m, 52));
  EXPECT_TRUE(std::equal(hundred.begin(), hundred.end(), m + 56));
  uint8_t got[100] = {};
  ASSERT_EQ(0, commRead(c, got, 60));
  EXPECT_EQ(le(60), at(m, SHM_READ_OFFSET));
  EXPECT_EQ(le(40), at(m, 52));
  ASSERT_EQ(0, commRead(c, got + 60, 40));
  EXPECT_TRUE(std::equal(hundred.begin(), hundred.end(), got));
  EXPECT_EQ(le(0), at(m, SHM_FULL_COUNT));
  EXPECT_EQ(le(1), at(m, SHM_HEAD));

  // Both directions at the limits, and a read that gathers two messages.
  for (uint32_t len : {1u, 4096u, kShmMaxMessage}) {
    std::vector<uint8_t> out(len), in(len);
    for (uint32_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(i * 13 + len);
    ASSERT_EQ(0, commWrite(c, out.data(), len));
    ASSERT_EQ(0, commRead(c, in.data(), len));
    EXPECT_TRUE(in == out) << len;
  }
  ASSERT_EQ(0, commWrite(c, reinterpret_cast<const uint8_t*>("ab"), 2));
  ASSERT_EQ(0, commWrite(c, reinterpret_cast<const uint8_t*>("cd"), 2));
  ASSERT_EQ(0, commRead(c, got, 4));
  EXPECT_EQ(0, std::memcmp(got, "abcd", 4));
  std::vector<uint8_t> tooLong(kShmMaxMessage + 1);
  EXPECT_EQ(RC_SHM_FAILED, commWrite(c, tooLong.data(), kShmMaxMessage + 1));
  EXPECT_EQ(0, commFlush(c));
  view.close();
  EXPECT_EQ(0, commClose(c));
  EXPECT_EQ(0, server.finish()) << "the server saw the whole exchange and its end";
}

TEST_F(ShmTest, OpenWithoutAnAcceptingServerFailsAndLeavesNothing) {
  // No server for the port: the master mutex is missing.
  CommObj* lonely = client(8);
  EXPECT_EQ(RC_SHM_FAILED, commOpen(lonely));
  EXPECT_EQ(0u, shmSessionKey(lonely));
  uint8_t b = 0;
  EXPECT_EQ(RC_SHM_FAILED, commWrite(lonely, &b, 1));
  EXPECT_EQ(RC_SHM_FAILED, commRead(lonely, &b, 1));
  // A server that refuses the session.
  {
    qeltest::ShmServerPeer refusing(9, qeltest::ShmServerPeer::Mode::refuse);
    ASSERT_TRUE(refusing.ok());
    CommObj* c = client(9);
    EXPECT_EQ(RC_SHM_FAILED, commOpen(c));
    EXPECT_EQ(0, refusing.finish());
  }
}

// A server that takes the announcement and never answers: the open fails
// after the method's wait instead of waiting for ever, leaves nothing, and
// has let the port's master mutex go for the next client.
TEST_F(ShmTest, AServerThatNeverAnswersFailsTheOpenInTime) {
  shmSetWaitMsForTests(200);
  qeltest::ShmServerPeer silent(10, qeltest::ShmServerPeer::Mode::silent);
  ASSERT_TRUE(silent.ok());
  CommObj* c = client(10);
  EXPECT_EQ(RC_SHM_FAILED, commOpen(c));
  EXPECT_EQ(0u, shmSessionKey(c));
  host::NamedMutex master;
  ASSERT_EQ(0u, master.open(shmMasterMutexName(10), host::OpenMode::kOpenExisting));
  EXPECT_EQ(0u, master.lock(0)) << "the client still holds the master mutex";
  master.unlock();
  master.close();
  host::NamedEvent c2s;
  ASSERT_EQ(0u, c2s.open(shmMasterEventName("C2S", 10), host::OpenMode::kOpenExisting));
  c2s.signal();
  c2s.close();
  EXPECT_EQ(0, silent.finish());
}

// A server that crashes leaves its master objects behind: a read that
// waits for its answer ends once the process that made them is gone,
// instead of going on while the objects exist; and a live server that
// stays silent ends the read once the peer-silence bound has passed on the
// client's clock.
TEST_F(ShmTest, AReadEndsWhenTheServerCrashedOrStaysSilent) {
  shmSetWaitMsForTests(100);
  {
    qeltest::ShmServerPeer server(11, qeltest::ShmServerPeer::Mode::sink);
    ASSERT_TRUE(server.ok());
    CommObj* c = client(11);
    ASSERT_EQ(0, commOpen(c));
    server.crash();
    uint8_t b = 0;
    EXPECT_EQ(RC_SHM_FAILED, commRead(c, &b, 1));
    EXPECT_EQ(0, commClose(c));
    qeltest::ShmServerPeer::removeObjects(11);
  }
  {
    qeltest::ManualClock clock;
    qeltest::ShmServerPeer server(12, qeltest::ShmServerPeer::Mode::sink);
    ASSERT_TRUE(server.ok());
    CommObj* c = client(12);
    ASSERT_EQ(0, commOpen(c));
    std::atomic<bool> done{false};
    std::thread clockHand([&] {
      while (!done.load()) {
        clock.advanceMicros(uint64_t{kCommPeerSilenceSeconds} * 1000000 / 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    uint8_t b = 0;
    EXPECT_EQ(RC_SHM_FAILED, commRead(c, &b, 1));
    done = true;
    clockHand.join();
    EXPECT_EQ(0, commClose(c));
    EXPECT_EQ(0, server.finish()) << "the server saw the end of the session";
  }
}

// The method's wait: SHMTIMEOUT minutes from 1 up, never wrapping past
// what a wait can count; a test's own wait comes first.
TEST(ShmWait, MinutesOfTheTestFlagUpToTheLongestWait) {
  const testFlag saved = TF_SHMTIMEOUT;
  struct Case {
    uint8_t set;
    int32_t minutes;
    uint32_t ms;
  } cases[] = {
      {0, 5, 30000},       {1, 0, 30000},           {1, -3, 30000},
      {1, 1, 60000},       {1, 71582, 4294920000u}, {1, 71583, 0xFFFFFFFEu},
      {1, INT32_MAX, 0xFFFFFFFEu},
  };
  for (const Case& c : cases) {
    TF_SHMTIMEOUT.set = c.set;
    TF_SHMTIMEOUT.value = c.minutes;
    EXPECT_EQ(shmWaitMs(), c.ms) << int{c.set} << " " << c.minutes;
  }
  shmSetWaitMsForTests(25);
  EXPECT_EQ(shmWaitMs(), 25u);
  shmSetWaitMsForTests(0);
  EXPECT_EQ(shmWaitMs(), 0xFFFFFFFEu);
  TF_SHMTIMEOUT = saved;
}

}  // namespace

/*
 * Checks that the machine GUID is created once in the registry and then handed out unchanged, also
 * to another process, and that generated UUIDs follow the version 1 layout. The fixture installs a
 * registry kept in a temporary directory as the one for the whole process, so a forked child works
 * on the same stored data. The UUID generator keeps state between calls, which is why the fixture
 * resets it before and after each test.
 */
#include "platform/machine_guid.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "host/registry.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

class MachineGuidTest : public ::testing::Test {
 protected:
  MachineGuidTest() : reg_(dir_.path() + "/registry") {
    host::setRegistry(&reg_);
    uuidResetState();
  }
  ~MachineGuidTest() override {
    host::setRegistry(nullptr);
    uuidResetState();
  }
  // Declared before reg_, whose path is built from it; the reverse order of destruction also lets
  // the directory outlive the registry.
  qeltest::TempDir dir_;
  host::FileRegistry reg_;
};

TEST_F(MachineGuidTest, CreatedOnceAndReadByEveryProcess) {
  uint8_t first[16];
  ASSERT_EQ(0u, psGetMachineGuid(first));
  host::RegValue v;
  ASSERT_EQ(0u, reg_.getValue(host::RegHive::LocalMachine, GUID_REG_KEY, GUID_REG_VALUE, &v));
  EXPECT_EQ(static_cast<uint32_t>(host::kRegBinary), v.type);
  ASSERT_EQ(16u, v.data.size());
  EXPECT_EQ(0, std::memcmp(first, v.data.data(), 16));
  EXPECT_EQ(0x10, first[6] & 0xF0);  // version 1
  EXPECT_EQ(0x80, first[8] & 0xC0);  // RFC 4122 variant

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    uint8_t g[16];
    // _exit keeps the child out of gtest's reporting and the fixture's destructor, which belong to
    // the parent. Its verdict travels only in the exit status.
    _exit(psGetMachineGuid(g) == 0 && std::memcmp(g, first, 16) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  uint8_t again[16];
  ASSERT_EQ(0u, psGetMachineGuid(again));
  EXPECT_EQ(0, std::memcmp(first, again, 16));
}

TEST_F(MachineGuidTest, TwoProcessesCreatingAtOnceAgree) {
  int pipes[2];
  ASSERT_EQ(0, pipe(pipes));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  uint8_t g[16];
  // Runs in both processes after the fork, so the two calls compete to create the same value.
  uint32_t rc = psGetMachineGuid(g);
  if (child == 0) {
    write(pipes[1], g, 16);
    _exit(rc == 0 ? 0 : 1);
  }
  uint8_t other[16];
  ASSERT_EQ(16, read(pipes[0], other, 16));
  int status = 0;
  waitpid(child, &status, 0);
  close(pipes[0]);
  close(pipes[1]);
  EXPECT_EQ(0u, rc);
  EXPECT_EQ(0, std::memcmp(g, other, 16));
}

TEST_F(MachineGuidTest, KeyWithoutValueIsAReadFailureAndCreatesNothing) {
  ASSERT_EQ(0u, reg_.createKey(host::RegHive::LocalMachine, GUID_REG_KEY));
  uint8_t g[16];
  // A non-zero pattern, so that the zeros found below prove the failed call cleared the buffer.
  std::memset(g, 0xEE, 16);
  EXPECT_EQ(static_cast<uint32_t>(GUID_STATUS_READ_FAILED), psGetMachineGuid(g));
  for (uint8_t b : g) EXPECT_EQ(0, b);
  host::RegValue v;
  EXPECT_NE(0u, reg_.getValue(host::RegHive::LocalMachine, GUID_REG_KEY, GUID_REG_VALUE, &v));
  // A value of the wrong size is refused the same way.
  uint8_t shortValue[8] = {};
  reg_.setValue(host::RegHive::LocalMachine, GUID_REG_KEY, GUID_REG_VALUE, host::regBinaryValue(shortValue, 8));
  EXPECT_EQ(static_cast<uint32_t>(GUID_STATUS_READ_FAILED), guidRegRead(g));
}

TEST_F(MachineGuidTest, UuidLayoutAndSameTickCount) {
  qeltest::ManualClock clock;
  clock.setWall(1700000000, 123);
  uuidRecord a, b;
  uint32_t st = 1;
  uuidCreateTime(&a, &st);
  EXPECT_EQ(0u, st);
  uuidCreateTime(&b, &st);
  // Counted in units of 100 ns: seconds times 10,000,000, then 123 ms as 123000 microseconds times
  // 10, then the distance from the UUID epoch in 1582 to 1970.
  uint64_t t = uint64_t{1700000000} * 10000000 + 123000 * 10 + 0x01B21DD213814000ull;
  // The first UUID made at initialisation's time counts once already.
  uint64_t ta = (uint64_t{a.timeHiAndVersion & 0x0FFFu} << 48) | (uint64_t{a.timeMid} << 32) | a.timeLow;
  uint64_t tb = (uint64_t{b.timeHiAndVersion & 0x0FFFu} << 48) | (uint64_t{b.timeMid} << 32) | b.timeLow;
  EXPECT_EQ(t + 1, ta);
  EXPECT_EQ(ta + 1, tb);
  EXPECT_EQ(0x1000, a.timeHiAndVersion & 0xF000);
  EXPECT_EQ(0x80, a.clockSeqHiAndReserved & 0xC0);
  EXPECT_EQ(a.clockSeqLow, b.clockSeqLow);
  // The clock going back advances the clock sequence.
  clock.setWall(1700000000 - 1, 123);
  uuidRecord c;
  uuidCreateTime(&c, &st);
  uint16_t seqA = static_cast<uint16_t>(((a.clockSeqHiAndReserved & 0x3F) << 8) | a.clockSeqLow);
  uint16_t seqC = static_cast<uint16_t>(((c.clockSeqHiAndReserved & 0x3F) << 8) | c.clockSeqLow);
  // The sequence has 14 bits, and after 0x3FFF it goes on with 1, not 0.
  EXPECT_EQ(seqA == 0x3FFF ? 1 : seqA + 1, seqC);

  uint8_t bytes[16];
  uuidToBytes(a, bytes);
  // Fields are stored most significant byte first, whatever the byte order of the machine.
  EXPECT_EQ(static_cast<uint8_t>(a.timeLow >> 24), bytes[0]);
  EXPECT_EQ(static_cast<uint8_t>(a.timeLow), bytes[3]);
  EXPECT_EQ(static_cast<uint8_t>(a.timeMid >> 8), bytes[4]);
  EXPECT_EQ(static_cast<uint8_t>(a.timeHiAndVersion >> 8), bytes[6]);
  EXPECT_EQ(a.clockSeqHiAndReserved, bytes[8]);
  EXPECT_EQ(0, std::memcmp(a.node, bytes + 10, 6));
}

}  // namespace

#include "platform/gui_hooks.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/manual_clock.h"

namespace {

int g_pumps = 0;
void countPump() { ++g_pumps; }

class GuiPump : public ::testing::Test {
 protected:
  void SetUp() override {
    g_pumps = 0;
  }
  void TearDown() override { psRegisterGuiPump(nullptr); }
  qeltest::ManualClock clock_{50'000'000};
};

TEST_F(GuiPump, NothingHappensWithoutARegisteredGui) {
  psPumpGuiMessages(0);
  psPumpGuiMessages(1);
  EXPECT_EQ(0, g_pumps);
}

// An unforced pump waits for more than a second since the last pump, and a
// pump it skips does not move the time it waits from.
TEST_F(GuiPump, UnforcedPumpsWaitMoreThanASecond) {
  psRegisterGuiPump(countPump);
  psPumpGuiMessages(0);
  EXPECT_EQ(1, g_pumps);
  clock_.advanceMs(500);
  psPumpGuiMessages(0);
  EXPECT_EQ(1, g_pumps);
  clock_.advanceMs(kGuiPumpIntervalMs - 500);  // exactly a second
  psPumpGuiMessages(0);
  EXPECT_EQ(1, g_pumps);
  clock_.advanceMs(1);
  psPumpGuiMessages(0);
  EXPECT_EQ(2, g_pumps);
  psPumpGuiMessages(1);  // forced
  EXPECT_EQ(3, g_pumps);
  clock_.advanceMs(kGuiPumpIntervalMs);  // measured from the forced pump
  psPumpGuiMessages(0);
  EXPECT_EQ(3, g_pumps);
}

// The first pump is never held back, even within the first second of the
// steady clock (which starts with the process): a copy or a walk that ends
// within its first second still lets the windows draw once.
TEST_F(GuiPump, TheFirstPumpIsNeverHeldBack) {
  qeltest::ManualClock early{0};
  psRegisterGuiPump(countPump);
  psPumpGuiMessages(0);
  EXPECT_EQ(1, g_pumps);
  early.advanceMs(kGuiPumpIntervalMs);
  psPumpGuiMessages(0);
  EXPECT_EQ(1, g_pumps);
  early.advanceMs(1);
  psPumpGuiMessages(0);
  EXPECT_EQ(2, g_pumps);
}

TEST_F(GuiPump, OnlyTheGuiThreadPumps) {
  psRegisterGuiPump(countPump);
  std::thread other([] { psPumpGuiMessages(1); });
  other.join();
  EXPECT_EQ(0, g_pumps);
  psPumpGuiMessages(1);
  EXPECT_EQ(1, g_pumps);
}

}  // namespace

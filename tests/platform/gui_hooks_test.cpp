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

TEST_F(GuiPump, UnforcedPumpsWaitASecond) {
  psRegisterGuiPump(countPump);
  psPumpGuiMessages(0);
  EXPECT_EQ(1, g_pumps);
  clock_.advanceMs(kGuiPumpIntervalMs - 1);
  psPumpGuiMessages(0);
  EXPECT_EQ(1, g_pumps);
  psPumpGuiMessages(1);  // forced
  EXPECT_EQ(2, g_pumps);
  clock_.advanceMs(kGuiPumpIntervalMs - 1);  // measured from the forced pump
  psPumpGuiMessages(0);
  EXPECT_EQ(2, g_pumps);
  clock_.advanceMs(1);
  psPumpGuiMessages(0);
  EXPECT_EQ(3, g_pumps);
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

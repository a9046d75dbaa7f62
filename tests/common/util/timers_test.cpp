/*
 * Checks timers and clock arithmetic, the injectable sleep, system error texts and stored-password
 * objects. The time tests run on a manual clock, so they advance it by hand instead of waiting and
 * can compare exact values. Asking a duration timer whether it has popped also changes it, because
 * a pop starts the interval again. The password objects live in a memory pool and are created
 * under a module lock, so pools and lock are set up first and taken down last.
 */
#include "common/util/timers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "common/nls/dates.h"
#include "common/util/console.h"
#include "common/util/mem_pool.h"
#include "common/util/stored_password.h"
#include "common/util/sys_error_text.h"
#include "platform/ps_thread.h"
#include "support/manual_clock.h"

namespace {

class TimerTest : public testing::Test {
 protected:
  // Constructing the clock is enough to redirect the time source; the timers never receive it as
  // an argument.
  qeltest::ManualClock clock_{0, 1000'000'000};
};

TEST_F(TimerTest, DurationTimerPopsAndRearms) {
  qsDurationTimer* t = qsDurationTimerCreate();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->active, 0);
  qsDurationTimerStart(t, 0);
  clock_.advanceMicros(100'000'000);
  EXPECT_EQ(qsDurationTimerPopped(t), 0);  // 0 seconds never pops
  qsDurationTimerStart(t, 5);
  clock_.advanceMicros(4'000'000);
  EXPECT_EQ(qsDurationTimerPopped(t), 0);
  EXPECT_DOUBLE_EQ(qsDurationTimerRemaining(t), 1);
  clock_.advanceMicros(1'000'000);
  EXPECT_EQ(qsDurationTimerPopped(t), 1);
  // The pop one line above restarted the interval, so the same moment does not pop twice and
  // another full five seconds are needed.
  EXPECT_EQ(qsDurationTimerPopped(t), 0);  // restarted
  clock_.advanceMicros(5'000'000);
  EXPECT_EQ(qsDurationTimerPopped(t), 1);
  // Without a query in between nothing restarts: elapsed runs on to 7 while the remaining time
  // stops at 0.
  clock_.advanceMicros(7'000'000);
  EXPECT_DOUBLE_EQ(qsDurationTimerElapsed(t), 7);
  EXPECT_DOUBLE_EQ(qsDurationTimerRemaining(t), 0);  // never negative
  qsDurationTimerStop(t);
  EXPECT_DOUBLE_EQ(qsDurationTimerRemaining(t), 0);
  EXPECT_EQ(qsDurationTimerPopped(t), 0);
  qsDurationTimerDelete(t);
  // Null is accepted by delete and by both queries, which then answer 0.
  qsDurationTimerDelete(nullptr);
  EXPECT_DOUBLE_EQ(qsDurationTimerElapsed(nullptr), 0);
  EXPECT_DOUBLE_EQ(qsDurationTimerRemaining(nullptr), 0);
}

TEST_F(TimerTest, SplitSecondsAndClockDifferences) {
  uint32_t h, m, s;
  // 3725.9 is 3600 + 2 * 60 + 5.9; the fraction is cut off, not rounded.
  qsSplitSeconds(3725.9, &h, &m, &s);
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(m, 2u);
  EXPECT_EQ(s, 5u);
  // Half a second before the end of a day, 86399.5 seconds.
  clock_.setSteadyMicros(uint64_t{86399500} * 1000);
  qsClockTime start, end;
  qsClockNow(&start);
  EXPECT_EQ(start.seconds, 86399);
  EXPECT_EQ(start.microseconds, 500000);
  end = {0, 250000};  // the clock passed a day boundary
  // An end before the start is taken as a passed midnight: 86400.25 - 86399.5 is 0.75 seconds,
  // given in microseconds. The day is added to end itself, so the caller's value changes.
  EXPECT_DOUBLE_EQ(qsClockDiff(&end, &start), 750000);
  EXPECT_EQ(end.seconds, 86400);
  clock_.setSteadyMicros(uint64_t{1000} * 1000);
  qsClockNow(&start);
  clock_.setSteadyMicros(uint64_t{1000 + 3725 * 1000 + 400} * 1000);
  qsDate d{};
  // Reads the current time into end by itself. From 1 to 3726.4 seconds is 3725.4, which becomes
  // 1:02:05.
  qsClockElapsedHms(&d, &end, &start);
  EXPECT_EQ(d.hour, 1);
  EXPECT_EQ(d.min, 2);
  EXPECT_EQ(d.sec, 5);
}

TEST(ConsoleTest, SleepIsInjectableAndNoKeyWithoutATerminal) {
  qeltest::ManualClock clock;
  psSleepSeconds(30);
  EXPECT_EQ(clock.sleptMicros(), 30'000'000u);
  // Skipped on a terminal, where a real key press could change the answer.
  if (!isatty(0)) {
    char c = 'x';
    EXPECT_EQ(psKeyPressed(&c), 0);
  }
}

TEST(ErrorTextTest, SystemTextWithoutLineEndElseTheRuntimeText) {
  psErrorText e;
  const qsChar* t = e.get(2);
  ASSERT_NE(t, nullptr);
  std::u16string s(t);
  EXPECT_FALSE(s.empty());
  EXPECT_NE(s.back(), u'\n');
  EXPECT_NE(s.back(), u'\r');
  const qsChar* unknown = e.get(77777);  // no system text: the run-time's
  ASSERT_NE(unknown, nullptr);
  EXPECT_FALSE(std::u16string(unknown).empty());
}

TEST(StoredPasswordTest, ObjectInThePoolAndTheModuleLock) {
  psThreadInit(1);
  mpInit();
  ASSERT_EQ(pswdMutexInit(), 0);
  const int pool = MP_CREATE(1);
  uint8_t hash[16];
  for (int i = 0; i < 16; ++i) hash[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(pswdLock(), 0);
  pswdObject* o = pswdObjectCreate(pool, "NODE1", hash, 3, 0, 0, 0, 0);
  ASSERT_EQ(pswdUnlock(), 0);
  // The pointer is checked only after the unlock, as a failing ASSERT returns at once and would
  // keep the lock held.
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->name, "NODE1");
  EXPECT_EQ(std::memcmp(o->nameHash, hash, 16), 0);
  EXPECT_EQ(pswdObjectAccessKind(o), 3);
  EXPECT_EQ(pswdObjectAccessKind(nullptr), 0);
  EXPECT_EQ(o->prompted, 0);
  EXPECT_EQ(o->prompt, nullptr);
  EXPECT_EQ(pswdObjectSetPrompted(o), o);
  EXPECT_EQ(o->prompted, 1);
  EXPECT_EQ(pswdObjectSetPrompted(nullptr), nullptr);
  pswdObjectSetPrompt(o, [](pswdObject*) { return 0; });
  EXPECT_NE(o->prompt, nullptr);
  // A null name becomes an empty string. Of the four numbers at the end the third lands in
  // values[2] and the fourth in lastValue.
  pswdObject* unnamed = pswdObjectCreate(pool, nullptr, nullptr, 0, 1, 2, 3, 4);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_STREQ(unnamed->name, "");
  EXPECT_EQ(unnamed->values[2], 3u);
  EXPECT_EQ(unnamed->lastValue, 4u);
  // The objects are not released one by one; they go with their pool, and o and unnamed must not
  // be used after this.
  MP_DESTROY(pool);
  EXPECT_EQ(pswdMutexTerm(), 0);
  mpTerm();
}

}  // namespace

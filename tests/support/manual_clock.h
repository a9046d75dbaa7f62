// A clock that moves only when a test moves it, installed as the process's
// host::clock() for the object's lifetime.
//
// Sleeping does not wait: it advances both times by the asked amount and
// adds it to slept(). Readings and changes are atomic, so threads under
// test may read and sleep while the test advances the clock.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/clock.h"

namespace qeltest {

class ManualClock : public host::Clock {
 public:
  // Starts at the given times and becomes the process's clock.
  explicit ManualClock(uint64_t steadyMicros = 1'000'000,
                       int64_t wallMicros = 1'600'000'000'000'000);
  // Puts the system clock back.
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  uint64_t steadyMicros() override {
    ++steadyReadings_;
    return steady_.load();
  }
  int64_t wallMicros() override { return wall_.load(); }
  void sleepMicros(uint64_t micros) override;

  // Moves both times forward.
  void advanceMicros(uint64_t micros);
  void advanceMs(uint64_t ms) { advanceMicros(ms * 1000); }
  void setSteadyMicros(uint64_t micros) { steady_.store(micros); }
  void setWallMicros(int64_t micros) { wall_.store(micros); }
  // Seconds since 1970 UTC plus milliseconds.
  void setWall(int64_t seconds, uint32_t milliseconds = 0) {
    wall_.store(seconds * 1'000'000 + int64_t{milliseconds} * 1000);
  }
  // What sleepMicros was asked for in all, and how many times.
  uint64_t sleptMicros() const { return slept_.load(); }
  uint32_t sleeps() const { return sleeps_.load(); }
  // How many times the steady time was read: a test waits on it to know
  // that a thread under test has taken its start time.
  uint64_t steadyReadings() const { return steadyReadings_.load(); }

 private:
  std::atomic<uint64_t> steady_;
  std::atomic<int64_t> wall_;
  std::atomic<uint64_t> slept_{0};
  std::atomic<uint32_t> sleeps_{0};
  std::atomic<uint64_t> steadyReadings_{0};
};

}  // namespace qeltest

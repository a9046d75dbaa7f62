// The clock: steady time for durations and time-outs, wall time for dates,
// and sleeping. Every reading of time above the host layer comes from here,
// so a test that swaps the clock controls all of them at once.
//
// Steady time counts microseconds from the start of the process and never
// goes back; wall time counts microseconds since 1970-01-01 00:00 UTC and
// follows the system's setting. All members are safe to call from any
// thread.
#pragma once

#include <cstdint>

namespace host {

class Clock {
 public:
  virtual ~Clock() = default;

  // Microseconds since the process started (monotonic).
  virtual uint64_t steadyMicros() = 0;
  // Microseconds since 1970-01-01 00:00 UTC.
  virtual int64_t wallMicros() = 0;
  // Waits at least the given time (a test clock may advance instead).
  virtual void sleepMicros(uint64_t micros) = 0;
};

// The system's clocks and a real sleep.
class SystemClock : public Clock {
 public:
  uint64_t steadyMicros() override;
  int64_t wallMicros() override;
  void sleepMicros(uint64_t micros) override;
};

// The clock the process uses (a SystemClock unless replaced).
// setClock(nullptr) returns to it; the caller keeps ownership of a clock it
// sets and must keep it alive while it is in use. Meant to be swapped while
// no other thread reads the clock (tests set it in their set-up).
Clock& clock();
void setClock(Clock* replacement);

// Shorthands over clock().
inline uint64_t steadyMicros() { return clock().steadyMicros(); }
inline uint64_t steadyMs() { return clock().steadyMicros() / 1000; }
inline int64_t wallMicros() { return clock().wallMicros(); }
// Milliseconds since 1970 UTC (floored, also before 1970).
int64_t wallMs();
inline void sleepMs(uint64_t ms) { clock().sleepMicros(ms * 1000); }

}  // namespace host

/*
 * Keeps a steady and a wall time that move together on a sleep or an advance, but can also be set
 * separately.
 */
#include "support/manual_clock.h"

namespace qeltest {

ManualClock::ManualClock(uint64_t steadyMicros, int64_t wallMicros)
    : steady_(steadyMicros), wall_(wallMicros) {
  host::setClock(this);
}

ManualClock::~ManualClock() { host::setClock(nullptr); }

void ManualClock::sleepMicros(uint64_t micros) {
  slept_ += micros;
  ++sleeps_;
  advanceMicros(micros);
}

void ManualClock::advanceMicros(uint64_t micros) {
  steady_ += micros;
  wall_ += static_cast<int64_t>(micros);
}

}  // namespace qeltest

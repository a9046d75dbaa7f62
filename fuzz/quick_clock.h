// A clock for the targets whose code waits (a retry after a second, the
// server's delay between two status questions): its sleeps pass at once,
// its times are the system's. Install it once per process:
// qelfuzz::useQuickClock().
#pragma once

#include <cstdint>

#include "host/clock.h"

namespace qelfuzz {

class QuickClock : public host::SystemClock {
 public:
  void sleepMicros(uint64_t) override {}
};

inline void useQuickClock() {
  static QuickClock clock;
  host::setClock(&clock);
}

}  // namespace qelfuzz

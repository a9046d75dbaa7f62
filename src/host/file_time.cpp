#include "host/file_time.h"

#include <limits>

namespace host {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kNsPerTick = 100;
constexpr uint64_t kLastFileTime = std::numeric_limits<uint64_t>::max();

}  // namespace

uint64_t fileTimeOfUnix(int64_t seconds, int64_t nanoseconds) {
  // Seconds since 1601, without overflow for any seconds a timespec holds.
  if (seconds < -kFileTimeEpochSeconds) return 1;
  const uint64_t since1601 = static_cast<uint64_t>(seconds) + static_cast<uint64_t>(kFileTimeEpochSeconds);
  const uint64_t ticks = static_cast<uint64_t>(nanoseconds / kNsPerTick);
  if (since1601 > (kLastFileTime - ticks) / kTicksPerSecond) return kLastFileTime;
  const uint64_t t = since1601 * kTicksPerSecond + ticks;
  return t == 0 ? 1 : t;
}

int64_t nsOfFileTime(uint64_t fileTime) {
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();
  // 100-ns ticks relative to 1970, then nanoseconds where they fit.
  constexpr uint64_t kEpochTicks = static_cast<uint64_t>(kFileTimeEpochSeconds * kTicksPerSecond);
  if (fileTime >= kEpochTicks) {
    const uint64_t after = fileTime - kEpochTicks;
    if (after > static_cast<uint64_t>(kMost / kNsPerTick)) return kMost / kNsPerTick * kNsPerTick;
    return static_cast<int64_t>(after) * kNsPerTick;
  }
  // The earliest whole second, so that a setter's rounding down to whole
  // seconds stays within the word.
  constexpr int64_t kEarliest = (kLeast / 1000000000 + 1) * 1000000000;
  const int64_t before = static_cast<int64_t>(kEpochTicks - fileTime);
  if (before > -(kEarliest / kNsPerTick)) return kEarliest;
  return -before * kNsPerTick;
}

}  // namespace host

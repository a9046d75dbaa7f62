/*
 * Checks the conversion between Linux seconds plus nanoseconds and 64-bit file times, one table of
 * cases per direction. Times outside the target's range are expected to clamp, not wrap or fail. A
 * last loop sends times out and back to show that the two functions invert each other.
 */
#include "host/file_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr uint64_t kLast = std::numeric_limits<uint64_t>::max();

// Linux times of either sign and their file times (100 ns since 1601),
// worked out from the calendar: 1970 is 11,644,473,600 s after 1601.
TEST(FileTime, LinuxTimesOfEitherSign) {
  struct Case {
    const char* what;
    // Nanoseconds count forward from the second even before 1970: -1 s with 999999999 ns is
    // 11644473599 * 10^7 + 9999999 = 116444735999999999, one unit short of 1970.
    int64_t seconds, nanoseconds;
    uint64_t fileTime;
  } cases[] = {
      {"1970-01-01", 0, 0, 116444736000000000ull},
      {"a second before 1970", -1, 0, 116444735990000000ull},
      {"1960-05-01 12:00", -305121600, 0, 113393520000000000ull},
      {"2100-01-02 03:04:05", 4102542245, 0, 157470158450000000ull},
      {"ns below 100 are cut", 0, 123456789, 116444736001234567ull},
      {"before 1970 with ns", -1, 999999999, 116444735999999999ull},
      {"1601-01-01, the word's 0", -11644473600, 0, 1},
      {"before 1601", -11644473601, 0, 1},
      {"the far past", std::numeric_limits<int64_t>::min(), 0, 1},
      {"past the word's end", std::numeric_limits<int64_t>::max(), 999999999, kLast},
      {"the word's last second", 1844674407370 - 11644473600, 0, 18446744073700000000ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::fileTimeOfUnix(c.seconds, c.nanoseconds), c.fileTime) << c.what;
  }
}

TEST(FileTime, BackToNanosecondsWithinTheSettersRange) {
  struct Case {
    const char* what;
    uint64_t fileTime;
    int64_t ns;
  } cases[] = {
      {"1970-01-01", 116444736000000000ull, 0},
      {"100 ns after", 116444736000000001ull, 100},
      {"100 ns before", 116444735999999999ull, -100},
      {"1960-05-01 12:00", 113393520000000000ull, -305121600000000000},
      {"2100-01-02 03:04:05", 157470158450000000ull, 4102542245000000000},
      {"1601, before the setters' range: its first whole second", 0, -9223372035000000000},
      {"the word's end, after it", kLast, 9223372036854775800},
  };
  // The upper limit is the largest multiple of 100 that fits int64_t, hence 9223372036854775800
  // and not ...807.
  for (const Case& c : cases) {
    EXPECT_EQ(host::nsOfFileTime(c.fileTime), c.ns) << c.what;
  }
  // Every time of the setters' range comes back as it went.
  for (int64_t s : {int64_t{-9000000000}, int64_t{-305121600}, int64_t{-1}, int64_t{0},
                    int64_t{4102542245}, int64_t{9000000000}}) {
    // 500 ns is a whole five units, so nothing is cut; a remainder below 100 would not come back.
    EXPECT_EQ(host::nsOfFileTime(host::fileTimeOfUnix(s, 500)), s * 1000000000 + 500) << s;
  }
}

}  // namespace

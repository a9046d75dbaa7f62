// Fixtures for the national-format and date tests: a time zone set for the
// length of a test, and national formats back at their start values.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "common/nls/natfmt.h"

namespace nlstest {

// Sets TZ (a POSIX zone rule, so no zone database is needed) and restores
// the previous value at the end.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadOld_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool hadOld_ = false;
  std::string old_;
};

// Eastern time: UTC-5, daylight saving (UTC-4) from the second Sunday of
// March to the first Sunday of November.
inline constexpr char kZoneWithDst[] = "EST5EDT,M3.2.0,M11.1.0";

class NlsFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override { nlsResetFormats(); }
  void TearDown() override { nlsResetFormats(); }
};

}  // namespace nlstest

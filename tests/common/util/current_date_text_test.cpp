#include "common/util/current_date_text.h"

#include <gtest/gtest.h>

#include <string>

#include "common/nls/dates.h"
#include "host/utf.h"
#include "support/manual_clock.h"

namespace {

// Without a repository holding message 11174 the bare date text is given,
// in the configured date format; a short buffer cuts it.
TEST(CurrentDateTextTest, BareDateWhenMessageMissingAndCutToBuffer) {
  qeltest::ManualClock clock;
  clock.setWall(1700000000);  // November 2023
  qsDate today;
  qsDateNow(&today);
  char date[kQsDateTextMax] = {};
  qsDateFormat(&today, date, nullptr);
  ASSERT_NE(std::string(date).find("2023"), std::string::npos);

  qsChar buf[40];
  ASSERT_EQ(qsGetCurrentDateText(buf, 40), buf);
  EXPECT_EQ(host::toUtf8(buf), date);

  qsChar small[4];
  qsGetCurrentDateText(small, 4);
  EXPECT_EQ(host::toUtf8(small), std::string(date, 3));
  EXPECT_EQ(qsGetCurrentDateText(nullptr, 5), nullptr);
}

}  // namespace

/*
 * Checks the date record and what is built on it: byte layout, day arithmetic, parsing,
 * formatting, time zone conversion and the attribute part made from DOS dates. Most tests are
 * tables of inputs and expected results, compared through one fixed text form of the date. Parsing
 * and formatting depend on the date and time formats in force, which tests change with
 * nlsSetDateFormat and nlsSetTimeFormat. Conversions to or from local time depend on the zone, so
 * those tests pin it with ScopedTimeZone. Refused calls are mostly checked against a preset
 * output, which must come back unchanged.
 */
#include "common/nls/dates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/nls/natfmt.h"
#include "common/util/rc.h"
#include "nls_test_env.h"
#include "support/manual_clock.h"

namespace {

using nlstest::NlsFormatsTest;
using nlstest::ScopedTimeZone;

// Does no range checks, so tests can also build impossible dates such as month 13 or year 0xFFFF.
// Left-out time fields mean midnight.
qsDate makeDate(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0) {
  qsDate q;
  qsDateSetYear(&q, y);
  q.mon = mo;
  q.day = d;
  q.hour = h;
  q.min = mi;
  q.sec = s;
  return q;
}

// Prints the fields as they are, without correcting them, so bad values stay visible in failure
// messages. It doesn't use the formatting functions under test.
std::string ymdhms(const qsDate& d) {
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", qsDateYear(&d), d.mon, d.day,
                d.hour, d.min, d.sec);
  return text;
}

// File times count 100-nanosecond ticks from 1601, and 11644473600 is the number of seconds from
// there to 1970.
psFileTime fileTimeOf(int64_t unixSeconds) {
  return static_cast<psFileTime>(unixSeconds + 11644473600LL) * 10000000ULL;
}

// Widens byte by byte, which is right for ASCII. The cast keeps a byte above 0x7F from being
// sign-extended.
std::u16string wide(const char* s) {
  std::u16string out;
  while (*s) out.push_back(static_cast<unsigned char>(*s++));
  return out;
}

// ---- the record ----

TEST(QsDateRecord, SevenBytesYearBigEndianFieldByField) {
  qsDate d = makeDate(2026, 12, 14, 10, 20, 30);
  uint8_t bytes[kQsDateBytes];
  qsDateStore(&d, bytes);
  // 2026 is 0x07EA, stored high byte first whatever the byte order of the host.
  const uint8_t expected[] = {0x07, 0xEA, 12, 14, 10, 20, 30};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof expected));

  qsDate back;
  qsDateLoad(expected, &back);
  EXPECT_EQ(0, qsDateCompare(&d, &back));

  // The trip through nativeDate and back must give the same seven bytes.
  nativeDate nd;
  qsDateFromWire(&d, &nd);
  EXPECT_EQ(2026, nd.year);
  EXPECT_EQ(30, nd.sec);
  qsDate wire;
  qsDateToWire(&nd, &wire);
  qsDateStore(&wire, bytes);
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof expected));
}

TEST(QsDateRecord, ZeroAndMaximumDates) {
  uint8_t bytes[kQsDateBytes];
  // Every field starts out nonzero, so one that qsDateSetZero forgot would show up in the bytes.
  qsDate d = makeDate(1, 2, 3, 4, 5, 6);
  qsDateSetZero(&d);
  qsDateStore(&d, bytes);
  const uint8_t zero[kQsDateBytes] = {};
  EXPECT_EQ(0, std::memcmp(bytes, zero, kQsDateBytes));
  qsDateSetMax(&d);
  qsDateStore(&d, bytes);
  // The maximum has only the year set; month, day and time are zero. As the year is compared
  // first, it still sorts after every date with a lower year.
  const uint8_t max[kQsDateBytes] = {0xFF, 0xFF, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(bytes, max, kQsDateBytes));
}

// ---- arithmetic and comparison ----

TEST(QsDateArithmetic, GregorianLeapYears) {
  // Century years are leap years only when divisible by 400: 2000 and 2400 are, 1900 and 2100 are
  // not.
  struct { uint32_t year; bool leap; } cases[] = {
      {2024, true}, {2100, false}, {2000, true}, {2023, false}, {1900, false}, {2400, true}};
  for (const auto& c : cases) EXPECT_EQ(c.leap, qsDateIsLeapYear(c.year)) << c.year;
}

TEST(QsDateArithmetic, CompareByEachFieldInOrder) {
  // The first differing field decides: February 1 at midnight is later than January 31 at
  // 23:59:59, because the month differs before day and time are looked at. Read as a signed 16-bit
  // number, 0xFFFF would be -1 and sort first.
  struct { qsDate a, b; int expected; } cases[] = {
      {makeDate(2024, 1, 1, 0, 0, 1), makeDate(2024, 1, 1, 0, 0, 2), -1},
      {makeDate(2024, 1, 1, 0, 0, 2), makeDate(2024, 1, 1, 0, 0, 1), 1},
      {makeDate(2024, 5, 6, 7, 8, 9), makeDate(2024, 5, 6, 7, 8, 9), 0},
      {makeDate(2024, 2, 1), makeDate(2024, 1, 31, 23, 59, 59), 1},
      {makeDate(0xFFFF, 0, 0), makeDate(2024, 12, 31), 1},  // the year compares unsigned
      {makeDate(2023, 12, 31), makeDate(2024, 1, 1), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, qsDateCompare(&c.a, &c.b)) << ymdhms(c.a) << " vs " << ymdhms(c.b);
  }
}

TEST(QsDateArithmetic, DayNumbers) {
  qsDate d = makeDate(2024, 3, 1);
  // A day number holds the year in the upper 16 bits and the day of the year, counted from 1, in
  // the lower. March 1 is 31 + 29 + 1 = 61 in a leap year and 60 otherwise. A month outside 1 to
  // 12 gives 0.
  EXPECT_EQ((2024u << 16) | 61u, qsDateDayNumber(&d));
  d = makeDate(2023, 3, 1);
  EXPECT_EQ((2023u << 16) | 60u, qsDateDayNumber(&d));
  d = makeDate(2024, 13, 1);
  EXPECT_EQ(0u, qsDateDayNumber(&d));
  d = makeDate(2024, 0, 1);
  EXPECT_EQ(0u, qsDateDayNumber(&d));

  // The way back accepts days past the end of the year and moves into later years: 2023 with day
  // 365 + 366 + 1 uses up 2023 and 2024 and lands on January 1, 2025. The time already in the
  // record stays.
  struct { uint32_t dayNumber; const char* expected; } cases[] = {
      {(2024u << 16) | 60u, "2024-02-29 07:08:09"},
      {(2024u << 16) | 366u, "2024-12-31 07:08:09"},
      {(2023u << 16) | 366u, "2024-01-01 07:08:09"},  // a day past the year carries over
      {(2023u << 16) | (365u + 366u + 1u), "2025-01-01 07:08:09"},
      {(2024u << 16) | 1u, "2024-01-01 07:08:09"},
  };
  for (const auto& c : cases) {
    qsDate r = makeDate(1, 1, 1, 7, 8, 9);
    qsDateFromDayNumber(c.dayNumber, &r);
    EXPECT_EQ(c.expected, ymdhms(r));
  }
}

TEST(QsDateArithmetic, AddDaysKeepsTheTime) {
  // In the last row, adding 100000 straight to the packed number would overflow the lower 16 bits:
  // day 100001 becomes year 2001, day 34465. The expected date comes from counting real days.
  struct { qsDate from; int32_t n; const char* expected; } cases[] = {
      {makeDate(2024, 2, 28, 10, 11, 12), 1, "2024-02-29 10:11:12"},
      {makeDate(2024, 2, 28, 10, 11, 12), 2, "2024-03-01 10:11:12"},
      {makeDate(2023, 2, 28, 10, 11, 12), 1, "2023-03-01 10:11:12"},
      {makeDate(2023, 12, 31), 1, "2024-01-01 00:00:00"},
      {makeDate(2024, 6, 15), 0, "2024-06-15 00:00:00"},
      {makeDate(2100, 2, 28), 1, "2100-03-01 00:00:00"},
      // Far beyond one year's day count: the packed number would carry the
      // day of the year into the year; whole days do not.
      {makeDate(2000, 1, 1), 100000, "2273-10-16 00:00:00"},
  };
  for (const auto& c : cases) {
    qsDate r;
    ASSERT_EQ(RC_OK, qsDateAddDays(&c.from, c.n, &r));
    EXPECT_EQ(c.expected, ymdhms(r)) << ymdhms(c.from) << " + " << c.n;
  }
}

TEST(QsDateArithmetic, AddDaysRefusesNegativeCountsAndBadMonths) {
  qsDate from = makeDate(2024, 1, 1);
  // A recognisable old value shows that a refused call leaves the result alone.
  qsDate r = makeDate(1999, 9, 9);
  EXPECT_EQ(RC_INVALID_PARM, qsDateAddDays(&from, -1, &r));
  EXPECT_EQ("1999-09-09 00:00:00", ymdhms(r));
  from = makeDate(2024, 13, 1);
  EXPECT_EQ(RC_INVALID_PARM, qsDateAddDays(&from, 1, &r));
  // One day later would be year 65536, which the 16-bit year can't hold.
  from = makeDate(0xFFFF, 12, 31);
  EXPECT_EQ(RC_INVALID_PARM, qsDateAddDays(&from, 1, &r));
}

TEST(QsDateArithmetic, DiffDays) {
  // Only whole calendar days count, so 23:00 and 01:00 on the same day differ by 0. The result is
  // unsigned, and an earlier first date gives 0 instead of wrapping. From 2001 to 2101 there are
  // 100 * 365 + 24 = 36524 days, since 2100 has no leap day.
  struct { qsDate a, b; uint32_t expected; } cases[] = {
      {makeDate(2024, 1, 2), makeDate(2023, 12, 31), 2},
      {makeDate(2023, 12, 31), makeDate(2024, 1, 2), 0},  // a before b
      {makeDate(2024, 5, 5, 23), makeDate(2024, 5, 5, 1), 0},
      {makeDate(2025, 1, 1), makeDate(2024, 1, 1), 366},
      {makeDate(2024, 3, 1), makeDate(2024, 2, 28), 2},
      {makeDate(2101, 1, 1), makeDate(2001, 1, 1), 36524},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, qsDateDiffDays(&c.a, &c.b)) << ymdhms(c.a) << " - " << ymdhms(c.b);
  }
}

// ---- parsing ----

class QsDateParse : public NlsFormatsTest {};

TEST_F(QsDateParse, DateTextsByPattern) {
  // Short years are placed in a window: 0 to 89 mean 2000 to 2089, and 90 to 99 mean 1990 to 1999.
  // Longer years are taken as written but must not lie before 1990, so 150 and 1989 are refused.
  // Blanks before a number and text after a complete date are accepted; a missing field or a
  // separator that differs from the pattern is not.
  struct { const char* pattern; const char* text; int rc; const char* expected; } cases[] = {
      {"%m/%d/%Y", "12/14/26", 0, "2026-12-14"},
      {"%m/%d/%Y", "12/14/95", 0, "1995-12-14"},
      {"%m/%d/%Y", "12/14/0", 0, "2000-12-14"},
      {"%m/%d/%Y", "12/14/89", 0, "2089-12-14"},
      {"%m/%d/%Y", "12/14/90", 0, "1990-12-14"},
      {"%m/%d/%Y", "12/14/1990", 0, "1990-12-14"},
      {"%m/%d/%Y", "12/14/2026", 0, "2026-12-14"},
      {"%m/%d/%Y", "02/29/2024", 0, "2024-02-29"},
      {"%m/%d/%Y", "02/29/2000", 0, "2000-02-29"},
      {"%m/%d/%Y", " 1/ 2/2024 10:00", 0, "2024-01-02"},
      {"%m/%d/%Y", "12/14/150", 2, nullptr},
      {"%m/%d/%Y", "12/14/1989", 2, nullptr},
      {"%m/%d/%Y", "12/14/-1", 2, nullptr},
      {"%m/%d/%Y", "12/14/70000", 2, nullptr},
      {"%m/%d/%Y", "02/29/2023", 2, nullptr},
      {"%m/%d/%Y", "02/29/2100", 2, nullptr},
      {"%m/%d/%Y", "04/31/2024", 2, nullptr},
      {"%m/%d/%Y", "13/01/2024", 2, nullptr},
      {"%m/%d/%Y", "00/10/2024", 2, nullptr},
      {"%m/%d/%Y", "12/00/2024", 2, nullptr},
      {"%m/%d/%Y", "12/14", 2, nullptr},
      {"%m/%d/%Y", "12-14-2024", 2, nullptr},
      {"%m/%d/%Y", "", 2, nullptr},
      {"%m/%d/%Y", "abc", 2, nullptr},
      {"%d-%m-%Y", "14-12-2026", 0, "2026-12-14"},
      {"%Y-%m-%d", "2026-12-14", 0, "2026-12-14"},
      {"%Y-%m-%d", "26-12-14", 0, "2026-12-14"},
      {"%d.%m.%Y", "14.12.26", 0, "2026-12-14"},
      {"%Y.%m.%d", "2024.02.30", 2, nullptr},
      {"%Y/%m/%d", "2024/02/29", 0, "2024-02-29"},
      {"%d/%m/%Y", "31/12/2024", 0, "2024-12-31"},
      {"%H:%M:%S", "12/14/2024", 2, nullptr},  // no date fields in the pattern
  };
  for (const auto& c : cases) {
    // The preset date and time serve two checks: success must replace the date and keep 07:08:09,
    // and a refusal must change nothing.
    qsDate d = makeDate(1111, 11, 11, 7, 8, 9);
    EXPECT_EQ(c.rc, qsDateParseText(c.text, &d, c.pattern)) << c.pattern << " '" << c.text << "'";
    if (c.rc == 0) {
      EXPECT_EQ(std::string(c.expected) + " 07:08:09", ymdhms(d)) << c.text;
    } else {
      EXPECT_EQ("1111-11-11 07:08:09", ymdhms(d)) << "refused text changed the date: " << c.text;
    }
  }
}

TEST_F(QsDateParse, WideTextsParseAlike) {
  qsDate d = makeDate(0, 0, 0);
  EXPECT_EQ(0, qsDateParseText(u"12/14/26", &d, "%m/%d/%Y"));
  EXPECT_EQ("2026-12-14 00:00:00", ymdhms(d));
  // The cast picks the wide overload; a bare nullptr would fit the narrow one equally well.
  EXPECT_EQ(kQsDateInvalid, qsDateParseText(static_cast<const qsChar*>(nullptr), &d, "%m/%d/%Y"));
  d = makeDate(2024, 1, 1);
  // A time text changes only the time fields, and the missing seconds become 0.
  EXPECT_EQ(0, qsTimeParseText(&d, u"13:05", "%H:%M:%S"));
  EXPECT_EQ("2024-01-01 13:05:00", ymdhms(d));
}

TEST_F(QsDateParse, UsesTheDateFormatPattern) {
  qsDate d = makeDate(0, 0, 0);
  EXPECT_EQ(0, qsDateParse("12/14/26", &d));
  EXPECT_EQ("2026-12-14 00:00:00", ymdhms(d));
  // No pattern is passed to qsDateParse, so changing the format changes which texts it accepts:
  // the slashed text that worked before is now refused, and day.month.year is read instead.
  nlsSetDateFormat(4);
  EXPECT_EQ(kQsDateInvalid, qsDateParse("12/14/26", &d));
  EXPECT_EQ(0, qsDateParse("14.12.2026", &d));
  EXPECT_EQ("2026-12-14 00:00:00", ymdhms(d));
}

class QsDateClockTest : public NlsFormatsTest {
 protected:
  // The clock is set in microseconds: 1708862400 whole seconds and 123000 left over. Fixing it
  // just before a leap day makes the day sums below cross February 29.
  qeltest::ManualClock clock_{1'000'000, 1708862400'123'000};  // 2024-02-25 12:00:00.123 UTC
  // With the zone at UTC, local time equals the clock's UTC time.
  ScopedTimeZone utc_{"UTC0"};
};

TEST_F(QsDateClockTest, PlusDaysFromNow) {
  qsDate d;
  // A leading plus means days from now and ignores the pattern. From February 25, 2024, four days
  // reach the 29th and seven reach March 3. Unlike a date text, this form also sets the time, so
  // the uninitialised record is filled completely.
  EXPECT_EQ(0, qsDateParse("+7", &d));
  EXPECT_EQ("2024-03-03 12:00:00", ymdhms(d));
  EXPECT_EQ(0, qsDateParse("+0", &d));
  EXPECT_EQ("2024-02-25 12:00:00", ymdhms(d));
  EXPECT_EQ(0, qsDateParse("+", &d));  // no number: today
  EXPECT_EQ("2024-02-25 12:00:00", ymdhms(d));
  EXPECT_EQ(0, qsDateParse(u"+4", &d));
  EXPECT_EQ("2024-02-29 12:00:00", ymdhms(d));
}

TEST_F(QsDateClockTest, NowAndMicroseconds) {
  qsDate d;
  qsDateNow(&d);
  EXPECT_EQ("2024-02-25 12:00:00", ymdhms(d));
  // The microseconds returned are the part within the current second, not a running total.
  uint32_t us = 0;
  qsDateNowUs(&d, &us);
  EXPECT_EQ(123000u, us);
  int64_t seconds = 0;
  psGetTimeUs(&seconds, &us);
  EXPECT_EQ(1708862400, seconds);
  EXPECT_EQ(123000u, us);
}

class QsTimeParse : public NlsFormatsTest {};

TEST_F(QsTimeParse, TwelveAndTwentyFourHourTexts) {
  nlsSetTimeFormat(4);  // AM text "AM", PM text "PM"
  struct { const char* pattern; const char* text; int rc; const char* expected; } cases[] = {
      {"%I:%M:%S%p", "1:05:00 pm", 0, "13:05:00"},
      {"%I:%M:%S%p", "12:00:00 AM", 0, "00:00:00"},
      {"%I:%M:%S%p", "12:30:00 PM", 0, "12:30:00"},
      {"%I:%M:%S%p", "11:59:59am", 0, "11:59:59"},
      {"%I:%M:%S%p", "1pm", 0, "13:00:00"},
      {"%I:%M:%S%p", "1:pm", 0, "13:00:00"},
      {"%I:%M:%S%p", "11:15am", 0, "11:15:00"},
      {"%I:%M:%S%p", "11:15:AM", 0, "11:15:00"},
      {"%I:%M:%S%p", "1:05:00", 2, nullptr},
      {"%I:%M:%S%p", "1 pm", 2, nullptr},
      {"%I:%M:%S%p", "1", 2, nullptr},
      {"%I:%M:%S%p", "13:00:00 PM", 2, nullptr},
      {"%I:%M:%S%p", "0:00:00 AM", 2, nullptr},
      {"%I:%M:%S%p", "1:05:00 xm", 2, nullptr},
      {"%I:%M:%S%p", "1:05:00 pmpmpm", 2, nullptr},
      {"%H:%M:%S", "13", 0, "13:00:00"},
      {"%H:%M:%S", "13:", 0, "13:00:00"},
      {"%H:%M:%S", "13:45", 0, "13:45:00"},
      {"%H:%M:%S", "0:0:0", 0, "00:00:00"},
      {"%H:%M:%S", "23:59:59", 0, "23:59:59"},
      {"%H:%M:%S", "24:00:00", 2, nullptr},
      {"%H:%M:%S", "23:60:00", 2, nullptr},
      {"%H:%M:%S", "23:59:60", 2, nullptr},
      {"%H:%M:%S", "-1:00:00", 2, nullptr},
      {"%H:%M:%S", "13:45:10 pm", 2, nullptr},
      {"%H:%M:%S", "13x", 2, nullptr},
      {"%H:%M:%S", "13::", 2, nullptr},
      {"%H:%M:%S", "", 2, nullptr},
      {"%H.%M.%S", "13.05.07", 0, "13:05:07"},
      {"%H,%M,%S", "13:05:07", 2, nullptr},
      {"%M:%H:%S", "13", 2, nullptr},  // the hour is not the first field
      {"%I:%M:%S", "1:00:00", 1, nullptr},
      {"%H:%M:%S%p", "1:00:00 PM", 1, nullptr},
  };
  for (const auto& c : cases) {
    // The old time 09:09:09 must survive a refusal, and month and day must survive in either case.
    qsDate d = makeDate(2024, 6, 7, 9, 9, 9);
    EXPECT_EQ(c.rc, qsTimeParseText(&d, c.text, c.pattern)) << c.pattern << " '" << c.text << "'";
    char hms[16];
    std::snprintf(hms, sizeof hms, "%02u:%02u:%02u", d.hour, d.min, d.sec);
    EXPECT_EQ(c.rc == 0 ? c.expected : "09:09:09", std::string(hms)) << c.text;
    EXPECT_EQ(6, d.mon);
    EXPECT_EQ(7, d.day);
  }
}

TEST_F(QsTimeParse, UsesTheTimeFormatPattern) {
  qsDate d = makeDate(2024, 1, 1);
  EXPECT_EQ(0, qsTimeParse("10:20:30", &d));
  EXPECT_EQ("2024-01-01 10:20:30", ymdhms(d));
  // This format uses the 12-hour clock, so the same text without a marker is now refused, and
  // 10:20:30 pm is stored as hour 22.
  nlsSetTimeFormat(4);
  EXPECT_EQ(kQsDateInvalid, qsTimeParse("10:20:30", &d));
  EXPECT_EQ(0, qsTimeParse("10:20:30 pm", &d));
  EXPECT_EQ("2024-01-01 22:20:30", ymdhms(d));
}

TEST_F(QsTimeParse, ValidityOfNativeDates) {
  // The values are listed as year, month, day, hour, minute, second. Second 60 is refused, so leap
  // seconds can't be represented.
  struct { nativeDate d; bool valid; } cases[] = {
      {{2026, 12, 14, 10, 20, 30}, true},
      {{2024, 2, 29, 23, 59, 59}, true},
      {{2023, 2, 29, 0, 0, 0}, false},
      {{2024, 4, 31, 0, 0, 0}, false},
      {{2024, 1, 1, 24, 0, 0}, false},
      {{2024, 1, 1, 0, 60, 0}, false},
      {{2024, 1, 1, 0, 0, 60}, false},
      {{2024, 0, 1, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.valid, qsDateIsValid(&c.d)) << c.d.year << "-" << int(c.d.mon) << "-" << int(c.d.day)
                                           << " " << int(c.d.hour) << ":" << int(c.d.min) << ":"
                                           << int(c.d.sec);
  }
}

// ---- texts ----

class QsDateText : public NlsFormatsTest {};

TEST_F(QsDateText, DefaultPatternsAndRangeFallback) {
  // Out-of-range fields are printed rather than rejected, so a damaged record still gives a
  // readable text. Only the last four digits of the year appear: 65535 becomes 5535 and 10000
  // becomes 0000.
  struct { qsDate d; const char* date; const char* time; } cases[] = {
      {makeDate(2026, 12, 14, 10, 20, 30), "12/14/2026", "10:20:30"},
      {makeDate(0, 0, 0), "00/00/0000", "00:00:00"},          // zero date through nlsStrftime
      {makeDate(0xFFFF, 0, 0), "00/00/5535", "00:00:00"},     // maximum date
      {makeDate(10000, 1, 2, 3, 4, 5), "01/02/0000", "03:04:05"},
      {makeDate(2024, 1, 2, 25, 61, 99), "01/02/2024", "25:61:99"},
      {makeDate(2024, 13, 2), "13/02/2024", "00:00:00"},
      {makeDate(5, 12, 14), "12/14/5  ", "00:00:00"},         // short date text: two blanks
  };
  // The buffers start with a text that is not expected, so an output that was never written fails
  // the comparison.
  for (const auto& c : cases) {
    char date[kQsDateTextMax] = "x";
    char time[kQsDateTextMax] = "x";
    // The return value is the length of the time text, not of the date or of both.
    EXPECT_EQ(static_cast<int>(std::strlen(c.time)), qsDateFormat(&c.d, date, time));
    EXPECT_STREQ(c.date, date) << ymdhms(c.d);
    EXPECT_STREQ(c.time, time) << ymdhms(c.d);
  }
  qsDate d = makeDate(2026, 12, 14, 10, 20, 30);
  char date[kQsDateTextMax];
  // Without a time buffer only the date is written, and the length returned is 0.
  EXPECT_EQ(0, qsDateToText(&d, date, nullptr));
  EXPECT_STREQ("12/14/2026", date);
  char both[kQsDateStringMax];
  qsDateToString(&d, both);
  EXPECT_STREQ("12/14/2026 10:20:30", both);
  nativeDate nd{2026, 12, 14, 10, 20, 30};
  qsNativeDateToString(&nd, both);
  EXPECT_STREQ("12/14/2026 10:20:30", both);
}

TEST_F(QsDateText, NationalPatterns) {
  qsDate d = makeDate(2026, 12, 14, 13, 5, 9);
  char date[kQsDateTextMax];
  char time[kQsDateTextMax];
  // Date and time formats are chosen independently of each other, and the next call to
  // qsDateFormat picks up the change.
  nlsSetDateFormat(3);
  nlsSetTimeFormat(4);
  qsDateFormat(&d, date, time);
  EXPECT_STREQ("2026-12-14", date);
  EXPECT_STREQ("01:05:09PM", time);
  nlsSetDateFormat(4);
  nlsSetTimeFormat(3);
  qsDateFormat(&d, date, time);
  EXPECT_STREQ("14.12.2026", date);
  EXPECT_STREQ("13.05.09", time);

  // The wide and narrow variants use the same time format. An hour of 7 shows that the leading
  // zero is kept.
  qsChar wideTime[kQsTimeTextMax];
  qsTimeToText(&d, wideTime);
  EXPECT_EQ(u"13.05.09", std::u16string(wideTime));
  char narrowTime[kQsTimeTextMax];
  d.hour = 7;
  qsTimeToTextA(&d, narrowTime);
  EXPECT_STREQ("07.05.09", narrowTime);
}

TEST(NlsStrftime, EveryFieldLetter) {
  struct tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 14;
  tm.tm_hour = 13;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  char buf[64];
  // An unknown letter such as %q is copied through with its percent sign, and the return value is
  // the number of characters written, here 33.
  EXPECT_EQ(33, nlsStrftime(buf, sizeof buf, "%Y %y %m %d %H %I %p %M %S %q", &tm));
  EXPECT_STREQ("2026 26 12 14 13 01 P.M. 05 09 %q", buf);
  // Hour 0 is shown as 12 A.M., and a five-digit year loses its first digit.
  tm.tm_hour = 0;
  tm.tm_year = 12345 - 1900;
  nlsStrftime(buf, sizeof buf, "%Y %I %p", &tm);
  EXPECT_STREQ("2345 12 A.M.", buf);
  // Four bytes hold three characters and the terminator. The cut length is returned, not the
  // length the full text would have had.
  EXPECT_EQ(3, nlsStrftime(buf, 4, "%Y", &tm));  // cut to the buffer
  EXPECT_STREQ("234", buf);
}

// ---- time zones: daylight saving decided by the date ----

TEST(QsDateTimeZone, ToTmLeavesDaylightSavingToTheDate) {
  ScopedTimeZone zone(nlstest::kZoneWithDst);
  struct { qsDate local; int64_t utc; } cases[] = {
      {makeDate(2024, 1, 15, 12, 0, 0), 1705338000},  // winter: UTC-5
      {makeDate(2024, 7, 15, 12, 0, 0), 1721059200},  // summer: UTC-4
  };
  for (const auto& c : cases) {
    struct tm tm;
    qsDateToTm(&c.local, &tm);
    // The value -1 makes mktime decide from the date whether daylight saving applies. It has to be
    // checked before the mktime call, which replaces it with 0 or 1. A fixed 0 would put the July
    // time an hour off.
    EXPECT_EQ(-1, tm.tm_isdst);
    EXPECT_EQ(c.utc, static_cast<int64_t>(mktime(&tm))) << ymdhms(c.local);
  }
}

// The clock fields in the file time are taken as local, not as UTC. The January value reads 12:00,
// which at UTC-5 is 17:00 UTC, 18000 seconds more; in July the difference is 14400. A file time
// out of range gives -1.
TEST(QsDateTimeZone, FileTimeToTime64ReadsFieldsAsLocalTime) {
  ScopedTimeZone zone(nlstest::kZoneWithDst);
  // Fields 2024-01-15 12:00:00 and 2024-07-15 12:00:00, read as local time.
  EXPECT_EQ(1705338000, fileTimeToTime64(fileTimeOf(1705320000)));
  EXPECT_EQ(1721059200, fileTimeToTime64(fileTimeOf(1721044800)));
  EXPECT_EQ(-1, fileTimeToTime64(1ULL << 63));
}

// Here the input is real UTC and is shifted to local time: 17:00 becomes 12:00 in January, and
// 16:00 becomes 12:00 in July.
TEST(QsDateTimeZone, FileAndSystemTimesBecomeLocal) {
  ScopedTimeZone zone(nlstest::kZoneWithDst);
  qsDate d = makeDate(1, 1, 1);
  ASSERT_EQ(RC_OK, qsDateFromFileTime(fileTimeOf(1705338000), &d));
  EXPECT_EQ("2024-01-15 12:00:00", ymdhms(d));
  ASSERT_EQ(RC_OK, qsDateFromFileTime(fileTimeOf(1721059200), &d));
  EXPECT_EQ("2024-07-15 12:00:00", ymdhms(d));
  d = makeDate(1, 1, 1);
  // A failed conversion leaves the date as it was.
  EXPECT_EQ(RC_INVALID_PARM, qsDateFromFileTime(1ULL << 63, &d));
  EXPECT_EQ("0001-01-01 00:00:00", ymdhms(d));

  // The third value is the day of the week and the fourth the day of the month, so this is Monday,
  // July 15, at 16:00 UTC.
  psSystemTime st{2024, 7, 1, 15, 16, 0, 0, 0};
  qsDateFromSystemTime(&st, &d);
  EXPECT_EQ("2024-07-15 12:00:00", ymdhms(d));
  // At the very start of the file time range the fields are kept as they are, not moved back five
  // hours into 1600.
  psSystemTime origin{1601, 1, 1, 1, 10, 20, 30, 0};
  qsDateFromSystemTime(&origin, &d);
  EXPECT_EQ("1601-01-01 10:20:30", ymdhms(d));
  struct tm tm;
  qsTmFromSystemTime(&st, &tm);
  EXPECT_EQ(-1, tm.tm_isdst);
  // A struct tm counts years from 1900 and months from 0, so July 2024 is 124 and 6.
  EXPECT_EQ(124, tm.tm_year);
  EXPECT_EQ(6, tm.tm_mon);
}

TEST(QsDateTimeZone, FileTimeAndTime64Texts) {
  ScopedTimeZone zone("UTC0");
  // This test doesn't use the NlsFormatsTest fixture, so it resets the formats itself before
  // relying on the default patterns.
  nlsResetFormats();
  qsChar text[kQsFileTimeTextMax];
  // A file time of 0 stands for no time and is shown as a dash, not as a date in 1601.
  fileTimeToText(0, text);
  EXPECT_EQ(u"-", std::u16string(text));
  fileTimeToText(fileTimeOf(1705338000), text);
  EXPECT_EQ(wide("01/15/2024 17:00:00"), std::u16string(text));
  char buf[kQsDateStringMax];
  time64ToString(1721059200, buf);
  EXPECT_STREQ("07/15/2024 16:00:00", buf);
}

// ---- DOS date and time of old clients' records ----

TEST(AttribFromDosDateTime, LayoutOfTheAttributePart) {
  ScopedTimeZone zone("UTC0");
  // Attribute 0x21, DOS time 12:34:56 (0x645C), DOS date 2024-01-15 (0x582F).
  const uint8_t record[] = {0x21, 0x5C, 0x64, 0x2F, 0x58};
  // The five extra bytes hold a marker that would reveal a write past the end of the part.
  uint8_t part[kDosAttribPartBytes + 5];
  std::memset(part, 0xEE, sizeof part);
  ASSERT_EQ(RC_OK, attribFromDosDateTime(part, sizeof part, record, sizeof record, 14, 4));
  uint8_t expected[kDosAttribPartBytes] = {};
  expected[0] = 8;
  expected[29] = 0x21;
  // (1705322096 + 11644473600) * 10^7 = 0x01DA47AF3ED75800, low half first.
  const uint8_t ft[8] = {0x00, 0x58, 0xD7, 0x3E, 0xAF, 0x47, 0xDA, 0x01};
  // The one DOS time fills three file time slots of 8 bytes each, from byte 33 to byte 56. The
  // original DOS words follow from byte 57.
  for (size_t at : {33, 41, 49}) std::memcpy(expected + at, ft, 8);
  expected[57] = 0x5C;
  expected[58] = 0x64;
  expected[59] = 0x2F;
  expected[60] = 0x58;
  EXPECT_EQ(0, std::memcmp(expected, part, kDosAttribPartBytes));
  EXPECT_EQ(0xEE, part[kDosAttribPartBytes]);  // nothing beyond the part
}

TEST(AttribFromDosDateTime, FieldPositionsByClientTypeAndVersion) {
  ScopedTimeZone zone("UTC0");
  // Client type and version choose where the fields lie. For type 13 from version 5 on, the first
  // byte is a record kind that also moves them: kind 2 has each field one byte further on than
  // kind 1. Type 13 stores the date before the time, type 14 the other way round.
  struct { int type, version; uint8_t kind; size_t attrAt, timeAt, dateAt; } cases[] = {
      {14, 4, 0, 0, 1, 3}, {14, 5, 0, 1, 2, 4}, {13, 4, 0, 24, 14, 12},
      {13, 5, 1, 33, 23, 21}, {13, 6, 2, 34, 24, 22},
  };
  for (const auto& c : cases) {
    uint8_t record[40] = {};
    record[0] = c.kind;
    record[c.attrAt] = 0x20;
    record[c.timeAt] = 0x5C;
    record[c.timeAt + 1] = 0x64;
    record[c.dateAt] = 0x2F;
    record[c.dateAt + 1] = 0x58;
    uint8_t part[kDosAttribPartBytes];
    ASSERT_EQ(RC_OK, attribFromDosDateTime(part, sizeof part, record, sizeof record, c.type, c.version));
    EXPECT_EQ(0x20, part[29]) << c.type << "/" << c.version;
    EXPECT_EQ(0x5C, part[57]);
    EXPECT_EQ(0x58, part[60]);
    // A nonzero top byte shows that the file time was really computed from the fields at these
    // positions.
    EXPECT_EQ(0x01, part[40]);  // high byte of the file time
  }
}

TEST(AttribFromDosDateTime, RefusalsAndRecordsWithoutFields) {
  uint8_t record[40] = {};
  uint8_t part[kDosAttribPartBytes];
  std::memset(part, 0xEE, sizeof part);
  EXPECT_EQ(RC_INVALID_CLIENT_TYPE, attribFromDosDateTime(part, sizeof part, record, sizeof record, 22, 5));
  // Type 14, version 4 reads bytes 0 to 4, so four bytes are one too few.
  EXPECT_EQ(RC_INVALID_PARM, attribFromDosDateTime(part, sizeof part, record, 4, 14, 4));
  record[0] = 2;  // kind 2 needs the attribute byte at 34
  // A length of 34 ends at byte 33, just short of the attribute byte.
  EXPECT_EQ(RC_INVALID_PARM, attribFromDosDateTime(part, sizeof part, record, 34, 13, 5));
  EXPECT_EQ(RC_INVALID_PARM, attribFromDosDateTime(part, sizeof part, record, 0, 13, 5));
  EXPECT_EQ(RC_INVALID_PARM, attribFromDosDateTime(part, kDosAttribPartBytes - 1, record, 40, 13, 5));
  EXPECT_EQ(0xEE, part[0]);  // refused calls leave the part alone

  record[0] = 3;  // a record kind without DOS fields
  // Such a record is no error: the part is still produced, with its first byte set and the rest
  // cleared, which overwrites the 0xEE left from before.
  ASSERT_EQ(RC_OK, attribFromDosDateTime(part, sizeof part, record, sizeof record, 13, 5));
  EXPECT_EQ(8, part[0]);
  for (size_t i = 1; i < kDosAttribPartBytes; ++i) ASSERT_EQ(0, part[i]) << i;

  // An impossible DOS date keeps the DOS fields but gives no file time.
  const uint8_t bad[] = {0x20, 0x00, 0x00, 0x00, 0x00};  // month 0
  ASSERT_EQ(RC_OK, attribFromDosDateTime(part, sizeof part, bad, sizeof bad, 14, 4));
  EXPECT_EQ(0x20, part[29]);
  // The three file time slots stay zero, so a reader can tell that there is no valid time, while
  // the attribute is still passed on.
  for (size_t i = 33; i < 57; ++i) ASSERT_EQ(0, part[i]) << i;
}

}  // namespace

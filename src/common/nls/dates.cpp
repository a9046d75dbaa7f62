/*
 * Converts the 7-byte qsDate to and from struct tm, file times, system times and DOS times, shifts
 * and compares dates, and writes and reads them as text in the national patterns. Conversions
 * mostly meet in struct tm, while day arithmetic goes through a packed year and day-of-year number
 * and then a count of days since 1970. The wide-character parsers narrow their text and hand it to
 * the char versions, which write to the caller's date only once the checks have passed. Nothing is
 * kept between calls: clock, local time and national formats are asked for anew when needed.
 */
#include "common/nls/dates.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/nls/natfmt.h"
#include "common/string/mb_convert.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "host/clock.h"
#include "host/localtime.h"
#include "platform/local_time.h"

namespace {

// Cumulative days before each month, the second row for leap years.
constexpr uint16_t kCumulativeDays[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// Seconds from 1601-01-01 to 1970-01-01, and file-time ticks per second.
constexpr int64_t kFileTimeEpochSeconds = 11644473600LL;
constexpr uint64_t kTicksPerSecond = 10000000ULL;

// Seconds since 1970 UTC and the milliseconds of that second.
void readClock(int64_t* seconds, uint32_t* milliseconds) {
  int64_t ms = host::wallMs();
  // Rounds towards the earlier second, so that the millisecond part stays within 0-999 before 1970
  // too: -1 ms gives second -1 and 999 ms, where plain division would give second 0 and -1 ms.
  int64_t sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  *seconds = sec;
  *milliseconds = static_cast<uint32_t>(ms - sec * 1000);
}

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1-12).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // therefore belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, 0 for 1 March. For 1 January the month index is 10, and (153 * 10
  // + 2) / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days, and 719468 moves day 0 to 1970-01-01. That date has era 4
  // and doe 135080: 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil by the same March-based eras. Day 0 becomes 719468, which is era 4,
// year of era 369 and day 306 of that year; month index 10 is January, so the year goes up by one
// to 1970.
void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of doe first, so that dividing by 365 cannot run into the next year on
  // the last day of a leap year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Local broken-down time of t; false when it cannot be converted.
bool toLocalTm(int64_t t, struct tm* out) { return host::localTime(t, out); }

// Local time that never fails.
void localTmOrFallback(int64_t t, struct tm* out) { psLocalTime(t, out); }

// Splits off whole seconds and drops the remaining ticks. File time 0 gives -11644473600, so
// negative results are normal and callers must look at the return value instead.
bool fileTimeToUnix(psFileTime ft, int64_t* seconds) {
  if (ft >= (1ULL << 63)) return false;
  *seconds = static_cast<int64_t>(ft / kTicksPerSecond) - kFileTimeEpochSeconds;
  return true;
}

// Seconds before 1601 would wrap in the unsigned type. The one caller passes DOS dates, which
// begin in 1980. Second 0 gives 116444736000000000.
psFileTime unixToFileTime(int64_t seconds) {
  return static_cast<psFileTime>(seconds + kFileTimeEpochSeconds) * kTicksPerSecond;
}

// The month must be 1-12, since it indexes the table unchecked; callers test it first. February
// 2024 is 60 - 31 = 29.
unsigned monthLength(uint32_t year, unsigned month) {
  int leap = qsDateIsLeapYear(year) ? 1 : 0;
  return kCumulativeDays[leap][month] - kCumulativeDays[leap][month - 1];
}

uint32_t yearLength(uint32_t year) { return qsDateIsLeapYear(year) ? 366 : 365; }

// Copies at most max - 1 bytes of src and a terminator.
void copyBounded(char* dst, size_t max, const char* src) {
  std::snprintf(dst, max, "%s", src);
}

// ---- parsing helpers ----

// As scanf's %d: blanks, a sign, at least one digit. Null when no number
// stands at s. Values beyond the int range are clamped.
const char* scanInt(const char* s, long* value) {
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') {
    negative = *s == '-';
    ++s;
  }
  // A sign must be followed directly by a digit, so "- 5" is no number.
  if (!std::isdigit(static_cast<unsigned char>(*s))) return nullptr;
  long v = 0;
  while (std::isdigit(static_cast<unsigned char>(*s))) {
    if (v <= INT_MAX) v = v * 10 + (*s - '0');
    // Digits are consumed even after the value has stopped growing, so that the returned position
    // lies behind the whole number.
    ++s;
  }
  if (v > INT_MAX) v = static_cast<long>(INT_MAX) + 1;
  *value = negative ? -v : v;
  return s;
}

// As a literal character of a scanf format: a blank matches any run of
// blanks (or none), any other character itself. Null on a mismatch.
const char* scanLiteral(const char* s, char sep) {
  if (std::isspace(static_cast<unsigned char>(sep))) {
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    return s;
  }
  return *s == sep ? s + 1 : nullptr;
}

// Reads up to three numbers "n sep n sep n"; returns how many, with the
// position after the last one read.
int scanTriple(const char* text, char sep, long values[3], const char** rest) {
  const char* p = text;
  int n = 0;
  *rest = text;
  while (n < 3) {
    // q runs ahead and p follows only when separator and number have both matched. A dangling
    // separator thus stays unread: "10:30:" returns 2 with rest at the last colon, which
    // qsTimeParseText relies on.
    const char* q = p;
    if (n > 0) {
      q = scanLiteral(q, sep);
      if (q == nullptr) break;
    }
    q = scanInt(q, &values[n]);
    if (q == nullptr) break;
    p = q;
    *rest = p;
    ++n;
  }
  return n;
}

bool equalsIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  }
  // The loop ends when either text does; they are equal only if both ended, so a mere prefix such
  // as "A" does not match "AM".
  return *a == *b;
}

// Takes the character behind a leading two-character conversion: "%m/%d/%Y" gives '/'. The parsers
// expect this one separator in both gaps.
char patternSeparator(const char* pattern, char fallback) {
  return std::strlen(pattern) >= 3 ? pattern[2] : fallback;
}

// Wide text as multibyte for the parsers; false when it does not convert.
bool narrow(const qsChar* text, std::string* out) {
  if (text == nullptr) return false;
  // The first call has no buffer and only yields the length, negative on failure. The string is
  // then made one byte longer to hold the terminator and cut back afterwards.
  long need = qstr::WideToMb(nullptr, text, 0);
  if (need < 0) return false;
  out->assign(static_cast<size_t>(need) + 1, '\0');
  qstr::WideToMb(out->data(), text, out->size());
  out->resize(static_cast<size_t>(need));
  return true;
}

// dst carries no size: the caller must provide room for the whole text and its terminator. Going
// through unsigned char keeps bytes above 127 from being sign-extended.
void widenAscii(const char* src, qsChar* dst) {
  while (*src) *dst++ = static_cast<unsigned char>(*src++);
  *dst = 0;
}

}  // namespace

// ---- Fields ----

uint16_t qsDateYear(const qsDate* d) { return getU16BE(d->year); }

void qsDateSetYear(qsDate* d, uint16_t year) { putU16BE(d->year, year); }

void qsDateStore(const qsDate* d, uint8_t out[kQsDateBytes]) {
  out[0] = d->year[0];
  out[1] = d->year[1];
  out[2] = d->mon;
  out[3] = d->day;
  out[4] = d->hour;
  out[5] = d->min;
  out[6] = d->sec;
}

void qsDateLoad(const uint8_t in[kQsDateBytes], qsDate* d) {
  d->year[0] = in[0];
  d->year[1] = in[1];
  d->mon = in[2];
  d->day = in[3];
  d->hour = in[4];
  d->min = in[5];
  d->sec = in[6];
}

void qsDateSetZero(qsDate* d) {
  qsDateSetYear(d, 0);
  d->mon = d->day = d->hour = d->min = d->sec = 0;
}

void qsDateSetMax(qsDate* d) {
  qsDateSetYear(d, 0xFFFF);
  d->mon = d->day = d->hour = d->min = d->sec = 0;
}

// ---- Conversions ----

void qsDateFromTm(const struct tm* tm, qsDate* d) {
  qsDateSetYear(d, static_cast<uint16_t>(tm->tm_year + 1900));
  d->mon = static_cast<uint8_t>(tm->tm_mon + 1);
  d->day = static_cast<uint8_t>(tm->tm_mday);
  d->hour = static_cast<uint8_t>(tm->tm_hour);
  d->min = static_cast<uint8_t>(tm->tm_min);
  d->sec = static_cast<uint8_t>(tm->tm_sec);
}

// No field is range-checked. The zero date becomes tm_year -1900 and tm_mon -1, which is why
// qsDateFormat has the ranges tested before strftime sees such values.
void qsDateToTm(const qsDate* d, struct tm* tm) {
  std::memset(tm, 0, sizeof *tm);
  tm->tm_year = qsDateYear(d) - 1900;
  tm->tm_mon = d->mon - 1;
  tm->tm_mday = d->day;
  tm->tm_hour = d->hour;
  tm->tm_min = d->min;
  tm->tm_sec = d->sec;
  tm->tm_wday = 0;
  tm->tm_yday = 0;
  tm->tm_isdst = -1;
}

void qsDateFromWire(const qsDate* wire, nativeDate* nd) {
  nd->year = qsDateYear(wire);
  nd->mon = wire->mon;
  nd->day = wire->day;
  nd->hour = wire->hour;
  nd->min = wire->min;
  nd->sec = wire->sec;
}

void qsDateToWire(const nativeDate* nd, qsDate* wire) {
  qsDateSetYear(wire, nd->year);
  wire->mon = nd->mon;
  wire->day = nd->day;
  wire->hour = nd->hour;
  wire->min = nd->min;
  wire->sec = nd->sec;
}

void psGetTimeUs(int64_t* seconds, uint32_t* microseconds) {
  uint32_t ms = 0;
  readClock(seconds, &ms);
  *microseconds = ms * 1000;
}

void qsDateNow(qsDate* d) {
  int64_t seconds = 0;
  uint32_t ms = 0;
  readClock(&seconds, &ms);
  struct tm tm;
  localTmOrFallback(seconds, &tm);
  qsDateFromTm(&tm, d);
}

void qsDateNowUs(qsDate* d, uint32_t* microseconds) {
  int64_t seconds = 0;
  // One clock reading supplies both the seconds and the microseconds, so the two belong to the
  // same instant; a second reading could fall into the next second.
  psGetTimeUs(&seconds, microseconds);
  struct tm tm;
  localTmOrFallback(seconds, &tm);
  qsDateFromTm(&tm, d);
}

int qsDateFromFileTime(psFileTime ft, qsDate* d) {
  int64_t seconds = 0;
  struct tm tm;
  // Both conversions run before anything is stored, so d keeps its contents on failure.
  if (!fileTimeToUnix(ft, &seconds) || !toLocalTm(seconds, &tm)) return RC_INVALID_PARM;
  qsDateFromTm(&tm, d);
  return RC_OK;
}

void qsDateFromSystemTime(const psSystemTime* st, qsDate* d) {
  struct tm tm;
  // tm first holds the fields as given and is replaced only if the local conversion below
  // succeeds; otherwise these fields are the result.
  qsTmFromSystemTime(st, &tm);
  bool origin = st->year == 1601 && st->month == 1 && st->day == 1;
  // daysFromCivil needs a month of 1-12, so a system time with another month is passed through
  // unconverted.
  if (!origin && st->month >= 1 && st->month <= 12) {
    int64_t t = daysFromCivil(st->year, st->month, st->day) * 86400 + st->hour * 3600 +
                st->minute * 60 + st->second;
    struct tm local;
    if (toLocalTm(t, &local)) tm = local;
  }
  qsDateFromTm(&tm, d);
}

void qsTmFromSystemTime(const psSystemTime* st, struct tm* tm) {
  std::memset(tm, 0, sizeof *tm);
  tm->tm_year = st->year - 1900;
  tm->tm_mon = st->month - 1;
  tm->tm_mday = st->day;
  tm->tm_hour = st->hour;
  tm->tm_min = st->minute;
  tm->tm_sec = st->second;
  tm->tm_wday = st->dayOfWeek;
  tm->tm_isdst = -1;
}

// Breaks the file time into its UTC calendar fields and has mktime read those same fields as local
// time. The result differs from plain seconds since 1970 by the zone's offset: 1970-01-01 00:00 in
// a zone one hour ahead of UTC gives -3600.
int64_t fileTimeToTime64(psFileTime ft) {
  int64_t seconds = 0;
  if (!fileTimeToUnix(ft, &seconds)) return -1;
  // Rounds down so that the second of the day stays within 0-86399: second -1 is day -1, second
  // 86399, that is 23:59:59 on 1969-12-31.
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t secOfDay = seconds - days * 86400;
  int64_t y = 0;
  unsigned m = 0, dd = 0;
  civilFromDays(days, &y, &m, &dd);
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_year = static_cast<int>(y - 1900);
  tm.tm_mon = static_cast<int>(m) - 1;
  tm.tm_mday = static_cast<int>(dd);
  tm.tm_hour = static_cast<int>(secOfDay / 3600);
  tm.tm_min = static_cast<int>(secOfDay / 60 % 60);
  tm.tm_sec = static_cast<int>(secOfDay % 60);
  tm.tm_isdst = -1;
  time_t t = std::mktime(&tm);
  return t == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(t);
}

void time64ToString(int64_t t, char* buf) {
  struct tm tm;
  localTmOrFallback(t, &tm);
  qsDate d;
  qsDateFromTm(&tm, &d);
  qsDateToString(&d, buf);
}

int attribFromDosDateTime(uint8_t* attrPart, size_t attrSize, const uint8_t* record,
                          size_t recordLength, int clientType, int version) {
  if (clientType != 13 && clientType != 14) return RC_INVALID_CLIENT_TYPE;
  if (attrPart == nullptr || attrSize < kDosAttribPartBytes || record == nullptr) {
    return RC_INVALID_PARM;
  }
  // The offsets of the three DOS fields depend on client type, version and, for type 13 from
  // version 5 on, the record kind. They are settled first so that one length check can serve all
  // layouts.
  size_t attrAt = 0, timeAt = 0, dateAt = 0;
  bool haveFields = true;
  if (clientType == 14) {
    if (version < 5) {
      attrAt = 0, timeAt = 1, dateAt = 3;
    } else {
      attrAt = 1, timeAt = 2, dateAt = 4;
    }
  } else if (version < 5) {
    attrAt = 24, timeAt = 14, dateAt = 12;
  } else {
    // The kind is read from byte 0, so the record must hold at least that byte before the layout
    // is known.
    if (recordLength < 1) return RC_INVALID_PARM;
    if (record[0] == 1) {
      attrAt = 33, timeAt = 23, dateAt = 21;
    } else if (record[0] == 2) {
      attrAt = 34, timeAt = 24, dateAt = 22;
    } else {
      haveFields = false;
    }
  }
  // The attribute takes one byte, time and date two each. With the offsets 24, 14 and 12 the
  // record needs 25 bytes. This precedes the memset, so a failing call leaves the part unchanged.
  if (haveFields && (recordLength <= attrAt || recordLength < timeAt + 2 || recordLength < dateAt + 2)) {
    return RC_INVALID_PARM;
  }
  std::memset(attrPart, 0, kDosAttribPartBytes);
  attrPart[0] = 8;
  if (!haveFields) return RC_OK;

  uint8_t attrByte = record[attrAt];
  uint16_t dosTime = getU16LE(record + timeAt);
  uint16_t dosDate = getU16LE(record + dateAt);
  // The raw DOS values are stored before they are validated. A record with an impossible date
  // still returns RC_OK and keeps them, while its three file times stay zero.
  putU32LE(attrPart + 29, attrByte);
  putU16LE(attrPart + 57, dosTime);
  putU16LE(attrPart + 59, dosDate);

  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  // The date holds years since 1980 in 7 bits, the month in 4 and the day in 5; the time holds
  // hours in 5, minutes in 6 and two-second steps in 5. Date 0x5821 is 44, 1, 1, or 2024-01-01,
  // and time 0x6490 is 12:36:32.
  tm.tm_year = 80 + (dosDate >> 9);
  tm.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
  tm.tm_mday = dosDate & 0x1F;
  tm.tm_hour = dosTime >> 11;
  tm.tm_min = (dosTime >> 5) & 0x3F;
  tm.tm_sec = (dosTime & 0x1F) * 2;
  tm.tm_isdst = -1;
  // mktime would silently turn 31 April into 1 May, so impossible fields are refused beforehand.
  // The month test must come first because monthLength indexes a table with it.
  bool valid = tm.tm_mon >= 0 && tm.tm_mon <= 11 && tm.tm_mday >= 1 &&
               static_cast<unsigned>(tm.tm_mday) <= monthLength(1900 + tm.tm_year, tm.tm_mon + 1) &&
               tm.tm_hour <= 23 && tm.tm_min <= 59 && tm.tm_sec <= 59;
  if (!valid) return RC_OK;
  time_t t = std::mktime(&tm);
  if (t == static_cast<time_t>(-1)) return RC_OK;
  psFileTime ft = unixToFileTime(static_cast<int64_t>(t));
  for (size_t at : {size_t{33}, size_t{41}, size_t{49}}) {
    // Low half first, then the high half, each little-endian, which together make one 8-byte
    // little-endian value.
    putU32LE(attrPart + at, static_cast<uint32_t>(ft));
    putU32LE(attrPart + at + 4, static_cast<uint32_t>(ft >> 32));
  }
  return RC_OK;
}

// ---- Arithmetic and comparison ----

bool qsDateIsLeapYear(uint32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int qsDateCompare(const qsDate* a, const qsDate* b) {
  const uint32_t fa[] = {qsDateYear(a), a->mon, a->day, a->hour, a->min, a->sec};
  const uint32_t fb[] = {qsDateYear(b), b->mon, b->day, b->hour, b->min, b->sec};
  // The first differing field decides, from year down to second. The zero date therefore sorts
  // first, and the maximum date after dates of any smaller year.
  for (int i = 0; i < 6; ++i) {
    if (fa[i] != fb[i]) return fa[i] < fb[i] ? -1 : 1;
  }
  return 0;
}

// 1 March 2024 has day of the year 60 + 1 = 61 and packs to 0x07E8003D. These numbers sort like
// dates, but their difference is not a count of days across a year's end. The day itself is not
// checked.
uint32_t qsDateDayNumber(const qsDate* d) {
  if (d->mon < 1 || d->mon > 12) return 0;
  uint32_t year = qsDateYear(d);
  uint32_t yday = kCumulativeDays[qsDateIsLeapYear(year) ? 1 : 0][d->mon - 1] + d->day;
  return (year << 16) | yday;
}

void qsDateFromDayNumber(uint32_t dayNumber, qsDate* d) {
  uint32_t year = dayNumber >> 16;
  uint32_t yday = dayNumber & 0xFFFF;
  // Year 2023 with day 400 exceeds 365, so it becomes day 35 of 2024; 31 of those are January,
  // which leaves 4 February.
  while (yday > yearLength(year)) {
    yday -= yearLength(year);
    ++year;
  }
  int leap = qsDateIsLeapYear(year) ? 1 : 0;
  unsigned month = 1;
  while (month < 12 && kCumulativeDays[leap][month] < yday) ++month;
  qsDateSetYear(d, static_cast<uint16_t>(year));
  d->mon = static_cast<uint8_t>(month);
  d->day = static_cast<uint8_t>(yday - kCumulativeDays[leap][month - 1]);
}

namespace {

// Days since 1970 of the date's year and day of the year.
int64_t absoluteDay(const qsDate* d) {
  uint32_t dn = qsDateDayNumber(d);
  return daysFromCivil(dn >> 16, 1, 1) + static_cast<int64_t>(dn & 0xFFFF) - 1;
}

}  // namespace

int qsDateAddDays(const qsDate* source, int32_t n, qsDate* result) {
  if (n < 0 || source->mon < 1 || source->mon > 12) return RC_INVALID_PARM;
  // Counted in whole days, not in the packed number, so that large shifts
  // cannot carry the day of the year into the year.
  int64_t y = 0;
  unsigned m = 0, dd = 0;
  // The day is computed before result is written, so source and result may be the same object. 30
  // January 2024 plus 31 days is day 61 of the year, 1 March.
  civilFromDays(absoluteDay(source) + n, &y, &m, &dd);
  // The year must fit the two bytes of qsDate; a shift beyond 65535 also fails and leaves result
  // untouched.
  if (y > 0xFFFF) return RC_INVALID_PARM;
  *result = *source;
  qsDateSetYear(result, static_cast<uint16_t>(y));
  result->mon = static_cast<uint8_t>(m);
  result->day = static_cast<uint8_t>(dd);
  return RC_OK;
}

uint32_t qsDateDiffDays(const qsDate* a, const qsDate* b) {
  uint32_t da = qsDateDayNumber(a);
  uint32_t db = qsDateDayNumber(b);
  // The packed numbers suffice for the order, as the year is in the high bits. The distance needs
  // absoluteDay: from 31 December 2023 to 1 January 2024 it is 1. A return of 0 can mean equal
  // dates, wrong order or an invalid month.
  if (da < db || da == 0 || db == 0) return 0;
  return static_cast<uint32_t>(absoluteDay(a) - absoluteDay(b));
}

// ---- Texts ----

int nlsStrftime(char* buf, size_t size, const char* pattern, const struct tm* tm) {
  if (buf == nullptr || size == 0) return 0;
  std::string out;
  int year = tm->tm_year + 1900;
  for (const char* p = pattern; *p != '\0'; ++p) {
    // A percent sign that ends the pattern is copied like ordinary text.
    if (*p != '%' || p[1] == '\0') {
      out.push_back(*p);
      continue;
    }
    char field[8];
    switch (p[1]) {
      // Adding the modulus and reducing again keeps negative fields non-negative, so each number
      // has its fixed width and fits field: -5 becomes 95 with modulus 100.
      case 'Y': std::snprintf(field, sizeof field, "%04d", ((year % 10000) + 10000) % 10000); break;
      case 'y': std::snprintf(field, sizeof field, "%02d", ((year % 100) + 100) % 100); break;
      case 'm': std::snprintf(field, sizeof field, "%02d", ((tm->tm_mon + 1) % 100 + 100) % 100); break;
      case 'd': std::snprintf(field, sizeof field, "%02d", (tm->tm_mday % 100 + 100) % 100); break;
      case 'H': std::snprintf(field, sizeof field, "%02d", (tm->tm_hour % 100 + 100) % 100); break;
      case 'I': {
        // Hours 0 and 12 are both written as 12; only %p tells them apart.
        int h = tm->tm_hour % 12 == 0 ? 12 : tm->tm_hour % 12;
        std::snprintf(field, sizeof field, "%02d", (h % 100 + 100) % 100);
        break;
      }
      case 'p': copyBounded(field, sizeof field, tm->tm_hour > 11 ? "P.M." : "A.M."); break;
      case 'M': std::snprintf(field, sizeof field, "%02d", (tm->tm_min % 100 + 100) % 100); break;
      case 'S': std::snprintf(field, sizeof field, "%02d", (tm->tm_sec % 100 + 100) % 100); break;
      default:
        // Copies just the percent sign; the next pass copies the letter as text, so an unknown
        // "%j" stays "%j".
        out.push_back(*p);
        continue;
    }
    out += field;
    ++p;
  }
  copyBounded(buf, size, out.c_str());
  // The length as stored: a text that was cut to fit counts as size - 1.
  return static_cast<int>(out.size() < size ? out.size() : size - 1);
}

namespace {

// Date and time texts with the given patterns; the system's formatter for
// fields in range (always, with systemOnly), nlsStrftime for the others.
int formatTexts(const qsDate* d, const NlsFormats& f, bool systemOnly, char* dateBuf,
                char* timeBuf) {
  struct tm tm;
  qsDateToTm(d, &tm);
  if (dateBuf != nullptr) {
    // Each field is tested by itself, so 30 February still goes to strftime; the aim is only to
    // keep it from getting fields outside its ranges.
    bool inRange = qsDateYear(d) <= 9999 && d->mon >= 1 && d->mon <= 12 && d->day >= 1 && d->day <= 31;
    size_t n = 0;
    if (inRange || systemOnly) n = std::strftime(dateBuf, kQsDateTextMax, f.datePattern, &tm);
    // strftime returns 0 when the text does not fit, leaving the buffer contents undefined.
    // nlsStrftime then rewrites it, cut to 14 characters, so the buffer ends up terminated either
    // way.
    if (n == 0) n = static_cast<size_t>(nlsStrftime(dateBuf, kQsDateTextMax, f.datePattern, &tm));
    // At most 8 characters plus two blanks and the terminator make 11 bytes, within the 15 of the
    // buffer.
    if (n <= 8) std::strcat(dateBuf, "  ");
  }
  if (timeBuf == nullptr) return 0;
  bool inRange = d->hour <= 23 && d->min <= 59 && d->sec <= 59;
  size_t n = 0;
  if (inRange || systemOnly) n = std::strftime(timeBuf, kQsDateTextMax, f.timePattern, &tm);
  if (n == 0) n = static_cast<size_t>(nlsStrftime(timeBuf, kQsDateTextMax, f.timePattern, &tm));
  return static_cast<int>(n);
}

}  // namespace

int qsDateFormat(const qsDate* d, char* dateBuf, char* timeBuf) {
  NlsFormats f;
  nlsGetFormats(&f);
  return formatTexts(d, f, false, dateBuf, timeBuf);
}

void qsDateToString(const qsDate* d, char* buf) {
  char date[kQsDateTextMax] = "";
  char time[kQsDateTextMax] = "";
  qsDateFormat(d, date, time);
  // Two texts of up to 14 characters, the blank and the terminator come to exactly the 30 bytes of
  // kQsDateStringMax.
  std::snprintf(buf, kQsDateStringMax, "%s %s", date, time);
}

void qsNativeDateToString(const nativeDate* nd, char* buf) {
  qsDate d;
  qsDateToWire(nd, &d);
  qsDateToString(&d, buf);
}

void fileTimeToText(psFileTime ft, qsChar* buf) {
  if (ft == 0) {
    widenAscii("-", buf);
    return;
  }
  int64_t seconds = 0;
  struct tm tm;
  // A file time that cannot be converted is still shown, as the fallback time, because this
  // function has no way to report failure.
  if (!fileTimeToUnix(ft, &seconds)) seconds = kLocalTimeFallback;
  localTmOrFallback(seconds, &tm);
  qsDate d;
  qsDateFromTm(&tm, &d);
  NlsFormats f;
  nlsGetFormats(&f);
  char date[kQsDateTextMax] = "";
  char time[kQsDateTextMax] = "";
  formatTexts(&d, f, true, date, time);
  char text[kQsFileTimeTextMax];
  std::snprintf(text, sizeof text, "%s %s", date, time);
  widenAscii(text, buf);
}

void qsTimeToTextA(const qsDate* d, char* buf) {
  char sep = nlsTimeSeparator();
  // Modulo 100 holds each field to two digits, so the text is always 8 characters and fits the 9
  // bytes: an hour of 255 is written as 55.
  std::snprintf(buf, kQsTimeTextMax, "%2.2d%c%2.2d%c%2.2d", d->hour % 100, sep, d->min % 100, sep,
                d->sec % 100);
}

void qsTimeToText(const qsDate* d, qsChar* buf) {
  char text[kQsTimeTextMax];
  qsTimeToTextA(d, text);
  widenAscii(text, buf);
}

// ---- Parsing ----

int qsDateParseText(const char* text, qsDate* d, const char* pattern) {
  if (text == nullptr || d == nullptr || pattern == nullptr) return kQsDateInvalid;
  // Notes which of the three numbers in the text is which field. "%d.%m.%Y" sets dayAt 0, monthAt
  // 1 and yearAt 2.
  int yearAt = -1, monthAt = -1, dayAt = -1;
  int conversions = 0;
  for (const char* p = pattern; *p != '\0' && conversions < 3; ++p) {
    if (*p != '%' || p[1] == '\0') continue;
    char c = *++p;
    if (c == 'Y' || c == 'y') yearAt = conversions;
    else if (c == 'm') monthAt = conversions;
    else if (c == 'd') dayAt = conversions;
    ++conversions;
  }
  if (yearAt < 0 || monthAt < 0 || dayAt < 0) return kQsDateInvalid;

  long values[3] = {0, 0, 0};
  const char* rest = nullptr;
  // rest is not examined, so whatever follows the third number is ignored. qsDateIsValid depends
  // on this when it passes a date followed by a time.
  if (scanTriple(text, patternSeparator(pattern, nlsDateSeparator()), values, &rest) < 3) {
    return kQsDateInvalid;
  }
  long year = values[yearAt], month = values[monthAt], day = values[dayAt];
  // Tests the year as typed, before a century is added: 89 passes and becomes 2089, while 1989 is
  // refused.
  if (year < 0 || (year >= 100 && year < 1990) || year > 0xFFFF) return kQsDateInvalid;
  if (year < 90) year += 2000;
  else if (year < 100) year += 1900;
  if (month < 1 || month > 12) return kQsDateInvalid;
  // Uses the completed year, so 29 February is accepted for a typed 24 but not for 23.
  if (day < 1 || day > static_cast<long>(monthLength(static_cast<uint32_t>(year), static_cast<unsigned>(month)))) {
    return kQsDateInvalid;
  }
  // Only year, month and day are set; the caller's time fields remain.
  qsDateSetYear(d, static_cast<uint16_t>(year));
  d->mon = static_cast<uint8_t>(month);
  d->day = static_cast<uint8_t>(day);
  return RC_OK;
}

int qsDateParseText(const qsChar* text, qsDate* d, const char* pattern) {
  std::string mb;
  if (!narrow(text, &mb)) return kQsDateInvalid;
  return qsDateParseText(mb.c_str(), d, pattern);
}

int qsDateParse(const char* text, qsDate* d) {
  if (text == nullptr || d == nullptr) return kQsDateInvalid;
  if (text[0] == '+') {
    long days = 0;
    // The number may carry its own sign, so "+-3" reads as -3 and falls back to today. Text behind
    // the number is ignored.
    if (scanInt(text + 1, &days) == nullptr || days < 0) days = 0;
    qsDate now;
    qsDateNow(&now);
    // A huge N is held to INT32_MAX, which leads past year 65535; the addition then fails and
    // today is returned.
    if (qsDateAddDays(&now, static_cast<int32_t>(days > INT32_MAX ? INT32_MAX : days), d) != RC_OK) {
      *d = now;
    }
    return RC_OK;
  }
  NlsFormats f;
  nlsGetFormats(&f);
  return qsDateParseText(text, d, f.datePattern);
}

int qsDateParse(const qsChar* text, qsDate* d) {
  std::string mb;
  if (!narrow(text, &mb)) return kQsDateInvalid;
  return qsDateParse(mb.c_str(), d);
}

int qsTimeParseText(qsDate* d, const char* text, const char* pattern) {
  if (text == nullptr || d == nullptr || pattern == nullptr) return kQsDateInvalid;
  int hourAt = -1, minuteAt = -1, secondAt = -1;
  bool twelveHour = false, amPm = false;
  // conversions counts every field including %p, numberAt only those that stand for a number, so
  // the indexes match the values from scanTriple. "%I:%M:%S %p" gives 0, 1 and 2.
  int conversions = 0, numberAt = 0;
  for (const char* p = pattern; *p != '\0' && conversions < 4; ++p) {
    if (*p != '%' || p[1] == '\0') continue;
    char c = *++p;
    ++conversions;
    switch (c) {
      case 'I': twelveHour = true; hourAt = numberAt++; break;
      case 'H': hourAt = numberAt++; break;
      case 'M': minuteAt = numberAt++; break;
      case 'S': secondAt = numberAt++; break;
      case 'p': amPm = true; break;
      default: break;
    }
  }
  if (twelveHour != amPm) return kQsTimeBadPattern;
  if (hourAt < 0 || hourAt > 2 || minuteAt < 0 || minuteAt > 2 || secondAt < 0 || secondAt > 2) {
    return kQsDateInvalid;
  }

  NlsFormats f;
  nlsGetFormats(&f);
  const char* am = f.amText[0] != '\0' ? f.amText : "AM";
  const char* pm = f.pmText[0] != '\0' ? f.pmText : "PM";
  char sep = patternSeparator(pattern, f.timeSeparator);

  long values[3] = {0, 0, 0};
  const char* rest = nullptr;
  int n = scanTriple(text, sep, values, &rest);
  std::string suffix;
  // With three numbers, the next word, up to five characters, is the AM or PM text and counts as a
  // fourth item. The 12-hour form requires it, the 24-hour form refuses it: "10:15:30 x" fails
  // with %H.
  if (n == 3) {
    const char* s = rest;
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    size_t len = 0;
    while (s[len] != '\0' && !std::isspace(static_cast<unsigned char>(s[len])) && len < 5) ++len;
    if (len > 0) {
      suffix.assign(s, len);
      ++n;
    }
    if (n != (twelveHour ? 4 : 3)) return kQsDateInvalid;
  } else {
    // Accepts the hour alone, or hour and minute in either order, provided they are the first
    // numbers of the pattern. The missing values are still 0, so "14:30" means 14:30:00.
    bool shortForm = (n == 1 && hourAt == 0) ||
                     (n == 2 && ((hourAt == 0 && minuteAt == 1) || (hourAt == 1 && minuteAt == 0)));
    if (!shortForm) return kQsDateInvalid;
    const char* s = rest;
    // One trailing separator is tolerated, so "14:" reads as 14:00:00. In the 12-hour form all
    // that remains is compared with the AM and PM texts, so "8PM" and "8:PM" both match "PM".
    if (*s != '\0' && *s == sep) ++s;
    if (twelveHour) {
      suffix = s;
    } else if (*s != '\0') {
      return kQsDateInvalid;
    }
  }
  bool isPm = false;
  if (twelveHour) {
    if (equalsIgnoringCase(suffix.c_str(), pm)) isPm = true;
    else if (!equalsIgnoringCase(suffix.c_str(), am)) return kQsDateInvalid;
  }
  long hour = values[hourAt], minute = values[minuteAt], second = values[secondAt];
  // The hour is checked as typed, before the conversion to 24 hours; afterwards 0 and 13 would
  // look valid in the 12-hour form.
  if (twelveHour ? (hour < 1 || hour > 12) : (hour < 0 || hour > 23)) return kQsDateInvalid;
  if (minute < 0 || minute > 59 || second < 0 || second > 59) return kQsDateInvalid;
  // 8 PM becomes 20, 12 PM stays 12 and 12 AM becomes 0.
  if (twelveHour) {
    if (isPm && hour < 12) hour += 12;
    else if (!isPm && hour == 12) hour = 0;
  }
  d->hour = static_cast<uint8_t>(hour);
  d->min = static_cast<uint8_t>(minute);
  d->sec = static_cast<uint8_t>(second);
  return RC_OK;
}

int qsTimeParseText(qsDate* d, const qsChar* text, const char* pattern) {
  std::string mb;
  if (!narrow(text, &mb)) return kQsDateInvalid;
  return qsTimeParseText(d, mb.c_str(), pattern);
}

int qsTimeParse(const char* text, qsDate* d) {
  NlsFormats f;
  nlsGetFormats(&f);
  return qsTimeParseText(d, text, f.timePattern);
}

int qsTimeParse(const qsChar* text, qsDate* d) {
  std::string mb;
  if (!narrow(text, &mb)) return kQsDateInvalid;
  return qsTimeParse(mb.c_str(), d);
}

// Writes the date as text and parses it back, so the parser's rules decide: 30 February is written
// out but then fails the month length. The outcome depends on the pattern too: 1985 fails with %Y,
// but with %y its 85 is read as 2085 and passes.
bool qsDateIsValid(const nativeDate* nd) {
  char text[kQsDateStringMax];
  qsNativeDateToString(nd, text);
  NlsFormats f;
  nlsGetFormats(&f);
  qsDate parsed;
  qsDateSetZero(&parsed);
  if (qsDateParseText(text, &parsed, f.datePattern) != RC_OK) return false;
  // The parser stopped after the date, so the time fields need their own check.
  return nd->hour <= 23 && nd->min <= 59 && nd->sec <= 59;
}

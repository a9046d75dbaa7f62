// Dates and times of the client: the 7-byte qsDate of verbs and records,
// its conversions from and to the system's time forms, day arithmetic,
// texts in the national patterns (natfmt.h) and parsing of typed dates.
//
// Thread-safety: every function is reentrant; the texts and parsers read
// the national format state as it stands at the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "common/string/qschar.h"

// The wire and record form, 7 bytes: year (u16 big-endian), month 1-12,
// day 1-31, hour 0-23, minute 0-59, second 0-59. All bytes 0 is "no date";
// year 0xFFFF with all other bytes 0 is the maximum date.
struct qsDate {
  uint8_t year[2];  // big-endian
  uint8_t mon;
  uint8_t day;
  uint8_t hour;
  uint8_t min;
  uint8_t sec;
};
static_assert(sizeof(qsDate) == 7, "qsDate is the 7-byte wire form");

constexpr size_t kQsDateBytes = 7;

// The same fields with the year in the processor's order.
struct nativeDate {
  uint16_t year;
  uint8_t mon;
  uint8_t day;
  uint8_t hour;
  uint8_t min;
  uint8_t sec;
};

// A Windows system time: calendar fields, month 1-12, day of week 0 Sunday.
struct psSystemTime {
  uint16_t year;
  uint16_t month;
  uint16_t dayOfWeek;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};

// File times count 100-nanosecond ticks since 1601-01-01 00:00 UTC.
using psFileTime = uint64_t;

// Size of the date buffer and of the time buffer of qsDateFormat (each
// text at most kQsDateTextMax - 1 characters).
constexpr size_t kQsDateTextMax = 15;
// Size of a buffer that holds any text of qsDateToString or time64ToString.
constexpr size_t kQsDateStringMax = 2 * kQsDateTextMax;
// Size of the buffer of fileTimeToText (wide characters).
constexpr size_t kQsFileTimeTextMax = 2 * kQsDateTextMax;
// Size of the buffer of qsTimeToText and qsTimeToTextA.
constexpr size_t kQsTimeTextMax = 9;

// Return code of the parsers for a text that is no valid date or time.
constexpr int kQsDateInvalid = 2;
// Return code of qsTimeParseText for a pattern that mixes the 12- and
// 24-hour forms.
constexpr int kQsTimeBadPattern = 1;

// ---- Fields ---------------------------------------------------------------

uint16_t qsDateYear(const qsDate* d);
void qsDateSetYear(qsDate* d, uint16_t year);
// Writes the 7 bytes of d to out, field by field.
void qsDateStore(const qsDate* d, uint8_t out[kQsDateBytes]);
// Reads a qsDate from 7 bytes.
void qsDateLoad(const uint8_t in[kQsDateBytes], qsDate* d);

void qsDateSetZero(qsDate* d);
void qsDateSetMax(qsDate* d);

// ---- Conversions ------------------------------------------------------------

// year = tm_year + 1900 (cut to 16 bits), month = tm_mon + 1, then day,
// hour, minute, second.
void qsDateFromTm(const struct tm* tm, qsDate* d);
// The inverse; weekday and year-day 0, daylight-saving flag -1 so that the
// local-time conversion decides it for the date.
void qsDateToTm(const qsDate* d, struct tm* tm);

// Swap the year's byte order, copy the rest.
void qsDateFromWire(const qsDate* wire, nativeDate* nd);
void qsDateToWire(const nativeDate* nd, qsDate* wire);

// The current local time; qsDateNowUs adds the microseconds of the second
// (millisecond resolution).
void qsDateNow(qsDate* d);
void qsDateNowUs(qsDate* d, uint32_t* microseconds);
// The system time: seconds since 1970 and the milliseconds times 1,000.
void psGetTimeUs(int64_t* seconds, uint32_t* microseconds);

// (The time comes from host::clock(), which tests swap.)

// UTC file time to local time. 0; RC_INVALID_PARM (nothing written) when
// the file time cannot be converted.
int qsDateFromFileTime(psFileTime ft, qsDate* d);
// 1601-01-01 (any time of day) is taken as it stands; any other system time
// is converted from UTC to local time first.
void qsDateFromSystemTime(const psSystemTime* st, qsDate* d);
// Broken-down time of the system time's fields (daylight-saving flag -1).
void qsTmFromSystemTime(const psSystemTime* st, struct tm* tm);
// The file time's calendar fields read as local time (daylight saving as
// the zone has it at that date) and counted in seconds since 1970; -1 when
// the file time cannot be converted.
int64_t fileTimeToTime64(psFileTime ft);
// Local time of t as qsDateToString writes it (buf: kQsDateStringMax).
void time64ToString(int64_t t, char* buf);

// Size of the Windows-dependent attribute part that attribFromDosDateTime
// fills.
constexpr size_t kDosAttribPartBytes = 207;

// Fills the attribute part (attrSize at least kDosAttribPartBytes) from the
// DOS attribute byte, time and date of an old client's record: byte 0 = 8,
// bytes 29-32 the attribute byte (u32 little-endian), bytes 33-56 the file
// time (UTC) three times, 57-58 the DOS time, 59-60 the DOS date, the rest 0.
// clientType 14: attribute, time, date at 0, 1, 3 (version below 5) or 1,
// 2, 4; clientType 13: 24, 14, 12 (below 5), record kind (byte 0) 1: 33,
// 23, 21, kind 2: 34, 24, 22; another kind has no DOS fields and leaves all
// but byte 0 zero. 0; RC_INVALID_CLIENT_TYPE (922) for another client type;
// RC_INVALID_PARM when the record is shorter than the fields it must hold
// or the part is too small (the part is then left alone).
int attribFromDosDateTime(uint8_t* attrPart, size_t attrSize, const uint8_t* record,
                          size_t recordLength, int clientType, int version);

// ---- Arithmetic and comparison ------------------------------------------------

// -1, 0 or 1 by year, month, day, hour, minute, second.
int qsDateCompare(const qsDate* a, const qsDate* b);
// Year in the high 16 bits, day of the year (1 for 1 January) in the low;
// 0 when the month is outside 1-12.
uint32_t qsDateDayNumber(const qsDate* d);
// Sets year, month and day from a packed day number whose day of the year
// may exceed its year (it carries into the following years); the time
// fields are left alone.
void qsDateFromDayNumber(uint32_t dayNumber, qsDate* d);
// result = source shifted by n days (n >= 0). 0, or RC_INVALID_PARM for a
// negative n or a source without a valid month (result untouched).
int qsDateAddDays(const qsDate* source, int32_t n, qsDate* result);
// Days from b to a; 0 when a lies before b or either month is outside
// 1-12.
uint32_t qsDateDiffDays(const qsDate* a, const qsDate* b);
// Gregorian leap year.
bool qsDateIsLeapYear(uint32_t year);

// ---- Texts ----------------------------------------------------------------------

// Replaces %Y (year modulo 10,000, 4 digits), %y, %m, %d, %H, %I, %M, %S
// (2 digits, modulo 100) and %p ("P.M." for hours above 11, else "A.M.")
// of pattern with the fields of tm; other text is copied. Writes at most
// size bytes with terminator; returns the text's length.
int nlsStrftime(char* buf, size_t size, const char* pattern, const struct tm* tm);

// Date text (DATEFORMAT pattern) and time text (TIMEFORMAT pattern), each
// into a buffer of kQsDateTextMax; either buffer may be null. A date text
// of 8 characters or fewer gets two blanks appended. Fields outside their
// ranges are written by nlsStrftime. Returns the time text's length (0
// without a time buffer).
int qsDateFormat(const qsDate* d, char* dateBuf, char* timeBuf);
inline int qsDateToText(const qsDate* d, char* dateBuf, char* timeBuf) {
  return qsDateFormat(d, dateBuf, timeBuf);
}
// "<date> <time>" (buf: kQsDateStringMax).
void qsDateToString(const qsDate* d, char* buf);
void qsNativeDateToString(const nativeDate* nd, char* buf);
// "-" for a zero file time, else local "<date> <time>" (buf:
// kQsFileTimeTextMax).
void fileTimeToText(psFileTime ft, qsChar* buf);
// "HH:MM:SS" with the time separator (buf: kQsTimeTextMax).
void qsTimeToText(const qsDate* d, qsChar* buf);
void qsTimeToTextA(const qsDate* d, char* buf);

// ---- Parsing --------------------------------------------------------------------

// Reads a date in the order of pattern's %Y/%y, %m, %d fields, separated by
// the pattern's separator. Years 0-89 are 2000-2089, 90-99 1990-1999, 100 to
// 1989 invalid. Sets year, month and day; 0 or kQsDateInvalid.
int qsDateParseText(const char* text, qsDate* d, const char* pattern);
int qsDateParseText(const qsChar* text, qsDate* d, const char* pattern);
// "+N": today plus N days (time fields from now; no number or a negative
// one is today), always 0; else the DATEFORMAT pattern.
int qsDateParse(const char* text, qsDate* d);
int qsDateParse(const qsChar* text, qsDate* d);
// Reads a time with pattern (%H or %I, %M, %S, %p) and the AM and PM texts
// of the national formats ("AM" and "PM" while those are empty); missing
// trailing fields are 0. Sets hour, minute and second; 0,
// kQsTimeBadPattern or kQsDateInvalid.
int qsTimeParseText(qsDate* d, const char* text, const char* pattern);
int qsTimeParseText(qsDate* d, const qsChar* text, const char* pattern);
// With the TIMEFORMAT pattern.
int qsTimeParse(const char* text, qsDate* d);
int qsTimeParse(const qsChar* text, qsDate* d);
// True when the date's text parses back with the DATEFORMAT pattern and
// hour, minute and second are in range.
bool qsDateIsValid(const nativeDate* nd);

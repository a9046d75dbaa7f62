// Number and size texts: numbers right-aligned in fields with the national
// thousands and decimal separators (NUMBERFORMAT; ',' and '.' until a
// format is applied), byte counts with a unit chosen by size, transfer
// rates, a progress percentage, and sizes typed with a unit letter.
//
// A number field is a text of `width` characters including its terminator,
// blank-filled, the number right-aligned in the first width - 1; formatters
// return a pointer to the number's first character within it. All
// functions are re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

// Errors numFormatDigits stores in the field's first character.
enum : int {
  NUM_ERR_NULL_TEXT = 1,
  NUM_ERR_TEXT_TOO_LONG = 2,
  NUM_ERR_WIDTH = 4,
  NUM_ERR_NO_FIT = 16,
};
constexpr size_t NUM_DIGITS_MAX = 71;
constexpr int NUM_FIELD_WIDTH = 35;
constexpr size_t NUM_THROUGHPUT_CHARS = 34;

// Lays out a digit text (an optional "-" and at most 71 characters) with
// `decimals` decimals into field (width characters). The number's start,
// or null with the error sum (or 16) in field[0].
qsChar* numFormatDigits(const qsChar* digits, qsChar* field, int width, int decimals);

// A signed or unsigned value in a field of `width`: formatted in a field
// of 35, of which a narrower width keeps the last characters and a wider
// one gets blanks in front. Null for a null buffer, a width below 2, or a
// number that does not fit the width.
qsChar* numFormatIntW(int32_t value, qsChar* buf, int width, int decimals);
char* numFormatInt(int32_t value, char* buf, int width, int decimals);
qsChar* numFormatFieldW(uint32_t value, qsChar* buf, int width, int decimals);
char* numFormatField(uint32_t value, char* buf, int width, int decimals);

// The 64-bit value (high:low) in decimal with thousands separators; buf
// (bufLen, at most 255, characters) or null when too short.
char* numFormatU64(uint32_t low, uint32_t high, char* buf, size_t bufLen);
qsChar* numFormatU64W(uint32_t low, uint32_t high, qsChar* buf, size_t bufLen);

// A byte count with its unit (messages 15016-15019, 15178, 15179; empty
// without a repository), "number unit" right-aligned in width - 1
// characters of buf (width characters); returns the text without its
// leading blanks.
char* numFormatSize(uint32_t low, uint32_t high, char* buf, int width);
qsChar* numFormatNlsU64W(uint32_t low, uint32_t high, qsChar* buf, int width);

// Kilobytes per second with two decimals ("0.00" for time 0), cut to
// bufLen - 1 characters; the multibyte form fills 34 characters.
qsChar* numFormatThroughputW(uint32_t low, uint32_t high, double micros, qsChar* buf, size_t bufLen);
char* numFormatThroughput(uint32_t low, uint32_t high, double micros, char* buf);
// (bytes / 1,024) / (micros / 1,000,000); 0 for time 0.
double numThroughputKBps(uint64_t bytes, double micros);

// sin(min(max(done, 0), total) / total * 1.57) * 100, truncated; 0 for a
// total of 0 or less.
int numProgressPercent(double done, double total);

// A size with an optional unit letter (B K M G T P E, any case; the number
// decimal, 0x hexadecimal or 0 octal). 0, or 109 (and 0 stored for a value
// that overflows with its unit); the wide form 102 without memory.
int numParseSize(const char* text, uint64_t* out);
int numParseSizeW(const qsChar* text, uint64_t* out);

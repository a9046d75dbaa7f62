// The masked formatter: one wide format, wide and multibyte arguments.
//
// Formats are UTF-16 texts with printf conversions. Within a format, %s and
// %c take a wide argument (const qsChar* / qsChar), %hs and %hc a multibyte
// one (const char* in the process's multibyte text, UTF-8 / char); %ls, %lc,
// %ws and %wc are wide as well, %S and %C multibyte. Numbers take the usual
// length modifiers (hh h l ll j z t L, and I64 I32 I for 64-bit, 32-bit
// and size arguments). %n is accepted for its argument but writes nothing.
//
// The argument mask says, conversion by conversion, which string and
// character arguments are wide: bit i (bit 0 first) belongs to the i-th
// conversion of the format from the left, and every "%" sequence counts,
// "%%" included. A set bit means wide (or not a string at all), a clear bit
// on an s or c conversion means multibyte. kPkAllWide marks every argument
// wide, kPkAllMultibyte every string and character argument multibyte.
// Conversions past the 32nd take wide arguments.
//
// Thread-safety: all functions are reentrant.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/string/qschar.h"

constexpr uint32_t kPkAllWide = 0xFFFFFFFFu;
constexpr uint32_t kPkAllMultibyte = 0;

// Formats into buf, which the caller sizes (it is not bounded) and which
// receives a terminator. Returns the characters written without the
// terminator; 0 when the rewritten format cannot be allocated (buf then
// holds an empty text); -1 for a null buf or format.
int pkSprintf(uint32_t mask, qsChar* buf, const qsChar* format, ...);
int pkVsprintf(uint32_t mask, qsChar* buf, const qsChar* format, va_list args);

// As pkSprintf, writing at most size characters including the terminator;
// the text is cut to fit. Returns the length the whole text would have (as
// snprintf does), 0 when the format cannot be allocated, -1 for a null
// format or a null buf with a non-zero size.
int pkSnprintf(uint32_t mask, qsChar* buf, size_t size, const qsChar* format, ...);
int pkVsnprintf(uint32_t mask, qsChar* buf, size_t size, const qsChar* format, va_list args);

// Formats and writes the text to standard output, or to stream, through
// pkFputws (so the console and log code-page settings apply). Return the
// characters formatted; pkFprintf answers -1 for a null stream, both 0 when
// the format cannot be allocated.
int pkPrintf(uint32_t mask, const qsChar* format, ...);
int pkFprintf(uint32_t mask, FILE* stream, const qsChar* format, ...);
int pkVfprintf(uint32_t mask, FILE* stream, const qsChar* format, va_list args);

// Copies format, inserting "h" before the letter of every s or c conversion
// whose bit in invertedMask is set (the caller has already inverted the
// argument mask: set = multibyte). Returns a new tracked block (MEM_FREE it)
// or null when it cannot be allocated or format is null. The copy has room
// for every conversion of the format.
qsChar* pkRewriteFormat(uint32_t invertedMask, const qsChar* format);

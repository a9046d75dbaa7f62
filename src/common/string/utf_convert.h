// UTF-16 <-> UTF-8 conversion of buffers with explicit ends, resumable:
// the source and target positions are advanced past what was converted.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

enum : int {
  UTF_OK = 0,            // the whole source was converted
  UTF_SOURCE_PARTIAL = 1,  // the source ends inside a sequence
  UTF_TARGET_FULL = 2,   // the next character does not fit the target
};

// A surrogate pair becomes one 4-byte sequence; an unpaired surrogate (also
// one at the source end) is encoded as it stands (3 bytes). Stops with
// UTF_TARGET_FULL, *src at the character that did not fit.
int utf16ToUtf8(const qsChar** src, const qsChar* srcEnd, uint8_t** dst,
                uint8_t* dstEnd);

// The lead byte gives the number of continuation bytes (5- and 6-byte forms
// are accepted); a sequence running past srcEnd stops with
// UTF_SOURCE_PARTIAL, *src at its lead byte. Invalid input never swallows a
// following character: a byte that should continue a sequence and does not
// ends the sequence (which becomes U+FFFD) and is read anew as a lead; a
// stray continuation byte, the bytes FE and FF and overlong forms become
// U+FFFD. Encoded surrogates pass as they stand (utf16ToUtf8 writes them).
// Code points above U+FFFF become surrogate pairs, above U+10FFFF U+FFFD.
// Stops with UTF_TARGET_FULL when the target is full.
int utf8ToUtf16(const uint8_t** src, const uint8_t* srcEnd, qsChar** dst,
                qsChar* dstEnd);

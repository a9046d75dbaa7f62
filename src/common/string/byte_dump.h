// A hex and character dump of bytes for traces and diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/string/qschar.h"

enum : int {
  DUMP_EBCDIC = 0,    // each byte through the EBCDIC-to-ASCII table
  DUMP_RAW = 1,       // the byte itself
  DUMP_HEX = 2,       // "%.2X"
  DUMP_HEX_SPACED = 3,  // "%.2X", a blank every 4 bytes, a new line every 32
  DUMP_PRINTABLE = 4,   // the byte when printable, else "."
};

// The EBCDIC-to-ASCII table of mode DUMP_EBCDIC.
extern const uint8_t kEbcdicToAscii[256];

// The text of byte i of bytes in the given mode, with the blank and line
// feed that precede it in DUMP_HEX_SPACED, into out (terminated). Answers
// its length: 1 in the two character modes even for a zero byte, so a dump
// of n bytes in DUMP_HEX_SPACED is 2n + (n-1)/4 + (n-1)/32 characters.
// Unknown modes render as DUMP_PRINTABLE. Every dump of bytes (files, wide
// buffers, the trace) is built from this one rendering.
size_t qsDumpByte(const uint8_t* bytes, size_t i, int mode, char out[5]);

// Writes len bytes to out in the given mode (unknown modes as
// DUMP_PRINTABLE). Pumps the GUI after every byte.
void qsDumpBytes(FILE* out, const uint8_t* bytes, size_t len, int mode);
// The same into dst of cap characters, always terminated (cut to fit).
// Returns the characters written.
size_t qsDumpBytesW(qsChar* dst, size_t cap, const uint8_t* bytes, size_t len,
                    int mode);

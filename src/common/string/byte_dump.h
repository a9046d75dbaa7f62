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

// Writes len bytes to out in the given mode (unknown modes as
// DUMP_PRINTABLE). Pumps the GUI after every byte.
void qsDumpBytes(FILE* out, const uint8_t* bytes, size_t len, int mode);
// The same into dst of cap characters, always terminated (cut to fit).
// Returns the characters written.
size_t qsDumpBytesW(qsChar* dst, size_t cap, const uint8_t* bytes, size_t len,
                    int mode);

// The 8-digit name hash that names stored password files.
//
// The name (at most 63 bytes are used; the block always ends in zeros) is
// copied into a 64-byte block of zeros, run through the most-significant-
// bit-first CRC-32 from 0xFFFFFFFF with the historic split-table step (for
// a table index of 0x80 or more, the high-nibble term comes from the low
// table; stored names rest on it), inverted, and written as 8 decimal
// digits, least significant first. Pure and thread-safe.
#pragma once

inline constexpr int kNameHashTextSize = 9;  // 8 digits + terminator

// Writes the hash text of name (multibyte; null hashes as "") into text,
// which holds kNameHashTextSize bytes. Returns text.
char* qsNameHashText(const char* name, char* text);

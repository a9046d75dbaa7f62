// Conversions the protocol code applies to bytes already in a verb or about
// to go into one:
// - single-byte text between ASCII and the host code page (EBCDIC) that
//   servers of character set 22 use, through the two tables of
//   wire_charset.h. The wildcard bytes 0x18 and 0x19 never change. The
//   tables are inverse except for line ends: ASCII 0x0A and 0xB4 both become
//   host 0x15, host 0x15 and 0x25 both become ASCII 0x0A;
// - UCS-2 text (zero-terminated 16-bit units) between the machine's order
//   and the big-endian order of the client-to-client protocol and the verb
//   trace.
// All work in place and keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

// With charSet 22 every byte but the wildcards goes through the table;
// with any other code the buffer stays as it is.
void cvtAsciiToHost(int charSet, uint8_t* buffer, size_t length);
void cvtHostToAscii(int charSet, uint8_t* buffer, size_t length);

// The text, terminator included, rewritten in big-endian order.
void ucsToBigEndian(char16_t* text);
// A text received big-endian, rewritten in the machine's order up to its
// zero unit.
void ucsFromBigEndian(char16_t* text);
// The two bytes of every unit before the zero unit exchanged.
void ucsSwapBytes(char16_t* text);

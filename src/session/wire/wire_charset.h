// Character sets of verb text: the session's server character set (byte
// attribute charSet) is CS_ASCII (21, text in the client's code page) or
// EBCDIC (22). Text to an EBCDIC server goes through kAsciiToEbcdic, text
// from it through kEbcdicToAscii, byte for byte in place; the wildcard
// bytes 0x18 and 0x19 never change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/byte_dump.h"  // kEbcdicToAscii

extern const uint8_t kAsciiToEbcdic[256];

// The wildcard bytes of query fields ('*' and '?').
constexpr uint8_t WIRE_MANY_WILDCARD = 0x18;
constexpr uint8_t WIRE_ONE_WILDCARD = 0x19;

// Converts length bytes in place from the source to the target set (21 or
// 22). Equal sets do nothing; an unknown set is traced and leaves the
// bytes as they are.
void cuConvertCharSet(int sourceSet, int targetSet, uint8_t* bytes, size_t length);

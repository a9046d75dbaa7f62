// Variable fields of a verb: the 4-byte descriptors in the fixed part
// (16-bit big-endian offset from the start of the data area, 16-bit
// big-endian length) and the checked reader every parser uses.
#pragma once

#include <cstdint>

// Writes the running offset and the length into the descriptor and adds
// the length to the running offset.
void cuSetVerbFieldDesc(uint8_t* descriptor, uint16_t* runningOffset, uint16_t length);
// Reads both values; answers the offset.
uint16_t cuGetVerbFieldDesc(const uint8_t* descriptor, uint16_t* length, uint16_t* offset);

// The bytes of the variable field whose descriptor lies at descOffset of a
// received verb of verbLength bytes with the given fixed length. 0 with
// *field and *length set, or 136 (traced "<parser>: Invalid field(s) in a
// verb\n" when parser is given) when the descriptor lies outside the fixed
// part, the field's bytes lie outside the verb, or its length exceeds
// capacity. The length from the wire is checked before anything is copied.
int cuGetCheckedField(const uint8_t* verb, uint32_t verbLength, uint32_t fixedLength,
                      uint32_t descOffset, uint32_t capacity, const uint8_t** field,
                      uint16_t* length, const char* parser);

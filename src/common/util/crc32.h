// The two CRC-32 forms of the client. Neither inverts before or after: the
// caller chooses the starting value and keeps the running value.
//
//   crc32Update:   polynomial 0x04C11DB7, most significant bit first, no
//                  reflection (verbs and caches). Started from 0xFFFFFFFF it
//                  gives CRC-32/MPEG-2 ("123456789" -> 0x0376E6E7).
//   qsCrc32Update: the reflected polynomial 0xEDB88320 (file data). Started
//                  from 0xFFFFFFFF and inverted by the caller it gives the
//                  standard CRC-32 ("123456789" -> 0xCBF43926).
//
// Both are pure and thread-safe; results equal the byte-at-a-time
// definitions exactly.
#pragma once

#include <cstddef>
#include <cstdint>

// Updates *crc over length bytes of data. Answers 0; 1 for null data or a
// null crc, 2 for a length below 1 (*crc untouched in both cases).
int crc32Update(const void* data, int64_t length, uint32_t* crc);

// *result = reflected CRC of length bytes of data from start. Answers 0;
// 1 for null data with a length above 0 or a null result (*result untouched).
int qsCrc32Update(const void* data, size_t length, uint32_t* result,
                  uint32_t start);

// Entry i of the most-significant-bit-first table (i in the top byte shifted
// through eight steps). Shared with the name hash.
uint32_t crc32MsbTableEntry(unsigned index);

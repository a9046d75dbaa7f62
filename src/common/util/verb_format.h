// The verb: the frame of everything the client and a server (or storage
// agent, peer client, the embedded virtual server, a trace controller) say
// to each other. All multi-byte numbers are big-endian.
//
// Basic header (every verb):
//   0  2  length     total length of the verb, header included; 0 in an
//                    extended verb
//   2  1  verb type  the verb code for codes up to 0xFF; 8 marks an
//                    extended verb
//   3  1  magic      always 0xA5
// Extended header (verb type 8), behind the basic header:
//   4  4  verb code  (codes above 0xFF)
//   8  4  length     total length, both headers included
//
// The fixed part starts behind the header (4 or 12) and ends at the verb's
// fixed length from the catalogue (header included); extended verbs begin
// their fixed part with a version field. The data area follows the fixed
// part and holds the variable fields, each addressed by a descriptor in the
// fixed part:
//   0  2  offset     from the start of the data area
//   2  2  length     in bytes (0: empty field)
// A verb's total length is its fixed length plus the data-area bytes used.
//
// CRC verb (code 0x30000, extended, fixed length 21), sent just before the
// verb it protects:
//   12  1  crcVer       0
//   13  4  crcValue     crc32Update over the whole protected verb, from 0
//   17  4  vbFollowing  the code of the protected verb
//
// The helpers below are pure; the caller guarantees the header's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/byte_order.h"

constexpr uint8_t VERB_MAGIC = 0xA5;
constexpr uint8_t VERB_TYPE_EXTENDED = 8;

constexpr uint32_t VERB_HDR_LENGTH = 0;
constexpr uint32_t VERB_HDR_TYPE = 2;
constexpr uint32_t VERB_HDR_MAGIC = 3;
constexpr uint32_t VERB_HDR_EXT_CODE = 4;
constexpr uint32_t VERB_HDR_EXT_LENGTH = 8;

constexpr uint32_t VERB_BASIC_HEADER_LEN = 4;
constexpr uint32_t VERB_EXT_HEADER_LEN = 12;
// Codes up to this value travel in the basic header.
constexpr uint32_t VERB_MAX_BASIC_CODE = 0xFF;

// Received verbs: at most 32 KB, or 1 MB on a connection with large buffers.
constexpr uint32_t VERB_MAX_LEN = 32768;
constexpr uint32_t VERB_MAX_LEN_LARGE = 1048576;
// A send buffer holds the largest verb (1 MB of data) plus 8 bytes.
constexpr uint32_t VERB_BUFFER_LEN = 1048584;

// Variable-field descriptor.
constexpr uint32_t VERB_DESC_LEN = 4;

// CRC verb.
constexpr uint32_t VERB_CRC_CODE = 0x30000;
constexpr uint32_t VERB_CRC_LEN = 21;
constexpr uint32_t VERB_CRC_VER = 12;
constexpr uint32_t VERB_CRC_VALUE = 13;
constexpr uint32_t VERB_CRC_FOLLOWING = 17;

// Header length of a verb whose type byte is `type`.
inline uint32_t verbHeaderLenOfType(uint8_t type) {
  return type == VERB_TYPE_EXTENDED ? VERB_EXT_HEADER_LEN : VERB_BASIC_HEADER_LEN;
}
// The header needs 4 bytes, or 12 for type 8.
inline uint32_t verbHeaderLen(const uint8_t* verb) {
  return verbHeaderLenOfType(verb[VERB_HDR_TYPE]);
}
inline uint32_t verbCode(const uint8_t* verb) {
  return verb[VERB_HDR_TYPE] == VERB_TYPE_EXTENDED ? getU32BE(verb + VERB_HDR_EXT_CODE)
                                                   : verb[VERB_HDR_TYPE];
}
inline uint32_t verbLength(const uint8_t* verb) {
  return verb[VERB_HDR_TYPE] == VERB_TYPE_EXTENDED ? getU32BE(verb + VERB_HDR_EXT_LENGTH)
                                                   : getU16BE(verb + VERB_HDR_LENGTH);
}
inline uint8_t verbMagic(const uint8_t* verb) { return verb[VERB_HDR_MAGIC]; }

// Header length for a code: 4 up to 0xFF, else 12.
inline uint32_t verbHeaderLenOfCode(uint32_t code) {
  return code <= VERB_MAX_BASIC_CODE ? VERB_BASIC_HEADER_LEN : VERB_EXT_HEADER_LEN;
}

// Writes the header of a verb of `code` and `totalLength` bytes: basic for
// codes up to 0xFF (the length's low 16 bits), else extended. Builders
// write it last, once the length is known.
inline void verbPutHeader(uint8_t* verb, uint32_t code, uint32_t totalLength) {
  if (code <= VERB_MAX_BASIC_CODE) {
    putU16BE(verb + VERB_HDR_LENGTH, totalLength);
    verb[VERB_HDR_TYPE] = static_cast<uint8_t>(code);
  } else {
    putU16BE(verb + VERB_HDR_LENGTH, 0);
    verb[VERB_HDR_TYPE] = VERB_TYPE_EXTENDED;
    putU32BE(verb + VERB_HDR_EXT_CODE, code);
    putU32BE(verb + VERB_HDR_EXT_LENGTH, totalLength);
  }
  verb[VERB_HDR_MAGIC] = VERB_MAGIC;
}

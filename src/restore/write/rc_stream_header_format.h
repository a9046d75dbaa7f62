// The stream header at the start of an object's restored data: it says
// whether the bytes behind it are compressed and how they are enciphered.
// The restore writer (rc_write.h) reads it; it may arrive split over data
// verbs, cut anywhere.
//
// First data byte with its high bit clear: that byte is the whole header
// (1 byte); non-zero means LZW-compressed, there is no encryption.
//
// First data byte with its high bit set: a header of 10 bytes.
//   0  1  marker      high bit set
//   1  1  version     2 or 3
//   2  1  compression non-zero: compressed
//   3  1  encryption  0 none, else the cipher's algorithm code (129 DES-56,
//                     130 AES-128); bit 0x80 marks enciphered data
//   4  1  build       version 3 only (0 in version 2)
//   5  1  mod         version 3 only (0 in version 2); 1 and above: the
//                     object's data stream, when it has any byte, ends
//                     with its check block (fileio/stream/sdb_format.h),
//                     and one that ends without it is not restored
//   6  4  check       the key check value of the first 10 plain bytes:
//                     big-endian in version 3; in version 2 the four bytes
//                     are taken in their stored order (as a little-endian
//                     machine read them)
#pragma once

#include <cstdint>

namespace rcfdb {

constexpr uint8_t kMarkerBit = 0x80;
constexpr uint32_t kShortLength = 1;
constexpr uint32_t kLongLength = 10;

constexpr uint32_t kVersion = 1;
constexpr uint32_t kCompression = 2;
constexpr uint32_t kEncryption = 3;
constexpr uint32_t kBuild = 4;
constexpr uint32_t kMod = 5;
constexpr uint32_t kCheck = 6;

// From this modification level on the stream ends with its check.
constexpr uint8_t kModChecked = 1;

constexpr uint8_t kVersion2 = 2;
constexpr uint8_t kVersion3 = 3;

// Bit of the encryption byte that marks enciphered data.
constexpr uint8_t kEncryptedBit = 0x80;

}  // namespace rcfdb

// The header in normalised form, whichever form it came in.
struct rcStreamHeader {
  uint8_t version;      // 0 for the 1-byte form
  uint8_t compression;  // non-zero: compressed
  uint8_t encryption;   // 0 none, else the cipher's algorithm code
  uint8_t build;
  uint8_t mod;
  uint32_t check;       // key check value
};

// Normalises a whole 10-byte header (raw[0] has the marker bit). 0, or 150
// (RC_UNKNOWN_BLOCK) for a version other than 2 or 3.
int rcNormaliseStreamHeader(const uint8_t raw[rcfdb::kLongLength], rcStreamHeader* out);

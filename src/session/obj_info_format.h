// The attribute block every stored object carries (the objInfo and
// baseObjInfo fields of query replies and restore verbs), written by the
// client that stored the object. Integers big-endian.
//
// Major version 1 or 2 (old form):
//    0  1  major version
//    1  1  length of the dependent part (n)
//    2  1  operating-system byte
//    3  1  file-system byte
//    4  4  object size (the high half is 0)
//    8  2  type word
//   10  n  dependent part
//
// Major version 5 to 8 (versions 5 and 6 end the header at 20); a block of
// a later major version is read as far as byte 15:
//    0  1  major version            8  4  object size, high half
//    1  1  minor version           12  4  object size, low half
//    2  1  offset of the dependent 16  2  type word
//          part from the block start 18  1  flag byte 1
//    3  2  length of the dependent 19  1  flag byte 2
//          part                    20  1  build (major 7 and later)
//    5  1  operating-system byte   21  1  bit 7 attributes only, bits 0-6
//    6  1  file-system byte               modification level (7 and later)
//    7  1  client type that stored the object
//
// After the dependent part come the case maps of hl and ll: a length byte
// for the hl map (255: a 32-bit length follows, the map then starts five
// bytes in), the hl map, and the ll map up to the end of the block.
//
// Flag byte 1: bit 0 -> Attrib flag 0x100, bit 1 0x200, bit 2 0x400, bits
// 3-4 the migration state (0x1800), bit 5 compressed 0x2000, bit 6 0x4000
// (major 7-8), bit 7 encrypted 0x8000 (major 7-8, minor 9 or more). Flag
// byte 2 (major 7-8, minor 9 or more): bit 0 0x10000, bit 1 AES-128
// 0x20000 (else DES-56), bit 2 real file-space name in hl 0x40000, bit 3
// 0x80000.
#pragma once

#include <cstddef>
#include <cstdint>

namespace objinfo {

constexpr size_t kOldHeader = 10;
constexpr size_t kHeader56 = 20;
constexpr size_t kHeader78 = 22;
constexpr size_t kNewerReadBytes = 16;  // what is read of a block of a later major

constexpr size_t kMajor = 0;
constexpr size_t kMinor = 1;
constexpr size_t kDepOffset = 2;
constexpr size_t kDepLength = 3;
constexpr size_t kOs = 5;
constexpr size_t kFs = 6;
constexpr size_t kClient = 7;
constexpr size_t kSizeHi = 8;
constexpr size_t kSizeLo = 12;
constexpr size_t kType = 16;
constexpr size_t kFlags1 = 18;
constexpr size_t kFlags2 = 19;
constexpr size_t kBuild = 20;
constexpr size_t kModLevel = 21;

constexpr size_t kOldDepLength = 1;
constexpr size_t kOldOs = 2;
constexpr size_t kOldFs = 3;
constexpr size_t kOldSize = 4;
constexpr size_t kOldType = 8;

constexpr uint8_t kMapLengthEscape = 255;
constexpr uint8_t kAttrOnlyBit = 0x80;
constexpr uint8_t kModMask = 0x7F;

// The dependent part a block may carry: what the local record holds.
constexpr size_t kDepMax = 207;
// The minor version from which flag byte 2 and the encryption bit travel.
constexpr uint8_t kMinorEncryption = 9;

// Attrib flag bits the block decides.
enum : uint32_t {
  kFlagOldForm = 0x40,
  kFlag100 = 0x100,
  kFlag200 = 0x200,
  kFlag400 = 0x400,
  kFlagMigrMask = 0x1800,
  kFlagCompressed = 0x2000,
  kFlag4000 = 0x4000,
  kFlagEncrypted = 0x8000,
  kFlag10000 = 0x10000,
  kFlagAes = 0x20000,
  kFlagRealFsInHl = 0x40000,
  kFlag80000 = 0x80000,
};

}  // namespace objinfo

// The attribute block (object information) every stored object carries:
// the objInfo field of insert and update verbs, of query replies and of
// restore verbs. The client that stores an object writes it; the server
// keeps it and returns it unchanged. Integers big-endian.
//
// A block is a header, the dependent part (its layouts by version in
// attrib_wire_format.h) and, in blocks of other clients, two case maps.
//
// Header of majors 5 to 8 (majors 5 and 6 end it at 20; a block of a later
// major is read as far as byte 15):
//    0  1  major version                8  4  object size, high half
//    1  1  minor version               12  4  object size, low half
//    2  1  offset of the dependent     16  2  type word
//          part from the block start   18  1  flag byte 1
//    3  2  length of the dependent     19  1  flag byte 2
//          part                        20  1  build (major 7 and later)
//    5  1  operating-system byte       21  1  bit 7 attributes only, bits
//    6  1  file-system byte                   0-6 modification level
//    7  1  client type that stored the object     (major 7 and later)
//
// Header of majors 1 and 2 (old form):
//    0  1  major version                4  4  object size (32 bits)
//    1  1  length of the dependent      8  2  type word
//          part (n)                    10  n  dependent part
//    2  1  operating-system byte
//    3  1  file-system byte
//
// Majors 3 and 4 (API form only): a 16-bit length at 2, that many bytes
// of object information from 4.
//
// After the dependent part come the case maps of hl and ll: a length byte
// for the hl map (255: a 32-bit length follows, the map starts five bytes
// in), the hl map, and the ll map up to the end of the block. In the old
// form the maps follow the dependent part at 10 + n.
//
// Flag byte 1: bit 0 -> Attrib flag 0x100, bit 1 0x200, bit 2 0x400, bits
// 3-4 the migration state (0x1800), bit 5 compressed 0x2000, bit 6 0x4000
// (major 7-8), bit 7 encrypted 0x8000 (major 7-8, minor 9 or more). Flag
// byte 2 (major 7-8, minor 9 or more): bit 0 0x10000, bit 1 AES-128
// 0x20000 (else DES-56), bit 2 real file-space name in hl 0x40000, bit 3
// 0x80000. Attrib flag 0x100 does not travel from this client: bit 0 of
// flag byte 1 is always 0 in the blocks it writes.
//
// The block this client writes (attribBlockEncode): major 8, minor 9, the
// dependent part at 22, bytes 3-4 the dependent part's own length (159
// for version 8 with this platform's part behind it, attrib_wire_format.h,
// 149 for version 8 without it and for a group leader's block of version
// 200, L + 5 for a version-101 block of L data bytes, 24 for version 201),
// no case maps; 22 + that length bytes in all. The length is the real one, not a fixed
// 149: a reader finds the case maps behind the dependent part by it and
// refuses a block whose dependent part runs past the block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace attribblock {

// Header lengths.
constexpr size_t kOldHeader = 10;
constexpr size_t kHeader56 = 20;
constexpr size_t kHeader78 = 22;
constexpr size_t kNewerReadBytes = 16;  // what is read of a block of a later major

// Header offsets, majors 5 to 8.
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

// Header offsets, majors 1 and 2.
constexpr size_t kOldDepLength = 1;
constexpr size_t kOldOs = 2;
constexpr size_t kOldFs = 3;
constexpr size_t kOldSize = 4;
constexpr size_t kOldType = 8;

// Majors 3 and 4.
constexpr size_t kApiLength = 2;
constexpr size_t kApiInfo = 4;

// Majors by form.
constexpr uint8_t kMajorOldFirst = 1;
constexpr uint8_t kMajorOldLast = 2;
constexpr uint8_t kMajorApiFirst = 3;
constexpr uint8_t kMajorApiLast = 4;
constexpr uint8_t kMajorFirst = 5;
constexpr uint8_t kMajorWithBuild = 7;
constexpr uint8_t kMajorLast = 8;

// What this client writes.
constexpr uint8_t kMajorThis = 8;
constexpr uint8_t kMinorThis = 9;
constexpr size_t kDepOffsetThis = kHeader78;
// The longest block this client writes: the header and a version-8 part
// with this platform's part behind it.
constexpr size_t kDepMaxThis = 159;
constexpr size_t kMaxBlockThis = kHeader78 + kDepMaxThis;

// Client-type byte: stored by a client of this kind, or by a GUI client.
constexpr uint8_t kClientStoredByThis = 1;
constexpr uint8_t kClientStoredByGui = 2;

constexpr uint8_t kMapLengthEscape = 255;
constexpr size_t kMapLongHeader = 5;
constexpr uint8_t kAttrOnlyBit = 0x80;
constexpr uint8_t kModMask = 0x7F;

// Flag byte 1 as this client writes it: Attrib flag bits 0x200-0x8000;
// flag byte 2: bits 0x10000-0x80000.
constexpr uint8_t kFlags1Sent = 0xFE;
constexpr uint8_t kFlags2Sent = 0x0F;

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

}  // namespace attribblock

// The delta file: a new version of a file described as literal bytes and
// ranges copied from the base version. Written by the block and the byte
// delta, sent in place of the file, read back through the checking reader
// (delta_reader.h) and nothing else.
//
//   header   0xC5 (magic) 0x01 (version)
//   records, the first byte telling the kind:
//     0x00          END: one byte; nothing follows it
//     0x01 - 0x7F   ADD: the byte is the count n; n literal bytes follow
//     0x80 - 0xFF   COPY: bit 7 set, bits 6-5 the form, bits 4-0 the low
//                   five bits of the length; the operands follow, most
//                   significant byte first:
//       form 0  0x80|len&31  offset (2)                     3 bytes
//       form 1  0xA0|len&31  offset (2), len >> 5 (1)       4 bytes
//       form 2  0xC0|len&31  offset (3), len >> 5 (1)       5 bytes
//       form 3  0xE0|len&31  offset (4), len >> 5 (3)       8 bytes
//   A COPY's length is (high length << 5) + (first byte & 31); its offset
//   is a byte position in the base. The new file is every ADD's bytes and
//   every COPY's range of the base, in record order.
//
// The writer's form for offset o and length l (deltaCopyForm): o <= 0xFFFF
// and l < 32: 0; o <= 0xFFFF and l <= 8,191: 1; o <= 0xFFFF: 3; o <=
// 0xFFFFFF and l <= 8,191: 2; else 3. A reader takes every form whatever
// its values. Lengths of 0, offsets of 4 GB and more and lengths above
// 0x1FFFFFFF are never written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace deltafmt {

constexpr uint8_t kMagic = 0xC5;
constexpr uint8_t kVersion = 0x01;
constexpr size_t kHeaderSize = 2;
constexpr uint8_t kEnd = 0x00;
constexpr uint32_t kMaxAdd = 127;
constexpr uint8_t kCopyBit = 0x80;
constexpr uint32_t kMaxCopyLength = 0x1FFFFFFF;
constexpr size_t kMaxCopyRecord = 8;

// The size of a COPY record of form 0 to 3, and of the form whose first
// byte is b (b & 0x80 set).
constexpr size_t copyRecordSize(unsigned form) {
  return form == 0 ? 3 : form == 1 ? 4 : form == 2 ? 5 : 8;
}
constexpr unsigned copyFormOf(uint8_t b) { return (b >> 5) & 3; }

// The form the writer uses for offset o and length l (l 1 to kMaxCopyLength).
constexpr unsigned copyForm(uint32_t o, uint32_t l) {
  if (o <= 0xFFFF && l < 32) return 0;
  if (o <= 0xFFFF && l <= 8191) return 1;
  if (o <= 0xFFFF) return 3;
  if (o <= 0xFFFFFF && l <= 8191) return 2;
  return 3;
}

// Writes the COPY record for o and l into out (at least kMaxCopyRecord
// bytes) and answers its size.
inline size_t encodeCopy(uint32_t o, uint32_t l, uint8_t* out) {
  unsigned form = copyForm(o, l);
  uint32_t high = l >> 5;
  out[0] = static_cast<uint8_t>(kCopyBit | (form << 5) | (l & 31));
  switch (form) {
    case 0:
      out[1] = static_cast<uint8_t>(o >> 8);
      out[2] = static_cast<uint8_t>(o);
      return 3;
    case 1:
      out[1] = static_cast<uint8_t>(o >> 8);
      out[2] = static_cast<uint8_t>(o);
      out[3] = static_cast<uint8_t>(high);
      return 4;
    case 2:
      out[1] = static_cast<uint8_t>(o >> 16);
      out[2] = static_cast<uint8_t>(o >> 8);
      out[3] = static_cast<uint8_t>(o);
      out[4] = static_cast<uint8_t>(high);
      return 5;
    default:
      out[1] = static_cast<uint8_t>(o >> 24);
      out[2] = static_cast<uint8_t>(o >> 16);
      out[3] = static_cast<uint8_t>(o >> 8);
      out[4] = static_cast<uint8_t>(o);
      out[5] = static_cast<uint8_t>(high >> 16);
      out[6] = static_cast<uint8_t>(high >> 8);
      out[7] = static_cast<uint8_t>(high);
      return 8;
  }
}

// Decodes a whole COPY record (copyRecordSize(copyFormOf(rec[0])) bytes).
inline void decodeCopy(const uint8_t* rec, uint32_t* offset, uint32_t* length) {
  uint32_t low = rec[0] & 31;
  switch (copyFormOf(rec[0])) {
    case 0:
      *offset = (uint32_t{rec[1]} << 8) | rec[2];
      *length = low;
      return;
    case 1:
      *offset = (uint32_t{rec[1]} << 8) | rec[2];
      *length = (uint32_t{rec[3]} << 5) + low;
      return;
    case 2:
      *offset = (uint32_t{rec[1]} << 16) | (uint32_t{rec[2]} << 8) | rec[3];
      *length = (uint32_t{rec[4]} << 5) + low;
      return;
    default:
      *offset = (uint32_t{rec[1]} << 24) | (uint32_t{rec[2]} << 16) | (uint32_t{rec[3]} << 8) |
                rec[4];
      *length = (((uint32_t{rec[5]} << 16) | (uint32_t{rec[6]} << 8) | rec[7]) << 5) + low;
      return;
  }
}

}  // namespace deltafmt

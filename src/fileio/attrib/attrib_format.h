// The stored form of an Attrib: 249 bytes, packed, every integer
// little-endian, a 64-bit value as its low half then its high half. It is
// the record as clients of this platform have always kept it (the local
// caches store it whole), the common part first, then the dependent part.
//
// Common part (42 bytes):
//    0  1  os                 11  2  type
//    1  1  fs                 13 19  reserved (zero in records built here)
//    2  1  client             32  4  attrFlags
//    3  8  fileSize           36  1  build
//                             37  1  mod
//                             38  4  attrOnly
//
// Dependent part (207 bytes, from offset 42; offsets below are within it):
//    0  1  attribVersion         97  4  shareCRC
//    1  4  securityCRC          101  4  dwMachNameLen
//    5  4  legacyCRC            105  4  dwShrNameLen
//    9  4  dwOwnerSidSize       109  4  dwShrBuffLen
//   13  4  dwGroupSidSize       113  4  sparseSDBSize
//   17  4  dwDaclSize           117  4  bVolMountPoint
//   21  4  dwSaclSize           121  2  repasrseSDBSize
//   25  4  dwSDSize             123  2  MSDfsSDBSize
//   29  4  dwFileAttributes     125  4  bMSDfsJunction
//   33  8  ftCreationTime       129  4  bNTBackupFormat
//   41  8  ftLastAccessTime     133  4  bContainsSecurity
//   49  8  ftLastWriteTime      137  8  totalBackupStreamSize
//   57  2  DOW_wr_time          145  2  numberOfNamedStreams
//   59  2  DOW_wr_date          147  8  totalNamedStreamSize
//   61  8  qwDataForkSize       155  1  objFileType
//   69 20  the five Macintosh   156  1  objDrive
//          stream sizes         157 14  cAlternateFileName
//   89  4  bInUTF8              171 36  extVersion6
//   93  4  bDblByteChars
//
// The data blocks of the wire form (versions 100, 101, 200) live in this
// image: the length in the securityCRC place (bytes 1-4), the data from
// byte 5, so a data block holds at most 202 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio/attrib/attrib.h"

namespace attribfmt {

constexpr size_t kCommonBytes = 42;
constexpr size_t kDepBytes = 207;
constexpr size_t kRecordBytes = kCommonBytes + kDepBytes;  // 249

// Common part.
constexpr size_t kOs = 0;
constexpr size_t kFs = 1;
constexpr size_t kClient = 2;
constexpr size_t kFileSize = 3;
constexpr size_t kType = 11;
constexpr size_t kReserved = 13;
constexpr size_t kReservedBytes = 19;
constexpr size_t kAttrFlags = 32;
constexpr size_t kBuild = 36;
constexpr size_t kMod = 37;
constexpr size_t kAttrOnly = 38;

// Dependent part: where a data block's length and data sit.
constexpr size_t kDepDataLength = 1;
constexpr size_t kDepData = 5;
constexpr size_t kDepDataMax = kDepBytes - kDepData;  // 202

}  // namespace attribfmt

// The dependent part as its 207 stored bytes, and back.
void attribDepToImage(const AttribDep& dep, uint8_t out[attribfmt::kDepBytes]);
void attribDepFromImage(const uint8_t in[attribfmt::kDepBytes], AttribDep* dep);
// The whole record as its 249 stored bytes, and back.
void attribToImage(const Attrib& attrib, uint8_t out[attribfmt::kRecordBytes]);
void attribFromImage(const uint8_t in[attribfmt::kRecordBytes], Attrib* attrib);

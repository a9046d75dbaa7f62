// The wire form of an object's attributes, as the verbs that insert or
// update objects carry it and the server's query replies return it: the
// header of the attribute block (22 bytes, attrib_block_format.h, which
// also says what this client writes at offset 3), then the
// Windows-dependent block laid out here.
//
// Dependent block, version 8 (149 bytes, big-endian, booleans one byte 1
// or 0, 64-bit values high half first):
//    0  1  attribVersion (8)       87  4  shareCRC
//    1  4  securityCRC             91  4  dwMachNameLen
//    5  4  dwOwnerSidSize          95  4  dwShrNameLen
//    9  4  dwGroupSidSize          99  4  dwShrBuffLen
//   13  4  dwDaclSize             103  4  sparseSDBSize
//   17  4  dwSaclSize             107  1  bVolMountPoint
//   21  4  dwSDSize               108  2  repasrseSDBSize
//   25  4  dwFileAttributes       110  2  MSDfsSDBSize
//   29  8  ftCreationTime         112  1  bMSDfsJunction
//   37  8  ftLastAccessTime       113  1  bNTBackupFormat
//   45  8  ftLastWriteTime        114  1  bContainsSecurity
//   53  2  DOW_wr_time            115  8  totalBackupStreamSize
//   55  2  DOW_wr_date            123  2  numberOfNamedStreams
//   57  8  qwDataForkSize         125  8  totalNamedStreamSize
//   65 20  dwAfpResourceSize,     133  1  objFileType
//          dwAfpAfpInfoSize,      134  1  objDrive
//          dwAfpInfoSize,         135 14  cAlternateFileName (bytes as they are)
//          dwAfpIndIndexSize,
//          dwAfpDesktopSize
//   85  1  bInUTF8
//   86  1  bDblByteChars
// legacyCRC and extVersion6 never travel.
//
// This platform's part (Linux), behind the 149 bytes of a version-8 part
// and inside the dependent part's length (offset 3 of the header), so
// that a reader going by the version byte alone reads the 149 bytes as
// before and one going by the length finds the case maps behind it:
//   149  1  the part's layout version: 1 (a dependent part of 149 bytes
//           has none)
//   150  1  flags: 0x01 the status-change time at 151 holds; 0x02 the
//           object keeps a creation time of its own beside it (the
//           "user.qel.ctime" attribute); the other bits zero
//   151  8  status-change time (ctime): nanoseconds since 1970-01-01
//           00:00 UTC, signed, big-endian; zero without flag 0x01
// 159 bytes in all. A later layout only adds bytes behind these: a reader
// takes the fields above from a part of version 1 or more that holds
// them, and reads a part of version 0 or one too short for them as none.
// Only version 8 carries it; data blocks and version 201 never do.
//
// Version 7 (145 bytes): version 8 without dwSDSize; dwFileAttributes at
// 21 and every later field 4 bytes earlier.
//
// Versions 0 to 4 and 6: little-endian, 32-bit booleans, each the one
// before with fields added, the 14-byte short name after the last number:
//   0, 1 (67)  securityCRC, the four legacy sizes, dwFileAttributes, the
//              three times, DOW_wr_time, DOW_wr_date, short name
//   2   (103)  + qwDataForkSize, the five Macintosh sizes, bInUTF8,
//              bDblByteChars
//   3   (119)  + shareCRC, dwMachNameLen, dwShrNameLen, dwShrBuffLen
//   4   (155)  3 + sparseSDBSize, bVolMountPoint, repasrseSDBSize (2),
//              bNTBackupFormat, bContainsSecurity, totalBackupStreamSize,
//              numberOfNamedStreams (2), totalNamedStreamSize
//   6   (199)  3 + sparseSDBSize, bVolMountPoint, repasrseSDBSize (2),
//              MSDfsSDBSize (2), bMSDfsJunction, bNTBackupFormat,
//              bContainsSecurity, totalBackupStreamSize,
//              numberOfNamedStreams (2), totalNamedStreamSize,
//              objFileType (1), objDrive (1), short name, extVersion6 (36)
// Version 5 does not exist.
//
// Data blocks (100, 101, 200): version byte, a 32-bit length L (little-
// endian in 100, big-endian in 101 and 200), L data bytes. In memory L sits
// in the securityCRC place and the data behind it (attrib_format.h), so L
// is at most 202. A version-200 block is sent as 149 bytes (L at most 144),
// a version-101 block as L + 5.
//
// Version 201 (24 bytes): 0 version; 1-6 bytes; 7 byte; 8-15 a 64-bit
// value; 16, 17 bytes; 18-19 a 16-bit value; 20-23 a 32-bit value. The
// same bytes in memory at the start of the dependent part with the
// numbers little-endian, on the wire big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio/attrib/attrib_block_format.h"

namespace attribwire {

constexpr size_t kCommonBytes = attribblock::kHeader78;
constexpr size_t kBlockBytes = 149;  // what a dependent block buffer holds

// Lengths of the fixed dependent layouts.
constexpr size_t kV01Bytes = 67;
constexpr size_t kV2Bytes = 103;
constexpr size_t kV3Bytes = 119;
constexpr size_t kV4Bytes = 155;
constexpr size_t kV6Bytes = 199;
constexpr size_t kV7Bytes = 145;
constexpr size_t kV8Bytes = 149;
constexpr size_t kV201Bytes = 24;

// This platform's part behind a version-8 part.
constexpr size_t kLinuxAt = kV8Bytes;      // 149
constexpr size_t kLinuxVersionAt = 0;      // offsets within the part
constexpr size_t kLinuxFlagsAt = 1;
constexpr size_t kLinuxChangeTimeAt = 2;
constexpr size_t kLinuxBytes = 10;
constexpr uint8_t kLinuxVersion = 1;
constexpr size_t kV8LinuxBytes = kV8Bytes + kLinuxBytes;  // 159

// Data blocks.
constexpr uint8_t kDataLittleEndian = 100;
constexpr size_t kDataHeader = 5;
constexpr size_t kDataMaxBytes = 202;
constexpr size_t kGroupLeaderMaxBytes = kBlockBytes - kDataHeader;  // 144

}  // namespace attribwire

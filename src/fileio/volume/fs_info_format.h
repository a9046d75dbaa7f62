// The file-space information record (fsInfo) as the server stores it and
// returns it unchanged in the file-space verbs. One byte per field except
// where a width is given; nothing here depends on the processor.
//
//   0-6     LastIncremental   7-byte date; this client writes seven 0x44
//                             bytes, which mark the fields below as present
//   7       lastFSLetter      drive letter code the file space last had
//   8       version           4 (3 for client type 4)
//   9       osType            22
//   10      fsType            file-system type code
//   11      cliType           client type
//   12      nameCase          1: the file space's names are stored as its
//                             file system spells them; 0 (every record of
//                             earlier clients): upper-cased, their case in
//                             each object's case maps
//   13-15   reserved          0
//   -- version 4 only, the extension (its own offsets in brackets) --
//   16      [0]   psFSInfoVersion        1
//   17-272  [1]   BaseSnapshotName       multibyte text, zero-terminated
//                                        (at most 255 bytes of text)
//   273-276 [257] BaseSnapshotTimeStamp  low 32 bits, least significant first
//   277-280 [261] BaseSnapshotTimeStamp  high 32 bits, least significant first
//   281     [265] base snapshot flag     the caller's byte
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t FSINFO_HEAD_BYTES = 12;     // what the in-memory record keeps in place
constexpr size_t FSINFO_V3_BYTES = 16;
constexpr size_t FSINFO_V4_BYTES = 282;
constexpr size_t FSINFO_EXT_OFFSET = 16;
constexpr size_t FSINFO_EXT_BYTES = 266;

constexpr uint8_t FSINFO_MARKER = 0x44;
constexpr size_t FSINFO_MARKER_BYTES = 7;
constexpr size_t FSINFO_OFF_LAST_LETTER = 7;
constexpr size_t FSINFO_OFF_VERSION = 8;
constexpr size_t FSINFO_OFF_OS_TYPE = 9;
constexpr size_t FSINFO_OFF_FS_TYPE = 10;
constexpr size_t FSINFO_OFF_CLI_TYPE = 11;
constexpr size_t FSINFO_OFF_NAME_CASE = 12;

// The nameCase byte: names as the file system spells them.
constexpr uint8_t FSINFO_NAMES_AS_SPELLED = 1;

constexpr uint8_t FSINFO_VERSION = 4;
constexpr uint8_t FSINFO_VERSION_CLIENT4 = 3;
constexpr uint8_t FSINFO_OS_TYPE = 22;
constexpr int FSINFO_CLIENT_TYPE_SHORT = 4;  // the client type that writes version 3

// Offsets inside the extension.
constexpr size_t FSINFO_EXT_OFF_VERSION = 0;
constexpr size_t FSINFO_EXT_OFF_NAME = 1;
constexpr size_t FSINFO_EXT_NAME_BYTES = 256;  // terminator included
constexpr size_t FSINFO_EXT_OFF_TS_LO = 257;
constexpr size_t FSINFO_EXT_OFF_TS_HI = 261;
constexpr size_t FSINFO_EXT_OFF_FLAG = 265;
constexpr uint8_t FSINFO_EXT_VERSION = 1;

// The backup disk cache's record and names.
//
// Entry record (the database's data, 265 bytes):
//     0  u32   inspected mark: 0 not yet met by the walk, 1 met
//     4  u32   first half of the server object id
//     8  u32   second half of the server object id
//    12  249   the object's Attrib as the server holds it (zero when none)
//   261  4     zero
// Integers are little-endian like every field of the database file.
// The image's reserved bytes (attrib_format.h, zero in other stores) carry
// what the server's answer binds the record to, which the walk compares:
//    12+13  u32   management-class number
//    12+17  u32   copy-group number
//    12+21  7     backup date (the wire form of a date)
//    12+28  u8    1: this platform's part of the record (attrib.h,
//                 linuxVersion) sits in the image's extVersion6 place,
//                 which only a version-6 record, one without that part,
//                 fills: 12+42+171 u8 linuxVersion, 12+42+172 u8
//                 linuxFlags, 12+42+173 i64 changeTimeNs
//
// Cache control data: 12 zero bytes, then the file-space name as UTF-16LE
// with its terminator: 2 x (characters) + 14 bytes.
//
// Files: <location>\.QlnCacheDir\QlnCache__<pid><tid>.qlnDB, each id with
// at least four digits ("%s%s__%04d%04d.%s").
#pragma once

#include <cstddef>
#include <cstdint>

namespace bafmt {

constexpr size_t kEntrySize = 265;
constexpr size_t kInspected = 0;
constexpr size_t kIdHi = 4;
constexpr size_t kIdLo = 8;
constexpr size_t kAttrib = 12;
constexpr size_t kAttribSize = 249;
// Offsets within the attribute image.
constexpr size_t kImageClassNumber = 13;
constexpr size_t kImageCopyGroupNumber = 17;
constexpr size_t kImageBackupDate = 21;
constexpr size_t kImageLinuxMark = 28;
constexpr size_t kImageLinuxPart = 42 + 171;  // the dependent part's extVersion6

constexpr size_t kCtrlNameOffset = 12;

constexpr uint8_t kDbId = 1;
constexpr const char* kDirName = ".QlnCacheDir";
constexpr const char* kFilePrefix = "QlnCache";
constexpr const char* kFileExt = "qlnDB";

}  // namespace bafmt

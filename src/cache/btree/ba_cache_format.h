// The backup disk cache's record and names.
//
// Entry record (the database's data, 265 bytes):
//     0  u32   inspected mark: 0 not yet met by the walk, 1 met
//     4  u32   first half of the server object id
//     8  u32   second half of the server object id
//    12  249   the object's Attrib as the server holds it (zero when none)
//   261  4     zero
// Integers are little-endian like every field of the database file.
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

constexpr size_t kCtrlNameOffset = 12;

constexpr uint8_t kDbId = 1;
constexpr const char* kDirName = ".QlnCacheDir";
constexpr const char* kFilePrefix = "QlnCache";
constexpr const char* kFileExt = "qlnDB";

}  // namespace bafmt

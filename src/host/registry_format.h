// The registry's files under its root, shared by the registry and its tests.
//
//   <root>/.lock                    the store's lock (flock, shared to read,
//                                   exclusive to change)
//   <root>/HKLM/<key>/<subkey>/...  one directory per key, named by the
//   <root>/HKCU/...                 key's name with ASCII folded to lower
//                                   case and every byte outside
//                                   [a-z0-9 _{}-] written %XX
//   <key dir>/.name                 the key's name as created (UTF-8)
//   <key dir>/values                the key's values, below
//
// The value file, all integers little-endian:
//
//   offset  size  field
//   0       8     magic "QELREG01"
//   8       4     count of values
//   12      ...   count records, in the order the values were first set:
//                   2   name length n in UTF-16 units
//                   2n  name, UTF-16LE
//                   4   type (REG_SZ 1, REG_BINARY 3, REG_DWORD 4, ...)
//                   4   data length d
//                   d   data as Windows keeps it
//
// A file with bytes after the last record, a short record or another magic
// is a damaged store (1009). The file is replaced whole (host::AtomicReplace),
// so a reader sees the old or the new one.
#pragma once

#include <cstddef>

namespace host {

constexpr char kRegValueMagic[8] = {'Q', 'E', 'L', 'R', 'E', 'G', '0', '1'};
constexpr size_t kRegValueMagicSize = 8;
constexpr size_t kRegValueHeaderSize = 12;  // magic and count
constexpr const char* kRegValueFile = "values";
constexpr const char* kRegNameFile = ".name";
constexpr const char* kRegLockFile = ".lock";

}  // namespace host

// The file a registry key is saved to (regSaveKey) with its whole subtree,
// all integers little-endian:
//
//   offset  size  field
//   0       8     magic "QELHIVE1"
//   8       4     count of key records k (at least 1)
//   12      ...   k key records, the saved key first, each key before its
//                 subkeys, siblings sorted:
//                   2   path length n in UTF-16 units (0 for the saved key)
//                   2n  path below the saved key, UTF-16LE, "\" between
//                       names, as the keys were created
//                   4   count of values v
//                   v value records, in the order the values were first set:
//                     2   name length m in UTF-16 units
//                     2m  name, UTF-16LE
//                     4   type (REG_SZ 1, REG_BINARY 3, REG_DWORD 4, ...)
//                     4   data length d
//                     d   data as Windows keeps it
//
// A file with another magic, a count of 0, a record or length running past
// the end, bytes after the last record, a first record with a path or a
// later one without is damaged (1009).
#pragma once

#include <cstddef>

namespace host {

constexpr char kRegHiveMagic[8] = {'Q', 'E', 'L', 'H', 'I', 'V', 'E', '1'};
constexpr size_t kRegHiveMagicSize = 8;
constexpr size_t kRegHiveHeaderSize = 12;     // magic and count
constexpr size_t kRegHiveMinKeyRecord = 6;    // path length and value count
constexpr size_t kRegHiveMinValueRecord = 10; // name length, type, data length

}  // namespace host

// The cache object's control record, inside the user area of the tree's
// control record (btree_format.h): file offsets 36 to 1,576.
//
//    0  u8    dbid            construction id + 32; below 32 the record is absent
//    1  u16   magic           0xCDEF, little-endian
//    3  u8    version major   1
//    4  u8    version minor   0
//    5  1,536 bytes           the owner's control data
#pragma once

#include <cstddef>
#include <cstdint>

namespace cofmt {

constexpr size_t kRecordSize = 1541;
constexpr size_t kDbid = 0;
constexpr size_t kMagic = 1;
constexpr size_t kVersMaj = 3;
constexpr size_t kVersMin = 4;
constexpr size_t kCallerData = 5;
constexpr size_t kCallerDataSize = 1536;

constexpr uint16_t kCacheMagic = 0xCDEF;
constexpr uint8_t kCacheVersMaj = 1;
constexpr uint8_t kCacheVersMin = 0;
constexpr uint8_t kDbidBase = 32;  // ids 0 to 223 are stored as id + 32

}  // namespace cofmt

// The files of the subfile cache, all little-endian, no padding. One
// header states each layout once; the cache, its tests and the fuzz
// targets share it.
//
// ".client_cache_db", the database: a 38-byte header, then entryCount
// records of 51 bytes each followed by the path, most recently used first.
// Bytes after the last record (left by a longer earlier save) are ignored.
//   header  0 u16 version (882)      2 u32 entry count   6 u32 table size
//          10 u64 cache size        18 u64 bytes used   26 u32 epoch
//          30 i32 LRU top (-1 none) 34 i32 LRU bottom (-1 none)
//   record  0 i32 key   4 i32 older (towards the bottom)  8 i32 newer
//          12 f32 ratio of the last delta  16 u32 file-space id
//          20 u8 method (1 byte method, 2 block method)  21 i32 dirty
//          25 u32 epoch cached  29 u64 bytes cached  37 u64 file size
//          45 u16 path length (characters)  47 i32 in use
//          51 the path, UTF-16LE, no terminating zero
//
// "XXXXXXXX.meta", one per entry: 0 "Tula"  4 32-byte hash of the base
//   file  36 u32 epoch  40 u32 path length (at most 8,447)  44 the path,
//   UTF-16LE.
//
// The signature file (an entry's base under the block method): 0 u32
//   block size, then the 32-byte hash of every block in order (the last
//   block may be shorter). Its length is 4 + 32 x blocks.
//
// A hash is eight 32-bit words, each stored little-endian (subfile_hash.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace subfilefmt {

constexpr char kDatabaseName[] = ".client_cache_db";
constexpr uint16_t kVersion = 882;
constexpr size_t kHeaderSize = 38;
constexpr size_t kRecordSize = 51;
constexpr uint8_t kMethodByte = 1;
constexpr uint8_t kMethodBlock = 2;

constexpr char kMetaMagic[4] = {'T', 'u', 'l', 'a'};
constexpr size_t kHashSize = 32;
constexpr size_t kMetaFixedSize = 44;
constexpr uint32_t kMaxMetaPath = 8447;
constexpr size_t kSignatureHeaderSize = 4;

struct DbHeader {
  uint16_t version = kVersion;
  uint32_t entryCount = 0;
  uint32_t tableSize = 0;
  uint64_t cacheSize = 0;
  uint64_t bytesUsed = 0;
  uint32_t epoch = 0;
  int32_t lruTop = -1;
  int32_t lruBottom = -1;
};

// The fixed part of an entry record (the path travels beside it).
struct DbRecord {
  int32_t key = 0;
  int32_t older = -1;
  int32_t newer = -1;
  float ratio = 0;
  uint32_t fsId = 0;
  uint8_t method = 0;
  int32_t dirty = 0;
  uint32_t epoch = 0;
  uint64_t bytesCached = 0;
  uint64_t fileSize = 0;
  uint16_t pathLength = 0;
  int32_t inUse = 0;
};

void encodeHeader(const DbHeader& h, uint8_t out[kHeaderSize]);
DbHeader decodeHeader(const uint8_t in[kHeaderSize]);
void encodeRecord(const DbRecord& r, uint8_t out[kRecordSize]);
DbRecord decodeRecord(const uint8_t in[kRecordSize]);

// UTF-16 text as UTF-16LE bytes and back (bytes of an even count).
std::string pathBytes(const std::u16string& path);
std::u16string pathFromBytes(const uint8_t* bytes, size_t characters);

// The fixed part of a meta file.
struct MetaFixed {
  uint8_t hash[kHashSize] = {};
  uint32_t epoch = 0;
  uint32_t pathLength = 0;
};
// 0; 4546 (RC_SUBFILE_META_MAGIC) when the magic differs; 4523
// (RC_SUBFILE_META_SHORT) when the path length is above kMaxMetaPath, so
// the path is never read.
uint32_t decodeMetaFixed(const uint8_t in[kMetaFixedSize], MetaFixed* out);

// The whole meta file of a hash, an epoch and a path (the caller keeps the
// path within kMaxMetaPath characters).
std::string encodeMeta(const uint8_t hash[kHashSize], uint32_t epoch, const std::u16string& path);

}  // namespace subfilefmt

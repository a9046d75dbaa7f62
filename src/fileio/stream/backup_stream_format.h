// The BackupRead form of an object (block type 31): the mechanism's
// header byte, then the object's backup stream as the system's BackupRead
// gives it, a sequence of streams each behind a stream header.
//
// Block:
//
//   offset  size  field
//   0       1     0x01, the mechanism's header byte
//   1       ...   the backup stream
//
// Stream header (little-endian, 20 bytes), then the name and the data:
//
//   0       4     stream id (below)
//   4       4     stream attributes (0 here)
//   8       8     size of the data
//   16      4     name size N in bytes
//   20      N     the name, UTF-16LE (":name:$DATA" for alternate data)
//   20+N    size  the data
//
// Written here: the security descriptor (3), the contents (1, or the
// sparse blocks 9 of a file with holes: u64 offset, then the bytes at it),
// each named stream (4) and the reparse buffer (8) of a reparse point. A
// restore takes every id; those Linux has no place for (2 extended
// attributes, 5 link, 6 property, 7 object id, 10 transaction data) are
// consumed without effect.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t BACKUP_BLOCK_HEADER_BYTE = 0x01;
constexpr size_t BACKUP_STREAM_HEADER = 20;

enum : uint32_t {
  BACKUP_DATA = 1,
  BACKUP_EA_DATA = 2,
  BACKUP_SECURITY_DATA = 3,
  BACKUP_ALTERNATE_DATA = 4,
  BACKUP_LINK = 5,
  BACKUP_PROPERTY_DATA = 6,
  BACKUP_OBJECT_ID = 7,
  BACKUP_REPARSE_DATA = 8,
  BACKUP_SPARSE_BLOCK = 9,
  BACKUP_TXFS_DATA = 10,
};

// The longest stream name a restore takes (bytes), and the largest
// security descriptor and reparse buffer it gathers.
constexpr uint32_t BACKUP_STREAM_NAME_MAX = 1040;
constexpr uint64_t BACKUP_SECURITY_MAX = 262144;
constexpr uint64_t BACKUP_REPARSE_MAX = 16384;
constexpr size_t BACKUP_SPARSE_OFFSET = 8;

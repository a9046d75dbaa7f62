// The object data stream ("SDB" stream): the byte format in which an
// object's contents and Windows data travel to the server and back. fioRead
// writes it, fioWrite reads it; both take the layout from here. Framing
// integers are big-endian; the bytes inside a block belong to its
// mechanism.
//
// A stream is one part, or a metadata part and a data part:
//
//   part         := main header, block*
//   main header  := 1 byte, the version (written: 5; read: 1 to 5)
//   block        := block header, block size bytes of block data
//
// Block header, versions 2 to 5 (9 bytes):
//
//   offset  size  field
//   0       1     block type (the low byte of the mechanism row's type)
//   1       4     block size, high 32 bits
//   5       4     block size, low 32 bits
//
// Block header, version 1 (5 bytes):
//
//   0       1     block type
//   1       4     block size
//
// The size counts the data after the header. Consecutive blocks may carry
// one type (a buffered mechanism gives one block per buffer it fills).
//
// The metadata split: after the last metadata block, a block of type 99
// (BLOCK_METADATA_END) of size 0 ends the metadata part; the data part
// starts with a main header of its own.
//
// The stream data header (read in versions 4 and 5 only): where a block
// header is expected and the byte there is 0x80, 11 bytes are skipped: the
// data sender's 10-byte header and the data part's main header byte.
//
//   0       1     0x80
//   1       1     version
//   2       1     compression
//   3       1     encryption
//   4       1     build
//   5       1     modification level
//   6       4     checksum (big-endian)
//   10      1     the data part's main header byte
//
// The check: a stream of this client that has any byte ends with a check
// block, the last block, and the restore verifies it before the object is
// finished (before a restored file takes its real name):
//
//   0       1     98 (BLOCK_STREAM_CHECK)
//   1       4     0
//   5       4     4
//   9       4     CRC-32 of every byte of the stream before these four
//                 (its first main header to the check's block header
//                 included), big-endian
//
// CRC-32 is the standard one (qsCrc32Update started from 0xFFFFFFFF, the
// result inverted: "123456789" gives 0xCBF43926). The stream is the bytes
// fioRead gives and fioWrite takes: before compression and encipherment,
// and without the data sender's 10-byte header (a stream data header
// inside the stream counts its last byte, the main header, alone). A
// stream without a check block (written before the check) is taken as it
// comes, unless the restore was told a check is due (fioRequireCheck).
//
// The end: a backup stream ends after its last block. A restore stream may
// end with a block of type 0 (BLOCK_EOF) of size 0; no byte may follow it,
// nor the check block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/byte_order.h"

// Versions.
constexpr uint8_t SDB_VERSION_WRITTEN = 5;
constexpr uint8_t SDB_VERSION_MIN = 1;
constexpr uint8_t SDB_VERSION_MAX = 5;
constexpr uint8_t SDB_VERSION_TYPED = 4;  // from here: data header and stream typing

// Sizes.
constexpr size_t SDB_MAIN_HEADER_SIZE = 1;
constexpr size_t SDB_BLOCK_HEADER_SIZE = 9;
constexpr size_t SDB_BLOCK_HEADER_SIZE_V1 = 5;
constexpr size_t SDB_DATA_HEADER_SIZE = 10;
constexpr size_t SDB_STREAM_DATA_HEADER_SIZE = 11;  // data header and main header
constexpr uint8_t SDB_DATA_HEADER_MARK = 0x80;

// The buffer of a buffered mechanism: at least this, or the block's size.
constexpr uint32_t SDB_GATHER_BUFFER_SIZE = 262144;

// Block types.
enum : uint8_t {
  BLOCK_EOF = 0,
  BLOCK_LOOKUP_END = 1,  // ends the restore look-up; never a block
  BLOCK_FILE_DATA = 2,
  BLOCK_NT_SECURITY = 14,
  BLOCK_AFP_AFPINFO = 19,
  BLOCK_AFP_INFO = 20,
  BLOCK_AFP_RESOURCE = 21,
  BLOCK_AFP_DESKTOP = 22,
  BLOCK_AFP_INDINDEX = 23,
  BLOCK_FILE_SHARE = 26,
  BLOCK_SPARSE = 29,
  BLOCK_REPARSE = 30,
  BLOCK_BACKUP_FORMAT = 31,
  BLOCK_NAMED_STREAMS = 32,
  BLOCK_NTDS = 33,
  BLOCK_DFS = 34,
  BLOCK_RAW_EFS = 36,
  BLOCK_CERTSRV = 37,
  BLOCK_DIR_SHARE = 40,
  BLOCK_NT_SECURITY_V2 = 41,
  BLOCK_HARD_LINKS = 42,
  BLOCK_STREAM_CHECK = 98,  // no mechanism: the stream's own check
  BLOCK_METADATA_END = 99,
};

// The check block: its data's size, and the CRC-32 register's start.
constexpr uint32_t SDB_CHECK_SIZE = 4;
constexpr uint32_t SDB_CHECK_BLOCK_SIZE = SDB_BLOCK_HEADER_SIZE + SDB_CHECK_SIZE;
constexpr uint32_t SDB_CHECK_START = 0xFFFFFFFF;

// The block header's length in a stream of this version.
inline size_t sdbBlockHeaderSize(uint8_t version) {
  return version == 1 ? SDB_BLOCK_HEADER_SIZE_V1 : SDB_BLOCK_HEADER_SIZE;
}

// Writes a 9-byte block header.
inline void sdbPutBlockHeader(uint8_t* out, uint8_t type, uint64_t size) {
  out[0] = type;
  putU64BE(out + 1, size);
}

// The size in a block header of the stream's version (5 or 9 bytes).
inline uint64_t sdbBlockSize(const uint8_t* header, uint8_t version) {
  return version == 1 ? getU32BE(header + 1) : getU64BE(header + 1);
}

// The fields of a stream data header (for traces).
struct sdbDataHeader {
  uint8_t version, compression, encryption, build, mod;
  uint32_t checksum;
  uint8_t mainHeader;
};
inline sdbDataHeader sdbGetDataHeader(const uint8_t* in) {
  return {in[1], in[2], in[3], in[4], in[5], getU32BE(in + 6), in[10]};
}

// The largest block a buffered mechanism of each type takes on restore: a
// restore gathers the block whole, so its size (a 64-bit field from the
// server) must not size the buffer by itself. A security descriptor holds
// two SIDs and two ACLs of at most 65,535 bytes each; the legacy form four
// such descriptors; a reparse buffer is at most 16 KiB; the other blocks
// grow with the object (ranges, links, share definitions) and get room for
// far more than a real object has. 0: the type is not buffered.
inline uint64_t sdbBufferedBlockCap(uint8_t type) {
  switch (type) {
    case BLOCK_NT_SECURITY_V2: return 262144;
    case BLOCK_NT_SECURITY: return 1048576;
    case BLOCK_REPARSE: return 65536;
    case BLOCK_FILE_SHARE:
    case BLOCK_DIR_SHARE: return 1048576;
    case BLOCK_SPARSE:
    case BLOCK_DFS:
    case BLOCK_HARD_LINKS: return 67108864;
    default: return 0;
  }
}

// The reparse buffer (an object's reparse point as the system hands it
// out and takes it back) and the reparse-point data block (block type 30)
// that carries one in the object data stream.
//
// Reparse buffer, little-endian:
//
//   offset  size  field
//   0       4     reparse tag
//   4       2     data length D (the bytes after this 8-byte header)
//   6       2     reserved (0)
//   8       D     data
//
// Data of the system's own tags (bit 31 of the tag set), mount point or
// junction (0xA0000003) and symbolic link (0xA000000C):
//
//   8       2     substitute name offset (bytes, from the path buffer)
//   10      2     substitute name length (bytes)
//   12      2     print name offset
//   14      2     print name length
//   16      4     flags, symbolic links only (1: the target is relative)
//   16|20   ...   path buffer: UTF-16LE names, no terminator counted
//
// Data of any other tag: a 16-byte GUID (u32, u16, u16, 8 bytes), then
// the owner's bytes.
//
// Reparse-point block, as written (version 1, little-endian):
//
//   0       2     version = 1
//   2       2     length L of the reparse buffer
//   4       L     the reparse buffer
//
// Version 2 (accepted on restore): byte 0 the version (2), bytes 1-2 L
// big-endian, the buffer from byte 3. A block's L must be exactly the bytes
// that follow its header, and the buffer's own data length must add up to
// L (8 + D == L).
#pragma once

#include <cstddef>
#include <cstdint>

// Tags.
constexpr uint32_t IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003u;
constexpr uint32_t IO_REPARSE_TAG_SYMLINK = 0xA000000Cu;
constexpr uint32_t IO_REPARSE_TAG_SIS = 0x80000007u;
constexpr uint32_t IO_REPARSE_TAG_VARNIK = 0x00000013u;  // the HSM client's own stubs
constexpr uint32_t REPARSE_TAG_MICROSOFT = 0x80000000u;  // the system's own tags

constexpr size_t REPARSE_HEADER_SIZE = 8;
constexpr size_t REPARSE_GUID_SIZE = 16;
constexpr size_t REPARSE_MOUNT_FIXED = 8;     // four name offsets and lengths
constexpr size_t REPARSE_SYMLINK_FIXED = 12;  // the same and the flags
constexpr uint32_t SYMLINK_FLAG_RELATIVE = 1;
// The system's largest reparse buffer.
constexpr size_t REPARSE_MAX_BUFFER = 16384;
// The buffer GetReparsePoint reads into.
constexpr size_t REPARSE_READ_BUFFER = 32768;

// The reparse-point block.
constexpr uint16_t REPARSE_BLOCK_VERSION = 1;
constexpr size_t REPARSE_BLOCK_HEADER_V1 = 4;
constexpr size_t REPARSE_BLOCK_HEADER_V2 = 3;

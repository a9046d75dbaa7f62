// The DFS data block (block type 34) and the DFS data inside it: the
// definition of a DFS link (its entry path, state and storages) that a
// backup of the link's directory records and a restore creates again.
//
// DFS block, as written (version 2):
//
//   offset  size  field
//   0       1     version = 2
//   1       2     length L of the DFS data, big-endian
//   3       L     the DFS data
//
// Version 1 (accepted on restore): bytes 0-1 u16 version = 1, bytes 2-3 u16
// L, both little-endian, the data from byte 4. L must be exactly the bytes
// that follow the header.
//
// DFS data, version 2 (big-endian, strings UTF-8 and NUL-padded):
//
//   0       4     number of storages n
//   4       4     the link's DFS state (bits 0x300: the root's flavour)
//   8       1     1 when the first storage's share is itself a DFS root
//   9       512   the link's entry path
//   521     8702n the storages: server (255), share (255), comment (8,192)
//
// The data is 521 + 8,702n bytes, so a link with more than seven storages
// does not fit the block's 16-bit length: such a link is recorded with its
// first seven.
//
// DFS data, version 1 (restore only): u32 little-endian n, then n entries
// of 24,580 bytes: server, share and comment of 8,192 bytes each (UTF-8,
// NUL-terminated), 4 bytes not read. The entry path is the object's name.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t DFS_BLOCK_VERSION = 2;
constexpr size_t DFS_BLOCK_HEADER_V2 = 3;
constexpr size_t DFS_BLOCK_HEADER_V1 = 4;

constexpr size_t DFS_DATA_FIXED = 521;
constexpr size_t DFS_ENTRY_PATH_FIELD = 512;
constexpr size_t DFS_NAME_FIELD = 255;
constexpr size_t DFS_COMMENT_FIELD = 8192;
constexpr size_t DFS_STORAGE_SIZE = 2 * DFS_NAME_FIELD + DFS_COMMENT_FIELD;  // 8,702
constexpr uint32_t DFS_MAX_STORAGES = 7;  // 521 + 7 x 8,702 = 61,435 < 65,536

constexpr size_t DFS_V1_FIELD = 8192;
constexpr size_t DFS_V1_ENTRY = 3 * DFS_V1_FIELD + 4;  // 24,580

constexpr uint32_t DFS_STATE_FLAVOUR_MASK = 0x300;
constexpr uint32_t DFS_STATE_DOMAIN_ROOT = 0x200;

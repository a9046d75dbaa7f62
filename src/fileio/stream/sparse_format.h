// The sparse-range data block (block type 29): the allocated ranges of a
// sparse file, so that a restore writes only what lies in them and leaves
// the rest a hole.
//
// As written (version 1, little-endian):
//
//   offset  size  field
//   0       2     version = 1
//   2       4     number of ranges n
//   6       16n   n ranges: u64 file offset, u64 length
//
// Version 2 (accepted on restore): byte 0 the version (2 or more), bytes
// 1-4 n big-endian, the ranges from byte 5 (little-endian, as written).
//
// The ranges are in ascending order and do not overlap; a block whose n
// does not match its size exactly, or whose ranges run backwards, overlap
// or pass 2^64, is refused.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t SPARSE_BLOCK_VERSION = 1;
constexpr size_t SPARSE_BLOCK_HEADER_V1 = 6;
constexpr size_t SPARSE_BLOCK_HEADER_V2 = 5;
constexpr size_t SPARSE_RANGE_SIZE = 16;
// The first buffer of the range query, and its growth step.
constexpr size_t SPARSE_QUERY_BUFFER = 32768;

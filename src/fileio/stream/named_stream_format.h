// The named-stream block (block type 32): every named stream of an object
// in one block. And the block of a stream of the Macintosh file services
// (block types 19 to 23), which a restore takes but a backup never sends.
//
// Named-stream block, as written (version 1, little-endian):
//
//   offset  size  field
//   0       2     version = 1
//   2       4     number of streams n
//   then n times:
//   +0      4     magic 0x56238949
//   +4      4     name length N in bytes (no terminator), at most 260
//   +8      8     stream length S (low half first)
//   +16     N     the name, UTF-16LE (":name:$DATA", as the system lists it)
//   +16+N   2     0x0000
//   +18+N   S     the stream's contents
//
// Version 2 (accepted on restore): byte 0 the version (2), bytes 1-4 n
// big-endian, and every sub header big-endian. A reader also takes a name
// whose N bytes hold no zero byte as a name of the system's active code
// page with a 1-byte terminator (older writers).
//
// Block size: 6 + 18n + the sum of the names' and the streams' lengths.
//
// Stream block of the Macintosh file services: byte 0 the length L of its
// header including this byte, bytes 1 to L-1 the rest of the header (not
// read), then the stream's contents to the end of the block.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t NAMED_STREAM_MAGIC = 0x56238949;
constexpr uint16_t NAMED_STREAM_VERSION = 1;
constexpr uint8_t NAMED_STREAM_VERSION_MAX = 2;
constexpr size_t NAMED_STREAM_HEADER_V1 = 6;
constexpr size_t NAMED_STREAM_HEADER_V2 = 5;
constexpr size_t NAMED_STREAM_SUB_HEADER = 16;
constexpr size_t NAMED_STREAM_TERMINATOR = 2;
constexpr uint32_t NAMED_STREAM_NAME_MAX = 260;
// The magic's bytes as a little-endian sub header holds them.
constexpr uint8_t NAMED_STREAM_MAGIC_BYTES[4] = {0x49, 0x89, 0x23, 0x56};

constexpr uint32_t AFP_STREAM_MAGIC = 0x03171962;
constexpr uint32_t AFP_STREAM_COUNT = 5;

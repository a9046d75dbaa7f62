// The two share blocks of a file space's root directory in the object data
// stream.
//
// Block type 26, a share of this machine (its registry value), version 1
// (written), little-endian:
//
//   offset     size  field
//   0          2     version, 1
//   2          2     1
//   4          4     M, machine-name length
//   8          4     S, share-name length
//   12         4     D, share data length
//   16         4     the registry value's type (REG_MULTI_SZ in practice)
//   20         M     machine name
//   20+M       S     share name
//   20+M+S     D     the registry value's data
//
// M and S count the names' characters while the fields carry that many
// bytes: the first half of each name's UTF-16LE text. Blocks stored so
// have that form, and new ones keep it.
//
// Block type 26, version 2 and later (read only): byte 0 the version (2 or
// more), byte 1 a second byte, then big-endian M (offset 2), S (6), D (10)
// and the value type (14), the three fields from offset 18. A first byte
// below 2 is the version-1 layout.
//
// Block type 40, a share of another machine (BLOCK_DIRLEVELSHARE_DATA), all
// integers big-endian:
//
//   0    1   version, 2
//   1    4   magic 0x45645650
//   5    4   CRC-32 (qsCrc32Update from 0) of the data buffer
//   9    4   L, data buffer length
//   13   4   aggregate size, L + 61
//   17   4   server name length        29   4   path length
//   21   4   share name length         33   4   password length
//   25   4   remark length             37   4   security descriptor length
//   41   4   share type                53   4   current uses
//   45   4   permissions               57   4   reserved
//   49   4   maximum uses
//   61   L   data buffer: server name, share name, remark, path, password
//            (each UTF-16LE with its terminating NUL: 2 x characters + 2
//            bytes, or absent with length 0) and the share's self-relative
//            security descriptor, in this order
//
// The server name is written without its leading backslashes. The password
// is never written (its length is always 0); a stored one is read past.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t SHARE_REG_VERSION = 1;
constexpr size_t SHARE_REG_HEADER_V1 = 20;
constexpr size_t SHARE_REG_HEADER_V2 = 18;

constexpr uint8_t SHARE_DIR_VERSION = 2;
constexpr uint32_t SHARE_MAGIC = 0x45645650u;  // also the magic of both mechanism handles
constexpr size_t SHARE_DIR_HEADER = 61;

// Offsets of block 40's header fields.
enum : size_t {
  SHARE_DIR_OFF_MAGIC = 1,
  SHARE_DIR_OFF_CRC = 5,
  SHARE_DIR_OFF_DATALEN = 9,
  SHARE_DIR_OFF_AGGREGATE = 13,
  SHARE_DIR_OFF_LENGTHS = 17,  // six lengths: server, share, remark, path, password, descriptor
  SHARE_DIR_OFF_TYPE = 41,
  SHARE_DIR_OFF_PERMISSIONS = 45,
  SHARE_DIR_OFF_MAX_USES = 49,
  SHARE_DIR_OFF_CURRENT_USES = 53,
  SHARE_DIR_OFF_RESERVED = 57,
};

// The registry key of this machine's shares (HKEY_LOCAL_MACHINE).
constexpr const char16_t* SHARE_REG_KEY = u"SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares";
// The enumeration's limits: value names up to 510 characters, data up to
// 2,048 bytes (a longer value ends the search).
constexpr size_t SHARE_REG_MAX_NAME = 510;
constexpr size_t SHARE_REG_MAX_DATA = 2048;

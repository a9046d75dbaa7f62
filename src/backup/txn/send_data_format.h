// The data of an object as a backup sends it inside a transaction, after
// the object's insert verb (whose object information is the attribute
// block of fileio/attrib/attrib_block_format.h, with the case maps of
// sdAppendCaseMasks behind it). Integers are big-endian.
//
// The data travels in data verbs, one after another, nothing closing them:
//   Data      4-byte header:  0 u16 total length, 2 u8 type 7, 3 u8 0xA5
//   ExtData  12-byte header:  0 u16 0, 2 u8 type 8, 3 u8 0xA5,
//                             4 u32 code 0x100, 8 u32 total length
// ExtData goes on a session with 32-bit verb lengths (its largeBuffers
// attribute 1), Data otherwise. The bytes behind the header are the data.
//
// The data begins with a data header (fdb), and again after each metadata
// marker:
//   0 u8  0x80
//   1 u8  version 3
//   2 u8  compression: the item's compression byte (2) for LZW data, else 0
//   3 u8  the cipher's algorithm byte (0x81 DES-56, 0x82 AES-128), 0 plain
//   4 u8  build 34
//   5 u8  mod 1: the data stream behind the header ends with its check
//         block (fileio/stream/sdb_format.h), which the restore verifies
//         before it finishes the object (data of mod 0 has none)
//   6 u32 check value: cryptoKeyCheckValue over the first 10 bytes of the
//         run's plain data (before compression and cipher, fewer when the
//         run is shorter) when the algorithm byte has bit 7 set, else 0
// The header travels as it is: it is neither compressed nor enciphered.
//
// A StreamMarker (13 bytes, extended) goes before each run the file layer
// marks when the server offers the stream protocol:
//   0 u16 0, 2 u8 8, 3 u8 0xA5, 4 u32 code 0x400, 8 u32 length 13,
//   12 u8 kind: 1 the metadata follows, 2 the file data follows
//
// A Confirm (4 bytes: u16 4, type 9, 0xA5) goes between data verbs while
// the transaction runs long; the server answers ConfirmResp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/util/verb_format.h"

namespace senddata {

constexpr size_t kFdbLength = 10;
constexpr size_t kFdbMark = 0, kFdbVersion = 1, kFdbCompression = 2, kFdbCipher = 3,
                 kFdbBuild = 4, kFdbMod = 5, kFdbCheck = 6;
constexpr uint8_t kFdbMarkByte = 0x80;
constexpr uint8_t kFdbVersionThis = 3;
constexpr uint8_t kFdbBuildThis = 34;
constexpr uint8_t kFdbModThis = 1;  // the stream ends with its check block
// Algorithm bytes with this bit carry a check value.
constexpr uint8_t kFdbCheckBit = 0x80;
// Plain bytes the check value is taken over.
constexpr size_t kCheckBytes = 10;

constexpr uint8_t kDataVerbType = 7;
constexpr uint32_t kExtDataCode = 0x100;
constexpr uint32_t kStreamMarkerCode = 0x400;
constexpr uint32_t kStreamMarkerLength = 13;
constexpr size_t kStreamMarkerKind = 12;
enum : uint8_t { kMarkerMetadata = 1, kMarkerData = 2 };

// The data of one verb on a session without 32-bit verb lengths.
constexpr uint32_t kBasicDataMax = VERB_MAX_LEN - VERB_BASIC_HEADER_LEN;  // 32,764

}  // namespace senddata

// Writes the 10-byte data header. plain: the first bytes of the run's
// plain data (plainLength of them are looked at, at most 10).
void sdPutDataHeader(uint8_t* out, uint8_t compression, uint8_t algorithm, const uint8_t* plain,
                     size_t plainLength);
// The header length of a data verb: 12 with 32-bit verb lengths, else 4.
inline uint32_t sdDataHeaderLength(bool extended) {
  return extended ? VERB_EXT_HEADER_LEN : VERB_BASIC_HEADER_LEN;
}
// Writes the data verb's header for total bytes (header included).
void sdPutDataVerbHeader(uint8_t* verb, bool extended, uint32_t total);
// Writes the 13-byte StreamMarker of the kind.
void sdPutStreamMarker(uint8_t* out, uint8_t kind);

// How sdSendObj sends an item of a type: as a file (the subfile branch
// may make it a delta), a directory, a plain object of object type 1, an
// update of the stored object's attributes, or not at all (invalid).
//
// Items of types 4 and 30 (backup objects that are neither file nor
// directory: Attrib sub-kinds 0x10 and 0x28) and 31 and 32 (the archive's
// such objects) go as plain objects: their data stream is sent as a
// file's would be, without the subfile branch, which asks for a regular
// file's base copy, and with object type 1, under which the server and
// the restore side keep and return any object with data.
enum sdObjectClass : int {
  SD_CLASS_INVALID = -1,
  SD_CLASS_FILE = 0,
  SD_CLASS_DIRECTORY = 1,
  SD_CLASS_PLAIN = 2,
  SD_CLASS_UPDATE = 3,
};
sdObjectClass sdClassOfItemType(int32_t itemType);

// Seconds between two Confirms of a transaction for the server's
// communication time-out (seconds): 45, or the time-out less 10 when it is
// 1 to 54 seconds; never below 1.
int32_t sdConfirmInterval(int32_t serverTimeout);

// The file-space information record that travels with each file space in
// the file-space verbs (layout in fs_info_format.h): its builder from the
// client's facts, its reader from the server's bytes, its trace, and the
// base-snapshot facts it carries for snapshot-based backups.
//
// All functions are re-entrant; a record is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "fileio/volume/fs_info_format.h"

// In memory: the first twelve bytes of the stored form, then the extension
// (bytes 16 to 281), allocated zeroed with the tracked allocator and owned
// by whoever holds the record (fsFreeFSInfo releases it).
struct fsInfo {
  uint8_t LastIncremental[7];
  uint8_t lastFSLetter;
  uint8_t version;
  uint8_t osType;
  uint8_t fsType;
  uint8_t cliType;
  uint8_t nameCase;  // byte 12 of the stored form
  uint8_t* ext;  // FSINFO_EXT_BYTES, or null
};

// Writes the stored form into stored (FSINFO_V4_BYTES; only the first 16
// for client type 4, which writes version 3 and leaves the rest as it was).
// A snapshot name whose multibyte form exceeds 255 bytes is cut at a
// character boundary. 0.
int fsSetFSInfo(uint8_t* stored, uint8_t lastDriveLetter, uint8_t fsType, int clientType,
                const qsChar* baseSnapshotName, uint32_t timeStampLo, uint32_t timeStampHi,
                uint8_t flag);

// Reads the stored form (storedLen bytes as received, any length) into
// out, allocating its zeroed extension; the extension is filled only from
// a version-4 record of FSINFO_V4_BYTES or more, and its name is read up to
// its terminator or the end of its field. Missing head bytes read as 0.
// 0, 102 when the extension cannot be allocated (out->ext then null).
int fsGetFSInfo(fsInfo* out, const uint8_t* stored, size_t storedLen);

// The nameCase byte of a stored record: FSINFO_NAMES_AS_SPELLED when the
// record carries the marker and says so, else 0 (names upper-cased).
uint8_t fsInfoNameCase(const uint8_t* stored, size_t storedLen);
// Writes the nameCase byte of a stored record fsSetFSInfo made: 1 when the
// file space's names go to the server as its file system spells them.
void fsSetFSInfoNameCase(uint8_t* stored, int asSpelled);

// Releases the extension (null is fine).
void fsFreeFSInfo(fsInfo* info);

// Traces the record (FS trace flag).
void fsPrintFSInfo(const fsInfo* info);

// The base snapshot of a version-4 record whose extension says version 1:
// its name (wide, nameChars characters of room, terminated), the time stamp
// halves and the flag; other records leave the outputs unchanged. 0.
int psGetBaseSnapShotInfo(const fsInfo* info, qsChar* name, size_t nameChars,
                          uint32_t* timeStampLo, uint32_t* timeStampHi, uint8_t* flag);

// Stores a base snapshot into a record of version 4 or later (its extension
// allocated when missing); older records are left alone. 0, or 102 without
// memory for the extension.
int psSetBaseSnapshotInfo(fsInfo* info, const qsChar* name, uint32_t timeStampLo,
                          uint32_t timeStampHi, uint8_t flag);

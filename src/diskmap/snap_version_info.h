// The version information block of a local snapshot backup
// (snap_version_info_format.h): its fields, its wire bytes both ways, and
// the attribute records and attribute blocks that carry it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/nls/dates.h"
#include "diskmap/snap_version_info_format.h"

struct Attrib;

struct snapVersionInfo {
  uint8_t version = snapinfo::kVersion;
  qsDate backupDate{};
  uint8_t provider = 0;
  uint8_t destType = 0;
  uint16_t status = 0;
  uint32_t copyType = 0;
};

// The 24 wire bytes of info into out.
void snapInfoEncode(const snapVersionInfo& info, uint8_t out[snapinfo::kBytes]);
// The fields of 24 wire bytes.
snapVersionInfo snapInfoDecode(const uint8_t in[snapinfo::kBytes]);

// The block from an attribute block as a query reply carries it (length
// bytes): 0, or RC_INVALID_FORMAT when the block cannot be read or its
// dependent part is shorter than 24 bytes (*info is then zero).
int snapInfoFromObjInfo(const uint8_t* objInfo, size_t length, snapVersionInfo* info);
// The block at the start of an attribute record's dependent part, and a
// record (os, fs and client bytes 22, 54, 1, all else zero) whose
// dependent part is the block.
snapVersionInfo snapInfoFromAttrib(const Attrib& attrib);
void snapInfoToAttrib(const snapVersionInfo& info, Attrib* attrib);
// The attribute block of such a record into out (room bytes): 0 with
// *length, or the encoder's code.
int snapInfoAttribBlock(const snapVersionInfo& info, uint8_t* out, size_t room, size_t* length);

// The date as "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d".
void snapInfoDateText(const qsDate& date, char out[15]);

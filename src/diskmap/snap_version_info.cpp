// The version information block of a local snapshot backup.
#include "diskmap/snap_version_info.h"

#include <cstdio>
#include <cstring>

#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/attrib/attrib_wire.h"
#include "host/byte_order.h"

// Moves the version block between its struct, its 24 wire bytes, an attribute record and an
// attribute block. All paths share one encoder and one decoder: snapInfoAttribBlock builds its
// record with snapInfoToAttrib, which lays the encoded bytes into the dependent part, while both
// readers end in snapInfoDecode. A layout change therefore has to be made in both halves of that
// pair.
void snapInfoEncode(const snapVersionInfo& info, uint8_t out[snapinfo::kBytes]) {
  std::memset(out, 0, snapinfo::kBytes);
  out[snapinfo::kVersionAt] = info.version;
  std::memcpy(out + snapinfo::kDateAt, &info.backupDate, kQsDateBytes);
  out[snapinfo::kProviderAt] = info.provider;
  out[snapinfo::kDestTypeAt] = info.destType;
  // High byte first: completed and selectable together, 0x2002, are stored as 20 02.
  out[snapinfo::kStatusAt] = static_cast<uint8_t>(info.status >> 8);
  out[snapinfo::kStatusAt + 1] = static_cast<uint8_t>(info.status);
  for (int i = 0; i < 4; ++i) out[snapinfo::kCopyTypeAt + i] = static_cast<uint8_t>(info.copyType >> (24 - 8 * i));
}

snapVersionInfo snapInfoDecode(const uint8_t in[snapinfo::kBytes]) {
  snapVersionInfo info;
  info.version = in[snapinfo::kVersionAt];
  std::memcpy(&info.backupDate, in + snapinfo::kDateAt, kQsDateBytes);
  info.provider = in[snapinfo::kProviderAt];
  info.destType = in[snapinfo::kDestTypeAt];
  info.status = static_cast<uint16_t>((in[snapinfo::kStatusAt] << 8) | in[snapinfo::kStatusAt + 1]);
  info.copyType = 0;
  for (int i = 0; i < 4; ++i) info.copyType = (info.copyType << 8) | in[snapinfo::kCopyTypeAt + i];
  return info;
}

int snapInfoFromObjInfo(const uint8_t* objInfo, size_t length, snapVersionInfo* info) {
  *info = snapVersionInfo{};
  // A default struct carries version 201, so it is cleared here; otherwise a failed read would
  // look like a block of the current version.
  info->version = 0;
  objInfoHeader h{};
  // The length test must come before the decode, which reads 24 bytes without checking.
  if (objInfo == nullptr || objInfoDecode(objInfo, length, 0, &h) != 0 || h.dep == nullptr ||
      h.depLength < snapinfo::kBytes)
    return RC_INVALID_FORMAT;
  *info = snapInfoDecode(h.dep);
  return 0;
}

snapVersionInfo snapInfoFromAttrib(const Attrib& attrib) {
  uint8_t bytes[snapinfo::kBytes];
  lbDepAttribToNet(bytes, &attrib.dep);
  return snapInfoDecode(bytes);
}

void snapInfoToAttrib(const snapVersionInfo& info, Attrib* attrib) {
  *attrib = Attrib{};
  attrib->os = ATTRIB_OS_THIS_CLIENT;
  attrib->fs = 54;
  attrib->client = ATTRIB_CLIENT_THIS;
  uint8_t bytes[snapinfo::kBytes];
  snapInfoEncode(info, bytes);
  attrib->dep.attribVersion = ATTRIB_DEP_SHORT;
  lbNetToDepAttrib(&attrib->dep, bytes, ATTRIB_DEP_SHORT);
}

int snapInfoAttribBlock(const snapVersionInfo& info, uint8_t* out, size_t room, size_t* length) {
  Attrib a;
  snapInfoToAttrib(info, &a);
  return attribBlockEncode(&a, out, room, length);
}

// Fourteen digits and the terminator fill the 15 bytes exactly. The remainders hold each field to
// its width: a month byte of 255 prints as 55.
void snapInfoDateText(const qsDate& date, char out[15]) {
  std::snprintf(out, 15, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d", ((date.year[0] << 8) | date.year[1]) % 10000, date.mon % 100,
                date.day % 100, date.hour % 100, date.min % 100, date.sec % 100);
}

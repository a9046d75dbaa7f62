// The snapshot-difference change database's records, shared by the database
// (snapdiff_db.h), the snapshot plug-ins built here that fill it, and the
// tests. Every integer is little-endian; texts of the control data are
// multibyte, terminated within their field.
//
// Change record: the data of one database record, whose key is the
// object's name as a wide string (the path below the file space, starting
// with the delimiter: "\dir\file"). 34 bytes:
//    0  u32  change action   0 created, 1 modified, 2 deleted, other values other
//    4  u8   object type     1 file, 2 directory, 5 symbolic link; the change
//                            log reports every type but 1 as a directory
//    5  u64  creation time   seconds since 1970 (time_t form)
//   13  8 bytes              reserved, zero (the layout leaves this gap)
//   21  u64  modification time
//   29  4 bytes              reserved, zero (the layout leaves this gap)
//   33  u8   flags           bit 0: the name holds characters outside 7-bit ASCII
//
// Control data: the database's control-record user data as the plug-in
// hands it over, 1,589 bytes; the fields the program reads:
//       0  44 bytes          the plug-in's own
//      44  256 bytes         name of the base snapshot
//     300  256 bytes         name of the difference snapshot
//     556  513 bytes         volume
//   1,069  513 bytes         mount point
//   1,582  7 bytes           time the database was generated (qsDate)
// The control area of the database file holds 1,536 bytes of it
// (cache_object_format.h): closing stores the first 1,536, so the stored
// copy keeps the names but neither the end of the mount point field nor
// the generation time. Nothing reads the stored copy back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sdfmt {

constexpr size_t kRecordSize = 34;
constexpr size_t kAction = 0;
constexpr size_t kObjectType = 4;
constexpr size_t kCreated = 5;
constexpr size_t kReserved1 = 13;
constexpr size_t kModified = 21;
constexpr size_t kReserved2 = 29;
constexpr size_t kFlags = 33;

constexpr uint8_t kFlagExtendedChars = 0x1;

constexpr size_t kCtrlSize = 1589;
constexpr size_t kBaseSnapshot = 44;
constexpr size_t kDiffSnapshot = 300;
constexpr size_t kVolume = 556;
constexpr size_t kMountPoint = 1069;
constexpr size_t kGenerated = 1582;
constexpr size_t kSnapshotNameBytes = 256;
constexpr size_t kVolumeBytes = 513;

// The cache-family id of the database: the next free one after the
// snapshot-manager databases (17 to 19); stored in every database file.
constexpr uint8_t kDbid = 20;
// Longest name (key) in characters: the client's longest path.
constexpr uint16_t kMaxKeyChars = 8192;

}  // namespace sdfmt

// The version information of a local snapshot backup: 24 bytes at the
// start of the Windows-dependent part of the attribute block of its server
// objects (the group base, its data-container leaders and its state
// member), written by the backup that makes the version and read back from
// the query replies. The dependent part's version byte is 201
// (fileio/attrib/attrib_wire_format.h), so the block's header says 24
// bytes of dependent part. On the wire every number is big-endian:
//
//    0  1  dependent-part version (201)
//    1  7  backup date (qsDate: year u16, month, day, hour, minute, second)
//    8  8  not used here (0)
//   16  1  snapshot provider code
//   17  1  destination type: 1 local, 2 the server, 3 both
//   18  2  status bits: 1 in progress, 2 completed, 0x2000 selectable
//   20  4  copy type bits: 2 an incremental copy
//
// The leaders and members of VSS groups carry the same block with
// provider 0 and copy type 0: "in progress" from the leader's creation,
// "completed" once the group is updated at the end of the backup, and
// "selectable" when the group's component may be chosen for restore.
#pragma once

#include <cstddef>
#include <cstdint>

namespace snapinfo {

constexpr size_t kBytes = 24;
constexpr uint8_t kVersion = 201;

constexpr size_t kVersionAt = 0;
constexpr size_t kDateAt = 1;
constexpr size_t kUnusedAt = 8;
constexpr size_t kProviderAt = 16;
constexpr size_t kDestTypeAt = 17;
constexpr size_t kStatusAt = 18;
constexpr size_t kCopyTypeAt = 20;

// Destination types (also the values of the destination mask).
constexpr uint8_t kDestLocal = 1;
constexpr uint8_t kDestServer = 2;
constexpr uint8_t kDestBoth = 3;
// Status bits.
constexpr uint16_t kStatusInProgress = 1;
constexpr uint16_t kStatusCompleted = 2;
constexpr uint16_t kStatusSelectable = 0x2000;  // VSS groups: the component may be chosen for restore
// Copy type bits.
constexpr uint32_t kCopyIncremental = 2;

}  // namespace snapinfo

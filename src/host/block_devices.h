// The kernel's block devices as the system's block layer sees them: the
// whole disks and their numbers, and where a volume device (a partition, a
// loop device over a disk, a device-mapper table) lies on those disks.
//
// Disks are the whole-disk devices of /sys/class/block but device-mapper
// and md devices, attached or not (loop devices too, also those over
// another disk). They are numbered from 0, the other disks first and the
// loop devices after them, each group in the order of device numbers: a
// disk keeps its number while it exists, whatever other devices come, go
// or are attached. A disk without a size (an unattached loop device)
// answers 21 (not ready).
//
// Answers 0 or a Win32 error; thread-safe (each call reads sysfs afresh).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/block_layer.h"

namespace host {

// The sysfs names of the disks in number order ("loop0", "vda").
uint32_t systemDiskNames(std::vector<std::string>* names);

// The sysfs name of the block device with that number; 2 when there is none.
uint32_t blockNameOf(unsigned major, unsigned minor, std::string* name);

// The device file of a sysfs block name ("/dev/dm-0").
std::string blockDevicePath(const std::string& name);

// Where a device lies: the disk number and the byte offset of the device's
// first byte on that disk.
using DiskPlacement = std::function<uint32_t(unsigned major, unsigned minor, uint32_t* disk,
                                             uint64_t* offset)>;

// One target line of a device-mapper table: start and length in 512-byte
// sectors, the target type and its parameters as the kernel prints them.
struct DmTarget {
  uint64_t start = 0;
  uint64_t length = 0;
  std::string type;
  std::string params;
};

// The layout and extents of a device-mapper table: linear targets (one
// extent each, in table order), one striped target (an extent of
// length / stripes per stripe device, stripeBytes its chunk size), one
// mirror or raid1 target (an extent of the whole length per leg). Devices
// are placed on disks through place. 13 (invalid data) for a table of
// another kind, a mixed one or parameters that cannot be read; layout
// stays `other` for a table of targets the mapper has no kind for (zero,
// error, crypt, snapshot, ...), with no extents.
uint32_t dmTableLayout(const std::vector<DmTarget>& table, const DiskPlacement& place,
                       VolumeFacts* out);

// The kernel's table of a device-mapper device (libdevmapper). 50 when the
// kernel offers no device-mapper.
uint32_t dmTableOf(unsigned major, unsigned minor, std::vector<DmTarget>* table);

// The device, length, layout and extents of the volume device with that
// sysfs name (no file-system facts).
uint32_t blockVolumeFacts(const std::string& name, VolumeFacts* out);

}  // namespace host

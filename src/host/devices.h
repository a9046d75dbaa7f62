// Block devices behind volumes: which device holds a directory, opening a
// device, and its length. Thread-safe; answers 0 or a Win32 error.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// The device file ("/dev/...") of the file system that holds dir, from the
// mount table; 2 when none is found.
uint32_t volumeDevice(const std::string& dir, std::string* device);

// Opens a device for reading (the client only asks its length).
uint32_t deviceOpen(const std::string& device, int* fd);
// The length in bytes of an open block device; 1 (kErrInvalidFunction)
// for a file that is no block device.
uint32_t deviceLength(int fd, uint64_t* length);
void deviceClose(int fd);

// Replaces deviceLength (tests); null restores the system's answer.
using DeviceLengthQuery = uint32_t (*)(int fd, uint64_t* length);
void setDeviceLengthQuery(DeviceLengthQuery query);

}  // namespace host

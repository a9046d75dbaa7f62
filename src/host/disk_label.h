// The partition table of a whole disk: its style and identity (read with
// libblkid), and the rewriting of an MBR disk signature (libfdisk).
#pragma once

#include <cstdint>
#include <string>

namespace host {

// The style (0 MBR, 1 GPT, 2 raw: no table libfdisk knows), the MBR disk
// signature and the GPT disk GUID, both as the bytes lie on the disk (the
// signature little-endian, the GUID's first three fields little-endian).
// Fields that do not apply are zero; a disk with no MBR or GPT table (or
// one that does not check out) is raw. 0 or the error of opening it.
uint32_t readDiskLabel(const std::string& device, uint32_t* style, uint8_t signature[4],
                       uint8_t guid[16]);

// Writes signature (bytes as on the disk) into the MBR partition table of
// device and has the kernel read the table again. 0; 50 when the disk has
// no MBR table; the error of opening or writing the device.
uint32_t writeMbrSignature(const std::string& device, const uint8_t signature[4]);

}  // namespace host

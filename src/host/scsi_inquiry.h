// SCSI INQUIRY through the kernel's SG_IO pass-through: the standard data
// or one vital-product-data page of a disk, as the disk mapper asks for
// its product identification and serial.
//
// The command is the 6-byte INQUIRY 12h, EVPD in bit 0 of byte 1, the page
// code in byte 2, allocation length 192 (C0h) in bytes 3 and 4, control 0;
// data from the device, 24 bytes of sense, a time-out of 2 seconds.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <vector>

namespace host {

constexpr uint8_t kInquiryOpcode = 0x12;
constexpr uint8_t kInquiryAllocation = 0xC0;  // 192 bytes of data
constexpr uint8_t kInquirySenseBytes = 24;
constexpr unsigned kInquiryTimeoutMs = 2000;

// The command bytes for the standard data (evpd false, page 0) or a page.
void inquiryCdb(bool evpd, uint8_t page, uint8_t cdb[6]);

// Sends the INQUIRY on an open device. 0 with the bytes the device
// returned (the allocation length less the residue); 50 when the device
// takes no SCSI commands (ENOTTY, EINVAL, EOPNOTSUPP); 1117 (I/O device)
// when the status, the host or the driver report a failure; another Win32
// error for a failed call.
uint32_t scsiInquiry(int fd, bool evpd, uint8_t page, std::vector<uint8_t>* data);

// The SG_IO call itself (ioctl(fd, SG_IO, hdr)); tests put one that looks
// at the request and answers from a script. Null restores the kernel's.
using SgIoCall = int (*)(int fd, sg_io_hdr_t* hdr);
void setSgIoCall(SgIoCall call);

}  // namespace host

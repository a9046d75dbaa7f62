// INQUIRY over SG_IO.
#include "host/scsi_inquiry.h"

#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/win_error.h"

namespace host {
namespace {

int kernelSgIo(int fd, sg_io_hdr_t* hdr) { return ::ioctl(fd, SG_IO, hdr); }

// Null stands for kernelSgIo. Atomic, so it can be swapped while another thread sends.
std::atomic<SgIoCall> g_call{nullptr};

}  // namespace

void setSgIoCall(SgIoCall call) { g_call.store(call); }

void inquiryCdb(bool evpd, uint8_t page, uint8_t cdb[6]) {
  cdb[0] = kInquiryOpcode;
  cdb[1] = evpd ? 0x01 : 0x00;
  cdb[2] = evpd ? page : 0x00;
  cdb[3] = 0x00;
  cdb[4] = kInquiryAllocation;
  cdb[5] = 0x00;
}

// The output is cleared first, so every failure leaves it empty.
uint32_t scsiInquiry(int fd, bool evpd, uint8_t page, std::vector<uint8_t>* data) {
  data->clear();
  uint8_t cdb[6];
  inquiryCdb(evpd, page, cdb);
  uint8_t buf[kInquiryAllocation];
  uint8_t sense[kInquirySenseBytes];
  std::memset(buf, 0, sizeof buf);
  std::memset(sense, 0, sizeof sense);
  sg_io_hdr_t hdr;
  std::memset(&hdr, 0, sizeof hdr);
  hdr.interface_id = 'S';
  hdr.dxfer_direction = SG_DXFER_FROM_DEV;
  hdr.cmd_len = sizeof cdb;
  hdr.mx_sb_len = sizeof sense;
  hdr.dxfer_len = sizeof buf;
  hdr.dxferp = buf;
  hdr.cmdp = cdb;
  hdr.sbp = sense;
  hdr.timeout = kInquiryTimeoutMs;
  SgIoCall call = g_call.load();
  if ((call != nullptr ? call : kernelSgIo)(fd, &hdr) != 0) {
    // Saved at once, before another call can overwrite errno.
    int e = errno;
    if (e == ENOTTY || e == EINVAL || e == EOPNOTSUPP) return kErrNotSupported;
    return win32FromErrno(e);
  }
  // The ioctl can succeed although the command failed, so the outcome is read from the header too.
  // Only the low four bits of driver_status count here.
  if (hdr.status != 0 || hdr.host_status != 0 || (hdr.driver_status & 0x0f) != 0)
    return kErrIoDevice;
  // resid is the part of the buffer left unfilled: 192 less a residue of 156 gives 36 bytes. The
  // clamps keep an odd residue from sending assign outside buf.
  int got = static_cast<int>(sizeof buf) - hdr.resid;
  if (got < 0) got = 0;
  if (got > static_cast<int>(sizeof buf)) got = sizeof buf;
  data->assign(buf, buf + got);
  return 0;
}

}  // namespace host

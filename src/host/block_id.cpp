/*
 * Opens a device or image read-only and lets libblkid look for a superblock on that descriptor.
 * Type, label and UUID are copied out, and the UUID text is reduced to a 32-bit serial. The result
 * is cleared first, so a failed probe leaves empty strings and serial 0.
 */
#include "host/block_id.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/win_error.h"

namespace host {

uint32_t serialOfUuid(const std::string& uuid) {
  std::string hex;
  for (char c : uuid) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) hex += c;
  }
  if (hex.empty()) return 0;
  std::string part;
  // At most 8 digits are kept, so the value fits 32 bits: ABCD-1234 gives 0xABCD1234,
  // 0123456789ABCDEF gives 0x89ABCDEF.
  if (hex.size() <= 16) {
    part = hex.size() > 8 ? hex.substr(hex.size() - 8) : hex;
  } else {
    part = hex.substr(0, 8);
  }
  return static_cast<uint32_t>(std::stoul(part, nullptr, 16));
}

uint32_t probeBlockIdentity(const std::string& deviceOrImage, BlockIdentity* out) {
  *out = BlockIdentity{};
  // Opened here (read-only, no follow of a terminal link) so that the
  // failure is the system's own error, not the probe's -1.
  int fd = open(deviceOrImage.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return win32FromLastErrno();
  blkid_probe pr = blkid_new_probe();
  if (!pr) {
    close(fd);
    return kErrNotEnoughMemory;
  }
  uint32_t rc = kErrInvalidData;
  if (blkid_probe_set_device(pr, fd, 0, 0) == 0) {
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID |
                                              BLKID_SUBLKS_TYPE);
    // Nothing found and several conflicting signatures both give a nonzero answer here, which
    // leaves rc at kErrInvalidData.
    if (blkid_do_safeprobe(pr) == 0) {
      const char* value = nullptr;
      size_t len = 0;
      if (blkid_probe_lookup_value(pr, "TYPE", &value, &len) == 0 && value) out->type = value;
      if (blkid_probe_lookup_value(pr, "LABEL", &value, &len) == 0 && value) out->label = value;
      if (blkid_probe_lookup_value(pr, "UUID", &value, &len) == 0 && value) out->uuid = value;
      out->serial = serialOfUuid(out->uuid);
      rc = kErrSuccess;
    }
  }
  blkid_free_probe(pr);
  close(fd);
  return rc;
}

}  // namespace host

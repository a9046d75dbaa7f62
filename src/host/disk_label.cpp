// Disk labels through libfdisk.
#include "host/disk_label.h"

#include <blkid/blkid.h>
#include <libfdisk/libfdisk.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/win_error.h"

namespace host {
namespace {

// Owns one libfdisk context, so each early return of writeMbrSignature releases it.
struct Context {
  fdisk_context* cxt = fdisk_new_context();
  ~Context() {
    if (cxt != nullptr) fdisk_unref_context(cxt);
  }
};

uint32_t fdiskError(int rc) {
  // libfdisk reports failures as negative errno values: -5 becomes the Win32 error of EIO.
  // Anything outside -4095..-1 is no errno and counts as bad data.
  if (rc < 0 && rc > -4096) return win32FromErrno(-rc);
  return kErrInvalidData;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "33221100-5544-7766-8899-aabbccddeeff" as the 16 bytes on disk.
bool guidBytes(const char* text, uint8_t out[16]) {
  // Filled first, so out stays untouched when the text turns out malformed.
  uint8_t raw[16];
  int n = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '-') continue;
    int hi = hexValue(p[0]);
    int lo = p[1] != 0 ? hexValue(p[1]) : -1;
    // n == 16 refuses a seventeenth byte before it would be written past raw. A lone digit at the
    // end fails through lo.
    if (hi < 0 || lo < 0 || n == 16) return false;
    raw[n++] = static_cast<uint8_t>(hi << 4 | lo);
    ++p;
  }
  if (n != 16) return false;
  // The first three fields are turned round: raw 33 22 11 00 55 44 77 66 becomes 00 11 22 33 44 55
  // 66 77. The last eight bytes keep their order.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) out[i] = raw[order[i]];
  return true;
}

}  // namespace

uint32_t readDiskLabel(const std::string& device, uint32_t* style, uint8_t signature[4],
                       uint8_t guid[16]) {
  *style = 2;
  std::memset(signature, 0, 4);
  std::memset(guid, 0, 16);
  // libblkid reads the table (only the two kinds asked for) with fewer
  // reads than a libfdisk context takes to set itself up.
  blkid_probe pr = blkid_new_probe_from_filename(device.c_str());
  // errno may be unset after a failure, and 0 would read as success, hence EIO.
  if (pr == nullptr) return win32FromErrno(errno != 0 ? errno : EIO);
  blkid_probe_enable_superblocks(pr, 0);
  blkid_probe_enable_partitions(pr, 1);
  char dos[] = "dos", gpt[] = "gpt";
  char* kinds[] = {dos, gpt, nullptr};
  blkid_probe_filter_partitions_type(pr, BLKID_FLTR_ONLYIN, kinds);
  // Nothing found, an ambiguous result and a read error all leave the answer at raw with zeroed
  // fields.
  if (blkid_do_safeprobe(pr) == 0) {
    const char* type = nullptr;
    const char* id = nullptr;
    blkid_probe_lookup_value(pr, "PTTYPE", &type, nullptr);
    blkid_probe_lookup_value(pr, "PTUUID", &id, nullptr);
    if (type != nullptr && id != nullptr && std::strcmp(type, "dos") == 0) {
      unsigned long v = std::strtoul(id, nullptr, 16);
      // Lowest byte first: the id "1a2b3c4d" gives 4d 3c 2b 1a.
      for (int i = 0; i < 4; ++i) signature[i] = static_cast<uint8_t>(v >> (8 * i));
      *style = 0;
    } else if (type != nullptr && id != nullptr && std::strcmp(type, "gpt") == 0 &&
               guidBytes(id, guid)) {
      *style = 1;
    }
  }
  // type and id point into the probe, so it is freed after their last use.
  blkid_free_probe(pr);
  return 0;
}

uint32_t writeMbrSignature(const std::string& device, const uint8_t signature[4]) {
  Context c;
  if (c.cxt == nullptr) return kErrNotEnoughMemory;
  if (int rc = fdisk_assign_device(c.cxt, device.c_str(), 0)) return fdiskError(rc);
  uint32_t result = 0;
  // Checked before any change, so a GPT or unlabelled disk is left as it was.
  if (!fdisk_has_label(c.cxt) || !fdisk_is_labeltype(c.cxt, FDISK_DISKLABEL_DOS)) {
    result = kErrNotSupported;
  } else {
    char id[16];
    // The reverse of readDiskLabel: bytes 4d 3c 2b 1a are printed as "0x1a2b3c4d".
    std::snprintf(id, sizeof id, "0x%02x%02x%02x%02x", signature[3], signature[2], signature[1],
                  signature[0]);
    if (int rc = fdisk_set_disklabel_id_from_string(c.cxt, id)) result = fdiskError(rc);
    else if (int rc2 = fdisk_write_disklabel(c.cxt)) result = fdiskError(rc2);
    // The kernel keeps its partitions when one is busy; the signature is
    // on the disk either way.
    if (result == 0) fdisk_reread_partition_table(c.cxt);
  }
  // After a failure the sync is skipped, and the first error is kept over one from closing.
  if (int rc = fdisk_deassign_device(c.cxt, result != 0 ? 1 : 0); rc != 0 && result == 0)
    result = fdiskError(rc);
  return result;
}

}  // namespace host

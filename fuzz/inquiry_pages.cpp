// The answers of a disk to INQUIRY read from arbitrary bytes: the same
// bytes as standard data (the product id and the disk type), as a unit
// serial number page and as a device identification page.
//
// Input: the bytes the device returned.
// Links: qel_restore
#include <cstdint>
#include <vector>

#include "diskmap/ps_disk_mapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  (void)dmDiskTypeOfInquiry(bytes);
  (void)dmSerialOfPage80(bytes);
  (void)dmSerialOfPage83(bytes);
  return 0;
}

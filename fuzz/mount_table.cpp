// The mount-table reader over arbitrary bytes in either form (mountinfo or
// fstab/mtab), then what the volume calls do with each entry: the mount that
// holds its point, its universal name and a removable test of its source.
//
// Input: the mount table file.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/mount_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qelfuzz::WriteFile("mounts/table", data, size);
  std::vector<host::MountEntry> table;
  if (host::readMountTable(path, &table) != 0) return 0;
  for (const host::MountEntry& e : table) {
    if (e.point.empty()) qelfuzz::Fail("an entry without a mount point");
    if (e.point[0] == '/' && host::mountHolding(table, e.point) == nullptr) {
      qelfuzz::Fail("a mount point is held by no mount");
    }
    std::u16string unc = host::universalNameOf(e, "sub/dir");
    if (!unc.empty() && (unc.size() < 3 || unc[0] != u'\\' || unc[1] != u'\\')) {
      qelfuzz::Fail("a universal name not of the \\\\server form");
    }
    if (!unc.empty() && unc.back() == u'\\') qelfuzz::Fail("a universal name ends with '\\'");
  }
  return 0;
}

// The share blocks of a restore stream: block 26 in either layout and the
// directory-level block 40, parsed with every length checked against the
// bytes; what block 40 gives is built again and must parse to the same.
// Links: qel_fileio
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fileio/stream/shares.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NtShareInfo reg;
  if (parseShareBlock(data, size, &reg) == 0) {
    if (reg.machine.size() + reg.share.size() + reg.data.size() > size) std::abort();
  }
  DirLevelShareInfo dir;
  if (ExtractDirLevelShareSDB(data, size, &dir) == 1) {
    if (dir.share == nullptr || !dir.share->password.empty()) std::abort();
    std::vector<uint8_t> again;
    if (CreateDirLevelShareSDB(&again, &dir) != 1) std::abort();
    DirLevelShareInfo back;
    if (ExtractDirLevelShareSDB(again.data(), again.size(), &back) != 1 ||
        back.serverName != dir.serverName || back.share->netName != dir.share->netName ||
        back.share->path != dir.share->path ||
        back.share->securityDescriptor != dir.share->securityDescriptor) {
      std::abort();
    }
    FreeDirLevelShareInfo(&back);
  }
  FreeDirLevelShareInfo(&dir);
  return 0;
}

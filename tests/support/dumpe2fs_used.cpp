/*
 * Turns the text dumpe2fs prints into a map of used blocks. The block count sizes the map, each
 * group line marks its whole range used, and the free list printed after it clears blocks again,
 * so the result relies on that order.
 */
#include "support/dumpe2fs_used.h"

#include <cstdio>
#include <sstream>

#include "support/shell_command.h"

namespace qeltest {

bool dumpe2fsUsedBlocks(const std::string& device, std::vector<bool>* used) {
  ShellRun r = runShell("dumpe2fs '" + device + "' 2>/dev/null");
  used->clear();
  if (r.exitStatus != 0) return false;
  std::istringstream in(r.out);
  uint64_t firstData = 0;
  for (std::string line; std::getline(in, line);) {
    unsigned long long v, g, from, to;
    if (std::sscanf(line.c_str(), "Block count: %llu", &v) == 1) used->assign(v, false);
    if (std::sscanf(line.c_str(), "First block: %llu", &v) == 1) firstData = v;
    if (std::sscanf(line.c_str(), "Group %llu: (Blocks %llu-%llu)", &g, &from, &to) == 3)
      for (uint64_t i = from; i <= to && i < used->size(); ++i) (*used)[i] = true;
    if (line.rfind("  Free blocks: ", 0) == 0) {
      // The prefix is 15 characters long. From " 98304-98500, 98600" the first item clears a
      // range, both ends included, and the second, with one number, clears just block 98600.
      std::istringstream list(line.substr(15));
      for (std::string item; std::getline(list, item, ',');) {
        unsigned long long x, y;
        int k = std::sscanf(item.c_str(), " %llu-%llu", &x, &y);
        if (k == 1) y = x;
        for (uint64_t i = x; k >= 1 && i <= y && i < used->size(); ++i) (*used)[i] = false;
      }
    }
  }
  for (uint64_t i = 0; i < firstData && i < used->size(); ++i) (*used)[i] = true;
  return !used->empty();
}

}  // namespace qeltest

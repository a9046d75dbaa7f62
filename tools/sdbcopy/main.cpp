// sdbcopy SRC DST [SEED]: copies the tree below SRC into DST through the
// object data stream and prints what it moved.
#include <cstdio>
#include <cstdlib>

#include "common/util/mem_pool.h"
#include "sdb_copy.h"
#include "tool_usage.h"

constexpr char kUsage[] =
    "usage: sdbcopy SRC DST [SEED]\n"
    "Copies the tree below SRC into the existing directory DST through the\n"
    "object data stream, as a backup and a restore move it; SEED picks the\n"
    "random sizes of the pieces written.\n";

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || toolHelpAsked(argc, argv))
    return toolUsage(kUsage, toolHelpAsked(argc, argv));
  mpInit();
  SdbCopyOptions options;
  if (argc > 3) options.seed = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  SdbCopyResult result;
  int rc = sdbCopyTree(argv[1], argv[2], options, &result);
  for (const std::string& f : result.failures) std::fprintf(stderr, "sdbcopy: %s\n", f.c_str());
  std::printf("%llu objects, %llu stream bytes\n", static_cast<unsigned long long>(result.objects),
              static_cast<unsigned long long>(result.streamBytes));
  return rc == 0 ? 0 : 1;
}

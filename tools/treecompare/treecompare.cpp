// treecompare [--holes] SOURCE COPY: compares the tree COPY (a restore of
// SOURCE) with SOURCE, entry by entry below the two roots: names, types,
// modes, owners, modification times (to the 100 ns the backup keeps;
// symbolic links' own too), contents, symbolic-link targets, hard-link
// groups, extended attributes (the client's own "user.qel." ones too) and
// POSIX ACLs; with --holes the layout of holes as well. Prints what was
// compared and each difference; exits 0 when the trees agree, 1 when they
// differ, 2 for arguments it cannot take.
#include <cstdio>
#include <cstring>
#include <string>

#include "support/tree_compare.h"
#include "tool_usage.h"

namespace {

constexpr char kUsage[] =
    "usage: treecompare [--holes] SOURCE COPY\n"
    "Compares the tree COPY with SOURCE below their roots: names, types, modes,\n"
    "owners, modification times, contents, link targets, hard links, extended\n"
    "attributes and ACLs (--holes: the holes of sparse files too). Prints each\n"
    "difference; exits 0 when the trees agree, 1 when they differ.\n";

}  // namespace

int main(int argc, char** argv) {
  if (toolHelpAsked(argc, argv)) return toolUsage(kUsage, true);
  qeltest::TreeCompareOptions options;
  std::string roots[2];
  int given = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--holes") == 0) {
      options.holes = true;
    } else if (argv[i][0] == '-' || given == 2) {
      return toolUsage(kUsage, false);
    } else {
      roots[given++] = argv[i];
    }
  }
  if (given != 2) return toolUsage(kUsage, false);
  size_t entries = 0;
  options.entriesSeen = &entries;
  const auto differences = qeltest::compareTrees(roots[0], roots[1], options);
  std::printf("Compared %zu entries of %s with %s: names, types, modes, owners, times, contents,\n"
              "link targets, hard links, extended attributes and ACLs%s.\n",
              entries, roots[0].c_str(), roots[1].c_str(), options.holes ? ", holes" : "");
  for (const std::string& d : differences) std::printf("  differs: %s\n", d.c_str());
  if (differences.empty()) {
    std::printf("The trees agree.\n");
    return 0;
  }
  std::printf("%zu differences.\n", differences.size());
  return 1;
}

// Comparing two directory trees as a restore must bring one back: the
// same names (any bytes), and for each name the same type, mode, owner,
// modification time (to the precision the backup keeps; a symbolic link's
// own), contents, symbolic-link target, hard-link group, extended
// attributes (the client's own "user.qel." ones among them: a restored
// tree has exactly the source's) and POSIX ACLs. Nothing is followed: a
// symbolic link is compared as a link. Trees are read through directory
// descriptors: paths below the roots may be of any length (beyond
// PATH_MAX).
//
// Sparse files compare as their bytes; with `holes` set their layout of
// holes and data is compared too (a restore that writes the zeros out
// keeps the bytes but not the holes).
//
// The two roots' own metadata is not compared unless `roots` is set: a
// tree restored elsewhere lands in a directory that was there before.
//
// Plain POSIX and the standard library only, so that the developer tools
// build it as well as the tests. Thread-safe; reads only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qeltest {

struct TreeCompareOptions {
  // Modification times agree when they fall in the same step of this many
  // nanoseconds (the backup keeps 100 ns).
  int64_t mtimeStepNs = 100;
  bool symlinkTimes = true;   // compare the links' own times as well
  bool holes = false;         // compare the layout of holes, not only the bytes
  bool roots = false;         // compare the two roots' own metadata
  // Extended attributes left out of the comparison (by name prefix).
  std::vector<std::string> ignoredXattrPrefixes;
  // When set, receives the number of entries below the first root.
  size_t* entriesSeen = nullptr;
};

// The differences between the trees at a and b, one line each
// ("SUB/F.TXT: contents differ at byte 4096"); empty when they agree.
// Names in the lines are relative to the roots, odd bytes as \xNN. A root
// that cannot be read is a difference.
std::vector<std::string> compareTrees(const std::string& a, const std::string& b,
                                      const TreeCompareOptions& options = {});

}  // namespace qeltest

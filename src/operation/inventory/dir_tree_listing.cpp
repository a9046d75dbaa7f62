// The directory tree as the restore engine's directory-tree query fills and
// lists it: full paths instead of parent and name.
#include <mutex>
#include <string>

#include "common/string/str_funcs.h"
#include "common/util/rc.h"
#include "operation/inventory/dir_tree.h"

namespace {

// Carries one listing from call to call: a call with a tree sets the start and case rule, and
// calls with null reuse them. The path handed to the caller points into this record, so the next
// entry overwrites it.
struct Listing {
  std::u16string start;
  std::u16string path;
  int caseSensitive = 0;
};
std::mutex gListingMutex;
Listing gListing;

// path lies at or under start.
bool under(const std::u16string& path, const std::u16string& start, int cs) {
  if (start.empty() || (start.size() == 1 && start[0] == u'\\')) return true;
  if (path.size() < start.size()) return false;
  const int r = cs ? StrnCmp(path.c_str(), start.c_str(), start.size())
                   : StrniCmp(path.c_str(), start.c_str(), start.size());
  // A matching prefix must end at a component boundary: for start \a, \a\b passes but \ab does
  // not, since its next character is b.
  return r == 0 && (path.size() == start.size() || path[start.size()] == u'\\');
}

}  // namespace

dirTree* dtListCreate(uint32_t fsID, const qsChar* name, int caseSensitive) {
  return dtCreate(fsID, name, caseSensitive);
}

int dtListAddDir(dirTree* tree, const qsChar* path, const Attrib* attrib, const ServerAttrib* info,
                 uint32_t value1, uint32_t value2) {
  const int rc = dtAddDir(tree, path, attrib, info, value1, value2);
  // Code 1 means the node already had attributes and no info was given, so it counts as success.
  return rc == RC_OK || rc == 1 ? 0 : -1;
}

int dtListSetRootAttrib(dirTree* tree, const Attrib* attrib) {
  // The empty path names the root; one that already has attributes keeps them, and the result is
  // still 0.
  return dtListAddDir(tree, u"", attrib, nullptr, 0, 0) == 0 ? RC_OK : RC_NO_MEMORY;
}

int dtListNextEntry(dirTree* tree, const qsChar* startPath, const qsChar** path,
                    const Attrib** attrib, int* depth) {
  std::lock_guard<std::mutex> lock(gListingMutex);
  if (tree != nullptr) {
    gListing.start = startPath != nullptr ? startPath : u"";
    gListing.caseSensitive = dtIsCaseSensitive(tree);
  }
  // Only the first pass may hand over the tree; passing it again after a skipped entry would
  // restart the walk at the root.
  for (dirTree* begin = tree;; begin = nullptr) {
    const qsChar* parent = nullptr;
    const qsChar* name = nullptr;
    const Attrib* a = nullptr;
    int d = 0;
    const int rc = dtGetNextEntry(begin, &parent, &name, &a, nullptr, &d, nullptr);
    if (rc != RC_OK) return rc;
    if (d == 0) continue;  // the root itself
    // Names keep their leading delimiter, so plain joining gives the full path.
    gListing.path.assign(parent);
    gListing.path += name;
    if (!under(gListing.path, gListing.start, gListing.caseSensitive)) continue;
    if (path != nullptr) *path = gListing.path.c_str();
    if (attrib != nullptr) *attrib = a;
    if (depth != nullptr) *depth = d;
    return RC_OK;
  }
}

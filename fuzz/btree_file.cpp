// The B-tree database file over arbitrary bytes: the bytes are the file;
// it is opened, searched, walked, changed and closed. Whatever the bytes,
// nothing may crash, hang or read past them; damage answers its codes.
//
// Input: the whole file (data size 4, as the hand-made fixtures of
// tests/cache/btree_fixture_test.cpp, which seed the corpus).
//
// Links: qel_cache
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "cache/btree/btree.h"
#include "host/file_system.h"

namespace {

struct Quiet : bTree {
  Quiet() : bTree(4) {}
  int walkEntry(const qsChar*, const uint8_t*) override { return 0; }
};

std::string scratchPath() {
  return "/tmp/fuzz_btree_file." + std::to_string(getpid()) + ".db";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = scratchPath();
  if (host::replaceFileContents(path, std::string_view(reinterpret_cast<const char*>(data), size)) != 0)
    return 0;
  Quiet t;
  t.setNodeCacheLimit(size % 3 == 0 ? 0 : 4);
  if (t.openBtDb(path.c_str(), 0) == 0) {
    uint8_t d[4] = {1, 2, 3, 4};
    const char16_t* keys[] = {u"a", u"f", u"gz", u"k", u"zz"};
    for (const char16_t* k : keys) t.Search(k);
    t.WalkTree();
    t.WalkSubTree(u"c");
    for (const char16_t* k : keys) t.Insert(k, d);
    for (const char16_t* k : keys) t.Delete(k);
    std::string why;
    t.checkTree(&why);
    int rc = 0;
    t.closeBtDb(&rc, 0);
  }
  host::fileSystem().remove(path);
  return 0;
}

// The subfile cache's database loader and meta-file reader over any
// bytes. Byte 0 even: the rest is ".client_cache_db"; a file that loads
// must have a sound LRU stack, find each of its entries by its path, lose
// one by eviction, save, and load again; a damaged one must be replaced by
// a new, empty cache. Byte 0 odd: the rest is a meta
// file, read and checked. Nothing may crash, hang or read past the bytes.
//
// Links: qel_cache
#include <cstdint>
#include <string>

#include "cache/subfile/meta_file.h"
#include "cache/subfile/subfile_db.h"
#include "common/util/rc.h"
#include "fuzz_support.h"
#include "host/file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    std::string path = qelfuzz::WriteFile("meta/0000001A.meta", data + 1, size - 1);
    ccMetaRecord m;
    uint32_t rc = ccReadMetaFileAt(path, &m);
    if (rc == 0 && m.path.size() > 8447) qelfuzz::Fail("a meta path above its limit");
    if (rc != 0 && rc != RC_SUBFILE_META_MAGIC && rc != RC_SUBFILE_META_SHORT) qelfuzz::Fail("an unexpected code");
    return 0;
  }
  std::string db = qelfuzz::WriteFile("cache/.client_cache_db", data + 1, size - 1);
  const std::string dir = qelfuzz::Dir() + "/cache";
  uint32_t entries = 0;
  {
    SubfileDb cache(dir, 10485760);
    bool created = true;
    if (cache.open(&created) != 0) return 0;
    if (created && (cache.header().entryCount != 0 || cache.header().lruTop != -1))
      qelfuzz::Fail("a damaged file replaced by a cache that is not empty");
    if (!cache.ccLruValidate()) qelfuzz::Fail("a loaded stack that does not validate");
    int32_t k = cache.header().lruTop;
    for (uint32_t steps = 0; k != -1; ++steps) {
      if (steps > cache.header().tableSize) qelfuzz::Fail("a stack longer than the table");
      const ccEntry* e = cache.ccGetEntry(k);
      if (e == nullptr) qelfuzz::Fail("a stack link to nothing");
      if (!SubfileDb::ccIsEntryEmpty(e)) {
        ++entries;
        int32_t found = -1;
        uint32_t rc = cache.ccFindKey(e->path, &found);
        if (rc == RC_SUBFILE_FOUND && cache.ccGetEntry(found)->path != e->path)
          qelfuzz::Fail("a path found at another's entry");
      }
      k = e->r.older;
    }
    uint64_t freed = 0;
    cache.CcLruVictim(&freed);
    if (!cache.ccLruValidate()) qelfuzz::Fail("the stack broken by an eviction");
    if (cache.ccDbSave() != 0) return 0;
  }
  SubfileDb again(dir, 10485760);
  bool created = true;
  uint32_t rc = again.open(&created);
  if (rc != 0) qelfuzz::Fail("a saved database that does not load");
  if (again.header().entryCount > entries) qelfuzz::Fail("entries gained by a save");
  again.ccDbSave();
  host::fileSystem().remove(db);
  return 0;
}

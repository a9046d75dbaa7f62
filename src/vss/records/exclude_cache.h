// excludeCache: the files that VSS writers own and name one by one (no
// wildcard, not a whole tree), kept so that the directory scans of an
// ordinary file backup skip them: a scan asks the cache with an entry's
// upper-cased live name and answers 196 (excluded) when it is there. One
// cache per process, made by the first requestor (vssOpenExcludeCache);
// its records are never removed while the process lives.
//
// Thread-safety: the excludeCache* members and contains() may be called
// from any thread at once (requestors on several threads, the scans of a
// backup); they take turns on the B-tree, but look-ups of absent keys, most
// of a scan's, end before it. A walk's callback must not call the cache.
// The base's members called directly are the base's (one thread at a time).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cache/btree/cache_object.h"
#include "fileio/scan/dir_scan.h"
#include "vss/records/exclude_cache_format.h"

class excludeCache : public cacheObject, public fioExcludeCache {
 public:
  // A closed cache: records of 4 bytes, keys of up to 1,280 characters,
  // database id 2.
  excludeCache();
  ~excludeCache() override;

  // Opens the database "<directory>\SystemExcludeCache__<pid><tid>.QlnCacheDB"
  // (the directory made when missing), created anew when bNew is set. 1 on
  // success and when it is open already (the file opened first stays in
  // use); 0 when the directory is null or empty or can't be made, or when
  // the open fails (lastResult says why).
  virtual int excludeCacheOpen(const qsChar* directory, int bNew);
  // Closes and removes the database file.
  virtual void excludeCacheDelete();
  // Non-zero when key (an upper-cased full name) is in the cache.
  virtual int excludeCacheLookup(const qsChar* key);
  // Adds key (or replaces its record); data: 4 bytes, or null for zeros.
  // 0; 119 (RC_NAME_TOO_LONG) for a key of 1,280 characters or more; 102
  // out of memory; 111 the disk is full; 701 any other failure of the
  // database, also when it is not open.
  virtual int excludeCacheInsert(const qsChar* key, const uint8_t* data);
  // Calls callback for every entry in key order (key, record, userData);
  // *count (may be null) receives the number of entries visited. 0, or the
  // walk's code.
  virtual int excludeCacheWalk(cacheWalkCallback callback, void* userData, int* count);
  // The database's file name as wide text (buffer: 8,960 units or more).
  virtual qsChar* excludeCacheFileName(qsChar* buffer);

  // The file layer's question (fioExcludeCache): whether the upper-cased
  // full path is in the cache.
  bool contains(const std::u16string& upperCasedPath) const override;

  // Inserts reach the filter of look-ups through these; dbOpen of an
  // existing file reads its keys into it; dbDelete empties it.
  int dbOpen(const char* path, int bNew) override;
  void dbDelete() override;
  int dbUpdEntry(const qsChar* key, const uint8_t* data) override;

  // The database file name for a cache directory (multibyte; the directory
  // gets its "\"); false for a null or empty directory.
  static bool fileNameFor(const qsChar* directory, std::string* name);

 private:
  static uint64_t keyHash(std::u16string_view key);
  bool mayHold(uint64_t hash) const;
  void noteKey(std::u16string_view key);
  static int noteCallback(const qsChar* key, const uint8_t* data, void* userData);
  static int countCallback(const qsChar* key, const uint8_t* data, void* userData);

  // Every use of the B-tree through the members above (the base's own
  // locks act only once the process has switched locking on, and let a
  // walk run beside record operations).
  std::mutex treeMu_;
  // A Bloom filter of every key the file holds (and of keys deleted
  // since), two bits a key: a key with a bit clear is absent, so most
  // look-ups end here, reading two words and taking no lock. Null when
  // its memory could not be had: every look-up then asks the B-tree.
  static constexpr size_t kFilterBits = size_t{1} << 24;
  std::unique_ptr<std::atomic<uint64_t>[]> filter_;
};

// The key of a writer's file: directory, "\" (unless the directory ends
// with one) and the file name, upper-cased as the directory scans
// upper-case the names they ask for.
std::u16string vssExcludeCacheKey(const qsChar* directory, const qsChar* fileName);

// Whether a writer's file pattern goes into the exclude cache: it is
// not recursive, holds no '*' or '?', and its writer is not an application
// writer. Wildcarded and recursive patterns go to exclude lists.
bool vssExcludeCacheTakes(int recursive, const qsChar* fileSpec, bool appWriter);

// Puts a writer's file into the process's cache when vssExcludeCacheTakes
// says so and the process has a cache; the key is made of altLocation (when
// given and not empty) or else path, and fileSpec. Traced under
// EXCLUDECACHE. 0 (also when nothing was put; *cached, may be null, says
// whether it was), or the insertion's code, logged with message 5250.
int vssExcludeCacheAddWriterFile(const qsChar* path, const qsChar* altLocation, const qsChar* fileSpec,
                                 int recursive, bool appWriter, bool* cached);

// The process's cache, null until vssOpenExcludeCache made one.
excludeCache* vssGetExcludeCache();
// What the requestors do as they are made. The first call removes the
// caches of earlier processes from "<system drive>:\qelm.sys" (those no
// live process holds locked; a live one's stays), makes the process's
// cache, attaches it to the directory scans and opens it (create flag set);
// later calls open it again, which keeps the open file. A cache that can't
// be made or opened is logged ("VssRequestor(): Error ... exclude cache
// ..."), deleted and detached: the process goes on without one. Answers
// the cache or null.
excludeCache* vssOpenExcludeCache();
// Detaches the process's cache from the scans, deletes its file and the
// object (the process's end; tests).
void vssDeleteExcludeCache();
// The number of entries, each traced as "%s\n" (the requestor's dump under
// the test flag SHOWEXCLUDECACHE and the trace flag EXCLUDECACHE); -1
// without a cache.
int vssDumpExcludeCache();

// The subfile cache's database: the entry table addressed by a 32-bit key
// (a path's hash, or its second key on a collision), the least-recently-
// used stack threaded through the entries, the space the cache uses, and
// ".client_cache_db" (subfile_format.h), read whole when the cache is
// opened and written whole when it is released.
//
// The cache directory is a Linux path; entry paths are the client's wide
// names. Base and meta files are "<key as eight upper-case hex digits>
// .base" and ".meta" in the directory.
//
// The database file is held with an exclusive advisory lock (flock) from
// load or creation until the save: a second process that opens the same
// cache is refused with 932 (RC_LOCK_BUSY) and goes on without subfile
// backup, its files untouched.
//
// A save that fails part-way removes the cache's own files by their names
// (the database, the base and meta files, delta and temporary files) and
// nothing else: the directory may be the user's and hold other files.
//
// Not thread-safe: the owner (the subfile object) holds its lock around
// every call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cache/subfile/subfile_format.h"

namespace host {
class File;
}

struct ccEntry {
  subfilefmt::DbRecord r;
  std::u16string path;
};

class SubfileDb {
 public:
  // dir: the cache directory; cacheSize: bytes (1 MB to 1 GB), which gives
  // the table size of a new cache (one key per KB).
  SubfileDb(std::string dir, uint64_t cacheSize);
  ~SubfileDb();
  SubfileDb(const SubfileDb&) = delete;
  SubfileDb& operator=(const SubfileDb&) = delete;

  // --- The database file ---
  // Loads an existing database, or creates a new, empty one when there is
  // none or it is damaged (a header or record that cannot be read or is out
  // of range, a key twice, an LRU stack whose links do not agree both ways:
  // its own files are removed first). *created tells whether the cache is
  // new. 0, or: 932 held by another process; 4502 another version; 4510
  // cannot be created; 4511 or 4527 a damaged database whose files could
  // not be removed; an open's code.
  uint32_t open(bool* created);
  uint32_t ccDbLoad();
  uint32_t DcNewCache();
  // Writes the database, closes and unlocks it. 0 (also when a failure
  // removed the cache's files: the next open starts empty); 4512 not open
  // or no table; 4518 the cache's files could not all be removed.
  uint32_t ccDbSave();
  bool isOpen() const { return db_ != nullptr; }

  // --- Keys and entries ---
  static uint32_t ccHashPath(const std::u16string& path, uint32_t n);
  // 4540 found (at *key), 4541 not cached (*key is where it may go), 4521
  // no key available, 109 no table.
  uint32_t ccFindKey(const std::u16string& path, int32_t* key) const;
  uint32_t ccHashInit(int mode);
  uint32_t ccHashFree();
  uint32_t ccAllocateHashEntry(int32_t key);
  ccEntry* ccGetEntry(int32_t key) const;
  static bool ccIsEntryEmpty(const ccEntry* e) { return e == nullptr || e->r.pathLength == 0; }
  bool ccEntryMatches(int32_t key, const std::u16string& path, const ccEntry* e) const;
  uint32_t ccFreeHashEntry(int32_t key);
  // Fills the empty record at key (dirty and in use, this epoch) and
  // pushes it on top of the LRU stack. 109 no empty record; 4527.
  uint32_t ccNewEntry(const std::u16string& path, uint64_t size, uint32_t fsId, int32_t key);

  // --- The LRU stack, space and eviction ---
  uint32_t ccLruPush(int32_t key);
  uint32_t ccLruMoveToTop(int32_t key);
  // Takes key out of the stack; the stack is emptied only when key is its
  // one entry, and a key outside it changes nothing.
  uint32_t ccLruUnlink(int32_t key);
  void ccLruReset();
  bool ccLruValidate() const;
  uint64_t ccSpaceNeeded(uint64_t amount) const;
  uint32_t ccReclaim(uint64_t amount);
  uint32_t CcLruVictim(uint64_t* freed);
  uint32_t ccRemoveEntry(int32_t key, uint64_t* freed, bool reallocate);
  uint32_t ccRemoveCachedFiles(int32_t key);
  // how 23: the entries of file space id; 24: the entry with key id; 25:
  // all. 109 for another how.
  uint32_t ccDeleteEntries(int how, uint32_t id);
  uint32_t ccDbChangeSize(uint64_t oldSize, uint64_t newSize);

  // --- Names ---
  // kind 1 base file, 2 meta file; "" for a negative key or another kind.
  std::string ccEntryPath(int32_t key, int kind) const;
  static std::u16string ccKeyToHex(int32_t key);
  // The key a cache file name carries: 0; 109 no "."; 4545 out of range.
  uint32_t ccKeyFromFileName(const std::u16string& name, int32_t* key) const;
  void ccNextEpoch();

  subfilefmt::DbHeader& header() { return h_; }
  const std::vector<uint32_t>& fileSpaces() const { return fsIds_; }
  const std::string& dir() const { return dir_; }
  const std::string& dbPath() const { return dbPath_; }

 private:
  bool validKey(int32_t key) const { return key >= 0 && uint32_t(key) < h_.tableSize; }
  uint32_t openDb(bool create, bool* existed);
  void closeDb();
  uint32_t removeOwnFiles();
  uint32_t removeCachedFile(int which, int32_t key);

  std::string dir_, dbPath_;
  subfilefmt::DbHeader h_;
  std::vector<std::unique_ptr<ccEntry>> table_;
  bool haveTable_ = false;
  std::vector<uint32_t> fsIds_;
  std::unique_ptr<host::File> db_;
};

// baCache: the backup disk cache. During an incremental backup with the
// disk-cache method the server's inventory of one file space lives here,
// one entry per server object keyed by its path and name; the walk marks
// each entry it meets, and a query over the unmarked entries yields the
// objects to expire. One request's producer thread owns it; the file name
// carries the process and thread ids.
//
// Return codes: 0; 104 entry absent; 102 out of memory; 700 no space on the
// cache's disk; 701 any other cache failure (also when the file name
// cannot be made); 702 key longer than the maximum key length.
#pragma once

#include <cstdint>
#include <string>

#include "cache/btree/ba_cache_format.h"
#include "cache/btree/cache_object.h"
#include "common/util/rc.h"

// The entry callback of baCacheQuery: (key, a copy of the 265-byte entry,
// user data) -> 0 goes on, other values end the query.
using baCacheEntryCallback = int (*)(const qsChar* key, const uint8_t* entry, void* userData);
// The status callback the query reports each entry to (code 98 and a
// status record); 140 goes on.
using baCacheStatusCallback = int (*)(int code, void* record, void* argument);

// The status record of code 98, one per entry the query meets.
struct baCacheStatusRecord {
  int32_t one = 1;
  int32_t zero = 0;
  void* fileSpec = nullptr;  // the request's first word
  uint8_t attrib[bafmt::kAttribSize] = {};
};

// The user data of baCacheQuery: word 1 points at the request (whose first
// word, its fileSpec record, is reported), word 2 the status callback,
// word 3 its argument; the caller's own data may follow.
struct baCacheQueryData {
  void** request;
  baCacheStatusCallback status;
  void* statusArg;
};

class baCache : public cacheObject {
 public:
  baCache(uint16_t maxKeyLen, uint16_t dataSize);
  ~baCache() override;

  // Makes "<location>\.QlnCacheDir" (the file-space name when location is
  // empty), deletes leftover cache files there that no live process holds,
  // and opens a new database in it.
  int baCacheInit(const qsChar* fsName, const qsChar* location, void* unused1, void* unused2);
  // The database file name (multibyte) for a cache directory.
  bool baCacheGetDBFileName(const qsChar* directory, std::string* name);
  int baCacheAddEntry(const qsChar* key, const uint8_t* attrib, uint32_t idHi, uint32_t idLo,
                      uint32_t inspected);
  int baCacheQueryEntry(const qsChar* key, uint8_t* entry);
  // Marks the entry inspected; entry receives it as it stood before.
  int baCacheInspectEntry(const qsChar* key, uint8_t* entry);
  int baCacheQuery(baCacheEntryCallback callback, baCacheQueryData* userData, int reportAll,
                   const qsChar* key);
  // del 1 removes the database file; the directory goes when empty.
  void baCacheClose(int del);
  static int mapDBResult(int dbResult);

  int constructResult = 0;
  bool cacheOpen() const { return cacheOpen_ != 0; }
  const std::u16string& cacheDir() const { return cacheDir_; }

 private:
  static int queryCallback(const qsChar* key, const uint8_t* data, void* userData);

  struct QueryContext {
    int32_t entire = 1;
    std::u16string key;
    int32_t reportAll = 0;
    baCacheEntryCallback callback = nullptr;
    baCacheQueryData* userData = nullptr;
  } query_;
  int32_t cacheOpen_ = 0;
  std::u16string cacheDir_;
  uint16_t dataSize_;
};

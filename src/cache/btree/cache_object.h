// cacheObject: the keyed record database the rest of the client uses. A
// bTree file with a lock around every operation, a control record of its
// own inside the tree's (cache_object_format.h), results in the client's
// convention, statistics, whole-database operations (delete, restart, copy,
// reclaim space) and a walk with the caller's callback.
//
// Every call leaves its outcome in lastResult (0 success; 13 lock failure,
// not open or no destination; 104 key absent or file missing; 108 the entry
// exists; 119 key too long; the tree's codes and errors). Keys are wide
// strings whose length must stay below the maximum key length; data is a
// block of the data size; paths are multibyte.
//
// Thread-safety: record operations, open, close and delete take the
// operation lock (re-entrant for its holder); walks take the walk lock and
// not the operation lock, so a walk must not run beside record operations
// on the same object. Lock order: reclaim, copy, operation, walk.
#pragma once

#include <cstdint>
#include <string>

#include "cache/btree/btree.h"
#include "cache/btree/cache_object_format.h"
#include "platform/ps_thread.h"

// A walk callback: (key, data, user data) -> 0 goes on, other values end
// the walk (121 ends it as a normal end).
using cacheWalkCallback = int (*)(const qsChar* key, const uint8_t* data, void* userData);

// dbQueryEntry's answer for a failed search (beside a data pointer or null).
extern const uint8_t* const CACHE_QUERY_FAILED;

class cacheObject : public bTree {
 public:
  // maxKeyLen: characters; dbid: 0 to 223 (1 backup disk cache, 2 exclude
  // cache, 17 to 19 snapshot-manager databases); ctrlData: initial caller
  // data of ctrlLen bytes (1 to 1,536), or null.
  cacheObject(uint16_t dataSize, uint16_t maxKeyLen, uint8_t dbid, const void* ctrlData,
              uint16_t ctrlLen);
  ~cacheObject() override;

  int walkEntry(const qsChar* key, const uint8_t* data) override;

  // 1 open (also when it already was), 0 failed (lastResult says why).
  virtual int dbOpen(const char* path, int bNew);
  virtual void dbClose();
  // Closes and removes the file; zeroes the control record in memory.
  virtual void dbDelete();
  // Deletes and re-creates the file, keeping dbid and caller data. 1 or 0.
  virtual int dbRestart();
  // 0, -1 (lastResult), 119 too long. An absent key counts as deleted.
  virtual int dbDelEntry(const qsChar* key);
  // Inserts or replaces. 0, -1 (lastResult), 119 too long.
  virtual int dbUpdEntry(const qsChar* key, const uint8_t* data);
  // Walks the records in key order from key on (null or empty: all).
  // 0, or a code; a callback result of 121 counts as 0.
  virtual int dbQuery(cacheWalkCallback callback, const qsChar* key, void* userData);
  // The data (valid until the next query of this object), null when
  // absent (lastResult 104), or CACHE_QUERY_FAILED.
  virtual const uint8_t* dbQueryEntry(const qsChar* key);
  // true with lastResult 108 when the key exists.
  virtual bool dbEntryExists(const qsChar* key);
  // Moves the record of oldKey to newKey; with replace 0 an existing
  // newKey keeps its own data. The code of the last step.
  virtual int dbRenEntry(const qsChar* oldKey, const qsChar* newKey, int replace);
  // The 1,536 bytes of caller data in memory; changes reach the file with
  // the next control-record write.
  virtual uint8_t* dbGetCtrlData();
  virtual void dbSetCtrlData(const void* data, uint16_t length);
  // The file name as a wide string in the buffer (at least 8,960 units).
  virtual qsChar* dbGetFileName(qsChar* buffer);
  // A new database file with the same records (no free slots). 1 or 0.
  virtual int dbCopy(const char* destination);
  // Gives the space of free slots back by copying. 0 or a code.
  virtual int dbReclaimSpace(int useSaveDir, const qsChar* saveDir);

  // Writes the tree's control record (with the cache record). 0 or -1.
  int dbWriteCtrlRec();

  int lastResult = 0;
  bool isDbOpen() const { return open_; }
  const std::string& fileName() const { return fileName_; }
  uint8_t dbid() const { return dbid_; }

 private:
  void initCtrlRec(const void* data);
  bool lock(psMutex* m, const char* who);
  void unlock(psMutex* m) { psMutexUnlock(m); }
  static int copyCallback(const qsChar* key, const uint8_t* data, void* userData);

  std::string fileName_;
  uint8_t dbid_;
  uint16_t ctrlLen_ = 0;
  bool open_ = false;
  uint16_t dataSize_;
  uint16_t maxKeyLen_;
  uint32_t maxKeySeen_ = 0;
  // statistics (under DBPERF or DBSTATS)
  uint32_t queries_ = 0, inserts_ = 0, deletes_ = 0;
  uint64_t queryMs_ = 0, insertMs_ = 0, deleteMs_ = 0;
  cacheWalkCallback callback_ = nullptr;
  void* userData_ = nullptr;
  psMutex opLock_{}, walkLock_{}, copyLock_{}, reclaimLock_{}, ctrlLock_{};
  bool locksMade_ = false;
  uint8_t* cacheRec_;  // the cache control record in the tree's user area
};

// Reads the control records of a database file that need not be open:
// record receives the 1,541-byte cache control record; baseState (may be
// null) the tree's state (0 closed, 1 opened, 2 corrupt). 0, -1, or the
// codes of bTree::btDbReadCtrlRec, 225, 227.
int dbReadCtrlRec(const qsChar* path, uint8_t* record, int* baseState);

// The elapsed-time text of a number of milliseconds: "< 1 ms", or
// "%02d:%02d:%03d" (minutes, seconds, milliseconds). buffer: 20 bytes.
const char* cacheElapsedText(uint64_t ms, char* buffer);

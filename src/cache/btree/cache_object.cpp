/*
 * Wraps a B-tree file as a keyed store of fixed-size records, with its own identification and
 * caller data kept in the user area of the tree's control record. Updates, deletes and queries
 * take opLock_, check that the database is open and the key length fits, then call the base tree
 * and record the outcome in lastResult. Walks deliver entries through callback_ and userData_, and
 * dbCopy borrows that same path to feed a second object. dbReclaimSpace builds on the copy: it
 * copies, closes, renames the copy over the database and reopens it. A database must be opened
 * with dbOpen before entries can be used, and dbReadCtrlRec inspects a file without needing an
 * object.
 */
#include "cache/btree/cache_object.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/trace/instr.h"
#include "common/trace/trace.h"
#include "host/clock.h"
#include "host/utf.h"

using namespace cofmt;

// An all-ones pointer that marks a failed query, so callers can tell it from nullptr, which means
// the key was not found. It must be compared against and never dereferenced.
const uint8_t* const CACHE_QUERY_FAILED =
    reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(-1));

#define CO_TRACE(...) TRACE(TR_CACHEDB, __VA_ARGS__)
#define CO_DIAG(...) trDiagPrintf(__FILE__, __LINE__, TR_CACHEDB, __VA_ARGS__)
#define CO_ERR(...) trDiagPrintf(__FILE__, __LINE__, TR_ERROR, __VA_ARGS__)

namespace {

bool timing() { return TR_DBPERF || TR_DBSTATS; }

uint64_t nowMs() { return host::clock().steadyMicros() / 1000; }

// Counts qsChar units up to the terminator and gives 0 for a null key, so the length checks below
// treat null like an empty key.
size_t wideLen(const qsChar* s) {
  size_t n = 0;
  if (s) while (s[n]) ++n;
  return n;
}

std::string narrow(const qsChar* s) { return s ? host::toUtf8(s) : std::string(); }

// Times one operation when the statistics are on.
struct OpTimer {
  // The flag is sampled once at construction. If statistics are switched on in the middle of an
  // operation, start is still 0, and on keeps that bogus interval out of the totals.
  bool on = timing();
  uint64_t start = on ? nowMs() : 0;
  // Adds one to the caller's counter and the elapsed milliseconds to its total, and logs the time
  // only under TR_DBPERF. With timing off it returns 0 and leaves both totals alone.
  uint64_t stop(uint32_t* count, uint64_t* total, const char* what) {
    if (!on) return 0;
    uint64_t ms = nowMs() - start;
    ++*count;
    *total += ms;
    if (TR_DBPERF) {
      char text[20];
      TRACE(TR_DBPERF, "%s - Elapsed time %s \n", what, cacheElapsedText(ms, text));
    }
    return ms;
  }
};

}  // namespace

// Formats a duration as minutes:seconds:milliseconds into the caller's buffer, which must hold at
// least 20 bytes, and returns that buffer. For example, 61234 ms gives 61 s and 234 ms, then 1 min
// and 1 s, so the text is "01:01:234".
const char* cacheElapsedText(uint64_t ms, char* buffer) {
  if (ms == 0) {
    std::snprintf(buffer, 20, "< 1 ms");
    return buffer;
  }
  uint64_t minutes = 0, seconds = 0, millis = ms;
  if (ms >= 1000) {
    seconds = ms / 1000;
    millis = ms % 1000;
    if (seconds >= 60) {
      minutes = seconds / 60;
      seconds %= 60;
    }
  }
  // The modulo limits minutes to six digits, so the longest text is 13 characters plus the
  // terminator and fits the 20 bytes.
  std::snprintf(buffer, 20, "%02d:%02d:%03d", static_cast<int>(minutes % 1000000),
                static_cast<int>(seconds), static_cast<int>(millis));
  return buffer;
}

// Stores the id shifted up by kDbidBase, the form dbOpen later looks for in the control record.
// Construction can fail without an exception, so callers have to check lastResult before using the
// object.
cacheObject::cacheObject(uint16_t dataSize, uint16_t maxKeyLen, uint8_t dbid, const void* ctrlData,
                         uint16_t ctrlLen)
    : bTree(dataSize),
      dbid_(static_cast<uint8_t>(dbid + kDbidBase)),
      dataSize_(dataSize),
      maxKeyLen_(maxKeyLen),
      cacheRec_(userArea()) {
  lastResult = dbGetLastError();
  if (lastResult != 0) {
    CO_DIAG("cacheObject::cacheObject(): base btree class constructor: dbErrno %d: %s", lastResult,
            std::strerror(lastResult));
    return;
  }
  // A missing block or a length outside 1 to kCallerDataSize counts as no caller data, and
  // initCtrlRec then zeroes that area.
  ctrlLen_ = (ctrlData && ctrlLen >= 1 && ctrlLen <= kCallerDataSize) ? ctrlLen : 0;
  psMutex* locks[] = {&opLock_, &ctrlLock_, &walkLock_, &copyLock_, &reclaimLock_};
  for (psMutex* m : locks) {
    int rc = psMutexInit(m, 0, nullptr);
    if (rc != 0) {
      CO_DIAG("cacheObject(): psMutexInit() returned %d .\n", rc);
      lastResult = 13;
      return;
    }
  }
  // Set only once all five mutexes exist, so the destructor does not destroy one that was never
  // initialised.
  locksMade_ = true;
  initCtrlRec(ctrlData);
  instrStart(INSTR_CLASS_DBOPS);
}

cacheObject::~cacheObject() {
  // The close has to come before the mutexes are destroyed, because dbClose locks opLock_.
  if (open_) dbClose();
  instrStop(INSTR_CLASS_DBOPS);
  if (locksMade_) {
    psMutex* locks[] = {&opLock_, &ctrlLock_, &walkLock_, &copyLock_, &reclaimLock_};
    for (psMutex* m : locks) psMutexDestroy(m);
  }
  if (timing()) {
    // Each text needs its own buffer: cacheElapsedText returns the pointer it was given, and all
    // six strings are in use at once in the single print call.
    char tq[20], aq[20], ti[20], ai[20], td[20], ad[20];
    auto avg = [](uint64_t total, uint32_t n, char* buf) {
      // Avoids a division by zero when no operation of this kind was counted. Otherwise the
      // average is a whole number of milliseconds, so 7 ms over 2 operations shows as 3 ms.
      if (n == 0) {
        std::snprintf(buf, 20, "N/A");
        return static_cast<const char*>(buf);
      }
      return cacheElapsedText(total / n, buf);
    };
    trPrintf(__FILE__, __LINE__,
             "\n---------Cumulative DB Statistics---------\n"
             "    Total Query Operations         : %u\n"
             "    Total Query Time               : %s\n"
             "    Avg   Query Time               : %s\n"
             "    Total Insert/Update Operations : %u\n"
             "    Total Insert Time              : %s\n"
             "    Avg   Insert/Update Time       : %s\n"
             "    Total Delete Operations        : %u\n"
             "    Total Delete Time              : %s\n"
             "    Avg   Delete Time              : %s\n"
             "    Max   Key Length  (characters) : %d\n"
             "----------------------------------------------\n\n",
             queries_, cacheElapsedText(queryMs_, tq), avg(queryMs_, queries_, aq), inserts_,
             cacheElapsedText(insertMs_, ti), avg(insertMs_, inserts_, ai), deletes_,
             cacheElapsedText(deleteMs_, td), avg(deleteMs_, deletes_, ad),
             static_cast<int>(maxKeySeen_));
  }
}

// Takes the mutex or sets lastResult to 13 and returns false. Callers must then return without
// unlocking.
bool cacheObject::lock(psMutex* m, const char* who) {
  int rc = psMutexLock(m, 1);
  if (rc != 0) {
    CO_DIAG("%s(): psMuxtexLock() returned %d.\n", who, rc);
    lastResult = 13;
    return false;
  }
  return true;
}

// Fills in the id, magic, version and caller data directly in the tree's user area through
// cacheRec_. While the database is closed this changes memory only; once it is open the record is
// written out at once.
void cacheObject::initCtrlRec(const void* data) {
  cacheRec_[kDbid] = dbid_;
  putU16LE(cacheRec_ + kMagic, kCacheMagic);
  cacheRec_[kVersMaj] = kCacheVersMaj;
  cacheRec_[kVersMin] = kCacheVersMin;
  if (data && ctrlLen_ != 0) {
    // dbSetCtrlData stores its length unchecked, so the copy is capped here to stay inside the
    // caller area.
    std::memcpy(cacheRec_ + kCallerData, data, ctrlLen_ < kCallerDataSize ? ctrlLen_ : kCallerDataSize);
  } else {
    std::memset(cacheRec_ + kCallerData, 0, kCallerDataSize);
  }
  if (open_) {
    int rc = dbWriteCtrlRec();
    if (rc != 0) CO_DIAG("dbOpen(): initCtrlRec(): rc=%d .\n", rc);
  }
}

void cacheObject::dbSetCtrlData(const void* data, uint16_t length) {
  ctrlLen_ = length;
  initCtrlRec(data);
}

uint8_t* cacheObject::dbGetCtrlData() { return cacheRec_ + kCallerData; }

// Writes the control record under its own lock, which lets dbOpen call it while holding opLock_.
// Returns 0 or -1, and sets lastResult to 0 on success, 13 if the database is closed, or the
// tree's error.
int cacheObject::dbWriteCtrlRec() {
  if (!lock(&ctrlLock_, "dbWriteCtrlRec")) return -1;
  int rc = 0;
  if (open_) {
    if (WriteCtrlRec() != 0) {
      lastResult = dbGetLastError();
      CO_DIAG("dbWriteCntrlRec(): WriteCtrlRec(): errno = %d, \"%s\"\n", lastResult,
              std::strerror(lastResult));
      rc = -1;
    } else {
      lastResult = 0;
    }
  } else {
    lastResult = 13;
    CO_ERR("dbWriteCtrlRec(): db hassn't been opened.\n");
    rc = -1;
  }
  unlock(&ctrlLock_);
  return rc;
}

// Passes one entry of a walk to the current callback. A missing callback yields 121, the code that
// dbQuery turns into success, so a callback can return 121 itself to end a walk without an error.
int cacheObject::walkEntry(const qsChar* key, const uint8_t* data) {
  if (!callback_) return 121;
  instrBegin(INSTR_DB_TREEWALK_CALLBACK);
  int rc = callback_(key, data, userData_);
  instrEnd(INSTR_DB_TREEWALK_CALLBACK);
  return rc;
}

// Returns 1 on success and 0 on failure, with the reason in lastResult. If a database is already
// open it returns 1 without looking at path or bNew.
int cacheObject::dbOpen(const char* path, int bNew) {
  if (!lock(&opLock_, "dbOpen")) return 0;
  lastResult = 0;
  if (open_) {
    CO_TRACE("dbOpen(): File already open, returning bTrue.\n");
    unlock(&opLock_);
    return 1;
  }
  OpTimer timer;
  int rc = openBtDb(path, bNew);
  if (TR_DBPERF && timer.on) {
    char text[20];
    TRACE(TR_DBPERF, "dbOpen(): DB Open Operation - Elapsed time %s \n",
          cacheElapsedText(nowMs() - timer.start, text));
  }
  if (rc != 0) {
    lastResult = rc;
    CO_DIAG("dbOpen(): Error opening database '%s', openBtDb(): rc=%d .\n", path ? path : "", rc);
    unlock(&opLock_);
    return 0;
  }
  // Must be set before the control record is written, since dbWriteCtrlRec refuses to work on a
  // closed database.
  open_ = true;
  fileName_ = path;
  int result = 1;
  // A record counts as ours only if the id is in the shifted range and the magic matches.
  // Otherwise, or for a new database, the record is written now.
  bool present = cacheRec_[kDbid] >= kDbidBase && getU16LE(cacheRec_ + kMagic) == kCacheMagic;
  if (bNew == 1 || !present) {
    CO_TRACE("dbOpen():Writing db control record .\n");
    int w = dbWriteCtrlRec();
    if (w != 0) {
      CO_DIAG("dbOpen(): dbWriteCtrlRec(): rc=%d .\n", w);
      result = 0;
    }
  }
  unlock(&opLock_);
  return result;
}

// Closing a database that is not open does nothing and leaves lastResult as it was. After a real
// close attempt the object counts as closed even when closeBtDb reports an error, which is kept in
// lastResult.
void cacheObject::dbClose() {
  if (!open_) {
    CO_TRACE("dbClose(): db file '%s' isn't open.\n", fileName_.c_str());
    return;
  }
  if (!lock(&opLock_, "dbClose")) return;
  lastResult = 0;
  OpTimer timer;
  int rc = 0;
  closeBtDb(&rc, 0);
  if (TR_DBPERF && timer.on) {
    char text[20];
    TRACE(TR_DBPERF, "dbClose(): DB Close Operation - Elapsed time %s \n",
          cacheElapsedText(nowMs() - timer.start, text));
  }
  if (rc != 0) lastResult = rc;
  open_ = false;
  unlock(&opLock_);
}

// Closes the database if needed and removes its file. It returns nothing, so callers such as
// dbRestart read lastResult.
void cacheObject::dbDelete() {
  if (!lock(&opLock_, "dbDelete")) return;
  lastResult = 0;
  if (open_) {
    int rc = 0;
    closeBtDb(&rc, 0);
    open_ = false;
  }
  int err = btFile::removeFile(fileName_);
  // A file that is already gone counts as deleted. Any other error gets one retry after a pause of
  // 5 seconds, or the configured number, and opLock_ stays held during the wait.
  if (err && err != ENOENT) {
    uint32_t wait = TF_CACHEDELETEREPEATTIME.set ? static_cast<uint32_t>(TF_CACHEDELETEREPEATTIME.value) : 5;
    // Widened before multiplying because the microseconds can exceed 32 bits: 5000 seconds is
    // already 5,000,000,000.
    host::clock().sleepMicros(static_cast<uint64_t>(wait) * 1000000);
    err = btFile::removeFile(fileName_);
    if (err && err != ENOENT) {
      CO_DIAG("dbDelete(): remove('%s'): errno %d: \"%s\".\n", fileName_.c_str(), err,
              std::strerror(err));
      lastResult = err;
    }
  }
  // Clears the control data in memory too, which is why dbRestart saves it beforehand.
  std::memset(cacheRec_, 0, kRecordSize);
  unlock(&opLock_);
}

// Empties the database by deleting and recreating its file while keeping the control record.
// Returns 1 on success and 0 on failure.
int cacheObject::dbRestart() {
  uint8_t kept[kRecordSize];
  std::memcpy(kept, cacheRec_, kRecordSize);
  std::string name = fileName_;
  dbDelete();
  if (lastResult != 0) {
    CO_DIAG("dbRestart(): dbDelete '%s': result=%d .\n", name.c_str(), lastResult);
    return 0;
  }
  int ok = dbOpen(name.c_str(), 1);
  if (!ok) {
    CO_DIAG("dbRestart(): dbOpen('%s', bTrue): returned bFalse .\n", name.c_str());
    if (lastResult == 0) lastResult = dbGetLastError();
  }
  // Put back even when the open failed, so the object keeps its control data. After a successful
  // open it is written again, because dbOpen wrote the record before this restore.
  std::memcpy(cacheRec_, kept, kRecordSize);
  if (!ok) return 0;
  CO_TRACE("dbRestart(): Writing db control record ...\n");
  int w = dbWriteCtrlRec();
  if (w != 0) {
    CO_DIAG("dbRestart(): dbWriteCtrlRec() returned %d .\n", w);
    return 0;
  }
  return 1;
}

// Inserts the entry or replaces its data. Returns 0, -1 for a closed database or a tree error, or
// 119 for a key that is too long.
int cacheObject::dbUpdEntry(const qsChar* key, const uint8_t* data) {
  if (!lock(&opLock_, "dbUpdEntry")) return -1;
  if (!open_) {
    lastResult = 13;
    CO_ERR("dbUpdEntry(): db hasn't been opened.\n");
    unlock(&opLock_);
    return -1;
  }
  size_t len = wideLen(key);
  // A length equal to the maximum is refused as well: with a maximum of 100, the longest accepted
  // key has 99 units.
  if (len >= maxKeyLen_) {
    CO_ERR("dbUpdEntry(): Size %d of key '%s' equals or exceeds DB maximum key size %d .\n",
           static_cast<int>(len), narrow(key).c_str(), maxKeyLen_);
    lastResult = 119;
    unlock(&opLock_);
    return 119;
  }
  OpTimer timer;
  instrBegin(INSTR_DB_INSERT_UPDATE);
  int rc = Insert(key, len, data);
  instrEnd(INSTR_DB_INSERT_UPDATE);
  if (len > maxKeySeen_) maxKeySeen_ = static_cast<uint32_t>(len);
  timer.stop(&inserts_, &insertMs_, "dbUpdEntry(): DB Insert/Update Entry Operation");
  // Only -1 counts as a failure; other return values of Insert are reported to the caller as 0.
  if (rc == -1) {
    lastResult = dbGetLastError();
    CO_DIAG("dbUpdEntry(): Insert(): errno = %d, \"%s\"\n", lastResult, std::strerror(lastResult));
    unlock(&opLock_);
    return -1;
  }
  lastResult = 0;
  unlock(&opLock_);
  return 0;
}

int cacheObject::dbDelEntry(const qsChar* key) {
  if (!lock(&opLock_, "dbDelEntry")) return -1;
  if (!open_) {
    lastResult = 13;
    CO_ERR("dbDelEntry(): db file '%s' hasn't been opened.\n", fileName_.c_str());
    unlock(&opLock_);
    return -1;
  }
  size_t len = wideLen(key);
  if (len > maxKeyLen_) {
    CO_ERR("dbDelEntry(): Size %d of key '%s' exceeds DB maximum key size %d .\n",
           static_cast<int>(len), narrow(key).c_str(), maxKeyLen_);
    lastResult = 119;
    unlock(&opLock_);
    return 119;
  }
  OpTimer timer;
  instrBegin(INSTR_DB_DELETE);
  int rc = Delete(key);
  instrEnd(INSTR_DB_DELETE);
  timer.stop(&deletes_, &deleteMs_, "dbDelEntry(): DB Del Entry Operation");
  if (rc == -1) {
    lastResult = dbGetLastError();
    CO_DIAG("dbDelEntry(): Delete(): errno %d: \"%s\"\n", lastResult, std::strerror(lastResult));
    unlock(&opLock_);
    return -1;
  }
  lastResult = 0;
  unlock(&opLock_);
  return 0;
}

// Has three outcomes: a pointer to the data with lastResult 0, nullptr with 104 when the key is
// not there, and CACHE_QUERY_FAILED with the error code when the lookup itself failed.
const uint8_t* cacheObject::dbQueryEntry(const qsChar* key) {
  if (!lock(&opLock_, "dbQueryEntry")) return CACHE_QUERY_FAILED;
  if (!open_) {
    lastResult = 13;
    CO_ERR("dbQueryEntry(): db hasn't been opened.\n");
    unlock(&opLock_);
    return CACHE_QUERY_FAILED;
  }
  size_t len = wideLen(key);
  // dbUpdEntry refuses keys of this length, so the answer is "not found" rather than an error, and
  // the tree is not searched.
  if (len >= maxKeyLen_) {
    CO_TRACE("dbQueryEntry(): key of %d characters reaches the maximum %d .\n",
             static_cast<int>(len), maxKeyLen_);
    lastResult = 104;
    unlock(&opLock_);
    return nullptr;
  }
  lastResult = 0;
  OpTimer timer;
  instrBegin(INSTR_DB_QUERY);
  const uint8_t* data = Search(key, len);
  instrEnd(INSTR_DB_QUERY);
  if (len > maxKeySeen_) maxKeySeen_ = static_cast<uint32_t>(len);
  timer.stop(&queries_, &queryMs_, "dbQueryEntry(): DB Query Entry Operation");
  const uint8_t* result = data;
  if (data) {
    lastResult = 0;
  } else if (dbGetLastError() != 0) {
    // Search returns null both for a missing key and for an error; the tree's last error tells the
    // two apart.
    lastResult = dbGetLastError();
    CO_DIAG("dbQueryEntry(): Search(): errno = %d, \"%s\"\n", lastResult, std::strerror(lastResult));
    result = CACHE_QUERY_FAILED;
  } else {
    lastResult = 104;
  }
  unlock(&opLock_);
  return result;
}

// Holds opLock_ across the query so that the lastResult it reads belongs to this lookup.
// dbQueryEntry locks opLock_ again, so the mutex must stay re-lockable by its owner. False also
// covers a failed query; lastResult is 104 only for a missing key.
bool cacheObject::dbEntryExists(const qsChar* key) {
  if (!lock(&opLock_, "dbEntryExists")) return false;
  dbQueryEntry(key);
  bool exists = lastResult == 0;
  // An existing entry is reported as 108 in lastResult, so here a nonzero value does not by itself
  // mean failure.
  if (exists) lastResult = 108;
  unlock(&opLock_);
  return exists;
}

// Renames by writing the data under the new key and then deleting the old one. In that order, a
// failed write leaves the old entry in place.
int cacheObject::dbRenEntry(const qsChar* oldKey, const qsChar* newKey, int replace) {
  const uint8_t* data = dbQueryEntry(oldKey);
  if (lastResult != 0) {
    if (lastResult == 104)
      CO_DIAG("dbRenEntry(): Entry '%s' doesn't exist.\n", narrow(oldKey).c_str());
    else
      CO_DIAG("dbRenEntry(): query of entry '%s' failed.\n", narrow(oldKey).c_str());
    return lastResult;
  }
  // Takes a private copy of the record, so the later tree calls do not depend on the pointer the
  // query returned.
  std::string copy(reinterpret_cast<const char*>(data), dataSize_);
  // Without replace, data already stored under the new key wins: if A holds 1 and B holds 2,
  // renaming A to B leaves B with 2 and removes A.
  if (replace == 0) {
    const uint8_t* existing = dbQueryEntry(newKey);
    if (lastResult == 0 && existing && existing != CACHE_QUERY_FAILED) {
      CO_TRACE("dbRenEntry(): key '%s' exists and replace not specifed, existing data record will "
               "kept.\n", narrow(newKey).c_str());
      copy.assign(reinterpret_cast<const char*>(existing), dataSize_);
    }
  }
  int rc = dbUpdEntry(newKey, reinterpret_cast<const uint8_t*>(copy.data()));
  if (rc != 0) {
    CO_DIAG("dbRenEntry(): Error updating '%s'.\n", narrow(newKey).c_str());
    return rc;
  }
  rc = dbDelEntry(oldKey);
  if (rc != 0) CO_DIAG("dbRenEntry(): Error deleting '%s'.\n", narrow(oldKey).c_str());
  return rc;
}

// Walks the whole tree, or only the part selected by a non-empty key, and calls the callback for
// the entries. walkLock_ is held throughout because walkEntry reads the callback and its argument
// from members that a second dbQuery would overwrite.
int cacheObject::dbQuery(cacheWalkCallback callback, const qsChar* key, void* userData) {
  if (!lock(&walkLock_, "dbQuery")) return -1;
  if (!open_) {
    lastResult = 13;
    CO_ERR("dbQuery(): db hassn't been opened.\n");
    unlock(&walkLock_);
    return -1;
  }
  callback_ = callback;
  userData_ = userData;
  lastResult = 0;
  bool partial = key && *key;
  uint64_t start = TR_DBPERF ? nowMs() : 0;
  instrBegin(INSTR_DB_TREEWALK);
  int rc = partial ? WalkSubTree(key) : WalkTree();
  instrEnd(INSTR_DB_TREEWALK);
  if (TR_DBPERF) {
    char text[20];
    TRACE(TR_DBPERF, "dbQuery(): DB Walk %s DB Operation - Elapsed time %s \n",
          partial ? "Partial" : "Entire", cacheElapsedText(nowMs() - start, text));
  }
  // 121 is a requested stop, not an error, so the caller sees 0.
  if (rc == 121) rc = 0;
  if (rc != 0) {
    CO_DIAG("dbQuery(): WalkTree(): rc = %d.\n", rc);
    lastResult = dbGetLastError();
  }
  unlock(&walkLock_);
  return rc;
}

// The buffer must have room for 8960 qsChar units: longer names are cut to 8959, and the
// terminator follows.
qsChar* cacheObject::dbGetFileName(qsChar* buffer) {
  std::u16string wide = host::toUtf16(fileName_);
  size_t n = wide.size() < 8959 ? wide.size() : 8959;
  std::memcpy(buffer, wide.data(), n * sizeof(qsChar));
  buffer[n] = 0;
  return buffer;
}

// Runs in the source object's walk but inserts into the destination, which arrives as userData. An
// insert error is handed back to the walk as its return code.
int cacheObject::copyCallback(const qsChar* key, const uint8_t* data, void* userData) {
  auto* dest = static_cast<cacheObject*>(userData);
  int rc = dest->dbUpdEntry(key, data);
  if (rc != 0) CO_DIAG("dbCopyCallback(): dbUpdEntry: rc=%d .\n", rc);
  return rc;
}

// Copies the entries and caller data into a newly created database at destination, holding opLock_
// so that updates and deletes on the source wait. Returns 1 on success and 0 on failure, with the
// reason in lastResult.
int cacheObject::dbCopy(const char* destination) {
  if (!open_) {
    CO_ERR("dbCopy(): db isn't opened.\n");
    lastResult = 13;
    return 0;
  }
  if (!destination || !*destination) {
    CO_ERR("dbCopy(): NULL or empty destination specified.\n");
    lastResult = 13;
    return 0;
  }
  if (!lock(&copyLock_, "dbCopy")) return 0;
  if (!lock(&opLock_, "dbCopy")) {
    unlock(&copyLock_);
    return 0;
  }
  lastResult = 0;
  int ok = 0;
  uint8_t zeros[kCallerDataSize] = {};
  // The constructor adds kDbidBase again, so it is subtracted here; passing dbid_ itself would
  // shift the id twice.
  auto dest = std::make_unique<cacheObject>(dataSize_, maxKeyLen_,
                                            static_cast<uint8_t>(dbid_ - kDbidBase), zeros,
                                            static_cast<uint16_t>(kCallerDataSize));
  if (dest->lastResult != 0) {
    CO_DIAG("dbCopy(): error constructing destination db object.\n");
    lastResult = 13;
  } else {
    dest->setNodeCacheLimit(nodeCacheLimit());
    CO_TRACE("dbCopy(): Creating destination database '%s' ...\n", destination);
    if (!dest->dbOpen(destination, 1)) {
      CO_DIAG("dbCopy(): error %d creating database '%s'.\n", dest->lastResult, destination);
      lastResult = dest->lastResult;
    } else {
      // Done after the open, so the caller data is written to the destination file immediately.
      dest->dbSetCtrlData(dbGetCtrlData(), static_cast<uint16_t>(kCallerDataSize));
      // The walk finds its callback through these members, so they are swapped for the copy and
      // restored afterwards.
      cacheWalkCallback keptCb = callback_;
      void* keptData = userData_;
      callback_ = copyCallback;
      userData_ = dest.get();
      int rc = WalkTree();
      callback_ = keptCb;
      userData_ = keptData;
      if (rc != 0 || dest->lastResult != 0) {
        CO_DIAG("dbCopy(): error %d creating database '%s'.\n", rc, destination);
        // Takes the most specific code available: the destination's error, then the tree's last
        // error, then the walk's return code.
        lastResult = dest->lastResult ? dest->lastResult : dbGetLastError() ? dbGetLastError() : rc;
      } else {
        ok = 1;
      }
      CO_TRACE("dbCopy(): Closing destination database .\n");
      dest->dbClose();
      // The copy only counts as good once the destination has closed without an error.
      if (ok && dest->lastResult != 0) {
        lastResult = dest->lastResult;
        ok = 0;
      }
    }
  }
  dest.reset();
  unlock(&opLock_);
  unlock(&copyLock_);
  return ok;
}

// Rebuilds the database through a fresh copy and puts that in its place. Returns 0 on success and
// a nonzero code otherwise. A save directory is used only if useSaveDir is exactly 1 and saveDir
// is not empty.
int cacheObject::dbReclaimSpace(int useSaveDir, const qsChar* saveDir) {
  if (!lock(&reclaimLock_, "dbReclaimSpace")) return -1;
  auto done = [&](int rc) {
    unlock(&reclaimLock_);
    return rc;
  };
  std::string dbName = fileName_;
  std::string copyName;
  bool withSave = useSaveDir == 1 && saveDir && *saveDir;
  if (withSave) {
    std::string dir = host::toUtf8(saveDir);
    if (dir.back() != '\\' && dir.back() != '/') dir.push_back('\\');
    int err = btFile::makeDirs(dir);
    if (err) {
      TRLOG(TR_CACHEDB, "dbReclaimSpace(): error creating path '%s', utBuildPath(): rc=%d .\n",
            dir.c_str(), err);
      lastResult = err;
      return done(err);
    }
    // Keeps only the file name for the save directory: "data/cache.db" saved to "save/" becomes
    // "save/cache.db.reclaim.copy". Without a save directory the suffix is added to the full
    // database path.
    size_t slash = dbName.find_last_of("\\/");
    copyName = dir + (slash == std::string::npos ? dbName : dbName.substr(slash + 1));
  } else {
    copyName = dbName;
  }
  copyName += ".reclaim.copy";
  if (!dbCopy(copyName.c_str())) {
    TRLOG(TR_CACHEDB, "dbReclaimSpace(): copy failed, result=%d.\n", lastResult);
    btFile::removeFile(copyName);
    return done(-1);
  }
  // The copy replaces the database in one rename, so a failure or a crash
  // leaves the old database or the new one, never neither. With a save
  // directory the copy stays there and a second copy next to the database
  // is what gets renamed.
  uint8_t kept[kRecordSize];
  std::memcpy(kept, cacheRec_, kRecordSize);
  // The file must be closed before it is replaced, and the reopen below then reads the control
  // record and tree from the new file.
  dbClose();
  if (lastResult != 0) {
    TRLOG(TR_CACHEDB, "dbReclaimSpace(): dbDelete() failed, result=%d .\n", lastResult);
    return done(lastResult);
  }
  std::string source = copyName;
  int err = 0;
  if (withSave) {
    // The temporary copy sits beside the database, so the rename stays within one directory even
    // if the save directory is on another volume.
    source = dbName + ".reclaim.tmp";
    err = btFile::copyFile(copyName, source);
  }
  if (!err) err = btFile::renameFile(source, dbName);
  if (err) {
    btFile::removeFile(source);
    lastResult = err;
    TRLOG(TR_CACHEDB, "dbReclaimSpace(): %s operation failed, errno=%d .\n",
          withSave ? "copy" : "rename", err);
    // Goes back to the old database. A successful dbOpen resets lastResult to 0, so the return
    // value is what carries the error.
    dbOpen(dbName.c_str(), 0);
    return done(err);
  }
  if (!dbOpen(dbName.c_str(), 0)) {
    TRLOG(TR_CACHEDB, "dbReclaimSpace(): error opening reclaimed db '%s' .\n", dbName.c_str());
    return done(lastResult);
  }
  CO_TRACE("dbReclaimSpace(): Database successfully reopened .\n");
  return done(0);
}

// Reads the cache part of a file's control record without opening the database. The record buffer
// needs kRecordSize bytes and is zeroed first. baseState may be null, and is set only on full
// success or when the tree reports corruption, so callers should preset it.
int dbReadCtrlRec(const qsChar* path, uint8_t* record, int* baseState) {
  if (!path || !*path || !record) return -1;
  std::memset(record, 0, kRecordSize);
  uint8_t tree[btfmt::kCtrlRecSize];
  int rc = bTree::btDbReadCtrlRec(path, tree);
  if (rc != 0) {
    if (rc == 104) {
      CO_TRACE("dbReadCtrlRec(): Specified db file doesn't exist.\n");
    } else {
      CO_DIAG("dbReadCtrlRec(): Error %d reading btree control record.\n", rc);
    }
    if (rc == RC_BT_CORRUPT && baseState) *baseState = btfmt::dbCorrupt;
    // For these four codes the record stays zeroed; for other errors the caller still receives the
    // user area along with the error code.
    if (rc != 104 && rc != -1 && rc != 152 && rc != RC_FILE_OPEN_FAILED)
      std::memcpy(record, tree + btfmt::kCrUserArea, kRecordSize);
    return rc;
  }
  std::memcpy(record, tree + btfmt::kCrUserArea, kRecordSize);
  uint16_t magic = getU16LE(record + kMagic);
  // The magic is checked before the version, since the version byte means nothing in a record of
  // another kind. On either mismatch the record has already been filled in for the caller.
  if (magic != kCacheMagic) {
    CO_DIAG("dbReadCtrlRec(): Corrupt cacheobj control record detected, expected magic number "
            "%04x, read %04x .\n", kCacheMagic, magic);
    return RC_BT_BAD_MAGIC;
  }
  // Only the major version has to match; a different minor version is accepted.
  if (record[kVersMaj] != kCacheVersMaj) {
    CO_DIAG("dbReadCtrlRec(): down level cacheobj db version.\n");
    return RC_BT_CACHE_DOWNLEVEL;
  }
  if (baseState) *baseState = btfmt::i32(tree, btfmt::kCrState);
  return 0;
}

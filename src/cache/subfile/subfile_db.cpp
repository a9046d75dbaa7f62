// The subfile cache's database (see subfile_db.h).
#include "cache/subfile/subfile_db.h"

#include <algorithm>
#include <cstring>

#include "cache/subfile/subfile_io.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/win_error.h"

namespace {

std::string u8(const std::u16string& s) { return host::toUtf8(s); }

// The case must match exactly: the cache writes base and meta names with upper-case digits and
// delta and temporary names with lower-case ones, so a name in the other case is not taken for its
// own.
bool isHex(char c, bool upper) {
  return (c >= '0' && c <= '9') || (upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f'));
}

// Checks eight digits from position at and says nothing of what follows them; callers fix the
// whole length by testing size() first.
bool hexRun(const std::string& s, size_t at, bool upper) {
  if (s.size() < at + 8) return false;
  for (size_t i = 0; i < 8; ++i)
    if (!isHex(s[at + i], upper)) return false;
  return true;
}

// The names the cache itself writes in its directory.
bool isCacheFileName(const std::string& n) {
  // This test decides what removeOwnFiles deletes, so it must stay exact: other files in the
  // directory are to survive. The lengths are 8 digits + 5 for ".base" or ".meta", 2 + 8 for ".d"
  // names and 8 + 8 for "tempefs." names. A new kind of cache file needs its pattern added here,
  // or it is left behind when the cache is wiped.
  if (n == subfilefmt::kDatabaseName) return true;
  if (n.size() == 13 && hexRun(n, 0, true) && (n.compare(8, 5, ".base") == 0 || n.compare(8, 5, ".meta") == 0))
    return true;
  if (n.size() == 10 && n.compare(0, 2, ".d") == 0 && hexRun(n, 2, false)) return true;
  if (n.size() == 16 && n.compare(0, 8, "tempefs.") == 0 && hexRun(n, 8, false)) return true;
  return false;
}

}  // namespace

// dbPath_ is built from the member dir_, since the parameter has already been moved from; dir_
// must therefore stay declared before dbPath_.
SubfileDb::SubfileDb(std::string dir, uint64_t cacheSize)
    : dir_(std::move(dir)), dbPath_(dir_ + "/" + subfilefmt::kDatabaseName) {
  h_.cacheSize = cacheSize;
  // One table slot per 1,024 bytes of cache: 10 MB gives 10,240 slots. A loaded database replaces
  // this with the table size in its header.
  h_.tableSize = static_cast<uint32_t>(cacheSize / 1024);
}

// Nothing is written here. Entries outlive the process only if ccDbSave ran first; it drops db_,
// and closeDb then has nothing to do.
SubfileDb::~SubfileDb() {
  closeDb();
  ccHashFree();
}

// --- The database file ---

uint32_t SubfileDb::openDb(bool create, bool* existed) {
  uint32_t flags = host::kOpenReadWrite | (create ? uint32_t{host::kOpenCreate} : 0u);
  std::unique_ptr<host::File> f;
  uint32_t err = host::fileSystem().open(dbPath_, flags, 0600, &f);
  // Tells the caller whether the file was missing or was there but could not be opened; ccDbLoad
  // turns the first into its own code.
  if (err != 0) {
    *existed = err != host::kErrFileNotFound;
    return subfileio::clientCode(err, u"open");
  }
  *existed = true;
  // The handle moves into db_ only once the exclusive lock is held, so a non-null db_ means that
  // this process owns the cache. Any lock failure is answered as busy.
  if (f->lock(host::LockKind::kExclusive, false) != 0) {
    TRACE(TR_DELTA, "ccDbLoad: db %s is held by another process.\n", dbPath_.c_str());
    return RC_LOCK_BUSY;
  }
  db_ = std::move(f);
  return 0;
}

void SubfileDb::closeDb() {
  if (db_ == nullptr) return;
  db_->unlock();
  db_->close();
  db_.reset();
}

uint32_t SubfileDb::open(bool* created) {
  *created = false;
  struct stat st;
  // Any stat failure, not just a missing file, leads to the creation of a new cache.
  if (host::fileSystem().stat(dbPath_, &st) != 0) {
    *created = true;
    return DcNewCache();
  }
  const uint32_t rc = ccDbLoad();
  // Only unreadable contents or a broken LRU stack lead to a wipe. A cache held by another process
  // or one of a different version is reported and its files stay untouched.
  if (rc != RC_SUBFILE_DB_READ && rc != RC_SUBFILE_LRU_DAMAGED) return rc;
  // A damaged database cannot say which bases it holds: the cache starts
  // again empty (files then go whole until their bases are cached anew).
  TRACE(TR_DELTA, "ccDbLoad: the subfile cache db %s is damaged (rc %d); a new cache is made.\n",
        dbPath_.c_str(), int(rc));
  const uint64_t cacheSize = h_.cacheSize;
  h_ = subfilefmt::DbHeader{};
  h_.cacheSize = cacheSize;
  h_.tableSize = static_cast<uint32_t>(cacheSize / 1024);
  const uint32_t removed = removeOwnFiles();
  if (removed != 0) {
    TRACE(TR_DELTA, "ccDbLoad: removing the damaged subfile DB encountered Win32 error = %d\n", int(removed));
    return rc;
  }
  *created = true;
  return DcNewCache();
}

uint32_t SubfileDb::DcNewCache() {
  // Starting from 0 makes the first epoch 1. ccHashInit comes before the file is opened, so a
  // table size of 0 fails without creating anything.
  h_.epoch = 0;
  ccNextEpoch();
  uint32_t rc = ccHashInit(0);
  if (rc != 0) return rc;
  bool existed = false;
  rc = openDb(true, &existed);
  // Busy passes through unchanged, so the caller can tell a cache in use elsewhere from one that
  // cannot be created.
  if (rc == RC_LOCK_BUSY) return rc;
  if (rc != 0) {
    TRACE(TR_DELTA, "DcNewCache: could not create db: %s\n", dbPath_.c_str());
    return RC_SUBFILE_DB_CREATE;
  }
  // A new cache has used nothing; a load counts the header's own bytes with
  // its entries' (ccDbLoad).
  h_.bytesUsed = 0;
  uint8_t head[subfilefmt::kHeaderSize];
  subfilefmt::encodeHeader(h_, head);
  size_t written = 0;
  db_->pwrite(head, sizeof head, 0, &written);  // a short write is found at the save
  return 0;
}

// Reads the header, then entryCount records, each followed by its path, into a fresh table, and
// finally checks the LRU links as a whole. On success db_ stays open and locked until ccDbSave or
// closeDb; every failure after the open goes through fail, which drops the lock, the table and the
// file-space list.
uint32_t SubfileDb::ccDbLoad() {
  bool existed = false;
  uint32_t rc = openDb(false, &existed);
  if (rc != 0) {
    if (rc == RC_LOCK_BUSY) return rc;
    TRACE(TR_DELTA, "ccDbLoad: could not open db: %s\n", dbPath_.c_str());
    return existed ? rc : uint32_t{RC_SUBFILE_DB_MISSING};
  }
  auto fail = [&](uint32_t code) {
    closeDb();
    ccHashFree();
    fsIds_.clear();
    return code;
  };
  uint8_t head[subfilefmt::kHeaderSize];
  size_t got = 0;
  if (db_->readFull(head, sizeof head, &got) != 0 || got != sizeof head) {
    TRACE(TR_DELTA, "ccDbLoad: could not open db: %s\n", dbPath_.c_str());
    return fail(RC_SUBFILE_DB_READ);
  }
  subfilefmt::DbHeader h = subfilefmt::decodeHeader(head);
  // Tested on the local copy, before h_ is overwritten, so a version mismatch leaves the object's
  // own header values as they were.
  if (h.version != subfilefmt::kVersion) {
    TRACE(TR_DELTA, "ccDbLoad: Incompatible db versions: loaded %d, current %d\n", h.version,
          subfilefmt::kVersion);
    return fail(RC_SUBFILE_DB_VERSION);
  }
  TRACE(TR_DELTA, "ccDbLoad: loaded db version %#4.4x\n", h.version);
  // A table of more keys than the largest cache has is not this cache's.
  if (h.tableSize == 0 || h.tableSize > 1048576) return fail(RC_SUBFILE_DB_READ);
  h_ = h;
  // The header's byte count is not used: the total is rebuilt from the header size, the records
  // and the current sizes of the meta files.
  h_.bytesUsed = subfilefmt::kHeaderSize;
  // Mode 1 keeps the LRU top and bottom just taken from the header; mode 0 would reset them to -1
  // and the check at the end would see an empty stack.
  if (ccHashInit(1) != 0) return fail(RC_SUBFILE_DB_READ);
  // A link may be -1, the end of the stack, while an entry's own key may not.
  auto inRange = [&](int32_t k) { return k == -1 || validKey(k); };
  for (uint32_t i = 0; i < h.entryCount; ++i) {
    uint8_t rec[subfilefmt::kRecordSize];
    std::string path;
    bool ok = db_->readFull(rec, sizeof rec, &got) == 0 && got == sizeof rec;
    subfilefmt::DbRecord r;
    if (ok) {
      r = subfilefmt::decodeRecord(rec);
      // pathLength counts UTF-16 units, so the path takes twice as many bytes in the file: 20
      // units are 40 bytes.
      path.resize(size_t{r.pathLength} * 2);
      ok = path.empty() || (db_->readFull(path.data(), path.size(), &got) == 0 && got == path.size());
    }
    // The order matters: validKey must pass before the key indexes table_. The last test refuses a
    // second record for the same key, which would otherwise replace the first.
    ok = ok && validKey(r.key) && inRange(r.older) && inRange(r.newer) &&
         table_[size_t(r.key)] == nullptr;
    if (!ok) {
      TRACE(TR_DELTA, "ccDbLoad: Deallocating hash table on failure.\n");
      return fail(RC_SUBFILE_DB_READ);
    }
    auto e = std::make_unique<ccEntry>();
    e->r = r;
    e->path = subfilefmt::pathFromBytes(reinterpret_cast<const uint8_t*>(path.data()), r.pathLength);
    uint64_t meta = 0;
    // The result is ignored: a meta file that cannot be sized leaves meta at 0 and adds nothing to
    // the total.
    subfileio::fileSize(ccEntryPath(r.key, 2), &meta);
    h_.bytesUsed += r.bytesCached + meta + subfilefmt::kRecordSize + r.pathLength;
    if (std::find(fsIds_.begin(), fsIds_.end(), r.fsId) == fsIds_.end()) fsIds_.push_back(r.fsId);
    table_[size_t(r.key)] = std::move(e);
  }
  // Possible only after the last record, as links may point to entries that come later in the
  // file.
  if (!ccLruValidate()) {
    TRACE(TR_DELTA, "ccDbLoad: Error validating LRU stack.\n");
    return fail(RC_SUBFILE_LRU_DAMAGED);
  }
  return 0;
}

// Writes the entries by walking the LRU stack from the top, so an entry that is not linked is not
// saved. The database is closed afterwards whatever the outcome, so a further save needs a new
// open. When writing fails, the cache's files are removed, and 0 then means that the removal
// worked, not that the entries were kept.
uint32_t SubfileDb::ccDbSave() {
  if (db_ == nullptr) {
    TRACE(TR_DELTA, "ccDbSave: could not obtain db file handle.\n");
    return RC_SUBFILE_DB_SAVE;
  }
  // Advancing the epoch before the header is encoded gives the next process a different epoch from
  // the one this process stamped on its entries.
  ccNextEpoch();
  uint32_t rc = 0;
  uint64_t at = 0;
  // Repeats partial writes until n bytes are out. A write of 0 bytes counts as a failure, or the
  // loop would never end. After the first failure, rc turns later calls into no-ops.
  auto put = [&](const void* p, size_t n) {
    size_t done = 0;
    const auto* b = static_cast<const uint8_t*>(p);
    while (rc == 0 && done < n) {
      size_t w = 0;
      if (db_->pwrite(b + done, n - done, at + done, &w) != 0 || w == 0) rc = RC_SUBFILE_DB_SAVE;
      done += w;
    }
    at += done;
  };
  if (!haveTable_) {
    TRACE(TR_DELTA, "ccDbSave: no data in hash table.\n");
    rc = RC_SUBFILE_DB_SAVE;
  }
  uint32_t count = 0;
  if (rc == 0) {
    // The header's place is filled with zeros first and the real header goes in last, once the
    // records are out and counted. A save cut short in between leaves a table size of 0, which
    // ccDbLoad refuses.
    uint8_t zero[subfilefmt::kHeaderSize] = {};
    put(zero, sizeof zero);
    int32_t k = h_.lruTop;
    // The step limit ends the walk even if damaged links form a loop, since a sound stack holds at
    // most tableSize entries.
    for (uint32_t steps = 0; rc == 0 && validKey(k) && table_[size_t(k)] && steps < h_.tableSize; ++steps) {
      const ccEntry& e = *table_[size_t(k)];
      if (!ccIsEntryEmpty(&e)) {
        uint8_t rec[subfilefmt::kRecordSize];
        subfilefmt::encodeRecord(e.r, rec);
        put(rec, sizeof rec);
        std::string path = subfilefmt::pathBytes(e.path);
        put(path.data(), path.size());
        if (rc != 0)
          TRACE(TR_DELTA, "ccDbSave: error writing hash entry %d\nThe subfile cache DB may be corrupted.\n", k);
        else
          ++count;
      }
      k = e.r.older;
    }
  }
  if (rc == 0) {
    // The count limits what a load reads. The file is not shortened here, so bytes of an earlier,
    // longer save may follow the last record and are ignored.
    h_.entryCount = count;
    uint8_t head[subfilefmt::kHeaderSize];
    subfilefmt::encodeHeader(h_, head);
    at = 0;
    put(head, sizeof head);
  }
  // close can report a write error that pwrite did not, so its result counts as part of the save.
  if (db_->close() != 0 && rc == 0) rc = RC_SUBFILE_DB_SAVE;
  db_.reset();  // the lock goes with the descriptor
  if (rc == 0) return 0;
  TRACE(TR_DELTA,
        "ccDbSave: bytesWritten = %d, encountered error with RC = %d.\nRemove corrupted subfile DB and cache.\n",
        int(at), int(rc));
  uint32_t removed = removeOwnFiles();
  if (removed != 0) {
    TRACE(TR_DELTA, "ccDbSave: remove corrupted subfile DB encountered Win32 error = %d\n", int(removed));
    return RC_SUBFILE_REMOVE_FAILED;
  }
  return 0;
}

// Removes the database and all files named like the cache's, and answers the first error. It goes
// on after a failure so that as much as possible is removed. A missing directory or a file that
// has already gone is no error.
uint32_t SubfileDb::removeOwnFiles() {
  std::unique_ptr<host::DirReader> d;
  uint32_t err = host::fileSystem().openDir(dir_, &d);
  if (err != 0) return err == host::kErrPathNotFound || err == host::kErrFileNotFound ? 0 : err;
  // The names are collected before anything is deleted, because removing files during a directory
  // scan can disturb the scan.
  std::vector<std::string> names;
  std::string n;
  while (d->next(&n) == 0 && !n.empty()) names.push_back(n);
  d.reset();
  uint32_t first = 0;
  for (const std::string& name : names) {
    if (!isCacheFileName(name)) continue;
    uint32_t e = host::fileSystem().remove(dir_ + "/" + name);
    if (e != 0 && e != host::kErrFileNotFound && first == 0) first = e;
  }
  return first;
}

// --- Keys and entries ---

uint32_t SubfileDb::ccHashPath(const std::u16string& path, uint32_t n) {
  uint32_t h = 0;
  for (char16_t c : path) {
    h = (h << 4) + c;
    uint32_t g = h & 0xF0000000u;
    if (g != 0) h = h ^ g ^ (g >> 8);
  }
  return n > 1 ? h % (n - 1) : 0;
}

// A path has two possible slots and no further probing. Found means *key holds its entry; not
// cached means *key is the slot to use; with no key, both slots belong to others and *key is
// unchanged. Nothing is allocated here.
uint32_t SubfileDb::ccFindKey(const std::u16string& path, int32_t* key) const {
  const uint32_t n = h_.tableSize;
  if (!haveTable_ || n < 2 || key == nullptr) return RC_INVALID_PARM;
  uint32_t k1 = ccHashPath(path, n);
  uint32_t len = static_cast<uint32_t>(path.size());
  // The step depends on the path's length, so paths that share k1 but differ in length usually
  // part. With n = 10240, k1 = 1650 and length 2, k2 = 1650 + 2 * 1651 = 4952. The arithmetic
  // wraps at 32 bits, and saved keys depend on that as well.
  uint32_t k2 = (k1 + len * ((k1 % (n - 1)) + 1)) % n;
  const ccEntry* e1 = table_[k1].get();
  const ccEntry* e2 = table_[k2].get();
  if (e1 && !ccIsEntryEmpty(e1) && e1->path == path) {
    *key = int32_t(k1);
    return RC_SUBFILE_FOUND;
  }
  if (!e1 && !e2) {
    *key = int32_t(k1);
    return RC_SUBFILE_NOT_CACHED;
  }
  // Checked before a free first slot is taken: the path may have gone to its second slot while the
  // first was occupied, and that occupant may since have been removed. Taking the hole at once
  // would cache the path twice.
  if (e2 && !ccIsEntryEmpty(e2) && e2->path == path) {
    *key = int32_t(k2);
    return RC_SUBFILE_FOUND;
  }
  if (!e1) {
    TRACE(TR_DELTA, "ccFindKey: taking first key (hole) for %s\n", u8(path).c_str());
    TRACE(TR_DELTA, "           keys attempted: %#8.8x %#8.8x\n", k1, k2);
    *key = int32_t(k1);
    return RC_SUBFILE_NOT_CACHED;
  }
  if (e2) {
    TRACE(TR_DELTA, "ccFindKey: unable to add key for %s\n", u8(path).c_str());
    TRACE(TR_DELTA, "           keys attempted: %#8.8x %#8.8x\n", k1, k2);
    return RC_SUBFILE_NO_KEY;
  }
  TRACE(TR_DELTA, "ccFindKey: taking second key (collision) for %s\n", u8(path).c_str());
  TRACE(TR_DELTA, "           keys attempted: %#8.8x %#8.8x\n", k1, k2);
  *key = int32_t(k2);
  return RC_SUBFILE_NOT_CACHED;
}

uint32_t SubfileDb::ccHashInit(int mode) {
  if (mode != 0 && mode != 1) return RC_INVALID_PARM;
  if (h_.tableSize == 0) return RC_INVALID_PARM;
  TRACE(TR_DELTA, "ccHashInit: creating table size: %d\n", int(h_.tableSize));
  table_.clear();
  table_.resize(h_.tableSize);
  haveTable_ = true;
  if (mode == 0) ccLruReset();
  return 0;
}

uint32_t SubfileDb::ccHashFree() {
  if (!haveTable_) return RC_INVALID_PARM;
  ccLruReset();
  table_.clear();
  haveTable_ = false;
  return 0;
}

// Makes only an empty entry; it joins the LRU stack when ccNewEntry fills it. An occupied slot is
// refused, so ownership of a live entry is never overwritten.
uint32_t SubfileDb::ccAllocateHashEntry(int32_t key) {
  if (!validKey(key) || !haveTable_) return RC_INVALID_PARM;
  if (table_[size_t(key)]) {
    TRACE(TR_DELTA, "ccAllocateHashEntry: item %#8.8x is not empty.\n", key);
    return RC_INVALID_PARM;
  }
  table_[size_t(key)] = std::make_unique<ccEntry>();
  return 0;
}

// Null for an empty slot, a key out of range or no table. The LRU code relies on this when it
// passes the end mark -1.
ccEntry* SubfileDb::ccGetEntry(int32_t key) const {
  if (!haveTable_ || !validKey(key)) return nullptr;
  return table_[size_t(key)].get();
}

bool SubfileDb::ccEntryMatches(int32_t key, const std::u16string& path, const ccEntry* e) const {
  return e != nullptr && e->r.key == key && e->path == path;
}

// Destroys the entry without mending its neighbours' links or touching its files; ccRemoveEntry
// calls ccLruUnlink first for that reason.
uint32_t SubfileDb::ccFreeHashEntry(int32_t key) {
  if (ccGetEntry(key) == nullptr) return RC_INVALID_PARM;
  table_[size_t(key)].reset();
  return 0;
}

// Fills an entry that ccAllocateHashEntry, or ccRemoveEntry with reallocate, has left empty at
// key. The path limit comes from the 16-bit pathLength. bytesUsed is not changed here.
uint32_t SubfileDb::ccNewEntry(const std::u16string& path, uint64_t size, uint32_t fsId, int32_t key) {
  ccEntry* e = ccGetEntry(key);
  if (e == nullptr || path.empty() || path.size() > 0xFFFF) return RC_INVALID_PARM;
  if (!ccIsEntryEmpty(e)) {
    TRACE(TR_DELTA, "ccNewEntry: entry at key %#8.8x is not empty.\n", key);
    return RC_INVALID_PARM;
  }
  e->r = subfilefmt::DbRecord{};
  e->r.key = key;
  e->r.fsId = fsId;
  e->r.dirty = 1;
  e->r.epoch = h_.epoch;
  e->r.bytesCached = size;
  e->r.fileSize = size;
  e->r.pathLength = static_cast<uint16_t>(path.size());
  // In use from the start, so CcLruVictim passes it over until the flag is cleared.
  e->r.inUse = 1;
  e->path = path;
  return ccLruPush(key) == 0 ? 0 : RC_SUBFILE_LRU_DAMAGED;
}

// --- The LRU stack, space and eviction ---

void SubfileDb::ccLruReset() {
  h_.lruTop = -1;
  h_.lruBottom = -1;
}

// The entry must not be in the stack already: pushing the current top again would make it its own
// older neighbour.
uint32_t SubfileDb::ccLruPush(int32_t key) {
  ccEntry* e = ccGetEntry(key);
  if (e == nullptr) return RC_INVALID_PARM;
  e->r.older = h_.lruTop;
  e->r.newer = -1;
  if (h_.lruTop == -1) {
    h_.lruBottom = key;
  } else {
    ccEntry* top = ccGetEntry(h_.lruTop);
    if (top == nullptr) return RC_SUBFILE_LRU_DAMAGED;
    top->r.newer = key;
  }
  h_.lruTop = key;
  return 0;
}

uint32_t SubfileDb::ccLruMoveToTop(int32_t key) {
  ccEntry* e = ccGetEntry(key);
  if (e == nullptr) return RC_INVALID_PARM;
  // No newer neighbour means either the top, where nothing needs doing, or an entry that was never
  // linked.
  if (e->r.newer == -1) {
    if (h_.lruTop == key) return 0;
    TRACE(TR_DELTA, "ccLruMoveToTop: Hash entry %d not part of LRU stack.\n", key);
    return RC_SUBFILE_LRU_DAMAGED;
  }
  ccEntry* newer = ccGetEntry(e->r.newer);
  if (newer == nullptr) return RC_SUBFILE_LRU_DAMAGED;
  // Closes the gap before pushing. With A at the bottom, then B and C on top, moving B sets C's
  // older to A and A's newer to C; the push then puts B above C. lruTop needs no change before
  // that, since an entry with a newer neighbour is not the top.
  newer->r.older = e->r.older;
  if (e->r.older == -1) {
    h_.lruBottom = e->r.newer;
  } else {
    ccEntry* older = ccGetEntry(e->r.older);
    if (older == nullptr) return RC_SUBFILE_LRU_DAMAGED;
    older->r.newer = e->r.newer;
  }
  return ccLruPush(key);
}

uint32_t SubfileDb::ccLruUnlink(int32_t key) {
  ccEntry* e = ccGetEntry(key);
  if (e == nullptr) return 0;
  // An only entry has both links at -1, just like an unlinked one, so the two ends must be
  // compared too. An unlinked entry is left alone and answered with 0, which lets ccRemoveEntry
  // call this for any entry.
  const bool inStack = h_.lruTop == key || h_.lruBottom == key || e->r.older != -1 || e->r.newer != -1;
  if (!inStack) return 0;
  if (h_.lruTop == key && h_.lruBottom == key) {
    ccLruReset();
  } else {
    if (ccEntry* older = ccGetEntry(e->r.older)) {
      older->r.newer = e->r.newer;
      if (h_.lruTop == key) h_.lruTop = e->r.older;
    }
    if (ccEntry* newer = ccGetEntry(e->r.newer)) {
      newer->r.older = e->r.older;
      if (h_.lruBottom == key) h_.lruBottom = e->r.newer;
    }
  }
  e->r.older = -1;
  e->r.newer = -1;
  return 0;
}

bool SubfileDb::ccLruValidate() const {
  // An empty stack has both ends at -1; just one of them at -1 is damage.
  if (h_.lruTop == -1 || h_.lruBottom == -1) return h_.lruTop == h_.lruBottom;
  // The older links from the top must reach the bottom, and each entry's
  // newer link must lead back the same way: eviction walks the newer links
  // from the bottom, and must find the entries the older links hold.
  int32_t k = h_.lruTop, last = -1;
  for (uint32_t steps = 0; k != -1; ++steps) {
    if (steps >= h_.tableSize) return false;
    const ccEntry* e = ccGetEntry(k);
    if (e == nullptr || e->r.newer != last) return false;
    last = k;
    k = e->r.older;
  }
  return last == h_.lruBottom;
}

// How many bytes must go before amount more fit under 99% of the cache size. For 10,485,760 bytes
// the mark is 10,380,903; with 10,000,000 used and 500,000 wanted, the answer is 119,097.
uint64_t SubfileDb::ccSpaceNeeded(uint64_t amount) const {
  uint64_t total = h_.bytesUsed + amount;
  uint64_t high = h_.cacheSize - h_.cacheSize / 100;
  return total > high ? total - high : 0;
}

// Evicts the oldest entry that is not in use, walking from the bottom towards newer ones. If all
// are in use the answer is the same as for an empty stack.
uint32_t SubfileDb::CcLruVictim(uint64_t* freed) {
  *freed = 0;
  int32_t k = h_.lruBottom;
  if (k == -1) {
    TRACE(TR_DELTA, "CcLruVictim: LRU stack is empty.\n");
    return RC_SUBFILE_NOTHING_TO_EVICT;
  }
  for (uint32_t steps = 0; k != -1 && steps < h_.tableSize; ++steps) {
    ccEntry* e = ccGetEntry(k);
    if (e == nullptr) return RC_SUBFILE_LRU_DAMAGED;
    if (e->r.inUse == 0) return ccRemoveEntry(k, freed, false);
    k = e->r.newer;
  }
  return RC_SUBFILE_NOTHING_TO_EVICT;
}

// Evicts whole entries until the amount is covered, so it may free more than asked. Each round
// removes an entry even if its files freed nothing, so the loop ends. Entries evicted before a
// failure stay removed.
uint32_t SubfileDb::ccReclaim(uint64_t amount) {
  TRACE(TR_DELTA, "ccRelaim: request to reclaim %d.%d bytes.\n", int(amount >> 32), int(uint32_t(amount)));
  while (amount != 0) {
    uint64_t freed = 0;
    uint32_t rc = CcLruVictim(&freed);
    if (rc != 0) return rc;
    amount = freed >= amount ? 0 : amount - freed;
  }
  return 0;
}

uint32_t SubfileDb::ccRemoveEntry(int32_t key, uint64_t* freed, bool reallocate) {
  if (key < 0) return RC_INVALID_PARM;
  // Must come before ccFreeHashEntry, which destroys the links needed to join the neighbours.
  ccLruUnlink(key);
  uint64_t total = 0;
  for (int kind : {1, 2}) {
    std::string p = ccEntryPath(key, kind);
    uint64_t size = 0;
    subfileio::fileSize(p, &size);
    // Only files really removed count as freed. The entry goes even when a file could not be
    // deleted.
    if (host::fileSystem().remove(p) == 0) total += size;
  }
  uint32_t rc = ccFreeHashEntry(key);
  if (rc == 0) {
    h_.bytesUsed = h_.bytesUsed > total ? h_.bytesUsed - total : 0;
    if (freed) *freed = total;
  }
  // With reallocate, the slot is left holding an empty entry, ready for ccNewEntry at the same
  // key.
  return reallocate ? ccAllocateHashEntry(key) : rc;
}

// The numbering differs from ccEntryPath's: here 0 is the meta file and 1 the base, there 2 is the
// meta file and 1 the base. The entry itself and its links stay.
uint32_t SubfileDb::removeCachedFile(int which, int32_t key) {
  if (which != 0 && which != 1) return RC_INVALID_PARM;
  std::string p = ccEntryPath(key, which == 0 ? 2 : 1);
  if (p.empty()) return RC_INVALID_PARM;
  uint64_t size = 0;
  subfileio::fileSize(p, &size);
  if (host::fileSystem().remove(p) != 0) {
    TRACE(TR_DELTA, "Remove File: Failed to remove file %s\n", p.c_str());
    return RC_SUBFILE_REMOVE_FAILED;
  }
  h_.bytesUsed = h_.bytesUsed > size ? h_.bytesUsed - size : 0;
  return 0;
}

// Both removals are tried even if the first fails. A file that does not exist counts as a failure
// here, unlike in removeOwnFiles.
uint32_t SubfileDb::ccRemoveCachedFiles(int32_t key) {
  uint32_t rc = removeCachedFile(0, key);
  uint32_t rc2 = removeCachedFile(1, key);
  return rc != 0 || rc2 != 0 ? RC_SUBFILE_REMOVE_FAILED : 0;
}

// how selects the entries: 23 those of file space id, 24 the one at key id, 25 all. Unlike
// eviction it does not look at inUse. The first failure stops it, with earlier entries already
// gone.
uint32_t SubfileDb::ccDeleteEntries(int how, uint32_t id) {
  if (how < 23 || how > 25) return RC_INVALID_PARM;
  TRACE(TR_DELTA, "***************************************************\n");
  if (how == 23) TRACE(TR_DELTA, "* DELETING CACHE ENTRIES FOR FSID %#8.8x      *\n", id);
  if (how == 24) TRACE(TR_DELTA, "* DELETING CACHE ENTRY %#8.8x                 *\n", id);
  if (how == 25) TRACE(TR_DELTA, "* DELETING ALL CACHE ENTRIES                      *\n");
  TRACE(TR_DELTA, "***************************************************\n");
  for (uint32_t k = 0; k < h_.tableSize && haveTable_; ++k) {
    const ccEntry* e = table_[k].get();
    if (e == nullptr) continue;
    bool match = how == 25 || (how == 23 && e->r.fsId == id) || (how == 24 && k == id);
    if (!match) continue;
    uint32_t rc = ccRemoveEntry(int32_t(k), nullptr, false);
    if (rc != 0) return rc;
  }
  return 0;
}

// Both sizes must lie between 1 MB and 1 GB. Shrinking to 5 MB with 8 MB used first reclaims 3 MB,
// and the new size is stored only if that succeeds. tableSize stays as it is, because the keys of
// the existing entries were computed from it.
uint32_t SubfileDb::ccDbChangeSize(uint64_t oldSize, uint64_t newSize) {
  const uint64_t lo = 1048576, hi = 1073741824;
  if (oldSize < lo || oldSize > hi || newSize < lo || newSize > hi) return RC_INVALID_PARM;
  if (oldSize == newSize) return 0;
  if (newSize < oldSize && h_.bytesUsed > newSize) {
    uint64_t need = h_.bytesUsed - newSize;
    TRACE(TR_DELTA, "ccDbChangeSize: reclaiming cache space.\n");
    if (ccReclaim(need) != 0) {
      TRACE(TR_DELTA, "ccDbChangeSize: error reclaiming cache space.\n");
      return RC_SUBFILE_RESIZE;
    }
  }
  h_.cacheSize = newSize;
  TRACE(TR_DELTA, "ccDbChangeSize: new size %d.%d\n", int(newSize >> 32), int(uint32_t(newSize)));
  return 0;
}

// --- Names ---

std::u16string SubfileDb::ccKeyToHex(int32_t key) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  std::u16string s(8, u'0');
  uint32_t v = static_cast<uint32_t>(key);
  for (int i = 7; i >= 0; --i, v >>= 4) s[size_t(i)] = digits[v & 15];
  return s;
}

// An empty string marks a negative key or an unknown kind; removeCachedFile tests for it. The key
// is not compared with the table size.
std::string SubfileDb::ccEntryPath(int32_t key, int kind) const {
  if (key < 0 || (kind != 1 && kind != 2)) return "";
  std::string d = dir_;
  if (d.empty() || d.back() != '/') d += '/';
  return d + host::toUtf8(ccKeyToHex(key)) + (kind == 1 ? ".base" : ".meta");
}

// The reverse of ccEntryPath: "00000672.base" gives 1650. Either slash and either case of digit is
// accepted, and the extension is not checked. *key is set only on success.
uint32_t SubfileDb::ccKeyFromFileName(const std::u16string& name, int32_t* key) const {
  size_t slash = name.find_last_of(u"\\/");
  std::u16string base = slash == std::u16string::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind(u'.');
  if (dot == std::u16string::npos) return RC_INVALID_PARM;
  std::u16string digits = base.substr(0, dot);
  // Every name the cache writes has eight digits; longer ones are not its.
  if (digits.empty() || digits.size() > 8) return RC_SUBFILE_BAD_KEY;
  uint32_t v = 0;
  for (char16_t c : digits) {
    int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10
          : c >= u'a' && c <= u'f' ? c - u'a' + 10 : -1;
    if (d < 0) return RC_SUBFILE_BAD_KEY;
    v = (v << 4) | uint32_t(d);
  }
  // Eight digits fill all 32 bits, so names from "80000000" up would turn into negative keys; they
  // are refused along with keys beyond the table.
  if (int32_t(v) < 0 || v >= h_.tableSize) return RC_SUBFILE_BAD_KEY;
  *key = int32_t(v);
  return 0;
}

// Wraps from 0xFFFFFFFF to 1, so advancing never yields 0.
void SubfileDb::ccNextEpoch() { h_.epoch = h_.epoch == 0xFFFFFFFFu ? 1 : h_.epoch + 1; }

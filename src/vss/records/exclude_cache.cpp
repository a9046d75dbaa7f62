/*
 * Keeps a set of upper-cased file paths in a database file, so that scans can ask whether a path
 * is in it. An in-memory filter of atomic bits stands before the tree: an insertion sets a key's
 * bits once the tree has taken it, and a look-up goes to the tree, under treeMu_, only when the
 * bits are set. The free functions manage one process-wide cache under gCacheMu.
 * vssOpenExcludeCache must succeed before writer files are stored; it attaches the cache to the
 * scans, and vssDeleteExcludeCache detaches it before freeing it.
 */
#include "vss/records/exclude_cache.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "cache/btree/btree_file.h"
#include "common/nls/msg_numbers.h"
#include "common/string/char_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/threads.h"
#include "host/utf.h"
#include "platform/system_drive.h"

using namespace excachefmt;

#define EC_TRACE(...) TRACE(TR_EXCLUDECACHE, __VA_ARGS__)

// The "()" zeroes the bits. Without memory for the filter the cache still works, as mayHold then
// sends each look-up to the tree.
excludeCache::excludeCache()
    : cacheObject(kRecordSize, kMaxKeyChars, kDbId, nullptr, 0),
      filter_(new (std::nothrow) std::atomic<uint64_t>[kFilterBits / 64]()) {}

excludeCache::~excludeCache() = default;

uint64_t excludeCache::keyHash(std::u16string_view key) {
  // Eight bytes a step, then the finaliser of MurmurHash3.
  const char* p = reinterpret_cast<const char*>(key.data());
  size_t bytes = key.size() * sizeof(char16_t);
  // The length is part of the seed because the tail is padded with zeros: a key and the same key
  // with a null character behind it start from different values.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ bytes;
  for (; bytes >= 8; p += 8, bytes -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    // Multiplication carries upwards only; folding the high half down lets it reach the low bits
    // that pick a filter position.
    h ^= h >> 32;
  }
  uint64_t w = 0;
  std::memcpy(&w, p, bytes);
  h = (h ^ w) * 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

// False is certain, true is not: different keys can share bits, so a true still needs the tree.
bool excludeCache::mayHold(uint64_t hash) const {
  if (!filter_) return true;
  // The masks need kFilterBits to be a power of two. Position 130, for one, is bit 2 of word 2.
  const size_t a = hash & (kFilterBits - 1), b = (hash >> 32) & (kFilterBits - 1);
  return (filter_[a / 64].load(std::memory_order_relaxed) & (uint64_t{1} << (a % 64))) != 0 &&
         (filter_[b / 64].load(std::memory_order_relaxed) & (uint64_t{1} << (b % 64))) != 0;
}

void excludeCache::noteKey(std::u16string_view key) {
  if (!filter_) return;
  const uint64_t hash = keyHash(key);
  const size_t a = hash & (kFilterBits - 1), b = (hash >> 32) & (kFilterBits - 1);
  // Atomic because look-ups read the words without treeMu_.
  filter_[a / 64].fetch_or(uint64_t{1} << (a % 64), std::memory_order_relaxed);
  filter_[b / 64].fetch_or(uint64_t{1} << (b % 64), std::memory_order_relaxed);
}

int excludeCache::noteCallback(const qsChar* key, const uint8_t*, void* userData) {
  static_cast<excludeCache*>(userData)->noteKey(key);
  return 0;
}

bool excludeCache::fileNameFor(const qsChar* directory, std::string* name) {
  if (directory == nullptr || *directory == 0) return false;
  std::string dir = host::toUtf8(directory);
  if (dir.back() != '\\') dir.push_back('\\');
  char file[96];
  // Process 812 and thread 45 give "__08120045" behind the prefix. Prefix, "__" and extension must
  // match what vssOpenExcludeCache passes to removeUnlocked.
  std::snprintf(file, sizeof file, "%s__%04u%04u.%s", kFilePrefix, host::currentProcessId(),
                host::currentThreadId(), kFileExt);
  *name = dir + file;
  return true;
}

int excludeCache::dbOpen(const char* path, int bNew) {
  // Asked before the base opens, as a successful open would hide the difference. A cache that was
  // already open noted its keys as they were stored.
  const bool wasOpen = isDbOpen();
  const int ok = cacheObject::dbOpen(path, bNew);
  // The keys of a file that was there before are not in the filter yet.
  if (ok && !wasOpen && !bNew) cacheObject::dbQuery(noteCallback, nullptr, this);
  return ok;
}

void excludeCache::dbDelete() {
  cacheObject::dbDelete();
  // One key cannot be taken out of the filter, as its bits may serve others, so the bits are
  // cleared only with the whole database. Bits left over would cause needless tree look-ups, not
  // wrong answers.
  if (filter_)
    for (size_t i = 0; i < kFilterBits / 64; ++i) filter_[i].store(0, std::memory_order_relaxed);
}

int excludeCache::dbUpdEntry(const qsChar* key, const uint8_t* data) {
  const int rc = cacheObject::dbUpdEntry(key, data);
  // Every stored key must be noted: with a bit missing, excludeCacheLookup would deny a key the
  // tree holds.
  if (rc == 0) noteKey(key);
  return rc;
}

// Returns non-zero for success and 0 for failure, unlike excludeCacheInsert with its RC_ codes.
int excludeCache::excludeCacheOpen(const qsChar* directory, int bNew) {
  if (directory == nullptr || *directory == 0) return 0;
  const int err = btFile::makeDirs(host::toUtf8(directory));
  if (err != 0) {
    EC_TRACE("excludeCacheOpen(): can't create the directory '%s': errno %d.\n",
             host::toUtf8(directory).c_str(), err);
    return 0;
  }
  std::string name;
  if (!fileNameFor(directory, &name)) return 0;
  std::lock_guard<std::mutex> g(treeMu_);
  return dbOpen(name.c_str(), bNew);
}

void excludeCache::excludeCacheDelete() {
  std::lock_guard<std::mutex> g(treeMu_);
  dbDelete();
}

int excludeCache::excludeCacheLookup(const qsChar* key) {
  if (key == nullptr) return 0;
  // Asked before the lock, so a path the filter rules out never waits for treeMu_. A look-up that
  // overlaps the insertion of the same key may still answer 0.
  if (!mayHold(keyHash(key))) return 0;
  std::lock_guard<std::mutex> g(treeMu_);
  return dbEntryExists(key) ? 1 : 0;
}

bool excludeCache::contains(const std::u16string& upperCasedPath) const {
  // The scans hold the cache as the file layer's const face; the look-up
  // changes nothing but the base's result buffer, which its lock guards.
  return const_cast<excludeCache*>(this)->excludeCacheLookup(upperCasedPath.c_str()) != 0;
}

int excludeCache::excludeCacheInsert(const qsChar* key, const uint8_t* data) {
  static const uint8_t kZero[kRecordSize] = {};
  std::lock_guard<std::mutex> g(treeMu_);
  // Look-ups ask only whether the key exists, so a record of zeros will do when the caller has no
  // data.
  const int rc = dbUpdEntry(key, data != nullptr ? data : kZero);
  if (rc == 0) return RC_OK;
  if (rc == 119) return RC_NAME_TOO_LONG;
  // Read with treeMu_ still held, so that another thread's insertion cannot replace lastResult
  // first.
  switch (lastResult) {
    case ENOMEM: return RC_NO_MEMORY;
    case ENOSPC: return RC_DISK_FULL;
    default: return RC_BA_CACHE_FAILED;
  }
}

namespace {
struct WalkCount {
  cacheWalkCallback callback;
  void* userData;
  int count;
};
}  // namespace

int excludeCache::countCallback(const qsChar* key, const uint8_t* data, void* userData) {
  auto* w = static_cast<WalkCount*>(userData);
  // Counted before the callback runs, so an entry for which it returns non-zero is included.
  ++w->count;
  return w->callback != nullptr ? w->callback(key, data, w->userData) : 0;
}

// The callback runs with treeMu_ held, and std::mutex is not recursive: it must not call this
// cache's locking methods, such as excludeCacheLookup. A null callback just counts.
int excludeCache::excludeCacheWalk(cacheWalkCallback callback, void* userData, int* count) {
  WalkCount w{callback, userData, 0};
  std::lock_guard<std::mutex> g(treeMu_);
  const int rc = dbQuery(countCallback, nullptr, &w);
  if (count != nullptr) *count = w.count;
  return rc;
}

qsChar* excludeCache::excludeCacheFileName(qsChar* buffer) {
  std::lock_guard<std::mutex> g(treeMu_);
  return dbGetFileName(buffer);
}

// Look-ups need a path in this same form: "C:\Data" and "a.txt" give "C:\DATA\A.TXT", with or
// without a "\" behind the directory.
std::u16string vssExcludeCacheKey(const qsChar* directory, const qsChar* fileName) {
  std::u16string key = directory != nullptr ? directory : u"";
  if (key.empty() || key.back() != u'\\') key.push_back(u'\\');
  if (fileName != nullptr) key += fileName;
  for (char16_t& c : key) c = CharToUpper(c);
  return key;
}

bool vssExcludeCacheTakes(int recursive, const qsChar* fileSpec, bool appWriter) {
  if (recursive || appWriter || fileSpec == nullptr || *fileSpec == 0) return false;
  // "?" matches like "*": a key holding either would name no file.
  return std::u16string_view(fileSpec).find_first_of(u"*?") == std::u16string_view::npos;
}

namespace {

std::mutex gCacheMu;
excludeCache* gCache = nullptr;

std::u16string cacheDirectory() {
  std::u16string dir;
  dir.push_back(psGetSystemDrive());
  dir += u":\\";
  dir += host::toUtf16(kDirName);
  return dir;
}

int traceKey(const qsChar* key, const uint8_t*, void*) {
  TRACE(TR_EXCLUDECACHE, "%s\n", host::toUtf8(key).c_str());
  return 0;
}

}  // namespace

int vssExcludeCacheAddWriterFile(const qsChar* path, const qsChar* altLocation, const qsChar* fileSpec,
                                 int recursive, bool appWriter, bool* cached) {
  if (cached != nullptr) *cached = false;
  excludeCache* cache = vssGetExcludeCache();
  // A file not taken is no error: the result is RC_OK either way, and only *cached tells the
  // caller whether the file is in the cache.
  if (cache == nullptr || !vssExcludeCacheTakes(recursive, fileSpec, appWriter)) return RC_OK;
  // The key must name the place where the file lies, so a non-empty alternate location replaces
  // path.
  const qsChar* dir = altLocation != nullptr && *altLocation != 0 ? altLocation : path;
  const std::u16string key = vssExcludeCacheKey(dir, fileSpec);
  EC_TRACE("AddFileToLinkedList(): Adding exclude cache object:\n   key = '%s'\n", host::toUtf8(key).c_str());
  const int rc = cache->excludeCacheInsert(key.c_str(), nullptr);
  if (rc != RC_OK) {
    char text[512];
    std::snprintf(text, sizeof text, "excludeCacheInsert() returned %d attempting to add '%s' to the exclude cache .",
                  rc, host::toUtf8(key).c_str());
    trNlLogPrintf(__FILE__, __LINE__, TR_EXCLUDECACHE, MSG_FUNCTION_FAILED, "AddFileToLinkedList", text, rc,
                  __FILE__, __LINE__);
    return rc;
  }
  if (cached != nullptr) *cached = true;
  return RC_OK;
}

// The lock covers reading the pointer, not using it; the cache stays owned by this module and
// callers must not delete it.
excludeCache* vssGetExcludeCache() {
  std::lock_guard<std::mutex> g(gCacheMu);
  return gCache;
}

excludeCache* vssOpenExcludeCache() {
  std::lock_guard<std::mutex> g(gCacheMu);
  const std::u16string dir = cacheDirectory();
  // A cache object left from an earlier call is kept and opened again below.
  if (gCache == nullptr) {
    // Caches of ended processes go; a live process holds its own locked.
    btFile::removeUnlocked(host::toUtf8(dir), std::string(kFilePrefix) + "__", std::string(".") + kFileExt);
    gCache = new (std::nothrow) excludeCache();
    if (gCache == nullptr || gCache->lastResult != 0) {
      TRLOG(TR_EXCLUDECACHE, "VssRequestor(): Error creating exclude cache object .\n");
      delete gCache;
      gCache = nullptr;
      return nullptr;
    }
  }
  if (!gCache->excludeCacheOpen(dir.c_str(), 1)) {
    TRLOG(TR_EXCLUDECACHE, "VssRequestor(): Error opening exclude cache file .\n");
    // An earlier call may have attached this object to the scans, so it is detached before it is
    // freed.
    fioSetScanExcludeCache(nullptr);
    delete gCache;
    gCache = nullptr;
    return nullptr;
  }
  // Attached once open, so that no scan holds a cache that goes again.
  fioSetScanExcludeCache(gCache);
  return gCache;
}

void vssDeleteExcludeCache() {
  std::lock_guard<std::mutex> g(gCacheMu);
  if (gCache == nullptr) return;
  fioSetScanExcludeCache(nullptr);
  gCache->excludeCacheDelete();
  delete gCache;
  gCache = nullptr;
}

// Gives -1 without a cache and 0 for an empty one. The walk's own code is dropped, so the result
// is the number of entries visited.
int vssDumpExcludeCache() {
  excludeCache* cache = vssGetExcludeCache();
  if (cache == nullptr) return -1;
  int count = 0;
  cache->excludeCacheWalk(traceKey, nullptr, &count);
  return count;
}

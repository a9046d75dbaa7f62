// The subfile cache object (see subfile_cache.h).
#include "cache/subfile/subfile_cache.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <cstdio>

#include "cache/subfile/block_delta.h"
#include "cache/subfile/block_signature.h"
#include "cache/subfile/cache_owner.h"
#include "cache/subfile/byte_delta.h"
#include "cache/subfile/meta_file.h"
#include "cache/subfile/subfile_hash.h"
#include "cache/subfile/subfile_io.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/registry.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"

namespace {

// Both ccShouldDeltaEncode and ccAddFile test this bound: 1023 bytes are refused, 1024 pass.
constexpr uint64_t kSmallest = 1024;            // smaller files are neither cached nor sent as deltas
// The highest size at which ccAddFile keeps to the byte method without TF_BLOCKLIMIT; a small
// cache switches to blocks earlier.
constexpr uint64_t kByteBoundary = 0x300000;    // 3 MB
// A byte-method entry whose file has grown past this is sent whole again; exactly 6 MB still
// passes.
constexpr uint64_t kByteDeltaLimit = 0x600000;  // 6 MB
constexpr float kCompressionLimit = 0.4f;

std::string u8(const std::u16string& s) { return host::toUtf8(s); }

// The process's one object and its use count.
std::mutex anchorMutex;
// Guarded by anchorMutex like the two values below, and non-null only while anchorUses is above 0.
dcObj_t* anchorObject = nullptr;
int32_t anchorUses = 0;
bool anchorUp = true;

// A client path as a Linux path; a relative one under the working directory.
std::string linuxPathOf(const std::u16string& client) {
  std::string out;
  // When the conversion refuses the path, its backslashes are simply turned, so ".\cache" becomes
  // "./cache".
  if (host::clientPathToLinux(client, &out) != 0) {
    out = u8(client);
    for (char& c : out)
      if (c == '\\') c = '/';
  }
  // The result must be absolute, as it no longer depends on a later change of the working
  // directory. "./cache" under /opt/app becomes /opt/app/cache.
  if (out.empty() || out[0] != '/') {
    if (out.compare(0, 2, "./") == 0) out = out.substr(2);
    std::string cwd;
    host::currentDirectory(&cwd);
    out = cwd + "/" + out;
  }
  return out;
}

}  // namespace

// Answers the "cache" directory below the path in the registry, or one below the working directory
// when the value is absent, of another type or empty.
std::u16string psDefaultCacheDir() {
  host::RegValue v;
  if (host::registry().getValue(host::RegHive::LocalMachine,
                                u"SOFTWARE\\OZI\\QELM\\CurrentVersion\\BackupClient", u"Path", &v) == 0 &&
      (v.type == host::kRegSz || v.type == host::kRegExpandSz) && v.data.size() >= 2) {
    std::u16string path;
    // The value holds little-endian UTF-16: the bytes 0x43 0x00 give "C". The copy stops at the
    // first null character, and an odd last byte is ignored.
    for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
      char16_t c = static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8));
      if (c == 0) break;
      path.push_back(c);
    }
    if (!path.empty()) {
      if (path.back() != u'\\') path.push_back(u'\\');
      return path + u"cache";
    }
  }
  return u".\\cache";
}

uint32_t psEnsureDir(const std::string& linuxPath) {
  struct stat st;
  if (host::fileSystem().stat(linuxPath, &st) == 0) return S_ISDIR(st.st_mode) ? 0 : RC_SUBFILE_DIR;
  uint32_t err = host::fileSystem().mkdir(linuxPath, 0700);
  // Another process can make the directory between the stat and the mkdir, so "already exists"
  // counts as success.
  return err == 0 || err == host::kErrAlreadyExists ? 0 : RC_SUBFILE_DIR;
}

dcObj_t::dcObj_t(std::string dir, uint64_t cacheSize) : db_(std::move(dir), cacheSize) {}

// 1 takes the lock, and any other value frees it. One thread must not take it twice, so a method
// that locks, such as ccGetBasePath or ccNewDeltaName, must not be called while holding it.
// ccGetMethod, ccSetEntryFlag, ccSetRatio, ccUpdateMetaFile and ccDbMakeConsistent take no lock
// themselves.
uint32_t dcObj_t::ccLock(int on) {
  if (on == 1) {
    assert(holder_.load() != std::this_thread::get_id() && "ccLock taken again by its holder");
    lock_.lock();
    holder_.store(std::this_thread::get_id());
    return 0;
  }
  // Cleared before the unlock: afterwards another thread may already have stored its id, which
  // this store would wipe out.
  holder_.store(std::thread::id());
  lock_.unlock();
  return 0;
}

void dcObj_t::ccNewDeltaName(std::string* path) {
  ccLock(1);
  char name[16];
  // The counter is read and advanced under the lock, so two threads cannot draw the same number.
  // The number 10 gives ".d0000000a".
  std::snprintf(name, sizeof name, ".d%.8x", deltaNames_++);
  ccLock(0);
  *path = db_.dir() + "/" + name;
}

void dcObj_t::ccNewTempName(std::string* path) {
  ccLock(1);
  char name[20];
  std::snprintf(name, sizeof name, "tempefs.%.8x", tempNames_++);
  ccLock(0);
  *path = db_.dir() + "/" + name;
}

uint32_t dcObj_t::ccFileSize(const std::string& path, uint64_t* size) {
  if (size == nullptr) return RC_INVALID_PARM;
  return subfileio::fileSize(path, size);
}

uint32_t dcObj_t::ccGetBasePath(int32_t key, std::string* path) {
  if (key < 0 || path == nullptr) return RC_INVALID_PARM;
  ccLock(1);
  // Handing out the base counts as a use, so the entry moves to the top of the LRU list.
  db_.ccLruMoveToTop(key);
  ccLock(0);
  *path = db_.ccEntryPath(key, 1);
  return 0;
}

// 255 stands for a key without an entry.
uint8_t dcObj_t::ccGetMethod(int32_t key) {
  const ccEntry* e = db_.ccGetEntry(key);
  return e == nullptr ? 255 : e->r.method;
}

// ccShouldDeltaEncode sets both flags when it answers 1. Until a call with 1 clears dirty, the
// next look at the file finds it dirty and answers 2, a new base.
uint32_t dcObj_t::ccSetEntryFlag(int32_t key, int what) {
  ccEntry* e = db_.ccGetEntry(key);
  if (e == nullptr) return RC_INVALID_PARM;
  switch (what) {
    case 1: e->r.dirty = 0; return 0;
    case 2: e->r.dirty = 1; return 0;
    case 3: e->r.inUse = 1; return 0;
    case 4: e->r.inUse = 0; return 0;
  }
  return RC_INVALID_PARM;
}

// Stores the delta's share of the file in whole percent, rounded down, for the limit test in
// ccShouldDeltaEncode. A delta of 399 bytes for a file of 1000 gives 0.39 and passes; 400 gives
// 0.40, which already reaches the limit. An empty file counts as 1.0, so its entry is sent whole
// next time.
uint32_t dcObj_t::ccSetRatio(uint64_t deltaSize, uint64_t fileSize, int32_t key) {
  ccEntry* e = db_.ccGetEntry(key);
  if (e == nullptr) return RC_INVALID_PARM;
  uint64_t pct = fileSize == 0 ? 100 : deltaSize == 0 ? 0 : deltaSize * 100 / fileSize;
  e->r.ratio = static_cast<float>(pct / 100.0);
  return 0;
}

// Entry path 1 is the base and 2 the meta file. The epoch and path come from the entry, so the
// entry must be filled in before this call.
uint32_t dcObj_t::ccUpdateMetaFile(int32_t key, uint8_t hash[32]) {
  const ccEntry* e = db_.ccGetEntry(key);
  if (e == nullptr) return RC_SUBFILE_NO_ENTRY;
  return ccUpdateMetaFileAt(db_.ccEntryPath(key, 2), db_.ccEntryPath(key, 1), e->r.epoch, e->path, hash);
}

// Checks the base against its meta file and drops the entry when they disagree or when either
// cannot be read. After a drop, pointers to the entry are no longer valid and the key has to be
// looked up again.
uint32_t dcObj_t::ccDbMakeConsistent(int32_t key, uint8_t hash[32]) {
  ccEntry* e = db_.ccGetEntry(key);
  if (e == nullptr) {
    TRACE(TR_DELTA, "ccDbMakeConsistent: Can not check consistency of non-present record\n");
    return RC_INVALID_PARM;
  }
  if (ccVerifyMetaFileAt(db_.ccEntryPath(key, 2), db_.ccEntryPath(key, 1), e->r.epoch, e->path, hash) == 0)
    return 0;
  // The slot is freed last, because unlinking and removing the files still work on its key.
  db_.ccLruUnlink(key);
  db_.ccRemoveCachedFiles(key);
  TRACE(TR_DELTA, "ccDbMakeConsistent: Removed inconsistent key %d\n", key);
  db_.ccFreeHashEntry(key);
  return RC_SUBFILE_ENTRY_DROPPED;
}

uint32_t dcObj_t::dcBlock2Delta(const std::string& sigPath, const std::string& filePath,
                                const std::string& deltaPath, uint64_t size) {
  return dcBlock2DeltaFile(sigPath, filePath, deltaPath, size);
}

uint32_t dcObj_t::dcHPCPDiff(const std::string& basePath, const std::string& filePath,
                             const std::string& deltaPath) {
  return dcHPCPDiffFile(basePath, filePath, deltaPath);
}

// Answers 0 for neither a delta nor caching, 1 for a delta against the cached base, and 2 for
// sending the whole file and caching it anew. With 1, hash holds the base's hash. With 2, *key is
// the slot to hand to ccAddFile, and *rc may still hold the reason why no delta was possible. The
// tests that need only the arguments come before the lock.
uint8_t dcObj_t::ccShouldDeltaEncode(const std::u16string& path, bool groupMember, int32_t* key,
                                     uint32_t* rc, uint8_t hash[32], bool excluded, bool encrypted,
                                     uint64_t size, bool noDelta) {
  if (key == nullptr || rc == nullptr || hash == nullptr) {
    if (rc) *rc = RC_INVALID_PARM;
    return 0;
  }
  TRACE(TR_DELTA, "ccShouldDeltaEncode: processing %s\n", u8(path).c_str());
  if (groupMember) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: cannot use with logical file groups.\n");
    *rc = RC_NOT_SUPPORTED;
    return 0;
  }
  if (noDelta) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: not allow with this data.\n");
    *rc = RC_NOT_SUPPORTED;
    return 0;
  }
  if (encrypted && !TF_ENABLEEFSSUBFILE.set) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: don't support files encrypted by local file system.\n");
    *rc = RC_NOT_SUPPORTED;
    return 0;
  }
  if (excluded) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: file (%s) excluded from subfile backup.\n", u8(path).c_str());
    *rc = RC_EXCLUDED;
    return 0;
  }
  if (size < kSmallest) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: file now too small; size = %d\n", int(size));
    *rc = RC_SUBFILE_TOO_SMALL;
    return 0;
  }
  // Sizes must fit 32 bits: 4,294,967,295 passes and 4,294,967,296 is refused.
  if ((size >> 32) != 0) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: file now too big; size = %d\n", int(size));
    *rc = RC_SUBFILE_TOO_LARGE;
    return 0;
  }
  ccLock(1);
  uint32_t found = db_.ccFindKey(path, key);
  ccEntry* e = db_.ccGetEntry(*key);
  bool recache = false;
  if (found == RC_SUBFILE_NOT_CACHED) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: file not cached.\n");
    *rc = found;
    recache = true;
  } else if (found == RC_SUBFILE_NO_KEY) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: no action - no hash entry available.\n");
    *rc = found;
    // This path returns directly, so it has to free the lock itself.
    ccLock(0);
    return 0;
  } else if (found != RC_SUBFILE_FOUND) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: file not cached.\n");
    *rc = found;
    ccLock(0);
    return 0;
  } else {
    recache = true;
    // The first reason that applies wins. The tests on the entry's fields come first, and the
    // consistency check, which hashes the whole base file, runs only when they have all passed.
    // Apart from the last branch, each case falls through to the recaching below.
    if (e == nullptr) {
      *rc = RC_SUBFILE_NO_RECORD;
      TRACE(TR_DELTA, "ccShouldDeltaEncode: file not cached.\n");
    } else if (e->r.dirty) {
      *rc = RC_SUBFILE_DIRTY;
      TRACE(TR_DELTA, "ccShouldDeltaEncode: dirty entry in hash table.\n");
    } else if (e->r.ratio >= kCompressionLimit) {
      *rc = RC_SUBFILE_RESEND;
      TRACE(TR_DELTA, "ccShouldDeltaEncode: compression value %f exceeds compression limit %f\n",
            double(e->r.ratio), double(kCompressionLimit));
    } else if (e->r.method == subfilefmt::kMethodByte && size > kByteDeltaLimit) {
      *rc = RC_SUBFILE_RESEND;
      TRACE(TR_DELTA,
            "ccShouldDeltaEncode: file originally slated for byte diff now too large, sending full base\n");
    } else if (e->r.epoch == db_.header().epoch) {
      *rc = RC_SUBFILE_SAME_EPOCH;
      TRACE(TR_DELTA, "ccShouldDeltaEncode: same epoch.\n");
    } else if (ccDbMakeConsistent(*key, hash) != 0) {
      *rc = RC_SUBFILE_INCONSISTENT;
      TRACE(TR_DELTA, "ccShouldDeltaEncode: db inconsistent.\n");
    } else {
      *rc = 0;
      TRACE(TR_DELTA, "ccShouldDeltaEncode: YES\n");
      e->r.inUse = 1;
      // Dirty from here until ccSetEntryFlag clears it, so a delta backup that never finishes
      // leads to a full base next time.
      e->r.dirty = 1;
      ccLock(0);
      return 1;
    }
  }
  uint8_t result = 0;
  if (recache) {
    // The entry is fetched again instead of using e, because ccDbMakeConsistent may have freed it.
    // If it is gone, a new slot is allocated and *rc becomes the allocation's code.
    if (ccEntry* now = db_.ccGetEntry(*key)) {
      now->r.inUse = 1;
      result = 2;
    } else {
      *rc = db_.ccAllocateHashEntry(*key);
      result = *rc == 0 ? 2 : 0;
    }
  }
  ccLock(0);
  return result;
}

// Works in three stages: under the lock it makes room and creates the entry; without the lock it
// copies the data; under the lock again it records size and method and writes the meta file. On
// success hash holds the new base's hash. Callers must not hold the lock.
uint32_t dcObj_t::ccAddFile(const std::string& localPath, const std::u16string& logicalPath,
                            const std::string& altSource, uint32_t flags, uint64_t size,
                            uint16_t attributes, uint32_t fsId, int32_t key, uint8_t hash[32]) {
  if (hash == nullptr) return RC_INVALID_PARM;
  if ((attributes & 0x40) == 0) {
    TRACE(TR_DELTA, "ccAddFile: Unable to add file %s to cache; incorrect permissions.\n", localPath.c_str());
    return RC_SUBFILE_PERMISSIONS;
  }
  if ((attributes & 7) != 1) {
    TRACE(TR_DELTA, "ccAddFile: Unable to add file %s to cache; invalid file type.\n", localPath.c_str());
    return RC_SUBFILE_NOT_PLAIN;
  }
  // A third of the cache, but at most 3 MB: a 1 MB cache switches to blocks above 349,525 bytes,
  // one of 9 MB or more above 3,145,728.
  uint64_t boundary = db_.header().cacheSize / 3;
  if (boundary > kByteBoundary) boundary = kByteBoundary;
  if (size < kSmallest) {
    TRACE(TR_DELTA, "ccAddFile: Unable to add file %s to cache; file too small.\n", localPath.c_str());
    return RC_SUBFILE_TOO_SMALL;
  }
  bool block;
  if (TF_BLOCKLIMIT.set) {
    // The limit is in KB and widened to 64 bits before the multiplication, so it cannot overflow.
    // A value of 2048 selects blocks above 2,097,152 bytes.
    block = size > uint64_t(uint32_t(TF_BLOCKLIMIT.value)) * 1024;
    if (block) TRACE(TR_DELTA, "ccAddFile: blocking file: external  cache boundry = %d.%d\n", 0, TF_BLOCKLIMIT.value);
  } else {
    block = size > boundary;
    if (block) {
      // Exactly 2 GB is still accepted without TF_SUBFILE4G; one byte more is refused.
      uint64_t limit = TF_SUBFILE4G.set ? 0xFFFFFFFFull : 0x80000000ull;
      if (size > limit) {
        TRACE(TR_DELTA, "ccAddFile: Unable to add file %s to cache; file too large.\n", localPath.c_str());
        return RC_SUBFILE_TOO_LARGE;
      }
      TRACE(TR_DELTA, "ccAddFile: blocking file: cacheBoundry = %d.%d\n", int(boundary >> 32), int(uint32_t(boundary)));
    }
  }
  // The block method's signatures hold 32-bit offsets.
  if (block && (size >> 32) != 0) return RC_SUBFILE_TOO_LARGE;
  TRACE(TR_DELTA, "ccAddFile: processing %s with method: %s\n", localPath.c_str(),
        block ? "block differential" : "byte differential");

  ccLock(1);
  ccEntry* e = db_.ccGetEntry(key);
  // An empty record in the slot is no obstacle; a filled one is replaced only when bit 1 of flags
  // is set.
  if (e != nullptr && !SubfileDb::ccIsEntryEmpty(e)) {
    if ((flags & 1) == 0) {
      TRACE(TR_DELTA, "ccAddFile: Hash key %#8.8x already exists; overwrite not specified.\n", key);
      ccLock(0);
      return RC_SUBFILE_FOUND;
    }
    if (db_.ccRemoveEntry(key, nullptr, true) != 0) {
      TRACE(TR_DELTA, "ccAddFile: Error %d removing key %#8.8x\n", 0, key);
      ccLock(0);
      return RC_SUBFILE_REMOVE_ENTRY;
    }
  }
  const uint32_t blockSize = ccBlockSizeOf(size);
  uint64_t need = size;
  // One 32-byte record for each started block, plus 4 bytes. With a block size of 4096, a file of
  // 4,194,305 bytes has 1025 blocks and needs 32,804 bytes.
  if (block) need = (size / blockSize + (size % blockSize ? 1 : 0)) * 32 + 4;
  uint64_t reclaim = db_.ccSpaceNeeded(need);
  if (reclaim > 0) {
    // A need beyond the whole cache is only traced here; the code from ccReclaim decides whether
    // the call ends.
    if (reclaim > db_.header().cacheSize)
      TRACE(TR_DELTA, "ccAddFile: File needs more space than available on cache.\n");
    uint32_t rc = db_.ccReclaim(reclaim);
    if (rc != 0) {
      TRACE(TR_DELTA, "ccAddFile: Error %d in ccReclaim().\n", int(rc));
      // The empty record left for this file goes too.
      if (SubfileDb::ccIsEntryEmpty(db_.ccGetEntry(key))) db_.ccFreeHashEntry(key);
      ccLock(0);
      return rc;
    }
  }
  uint32_t rc = db_.ccNewEntry(logicalPath, size, fsId, key);
  // The lock is free while the data is copied, so other threads can change the database meanwhile.
  // That is why the entry is matched again afterwards.
  ccLock(0);
  if (rc != 0) return rc;
  TRACE(TR_DELTA, "ccAddFile: added new hash key: %#8.8x for path: %s\n", key, u8(logicalPath).c_str());

  // Only the reading moves to altSource; the entry keeps logicalPath.
  const std::string& source = altSource.empty() ? localPath : altSource;
  const std::string basePath = db_.ccEntryPath(key, 1);
  uint64_t bytes = 0;
  if (block) {
    // In this method basePath receives the block signatures, not the file's data, and bytes
    // receives the count that is charged to the cache.
    rc = ccBlockCacheFile(blockSize, source, basePath, size, &bytes);
    if (rc != 0) TRACE(TR_DELTA, "ccAddFile: Error %d from ccBlockCopy().\n", int(rc));
  } else {
    // The copy of exactly size bytes, written new.
    host::fileSystem().remove(basePath);
    std::unique_ptr<host::File> in, out;
    rc = subfileio::openRead(source, &in);
    if (rc == 0) rc = subfileio::createNew(basePath, &out, 0);
    if (rc == 0) {
      std::unique_ptr<uint8_t[]> buf(new uint8_t[65536]);
      // Copies up to the given size even if the source has grown since: 150,000 bytes go in pieces
      // of 65,536, 65,536 and 18,928.
      for (uint64_t at = 0; rc == 0 && at < size;) {
        size_t n = size - at < 65536 ? size_t(size - at) : 65536;
        if (subfileio::readAt(in.get(), at, buf.get(), n) != 0 || out->writeAll(buf.get(), n) != 0)
          rc = RC_REMOVE_FAILED;  // 164, the code of a copy into the cache that failed part-way
        at += n;
      }
      // A failed close also fails the copy, as a write error may show only there; an earlier code
      // is kept.
      if (out->close() != 0 && rc == 0) rc = RC_REMOVE_FAILED;
      bytes = size;
    }
    if (rc != 0) TRACE(TR_DELTA, "ccAddFile: Unable to copy file %s into client cache.\n", source.c_str());
  }
  if (rc != 0) {
    ccLock(1);
    if (db_.ccRemoveEntry(key, nullptr, false) != 0)
      TRACE(TR_DELTA, "ccAddFile: Failed to clean database entry.\n");
    ccLock(0);
    return rc;
  }
  ccLock(1);
  ccEntry* now = db_.ccGetEntry(key);
  // The slot may have been dropped or given to another file during the copy. The bytes are charged
  // only when it still belongs to this path.
  if (db_.ccEntryMatches(key, logicalPath, now)) {
    db_.header().bytesUsed += bytes;
    now->r.method = block ? subfilefmt::kMethodBlock : subfilefmt::kMethodByte;
    now->r.bytesCached = bytes;
  } else {
    TRACE(TR_DELTA, "ccAddFile: entry at key %#8.8x no longer valid.\n", key);
    rc = RC_SUBFILE_ENTRY_DROPPED;
  }
  if (rc == 0) {
    // Runs under the lock because it reads the entry. Without a good meta file the base would fail
    // its next check, so a failure here removes the entry.
    rc = ccUpdateMetaFile(key, hash);
    if (rc != 0) {
      TRACE(TR_DELTA, "ccAddFile: Error %d updating metafile for key %d\n", int(rc), key);
      db_.ccRemoveEntry(key, nullptr, false);
    }
  }
  ccLock(0);
  return rc;
}

// Hands out the process's one object, counting its users; each successful call needs one
// dc_ReleaseDcObj. Options and file spaces matter only to the call that creates the object, since
// later calls share it as it is. An error during creation destroys the new object and leaves the
// anchor unset.
dcObj_t* dc_NewDcObj(const dcOptions& options, const dcFileSpaceLookup& fileSpaces, int flags,
                     uint32_t* rc) {
  uint32_t dummy = 0;
  if (rc == nullptr) rc = &dummy;
  if (options.subfileBackup != 1) {
    *rc = RC_SUBFILE_OFF;
    return nullptr;
  }
  // Held until the object is ready, so two first callers cannot both open the database.
  std::lock_guard<std::mutex> g(anchorMutex);
  if (!anchorUp || anchorUses < 0) {
    *rc = RC_SYSTEM_ERROR;
    return nullptr;
  }
  if (anchorUses > 0) {
    ++anchorUses;
    return anchorObject;
  }
  uint32_t mb = options.cacheSizeMb;
  // Keeps the size between 1 MB and 1 GB: 0 becomes 1 and 5000 becomes 1024.
  if (mb < 1) mb = 1;
  if (mb > 1024) mb = 1024;
  const uint64_t cacheSize = uint64_t{mb} * 1048576;
  std::string dir = linuxPathOf(options.cachePath.empty() ? psDefaultCacheDir() : options.cachePath);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (psEnsureDir(dir) != 0) {
    *rc = RC_SUBFILE_DIR;
    return nullptr;
  }
  auto obj = std::make_unique<dcObj_t>(dir, cacheSize);
  bool created = false;
  uint32_t r = obj->db_.open(&created);
  if (r != 0) {
    *rc = r;
    return nullptr;
  }
  const bool named = !options.serverName.empty() && !options.nodeName.empty();
  // Only a newly created cache gets an owner record, and failing to write it does not stop the
  // start.
  if (created && named && ccWriteOwner(dir, options.serverName, options.nodeName) != 0)
    TRACE(TR_DELTA, "dc_NewDcObj: the cache's owner could not be recorded\n");
  // The start-up clean-up, only for this server's and node's cache and
  // after a complete look at the server.
  const bool ours = !created && (flags & 5) == 0 && fileSpaces &&
                    ccOwnerIs(dir, options.serverName, options.nodeName);
  if (!created && (flags & 5) == 0 && !ours)
    TRACE(TR_DELTA, "dc_NewDcObj: the cache is not recorded as this server's and node's; no clean-up\n");
  if (ours) {
    std::vector<uint32_t> known;
    // When the lookup answers false the list cannot be relied on, so nothing is deleted.
    if (fileSpaces(&known)) {
      // Loops over a copy, because deleting entries may change the database's own list of file
      // spaces.
      for (uint32_t id : std::vector<uint32_t>(obj->db_.fileSpaces())) {
        if (std::find(known.begin(), known.end(), id) != known.end()) continue;
        TRACE(TR_DELTA, "fsID %d not being managed by server; delete from cache.\n", int(id));
        r = obj->db_.ccDeleteEntries(23, id);
        if (r != 0) {
          TRACE(TR_DELTA, "Error deleting cache entries!\n");
          *rc = r;
          return nullptr;
        }
      }
    }
  }
  // An existing database may have been made with another cache size; this takes it from the stored
  // size to the one now asked for.
  obj->db_.ccDbChangeSize(obj->db_.header().cacheSize, cacheSize);
  const auto& h = obj->db_.header();
  TRACE(TR_DELTA, "dc_NewDcObj: created new delta compression object:\n");
  TRACE(TR_DELTA, "   db entries : %d\n", int(h.entryCount));
  TRACE(TR_DELTA, "   cache size : %d.%d\n", int(h.cacheSize >> 32), int(uint32_t(h.cacheSize)));
  TRACE(TR_DELTA, "   cur. epoch : %d\n", int(h.epoch));
  TRACE(TR_DELTA, "   cache path : %s\n", dir.c_str());
  TRACE(TR_DELTA, "   db name    : %s\n", obj->db_.dbPath().c_str());
  // Ownership passes from the unique_ptr to the anchor only here, after the last step that can
  // fail.
  anchorObject = obj.release();
  anchorUses = 1;
  *rc = 0;
  return anchorObject;
}

void dcAnchorInit() {
  std::lock_guard<std::mutex> g(anchorMutex);
  anchorUp = true;
}

// Stops dc_NewDcObj from handing out the object, even a live one, until dcAnchorInit is called.
// Present users keep theirs and still release it.
void dcAnchorTerm() {
  std::lock_guard<std::mutex> g(anchorMutex);
  anchorUp = false;
}

// Gives back one use. Null, a pointer other than the anchor's and a call without a use left are
// ignored.
void dc_ReleaseDcObj(dcObj_t* obj) {
  if (obj == nullptr) return;
  std::lock_guard<std::mutex> g(anchorMutex);
  if (anchorUses < 1 || obj != anchorObject) return;
  if (anchorUses > 1) {
    --anchorUses;
    return;
  }
  // The last user saves the database before the object goes. The mutex is held throughout, so a
  // new dc_NewDcObj in this process cannot open the database during the save.
  obj->db_.ccDbSave();
  delete obj;
  anchorObject = nullptr;
  anchorUses = 0;
}

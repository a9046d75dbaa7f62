/*
 * Moves a file's raw encrypted form between the host's callback-driven raw calls and a stream that
 * callers read or write piecewise. A handle owns one cache, in memory or in a temporary file, and
 * both sides work through its single position. On backup, Open fills the whole cache and rewinds
 * it, and Read drains it behind a header byte. On restore, Write strips that byte and fills the
 * cache, and Close rewinds it and runs the import. An external cache file named by the spec
 * bypasses the raw calls. Two helpers copy straight between a raw form and a plain file without a
 * cache.
 */
#include "fileio/stream/raw_efs.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_extras.h"
#include "fileio/names/file_spec.h"
#include "fileio/stream/hl_open.h"
#include "fileio/stream/sdb_vector.h"
#include "fileio/volume/fs_messages.h"
#include "fileio/volume/fs_state.h"
#include "host/error_text.h"
#include "host/file_system.h"
#include "host/raw_encryption.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "platform/os_version.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

namespace {

constexpr uint32_t kErrEfsDisabled = 6015;
constexpr uint32_t kErrEfsNoKey = 1723;
constexpr uint32_t kErrModNotFound = 126;
constexpr uint32_t kMemoryCacheSize = 65536;
constexpr uint32_t kGrowStep = 32768;
constexpr uint32_t kFileAttrSparse = 0x200;

// Filling and draining share one position, so rewind must run between the two. In memory mode the
// vector is usually larger than the data: count, not memory.size(), says how many bytes are valid.
// In file mode the file's own offset takes the place of position.
struct Cache {
  bool isFile = false;
  // Set when the cache file came from spec->altFullName. Open and Close then make no raw calls,
  // and the file survives the close of a restore.
  bool external = false;
  std::vector<uint8_t> memory;  // its size is the buffer's
  size_t position = 0;
  uint64_t count = 0;     // bytes cached
  uint64_t toImport = 0;  // restore, memory cache
  std::unique_ptr<host::File> file;
  // Set only after an open succeeded, so releaseCache never removes a file this cache did not
  // open.
  std::string fileName;   // Linux path
};

// One open stream. The handle owns the cache and the raw context; obj and spec are borrowed and
// must outlive it, since Close still takes the object's name from spec.
struct RawEfsHandle {
  uint32_t magic;
  // 0 until the header byte has passed through Read or Write, then 1; it does not count further
  // calls.
  uint32_t calls;
  Cache cache;
  void* context;
  hlObject* obj;
  fileSpec* spec;
  uint16_t openType;
};


// Name for messages and traces only, empty when there is no spec or no full name. The path that is
// really opened comes from fmGetAccessFullName.
std::string nameOf(fileSpec* spec) {
  const qsChar* n = spec != nullptr ? fmGetFullName(spec) : nullptr;
  return n != nullptr ? host::toUtf8(n) : std::string();
}

void issue1798(const std::string& object, uint32_t err) {
  char* m = nullptr;
  const std::string text = host::toUtf8(host::win32ErrorText(err));
  nlLogMessage(&m, MSG_FS_RAW_EFS_FAILED, object.c_str(), static_cast<int>(err), text.c_str());
  TRACE(TR_FILEOPS, "raw encrypted data of '%s': system error %d\n", object.c_str(),
        static_cast<int>(err));
  nlFree(m);
}

void issue1797(const char* function, const char* call, uint32_t err, const std::string& object,
               const char* file, int line) {
  char* m = nullptr;
  nlLogMessage(&m, MSG_FS_RAW_EFS_CALL_FAILED, function, call, static_cast<int>(err),
               object.c_str(), file, line);
  TRACE(TR_FILEOPS, "%s: %s failed with %d on '%s'\n", function, call, static_cast<int>(err),
        object.c_str());
  nlFree(m);
}

int translate(uint32_t err, const char16_t* call) { return TransWin32RC(err, call, 0); }

// Grows a memory cache so that `more` bytes fit at its position.
bool growFor(Cache* c, size_t more, const char* who) {
  size_t size = c->memory.size();
  if (c->position + more <= size) return true;
  const size_t old = size;
  while (c->position + more > size) size += more < kGrowStep ? kGrowStep : 4 * more;
  TRACE(TR_FILEOPS, "%s: Reallocating buffer, old size=%d, new size =%d.\n", who,
        static_cast<int>(old), static_cast<int>(size));
  try {
    // resize keeps the bytes already cached. When it throws, the old buffer and position are
    // unchanged and the caller turns the false into its own memory error.
    c->memory.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// A new temporary file "Efs<n>.tmp" in the file layer's temporary directory.
uint32_t createCacheFile(Cache* c) {
  // Static, so each call goes on from the last number tried instead of starting again at names
  // that earlier handles may still hold.
  static uint32_t counter = 0;
  std::string dir;
  uint32_t err = ucLinuxPath(fioGetFsState()->tempDir, &dir);
  // Trailing slashes go because the name below brings its own; a directory of "/" becomes empty
  // and still yields "/Efs0001.tmp".
  if (err != 0) return err;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  for (int tries = 0; tries < 1000; ++tries) {
    char name[32];
    std::snprintf(name, sizeof name, "/Efs%04X.tmp", (++counter) & 0xFFFF);
    // The exclusive create makes a name already in use fail rather than open another handle's
    // cache. Only that failure moves on to the next number; any other error ends the search at
    // once, and 1000 taken names end it with kErrFileExists.
    err = host::fileSystem().open(dir + name,
                                  host::kOpenReadWrite | host::kOpenCreate | host::kOpenExclusive,
                                  0600, &c->file);
    if (err == 0) {
      c->fileName = dir + name;
      c->isFile = true;
      TRACE(TR_FILEOPS, "RawEfsOpen(): Opening temporary encryption cache file '%s' ...\n",
            c->fileName.c_str());
      return 0;
    }
    if (err != host::kErrAlreadyExists && err != host::kErrFileExists) return err;
  }
  return host::kErrFileExists;
}

// Takes the cache back to its first byte in either mode. count stays as it is, because it marks
// where the data ends for the pass that follows.
uint32_t rewind(Cache* c) {
  c->position = 0;
  return c->isFile && c->file ? c->file->seek(0, host::SeekFrom::kBegin, nullptr) : 0;
}

// The file is closed before it is removed, and fileName is cleared even when the file is kept, so
// a second call finds nothing left to do.
void releaseCache(Cache* c, bool keepFile) {
  if (c->file) c->file->close();
  c->file.reset();
  if (!c->fileName.empty() && !keepFile) host::fileSystem().remove(c->fileName);
  c->fileName.clear();
  c->memory.clear();
  c->memory.shrink_to_fit();
}

// The export callback: the piece appended to the cache.
uint32_t backupCallback(const uint8_t* data, void* context, uint32_t length) {
  auto* c = static_cast<Cache*>(context);
  if (length == 0) return 0;
  if (c->isFile) {
    uint32_t err = c->file->writeAll(data, length);
    if (err == host::kErrDiskFull) {
      TRLOG(TR_FILEOPS,
            "RawEfsBackupCallback(): Disk full error writing to the encryption cache file.\n");
      return err;
    }
    if (err != 0) {
      TRLOG(TR_FILEOPS, "RawEfsBackupCallback(): WriteFile(): Win32 RC=%d\n", static_cast<int>(err));
      return err;
    }
  } else {
    if (!growFor(c, length, "RawEfsBackupCallback()")) {
      TRLOG(TR_FILEOPS, "RawEfsBackupCallback(): Memory Allocation Error.\n");
      return host::kErrNotEnoughMemory;
    }
    std::memcpy(c->memory.data() + c->position, data, length);
    c->position += length;
  }
  c->count += length;
  return 0;
}

// The import callback: up to *length bytes of the cache.
uint32_t restoreCallback(uint8_t* data, void* context, uint32_t* length) {
  auto* c = static_cast<Cache*>(context);
  if (c->isFile) {
    size_t got = 0;
    uint32_t err = c->file->readFull(data, *length, &got);
    if (err != 0) {
      TRLOG(TR_FILEOPS, "RawEfsRestoreCallback(): ReadFile(): Win32 RC=%d\n", static_cast<int>(err));
      *length = 0;
      return err;
    }
    *length = static_cast<uint32_t>(got);
    return 0;
  }
  // Keeps the subtraction below from wrapping: with position above count, the unsigned difference
  // would become a huge length.
  if (c->position > c->count || c->position > c->memory.size()) {
    TRLOG(TR_FILEOPS, "RawEfsRestoreCallback(): Restore buffer is too small.\n");
    *length = 0;
    return RC_BAD_VERSION;
  }
  const uint64_t left = c->count - c->position;
  const uint32_t n = static_cast<uint32_t>(left < *length ? left : *length);
  if (n > 0) std::memcpy(data, c->memory.data() + c->position, n);
  c->position += n;
  *length = n;
  return 0;
}

// Gives null for a null pointer and for a block without the magic. Read, Write and Close treat a
// null mech as "nothing to do" before they ask, so null from here means a bad handle to them.
RawEfsHandle* handleOf(void* p) {
  auto* h = static_cast<RawEfsHandle*>(p);
  return h != nullptr && h->magic == RAW_EFS_MAGIC ? h : nullptr;
}

void destroy(RawEfsHandle* h) {
  // An external file is kept only on a restore, where it is the result itself. On backup it has
  // been streamed out and is removed, as are the cache files made here.
  releaseCache(&h->cache, h->cache.external && !fioIsBackupOpen(h->openType));
  if (h->context != nullptr) host::rawEncryption().close(h->context);
  h->context = nullptr;
  h->magic = 0xFFFFFFFFu;
  delete h;
}

const char* fsNameOf(const hlObject* obj) {
  (void)obj;
  return "";
}

// The cache of a new handle (step 6). 0 or a client code.
int chooseCache(RawEfsHandle* h, uint64_t fileSize) {
  Cache& c = h->cache;
  fileSpec* spec = h->spec;
  if (spec != nullptr && spec->altFullName != nullptr && spec->altFullName[0] != 0) {
    c.external = true;
    TRACEW(TR_FILEOPS, u"RawEfsOpen(): Using external temp file %s.\n", spec->altFullName);
    std::string path;
    uint32_t err = ucLinuxPath(spec->altFullName, &path);
    // A backup reads raw data that must already be in the external file, so no create flag is
    // given and a missing file is an error. A restore creates the file or empties an old one.
    const uint32_t flags = fioIsBackupOpen(h->openType)
                               ? host::kOpenReadWrite
                               : host::kOpenReadWrite | host::kOpenCreate | host::kOpenTruncate;
    if (err == 0) err = host::fileSystem().open(path, flags, 0600, &c.file);
    if (err != 0) {
      TRLOG(TR_FILEOPS, "RawEfsOpen(): Error creating cache file\n");
      return translate(err, u"RawEfsOpen(): CreateFile");
    }
    c.fileName = path;
    c.isFile = true;
    return RC_OK;
  }
  size_t memorySize = 0;
  if (TF_EFSCACHETOFILE.set) {
    memorySize = 0;
  } else if (TF_EFSCACHESIZE.set) {
    // The flag's value is in units of 1024 bytes; zero or a negative value gives 0 and so selects
    // the temporary file.
    memorySize = static_cast<size_t>(TF_EFSCACHESIZE.value < 0 ? 0 : TF_EFSCACHESIZE.value) * 1024;
  } else {
    // Memory is used while file size plus estimate stays within 65,535. A file of 54,613 bytes
    // gives 54,613 + 10,922 = 65,535 and stays in memory; one byte more goes to a temporary file.
    // So does an empty file, whose estimate alone is 65,536.
    const uint64_t estimate = fileSize + rawEfsCacheEstimate(fileSize);
    memorySize = estimate <= 65535 ? kMemoryCacheSize : 0;
  }
  if (memorySize > 0) {
    TRACE(TR_FILEOPS, "RawEfsOpen(): Allocating %d byte encryption cache ...\n",
          static_cast<int>(memorySize));
    try {
      c.memory.resize(memorySize);
      return RC_OK;
    } catch (const std::bad_alloc&) {
      TRLOG(TR_FILEOPS, "RawEfsOpen(): Unabled to allocate encryption che, cacheing to file.\n");
    }
  }
  if (uint32_t err = createCacheFile(&c)) {
    TRLOG(TR_FILEOPS, "RawEfsOpen(): Error creating cache file\n");
    return translate(err, u"RawEfsOpen(): CreateFile");
  }
  return RC_OK;
}

}  // namespace

uint64_t rawEfsCacheEstimate(uint64_t fileSize) { return fileSize == 0 ? 65536 : fileSize / 5; }

// For 1,000 bytes gives 1,000 + 200 = 1,200, for an empty file 65,536. This is only an estimate;
// the exact size, header byte included, comes from RawEfsOpen on backup.
int efsRawSizeEstimate(const Attrib* attrib, uint64_t* size) {
  if (size == nullptr) return RC_INVALID_PARM;
  *size = 0;
  if (attrib == nullptr) return RC_INVALID_PARM;
  *size = attrib->fileSize + rawEfsCacheEstimate(attrib->fileSize);
  return RC_OK;
}

// RC_OK with a null *mechHandleP means there is nothing to do: Read then delivers no bytes, Write
// accepts and drops everything, and Close succeeds. A handle is given out only after every step
// has succeeded.
int RawEfsOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
               void** mechHandleP, void* objHandle) {
  *mechHandleP = nullptr;
  if (sizeP != nullptr) *sizeP = 0;
  auto* obj = static_cast<hlObject*>(objHandle);
  const bool backup = fioIsBackupOpen(openType);
  const std::string object = nameOf(spec);
  // Comes first so that a restore to such a file system still succeeds: the null handle makes
  // RawEfsWrite swallow the block.
  if (!backup && (obj == nullptr || !(obj->fsFlags & RAW_EFS_FS_SUPPORTS_ENCRYPTION))) {
    TRLOG(TR_FILEOPS,
          "RawEfsOpen(%s): Destination file system '%s' doesn't support encryption, encrypted "
          "data will not be restored.\n",
          object.c_str(), fsNameOf(obj));
    return RC_OK;
  }
  if (backup && attrib == nullptr) {
    TRLOG(TR_FILEOPS, "RawEfsOpen(): NULL attrib pointer\n");
    return RC_INVALID_PARM;
  }
  if (backup && (obj == nullptr || !obj->bRawEncrypted)) return RC_OK;
  if (spec != nullptr && spec->substKind == 1) return RC_OK;
  if (backup && HasFileHsmReparseTag(spec)) return RC_OK;
  // A restore may come without an attribute record; the open object's own is used then. With
  // neither, the sparse test is skipped and the cache is chosen as for size 0.
  const Attrib* a = attrib != nullptr ? attrib : (obj != nullptr ? &obj->attrib : nullptr);
  uint16_t major = 0, minor = 0;
  psGetOsVersion(&major, &minor);
  // Only for major versions up to 5: a sparse file is refused with RC_SPARSE_ENCRYPTED unless the
  // test flag lets it through.
  if (major <= 5 && a != nullptr && (a->dep.dwFileAttributes & kFileAttrSparse)) {
    if (!TF_EFSPROCESSBADFILE.set) {
      TRACE(TR_FILEOPS, "RawEfsOpen(): The objects '%s' contains SPARSE stream. Skip.\n",
            object.c_str());
      return RC_SPARSE_ENCRYPTED;
    }
    TRACE(TR_FILEOPS, "RawEfsOpen(): testflag PROCESSBADEFS enabled.\n");
  }
  auto* h = new (std::nothrow) RawEfsHandle{RAW_EFS_MAGIC, 0, Cache{}, nullptr, obj, spec, openType};
  if (h == nullptr) {
    TRLOG(TR_FILEOPS, "RawEfsOpen(): Memory Allocation Error\n");
    return RC_NO_MEMORY;
  }
  if (int rc = chooseCache(h, a != nullptr ? a->fileSize : 0)) {
    destroy(h);
    return rc;
  }
  // No raw context is opened for an external cache; a restore's Write calls simply fill the file,
  // and Close leaves it in place.
  if (h->cache.external) {
    if (backup) {
      rewind(&h->cache);
      // The size comes as two 32-bit words, low word first: words 5 and 1 give 4,294,967,301. The
      // casts to uint32_t keep the low word from spreading into the upper half.
      const uint64_t size = (uint64_t{static_cast<uint32_t>(spec->substWords2[1])} << 32) |
                            static_cast<uint32_t>(spec->substWords2[0]);
      h->cache.count = size;
      if (sizeP != nullptr) *sizeP = 1 + size;
    }
    *mechHandleP = h;
    return RC_OK;
  }
  std::string path;
  uint32_t err = 0;
  const qsChar* access = spec != nullptr ? fmGetAccessFullName(spec) : nullptr;
  // A missing access name becomes an error code here, so it takes the same path through the switch
  // below as a failed open.
  err = access != nullptr ? ucLinuxPath(access, &path) : host::kErrInvalidParameter;
  TRACE(TR_FILEOPS, "RawEfsOpen(): Opening Object '%s' in raw encrypted mode ...\n", object.c_str());
  // The second argument is true for an import, which a restore needs, and false for an export.
  if (err == 0) err = host::rawEncryption().open(path, !backup, &h->context);
  int rc = RC_OK;
  // The codes separate a skipped object (RC_SKIPPED), a refusal (RC_ACCESS_DENIED) and a raw call
  // that could not be made (RC_EFS_OPEN_FAILED). Other errors go through the general translation.
  switch (err) {
    case 0:
      break;
    case kErrModNotFound: issue1798(object, err); rc = RC_EFS_OPEN_FAILED; break;
    case host::kErrEncryptionUnavailable:
      TRLOG(TR_FILEOPS,
            "RawEfsOpen(%s): Destination file system '%s' doesn't support encryption, skipping "
            "object.\n",
            object.c_str(), fsNameOf(obj));
      rc = RC_ACCESS_DENIED;
      break;
    case kErrEfsNoKey: issue1798(object, err); rc = RC_SKIPPED; break;
    case kErrEfsDisabled: issue1798(object, err); rc = RC_ACCESS_DENIED; break;
    default:
      TRACE(TR_FILEOPS, "RawEfsOpen(): OpenEncryptedFileRaw() failed on object '%s', rc=%d\n",
            object.c_str(), static_cast<int>(err));
      rc = translate(err, u"RawEfsOpen(): OpenEncryptedFileRaw");
  }
  if (rc == RC_OK && backup) {
    TRACE(TR_FILEOPS, "RawEfsOpen(): Initiating Raw Encrypted Mode Backup for object '%s' ...\n",
          object.c_str());
    // Runs the whole export now, through backupCallback, so that the exact stream size is known
    // before the first Read.
    err = host::rawEncryption().readRaw(backupCallback, &h->cache, h->context);
    if (err != 0) {
      issue1798(object, err);
      if (err == host::kErrEncryptionUnavailable) {
        TRLOG(TR_FILEOPS,
              "RawEfsOpen(%s): Destination file system '%s' doesn't support encryption, skipping "
              "object.\n",
              object.c_str(), fsNameOf(obj));
      }
      rc = err == host::kErrEncryptionUnavailable || err == kErrEfsDisabled ? RC_ACCESS_DENIED
                                                                            : RC_SKIPPED;
    } else {
      // The export left the position at the end of the data; without this the first Read would
      // find nothing.
      rewind(&h->cache);
      TRACE(TR_FILEOPS, "RawEfsOpen(): Backed up %d raw encrypted bytes ...\n",
            static_cast<int>(h->cache.count));
      // The 1 is the header byte that RawEfsRead puts before the data.
      if (sizeP != nullptr) *sizeP = 1 + h->cache.count;
    }
  }
  // Past this check the handle belongs to the caller. On failure destroy also closes the raw
  // context and removes the cache file, and *mechHandleP stays null.
  if (rc != RC_OK) {
    destroy(h);
    return rc;
  }
  *mechHandleP = h;
  return RC_OK;
}

// Delivers the header byte and then the cache. With 10 cached bytes and len 4, successive calls
// give 4, 4, 3 and 0 bytes: 11 in all, the size Open reported. *gotP of 0 with RC_OK is the end.
int RawEfsRead(void* mech, uint8_t* buffer, uint32_t len, uint32_t* gotP) {
  *gotP = 0;
  if (mech == nullptr) return RC_OK;
  RawEfsHandle* h = handleOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  if (!fioIsBackupOpen(h->openType)) return RC_ACCESS_DENIED;
  uint32_t n = 0;
  // A call with len 0 does not use up the header byte; it waits for the first call that has room.
  if (h->calls == 0 && len > 0) {
    buffer[0] = RAW_EFS_HEADER_BYTE;
    TRACE(TR_FILEOPS, "RawEfsRead(): Set RAWEFS SDB Header Byte to %02x .\n", RAW_EFS_HEADER_BYTE);
    n = 1;
    h->calls = 1;
  }
  Cache& c = h->cache;
  if (n < len) {
    if (c.isFile) {
      size_t got = 0;
      uint32_t err = c.file->read(buffer + n, len - n, &got);
      if (err != 0) return translate(err, u"RawEfsRead(): ReadFile");
      n += static_cast<uint32_t>(got);
    } else {
      // Cannot wrap: Open rewound the position, and each call moves it by no more than what is
      // left.
      const uint64_t left = c.count - c.position;
      const uint32_t take = static_cast<uint32_t>(left < len - n ? left : len - n);
      if (take > 0) std::memcpy(buffer + n, c.memory.data() + c.position, take);
      c.position += take;
      n += take;
    }
  }
  *gotP = n;
  return RC_OK;
}

// Only collects the data; the encrypted file is not written until RawEfsClose. The first non-empty
// call must start with the header byte, which is checked and not cached.
int RawEfsWrite(void* mech, const uint8_t* buffer, uint32_t len, uint32_t* doneP) {
  *doneP = 0;
  if (mech == nullptr) {
    *doneP = len;
    return RC_OK;
  }
  RawEfsHandle* h = handleOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  if (fioIsBackupOpen(h->openType)) return RC_ACCESS_DENIED;
  uint32_t at = 0;
  if (h->calls == 0 && len > 0) {
    // On a mismatch nothing is cached, *doneP stays 0 and calls stays 0, so the next call is
    // checked again.
    if (buffer[0] != RAW_EFS_HEADER_BYTE) {
      TRLOG(TR_FILEOPS, "RawEfsWrite(): Invalid SDB Header Version Byte.\n");
      return RC_BAD_VERSION;
    }
    h->calls = 1;
    at = 1;
  }
  Cache& c = h->cache;
  // Zero when the first piece holds just the header byte; the call then succeeds without touching
  // the cache.
  const uint32_t rest = len - at;
  if (rest > 0) {
    if (c.isFile) {
      uint32_t err = c.file->writeAll(buffer + at, rest);
      if (err == host::kErrDiskFull) {
        TRLOG(TR_FILEOPS, "RawEfsWrite(): Disk full error writing to the encryption cache file\n");
      }
      if (err != 0) return translate(err, u"RawEfsWrite(): WriteFile");
    } else {
      if (!growFor(&c, rest, "RawEfsWrite()")) {
        TRLOG(TR_FILEOPS, "RawEfsWrite(): Memory Allocation Error.\n");
        return RC_NO_MEMORY;
      }
      std::memcpy(c.memory.data() + c.position, buffer + at, rest);
      c.position += rest;
    }
    c.count += rest;
    c.toImport += rest;
  }
  *doneP = len;
  return RC_OK;
}

// On restore this is where the import happens, so its result decides whether the object was
// restored and must not be ignored. The handle is gone afterwards whatever the code.
int RawEfsClose(void* mech) {
  if (mech == nullptr) return RC_OK;
  RawEfsHandle* h = handleOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  int rc = RC_OK;
  // A backup has nothing to import, and an external restore leaves its raw data in the file for
  // later use.
  if (!fioIsBackupOpen(h->openType) && !h->cache.external && h->context != nullptr) {
    const std::string object = nameOf(h->spec);
    // Write left the position at the end; the import has to start from the first cached byte.
    rewind(&h->cache);
    // The size is traced as its upper and lower 32-bit halves, not as a decimal fraction: 5 GiB
    // shows as 1.1073741824.
    TRACE(TR_FILEOPS,
          "RawEfsClose(): Initiating Raw Encrypted Mode Restore of %u.%u bytes on object %s ...\n",
          static_cast<unsigned>(h->cache.count >> 32), static_cast<unsigned>(h->cache.count),
          object.c_str());
    uint32_t err = host::rawEncryption().writeRaw(restoreCallback, &h->cache, h->context);
    switch (err) {
      case 0:
        TRACE(TR_FILEOPS, "RawEfsClose(): Restored %u.%u Raw Encrypted bytes.\n",
              static_cast<unsigned>(h->cache.count >> 32), static_cast<unsigned>(h->cache.count));
        break;
      case host::kErrEncryptionUnavailable:
        TRLOG(TR_FILEOPS,
              "RawEfsClose(%s): Destination file system '%s' doesn't support encryption, skipping "
              "object.\n",
              object.c_str(), fsNameOf(h->obj));
        rc = RC_ACCESS_DENIED;
        break;
      case kErrEfsNoKey: issue1798(object, err); rc = RC_SKIPPED; break;
      case kErrEfsDisabled: issue1798(object, err); rc = RC_ACCESS_DENIED; break;
      default:
        issue1797("RawEfsClose", "WriteEncryptedFileRaw()", err, object, __FILE__, __LINE__);
        rc = translate(err, u"RawEfsClose(): WriteEncryptedFileRaw");
    }
  }
  // Reached after a failed import too, so the raw context and the cache file do not outlive the
  // handle.
  destroy(h);
  return rc;
}

// ---- The subfile backup's helpers ----

namespace {

// Like backupCallback, but the context is the open output file itself; the size is taken from the
// file afterwards.
uint32_t toFileCallback(const uint8_t* data, void* context, uint32_t length) {
  auto* file = static_cast<host::File*>(context);
  if (length == 0) return 0;
  uint32_t err = file->writeAll(data, length);
  if (err == host::kErrDiskFull) {
    TRLOG(TR_FILEOPS, "copyRawEfsCallback(): Disk full error writing to the encryption cache file.\n");
  } else if (err != 0) {
    TRLOG(TR_FILEOPS, "copyRawEfsCallback(): WriteFile(): Win32 RC=%d\n", static_cast<int>(err));
  }
  return err;
}

// Like restoreCallback in file mode: a short or zero *length with return 0 tells the import how
// much data was left.
uint32_t fromFileCallback(uint8_t* data, void* context, uint32_t* length) {
  auto* file = static_cast<host::File*>(context);
  size_t got = 0;
  uint32_t err = file->readFull(data, *length, &got);
  if (err != 0) {
    TRLOG(TR_FILEOPS, "recreateEfsFileCallback(): ReadFile(): Win32 RC=%d\n", static_cast<int>(err));
    *length = 0;
    return err;
  }
  *length = static_cast<uint32_t>(got);
  return 0;
}

// The codes of a failing raw call of the helpers.
int helperFailure(uint32_t err, const char* function, const char* call, const std::string& object) {
  if (err == host::kErrEncryptionUnavailable) return RC_ACCESS_DENIED;
  if (err == kErrEfsDisabled) {
    issue1798(object, err);
    return RC_ACCESS_DENIED;
  }
  issue1797(function, call, err, object, __FILE__, __LINE__);
  return TransWin32RC(err, nullptr, 0);
}

}  // namespace

// The output gets the export alone, without the header byte of block 36, so recreateEfsFileFromRaw
// can feed it back unchanged.
int copyRawEfsToFile(const qsChar* objectName, const qsChar* outFileName, uint64_t* sizeP) {
  if (sizeP != nullptr) *sizeP = 0;
  if (objectName == nullptr || outFileName == nullptr) return RC_INVALID_PARM;
  const std::string object = host::toUtf8(objectName);
  std::string outPath, objectPath;
  uint32_t err = ucLinuxPath(outFileName, &outPath);
  std::unique_ptr<host::File> out;
  if (err == 0) {
    err = host::fileSystem().open(
        outPath, host::kOpenReadWrite | host::kOpenCreate | host::kOpenTruncate, 0600, &out);
  }
  if (err != 0) {
    TRLOG(TR_FILEOPS, "copyRawEfsToFile(): Error %d creating output file %s\n",
          static_cast<int>(err), host::toUtf8(outFileName).c_str());
    return TransWin32RC(err, u"copyRawEfsToFile(): CreateFile", 0);
  }
  void* context = nullptr;
  err = ucLinuxPath(objectName, &objectPath);
  if (err == 0) err = host::rawEncryption().open(objectPath, false, &context);
  if (err != 0) {
    out->close();
    return helperFailure(err, "copyRawEfsToFile", "OpenEncryptedFileRaw()", object);
  }
  err = host::rawEncryption().readRaw(toFileCallback, out.get(), context);
  // Closed before err is looked at, so the context is released on both outcomes.
  host::rawEncryption().close(context);
  if (err != 0) {
    out->close();
    return helperFailure(err, "copyRawEfsToFile", "ReadEncryptedFileRaw()", object);
  }
  struct stat st {};
  out->stat(&st);
  if (sizeP != nullptr) *sizeP = static_cast<uint64_t>(st.st_size);
  TRACE(TR_FILEOPS, "copyRawEfsToFile(): Backed up %d raw encrypted bytes ...\n",
        static_cast<int>(st.st_size));
  err = out->close();
  // Success also depends on the close. *sizeP is already set by then, so it counts only with
  // RC_OK.
  return err == 0 ? RC_OK : TransWin32RC(err, u"copyRawEfsToFile(): CloseHandle", 0);
}

// The raw file is opened first; when it cannot be, the target is not touched.
int recreateEfsFileFromRaw(const qsChar* rawFileName, const qsChar* targetName) {
  if (rawFileName == nullptr || targetName == nullptr) return RC_INVALID_PARM;
  const std::string object = host::toUtf8(targetName);
  std::string rawPath, targetPath;
  uint32_t err = ucLinuxPath(rawFileName, &rawPath);
  std::unique_ptr<host::File> in;
  if (err == 0) err = host::fileSystem().open(rawPath, host::kOpenRead, 0, &in);
  if (err != 0) {
    TRLOG(TR_FILEOPS, "recreateEfsFileFromRaw(): Error %d opening input file %s\n",
          static_cast<int>(err), host::toUtf8(rawFileName).c_str());
    return TransWin32RC(err, u"recreateEfsFileFromRaw(): CreateFile", 0);
  }
  void* context = nullptr;
  err = ucLinuxPath(targetName, &targetPath);
  // true opens the target for import, the counterpart of the false in copyRawEfsToFile.
  if (err == 0) err = host::rawEncryption().open(targetPath, true, &context);
  if (err != 0) return helperFailure(err, "recreateEfsFileFromRaw", "OpenEncryptedFileRaw()", object);
  TRACE(TR_FILEOPS, "recreateEfsFileFromRaw(): Initiating EFS restore for object '%s' ...\n",
        object.c_str());
  err = host::rawEncryption().writeRaw(fromFileCallback, in.get(), context);
  host::rawEncryption().close(context);
  if (err != 0) return helperFailure(err, "recreateEfsFileFromRaw", "WriteEncryptedFileRaw()", object);
  TRACE(TR_FILEOPS, "recreateEfsFileFromRaw(): Restored raw encrypted bytes.\n");
  return RC_OK;
}

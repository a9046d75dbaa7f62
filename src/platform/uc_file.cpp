#include "platform/uc_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/beneath_dir.h"
#include "host/byte_order.h"
#include "host/file_security.h"
#include "host/file_system.h"
#include "host/file_time.h"
#include "host/name_mapping.h"
#include "host/open_file_changes.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "host/xattr_names.h"
#include "platform/os_util.h"
#include "platform/os_version.h"

const qsChar* const UC_SESSION_MANAGER_KEY = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const qsChar* const UC_PENDING_RENAMES_VALUE = u"PendingFileRenameOperations";

namespace {

// Attribute word kept beside a file.
constexpr const char* kAttribXattr = host::kXattrAttrib;
size_t nameLength(const qsChar* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

void store(uint32_t* err, uint32_t code) {
  if (err) *err = code;
  host::setLastError(code);
}

// The long-path form of a name of len characters is prefix followed by
// the name from its character `from` on (the name itself when prefix is
// empty).
struct LongForm {
  std::u16string_view prefix;
  size_t from = 0;
};

LongForm longFormOf(const qsChar* name, size_t len) {
  if (len >= 3 && name[1] == u':' && name[2] == u'\\') return {u"\\\\?\\", 0};
  if (len >= 3 && name[0] == u'\\' && name[1] == u'\\' && name[2] != u'.' && name[2] != u'?') {
    return {u"\\\\?\\UNC", 1};
  }
  return {};
}

// The Linux path of a client name, through the long-path form on NT.
uint32_t linuxPath(const qsChar* name, size_t limit, std::string* out) {
  if (!name) return host::kErrInvalidParameter;
  size_t len = nameLength(name);
  if (!psRunningWinNT()) return host::volumes().toLinux(std::u16string_view(name, len), out);
  if (len > limit) return host::kErrFilenameExceedRange;
  // The long-path form (ucMakeLongPath's), made in place: on the stack for
  // the names of every day.
  const auto [prefix, from] = longFormOf(name, len);
  const size_t size = prefix.size() + len - from;
  if (size + 1 > UC_LONG_PATH_BUFFER) return host::kErrFilenameExceedRange;
  qsChar onStack[512];
  std::unique_ptr<qsChar[]> onHeap;
  qsChar* form = onStack;
  if (size > std::size(onStack)) {
    onHeap.reset(new (std::nothrow) qsChar[size]);
    if (onHeap == nullptr) return host::kErrNotEnoughMemory;
    form = onHeap.get();
  }
  std::copy(prefix.begin(), prefix.end(), form);
  std::copy(name + from, name + len, form + prefix.size());
  return host::volumes().toLinux(std::u16string_view(form, size), out);
}

// A missing file whose directory is missing too is "path not found".
uint32_t refineNotFound(uint32_t rc, const std::string& path) {
  if (rc != host::kErrFileNotFound) return rc;
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return rc;
  struct stat st;
  return host::fileSystem().stat(path.substr(0, slash), &st) == 0 ? rc : host::kErrPathNotFound;
}

// A handle is the open file itself, released by ucCloseHandle.
ucHandle handleOf(std::unique_ptr<host::File> file) {
  return reinterpret_cast<ucHandle>(file.release());
}

uint64_t fileTime(const timespec& ts) { return host::fileTimeOfUnix(ts.tv_sec, ts.tv_nsec); }

// Reads one of the object's extended attributes: 0 with its value. A
// reference to the callable it is made from (which must outlive it), so
// that making one per directory entry allocates nothing.
class XattrReader {
 public:
  template <typename F>
  XattrReader(const F& f)  // NOLINT: made from any callable, as std::function is
      : object_(&f), call_([](const void* o, const char* name, std::string* value) -> uint32_t {
          return (*static_cast<const F*>(o))(name, value);
        }) {}
  uint32_t operator()(const char* name, std::string* value) const { return call_(object_, name, value); }

 private:
  const void* object_;
  uint32_t (*call_)(const void*, const char*, std::string*);
};

// A regular file with holes: its blocks do not cover its size (a quick
// test that holds for almost every file), and a hole lies before its end.
// path names the file for an open.
bool mayHaveHoles(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size > 0 &&
         static_cast<uint64_t>(st.st_blocks) * 512 < static_cast<uint64_t>(st.st_size);
}

bool hasHoles(const std::string& path, const struct stat& st) {
  if (!mayHaveHoles(st)) return false;
  std::unique_ptr<host::File> file;
  if (host::fileSystem().open(path, host::kOpenRead | host::kOpenNoFollow, 0, &file) != 0) {
    return false;
  }
  uint64_t hole = 0;
  bool holes = file->seek(0, host::SeekFrom::kHole, &hole) == 0 &&
               hole < static_cast<uint64_t>(st.st_size);
  file->close();
  return holes;
}

// A symbolic link's word is its own (extended attributes would be its
// target's): a directory link is a directory, any other a file, both with
// the reparse bit. The sparse bit comes from the file's holes, never from
// the stored word. st is the target's for a link.
uint32_t attributesOf(const XattrReader& xattr, const struct stat& st, bool isLink, bool holes) {
  uint32_t attrib = 0;
  std::string stored;
  if (isLink) {
    attrib = S_ISDIR(st.st_mode) ? 0u : uint32_t{UC_FILE_ATTRIBUTE_ARCHIVE};
  } else if (xattr(kAttribXattr, &stored) == 0 && stored.size() == 4) {
    attrib = getU32LE(stored.data());
    attrib &= ~(UC_FILE_ATTRIBUTE_DIRECTORY | UC_FILE_ATTRIBUTE_READONLY | UC_FILE_ATTRIBUTE_NORMAL |
                UC_FILE_ATTRIBUTE_SPARSE_FILE);
  } else if (!S_ISDIR(st.st_mode)) {
    attrib = UC_FILE_ATTRIBUTE_ARCHIVE;
  }
  if (S_ISDIR(st.st_mode)) attrib |= UC_FILE_ATTRIBUTE_DIRECTORY;
  if (!isLink && !S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
    attrib |= UC_FILE_ATTRIBUTE_READONLY;
  }
  if (isLink) attrib |= UC_FILE_ATTRIBUTE_REPARSE_POINT;
  if (holes) attrib |= UC_FILE_ATTRIBUTE_SPARSE_FILE;
  return attrib == 0 ? UC_FILE_ATTRIBUTE_NORMAL : attrib;
}

// The reparse tag of an object with the reparse bit: a link's, or the one
// of the buffer kept beside the object.
uint32_t reparseTagOf(const XattrReader& xattr, bool isLink) {
  if (isLink) return 0xA000000Cu;
  std::string kept;
  if (xattr(host::kXattrReparse, &kept) != 0 || kept.size() < 4) return 0;
  return getU32LE(kept.data());
}

// The creation time: the one the client recorded, else the file system's
// birth time (birthNs, 0 when none), else the modification time. A link
// records none (the attribute would be its target's).
uint64_t creationTime(const XattrReader& xattr, int64_t birthNs, const struct stat& st, bool isLink,
                      bool* kept) {
  std::string stored;
  *kept = false;
  if (!isLink && xattr(host::kXattrCreationTime, &stored) == 0 && stored.size() == 8) {
    *kept = true;
    return getU64LE(stored.data());
  }
  if (birthNs != 0) {
    // Whole seconds rounded down, so the nanoseconds are never negative.
    const int64_t seconds = birthNs / 1000000000 - (birthNs % 1000000000 < 0 ? 1 : 0);
    return host::fileTimeOfUnix(seconds, birthNs - seconds * 1000000000);
  }
  return fileTime(st.st_mtim);
}

// The recorded 8.3 name (UTF-16LE without terminator), empty when none.
void shortName(const XattrReader& xattr, qsChar* dest, size_t cap) {
  dest[0] = 0;
  std::string stored;
  if (xattr(host::kXattrShortName, &stored) != 0) return;
  size_t n = stored.size() / 2 < cap - 1 ? stored.size() / 2 : cap - 1;
  for (size_t i = 0; i < n; ++i) dest[i] = getU16LE(stored.data() + 2 * i);
  dest[n] = 0;
}

// The attributes of the object at a path (for the reader made from it
// within one expression).
struct PathXattrs {
  const std::string& path;
  uint32_t operator()(const char* name, std::string* value) const {
    return host::fileSystem().getXattr(path, name, value);
  }
};
PathXattrs pathXattrs(const std::string& path) { return PathXattrs{path}; }

// own: the object's own facts; st: a link's target's (else the same).
void fillAttributeData(const XattrReader& xattr, int64_t birthNs, const struct stat& own,
                       const struct stat& st, bool isLink, bool holes, ucFileAttributeData* d) {
  d->attributes = attributesOf(xattr, st, isLink, holes);
  // A link's times and size are its own: it has no data of its own.
  const struct stat& times = isLink ? own : st;
  d->creationTime = creationTime(xattr, birthNs, times, isLink, &d->creationKept);
  d->lastAccessTime = fileTime(times.st_atim);
  d->lastWriteTime = fileTime(times.st_mtim);
  d->changeTimeNs = int64_t{own.st_ctim.tv_sec} * 1000000000 + own.st_ctim.tv_nsec;
  uint64_t size = S_ISDIR(st.st_mode) || isLink ? 0 : static_cast<uint64_t>(st.st_size);
  d->sizeHigh = static_cast<uint32_t>(size >> 32);
  d->sizeLow = static_cast<uint32_t>(size);
}

// The object's own facts (lst) and, for a link, its target's (st; else
// the same): 0, or why there is no object.
// refine: a missing object whose directory is missing too is told apart
// ("path not found"), one more look.
uint32_t statObject(const std::string& path, struct stat* lst, struct stat* st, bool* isLink,
                    bool refine = true) {
  if (uint32_t rc = host::fileSystem().lstat(path, lst)) return refine ? refineNotFound(rc, path) : rc;
  *st = *lst;
  *isLink = S_ISLNK(lst->st_mode);
  if (*isLink && host::fileSystem().stat(path, st) != 0) *st = *lst;
  return host::kErrSuccess;
}

uint32_t attributeData(const std::string& path, ucFileAttributeData* d) {
  struct stat lst, st;
  bool isLink = false;
  if (uint32_t rc = statObject(path, &lst, &st, &isLink)) return rc;
  int64_t ns = 0;
  if (host::fileSystem().birthTime(path, &ns) != 0) ns = 0;
  fillAttributeData(pathXattrs(path), ns, lst, st, isLink, !isLink && hasHoles(path, st), d);
  return host::kErrSuccess;
}

void copyName(qsChar* dest, size_t cap, std::u16string_view name) {
  size_t n = name.size() < cap - 1 ? name.size() : cap - 1;
  for (size_t i = 0; i < n; ++i) dest[i] = name[i];
  dest[n] = 0;
}

void fillFindData(const ucFileAttributeData& a, std::u16string_view name, ucFindData* data) {
  std::memset(data, 0, sizeof *data);
  data->attributes = a.attributes;
  data->creationTime = a.creationTime;
  data->lastAccessTime = a.lastAccessTime;
  data->lastWriteTime = a.lastWriteTime;
  data->sizeHigh = a.sizeHigh;
  data->sizeLow = a.sizeLow;
  data->changeTimeNs = a.changeTimeNs;
  data->creationKept = a.creationKept;
  copyName(data->name, 260, name);
}

char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 32 : c; }

bool wildMatch(std::u16string_view pat, std::u16string_view name) {
  size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == u'?' || fold(pat[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == u'*') ++p;
  return p == pat.size();
}

struct FindState {
  std::unique_ptr<host::DirReader> dir;
  std::string dirPath;
  std::u16string pattern;
  bool single = false;  // a name without wildcards: its one entry was given
};

uint32_t findNext(FindState* fs, ucFindData* data) {
  if (fs->single) return host::kErrNoMoreFiles;
  std::string entry;
  for (;;) {
    if (uint32_t rc = fs->dir->next(&entry)) return rc;
    std::u16string wide = host::linuxToClientName(entry);
    if (!wildMatch(fs->pattern, wide)) continue;
    ucFileAttributeData a;
    const std::string entryPath = fs->dirPath + "/" + entry;
    if (attributeData(entryPath, &a) != 0) continue;  // gone meanwhile
    fillFindData(a, wide, data);
    shortName(pathXattrs(entryPath), data->alternateName, 14);
    if (a.attributes & UC_FILE_ATTRIBUTE_REPARSE_POINT) {
      struct stat lst;
      const bool link = host::fileSystem().lstat(entryPath, &lst) == 0 && S_ISLNK(lst.st_mode);
      data->reserved0 = reparseTagOf(pathXattrs(entryPath), link);
    }
    return host::kErrSuccess;
  }
}

}  // namespace

bool ucWildMatch(std::u16string_view pattern, std::u16string_view name) {
  return wildMatch(pattern, name);
}

uint32_t ucGetEntryFacts(host::DirHandle& dir, const std::string& name, ucEntryFacts* facts,
                         bool xattrs) {
  host::EntryStat own;
  facts->xattrNames.clear();
  facts->xattrsRead = xattrs;
  if (uint32_t rc = dir.statEntry(name, false, &own)) return rc;
  facts->st = own.st;
  facts->mountRoot = own.mountRoot;
  const bool isLink = S_ISLNK(own.st.st_mode);
  host::EntryStat target = own;
  if (isLink && dir.statEntry(name, true, &target) != 0) target = own;
  // One listing says which of the client's attributes the object keeps;
  // only those are read.
  if (xattrs && dir.listEntryXattr(name, &facts->xattrNames) != 0) facts->xattrNames.clear();
  auto listed = [&](const char* attr, std::string* value) -> uint32_t {
    const auto& names = facts->xattrNames;
    if (std::find(names.begin(), names.end(), attr) == names.end()) return host::kErrNotFoundAttr;
    return dir.getEntryXattr(name, attr, value);
  };
  const XattrReader xattr(listed);
  ucFileAttributeData a;
  // The birth time is the object's own, as the path form takes it.
  const bool holes = !isLink && mayHaveHoles(own.st) && hasHoles(dir.entryPath(name), own.st);
  fillAttributeData(xattr, own.birthNs, own.st, target.st, isLink, holes, &a);
  host::linuxToClientName(name, &facts->wideName);
  fillFindData(a, facts->wideName, &facts->find);
  shortName(xattr, facts->find.alternateName, 14);
  if (a.attributes & UC_FILE_ATTRIBUTE_REPARSE_POINT) facts->find.reserved0 = reparseTagOf(xattr, isLink);
  return host::kErrSuccess;
}

int ucMakeLongPath(const qsChar* name, qsChar* dest) {
  if (!name || !dest) return RC_INVALID_PARM;
  size_t len = nameLength(name);
  auto* block = static_cast<qsChar*>(memAlloc(len * 2 + 18, MEM_SRC_FILE, __LINE__));
  if (!block) return RC_NO_MEMORY;
  const auto [prefix, from] = longFormOf(name, len);
  size_t out = 0;
  for (qsChar c : prefix) block[out++] = c;
  for (size_t i = from; i < len; ++i) block[out++] = name[i];
  block[out] = 0;
  int rc = 0;
  if (out + 1 > UC_LONG_PATH_BUFFER) {
    rc = RC_PATH_TOO_LONG;
  } else {
    std::memcpy(dest, block, (out + 1) * sizeof(qsChar));
  }
  memFree(block, MEM_SRC_FILE, __LINE__);
  return rc;
}

int uc_qelAccess(const qsChar* name, int mode) {
  std::string path;
  uint32_t rc = linuxPath(name, UC_MAX_PATH, &path);
  if (rc == 0) {
    int m = host::kAccessExists;
    if (mode & 2) m |= host::kAccessWrite;
    if (mode & 4) m |= host::kAccessRead;
    rc = host::fileSystem().access(path, m);
  }
  host::setLastError(rc);
  return rc == 0 ? 0 : -1;
}

ucHandle uc_CreateFile(const qsChar* name, uint32_t access, uint32_t /*share*/, void* /*security*/,
                       uint32_t disposition, uint32_t flags, ucHandle /*templateFile*/,
                       uint32_t* err) {
  store(err, 0);
  std::string path;
  if (uint32_t rc = linuxPath(name, UC_MAX_PATH, &path)) {
    store(err, rc);
    return UC_INVALID_HANDLE;
  }
  uint32_t oflags = 0;
  bool rd = access & UC_GENERIC_READ, wr = access & UC_GENERIC_WRITE;
  oflags = rd && wr ? host::kOpenReadWrite : wr ? host::kOpenWrite : host::kOpenRead;
  bool existed = false;
  struct stat st;
  if (host::fileSystem().stat(path, &st) == 0) {
    existed = true;
    if (S_ISDIR(st.st_mode)) {
      if (!(flags & UC_FILE_FLAG_BACKUP_SEMANTICS) || disposition == UC_CREATE_NEW ||
          disposition == UC_CREATE_ALWAYS || disposition == UC_TRUNCATE_EXISTING) {
        store(err, disposition == UC_CREATE_NEW ? host::kErrFileExists : host::kErrAccessDenied);
        return UC_INVALID_HANDLE;
      }
      oflags = host::kOpenRead | host::kOpenDirectory;
    }
  }
  switch (disposition) {
    case UC_CREATE_NEW: oflags |= host::kOpenCreate | host::kOpenExclusive; break;
    case UC_CREATE_ALWAYS: oflags |= host::kOpenCreate | host::kOpenTruncate; break;
    case UC_OPEN_EXISTING: break;
    case UC_OPEN_ALWAYS: oflags |= host::kOpenCreate; break;
    case UC_TRUNCATE_EXISTING: oflags |= host::kOpenTruncate; break;
    default: store(err, host::kErrInvalidParameter); return UC_INVALID_HANDLE;
  }
  if ((oflags & host::kOpenTruncate) && !wr) oflags = (oflags & ~host::kOpenReadWrite) | host::kOpenWrite;
  std::unique_ptr<host::File> file;
  uint32_t rc = host::fileSystem().open(path, oflags, 0666, &file);
  if (rc == host::kErrAlreadyExists) rc = host::kErrFileExists;
  if (rc != 0) {
    store(err, refineNotFound(rc, path));
    return UC_INVALID_HANDLE;
  }
  // Windows reports an existing file that CREATE_ALWAYS / OPEN_ALWAYS met.
  if (existed && (disposition == UC_CREATE_ALWAYS || disposition == UC_OPEN_ALWAYS)) {
    host::setLastError(host::kErrAlreadyExists);
  }
  return handleOf(std::move(file));
}

host::File* ucFileOfHandle(ucHandle h) {
  if (h == UC_INVALID_HANDLE || h == 0) return nullptr;
  return reinterpret_cast<host::File*>(h);
}

int ucCloseHandle(ucHandle h) {
  if (h == UC_INVALID_HANDLE || h == 0) return 0;
  auto* file = reinterpret_cast<host::File*>(h);
  uint32_t rc = file->close();
  delete file;
  return rc == 0;
}

int uc_CreateDirectory(const qsChar* name, void* /*security*/, uint32_t* err) {
  store(err, 0);
  std::string path;
  uint32_t rc = linuxPath(name, UC_MAX_PATH_CREATEDIR, &path);
  if (rc == 0) rc = refineNotFound(host::fileSystem().mkdir(path, 0777), path);
  store(err, rc);
  return rc == 0;
}

namespace {
// A wrapper whose whole work is one host call on the name.
int nameCall(const qsChar* name, uint32_t (*call)(const std::string&), uint32_t* err) {
  store(err, 0);
  std::string path;
  uint32_t rc = linuxPath(name, UC_MAX_PATH, &path);
  if (rc == 0) rc = refineNotFound(call(path), path);
  store(err, rc);
  return rc == 0;
}
}  // namespace

int uc_DeleteFile(const qsChar* name, uint32_t* err) {
  return nameCall(name, [](const std::string& p) { return host::fileSystem().remove(p); }, err);
}

int uc_RemoveDirectory(const qsChar* name, uint32_t* err) {
  return nameCall(name, [](const std::string& p) { return host::fileSystem().removeDir(p); }, err);
}

int uc_MoveFile(const qsChar* from, const qsChar* to, uint32_t* err) {
  return uc_MoveFileEx(from, to, 0, err);
}

int uc_MoveFileEx(const qsChar* from, const qsChar* to, uint32_t flags, uint32_t* err) {
  store(err, 0);
  if (flags & UC_MOVEFILE_DELAY_UNTIL_REBOOT) {
    uint32_t e = 0;
    int ok = qelMoveFileExWin2000(from, to, &e);
    store(err, ok ? 0 : e);
    return ok;
  }
  std::string a, b;
  uint32_t rc = linuxPath(from, UC_MAX_PATH, &a);
  if (rc == 0) rc = to ? linuxPath(to, UC_MAX_PATH, &b) : host::kErrInvalidParameter;
  if (rc == 0) {
    rc = host::fileSystem().rename(a, b, (flags & UC_MOVEFILE_REPLACE_EXISTING) != 0);
    rc = refineNotFound(rc, a);
  }
  store(err, rc);
  return rc == 0;
}

ucHandle uc_FindFirstFile(const qsChar* pattern, ucFindData* data, uint32_t* err) {
  store(err, 0);
  std::string path;
  if (uint32_t rc = linuxPath(pattern, UC_MAX_PATH, &path)) {
    store(err, rc);
    return UC_INVALID_HANDLE;
  }
  auto* fs = new FindState;
  size_t slash = path.find_last_of('/');
  fs->dirPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  fs->pattern = host::linuxToClientName(slash == std::string::npos ? path : path.substr(slash + 1));
  uint32_t rc;
  if (fs->pattern.find_first_of(u"*?") == std::u16string::npos) {
    ucFileAttributeData a;
    rc = attributeData(path, &a);
    if (rc == 0) {
      fillFindData(a, fs->pattern, data);
      shortName(pathXattrs(path), data->alternateName, 14);
      if (a.attributes & UC_FILE_ATTRIBUTE_REPARSE_POINT) {
        struct stat lst;
        const bool link = host::fileSystem().lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode);
        data->reserved0 = reparseTagOf(pathXattrs(path), link);
      }
      fs->single = true;
    }
  } else {
    rc = host::fileSystem().openDir(fs->dirPath, &fs->dir);
    if (rc == 0) {
      rc = findNext(fs, data);
      if (rc == host::kErrNoMoreFiles) rc = host::kErrFileNotFound;
    } else {
      rc = refineNotFound(rc == host::kErrFileNotFound ? host::kErrPathNotFound : rc, path);
    }
  }
  if (rc != 0) {
    delete fs;
    store(err, rc);
    return UC_INVALID_HANDLE;
  }
  return reinterpret_cast<ucHandle>(fs);
}

int uc_FindNextFile(ucHandle search, ucFindData* data, uint32_t* err) {
  store(err, 0);
  if (search == UC_INVALID_HANDLE || search == 0) {
    store(err, host::kErrInvalidHandle);
    return 0;
  }
  uint32_t rc = findNext(reinterpret_cast<FindState*>(search), data);
  store(err, rc);
  return rc == 0;
}

int uc_FindClose(ucHandle search) {
  if (search == UC_INVALID_HANDLE || search == 0) return 0;
  delete reinterpret_cast<FindState*>(search);
  return 1;
}

uint32_t ucLinuxPath(const qsChar* name, std::string* path) {
  return linuxPath(name, UC_MAX_PATH, path);
}

namespace {

int64_t nsOf(const timespec& ts) { return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec; }

// A file time (100 ns since 1601) in ns since 1970; times before 1678 (a
// zero time among them) and after 2262 become the nearest that is.
int64_t nsOfFileTime(uint64_t ft) { return host::nsOfFileTime(ft); }

std::string creationValue(uint64_t creation) {
  std::string value(8, '\0');
  putU64LE(value.data(), creation);
  return value;
}

std::string attributeWord(uint32_t attributes) {
  std::string word(4, '\0');
  putU32LE(word.data(), attributes);
  return word;
}

// The word's own bits (those the object's facts do not give) against what
// an object of that kind implies without a stored word.
bool wordImplied(uint32_t attributes, bool directory) {
  const uint32_t own = attributes & ~(UC_FILE_ATTRIBUTE_DIRECTORY | UC_FILE_ATTRIBUTE_READONLY |
                                      UC_FILE_ATTRIBUTE_NORMAL | UC_FILE_ATTRIBUTE_SPARSE_FILE);
  return own == (directory ? 0u : uint32_t{UC_FILE_ATTRIBUTE_ARCHIVE});
}

// The mode a file gets from the word's read-only bit.
unsigned modeForWord(unsigned mode, uint32_t attributes) {
  return (attributes & UC_FILE_ATTRIBUTE_READONLY) ? (mode & ~0222u) : (mode | S_IWUSR);
}

}  // namespace

uint32_t ucSetEntryFileTime(host::BeneathDir& dir, const std::string& name, const uint64_t* creation,
                            const uint64_t* lastAccess, const uint64_t* lastWrite) {
  struct stat st;
  uint32_t rc = dir.statEntry(name, &st);
  if (rc == 0 && (lastAccess || lastWrite)) {
    int64_t a = lastAccess ? nsOfFileTime(*lastAccess) : nsOf(st.st_atim);
    int64_t w = lastWrite ? nsOfFileTime(*lastWrite) : nsOf(st.st_mtim);
    rc = dir.setEntryTimes(name, a, w);
  }
  // A link keeps no creation time: the attribute would go to its target.
  if (rc == 0 && creation && !S_ISLNK(st.st_mode)) {
    uint32_t x = dir.setEntryXattr(name, host::kXattrCreationTime, creationValue(*creation));
    if (x != 0 && x != host::kErrNotSupported) rc = x;
  }
  return rc;
}

uint32_t ucSetEntryFileAttributes(host::BeneathDir& dir, const std::string& name,
                                  uint32_t attributes) {
  struct stat st;
  uint32_t rc = dir.statEntry(name, &st);
  // A symbolic link keeps no attribute word and its target is not touched.
  if (rc != 0 || S_ISLNK(st.st_mode)) return rc;
  // A word the object's own facts give (a file's archive bit, a
  // directory's nothing) is not stored where none is: it reads the same.
  std::string stored;
  if (!wordImplied(attributes, S_ISDIR(st.st_mode)) ||
      dir.getEntryXattr(name, kAttribXattr, &stored) != host::kErrNotFoundAttr) {
    uint32_t x = dir.setEntryXattr(name, kAttribXattr, attributeWord(attributes));
    if (x != 0 && x != host::kErrNotSupported) rc = x;
  }
  if (rc == 0 && !S_ISDIR(st.st_mode)) {
    unsigned mode = st.st_mode & 07777;
    unsigned want = modeForWord(mode, attributes);
    if (want != mode) rc = dir.chmodEntry(name, want);
  }
  return rc;
}

uint32_t ucSetOpenFileTime(host::File* file, const uint64_t* creation, const uint64_t* lastAccess,
                           const uint64_t* lastWrite) {
  if (file == nullptr) return host::kErrInvalidHandle;
  uint32_t rc = 0;
  if (lastAccess || lastWrite) {
    const int64_t a = lastAccess ? nsOfFileTime(*lastAccess) : 0;
    const int64_t w = lastWrite ? nsOfFileTime(*lastWrite) : 0;
    rc = host::setOpenFileTimes(file, lastAccess ? &a : nullptr, lastWrite ? &w : nullptr);
  }
  if (rc == 0 && creation) {
    uint32_t x = host::setOpenFileXattr(file, host::kXattrCreationTime, creationValue(*creation));
    if (x != 0 && x != host::kErrNotSupported) rc = x;
  }
  return rc;
}

uint32_t ucSetOpenFileAttributes(host::File* file, uint32_t attributes, bool fresh, struct stat* after) {
  if (file == nullptr) return host::kErrInvalidHandle;
  struct stat st;
  uint32_t rc = file->stat(&st);
  if (rc != 0) return rc;
  std::string stored;
  if (!wordImplied(attributes, S_ISDIR(st.st_mode)) ||
      (!fresh && host::getOpenFileXattr(file, kAttribXattr, &stored) != host::kErrNotFoundAttr)) {
    uint32_t x = host::setOpenFileXattr(file, kAttribXattr, attributeWord(attributes));
    if (x != 0 && x != host::kErrNotSupported) rc = x;
  }
  if (rc == 0 && !S_ISDIR(st.st_mode)) {
    unsigned mode = st.st_mode & 07777;
    unsigned want = modeForWord(mode, attributes);
    if (want != mode) rc = host::setOpenFileMode(file, want);
    st.st_mode = (st.st_mode & ~07777u) | want;
  }
  if (rc == 0 && after != nullptr) *after = st;
  return rc;
}

namespace {
// A call on the object a client name names, through its directory: the
// object itself is reached, never what it links to.
template <typename Call>
int entryCall(const qsChar* name, uint32_t* err, Call call) {
  store(err, 0);
  std::string path, leaf;
  std::unique_ptr<host::BeneathDir> dir;
  uint32_t rc = linuxPath(name, UC_MAX_PATH, &path);
  if (rc == 0) rc = host::openParentOf(path, &dir, &leaf);
  if (rc == 0) rc = call(*dir, leaf);
  rc = refineNotFound(rc, path);
  store(err, rc);
  return rc == 0;
}
}  // namespace

int uc_SetFileTime(const qsChar* name, const uint64_t* creation, const uint64_t* lastAccess,
                   const uint64_t* lastWrite, uint32_t* err) {
  return entryCall(name, err, [&](host::BeneathDir& dir, const std::string& leaf) {
    return ucSetEntryFileTime(dir, leaf, creation, lastAccess, lastWrite);
  });
}

int uc_SetFileAttributes(const qsChar* name, uint32_t attributes, uint32_t* err) {
  return entryCall(name, err, [&](host::BeneathDir& dir, const std::string& leaf) {
    return ucSetEntryFileAttributes(dir, leaf, attributes);
  });
}

namespace {
uint32_t attributesOfName(const qsChar* name, uint32_t* err, bool refine) {
  store(err, 0);
  std::string path;
  uint32_t rc = linuxPath(name, UC_MAX_PATH, &path);
  // The word alone: the times (a birth time and the recorded creation
  // time, two calls for each object read) are not asked.
  struct stat lst, st;
  bool isLink = false;
  if (rc == 0) rc = statObject(path, &lst, &st, &isLink, refine);
  store(err, rc);
  return rc == 0 ? attributesOf(pathXattrs(path), st, isLink, !isLink && hasHoles(path, st))
                 : UC_INVALID_FILE_ATTRIBUTES;
}
}  // namespace

uint32_t uc_GetFileAttributes(const qsChar* name, uint32_t* err) { return attributesOfName(name, err, true); }

uint32_t ucGetObjectAttributes(const qsChar* name, uint32_t* err) { return attributesOfName(name, err, false); }

bool ucObjectThere(const qsChar* name, uint32_t* err) {
  // Whether it is there: one look, no attributes read.
  store(err, 0);
  std::string path;
  uint32_t rc = linuxPath(name, UC_MAX_PATH, &path);
  struct stat lst;
  if (rc == 0) rc = refineNotFound(host::fileSystem().lstat(path, &lst), path);
  store(err, rc);
  return rc == 0;
}

uint32_t uc_GetFileAttributesEx(const qsChar* name, ucFileAttributeData* data) {
  std::string path;
  uint32_t rc = data ? linuxPath(name, UC_MAX_PATH, &path) : host::kErrInvalidParameter;
  if (rc == 0) rc = attributeData(path, data);
  host::setLastError(rc);
  return rc;
}

int uc_GetFileSecurity(const qsChar* name, uint32_t requested, void* buffer, uint32_t length,
                       uint32_t* needed, uint32_t* err) {
  store(err, 0);
  std::string path;
  // Always in the long-path form, whatever the platform.
  uint32_t rc = name && nameLength(name) > UC_MAX_PATH ? host::kErrFilenameExceedRange
                                                       : linuxPath(name, UC_MAX_PATH, &path);
  std::string sd;
  if (rc == 0) rc = refineNotFound(host::getFileSecurityDescriptor(path, requested, &sd), path);
  if (rc == 0) {
    if (needed) *needed = static_cast<uint32_t>(sd.size());
    if (!buffer || length < sd.size()) {
      rc = host::kErrInsufficientBuffer;
    } else {
      std::memcpy(buffer, sd.data(), sd.size());
    }
  }
  store(err, rc);
  return rc == 0;
}

int uc_SetFileSecurity(const qsChar* name, uint32_t information, const void* descriptor,
                       uint32_t length, uint32_t* err) {
  store(err, 0);
  std::string path;
  uint32_t rc = name && nameLength(name) > UC_MAX_PATH ? host::kErrFilenameExceedRange
                                                       : linuxPath(name, UC_MAX_PATH, &path);
  if (rc == 0 && !descriptor) rc = host::kErrInvalidParameter;
  if (rc == 0) {
    rc = refineNotFound(host::setFileSecurityDescriptor(path, information, descriptor, length),
                        path);
  }
  store(err, rc);
  return rc == 0;
}

uint32_t getDirectoryHandle(const qsChar* name, ucHandle* handle) {
  if (TR_ENTER && name) {
    trPrintf(__FILE__, __LINE__, "getDirectoryHandle(%s): Entry.\n", host::toUtf8(name).c_str());
  }
  *handle = UC_INVALID_HANDLE;
  if (!psRunningWinNT()) return 120;
  std::string path;
  uint32_t rc = linuxPath(name, UC_MAX_PATH_DIRHANDLE, &path);
  std::unique_ptr<host::File> dir;
  if (rc == 0) {
    rc = refineNotFound(host::fileSystem().open(path, host::kOpenRead | host::kOpenDirectory, 0, &dir), path);
  }
  host::setLastError(rc);
  if (rc == 0) *handle = handleOf(std::move(dir));
  return rc;
}

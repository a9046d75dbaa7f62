/*
 * Wraps the uc_ and host layers in small file services that mostly answer with client return
 * codes: handle input and output, read-only mappings, removal, path building, directory listing,
 * volume locking and system object calls. Handle operations pass through fileOf, which folds bad
 * handles into null. A mapping goes from psCreateFileMap through psFileMapView to psCloseFileMap,
 * and its views live on until psFileUnmap. psCreateDirPath relies on psGetFullPath, and
 * enumeration fills a list the caller then owns. The temp-name counter is the one piece of mutable
 * state kept here.
 */
#include "fileio/ops/ps_file_helpers.h"

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/string/char_funcs.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_text.h"
#include "fileio/names/operand_parse.h"
#include "fileio/volume/sysstate_services.h"
#include "host/byte_order.h"
#include "host/clock.h"
#include "host/file_map.h"
#include "host/file_system.h"
#include "host/file_time.h"
#include "host/open_file_changes.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "host/xattr_names.h"
#include "platform/win32_rc.h"

namespace {

// The offset of a view must be a multiple of this; psFileMapView enforces it.
constexpr uint32_t kAllocGranularity = 65536;
// Each try is followed by a sleep of one second, so a full round takes about ten seconds.
constexpr int kLockTries = 10;

// Atomic because threads may ask for temporary names at the same time; its low eight bits go into
// the name.
std::atomic<uint32_t> gTempCounter{0};

// Null stands for both the invalid handle and 0, so the callers need a single test before they use
// the file.
host::File* fileOf(ucHandle h) {
  return h == UC_INVALID_HANDLE || h == 0 ? nullptr : ucFileOfHandle(h);
}

// Builds the context for an error message, such as "psFileRemove: C:\a.txt".
std::u16string withText(const char* fn, const qsChar* path) {
  return host::toUtf16(fn) + u": " + fsText::of(path);
}

int translate(uint32_t err, const std::u16string& context) {
  return TransWin32RC(err, context.c_str(), 0);
}

bool isDots(const qsChar* name) {
  return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

uint64_t sizeOf(const ucFindData& d) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  return (static_cast<uint64_t>(d.sizeHigh) << 32) | d.sizeLow;
}

// The entry that path names, as the directory stores it: the name as
// written when it exists so, else the first entry equal to it without
// regard to case.
bool findStoredName(const std::u16string& path, const std::u16string& name, ucFindData* data) {
  // path must end with name. On a hit data already holds the entry, so the directory is not
  // scanned.
  uint32_t err = 0;
  ucHandle h = uc_FindFirstFile(path.c_str(), data, &err);
  if (h != UC_INVALID_HANDLE) {
    uc_FindClose(h);
    return true;
  }
  // Cutting off the name leaves the trailing backslash in place, which is why a bare "*" is added:
  // "C:\Dir\File" becomes "C:\Dir\*".
  const std::u16string dir = path.substr(0, path.size() - name.size());
  h = uc_FindFirstFile((dir + u"*").c_str(), data, &err);
  if (h == UC_INVALID_HANDLE) return false;
  bool found = false;
  do {
    // The loop stops before fetching another entry once a match is seen, so data still describes
    // the match when the function returns.
    found = StriCmp(data->name, name.c_str()) == 0;
  } while (!found && uc_FindNextFile(h, data, &err));
  uc_FindClose(h);
  return found;
}

// A mapping: the file's Linux path and size (views map it afresh).
struct Mapping {
  // Keeping the path rather than an open descriptor lets a view be mapped after the file handle
  // has been closed.
  std::string path;
  uint64_t size;
};

}  // namespace

// ---- Files ----

ucHandle psFileOpen(const qsChar* path, uint32_t access, uint32_t share, uint32_t disposition,
                    uint32_t flags, int* rc) {
  uint32_t err = 0;
  ucHandle h = uc_CreateFile(path, access, share, nullptr, disposition, flags, UC_INVALID_HANDLE,
                             &err);
  // rc is optional and is written on success as well, so the caller need not preset it.
  if (rc != nullptr) *rc = h == UC_INVALID_HANDLE ? translate(err, u"psFileOpen") : RC_OK;
  return h;
}

uint32_t psFileRead(ucHandle h, void* buffer, uint32_t count, int* rc) {
  host::File* f = fileOf(h);
  size_t got = 0;
  // A bad handle becomes an error code here instead of a null dereference. End of file and failure
  // both return 0 bytes; rc tells them apart.
  uint32_t err = f == nullptr ? host::kErrInvalidHandle : f->read(buffer, count, &got);
  if (rc != nullptr) *rc = err ? translate(err, u"psFileRead") : RC_OK;
  return err ? 0 : static_cast<uint32_t>(got);
}

uint32_t psFileWrite(ucHandle h, const void* buffer, uint32_t count, int* rc) {
  host::File* f = fileOf(h);
  size_t written = 0;
  uint32_t err = f == nullptr ? host::kErrInvalidHandle : f->write(buffer, count, &written);
  if (rc != nullptr) *rc = err ? translate(err, u"psFileWrite") : RC_OK;
  // On an error the count is reported as 0, whatever the host layer put into written.
  return err ? 0 : static_cast<uint32_t>(written);
}

void psFileClose(ucHandle h) {
  // Accepts the invalid handle, so the result of a failed psFileOpen can be passed in without a
  // test.
  if (h != UC_INVALID_HANDLE) ucCloseHandle(h);
}

int psFileSeek64(ucHandle h, int64_t offset, int method, uint64_t* position) {
  host::File* f = fileOf(h);
  if (f == nullptr) return 0;
  // Any method other than PS_FILE_END or PS_FILE_CURRENT counts from the beginning. The result is
  // 1 or 0, not a client code, and *position is left alone on failure.
  host::SeekFrom from = method == PS_FILE_END       ? host::SeekFrom::kEnd
                        : method == PS_FILE_CURRENT ? host::SeekFrom::kCurrent
                                                    : host::SeekFrom::kBegin;
  uint64_t at = 0;
  if (f->seek(offset, from, &at) != 0) return 0;
  if (position != nullptr) *position = at;
  return 1;
}

uint32_t psFileSeek(ucHandle h, int32_t distance, int method) {
  uint64_t at = 0;
  // All bits set is the failure value, as in the Windows call with a 32-bit result.
  if (!psFileSeek64(h, distance, method, &at)) return 0xFFFFFFFFu;
  // Returns the low 32 bits of the position: 4294967301 comes back as 5. Files beyond 4 GiB need
  // psFileSeek64.
  return static_cast<uint32_t>(at);
}

int psFileGetTime(ucHandle h, uint64_t* creation, uint64_t* lastAccess, uint64_t* lastWrite) {
  host::File* f = fileOf(h);
  if (f == nullptr) return RC_BAD_HANDLE;
  struct stat st;
  if (uint32_t err = f->stat(&st)) return translate(err, u"psFileGetTime");
  auto fileTime = [](const timespec& ts) { return host::fileTimeOfUnix(ts.tv_sec, ts.tv_nsec); };
  // Creation and last write therefore come back equal. Each of the three outputs may be null.
  if (creation != nullptr) *creation = fileTime(st.st_mtim);  // no birth time through a handle
  if (lastAccess != nullptr) *lastAccess = fileTime(st.st_atim);
  if (lastWrite != nullptr) *lastWrite = fileTime(st.st_mtim);
  return RC_OK;
}

int psFileSetTime(ucHandle h, const uint64_t* creation, const uint64_t* lastAccess,
                  const uint64_t* lastWrite) {
  host::File* f = fileOf(h);
  if (f == nullptr) return RC_BAD_HANDLE;
  // A time of 0 is left as it is, as a null one (the Windows rule).
  auto given = [](const uint64_t* t) { return t != nullptr && *t != 0; };
  // 100-ns units since 1601 into ns since 1970; false beyond what a
  // timespec of ns holds.
  auto toNs = [](uint64_t ft, int64_t* ns) {
    // The ticks of 100 ns between 1601 and 1970. A file time of 116444736010000000 leaves 10000000
    // ticks, which is 1000000000 ns or one second after the Unix epoch.
    constexpr int64_t kEpoch = 116444736000000000LL;
    // Bounds the ticks so that the multiplication by 100 cannot overflow.
    constexpr int64_t kMostTicks = INT64_MAX / 100;
    // Must come before the cast below, which would turn a larger value negative.
    if (ft > static_cast<uint64_t>(INT64_MAX)) return false;
    const int64_t ticks = static_cast<int64_t>(ft) - kEpoch;
    if (ticks > kMostTicks || ticks < -kMostTicks) return false;
    *ns = ticks * 100;
    return true;
  };
  int64_t accessNs = 0, writeNs = 0;
  // Both times are converted before anything is written, so a value out of range leaves the file
  // untouched.
  if ((given(lastAccess) && !toNs(*lastAccess, &accessNs)) ||
      (given(lastWrite) && !toNs(*lastWrite, &writeNs))) {
    return translate(host::kErrInvalidParameter, u"psFileSetTime");
  }
  if (given(creation)) {
    // Linux offers no call to set a birth time, so the creation time goes into an extended
    // attribute as eight bytes, lowest first, in its original units.
    std::string value(8, '\0');
    putU64LE(value.data(), *creation);
    if (uint32_t err = host::setOpenFileXattr(f, host::kXattrCreationTime, value)) {
      return translate(err, u"psFileSetTime");
    }
  }
  // Runs after the creation time is stored, so a failure here does not undo that. A time that was
  // not given is passed down as null.
  if (given(lastAccess) || given(lastWrite)) {
    if (uint32_t err = host::setOpenFileTimes(f, given(lastAccess) ? &accessNs : nullptr,
                                              given(lastWrite) ? &writeNs : nullptr)) {
      return translate(err, u"psFileSetTime");
    }
  }
  return RC_OK;
}

// Mode 0 asks for existence alone, not for read or write permission; a result of 0 means the
// object is there.
bool psFileExists(const qsChar* path) { return path != nullptr && uc_qelAccess(path, 0) == 0; }

int psFileGetFileSize(const qsChar* path, uint64_t* size) {
  if (size != nullptr) *size = 0;
  if (!psFileExists(path)) return RC_FILE_NOT_FOUND;
  ucFindData data;
  uint32_t err = 0;
  // The size comes from the directory entry, so the file itself is not opened. Failures of either
  // step are reported as not found.
  ucHandle h = uc_FindFirstFile(path, &data, &err);
  if (h == UC_INVALID_HANDLE) return RC_FILE_NOT_FOUND;
  uc_FindClose(h);
  if (size != nullptr) *size = sizeOf(data);
  return RC_OK;
}

uint32_t psFileMove(const qsChar* source, const qsChar* target) {
  uint32_t err = 0;
  // Returns the raw Win32 error, not a client code; callers must translate it themselves if they
  // need one.
  return uc_MoveFile(source, target, &err) ? 0u : err;
}

uint32_t psGetAllocGranularity() { return kAllocGranularity; }

int psQualifyFileName(char* out, size_t outSize, const char* name) {
  // A name that contains a backslash counts as qualified already. out is not written in this case,
  // nor when the current directory is unknown, yet the result is RC_OK.
  if (out == nullptr || name == nullptr || std::strchr(name, '\\') != nullptr) return RC_OK;
  std::string linux;
  if (host::currentDirectory(&linux) != 0) return RC_OK;
  std::string cwd = host::toUtf8(host::volumes().toWindows(linux));
  while (!cwd.empty() && cwd.back() == '\\') cwd.pop_back();
  while (*name == ' ') ++name;
  // With trailing backslashes and leading spaces gone, "  a.log" in "C:\Work" gives
  // "C:\Work\a.log", and in the root "C:\a.log". A result that does not fit outSize is cut.
  std::snprintf(out, outSize, "%s\\%s", cwd.c_str(), name);
  return RC_OK;
}

// Links are not resolved: the answer is not-found for any input, and the output buffer is left as
// it was.
int psResolveLinkName(const qsChar*, qsChar*) { return RC_FILE_NOT_FOUND; }

// ---- Mapped files ----

ucHandle psCreateFileMap(const qsChar* path, uint64_t* size, ucHandle* file) {
  if (file != nullptr) *file = UC_INVALID_HANDLE;
  if (path == nullptr) return UC_INVALID_HANDLE;
  uint32_t err = 0;
  // The open proves that the file can be read. The mapping does not need the handle afterwards; it
  // is kept for a caller that asked for it.
  ucHandle h = uc_CreateFile(path, UC_GENERIC_READ, UC_FILE_SHARE_READ, nullptr,
                             UC_OPEN_EXISTING, UC_FILE_FLAG_BACKUP_SEMANTICS, UC_INVALID_HANDLE,
                             &err);
  if (h == UC_INVALID_HANDLE) {
    TRACEW(TR_FILEOPS, u"psCreateFileMap(): uc_CreateFile() dwError = %d for file %s\n",
           static_cast<int>(err), path);
    return UC_INVALID_HANDLE;
  }
  // The nothrow form gives null on lack of memory, which the combined test below handles together
  // with the other failures.
  auto* m = new (std::nothrow) Mapping;
  uint64_t bytes = 0;
  int rc = psFileGetFileSize(path, &bytes);
  // The null test comes first because the next operand writes into the object. On failure both the
  // object and the file handle are released here.
  if (m == nullptr || ucLinuxPath(path, &m->path) != 0 || rc != RC_OK) {
    TRACEW(TR_FILEOPS, u"psCreateFileMap(): psFileGetFileSize() RC = %d for file %s\n", rc, path);
    delete m;
    ucCloseHandle(h);
    return UC_INVALID_HANDLE;
  }
  m->size = bytes;
  if (size != nullptr) *size = bytes;
  // With file given, the caller owns the open handle and must close it apart from the mapping;
  // otherwise it is closed at once.
  if (file != nullptr) {
    *file = h;
  } else {
    ucCloseHandle(h);
  }
  // The returned value is the address of the Mapping, not a file handle, so it has to be released
  // with psCloseFileMap and not with psFileClose.
  return reinterpret_cast<ucHandle>(m);
}

void psCloseFileMap(ucHandle mapping) {
  // Frees the record alone; views made from it stay mapped until psFileUnmap.
  if (mapping != UC_INVALID_HANDLE && mapping != 0) delete reinterpret_cast<Mapping*>(mapping);
}

const void* psFileMapView(ucHandle mapping, uint64_t offset, size_t length) {
  TRACE(TR_FILEOPS,
        "psFileMapView(): Calling MapViewOfFile() with offSet = Hi<%lu>Lo<%lu>; Length = <%lu>\n",
        static_cast<unsigned long>(offset >> 32), static_cast<unsigned long>(offset & 0xFFFFFFFFu),
        static_cast<unsigned long>(length));
  if (mapping == UC_INVALID_HANDLE || mapping == 0) return nullptr;
  const Mapping* m = reinterpret_cast<const Mapping*>(mapping);
  const void* view = nullptr;
  // An offset of 131072 is accepted, being twice the granularity, while 70000 is refused as an
  // invalid parameter before the file is touched.
  uint32_t err = offset % kAllocGranularity != 0
                     ? static_cast<uint32_t>(host::kErrInvalidParameter)
                     : host::mapFileRead(m->path, offset, length, &view);
  if (err != 0) {
    TRACE(TR_FILEOPS, "psFileMapView(): MapViewOfFile() error %d\n", static_cast<int>(err));
    return nullptr;
  }
  return view;
}

const void* psFileMap(const qsChar* path, uint64_t* size, int* rc) {
  int dummy = 0;
  // Gives the rest of the function a valid place to write when the caller passes no rc.
  if (rc == nullptr) rc = &dummy;
  *rc = RC_OK;
  if (size != nullptr) *size = 0;
  std::string linux;
  uint32_t err = path == nullptr ? host::kErrInvalidParameter : ucLinuxPath(path, &linux);
  uint64_t bytes = 0;
  // Whatever made the size lookup fail is reported as file not found.
  if (err == 0) err = psFileGetFileSize(path, &bytes) == RC_OK ? 0u : host::kErrFileNotFound;
  if (err != 0) {
    *rc = translate(err, u"psFileMap");
    return nullptr;
  }
  if (size != nullptr) *size = bytes;
  // An empty range cannot be mapped, so an empty file gives null with a size of 0 and RC_OK. A
  // null result is thus not by itself an error.
  if (bytes == 0) return nullptr;
  const void* view = nullptr;
  err = host::mapFileRead(linux, 0, static_cast<size_t>(bytes), &view);
  if (err != 0) {
    TRACE(TR_ERROR, "psFileMap: error %d\n", static_cast<int>(err));
    return nullptr;
  }
  return view;
}

const void* psFileMap(const qsChar* path, uint64_t offset, size_t length, uint64_t* size) {
  // size receives the size of the whole file, not the length of the view.
  ucHandle m = psCreateFileMap(path, size, nullptr);
  if (m == UC_INVALID_HANDLE) return nullptr;
  const void* view = psFileMapView(m, offset, length);
  // The view does not depend on the mapping record, so the record can go before the view is
  // returned. The caller releases the view with psFileUnmap.
  psCloseFileMap(m);
  return view;
}

void psFileUnmap(const void* view) { host::unmapFileView(view); }

// ---- Removal ----

int psFileRemove(const qsChar* path, uint64_t* size) {
  TRACEW(TR_ENTER, u"psFileRemove(): enter with file name <%s>\n", path ? path : u"");
  if (size != nullptr) *size = 0;
  // A file that is already absent counts as removed: RC_OK, with a size of 0.
  if (path == nullptr || uc_qelAccess(path, 0) != 0) return RC_OK;
  ucFindData data;
  uint32_t err = 0;
  // The entry is read before the delete because its size can no longer be looked up afterwards.
  ucHandle h = uc_FindFirstFile(path, &data, &err);
  if (h == UC_INVALID_HANDLE) {
    TRACE(TR_FILEOPS, "psFileRemove(): FindFirstFile: RC=%d\n", static_cast<int>(err));
    TRACE(TR_ERROR, "psFileRemove: error %d\n", static_cast<int>(err));
    return translate(err, withText("psFileRemove", path));
  }
  uc_FindClose(h);
  // Access denied may come from the read-only attribute, so the attributes are reset and the
  // delete tried once more. Other errors skip the retry and are reported below.
  if (!uc_DeleteFile(path, &err) && err == host::kErrAccessDenied) {
    uint32_t aerr = 0;
    // A failure here is merely traced; the second delete then decides the result.
    if (!uc_SetFileAttributes(path, UC_FILE_ATTRIBUTE_NORMAL, &aerr)) {
      TRACE(TR_FILEOPS, "psFileRemove(): SetFileAttributes: RC=%d\n", static_cast<int>(aerr));
    }
    // Drops the access error of the first try. Without this, a successful second delete would
    // still be reported as a failure, since the test below looks at err.
    err = 0;
    uc_DeleteFile(path, &err);
  }
  if (err != 0) {
    TRACE(TR_ERROR, "psFileRemove: error %d\n", static_cast<int>(err));
    return translate(err, withText("psFileRemove", path));
  }
  // Written after the delete has succeeded, so a failed call reports 0 bytes freed.
  if (size != nullptr) *size = sizeOf(data);
  return RC_OK;
}

int psFileRemoveEx(const qsChar* directory, const qsChar* pattern) {
  if (directory == nullptr || uc_qelAccess(directory, 0) != 0) return RC_OK;
  const std::u16string dir(directory);
  ucFindData data;
  uint32_t err = 0;
  ucHandle h = uc_FindFirstFile((dir + u"\\" + fsText::of(pattern)).c_str(), &data, &err);
  // Finding no match is a failure, while a missing directory returned RC_OK above. The ordinary
  // not-found case is left out of the trace.
  if (h == UC_INVALID_HANDLE) {
    if (err != host::kErrFileNotFound) {
      TRACE(TR_FILEOPS, "psFileRemoveEx(): FindFirstFile() failed, Win32 rc = %lu\n",
            static_cast<unsigned long>(err));
    }
    return RC_REMOVE_FAILED;
  }
  do {
    if (isDots(data.name) || (data.attributes & UC_FILE_ATTRIBUTE_DIRECTORY)) continue;
    // Individual results are dropped: RC_OK says that the matching files were gone through, not
    // that each one was removed. Subdirectories are skipped.
    psFileRemove((dir + u"\\" + data.name).c_str(), nullptr);
  } while (uc_FindNextFile(h, &data, &err));
  uc_FindClose(h);
  return RC_OK;
}

int psFileRemoveDir(const qsChar* path) {
  TRACEW(TR_FILEOPS, u"psFileRemoveDir(%s)\n", path ? path : u"");
  if (path == nullptr || uc_qelAccess(path, 0) != 0) {
    TRACEW(TR_FILEOPS, u"PMR 90638: psFileRemoveDir: uc_qelAccess('%s') - doesn't exist\n",
           path ? path : u"");
    return RC_OK;
  }
  uint32_t err = 0;
  if (uc_RemoveDirectory(path, &err)) {
    TRACE(TR_FILEOPS, "psFileRemoveDir: uc_RemoveDirectory SUCCEEDED.\n");
    return RC_OK;
  }
  TRACE(TR_FILEOPS, "psFileRemoveDir: failed with win32err %d\n", static_cast<int>(err));
  TRACE(TR_FILEOPS, "psFileRemoveDir: sleep 1 sec and try again.\n");
  // One retry after a second, in case the directory is briefly in use. The caller's thread is held
  // for that time.
  host::sleepMs(1000);
  if (uc_RemoveDirectory(path, &err)) {
    TRACEW(TR_FILEOPS, u"The second attempt to delete '%s' succeeded.\n", path);
    return RC_OK;
  }
  TRACE(TR_FILEOPS, "psFileRemoveDir() second attempt FAILED, rc = %d.\n", static_cast<int>(err));
  TRACE(TR_ERROR, "psFileRemoveDir: error %d\n", static_cast<int>(err));
  // err comes from the second attempt. Callers get one of two codes, with access denied kept
  // apart.
  return err == host::kErrAccessDenied ? RC_ACCESS_DENIED : RC_REMOVE_FAILED;
}

int psFileRemoveDirTree(const qsChar* path) {
  // The access check can fail for a link whose target is gone, so absence is decided by lstat,
  // which looks at the link itself.
  if (path == nullptr || uc_qelAccess(path, 0) != 0) {
    // A dangling link is still something to remove.
    std::string linux;
    struct stat st;
    if (path == nullptr || ucLinuxPath(path, &linux) != 0 ||
        host::fileSystem().lstat(linux, &st) != 0) {
      return RC_OK;
    }
  }
  std::string linux;
  // Translated again because the string above lives in the inner block and is filled in just one
  // of the two cases.
  if (uint32_t err = ucLinuxPath(path, &linux)) return translate(err, u"psFileRemoveDirTree");
  host::RemoveTreeFailure failure;
  uint32_t err = host::fileSystem().removeTree(linux, &failure);
  if (err == 0) return RC_OK;
  // The kind of object that failed picks the code: a directory that could not be listed gives the
  // general failure, a file gives its translated error with its path, and the rest follow
  // psFileRemoveDir.
  switch (failure.kind) {
    case host::RemoveTreeFailure::kList:
      return RC_REMOVE_FAILED;
    case host::RemoveTreeFailure::kFile:
      TRACE(TR_ERROR, "psFileRemove: error %d\n", static_cast<int>(err));
      return translate(err, u"psFileRemove: " + host::toUtf16(failure.path));
    default:
      TRACE(TR_FILEOPS, "psFileRemoveDir: error %d\n", static_cast<int>(err));
      return err == host::kErrAccessDenied ? RC_ACCESS_DENIED : RC_REMOVE_FAILED;
  }
}

// ---- Paths ----

int psGetTrueCasePath(const std::u16string& prefix, const std::u16string& path,
                      std::u16string* out) {
  // out receives the corrected form of path alone; prefix serves the look-ups and is not copied
  // into it.
  out->clear();
  if (path.empty()) return RC_OK;
  std::u16string working = prefix;
  size_t i = 0;
  while (i < path.size()) {
    // Can be true just for the first character, because later rounds start at a backslash. A path
    // without a leading one is returned unchanged as an alias.
    if (path[i] != u'\\') {
      *out += path.substr(i);
      return RC_CASE_ALIAS;
    }
    size_t end = path.find(u'\\', i + 1);
    if (end == std::u16string::npos) end = path.size();
    const std::u16string component = path.substr(i + 1, end - i - 1);
    working += u'\\';
    working += component;
    // A wildcard names no single entry, so this component and all behind it are copied as written.
    if (working.find(u'*') != std::u16string::npos) {
      *out += path.substr(i);
      return RC_OK;
    }
    ucFindData data;
    if (!findStoredName(working, component, &data)) {
      *out += path.substr(i);
      return RC_OK;
    }
    // A stored name of another length is more than a change of case. The rest is returned as
    // written, and the code tells the caller that an alias was met.
    if (std::char_traits<char16_t>::length(data.name) != component.size()) {
      *out += path.substr(i);
      return RC_CASE_ALIAS;
    }
    *out += u'\\';
    *out += data.name;
    // Further look-ups go through the name as it is stored.
    working.resize(working.size() - component.size());
    working += data.name;
    i = end;
  }
  return RC_OK;
}

int psGetFullPath(const qsChar* name, std::u16string* out) {
  const std::u16string n = fsText::of(name);
  // The forms are tested in order: drive path, UNC path, then those that need the current
  // directory. out is not cleared on entry, so callers should pass an empty string.
  if (fsText::isDrivePath(n)) {
    *out = n;
    return RC_OK;
  }
  if (fsText::isUncPath(n)) {
    size_t sep = n.find(u'\\', 2);
    size_t dollar = n.find(u'$');
    // Accepts just a one-letter administrative share of this computer, where the dollar sign
    // stands two places behind the separator. On a computer named HOST, "\\HOST\c$\dir" has them
    // at 6 and 8 and becomes "c:\dir".
    if (sep == std::u16string::npos || dollar != sep + 2 ||
        !fsText::equalNoCase(n.substr(2, sep - 2), fsText::computer())) {
      errno = EINVAL;
      return RC_INVALID_PARM;
    }
    *out = std::u16string{n[sep + 1], u':'} + n.substr(dollar + 1);
    // A share with nothing behind it would give a bare "c:", which means the current directory of
    // that drive; the backslash makes it the root.
    if (out->size() == 2) *out += u'\\';
    return RC_OK;
  }
  const bool dot = n == u"." || n.compare(0, 2, u".\\") == 0;
  const bool dotdot = n == u".." || n.compare(0, 3, u"..\\") == 0;
  if (!dot && !dotdot && !(n.size() >= 1 && n[0] == u'\\')) {
    // A leading dot that is not one of the relative forms above, as in ".profile", is refused.
    if (!n.empty() && n[0] == u'.') {
      errno = EINVAL;
      return RC_INVALID_PARM;
    }
    return RC_OK;  // any other form: left alone
  }
  std::string linux;
  if (host::currentDirectory(&linux) != 0) return RC_INVALID_PARM;
  // Trailing backslashes are cut next, but not below three characters, so a root such as "C:\"
  // keeps its own.
  std::u16string cwd = host::volumes().toWindows(linux);
  while (cwd.size() > 3 && cwd.back() == u'\\') cwd.pop_back();
  if (cwd.empty()) return RC_INVALID_PARM;
  // A leading backslash is relative to the current drive alone: with "D:\Work" as the current
  // directory, "\x" becomes "D:\x". The dot forms are joined to the whole directory and then
  // normalised.
  if (n[0] == u'\\') {
    *out = cwd.substr(0, 2) + n;
  } else {
    *out = parseNormalisePath(cwd + u"\\" + n, u'\\');
    if (out->size() == 2) *out += u'\\';
  }
  return RC_OK;
}

int psCreateDirPath(const qsChar* path, void* security) {
  std::u16string full;
  int rc = psGetFullPath(path, &full);
  if (rc != RC_OK) return rc;
  // psGetFullPath leaves out empty for a plain relative name such as "a\b"; such a path is refused
  // here.
  if (full.empty()) {
    errno = EINVAL;
    return RC_INVALID_PARM;
  }
  if (full.size() <= 3) return RC_OK;  // a drive with nothing behind it
  // The search starts behind the root, so parents are made before children: "C:\a\b" tries "C:\a"
  // and then the full path, where no further backslash ends the loop.
  for (size_t i = full.find(u'\\', 3);; i = full.find(u'\\', i + 1)) {
    const std::u16string dir = i == std::u16string::npos ? full : full.substr(0, i);
    uint32_t err = 0;
    // A directory that is already there is no error. The backslash test passes over empty
    // components left by doubled or trailing separators.
    if (!dir.empty() && dir.back() != u'\\' && !uc_CreateDirectory(dir.c_str(), security, &err) &&
        err != host::kErrAlreadyExists) {
      // Directories made in earlier rounds are left in place.
      return RC_SYSTEM_ERROR;
    }
    if (i == std::u16string::npos) break;
  }
  return RC_OK;
}

int psGetAccessibleTempName(const qsChar* directory, const qsChar* fileName, int inUse,
                            std::u16string* out) {
  static const char kFn[] = "psGetAccessibleTempName";
  const std::u16string dir = fsText::of(directory), file = fsText::of(fileName);
  TRACEW(TR_FILEOPS, u"%hs(): entry path='%s' file='%s'\n", kFn, dir.c_str(), file.c_str());
  out->clear();
  std::u16string path;
  // One try for each value of the counter's two hex digits; the time in the name changes as well.
  for (int tries = 0; tries < 256; ++tries) {
    const uint32_t counter = ++gTempCounter;
    const int64_t ms = host::wallMs();
    char stamp[64];
    // Seconds, milliseconds and the counter's low byte: a clock of 1700000000123 ms with counter
    // 10 gives ".1700000000.123.0a".
    std::snprintf(stamp, sizeof stamp, ".%u.%u.%02x", static_cast<unsigned>(ms / 1000),
                  static_cast<unsigned>(ms % 1000), static_cast<unsigned>(counter & 0xFF));
    std::u16string name = (inUse ? u"\\$QLNInUse" : u"\\$QLN") + host::toUtf16(stamp);
    path = dir + name;
    // The caller's file name is added just when the whole path stays below 255 characters;
    // otherwise the shorter name is used without it.
    if (!file.empty() && (path + u"." + file).size() < 255) path += u"." + file;
    // Reserve the name: create it, failing when it exists.
    uint32_t err = 0;
    // Create-new makes the test and the creation one step, so two callers cannot be given the same
    // name. The empty file stays behind to hold the name.
    ucHandle h = uc_CreateFile(path.c_str(), UC_GENERIC_WRITE, 0, nullptr, UC_CREATE_NEW, 0,
                               UC_INVALID_HANDLE, &err);
    if (h != UC_INVALID_HANDLE) {
      ucCloseHandle(h);
      // The caller gets the name with its leading backslash but without the directory, ready to be
      // appended to the directory it passed in.
      size_t slash = path.find_last_of(u'\\');
      if (slash == std::u16string::npos) return -1;
      *out = path.substr(slash);
      TRACEW(TR_FILEOPS, u"%hs(): exit temp file name='%s'\n", kFn, out->c_str());
      return RC_OK;
    }
    // Just a name collision is worth another try; any other error would come back with the next
    // name too.
    if (err != host::kErrFileExists && err != host::kErrAlreadyExists) {
      return translate(err, u"psGetAccessibleTempName");
    }
    TRACEW(TR_FILEOPS, u"psGetAccessibleTempName(): File %s exists\n", path.c_str());
  }
  return translate(host::kErrFileExists, u"psGetAccessibleTempName");
}

// ---- Entry lists ----

namespace {

// Handed to the list as its release function; an entry owns its path string, so both are freed.
void freeEntry(void* data) {
  auto* e = static_cast<psDirEntry*>(data);
  if (e == nullptr) return;
  MEM_FREE(e->path);
  MEM_FREE(e);
}

int addEntry(qsLinkedList* list, const std::u16string& path, bool isFile) {
  auto* e = static_cast<psDirEntry*>(MEM_ALLOC(sizeof(psDirEntry)));
  if (e == nullptr) return RC_NO_MEMORY;
  e->path = static_cast<qsChar*>(MEM_ALLOC((path.size() + 1) * sizeof(qsChar)));
  if (e->path == nullptr) {
    MEM_FREE(e);
    return RC_NO_MEMORY;
  }
  // The length includes the terminator.
  std::memcpy(e->path, path.c_str(), (path.size() + 1) * sizeof(qsChar));
  e->isFile = isFile ? 1 : 0;
  // Once added, the entry belongs to the list. Until then each failure path has to free it here.
  if (list->addLast(list, e) == nullptr) {
    freeEntry(e);
    return RC_NO_MEMORY;
  }
  return RC_OK;
}

int enumerateEntriesInDir(const std::u16string& dir, const std::u16string& pattern, int recurse,
                          qsLinkedList* list, uint32_t flags) {
  static const char kFn[] = "EnumerateEntriesInDir";
  uint32_t attrs = uc_GetFileAttributes(dir.c_str(), nullptr);
  // A directory that is a reparse point is not entered, which keeps recursion from looping or
  // leaving the tree. The rule also holds for the starting directory, which then gives an empty
  // list and RC_OK.
  if (attrs != UC_INVALID_FILE_ATTRIBUTES && (attrs & UC_FILE_ATTRIBUTE_DIRECTORY) &&
      (attrs & UC_FILE_ATTRIBUTE_REPARSE_POINT)) {
    return RC_OK;
  }
  ucFindData data;
  uint32_t err = 0;
  // Lists everything and matches the pattern in the loop; a search by pattern would hide
  // subdirectories that do not match but may hold files that do.
  ucHandle h = uc_FindFirstFile((dir + u"\\*").c_str(), &data, &err);
  if (h == UC_INVALID_HANDLE) {
    TRACEW(TR_FILEOPS, u"%hs(): FindFirstFile() returned '%d' for path '%s'\n", kFn,
           static_cast<int>(err), dir.c_str());
    return RC_BAD_HANDLE;
  }
  int rc = RC_OK;
  do {
    if (isDots(data.name)) continue;
    const std::u16string name(data.name);
    const std::u16string full = dir + u"\\" + name;
    const bool isDir = (data.attributes & UC_FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (parseMatchPattern(name.data(), name.size(), pattern.data(), pattern.size(), u'*', u'?',
                          1)) {
      // A directory is added before its contents are visited, so parents precede children in the
      // list.
      if ((isDir && (flags & PS_ENUM_DIRS)) || (!isDir && (flags & PS_ENUM_FILES))) {
        rc = addEntry(list, full, !isDir);
      }
    } else {
      TRACEW(TR_FILEOPS, u"%hs(): FindFirstFile() returned '%s' which doesn't match pattern '%s'\n",
             kFn, name.c_str(), pattern.c_str());
    }
    if (rc == RC_OK && recurse && isDir) {
      int sub = enumerateEntriesInDir(full, pattern, recurse, list, flags);
      // Lack of memory alone stops the whole walk. A subdirectory that cannot be searched is
      // skipped, while the same failure on the starting directory reaches the caller.
      if (sub == RC_NO_MEMORY) rc = sub;
    }
  } while (rc == RC_OK && uc_FindNextFile(h, &data, &err));
  uc_FindClose(h);
  return rc;
}

}  // namespace

int psFileEnumEntries(const qsChar* directory, const qsChar* pattern, int recurse,
                      qsLinkedList** list, uint32_t flags) {
  // *list must be null on entry, so that a list the caller still holds is not overwritten and
  // lost.
  if (list == nullptr || *list != nullptr || directory == nullptr) {
    TRACE(TR_FILEOPS, "%s(): invalid parm *entryListPP is '%p' pathName is '%p'",
          "psFileEnumEntries", list ? static_cast<void*>(*list) : nullptr,
          static_cast<const void*>(directory));
    return RC_INVALID_PARM;
  }
  *list = qsListCreate(freeEntry, 0);
  if (*list == nullptr) return RC_NO_MEMORY;
  // The list stays with the caller even when this fails, holding the entries gathered so far.
  return enumerateEntriesInDir(directory, fsText::of(pattern), recurse, *list, flags);
}

// ---- Volumes ----

namespace {

int lockTries(const char* fn, ucHandle volume, const char* tryText, const char* failText) {
  // A bad handle fails at once, without the waits or the log entry.
  if (fileOf(volume) == nullptr) return RC_REMOVE_FAILED;
  // There is no volume lock to take on this platform: every try fails.
  const int err = static_cast<int>(host::kErrNotSupported);
  // The waits are spent although the outcome is fixed, so a caller is held for about ten seconds
  // before it gets RC_REMOVE_FAILED.
  for (int t = 1; t <= kLockTries; ++t) {
    TRACE(TR_GENERAL, tryText, fn, static_cast<int>(volume), t, err);
    host::sleepMs(1000);
  }
  char text[160];
  std::snprintf(text, sizeof text, failText, fn, static_cast<int>(volume), kLockTries, err);
  FS_LOG_FAILURE(fn, text, RC_REMOVE_FAILED);
  return RC_REMOVE_FAILED;
}

}  // namespace

int psFileLock(ucHandle volume) {
  // Tested before the sleep, so a bad handle costs no time. A valid one takes about eleven seconds
  // in all: this second plus the ten tries.
  if (fileOf(volume) == nullptr) return RC_REMOVE_FAILED;
  host::sleepMs(1000);  // after refreshing the logical drives
  return lockTries("psFileLock", volume, "%s(): Error locking volume: '%d', try = '%d', error = '%d'",
                   "%s(): Unable to lock volume: '%d', try = '%d', error = '%d'");
}

int psFileUnlock(ucHandle volume) {
  return lockTries("psFileUnlock", volume,
                   "%s(): Error unlocking volume: '%d', try = '%d', error = '%d'",
                   "%s(): Unable to unlock volume: '%d', try = '%d', error = '%d'");
}

// ---- System objects ----

int psSysObjScanTypes(uint8_t types[4], int32_t mask) {
  // Zeroing first makes 0 the filler behind the types: mask 512 gives 7, 8, 0, 0 and mask 0x10000
  // gives 10, 11, 15, 0. The mask is compared as a whole, so a combination of bits returns 0 with
  // no types.
  std::memset(types, 0, 4);
  if (mask == 512) {
    types[0] = 7;
    types[1] = 8;
    return 1;
  }
  if (mask == 0x10000) {
    types[0] = 10;
    types[1] = 11;
    types[2] = 15;
    return 1;
  }
  return 0;
}

int psSysObjPrepare(int32_t mask, void* object, void* attributes) {
  // Other masks need no preparation and succeed without looking for the service.
  if (mask != 512 && mask != 0x10000) return RC_OK;
  const fioSysStateServices* s = fioSysStateServicesInForce();
  // Either no services are in force or this one is not provided; the caller can tell that apart
  // from a failure of the service itself.
  if (s == nullptr || s->prepareForBackup == nullptr) return RC_NOT_BUILT;
  return s->prepareForBackup(mask, object, attributes);
}

int psSysObjCleanup(int32_t mask, void* object, int flag) {
  // Accepts 8192 besides the two masks psSysObjPrepare handles, so that mask is cleaned up without
  // having been prepared here.
  if (mask != 512 && mask != 8192 && mask != 0x10000) return RC_OK;
  const fioSysStateServices* s = fioSysStateServicesInForce();
  if (s == nullptr || s->cleanupAfterBackup == nullptr) return RC_NOT_BUILT;
  return s->cleanupAfterBackup(mask, object, flag);
}

bool psSysObjDropDirEntries(int32_t mask) {
  switch (mask) {
    // Exact values are matched, so a mask that combines several of these bits answers false.
    case 128: case 256: case 0x8000: case 0x20000: case 0x40000: case 0x200000: case 0x4000000:
      return true;
    default:
      return false;
  }
}

const qsChar* psGetFileSpecName(fileSpec* spec) {
  if (spec == nullptr) return nullptr;
  // While the alias is in use, the name through which the object is really reached is given; the
  // flag must be exactly 1, as in fioBuildFullName.
  return spec->bUseVolAlias == 1 ? fmGetAccessFullName(spec) : fmGetFullName(spec);
}

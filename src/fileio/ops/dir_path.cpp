// Creating the missing directories of a path (dir_path.h).
#include "fileio/ops/dir_path.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/ops/fio_ops.h"
#include "fileio/stream/restore_target.h"
#include "fileio/stream/sdb_objects.h"
#include "fileio/volume/fs_messages.h"
#include "fileio/volume/fs_state.h"
#include "host/beneath_dir.h"
#include "host/file_system.h"
#include "host/win_error.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

namespace {

// Counted in UTF-16 units of the client's name, not in bytes of the converted path.
constexpr size_t kMaxComponent = 255;

// System object types whose directories are made for their owner only.
bool secureType(int32_t t) {
  // Compared as whole values, not tested as bits: 32 and 64 match, but 96 does not. A match makes
  // fioMkDirPath create with mode 0700 instead of 0777.
  switch (t) {
    case 32: case 64: case 128: case 256: case 2048: case 0x8000: case 0x20000: case 0x40000:
    case 0x200000:
      return true;
    default:
      return false;
  }
}

void putError(qsChar* errorPath, const std::u16string& text) {
  if (errorPath == nullptr) return;
  // Longer text is cut to leave room for the terminator: of 9,000 characters 8,192 are copied and
  // the zero goes to index 8,192, hence a buffer of FIO_MKDIR_PATH_MAX + 1.
  const size_t n = std::min(text.size(), FIO_MKDIR_PATH_MAX);
  std::memcpy(errorPath, text.data(), n * sizeof(qsChar));
  errorPath[n] = 0;
}

// The object at name, a link not followed: 0 with *isDir, or a client code
// (104 when it is missing).
int look(const std::u16string& name, bool* isDir) {
  *isDir = false;
  std::string path;
  uint32_t err = ucLinuxPath(name.c_str(), &path);
  struct stat st;
  // lstat describes a link itself, so a link to a directory comes back with *isDir false and ends
  // in RC_NOT_DIRECTORY.
  if (err == 0) err = host::fileSystem().lstat(path, &st);
  if (err == 0) {
    *isDir = S_ISDIR(st.st_mode);
    return RC_OK;
  }
  // A name longer than the system takes names nothing that exists.
  if (err == host::kErrFilenameExceedRange) return RC_FILE_NOT_FOUND;
  return TransWin32RC(err, u"fioMkDirPath(): GetFileAttributes", 0);
}

}  // namespace

// Works in two passes: up from the full name to the deepest object that exists, then down again,
// making one component at a time inside the directory opened before it. Directories made before a
// failure are left in place.
int fioMkDirPath(fileSpec* spec, qsChar* errorPath) {
  if (errorPath != nullptr) errorPath[0] = 0;
  if (spec == nullptr) return RC_INVALID_PARM;
  // Has to come before fmGetFullName, so that the path is built from the spec as fioPathCase
  // leaves it.
  if (fioIsCaseConflictCheck() && !TF_CASESENSITIVE.set && fmGetbIsCaseSensitive(spec) != 1) fioPathCase(spec);
  const qsChar* full = fmGetFullName(spec);
  if (full == nullptr) return RC_NO_MEMORY;
  TRACEW(TR_FILEOPS, u"fioMkDirPath(): Making path %s\n", full);
  if (spec->bIsRoot) return RC_OK;
  std::u16string path = full;
  while (path.size() > 1 && path.back() == spec->dirDelim) path.pop_back();
  // Measured after the trailing delimiters are gone, so they do not count towards the limit.
  if (path.size() > FIO_MKDIR_PATH_MAX) {
    putError(errorPath, path);
    return RC_FULL_NAME_TOO_LONG;
  }
  const size_t root = fmGetFullNameRootLength(spec);  // never cut, never made
  const bool secure = secureType(spec->systemObjectType);
  TRACE(TR_FILEOPS, "systemObjectType = %lu\n", static_cast<unsigned long>(spec->systemObjectType));
  TRACE(TR_FILEOPS, "bIsSecure = %d\n", secure ? 1 : 0);

  // Walk up to the first name that exists.
  std::u16string existing = path;
  bool isDir = false;
  int rc = look(existing, &isDir);
  // A refused look-up does not tell whether the name exists, and a file higher up makes the names
  // below it unreachable; both are settled by looking further up.
  while (rc == RC_FILE_NOT_FOUND || rc == RC_PATH_NOT_FOUND || rc == RC_ACCESS_DENIED || rc == RC_DIR_NOT_FILE) {
    const size_t cut = existing.find_last_of(spec->dirDelim);
    if (cut == std::u16string::npos) {
      putError(errorPath, existing);
      return RC_NO_DELIMITER;
    }
    // The length of the last component: for \a\bcd the size is 6 and cut is 2, leaving 3. Checked
    // before the cut, so every component to be created has passed it.
    if (existing.size() - cut - 1 > kMaxComponent) {
      putError(errorPath, existing.substr(cut + 1));
      return RC_NAME_TOO_LONG;
    }
    existing.resize(cut);
    // The root itself is not looked up; rc keeps the code of the last look below it.
    if (existing.size() <= root) break;
    rc = look(existing, &isDir);
  }
  // Missing is the expected outcome at the root. A last look that was refused arrives here with
  // its own code and is returned, with nothing created.
  if (rc != RC_OK && rc != RC_FILE_NOT_FOUND && rc != RC_PATH_NOT_FOUND) return rc;
  if (rc == RC_OK && !isDir) {
    putError(errorPath, existing);
    return RC_NOT_DIRECTORY;
  }
  // The first look succeeded, so the whole path is already a directory.
  if (rc == RC_OK && existing.size() == path.size()) return RC_OK;

  // Put the components back one at a time, each made in the directory
  // opened before it (beneath the file space's root): a link swapped in
  // for a directory on the way meanwhile is never followed.
  std::string rootPath, relative, existingPath;
  std::unique_ptr<host::BeneathDir> dir;
  uint32_t err = 0;
  // Nothing below the root exists, so relative stays empty and the descent starts in the root
  // itself.
  if (existing.size() <= root) {
    err = ucLinuxPath((std::u16string(spec->fs) + u"\\").c_str(), &rootPath);
  } else {
    err = ucLinuxPath(existing.c_str(), &existingPath);
    // Splits the existing directory into the root and the part below it, so that openBeneath
    // resolves only the latter step by step.
    if (err == 0) err = fioRelativeToRoot(spec, existingPath, &rootPath, &relative);
  }
  if (err == host::kErrInvalidParameter) {
    // Outside the file space's root: the deepest existing directory is the root.
    rootPath = existingPath;
    relative.clear();
    err = 0;
  }
  if (err == 0) err = host::fileSystem().openBeneath(rootPath, relative, &dir);
  // The ancestor was a directory when looked at; a link or file found there now stops the
  // creation.
  if (err == host::kErrCantResolveFilename || err == host::kErrDirectory) {
    putError(errorPath, existing);
    return RC_NOT_DIRECTORY;
  }
  if (err != 0) return TransWin32RC(err, u"fioMkDirPath(): CreateDirectory", 0);
  size_t at = existing.size();
  while (at < path.size()) {
    // Starting at + 1 skips the delimiter standing at at. For C:\a\b\c with C:\a existing, at is
    // 4, next becomes 6 and part is C:\a\b; then next is 8, the end, and part is the whole path.
    size_t next = path.find(spec->dirDelim, at + 1);
    if (next == std::u16string::npos) next = path.size();
    const std::u16string part = path.substr(0, next);
    at = next;
    // When the upward walk stopped at or above the root, the first parts may still lie within it,
    // and those are not made.
    if (part.size() <= root) continue;
    const size_t cut = part.find_last_of(spec->dirDelim);
    if (next - cut - 1 > kMaxComponent) {
      putError(errorPath, part.substr(cut + 1));
      return RC_NAME_TOO_LONG;
    }
    std::string partPath;
    err = ucLinuxPath(part.c_str(), &partPath);
    // Taken from the converted path, so the name has the host's spelling. Without a slash npos + 1
    // wraps to 0 and the whole string is used, so this may run before err is tested.
    const std::string name = partPath.substr(partPath.find_last_of('/') + 1);
    if (err == 0) err = dir->makeDir(name, secure ? 0700 : 0777);
    // Someone else may have made it since the upward walk. That is accepted here, and openSubdir
    // then finds out whether it really is a directory.
    if (err == host::kErrAlreadyExists) {
      TRACE(TR_FILEOPS, "fioMkDirPath: Directory already exists.\n");
      err = 0;
    }
    std::unique_ptr<host::BeneathDir> sub;
    if (err == 0) {
      err = dir->openSubdir(name, &sub);
      if (err == host::kErrCantResolveFilename || err == host::kErrDirectory) {
        putError(errorPath, part);
        return RC_NOT_DIRECTORY;
      }
    }
    if (err != 0) {
      TRACE(TR_FILEOPS, "CreateDirectory(): Win32 RC=%d .\n", static_cast<int>(err));
      const int made = TransWin32RC(err, u"fioMakeDirectory:uc_CreateDirectory", 0);
      trNlLogPrintf(__FILE__, __LINE__, TR_FILEOPS, MSG_FS_MKDIR_FAILED, part.c_str(), made);
      putError(errorPath, part);
      // A refused creation gets its own code, which tells it from a refused look-up, returned
      // above as RC_ACCESS_DENIED.
      return made == RC_ACCESS_DENIED ? RC_CREATE_REFUSED : made;
    }
    // The new directory becomes the parent of the next component, and the previous handle is
    // released.
    dir = std::move(sub);
  }
  return RC_OK;
}

// Finds the deepest existing name, then creates each longer prefix by its full path; it does not
// hold directories open as fioMkDirPath does. A path whose length reaches the limit gives -1.
int fioBuildPath(const qsChar* path) {
  if (path == nullptr || path[0] == 0 || StrLen(path) >= FIO_MKDIR_PATH_MAX) return -1;
  const std::u16string full = path;
  // The deepest existing directory first, then each missing one below it.
  std::u16string existing = full;
  std::string lpath;
  struct stat st;
  auto exists = [&](const std::u16string& p, bool* dir) {
    // Any failure counts as missing, a refused look-up included; the creation below then reports
    // the real error.
    if (ucLinuxPath(p.c_str(), &lpath) != 0 || host::fileSystem().lstat(lpath, &st) != 0) return false;
    *dir = S_ISDIR(st.st_mode);
    return true;
  };
  bool dir = false;
  while (!exists(existing, &dir)) {
    const size_t cut = existing.find_last_of(u'\\');
    if (cut == std::u16string::npos) {
      if (existing == full) return -1;
      break;
    }
    existing.resize(cut);
    // A bare drive or an empty rest is never looked up or created. With nothing of C:\a\b
    // existing, the walk stops at C: and the loop below makes C:\a, then C:\a\b.
    if (existing.empty() || (existing.size() == 2 && existing[1] == u':')) break;
  }
  // True only if the first look found the full path, so there is nothing to create.
  if (existing == full) return dir ? RC_OK : RC_NOT_DIRECTORY;
  size_t at = existing.size();
  while (at < full.size()) {
    size_t next = full.find(u'\\', at + 1);
    if (next == std::u16string::npos) next = full.size();
    const std::u16string part = full.substr(0, next);
    at = next;
    if (part.empty() || (part.size() == 2 && part[1] == u':')) continue;
    uint32_t err = 0;
    // A directory that appeared since the look-up is no failure.
    if (!uc_CreateDirectory(part.c_str(), nullptr, &err) && err != host::kErrAlreadyExists) {
      return TransWin32RC(err, u"fioBuildPath(): CreateDirectory", 0);
    }
  }
  return RC_OK;
}

// The ll is replaced in a duplicate, so the caller's spec keeps its own. The duplicate is deleted
// on success and failure alike, and no error path is asked for, only the code.
int sdbMakeParentPath(fileSpec* spec) {
  if (spec == nullptr) return RC_INVALID_PARM;
  fileSpec* parent = fmFileSpecDup(spec);
  if (parent == nullptr) return RC_NO_MEMORY;
  int rc = fmSetLl(parent, u"");
  if (rc == RC_OK) rc = fioMkDirPath(parent, nullptr);
  fmDeleteFileSpec(parent);
  return rc;
}

/*
 * Decides whether a directory can serve as the process's own, going by lstat so that a symbolic
 * link is judged as itself and refused. One function makes the directory or narrows its mode; the
 * other changes nothing and lets a missing one pass.
 */
#include "host/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include "host/file_system.h"
#include "host/win_error.h"

namespace host {

uint32_t ensurePrivateDir(const std::string& dir) {
  FileSystem& fs = fileSystem();
  struct stat st;
  uint32_t rc = fs.lstat(dir, &st);
  if (rc == kErrFileNotFound || rc == kErrPathNotFound) {
    rc = fs.mkdir(dir, 0700);
    if (rc != 0 && rc != kErrAlreadyExists) return rc;
    // Looked at again: another process may have put something there.
    rc = fs.lstat(dir, &st);
  }
  if (rc != 0) return rc;
  if (!S_ISDIR(st.st_mode)) return kErrDirectory;
  if (st.st_uid != ::geteuid()) return kErrAccessDenied;
  // Any group or other bit counts: 0750 & 077 is 050, so the mode is narrowed, while 0700 & 077 is
  // 0 and costs no chmod.
  if ((st.st_mode & 077) != 0) return fs.chmod(dir, 0700);
  return kErrSuccess;
}

uint32_t checkOwnDir(const std::string& dir) {
  struct stat st;
  const uint32_t rc = fileSystem().lstat(dir, &st);
  if (rc == kErrFileNotFound || rc == kErrPathNotFound) return kErrSuccess;
  if (rc != 0) return rc;
  if (!S_ISDIR(st.st_mode)) return kErrDirectory;
  return st.st_uid == ::geteuid() ? kErrSuccess : kErrAccessDenied;
}

}  // namespace host

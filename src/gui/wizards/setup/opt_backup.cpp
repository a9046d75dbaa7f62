/*
 * Keeps the first-found content of one options file in memory so that a wizard's changes to it can
 * be taken back. setPath must succeed first, since createEmpty and importFrom refuse to work
 * without a path. Both set changed_ before they write, and restore() acts on that flag, clearing
 * it once the old state is back.
 */
#include "gui/wizards/setup/opt_backup.h"

#include <sys/stat.h>

#include "common/nls/msg_box.h"
#include "host/file_system.h"
#include "host/random_bytes.h"
#include "host/volumes.h"
#include "host/win_error.h"

namespace {

constexpr unsigned kMsgCannotCopy = 5055;
constexpr unsigned kMsgCopyTarget = 5107;

bool linuxOf(const std::u16string& path, std::string* out) {
  return !path.empty() && host::volumes().toLinux(path, out) == 0 && !out->empty();
}

}  // namespace

// The kept bytes may hold a password statement.
DSetupOptBackup::~DSetupOptBackup() { host::secureWipe(bytes_.data(), bytes_.size()); }

uint32_t DSetupOptBackup::setPath(const std::u16string& path) {
  if (!path_.empty() && path == path_) return 0;
  std::string target;
  if (!linuxOf(path, &target)) return host::kErrPathNotFound;
  std::string bytes;
  // A missing file or directory is a valid starting state, recorded as existed_ false. Other
  // errors return before any member changes, so an earlier backup stays whole.
  const uint32_t rc = host::readFile(target, &bytes);
  if (rc != 0 && rc != host::kErrFileNotFound && rc != host::kErrPathNotFound) return rc;
  host::secureWipe(bytes_.data(), bytes_.size());
  path_ = path;
  linux_ = target;
  existed_ = rc == 0;
  bytes_ = existed_ ? std::move(bytes) : std::string();
  changed_ = false;
  return 0;
}

int DSetupOptBackup::createEmpty() {
  if (linux_.empty()) return 0;
  // Marked first: a write that fails half-way is undone too.
  changed_ = true;
  return host::replaceFileContents(linux_, "") == 0 ? 1 : 0;
}

int DSetupOptBackup::importFrom(const std::u16string& source) {
  std::string from;
  if (linux_.empty() || !linuxOf(source, &from)) {
    qsMessageBoxMsg(kMsgCannotCopy, QS_BOX_ERROR, nullptr);
    return 0;
  }
  struct stat a, b;
  host::FileSystem& fs = host::fileSystem();
  // Names alone do not settle it: a hard link has another name but the same device and inode.
  // Importing a file onto itself is refused.
  if (from == linux_ || (fs.stat(from, &a) == 0 && fs.stat(linux_, &b) == 0 && a.st_dev == b.st_dev &&
                         a.st_ino == b.st_ino)) {
    qsMessageBoxMsg(kMsgCopyTarget, QS_BOX_ERROR, nullptr);
    return 0;
  }
  // The source is read completely before the target is touched, so an unreadable source leaves
  // file and flag as they were.
  std::string bytes;
  if (host::readFile(from, &bytes) != 0) {
    qsMessageBoxMsg(kMsgCannotCopy, QS_BOX_ERROR, nullptr);
    return 0;
  }
  changed_ = true;
  if (host::replaceFileContents(linux_, bytes) != 0) {
    qsMessageBoxMsg(kMsgCopyTarget, QS_BOX_ERROR, nullptr);
    return 0;
  }
  return 1;
}

int DSetupOptBackup::restore() {
  if (!changed_) return 1;
  uint32_t rc;
  if (existed_) {
    rc = host::replaceFileContents(linux_, bytes_);
  } else {
    rc = host::fileSystem().remove(linux_);
    // A file that is already gone is the state wanted here, so it counts as restored.
    if (rc == host::kErrFileNotFound) rc = 0;
  }
  if (rc != 0) return 0;
  changed_ = false;
  return 1;
}

// Restoring one object at a time, a file under a temporary name that
// becomes its real name when it is whole.
#include "fileio/object_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib_extras.h"
#include "fileio/links/restored_links.h"
#include "fileio/names/file_spec.h"
#include "fileio/stream/fio_stream.h"
#include "fileio/stream/hl_open.h"
#include "fileio/stream/restore_target.h"
#include "fileio/stream/restore_temp_name.h"
#include "host/beneath_dir.h"
#include "host/file_system.h"
#include "host/volumes.h"
#include "host/win_error.h"

namespace {

std::atomic<uint32_t> gTempCount{0};

// A system error of the final steps as a return code.
int rcOf(uint32_t err) {
  switch (err) {
    case 0: return RC_OK;
    case host::kErrDiskFull: return RC_DISK_FULL;
    case host::kErrAccessDenied: return RC_ACCESS_DENIED;
    case host::kErrFileNotFound: return RC_FILE_NOT_FOUND;
    default: return RC_SYSTEM_ERROR;
  }
}

std::string parentOf(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string(".") : cut == 0 ? std::string("/") : path.substr(0, cut);
}

}  // namespace

fioObjectSink::fioObjectSink(std::u16string fsName)
    : fs_(std::move(fsName)), ownHeld_(std::make_unique<fioHeldDir>()), held_(ownHeld_.get()) {}

fioObjectSink::fioObjectSink(const fileSpec* base)
    : fs_(base != nullptr && base->fs != nullptr ? base->fs : u""),
      base_(base != nullptr ? fmFileSpecDup(base) : nullptr),
      from_(base_),
      ownHeld_(std::make_unique<fioHeldDir>()),
      held_(ownHeld_.get()) {}

fioObjectSink::fioObjectSink(const fileSpec* base, fioHeldDir* held)
    : fs_(base != nullptr && base->fs != nullptr ? base->fs : u""),
      from_(base),
      ownHeld_(held == nullptr ? std::make_unique<fioHeldDir>() : nullptr),
      held_(held != nullptr ? held : ownHeld_.get()) {}

fioObjectSink::~fioObjectSink() {
  abandon();
  if (base_ != nullptr) fmDeleteFileSpec(base_);
}

host::BeneathDir* fioObjectSink::heldEntry(const std::u16string& name, std::string* leaf) const {
  host::BeneathDir* dir = nullptr;
  return fioHeldTargetOf(fs_.c_str(), name.c_str(), &dir, leaf) ? dir : nullptr;
}

uint32_t fioObjectSink::statReal(struct stat* st, bool afterChecks) const {
  std::string leaf;
  if (host::BeneathDir* dir = heldEntry(realName_, &leaf)) {
    if (afterChecks && fioTakeHeldAbsent(dir, leaf)) return host::kErrFileNotFound;
    return dir->statEntry(leaf, st);
  }
  return host::fileSystem().lstat(realPath_, st);
}

// The temporary name becomes the real one, in the held directory when the
// two are there (they always are together).
uint32_t fioObjectSink::renameToReal() {
  std::string from, to;
  host::BeneathDir* dir = heldEntry(tempName_, &from);
  if (dir != nullptr && heldEntry(realName_, &to) == dir) return dir->renameEntry(from, to, true);
  return host::fileSystem().rename(tempPath_, realPath_, true);
}

bool fioObjectSink::tempStillThere() const {
  struct stat st {};
  std::string leaf;
  if (host::BeneathDir* dir = heldEntry(tempName_, &leaf)) return dir->statEntry(leaf, &st) == 0;
  return host::fileSystem().lstat(tempPath_, &st) == 0;
}

void fioObjectSink::removeTemp() {
  std::string leaf;
  if (host::BeneathDir* dir = heldEntry(tempName_, &leaf)) {
    (void)dir->removeEntry(leaf);
    return;
  }
  (void)host::fileSystem().remove(tempPath_);
}


// The first file restored into a directory (by the restore that holds
// held_) clears what killed restores left there.
void fioObjectSink::removeDeadTemps() {
  const std::string parent = parentOf(tempPath_);
  if (!held_->firstTimeIn(parent)) return;
  std::string leaf;
  fioRemoveDeadRestoreTemps(heldEntry(tempName_, &leaf), parent);
}

void fioObjectSink::release() {
  if (spec_ != nullptr) fmDeleteFileSpec(spec_);
  spec_ = nullptr;
  handle_ = nullptr;
  tempPath_.clear();
  realPath_.clear();
  realName_.clear();
  tempName_.clear();
  realLl_.clear();
  replacing_ = false;
  linked_ = false;
}

int fioObjectSink::begin(const std::u16string& hl, const std::u16string& ll, const Attrib& attrib) {
  const bool file = (attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_FILE;
  // A directory may be the file space's root (hl empty, ll the delimiter).
  const bool root = !file && hl.empty() && ll == u"\\";
  if (handle_ != nullptr || linked_ || (!root && ll.size() < 2) || ll.empty() || ll[0] != u'\\') return RC_INVALID_PARM;
  fioHeldDirScope scope(held_);
  attrib_ = attrib;
  std::u16string name = ll;
  if (file) {
    // Of a bounded length: any name the file system takes has room for its
    // temporary one.
    name = u"\\" + fioRestoreTempName(std::u16string_view(ll).substr(1), static_cast<uint32_t>(getpid()),
                                        ++gTempCount);
    realName_ = fs_ + hl + ll;
    realLl_ = ll;
    tempName_ = fs_ + hl + name;
    if (host::clientPathToLinux(realName_, &realPath_) != 0 ||
        host::clientPathToLinux(tempName_, &tempPath_) != 0) {
      release();
      return RC_INVALID_PARM;
    }
    removeDeadTemps();
    struct stat there {};
    replacing_ = statReal(&there, true) == 0;
    if (linkToRestored(attrib, replacing_ ? &there : nullptr)) return RC_OK;
  }
  // A record made from the file-space name alone would lose what parsing
  // it found (the drive behind a share name): the base's is kept.
  if (from_ != nullptr) {
    spec_ = fmFileSpecDup(from_);
    if (spec_ != nullptr && (fmSetHl(spec_, hl.c_str()) != RC_OK || fmSetLl(spec_, name.c_str()) != RC_OK)) {
      fmDeleteFileSpec(spec_);
      spec_ = nullptr;
    }
  } else {
    spec_ = fmNewFileSpec(fs_.c_str(), hl.c_str(), name.c_str());
  }
  if (spec_ == nullptr) {
    release();
    return RC_NO_MEMORY;
  }
  Attrib record = attrib;
  fioHandle* h = nullptr;
  // The temporary name is the sink's own: nothing has it.
  const int rc = fioOpen(spec_, &record, FIO_OPEN_RESTORE_REPLACE, file ? FIO_OPEN_VALUE_FRESH_NAME : 0, &h);
  if (rc != RC_OK) {
    if (!tempPath_.empty()) removeTemp();
    release();
    return rc;
  }
  handle_ = h;
  return RC_OK;
}

bool fioObjectSink::linkToRestored(const Attrib& attrib, const struct stat* there) {
  fioRestoredLink file;
  if (!fioFindRestoredLink(realPath_, &file)) return false;
  if (file.size != attrib.fileSize || file.mtime != attrib.dep.ftLastWriteTime) {
    TRACE(TR_FIOATTRIBS, "fioObjectSink: %s is another version than %s: restored as a file of its own\n",
          realPath_.c_str(), file.file.c_str());
    return false;
  }
  if (there != nullptr && static_cast<uint64_t>(there->st_dev) == file.device &&
      static_cast<uint64_t>(there->st_ino) == file.inode) {
    tempPath_.clear();  // the name already is that file
  } else if (const uint32_t err = host::fileSystem().link(file.file, tempPath_)) {
    TRACE(TR_FIOATTRIBS, "fioObjectSink: %s not linked to %s (error %u): restored as a copy\n",
          realPath_.c_str(), file.file.c_str(), err);
    return false;
  }
  linked_ = true;
  return true;
}

void fioObjectSink::requireCheck() {
  if (handle_ != nullptr) fioRequireCheck(handle_);
}

int fioObjectSink::write(const uint8_t* data, uint32_t length) {
  if (linked_) return RC_OK;  // the data is the restored file's
  if (handle_ == nullptr) return RC_INVALID_PARM;
  fioHeldDirScope scope(held_);
  uint32_t took = 0;
  const int rc = fioWrite(handle_, data, length, &took);
  if (rc != RC_OK) abandon();
  return rc;
}

int fioObjectSink::finish() {
  fioHeldDirScope scope(held_);
  if (linked_) return finishLink();
  if (handle_ == nullptr) return RC_INVALID_PARM;
  if (!tempPath_.empty() && fioParksHardLinks(handle_)) {
    // An earlier name of this file may have been restored meanwhile: it
    // is finished first, and this name becomes one more of it if it gave
    // it (as begin would have, had it been finished before).
    if (beforeLinked_) beforeLinked_();
    fioRestoredLink earlier;
    if (fioFindRestoredLink(realPath_, &earlier) && earlier.size == attrib_.fileSize &&
        earlier.mtime == attrib_.dep.ftLastWriteTime) {
      struct stat there {};
      const bool isIt = statReal(&there) == 0 && static_cast<uint64_t>(there.st_dev) == earlier.device &&
                        static_cast<uint64_t>(there.st_ino) == earlier.inode;
      // The link is made beside the name before this copy is let go: where
      // it cannot be made, the copy is finished as any file.
      const std::string linkPath = tempPath_ + "l";
      if (isIt || host::fileSystem().link(earlier.file, linkPath) == 0) {
        fioHandle* dropped = handle_;
        handle_ = nullptr;
        (void)fioAbandon(dropped);
        removeTemp();
        tempPath_ = isIt ? std::string() : linkPath;
        tempName_.push_back(u'l');
        linked_ = true;
        return finishLink();
      }
    }
  }
  fioHardLinkRecord* links = nullptr;
  int rc = fioCloseKeepingHardLinks(handle_, &links);
  handle_ = nullptr;
  if (rc == RC_OK && !tempPath_.empty()) {
    // A replacement's content reaches the disk before the name does. A
    // symbolic link is not followed (its target may not be there yet): it
    // has no content of its own to sync.
    struct stat st {};
    uint32_t err = replacing_ ? host::fileSystem().lstat(tempPath_, &st) : 0;
    if (err == 0 && replacing_ && !S_ISLNK(st.st_mode)) {
      std::unique_ptr<host::File> f;
      err = host::fileSystem().open(tempPath_, host::kOpenRead, 0, &f);
      if (err == 0) err = f->sync();
    }
    if (err == 0) err = renameToReal();
    if (err == 0) {
      if (replacing_) (void)host::fileSystem().syncDir(parentOf(realPath_));
      tempPath_.clear();
    } else {
      TRACE(TR_FIOATTRIBS, "fioObjectSink: %s not given its name, error %u\n", realPath_.c_str(), err);
      rc = rcOf(err);
    }
  }
  if (!tempPath_.empty()) removeTemp();
  if (rc == RC_OK) makeLinks(links);
  fioFreeHardLinkRecord(links);
  release();
  return rc;
}

// The other names of the file, now whole under its real name. A name
// that cannot be made is reported by the walk; the file itself is
// restored, and the names that travel as objects of their own still come.
void fioObjectSink::makeLinks(fioHardLinkRecord* links) {
  if (links == nullptr || spec_ == nullptr) return;
  if (!realLl_.empty() && fmSetLl(spec_, realLl_.c_str()) != RC_OK) return;
  if (const int rc = fioCreateParkedHardLinks(spec_, links, &attrib_)) {
    TRACE(TR_FIOATTRIBS, "fioObjectSink: the other names of %s ended with rc %d\n", realPath_.c_str(), rc);
  }
}

// The name given to the restored file: the link made beside it takes the
// real name, the file already under it keeps it.
int fioObjectSink::finishLink() {
  uint32_t err = 0;
  if (!tempPath_.empty()) {
    err = renameToReal();
    // Where the real name became this very file meanwhile (the first name
    // of the group, finished on another writer, made it), the rename
    // changes nothing and keeps both names: the temporary one goes.
    if (err == 0 && tempStillThere()) removeTemp();
    if (err == 0 && replacing_) (void)host::fileSystem().syncDir(parentOf(realPath_));
    if (err == 0) tempPath_.clear();
    else TRACE(TR_FIOATTRIBS, "fioObjectSink: %s not given its name, error %u\n", realPath_.c_str(), err);
  }
  if (!tempPath_.empty()) removeTemp();
  release();
  return rcOf(err);
}

void fioObjectSink::abandon() {
  fioHeldDirScope scope(held_);
  // Nothing of an unfinished object is finished: no times, no security,
  // no other names given to it.
  if (handle_ != nullptr) (void)fioAbandon(handle_);
  handle_ = nullptr;
  if (!tempPath_.empty()) removeTemp();
  release();
}

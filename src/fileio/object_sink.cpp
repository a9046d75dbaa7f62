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
#include "fileio/ops/dir_path.h"
#include "fileio/stream/fio_stream.h"
#include "fileio/stream/hl_open.h"
#include "fileio/stream/restore_target.h"
#include "fileio/stream/restore_temp_name.h"
#include "host/beneath_dir.h"
#include "host/file_system.h"
#include "host/name_mapping.h"
#include "host/threads.h"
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

std::u16string text16(const qsChar* s) { return s == nullptr ? std::u16string() : std::u16string(s); }

// The last name of a client name and whether it is one plain name: no
// "/" (a delimiter outside the long forms), neither "." nor "..".
bool plainLeafOf(const std::u16string& name, std::u16string_view* leaf) {
  const size_t cut = name.find_last_of(u'\\');
  if (cut == std::u16string::npos) return false;
  *leaf = std::u16string_view(name).substr(cut + 1);
  return !leaf->empty() && *leaf != u"." && *leaf != u".." && leaf->find(u'/') == std::u16string_view::npos;
}

// A name the file layer is answered the sink's path of: none taken as a
// Linux path, which the file layer translates its own way.
const std::u16string* knownName(const std::u16string& name) {
  return host::isLinuxPathName(name) ? nullptr : &name;
}

}  // namespace

// Every call of an object works through the held directory, and the file
// layer is answered the object's paths instead of translating its names.
struct fioObjectSink::Scope {
  explicit Scope(const fioObjectSink* s)
      : held(s->held_),
        known(knownName(s->realName_.empty() ? s->targetName_ : s->realName_),
              s->realName_.empty() ? &s->targetPath_ : &s->realPath_, knownName(s->tempName_), &s->tempPath_) {}
  fioHeldDirScope held;
  host::KnownPaths known;
};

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

host::BeneathDir* fioObjectSink::heldEntry(const std::string& path, std::string* leaf) const {
  host::BeneathDir* dir = nullptr;
  return fioHeldTargetOfPath(fs_.c_str(), path, &dir, leaf) ? dir : nullptr;
}

int fioObjectSink::makeDirectory(fileSpec* dest) { return fioMkDirPath(dest, nullptr); }

bool fioObjectSink::linkAtName(fileSpec* dest) {
  const qsChar* access = fmGetAccessFullName(dest);
  fioRestoreTarget target;
  struct stat there {};
  return access != nullptr && fioOpenRestoreTarget(dest, access, &target) == 0 &&
         target.dir->statEntry(target.name, &there) == 0 && S_ISLNK(there.st_mode);
}

uint32_t fioObjectSink::removeLinkAtName(fileSpec* dest) {
  const qsChar* access = fmGetAccessFullName(dest);
  fioRestoreTarget target;
  struct stat there {};
  if (access == nullptr || fioOpenRestoreTarget(dest, access, &target) != 0 ||
      target.dir->statEntry(target.name, &there) != 0 || !S_ISLNK(there.st_mode))
    return host::kErrFileNotFound;
  return target.dir->removeEntry(target.name);
}

int fioObjectSink::setNormalAttributes(fileSpec* dest) { return fioSetNormalAttrib(dest); }

bool fioObjectSink::nameExists(fileSpec* dest) { return fioCheckFileAccess(dest, FIO_ACCESS_EXIST) == RC_OK; }

int fioObjectSink::checkWritable(fileSpec* dest) { return fioCheckFileAccess(dest, FIO_ACCESS_WRITE); }

void fioObjectSink::target(fileSpec* dest) {
  target_ = dest;
  targetName_.clear();
  targetPath_.clear();
  if (dest == nullptr) return;
  fmResolveFsName(dest);
  const qsChar* access = fmGetAccessFullName(dest);
  if (access == nullptr) return;
  targetName_ = access;
  if (host::clientPathToLinux(targetName_, &targetPath_) != 0 || host::isLinuxPathName(targetName_)) {
    // Left to the file layer, which translates such a name its own way.
    targetPath_.clear();
  }
  Scope scope(this);
  (void)fioHoldTargetDir(dest, access);
}

bool fioObjectSink::targetIsRestoredLink() const {
  return fioRestoredLinksNoted() && !targetPath_.empty() && fioIsRestoreMadeLink(targetPath_);
}

bool fioObjectSink::targetExists() {
  if (target_ == nullptr) return false;
  Scope scope(this);
  return fioCheckFileAccess(target_, FIO_ACCESS_EXIST) == 0;
}

int fioObjectSink::checkTargetWritable(bool clearReadOnly) {
  if (target_ == nullptr) return RC_INVALID_PARM;
  Scope scope(this);
  int rc = fioCheckFileAccess(target_, FIO_ACCESS_WRITE);
  if (rc == RC_ACCESS_DENIED_ALT) rc = RC_ACCESS_DENIED;
  if (rc == RC_ACCESS_DENIED && clearReadOnly) rc = fioSetNormalAttrib(target_) == 0 ? 0 : RC_ACCESS_DENIED;
  return rc;
}

uint32_t fioObjectSink::statReal(struct stat* st, bool afterChecks) const {
  std::string leaf;
  if (host::BeneathDir* dir = heldEntry(realPath_, &leaf)) {
    if (afterChecks && fioTakeHeldAbsent(dir, leaf)) return host::kErrFileNotFound;
    return dir->statEntry(leaf, st);
  }
  return host::fileSystem().lstat(realPath_, st);
}

// The temporary name becomes the real one, in the held directory when the
// two are there (they always are together).
uint32_t fioObjectSink::renameToReal() {
  std::string from, to;
  host::BeneathDir* dir = heldEntry(tempPath_, &from);
  if (dir != nullptr && heldEntry(realPath_, &to) == dir) return dir->renameEntry(from, to, true);
  return host::fileSystem().rename(tempPath_, realPath_, true);
}

bool fioObjectSink::tempStillThere() const {
  struct stat st {};
  std::string leaf;
  if (host::BeneathDir* dir = heldEntry(tempPath_, &leaf)) return dir->statEntry(leaf, &st) == 0;
  return host::fileSystem().lstat(tempPath_, &st) == 0;
}

void fioObjectSink::removeTemp() {
  std::string leaf;
  if (host::BeneathDir* dir = heldEntry(tempPath_, &leaf)) {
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
  fioRemoveDeadRestoreTemps(heldEntry(tempPath_, &leaf), parent);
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

int fioObjectSink::pathsOfNames() {
  if (!targetPath_.empty() && realName_ == targetName_) {
    realPath_ = targetPath_;
  } else if (host::clientPathToLinux(realName_, &realPath_) != 0) {
    return RC_INVALID_PARM;
  }
  // The temporary name lies beside the real one: its path is the real
  // one's directory and its own last name, where both names are plain
  // names of one directory and the real path ends in the real name.
  std::u16string_view realLeaf, tempLeaf;
  if (!host::isLinuxPathName(realName_) && plainLeafOf(realName_, &realLeaf) && plainLeafOf(tempName_, &tempLeaf) &&
      realName_.compare(0, realName_.size() - realLeaf.size(), tempName_, 0, tempName_.size() - tempLeaf.size()) == 0) {
    const std::string linuxLeaf = host::clientToLinuxName(realLeaf);
    const size_t cut = realPath_.size() - linuxLeaf.size();
    if (realPath_.size() > linuxLeaf.size() && realPath_[cut - 1] == '/' && realPath_.compare(cut, std::string::npos, linuxLeaf) == 0) {
      tempPath_.assign(realPath_, 0, cut);
      host::appendLinuxName(tempLeaf, &tempPath_);
      return RC_OK;
    }
  }
  return host::clientPathToLinux(tempName_, &tempPath_) == 0 ? RC_OK : RC_INVALID_PARM;
}

int fioObjectSink::begin(const std::u16string& hl, const std::u16string& ll, const Attrib& attrib) {
  const bool file = (attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_FILE;
  // A directory may be the file space's root (hl empty, ll the delimiter).
  const bool root = !file && hl.empty() && ll == u"\\";
  if (handle_ != nullptr || linked_ || (!root && ll.size() < 2) || ll.empty() || ll[0] != u'\\') return RC_INVALID_PARM;
  Scope scope(this);
  attrib_ = attrib;
  // A record made from the file-space name alone would lose what parsing
  // it found (the drive behind a share name): the base's is kept.
  if (from_ != nullptr) {
    spec_ = fmFileSpecDup(from_);
    if (spec_ != nullptr && (fmSetHl(spec_, hl.c_str()) != RC_OK || fmSetLl(spec_, ll.c_str()) != RC_OK)) {
      fmDeleteFileSpec(spec_);
      spec_ = nullptr;
    }
  } else {
    spec_ = fmNewFileSpec(fs_.c_str(), hl.c_str(), ll.c_str());
  }
  if (spec_ == nullptr) {
    release();
    return RC_NO_MEMORY;
  }
  if (file) {
    // Of a bounded length: any name the file system takes has room for its
    // temporary one. The names are the file layer's, as it reaches them.
    const std::u16string name =
        u"\\" + fioRestoreTempName(std::u16string_view(ll).substr(1), host::currentProcessId(), ++gTempCount);
    realLl_ = ll;
    realName_ = text16(fmGetAccessFullName(spec_));
    if (fmSetLl(spec_, name.c_str()) != RC_OK) {
      release();
      return RC_NO_MEMORY;
    }
    tempName_ = text16(fmGetAccessFullName(spec_));
    if (realName_.empty() || tempName_.empty() || pathsOfNames() != RC_OK) {
      release();
      return RC_INVALID_PARM;
    }
    removeDeadTemps();
    struct stat there {};
    replacing_ = statReal(&there, true) == 0;
    if (linkToRestored(attrib, replacing_ ? &there : nullptr)) return RC_OK;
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
  Scope scope(this);
  uint32_t took = 0;
  const int rc = fioWrite(handle_, data, length, &took);
  if (rc != RC_OK) abandon();
  return rc;
}

int fioObjectSink::finish() {
  Scope scope(this);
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
  Scope scope(this);
  // Nothing of an unfinished object is finished: no times, no security,
  // no other names given to it.
  if (handle_ != nullptr) (void)fioAbandon(handle_);
  handle_ = nullptr;
  if (!tempPath_.empty()) removeTemp();
  release();
}

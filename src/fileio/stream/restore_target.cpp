// The directory and name a restore writes an object through (restore_target.h).
#include "fileio/stream/restore_target.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/file_system.h"
#include "host/posix_acl.h"
#include "host/win_error.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

struct fioHeldDir::State {
  std::u16string fsName;  // the file space whose root rootPath is
  std::string rootPath;
  std::string relative;  // the held directory below rootPath
  std::shared_ptr<host::BeneathDir> dir;
  // Where the system says rootPath's directory is (rootWhereOf names the
  // root it is of), and so where dir is while it stays in place ("": not
  // known, dir is let go between objects).
  std::string rootWhere, rootWhereOf, dirWhere;
  // dir has no default access list (1), has one or could not be asked (0),
  // not asked yet (-1); aclWrites: host::defaultAclWrites() before it was.
  int noDefaultAcl = -1;
  uint64_t aclWrites = 0;
  void forgetDir() {
    dir.reset();
    relative.clear();
    dirWhere.clear();
    noDefaultAcl = -1;
  }
  // The Linux paths of the last client names asked for (an object's calls
  // name the same few names again and again: its own and its temporary
  // name, each also in the long form).
  static constexpr size_t kNames = 8;
  std::u16string names[kNames];
  uint64_t hashes[kNames] = {};  // of names[i] (nameHash)
  std::string paths[kNames];
  size_t nextName = 0;
  // The name of dir an object's checks just found absent, for the sink's
  // look at it that follows (absentIn null when none).
  const host::BeneathDir* absentIn = nullptr;
  std::string absentLeaf;
  void forgetAbsent() {
    absentIn = nullptr;
    absentLeaf.clear();
  }
};

struct fioHeldDirAccess {
  static fioHeldDir::State& of(fioHeldDir* h) { return *h->state_; }
};

fioHeldDir::fioHeldDir() : state_(std::make_unique<State>()) {}
fioHeldDir::~fioHeldDir() = default;

void fioHeldDir::release() {
  state_->forgetDir();
  state_->forgetAbsent();
}

void fioHeldDir::keepIfInPlace() {
  State& h = *state_;
  if (h.dir == nullptr) return;
  std::string now;
  if (h.dirWhere.empty() || h.dir->currentPath(&now) != 0 || now != h.dirWhere) release();
}

bool fioHeldDir::firstTimeIn(const std::string& directory) {
  if (met_.size() >= kFirstsKept) met_.clear();
  return met_.insert(directory).second;
}

namespace {

thread_local fioHeldDir* tHeld = nullptr;

// A held directory lent to one caller: its calls go to the held one, which
// lives on while the loan does even when another takes its place.
class LentDir : public host::BeneathDir {
 public:
  explicit LentDir(std::shared_ptr<host::BeneathDir> dir) : dir_(std::move(dir)) {}
  const std::string& path() const override { return dir_->path(); }
  uint32_t statEntry(const std::string& name, struct stat* st) override { return dir_->statEntry(name, st); }
  uint32_t openEntry(const std::string& name, uint32_t flags, unsigned mode,
                     std::unique_ptr<host::File>* out) override {
    return dir_->openEntry(name, flags, mode, out);
  }
  uint32_t openSubdir(const std::string& name, std::unique_ptr<host::BeneathDir>* out) override {
    return dir_->openSubdir(name, out);
  }
  uint32_t makeDir(const std::string& name, unsigned mode) override { return dir_->makeDir(name, mode); }
  uint32_t removeEntry(const std::string& name) override { return dir_->removeEntry(name); }
  uint32_t removeDirEntry(const std::string& name) override { return dir_->removeDirEntry(name); }
  uint32_t renameEntry(const std::string& from, const std::string& to, bool replace) override {
    return dir_->renameEntry(from, to, replace);
  }
  uint32_t symlinkEntry(const std::string& target, const std::string& name) override {
    return dir_->symlinkEntry(target, name);
  }
  uint32_t readEntryLink(const std::string& name, std::string* target) override {
    return dir_->readEntryLink(name, target);
  }
  uint32_t linkEntry(const host::EntryPin& existing, const std::string& name) override {
    return dir_->linkEntry(existing, name);
  }
  uint32_t chmodEntry(const std::string& name, unsigned mode) override { return dir_->chmodEntry(name, mode); }
  uint32_t chownEntry(const std::string& name, int64_t uid, int64_t gid) override {
    return dir_->chownEntry(name, uid, gid);
  }
  uint32_t setEntryTimes(const std::string& name, int64_t accessNs, int64_t modifyNs) override {
    return dir_->setEntryTimes(name, accessNs, modifyNs);
  }
  uint32_t getEntryXattr(const std::string& name, const std::string& attr, std::string* value) override {
    return dir_->getEntryXattr(name, attr, value);
  }
  uint32_t setEntryXattr(const std::string& name, const std::string& attr, const std::string& value) override {
    return dir_->setEntryXattr(name, attr, value);
  }
  uint32_t removeEntryXattr(const std::string& name, const std::string& attr) override {
    return dir_->removeEntryXattr(name, attr);
  }
  uint32_t listEntryXattr(const std::string& name, std::vector<std::string>* names) override {
    return dir_->listEntryXattr(name, names);
  }
  uint32_t pinEntry(const std::string& name, host::EntryPin* out) override { return dir_->pinEntry(name, out); }
  uint32_t currentPath(std::string* where) override { return dir_->currentPath(where); }
  const host::BeneathDir* lent() const { return dir_.get(); }

 private:
  std::shared_ptr<host::BeneathDir> dir_;
};

// A name's length and a hash of it, in one pass.
uint64_t nameHash(const qsChar* name, size_t* length) {
  uint64_t h = 14695981039346656037ull;
  const qsChar* p = name;
  for (; *p != 0; ++p) h = (h ^ *p) * 1099511628211ull;
  *length = static_cast<size_t>(p - name);
  return h;
}

// ucLinuxPath, through the held directory's memory of the last names.
uint32_t linuxPathOf(const qsChar* name, std::string* path) {
  if (tHeld == nullptr) return ucLinuxPath(name, path);
  fioHeldDir::State& h = fioHeldDirAccess::of(tHeld);
  size_t length = 0;
  const uint64_t hash = nameHash(name, &length);
  for (size_t i = 0; i < fioHeldDir::State::kNames; ++i) {
    const std::u16string& n = h.names[i];
    if (h.hashes[i] == hash && n.size() == length && length != 0 &&
        std::memcmp(n.data(), name, length * sizeof(qsChar)) == 0) {
      *path = h.paths[i];
      return 0;
    }
  }
  if (uint32_t rc = ucLinuxPath(name, path)) return rc;
  const size_t at = h.nextName;
  h.nextName = (at + 1) % fioHeldDir::State::kNames;
  h.names[at].assign(name, length);
  h.hashes[at] = hash;
  h.paths[at] = *path;
  return 0;
}

// The Linux path of the file space fs's root; the held directory's state
// keeps the last one made.
uint32_t rootOf(const qsChar* fs, std::string* rootPath) {
  if (fs == nullptr) fs = u"";
  if (tHeld != nullptr) {
    fioHeldDir::State& h = fioHeldDirAccess::of(tHeld);
    if (!h.rootPath.empty() && h.fsName == fs) {
      *rootPath = h.rootPath;
      return 0;
    }
    if (uint32_t rc = ucLinuxPath((std::u16string(fs) + u"\\").c_str(), rootPath)) return rc;
    if (h.fsName != fs) h.forgetDir();
    h.fsName = fs;
    h.rootPath = *rootPath;
    return 0;
  }
  return ucLinuxPath((std::u16string(fs) + u"\\").c_str(), rootPath);
}

// The directory part and the last name of relative ("" and "." for the
// root itself).
void splitRelative(const std::string& relative, std::string* dir, std::string* leaf) {
  dir->clear();
  *leaf = ".";
  if (relative.empty()) return;
  const size_t slash = relative.find_last_of('/');
  // Into the callers' buffers, reused from one object to the next.
  if (slash == std::string::npos) {
    leaf->assign(relative);
  } else {
    dir->assign(relative, 0, slash);
    leaf->assign(relative, slash + 1);
  }
}

}  // namespace

fioHeldDirScope::fioHeldDirScope(fioHeldDir* held) : previous_(tHeld) { tHeld = held; }
fioHeldDirScope::~fioHeldDirScope() { tHeld = previous_; }

namespace {

uint32_t relativeToRoot(const qsChar* fs, const std::string& path, std::string* rootPath,
                        std::string* relative) {
  if (uint32_t rc = rootOf(fs, rootPath)) return rc;
  std::string_view base = *rootPath;
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (path.compare(0, base.size(), base) != 0) return host::kErrInvalidParameter;
  if (base == "/") {
    relative->assign(path, 1);
  } else if (path.size() == base.size()) {
    relative->clear();
  } else if (path[base.size()] == '/') {
    relative->assign(path, base.size() + 1);
  } else {
    return host::kErrInvalidParameter;
  }
  while (!relative->empty() && relative->back() == '/') relative->pop_back();
  return 0;
}

// Where the directory relative below root is while it stays in place: the
// root's place as the system gives it (asked once for each root) and the
// relative path below it; "" when the root's place cannot be told.
std::string whereBelow(fioHeldDir::State* h, const std::string& root, const std::string& relative) {
  if (h->rootWhereOf != root) {
    h->rootWhere.clear();
    h->rootWhereOf = root;
    std::unique_ptr<host::BeneathDir> top;
    if (host::fileSystem().openBeneath(root, "", &top) != 0 || top->currentPath(&h->rootWhere) != 0)
      h->rootWhere.clear();
  }
  if (h->rootWhere.empty() || relative.empty()) return h->rootWhere;
  return h->rootWhere == "/" ? "/" + relative : h->rootWhere + "/" + relative;
}

}  // namespace

bool fioHeldDirHasNoDefaultAcl(const fioRestoreTarget& t) {
  if (tHeld == nullptr) return false;
  fioHeldDir::State& h = fioHeldDirAccess::of(tHeld);
  const auto* lent = dynamic_cast<const LentDir*>(t.dir.get());
  if (h.dir == nullptr || lent == nullptr || lent->lent() != h.dir.get()) return false;
  const uint64_t writes = host::defaultAclWrites();
  if (h.noDefaultAcl < 0 || h.aclWrites != writes) {
    std::string value;
    const uint32_t rc = h.dir->getEntryXattr(".", "system.posix_acl_default", &value);
    h.noDefaultAcl = rc == host::kErrNotFoundAttr || rc == host::kErrNotSupported ? 1 : 0;
    h.aclWrites = writes;
  }
  return h.noDefaultAcl == 1;
}

uint32_t fioRelativeToRoot(const fileSpec* spec, const std::string& path, std::string* rootPath,
                           std::string* relative) {
  return relativeToRoot(spec->fs, path, rootPath, relative);
}

uint32_t fioOpenTargetOf(const fileSpec* spec, const std::string& path, fioRestoreTarget* out) {
  out->dir.reset();
  out->name.clear();
  std::string root, relative;
  uint32_t err = fioRelativeToRoot(spec, path, &root, &relative);
  if (err == host::kErrInvalidParameter) {
    // A name outside its file space's root: only its own directory is the
    // root then, so the object itself is still never followed.
    TRACE(TR_FILEOPS, "fioOpenTargetOf(): '%s' does not lie below its file space's root.\n",
          path.c_str());
    return host::openParentOf(path, &out->dir, &out->name);
  }
  if (err != 0) return err;
  std::string dir, leaf;
  splitRelative(relative, &dir, &leaf);
  if (leaf == "..") return host::kErrCantResolveFilename;
  if (tHeld != nullptr) {
    fioHeldDir::State& h = fioHeldDirAccess::of(tHeld);
    if (h.dir == nullptr || h.relative != dir) {
      std::unique_ptr<host::BeneathDir> opened;
      if ((err = host::fileSystem().openBeneath(root, dir, &opened))) return err;
      h.forgetDir();
      h.dir = std::shared_ptr<host::BeneathDir>(std::move(opened));
      h.relative = dir;
      h.dirWhere = whereBelow(&h, root, dir);
      h.forgetAbsent();
    }
    out->dir = std::make_unique<LentDir>(h.dir);
    out->name = leaf;
    return 0;
  }
  if ((err = host::fileSystem().openBeneath(root, dir, &out->dir))) return err;
  out->name = leaf;
  return 0;
}

bool fioHoldTargetDir(const fileSpec* spec, const qsChar* name) {
  if (tHeld == nullptr || spec == nullptr || name == nullptr) return false;
  fioHeldDirAccess::of(tHeld).forgetAbsent();
  std::string path;
  if (linuxPathOf(name, &path) != 0) return false;
  // Held when the name lies below its root; one outside it has its own
  // directory opened and let go again.
  fioRestoreTarget target;
  return fioOpenTargetOf(spec, path, &target) == 0;
}

bool fioHeldTargetOf(const qsChar* fsName, const qsChar* name, host::BeneathDir** dir,
                     std::string* leaf) {
  if (tHeld == nullptr || name == nullptr) return false;
  fioHeldDir::State& h = fioHeldDirAccess::of(tHeld);
  if (h.dir == nullptr) return false;
  // Asked several times for each object: the thread's buffer is reused.
  thread_local std::string path;
  if (linuxPathOf(name, &path) != 0) return false;
  return fioHeldTargetOfPath(fsName, path, dir, leaf);
}

bool fioHeldTargetOfPath(const qsChar* fsName, const std::string& path, host::BeneathDir** dir,
                         std::string* leaf) {
  if (tHeld == nullptr) return false;
  fioHeldDir::State& h = fioHeldDirAccess::of(tHeld);
  if (h.dir == nullptr) return false;
  thread_local std::string root, relative, dirPart;
  if (relativeToRoot(fsName, path, &root, &relative) != 0) return false;
  splitRelative(relative, &dirPart, leaf);
  if (h.dir == nullptr || dirPart != h.relative || *leaf == ".." || *leaf == ".") return false;
  *dir = h.dir.get();
  return true;
}

void fioNoteHeldAbsent(const host::BeneathDir* dir, const std::string& leaf) {
  if (tHeld == nullptr) return;
  fioHeldDir::State& h = fioHeldDirAccess::of(tHeld);
  if (dir == nullptr || dir != h.dir.get()) return;
  h.absentIn = dir;
  h.absentLeaf = leaf;
}

bool fioTakeHeldAbsent(const host::BeneathDir* dir, const std::string& leaf) {
  if (tHeld == nullptr) return false;
  fioHeldDir::State& h = fioHeldDirAccess::of(tHeld);
  const bool known = dir != nullptr && h.absentIn == dir && h.dir.get() == dir && h.absentLeaf == leaf;
  h.forgetAbsent();
  return known;
}

int fioOpenRestoreTarget(const fileSpec* spec, const qsChar* name, fioRestoreTarget* out) {
  out->dir.reset();
  out->name.clear();
  if (spec == nullptr || name == nullptr) return RC_INVALID_PARM;
  const int alias = spec->bUseVolAlias ? 1 : 0;
  std::string path;
  uint32_t err = linuxPathOf(name, &path);
  if (err == 0) err = fioOpenTargetOf(spec, path, out);
  if (err == host::kErrCantResolveFilename) {
    out->dir.reset();
    TRLOGW(TR_FILEOPS, u"'%s' lies below a symbolic link; not restored through it.\n", name);
    return RC_ACCESS_DENIED;
  }
  return err == 0 ? RC_OK : TransWin32RC(err, u"fioOpenRestoreTarget()", alias);
}

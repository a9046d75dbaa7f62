/*
 * Puts a layer over a real or other file system that counts calls, records their paths and makes
 * chosen ones fail. FaultyFileSystem installs itself as the process's file system, and what it
 * opens comes back wrapped in a class that reports to the same object, so calls on open files and
 * directories obey the same rules as calls by path. Nearly every operation first asks check(),
 * which counts the call, runs the rules and answers an error or 0; on 0 the call goes on to the
 * wrapped object. Writes also ask allowWrite(), which can shorten them or report a full disk. The
 * wrappers keep a plain pointer to the file system, so it must outlive their use.
 */
#include "support/faulty_file_system.h"

#include <algorithm>

#include "host/beneath_dir.h"
#include "host/open_file_changes.h"

namespace qeltest {

namespace {

// Answered by the call that crashes and by later calls that would change the disk, until
// clearFaults().
constexpr uint32_t kCrashRc = host::kErrIoDevice;

// Also an OpenFileChanges, so that changes made through the open file meet the rules as well.
// inner_ is held only as a host::File, so those calls are passed on through the host:: helpers,
// which take one.
class FaultyFile : public host::File, public host::OpenFileChanges {
 public:
  // Takes ownership of inner. The path is the one used to open the file and is what rules match; a
  // later rename does not alter it.
  FaultyFile(FaultyFileSystem* fs, std::unique_ptr<host::File> inner, std::string path)
      : fs_(fs), inner_(std::move(inner)), path_(std::move(path)) {}

  uint32_t read(void* buffer, size_t size, size_t* got) override {
    *got = 0;
    // The count is zeroed before this check, so a call that fails by rule reports no bytes.
    // Reading is not a change to the disk and still works after a crash.
    if (uint32_t rc = fs_->check(FsOp::kRead, path_, false)) return rc;
    return inner_->read(buffer, size, got);
  }
  uint32_t write(const void* data, size_t size, size_t* written) override {
    *written = 0;
    if (uint32_t rc = fs_->check(FsOp::kWrite, path_, true)) return rc;
    // Two stages: a rule can fail the call outright, then allowWrite may lower the size. A
    // shortened write returns success with fewer bytes in written, as a real short write does, so
    // the caller has to loop.
    size_t allowed = size;
    if (uint32_t rc = fs_->allowWrite(path_, size, &allowed)) return rc;
    return inner_->write(data, allowed, written);
  }
  uint32_t pread(void* buffer, size_t size, uint64_t offset, size_t* got) override {
    *got = 0;
    if (uint32_t rc = fs_->check(FsOp::kRead, path_, false)) return rc;
    return inner_->pread(buffer, size, offset, got);
  }
  uint32_t pwrite(const void* data, size_t size, uint64_t offset, size_t* written) override {
    *written = 0;
    if (uint32_t rc = fs_->check(FsOp::kWrite, path_, true)) return rc;
    // Draws on the same limits as write, and counts as the same operation, so an nth write rule
    // sees both kinds in one sequence.
    size_t allowed = size;
    if (uint32_t rc = fs_->allowWrite(path_, size, &allowed)) return rc;
    return inner_->pwrite(data, allowed, offset, written);
  }
  uint32_t seek(int64_t offset, host::SeekFrom from, uint64_t* position) override {
    if (uint32_t rc = fs_->check(FsOp::kSeek, path_, false)) return rc;
    return inner_->seek(offset, from, position);
  }
  uint32_t sync() override {
    if (uint32_t rc = fs_->check(FsOp::kSync, path_, true)) return rc;
    return inner_->sync();
  }
  void startWriteback(uint64_t offset, uint64_t length) override {
    // Neither counted nor open to faults: the call has no result through which an error could be
    // reported.
    inner_->startWriteback(offset, length);
  }
  uint32_t truncate(uint64_t size) override {
    if (uint32_t rc = fs_->check(FsOp::kTruncate, path_, true)) return rc;
    return inner_->truncate(size);
  }
  uint32_t stat(struct stat* st) override {
    // An open file's stat has its own operation, kFileStat, so it does not use up the nth of a
    // rule on kStat, which covers stats by name.
    if (uint32_t rc = fs_->check(FsOp::kFileStat, path_, false)) return rc;
    return inner_->stat(st);
  }
  uint32_t lock(host::LockKind kind, bool wait) override {
    if (uint32_t rc = fs_->check(FsOp::kLock, path_, false)) return rc;
    return inner_->lock(kind, wait);
  }
  uint32_t unlock() override {
    // Unlocking counts as kLock too: in lock, unlock, lock, the second lock is call 3.
    if (uint32_t rc = fs_->check(FsOp::kLock, path_, false)) return rc;
    return inner_->unlock();
  }
  uint32_t close() override {
    // Not marked as a change to the disk, so files can still be closed without error after a
    // crash.
    uint32_t rc = fs_->check(FsOp::kClose, path_, false);
    uint32_t closed = inner_->close();  // the descriptor goes whatever the fault
    // The scripted error wins over the inner result, which is reported only when no rule fired.
    return rc ? rc : closed;
  }
  uint32_t setOpenTimes(const int64_t* accessNs, const int64_t* modifyNs) override {
    // Times, mode and owner all count as kChange, here and in the calls by path, so an nth rule
    // counts them together.
    if (uint32_t rc = fs_->check(FsOp::kChange, path_, true)) return rc;
    return host::setOpenFileTimes(inner_.get(), accessNs, modifyNs);
  }
  uint32_t setOpenXattr(const std::string& name, const std::string& value) override {
    if (uint32_t rc = fs_->check(FsOp::kXattr, path_, true)) return rc;
    return host::setOpenFileXattr(inner_.get(), name, value);
  }
  uint32_t getOpenXattr(const std::string& name, std::string* value) override {
    value->clear();
    // Reading and setting attributes share kXattr. They differ in the last argument: after a
    // crash, reading goes on and setting fails.
    if (uint32_t rc = fs_->check(FsOp::kXattr, path_, false)) return rc;
    return host::getOpenFileXattr(inner_.get(), name, value);
  }
  uint32_t setOpenMode(unsigned mode) override {
    if (uint32_t rc = fs_->check(FsOp::kChange, path_, true)) return rc;
    return host::setOpenFileMode(inner_.get(), mode);
  }
  uint32_t setOpenOwner(int64_t uid, int64_t gid) override {
    if (uint32_t rc = fs_->check(FsOp::kChange, path_, true)) return rc;
    return host::setOpenFileOwner(inner_.get(), uid, gid);
  }

 private:
  FaultyFileSystem* fs_;
  std::unique_ptr<host::File> inner_;
  std::string path_;
};

// Each step of a listing is checked against the directory's path, not the entry's, so nth for
// kDirRead says how far the listing gets before it fails.
class FaultyDirReader : public host::DirReader {
 public:
  FaultyDirReader(FaultyFileSystem* fs, std::unique_ptr<host::DirReader> inner, std::string path)
      : fs_(fs), inner_(std::move(inner)), path_(std::move(path)) {}
  uint32_t next(std::string* name) override {
    if (uint32_t rc = fs_->check(FsOp::kDirRead, path_, false)) return rc;
    return inner_->next(name);
  }

 private:
  FaultyFileSystem* fs_;
  std::unique_ptr<host::DirReader> inner_;
  std::string path_;
};

// Wraps a directory handle whose entries are looked at by name. Entry calls are checked under the
// directory's path plus the name, so a rule's path part can pick out a single entry.
class FaultyDirHandle : public host::DirHandle {
 public:
  FaultyDirHandle(FaultyFileSystem* fs, std::unique_ptr<host::DirHandle> inner, std::string path)
      : fs_(fs), inner_(std::move(inner)), path_(std::move(path)) {}
  uint32_t self(host::EntryStat* out) override {
    // Counts as kStat together with statEntry, so looking at the directory itself uses up a call
    // of an nth rule that matches its path.
    if (uint32_t rc = fs_->check(FsOp::kStat, path_, false)) return rc;
    return inner_->self(out);
  }
  uint32_t next(std::string* name) override {
    if (uint32_t rc = fs_->check(FsOp::kDirRead, path_, false)) return rc;
    return inner_->next(name);
  }
  uint32_t statEntry(const std::string& name, bool follow, host::EntryStat* out) override {
    if (uint32_t rc = fs_->check(FsOp::kStat, of(name), false)) return rc;
    return inner_->statEntry(name, follow, out);
  }
  uint32_t listEntryXattr(const std::string& name, std::vector<std::string>* names) override {
    names->clear();
    if (uint32_t rc = fs_->check(FsOp::kXattr, of(name), false)) return rc;
    return inner_->listEntryXattr(name, names);
  }
  uint32_t getEntryXattr(const std::string& name, const std::string& attr,
                         std::string* value) override {
    if (uint32_t rc = fs_->check(FsOp::kXattr, of(name), false)) return rc;
    return inner_->getEntryXattr(name, attr, value);
  }
  uint32_t readEntryLink(const std::string& name, std::string* target) override {
    if (uint32_t rc = fs_->check(FsOp::kLink, of(name), false)) return rc;
    return inner_->readEntryLink(name, target);
  }
  uint32_t openEntryDir(const std::string& name, std::unique_ptr<host::DirHandle>* out) override {
    out->reset();
    // From a handle on /d, "sub" is recorded as /d/sub but "." as /d. Without this case the path
    // would gain "/." at each reopening, and rules or recorded paths would no longer agree.
    const std::string path = name == "." ? path_ : of(name);  // "." is the directory again
    if (uint32_t rc = fs_->check(FsOp::kOpenDir, path, false)) return rc;
    std::unique_ptr<host::DirHandle> inner;
    // The inner handle is opened into a local first, so out stays empty when this fails.
    if (uint32_t rc = inner_->openEntryDir(name, &inner)) return rc;
    *out = std::make_unique<FaultyDirHandle>(fs_, std::move(inner), path);
    return 0;
  }
  std::string entryPath(const std::string& name) const override { return inner_->entryPath(name); }
  // Both must agree: a test can switch concurrent looks off, but switching them on does not grant
  // what the inner handle refuses.
  bool concurrentLooks() const override { return fs_->concurrentLooks() && inner_->concurrentLooks(); }

 private:
  std::string of(const std::string& name) const { return path_ + "/" + name; }
  FaultyFileSystem* fs_;
  std::unique_ptr<host::DirHandle> inner_;
  std::string path_;
};

// Wraps a directory reached beneath a root, with operations on its entries. It keeps no path of
// its own: of() builds each checked path from the inner directory's path().
class FaultyBeneathDir : public host::BeneathDir {
 public:
  FaultyBeneathDir(FaultyFileSystem* fs, std::unique_ptr<host::BeneathDir> inner)
      : fs_(fs), inner_(std::move(inner)) {}
  const std::string& path() const override { return inner_->path(); }
  uint32_t statEntry(const std::string& name, struct stat* st) override {
    if (uint32_t rc = fs_->check(FsOp::kStat, of(name), false)) return rc;
    return inner_->statEntry(name, st);
  }
  uint32_t openEntry(const std::string& name, uint32_t flags, unsigned mode,
                     std::unique_ptr<host::File>* out) override {
    out->reset();
    // Opening for writing alone does not count as a change, so after a crash an existing file can
    // still be opened, and the write on it then fails. Creating or truncating fails at the open.
    const bool changes = (flags & (host::kOpenCreate | host::kOpenTruncate)) != 0;
    if (uint32_t rc = fs_->check(FsOp::kOpen, of(name), changes)) return rc;
    std::unique_ptr<host::File> inner;
    if (uint32_t rc = inner_->openEntry(name, flags, mode, &inner)) return rc;
    *out = std::make_unique<FaultyFile>(fs_, std::move(inner), of(name));
    return 0;
  }
  uint32_t openSubdir(const std::string& name, std::unique_ptr<host::BeneathDir>* out) override {
    out->reset();
    // Counted as kBeneath, the operation of openBeneath, and not as kOpenDir, which is for
    // listings and directory handles.
    if (uint32_t rc = fs_->check(FsOp::kBeneath, of(name), false)) return rc;
    std::unique_ptr<host::BeneathDir> inner;
    if (uint32_t rc = inner_->openSubdir(name, &inner)) return rc;
    *out = std::make_unique<FaultyBeneathDir>(fs_, std::move(inner));
    return 0;
  }
  uint32_t makeDir(const std::string& name, unsigned mode) override {
    if (uint32_t rc = fs_->check(FsOp::kMkdir, of(name), true)) return rc;
    return inner_->makeDir(name, mode);
  }
  uint32_t removeEntry(const std::string& name) override {
    if (uint32_t rc = fs_->check(FsOp::kRemove, of(name), true)) return rc;
    return inner_->removeEntry(name);
  }
  uint32_t removeDirEntry(const std::string& name) override {
    if (uint32_t rc = fs_->check(FsOp::kRemove, of(name), true)) return rc;
    return inner_->removeDirEntry(name);
  }
  uint32_t renameEntry(const std::string& from, const std::string& to, bool replace) override {
    // A rename is checked and recorded under its new name only; a rule whose path part occurs just
    // in the old name does not fire.
    if (uint32_t rc = fs_->check(FsOp::kRename, of(to), true)) return rc;
    return inner_->renameEntry(from, to, replace);
  }
  uint32_t symlinkEntry(const std::string& target, const std::string& name) override {
    if (uint32_t rc = fs_->check(FsOp::kLink, of(name), true)) return rc;
    return inner_->symlinkEntry(target, name);
  }
  uint32_t readEntryLink(const std::string& name, std::string* target) override {
    if (uint32_t rc = fs_->check(FsOp::kLink, of(name), false)) return rc;
    return inner_->readEntryLink(name, target);
  }
  uint32_t linkEntry(const host::EntryPin& existing, const std::string& name) override {
    // Checked under the new name. The existing file comes as a pin, which has no name to match
    // here.
    if (uint32_t rc = fs_->check(FsOp::kLink, of(name), true)) return rc;
    return inner_->linkEntry(existing, name);
  }
  uint32_t chmodEntry(const std::string& name, unsigned mode) override {
    if (uint32_t rc = fs_->check(FsOp::kChange, of(name), true)) return rc;
    return inner_->chmodEntry(name, mode);
  }
  uint32_t chownEntry(const std::string& name, int64_t uid, int64_t gid) override {
    if (uint32_t rc = fs_->check(FsOp::kChange, of(name), true)) return rc;
    return inner_->chownEntry(name, uid, gid);
  }
  uint32_t setEntryTimes(const std::string& name, int64_t accessNs, int64_t modifyNs) override {
    if (uint32_t rc = fs_->check(FsOp::kChange, of(name), true)) return rc;
    return inner_->setEntryTimes(name, accessNs, modifyNs);
  }
  uint32_t getEntryXattr(const std::string& name, const std::string& attr,
                         std::string* value) override {
    if (uint32_t rc = fs_->check(FsOp::kXattr, of(name), false)) return rc;
    return inner_->getEntryXattr(name, attr, value);
  }
  uint32_t setEntryXattr(const std::string& name, const std::string& attr,
                         const std::string& value) override {
    if (uint32_t rc = fs_->check(FsOp::kXattr, of(name), true)) return rc;
    return inner_->setEntryXattr(name, attr, value);
  }
  uint32_t removeEntryXattr(const std::string& name, const std::string& attr) override {
    if (uint32_t rc = fs_->check(FsOp::kXattr, of(name), true)) return rc;
    return inner_->removeEntryXattr(name, attr);
  }
  uint32_t listEntryXattr(const std::string& name, std::vector<std::string>* names) override {
    names->clear();
    if (uint32_t rc = fs_->check(FsOp::kXattr, of(name), false)) return rc;
    return inner_->listEntryXattr(name, names);
  }
  uint32_t pinEntry(const std::string& name, host::EntryPin* out) override {
    // Passed straight on, without being counted or recorded, so a test sees only the linkEntry
    // that may follow.
    return inner_->pinEntry(name, out);
  }
  uint32_t currentPath(std::string* where) override {
    where->clear();
    // Counted as kStat under the directory's known path, so a rule on stats can make this lookup
    // fail.
    if (uint32_t rc = fs_->check(FsOp::kStat, inner_->path(), false)) return rc;
    return inner_->currentPath(where);
  }

 private:
  std::string of(const std::string& name) const { return inner_->path() + "/" + name; }
  FaultyFileSystem* fs_;
  std::unique_ptr<host::BeneathDir> inner_;
};

// Plain substring search, not a match of whole names: "log" also matches /a/catalog/x. An empty
// part matches every path.
bool matches(const std::string& path, const std::string& part) {
  return part.empty() || path.find(part) != std::string::npos;
}

}  // namespace

// The file system in force is remembered before this one is installed. It serves as the base when
// none is given, and asking for it after setFileSystem would make this object its own base.
FaultyFileSystem::FaultyFileSystem(host::FileSystem* base) : base_(base), previous_(&host::fileSystem()) {
  if (base_ == nullptr) base_ = previous_;
  host::setFileSystem(this);
}

// Puts back what was in force at construction, so nested objects must be destroyed in the reverse
// order of their making.
FaultyFileSystem::~FaultyFileSystem() { host::setFileSystem(previous_); }

void FaultyFileSystem::failCall(FsOp op, uint32_t nth, uint32_t rc, const std::string& pathPart) {
  std::lock_guard<std::mutex> lock(mu_);
  // The rule's own count starts at 0, so nth is counted from now and only over calls that match op
  // and pathPart. With nth 1 the next such call fails and those after it pass.
  rules_.push_back(Rule{op, nth, rc, pathPart, false, false, 0, {}});
}

void FaultyFileSystem::failFrom(FsOp op, uint32_t nth, uint32_t rc, const std::string& pathPart) {
  std::lock_guard<std::mutex> lock(mu_);
  // The same rule made persistent: with nth 3, calls 1 and 2 pass and every matching call from the
  // third on fails.
  rules_.push_back(Rule{op, nth, rc, pathPart, true, false, 0, {}});
}

void FaultyFileSystem::shortWrites(size_t maxBytes, const std::string& pathPart) {
  std::lock_guard<std::mutex> lock(mu_);
  // One limit is kept, so a second call replaces the size and the path part. A size of 0 means no
  // limit.
  shortWrite_ = maxBytes;
  shortPath_ = pathPart;
}

void FaultyFileSystem::fullDiskAfter(uint64_t bytes, const std::string& pathPart) {
  std::lock_guard<std::mutex> lock(mu_);
  // A flag apart from the count is needed because 0 bytes left is a real state, a full disk. The
  // budget is shared by all files whose path matches.
  diskLimited_ = true;
  diskLeft_ = bytes;
  diskPath_ = pathPart;
}

void FaultyFileSystem::crashAt(FsOp op, uint32_t nth, const std::string& pathPart) {
  std::lock_guard<std::mutex> lock(mu_);
  // The matching call fails and sets crashed_. From then on the rule has done its work, and
  // check() refuses changes to the disk whatever their path.
  rules_.push_back(Rule{op, nth, kCrashRc, pathPart, false, true, 0, {}});
}

void FaultyFileSystem::beforeCall(FsOp op, uint32_t nth, std::function<void()> action,
                                  const std::string& pathPart) {
  std::lock_guard<std::mutex> lock(mu_);
  // The rc of 0 is not used: check() sees the action and treats the rule as a hook, not a fault.
  Rule r{op, nth, 0, pathPart, false, false, 0, {}};
  r.action = std::move(action);
  rules_.push_back(std::move(r));
}

bool FaultyFileSystem::crashed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return crashed_;
}

void FaultyFileSystem::clearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  // Drops the hooks set by beforeCall along with the faults. Call counts, recorded paths and the
  // concurrent-looks setting stay as they are.
  rules_.clear();
  shortWrite_ = 0;
  diskLimited_ = false;
  crashed_ = false;
  readOnly_.clear();
}

void FaultyFileSystem::readOnly(const std::string& pathPart) {
  std::lock_guard<std::mutex> lock(mu_);
  // Path parts pile up until clearFaults(); a match with any one of them is enough to refuse an
  // open for writing.
  readOnly_.push_back(pathPart);
}

uint32_t FaultyFileSystem::calls(FsOp op) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Includes calls that were answered with a fault, as check() counts before it looks at the
  // rules.
  return calls_[static_cast<int>(op)];
}

std::vector<std::string> FaultyFileSystem::paths(FsOp op) const {
  std::lock_guard<std::mutex> lock(mu_);
  return paths_[static_cast<int>(op)];
}

void FaultyFileSystem::setConcurrentLooks(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  concurrentLooks_ = on;
}

bool FaultyFileSystem::concurrentLooks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return concurrentLooks_;
}

// The gate nearly every operation passes before it reaches the base. changesDisk says whether the
// call would alter the disk, which decides whether it fails after a crash. The result is 0 when
// the call may go on.
uint32_t FaultyFileSystem::check(FsOp op, const std::string& path, bool changesDisk) {
  // Actions are copied out of the rules and run after the lock is released. An action may use this
  // file system or add and clear rules, and either would lock mu_ again and hang.
  std::vector<std::function<void()>> actions;
  uint32_t rc = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++calls_[static_cast<int>(op)];
    paths_[static_cast<int>(op)].push_back(path);
    for (Rule& r : rules_) {
      if (r.op != op || !matches(path, r.pathPart)) continue;
      // The loop doesn't stop at the first fault, so each matching rule counts this call.
      // Otherwise one rule firing would shift the nth of the others.
      ++r.seen;
      if (r.action) {
        if (r.seen == r.nth) actions.push_back(r.action);
        continue;
      }
      if (r.seen == r.nth || (r.persistent && r.seen > r.nth)) {
        if (r.crash) crashed_ = true;
        // When several rules fire on one call, the earliest added with a nonzero error gives the
        // answer, though a later crash rule still takes effect.
        if (rc == 0) rc = r.rc;
      }
    }
    // Applies to calls no rule has failed: after a crash, changes are refused while reads, stats
    // and closes go on, so a test can look at what was left.
    if (rc == 0 && crashed_ && changesDisk) rc = kCrashRc;
  }
  // Actions run just before the real call, so they can change what it will find. A call that fails
  // by rule runs none of them, even if its nth was reached.
  if (rc == 0) {
    for (auto& action : actions) action();
  }
  return rc;
}

// Decides how much of a write may go through, after check() has let it pass. The short-write limit
// is applied first, then the disk budget.
uint32_t FaultyFileSystem::allowWrite(const std::string& path, size_t size, size_t* allowed) {
  std::lock_guard<std::mutex> lock(mu_);
  *allowed = size;
  if (shortWrite_ > 0 && matches(path, shortPath_)) *allowed = std::min(*allowed, shortWrite_);
  // With a limit of 4 and 10 bytes left, writes of 8 are allowed 4, 4 and 2 bytes, and the next
  // answers disk full. An empty write passes even on a full disk.
  if (diskLimited_ && matches(path, diskPath_) && size > 0) {
    if (diskLeft_ == 0) return host::kErrDiskFull;
    *allowed = static_cast<size_t>(std::min<uint64_t>(*allowed, diskLeft_));
    // The budget is charged before the write is made and is not given back if the base then writes
    // less or fails.
    diskLeft_ -= *allowed;
  }
  return 0;
}

uint32_t FaultyFileSystem::open(const std::string& path, uint32_t flags, unsigned mode,
                                std::unique_ptr<host::File>* out) {
  out->reset();
  bool changes = (flags & (host::kOpenCreate | host::kOpenTruncate)) != 0;
  if (uint32_t rc = check(FsOp::kOpen, path, changes)) return rc;
  if ((flags & host::kOpenWrite) != 0) {
    // mu_ is taken only now because check() takes it itself. The open has already been counted,
    // and a scripted fault has gone ahead of this refusal.
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::string& part : readOnly_)
      if (matches(path, part)) return host::kErrAccessDenied;
  }
  std::unique_ptr<host::File> inner;
  if (uint32_t rc = base_->open(path, flags, mode, &inner)) return rc;
  *out = std::make_unique<FaultyFile>(this, std::move(inner), path);
  return 0;
}

uint32_t FaultyFileSystem::openDir(const std::string& path, std::unique_ptr<host::DirReader>* out) {
  out->reset();
  if (uint32_t rc = check(FsOp::kOpenDir, path, false)) return rc;
  std::unique_ptr<host::DirReader> inner;
  if (uint32_t rc = base_->openDir(path, &inner)) return rc;
  *out = std::make_unique<FaultyDirReader>(this, std::move(inner), path);
  return 0;
}

uint32_t FaultyFileSystem::openDirHandle(const std::string& path,
                                         std::unique_ptr<host::DirHandle>* out) {
  out->reset();
  // Shares kOpenDir with openDir, so an nth rule counts both ways of opening a directory.
  if (uint32_t rc = check(FsOp::kOpenDir, path, false)) return rc;
  std::unique_ptr<host::DirHandle> inner;
  if (uint32_t rc = base_->openDirHandle(path, &inner)) return rc;
  *out = std::make_unique<FaultyDirHandle>(this, std::move(inner), path);
  return 0;
}

uint32_t FaultyFileSystem::openBeneath(const std::string& root, const std::string& relative,
                                       std::unique_ptr<host::BeneathDir>* out) {
  out->reset();
  // Root /r with a/b is checked as /r/a/b; an empty relative path means the root itself and adds
  // no trailing slash.
  const std::string path = relative.empty() ? root : root + "/" + relative;
  if (uint32_t rc = check(FsOp::kBeneath, path, false)) return rc;
  std::unique_ptr<host::BeneathDir> inner;
  if (uint32_t rc = base_->openBeneath(root, relative, &inner)) return rc;
  *out = std::make_unique<FaultyBeneathDir>(this, std::move(inner));
  return 0;
}

uint32_t FaultyFileSystem::stat(const std::string& path, struct stat* st) {
  if (uint32_t rc = check(FsOp::kStat, path, false)) return rc;
  return base_->stat(path, st);
}

uint32_t FaultyFileSystem::lstat(const std::string& path, struct stat* st) {
  // stat, lstat and birthTime all count as kStat, so replacing one with another in the tested code
  // leaves nth unchanged, but adding a call shifts it.
  if (uint32_t rc = check(FsOp::kStat, path, false)) return rc;
  return base_->lstat(path, st);
}

uint32_t FaultyFileSystem::birthTime(const std::string& path, int64_t* ns) {
  if (uint32_t rc = check(FsOp::kStat, path, false)) return rc;
  return base_->birthTime(path, ns);
}

uint32_t FaultyFileSystem::access(const std::string& path, int mode) {
  if (uint32_t rc = check(FsOp::kAccess, path, false)) return rc;
  return base_->access(path, mode);
}

uint32_t FaultyFileSystem::mkdir(const std::string& path, unsigned mode) {
  if (uint32_t rc = check(FsOp::kMkdir, path, true)) return rc;
  return base_->mkdir(path, mode);
}

uint32_t FaultyFileSystem::remove(const std::string& path) {
  // Files, directories and whole trees are all removed under kRemove; the path is what tells them
  // apart in a rule.
  if (uint32_t rc = check(FsOp::kRemove, path, true)) return rc;
  return base_->remove(path);
}

uint32_t FaultyFileSystem::removeDir(const std::string& path) {
  if (uint32_t rc = check(FsOp::kRemove, path, true)) return rc;
  return base_->removeDir(path);
}

uint32_t FaultyFileSystem::removeTree(const std::string& path, host::RemoveTreeFailure* failure) {
  if (uint32_t rc = check(FsOp::kRemove, path, true)) {
    // The base never runs here, so the failure is filled in by hand, naming the top directory, for
    // callers that report where the removal stopped.
    if (failure != nullptr) *failure = host::RemoveTreeFailure{host::RemoveTreeFailure::kDir, path};
    return rc;
  }
  return base_->removeTree(path, failure);
}

uint32_t FaultyFileSystem::rename(const std::string& from, const std::string& to, bool replace) {
  // Only the new path is matched and recorded, as in renameEntry.
  if (uint32_t rc = check(FsOp::kRename, to, true)) return rc;
  return base_->rename(from, to, replace);
}

uint32_t FaultyFileSystem::truncate(const std::string& path, uint64_t size) {
  // Shares kTruncate with truncation through an open file.
  if (uint32_t rc = check(FsOp::kTruncate, path, true)) return rc;
  return base_->truncate(path, size);
}

uint32_t FaultyFileSystem::syncDir(const std::string& path) {
  // Has its own operation, so a test can fail the directory's sync while the file's sync succeeds.
  // Marked as a change, it also fails after a crash.
  if (uint32_t rc = check(FsOp::kSyncDir, path, true)) return rc;
  return base_->syncDir(path);
}

// What a file's sync makes durable: its faults are the sync's.
uint32_t FaultyFileSystem::syncFileSystem(const std::string& path) {
  if (uint32_t rc = check(FsOp::kSync, path, true)) return rc;
  return base_->syncFileSystem(path);
}

uint32_t FaultyFileSystem::chmod(const std::string& path, unsigned mode) {
  // Mode, owner and times by path count together as kChange, the same operation as their open-file
  // and entry forms.
  if (uint32_t rc = check(FsOp::kChange, path, true)) return rc;
  return base_->chmod(path, mode);
}

uint32_t FaultyFileSystem::chown(const std::string& path, int64_t uid, int64_t gid, bool follow) {
  if (uint32_t rc = check(FsOp::kChange, path, true)) return rc;
  return base_->chown(path, uid, gid, follow);
}

uint32_t FaultyFileSystem::setTimes(const std::string& path, int64_t accessNs, int64_t modifyNs,
                                    bool follow) {
  if (uint32_t rc = check(FsOp::kChange, path, true)) return rc;
  return base_->setTimes(path, accessNs, modifyNs, follow);
}

uint32_t FaultyFileSystem::link(const std::string& existing, const std::string& newPath) {
  // Checked under the new name; the existing path plays no part in the rules.
  if (uint32_t rc = check(FsOp::kLink, newPath, true)) return rc;
  return base_->link(existing, newPath);
}

uint32_t FaultyFileSystem::symlink(const std::string& target, const std::string& linkPath) {
  // The target is not matched, only the place where the link is made.
  if (uint32_t rc = check(FsOp::kLink, linkPath, true)) return rc;
  return base_->symlink(target, linkPath);
}

uint32_t FaultyFileSystem::readLink(const std::string& path, std::string* target) {
  // Reading a link counts as kLink like making one, but it still works after a crash because it
  // changes nothing.
  if (uint32_t rc = check(FsOp::kLink, path, false)) return rc;
  return base_->readLink(path, target);
}

uint32_t FaultyFileSystem::getXattr(const std::string& path, const std::string& name,
                                    std::string* value) {
  if (uint32_t rc = check(FsOp::kXattr, path, false)) return rc;
  return base_->getXattr(path, name, value);
}

uint32_t FaultyFileSystem::setXattr(const std::string& path, const std::string& name,
                                    const std::string& value) {
  if (uint32_t rc = check(FsOp::kXattr, path, true)) return rc;
  return base_->setXattr(path, name, value);
}

uint32_t FaultyFileSystem::removeXattr(const std::string& path, const std::string& name) {
  // Getting, setting, removing and listing attributes share kXattr, so a rule meant for one of
  // them must allow for the others in its nth.
  if (uint32_t rc = check(FsOp::kXattr, path, true)) return rc;
  return base_->removeXattr(path, name);
}

uint32_t FaultyFileSystem::listXattr(const std::string& path, std::vector<std::string>* names) {
  if (uint32_t rc = check(FsOp::kXattr, path, false)) return rc;
  return base_->listXattr(path, names);
}

}  // namespace qeltest

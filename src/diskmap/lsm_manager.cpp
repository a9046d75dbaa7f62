// The local snapshot repository manager.
#include "diskmap/lsm_manager.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "diskmap/hdw_object.h"
#include "diskmap/lsm_file_format.h"
#include "diskmap/lsm_message.h"
#include "host/clock.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"

namespace {

// Length of one wait step. lsmLockLocalRepository counts its patience in these steps, so maxWaits
// 5 means about five seconds of sleeping at most.
constexpr uint64_t kLockStepMs = 1000;

std::string u8(const LsmText& t) { return host::toUtf8(t); }

// err is the file layer's Win32 style code; it is turned back into an errno so that the message
// can show the number and its system text. Only the message is issued here, the caller picks its
// own return code.
void issueFileOp(const char* function, uint32_t err) {
  int e = host::errnoFromWin32(err);
  lsmIssueMessage(3, RC_LSM_FILE_OP_FAILED, function, LSM_MSG_FILE_OP, e, std::strerror(e));
}

// Uses stat, so a symbolic link to a directory counts as one. A path that cannot be examined
// counts as no directory.
bool isDirectory(const std::string& path) {
  struct stat st {};
  return host::fileSystem().stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Uses lstat, so a symbolic link counts even when its target is gone; openRepository then refuses
// to create a repository at that name.
bool exists(const std::string& path) {
  struct stat st {};
  return host::fileSystem().lstat(path, &st) == 0;
}

// Creates path and every missing directory above it.
uint32_t makeDirectories(const std::string& path) {
  // An empty path or an existing directory ends the recursion.
  if (path.empty() || isDirectory(path)) return 0;
  size_t slash = path.find_last_of('/');
  // Parents come first: for "/a/b/c" the calls go down to "/a", whose only slash is at position 0,
  // and the directories are then made on the way back up.
  if (slash != std::string::npos && slash > 0) {
    uint32_t rc = makeDirectories(path.substr(0, slash));
    if (rc != 0) return rc;
  }
  uint32_t rc = host::fileSystem().mkdir(path, 0700);
  // Another process may make the directory between the check above and this call, so "already
  // exists" is success as long as the name really is a directory.
  return rc == host::kErrAlreadyExists && isDirectory(path) ? 0 : rc;
}

const char* stateName(int state) {
  if (state == LSM_DC_AVAILABLE) return "AVAILABLE";
  if (state == LSM_DC_IN_USE) return "IN_USE";
  return "??";
}

// Every criterion equals the property: exactly (an empty property never
// matches), or without regard to case (an empty property reads as "-").
bool meets(const CDataContainer& dc, const LsmCriteria* criteria, bool noCase) {
  // No criteria at all means that every container meets them.
  if (criteria == nullptr) return true;
  for (const LsmCriterion& c : *criteria) {
    // A criterion without a value ends the list; those after it are not looked at.
    if (c.value == nullptr) break;
    const LsmText* v = nullptr;
    dc.getProperty(c.id, &v);
    LsmText shown = v != nullptr ? *v : LsmText(lsmfmt::kEmptyValue);
    TRACE(TR_LSM, "propID=<%d> value=<%s> passed value=<%s>\n", c.id, u8(shown).c_str(), u8(*c.value).c_str());
    // The two forms differ for an unset property: without regard to case it reads as "-", so the
    // criterion "-" finds it, while the exact form fails on it even for "-".
    if (noCase) {
      if (!lsmEqualNoCase(shown, *c.value)) return false;
    } else if (v == nullptr || *v != *c.value) {
      return false;
    }
  }
  return true;
}

uint16_t statusModeOf(const HdwObject* hdw) { return hdwGet<uint16_t>(hdw->bytes, hdwField(HDW_OBJ_STATUS_MODE)); }
void setStatusMode(HdwObject* hdw, uint16_t mode) { hdwPut<uint16_t>(hdw->bytes, hdwField(HDW_OBJ_STATUS_MODE), mode); }
int32_t intOf(const HdwObject* hdw, uint16_t pos32) { return hdwGet<int32_t>(hdw->bytes, hdwField(pos32)); }

// A zeroed node owning copies of the names given (null: none); null when
// memory runs out.
qlnSnapVolumeList_t* newNode(const LsmText* src, const LsmText* tgt) {
  // Zeroed memory matters here: when the second name cannot be copied, FreeSnapList meets null or
  // owned pointers only.
  auto* n = static_cast<qlnSnapVolumeList_t*>(MEM_CALLOC(1, sizeof(qlnSnapVolumeList_t)));
  if (n == nullptr) return nullptr;
  if ((src != nullptr && (n->srcVolName = StrDup(src->c_str())) == nullptr) ||
      (tgt != nullptr && (n->tgtVolName = StrDup(tgt->c_str())) == nullptr)) {
    FreeSnapList(n, 1);
    return nullptr;
  }
  return n;
}

// 0 when the ids are equal, 2 when a sorts before b, 1 after (character
// codes).
int compareSerialListItem(const LsmText& a, const LsmText& b) {
  TRACE(TR_LSM, "to compare <%s> with <%s>\n", u8(a).c_str(), u8(b).c_str());
  int c = a.compare(b);
  return c == 0 ? 0 : (c < 0 ? 2 : 1);
}


}  // namespace

// A manager destroyed while it holds the repository still gives up the lock file, so that other
// processes can go on.
CLsmLunManager::~CLsmLunManager() {
  if (lockFile_) {
    lockFile_->unlock();
    lockFile_->close();
  }
}

// mutexHeld_ and mutexOwner_, both guarded by mutexGuard_, form a lock that can be asked for its
// owner. A thread asks this before it waits, because waiting for a lock it holds itself would
// never end.
bool CLsmLunManager::heldByThisThread() {
  std::lock_guard<std::mutex> g(mutexGuard_);
  return mutexHeld_ && mutexOwner_ == std::this_thread::get_id();
}

// Does not wait for the holder, which lets lsmLockLocalRepository do its waiting in counted steps.
bool CLsmLunManager::tryTakeMutex() {
  std::lock_guard<std::mutex> g(mutexGuard_);
  if (mutexHeld_) return false;
  mutexHeld_ = true;
  mutexOwner_ = std::this_thread::get_id();
  return true;
}

// Waits without limit, unlike tryTakeMutex. The predicate is checked again after every wake-up,
// since another thread may have taken the lock in between.
void CLsmLunManager::takeMutex() {
  std::unique_lock<std::mutex> g(mutexGuard_);
  mutexFree_.wait(g, [this] { return !mutexHeld_; });
  mutexHeld_ = true;
  mutexOwner_ = std::this_thread::get_id();
}

// The caller must be the holder. mutexGuard_ is let go before the notification so that the woken
// thread does not run straight into it; waking one is enough because only one can take the lock.
void CLsmLunManager::releaseMutex() {
  {
    std::lock_guard<std::mutex> g(mutexGuard_);
    mutexHeld_ = false;
    mutexOwner_ = std::thread::id();
  }
  mutexFree_.notify_one();
}

// The other methods take a null file object as "not initialised", so dropping the three after a
// failed open makes them refuse work again.
void CLsmLunManager::dropFiles() {
  vtd_.reset();
  dcFile_.reset();
  matching_.reset();
}

std::unique_ptr<CDataContainer> CLsmLunManager::newOfMode() const {
  return lsmNewContainer(mode_ == 1 ? kClassLunGroup : kClassSnapShotDC);
}

// Common body of lsmInitialize and lsmCreate. The in-process lock is held from the checks to the
// end, and each failure leaves the do-while by break so that the one releaseMutex at the bottom is
// reached. Opening loads the files through lsmRead; creating builds the container list, fills it
// and commits it.
int CLsmLunManager::openRepository(const LsmText& directory, HdwObject* hdw, const LsmText* definitionFile,
                                   const LsmText* prefix, bool create) {
  // The same thread opening while it holds the repository would wait for
  // itself.
  if (heldByThisThread()) return RC_LSM_LOCK_BUSY;
  takeMutex();
  int rc = 0;
  std::string dir;
  // A directory name that cannot be converted becomes the empty path, which both the open and the
  // create check below turn down.
  if (host::clientPathToLinux(directory, &dir) != 0) dir.clear();
  std::string defPath;
  if (definitionFile != nullptr && !definitionFile->empty() && host::clientPathToLinux(*definitionFile, &defPath) != 0)
    defPath.clear();
  do {
    // Without a container-definition file the repository is a software
    // one, also when it is created: a hardware-mode load would take its
    // containers from the (empty) definitions and drop every saved one.
    if (definitionFile == nullptr || definitionFile->empty()) mode_ = 0;
    if (!create) {
      if (dir.empty() || !isDirectory(dir)) {
        lsmIssueMessage(0, RC_LSM_NO_DIRECTORY, "lsmInitialize", LSM_MSG_NO_DIRECTORY, directory.c_str());
        rc = RC_LSM_NO_DIRECTORY;
        break;
      }
    } else if (dir.empty() || exists(dir)) {
      // Anything already standing at the path stops the creation, even an empty directory, so an
      // existing repository is not written over.
      lsmIssueMessage(3, RC_LSM_DIRECTORY_EXISTS, "lsmCreate", LSM_MSG_DIR_EXISTS, directory.c_str());
      rc = RC_LSM_DIRECTORY_EXISTS;
      break;
    }
    // Container definitions are of use only together with a hardware object, so a definition file
    // without one is refused before anything is stored or made on disk.
    if (definitionFile != nullptr && !definitionFile->empty() && hdw == nullptr) {
      lsmIssueMessage(3, RC_LSM_NO_HARDWARE_OBJECT, "lsmInitialize", LSM_MSG_NO_HDW_OBJECT);
      rc = RC_LSM_NO_HARDWARE_OBJECT;
      break;
    }
    hdw_ = hdw;
    if (create) {
      lsmIssueMessage(0, 0, "lsmCreate", LSM_MSG_CREATING, directory.c_str());
      // Made only after all checks have passed, so a refused call leaves no directory behind.
      if (makeDirectories(dir) != 0) {
        lsmIssueMessage(3, RC_LSM_CREATE_DIR_FAILED, "lsmCreate", LSM_MSG_MKDIR_FAILED, directory.c_str());
        rc = RC_LSM_CREATE_DIR_FAILED;
        break;
      }
    }
    dir_ = dir;
    lockPath_ = dir + "/" + lsmfmt::kLockFileName;
    vtd_ = std::make_unique<CLsmVtdFile>(defPath);
    dcFile_ = std::make_unique<CLsmDcFile>(dir + "/" + lsmfmt::kStateFileName);
    if (prefix != nullptr) vtd_->setDataContainerPrefix(*prefix);
    if (hdw != nullptr) vtd_->setTargetIdentifier(0);
    matching_ = std::make_unique<CLsmMatchingList>(dir + "/" + lsmfmt::kMatchingListName);
    if (!create) {
      // Containers loaded earlier are kept when the repository is opened again;
      // lsmLockLocalRepository reads the files anew in any case.
      if (!loaded_) rc = lsmRead();
      if (rc != 0) dropFiles();
      break;
    }
    // The order counts: in mode 1 the definitions supply the containers, the container list
    // supplies the state records, and only then can each container be filled and committed.
    rc = vtd_->read();
    if (rc == 0) rc = buildContainerList();
    if (rc == 0) rc = dcFile_->create(containers_);
    if (rc == 0) {
      for (auto& dc : containers_) {
        // Filling is best effort while creating: a failure here or for the pairs is traced and the
        // creation goes on, whereas lsmRead gives up on the same failures.
        int r = dcFile_->fillDCsProperties(dc.get());
        if (r != 0) TRACE(TR_LSM, "fillDCsProperties() failed rc=<%d>\n", r);
        r = matching_->fillDCsMatchingList(dc.get());
        if (r != 0) TRACE(TR_LSM, "fillDCsMatchingList() failed rc=<%d>\n", r);
      }
      rc = lsmCommit();
    }
    if (rc == 0) {
      loaded_ = true;
    } else {
      dropFiles();
    }
  } while (false);
  releaseMutex();
  return rc;
}

int CLsmLunManager::lsmInitialize(const LsmText& directory, HdwObject* hdw, const LsmText* definitionFile,
                                  const LsmText* prefix) {
  return openRepository(directory, hdw, definitionFile, prefix, false);
}

int CLsmLunManager::lsmCreate(const LsmText& directory, HdwObject* hdw, const LsmText* definitionFile,
                              const LsmText* prefix) {
  return openRepository(directory, hdw, definitionFile, prefix, true);
}

// Appends to containers_ without emptying it, so the list must be empty beforehand or containers
// appear twice. Mode 1 takes them from the definitions, otherwise each topic of the matching list
// gives one container.
int CLsmLunManager::buildContainerList() {
  if (mode_ == 1) return vtd_->getVtdDataContainers(&containers_);
  if (!matching_) return 0;
  std::vector<LsmText> ids;
  matching_->getDataContainerIDs(&ids);
  for (const LsmText& id : ids) {
    TRACE(TR_LSM, "DC ID from matchingList file <%s>\n", u8(id).c_str());
    auto dc = std::make_unique<CSnapShotDC>();
    dc->initialize(id, 2, kClassSnapShotDC);
    containers_.push_back(std::move(dc));
  }
  return 0;
}

// The matching list from its file, else from its ".sav" copy (*fromCopy
// then true): 0, or RC_LSM_READ_FAILED when neither can be read.
int CLsmLunManager::readMatchingListOrCopy(bool* fromCopy) {
  *fromCopy = false;
  // The saved copy is tried only when the file itself cannot be read.
  if (matching_->read() == 0) return 0;
  CLsmMatchingList copy(matching_->name() + lsmfmt::kSaveSuffix);
  if (copy.read() != 0) return RC_LSM_READ_FAILED;
  TRACE(TR_LSM, "lsmRead(): the matching list was read from its saved copy <%s>\n", copy.name().c_str());
  // The topics are copied into matching_ instead of using the other object, because matching_
  // keeps the real file name and the next commit must write there and not to the ".sav" name.
  matching_->ClearTopicList();
  for (CLsmTopic& t : copy.topics()) matching_->AddTopic(t);
  *fromCopy = true;
  return 0;
}

// Adds a container for each id that the state topic has and containers_ lacks. With A1 in the list
// and A1 and A2 in the states, only A2 is added. New entries join the list being searched, so an
// id that occurs twice is still added once.
int CLsmLunManager::addStateOnlyContainers() {
  std::vector<LsmText> ids;
  dcFile_->getDataContainerIDs(&ids);
  for (const LsmText& id : ids) {
    bool held = false;
    for (const auto& dc : containers_) held = held || dc->getId() == id;
    if (held) continue;
    TRACE(TR_LSM, "DC ID from the target-set states only <%s>\n", u8(id).c_str());
    auto dc = std::make_unique<CSnapShotDC>();
    dc->initialize(id, 2, kClassSnapShotDC);
    containers_.push_back(std::move(dc));
  }
  return 0;
}

// Loads definitions, states and pairs, falling back step by step: the file, its ".sav" copy, and
// for the states a rebuild from the matching list. containers_ must be empty on entry, which
// lsmReread sees to. loaded_ is set only at a successful end, so after a failure the next method
// that needs the data tries again.
int CLsmLunManager::lsmRead() {
  int rc = vtd_->read();
  if (rc != 0) return rc;
  rc = dcFile_->read();
  bool stateFromCopy = false;
  // Only these two results lead to the copy; other codes go straight back to the caller.
  if (rc == RC_LSM_READ_FAILED || rc == RC_LSM_RECORD_FAILED) {
    // A lost or damaged state file is read from its saved copy.
    CLsmDcFile copy(dcFile_->name() + lsmfmt::kSaveSuffix);
    // dcFile_ takes over the topics but keeps its own name, so later commits write the real state
    // file.
    if (copy.read() == 0 && dcFile_->adoptTopicsOf(copy) == 0) {
      TRACE(TR_LSM, "lsmRead(): the target-set states were read from <%s>\n", copy.name().c_str());
      rc = 0;
      stateFromCopy = true;
    }
  }
  bool matchingFromCopy = false;
  // Reached only for a file that could not be read. A state file that was read but is damaged,
  // with no usable copy, ends with its error below and is not replaced by a rebuild.
  if (rc == RC_LSM_READ_FAILED) {
    // No state file and no copy: the containers are those of the matching
    // list on disk, each with a new record. Nothing is written here, and
    // the repository counts as re-initialised.
    reinitialised_ = true;
    TRACE(TR_LSM, "lsmRead(): no target-set states, rebuilt from the matching list\n");
    // The result is not needed: the container list is built from whatever topics were obtained.
    readMatchingListOrCopy(&matchingFromCopy);
    rc = buildContainerList();
    // The records must exist before fillDCsProperties looks for them.
    if (rc == 0) rc = dcFile_->create(containers_);
    for (auto& dc : containers_) {
      if (rc != 0) break;
      rc = dcFile_->fillDCsProperties(dc.get());
      if (rc == 0) rc = matching_->fillDCsMatchingList(dc.get());
    }
    if (rc != 0) return rc;
    loaded_ = true;
    return 0;
  }
  if (rc != 0) return rc;
  // A saved copy is the content of one commit before: the newest
  // containers may be missing from it, so the repository counts as
  // re-initialised. Without the matching list of the last commit the
  // containers of the software mode are also those that only the state
  // file still names (with no pairs), and no state record is dropped.
  const bool matchingWhole = readMatchingListOrCopy(&matchingFromCopy) == 0 && !matchingFromCopy;
  if (stateFromCopy || !matchingWhole) reinitialised_ = true;
  rc = buildContainerList();
  // Mode 1 needs no such addition, since its containers come from the definitions and not from the
  // matching list.
  if (rc == 0 && mode_ == 0 && !matchingWhole) rc = addStateOnlyContainers();
  for (auto& dc : containers_) {
    if (rc != 0) break;
    rc = dcFile_->fillDCsProperties(dc.get());
    if (rc == 0) rc = matching_->fillDCsMatchingList(dc.get());
  }
  if (rc != 0) return rc;
  // Syncing fits the state records to the container list, so it runs only when that list can be
  // relied on as complete: with the matching list of the last commit, or in mode 1 where the
  // definitions decide.
  if (matchingWhole || mode_ == 1) {
    rc = dcFile_->syncVtdAndStateFiles(containers_);
    if (rc != 0) return rc;
  } else {
    TRACE(TR_LSM, "lsmRead(): no matching list of the last commit; the target-set states are kept\n");
  }
  loaded_ = true;
  return 0;
}

// The containers are destroyed here, so a pointer returned by lsmCreateDataContainer must not be
// used after a reread, and changes not yet committed are lost.
int CLsmLunManager::lsmReread() {
  containers_.clear();
  return lsmRead();
}

// Takes two locks in a fixed order, first the one between threads, then the lock file between
// processes, and then loads the files again. maxWaits is one budget for both: with 3, two steps
// spent on the first lock leave one for the second. Once the lock file is held, both locks stay
// held whatever the reread returns, and lsmUnlockLocalRepository gives them up.
int CLsmLunManager::lsmLockLocalRepository(int maxWaits) {
  if (heldByThisThread()) {
    // A second lock by the holder would wait for itself.
    lsmIssueMessage(2, RC_LSM_LOCK_BUSY, "lsmLockLocalRepository", LSM_MSG_LOCK_BUSY);
    return RC_LSM_LOCK_BUSY;
  }
  int steps = 0;
  bool told = false;
  // Spends one step, or says false when none is left. The messages come once, before the first
  // sleep; with maxWaits 0 each lock is tried a single time and nobody is told of a wait.
  auto waitStep = [&]() -> bool {
    if (steps >= maxWaits) return false;
    if (!told) {
      lsmIssueMessage(2, RC_LSM_LOCK_BUSY, "lsmLockLocalRepository", LSM_MSG_LOCK_BUSY);
      lsmIssueMessage(2, RC_LSM_LOCK_BUSY, "lsmLockLocalRepository", LSM_MSG_LOCK_WAIT, maxWaits);
      told = true;
    }
    host::sleepMs(kLockStepMs);
    ++steps;
    return true;
  };
  while (!tryTakeMutex()) {
    if (!waitStep()) return RC_LSM_LOCK_BUSY;
  }
  // Checked only under the lock, because openRepository sets and drops the file objects while
  // holding it.
  if (!dcFile_) {
    releaseMutex();
    lsmIssueMessage(3, RC_LSM_NOT_INITIALISED, "lsmLockLocalRepository", LSM_MSG_NOT_INITIALISED);
    return RC_LSM_NOT_INITIALISED;
  }
  std::unique_ptr<host::File> file;
  uint32_t err = host::fileSystem().open(lockPath_, host::kOpenReadWrite | host::kOpenCreate | host::kOpenAppend,
                                         0600, &file);
  if (err != 0) {
    issueFileOp("lsmLockLocalRepository", err);
    releaseMutex();
    return RC_LSM_FILE_OP_FAILED;
  }
  for (;;) {
    // Every error of the lock call is treated as "busy" and tried again until the steps run out;
    // the last one is then reported.
    err = file->lock(host::LockKind::kExclusive, false);
    if (err == 0) break;
    int e = host::errnoFromWin32(err);
    TRACE(TR_LSM, "lockf(): errno = %d: %s\n", e, std::strerror(e));
    if (!waitStep()) {
      issueFileOp("lsmLockLocalRepository", err);
      file->close();
      releaseMutex();
      return RC_LSM_LOCK_BUSY;
    }
  }
  // Handed over only once locked, so a set lockFile_ means that the repository is held, which is
  // what the unlock and the destructor go by.
  lockFile_ = std::move(file);
  // Another process may have committed since the last read, so the data in memory is replaced
  // before the caller works on it.
  int rc = lsmReread();
  if (rc != 0) TRACE(TR_LSM, "%s(): Failed to load LSM, rc=<%d>\n", "lsmLockLocalRepository", rc);
  return rc;
}

// Without a held lock this does nothing and returns 0. It writes nothing: changes not passed to
// lsmCommit before are dropped by the next lock's reread.
int CLsmLunManager::lsmUnlockLocalRepository() {
  if (!lockFile_) return 0;
  // The lock file goes first and the in-process lock last; the other way round, the next thread
  // could find the file still locked by its own process. A failing unlock is reported, but the
  // file is closed and the lock released all the same.
  uint32_t err = lockFile_->unlock();
  lockFile_->close();
  lockFile_.reset();
  int rc = 0;
  if (err != 0) {
    issueFileOp("lsmUnlockLocalRepository", err);
    rc = RC_LSM_FILE_OP_FAILED;
  }
  releaseMutex();
  return rc;
}

// Brings the topics of both files up to date for all containers before either file is written, so
// a failing update leaves the disk as it was. The in-memory changes of the create, destroy and
// save methods reach the disk here.
int CLsmLunManager::lsmCommit() {
  if (!dcFile_ || !matching_) return RC_LSM_NOT_INITIALISED;
  for (auto& dc : containers_) {
    const LsmText& id = dc->getId();
    LsmText state = host::toUtf16(std::to_string(dc->getDcState()));
    // The state, the global unique id and every property, in this order,
    // set in the container's record found once.
    std::vector<std::pair<int, const LsmText*>> values{{LM_DC_STATE, &state}};
    if (dc->getGlobalUniqueID() != nullptr) values.emplace_back(LM_DC_ID, dc->getGlobalUniqueID());
    TRACE(TR_LSM, "COMMITING dcID = <%s>\n", u8(id).c_str());
    // An unset property is passed as null so that it is written too and an older value does not
    // remain.
    for (const LsmProperty& p : dc->getPropertyList()) values.emplace_back(p.id, p.value ? &*p.value : nullptr);
    int rc = dcFile_->updateM(id, values);
    if (rc == 0) rc = matching_->update(dc.get());
    if (rc != 0) return rc;
  }
  // The state file is written first; when that fails, the matching list is not touched.
  if (!dcFile_->WriteData("w") || !matching_->WriteData("w")) return RC_LSM_WRITE_FAILED;
  return 0;
}

// Makes a container in memory with the id prefix plus the lowest free number and state IN_USE. The
// object returned belongs to the repository and must not be deleted by the caller; lsmCommit puts
// it on disk.
CDataContainer* CLsmLunManager::lsmCreateDataContainer(qlnSnapVolumeList_t* volumes, const LsmText& prefix,
                                                       LsmText* outId) {
  if (!vtd_) {
    lsmIssueMessage(3, RC_LSM_NOT_INITIALISED, "lsmCreateDataContainer", LSM_MSG_NOT_INITIALISED);
    return nullptr;
  }
  if (!loaded_ && lsmRead() != 0) return nullptr;
  std::unique_ptr<CDataContainer> dc = newOfMode();
  // Numbers in use, taken from the digits after the first underscore whatever the prefix. With
  // "A_1", "B_2" and "A_4" held, the set is 1, 2, 4 and the next container gets 3.
  std::set<long> used;
  for (auto& c : containers_) {
    const LsmText& id = c->getId();
    size_t us = id.find(u'_');
    if (us == LsmText::npos) continue;
    long n = 0;
    size_t i = us + 1;
    // The bound on n stops the reading after at most nine significant digits, so n cannot exceed
    // 999999999 and does not overflow a 32-bit long.
    for (; i < id.size() && id[i] >= u'0' && id[i] <= u'9' && n < 100000000; ++i) n = n * 10 + (id[i] - u'0');
    // Only ids with at least one digit right after the underscore take up a number.
    if (i > us + 1) used.insert(n);
  }
  long number = 1;
  while (used.count(number) != 0) ++number;
  LsmText id = prefix + host::toUtf16(std::to_string(number));
  if (!lsmNameStorable(id)) {
    // The files would give it back as another container (or as none).
    const char* text = "The data container id %s cannot be kept in the repository files\n";
    TRACE(TR_LSM, text, u8(id).c_str());
    lsmIssueMessage(3, RC_LSM_RECORD_FAILED, "lsmCreateDataContainer", LSM_MSG_OP_FAILED, "lsmCreateDataContainer()",
                    text, 0, __FILE__, __LINE__);
    return nullptr;
  }
  // Set before the remaining steps, so the id is filled in even when one of them fails and null is
  // returned.
  if (outId != nullptr) *outId = id;
  int rc = dc->initialize(id, 2, mode_ == 1 ? kClassLunGroup : kClassSnapShotDC);
  if (rc != 0) TRACE(TR_LSM, "%s(): DC initialize() failed, rc=<%d>\n", "lsmCreateDataContainer", rc);
  if (rc == 0) {
    rc = dc->setMatchingList(volumes);
    if (rc != 0) TRACE(TR_LSM, "%s(): setMatchingList failed, rc=<%d>\n", "lsmCreateDataContainer", rc);
  }
  if (rc != 0) return nullptr;
  dc->addEmptyProperties(lsmfmt::kPropertyCount);
  dc->setDcState(LSM_DC_IN_USE);
  CDataContainer* own = dc.get();
  containers_.push_back(std::move(dc));
  // The state topic is built anew so that the next commit finds a record for the new container.
  dcFile_->create(containers_);
  return own;
}

// Removes the container from memory and rebuilds both topics from the rest; the files follow at
// the next commit. An id that is not held is no error and also gives 0.
int CLsmLunManager::lsmDestroyDataContainer(const LsmText* id) {
  if (!vtd_) {
    lsmIssueMessage(3, RC_LSM_FILE_OP_FAILED, "lsmDestroyDataContainer", LSM_MSG_NOT_INITIALISED);
    return RC_LSM_FILE_OP_FAILED;
  }
  if (!loaded_) {
    int rc = lsmRead();
    if (rc != 0) return rc;
  }
  if (id == nullptr) return RC_LSM_WRITE_FAILED;
  for (auto it = containers_.begin(); it != containers_.end(); ++it) {
    if ((*it)->getId() == *id) {
      containers_.erase(it);
      break;
    }
  }
  dcFile_->create(containers_);
  matching_->create(containers_);
  TRACE(TR_LSM, "DC ID: <%s> has been destroyed from Local Repository.\n", u8(*id).c_str());
  return 0;
}

// Replaces the stored container of the same id by a copy of dc. The copy goes to the end of the
// list, so searches reach it last. When dc was the repository's own object, the pointer is dead
// after a successful return.
int CLsmLunManager::lsmSaveDataContainer(CDataContainer* dc) {
  if (!vtd_) {
    lsmIssueMessage(3, RC_LSM_FILE_OP_FAILED, "lsmSaveDataContainer", LSM_MSG_NOT_INITIALISED);
    return RC_LSM_NOT_INITIALISED;
  }
  if (!loaded_) {
    int rc = lsmRead();
    if (rc != 0) return rc;
  }
  if (dc == nullptr) return RC_LSM_WRITE_FAILED;
  TRACE(TR_LSM, "DC ID to be saved = <%s>\n", u8(dc->getId()).c_str());
  auto it = containers_.begin();
  while (it != containers_.end() && (*it)->getId() != dc->getId()) ++it;
  if (it == containers_.end()) {
    lsmIssueMessage(3, RC_LSM_FILE_OP_FAILED, "lsmSaveDataContainer", LSM_MSG_SAVE_UNKNOWN, dc->getId().c_str());
    return RC_LSM_FILE_OP_FAILED;
  }
  // The copy is finished before the old entry is erased: dc may be that entry, and a failing copy
  // leaves the list unchanged.
  std::unique_ptr<CDataContainer> copy = newOfMode();
  int rc = copy->copyDataContainer(dc);
  if (rc != 0) return rc;
  containers_.erase(it);  // dc itself when it was the repository's own object
  containers_.push_back(std::move(copy));
  return 0;
}

// Gives copies of the containers in use that meet the criteria, compared without regard to case.
// They are appended to out, and those already added stay there when a later copy fails.
int CLsmLunManager::lsmInquireDataContainers(const LsmCriteria* criteria, LsmContainerCopies* out) {
  if (!vtd_) {
    lsmIssueMessage(3, RC_LSM_FILE_OP_FAILED, "lsmInquireDataContainers", LSM_MSG_NOT_INITIALISED);
    return RC_LSM_NOT_INITIALISED;
  }
  if (!loaded_) {
    int rc = lsmRead();
    if (rc != 0) return rc;
  }
  for (auto& dc : containers_) {
    if (dc->getDcState() != LSM_DC_IN_USE || !meets(*dc, criteria, true)) continue;
    std::unique_ptr<CDataContainer> copy = newOfMode();
    int rc = copy->copyDataContainer(dc.get());
    if (rc != 0) return rc;
    out->push_back(std::move(copy));
  }
  return 0;
}

// The first container in list order with the asked state and exactly equal criteria wins. The
// caller gets its own copy; changes to it reach the repository through lsmSaveDataContainer.
int CLsmLunManager::lsmGetDataContainer(const LsmCriteria* criteria, std::unique_ptr<CDataContainer>* out,
                                        int state, int quiet) {
  if (!vtd_) {
    lsmIssueMessage(3, RC_LSM_FILE_OP_FAILED, "lsmGetDataContainer", LSM_MSG_NOT_INITIALISED);
    return RC_LSM_NOT_INITIALISED;
  }
  if (!loaded_) {
    int rc = lsmRead();
    if (rc != 0) return rc;
  }
  for (auto& dc : containers_) {
    TRACE(TR_LSM, "TARGET DC-ID <%s>\n", u8(dc->getId()).c_str());
    if (!meets(*dc, criteria, false) || dc->getDcState() != state) continue;
    TRACE(TR_LSM, "Target DC with ID <%s> was found.\n", u8(dc->getId()).c_str());
    std::unique_ptr<CDataContainer> copy = newOfMode();
    int rc = copy->copyDataContainer(dc.get());
    *out = std::move(copy);
    return rc;
  }
  // quiet suppresses the message only, the return code is the same.
  if (quiet == 0) {
    lsmIssueMessage(3, RC_LSM_NO_MATCH, "lsmGetDataContainer", LSM_MSG_NO_STATE_MATCH, stateName(state));
  }
  return RC_LSM_NO_MATCH;
}

// Looks for an AVAILABLE container whose LUNs can be paired one to one with those of source, and
// stores the pairs in it. Its state is not changed here; lsmLockDataContainer on the returned copy
// marks it as taken.
int CLsmLunManager::lsmFindDataContainer(CDataContainer* source, const LsmCriteria* criteria,
                                         std::unique_ptr<CDataContainer>* out, int unused) {
  (void)unused;
  if (!vtd_) {
    lsmIssueMessage(3, RC_LSM_FILE_OP_FAILED, "lsmFindDataContainer", LSM_MSG_NOT_INITIALISED);
    return RC_LSM_NOT_INITIALISED;
  }
  if (!loaded_) {
    int rc = lsmRead();
    if (rc != 0) return rc;
  }
  for (auto& dc : containers_) {
    TRACE(TR_LSM, "TARGET DC-ID <%s>\n", u8(dc->getId()).c_str());
    if (!meets(*dc, criteria, false)) continue;
    TRACE(TR_LSM, "DC state = <%d>\n", dc->getDcState());
    if (dc->getDcState() != LSM_DC_AVAILABLE) continue;
    qlnSnapVolumeList_t* pairs = nullptr;
    int paired = 0;
    int rc = lsmIsDataContainerMatching(source, dc.get(), &pairs, &paired);
    // No pairing for this container just moves the search on; any other error ends it.
    if (rc == RC_LSM_NO_PAIR) continue;
    if (rc != 0) return rc;
    // A result of 0 without pairs means that the LUN counts differ or there are none.
    if (paired == 0) {
      FreeSnapList(pairs, 1);
      continue;
    }
    // The pairs go into the repository's own object first, so that it and the copy handed out
    // agree.
    rc = dc->setMatchingList(pairs);
    FreeSnapList(pairs, 1);
    if (rc != 0) return rc;
    std::unique_ptr<CDataContainer> copy = newOfMode();
    rc = copy->copyDataContainer(dc.get());
    *out = std::move(copy);
    return rc;
  }
  lsmIssueMessage(0, RC_LSM_NO_MATCH, "lsmFindDataContainer", LSM_MSG_NO_FREE_MATCH);
  return RC_LSM_NO_MATCH;
}

// Gives each source LUN, in order, one target LUN that the hardware object accepts. Returns 0 with
// *paired 1 for a full pairing, 0 with *paired 0 when the counts do not allow one, and
// RC_LSM_NO_PAIR when a source is left without a target. The caller frees *pairs. Unit sizes are
// set in target as pairs are found, so some may be set even when a later source fails.
int CLsmLunManager::lsmIsDataContainerMatching(CDataContainer* source, CDataContainer* target,
                                               qlnSnapVolumeList_t** pairs, int* paired) {
  *pairs = nullptr;
  *paired = 0;
  std::vector<CLun>* src = source != nullptr ? source->getLunList() : nullptr;
  std::vector<CLun>* tgt = target->getLunList();
  const size_t ns = src != nullptr ? src->size() : 0;
  const size_t nt = tgt != nullptr ? tgt->size() : 0;

  // The LUNs of both for the hardware object, which fills in their
  // properties: the target's as targets, then the source's as sources.
  qlnSnapVolumeList_t* volumes = nullptr;
  qlnSnapVolumeList_t* last = nullptr;
  auto append = [&](qlnSnapVolumeList_t** head, qlnSnapVolumeList_t** tail, qlnSnapVolumeList_t* n) {
    if (*tail == nullptr) *head = n; else (*tail)->next = n;
    *tail = n;
  };
  // One index runs over both lists: with two targets and one source, 0 and 1 are the targets and 2
  // is the first source.
  for (size_t i = 0; i < nt + ns; ++i) {
    const LsmText& id = i < nt ? (*tgt)[i].getId() : (*src)[i - nt].getId();
    qlnSnapVolumeList_t* n = i < nt ? newNode(nullptr, &id) : newNode(&id, nullptr);
    if (n == nullptr) {
      FreeSnapList(volumes, 1);
      lsmIssueMessage(3, RC_NO_MEMORY, "lsmCreateVolumeListForProperties", LSM_MSG_NO_MEMORY, __FILE__, __LINE__);
      return RC_NO_MEMORY;
    }
    append(&volumes, &last, n);
  }
  // The object is left pointing at nothing of ours.
  auto done = [&](int rc) {
    // The pointers are cleared before the list is freed, because the hardware object outlives this
    // call and would otherwise point at freed memory.
    if (hdw_ != nullptr) {
      hdwSetPointer(hdw_, HDW_OBJ_VOLUME_LIST, nullptr);
      hdwSetPointer(hdw_, HDW_OBJ_PAIR_NODE, nullptr);
    }
    FreeSnapList(volumes, 1);
    return rc;
  };
  if (hdw_ != nullptr) {
    hdwSetPointer(hdw_, HDW_OBJ_VOLUME_LIST, volumes);
    hdwSetActionType(hdw_, HDW_ACTION_LIST_PROPERTIES);
    int rc = hdwPerformAction(hdw_);
    if (rc != 0) return done(rc);
  }
  // A one-to-one pairing needs equal counts that are not zero; two sources and three targets end
  // here with *paired still 0.
  if (ns != nt || ns == 0) return done(0);

  // The targets still free; each one chosen is removed below, so no target serves two sources.
  std::vector<LsmText> candidates;
  for (const CLun& l : *tgt) candidates.push_back(l.getId());
  qlnSnapVolumeList_t* outTail = nullptr;
  for (const CLun& s : *src) {
    const LsmText& sid = s.getId();
    TRACE(TR_LSM, "SourceLUN <%s>\n", u8(sid).c_str());
    // Declared outside tryPair because the sizes and values that the object writes into it for the
    // accepted pair are read after the choice.
    qlnSnapVolumeList_t asked{};
    // 1 usable, 0 not, -1 the object failed.
    auto tryPair = [&](const LsmText& cand) -> int {
      TRACE(TR_LSM, "TargetLUN <%s>\n", u8(cand).c_str());
      // Without a hardware object no pair counts as usable, so equal counts then end in
      // RC_LSM_NO_PAIR.
      if (hdw_ == nullptr) return 0;
      // Writable copies for the node's name pointers. They live only during this call, which is
      // why the pointers are set to null again before it returns.
      LsmText a = sid, b = cand;
      asked = qlnSnapVolumeList_t{};
      asked.srcVolName = a.data();
      asked.tgtVolName = b.data();
      hdwSetPointer(hdw_, HDW_OBJ_VOLUME_LIST, volumes);
      hdwSetPointer(hdw_, HDW_OBJ_PAIR_NODE, &asked);
      // Cleared before each check so that a 1 left by an earlier pair is not taken for this
      // answer.
      hdwPut<int32_t>(hdw_->bytes, hdwField(HDW_OBJ_PAIR_USABLE), 0);
      hdwSetActionType(hdw_, HDW_ACTION_CHECK_PAIR);
      int rc = hdwPerformAction(hdw_);
      hdwSetPointer(hdw_, HDW_OBJ_PAIR_NODE, nullptr);
      asked.srcVolName = nullptr;
      asked.tgtVolName = nullptr;
      if (rc != 0) return -1;
      return intOf(hdw_, HDW_OBJ_PAIR_USABLE) == 1 ? 1 : 0;
    };
    int chosen = -1;
    bool objectFailed = false;
    // The target this source had, when it is still free, first.
    if (const qsChar* prev = target->getTargetMatchingLun(sid); prev != nullptr) {
      for (size_t c = 0; c < candidates.size(); ++c) {
        if (compareSerialListItem(prev, candidates[c]) != 0) continue;
        TRACE(TR_LSM, "previous TargetLUN <%s>\n", u8(candidates[c]).c_str());
        int r = tryPair(candidates[c]);
        if (r < 0) objectFailed = true;
        if (r == 1) chosen = static_cast<int>(c);
        // The former target is tried once; if it is refused, the general search below follows.
        break;
      }
    }
    // Stops at the first usable target, and at once when the object itself failed.
    for (size_t c = 0; chosen < 0 && !objectFailed && c < candidates.size(); ++c) {
      // Targets named in the stored matching list are left to their source. This also passes over
      // this source's own former target, which has just been refused above.
      if (target->getSourceMatchingLun(candidates[c]) != nullptr) {
        TRACE(TR_LSM, "TargetLUN is already reserved for another source in the matching list <%s>\n",
              u8(candidates[c]).c_str());
        continue;
      }
      int r = tryPair(candidates[c]);
      if (r < 0) objectFailed = true;
      if (r == 1) chosen = static_cast<int>(c);
    }
    if (chosen < 0) {
      // The message speaks of a missing target, so it is left out when the object failed; the
      // return code is the same, and lsmFindDataContainer goes on to the next container.
      if (!objectFailed) {
        lsmIssueMessage(3, RC_LSM_NO_PAIR, "lsmIsDataContainerMatching", LSM_MSG_NO_PAIR, target->getId().c_str(),
                        sid.c_str());
      }
      FreeSnapList(*pairs, 1);
      *pairs = nullptr;
      return done(RC_LSM_NO_PAIR);
    }
    const LsmText cand = candidates[chosen];
    qlnSnapVolumeList_t* n = newNode(&sid, &cand);
    if (n == nullptr) {
      FreeSnapList(*pairs, 1);
      *pairs = nullptr;
      lsmIssueMessage(3, RC_NO_MEMORY, "lsmIsDataContainerMatching", LSM_MSG_NO_MEMORY, __FILE__, __LINE__);
      return done(RC_NO_MEMORY);
    }
    n->srcValue1 = asked.srcValue1;
    n->srcValue2 = asked.srcValue2;
    n->volSizeLow = asked.volSizeLow;
    n->volSizeHigh = asked.volSizeHigh;
    append(pairs, &outTail, n);
    // The size comes in two 32-bit halves, and the upper one is widened before the shift so that
    // its bits are not lost. High 1 and low 0 give 4294967296, stored as "4294967296_Bytes".
    const long long bytes = static_cast<long long>((uint64_t{asked.volSizeHigh} << 32) | asked.volSizeLow);
    const LsmText size = host::toUtf16(std::to_string(bytes) + "_Bytes");
    target->setDcUnitSize(cand, &size);
    TRACE(TR_LSM, "Matching pair tgt: <%s> src: <%s> size: <%s>\n", u8(cand).c_str(), u8(sid).c_str(),
          u8(size).c_str());
    candidates.erase(candidates.begin() + chosen);
  }
  *paired = 1;
  return done(0);
}

// Asks the hardware object for the volumes' status in two stages: one call yields a null-ended
// list of nodes, then each node is asked about by itself. The result is 0 as soon as one volume
// reports 0, otherwise the value of the last volume.
int CLsmLunManager::lsmCheckSnapStatus(qlnSnapVolumeList_t* volumes, int* status, int unused, int flag) {
  (void)unused;
  // The software mode has no hardware status to ask for; *status is left as the caller set it.
  if (mode_ == 0) return 0;
  if (volumes == nullptr || status == nullptr || hdw_ == nullptr) {
    lsmIssueMessage(3, RC_LSM_NOT_INITIALISED, "lsmCheckSnapStatus", LSM_MSG_NOT_INITIALISED);
    return RC_LSM_NOT_INITIALISED;
  }
  *status = 0;
  hdwSetPointer(hdw_, HDW_OBJ_VOLUME_LIST, volumes);
  setStatusMode(hdw_, flag == 1 ? 3 : 12);
  hdwSetActionType(hdw_, HDW_ACTION_LIST_STATUS);
  int rc = hdwPerformAction(hdw_);
  // These two codes do not end the check: the node list is still gone through. When it is empty,
  // the code is returned with *status 0.
  if (rc != 0 && rc != 6116 && rc != 6117) {
    hdwSetPointer(hdw_, HDW_OBJ_VOLUME_LIST, nullptr);
    return rc;
  }
  auto** nodes = static_cast<qlnSnapVolumeList_t**>(hdwPointer(hdw_, HDW_OBJ_STATUS_LIST));
  for (size_t i = 0; nodes != nullptr && nodes[i] != nullptr; ++i) {
    hdwSetPointer(hdw_, HDW_OBJ_VOLUME_LIST, nodes[i]);
    setStatusMode(hdw_, nodes[i]->flags == 1 ? 3 : 1);
    hdwSetActionType(hdw_, HDW_ACTION_VOLUME_STATUS);
    rc = hdwPerformAction(hdw_);
    if (rc != 0) break;
    *status = intOf(hdw_, HDW_OBJ_VOLUME_STATUS);
    // For volumes reporting 1, 0, 1 the loop ends at the second, so a later value cannot hide the
    // 0.
    if (*status == 0) break;
  }
  // The object must not keep pointing at the caller's nodes.
  hdwSetPointer(hdw_, HDW_OBJ_VOLUME_LIST, nullptr);
  return rc;
}

// Makes the container available to lsmFindDataContainer again and saves it. Without a hardware
// object the pairs are kept as well. For dc after the call, the rule of lsmSaveDataContainer
// holds.
int CLsmLunManager::lsmReleaseDataContainer(CDataContainer* dc) {
  if (dc == nullptr) return RC_LSM_WRITE_FAILED;
  dc->setDcState(LSM_DC_AVAILABLE);
  // The pairs stay for the next incremental copy (status mode 3) only.
  if (hdw_ != nullptr && statusModeOf(hdw_) != 3) dc->resetMatchingList();
  return lsmSaveDataContainer(dc);
}

// Marks one container as taken, so that lsmFindDataContainer passes it over. This is separate from
// the repository lock and, like the release, reaches other processes only through lsmCommit.
int CLsmLunManager::lsmLockDataContainer(CDataContainer* dc) {
  if (dc == nullptr) return RC_LSM_WRITE_FAILED;
  dc->setDcState(LSM_DC_IN_USE);
  return lsmSaveDataContainer(dc);
}

// The local snapshot repository manager: opens or creates the repository
// directory, serialises its use between the threads of the process (a
// process-local mutex) and between processes (a lock on "LsmLock"),
// reloads the data containers from the repository files at every lock,
// hands out copies of them by property criteria, creates, saves, locks,
// releases and destroys them, and commits the in-memory state back.
//
// A caller locks (lsmLockLocalRepository, which reloads), uses the
// container operations, commits when it changed something, and unlocks
// from the same thread. Changes not committed are lost at the next lock.
//
// Return codes: the RC_LSM_* codes of common/util/rc.h, RC_NO_MEMORY.
// Failures are reported through lsmIssueMessage (messages 2051 to 2073).
//
// A lost or unreadable "TargetSetsState" or "MatchingList" is read from its
// ".sav" copy (the content of one commit before). Without a copy of the
// state, the state is rebuilt from the matching list as it is on disk and
// nothing is written; without the matching list of the last commit, the
// containers (software mode) are also those that only the state file
// names, and every state record is kept. In each of these cases
// lsmWasReinitialised() answers true for the rest of this manager's life,
// so that no caller deletes backups on the strength of a rebuilt
// repository.
//
// The hardware mode (a container-definition file with a hardware snapshot
// object) pairs LUNs only through that object; without it no pair is
// usable.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diskmap/lsm_container.h"
#include "diskmap/lsm_repo_files.h"
#include "host/file_system.h"

// One selection criterion: the property id must have the value. A list of
// criteria ends at the first pair without a value.
struct LsmCriterion {
  int id;
  const LsmText* value;
};
using LsmCriteria = std::vector<LsmCriterion>;
using LsmContainerCopies = std::vector<std::unique_ptr<CDataContainer>>;

class CLocalSnapshotManager {
 public:
  virtual ~CLocalSnapshotManager() = default;
  virtual CDataContainer* lsmCreateDataContainer(qlnSnapVolumeList_t* volumes, const LsmText& prefix,
                                                 LsmText* outId) = 0;
  virtual int lsmDestroyDataContainer(const LsmText* id) = 0;
  virtual int lsmSaveDataContainer(CDataContainer* dc) = 0;
  virtual int lsmInquireDataContainers(const LsmCriteria* criteria, LsmContainerCopies* out) = 0;
  virtual int lsmFindDataContainer(CDataContainer* source, const LsmCriteria* criteria,
                                   std::unique_ptr<CDataContainer>* out, int unused) = 0;
  virtual int lsmReleaseDataContainer(CDataContainer* dc) = 0;
  virtual int lsmLockDataContainer(CDataContainer* dc) = 0;

 protected:
  LsmContainerList containers_;
};

class CLsmLunManager : public CLocalSnapshotManager {
 public:
  CLsmLunManager() = default;
  ~CLsmLunManager() override;

  // Opens an existing repository (a client path) and loads it. 0;
  // RC_LSM_NO_DIRECTORY; RC_LSM_NO_HARDWARE_OBJECT; RC_LSM_LOCK_BUSY when
  // this thread holds the repository; or the failing step's code.
  int lsmInitialize(const LsmText& directory, HdwObject* hdw, const LsmText* definitionFile,
                    const LsmText* prefix);
  // Creates the directory (with its parents) and its files, and loads it.
  // 0; RC_LSM_DIRECTORY_EXISTS; RC_LSM_CREATE_DIR_FAILED; ...
  int lsmCreate(const LsmText& directory, HdwObject* hdw, const LsmText* definitionFile,
                const LsmText* prefix);

  // Takes the repository for the calling thread within maxWaits one-second
  // waits (host::clock()) shared by the process mutex and the lock file,
  // then reloads it. 0; RC_LSM_LOCK_BUSY (nothing held) when the waits ran
  // out or this thread holds it already; RC_LSM_FILE_OP_FAILED when the
  // lock file cannot be opened; or the reload's code (the lock then held).
  int lsmLockLocalRepository(int maxWaits);
  // 0 (also when not locked) or RC_LSM_FILE_OP_FAILED.
  int lsmUnlockLocalRepository();

  int lsmRead();
  int lsmReread();
  // Writes the containers to the state file and the matching list. 0,
  // RC_LSM_RECORD_FAILED, or RC_LSM_WRITE_FAILED when a file cannot be
  // written (it then holds its previous content).
  int lsmCommit();

  CDataContainer* lsmCreateDataContainer(qlnSnapVolumeList_t* volumes, const LsmText& prefix,
                                         LsmText* outId) override;
  int lsmDestroyDataContainer(const LsmText* id) override;
  int lsmSaveDataContainer(CDataContainer* dc) override;
  int lsmInquireDataContainers(const LsmCriteria* criteria, LsmContainerCopies* out) override;
  int lsmFindDataContainer(CDataContainer* source, const LsmCriteria* criteria,
                           std::unique_ptr<CDataContainer>* out, int unused) override;
  int lsmGetDataContainer(const LsmCriteria* criteria, std::unique_ptr<CDataContainer>* out, int state,
                          int quiet);
  int lsmReleaseDataContainer(CDataContainer* dc) override;
  int lsmLockDataContainer(CDataContainer* dc) override;
  // The copy states of the pairs of volumes (hardware mode; the software
  // mode answers 0 at once): the hardware object lists the copies (of an
  // incremental copy with flag 1), then each listed node's status goes to
  // *status until one is 0. The last code of the object (0, or its accepted
  // 6116 and 6117), another code of the object as it answered, or
  // RC_LSM_NOT_INITIALISED (message 2057) without volumes, status or
  // object.
  int lsmCheckSnapStatus(qlnSnapVolumeList_t* volumes, int* status, int unused, int flag);
  // Pairs each LUN of source with a LUN of target that the hardware object
  // finds usable, a source's previous target first, passing over targets
  // the target's matching list gives another source; the pairs in *pairs
  // (the caller's), the target's unit sizes set. 0 with *paired 1 when all
  // got one (0 for unequal or no LUNs); RC_LSM_NO_PAIR (message 2060 when
  // no target is usable) when one did not, or the object's code when it
  // cannot fill in the LUNs' properties; RC_NO_MEMORY.
  int lsmIsDataContainerMatching(CDataContainer* source, CDataContainer* target, qlnSnapVolumeList_t** pairs,
                                 int* paired);

  HdwObject* getHardwareObject() const { return hdw_; }
  bool lsmWasReinitialised() const { return reinitialised_; }
  // The in-memory containers (between lock and unlock).
  const LsmContainerList& containers() const { return containers_; }
  // The lock file's Linux path.
  const std::string& lockFilePath() const { return lockPath_; }

 private:
  // The process mutex: held by one thread between lock and unlock.
  bool tryTakeMutex();
  void takeMutex();
  void releaseMutex();
  bool heldByThisThread();
  int openRepository(const LsmText& directory, HdwObject* hdw, const LsmText* definitionFile, const LsmText* prefix,
           bool create);
  void dropFiles();
  int buildContainerList();
  std::unique_ptr<CDataContainer> newOfMode() const;
  int readMatchingListOrCopy(bool* fromCopy);
  // Adds a container for each state record of an id the list lacks.
  int addStateOnlyContainers();

  std::unique_ptr<host::File> lockFile_;
  std::string lockPath_;
  std::unique_ptr<CLsmVtdFile> vtd_;
  std::unique_ptr<CLsmDcFile> dcFile_;
  std::unique_ptr<CLsmMatchingList> matching_;
  bool loaded_ = false;
  bool reinitialised_ = false;
  HdwObject* hdw_ = nullptr;
  int mode_ = 1;  // 1 hardware, 0 software
  std::string dir_;

  std::mutex mutexGuard_;
  std::condition_variable mutexFree_;
  bool mutexHeld_ = false;
  std::thread::id mutexOwner_;
};

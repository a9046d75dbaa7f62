// The local policy manager: the version policy of snapshot backups kept on
// this machine. Each one is a data container of the local repository and,
// on the server, a group leader (object type 23) inside the group of its
// backup version (a group base object, type 20, that the backup makes).
// Before a snapshot is taken it makes room by recycling the oldest local
// version (find space); it records a new backup in the repository and on
// the server (register), updates the records once the server copy is
// committed (commit), builds the volume list a restore from a local backup
// needs, and once per session reconciles the repository with the server
// and with the snapshots that exist.
//
// Containers are matched to this client by the session's server address
// (sbrmSessionServerAddress), node name and this computer's name.
//
// The three callbacks come from the VSS backup; the file-system snapshot
// callers give none, and then the reconcile does nothing. They give a
// deleter of their own instead (lpmSetFsSnapshotDeleter), through which
// their find space and delete remove the snapshots of the versions they
// let go.
//
// Return codes: 0, 109, 102, -1 for most repository and server failures,
// or the callee's code; failures are issued as message 5250 (9151, 1449,
// 2719 where said). One operation on one thread; no thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diskmap/lpm_props.h"
#include "diskmap/sbrm_manager.h"

class CLsmLunManager;
struct Attrib;
struct RestoreSpec;
struct Sess;
struct fileSpec;
struct qlnSnapVolumeList_t;

// One snapshot that exists on the machine, as the snapshots callback lists it.
struct lpmSnapshot {
  std::u16string id, name2, sourceVolume, targetVolume;
};
using lpmQueryBackupsFn = int (*)(Sess* sess, std::vector<fileSpec*>* specs);  // the caller frees the records
using lpmQuerySnapshotsFn = int (*)(std::vector<lpmSnapshot>* snapshots);
using lpmDeleteSnapshotFn = int (*)(const std::u16string& snapshotId);

// The file-system snapshot callers' deletion of one kept snapshot: the
// volume's client name, the snapshot's name as the local backup recorded it
// (the plug-in's start name 2) and the provider code of its container. 0
// when the snapshot is deleted or gone, else a code.
using lpmDeleteFsSnapshotFn = int (*)(const std::u16string& volume, const std::u16string& snapshot,
                                      uint8_t provider);

// One local version of a file-system snapshot backup, as the repository
// keeps it.
struct lpmLocalBackup {
  std::u16string id;      // its container (LM_DC_ID)
  std::u16string date;    // LM_BACKUP_DATE, "YYYYMMDDhhmmss"
  std::u16string status;  // "Active" (the newest) or "Inactive"
  std::u16string snapId;  // LM_SNAP_ID: the name of its volume map
  std::vector<std::u16string> snapshots;  // LM_SNAPSHOTVOL_ID, one a volume
};

// The three optional texts a file-system snapshot backup stores with its
// container (LM_EXTRA_1 to 3); the caller settles what they are.
struct lpmExtraTexts {
  std::u16string text[3];
};

class CLocalPolicyManager {
 public:
  CLocalPolicyManager();
  ~CLocalPolicyManager();
  CLocalPolicyManager(const CLocalPolicyManager&) = delete;
  CLocalPolicyManager& operator=(const CLocalPolicyManager&) = delete;

  // 109 when a kind is 0 or repositoryLoc null; otherwise opens (or
  // creates) the repository under repositoryLoc\LSM_REP_LOG_VOL_SNAP and
  // the reconcile manager: 0, 102, the repository's code, or -1.
  int lpmInitialize(int policyType, int policyMetaDataLoc, int appType, const qsChar* repositoryLoc,
                    lpmQueryBackupsFn queryBackups, lpmQuerySnapshotsFn querySnapshots,
                    lpmDeleteSnapshotFn deleteSnapshot);
  // Room for one new local version of the file space: recycles the oldest
  // when `versions` local versions exist (reconciling first, once per
  // session). backupDest and backupType only go to the trace.
  int lpmFindSpace(Sess* sess, const qsChar* backupDest, const qsChar* backupType, uint16_t versions,
                   fileSpec* spec);
  int lpmPerformReconcile(Sess* sess);
  // Records a new local backup: attribs and parentIds are two entries
  // each (destination values 1 and 2; VSS only), leaderIds receives the
  // two leaders made. Once the repository is committed the backup is
  // registered and 0 is answered, also when the repository's unlock then
  // fails (message 5250).
  int lpmRegisterBackup(Sess* sess, fileSpec* spec, uint8_t backupDest, const Attrib* attribs,
                        const uint64_t* parentIds, qlnSnapVolumeList_t* snapList, uint64_t* leaderIds);
  // committedIds: the parent group of the local copy and of the server copy.
  int lpmCommitBackupRegistration(Sess* sess, const uint64_t* committedIds);
  // The volume list (the caller frees it) restoring the local versions of
  // the selected group leaders, *provider their provider (3 when they
  // differ, and *useVss is then set to 1); null when nothing was built.
  qlnSnapVolumeList_t* lpmGetSnapVolListForRestore(Sess* sess, fileSpec* spec, const std::vector<uint64_t>& leaders,
                                                   uint32_t* useVss, uint8_t* provider);
  // The same for a restore request: its source file spec, its
  // group leader (objId, high half first, when groupLeaders is set) and
  // its snapWord as the use-VSS word.
  qlnSnapVolumeList_t* lpmGetSnapVolListForRestore(Sess* sess, RestoreSpec* restoreSpec, uint8_t* provider);

  void lpmSetExtraTexts(const lpmExtraTexts& extras) { extras_ = extras; }

  // File-system snapshot backups (APP_FSSNAP) keep no version on the server:
  // their local versions are the repository's containers of the file space
  // (LM_BACKUP_OBJNAME its actual volume name) for this server, node and
  // machine. Find space recycles the oldest of them (by LM_BACKUP_DATE, then
  // by container number; the active one, the last registered, counts as
  // the newest whatever its date) until fewer than `versions` are left; a version
  // goes with its snapshots (through the deleter, when one is set), its
  // container and its volume map ("volMap_" + LM_SNAP_ID beside the
  // repository). A snapshot deletion that fails leaves that version's
  // container uncommitted (message 1449), so that every later find space
  // tries it again; it counts no more against `versions` then (the next
  // oldest goes in its place), and find space still answers 0: with the new
  // one, a file space keeps `versions` deletable versions besides the
  // undeletable ones.
  void lpmSetFsSnapshotDeleter(lpmDeleteFsSnapshotFn deleter) { fsDeleter_ = deleter; }
  // The local versions of the file space, oldest first (the active one
  // last). 0, 109, -1.
  int lpmQueryLocalBackups(Sess* sess, fileSpec* spec, std::vector<lpmLocalBackup>* out);
  // Deletes the local version of that container id of the file space (a
  // user's delete), as find space recycles one; when it was the active one,
  // the newest left becomes active. 0; 109; 2 when the file space has no
  // such version; the deleter's code (nothing of the version is removed
  // from the repository then); -1.
  int lpmDeleteLocalBackup(Sess* sess, fileSpec* spec, const std::u16string& id);

  // For the owner's checks and the tests.
  CLsmLunManager* repository() const { return lsmP_.get(); }
  CSbrmManager* reconcileManager() const { return reconcileMgrP_.get(); }
  size_t pendingRegistrations() const { return snapComponents_.size(); }

 private:
  struct snapComponent {
    uint8_t backupDest = 0;
    uint64_t parentId[2] = {0, 0};
    uint64_t leaderId[2] = {0, 0};
    std::u16string dcId;
  };
  int initializeManagers();
  void destroyManagers();
  bool versionPolicy() const {
    return policyType_ == LPM_POLICY_VERSION_BASED && policyMetaDataLoc_ == LPM_METADATA_ON_SERVER;
  }
  std::u16string memberPattern() const;
  int versionBasedPolicyUsingQLN(Sess* sess, const qsChar* backupDest, const qsChar* backupType, uint16_t versions,
                                 fileSpec* spec);
  int validateLocalRepository(Sess* sess, const std::vector<lpmSnapshot>& snapshots,
                              std::vector<std::u16string>* fsNameList);
  int verifySourceTargetVols(CDataContainer* dc, qlnSnapVolumeList_t* queried);
  int versionQLNRegisterBackup(Sess* sess, fileSpec* spec, uint8_t backupDest, const Attrib* attribs,
                               const uint64_t* parentIds, qlnSnapVolumeList_t* snapList, uint64_t* leaderIds);
  int inactivateSnapshot(Sess* sess, fileSpec* spec);
  int versionQLNCommitRegister(Sess* sess, const uint64_t* committedIds);
  qlnSnapVolumeList_t* fsSnapGetRestoreList(Sess* sess, fileSpec* spec, uint32_t* useVss, uint8_t* provider);
  int fsSnapVersionPolicy(Sess* sess, uint16_t versions, fileSpec* spec);
  int fsSnapLocalVersions(Sess* sess, fileSpec* spec, std::vector<std::unique_ptr<CDataContainer>>* out);
  int fsSnapRemoveVersion(const CDataContainer& dc, int* deleterRc);

  int policyType_ = 0;
  int policyMetaDataLoc_ = 0;
  int appType_ = 0;
  std::u16string repositoryLoc_;
  std::unique_ptr<CLsmLunManager> lsmP_;
  std::unique_ptr<CSbrmManager> reconcileMgrP_;
  std::vector<snapComponent> snapComponents_;  // newest first
  lpmQueryBackupsFn queryBackupsCallbackP_ = nullptr;
  lpmQuerySnapshotsFn querySnapshotsCallbackP_ = nullptr;
  lpmDeleteSnapshotFn deleteSnapshotCallbackP_ = nullptr;
  lpmExtraTexts extras_;
  lpmDeleteFsSnapshotFn fsDeleter_ = nullptr;
};

// The name a file spec's container records as its backup object
// (LM_BACKUP_OBJNAME) for a file-system snapshot, and the name its restore
// and its local versions are looked up by: the volume behind the file space
// (from its name parsed when the record has none), else the file-space
// name.
std::u16string lpmActualVolumeName(const fileSpec* spec);

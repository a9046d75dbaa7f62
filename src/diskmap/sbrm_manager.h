// The snapshot backup reconcile: keeps the server's versions of local
// snapshot backups and the local repository's data containers in step.
//
// On the server a version is a group base object (object type 20) of the
// file space; its members of object type 23 name the containers (low-level
// name "\" + container id) and a member whose high-level name, after its
// first character, begins with "BACKUP_STATE" carries the version's state.
// The manager reads the versions into its list, counts and picks versions
// for the version policy, deletes versions and containers, removes the
// staging directories of deleted containers, collects the snapshot volumes
// no container uses any more, and marks versions whose copies completed.
//
// Safety beyond the bare procedure:
//   - A server version counts as lost only when the repository holds none
//     of its containers at all: a container kept under another server
//     address, node or machine name (another spelling of the same server's
//     address in the options, say) leaves the version alone.
//   - A repository that had to be rebuilt from incomplete files (the
//     repository manager's lsmWasReinitialised) leaves a mark file in its
//     directory (kLsmReinitialisedMark); while the mark is there a
//     reconcile deletes nothing, neither on the server nor locally, since
//     containers it cannot see may still exist. Removing the mark is an
//     administrator's decision.
//   - The staging clean-up takes its directory only beneath the staging
//     root the owner gave (setStagingRoot): the stored directory must be
//     that root and every stored component one plain name; the removal
//     follows no link.
//
// Return codes: 0, 109, 102, 115 (not initialised), 971 (a repository or
// server step failed), or the callee's. Failures are issued as message
// 9151. One thread at a time; the caller holds the session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diskmap/lpm_props.h"
#include "diskmap/lsm_container.h"
#include "diskmap/snap_version_info.h"

class CLsmLunManager;
struct Sess;
struct fileSpec;

struct sbrmBackupState {
  bool present = false;
  std::u16string hl, ll;
  uint64_t objId = 0;
  uint32_t copyGroup = 0;
};

// One server version.
struct sbrmServerObject {
  std::u16string fsName, hl, ll;
  uint64_t objId = 0;
  uint32_t fsID = 0;
  std::vector<std::u16string> dcList;  // container ids of its members
  snapVersionInfo info;
  sbrmBackupState backupState;
  bool inconsistent = false;
};
using sbrmServerList = std::vector<sbrmServerObject>;

// Query kinds of sbrmQueryLB.
enum : int {
  SBRM_QUERY_INCREMENTAL = 1,
  SBRM_QUERY_OLDEST = 2,
  SBRM_QUERY_OLDEST_FULL = 3,
  SBRM_QUERY_OLDEST_BEFORE_LAST = 4,
};

// The states of the manager.
enum : int {
  SBRM_STATE_NONE = 0,
  SBRM_STATE_INITIALISED = 1,
  SBRM_STATE_RECONCILED = 2,
  SBRM_STATE_RUNNING = 3,
};

class CSbrmManager {
 public:
  CSbrmManager() = default;

  // Stores lsmP (not owned) and mode, and the name when given. 0.
  int sbrmInit(const qsChar* name, CLsmLunManager* lsmP, int mode);
  // The directory that holds the staging directories ("" none: nothing is
  // ever removed).
  void setStagingRoot(const std::u16string& root) { stagingRoot_ = root; }

  // Refills the list of server versions for the file space. 0, 109, or the
  // query's code (message 9151).
  int sbrmRefreshObjList(Sess* sess, fileSpec* spec, const qsChar* pattern, uint8_t objType);
  // Versions whose destination type is not 2.
  uint16_t sbrmGetNumLocalBkupVer() const;
  // *out: the version the kind picks, or null. 0.
  int sbrmQueryLB(int queryKind, const sbrmServerObject** out) const;
  void sbrmGetReconcileStats(int* inconsistent, int* released) const {
    *inconsistent = inconsistentCount_;
    *released = releasedCount_;
  }
  int sbrmReconcile(Sess* sess, fileSpec* spec, const std::vector<fileSpec*>* specList, const qsChar* pattern,
                    uint8_t objType, int checkStatus, int cleanup, std::vector<std::u16string>* postReconcileList,
                    const std::vector<std::u16string>* fsNameList);
  // Releases, cleans up and destroys one container (the caller holds the
  // repository lock). 0, 109, 115, 971.
  int sbrmDCCleanupForVSS(const std::u16string& dcId, std::vector<std::u16string>* postReconcileList);

  // The container steps (the caller holds the repository lock).
  int FreeDataContainer(CDataContainer* dc, std::vector<std::u16string>* postReconcileList);
  int snapShotStagingCleanup(CDataContainer* dc);
  int FillInPostReconcileSnapshotListP(CDataContainer* dc, std::vector<std::u16string>* postReconcileList);
  // Whether the copies of a version are complete (*complete 1). 0 or 971.
  int CheckBackupStatus(const sbrmServerObject& version, int* complete);

  int state() const { return state_; }
  int mode() const { return mode_; }
  const sbrmServerList& serverObjects() const { return serverObjects_; }
  // Whether the repository carries the rebuilt mark (and sets it when the
  // repository manager reports a rebuild).
  bool repositoryRebuilt();

 private:
  int state_ = SBRM_STATE_NONE;
  int mode_ = SBRM_MODE_NONE;
  CLsmLunManager* lsmP_ = nullptr;
  std::u16string name_;
  std::u16string stagingRoot_;
  sbrmServerList serverObjects_;
  int inconsistentCount_ = 0;
  int releasedCount_ = 0;
};

// Reads the versions of the file space (or, with objId, the one version
// of that group base) into versionList. 0; 109; 0 at once without a
// file-space id; 102; the server's code.
int sbrmReconcileGetObjs(fileSpec* spec, const qsChar* pattern, uint8_t objType, sbrmServerList* versionList,
                         Sess* sess, uint64_t objId);
// Sets each (id, value) on the container in order, keeping the first
// failing code while the rest are still set, and saves it when all were
// set. 0 or the code.
int setDCProps(const std::vector<std::pair<int, std::u16string>>& props, CDataContainer* dc, CLsmLunManager* lsmP);
// One backup object deleted, one member taken out of a group, and one
// object's attributes rewritten, each in a transaction of its own: 0, the
// verb's code, or the server's abort reason.
int deleteServerObj(uint32_t objIdHigh, uint32_t objIdLow, Sess* sess);
int removeMemberFromGroup(uint64_t memberId, uint64_t parentId, Sess* sess);
int updateLocalAttribs(fileSpec* spec, uint32_t copyGroup, const snapVersionInfo& info, Sess* sess);
// A container matches when every listed property equals its value exactly
// (ids 2, 11 to 19 and 21 to 27; another id, or a property without a
// value, does not match).
bool sbrmSearchDCOnProps(const CDataContainer& dc, const std::vector<std::pair<int, std::u16string>>& props);
// 0 equal ignoring case, 2 when a sorts first, 1 otherwise.
int SearchOnString(const std::u16string& a, const std::u16string& b);
// The parts of a "|" list (LM_SNAPSHOTVOL_ID), empty parts left out.
std::vector<std::u16string> sbrmSplitBar(const std::u16string& text);

// The server address a session's containers carry (LM_TCPSERVERADDRES):
// the session's communication address where it keeps one (named pipe,
// shared memory), else its TCPSERVERADDRESS option.
std::u16string sbrmSessionServerAddress(Sess* sess);
// The session's node name and this computer's name.
std::u16string sbrmSessionNodeName(Sess* sess);
std::u16string sbrmMachineName();
// The message 9151 of a failing step.
void sbrmIssue(const char* call, const char* text, int rc, const char* file, int line);

// The local policy manager.
#include "common/nls/msg_numbers.h"
#include "diskmap/lpm_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "backup/txn/group_leader.h"
#include "common/nls/dates.h"
#include "common/nls/nl_message.h"
#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "diskmap/lsm_manager.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/opt_struct.h"
#include "restore/list/restore_spec.h"
#include "session/core/sess.h"
#include "snapshot/snap_vol_list.h"

namespace {

// The wait count passed with each lock of the local repository in this code.
constexpr int kRepositoryWaits = 600;

std::string u8(const std::u16string& s) { return host::toUtf8(s); }

// Only reports; each caller decides for itself whether to return or go on.
void logFailure(const char* fn, const char* text, int rc) {
  trNlLogPrintf(__FILE__, __LINE__, TR_LSM, MSG_FUNCTION_FAILED, fn, text, rc, __FILE__, __LINE__);
}

// A snapshot that could not be deleted is logged and the caller's loop goes on with the next one.
void snapshotDeleteFailed(const std::u16string& id, int rc) {
  trNlLogPrintf(__FILE__, __LINE__, TR_LSM, MSG_LPM_SNAPSHOT_DELETE_FAILED, id.c_str(), "deleteSnapshotCallbackP()",
                "Deletion of Snapshot failed, Continuing...", rc, __FILE__, __LINE__);
}

// Server object ids are handled as one 64-bit number but passed and traced as two halves:
// 0x0000000500000007 splits into 5 and 7 and is shown as 5.7.
uint32_t high(uint64_t id) { return static_cast<uint32_t>(id >> 32); }
uint32_t low(uint64_t id) { return static_cast<uint32_t>(id); }

std::u16string number(long n) { return host::toUtf16(std::to_string(n)); }

// The address from the options, stored as LM_SERVER_ADDRESS at registration. Lookups do not use
// it: they match on sbrmSessionServerAddress under LM_TCPSERVERADDRES.
std::u16string optionServerAddress(Sess* sess) {
  if (sess == nullptr || sess->options == nullptr) return u"";
  return sess->options->v.tcpserveraddress;
}

// Stays null when getProperty sets nothing, so callers must test the result before reading it.
const LsmText* prop(const CDataContainer& dc, int id) {
  const LsmText* v = nullptr;
  dc.getProperty(id, &v);
  return v;
}

// The session lock for the whole of a register or commit.
class SessionLock {
 public:
  // Taken before the repository lock. As a local of the whole function it is released after the
  // repository unlock on each return path, which keeps one lock order throughout.
  explicit SessionLock(Sess* sess) : sess_(sess) { sessLock(sess_, GETLOCK); }
  ~SessionLock() { sessLock(sess_, FREELOCK); }
  // A copy would release the session lock twice.
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  Sess* sess_;
};

// Null equals nothing, not even another null, so a missing volume name always counts as a
// difference.
bool equalNoCase(const qsChar* a, const qsChar* b) {
  return a != nullptr && b != nullptr && StriCmp(a, b) == 0;
}

}  // namespace

// Registration, lookup and restore of file-system snapshots all name a volume through this
// function. The names must come out identical, because they are compared as repository criteria.
std::u16string lpmActualVolumeName(const fileSpec* spec) {
  if (spec == nullptr) return u"";
  if (spec->volume != nullptr && spec->volume[0] != 0) return spec->volume;
  const std::u16string fs = spec->fs != nullptr ? spec->fs : u"";
  // A record made without parsing its name (a restore's, a caller's) names
  // the volume the way a backup's parsed one does.
  if (fs.empty()) return fs;
  // The backslash is added so that the bare file space is parsed as a path. If the parse gives no
  // record or no volume, the file space name itself is used.
  int rc = 0;
  fileSpec* parsed = parseBackOperand((fs + u"\\").c_str(), &rc, 1);
  std::u16string volume = parsed != nullptr && parsed->volume != nullptr && parsed->volume[0] != 0 ? parsed->volume : fs;
  // The volume name has been copied into a string by now, so the parsed record can go.
  if (parsed != nullptr) fmDeleteFileSpec(parsed);
  return volume;
}

CLocalPolicyManager::CLocalPolicyManager() = default;

CLocalPolicyManager::~CLocalPolicyManager() {
  policyType_ = 0;
  policyMetaDataLoc_ = 0;
  appType_ = 0;
  destroyManagers();
}

// Also called at the start of initializeManagers, so a second initialisation first gives up the
// old lock and managers. A failed unlock is logged and does not stop the release.
void CLocalPolicyManager::destroyManagers() {
  if (lsmP_) {
    if (lsmP_->lsmUnlockLocalRepository() != 0)
      logFailure("destroyManagers", "Unlock local snapshot manager repository", RC_LSM_FILE_OP_FAILED);
  }
  // The reconcile manager was given a bare pointer to the snapshot manager in sbrmInit, so it has
  // to go first.
  reconcileMgrP_.reset();
  lsmP_.reset();
}

// Matches the leader names made by versionQLNRegisterBackup, a backslash followed by a container
// id that begins with the same prefix. Changing one side without the other would hide existing
// backups from the queries.
std::u16string CLocalPolicyManager::memberPattern() const {
  if (appType_ == APP_VSS) return std::u16string(u"\\") + kVssDcPrefix + u"*";
  if (appType_ == APP_FSSNAP) return std::u16string(u"\\") + kFsSnapDcPrefix + u"*";
  return u"\\*";
}

// Zero means not set for the three numbers and is refused, as is a null location. The callbacks
// may be null: lpmPerformReconcile then does nothing, and versionBasedPolicyUsingQLN deletes no
// snapshots.
int CLocalPolicyManager::lpmInitialize(int policyType, int policyMetaDataLoc, int appType, const qsChar* repositoryLoc,
                                       lpmQueryBackupsFn queryBackups, lpmQuerySnapshotsFn querySnapshots,
                                       lpmDeleteSnapshotFn deleteSnapshot) {
  if (policyType == 0 || policyMetaDataLoc == 0 || appType == 0 || repositoryLoc == nullptr) {
    logFailure("CLocalPolicyManager::lpmInitialize", "Invalid parameter passed to function.", RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  policyType_ = policyType;
  policyMetaDataLoc_ = policyMetaDataLoc;
  appType_ = appType;
  repositoryLoc_ = repositoryLoc;
  queryBackupsCallbackP_ = queryBackups;
  querySnapshotsCallbackP_ = querySnapshots;
  deleteSnapshotCallbackP_ = deleteSnapshot;
  const int rc = initializeManagers();
  if (rc != 0) TRACE(TR_LSM, "%s: initializeManagers failed with rc = %d\n", "CLocalPolicyManager::lpmInitialize", rc);
  return rc;
}

// Opens or creates the repository first and then builds the reconcile manager on top of it. An
// error leaves the object partly set up, so lpmInitialize has to succeed before the other methods
// are used.
int CLocalPolicyManager::initializeManagers() {
  destroyManagers();
  lsmP_.reset(new (std::nothrow) CLsmLunManager());
  if (!lsmP_) {
    logFailure("initializeManagers", "Unable to allocate Memory for lsmP", RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }
  const LsmText path = repositoryLoc_ + u"\\" + kLsmRepositoryDir;
  const LsmText prefix = kLsmRepositoryDir;
  int rc = lsmP_->lsmInitialize(path, nullptr, nullptr, &prefix);
  // A missing directory is the normal state on first use, so it leads to creation; any other error
  // ends the initialisation.
  if (rc == RC_LSM_NO_DIRECTORY) {
    rc = lsmP_->lsmCreate(path, nullptr, nullptr, &prefix);
    if (rc != 0) {
      logFailure("initializeManagers", "Create logical snapshot manager object", rc);
      return rc;
    }
  } else if (rc != 0) {
    logFailure("initializeManagers", "Unable to Initialize logical snapshot manager object", rc);
    return rc;
  }
  reconcileMgrP_.reset(new (std::nothrow) CSbrmManager());
  if (!reconcileMgrP_) {
    logFailure("initializeManagers", "Unable to allocate Memory for reconcileMgrP", RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }
  // Any application type other than these two gets the neutral mode and, in memberPattern, the
  // pattern that matches every name.
  const int mode = appType_ == APP_VSS ? SBRM_MODE_VSS : appType_ == APP_FSSNAP ? SBRM_MODE_FSSNAP : SBRM_MODE_NONE;
  // The pointer is only lent; lsmP_ keeps the ownership and must outlive the reconcile manager.
  if (reconcileMgrP_->sbrmInit(nullptr, lsmP_.get(), mode) != 0) {
    logFailure("initializeManagers", "Unable to initialize Reconcile Manager", RC_LPM_FAILED);
    return RC_LPM_FAILED;
  }
  reconcileMgrP_->setStagingRoot(repositoryLoc_);
  return 0;
}

// ---- Find space -------------------------------------------------------------------------

int CLocalPolicyManager::lpmFindSpace(Sess* sess, const qsChar* backupDest, const qsChar* backupType,
                                      uint16_t versions, fileSpec* spec) {
  // Called ahead of a new backup to make room for it: reconciles once per session, then recycles
  // old versions. Without a version policy it returns 0 and touches nothing.
  const char* fn = "CLocalPolicyManager::lpmFindSpace";
  TRACE(TR_LSM, "%s(): Entered...\n", fn);
  int rc = 0;
  if (versionPolicy()) {
    // The flag is also set here when lpmPerformReconcile returned 0 because callbacks were
    // missing, so that case is not tried again in this session. A failed reconcile leaves the flag
    // clear and skips the version check.
    if (sess != nullptr && sess->reconcileDone == 0) {
      rc = lpmPerformReconcile(sess);
      if (rc != 0) logFailure(fn, "Error in lpmPerformReconcile.", rc);
      else sess->reconcileDone = 1;
    }
    if (rc == 0) {
      rc = versionBasedPolicyUsingQLN(sess, backupDest, backupType, versions, spec);
      if (rc != 0) logFailure(fn, "Error in versionBasedPolicyUsingQLN.", rc);
    }
  }
  TRACE(TR_LSM, "%s(): Exiting , rc=<%d>...\n", fn, rc);
  return rc;
}

// Enforces the version limit for backups that have a group leader on the server. It finds the
// oldest version, deletes its server object, then its containers and snapshots, and commits the
// repository last. Recycling removes one version per call, unlike fsSnapVersionPolicy, which
// loops.
int CLocalPolicyManager::versionBasedPolicyUsingQLN(Sess* sess, const qsChar* backupDest, const qsChar* backupType,
                                                    uint16_t versions, fileSpec* spec) {
  const char* fn = "CLocalPolicyManager::versionBasedPolicyUsingQLN";
  if (sess == nullptr || spec == nullptr || backupDest == nullptr || backupType == nullptr) {
    logFailure(fn, "Invalid parameter passed to function.", RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  TRACE(TR_LSM, "%s(): destination '%s', type '%s'\n", fn, u8(backupDest).c_str(), u8(backupType).c_str());
  // File-system snapshot backups make no version on the server: their
  // versions are counted in the repository.
  if (appType_ == APP_FSSNAP) return fsSnapVersionPolicy(sess, versions, spec);
  const std::u16string pattern = memberPattern();
  // The list of versions is refreshed from the server before the repository lock is taken, so
  // other users of the repository do not wait for that query.
  if (reconcileMgrP_->sbrmRefreshObjList(sess, spec, pattern.c_str(), OBJ_TYPE_LOCAL_DATA_CONT) != 0) {
    logFailure("sbrmRefreshObjList()", "Unable to Refresh ObjList", RC_LPM_FAILED);
    return RC_LPM_FAILED;
  }
  if (lsmP_->lsmLockLocalRepository(kRepositoryWaits) != 0) {
    logFailure("lsmLockLocalRepository()", "Unable to lock the local repository", RC_LPM_FAILED);
    return RC_LPM_FAILED;
  }
  // From here on every early return must go through this, or the repository would stay locked.
  auto unlockWith = [&](int rc) {
    lsmP_->lsmUnlockLocalRepository();
    return rc;
  };
  const uint16_t local = reconcileMgrP_->sbrmGetNumLocalBkupVer();
  TRACE(TR_LSM, "%s(): Getting new DC. Number of local version:<%d>; Max allowed by the policy:<%d>.\n", fn, local,
        versions);
  // Equality counts as full because the new backup needs a place: with a limit of 3, three
  // existing versions cause one to be recycled, two do not.
  if (local >= versions) {
    const sbrmServerObject* oldest = nullptr;
    if (reconcileMgrP_->sbrmQueryLB(SBRM_QUERY_OLDEST, &oldest) != 0 || oldest == nullptr) {
      logFailure("sbrmQueryLB()", "Unable to search for oldest local backup", RC_LPM_FAILED);
      return unlockWith(RC_LPM_FAILED);
    }
    // A version still in progress must not be recycled, so a second query offers another
    // candidate. If that one is in progress too, find space fails instead of removing it.
    if ((oldest->info.status & snapinfo::kStatusInProgress) != 0) {
      if (reconcileMgrP_->sbrmQueryLB(SBRM_QUERY_OLDEST_BEFORE_LAST, &oldest) != 0 || oldest == nullptr) {
        logFailure("sbrmQueryLB()", "Unable to search for oldest local backup", RC_LPM_FAILED);
        return unlockWith(RC_LPM_FAILED);
      }
      if ((oldest->info.status & snapinfo::kStatusInProgress) != 0) {
        char date[15], day[11], time[9];
        snapInfoDateText(oldest->info.backupDate, date);
        // Cuts the 14-digit date into readable parts: 20240131154500 becomes 2024-01-31 and
        // 15:45:00. The buffers hold exactly these lengths plus the terminator.
        std::snprintf(day, sizeof day, "%.4s-%.2s-%.2s", date, date + 4, date + 6);
        std::snprintf(time, sizeof time, "%.2s:%.2s:%.2s", date + 8, date + 10, date + 12);
        trNlLogPrintf(__FILE__, __LINE__, TR_LSM, MSG_LPM_OLDEST_IN_PROGRESS, day, time);
        return unlockWith(RC_LPM_FAILED);
      }
    }
    // Copied because oldest points to an object this method does not own, while the id and the
    // container list are still needed during the deletions below.
    const sbrmServerObject victim = *oldest;
    char date[15];
    snapInfoDateText(victim.info.backupDate, date);
    TRACE(TR_LSM, "%s(): A previous backup version with backupdate: '%s%s' will be recycled for this backup.\n", fn,
          date, "");
    // The server object goes first. If that fails, the repository and the snapshots have not been
    // touched and the version is still whole.
    int rc = deleteServerObj(high(victim.objId), low(victim.objId), sess);
    if (rc != 0) {
      char text[96];
      std::snprintf(text, sizeof text, "failed to delete object objID=<%u.%u> on server", high(victim.objId),
                    low(victim.objId));
      logFailure("deleteServerObj()", text, rc);
      return unlockWith(rc);
    }
    // Cleaning up the containers collects in this list the snapshots that have to be deleted
    // afterwards.
    std::vector<std::u16string> deleteList;
    for (const std::u16string& id : victim.dcList) {
      if (reconcileMgrP_->sbrmDCCleanupForVSS(id, &deleteList) != 0) {
        logFailure("sbrmDeleteDataContainer()", "Unable to cleanup Data Container", RC_LPM_FAILED);
        return unlockWith(RC_LPM_FAILED);
      }
    }
    // Stays true without a callback as well, so the container changes are then committed with no
    // snapshot deleted.
    bool allDeleted = true;
    if (deleteSnapshotCallbackP_ != nullptr) {
      for (const std::u16string& id : deleteList) {
        const int d = deleteSnapshotCallbackP_(id);
        if (d != 0) {
          snapshotDeleteFailed(id, d);
          allDeleted = false;
        }
      }
    }
    // The cleanup is written to the file only if each snapshot is gone. Otherwise the commit is
    // left out, but the method still returns 0 and the new backup may go ahead.
    if (allDeleted) {
      if (lsmP_->lsmCommit() != 0) {
        logFailure("lsmCommit()", "failed to commit reconcile updates to local repository", RC_LPM_FAILED);
        return unlockWith(RC_LPM_FAILED);
      }
    } else {
      TRACE(TR_LSM, "%s(): lsmCommit NOT needed.\n", fn);
    }
  } else {
    TRACE(TR_LSM, "%s(): Nothing Has been done in Policy Mgmt Enforcement\n", fn);
    TRACE(TR_LSM, "%s(): lsmCommit NOT needed.\n", fn);
  }
  // A failed unlock is an error on this path, whereas unlockWith ignores it in favour of the error
  // already being returned.
  if (lsmP_->lsmUnlockLocalRepository() != 0) {
    logFailure("lsmUnlockLocalRepository()", "Unable to unlock local repository", RC_LPM_FAILED);
    return RC_LPM_FAILED;
  }
  return 0;
}

// ---- Local versions of file-system snapshot backups ---------------------------------------

namespace {

// The number of a container id ("FSSNAPDC_12": 12), for the order of
// versions of one date.
uint64_t containerNumber(const std::u16string& id) {
  // Walks back over the trailing digits and then reads them forward: for 12 the value goes 1, 12.
  // An id without trailing digits gives 0.
  uint64_t n = 0;
  size_t i = id.size();
  while (i > 0 && id[i - 1] >= u'0' && id[i - 1] <= u'9') --i;
  // The bound is tested before each digit so that n * 10 + 9 cannot overflow; the digits of an
  // overlong number beyond it are ignored.
  for (; i < id.size() && n < (UINT64_MAX - 9) / 10; ++i) n = n * 10 + (id[i] - u'0');
  return n;
}

// Turns a missing property into an empty text, so the sorting and copying code needs no null
// tests.
std::u16string propText(const CDataContainer& dc, int id) {
  const LsmText* v = prop(dc, id);
  return v != nullptr ? *v : std::u16string();
}

}  // namespace

// Collects the local versions of one volume for this server, node and machine, oldest first and
// the active one last. All callers hold the repository lock around it, and they rely on that
// order.
int CLocalPolicyManager::fsSnapLocalVersions(Sess* sess, fileSpec* spec,
                                             std::vector<std::unique_ptr<CDataContainer>>* out) {
  const std::u16string volume = lpmActualVolumeName(spec);
  const std::u16string address = sbrmSessionServerAddress(sess);
  const std::u16string node = sbrmSessionNodeName(sess);
  const std::u16string machine = sbrmMachineName();
  // The criteria hold the addresses of these strings, which therefore have to stay alive until the
  // query returns.
  const LsmCriteria criteria{{LM_BACKUP_OBJNAME, &volume},
                             {LM_TCPSERVERADDRES, &address},
                             {LM_NODENAME, &node},
                             {LM_MACHINENAME, &machine}};
  out->clear();
  const int rc = lsmP_->lsmInquireDataContainers(&criteria, out);
  if (rc != 0) {
    logFailure("lsmInquireDataContainer()", "failed to query local repository", rc);
    return RC_LPM_FAILED;
  }
  // The active version is the last registered, whatever its date says (the
  // date is the local time: it goes back with the clock, at the end of
  // summer time say), and is the one a restore finds: it comes last, so
  // that find space never takes it for the oldest while others are left.
  std::stable_sort(out->begin(), out->end(), [](const auto& a, const auto& b) {
    const bool aa = propText(*a, LM_SNAPSHOT_STATUS) == u"Active", ba = propText(*b, LM_SNAPSHOT_STATUS) == u"Active";
    // When just one of the two is active, a goes first exactly if b is the active one.
    if (aa != ba) return ba;
    // The dates are fixed-width digits from year down to second, so comparing them as text gives
    // the order in time.
    const std::u16string da = propText(*a, LM_BACKUP_DATE), db = propText(*b, LM_BACKUP_DATE);
    if (da != db) return da < db;
    // Compared as numbers, because as text container 10 would come before container 9.
    return containerNumber(a->getId()) < containerNumber(b->getId());
  });
  return 0;
}

// Reports two kinds of failure apart: the return value is for the repository, *deleterRc for the
// first snapshot that could not be deleted. In the second case the return is 0 though the
// container is already cleaned up in memory, so the caller must not commit that state.
int CLocalPolicyManager::fsSnapRemoveVersion(const CDataContainer& dc, int* deleterRc) {
  const char* fn = "CLocalPolicyManager::fsSnapRemoveVersion";
  *deleterRc = 0;
  const std::u16string id = dc.getId();
  const std::u16string snapId = propText(dc, LM_SNAP_ID);
  // A version without a provider property is passed to the deleter as provider 0.
  const uint8_t provider = static_cast<uint8_t>(std::atoi(u8(propText(dc, LM_PROVIDER)).c_str()));
  // The volume of each snapshot, before the container is gone.
  std::vector<std::pair<std::u16string, std::u16string>> volumeOf;
  for (qlnSnapVolumeList_t* n = dc.getMatchingList(); n != nullptr; n = n->next)
    if (n->snapshotName != nullptr && n->snapshotName[0] != 0)
      volumeOf.emplace_back(n->snapshotName, n->srcVolName != nullptr ? n->srcVolName : u"");
  std::vector<std::u16string> deleteList;
  if (reconcileMgrP_->sbrmDCCleanupForVSS(id, &deleteList) != 0) {
    logFailure("sbrmDeleteDataContainer()", "Unable to cleanup Data Container", RC_LPM_FAILED);
    return RC_LPM_FAILED;
  }
  // Without a deleter no snapshot is deleted here and the version counts as removed.
  if (fsDeleter_ != nullptr) {
    for (const std::u16string& snapshot : deleteList) {
      std::u16string volume;
      for (const auto& [name, vol] : volumeOf)
        if (name == snapshot) volume = vol;
      // The volume is empty if the container's list did not name this snapshot.
      const int d = fsDeleter_(volume, snapshot, provider);
      if (d != 0) {
        snapshotDeleteFailed(snapshot, d);
        // Keeps the first error only, while the remaining snapshots are still tried.
        if (*deleterRc == 0) *deleterRc = d;
      }
    }
  }
  if (*deleterRc != 0) return 0;
  // Its volume map goes with it, unless another version kept the same
  // snapshot id (two backups of one second).
  LsmContainerCopies sharing;
  const LsmCriteria sameId{{LM_SNAP_ID, &snapId}};
  // The query runs after the cleanup, so the version being removed should no longer answer it and
  // any hit is another user of the map. A failed query also leaves the map in place.
  if (!snapId.empty() && lsmP_->lsmInquireDataContainers(&sameId, &sharing) == 0 && sharing.empty()) {
    std::string map;
    if (host::clientPathToLinux(repositoryLoc_ + u"\\volMap_" + snapId, &map) == 0) {
      struct stat st {};
      // An absent map is fine, and one that cannot be removed is only traced, since the version
      // itself is already gone.
      if (host::fileSystem().lstat(map, &st) == 0 && host::fileSystem().remove(map) != 0)
        TRACE(TR_LSM, "%s(): the volume map '%s' could not be removed.\n", fn, map.c_str());
    }
  }
  TRACE(TR_LSM, "%s(): the local version <%s> of <%s> is gone.\n", fn, u8(id).c_str(),
        u8(propText(dc, LM_BACKUP_DATE)).c_str());
  return 0;
}

// Recycles versions that are counted in the repository alone. The lock is held over the whole
// loop, so the list read at the start stays valid while versions are removed one by one.
int CLocalPolicyManager::fsSnapVersionPolicy(Sess* sess, uint16_t versions, fileSpec* spec) {
  const char* fn = "CLocalPolicyManager::fsSnapVersionPolicy";
  if (lsmP_->lsmLockLocalRepository(kRepositoryWaits) != 0) {
    logFailure("lsmLockLocalRepository()", "Unable to lock the local repository", RC_LPM_FAILED);
    return RC_LPM_FAILED;
  }
  auto unlockWith = [&](int rc) {
    lsmP_->lsmUnlockLocalRepository();
    return rc;
  };
  std::vector<std::unique_ptr<CDataContainer>> local;
  if (fsSnapLocalVersions(sess, spec, &local) != 0) return unlockWith(RC_LPM_FAILED);
  TRACE(TR_LSM, "%s(): Getting new DC. Number of local version:<%d>; Max allowed by the policy:<%d>.\n", fn,
        static_cast<int>(local.size()), versions);
  // A version whose snapshot cannot be deleted (its volume gone, no
  // plug-in of its provider, a name the plug-in refuses) stays, is tried
  // again by every later find space, and counts no more against the
  // policy: the next oldest goes in its place, so that it does not hold
  // back the recycling of all the versions after it.
  size_t next = 0;
  size_t undeletable = 0;
  // Runs until fewer than the allowed number remain: with a limit of 3 and 5 versions it recycles
  // 3 and leaves 2, making room for the new one. A limit of 0 recycles nothing. The subtraction
  // cannot wrap, as next never passes the size.
  while (versions > 0 && local.size() - next >= versions) {
    // next moves on even if this version turns out to be undeletable, which keeps the loop from
    // trying it forever. With a limit of 3 and 5 versions of which the oldest is stuck, 2 are
    // removed and 3 stay.
    const CDataContainer& oldest = *local[next++];
    TRACE(TR_LSM, "%s(): A previous backup version with backupdate: '%s%s' will be recycled for this backup.\n", fn,
          u8(propText(oldest, LM_BACKUP_DATE)).c_str(), "");
    int deleterRc = 0;
    if (fsSnapRemoveVersion(oldest, &deleterRc) != 0) return unlockWith(RC_LPM_FAILED);
    if (deleterRc != 0) {
      // The version stays in the repository file: its container, destroyed
      // in memory, is read back, so that the commit of a later version
      // does not take it along.
      TRACE(TR_LSM, "%s(): lsmCommit NOT needed.\n", fn);
      ++undeletable;
      // The list in local owns its containers, so the loop can go on with it after the repository
      // has been read again.
      if (lsmP_->lsmReread() != 0) {
        logFailure("lsmReread()", "failed to read the local repository again", RC_LPM_FAILED);
        return unlockWith(RC_LPM_FAILED);
      }
      continue;
    }
    // Committed after each version, so that a later failure cannot leave the file listing versions
    // whose snapshots were already deleted.
    if (lsmP_->lsmCommit() != 0) {
      logFailure("lsmCommit()", "failed to commit reconcile updates to local repository", RC_LPM_FAILED);
      return unlockWith(RC_LPM_FAILED);
    }
  }
  if (next == 0) TRACE(TR_LSM, "%s(): Nothing Has been done in Policy Mgmt Enforcement\n", fn);
  if (undeletable != 0)
    TRACE(TR_LSM, "%s(): %d local version(s) kept whose snapshots could not be deleted.\n", fn,
          static_cast<int>(undeletable));
  if (lsmP_->lsmUnlockLocalRepository() != 0) {
    logFailure("lsmUnlockLocalRepository()", "Unable to unlock local repository", RC_LPM_FAILED);
    return RC_LPM_FAILED;
  }
  return 0;
}

// Lists the volume's versions in the order of fsSnapLocalVersions, so the last entry is the active
// one if there is one.
int CLocalPolicyManager::lpmQueryLocalBackups(Sess* sess, fileSpec* spec, std::vector<lpmLocalBackup>* out) {
  if (sess == nullptr || spec == nullptr || out == nullptr || lsmP_ == nullptr) return RC_INVALID_PARM;
  out->clear();
  if (lsmP_->lsmLockLocalRepository(kRepositoryWaits) != 0) return RC_LPM_FAILED;
  std::vector<std::unique_ptr<CDataContainer>> local;
  // The lock covers only the query. The unlock comes before rc is tested, so a failed query does
  // not leave the repository locked.
  const int rc = fsSnapLocalVersions(sess, spec, &local);
  lsmP_->lsmUnlockLocalRepository();
  if (rc != 0) return rc;
  for (const auto& dc : local) {
    lpmLocalBackup b;
    b.id = dc->getId();
    b.date = propText(*dc, LM_BACKUP_DATE);
    b.status = propText(*dc, LM_SNAPSHOT_STATUS);
    b.snapId = propText(*dc, LM_SNAP_ID);
    // Undoes the joining with a bar that versionQLNRegisterBackup did when it stored the snapshot
    // ids.
    b.snapshots = sbrmSplitBar(propText(*dc, LM_SNAPSHOTVOL_ID));
    out->push_back(std::move(b));
  }
  return 0;
}

// Deletes one version chosen by its container id and, if it was the active one, makes the newest
// remaining version active. Both changes reach the file in a single commit.
int CLocalPolicyManager::lpmDeleteLocalBackup(Sess* sess, fileSpec* spec, const std::u16string& id) {
  const char* fn = "CLocalPolicyManager::lpmDeleteLocalBackup";
  TRACE(TR_LSM, "%s(): Entered...\n", fn);
  if (sess == nullptr || spec == nullptr || id.empty() || lsmP_ == nullptr) {
    logFailure(fn, "Invalid parameter passed to function.", RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  SessionLock sessionLock(sess);
  if (lsmP_->lsmLockLocalRepository(kRepositoryWaits) != 0) {
    logFailure(fn, "Failed to lock LSM repository.", RC_LPM_FAILED);
    return RC_LPM_FAILED;
  }
  auto unlockWith = [&](int rc) {
    lsmP_->lsmUnlockLocalRepository();
    TRACE(TR_LSM, "%s(): Exiting , rc=<%d>...\n", fn, rc);
    return rc;
  };
  std::vector<std::unique_ptr<CDataContainer>> local;
  if (fsSnapLocalVersions(sess, spec, &local) != 0) return unlockWith(RC_LPM_FAILED);
  // The search covers only versions of this volume, server, node and machine, so the id of another
  // volume's container gives RC_NOT_FOUND and deletes nothing.
  auto it = std::find_if(local.begin(), local.end(),
                         [&](const auto& dc) { return StriCmp(dc->getId().c_str(), id.c_str()) == 0; });
  if (it == local.end()) {
    TRACE(TR_LSM, "%s(): <%s> is no local version of <%s>.\n", fn, u8(id).c_str(), u8(lpmActualVolumeName(spec)).c_str());
    return unlockWith(RC_NOT_FOUND);
  }
  // Read now because the container is erased from the list before the answer is needed.
  const bool wasActive = propText(**it, LM_SNAPSHOT_STATUS) == u"Active";
  int deleterRc = 0;
  if (fsSnapRemoveVersion(**it, &deleterRc) != 0) return unlockWith(RC_LPM_FAILED);
  // Returning without a commit keeps the version in the repository file, so its deletion can be
  // asked for again.
  if (deleterRc != 0) return unlockWith(deleterRc);
  // Must come before local.back() is used below, since the deleted version may itself be the last
  // one.
  local.erase(it);
  // The newest left is the one a restore finds.
  if (wasActive && !local.empty()) {
    // If versions 1 and 2 are inactive and the active version 3 is deleted, version 2 is now last
    // in the list and becomes active. Without this no version would be left for
    // fsSnapGetRestoreList, which asks for active ones only.
    const int set = setDCProps({{LM_SNAPSHOT_STATUS, u"Active"}}, local.back().get(), lsmP_.get());
    if (set != 0) {
      logFailure("setDCProps()", "failed to set DC properties in local repository", set);
      return unlockWith(set);
    }
  }
  if (lsmP_->lsmCommit() != 0) {
    logFailure("lsmCommit()", "failed to commit the deleted version to the local repository", RC_LPM_FAILED);
    return unlockWith(RC_LPM_FAILED);
  }
  if (lsmP_->lsmUnlockLocalRepository() != 0) {
    logFailure("lsmUnlockLocalRepository()", "Unable to unlock local repository", RC_LPM_FAILED);
    return RC_LPM_FAILED;
  }
  TRACE(TR_LSM, "%s(): Exiting , rc=<%d>...\n", fn, 0);
  return 0;
}

// ---- Reconcile ---------------------------------------------------------------------------

int CLocalPolicyManager::lpmPerformReconcile(Sess* sess) {
  // Brings repository, snapshots and server back into line in two stages. First the repository is
  // checked against the snapshots that exist; then the result is reconciled with the backups known
  // to the server. Leftover snapshots are deleted at the end.
  const char* fn = "CLocalPolicyManager::lpmPerformReconcile";
  TRACE(TR_LSM, "%s(): Entered...\n", fn);
  // All three callbacks are needed. If one is missing the reconcile is skipped and counts as
  // success, and the session flag is left for the caller.
  if (queryBackupsCallbackP_ == nullptr || querySnapshotsCallbackP_ == nullptr || deleteSnapshotCallbackP_ == nullptr) {
    TRACE(TR_LSM, "%s(): CallBack is null, skipping function rc=<%d>\n", fn, 0);
    return 0;
  }
  if (sess == nullptr) return RC_INVALID_PARM;
  if (sess->reconcileDone != 0) {
    TRACE(TR_LSM, "%s(): Reconcile is being Skipped...\n", fn);
    return 0;
  }
  std::vector<lpmSnapshot> snapshots;
  std::vector<std::u16string> fsNames;
  std::vector<std::u16string> postReconcile;
  int rc = querySnapshotsCallbackP_(&snapshots);
  if (rc != 0) {
    logFailure(fn, "Query Snapshots failed", rc);
    return rc;
  }
  // Fills fsNames with the file spaces that lost a container, which sbrmReconcile then receives as
  // well.
  rc = validateLocalRepository(sess, snapshots, &fsNames);
  if (rc != 0) {
    logFailure(fn, "validateLocalRepository Failed", rc);
    return rc;
  }
  snapshots.clear();
  const std::u16string pattern = memberPattern();
  std::vector<fileSpec*> specs;
  // The specs are owned here once the callback has filled the list, even when it reports an error.
  auto freeSpecs = [&]() {
    for (fileSpec* s : specs) fmDeleteFileSpec(s);
    specs.clear();
  };
  rc = queryBackupsCallbackP_(sess, &specs);
  if (rc != 0) {
    logFailure(fn, "queryBackupsCallbackP failed", rc);
    freeSpecs();
    return rc;
  }
  rc = reconcileMgrP_->sbrmReconcile(sess, nullptr, &specs, pattern.c_str(), OBJ_TYPE_LOCAL_DATA_CONT, 1, 1,
                                     &postReconcile, &fsNames);
  // Released before rc is examined, so the success and failure paths both free them.
  freeSpecs();
  if (rc != 0) {
    logFailure("sbrmReconcile()", "Reconcile of local and server repositories failed", rc);
    return rc;
  }
  int inconsistent = 0, released = 0;
  reconcileMgrP_->sbrmGetReconcileStats(&inconsistent, &released);
  if (inconsistent != 0 || released != 0) {
    char* text = nullptr;
    nlMessage(&text, MSG_LPM_RECONCILE_STATS, inconsistent, released);
    TRACE(TR_LSM, "%s(): %s\n", fn, text != nullptr ? text : "");
    // nlMessage hands over an allocated text that has to be freed here.
    if (text != nullptr) MEM_FREE(text);
  }
  // Snapshots that the reconcile found to be no longer needed. A failed deletion is logged and
  // does not undo the reconcile.
  for (const std::u16string& id : postReconcile) {
    const int d = deleteSnapshotCallbackP_(id);
    if (d != 0) snapshotDeleteFailed(id, d);
  }
  // Set only after a full run, so a reconcile that failed earlier is tried again at the next call
  // in the session.
  sess->reconcileDone = 1;
  TRACE(TR_LSM, "%s(): Exiting , rc=<%d>...\n", fn, 0);
  return 0;
}

// Compares each container of this server, node and machine with the snapshots that exist. A
// container that lacks any of its snapshots is destroyed, and one whose volumes have changed is
// updated. All changes are written by one commit at the end.
int CLocalPolicyManager::validateLocalRepository(Sess* sess, const std::vector<lpmSnapshot>& snapshots,
                                                 std::vector<std::u16string>* fsNameList) {
  if (lsmP_->lsmLockLocalRepository(kRepositoryWaits) != 0) {
    logFailure("verifyLocalBackups()", "Unable to lock local repository", RC_LPM_FAILED);
    return RC_LPM_FAILED;
  }
  auto unlockWith = [&](int rc) {
    lsmP_->lsmUnlockLocalRepository();
    return rc;
  };
  const std::u16string address = sbrmSessionServerAddress(sess);
  const std::u16string node = sbrmSessionNodeName(sess);
  const std::u16string machine = sbrmMachineName();
  const LsmCriteria criteria{{LM_TCPSERVERADDRES, &address}, {LM_NODENAME, &node}, {LM_MACHINENAME, &machine}};
  LsmContainerCopies containers;
  int rc = lsmP_->lsmInquireDataContainers(&criteria, &containers);
  if (rc != 0) {
    logFailure("lsmInquireDataContainer()", "failed to get DC to reconcile from local repository", rc);
    return unlockWith(rc);
  }
  int changed = 0;
  for (auto& dc : containers) {
    const LsmText* ids = prop(*dc, LM_SNAPSHOTVOL_ID);
    // A list of "-1" is written by versionQLNCommitRegister for a backup kept on the server only,
    // so there is no local snapshot to look for.
    if (ids == nullptr || *ids == u"-1") continue;
    qlnSnapVolumeList_t* built = nullptr;
    bool missing = false;
    size_t start = 0;
    const std::u16string text = *ids;
    // Splits at the bars. For "a|b" start goes 0, 2, 4 and the loop ends past the size of 3; the
    // last part has no bar, so the end of the text closes it. Empty parts are skipped.
    while (start <= text.size()) {
      size_t bar = text.find(u'|', start);
      if (bar == std::u16string::npos) bar = text.size();
      const std::u16string id = text.substr(start, bar - start);
      start = bar + 1;
      if (id.empty()) continue;
      const lpmSnapshot* found = nullptr;
      for (const lpmSnapshot& s : snapshots)
        if (equalNoCase(s.id.c_str(), id.c_str())) found = &s;
      if (found == nullptr) {
        // One missing snapshot condemns the whole container, whatever the rest of the scan finds.
        missing = true;
        continue;
      }
      auto* n = static_cast<qlnSnapVolumeList_t*>(MEM_CALLOC(1, sizeof(qlnSnapVolumeList_t)));
      if (n == nullptr) {
        // The nodes built so far are not yet attached to anything and would otherwise be lost.
        FreeSnapList(built, 1);
        return unlockWith(RC_NO_MEMORY);
      }
      n->srcVolName = found->sourceVolume.empty() ? nullptr : StrDup(found->sourceVolume.c_str());
      n->tgtVolName = found->targetVolume.empty() ? nullptr : StrDup(found->targetVolume.c_str());
      // Nodes are put in front, so the list ends up reversed; verifySourceTargetVols matches by
      // name and does not depend on the order.
      n->next = built;
      built = n;
    }
    if (missing) {
      const LsmText* name = prop(*dc, LM_BACKUP_OBJNAME);
      if (name == nullptr) {
        logFailure("getProperty()", "failed to get LM_BACKUP_OBJNAME for DC", RC_LPM_FAILED);
      } else {
        std::u16string n = *name;
        // Takes off one pair of enclosing quotes, so that "C:" in quotes is passed on as plain C:.
        if (n.size() >= 2 && n.front() == u'"' && n.back() == u'"') n = n.substr(1, n.size() - 2);
        fsNameList->push_back(n);
      }
      const LsmText id = dc->getId();
      // Marks the container as gone in the loaded repository; the file changes only with the
      // commit after the loop.
      rc = lsmP_->lsmDestroyDataContainer(&id);
      FreeSnapList(built, 1);
      if (rc != 0) {
        logFailure("lsmDestroyDataContainer()", "failed to Destroy DC in local repository", rc);
        return unlockWith(rc);
      }
      ++changed;
      continue;
    }
    const int v = verifySourceTargetVols(dc.get(), built);
    FreeSnapList(built, 1);
    // Only the answer 1 means that the container received a new volume list and has to be saved.
    if (v == 1) {
      rc = lsmP_->lsmSaveDataContainer(dc.get());
      if (rc != 0) {
        logFailure("lsmSaveDataContainer()", "failed to Save DC in local repository", rc);
        return unlockWith(rc);
      }
      ++changed;
    }
  }
  // Nothing is written if no container changed.
  if (changed != 0 && (rc = lsmP_->lsmCommit()) != 0) {
    logFailure("lsmCommit()", "failed to commit reconcile updates to local repository", rc);
    return unlockWith(rc);
  }
  rc = lsmP_->lsmUnlockLocalRepository();
  if (rc != 0) logFailure("lsmUnlockLocalRepository()", "Unable to unlock local repository", rc);
  return rc;
}

// Returns 1 if the container's volume list was replaced, 0 if nothing had to change, and otherwise
// an error code. The names in queried are rewritten in place along the way.
int CLocalPolicyManager::verifySourceTargetVols(CDataContainer* dc, qlnSnapVolumeList_t* queried) {
  if (appType_ != APP_VSS) {
    TRACE(TR_LSM, "%s(): APP Type not APP_VSS, Nothing to do!. Returning\n", "verifySourceTargetVols");
    return 0;
  }
  qlnSnapVolumeList_t* matching = dc->getMatchingList();
  if (matching == nullptr || matching->srcVolName == nullptr) return 0;
  // Derives the part in front of the drive letter: \\host\c$ is cut at the dollar to \\host\c, and
  // dropping the last character leaves \\host\. The queried names are put behind it so that they
  // can be compared with the stored ones.
  std::u16string prefix = matching->srcVolName;
  const size_t dollar = prefix.find(u'$');
  if (dollar != std::u16string::npos) prefix.resize(dollar);
  if (!prefix.empty()) prefix.pop_back();
  for (qlnSnapVolumeList_t* n = queried; n != nullptr; n = n->next) {
    const std::u16string joined = prefix + (n->srcVolName != nullptr ? n->srcVolName : u"");
    // The new name is allocated before the old one is freed, so running out of memory leaves a
    // list the caller can still release.
    qsChar* copy = StrDup(joined.c_str());
    if (copy == nullptr) return RC_NO_MEMORY;
    if (n->srcVolName != nullptr) StrFree(n->srcVolName);
    n->srcVolName = copy;
  }
  for (qlnSnapVolumeList_t* n = queried; n != nullptr; n = n->next) {
    for (qlnSnapVolumeList_t* m = matching; m != nullptr; m = m->next) {
      if (!equalNoCase(m->srcVolName, n->srcVolName)) continue;
      // The same source with another target means the stored mapping is out of date. The whole
      // list is then replaced at once, which makes further comparison needless.
      if (!equalNoCase(m->tgtVolName, n->tgtVolName)) {
        const int rc = dc->setMatchingList(queried);
        return rc == 0 ? 1 : rc;
      }
      break;
    }
  }
  return 0;
}

// ---- Register and commit ------------------------------------------------------------------

int CLocalPolicyManager::lpmRegisterBackup(Sess* sess, fileSpec* spec, uint8_t backupDest, const Attrib* attribs,
                                           const uint64_t* parentIds, qlnSnapVolumeList_t* snapList,
                                           uint64_t* leaderIds) {
  // First half of recording a backup: creates the container and the group leaders and remembers
  // them in snapComponents_. lpmCommitBackupRegistration finishes the job once the backup's groups
  // are committed.
  const char* fn = "CLocalPolicyManager::lpmRegisterBackup";
  TRACE(TR_LSM, "%s(): Entered...\n", fn);
  int rc = 0;
  if (versionPolicy()) {
    rc = versionQLNRegisterBackup(sess, spec, backupDest, attribs, parentIds, snapList, leaderIds);
    if (rc != 0) logFailure(fn, "Error in versionBasedPolicyUsingQLN.", rc);
  }
  TRACE(TR_LSM, "%s(): Exiting , rc=<%d>...\n", fn, rc);
  return rc;
}

// Takes the active mark off the volume's current version before a new one is registered. The
// change is not committed here; the caller commits it together with the new container, so the file
// does not lose its active version in between.
int CLocalPolicyManager::inactivateSnapshot(Sess* sess, fileSpec* spec) {
  const std::u16string volume = lpmActualVolumeName(spec);
  const std::u16string address = sbrmSessionServerAddress(sess);
  const std::u16string node = sbrmSessionNodeName(sess);
  const std::u16string machine = sbrmMachineName();
  const std::u16string active = u"Active";
  const LsmCriteria criteria{{LM_BACKUP_OBJNAME, &volume},
                             {LM_TCPSERVERADDRES, &address},
                             {LM_NODENAME, &node},
                             {LM_MACHINENAME, &machine},
                             {LM_SNAPSHOT_STATUS, &active}};
  std::unique_ptr<CDataContainer> dc;
  const int rc = lsmP_->lsmGetDataContainer(&criteria, &dc, LSM_DC_IN_USE, 1);
  // Normal for the first backup of a volume.
  if (rc == RC_LSM_NO_MATCH) return 0;
  if (rc != 0 || dc == nullptr) {
    // A failed lookup is logged but does not stop the new registration; only a failure to change
    // the status does.
    logFailure("lsmGetDataContainer()", "failed to query local repository", rc);
    return 0;
  }
  const int set = setDCProps({{LM_SNAPSHOT_STATUS, u"Inactive"}}, dc.get(), lsmP_.get());
  if (set != 0) logFailure("setDCProps()", "failed to set DC properties in local repository", set);
  return set;
}

// Registers a finished snapshot as a new container, with group leaders on the server for backups
// that have them. Nothing reaches the repository file before the commit near the end, so each
// earlier error return leaves the file as it was.
int CLocalPolicyManager::versionQLNRegisterBackup(Sess* sess, fileSpec* spec, uint8_t backupDest,
                                                  const Attrib* attribs, const uint64_t* parentIds,
                                                  qlnSnapVolumeList_t* snapList, uint64_t* leaderIds) {
  const char* fn = "CLocalPolicyManager::versionQLNRegisterBackup";
  // For APP_VSS the attributes and parent ids are indexed by destination below, so both arrays
  // must be present.
  if (sess == nullptr || spec == nullptr || snapList == nullptr || leaderIds == nullptr ||
      (appType_ == APP_VSS && (attribs == nullptr || parentIds == nullptr))) {
    logFailure(fn, "Invalid parameter passed to function.", RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  int provider = 0;
  std::u16string volumeIds;
  for (qlnSnapVolumeList_t* n = snapList; n != nullptr; n = n->next) {
    // Type 0 counts as 3, and 3 wins over all others once seen; otherwise the last volume decides.
    // Types 1, 0, 2 give 1, 3 and again 3.
    if (provider != 3) provider = n->snapType == 0 ? 3 : n->snapType;
    if (n->snapshotName == nullptr || n->snapshotName[0] == 0) continue;
    const std::u16string name = n->snapshotName;
    if (volumeIds.find(name) != std::u16string::npos) continue;
    // The bar is the separator that validateLocalRepository and lpmQueryLocalBackups split at.
    if (!volumeIds.empty()) volumeIds += u"|";
    volumeIds += name;
  }
  SessionLock sessionLock(sess);
  if (lsmP_->lsmLockLocalRepository(kRepositoryWaits) != 0) {
    logFailure(fn, "Failed to lock LSM repository.", RC_LPM_FAILED);
    return RC_LPM_FAILED;
  }
  auto unlockWith = [&](int rc) {
    lsmP_->lsmUnlockLocalRepository();
    return rc;
  };
  // The reference c stays valid because nothing else is inserted into the container before this
  // method returns.
  snapComponents_.insert(snapComponents_.begin(), snapComponent{});
  snapComponent& c = snapComponents_.front();
  c.backupDest = backupDest;
  int rc = 0;
  // Done before the new container exists, so the lookup for an active version cannot find the new
  // one.
  if (appType_ == APP_FSSNAP && (rc = inactivateSnapshot(sess, spec)) != 0) {
    logFailure("updateLocalRepository()", "failed to set properties on DC", rc);
    return unlockWith(rc);
  }
  LsmText id;
  CDataContainer* dc =
      lsmP_->lsmCreateDataContainer(snapList, appType_ == APP_VSS ? kVssDcPrefix : kFsSnapDcPrefix, &id);
  if (dc == nullptr) {
    logFailure(fn, "lsmCreateDataContainer() failed to create data container", RC_LPM_FAILED);
    return unlockWith(RC_LPM_FAILED);
  }
  c.dcId = id;
  // The leader is named after the container, which links the server object to its repository
  // entry. fmSetLl changes the caller's spec to this name.
  const std::u16string leaderName = u"\\" + id;
  if ((rc = fmSetLl(spec, leaderName.c_str())) != 0) return unlockWith(rc);

  const Attrib* dated = nullptr;
  // File-system snapshot backups create no leader on the server, so their ids in c stay unset and
  // leaderIds is not written.
  if (appType_ != APP_FSSNAP) {
    // value is both a bit of backupDest and, less one, an index. A backupDest of 3 creates two
    // leaders, at 0 and 1; a backupDest of 2 creates only the one at index 1.
    for (int value = 1; value <= 2; ++value) {
      if ((backupDest & value) == 0) continue;
      const uint64_t parent = appType_ == APP_VSS ? parentIds[value - 1] : 0;
      c.parentId[value - 1] = parent;
      uint64_t leader = 0;
      rc = baCreateGroupLeader(sess, spec, attribs != nullptr ? &attribs[value - 1] : nullptr, high(parent),
                               low(parent), &leader, OBJ_TYPE_LOCAL_DATA_CONT);
      if (rc != 0) {
        char text[160];
        std::snprintf(text, sizeof text, "baCreateGroupLeader() for objName '%s' returned rc=%d",
                      u8(fmGetFullName(spec) != nullptr ? fmGetFullName(spec) : u"").c_str(), rc);
        logFailure(fn, text, rc);
        return unlockWith(rc);
      }
      leaderIds[value - 1] = leader;
      // Kept for versionQLNCommitRegister, which needs the leader to take it out of its group
      // again.
      c.leaderId[value - 1] = leader;
      dated = &attribs[value - 1];
      TRACE(TR_LSM, "%s(): - created DC group leader '%s' objId='%u.%u' parentId='%u.%u'\n", fn,
            u8(leaderName).c_str(), high(leader), low(leader), high(parent), low(parent));
    }
  }
  qsDate date{};
  // The date comes from the attributes of the last leader created, so that repository and server
  // agree; without a leader it is the current time.
  if (dated != nullptr) date = snapInfoFromAttrib(*dated).backupDate;
  else qsDateNow(&date);
  char dateText[15];
  snapInfoDateText(date, dateText);

  // The object name, server address, node and machine are obtained with the same functions that
  // fsSnapLocalVersions uses for its criteria. A value formed differently here would make the
  // version impossible to find.
  std::vector<std::pair<int, std::u16string>> props = {
      {LM_DC_ID, id},
      {LM_SERVER_ADDRESS, optionServerAddress(sess)},
      {LM_BACKUP_OBJNAME, appType_ == APP_FSSNAP ? lpmActualVolumeName(spec) : std::u16string(spec->fs)},
      {LM_BACKUP_DATE, host::toUtf16(dateText)},
      {LM_PROVIDER, number(provider)},
      {LM_BACKUP_TYPE, number(backupDest)},
      {LM_COPY_TYPE, u"0"},
      {LM_TCPSERVERADDRES, sbrmSessionServerAddress(sess)},
      {LM_NODENAME, sbrmSessionNodeName(sess)},
      {LM_MACHINENAME, sbrmMachineName()},
      {LM_BACKUP_DEST, number(backupDest)},
      {LM_SNAPSHOT_STAGEDIR, repositoryLoc_},
      {LM_SNAPSHOTVOL_ID, volumeIds},
      {LM_SNAPSHOT_STATUS, u"Active"},
  };
  if (appType_ == APP_FSSNAP) {
    // The id is taken from the first volume only. It later ties the version to its volume map in
    // fsSnapRemoveVersion.
    if (snapList->extraName != nullptr && snapList->extraName[0] != 0) props.emplace_back(LM_SNAP_ID, snapList->extraName);
    for (int i = 0; i < 3; ++i)
      if (!extras_.text[i].empty()) props.emplace_back(LM_EXTRA_1 + i, extras_.text[i]);
  }
  props.emplace_back(LM_DEFAULT_TAG, u"Default");
  if ((rc = setDCProps(props, dc, lsmP_.get())) != 0) {
    logFailure("updateLocalRepository()", "failed to set properties on DC", rc);
    return unlockWith(rc);
  }
  // From this commit on the old version is inactive and the new one active in the file, both in
  // one step.
  if ((rc = lsmP_->lsmCommit()) != 0) {
    logFailure(fn, "Unable to Commit new Data Container changes to File", rc);
    return unlockWith(rc);
  }
  // Committed, the version is registered: a failure of the lock file's
  // unlock (the lock goes with its closing all the same) is reported, but
  // fails no registration whose snapshot the caller would then let go.
  if ((rc = lsmP_->lsmUnlockLocalRepository()) != 0) logFailure(fn, "Unable to Unlock Local Repository", rc);
  return 0;
}

// Second half of the registration, called with the ids of the groups that were committed.
int CLocalPolicyManager::lpmCommitBackupRegistration(Sess* sess, const uint64_t* committedIds) {
  const char* fn = "CLocalPolicyManager::lpmCommitBackupRegistration";
  TRACE(TR_LSM, "%s(): Entered...\n", fn);
  int rc = 0;
  if (versionPolicy()) {
    rc = versionQLNCommitRegister(sess, committedIds);
    if (rc != 0) logFailure(fn, "Error in versionQLNCommitRegister.", rc);
  }
  TRACE(TR_LSM, "%s(): Exiting , rc=<%d>...\n", fn, rc);
  return rc;
}

// Settles the remembered components whose parent group is among committedIds. Purely local ones
// are just forgotten; those with a leader for the server copy lose that leader, and their
// container is changed to describe what remains locally.
int CLocalPolicyManager::versionQLNCommitRegister(Sess* sess, const uint64_t* committedIds) {
  const char* fn = "CLocalPolicyManager::versionQLNCommitRegister";
  if (sess == nullptr || committedIds == nullptr || snapComponents_.empty()) {
    // A failed commit forgets all components, so a later call cannot work on stale ones.
    snapComponents_.clear();
    logFailure(fn, "Invalid parameter passed to function.", RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  SessionLock sessionLock(sess);
  if (lsmP_->lsmLockLocalRepository(kRepositoryWaits) != 0) {
    logFailure("lsmLockLocalRepository()", "Unable to lock the local repository", RC_LPM_FAILED);
    snapComponents_.clear();
    return RC_LPM_FAILED;
  }
  // Error returns inside the loop go through this, so that the lock is released and the components
  // are dropped together.
  auto failWith = [&](int rc) {
    lsmP_->lsmUnlockLocalRepository();
    snapComponents_.clear();
    return rc;
  };
  int changes = 0;
  for (auto it = snapComponents_.begin(); it != snapComponents_.end();) {
    snapComponent& c = *it;
    // The container and the leader were already completed at registration, so there is nothing
    // left to change.
    if (c.backupDest == LPM_DEST_LOCAL && c.parentId[0] == committedIds[0]) {
      TRACE(TR_LSM, "%s(): This is a backup to Local, Ignoring\n", fn);
      it = snapComponents_.erase(it);
      continue;
    }
    // Index 1 belongs to bit 2 of backupDest, so a leader there means that a server copy was asked
    // for.
    if (c.leaderId[1] != 0 && c.parentId[1] == committedIds[1]) {
      TRACE(TR_LSM, "%s(): This is a backup to '<%d>'.\nWe will now remove QLN Data Container.\n", fn, c.backupDest);
      // The server is changed before the repository; if it refuses, the container keeps its
      // registered values.
      int rc = removeMemberFromGroup(c.leaderId[1], c.parentId[1], sess);
      if (rc != 0) {
        logFailure("removeMemberFromGroup", "Cleaning up QLN group on server failed", rc);
        return failWith(rc);
      }
      std::unique_ptr<CDataContainer> dc;
      const LsmCriteria criteria{{LM_DC_ID, &c.dcId}};
      rc = lsmP_->lsmGetDataContainer(&criteria, &dc, LSM_DC_IN_USE, 1);
      if (rc != 0 || dc == nullptr) {
        logFailure("lsmDestroyDataContainer()", "failed to Destroy DC in local repository", rc);
        return failWith(rc != 0 ? rc : RC_LPM_FAILED);
      }
      if (c.backupDest == LPM_DEST_BOTH || c.backupDest == LPM_DEST_SERVER) {
        std::vector<std::pair<int, std::u16string>> props = {{LM_BACKUP_TYPE, u"1"}, {LM_BACKUP_DEST, u"1"}};
        // Marks a backup that keeps no local snapshot, so that validateLocalRepository passes over
        // its container and does not destroy it.
        if (c.backupDest == LPM_DEST_SERVER) props.emplace_back(LM_SNAPSHOTVOL_ID, u"-1");
        rc = setDCProps(props, dc.get(), lsmP_.get());
        if (rc != 0) {
          logFailure("updateDCAfterQLNBkup()", "failed to set DC properties in local repository", rc);
          return failWith(rc);
        }
        ++changes;
      }
      it = snapComponents_.erase(it);
      continue;
    }
    // Components of groups that are not committed yet stay for a later call.
    ++it;
  }
  // All containers changed in the loop are written by a single commit, and none is made when
  // nothing changed.
  if (changes != 0) {
    TRACE(TR_LSM, "%s(): Finally Commiting all changes.\nTotal number of DC changes = %d.\n", fn, changes);
    const int rc = lsmP_->lsmCommit();
    if (rc != 0) {
      logFailure("updateDCAfterQLNBkup()", "failed to commit backup in local repository", rc);
      lsmP_->lsmUnlockLocalRepository();
      return rc;
    }
  }
  const int rc = lsmP_->lsmUnlockLocalRepository();
  if (rc != 0) logFailure("lsmUnlockLocalRepository()", "Unable to unlock the local repository", rc);
  return rc;
}

// ---- Restore list --------------------------------------------------------------------------

qlnSnapVolumeList_t* CLocalPolicyManager::lpmGetSnapVolListForRestore(Sess* sess, RestoreSpec* restoreSpec,
                                                                      uint8_t* provider) {
  // Unpacks a restore request for the overload below. Without a group leader the list of leaders
  // stays empty.
  if (restoreSpec == nullptr) return nullptr;
  std::vector<uint64_t> leaders;
  // Puts the two halves together again, the reverse of high() and low(): 5 and 7 give
  // 0x0000000500000007.
  if (restoreSpec->groupLeaders != 0)
    leaders.push_back((static_cast<uint64_t>(restoreSpec->objId[0]) << 32) | restoreSpec->objId[1]);
  return lpmGetSnapVolListForRestore(sess, restoreSpec->srcSpec, leaders, &restoreSpec->snapWord, provider);
}

qlnSnapVolumeList_t* CLocalPolicyManager::lpmGetSnapVolListForRestore(Sess* sess, fileSpec* spec,
                                                                      const std::vector<uint64_t>& leaders,
                                                                      uint32_t* useVss, uint8_t* provider) {
  // Collects the volume pairs needed to restore from local snapshots, or returns null if there are
  // none or something failed. The list is built for the caller, who has to free it. Without a
  // version policy the outputs are left untouched.
  const char* fn = "CLocalPolicyManager::versionQLNGetRestoreList";
  if (!versionPolicy()) return nullptr;
  if (sess == nullptr || spec == nullptr || provider == nullptr || useVss == nullptr) {
    logFailure(fn, "Invalid parameter passed to function.", RC_INVALID_PARM);
    return nullptr;
  }
  qlnSnapVolumeList_t* result = nullptr;
  if (appType_ == APP_FSSNAP) {
    TRACE(TR_LSM, "%s(): FS Snapshot call fsSnapGetRestoreList instead\n", fn);
    result = fsSnapGetRestoreList(sess, spec, useVss, provider);
  } else {
    *provider = 0;
    sbrmServerList versions;
    // All leaders are asked for at the server before the repository lock is taken. One that cannot
    // be read ends the whole request, as a partial list would restore only part of the data.
    for (uint64_t id : leaders) {
      if (sbrmReconcileGetObjs(spec, u"*", OBJ_TYPE_LOCAL_DATA_CONT, &versions, sess, id) != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "sbrmReconcileGetObjs() for object ID '%u.%u' failed", high(id), low(id));
        logFailure(fn, text, RC_LPM_FAILED);
        return nullptr;
      }
    }
    if (lsmP_->lsmLockLocalRepository(kRepositoryWaits) != 0) return nullptr;
    // Lets both loops end early and still pass the single unlock behind them.
    bool failed = false;
    for (const sbrmServerObject& v : versions) {
      for (const std::u16string& dcId : v.dcList) {
        std::unique_ptr<CDataContainer> dc;
        const LsmCriteria criteria{{LM_DC_ID, &dcId}};
        if (lsmP_->lsmGetDataContainer(&criteria, &dc, LSM_DC_IN_USE, 1) != 0 || dc == nullptr) {
          trNlLogPrintf(__FILE__, __LINE__, TR_LSM, MSG_TRACE_HANDLER_FAILED, "lsmGetDataContainer()",
                        "failed to get DC to get mapping on the restore path", RC_LPM_FAILED, __FILE__, __LINE__);
          // One missing container makes the whole list useless, so the volumes gathered so far are
          // freed after the unlock.
          failed = true;
          break;
        }
        if (CopySnapList(dc->getMatchingList(), &result, 1) != 0) {
          trNlLogPrintf(__FILE__, __LINE__, TR_LSM, MSG_TRACE_HANDLER_FAILED, "CopySnapList()", "can not copy snapshot list",
                        RC_LPM_FAILED, __FILE__, __LINE__);
          failed = true;
          break;
        }
        const LsmText* p = prop(*dc, LM_PROVIDER);
        const uint8_t value = p != nullptr ? static_cast<uint8_t>(std::atoi(u8(*p).c_str())) : 0;
        // Containers of one provider keep its number. Two different ones, say 1 and then 2, switch
        // to 3 and set *useVss, and 3 is not changed again. If 3 comes first, *useVss is left as
        // the caller set it.
        if (*provider == 0) {
          *provider = value;
        } else if (*provider != 3 && *provider != value) {
          TRACE(TR_LSM, "%s(): Data containers have differnet providers, will use VSS\n", fn);
          *provider = 3;
          *useVss = 1;
        }
      }
      if (failed) break;
    }
    lsmP_->lsmUnlockLocalRepository();
    if (failed) {
      FreeSnapList(result, 1);
      return nullptr;
    }
  }
  // Also logged when no error occurred but no volume was found.
  if (result == nullptr) logFailure(fn, "Error in versionQLNGetRestoreList.", RC_LPM_FAILED);
  return result;
}

qlnSnapVolumeList_t* CLocalPolicyManager::fsSnapGetRestoreList(Sess* sess, fileSpec* spec, uint32_t* useVss,
                                                               uint8_t* provider) {
  *provider = 0;
  // The name the registration recorded (the file space's actual volume).
  const std::u16string fsName = lpmActualVolumeName(spec);
  // Together with the volume name and the active status these narrow the search to the version
  // that versionQLNRegisterBackup registered last, or to the one lpmDeleteLocalBackup made active.
  const std::u16string address = sbrmSessionServerAddress(sess);
  const std::u16string node = sbrmSessionNodeName(sess);
  const std::u16string machine = sbrmMachineName();
  const std::u16string active = u"Active";
  const LsmCriteria criteria{{LM_BACKUP_OBJNAME, &fsName},
                             {LM_TCPSERVERADDRES, &address},
                             {LM_NODENAME, &node},
                             {LM_MACHINENAME, &machine},
                             {LM_SNAPSHOT_STATUS, &active}};
  if (lsmP_->lsmLockLocalRepository(kRepositoryWaits) != 0) return nullptr;
  LsmContainerCopies found;
  if (lsmP_->lsmInquireDataContainers(&criteria, &found) != 0) {
    logFailure("lsmInquireDataContainer()", "failed to query local repository", RC_LPM_FAILED);
    lsmP_->lsmUnlockLocalRepository();
    return nullptr;
  }
  // The containers found are held in the local list, so the repository can be given free before
  // their volumes are copied.
  lsmP_->lsmUnlockLocalRepository();
  qlnSnapVolumeList_t* result = nullptr;
  for (const auto& dc : found) {
    TRACE(TR_LSM, "%s(): Calling CopySnapList for DC ID = <%s>\n", "fsSnapGetRestoreList", u8(dc->getId()).c_str());
    if (CopySnapList(dc->getMatchingList(), &result, 1) != 0) {
      // A partly copied list is of no use to a restore, so it is released and null is returned.
      FreeSnapList(result, 1);
      return nullptr;
    }
    const LsmText* p = prop(*dc, LM_PROVIDER);
    // A container without a provider counts as 0, which leaves the choice to the next container.
    const std::string t = p != nullptr ? u8(*p) : "0";
    const uint8_t value = static_cast<uint8_t>(std::atoi(t.c_str()));
    // The same merging rule as for the server-based versions: differing providers end in 3 with
    // *useVss set.
    if (*provider == 0) {
      *provider = value;
    } else if (*provider != 3 && *provider != value) {
      *provider = 3;
      *useVss = 1;
    }
  }
  // Still null when the volume has no active version, which the caller logs as a failure.
  return result;
}

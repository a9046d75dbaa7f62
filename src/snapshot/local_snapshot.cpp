// The local policy manager of file-system snapshot backups.
#include "common/nls/msg_numbers.h"
#include "snapshot/local_snapshot.h"

#include <new>

#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/rc.h"
#include "diskmap/lpm_manager.h"
#include "platform/system_drive.h"
#include "snapshot/snap_backup.h"

namespace {


// The file and line logged are those of this helper, so fn and text are what tell the failures
// apart.
void logFailure(const char* fn, const char* text, int rc) {
  trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_FUNCTION_FAILED, fn, text, rc, __FILE__, __LINE__);
}

}  // namespace

// The drive is expected without a colon, which is added here: "C" gives "C:\qelm.sys\fssnapshots".
std::u16string psLocalSnapshotRepositoryPath() {
  std::u16string path;
  path += psGetSystemDrive();
  path += u":\\qelm.sys\\fssnapshots";
  return path;
}

// The session is only checked for null here; the manager does not receive it, and
// CreateSpaceForSnapshot passes it to lpmFindSpace itself.
CLocalPolicyManager* CreateLocalPolicyManager(Sess* sess) {
  if (sess == nullptr) {
    logFailure("CreateLocalPolicyManager", "Invalid parameter passed.", RC_INVALID_PARM);
    return nullptr;
  }
  // The nothrow form returns null when memory runs out, which the test below relies on.
  auto* lpm = new (std::nothrow) CLocalPolicyManager();
  if (lpm == nullptr) {
    logFailure("CreateLocalPolicyManager", "Allocate memory for Local Policy Manager", RC_NO_MEMORY);
    return nullptr;
  }
  const std::u16string repository = psLocalSnapshotRepositoryPath();
  const int rc = lpm->lpmInitialize(LPM_POLICY_VERSION_BASED, LPM_METADATA_ON_SERVER, APP_FSSNAP, repository.c_str(),
                                    nullptr, nullptr, nullptr);
  if (rc != 0) {
    logFailure("CreateLocalPolicyManager", "Initializing Local Policy Manager", rc);
    // The caller gets null and cannot free the manager, so it is deleted here.
    delete lpm;
    return nullptr;
  }
  // Installed before the manager is handed out, so it is in place when lpmFindSpace runs.
  lpm->lpmSetFsSnapshotDeleter(snapDeleteKeptSnapshot);
  return lpm;
}

// The policy manager lives only for this call: it is created, asked for space and deleted, whether
// or not space was found.
int CreateSpaceForSnapshot(Sess* sess, fileSpec* spec, uint8_t backupDest) {
  if (sess == nullptr || spec == nullptr) {
    logFailure("CreateSpaceForSnapshot", "Invalid parameter passed.", RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  TRACE(TR_SNAPSHOT, "%s(): backup destination <%d>, backup type <%s>\n", "CreateSpaceForSnapshot", backupDest, "Full");
  CLocalPolicyManager* lpm = CreateLocalPolicyManager(sess);
  if (lpm == nullptr) {
    logFailure("CreateSpaceForSnapshot", "Could not Create/Initialize LPM", RC_LPM_NOT_CREATED);
    return RC_LPM_NOT_CREATED;
  }
  // The test for both comes first, because such a mask would also pass the server test and be
  // labelled "QLN". A mask with neither bit gives "UNKNOWN" and is still passed on.
  const char16_t* dest = backupDest == LPM_DEST_BOTH      ? u"LOCAL + QLN"
                         : (backupDest & LPM_DEST_SERVER) ? u"QLN"
                         : (backupDest & LPM_DEST_LOCAL)  ? u"LOCAL"
                                                          : u"UNKNOWN";
  const int rc = lpm->lpmFindSpace(sess, dest, u"Full", kLocalSnapshotVersions, spec);
  if (rc != 0) {
    TRACE(TR_SNAPSHOT, "%s(): lpmFindSpace failed rc=<%d>\n", "CreateSpaceForSnapshot", rc);
    logFailure("CreateSpaceForSnapshot", "lpmFindSpace failed", rc);
  }
  delete lpm;
  return rc;
}

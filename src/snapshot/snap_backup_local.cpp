// A local snapshot backup registered with the local policy manager, its
// volume map written beside the local repository (snap_backup.h).
#include <memory>
#include <string>

#include "backup/backup_spec.h"
#include "backup/request_ctx.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "diskmap/lpm_manager.h"
#include "diskmap/lpm_props.h"
#include "diskmap/ps_restore_prep.h"
#include "host/utf.h"
#include "snapshot/local_snapshot.h"
#include "snapshot/nas_volume_info.h"
#include "snapshot/snap_backup.h"
#include "snapshot/snap_vol_list.h"

namespace {

// The local snapshot types: their volumes get a volume map.
bool localSnapshotType(uint8_t t) { return t == 7 || t == 10 || t == 12; }

qsChar* dupOrNull(const std::u16string& s) { return s.empty() ? nullptr : StrDup(s.c_str()); }

struct SnapIdFree {
  void operator()(qsChar* p) const { MEM_FREE(p); }
};

}  // namespace

std::u16string snapVolumeMapPath(const qsChar* snapId) {
  return psLocalSnapshotRepositoryPath() + u"\\volMap_" + (snapId != nullptr ? snapId : u"");
}

int fsCreateSnapshotBackup(Sess* session, backupSpec* request) {
  static const char* const kFn = "fsCreateSnapshotBackup";
  if (session == nullptr || request == nullptr || request->snapVolList == nullptr) {
    snapLogFailure(kFn, "Invalid parameter passed to function.", RC_INVALID_PARM, __FILE__, __LINE__);
    return RC_INVALID_PARM;
  }
  std::unique_ptr<qsChar, SnapIdFree> id(generateSnapId());
  if (id == nullptr) return RC_NO_MEMORY;
  const std::u16string mapPath = snapVolumeMapPath(id.get());
  std::unique_ptr<CLocalPolicyManager> lpm(CreateLocalPolicyManager(session));
  if (lpm == nullptr) {
    snapLogFailure(kFn, "Could not Create/Initialize LPM", RC_SNAP_OUT_OF_SEQUENCE, __FILE__, __LINE__);
    return RC_SNAP_OUT_OF_SEQUENCE;
  }
  qlnSnapVolumeList_t* head = nullptr;
  int rc = RC_OK;
  // The first volume map makes the file; the later ones are added to it
  // (making it again would leave only the last volume's pair).
  bool mapMade = false;
  for (const snapBackupVol& v : static_cast<snapBackupVolList*>(request->snapVolList)->volumes) {
    auto* node = static_cast<qlnSnapVolumeList_t*>(MEM_CALLOC(1, sizeof(qlnSnapVolumeList_t)));
    if (node == nullptr) {
      rc = RC_NO_MEMORY;
      break;
    }
    node->srcVolName = dupOrNull(v.source);
    node->tgtVolName = dupOrNull(v.target);
    node->snapshotName = dupOrNull(v.name2);
    node->extraName = StrDup(id.get());
    node->snapType = v.volumeType;
    if (localSnapshotType(node->snapType)) {
      rc = mapMade ? GetVolumeMapToFile(node, mapPath.c_str()) : createVolMap(node, mapPath.c_str(), 0, 0, nullptr);
      mapMade = true;
      if (rc != RC_OK) {
        const std::string text = "Failed to create volume map to file <" + host::toUtf8(mapPath) +
                                 ">, createSnapVolMapToFile() returned '" + std::to_string(rc) + "'";
        snapLogFailure(kFn, text.c_str(), rc, __FILE__, __LINE__);
        FreeSnapList(node, 1);
        break;
      }
    }
    node->next = head;
    head = node;
  }
  if (rc == RC_OK) {
    // The request is a local-only one: its versions stay on this machine.
    uint64_t leaders[2] = {};
    rc = lpm->lpmRegisterBackup(session, request->fileSpecP, LPM_DEST_LOCAL, nullptr, nullptr, head, leaders);
    if (rc != RC_OK) snapLogFailure(kFn, "Registering Backup with LPM failed", rc, __FILE__, __LINE__);
  }
  if (head != nullptr) FreeSnapList(head, 1);
  return rc;
}

int baCreateLocalBackup(baRequestCtx* ctx, backupSpec* request) {
  static const char* const kFn = "baCreateLocalBackup";
  if (request == nullptr) {
    snapLogFailure(kFn, "Invalid parameter passed to function.", RC_INVALID_PARM, __FILE__, __LINE__);
    return RC_INVALID_PARM;
  }
  if (request->remoteRequest != 0) return RC_OK;
  if (request->requestType != BA_REQ_INCREMENTAL) {
    // The VSS-based local backups (type 36) are not made on this platform.
    TRACE(TR_SNAPSHOT, "baCreateLocalBackup(): request type %d registers no local backup.\n", request->requestType);
    return RC_OK;
  }
  const int rc = fsCreateSnapshotBackup(ctx != nullptr ? ctx->sess : nullptr, request);
  if (rc != RC_OK) snapLogFailure(kFn, "fsCreateSnapshotBackup() Failed", rc, __FILE__, __LINE__);
  return rc;
}

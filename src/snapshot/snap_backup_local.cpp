// A local snapshot backup registered with the local policy manager, its
// volume map written beside the local repository (snap_backup.h).
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "backup/control/backup_spec.h"
#include "backup/txn/txn_list.h"
#include "backup/walk/request_ctx.h"
#include "common/util/fcg_list.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "diskmap/lpm_manager.h"
#include "diskmap/lpm_props.h"
#include "diskmap/ps_restore_prep.h"
#include "host/utf.h"
#include "platform/pi_registry.h"
#include "platform/pi_snapshot_format.h"
#include "snapshot/local_snapshot.h"
#include "snapshot/nas_volume_info.h"
#include "snapshot/snap_backup.h"
#include "snapshot/snap_vol_list.h"

namespace {

// The local snapshot types: their volumes get a volume map.
bool localSnapshotType(uint8_t t) { return t == 7 || t == 10 || t == 12; }

// An empty name becomes a null field in the list node, not an allocated empty string.
qsChar* dupOrNull(const std::u16string& s) { return s.empty() ? nullptr : StrDup(s.c_str()); }

// Releases the generated id with MEM_FREE on each return path; unique_ptr's default delete would
// not match the allocator.
struct SnapIdFree {
  void operator()(qsChar* p) const { MEM_FREE(p); }
};

// Whether the plug-in the snapshot object loaded publishes that it keeps
// snapshots (kSnapFunctionKeep); one loaded for an earlier request of the
// operation that kept none may not.
bool pluginKeeps(const DccPISnapshot& pi) {
  const PiObj* obj = pi.piObj();
  // With no plug-in loaded, or none that published its criteria, the answer is no, and
  // snapCreateLocalBackup then refuses the request.
  if (obj == nullptr || obj->info.provider == nullptr) return false;
  snapCriteria_t published;
  std::memcpy(&published, obj->info.provider, sizeof published);
  return (published.functionMap & kSnapFunctionKeep) != 0;
}

}  // namespace

// The id alone tells one backup's map from another's: id X gives a path ending in volMap_X, and a
// null id leaves just the volMap_ prefix.
std::u16string snapVolumeMapPath(const qsChar* snapId) {
  return psLocalSnapshotRepositoryPath() + u"\\volMap_" + (snapId != nullptr ? snapId : u"");
}

// Turns the request's volumes into a linked list and registers it with the policy manager. The
// volumes are checked before the id, the manager and the map file are made, so a request refused
// there leaves nothing behind. Once the list is being built, failures leave through the common
// FreeSnapList at the end.
int fsCreateSnapshotBackup(Sess* session, backupSpec* request) {
  static const char* const kFn = "fsCreateSnapshotBackup";
  if (session == nullptr || request == nullptr || request->snapVolList == nullptr) {
    snapLogFailure(kFn, "Invalid parameter passed to function.", RC_INVALID_PARM, __FILE__, __LINE__);
    return RC_INVALID_PARM;
  }
  // A volume whose snapshot was not taken (or not read) has nothing to keep.
  for (const snapBackupVol& v : static_cast<snapBackupVolList*>(request->snapVolList)->volumes) {
    // Either name is enough; BaAccessSnapshot fills both in from the volume's control. One volume
    // with neither fails the whole request: if C: has a target and D: has no name at all, nothing
    // is registered for C: either.
    if (!v.target.empty() || !v.name2.empty()) continue;
    const std::string text = "No snapshot of '" + host::toUtf8(v.source) + "' to keep as a local backup";
    snapLogFailure(kFn, text.c_str(), RC_SNAPSHOT_FAILED, __FILE__, __LINE__);
    return RC_SNAPSHOT_FAILED;
  }
  // One id serves the whole request: it names the map file and goes into extraName of each node,
  // which ties the registered volumes to their map.
  std::unique_ptr<qsChar, SnapIdFree> id(generateSnapId());
  if (id == nullptr) return RC_NO_MEMORY;
  const std::u16string mapPath = snapVolumeMapPath(id.get());
  std::unique_ptr<CLocalPolicyManager> lpm(CreateLocalPolicyManager(session));
  if (lpm == nullptr) {
    snapLogFailure(kFn, "Could not Create/Initialize LPM", RC_SNAP_OUT_OF_SEQUENCE, __FILE__, __LINE__);
    return RC_SNAP_OUT_OF_SEQUENCE;
  }
  // Room for this version: the first request of the operation made it
  // before its snapshot was taken, the others only here. A failure leaves
  // the count to the next backup.
  if (const int space = lpm->lpmFindSpace(session, u"LOCAL", u"Full", kLocalSnapshotVersions, request->fileSpecP);
      space != RC_OK)
    snapLogFailure(kFn, "lpmFindSpace failed", space, __FILE__, __LINE__);
  qlnSnapVolumeList_t* head = nullptr;
  int rc = RC_OK;
  // The first volume map makes the file; the later ones are added to it
  // (making it again would leave only the last volume's pair).
  bool mapMade = false;
  for (const snapBackupVol& v : static_cast<snapBackupVolList*>(request->snapVolList)->volumes) {
    // The zeroed node has a null next, so it can be handed to FreeSnapList by itself before it is
    // linked.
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
      // Volumes of other types write no map and leave mapMade alone. With types 7, 3 and 10 in
      // that order, the first calls createVolMap, the second does nothing here, and the third is
      // added through GetVolumeMapToFile.
      rc = mapMade ? GetVolumeMapToFile(node, mapPath.c_str()) : createVolMap(node, mapPath.c_str(), 0, 0, nullptr);
      mapMade = true;
      if (rc != RC_OK) {
        const std::string text = "Failed to create volume map to file <" + host::toUtf8(mapPath) +
                                 ">, createSnapVolMapToFile() returned '" + std::to_string(rc) + "'";
        snapLogFailure(kFn, text.c_str(), rc, __FILE__, __LINE__);
        // This node is not linked to head yet, so the release at the end would miss it.
        FreeSnapList(node, 1);
        break;
      }
    }
    // Linking at the front reverses the order: volumes A, B, C reach lpmRegisterBackup as C, B, A.
    node->next = head;
    head = node;
  }
  if (rc == RC_OK) {
    // The request is a local-only one: its versions stay on this machine.
    uint64_t leaders[2] = {};
    rc = lpm->lpmRegisterBackup(session, request->fileSpecP, LPM_DEST_LOCAL, nullptr, nullptr, head, leaders);
    if (rc != RC_OK) snapLogFailure(kFn, "Registering Backup with LPM failed", rc, __FILE__, __LINE__);
  }
  // The list is released after a successful registration too, so it stays owned here throughout.
  // After an error in the loop it holds just the nodes linked before the failing one.
  if (head != nullptr) FreeSnapList(head, 1);
  return rc;
}

// Registers a local version only for an incremental request that is not remote. The other cases
// return RC_OK without doing anything, so RC_OK does not prove that a version was registered.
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
  // A null ctx is passed on as a null session, which fsCreateSnapshotBackup turns down with
  // RC_INVALID_PARM.
  const int rc = fsCreateSnapshotBackup(ctx != nullptr ? ctx->sess : nullptr, request);
  if (rc != RC_OK) snapLogFailure(kFn, "fsCreateSnapshotBackup() Failed", rc, __FILE__, __LINE__);
  return rc;
}

// Works in two passes over the volumes with the registration between them: the first refuses
// snapshots that would not outlive the operation, the second marks them kept or cancels them,
// depending on the outcome. The plug-in lock is held for each pass but not during the
// registration.
int snapCreateLocalBackup(baRequestCtx* ctx, backupSpec* request) {
  static const char* const kFn = "snapCreateLocalBackup";
  // Without an operation on the list both passes are skipped, and the result is simply that of the
  // registration.
  auto* op = ctx != nullptr ? static_cast<snapBackupOp*>(tlGetSnapshotList(ctx->list)) : nullptr;
  DccPISnapshotVolNameCompare byName;
  // Every snapshot of the request must be one the plug-in was asked to
  // keep, by a plug-in that keeps snapshots: a snapshot the operation took
  // for a request that keeps none (before this one came), or through a
  // plug-in it loaded for such a request, goes with the operation, and a
  // local version of it would have nothing to restore.
  int rc = RC_OK;
  if (op != nullptr && request != nullptr && request->snapVolList != nullptr &&
      request->snapshotKind != BA_SNAP_NAS) {
    op->pi.lock();
    const bool keeps = pluginKeeps(op->pi);
    for (const snapBackupVol& v : static_cast<snapBackupVolList*>(request->snapVolList)->volumes) {
      const std::u16string key = snapControlKey(v.source);
      const auto* c = static_cast<const snapControl_t*>(op->pi.findControl(key.c_str(), &byName));
      // A volume with no control or no options counts as not kept. The first such volume ends the
      // check, and nothing is registered for the others.
      if (keeps && c != nullptr && c->options != nullptr && (c->options->snapshotType & kSnapTypeKeep) != 0)
        continue;
      const std::string text = "The snapshot of '" + host::toUtf8(v.source) + "' is not kept by its plug-in" +
                               (keeps ? "" : " (it keeps no snapshots)") + ": it is no local backup";
      snapLogFailure(kFn, text.c_str(), RC_SNAPSHOT_FAILED, __FILE__, __LINE__);
      rc = RC_SNAPSHOT_FAILED;
      break;
    }
    op->pi.unlock();
  }
  if (rc == RC_OK) rc = fsCreateSnapshotBackup(ctx != nullptr ? ctx->sess : nullptr, request);
  if (op == nullptr || request == nullptr || request->snapVolList == nullptr) return rc;
  op->pi.lock();
  for (const snapBackupVol& v : static_cast<snapBackupVolList*>(request->snapVolList)->volumes) {
    const std::u16string key = snapControlKey(v.source);
    auto* c = static_cast<snapControl_t*>(op->pi.findControl(key.c_str(), &byName));
    // Snapshots that were never meant to be kept are left alone here; their normal shutdown deals
    // with them.
    if (c == nullptr || c->options == nullptr || (c->options->snapshotType & kSnapTypeKeep) == 0) continue;
    if (rc == RC_OK) {
      // CleanUpSnapshot reads this mark and then does not cancel the snapshot, since a registered
      // local version now depends on it.
      c->kept = 1;
      continue;
    }
    const uint8_t state = c->state.load();
    // Cancelled only if no earlier request registered it, no request but this one uses it, and it
    // has been initialized but not ended. With users at 2 it is left, and CleanUpSnapshot decides
    // when the last request is done.
    if (c->kept == 0 && c->users <= 1 && state >= SNAP_STATE_INITIALIZED && state < SNAP_STATE_ENDED) {
      TRACE(TR_SNAPSHOT, "snapCreateLocalBackup(): the snapshot of '%s' is removed: no local backup keeps it.\n",
            host::toUtf8(key).c_str());
      (void)op->pi.cancelSnapshot(c->handle);
    }
  }
  op->pi.unlock();
  return rc;
}

// Deletion is itself run as a snapshot request, with the type kSnapTypeDelete: find a plug-in,
// load it, initialize, start, shut down. The snapshot object is local to the call, so no running
// backup operation's controls are involved.
int snapDeleteKeptSnapshot(const std::u16string& volume, const std::u16string& snapshot, uint8_t provider) {
  static const char* const kFn = "snapDeleteKeptSnapshot";
  if (volume.empty() || snapshot.empty()) {
    snapLogFailure(kFn, "Invalid parameter passed to function.", RC_INVALID_PARM, __FILE__, __LINE__);
    return RC_INVALID_PARM;
  }
  DccPISnapshot pi;
  DFcgLinkedList found(freePiTypeEntry);
  // The criteria ask for the given provider and for kSnapFunctionKeep, the same flag that
  // pluginKeeps tests.
  const snapCriteria_t criteria{1, 0, provider, kSnapFunctionKeep, 0};
  int rc = pi.queryForPIType(PI_TYPE_SNAPSHOT, &criteria, &found);
  // A failed query and an empty result both end as RC_NO_MATCHING_PLUGIN, and the snapshot is left
  // in place.
  if (rc != RC_OK || found.head() == nullptr) {
    const std::string text = "No snapshot plug-in keeps the snapshots of provider " + std::to_string(provider) +
                             "; the snapshot " + host::toUtf8(snapshot) + " stays";
    snapLogFailure(kFn, text.c_str(), RC_NO_MATCHING_PLUGIN, __FILE__, __LINE__);
    return RC_NO_MATCHING_PLUGIN;
  }
  rc = pi.initPlugin(static_cast<const piTypeEntry_t*>(found.head()->data)->handle, nullptr, nullptr);
  if (rc != RC_OK) {
    snapLogFailure(kFn, "initPlugin() failed", rc, __FILE__, __LINE__);
    return rc;
  }
  // The node takes writable pointers, so the const arguments are copied into strings that live
  // until the function returns. The volume goes through snapControlKey, as it does for the control
  // lookups.
  std::u16string source = snapControlKey(volume), name = snapshot;
  // The fields point into those local strings, so this node must never be given to FreeSnapList.
  // The target name carries the snapshot to delete.
  qlnSnapVolumeList_t node{};
  node.srcVolName = source.data();
  node.tgtVolName = name.data();
  snapOptions_t options{};
  options.version = 2;
  options.snapshotType = kSnapTypeDelete;
  uint32_t handle = 0;
  rc = pi.initializeSnapshot(&node, &options, &handle);
  if (rc == RC_OK) {
    // The nothrow form turns a failed allocation into RC_NO_MEMORY, so the handle still reaches
    // the shutdown below.
    std::unique_ptr<snapStartInfo_t> start(new (std::nothrow) snapStartInfo_t{});
    if (start == nullptr) {
      rc = RC_NO_MEMORY;
    } else {
      start->version = 2;
      pi.lock();
      rc = pi.startSnapshot(handle, start.get());
      pi.unlock();
    }
  }
  if (rc != RC_OK) {
    std::string text = "The kept snapshot " + host::toUtf8(snapshot) + " of " + host::toUtf8(volume) +
                       " could not be deleted";
    std::unique_ptr<snapErrorInfo_t> info(new (std::nothrow) snapErrorInfo_t{});
    if (info != nullptr) {
      pi.lock();
      // Asked for before the shutdown, while the handle is still open. If the plug-in has no text
      // the message is just shorter; the code returned stays that of the step that failed.
      const int got = pi.getSnapshotErrorInfo(handle, info.get());
      pi.unlock();
      const std::u16string why = piWideField(PI_FIELD(info.get(), text), kSnapErrorTextChars);
      if (got == RC_OK && !why.empty()) text += ": " + host::toUtf8(why);
    }
    snapLogFailure(kFn, text.c_str(), rc, __FILE__, __LINE__);
  } else {
    TRACE(TR_SNAPSHOT, "%s(): the kept snapshot '%s' of '%s' is deleted.\n", kFn, host::toUtf8(snapshot).c_str(),
          host::toUtf8(volume).c_str());
  }
  // A handle of 0 means initializeSnapshot gave none, so there is nothing to close. The shutdown's
  // own result is dropped so that rc still tells whether the deletion worked.
  if (handle != 0) (void)pi.shutdownSnapshot(handle, 1, 0);
  return rc;
}

// Errors are reported by the return code alone, without a log entry. The manager lives just for
// this call.
int fsQuerySnapshotBackups(Sess* session, fileSpec* spec, std::vector<lpmLocalBackup>* out) {
  if (session == nullptr || spec == nullptr || out == nullptr) return RC_INVALID_PARM;
  std::unique_ptr<CLocalPolicyManager> lpm(CreateLocalPolicyManager(session));
  if (lpm == nullptr) return RC_LPM_NOT_CREATED;
  return lpm->lpmQueryLocalBackups(session, spec, out);
}

// Removes one local backup, chosen by id, through a manager made for this call. A failed deletion
// is logged here and also returned.
int fsDeleteSnapshotBackup(Sess* session, fileSpec* spec, const std::u16string& id) {
  if (session == nullptr || spec == nullptr) return RC_INVALID_PARM;
  std::unique_ptr<CLocalPolicyManager> lpm(CreateLocalPolicyManager(session));
  if (lpm == nullptr) return RC_LPM_NOT_CREATED;
  const int rc = lpm->lpmDeleteLocalBackup(session, spec, id);
  if (rc != RC_OK) snapLogFailure("fsDeleteSnapshotBackup", "lpmDeleteLocalBackup failed", rc, __FILE__, __LINE__);
  return rc;
}

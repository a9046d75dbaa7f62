/*
 * Backs up a NAS volume by the difference between its registered base snapshot and a newer one.
 * baSnapDiffPreProcess accepts or refuses the request. baSnapDiffPerform then saves the old base,
 * runs baPerformSnapDiff and hands out the change database, or deletes it. baSnapDiffUpdateBase
 * finally sends the new base to the server or puts the old one back. The steps communicate through
 * the request (refusal, database, request type) and through the base stored in the server table's
 * entry for the file space.
 */
#include "common/nls/msg_numbers.h"
#include "snapshot/snapdiff_nas.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "backup/control/backup_spec.h"
#include "backup/control/staging_dir.h"
#include "backup/txn/txn_list.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/snapdiff_backup.h"
#include "comm/crypt/pswd_store.h"
#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_info.h"
#include "host/random_bytes.h"
#include "host/utf.h"
#include "operation/inventory/corr_client_table.h"
#include "operation/inventory/corr_table.h"
#include "operation/inventory/sess_fs_tables.h"
#include "platform/pi_snapshot_format.h"
#include "session/verbs/cu_fs_verbs.h"
#include "fileio/volume/fs_info_format.h"
#include "snapshot/nas_volume_info.h"
#include "snapshot/pi_snapshot.h"
#include "snapshot/snap_backup.h"
#include "snapshot/snapdiff_db.h"
#include "snapshot/snapdiff_log.h"

const qsChar SNAPDIFF_REASON_NO_PASSWORD[] = u"SnapDiff_No_Password_Found";
const qsChar SNAPDIFF_REASON_FILER_VERSION[] = u"SnapDiff_Not_Supported_For_Filer_Version";
const qsChar SNAPDIFF_REASON_QTREE[] = u"SnapDiff_Not_Supported_For_Qtrees";
const qsChar SNAPDIFF_REASON_NOT_FILER[] = u"SnapDiff_Not_Netapp_Fs";
const qsChar SNAPDIFF_REASON_NOT_SUPPORTED[] = u"SnapDiff_Not_Supported";
const qsChar SNAPDIFF_REASON_VFILER[] = u"SnapDiff_vFiler_Not_Supported";

namespace {

constexpr const char* kFn = "baPerformSnapDiff";
// The file-space update that carries the information block.
constexpr uint16_t kFsUpdateInfo = 4;
constexpr size_t kSnapshotNameChars = 256;
// 8,192 characters and the terminator; the code below therefore cuts names to kAccessNameChars -
// 1.
constexpr size_t kAccessNameChars = 8193;
// The oldest filer version that takes a snapshot difference.
constexpr uint32_t kMinOntapMajor = 7, kMinOntapMinor = 3;
constexpr const qsChar kStagingName[] = u"QlnSnapDiff";
// Looked for in a snapshot's name to decide whether this client created it.
constexpr const qsChar kCreatedMark[] = u"QLN_";

void logFailure(const char* text, int rc) {
  trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_FUNCTION_FAILED, kFn, text, rc, __FILE__, __LINE__);
}

std::u16string text(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }
bool isSet(const qsChar* s) { return s != nullptr && s[0] != 0; }

// The snapshot object's lock for the steps that hold it.
class SnapLock {
 public:
  // Takes the lock for the object's lifetime, so each early return in baPerformSnapDiff gives it
  // up.
  explicit SnapLock(DccPISnapshot* snap) : snap_(snap) { snap_->lock(); }
  ~SnapLock() { release(); }
  void release() {
    if (snap_ != nullptr) snap_->unlock();
    // Clearing the pointer makes a second release, such as the destructor's after an explicit one,
    // do nothing.
    snap_ = nullptr;
  }

 private:
  DccPISnapshot* snap_;
};

snapControl_t* controlOf(DccPISnapshot* snap, const qsChar* volume) {
  DccPISnapshotVolNameCompare cmp;
  return static_cast<snapControl_t*>(snap->findControl(volume, &cmp));
}

// Returns a pointer into the request's own list, so changes made through it stay in the request;
// null when no entry has this source.
snapBackupVol* volumeEntry(backupSpec* request, const std::u16string& volume) {
  auto* list = static_cast<snapBackupVolList*>(request->snapVolList);
  if (list == nullptr) return nullptr;
  for (snapBackupVol& v : list->volumes)
    if (v.source == volume) return &v;
  return nullptr;
}

// The start record of the pre- and post-snapshot commands (phase 1: after
// the snapshot).
snapStartInfo_t* startRecord(snapStartInfo_t* start, uint32_t phase) {
  // baPerformSnapDiff uses one record for both phases; clearing it drops whatever the first
  // command left in it.
  std::memset(start, 0, sizeof *start);
  start->version = 2;
  start->one = 1;
  start->phase = phase;
  return start;
}

void changeLog(SnapdiffDB* db) {
  snapdiffStats stats{};
  snapdiffLogCtx log;
  // The log is optional: when it cannot be opened, the backup goes on without it.
  if (snapdiffLogOpen(db, &log, &stats) != 0) return;
  db->SnapdiffDBQuery(snapdiffLogRecord, &log, SNAPDIFF_QUERY_ENTIRE);
  snapdiffLogClose(&log);
}

// The volume of a CIFS share: 0 with *volume, or 115.
int cifsVolume(DccPISnapshot* snap, uint32_t handle, uint16_t filer, clientCorrEntry* entry,
               std::u16string* volume) {
  const std::string share = host::toUtf8(text(entry->nasVolume));
  // in points into share, which must therefore stay alive until the action returns.
  snapCifsIn_t in{filer, share.c_str()};
  snapCifsOut_t out{};
  TRACE(TR_SNAPSHOT, "%s(): getting the volume of the share '%s' .\n", kFn, share.c_str());
  const int rc = snap->snapshotAction(handle, SNAP_ACTION_CIFS_MOUNT_POINT, &in, &out);
  // Copied before the free below; null becomes empty and is treated as an error.
  const std::string answer = out.volume != nullptr ? out.volume : "";
  std::free(out.volume);
  // A result of 0 without a volume name is refused as well.
  if (rc != 0 || answer.empty()) {
    TRACE(TR_SNAPSHOT, "Error %d get share information for share '%s'.\n", rc, share.c_str());
    logFailure("Invalid CIFS share - not a NetApp share or full volume.", RC_SNAP_OUT_OF_SEQUENCE);
    return RC_SNAP_OUT_OF_SEQUENCE;
  }
  qsChar checked[kAccessNameChars] = {};
  const std::u16string wide = host::toUtf16(answer);
  StrCpy(checked, wide.substr(0, kAccessNameChars - 1).c_str());
  // The exported path is preferred; without one the share name is compared instead.
  const qsChar* exported = isSet(entry->nasExportedPath) ? entry->nasExportedPath : entry->nasVolume;
  // Only a full volume passes. The checker works on the buffer checked, and the caller's volume is
  // taken from that buffer afterwards.
  if (scIsNasQtree(SNAP_FS_KIND_CIFS, checked, kAccessNameChars, exported) != RC_NAS_FULL_VOLUME) {
    logFailure("Invalid share - a NetApp share or full volume.", RC_SNAP_OUT_OF_SEQUENCE);
    return RC_SNAP_OUT_OF_SEQUENCE;
  }
  *volume = checked;
  TRACEW(TR_SNAPSHOT, u"%hs(): setting NetApp volume to '%s' .\n", kFn, checked);
  return RC_OK;
}

// The base snapshot a request's snapshot difference replaced.
struct BaseRecord {
  std::u16string name;
  uint32_t lo = 0, hi = 0;
  uint8_t byClient = 0;
};

// The result is -1 in every case, so a caller can mark the request and leave in one statement.
int refuse(backupSpec* request, const qsChar* reason) {
  request->snapDiffRefused = 1;
  baSetSnapDiffReason(request, reason);
  return -1;
}

}  // namespace

// Decides whether a snapshot-difference request can go ahead. The file space must be a remote NFS
// or CIFS mount with a known filer and volume, and a qtree is refused. A refusal sets
// snapDiffRefused, which the later steps test before doing anything.
int baSnapDiffPreProcess(backupSpec* request, Sess* sess) {
  if (request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  if (request->requestType != BA_REQ_SNAPDIFF) return RC_OK;
  const qsChar* fs = request->fileSpecP->fs;
  clientCorrEntry* e = snapCorrEntryOf(sess, request->fileSpecP);
  bool accepted = false;
  if (e != nullptr && e->remote != 0) {
    if ((e->fsKind == NS_MOUNT_NFS || e->fsKind == NS_MOUNT_CIFS) && isSet(e->nasVolume) && isSet(e->nasFiler)) {
      TRACEW(TR_SNAPSHOT, u"Found remote Volume <%s> on NAS Filer: <%s> for path: <%s>.\n", e->nasVolume,
             e->nasFiler, fs);
      accepted = true;
      // A nonzero nasType is not checked here; for CIFS, baPerformSnapDiff resolves and checks the
      // share later through cifsVolume.
      if (e->nasType == 0) {
        qsChar volume[kAccessNameChars] = {};
        // The checker takes a writable buffer, so it gets a copy and the table entry's name is
        // left alone.
        StrCpy(volume, text(e->nasVolume).substr(0, kAccessNameChars - 1).c_str());
        switch (scIsNasQtree(e->fsKind, volume, kAccessNameChars, e->nasExportedPath)) {
          case RC_NAS_FULL_VOLUME: break;
          case RC_NAS_QTREE:
            trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_SNAPDIFF_QTREE, fs);
            return refuse(request, SNAPDIFF_REASON_QTREE);
          case RC_NAS_NOT_FILER_SHARE:
            trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_SNAPDIFF_NOT_FILER_VOLUME, fs);
            return refuse(request, SNAPDIFF_REASON_NOT_FILER);
          default:
            trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_FUNCTION_FAILED, "baHandleSnapshotPreProcess",
                          "scIsNasQtree() failed, invalid parameter", -1, __FILE__, __LINE__);
            // This case marks the request as refused but sets no reason, unlike the two above.
            request->snapDiffRefused = 1;
            return -1;
        }
      }
    } else {
      TRACE(TR_SNAPSHOT, "Unsupported volume type: %d\n", static_cast<int>(e->fsKind));
    }
  }
  if (!accepted) {
    trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_SNAPDIFF_NONE, fs);
    return refuse(request, SNAPDIFF_REASON_NOT_SUPPORTED);
  }
  // baPerformSnapDiff rejects a request without this kind, so it is set only once all checks have
  // passed.
  request->snapshotKind = BA_SNAP_NAS;
  return RC_OK;
}

int baSnapDiffUpdateBase(Sess* sess, void* table, const fileSpec* spec, void* replaced, int failed) {
  // Takes ownership before any check, so the record is freed on every return. replaced must be
  // null or the BaseRecord released by baSnapDiffPerform.
  std::unique_ptr<BaseRecord> old(static_cast<BaseRecord*>(replaced));
  // The session may be missing only for a failed request, which changes the local table and sends
  // nothing.
  if (spec == nullptr || (sess == nullptr && failed == 0)) return RC_INVALID_PARM;
  int rc = 0;
  auto* server = static_cast<ctObject*>(table);
  if (server == nullptr && sess != nullptr) server = ctSessionServerTable(sess, &rc);
  if (server == nullptr) return RC_INVALID_PARM;
  qsChar name[kSnapshotNameChars] = {};
  uint32_t lo = 0, hi = 0;
  uint8_t byClient = 0;
  uint8_t block[FSINFO_V4_BYTES] = {};
  // Held while the entry is found and read or changed. What the server call needs is copied to
  // local variables, so the call itself runs without the lock.
  server->ctLock();
  corrEntry* e = server->ctFindItem(spec->fsID, spec->fs);
  if (e != nullptr && failed != 0) {
    // Undoes step 18 of baPerformSnapDiff, which had already stored the new snapshot as the base.
    if (old != nullptr) rc = psSetBaseSnapshotInfo(&e->info, old->name.c_str(), old->lo, old->hi, old->byClient);
    TRACEW(TR_SNAPSHOT, u"%hs(): the request failed: the base stays '%s'.\n", kFn,
           old != nullptr ? old->name.c_str() : u"");
  } else if (e != nullptr) {
    // Reads the base that baPerformSnapDiff stored and packs it with the entry's other attributes
    // into the block for the server.
    psGetBaseSnapShotInfo(&e->info, name, kSnapshotNameChars, &lo, &hi, &byClient);
    fsSetFSInfo(block, e->info.lastFSLetter, e->info.fsType, e->info.cliType, name, lo, hi, byClient);
    fsSetFSInfoNameCase(block, e->info.nameCase);
  }
  server->ctUnlock();
  // The pointer is merely tested for null here; the entry must not be read after the unlock.
  if (e == nullptr) return RC_INVALID_PARM;
  if (failed != 0) return rc;
  rc = cuFSUpd(sess, spec->fsID, kFsUpdateInfo, nullptr, nullptr, block, static_cast<uint16_t>(sizeof block),
               nullptr, nullptr, nullptr, 0);
  TRACEW(TR_SNAPSHOT, u"tlPostProcessTxnSpec(): update fs with new base rc: %dsnapshot: %s time: %u-%u createdByQLN: %d\n",
         rc, name, hi, lo, static_cast<int>(byClient));
  return rc;
}

// Turns one result, SNAP_RC_VFILER on a snapshot-difference request, into a refusal with its own
// reason. Other results and request types pass through unchanged.
int baSnapDiffSetUpFailed(backupSpec* request, int rc) {
  if (request == nullptr || request->fileSpecP == nullptr || request->requestType != BA_REQ_SNAPDIFF ||
      rc != SNAP_RC_VFILER)
    return rc;
  TRACEW(TR_SNAPSHOT, u"baHandleSnapshotPreProcess(): <%s> is a volume of a vFiler.\n", request->fileSpecP->fs);
  trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_SNAPDIFF_VFILER, request->fileSpecP->fs);
  return refuse(request, SNAPDIFF_REASON_VFILER);
}

int baSnapDiffPerform(baRequestCtx* ctx, backupSpec* request, void** db) {
  // Cleared first, so the caller finds null on every path that hands out no database.
  if (db != nullptr) *db = nullptr;
  if (ctx == nullptr || request == nullptr || db == nullptr) return RC_INVALID_PARM;
  auto* op = static_cast<snapBackupOp*>(ctx->list != nullptr ? tlGetSnapshotList(ctx->list) : nullptr);
  bool prepared = false;
  if (op != nullptr) {
    std::lock_guard<std::mutex> g(op->coordLock);
    prepared = op->coordState == BA_SNAP_STATE_REQUIRED;
  }
  int rc;
  ctObject* table = nullptr;
  auto old = std::make_unique<BaseRecord>();
  if (request->snapDiffRefused != 0) {
    rc = -1;
  } else if (!prepared) {
    // The preparation took no snapshot control for it: nothing would be
    // read, which must not pass for a backup.
    TRACE(TR_SNAPSHOT, "%s(): the request's snapshot was not prepared.\n", kFn);
    rc = RC_INVALID_PARM;
  } else {
    table = ctSessionServerTable(ctx->sess, &rc);
    // The old base has to be read before baPerformSnapDiff, which overwrites it in this same entry
    // when it succeeds.
    corrEntry* e = table != nullptr ? table->ctFindItem(request->fileSpecP->fsID, request->fileSpecP->fs) : nullptr;
    if (e != nullptr) {
      qsChar name[kSnapshotNameChars] = {};
      psGetBaseSnapShotInfo(&e->info, name, kSnapshotNameChars, &old->lo, &old->hi, &old->byClient);
      old->name = name;
    }
    rc = baPerformSnapDiff(ctx, request, op, ctx->sess);
  }
  // Taken out of the request so that one place owns the database: either the caller gets it or it
  // is deleted below.
  auto* made = static_cast<SnapdiffDB*>(request->snapDiffDb);
  request->snapDiffDb = nullptr;
  if (rc == RC_OK) {
    // The new base is sent to the server once the request's objects are
    // in; should they not all get there, the old one comes back.
    FuncSpecInfo* fsi = ctx->list != nullptr ? tlGetFuncSpecInfo(ctx->list) : nullptr;
    // Only the first request to get here fills the two fields. If either is already set, this
    // request's record is freed on return and the earlier one stands.
    if (fsi != nullptr && fsi->corrTable == nullptr && fsi->snapshotInfo == nullptr) {
      fsi->corrTable = table;
      // Ownership moves to the transaction's information; old must not be used afterwards.
      fsi->snapshotInfo = old.release();
    }
  }
  // baPerformSnapDiff may have changed the type to an incremental backup. The result is then still
  // RC_OK, but *db stays null and the database, if there is one, is deleted below.
  if (rc == RC_OK && request->requestType == BA_REQ_SNAPDIFF) {
    *db = made;
    return RC_OK;
  }
  if (made != nullptr) {
    // Must come before the delete: the destructor would close an open database but keep its file.
    made->SnapdiffDBClose(SNAPDIFF_CLOSE_DELETE);
    delete made;
  }
  request->snapDiffDbPending = 0;
  return rc;
}

void snapFilerCredentials::wipe() {
  host::secureWipe(user, sizeof user);
  host::secureWipe(password, sizeof password);
}

// Looks up the user and password stored for a filer. On failure the output is wiped, the message
// is logged and the request, if given, is marked as refused.
int BaGetFilerUidPwd(const qsChar* filer, backupSpec* request, Sess* sess, snapFilerCredentials* out) {
  if (filer == nullptr || out == nullptr) return RC_INVALID_PARM;
  std::u16string name = filer;
  // Works on a copy, so the caller's name keeps its case; the lookup and the message use the
  // upper-case form.
  StrUpr(name.data());
  char pswd[snapFilerCredentials::kChars] = {};
  const int rc = pswdFGetOtherPswd(sess, name.c_str(), out->user, pswd, PSWD_KIND_FILER);
  // An entry with an empty user or password counts as not found, even when the lookup returns 0.
  const bool found = rc == 0 && out->user[0] != 0 && pswd[0] != 0;
  if (found) {
    const std::u16string wide = host::toUtf16(pswd);
    // Leaves room for the terminator; a longer password is cut to kChars - 1 characters.
    const size_t n = wide.size() < snapFilerCredentials::kChars - 1 ? wide.size() : snapFilerCredentials::kChars - 1;
    std::memcpy(out->password, wide.data(), n * sizeof(qsChar));
    out->password[n] = 0;
    host::secureWipe(const_cast<char16_t*>(wide.data()), wide.size() * sizeof(qsChar));
  }
  // Runs for both outcomes, since the lookup may have filled the buffer even if the user is
  // missing.
  host::secureWipe(pswd, sizeof pswd);
  if (found) return RC_OK;
  out->wipe();
  trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_SNAPDIFF_NO_PASSWORD, name.c_str());
  // A caller without a request still gets the message and the -1.
  if (request != nullptr) {
    request->snapDiffRefused = 1;
    baSetSnapDiffReason(request, SNAPDIFF_REASON_NO_PASSWORD);
  }
  return -1;
}

// Does the work in numbered steps: check the request, find the registered base, connect to the
// filer, take the difference or a first base snapshot, then redirect reading to the new snapshot
// and register it as the next base. The snapshot object is locked from step 4 until the action's
// output has been taken over. A database the action returns is left in request->snapDiffDb even on
// failure, and baSnapDiffPerform disposes of it.
int baPerformSnapDiff(baRequestCtx* ctx, backupSpec* request, snapBackupOp* op, Sess* sess) {
  if (request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  fileSpec* spec = request->fileSpecP;
  TRACEW(TR_SNAPSHOT, u"%hs(): Entering with volume: <%s>.\n", kFn, spec->fs);
  // 1.
  if (request->snapDiffRefused != 0) return -1;
  // 2.
  if (ctx == nullptr || op == nullptr || request->snapVolList == nullptr) {
    TRACE(TR_SNAPSHOT, "%s(): NULL/invalid parameters passed\n", kFn);
    return RC_INVALID_PARM;
  }
  if (request->snapshotKind != BA_SNAP_NAS) {
    TRACE(TR_SNAPSHOT, "%s(): Invalid provider type passed\n", kFn);
    return RC_INVALID_PARM;
  }
  int state;
  {
    // Held just for the read, and given up before the snapshot object's lock is taken in step 4.
    std::lock_guard<std::mutex> g(op->coordLock);
    state = op->coordState;
  }
  if (state != BA_SNAP_STATE_REQUIRED) {
    TRACE(TR_SNAPSHOT, "%s(): NO SNAPSHOT required for this operation.\n", kFn);
    return RC_OK;
  }
  // 3. The base the last backup registered.
  int rc = 0;
  ctObject* server = ctSessionServerTable(sess, &rc);
  corrEntry* fsEntry = server != nullptr ? server->ctFindItem(spec->fsID, spec->fs) : nullptr;
  if (fsEntry == nullptr) {
    TRACE(TR_SNAPSHOT, "%s(): NULL/invalid server corr table entry\n", kFn);
    return RC_INVALID_PARM;
  }
  qsChar baseName[kSnapshotNameChars] = {};
  uint32_t baseLo = 0, baseHi = 0;
  uint8_t baseByClient = 0;
  psGetBaseSnapShotInfo(&fsEntry->info, baseName, kSnapshotNameChars, &baseLo, &baseHi, &baseByClient);
  // Without a registered base there is nothing to compare, so the first run just creates a
  // snapshot for the next one to start from.
  const uint32_t action = baseName[0] != 0 ? SNAP_ACTION_SNAPDIFF : SNAP_ACTION_BASE_SNAPSHOT;
  TRACEW(TR_SNAPSHOT, u"%hs(): base snapshot '%s' time %u-%u created by this client %d\n", kFn, baseName, baseHi,
         baseLo, baseByClient);

  // 4.
  DccPISnapshot* snap = &op->pi;
  SnapLock lock(snap);
  // A snapshot set is created only when the object has none yet; otherwise the existing one is
  // used.
  if (snap->setState() == SNAP_STATE_NONE) {
    uint32_t setHandle = 0;
    rc = snap->initializeSnapshotSet(0, &setHandle);
    if (rc != 0) {
      auto info = std::make_unique<snapErrorInfo_t>();
      snap->getSnapshotErrorInfo(0, info.get());
      const std::string why = host::toUtf8(piWideField(PI_CFIELD(info.get(), text), kSnapErrorTextChars));
      logFailure(why.c_str(), rc);
      return rc;
    }
  }
  // 5.
  ctClientObject* client = ctSessionClientTable(sess, &rc);
  clientCorrEntry* local = client != nullptr ? client->ctFindItem(nullptr, spec->fs, nullptr) : nullptr;
  if (local == nullptr || !isSet(local->nasFiler) || !isSet(local->nasVolume)) {
    TRACE(TR_SNAPSHOT, "%s(): NULL/invalid client corrtable entry\n", kFn);
    return RC_INVALID_PARM;
  }
  // The control block is looked up by the volume name from the client table, so that name must
  // match the one used when it was made.
  snapControl_t* control = controlOf(snap, local->nasVolume);
  if (control == nullptr) {
    TRACE(TR_SNAPSHOT, "%s(): NULL/invalid snapshot control block\n", kFn);
    return RC_INVALID_PARM;
  }
  const uint32_t handle = control->handle;

  // 6. The filer's connection; its record with the password is wiped on
  // every way out.
  snapConnectOut_t version{};
  {
    // Lives in its own block so that the password is gone right after the connection. connect
    // points into it and must not be used outside.
    snapFilerCredentials credentials;
    if (BaGetFilerUidPwd(local->nasFiler, request, sess, &credentials) != 0) {
      TRACE(TR_SNAPSHOT, "%s(): no user id and password for the filer\n", kFn);
      return -1;
    }
    snapConnectIn_t connect{local->nasFiler, credentials.user, credentials.password};
    rc = snap->snapshotAction(handle, SNAP_ACTION_CONNECT_FILER, &connect, &version);
    host::secureWipe(&connect, sizeof connect);
  }
  // With the test flag SNAPDIFFONTAPFAP set, an unsupported filer is let through; the same flag
  // later sets fileAccessProtocol. Any other error ends the request.
  if (rc != 0 && !(rc == SNAP_RC_FILER_UNSUPPORTED && TF_SNAPDIFFONTAPFAP.set != 0)) {
    if (rc == SNAP_RC_FILER_UNSUPPORTED) {
      trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_SNAPDIFF_FILER_UNSUPPORTED, local->nasFiler, version.ontapMajor,
                    version.ontapMinor, version.ontapMicro);
    } else {
      logFailure("snapshotAction(): SNAP_CONNECT_TO_FILER failed", rc);
    }
    return -1;
  }
  // 7.
  TRACE(TR_SNAPSHOT, "%s(): ONTAP %u.%u.%u, ONTAPI %u.%u\n", kFn, version.ontapMajor, version.ontapMinor,
        version.ontapMicro, version.ontapiMajor, version.ontapiMinor);
  // The minor number matters only for major 7: 6.5 and 7.2 are refused, 7.3 and 8.0 pass.
  if (version.ontapMajor < kMinOntapMajor ||
      (version.ontapMajor == kMinOntapMajor && version.ontapMinor < kMinOntapMinor)) {
    trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_SNAPDIFF_FILER_TOO_OLD, version.ontapMajor, version.ontapMinor,
                  local->nasFiler);
    request->snapDiffRefused = 1;
    baSetSnapDiffReason(request, SNAPDIFF_REASON_FILER_VERSION);
    return -1;
  }
  const uint16_t filer = version.filerHandle;

  // 8.
  auto start = std::make_unique<snapStartInfo_t>();
  // Runs before the snapshot is taken; if it fails, no snapshot action follows.
  rc = snap->preStartSnapshot(handle, startRecord(start.get(), 0));
  if (rc != 0) {
    // 651 is traced without a logged message, other errors are logged; the caller gets the code
    // either way.
    if (rc == 651) TRACE(TR_SNAPSHOT, "%s(): Failed to execute pre snapshot command on one of the volume\n", kFn);
    else logFailure("Failed to execute pre snapshot command on one of the volume", rc);
    return rc;
  }

  // 9.
  std::u16string volume = text(local->nasVolume);
  // From here volume may differ from local->nasVolume: the action gets the resolved name, while
  // the request's volume list is still searched by the table's name.
  if (local->nasType != 0 && local->fsKind == SNAP_FS_KIND_CIFS) {
    rc = cifsVolume(snap, handle, filer, local, &volume);
    if (rc != 0) return rc;
  }

  // 10.
  snapDiffIn_t in{};
  // in holds plain pointers. The buffers it refers to (volume, base, fileList, stagingDir) are
  // declared at this level so that they live until the action returns.
  in.filerHandle = filer;
  in.mountPoint = spec->fs;
  in.volume = volume.c_str();
  qsChar base[kSnapshotNameChars] = {};
  qsChar* stagingDir = nullptr;
  std::u16string fileList;
  if (action == SNAP_ACTION_SNAPDIFF) {
    StrCpy(base, baseName);
    in.baseSnapshot = base;
    // Joins the two halves: baseHi 1 and baseLo 5 give 4,294,967,301. The widening must come
    // before the shift, as a 32-bit value cannot be shifted by 32.
    in.baseCreateTime = (uint64_t{baseHi} << 32) | baseLo;
    // 0 when the request wants the latest existing snapshot, 1 to have a new difference snapshot
    // made.
    in.createDiff = request->snapDiffUseLatest != 0 ? 0 : 1;
    in.baseByClient = baseByClient;
    // With keepDbOpen 1 and deleteDb 0 the database is meant to come back open, ready for the
    // change log and the backup engine to query.
    in.keepDbOpen = 1;
    in.deleteDb = 0;
    in.driveLetter = spec->driveLetter;
    in.dontUseDb = TF_SNAPDIFFDONTUSEDB.set != 0 ? 1 : 0;
    in.filterAscii = TF_SNAPDIFFNAMEFILTEROFF.set != 0 ? 0 : 1;
    in.genFileList = TF_SNAPDIFFGENFILELIST.set != 0 ? 1 : 0;
    in.fileAccessProtocol = TF_SNAPDIFFONTAPFAP.set != 0 ? 1 : 0;
    if (TF_SNAPDIFFGENFILELIST.set != 0) {
      // The flag's text names the list file; a flag set without text falls back to a fixed name.
      fileList = TF_SNAPDIFFGENFILELIST.text != nullptr ? host::toUtf16(TF_SNAPDIFFGENFILELIST.text)
                                                        : std::u16string(u"snapdiff.filelist");
      in.fileListName = fileList.c_str();
    }
    // A missing staging directory does not stop the backup: dbPath stays null and the message
    // tells of the current directory.
    if (baGetStagingDirectory(kStagingName, 0, &stagingDir) != 0 || stagingDir == nullptr) {
      trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_FUNCTION_FAILED, kFn,
                    "Unable to obtain staging dir for snapdiff db, defaulting to current directory.", 0, __FILE__,
                    __LINE__);
      stagingDir = nullptr;
    }
    in.dbPath = stagingDir;
    TRACEW(TR_SNAPSHOT,
           u"Input for SNAP_PERFORM_SNAP_DIFF: Filer Handle %u Mount Point %s Volume %s Base Snapshot %s "
           u"Base Snap Create Time %llu Create Diff Snapshot %u DB Path %s Keep DB Open %u Delete DB %u "
           u"Filter Ascii Names %u\n",
           static_cast<unsigned>(filer), spec->fs, volume.c_str(), base,
           static_cast<unsigned long long>(in.baseCreateTime), in.createDiff,
           stagingDir != nullptr ? stagingDir : u"", in.keepDbOpen, in.deleteDb, in.filterAscii);
  } else {
    in.baseByClient = 1;
    TRACEW(TR_SNAPSHOT, u"Input for SNAP_CREATE_BASE_SNAPSHOT: Volume : <%s>\n", volume.c_str());
  }

  // 11.
  snapDiffOut_t out{};
  out.database = nullptr;
  const int actionRc = snap->snapshotAction(handle, action, &in, &out);
  // in.dbPath points to this memory, so it can be freed only after the action.
  if (stagingDir != nullptr) memFree(stagingDir, MEM_SRC_FILE, __LINE__);
  // Copied while the snapshot object is still locked; the later steps use this copy.
  const std::u16string snapshot = text(out.snapshotName);
  int failed = 0;
  // RC_SNAP_NO_FILE_SPACE does not count as a failure here. Success without a snapshot name does,
  // and becomes -1, since the later steps build paths from that name.
  if ((actionRc != 0 && actionRc != RC_SNAP_NO_FILE_SPACE) || (actionRc == 0 && snapshot.empty())) {
    logFailure("failed to perform snapdiff", actionRc);
    failed = actionRc == 0 ? -1 : actionRc;
  }
  // 12.
  if (out.database != nullptr) {
    auto* db = static_cast<SnapdiffDB*>(out.database);
    // Stored even when the action failed, so that baSnapDiffPerform can find the database and
    // delete it.
    request->snapDiffDb = db;
    request->snapDiffDbPending = 1;
    if (TF_SNAPDIFFCHANGELOG.set != 0) changeLog(db);
  }
  // 13.
  lock.release();
  if (failed == 0 && out.olderBase != 0) {
    TRACEW(TR_SNAPSHOT,
           u"Registered Base Snapshot '%s' for volume '%s' not found,   using last available older snapshot '%s' "
           u"as the base.\n",
           baseName, volume.c_str(), snapshot.c_str());
    trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_SNAPDIFF_OLDER_BASE, baseName, volume.c_str(), snapshot.c_str());
  }
  // 14. The post-snapshot command runs also after a failed action.
  rc = snap->postStartSnapshot(handle, startRecord(start.get(), 1));
  // The action's error takes precedence over the result of the post-snapshot command.
  if (failed != 0) {
    TRACE(TR_SNAPSHOT, "%s(): Returning due to startSnapshot() error rc: <%d>.\n", kFn, failed);
    return failed;
  }
  if (rc != 0) {
    // Like 651 above: 652 is traced, other codes are logged, and all of them end the request.
    if (rc == 652) TRACE(TR_SNAPSHOT, "%s(): failed to complete postsnapshot commands\n", kFn);
    else logFailure("failed to complete postsnapshot commands", rc);
    return rc;
  }
  // 15.
  TRACEW(TR_SNAPSHOT, u"Output from %hs: type %u name %s time %llu older base %u\n",
         action == SNAP_ACTION_SNAPDIFF ? "PERFORM SNAP DIFF" : "CREATE BASE SNAPSHOT",
         static_cast<unsigned>(out.snapshotType), snapshot.c_str(), static_cast<unsigned long long>(out.createTime),
         out.olderBase);
  // 16.
  snapBackupVol* entry = volumeEntry(request, text(local->nasVolume));
  if (entry == nullptr) {
    TRACE(TR_SNAPSHOT, "%s(): NULL/invalid snap volume entry\n", kFn);
    return RC_INVALID_PARM;
  }
  // 17. The file space is read through the filer's snapshot directory.
  std::u16string access = text(spec->fs) + u"\\~snapshot\\" + snapshot;
  // For the file space \\nas\vol and the snapshot snap1 the path is \\nas\vol\~snapshot\snap1.
  // Anything beyond 8,192 characters is cut.
  if (access.size() > kAccessNameChars - 1) access.resize(kAccessNameChars - 1);
  // The string copies can run out of memory; the exception is turned into the return code callers
  // expect.
  try {
    entry->volumeType = SNAP_VOLUME_NAS_SNAPDIR;
    entry->target = access;
    entry->name2 = snapshot;
  } catch (const std::bad_alloc&) {
    return RC_NO_MEMORY;
  }
  // A provider that is already set is kept.
  if (control->provider == 0) control->provider = SNAP_VOLUME_NAS_SNAPDIR;
  // From here on the file specification leads into the snapshot rather than the live volume.
  if (snapPointSpecAtSnapshot(spec, handle, access.c_str()) != RC_OK) return RC_NO_MEMORY;
  if (ctx->list != nullptr) {
    FuncSpecInfo* fsi = tlGetFuncSpecInfo(ctx->list);
    // The transaction may hold its own file specification. It is redirected too, but not when it
    // is the same object, which was handled just above.
    if (fsi != nullptr && fsi->fileSpecP != nullptr && fsi->fileSpecP != spec &&
        snapPointSpecAtSnapshot(fsi->fileSpecP, handle, access.c_str()) != RC_OK)
      return RC_NO_MEMORY;
  }
  request->snapDiffOlderBase = static_cast<int32_t>(out.olderBase);
  if (snapMarkCorrEntry(op, client, local, handle, access.c_str()) != RC_OK) return RC_NO_MEMORY;
  // 18. The snapshot read now is the next backup's base.
  fsEntry = server->ctFindItem(spec->fsID, spec->fs);
  if (fsEntry == nullptr) {
    TRACE(TR_SNAPSHOT, "%s(): NULL/invalid server corr table entry\n", kFn);
    return RC_INVALID_PARM;
  }
  // 0 only when the request used the latest snapshot and its name lacks the mark. With
  // snapDiffUseLatest set, "nightly.0" gives 0 and "QLN_1" gives 1; without it the result is 1 for
  // any name.
  const uint8_t byClient =
      request->snapDiffUseLatest != 0 && snapshot.find(kCreatedMark) == std::u16string::npos ? 0 : 1;
  // Splits the time into the halves that step 10 of the next run joins again. This changes the
  // table entry alone; baSnapDiffUpdateBase sends it to the server or reverts it.
  rc = psSetBaseSnapshotInfo(&fsEntry->info, snapshot.c_str(), static_cast<uint32_t>(out.createTime),
                             static_cast<uint32_t>(out.createTime >> 32), byClient);
  if (rc != 0) return rc;
  // 19. The first backup, or one the plug-in asks for, walks the snapshot.
  if (action == SNAP_ACTION_BASE_SNAPSHOT || out.ordinaryIncremental != 0) request->requestType = BA_REQ_INCREMENTAL;
  // 20.
  TRACE(TR_SNAPSHOT, "%s(): Exiting with rc: <%d>.\n", kFn, 0);
  return RC_OK;
}

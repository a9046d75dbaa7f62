/*
 * Makes a request ready for its walk. baPrepareRequest holds the session lock while it sets the
 * name limits, checks the name lengths, handles a file space rename, registers the file space,
 * reads its last incremental date and applies the memory settings of an INCLUDE.FS entry. A
 * request that cannot be prepared is reported through the status callback and ends with RC_GO_ON,
 * but a lost session or a cancelled rename is returned as it is. The three setters at the end
 * place values on the transaction list of a request context.
 */
#include "backup/control/request_prep.h"

#include <cstring>
#include <string>

#include "backup/control/backup_spec.h"
#include "backup/control/producer.h"
#include "backup/txn/txn_item.h"
#include "backup/txn/txn_list.h"
#include "backup/walk/fs_stats.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_state.h"
#include "operation/inventory/fs_update.h"
#include "operation/inventory/sess_fs_tables.h"
#include "operation/progress/tasklet_status.h"
#include "options/ie_list.h"
#include "options/ie_opt_values.h"
#include "options/opt_block.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/signon/sc_check.h"

namespace {

constexpr uint32_t kSysObjExpireInPlace = 0x100000;
// System-object types the preparation turns into selective requests.
constexpr uint32_t kSystemObjectTypes[] = {32,     64,     128,     256,     512,     2048,   4096,
                                           8192,   0x4000, 0x8000,  0x10000, 0x20000, 0x40000,
                                           0x200000};
// Prompt answers of the rename prompt.
constexpr int kRenamePromptCode = BCB_FS_RENAME_PROMPT;

bool isSystemObjectType(uint32_t t) {
  for (uint32_t s : kSystemObjectTypes)
    if (s == t) return true;
  return false;
}

// 0x100000 is absent from kSystemObjectTypes, so such an object takes the file space path and
// keeps its request type.
bool renamesFileSpace(uint32_t t) {
  return t == BA_OBJ_FILE || t == BA_OBJ_DIRECTORY || t == BA_OBJ_FILESPACE || t == kSysObjExpireInPlace;
}

// These types skip fsPrepareFilespace, unless enumKind is set: that case is tested first and
// registers the system object's file space instead.
bool registersNothing(int32_t t) {
  return t == BA_REQ_NAS_23 || t == BA_REQ_NAS_24 || t == BA_REQ_PROCESS_WATCH || t == BA_REQ_GROUPWARE ||
         t == BA_REQ_DATABASE;
}

void copyLocation(backupSpec* r, const qsChar* location) {
  // Null is taken as an empty location. Longer text is cut to leave room for the terminator: with
  // a buffer of 10 characters, 12 characters are cut to 9 and the zero goes to index 9.
  const size_t n = location != nullptr ? StrLen(location) : 0;
  const size_t keep = n < BA_DISK_CACHE_LOCATION_CHARS - 1 ? n : BA_DISK_CACHE_LOCATION_CHARS - 1;
  if (keep > 0) std::memcpy(r->diskCacheLocation, location, keep * sizeof(qsChar));
  r->diskCacheLocation[keep] = 0;
}

// Steps 3 to 6; the first failure.
int prepareFileSpace(Sess* sess, backupSpec* request, baPrepStatusFn callback, void* callbackData) {
  // Runs with the session lock held by baPrepareRequest, and leaves reporting to it. A failure
  // part way leaves the fields already set on the request as they are.
  fileSpec* spec = request->fileSpecP;
  fioSetExcludeSystemFiles(sessTestFuncMap(sess, BA_FUNC_SYSFILES_EXCLUDED));
  if (renamesFileSpace(request->objectType)) {
    // The name is resolved first so that the rename check and the registration below work with the
    // same resolved file space.
    fmResolveFsName(spec);
    if (const int rc = baHandleFsRename(callbackData, request, sess, callback); rc != RC_OK) return rc;
  } else if (isSystemObjectType(request->objectType)) {
    // The type changes before the failure is returned, so memoryEfficientSettings, which still
    // runs afterwards, sees a selective request and turns the disk cache off.
    request->requestType = BA_REQ_SELECTIVE;
    TRACE(TR_GENERAL, "baPrepareRequest(): system object type 0x%x: its preparation is not built\n",
          request->objectType);
    return RC_NOT_BUILT;
  }
  // 4.
  if (request->enumKind != 0) {
    if (request->sysObjFileSpecP == nullptr) return RC_INVALID_PARM;
    if (const int rc = fsPrepareFilespace(sess, nullptr, nullptr, request->sysObjFileSpecP, nullptr, 0);
        rc != RC_OK)
      return rc;
    // The objects are stored under the registered file space, so the request's own spec takes over
    // its ID and basic type instead of being registered itself.
    fmSetFsID(spec, request->sysObjFileSpecP->fsID);
    spec->fsBasicType = request->sysObjFileSpecP->fsBasicType;
  } else if (!registersNothing(request->requestType)) {
    if (const int rc = fsPrepareFilespace(sess, nullptr, nullptr, spec, nullptr, 0); rc != RC_OK) return rc;
  }
  // 5.
  const int32_t type = request->requestType;
  if (type == BA_REQ_INCREMENTAL || type == BA_REQ_INCR_BY_DATE || type == BA_REQ_INCR_NO_JOURNAL) {
    qsDate last{};
    int32_t notIntegral = 0;
    if (const int rc = ctSessFsTableLookup(sess, spec, &last, &notIntegral); rc != RC_OK) {
      TRACEW(TR_GENERAL, u"baPrepareRequest(): file space %s is not in the table: rc %d\n", spec->fs, rc);
      // A file space missing from the table gets its own code; other lookup errors pass through
      // unchanged. In both cases lastIncrDate keeps its earlier value.
      return rc == RC_NOT_FOUND ? static_cast<int>(RC_FS_NOT_ON_SERVER) : rc;
    }
    request->lastIncrDate = last;
    if (type != BA_REQ_INCR_NO_JOURNAL) {
      request->jnlNotIntegral = notIntegral;
      if (notIntegral != 0) {
        // Clearing useJournal here is final: baRequestHandler later combines it with the journal's
        // answer and cannot raise it again. An integral file space leaves the caller's choice
        // alone.
        request->useJournal = 0;
        request->jnlIntegral = 0;
      } else {
        request->jnlIntegral = 1;
      }
      TRACE(TR_JOURNAL, "After fs integrity - isIntegral: %s journaled: %s\n",
            request->jnlIntegral != 0 ? "true" : "false", request->useJournal != 0 ? "true" : "false");
    }
  }
  // 6.
  if ((type == BA_REQ_INCREMENTAL || type == BA_REQ_INCR_NO_JOURNAL) &&
      (spec->nameMode == 2 || spec->nameMode == 4) &&
      (request->isEntireFilespace == 0 || request->filesOnly != 0 || request->dirsOnly != 0)) {
    // Reached for an incremental that covers part of a file space, or just its files or
    // directories, with name mode 2 or 4. The name type is saved before the mode is forced to 3.
    spec->origNameType = spec->nameType;
    fmSetNameMode(spec, 3);
  }
  return RC_OK;
}

// Step 7.
void memoryEfficientSettings(backupSpec* request) {
  if (request->requestType != BA_REQ_INCREMENTAL) {
    request->useDiskCache = 0;
    return;
  }
  ieOptValues* v = baHandleFileSpaceInclExcl(optGetGlobalOptions(), request->fileSpecP);
  // With no INCLUDE.FS entry the request keeps its settings, and the default cache location below
  // is not filled in either.
  if (v == nullptr) return;
  // MEMORYEFFICIENTBACKUP=YES loads the server's files one directory at a
  // time, NO the whole file space's before the walk.
  if (v->memEffEntered != 0) request->filesInTreeState = v->memEffBackup != 0 ? 2 : 1;
  if (v->memEffEntered != 0) request->useDiskCache = v->diskCacheMethod;
  if (v->diskCacheLocEntered != 0) copyLocation(request, v->diskCacheLocation);
  // Neither the request nor the entry gave a location, so the volume's drive name is used, such as
  // X:, or the file space name where there is no drive name.
  if (request->diskCacheLocation[0] == 0) {
    const qsChar* drive = fmGetFsDriveName(request->fileSpecP);
    copyLocation(request, drive != nullptr && drive[0] != 0 ? drive : request->fileSpecP->fs);
  }
}

}  // namespace

// A null session is treated as one without long names and gets the short name limit and the normal
// path limit. Must run before baPrepareRequest compares the lengths, since that reads both fields.
int baSetNameLimits(backupSpec* request, Sess* sess) {
  if (request == nullptr) return RC_NO_MEMORY;
  const bool longNames = sess != nullptr && sessTestFuncMap(sess, BA_FUNC_LONG_NAMES) == 1;
  request->maxNameChars = longNames ? BA_NAME_LIMIT_LONG : BA_NAME_LIMIT_SHORT;
  request->maxPathChars = BA_PATH_LIMIT;
  // The long path limit needs long names, long path support in both function maps, a request other
  // than archive and the test flag off. If one of these fails, the normal limit set above stays.
  if (longNames && sessTestFuncMap(sess, BA_FUNC_LONG_PATHS) == 1 &&
      sessTestClientFuncMap(sess, BA_CLIENT_FUNC_LONG_PATHS) == 1 &&
      request->requestType != BA_REQ_ARCHIVE && TF_DISABLELONGNAME.set == 0)
    request->maxPathChars = BA_PATH_LIMIT_LONG;
  return RC_OK;
}

int baHandleFsRename(void* callbackData, backupSpec* request, Sess* sess, baPrepStatusFn callback) {
  int client = FS_RENAME_NON_INTERACTIVE;
  if (const int rc = fsGetFsRenameState(sess, &client); rc != RC_OK) return rc;
  // These two client states end the check before the server is asked for the file space.
  if (client == FS_RENAME_NON_INTERACTIVE || client == FS_RENAME_SERVER_NOT_NOW) return RC_OK;
  uint32_t id = 0;
  int found = 0, server = 0;
  const int rc = fsGetFsRenameId(sess, request->fileSpecP, &id, nullptr, &found, &server);
  // When the file space is not found rc is RC_OK here, so there is nothing to rename and
  // preparation continues.
  if (rc != RC_OK || found == 0) return rc;
  TRACE(TR_GENERAL, "baHandleFsRename: FS current state     = %d\n", server);
  TRACE(TR_GENERAL, "baHandleFsRename: Client current state = %d\n", client);
  // Goes on when the server marks the file space for checking, or when it was marked as not to be
  // renamed but the client state is FS_RENAME_SERVER_ALL. Other combinations return RC_OK without
  // an update.
  if (server != FS_RENAME_FS_MB_CHECK && !(server == FS_RENAME_FS_MB_NO_RENAME && client == FS_RENAME_SERVER_ALL))
    return rc;
  int state = client;
  if (client == FS_RENAME_PROMPT) {
    TBTxn item{};
    item.objName = request->fileSpecP;
    // The prompt runs while the session lock is still held. With no callback the answer is 0,
    // which fsRenameAnswerToState translates like any other.
    const int answer = callback != nullptr ? callback(kRenamePromptCode, &item, callbackData) : 0;
    state = fsRenameAnswerToState(answer);
  }
  // baPrepareRequest passes this code on without reporting a failed object, and since it is not
  // RC_GO_ON, it ends the operation.
  if (state == FS_RENAME_CANCEL) return RC_ABORT_BY_CLIENT;
  return fsUpdFilespace(sess, request->fileSpecP, id, nullptr, state);
}

ieOptValues* baHandleFileSpaceInclExcl(optStruct* options, fileSpec* spec) {
  if (options == nullptr || spec == nullptr || spec->fs == nullptr) return nullptr;
  ieListSet* set = mxGetIEListSet(options);
  if (set == nullptr || set->fileInExList == nullptr) return nullptr;
  const qsChar d = spec->dirDelim != 0 ? spec->dirDelim : u'\\';
  // The volume's own name ("X:") where the file space has one: a resolved
  // file-space name is the machine's share form.
  const qsChar* volume = fmGetFsDriveName(spec);
  if (volume == nullptr || volume[0] == 0) {
    TRACEW(TR_INCLEXCL, u"baHandleFileSpaceInclExcl(): fmGetRealVolume() returned empty string for %s\n", spec->fs);
    volume = spec->fs;
  }
  // File space options are looked up under a made-up path: volume X: with a backslash delimiter
  // gives X:\IE_FS\IE_FS. The volume must be in the form used in the include list, or the entry is
  // not matched.
  std::u16string search = volume;
  search += d;
  search += u"IE_FS";
  search += d;
  search += u"IE_FS";
  TRACEW(TR_INCLEXCL, u"baHandleFileSpaceInclExcl(): searchBuff = %s\n", search.c_str());
  int found = 0;
  ieOptValues* v = mxGetIEEntryOptValues(set, set->fileInExList, search.c_str(), FUNC_IE_FS,
                                         fioFsIsCaseSensitive() ? 1 : 0, &found);
  // Both tests are needed before the values are used: a returned pointer alone does not count as a
  // match.
  if (found != 0 && v != nullptr) {
    TRACEW(TR_INCLEXCL, u"baHandleFileSpaceInclExcl(): Found INCLUDE.FS for %s\n", spec->fs);
    return v;
  }
  TRACEW(TR_INCLEXCL, u"baHandleFileSpaceInclExcl(): Did NOT find INCLUDE.FS for %s\n", spec->fs);
  return nullptr;
}

int baPrepareRequest(Sess* sess, backupSpec* request, fifoQueue* txnQueue, baPrepStatusFn callback,
                     void* callbackData) {
  if (sess == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  TRACE(TR_ENTER, "=========> Entering baPrepareRequest(),  objectType = %d\n",
        static_cast<int>(request->objectType));
  // 1.
  tlTimeSessionLock(txnQueue, sess);
  // The lock was taken just above, so each return from here on has to release it first. This
  // failure skips the callback and stops the operation, as it concerns the session and not one
  // object.
  if (const int rc = checkSession(sess, 0); rc != RC_OK) {
    TRACE(TR_GENERAL, "baPrepareRequest(): CheckSession rc = %d.\n", rc);
    sessLock(sess, FREELOCK);
    return rc;
  }
  // 2.
  if (const int rc = baSetNameLimits(request, sess); rc != RC_OK) {
    sessLock(sess, FREELOCK);
    return rc;
  }
  fileSpec* spec = request->fileSpecP;
  int rc = RC_OK;
  const size_t hl = spec->hl != nullptr ? StrLen(spec->hl) : 0;
  const size_t ll = spec->ll != nullptr ? StrLen(spec->ll) : 0;
  // Lengths are in characters, and one equal to the limit passes: with a limit of 255, 255 is
  // accepted and 256 refused. The name is tested first, so it gives the code when both parts are
  // too long.
  if (ll > request->maxNameChars) {
    TRACEW(TR_GENERAL, u"baPrepareRequest(): Name too long to be processed.  %s\n", spec->ll);
    rc = RC_NAME_TOO_LONG;
  } else if (hl > request->maxPathChars) {
    TRACEW(TR_GENERAL, u"baPrepareRequest(): Path too long to be processed.  %s\n", spec->hl);
    rc = RC_FULL_NAME_TOO_LONG;
  }
  if (rc == RC_OK) {
    // 3 to 6.
    rc = prepareFileSpace(sess, request, callback, callbackData);
    // 7, 8.
    memoryEfficientSettings(request);
    // The statistics belong to a request that goes on to its walk; one
    // that failed here never reaches the end that would free them.
    if (rc == RC_OK && (spec->groupFsName == nullptr || spec->groupFsName[0] == 0)) {
      // Missing statistics are traced and do not fail the request; processRequest tests the
      // pointer before using it.
      if (const int stats = fsStatsCreate(request); stats != RC_OK)
        TRACE(TR_GENERAL, "baPrepareRequest(): no file-space statistics: rc %d\n", stats);
    }
  }
  // 9.
  sessLock(sess, FREELOCK);
  if (rc == RC_OK) return RC_OK;
  if (rc == RC_ABORT_BY_CLIENT) return rc;
  // The lock has been released by now, so the failure callback does not run under it. The item
  // carries the original code, for example RC_NAME_TOO_LONG, while the caller gets RC_GO_ON.
  TBTxn item{};
  item.objName = spec;
  fioInitAttrib(spec, &item.attrib);
  item.rc = rc;
  if (callback != nullptr) callback(BCB_FAILED, &item, callbackData);
  return RC_GO_ON;
}

// baRequestHandler reads this queue back from the list and passes it to baPrepareRequest, which
// uses it when taking the session lock.
int baSetTxnQueue(baRequestCtx* ctx, fifoQueue* queue) {
  if (ctx == nullptr || ctx->list == nullptr) return RC_NO_MEMORY;
  tlSetTxnQueue(ctx->list, queue);
  return RC_OK;
}

// A null context and a context without a list both give RC_NO_MEMORY, as in the neighbouring
// setters.
int baSetTxnWord(baRequestCtx* ctx, int32_t value) {
  if (ctx == nullptr || ctx->list == nullptr) return RC_NO_MEMORY;
  tlSetTxnValue(ctx->list, value);
  return RC_OK;
}

// processRequest takes its snapshot step when the list holds a non-null value here, so this has to
// be set before the request is dispatched.
int baSetSnapshotList(baRequestCtx* ctx, void* snapshotList) {
  if (ctx == nullptr || ctx->list == nullptr) return RC_NO_MEMORY;
  tlSetSnapshotList(ctx->list, snapshotList);
  return RC_OK;
}

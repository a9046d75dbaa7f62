/*
 * Drives selective backups, archives and the two date-based incrementals. The selective driver
 * prepares the transaction list and the name pattern, sends the root and base objects, then walks
 * the tree: each directory is read into local lists, filtered, handed to ProcList and then
 * descended into. One fileSpec serves the whole walk; its hl and ll are changed for a step and put
 * back afterwards, so a step that does not restore them would misdirect those that follow. The
 * walk's return code finally decides whether the list is ended or aborted, and what the caller
 * sees.
 */
#include "backup/walk/selective_backup.h"

#include <string>

#include "backup/control/backup_services.h"
#include "backup/control/backup_spec.h"
#include "backup/txn/txn_list.h"
#include "backup/txn/txn_list_inserts.h"
#include "backup/walk/compare.h"
#include "backup/walk/incr_walk.h"
#include "backup/walk/operation_requests.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/request_rc.h"
#include "backup/walk/sysobj_requests.h"
#include "backup/walk/unsent_tree.h"
#include "backup/walk/walk_binder.h"
#include "backup/walk/walk_root.h"
#include "common/nls/logs.h"
#include "common/trace/trace.h"
#include "common/util/event_collector.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/object_source.h"
#include "fileio/ops/fio_ops.h"
#include "operation/inventory/corr_table.h"
#include "operation/inventory/sess_fs_tables.h"
#include "operation/progress/tasklet_status.h"
#include "platform/os_util.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"

namespace {

// Pool increment of a directory's local lists, in kilobytes.
constexpr int32_t kListPoolKb = 31;

// System-object kinds whose directory entries leave the list at the end.
constexpr int32_t kDirEntriesLeave[] = {128, 256, 0x8000, 0x20000, 0x40000, 0x200000, 0x4000000};

// Owns the memory of one directory's two lists. It lives in the PrivSelBack frame, so the entries
// stay valid while the subdirectories are walked, and one pair of pools is open per level of
// depth. Copying is barred because two owners would destroy the same pools.
struct DirPools {
  int dirs = -1, files = -1;
  DirPools() : dirs(MP_CREATE(kListPoolKb)), files(MP_CREATE(kListPoolKb)) {}
  ~DirPools() {
    if (dirs > 0) MP_DESTROY(dirs);
    if (files > 0) MP_DESTROY(files);
  }
  DirPools(const DirPools&) = delete;
  DirPools& operator=(const DirPools&) = delete;
  bool ok() const { return dirs > 0 && files > 0; }
};

bool isArchive(const backupSpec* r) { return r->requestType == BA_REQ_ARCHIVE; }
bool isSnapDiff(const backupSpec* r) { return r->requestType == BA_REQ_SNAPDIFF; }
// A snapshot-difference request is walked as a selective backup.
int32_t runType(const backupSpec* r) { return isSnapDiff(r) ? BA_REQ_SELECTIVE : r->requestType; }

// An empty description counts as none, so callers test only for null.
const qsChar* description(const backupSpec* r) {
  return r->archDescription != nullptr && r->archDescription[0] != 0 ? r->archDescription : nullptr;
}

// V2ARCHIVE: an archive of files only, when the server takes it.
bool filesOnlyArchive(baRequestCtx* ctx, const backupSpec* r) {
  return r->v2Archive == 1 && ctx->sess != nullptr && sessTestFuncMap(ctx->sess, BA_FUNC_V2ARCHIVE) == 1;
}

// Reads the directory the request's fileSpec names. A caller that wants only one kind of entry
// passes null for the other list. The binder and the name limits are locals, set up for this one
// call.
int readLists(baRequestCtx* ctx, backupSpec* request, DirPools& pools, fioDirEntry** dirs,
              fioDirEntry** files, DEventCollector* collector) {
  fileSpec* spec = request->fileSpecP;
  baWalkBinder binder(ctx->sess != nullptr ? ctx->sess->policySet : nullptr);
  fioDirData d = fioWholeDirRequest(spec, pools.dirs, pools.files, dirs, files);
  d.ieObject = &binder;
  d.operationKind = baBaseBindingKind(runType(request));
  // An empty ll asks for the whole directory, a set one for that name; PrivSelBack empties ll on
  // purpose to get the former.
  d.bWholeDir = spec->ll == nullptr || spec->ll[0] == 0 ? 1 : 0;
  fioNameLimits limits{request->maxNameChars, request->maxPathChars};
  // When both limits are 0, a null pointer is passed instead of limits of zero length.
  d.nameLimits = limits.maxLl != 0 || limits.maxHl != 0 ? &limits : nullptr;
  d.collector = collector;
  return fioGetDirEntries(&d);
}

// The directory read's code: false to go on, true to end the directory
// with *out.
bool endsDirectory(baRequestCtx* ctx, backupSpec* request, int rc, int* out) {
  switch (rc) {
    case RC_OK:
      return false;
    // A directory that has vanished or may not be read ends quietly with 0, and the walk goes on
    // with its siblings.
    case RC_FILE_NOT_FOUND: case RC_ACCESS_DENIED:
      *out = RC_OK;
      return true;
    // Reported as the file space being in use; the answer to the report becomes the result, so an
    // answer of 0 lets the walk continue.
    case RC_FILE_IN_USE:
      *out = baReportInDir(ctx, request, u"", RC_FS_IN_USE);
      return true;
    case RC_CORRUPT_OBJECT: case RC_UNREADABLE_DATA: case RC_UNWRITABLE_DATA:
      *out = baReportInDir(ctx, request, u"", rc);
      return true;
    case RC_NAME_TOO_LONG: case RC_DISK_CORRUPT: {
      // Unlike the cases above, an answer of 0 does not let the walk go on: the code itself is
      // returned and travels up through recurse to the driver's end.
      const int answer = baReportInDir(ctx, request, u"", rc);
      *out = answer != RC_OK ? answer : rc;
      return true;
    }
    default:
      *out = rc;
      return true;
  }
}

// Walks the subdirectories depth first by pointing the shared fileSpec at each in turn and calling
// PrivSelBack again. The first non-zero code stops the loop.
int recurse(baRequestCtx* ctx, backupSpec* request, fioDirEntry* dirs) {
  fileSpec* spec = request->fileSpecP;
  // A copy, because the loop replaces the hl of the spec.
  const std::u16string hl = spec->hl;
  const size_t limit = request->maxPathChars != 0 ? request->maxPathChars : BA_WALK_MAX_PATH;
  for (fioDirEntry* e = dirs; e != nullptr; e = e->next) {
    // Entries without attributes, volume mount points and DFS junctions are not descended into,
    // which keeps the walk from crossing into another volume or share through them.
    if ((e->entryFlags & BA_LOCAL_NO_ATTRIBS) != 0 || e->attrib.dep.bVolMountPoint != 0 ||
        e->attrib.dep.bMSDfsJunction != 0)
      continue;
    // The entry's own delimiter wins; the spec's is used when the entry has none.
    std::u16string name(1, e->delim != 0 ? e->delim : spec->dirDelim);
    name += e->name;
    const int32_t kind = baBaseBindingKind(runType(request));
    // A directory too long for the server was reported as it was met;
    // nothing below it can go either, and each is reported by name.
    if (baIsTooLong(e)) {
      if (const int answer = baReportTreeNotSent(ctx, request, name, kind, RC_NAME_TOO_LONG); answer != RC_OK)
        return answer;
      continue;
    }
    // Counted in UTF-16 units, delimiter included. With a limit of 10, hl \data (5) and name \logs
    // (5) give 10 and pass; \logs2 gives 11 and is skipped.
    if (hl.size() + name.size() > limit) {
      TRLOGW(TR_INCR, u"PrivSelBack(): The destination object '%s%s%s' exceeds maximum path length %d. Skipping directory ...\n",
             spec->fs, hl.c_str(), name.c_str(), static_cast<int>(limit));
      // The directory itself is reported first, then what lies below it. A non-zero answer to
      // either report ends the walk; otherwise only this branch is left out.
      if (const int answer = baReportInDir(ctx, request, name.c_str(), RC_NAME_TOO_LONG); answer != RC_OK)
        return answer;
      if (const int answer = baReportTreeNotSent(ctx, request, name, kind, RC_NAME_TOO_LONG); answer != RC_OK)
        return answer;
      continue;
    }
    const std::u16string sub = hl + name;
    if (fmSetHl(spec, sub.c_str()) != RC_OK) return RC_NO_MEMORY;
    const int rc = PrivSelBack(ctx, request);
    // Put back before rc is looked at, so the caller finds its own path in the spec after a failed
    // subdirectory too.
    if (fmSetHl(spec, hl.c_str()) != RC_OK) return RC_NO_MEMORY;
    if (rc != RC_OK) return rc;
  }
  return RC_OK;
}

// Reported against the request's directory as a whole and counted.
int reportRequest(baRequestCtx* ctx, backupSpec* request, int rc) {
  const int answer = baReportObject(ctx, BCB_FAILED, request->fileSpecP, nullptr, rc);
  baCountFailure(ctx);
  return answer;
}

// The exclude-directory test of a request that takes a directory's
// content: true when the request ended (reported with 185), *out its
// result.
bool excludedRequest(baRequestCtx* ctx, backupSpec* request, int* out) {
  // A request that names a single object without wildcards is not put to this test.
  if (request->isFullyWildcarded == 0 && request->isWildcarded == 0) return false;
  if (!baRequestDirExcluded(ctx, request)) return false;
  request->requestEndMark = 1;
  // Answers 0 and 140 both become 140, which tells the caller the request has already reported
  // itself; any other answer is passed on unchanged.
  const int answer = baReportObject(ctx, BCB_FAILED, request->fileSpecP, nullptr, RC_DIR_EXCLUDED);
  *out = answer == RC_GO_ON || answer == RC_OK ? RC_GO_ON : answer;
  return true;
}

// Name modes 2 and 4 go to the form the request type sends.
void switchNameMode(fileSpec* spec, int32_t mode) {
  if (spec->nameMode != 2 && spec->nameMode != 4) return;
  // Saved before the mode changes, so the type in force until now is kept.
  spec->origNameType = spec->nameType;
  fmSetNameMode(spec, mode);
}

// The kinds are compared as whole values, not as bits: 128 matches, while 384 (128 + 256) does
// not.
bool removesDirEntries(const fileSpec* spec) {
  for (int32_t k : kDirEntriesLeave)
    if (spec->systemObjectType == k) return true;
  return false;
}

// The end of a selective walk (step 9).
int selectiveEnd(baRequestCtx* ctx, backupSpec* request, int rc) {
  // Turns the walk's code into the driver's result and closes the list to match. Several failures
  // return 0 once the list is aborted, so a 0 from the driver does not mean that the objects went.
  switch (rc) {
    case RC_OK:
      // Has to come before tlEnd, while the entries can still be taken off the list.
      if (removesDirEntries(request->fileSpecP)) {
        if (const int r = tlRemoveDirEntries(ctx->list); r != RC_OK) return r;
      }
      // A snapshot-difference run leaves the list open here, just as baSelective did not begin it.
      return isSnapDiff(request) ? RC_OK : tlEnd(ctx->list);
    case RC_BAD_HANDLE: {
      // Reported while the list still stands, then aborted. Of the possible answers only the
      // client's abort is passed on; the rest become 0.
      const int answer = reportRequest(ctx, request, rc);
      tlAbort(ctx->list);
      return answer == RC_ABORT_BY_CLIENT ? answer : RC_OK;
    }
    case RC_ABORT_BY_CLIENT: case RC_DISK_CORRUPT:
      tlAbort(ctx->list);
      return RC_OK;
    // The list is neither ended nor aborted on this path.
    case RC_EXCLUDED:
      return RC_GO_ON;
    default:
      tlAbort(ctx->list);
      return rc;
  }
}

// The end of an incremental by date.
int byDateEnd(baRequestCtx* ctx, backupSpec* request, int rc) {
  // Differs from selectiveEnd in two ways: a lost file space or network path gives 0 after the
  // abort, and an abort by the client falls to the default case, so its code reaches the caller.
  switch (rc) {
    case RC_OK:
      return tlEnd(ctx->list);
    case RC_BAD_HANDLE: {
      const int answer = reportRequest(ctx, request, rc);
      tlAbort(ctx->list);
      return answer == RC_ABORT_BY_CLIENT ? answer : RC_OK;
    }
    case RC_FS_UNAVAILABLE: case RC_NETWORK_PATH_LOST: case RC_DISK_CORRUPT:
      tlAbort(ctx->list);
      return RC_OK;
    case RC_EXCLUDED:
      return RC_GO_ON;
    default:
      tlAbort(ctx->list);
      return rc;
  }
}

}  // namespace

int baCheckArchDescription(baRequestCtx* ctx, const backupSpec* request) {
  const qsChar* d = description(request);
  if (d == nullptr) return RC_OK;
  for (const qsChar* c = d; *c != 0; ++c) {
    // One wildcard character anywhere is enough to refuse the description.
    if (*c == u'*' || *c == u'?') {
      TRACEW(TR_GENERAL, u"baSelective(): the description '%s' holds a wildcard\n", d);
      return RC_DESC_WILDCARD;
    }
  }
  // The UTF-8 form can be much longer than the stored text: 400 Chinese characters are 400 UTF-16
  // units but 1200 bytes. Without a session the length is not tested.
  if (ctx != nullptr && ctx->sess != nullptr && sessTestFuncMap(ctx->sess, BA_FUNC_TEXT_UTF8) == 1 &&
      psCheckUtf8NameLength(d) != 0)
    return RC_NAME_TOO_LONG_UTF8;
  return RC_OK;
}

// Handles one directory: corrects the path, reads the lists, filters them, passes them to ProcList
// and recurses. The spec's ll is the same on return as on entry, which lets recurse call it again
// and again with only hl changed.
int PrivSelBack(baRequestCtx* ctx, backupSpec* request) {
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  fileSpec* spec = request->fileSpecP;
  DirPools pools;
  if (!pools.ok()) return RC_NO_MEMORY;
  // 1. The path as it is on disk.
  if (const int rc = fioPathCase(spec); rc == RC_PATH_NOT_FOUND) {
    return baReportInDir(ctx, request, u"", rc);
  } else if (rc != RC_OK) {
    return rc;
  }
  // 2.
  DEventCollector collector(ctx->sess);
  // A copy, because fmSetLl replaces the string below.
  const std::u16string ll = spec->ll != nullptr ? spec->ll : u"";
  fioDirEntry* dirs = nullptr;
  fioDirEntry* files = nullptr;
  int rc;
  // One read fills both lists when no subdirectories are wanted or the name has a wildcard; in the
  // wildcard case ll is emptied first, so the whole directory is read.
  if (request->isSubdirsIncluded == 0 || request->isWildcarded != 0) {
    rc = request->isWildcarded != 0 && fmSetLl(spec, u"") != RC_OK ? RC_NO_MEMORY : RC_OK;
    if (rc == RC_OK) rc = readLists(ctx, request, pools, &dirs, &files, &collector);
  } else {
    rc = readLists(ctx, request, pools, nullptr, &files, &collector);
    if (rc == RC_OK && fmSetLl(spec, u"") != RC_OK) rc = RC_NO_MEMORY;
    if (rc == RC_OK) rc = readLists(ctx, request, pools, &dirs, nullptr, &collector);
  }
  // Restored before the read's code is judged, so the early returns below leave the name intact
  // too.
  if (fmSetLl(spec, ll.c_str()) != RC_OK) return RC_NO_MEMORY;
  if (ctx->sess != nullptr) collector.flush(15);
  // 3.
  int out = RC_OK;
  if (endsDirectory(ctx, request, rc, &out)) return out;
  // 4. What the options exclude is not sent, as in the incremental.
  const qsChar* path = fmGetPathName(spec);
  // Filtering may change the head of the list, hence the address. The filtered list is also the
  // one recurse follows, so a directory removed here is not entered.
  if (const int answer = baFilterLocalList(path, BA_FILTER_DIRS, ctx, &dirs, spec->fs); answer != RC_OK)
    return answer;
  if (const int answer = baFilterLocalList(path, BA_FILTER_FILES, ctx, &files, spec->fs); answer != RC_OK)
    return answer;
  // Only the directory entries are held back for a files-only request; the list itself is kept,
  // and the subdirectories are still walked.
  if (request->filesOnly == 0 && !filesOnlyArchive(ctx, request)) {
    rc = ProcList(nullptr, ctx, request, BA_LIST_DIRS, dirs, BA_MODE_SELECTIVE);
    if (rc != RC_OK) return rc;
  }
  if (request->dirsOnly == 0) {
    rc = ProcList(nullptr, ctx, request, BA_LIST_FILES, files, BA_MODE_SELECTIVE);
    if (rc != RC_OK) return rc;
  }
  // 5.
  if (request->isSubdirsIncluded == 0) return RC_OK;
  return recurse(ctx, request, dirs);
}

// Runs in a fixed order: checks that need no list, the list's start and settings, the root and
// base objects, the walk, and the end. From step 6 on a failure skips the remaining steps but
// still reaches selectiveEnd.
int baSelective(baRequestCtx* ctx, backupSpec* request) {
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  fileSpec* spec = request->fileSpecP;
  const bool archive = isArchive(request);
  const int32_t type = runType(request);
  TRACEW(TR_INCR, u"baSelective(): type %d %s%s%s\n", request->requestType, spec->fs, spec->hl, spec->ll);
  request->useDiskCache = 0;
  // Tested before tlBegin, so an excluded request returns with no list to close. Archives skip
  // this test.
  if (int out = RC_OK; !archive && excludedRequest(ctx, request, &out)) return out;
  // 1.
  if (archive) {
    if (const int rc = baCheckArchDescription(ctx, request); rc != RC_OK) {
      request->requestEndMark = 1;
      return rc;
    }
  }
  // 2.
  if (!isSnapDiff(request)) {
    // For a snapshot-difference request the list is already open, and beginning it again would
    // disturb the caller's transaction.
    if (const int rc = tlBegin(ctx->list, request->enumKind, request->sysObjFileSpecP, request->sysObjAttribP,
                               request->enumGroupId, nullptr, request->enumCount);
        rc != RC_OK)
      return rc;
  }
  // 3.
  if (const int brc = baBindSysObjAttrib(request, ctx->sess); brc != RC_OK) return brc;
  // A whole file space needs no name pattern, so one left from an earlier request is cleared.
  int rc = request->isEntireFilespace != 0 ? baSetFilePattern(ctx, nullptr) : baSetRequestPattern(ctx, request);
  if (rc != RC_OK) return rc;
  tlSetKind(ctx->list, archive ? TL_KIND_ARCHIVE : TL_KIND_SELECTIVE);
  // An archive uses mode 1 whatever the request's own tlMode says.
  tlSetSparseTree(ctx->list, archive ? 1 : request->tlMode);
  // 4.
  switchNameMode(spec, archive ? 1 : 3);
  // 5.
  const bool v2 = filesOnlyArchive(ctx, request);
  tlSetV2Archive(ctx->list, v2 ? 1 : 0);
  const qsChar* descr = archive ? description(request) : nullptr;
  // 6.
  if (request->walkFlag != 0 && !v2) {
    // The schema object is tried only when the root went through. A files-only archive skips both.
    rc = ProcRoot(nullptr, descr, ctx, request, spec, type);
    if (rc == RC_OK) rc = baProcSchemaObject(ctx, request, type, descr, spec);
  }
  // 7.
  if (rc == RC_OK && !archive && request->isFullyWildcarded == 1 && request->isEntireFilespace == 0 &&
      request->filesOnly == 0 && request->fullFsSelected == 0) {
    // Reached for a request such as \data\* that takes a directory's full content without being
    // the whole file space: the base directory is processed ahead of that content.
    int side = BA_SIDE_BOTH;
    rc = ProcBase(&side, ctx, request, nullptr);
    if (rc == RC_PATH_NOT_FOUND) rc = RC_OK;  // not a directory: the walk selects it
  }
  // 8.
  if (rc == RC_OK && request->isEntireFilespace == 0 && !(archive && v2))
    rc = tlSolveSparseTree(ctx->list, request, archive ? TL_SOLVE_ARCHIVE : TL_SOLVE_BACKUP, descr, spec);
  // 9.
  if (rc == RC_OK) {
    // Set only when the steps before the walk succeeded.
    request->requestEndMark = 1;
    rc = PrivSelBack(ctx, request);
  }
  rc = selectiveEnd(ctx, request, rc);
  // Released after the end has run, on success and failure alike, so the next request of this
  // context starts without a pattern.
  baSetFilePattern(ctx, nullptr);
  return rc;
}

// Similar in shape to baSelective, but the list is reset rather than begun, the date is passed to
// the steps that compare, and the walk is the incremental's PrivIncrFileSpace. After the reset no
// step returns directly; a failure runs on to byDateEnd.
int baIncrByDate(baRequestCtx* ctx, backupSpec* request, const qsDate* lastIncrDate) {
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  fileSpec* spec = request->fileSpecP;
  TRACEW(TR_INCR, u"baIncrByDate(): %s%s%s\n", spec->fs, spec->hl, spec->ll);
  request->useDiskCache = 0;
  if (int out = RC_OK; excludedRequest(ctx, request, &out)) return out;
  request->requestEndMark = 1;
  tlSetKind(ctx->list, TL_KIND_INCREMENTAL);
  if (const int rc = tlReset(ctx->list, 0); rc != RC_OK) return rc;
  // Only mode 2 is switched here. switchNameMode would also take mode 4, so the test has to be
  // made before the call.
  if (spec->nameMode == 2) switchNameMode(spec, 3);
  const bool entire = request->isEntireFilespace != 0;
  int rc = RC_OK;
  if (request->isFullyWildcarded == 1 && !entire && request->filesOnly == 0 && request->fullFsSelected == 0) {
    int side = BA_SIDE_BOTH;
    // Sparse-tree mode 1 holds for this step alone. The request's own mode is put back before the
    // code is looked at, so a failure does not leave 1 in force.
    tlSetSparseTree(ctx->list, 1);
    rc = ProcBase(&side, ctx, request, lastIncrDate);
    tlSetSparseTree(ctx->list, request->tlMode);
    // A base that is not found is left for the walk to deal with.
    if (rc == RC_PATH_NOT_FOUND) rc = RC_OK;
  }
  tlSetV2Archive(ctx->list, request->v2Archive);
  if (rc == RC_OK && !entire) {
    tlSetSparseTree(ctx->list, 1);
    rc = tlSolveSparseTree(ctx->list, request, TL_SOLVE_BACKUP, nullptr, spec);
    tlSetSparseTree(ctx->list, request->tlMode);
  }
  if (rc == RC_OK && request->walkFlag != 0) {
    rc = ProcRoot(lastIncrDate, nullptr, ctx, request, spec, BA_REQ_INCR_BY_DATE);
    if (rc == RC_OK) rc = baProcSchemaObject(ctx, request, BA_REQ_INCR_BY_DATE, nullptr, spec);
  }
  // Set after the base and root steps, just ahead of the walk.
  if (rc == RC_OK) rc = entire ? baSetFilePattern(ctx, nullptr) : baSetRequestPattern(ctx, request);
  if (rc == RC_OK) rc = PrivIncrFileSpace(ctx, request, lastIncrDate);
  rc = byDateEnd(ctx, request, rc);
  baSetFilePattern(ctx, nullptr);
  return rc;
}

// Chooses one of three outcomes from two dates: refuse when a last-incremental date exists, run by
// the image date when only that exists, or take a full image when neither does. A file space the
// server does not know has both dates zero and so takes the image path.
int baIncrByImageDate(baRequestCtx* ctx, backupSpec* request) {
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  fileSpec* spec = request->fileSpecP;
  // The node's file spaces as the server holds them now (an image backup
  // earlier in this session moved the image date): a table of its own.
  qsDate last{}, image{};
  bool known = false;
  {
    ctObject* table = new_CorrSTable(sessGetString(ctx->sess, sessAttrId::node), nullptr, 0, 0, nullptr, 0);
    if (table == nullptr) return RC_NO_MEMORY;
    int rc = table->ctGetTable(ctx->sess);
    if (rc == RC_OK) {
      // The file-space number is tried first; the name is the fallback when the number is 0 or
      // finds nothing.
      corrEntry* e = spec->fsID != 0 ? table->ctFindItem(spec->fsID, nullptr) : nullptr;
      if (e == nullptr && spec->fs != nullptr) e = table->ctFindItem(0, spec->fs);
      if (e != nullptr) {
        known = true;
        last = table->ctGetBackStartDate(e);
        image = table->ctGetIncrImageDate(e);
      }
    }
    // The dates were copied out above, so the table can go before rc is tested, and the failing
    // path frees it as well.
    delete_CorrSTable(table);
    if (rc != RC_OK) return rc;
  }
  request->requestEndMark = 1;
  // A year of 0 stands for no date.
  if (known && qsDateYear(&last) != 0) {
    TRACEW(TR_INCR, u"baIncrByImageDate(): %s has a last-incremental date\n", spec->fs);
    return RC_INCR_DATE_SET;
  }
  FuncSpecInfo* f = tlGetFuncSpecInfo(ctx->list);
  if (known && qsDateYear(&image) != 0) {
    // The files written since the image: an incremental by that date,
    // which moves the image date on at its end.
    request->requestType = BA_REQ_INCR_BY_DATE;
    if (f != nullptr) {
      // The record's values are copied, slot 1 is set to 1, and the record is replaced with the
      // new request type, so that the record and the request agree before the incremental starts.
      int32_t values[5];
      for (size_t i = 0; i < 5; ++i) values[i] = f->reqValues[i];
      values[1] = 1;
      const int rc = tlReplaceFuncSpecInfo(ctx->list, f->fileSpecP, BA_REQ_INCR_BY_DATE, values,
                                           f->reqWideFirst, f->snapshotList, f->vssRequestor);
      if (rc != RC_OK) return rc;
    }
    request->lastIncrDate = image;
    return baIncrByDate(ctx, request, &image);
  }
  // No image yet: the whole volume as an image, which takes its own
  // snapshot; the file-level one of this request ends first.
  const int32_t handle = f != nullptr && f->fileSpecP != nullptr ? f->fileSpecP->aliasSnapHandle : 0;
  if (handle != 0 || spec->bUseVolAlias != 0) {
    TRACEW(TR_SNAPSHOT, u"baIncrByImageDate(%lu): switching back names - before %s\n",
           static_cast<unsigned long>(handle), spec->fs);
    // A non-zero handle was read through f, so f is not null here. A failed clean-up is only
    // traced: the image backup goes ahead anyway.
    if (handle != 0 && f->snapshotList != nullptr) {
      if (const int rc = baSvc().snapshotCleanUp(f->snapshotList, static_cast<uint32_t>(handle), 0); rc != RC_OK)
        TRACE(TR_SNAPSHOT, "baIncrByImageDate(%lu): the snapshot's clean-up failed, rc %d\n",
              static_cast<unsigned long>(handle), rc);
    }
    // The request's spec and the record's spec each carry the alias settings, so both are switched
    // back; otherwise one of them would go on naming the snapshot.
    if (fmSetUseVolAlias(spec, 0) != RC_OK || fmSetAliasFlag(spec, 0) != RC_OK) return RC_NO_MEMORY;
    if (f != nullptr && f->fileSpecP != nullptr &&
        (fmSetUseVolAlias(f->fileSpecP, 0) != RC_OK || fmSetAliasFlag(f->fileSpecP, 0) != RC_OK))
      return RC_NO_MEMORY;
    TRACEW(TR_SNAPSHOT, u"baIncrByImageDate(%lu): switched names       - after  %s\n",
           static_cast<unsigned long>(handle), spec->fs);
  }
  request->requestType = BA_REQ_IMAGE;
  return baImgSelective(ctx, request);
}

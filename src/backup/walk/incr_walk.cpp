#include "backup/walk/incr_walk.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "backup/control/backup_spec.h"
#include "backup/txn/txn_list.h"
#include "backup/walk/compare.h"
#include "backup/walk/fs_stats.h"
#include "backup/walk/inventory_load.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/request_rc.h"
#include "backup/walk/unsent_tree.h"
#include "backup/walk/walk_binder.h"
#include "backup/walk/walk_root.h"
#include "cache/btree/ba_cache.h"
#include "cache/btree/ba_cache_format.h"
#include "common/nls/logs.h"
#include "common/string/char_funcs.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/event_collector.h"
#include "operation/inventory/dir_tree.h"
#include "operation/progress/tasklet_status.h"
#include "options/pb_bind.h"
#include "options/policy_set.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/object_source.h"
#include "fileio/volume/fs_state.h"
#include "host/file_system.h"
#include "host/volumes.h"
#include "session/core/sess.h"

namespace {

// Pool increment of a directory's local lists, in kilobytes.
constexpr int32_t kListPoolKb = 31;
// Binding kinds of the directory read.
constexpr int32_t kBindIncremental = 1, kBindGroup = 26;
// Object type of a system object that is expired in place.
constexpr uint32_t kSysObjExpireInPlace = 0x100000;
// Type-word bit every directory and file record of the scan carries.
constexpr uint16_t kTypeRecordBit = 0x40;

bool snapDiffRun(const backupSpec* r) { return r->requestType == BA_REQ_SNAPDIFF; }

bool cacheInUse(const backupSpec* r) {
  return r->useDiskCache != 0 && r->diskCacheP != nullptr && r->diskCacheP->cacheOpen();
}

int32_t bindKind(const backupSpec* r) {
  return r->requestType == BA_REQ_INCR_NO_JOURNAL ? kBindGroup : kBindIncremental;
}

// The rule of the request's file space: its names compare by case (1) or
// ignoring it (0).
int caseRule(const fileSpec* spec) { return spec != nullptr && fmGetbIsCaseSensitive(spec) == 1 ? 1 : 0; }

// The pools of one directory, destroyed with it.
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

// Reads the request's directory into the lists asked for (null: not
// read), the whole directory or the one object the ll names. deferXattrs:
// the entries' extended attributes are left to the comparison
// (fioCompleteAttrib), which takes them from the server's records of
// objects unchanged since.
int readLists(baRequestCtx* ctx, backupSpec* request, DirPools& pools, fioDirEntry** dirs,
              fioDirEntry** files, DEventCollector* collector, bool deferXattrs) {
  fileSpec* spec = request->fileSpecP;
  baWalkBinder binder(ctx->sess != nullptr ? ctx->sess->policySet : nullptr);
  fioDirData d = fioWholeDirRequest(spec, pools.dirs, pools.files, dirs, files);
  d.ieObject = &binder;
  d.operationKind = bindKind(request);
  d.bDeferXattrs = deferXattrs ? 1 : 0;
  d.bWholeDir = spec->ll == nullptr || spec->ll[0] == 0 ? 1 : 0;
  fioNameLimits limits{request->maxNameChars, request->maxPathChars};
  d.nameLimits = limits.maxLl != 0 || limits.maxHl != 0 ? &limits : nullptr;
  d.collector = collector;
  return fioGetDirEntries(&d);
}

// Reports the object named by ll in the request's directory (66) and
// counts it as a failure. 0, or the status answer other than 140.
int reportFailed(baRequestCtx* ctx, backupSpec* request, const qsChar* ll, int rc) {
  fileSpec* spec = fmFileSpecDup(request->fileSpecP);
  if (spec == nullptr) return RC_NO_MEMORY;
  int answer = fmSetLl(spec, ll != nullptr ? ll : u"");
  if (answer == RC_OK) answer = baReportObject(ctx, BCB_FAILED, spec, nullptr, rc);
  baCountFailure(ctx);
  fmDeleteFileSpec(spec);
  return answer == RC_GO_ON ? RC_OK : answer;
}

// Delimiter and name of an entry.
std::u16string localName(const fileSpec* spec, const fioDirEntry* e) {
  std::u16string n(1, e->delim != 0 ? e->delim : spec->dirDelim);
  n += e->name;
  return n;
}

// One server entry of the merge.
struct ServerEntry {
  bool present = false;
  std::u16string name;
  Attrib attrib{};
  uint32_t idHi = 0, idLo = 0;
};

void nextFromTree(dirTree* tree, int kind, ServerEntry* s) {
  s->present = false;
  if (tree == nullptr) return;
  Attrib a{};
  uint32_t hi = 0, lo = 0;
  const qsChar* name = dtGetNextChild(tree, kind, &a, &hi, &lo);
  if (name == nullptr) return;
  s->present = true;
  s->name = name;
  s->attrib = a;
  s->idHi = hi;
  s->idLo = lo;
}

// The cache's record of the local name: 0 found, 104 none, 701.
int fromCache(baRequestCtx* ctx, backupSpec* request, const std::u16string& name, ServerEntry* s) {
  s->present = false;
  const std::u16string key = std::u16string(request->fileSpecP->hl) + name;
  uint8_t entry[bafmt::kEntrySize] = {};
  const int rc = request->diskCacheP->baCacheInspectEntry(key.c_str(), entry);
  if (rc == RC_FILE_NOT_FOUND) return rc;
  if (rc != RC_OK) {
    TRACE(TR_INCR, "ProcList(): Error Accessing Disk Cache, baCacheInspectEntry(): rc = %d.\n", rc);
    return RC_BA_CACHE_FAILED;
  }
  s->present = true;
  s->name = name;
  baCacheEntryAttrib(ctx, entry, &s->attrib, &s->idHi, &s->idLo);
  return RC_OK;
}

// A local object of kind 3 to 6 (a device, a FIFO, a socket): nothing a
// backup can send.
bool isSpecialObject(const fioDirEntry* e) {
  const uint16_t kind = e->attrib.type & ATTRIB_KIND_MASK;
  return (e->entryFlags & BA_LOCAL_NO_ATTRIBS) == 0 && kind >= 3 && kind <= 6;
}

int order(const std::u16string& a, const std::u16string& b, int cs) {
  return cs ? StrCmp(a.c_str(), b.c_str()) : StriCmp(a.c_str(), b.c_str());
}

// The entry-by-entry read of a directory with the disk cache: each object
// goes through the merge alone; the subdirectories are collected into
// *dirs for the recursion.
int scanDirWithCache(baRequestCtx* ctx, backupSpec* request, DirPools& pools, fioDirEntry** dirs,
                     DEventCollector* collector) {
  fileSpec* spec = request->fileSpecP;
  baWalkBinder binder(ctx->sess != nullptr ? ctx->sess->policySet : nullptr);
  fioDirData d = fioWholeDirRequest(spec, pools.dirs, pools.files, dirs, nullptr);
  d.ieObject = &binder;
  d.operationKind = bindKind(request);
  fioNameLimits limits{request->maxNameChars, request->maxPathChars};
  d.nameLimits = limits.maxLl != 0 || limits.maxHl != 0 ? &limits : nullptr;
  d.collector = collector;
  d.mode = FIO_READ_EACH;
  int scanRc = RC_FINISHED;
  int rc = fioGetFirstDirEntry(&d, &scanRc);
  int result = RC_OK;
  while (rc == RC_OK && scanRc != RC_FINISHED) {
    if (d.bForCaller != 0 && result == RC_OK) {
      fioDirEntry one = *d.entry;
      one.next = nullptr;
      const bool isDir = (one.attrib.type & BA_CLASS_MASK) == BA_CLASS_PLAIN &&
                         (one.attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
      const bool wanted = isDir ? request->filesOnly == 0 : request->dirsOnly == 0;
      if (wanted) {
        fioDirEntry* list = &one;
        const int kind = isDir ? BA_FILTER_DIRS : BA_FILTER_FILES;
        result = baFilterLocalList(fmGetPathName(spec), kind, ctx, &list, spec->fs);
        if (result == RC_OK && list != nullptr)
          result = ProcList(nullptr, ctx, request, isDir ? BA_LIST_DIRS : BA_LIST_FILES, list,
                            BA_MODE_INCREMENTAL);
      }
    }
    if (result != RC_OK) {
      // The rest of the directory is not looked at: the read is ended.
      int end = RC_FINISHED;
      fioGetDirEntries2(&d, &end);
      return result;
    }
    rc = fioGetNextDirEntry(&d, &scanRc);
  }
  return rc == RC_OK ? RC_PATH_NOT_FOUND : rc;  // 105: the directory is done
}

// The walk's result of the directory read's code (step 3): 0 to go on,
// 1 to end the directory with *out.
bool endsDirectory(baRequestCtx* ctx, backupSpec* request, int rc, int* out) {
  switch (rc) {
    case RC_OK: case RC_PATH_NOT_FOUND:
      return false;
    case RC_FILE_NOT_FOUND: case RC_ACCESS_DENIED:
      *out = RC_OK;
      return true;
    case RC_NAME_TOO_LONG: case RC_FS_UNAVAILABLE: case RC_DISK_CORRUPT: case RC_FILE_IN_USE:
    case RC_NETWORK_PATH_LOST: {
      const int answer = reportFailed(ctx, request, u"", rc);
      *out = answer != RC_OK ? answer : rc == RC_FILE_IN_USE ? RC_OK : rc;
      return true;
    }
    case RC_READ_FAILED: case RC_CORRUPT_OBJECT: case RC_UNREADABLE_DATA: case RC_UNWRITABLE_DATA:
    case RC_INVALID_NAME:
      *out = reportFailed(ctx, request, u"", rc);
      return true;
    default:
      *out = rc;
      return true;
  }
}

// The subdirectories of the directory, entered one by one.
int recurse(baRequestCtx* ctx, backupSpec* request, const qsDate* date, fioDirEntry* dirs) {
  fileSpec* spec = request->fileSpecP;
  const std::u16string hl = spec->hl;
  for (fioDirEntry* e = dirs; e != nullptr; e = e->next) {
    if ((e->entryFlags & BA_LOCAL_NO_ATTRIBS) != 0 || e->attrib.dep.bVolMountPoint != 0 ||
        e->attrib.dep.bMSDfsJunction != 0)
      continue;
    const std::u16string name = localName(spec, e);
    // A directory too long for the server was reported as it was met;
    // nothing below it can go either, and each is reported by name.
    if (baIsTooLong(e)) {
      if (const int answer = baReportTreeNotSent(ctx, request, name, bindKind(request), RC_NAME_TOO_LONG);
          answer != RC_OK)
        return answer;
      continue;
    }
    if (hl.size() + name.size() > static_cast<size_t>(BA_WALK_MAX_PATH)) {
      TRLOGW(TR_INCR, u"PrivIncrFileSpace(): The destination object '%s%s%s' exceeds maximum path length %d. Skipping directory ...\n",
             spec->fs, hl.c_str(), name.c_str(), BA_WALK_MAX_PATH);
      if (const int answer = reportFailed(ctx, request, name.c_str(), RC_NAME_TOO_LONG); answer != RC_OK)
        return answer;
      if (const int answer = baReportTreeNotSent(ctx, request, name, bindKind(request), RC_NAME_TOO_LONG);
          answer != RC_OK)
        return answer;
      continue;
    }
    const std::u16string sub = hl + name;
    if (fmSetHl(spec, sub.c_str()) != RC_OK) return RC_NO_MEMORY;
    const int rc = PrivIncrFileSpace(ctx, request, date);
    if (fmSetHl(spec, hl.c_str()) != RC_OK) return RC_NO_MEMORY;
    if (rc != RC_OK) return rc;
  }
  return RC_OK;
}

void traceSubdirs(const fileSpec* spec, const fioDirEntry* dirs) {
  if (!TR_ON(TR_DIROPS)) return;
  TRACEW(TR_DIROPS, u"\nPrivIncrFileSpace(): Local subdirectories at level %s\n", spec->hl);
  for (const fioDirEntry* e = dirs; e != nullptr; e = e->next) TRACEW(TR_DIROPS, u"\t%s\n", e->name);
}

// The file-name pattern of a request below the file space: its low-level
// name, upper-cased on a case-insensitive file space.
int setPattern(baRequestCtx* ctx, const backupSpec* request) {
  std::u16string p = request->fileSpecP->ll != nullptr ? request->fileSpecP->ll : u"";
  if (!caseRule(request->fileSpecP))
    for (auto& c : p) c = CharToUpper(c);
  return baSetFilePattern(ctx, p.empty() ? nullptr : p.c_str());
}

// The request's directory and each of its parents against the
// exclude-directory statements: true when one is excluded.
bool requestDirExcluded(baRequestCtx* ctx, backupSpec* request) {
  fileSpec* spec = request->fileSpecP;
  const qsChar* access = fmGetAccessPathName(spec);
  if (access == nullptr) return false;
  baWalkBinder binder(ctx->sess != nullptr ? ctx->sess->policySet : nullptr);
  std::u16string path = access;
  const size_t root = StrLen(spec->fs);
  while (path.size() > root) {
    uint32_t flag = 0;
    if (fioCheckDirEclude(&binder, path.c_str(), 0, spec->systemObjectType, &flag) == 0) {
      TRACEW(TR_INCLEXCL, u"baIncremental(): '%s' is excluded\n", path.c_str());
      return true;
    }
    const size_t cut = path.rfind(spec->dirDelim);
    if (cut == std::u16string::npos || cut < root) break;
    path.resize(cut);
  }
  return false;
}

// The end of a walk that failed with rc (step 11): the request's result.
int walkEnd(baRequestCtx* ctx, backupSpec* request, int rc) {
  switch (rc) {
    case RC_BAD_HANDLE:
    case RC_BA_CACHE_FAILED: {
      const int answer = reportFailed(ctx, request, u"", rc);
      if (rc == RC_BA_CACHE_FAILED) tlSetFuncSpecRC(ctx->list, rc);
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

int baReportInDir(baRequestCtx* ctx, backupSpec* request, const qsChar* ll, int rc) {
  return reportFailed(ctx, request, ll, rc);
}

bool baRequestDirExcluded(baRequestCtx* ctx, backupSpec* request) { return requestDirExcluded(ctx, request); }

int baSetRequestPattern(baRequestCtx* ctx, const backupSpec* request) { return setPattern(ctx, request); }

int baCheckSessionAlive(baRequestCtx* ctx) {
  if (ctx == nullptr) return RC_OK;
  if (++ctx->callCount <= BA_ALIVE_EVERY) return RC_OK;
  ctx->callCount = 0;
  if (ctx->sess == nullptr || ctx->list == nullptr) return RC_OK;
  return tlPingSession(ctx->list);
}

int baFilterLocalList(const qsChar* path, int filter, baRequestCtx* ctx, fioDirEntry** list,
                      const qsChar* fsName) {
  (void)fsName;
  fioDirEntry* kept = nullptr;
  fioDirEntry** tail = &kept;
  int answer = RC_GO_ON;
  for (fioDirEntry* e = *list; e != nullptr;) {
    fioDirEntry* next = e->next;
    const uint16_t type = e->attrib.type;
    bool keep = true;
    if ((e->entryFlags & BA_LOCAL_NO_ATTRIBS) == 0) {
      if (filter == BA_FILTER_DIRS) {
        // A directory too long for the server goes on to be reported.
        keep = (type & BA_CLASS_MASK) == BA_CLASS_PLAIN &&
               ((type & kTypeRecordBit) != 0 || baIsTooLong(e));
      } else {
        // The binding's dependent object type: 0 excluded, 4 outside the
        // backup domain; neither is sent.
        keep = (type & ATTRIB_KIND_MASK) != ATTRIB_KIND_DIR &&
               !pbIsExcludedState(pbState(e->attrib.attrFlags));
      }
    }
    if (keep) {
      *tail = e;
      tail = &e->next;
    } else if (answer == RC_GO_ON) {
      TRACEW(TR_INCR, u"baFilterLocalList(): %s%c%s dropped\n", path != nullptr ? path : u"",
             e->delim != 0 ? e->delim : u'\\', e->name);
      TBTxn item{};
      item.attrib = e->attrib;
      answer = baReport(ctx, BCB_PROCESSED, &item);
      baCheckSessionAlive(ctx);
    }
    e = next;
  }
  *tail = nullptr;
  *list = kept;
  return answer == RC_GO_ON ? RC_OK : answer;
}

int ProcList(const qsDate* lastIncrDate, baRequestCtx* ctx, backupSpec* request, int listingKind,
             fioDirEntry* list, int mode) {
  fileSpec* spec = request->fileSpecP;
  const int cs = caseRule(spec);
  const bool cache = cacheInUse(request);
  const bool serverSide = mode == BA_MODE_INCREMENTAL && request->useJournal == 0;
  dirTree* tree = serverSide && !cache ? baTree(ctx) : nullptr;
  ServerEntry server;
  if (tree != nullptr) nextFromTree(tree, listingKind, &server);
  fioDirEntry* local = list;
  while (local != nullptr || server.present) {
    const std::u16string lname = local != nullptr ? localName(spec, local) : std::u16string();
    if (cache && serverSide && local != nullptr) {
      if (const int rc = fromCache(ctx, request, lname, &server); rc == RC_BA_CACHE_FAILED) return rc;
    }
    const std::u16string& shown = local != nullptr ? lname : server.name;
    if (const int rc = fmSetLl(spec, shown.c_str()); rc != RC_OK) {
      TRACE(TR_INCR, "fmSetFileName() failed with rc = %d", rc);
      return rc;
    }
    {
      TBTxn item{};
      item.objName = spec;
      item.attrib = local != nullptr ? local->attrib : server.attrib;
      if (const int answer = baReport(ctx, BCB_PROCESSED, &item); answer != RC_GO_ON) return answer;
    }
    baCheckSessionAlive(ctx);
    int side = BA_SIDE_CLIENT;
    int rc = RC_OK;
    if (local != nullptr && (local->entryFlags & BA_LOCAL_UNREADABLE) != 0 &&
        listingKind == BA_LIST_DIRS) {
      rc = reportFailed(ctx, request, lname.c_str(), RC_CORRUPT_OBJECT);
    } else if (local != nullptr && isSpecialObject(local)) {
      // Not compared: reported as skipped (counted, a warning of the run),
      // and only the local list moves on.
      TRACEW(TR_INCR, u"ProcList(): %s%s is a special file, skipped\n", spec->hl, lname.c_str());
      const int answer = baReportObject(ctx, BCB_FAILED, spec, &local->attrib, RC_NOT_DISK_FILE);
      rc = answer == RC_GO_ON ? RC_OK : answer;
      side = BA_SIDE_CLIENT;
    } else if (mode == BA_MODE_INCREMENTAL || mode == BA_MODE_GROUP) {
      const bool noAttribs = local != nullptr && (local->entryFlags & BA_LOCAL_NO_ATTRIBS) != 0;
      const int o = local == nullptr ? 1 : !server.present ? -1 : order(lname, server.name, cs);
      if (noAttribs && o < 0) {
        // Nothing to compare and nothing on the server: passed over.
        TRACEW(TR_INCR, u"ProcList(): %s%s has no attributes, passed over\n", spec->hl, lname.c_str());
      } else {
        rc = CompareIncr(local != nullptr && !noAttribs ? &local->attrib : nullptr,
                         server.present ? server.name.c_str() : nullptr, ctx, request,
                         local != nullptr ? lname.c_str() : nullptr,
                         server.present ? &server.attrib : nullptr, cs, listingKind, &side,
                         server.idHi, server.idLo);
      }
    } else if ((local->entryFlags & BA_LOCAL_NO_ATTRIBS) != 0) {
      side = BA_SIDE_CLIENT;
    } else if (mode == BA_MODE_BY_DATE) {
      rc = ComparePartIncr(lastIncrDate, &side, ctx, request, lname.c_str(), &local->attrib, cs);
    } else {
      rc = CompareSel(&side, ctx, &local->attrib, request, lname.c_str(), cs);
    }
    if (rc != RC_OK) return rc;
    if (cache) break;  // the entry-by-entry read drives the merge
    if (side == BA_SIDE_BOTH || side == BA_SIDE_CLIENT) local = local != nullptr ? local->next : nullptr;
    if ((side == BA_SIDE_BOTH || side == BA_SIDE_SERVER) && tree != nullptr)
      nextFromTree(tree, listingKind, &server);
    else if (side == BA_SIDE_SERVER && tree == nullptr)
      server.present = false;
  }
  return RC_OK;
}

int PrivIncrFileSpace(baRequestCtx* ctx, backupSpec* request, const qsDate* lastIncrDate) {
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  fileSpec* spec = request->fileSpecP;
  DirPools pools;
  if (!pools.ok()) return RC_NO_MEMORY;
  DEventCollector collector(ctx->sess);
  const std::u16string ll = spec->ll != nullptr ? spec->ll : u"";
  const bool oneRead = request->isEntireFilespace != 0 || request->isSubdirsIncluded == 0;
  const bool cache = cacheInUse(request);
  // The server's files of the directory are asked for before the
  // directory is read, so that the server answers while it is read.
  dirTree* tree = baTree(ctx);
  baFilesQuery* filesQuery =
      !cache && request->dirsOnly == 0 && request->filesInTreeState == 2 && lastIncrDate == nullptr &&
              tree != nullptr && ctx->sess != nullptr
          ? baAskFiles(ctx, request)
          : nullptr;
  int filesLoaded = RC_OK;
  auto takeFiles = [&] {
    if (filesQuery == nullptr) return;
    const int previous = dtSetPool(tree, pools.files);
    filesLoaded = baTakeFiles(filesQuery);
    dtSetPool(tree, previous);
  };
  if (request->isWildcarded != 0 && fmSetLl(spec, u"") != RC_OK) {
    takeFiles();
    return RC_NO_MEMORY;
  }

  // The entries of a directory the server holds are mostly unchanged: their
  // extended attributes are looked at only for those that changed. A
  // directory new to the server has its entries read whole at once, and so
  // has one whose record carries no status-change time (stored by an older
  // client, its entries' records most likely too: none could stand for its
  // object, each would be read again by name).
  dtNode* known = nullptr;
  const Attrib* dirRecord = nullptr;
  const bool defer = !cache && lastIncrDate == nullptr && request->useJournal == 0 && tree != nullptr &&
                     (request->requestType == BA_REQ_INCREMENTAL ||
                      request->requestType == BA_REQ_INCR_NO_JOURNAL) &&
                     dtFindNode(tree, spec->hl, DT_LOOKUP, 0, dtIsCaseSensitive(tree), &known) == RC_OK &&
                     known != nullptr && (dirRecord = dtNodeAttrib(known)) != nullptr &&
                     (dirRecord->dep.linuxFlags & ATTRIB_LINUX_CHANGE_TIME) != 0;
  fioDirEntry* dirs = nullptr;
  fioDirEntry* files = nullptr;
  int rc;
  if (oneRead && cache) {
    rc = scanDirWithCache(ctx, request, pools, &dirs, &collector);
  } else if (oneRead) {
    rc = readLists(ctx, request, pools, &dirs, &files, &collector, defer);
  } else if ((spec->ll == nullptr || spec->ll[0] == 0) && !fioIsCaseConflictCheck()) {
    // The files' read would be the whole directory, as the subdirectories'
    // read is: one read gives both lists, each entry looked at once. With
    // the case-conflict check on they stay two reads, so that a file and a
    // directory whose names differ only in case are no conflict.
    rc = readLists(ctx, request, pools, &dirs, &files, &collector, defer);
  } else {
    rc = readLists(ctx, request, pools, nullptr, &files, &collector, defer);
    if (rc == RC_OK && fmSetLl(spec, u"") != RC_OK) rc = RC_NO_MEMORY;
    if (rc == RC_OK) rc = readLists(ctx, request, pools, &dirs, nullptr, &collector, defer);
  }
  takeFiles();
  if (fmSetLl(spec, ll.c_str()) != RC_OK) return RC_NO_MEMORY;
  if (ctx->sess != nullptr) collector.flush(15);
  int out = RC_OK;
  if (endsDirectory(ctx, request, rc, &out)) return out;

  if (!cache) {
    const qsChar* path = fmGetPathName(spec);
    if (const int answer = baFilterLocalList(path, BA_FILTER_DIRS, ctx, &dirs, spec->fs); answer != RC_OK)
      return answer;
    if (const int answer = baFilterLocalList(path, BA_FILTER_FILES, ctx, &files, spec->fs); answer != RC_OK)
      return answer;
    const int mode = lastIncrDate != nullptr ? BA_MODE_BY_DATE
                     : request->requestType == BA_REQ_INCR_NO_JOURNAL ? BA_MODE_GROUP
                                                                       : BA_MODE_INCREMENTAL;
    if (request->filesOnly == 0) {
      if (tree != nullptr) dtOpenDir(tree, spec->hl, dtIsCaseSensitive(tree));
      rc = ProcList(lastIncrDate, ctx, request, BA_LIST_DIRS, dirs, mode);
      if (rc != RC_OK) return rc;
    }
    if (request->dirsOnly == 0) {
      if (request->filesInTreeState == 2 && lastIncrDate == nullptr && tree != nullptr) {
        const int previous = dtSetPool(tree, pools.files);
        rc = filesQuery != nullptr ? filesLoaded : baLoadInventory(ctx, BA_LOAD_FILES, request);
        if (rc == RC_OK) {
          dtOpenDir(tree, spec->hl, dtIsCaseSensitive(tree));
          rc = ProcList(lastIncrDate, ctx, request, BA_LIST_FILES, files, mode);
        }
        dtSetPool(tree, previous);
      } else {
        if (tree != nullptr) dtOpenDir(tree, spec->hl, dtIsCaseSensitive(tree));
        rc = ProcList(lastIncrDate, ctx, request, BA_LIST_FILES, files, mode);
      }
      if (rc != RC_OK) return rc;
    }
  }
  if (request->isSubdirsIncluded == 0) return RC_OK;
  traceSubdirs(spec, dirs);
  return recurse(ctx, request, lastIncrDate, dirs);
}

int baIncremental(baRequestCtx* ctx, backupSpec* request) {
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  fileSpec* spec = request->fileSpecP;
  TRACEW(TR_INCR, u"baIncremental(): %s%s%s\n", spec->fs, spec->hl, spec->ll);
  // 1.
  if (request->useDiskCache != 0) {
    if (const int rc = BaInitDiskCache(ctx, request); rc != RC_OK) return rc;
  }
  // 2.
  if ((request->isFullyWildcarded != 0 || request->isWildcarded != 0) && requestDirExcluded(ctx, request)) {
    request->requestEndMark = 1;
    const int answer = baReportObject(ctx, BCB_FAILED, spec, nullptr, RC_DIR_EXCLUDED);
    return answer == RC_GO_ON || answer == RC_OK ? RC_GO_ON : answer;
  }
  // 3.
  request->requestEndMark = 1;
  tlSetKind(ctx->list, TL_KIND_INCREMENTAL);
  if (!snapDiffRun(request)) {
    if (const int rc = tlReset(ctx->list, 0); rc != RC_OK) return rc;
  }
  // 4.
  dirTree* tree = dtCreate(spec->fsID, spec->fs, caseRule(spec));
  if (tree == nullptr) return RC_NO_MEMORY;
  ctx->dirTree = tree;
  const bool entire = request->isEntireFilespace != 0;
  const bool sysObj = (request->objectType & kSysObjExpireInPlace) != 0;
  int rc = RC_OK;
  bool done = false;
  // 5.
  if (request->isFullyWildcarded == 1 && !entire && request->filesOnly == 0 &&
      request->fullFsSelected == 0 && !snapDiffRun(request)) {
    if (sysObj) {
      Attrib a{};
      baDefaultAttrib(ctx, spec, &a);
      // A directory's whole tree ("\*" under it) is expired as the
      // directory itself; the walk below expires what it held.
      fileSpec* itself = nullptr;
      const std::u16string hl = spec->hl != nullptr ? std::u16string(spec->hl) : std::u16string();
      const size_t cut = hl.rfind(spec->dirDelim);
      if (spec->ll != nullptr && spec->ll[0] == spec->dirDelim && spec->ll[1] == u'*' && spec->ll[2] == 0 &&
          cut != std::u16string::npos && cut + 1 < hl.size()) {
        itself = fmFileSpecDup(spec);
        if (itself == nullptr || fmSetLl(itself, hl.substr(cut).c_str()) != RC_OK ||
            fmSetHl(itself, hl.substr(0, cut).c_str()) != RC_OK)
          rc = RC_NO_MEMORY;
        a.type = TXN_TYPE_EXPIRE_ANY;
      }
      if (rc == RC_OK) rc = tlInsert(ctx->list, TXN_EXPIRE, request, &a, itself);
      if (itself != nullptr) fmDeleteFileSpec(itself);
      if (rc == RC_SKIPPED) rc = RC_OK;
    } else {
      int side = BA_SIDE_BOTH;
      tlSetSparseTree(ctx->list, 1);
      rc = ProcBase(&side, ctx, request, nullptr);
      tlSetSparseTree(ctx->list, request->tlMode);
      if (rc == RC_OK && side == BA_SIDE_SERVER) {
        rc = tlEnd(ctx->list);
        done = true;
      }
    }
  }
  // 6.
  if (rc == RC_OK && !done) {
    tlSetV2Archive(ctx->list, request->v2Archive);
    if (!entire && !sysObj) {
      tlSetSparseTree(ctx->list, 1);
      rc = tlSolveSparseTree(ctx->list, request, 11, nullptr, spec);
      tlSetSparseTree(ctx->list, request->tlMode);
    }
  }
  // 7.
  if (rc == RC_OK && !done && !entire) rc = setPattern(ctx, request);
  // 8.
  if (rc == RC_OK && !done) {
    rc = baLoadInventory(ctx, BA_LOAD_DIRS, request);
    if (rc == RC_OK && TR_ON(TR_DIROPS)) {
      TRACE(TR_DIROPS, "\nBuilt the following directory tree...\n");
      dtTrace(tree);
    }
    if (rc == RC_GO_ON) done = true;  // reported by the load
  }
  // 9.
  if (rc == RC_OK && !done && request->walkFlag != 0) {
    const int32_t type = snapDiffRun(request) ? BA_REQ_INCREMENTAL : request->requestType;
    rc = ProcRoot(nullptr, nullptr, ctx, request, spec, type);
    if (rc == RC_FS_UNAVAILABLE) {
      fileSpec* root = fmFileSpecDup(spec);
      int answer = root != nullptr ? RC_OK : RC_NO_MEMORY;
      if (answer == RC_OK && (fmSetHl(root, u"") != RC_OK || fmSetLl(root, spec->dirDelimStr) != RC_OK))
        answer = RC_NO_MEMORY;
      if (answer == RC_OK) baReportObject(ctx, BCB_FAILED, root, nullptr, rc);
      if (root != nullptr) fmDeleteFileSpec(root);
      baCountFailure(ctx);
      rc = RC_OK;
      done = true;
    }
    if (rc == RC_OK && !done) rc = baProcSchemaObject(ctx, request, type, nullptr, spec);
  }
  // 10.
  if (rc == RC_OK && !done && (request->filesInTreeState == 1 || request->useDiskCache != 0)) {
    if (spec->nameMode == 4) dtSetNameMode(tree, 0);
    rc = baLoadInventory(ctx, BA_LOAD_FILES, request);
    if (spec->nameMode == 4) dtSetNameMode(tree, 1);
    if (rc == RC_NO_MEMORY && request->useDiskCache == 0) {
      TRACE(TR_INCR, "baIncremental(): no memory for the server's files: they are loaded per directory\n");
      request->filesInTreeState = 2;
      rc = RC_OK;
    }
    if (rc == RC_GO_ON) done = true;
  }
  // 11.
  if (rc == RC_OK && !done) {
    rc = PrivIncrFileSpace(ctx, request, nullptr);
    if (rc == RC_OK) {
      if (cacheInUse(request)) {
        rc = baExpireUninspected(ctx, request);
        baReport(ctx, BCB_CACHE_QUERY_END, nullptr);
        if (rc != RC_OK) {
          tlAbort(ctx->list);
          rc = RC_OK;
          done = true;
        }
      }
      if (!done && !snapDiffRun(request)) rc = tlEnd(ctx->list);
    } else {
      rc = walkEnd(ctx, request, rc);
    }
  } else if (rc == RC_GO_ON) {
    rc = RC_GO_ON;
  }
  // 12.
  dtDestroy(tree);
  ctx->dirTree = nullptr;
  baSetFilePattern(ctx, nullptr);
  // The statistics take the cache database's size; the cache is closed
  // (its file kept under PRESERVECACHEDB) and deleted.
  if (request->diskCacheP != nullptr) {
    if (request->fsStatsP != nullptr && request->diskCacheP->cacheOpen()) {
      std::vector<qsChar> name(8960, 0);
      std::string path;
      struct stat st {};
      if (request->diskCacheP->dbGetFileName(name.data()) != nullptr &&
          host::clientPathToLinux(name.data(), &path) == 0 && host::fileSystem().stat(path, &st) == 0)
        static_cast<fsStats*>(request->fsStatsP)->cacheDBSize = static_cast<uint64_t>(st.st_size);
    }
    baDestroyDiskCache(request);
  }
  return rc;
}

void baDefaultAttrib(baRequestCtx* ctx, fileSpec* spec, Attrib* out) {
  *out = Attrib{};
  fioInitAttrib(spec, out);
  PolicySetObj* ps = ctx != nullptr && ctx->sess != nullptr ? ctx->sess->policySet : nullptr;
  if (ps == nullptr) return;
  if (psMgmtClass* mc = psDefaultClass(ps); mc != nullptr) {
    out->mcEntry = mc;
    out->mcNum = mc->number;
    out->cgNum = mc->backupCG != nullptr ? mc->backupCG->number : 0;
  }
}

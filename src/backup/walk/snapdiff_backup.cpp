/*
 * Runs a backup request from a list of changed objects instead of a scan of the file space.
 * baSnapDiffRequest obtains the database through the registered services and either walks the file
 * space incrementally or lets ProcessSnapDiffDB run the query, which calls baSnapDiffCallBack for
 * an entry. The callback puts a file spec naming the entry into the request, drops entries inside
 * a tree already handled, and passes the rest to ProcessSnapEntry, which expires, walks or
 * compares. The helpers share that one request and alter it in place, so each change to its spec
 * or flags has to be undone before the next entry.
 */
#include "backup/walk/snapdiff_backup.h"

#include <string>
#include <vector>

#include "backup/control/backup_controller.h"
#include "backup/control/backup_spec.h"
#include "backup/txn/txn_list.h"
#include "backup/walk/compare.h"
#include "backup/walk/incr_walk.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/selective_backup.h"
#include "backup/walk/walk_binder.h"
#include "backup/walk/walk_root.h"
#include "common/string/char_funcs.h"
#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "operation/progress/status_block.h"
#include "operation/progress/task_status.h"
#include "operation/progress/tasklet_status.h"
#include "options/pb_bind.h"
#include "session/core/sess.h"
#include "fileio/attrib/attrib_query.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_query_resp.h"
#include "session/verbs/cu_txn.h"

const qsChar BA_SNAPDIFF_REASON_NO_DATABASE[] = u"the snapshot-difference database is not available";

namespace {

// Status sub-event of a database processed.
constexpr int32_t kStatusSnapDiffDb = 48;
// Type-word bit of a modified object the server's record decides.
constexpr uint16_t kCompareWithServer = 0x100;

// Stands in until a client registers its services. The result is none of the codes
// baSnapDiffRequest goes on with, so the request ends there as a failure, and the reason recorded
// here is what reaches the operation's status.
int notBuiltPerform(baRequestCtx*, backupSpec* request, void** db) {
  if (db != nullptr) *db = nullptr;
  baSetSnapDiffReason(request, BA_SNAPDIFF_REASON_NO_DATABASE);
  return RC_NOT_BUILT;
}
int notBuiltQuery(void*, baSnapDiffEntryFn, void*) { return RC_NOT_BUILT; }
void notBuiltClose(void*) {}
int notBuiltUpdateBase(Sess*, void*, const fileSpec*, void*, int) { return RC_NOT_BUILT; }

baSnapDiffServices notBuilt() {
  baSnapDiffServices s;
  s.performSnapDiff = notBuiltPerform;
  s.query = notBuiltQuery;
  s.closeAndDelete = notBuiltClose;
  s.updateBase = notBuiltUpdateBase;
  return s;
}

// Must stay defined ahead of gServices, which copies it: objects of one source file are
// initialized in the order of their definition.
const baSnapDiffServices kNotBuilt = notBuilt();
baSnapDiffServices gServices = kNotBuilt;

// The walk data of one database query.
struct SnapWalk {
  baRequestCtx* ctx;
  backupSpec* request;
  // Empty means that no such tree is open. The path has no trailing delimiter, so the callback
  // tests for one itself.
  std::u16string prefix;  // the last directory created or deleted as a whole
};

const char* typeText(uint8_t t) {
  switch (t) {
    case BA_SNAPDIFF_FILE: return "file";
    case BA_SNAPDIFF_DIR: return "directory";
    case BA_SNAPDIFF_SYMLINK: return "sym link";
    default: return "***unknown***";
  }
}

const char* actionText(uint8_t a) {
  switch (a) {
    case BA_SNAPDIFF_CREATE: return "create";
    case BA_SNAPDIFF_MODIFY: return "modify";
    case BA_SNAPDIFF_DELETE: return "delete";
    case BA_SNAPDIFF_OTHER: return "other";
    default: return "***unknown***";
  }
}

// Decides whether the callback remembers the path as a prefix and skips the entries below it. A
// modified directory does not count, because objectRun handles the directory alone and the changes
// inside it still need their own entries.
bool wholeTree(const baSnapDiffEntry* e) {
  return e->objectType == BA_SNAPDIFF_DIR && (e->action == BA_SNAPDIFF_CREATE || e->action == BA_SNAPDIFF_DELETE);
}

// The names compared over the prefix's length by the file space's case
// rule.
bool beginsWith(const std::u16string& path, const std::u16string& prefix, bool caseSensitive) {
  // An empty prefix would match every path, which is why the caller tests for that first.
  if (path.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const qsChar a = path[i], b = prefix[i];
    // With the case-insensitive rule "\DIR\a" begins with "\dir"; with the case-sensitive one it
    // does not. A match says nothing about a name boundary: "\dir2" begins with "\dir" as well.
    if (caseSensitive ? a != b : CharToUpper(a) != CharToUpper(b)) return false;
  }
  return true;
}

// The file space's case rule: its record's, else the process's.
bool caseSensitive(const fileSpec* spec) { return fmGetbIsCaseSensitive(spec) == 1; }

// The entry's directory itself becomes the request's path with "\*" and
// subdirectories; restored by the destructor.
class WholeTree {
 public:
  // The old names and flags are kept in members, so the object has to live as long as the walk it
  // is made for and must be gone before code that needs the entry's own name.
  WholeTree(backupSpec* request) : request_(request), spec_(request->fileSpecP) {
    hl_ = spec_->hl;
    ll_ = spec_->ll;
    // An entry with hl "\a" and ll "\b" becomes hl "\a\b" and ll "\*", so the walk starts inside
    // the directory. If either call fails, ok() is false and the caller must not walk; the
    // destructor still puts the names back.
    ok_ = fmSetHl(spec_, (hl_ + ll_).c_str()) == RC_OK && fmSetLl(spec_, u"\\*") == RC_OK;
    subdirs_ = request->isSubdirsIncluded;
    wild_ = request->isWildcarded;
    full_ = request->isFullyWildcarded;
    request->isSubdirsIncluded = 1;
    request->isWildcarded = 1;
    request->isFullyWildcarded = 0;
  }
  ~WholeTree() {
    fmSetHl(spec_, hl_.c_str());
    fmSetLl(spec_, ll_.c_str());
    request_->isSubdirsIncluded = subdirs_;
    request_->isWildcarded = wild_;
    request_->isFullyWildcarded = full_;
  }
  // A copy would restore the request a second time, possibly over changes made since.
  WholeTree(const WholeTree&) = delete;
  WholeTree& operator=(const WholeTree&) = delete;
  bool ok() const { return ok_; }

 private:
  backupSpec* request_;
  fileSpec* spec_;
  std::u16string hl_, ll_;
  int32_t subdirs_, wild_, full_;
  bool ok_ = false;
};

// The test flag switches both treeRun and objectRun from sending selectively to comparing with the
// server's records.
bool incrementalProcessing() { return TF_SNAPDIFFINCR.set != 0; }

// The entry's directory (a directory entry's own path) and its parents
// against the exclude-directory statements.
bool excluded(baRequestCtx* ctx, backupSpec* request, const baSnapDiffEntry* e) {
  TRACE(TR_SNAPSHOT, "ProcessSnapEntry(): checking path for excluded directories...\n");
  fileSpec* spec = request->fileSpecP;
  // For a file or link, hl already is the directory to test. A directory entry has its own name in
  // ll, so "\a" and "\b" are joined to "\a\b" with an empty ll for the test, which then covers the
  // directory itself, and are separated again afterwards.
  if (e->objectType != BA_SNAPDIFF_DIR) return baRequestDirExcluded(ctx, request);
  const std::u16string hl = spec->hl, ll = spec->ll;
  if (fmSetHl(spec, (hl + ll).c_str()) != RC_OK) return false;
  fmSetLl(spec, u"");
  const bool out = baRequestDirExcluded(ctx, request);
  fmSetHl(spec, hl.c_str());
  fmSetLl(spec, ll.c_str());
  return out;
}

// The server's active record of the entry's object, asked of the server
// by its name and kind (the database's names are in their case on disk; a
// case-insensitive file space keeps them upper-cased on the server): 0
// found, 2 not, or the query's failure.
int serverRecord(baRequestCtx* ctx, const fileSpec* spec, uint8_t objType, Attrib* attrib, uint64_t* objId) {
  Sess* sess = ctx->sess;
  if (sess == nullptr) return RC_INVALID_PARM;
  const bool cs = caseSensitive(spec);
  std::u16string hl = spec->hl, ll = spec->ll;
  // The query and the comparison of the answers both use these local copies, so the spec keeps the
  // names in their case on disk.
  if (!cs) {
    for (auto& c : hl) c = CharToUpper(c);
    for (auto& c : ll) c = CharToUpper(c);
  }
  const qsChar* owner = sessGetString(sess, sessAttrId::owner);
  cuNameSpec view;
  view.fsID = spec->fsID;
  view.hl = hl.c_str();
  view.ll = ll.c_str();
  // A spec without a delimiter of its own falls back to the backslash, as in baSnapDiffCallBack.
  view.dirDelim = spec->dirDelim != 0 ? spec->dirDelim : u'\\';
  view.groupFlag = spec->groupFlag;
  view.bIsFSCaseSensitive = spec->bIsFSCaseSensitive;
  int rc = cuBeginTxn(sess);
  // The query is sent only if the transaction began; otherwise the code of cuBeginTxn skips the
  // reading loop. A session without an owner name asks with "*".
  if (rc == RC_OK)
    rc = cuBackQry(sess, nullptr, &view, objType, 0, 0, owner != nullptr && owner[0] != 0 ? owner : u"*", 1, 1,
                   nullptr, 0);
  std::vector<qsChar> qhl(CU_QRY_HL_CHARS), qll(CU_QRY_LL_CHARS);
  bool found = false;
  // Reading goes on after a match until the session answers something other than RC_OK, so the
  // whole response is consumed before the session is used again. The first match is the one kept.
  while (rc == RC_OK) {
    uint32_t fsID = 0;
    Attrib a{};
    ServerAttrib info{};
    rc = fioGetBackQryResp(sess, &fsID, qhl.data(), qll.data(), &a, nullptr, &info, spec->groupFlag,
                           &spec->bIsFSCaseSensitive,
                           nullptr, 0, nullptr, nullptr, nullptr);
    // The group list is allocated per response and no caller gets it, so it is released in each
    // round, whether or not the record matches.
    if (info.groups != nullptr) MEM_FREE(info.groups);
    if (rc == RC_OK) TRACEW(TR_SNAPSHOT, u"ProcessSnapEntry: the server holds %s%s\n", qhl.data(), qll.data());
    const auto same = [&](const qsChar* a, const std::u16string& b) {
      return (cs ? StrCmp(a, b.c_str()) : StriCmp(a, b.c_str())) == 0;
    };
    if (rc == RC_OK && !found && same(qhl.data(), hl) && same(qll.data(), ll)) {
      found = true;
      *attrib = a;
      *objId = info.objId;
    }
  }
  // RC_FINISHED and RC_NOT_FOUND are the ordinary ends of the response. Any other code is returned
  // even when a match was seen before it, so callers may use attrib and objId only with RC_OK.
  if (rc != RC_FINISHED && rc != RC_NOT_FOUND && rc != RC_OK) return rc;
  return found ? RC_OK : RC_NOT_FOUND;
}

// A deleted object: the server's record of it expired.
int expireObject(baRequestCtx* ctx, backupSpec* request, const baSnapDiffEntry* e) {
  TRACE(TR_SNAPSHOT, "ProcessSnapEntry: deleting object\n");
  Attrib a{};
  uint64_t id = 0;
  // Links and objects of unknown types are looked up as files; directories are the one kind asked
  // for separately.
  const int rc = serverRecord(ctx, request->fileSpecP, e->objectType == BA_SNAPDIFF_DIR ? OBJ_TYPE_DIRECTORY
                                                                                       : OBJ_TYPE_FILE,
                              &a, &id);
  // With no active record there is nothing to expire. That counts as success, since a failure code
  // here would end the whole query.
  if (rc == RC_NOT_FOUND) {
    TRACE(TR_SNAPSHOT, "ProcessSnapEntry: deleting failed, rc = %d\n", rc);
    return RC_OK;
  }
  if (rc != RC_OK) return rc;
  return baQueueExpire(ctx, request, &a, request->fileSpecP);
}

// A created (or "other") directory, or an object of another type: the
// whole tree through the incremental or the selective walk.
int treeRun(baRequestCtx* ctx, backupSpec* request) {
  fileSpec* spec = request->fileSpecP;
  WholeTree tree(request);
  // Returning here still runs the destructor, so the request gets its names and flags back.
  if (!tree.ok()) return RC_NO_MEMORY;
  if (incrementalProcessing()) {
    TRACEW(TR_SNAPSHOT, u"ProcessSnapEntry: incremental of entire directory tree %s%s\n", spec->hl, spec->ll);
    const int rc = baIncremental(ctx, request);
    // The walk shares the transaction list with the entries that follow, so the kind
    // ProcessSnapDiffDB chose is set again after it.
    tlSetKind(ctx->list, TL_KIND_INCREMENTAL);
    return rc;
  }
  TRACEW(TR_SNAPSHOT, u"ProcessSnapEntry: selective of entire directory tree %s%s\n", spec->hl, spec->ll);
  tlSetKind(ctx->list, TL_KIND_SELECTIVE);
  const int rc = baSelective(ctx, request);
  // Kind and sparse-tree setting go back to what ProcessSnapDiffDB set before the query, whatever
  // the walk returned; otherwise later entries would join a list still marked selective.
  tlSetKind(ctx->list, TL_KIND_INCREMENTAL);
  tlSetSparseTree(ctx->list, 0);
  return rc;
}

// A file, a symbolic link or a modified directory: compared as one object.
int objectRun(baRequestCtx* ctx, backupSpec* request, const baSnapDiffEntry* e) {
  fileSpec* spec = request->fileSpecP;
  Attrib a{};
  // The object may have vanished or be unreadable. It is reported and counted as failed, and the
  // answer to the report decides: RC_GO_ON or RC_OK lets the query continue with the next entry,
  // any other code ends it.
  if (const int rc = fioGetAttrib(spec, &a); rc != RC_OK) {
    request->requestEndMark = 1;
    const int answer = baReportObject(ctx, BCB_FAILED, spec, nullptr, rc);
    baCountFailure(ctx);
    return answer == RC_GO_ON || answer == RC_OK ? RC_OK : answer;
  }
  // The kind is taken from the attributes just read, not from the entry's object type, so binding,
  // server query and list choice follow the object as it is now.
  const bool dir = (a.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
  const bool incremental = incrementalProcessing();
  // Binding has to come before the exclusion test below, which reads the state from the attributes
  // passed to the binder.
  baWalkBinder binder(ctx->sess != nullptr ? ctx->sess->policySet : nullptr);
  const int32_t kind = baBaseBindingKind(incremental ? BA_REQ_INCREMENTAL : BA_REQ_SELECTIVE);
  const qsChar* name = fmGetFullName(spec);
  if (dir) binder.bindDir(name, &a, kind, spec->systemObjectType);
  else binder.bindFile(name, &a, kind, spec->systemObjectType);
  if (pbIsExcludedState(pbState(a.attrFlags))) {
    TRACEW(TR_SNAPSHOT, u"ProcessSnapEntry(): object '%s' is excluded and will not be processed.\n", name);
    return RC_OK;
  }
  const int cs = caseSensitive(spec) ? 1 : 0;
  int side = BA_SIDE_CLIENT;
  const std::u16string ll = spec->ll;
  // The server is asked when the test flag calls for comparison, or when a modified object carries
  // the type bit that leaves the decision to the server's record. A created object without the
  // flag goes straight to the selective comparison and saves the query.
  if (incremental || (e->action == BA_SNAPDIFF_MODIFY && (a.type & kCompareWithServer) != 0)) {
    Attrib server{};
    uint64_t id = 0;
    const int rc = serverRecord(ctx, spec, dir ? OBJ_TYPE_DIRECTORY : OBJ_TYPE_FILE, &server, &id);
    // A missing record is no failure: the comparison then gets null for the server's name and
    // attributes, and an id of 0.
    if (rc != RC_OK && rc != RC_NOT_FOUND) return rc;
    const bool found = rc == RC_OK;
    TRACEW(TR_SNAPSHOT, u"ProcessSnapEntry: incremental of object %s%s\n", spec->hl, spec->ll);
    // The 64-bit object id is passed as two halves, high first: 0x0000000500000007 becomes 5 and
    // 7.
    return CompareIncr(&a, found ? ll.c_str() : nullptr, ctx, request, ll.c_str(), found ? &server : nullptr, cs,
                       dir ? BA_LIST_DIRS : BA_LIST_FILES, &side, static_cast<uint32_t>(id >> 32),
                       static_cast<uint32_t>(id));
  }
  TRACEW(TR_SNAPSHOT, u"ProcessSnapEntry: selective of object %s%s\n", spec->hl, spec->ll);
  // The object alone: no file-name pattern selects among its names.
  baSetFilePattern(ctx, nullptr);
  return CompareSel(&side, ctx, &a, request, ll.c_str(), cs);
}

void handReasonToStatus(backupSpec* request) {
  if (request->snapDiffReason == nullptr) return;
  TRACEW(TR_SNAPSHOT, u"baProcessRequest(): baPerformSnapDiff is sending back error message ID %s.\n",
         request->snapDiffReason);
  DccBackupController* c = request->controllerP;
  if (c != nullptr && c->taskStatus() != nullptr && c->taskStatus()->totals() != nullptr)
    c->taskStatus()->totals()->setSnapDiffErrorText(request->snapDiffReason);
  // The request owns this string, a duplicate made by baSetSnapDiffReason. Clearing the pointer
  // prevents a second release and lets a new reason be recorded.
  StrFree(request->snapDiffReason);
  request->snapDiffReason = nullptr;
}

}  // namespace

void baRegisterSnapDiffServices(const baSnapDiffServices* s) {
  if (s == nullptr) {
    gServices = kNotBuilt;
    return;
  }
  svcMerge(&gServices, *s);
}

const baSnapDiffServices& baSnapDiffSvc() { return gServices; }
const baSnapDiffServices& baNotBuiltSnapDiffServices() { return kNotBuilt; }

void baSetSnapDiffReason(backupSpec* request, const qsChar* reason) {
  if (request == nullptr || reason == nullptr || request->snapDiffReason != nullptr) return;
  request->snapDiffReason = StrDup(reason);
}

int baSnapDiffRequest(baRequestCtx* ctx, backupSpec* request) {
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  void* db = nullptr;
  // From here on the database, if there is one, is closed exactly once on each path: in this
  // function, or by ProcessSnapDiffDB when it is handed over.
  const int rc = baSnapDiffSvc().performSnapDiff(ctx, request, &db);
  const qsChar* fs = request->fileSpecP->fs;
  // The request type has to be read after performSnapDiff, which may have turned it into an
  // incremental.
  if ((rc == RC_OK || rc == BA_SNAPDIFF_NO_SNAPSHOT) && request->requestType == BA_REQ_INCREMENTAL) {
    // The full-scan fallback: the snapshot is walked as an incremental.
    if (db != nullptr) baSnapDiffSvc().closeAndDelete(db);
    request->snapDiffDbPending = 0;
    TRACEW(TR_SNAPSHOT, u"baProcessRequest(): %s is backed up by an incremental of its snapshot\n", fs);
    return baIncremental(ctx, request);
  }
  if (rc == RC_OK || rc == BA_SNAPDIFF_NO_SNAPSHOT) {
    if (request->snapDiffDbPending != 0 && db != nullptr) {
      TRACE(TR_SNAPSHOT, "%s(): About to process a SnapDiff database\n", "baProcessRequest");
      return ProcessSnapDiffDB(ctx, request, db);
    }
    if (db != nullptr) baSnapDiffSvc().closeAndDelete(db);
    TRACEW(TR_SNAPSHOT, u"baProcessRequest(): the snapshot difference of %s left nothing to process\n", fs);
    return rc;
  }
  if (db != nullptr) baSnapDiffSvc().closeAndDelete(db);
  // No failure is counted or reported here; RC_GO_ON leaves it to the caller to carry on without a
  // snapshot difference.
  if (rc == BA_SNAPDIFF_NOT_FOR_FS) {
    TRACEW(TR_SNAPSHOT, u"baProcessRequest(): %s takes no snapshot difference\n", fs);
    return RC_GO_ON;
  }
  TRACEW(TR_SNAPSHOT, u"%hs(): baPerformSnapDiff failed on <%s>.\n", "baProcessRequest", fs);
  request->requestEndMark = 1;
  // The answer to the report is not consulted: the request ends with -1 in any case.
  baReportObject(ctx, BCB_FAILED, request->fileSpecP, nullptr, rc);
  baCountFailure(ctx);
  handReasonToStatus(request);
  return -1;
}

int ProcessSnapDiffDB(baRequestCtx* ctx, backupSpec* request, void* db) {
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  if (db == nullptr) return RC_OK;
  TRACE(TR_SNAPSHOT, "Enter: ProcessSnapDiffDB\n");
  DccStatusRecord status{};
  status.head[0] = 1;
  status.subEvent = kStatusSnapDiffDb;
  status.spec = request->fileSpecP;
  baReport(ctx, BCB_STATUS, &status);
  // These settings make an entry stand for a single object. WholeTree turns subdirectories on for
  // the duration of one tree and then returns to the values set here.
  request->requestType = BA_REQ_SNAPDIFF;
  request->walkFlag = 0;
  request->filesInTreeState = 2;
  request->isEntireFilespace = 0;
  request->isSubdirsIncluded = 0;
  request->requestEndMark = 1;
  int rc = baSetFilePattern(ctx, u"*");
  tlSetSparseTree(ctx->list, 0);
  tlSetKind(ctx->list, TL_KIND_INCREMENTAL);
  // A failure in preparing the pattern or the list skips the query, but the clean-up below still
  // runs.
  if (rc == RC_OK) rc = tlReset(ctx->list, 0);
  if (rc == RC_OK) {
    // The prefix starts empty, so the first entry cannot be taken for part of an earlier tree. The
    // record lives on the stack and is valid for this one query.
    SnapWalk walk{ctx, request, {}};
    rc = baSnapDiffSvc().query(db, baSnapDiffCallBack, &walk);
  }
  baSnapDiffSvc().closeAndDelete(db);
  request->snapDiffDbPending = 0;
  baSetFilePattern(ctx, nullptr);
  // The remaining transactions are completed only after a clean run. A code from the callback or
  // the database aborts the list instead, and that code is what the caller gets.
  if (rc == RC_OK) rc = tlEnd(ctx->list);
  else tlAbort(ctx->list);
  TRACE(TR_SNAPSHOT, "Leave: ProcessSnapDiffDB rc %d\n", rc);
  return rc;
}

int baSnapDiffCallBack(const qsChar* path, const baSnapDiffEntry* entry, void* walkData) {
  if (path == nullptr || entry == nullptr || walkData == nullptr) return RC_OK;
  auto* w = static_cast<SnapWalk*>(walkData);
  backupSpec* request = w->request;
  TRACEW(TR_SNAPSHOT, u"Enter: baSnapDiffCallBack with %s\n", path);
  // Later steps rewrite the names in the spec, so the entry works on a duplicate and the request's
  // own spec stays as it was.
  fileSpec* saved = request->fileSpecP;
  fileSpec* spec = fmFileSpecDup(saved);
  if (spec == nullptr) return RC_NO_MEMORY;
  // 1. The entry's directory and name.
  const std::u16string p = path;
  const qsChar delim = saved->dirDelim != 0 ? saved->dirDelim : u'\\';
  // The delimiter stays with the name: "\dir\file" gives hl "\dir" and ll "\file", and "\file"
  // gives an empty hl and ll "\file". A path without a delimiter becomes ll as a whole.
  const size_t cut = p.rfind(delim);
  const std::u16string hl = cut == std::u16string::npos ? std::u16string() : p.substr(0, cut);
  const std::u16string ll = cut == std::u16string::npos ? p : p.substr(cut);
  int rc = fmSetHl(spec, hl.c_str()) == RC_OK && fmSetLl(spec, ll.c_str()) == RC_OK ? RC_OK : RC_NO_MEMORY;
  request->fileSpecP = spec;
  // A filtered entry is reported as a failed object and not processed, and it leaves the
  // remembered prefix alone. The test flag turns this off, and the entry then takes the normal
  // path.
  if (rc == RC_OK && (entry->flags & BA_SNAPDIFF_NAME_FILTERED) != 0 && TF_SNAPDIFFNAMEFILTEROFF.set == 0) {
    // 2.
    request->requestEndMark = 1;
    const int answer = baReportObject(w->ctx, BCB_FAILED, spec, nullptr, RC_FILE_NOT_FOUND);
    baCountFailure(w->ctx);
    rc = answer == RC_GO_ON || answer == RC_OK ? RC_OK : answer;
  } else if (rc == RC_OK) {
    // 3. Inside a tree already processed as a whole? By the file space's
    // own case rule: on a case-sensitive one "\Dir" holds nothing of "\dir".
    bool redundant = false;
    if (!w->prefix.empty() && beginsWith(p, w->prefix, caseSensitive(saved))) {
      // The character after the prefix must be the delimiter. With prefix "\dir", "\dir\a" is
      // skipped, while "\dir2\a" and a further entry for "\dir" itself are processed.
      if (p.size() > w->prefix.size() && p[w->prefix.size()] == delim) {
        TRACEW(TR_SNAPSHOT, u"baSnapDiffCallBack: redundant check matched %s\n", w->prefix.c_str());
        TRACEW(TR_SNAPSHOT, u"baSnapDiffCallBack: skipping redundant entry %s\n", path);
        redundant = true;
      }
    } else {
      // The first path outside the tree replaces or clears the prefix, so skipping relies on the
      // database listing a directory's contents right after it. The prefix is set before the entry
      // is processed, so the contents of an excluded directory are skipped too.
      w->prefix = wholeTree(entry) ? p : std::u16string();
    }
    if (!redundant) {
      TRACEW(TR_SNAPSHOT, u"baSnapDiffCallBack: entry not redundant processing %s\n", path);
      rc = ProcessSnapEntry(request, w->ctx, entry);
    }
  }
  // 5.
  request->fileSpecP = saved;
  fmDeleteFileSpec(spec);
  TRACE(TR_SNAPSHOT, "Leave: baSnapDiffCallBack rc %d\n", rc);
  return rc;
}

// The order of the tests matters. Exclusion comes first, so a deleted object that is excluded is
// not expired; deletion comes before the directories-only test, so that option does not hold back
// the expiration of files.
int ProcessSnapEntry(backupSpec* request, baRequestCtx* ctx, const baSnapDiffEntry* entry) {
  if (request == nullptr || ctx == nullptr || entry == nullptr) return RC_INVALID_PARM;
  fileSpec* spec = request->fileSpecP;
  TRACE(TR_SNAPSHOT, "ProcessSnapEntry(): Entry.\n");
  TRACEW(TR_SNAPSHOT,
         u"ProcessSnapEntry(): Processing Snapdiff DB Entry: \n  object        = '%s%s'\n  object type   = %hs\n  change action = %hs\n\n",
         spec->hl, spec->ll, typeText(entry->objectType), actionText(entry->action));
  int rc = RC_OK;
  // 2.
  if (excluded(ctx, request, entry)) {
    TRACEW(TR_SNAPSHOT, u"ProcessSnapEntry(): object '%s%s' is excluded and will not be processed.\n", spec->hl,
           spec->ll);
  } else if (entry->action == BA_SNAPDIFF_DELETE) {
    // 3.
    if (entry->objectType == BA_SNAPDIFF_DIR) {
      // The block ends the change of names before expireObject runs, which has to look up the
      // directory under its own name and not as "\*". The contents are therefore handled first and
      // the directory last.
      WholeTree tree(request);
      if (!tree.ok()) return RC_NO_MEMORY;
      TRACEW(TR_SNAPSHOT, u"ProcessSnapEntry: deleting entire directory tree %s%s\n", spec->hl, spec->ll);
      rc = baIncremental(ctx, request);
    }
    // RC_GO_ON from the walk counts as success. After any other failure the directory's own record
    // is left as it is.
    if (rc == RC_OK || rc == RC_GO_ON) rc = expireObject(ctx, request, entry);
  } else if (request->dirsOnly != 0 && entry->objectType != BA_SNAPDIFF_DIR) {
    // 4.
    TRACEW(TR_SNAPSHOT, u"ProcessSnapEntry(): dirsonly opt set. Skipping: <%s%s>\n", spec->hl, spec->ll);
  } else if ((entry->objectType == BA_SNAPDIFF_DIR &&
              (entry->action == BA_SNAPDIFF_CREATE || entry->action == BA_SNAPDIFF_OTHER)) ||
             (entry->objectType != BA_SNAPDIFF_FILE && entry->objectType != BA_SNAPDIFF_DIR &&
              entry->objectType != BA_SNAPDIFF_SYMLINK)) {
    // 5.
    rc = treeRun(ctx, request);
  } else {
    // 6.
    rc = objectRun(ctx, request, entry);
  }
  // 7.
  if (rc == RC_GO_ON) rc = RC_OK;
  TRACE(TR_SNAPSHOT, "ProcessSnapEntry(): returning %d\n", rc);
  return rc;
}

/*
 * Backs up a file space from the journal service's list of changes, without walking its
 * directories. BaJournaled sends the journal query and takes the answers one at a time, through a
 * queue filled by a second thread unless a test setting turns that off, and hands each entry to a
 * Journaled object. That object drops the entry, expires it, queues a request of its own for a
 * renamed directory, or compares it through PrivIncrFileSpace. Expiries and comparisons share the
 * context's transaction list, so the list is reset before the first entry and, after the last,
 * either ended or given the failure code. The functions at the end wrap the journal calls as the
 * table of services baJournalServices returns.
 */
#include "backup/walk/jnl_backup.h"

#include <string>

#include "backup/control/backup_controller.h"
#include "backup/control/backup_services.h"
#include "backup/control/backup_spec.h"
#include "backup/control/producer.h"
#include "backup/txn/txn_item.h"
#include "backup/txn/txn_list.h"
#include "backup/walk/compare.h"
#include "backup/walk/incr_walk.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/request_rc.h"
#include "backup/walk/walk_binder.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/object_source.h"
#include "host/utf.h"
#include "operation/journal/jnl_requests.h"
#include "operation/progress/tasklet_status.h"
#include "options/pb_bind.h"
#include "options/policy_set.h"
#include "session/core/sess.h"

namespace {

// Binding kind of an incremental.
constexpr int32_t kBindIncremental = 1;

// Null means the request's own controller takes the sub-requests. A function set here has to copy
// what it is given, because subRequest frees the file spec right after the call.
baJnlHandOverFn gHandOver = nullptr;

// Turns a null name into an empty string, so the callers can measure, join and compare names
// without testing each one.
std::u16string view(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

PolicySetObj* policySet(baRequestCtx* ctx) { return ctx->sess != nullptr ? ctx->sess->policySet : nullptr; }

// The record lives on this stack and borrows spec, so it is good only for the duration of the
// callback. The callback's answer is not used: these are notices, not questions.
void status(baRequestCtx* ctx, int32_t subEvent, int32_t count, fileSpec* spec) {
  DccStatusRecord r{};
  r.head[0] = 1;
  r.subEvent = subEvent;
  r.numbers[0] = count;
  r.spec = spec;
  baReport(ctx, BCB_STATUS, &r);
}

Attrib defaultAttrib(baRequestCtx* ctx, fileSpec* spec) {
  Attrib a{};
  baDefaultAttrib(ctx, spec, &a);
  return a;
}

// 104 or 105 from the attribute read: the object is not there.
bool goneLocally(fileSpec* spec) {
  Attrib a{};
  const int rc = fioGetAttrib(spec, &a);
  return rc == RC_FILE_NOT_FOUND || rc == RC_PATH_NOT_FOUND;
}

// The state shared by the entries of one BaJournaled call. The pointers are borrowed: the context,
// the request and the journal session all outlive the object and are not freed by it.
struct Journaled {
  baRequestCtx* ctx;
  backupSpec* request;
  jnlConn* session;
  std::u16string server, node;
  // Built once from the request's file spec and reused for reports and expiries; expire changes a
  // copy, so the record stays the same from entry to entry.
  Attrib def;
  int added = 0;  // sub-requests handed over

  // Tells the journal service about one name. A failure is only traced and never reaches the
  // caller, so an entry's outcome does not depend on whether the journal took the message.
  void notify(fileSpec* entry, const std::u16string& name, int32_t code, uint32_t kind) {
    const int rc = JnlNotify(session, server.c_str(), node.c_str(), name.c_str(), 0, 0, kind, code, JNL_WRITE_SYNC);
    if (rc != RC_OK)
      TRACE(TR_JOURNAL, "baJournaled(): jnlNotify(%s): failed, rc=%d.\n", jnlEventName(code), rc);
    (void)entry;
  }
  void deleteEntry(fileSpec* entry, uint32_t kind) {
    notify(entry, view(fmGetAccessFullName(entry)), deleteJournalEntry, kind);
  }

  // Length of the file-space part of the access name (which may name the
  // space otherwise than its fs field, a drive for a share).
  static size_t rootLength(fileSpec* entry) {
    // The access name less hl and ll leaves the root: "C:\dir\a.txt" has 12 characters, hl "\dir"
    // 4 and ll "\a.txt" 6, which gives 2 for "C:". When the parts are not shorter than the whole
    // the answer is 0, which avoids an unsigned wrap.
    const size_t full = view(fmGetAccessFullName(entry)).size();
    const size_t rel = view(entry->hl).size() + view(entry->ll).size();
    return full > rel ? full - rel : 0;
  }

  // The entry's directory (its full name for a directory) and each parent
  // against the exclude-directory statements.
  bool dirExcluded(fileSpec* entry, bool directory) {
    const qsChar* p = directory ? fmGetAccessFullName(entry) : fmGetAccessPathName(entry);
    if (p == nullptr) return false;
    baWalkBinder binder(policySet(ctx));
    std::u16string path = p;
    const size_t root = rootLength(entry);
    // Goes from the deepest directory upwards and stops at the root, which is not tested itself.
    // With root 2, "C:\a\b" is checked, then "C:\a"; the next cut leaves "C:", whose size is no
    // longer above 2.
    while (path.size() > root) {
      TRACEW(TR_JOURNAL, u"BaJournaled(): Checking for dir exclusion for path '%s'.\n", path.c_str());
      uint32_t flag = 0;
      // An answer of 0 means excluded here, the reverse of what the function itself returns.
      if (fioCheckDirEclude(&binder, path.c_str(), 0, entry->systemObjectType, &flag) == 0) {
        TRACEW(TR_JOURNAL, u"BaJournaled(): Directory '%s' excluded by rule.\n", path.c_str());
        return true;
      }
      const size_t cut = path.rfind(entry->dirDelim);
      // A delimiter inside the root part, as in a share name, must not be cut at, or the path
      // would shrink into the file-space name.
      if (cut == std::u16string::npos || cut < root) break;
      path.resize(cut);
    }
    return false;
  }

  // The object itself excluded from the backup domain by include-exclude.
  bool objectExcluded(fileSpec* entry, bool directory) {
    if (directory) return false;  // directories answer to the exclude-directory rules
    // The binder writes the include-exclude state into a fresh record, and only the bits of
    // PB_STATE_MASK are read back; the rest of the flags have no part in the decision.
    Attrib a{};
    fioInitAttrib(entry, &a);
    baWalkBinder binder(policySet(ctx));
    binder.bindFile(fmGetAccessFullName(entry), &a, kBindIncremental, entry->systemObjectType);
    return pbIsExcludedState(a.attrFlags & PB_STATE_MASK);
  }

  void reportExcluded(fileSpec* entry) {
    // Reported only under the test setting, and not counted as a failure in either case.
    if (TF_JNLREPORTEXCLUDEDOBJS.set) baReportObject(ctx, BCB_FAILED, entry, &def, RC_DIR_EXCLUDED);
  }

  // A deletion: 0 to go on, or the list's failure.
  int expire(fileSpec* entry, uint32_t kind) {
    const std::u16string full = view(fmGetAccessFullName(entry));
    // A generated short name in the path: the journal cannot name the
    // object for certain; its directory gets a full look next time.
    size_t start = rootLength(entry);
    // Tests the path one component at a time, from the root on. For "C:\dir\PROGRA~1\a.txt" start
    // is 2, then 6; the component found there is "PROGRA~1", so dir becomes "C:\dir", the
    // directory that holds the short name.
    while (start < full.size()) {
      const size_t from = full[start] == entry->dirDelim ? start + 1 : start;
      size_t end = full.find(entry->dirDelim, from);
      if (end == std::u16string::npos) end = full.size();
      if (baJnlIsShortName(std::u16string_view(full).substr(from, end - from))) {
        const std::u16string dir = full.substr(0, start);
        TRACEW(TR_JOURNAL, u"BaJournaled(): '%s' holds a generated short name, '%s' is marked for a full look.\n",
               full.c_str(), dir.c_str());
        // Order matters little to the list, since nothing is inserted into it: the parent
        // directory is marked in the journal as a directory (kind 2), the entry itself is removed,
        // and the object is left unexpired for now.
        notify(entry, dir, addExpireDirEntry, 2);
        deleteEntry(entry, kind);
        return RC_OK;
      }
      start = end;
    }
    TRACEW(TR_JOURNAL, u"BaJournaled(): calling tlBackExpire(), object = '%s'.\n", full.c_str());
    Attrib a = def;
    // The type is set on the copy, so the shared default record keeps its own type for later
    // reports.
    a.type = TXN_TYPE_EXPIRE_ANY;
    const int rc = tlInsert(ctx->list, TXN_EXPIRE, request, &a, entry);
    // RC_SKIPPED from the list is not a failure of the entry; passing it on would end the loop in
    // BaJournaled.
    return rc == RC_SKIPPED ? RC_OK : rc;
  }

  // A renamed directory: a request of its own for its whole tree.
  int subRequest(fileSpec* entry, int32_t code) {
    const bool old = code == renameDirOldName;
    TRACEW(TR_JOURNAL, u"BaJournaled(): Processing %hs journal entry for '%s' .\n", old ? "RenOld" : "RenNew",
           fmGetAccessFullName(entry));
    // The directory itself: hl its whole path, ll the whole tree.
    std::u16string dir = view(entry->hl) + view(entry->ll);
    while (dir.size() > 1 && dir.back() == entry->dirDelim) dir.pop_back();
    // Names the tree below the directory: hl "\a" and ll "\b" become hl "\a\b" and ll "\*". The
    // entry itself is left as it was, since the caller still owns and frees it.
    fileSpec* named = fmFileSpecDup(entry);
    if (named == nullptr) return RC_NO_MEMORY;
    if (fmSetHl(named, dir.c_str()) != RC_OK || fmSetLl(named, u"\\*") != RC_OK) {
      fmDeleteFileSpec(named);
      return RC_NO_MEMORY;
    }
    if (old) {
      fileSpec* probe = fmFileSpecDup(named);
      // With ll emptied the probe names the directory itself rather than its contents, so the test
      // asks whether the old path is still on disk.
      const bool gone = probe == nullptr || (fmSetLl(probe, u"") == RC_OK && goneLocally(probe));
      if (probe != nullptr) fmDeleteFileSpec(probe);
      if (!gone) {
        // Still there under its old name: nothing of it is expired.
        TRACEW(TR_JOURNAL, u"BaJournaled(): '%s' still exists, its old name is not expired.\n", dir.c_str());
        fmDeleteFileSpec(named);
        return RC_OK;
      }
    }
    // A member-by-member copy, so it shares its pointers with the running request. Fields that
    // must differ for the sub-request are replaced below, and the running request is not touched.
    backupSpec copy = *request;  // the controller takes a deep copy
    copy.fileSpecP = named;
    copy.objectType = old ? BA_JBB_REN_OLD : BA_JBB_REN_NEW;
    copy.isFullyWildcarded = copy.isWildcarded = copy.isSubdirsIncluded = 1;
    // One directory's tree, not the file space: its root object is not
    // processed again, and the directory itself is the walk's base (the
    // old one expired in place, the new one sent).
    copy.isEntireFilespace = 0;
    copy.walkFlag = 0;
    copy.jnlDirSpec = 1;
    copy.objEnumVolList = nullptr;
    copy.jnlAttribChange = 0;
    TRACE(TR_JOURNAL, "baJournaled(): Adding backup spec to request queue.\n");
    const int rc = gHandOver != nullptr ? gHandOver(request->controllerP, ctx->sess, &copy)
                   : request->controllerP != nullptr ? request->controllerP->bacRequestHandler(ctx->sess, &copy)
                                                     : RC_INVALID_PARM;
    fmDeleteFileSpec(named);
    ++added;
    if (request->controllerP != nullptr) {
      const int n = request->controllerP->bacChangeReturnNum(BAC_NUM_JBB_SPECS, 1, request->fileSpecP->fs);
      TRACE(TR_JOURNAL, "baJournaled(): entries on request queue=%d.\n", n);
    }
    if (rc != RC_OK) TRACE(TR_JOURNAL, "baJournaled(): bacRequestHandler(): rc=%d.\n", rc);
    return rc;
  }

  // A changed object, compared as new: the directory read of the object
  // alone, then the walk's merge.
  int changed(fileSpec* entry, bool attribOnly) {
    // The copy borrows entry as its file spec and leaves the running request unchanged. Clearing
    // the wildcard and subdirectory flags keeps the read to this one object; with them set, a
    // changed directory would pull in everything below it.
    backupSpec work = *request;
    work.fileSpecP = entry;
    work.isFullyWildcarded = work.isWildcarded = work.isSubdirsIncluded = 0;
    work.isEntireFilespace = 0;
    work.useJournal = 1;
    work.jnlAttribChange = attribOnly ? 1 : 0;
    TRACEW(TR_JOURNAL, u"BaJournaled(): Calling fioDirEntries2(%s) ...\n", fmGetAccessFullName(entry));
    // The null date selects the comparison with the server's entries; with a date the server would
    // not be consulted.
    return PrivIncrFileSpace(ctx, &work, nullptr);
  }

  // One entry: 0 to go on, or the code that ends the loop.
  int entry(fileSpec* parsed, int32_t code, int32_t objType) {
    fileSpec* spec = request->fileSpecP;
    const bool directory = objType == 2;
    const uint32_t kind = directory ? 2 : 1;
    // The entry is foreign only if both the file-space names and the drive names differ, ignoring
    // case. Either match is enough, because the same space can be named as a share in one place
    // and as a drive in the other.
    if (StriCmp(view(parsed->fs).c_str(), view(spec->fs).c_str()) != 0 &&
        StriCmp(jnlFsDriveName(parsed).c_str(), jnlFsDriveName(spec).c_str()) != 0) {
      // Another file space (a virtual or mounted one): not this request's.
      TRACEW(TR_JOURNAL, u"BaJournaled(): Skipping virtual fs '%s'.\n", parsed->fs);
      deleteEntry(parsed, kind);
      return RC_OK;
    }
    // The entry as an object of the request's file space (its id, volume
    // and names as the request has them).
    fileSpec* e = fmFileSpecDup(spec);
    if (e == nullptr || fmSetHl(e, parsed->hl) != RC_OK || fmSetLl(e, parsed->ll) != RC_OK) {
      if (e != nullptr) fmDeleteFileSpec(e);
      return RC_NO_MEMORY;
    }
    // The work is in a method of its own so that its many returns all come back to the one place
    // that frees e.
    const int rc = entryOfRequest(e, code, directory, kind);
    fmDeleteFileSpec(e);
    return rc;
  }

  // Settles what one entry means now. The journal's code is only a starting point: the disk is
  // asked again, and the code may be switched between backup and expiry before it is acted on.
  int entryOfRequest(fileSpec* e, int32_t code, bool directory, uint32_t kind) {
    fmSetFsID(e, request->fileSpecP->fsID);
    {
      // Announced before any test, so entries that are dropped further down still show up in the
      // progress.
      TBTxn item{};
      item.objName = e;
      item.attrib = def;
      baReport(ctx, BCB_JOURNAL, &item);
    }
    // Comes before the code is looked at, so below an excluded directory neither a deletion nor a
    // rename is acted on, and the disk is not read for the object.
    if (dirExcluded(e, directory)) {
      TRACEW(TR_JOURNAL,
             u"BaJournaled(): All or part of dir path '%s' excluded by rule, deleting journal entry and skipping.\n",
             fmGetAccessFullName(e));
      reportExcluded(e);
      deleteEntry(e, kind);
      return RC_OK;
    }
    if (code == backupFileorDir || code == attribChange) {
      TRACEW(TR_JOURNAL,
             u"baJournaled(): calling fioCheckFileAccess: \n  object     = '%s'\n  obj type   = %hs\n  entry type = %hs\n\n",
             fmGetAccessFullName(e), directory ? "dir" : "file", code == backupFileorDir ? "backup" : "attrib Change");
      if (goneLocally(e)) {
        TRACEW(TR_JOURNAL,
               u"BaJournaled(): Object '%s' deleted after journal entry, deleting entry and forcing expiration. \n",
               fmGetAccessFullName(e));
        deleteEntry(e, kind);
        // A changed object that has vanished since takes the expiry path below. Its journal entry
        // has already been removed at this point.
        code = expireObject;
      }
    } else if (code == expireObject && !goneLocally(e)) {
      // The journal says deleted, the disk says otherwise: no expiry; the
      // object is compared as a changed one.
      TRACEW(TR_JOURNAL, u"BaJournaled(): '%s' exists, it is backed up instead of expired.\n",
             fmGetAccessFullName(e));
      code = backupFileorDir;
    }
    if (code == expireObject) return expire(e, kind);
    if (code == renameDirOldName || code == renameDirNewName) return subRequest(e, code);
    // Only backups and attribute changes get this far. Deletions and renames have returned above,
    // so a file's own exclusion does not hold back its expiry.
    if (objectExcluded(e, directory)) {
      TRACEW(TR_JOURNAL, u"BaJournaled(): '%s' excluded from backup domain, deleting journal entry and skipping.\n",
             fmGetAccessFullName(e));
      reportExcluded(e);
      deleteEntry(e, kind);
      return RC_OK;
    }
    const int rc = changed(e, code == attribChange);
    // A return of 0 lets the loop take the next entry; any other value ends it and becomes the
    // list's return code.
    switch (rc) {
      case RC_OK:
      case RC_GO_ON:
        return RC_OK;
      case RC_FILE_NOT_FOUND:
      case RC_ACCESS_DENIED:
      case RC_NAME_TOO_LONG:
        TRACEW(TR_JOURNAL, u"BaJournaled(): %hs error Accessing Object '%s', skipping .\n",
               rc == RC_FILE_NOT_FOUND ? "File Not Found" : rc == RC_ACCESS_DENIED ? "Access Denied" : "Name Length",
               fmGetAccessFullName(e));
        // Only an object that is gone loses its journal entry. After a refused access or a name
        // that is too long the entry is left in the journal.
        if (rc == RC_FILE_NOT_FOUND) deleteEntry(e, kind);
        return RC_OK;
      case RC_CORRUPT_OBJECT:
        TRACEW(TR_JOURNAL, u"BaJournaled(): object '%s' corrupted, skipping .\n", fmGetAccessFullName(e));
        baReportObject(ctx, BCB_FAILED, e, &def, rc);
        baCountFailure(ctx);
        return RC_OK;
      // These two point beyond the single object, so besides the report and the count the
      // transaction list is thrown away and the code is returned to end the loop.
      case RC_BAD_HANDLE:
      case RC_DISK_CORRUPT:
        TRACEW(TR_JOURNAL, rc == RC_BAD_HANDLE ? u"BaJournaled(): INVALID_HANDLE error on object '%s', aborting txn.\n"
                                               : u"BaJournaled(): FS_CORRUPT error on object '%s', aborting txn.\n",
               fmGetAccessFullName(e));
        baReportObject(ctx, BCB_FAILED, e, &def, rc);
        baCountFailure(ctx);
        tlAbort(ctx->list);
        return rc;
      default:
        TRACEW(TR_JOURNAL, u"BaJournaled(): Uknown rc = %d,  skipping object '%s'.\n", rc, fmGetAccessFullName(e));
        return rc;
    }
  }
};

}  // namespace

// Takes effect for sub-requests made afterwards; null brings back the request's controller.
void baJnlSetHandOver(baJnlHandOverFn fn) { gHandOver = fn; }

// Recognizes names of the generated 8.3 form. Any lower-case letter a to z rules a name out at
// once, so "Progra~1" is taken as an ordinary name.
bool baJnlIsShortName(std::u16string_view c) {
  for (qsChar ch : c)
    if (ch >= u'a' && ch <= u'z') return false;
  // Looks for the tilde in the last two places of the first n characters. In "PROGRA~1" it is the
  // seventh character, so the test holds; in "ABCDE~10" it is the sixth, so that name is not
  // recognized.
  auto tilde = [&](size_t n) { return c.size() >= n && (c[n - 1] == u'~' || c[n - 2] == u'~'); };
  if (c.size() == 8) return tilde(8);
  // Eight characters, a dot and an extension of one to three: "MICROS~1.TXT" has 12 characters,
  // the dot at index 8 and the tilde at index 6.
  if (c.size() >= 10 && c.size() <= 12) return c[8] == u'.' && tilde(8);
  return false;
}

int BaJournaled(baRequestCtx* ctx, backupSpec* request) {
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  fileSpec* spec = request->fileSpecP;
  TRACEW(TR_JOURNAL, u"BaJournaled(): Entry, file spec = '%s'\n", fmGetAccessFullName(spec));
  status(ctx, BA_JBB_STATUS_START, 0, spec);
  Journaled j{ctx, request, static_cast<jnlConn*>(ctx->jnlHandle), {}, {}, defaultAttrib(ctx, spec)};
  if (ctx->sess != nullptr) {
    j.server = view(sessGetString(ctx->sess, sessAttrId::serverName));
    j.node = view(sessGetString(ctx->sess, sessAttrId::node));
  }
  if (baSetFilePattern(ctx, u"*") != RC_OK) return RC_NO_MEMORY;
  fifoQueue* queue = nullptr;
  // A null queue has a meaning of its own: no response thread is started, and JnlNextQueryResp is
  // called without one.
  if (!TF_JNLDISABLEQUERYTHREAD.set && (queue = fifoQCreate()) == nullptr) return RC_NO_MEMORY;
  // Set before the query is sent, so the request counts as processed whatever the journal answers.
  request->requestEndMark = 1;
  tlSetKind(ctx->list, TL_KIND_INCREMENTAL);

  int rc = RC_OK;
  // Tested while neither the pipe nor the thread exists, so this exit has only the pattern and the
  // queue to release.
  if ((request->isFullyWildcarded != 0 || request->isWildcarded != 0) && j.dirExcluded(spec, false)) {
    const int answer = baReportObject(ctx, BCB_FAILED, spec, nullptr, RC_DIR_EXCLUDED);
    baSetFilePattern(ctx, nullptr);
    if (queue != nullptr) fifoQDestroy(queue);
    // Both 0 and 140 from the callback become 140, which tells the caller that the request ended
    // after its report; any other answer is passed on.
    return answer == RC_GO_ON || answer == RC_OK ? RC_GO_ON : answer;
  }
  rc = tlReset(ctx->list, 0);
  jnlConn* pipe = nullptr;
  jnlQueryThreadRecord rec;
  // The record is handed to the stop call only if the thread really started, which this flag
  // remembers after rc has moved on.
  bool threadStarted = false;
  if (rc == RC_OK) {
    TRACEW(TR_JOURNAL,
           u"BaJournaled(): Issuing Journal Query:\n   Server              = %s\n   Node                = %s\n   FileSpec            = %s\n   Include Subdirs     = %hs\n\n",
           j.server.c_str(), j.node.c_str(), fmGetAccessFullName(spec), request->isSubdirsIncluded != 0 ? "Yes" : "No");
    rc = JnlQuery(j.session, &pipe, j.server.c_str(), j.node.c_str(), spec, request->isSubdirsIncluded != 0 ? 1 : 0);
    if (rc != RC_OK) TRACE(TR_JOURNAL, "BaJournaled(): jnlQuery failed .\n");
  }
  if (rc == RC_OK && queue != nullptr) {
    rc = JnlStartQueryResponseThread(j.session, pipe, queue, &rec);
    threadStarted = rc == RC_OK;
    TRACE(TR_JOURNAL, "BaJournaled(): JnlStartQueryResponseThread() returned %d.\n", rc);
  }
  bool resultsCame = false;
  while (rc == RC_OK) {
    TRACE(TR_JOURNAL, "BaJournaled(): Getting next Jnl Query Response ...\n");
    int64_t objTime = 0;
    // The code starts as a read error, so a null answer that leaves it unset ends the loop as a
    // failure, not as an empty journal.
    int32_t objType = 1, code = journalReadError;
    uint32_t count = 0;
    fileSpec* e = JnlNextQueryResp(j.session, pipe, &objTime, &objType, &count, &code, queue);
    if (e == nullptr) {
      // The one normal end of the loop, with rc still 0. The count is reported here only if no
      // earlier results message has already given it.
      if (code == noMoreEntries) {
        if (!resultsCame) status(ctx, BA_JBB_STATUS_COUNT, static_cast<int32_t>(count), spec);
        break;
      }
      if (code == journalQueryInProgress || code == journalQueryHeartbeat) {
        status(ctx, BA_JBB_STATUS_PROGRESS, 0, spec);
        continue;
      }
      if (code == journalQueryResults) {
        resultsCame = true;
        status(ctx, BA_JBB_STATUS_COUNT, static_cast<int32_t>(count), spec);
        continue;
      }
      // The read error is the only one of these failures that throws the transaction list away at
      // once; the other two just set the code.
      if (code == journalReadError) {
        TRACE(TR_JOURNAL, "BaJournaled(): jnlNextQueryResp(): returned journal read error.\n");
        status(ctx, BA_JBB_STATUS_READ_ERROR, 0, spec);
        tlAbort(ctx->list);
        rc = RC_JNL_WRITE_FAILED;
      } else if (code == journalQueryFailure) {
        TRACE(TR_JOURNAL, "BaJournaled(): jnlNextQueryResp(): returned journal query error.\n");
        status(ctx, BA_JBB_STATUS_QUERY_ERROR, 0, spec);
        rc = RC_JNL_QUERY_FAILED;
      } else {
        TRACE(TR_JOURNAL, "BaJournaled(): jnlNextQueryResp() returned unknown journal  response %d .\n", code);
        rc = RC_JNL_UNKNOWN_RESPONSE;
      }
      break;
    }
    // The loop owns each entry it receives and frees it after use, also when the entry's code is
    // about to end the loop.
    rc = j.entry(e, code, objType);
    fmDeleteFileSpec(e);
  }

  int result = RC_OK;
  // A failure is left with the transaction list as its return code, and result stays 0. Only a
  // loop that ended normally calls tlEnd, whose answer is then returned.
  if (rc != RC_OK) {
    TRACE(TR_JOURNAL, "BaJournaled(): calling tlSetFuncSpecRC(), rc=%d.\n", rc);
    tlSetFuncSpecRC(ctx->list, rc);
  } else {
    TRACE(TR_JOURNAL, "BaJournaled(): calling tlEnd()...\n");
    result = tlEnd(ctx->list);
    TRACE(TR_JOURNAL, "BaJournaled(): tlEnd() returned %d.\n", result);
  }
  // The thread was given both the queue and the pipe, so it has to stop first; destroying either
  // while it still runs would leave it working on freed objects.
  if (threadStarted) JnlStopQueryResponseThread(&rec);
  if (queue != nullptr) fifoQDestroy(queue);
  if (pipe != nullptr) jnlClosePipe(j.session, pipe);
  baSetFilePattern(ctx, nullptr);
  TRACE(TR_JOURNAL, "BaJournaled(): %d backup specs added to request queue.\n", j.added);
  TRACE(TR_JOURNAL, "BaJournaled(): returning %d.\n", result);
  return result;
}

namespace {

// Signs on to the journal service and stores the handle for the caller, null when there is none.
// The service table passes handles as untyped pointers, and the wrappers below cast them back.
int svcSignon(Sess*, void** journal) {
  int rc = RC_OK;
  jnlConn* s = jnlSignon(nullptr, &rc);
  *journal = s;
  if (s == nullptr) {
    TRLOG(TR_JOURNAL,
          "Journal-based backup is not available: no journal service answers on '%s' (rc %d); file spaces are "
          "walked.\n",
          host::toUtf8(jnlSessionMgrPipe()).c_str(), rc);
    // A missing session must not look like success, so if the sign-on left the code at 0 the
    // no-answer code takes its place.
    return rc != RC_OK ? rc : RC_JNL_NO_ANSWER;
  }
  return RC_OK;
}
void svcClose(void* journal) { jnlClose(static_cast<jnlConn*>(journal)); }
void* svcInitInbound(void*) { return jnlInitInbound(u""); }
int svcContact(void* journal, const qsChar* server, const qsChar* node, fileSpec* spec, int32_t entireFs,
               int32_t* state) {
  return jnlContact(static_cast<jnlConn*>(journal), server, node, spec, entireFs, state);
}
int svcClosePipe(void* journal, void* pipe) {
  return jnlClosePipe(static_cast<jnlConn*>(journal), static_cast<jnlConn*>(pipe));
}

}  // namespace

// Fills in only the journal members; the others keep whatever baServices gives them by default.
baServices baJournalServices() {
  baServices s;
  s.journalSignon = svcSignon;
  s.journalClose = svcClose;
  s.journalInitInbound = svcInitInbound;
  s.journalContact = svcContact;
  s.journalClosePipe = svcClosePipe;
  return s;
}

/*
 * Decides, object by object, what a walk puts on the request context's transaction list: a backup,
 * an attribute update, a rebinding, an expiry, an archive or nothing. CompareIncr sets a client
 * name against a server name, ComparePartIncr goes by write date and copy mode without a server
 * record, and CompareSel by pattern and type; they work on a private copy of the request's file
 * spec and tell through *side which listing they dealt with. CompareFile queues nothing and just
 * answers whether one object changed. A status answer other than RC_GO_ON travels back as the
 * return code, so callers must treat it as a stop.
 */
#include "backup/walk/compare.h"

#include <cstring>
#include <string>
#include <vector>

#include "backup/control/backup_spec.h"
#include "backup/txn/txn_list.h"
#include "backup/txn/txn_list_inserts.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/request_rc.h"
#include "common/nls/logs.h"
#include "common/nls/nl_message.h"
#include "common/string/char_funcs.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_query.h"
#include "fileio/names/file_spec.h"
#include "fileio/links/ps_hsm.h"
#include "operation/inventory/dir_tree.h"
#include "operation/inventory/hl_query.h"
#include "operation/progress/tasklet_status.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/pb_bind.h"
#include "options/policy_set.h"
#include "session/core/sess.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_txn.h"

namespace {

// Name types whose objects are always sent whole.
bool alwaysBackupNameType(int32_t t) { return t == 6 || t == 8 || t == 9; }
// File-space basic types whose invalid server records are reported.
bool reportedFsBasicType(int32_t t) { return t == 2 || t == 31 || t == 53 || t == 55; }
// A status check of a directory's file query at the first answer and then
// at every this many.
constexpr int kQueryCheckEvery = 100;

// Null stands both for an object not bound to a class and for a class without a backup copy group;
// the callers handle the two alike.
const psBackupCG* backupCG(const Attrib* a) {
  return a != nullptr && a->mcEntry != nullptr ? a->mcEntry->backupCG : nullptr;
}

optStruct* options() { return optGetActiveOptions(); }
// Without an active option block the level is 0, below both thresholds used here: 1 for skipped
// migrated files and 4 for unchanged objects.
int32_t auditLevel() {
  optStruct* o = options();
  return o != nullptr ? o->v.auditlogging : 0;
}

PolicySetObj* policySet(baRequestCtx* ctx) {
  return ctx != nullptr && ctx->sess != nullptr ? ctx->sess->policySet : nullptr;
}

// A copy of the request's file spec naming the object.
fileSpec* workSpec(backupSpec* request, const qsChar* name) {
  // The caller owns the copy and frees it with fmDeleteFileSpec; a null name leaves the request's
  // own ll in place. Null comes back for a request without a file spec as well as for a failed
  // copy, and the compare functions turn both into RC_NO_MEMORY.
  if (request == nullptr || request->fileSpecP == nullptr) return nullptr;
  fileSpec* w = fmFileSpecDup(request->fileSpecP);
  if (w == nullptr) return nullptr;
  if (name != nullptr && fmSetLl(w, name) != RC_OK) {
    fmDeleteFileSpec(w);
    return nullptr;
  }
  return w;
}

// A problem code reported and counted: 0 to go on, or the status answer.
int reportProblem(baRequestCtx* ctx, fileSpec* spec, const Attrib* attrib, int rc) {
  // The failure is counted whatever the answer is, so an object whose report brings a stop is
  // still among the failed ones.
  const int answer = baReportObject(ctx, BA_CB_OBJECT_FAILED, spec, attrib, rc);
  baCountFailure(ctx);
  return answer == RC_GO_ON ? RC_OK : answer;
}

void audit(fileSpec* spec, unsigned msg) {
  qsChar* text = nullptr;
  nlMessageW(&text, msg, spec->fs, spec->hl, spec->ll);
  if (text != nullptr) nlAuditLogWriteW(text);
  nlFreeW(text);
}

uint32_t gracePeriodClass(PolicySetObj* ps) {
  psPolicySetData* d = ps != nullptr ? ps->policySetData(ps, nullptr) : nullptr;
  return d != nullptr ? d->graceClassNumber : 0;
}

// The class an object without a backup copy group is rebound to: the
// default class when it has one, else the grace-period class.
uint32_t rebindClass(PolicySetObj* ps, bool* grace) {
  // With no policy set there is no default class, so grace becomes true and the class number is 0.
  psMgmtClass* def = ps != nullptr ? psDefaultClass(ps) : nullptr;
  *grace = def == nullptr || def->backupCG == nullptr;
  return *grace ? gracePeriodClass(ps) : def->number;
}

bool isDirectory(const Attrib* a) { return (a->type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR; }

// Matches without recursion by remembering just the latest '*' and the name position it was tried
// from. Pattern "*ab" on "aab": 'a' fits, 'b' fails on the second 'a', so the pattern goes back to
// just after the star and the name to its second character, where "ab" fits and the result is 1.
// There is no escape: a '*' in the pattern is a wildcard even where the name holds a real one.
int matchWild(const qsChar* p, const qsChar* s, int cs) {
  const qsChar* star = nullptr;
  const qsChar* resume = nullptr;
  while (*s != 0) {
    if (*p == u'*') {
      star = p++;
      resume = s;
    } else if (*p == u'?' || (*p != 0 && (cs ? *p == *s : CharToUpper(*p) == CharToUpper(*s)))) {
      ++p;
      ++s;
    } else if (star != nullptr) {
      // Each failed try lets the star swallow one more character, so resume moves steadily forward
      // and the loop ends.
      p = star + 1;
      s = ++resume;
    } else {
      return 0;
    }
  }
  while (*p == u'*') ++p;
  // Trailing stars match nothing at all; other pattern text left over means the name was too
  // short. An empty pattern thus fits just an empty name.
  return *p == 0 ? 1 : 0;
}

// A request for the entire file space takes names without looking at the pattern.
bool matched(baRequestCtx* ctx, backupSpec* request, const qsChar* name, int cs) {
  return request->isEntireFilespace != 0 || baMatchFilePattern(name, ctx, cs) == 1;
}

int send(baRequestCtx* ctx, int32_t type, backupSpec* request, Attrib* attrib, fileSpec* spec) {
  // An item the list answers with RC_SKIPPED counts as success, so that one skipped object does
  // not end the walk.
  const int rc = tlInsert(ctx->list, type, request, attrib, spec);
  return rc == RC_SKIPPED ? RC_OK : rc;
}

// The expiry of everything beneath a gone directory, entry by entry.
struct ExpireWalk {
  // Handed to dtWalkDir as its user pointer; it lives on CompareIncr's stack and is valid just for
  // the length of that walk.
  baRequestCtx* ctx;
  backupSpec* request;
};
int expireEach(void* user, void*, Attrib* attrib, fileSpec* spec) {
  auto* w = static_cast<ExpireWalk*>(user);
  // With filesInTreeState at 1 a directory is queued like a file. Otherwise its files are first
  // asked from the server, since expiring the directory entry alone would not queue them.
  if (w->request->filesInTreeState == 1 || !isDirectory(attrib))
    return baQueueExpire(w->ctx, w->request, attrib, spec);
  return baExpireDirByQuery(w->ctx, w->request, attrib, spec);
}

}  // namespace

int baReportObject(baRequestCtx* ctx, int code, fileSpec* spec, const Attrib* attrib, int rc) {
  TBTxn item{};
  item.objName = spec;
  // Without a record the attributes are initialised from the spec, so the callback still receives
  // a filled item. The item is a local: its objName points at the caller's spec and is good just
  // during the call.
  if (attrib != nullptr) item.attrib = *attrib;
  else fioInitAttrib(spec, &item.attrib);
  item.rc = rc;
  item.auditValue = auditLevel();
  // No request record in the bytes-sent field: the caller counts the
  // failure itself (baCountFailure), the callback does not count it again.
  return baReport(ctx, code, &item);
}

void baCountFailure(baRequestCtx* ctx) {
  if (ctx != nullptr) tlCountError(ctx->list);
}

uint32_t baDaysSinceBackup(const Attrib* serverAttrib, const qsDate* serverDate) {
  // Both dates come from the server side in this code, so the local clock does not enter the
  // count. A missing argument gives 0 days, which holds a backup back under a frequency of 1 or
  // more.
  if (serverAttrib == nullptr || serverDate == nullptr) return 0;
  return qsDateDiffDays(serverDate, &serverAttrib->backupDate);
}

void baBindDirectory(PolicySetObj* ps, fileSpec* spec, Attrib* attrib, int kind) {
  // The binding works on a temporary entry filled from the record, and its result is then copied
  // back. A system object is bound by its full name and type, another directory through the
  // copy-group binding.
  pbBindEntry e{};
  e.fsType = attrib->fs;
  e.attr.size = attrib->fileSize;
  e.attr.attrFlags = attrib->type;
  if (spec->systemObjectType != 0)
    pbFileBind(ps, fmGetAccessFullName(spec), &e, kind, static_cast<uint32_t>(spec->systemObjectType), 0);
  else
    pbBindCopyGroup(ps, &e, kind);
  attrib->mcEntry = e.attr.mc;
  attrib->mcNum = e.attr.mcNum;
  attrib->cgNum = e.attr.cgNum;
  // The old state bits are cleared before the new ones are set: OR alone would mix the states of
  // two bindings. The remaining flags stay as they were.
  attrib->attrFlags = (attrib->attrFlags & ~uint32_t{PB_STATE_MASK}) | pbState(e.state);
}

int baProblemRc(uint16_t type) {
  // The masked bits are compared as one value, not as separate flags; a nonzero value not listed
  // here becomes RC_UNWRITABLE_DATA.
  switch (type & BA_PROBLEM_MASK) {
    case 0: return RC_OK;
    case BA_PROBLEM_TOO_LONG: return RC_NAME_TOO_LONG;
    case BA_PROBLEM_INVALID: return RC_INVALID_NAME;
    case BA_PROBLEM_UNREADABLE: return RC_UNREADABLE_DATA;
    default: return RC_UNWRITABLE_DATA;
  }
}

int baMatchFilePattern(const qsChar* name, baRequestCtx* ctx, int caseSensitive) {
  if (ctx == nullptr || ctx->fnPattern == nullptr || name == nullptr) return 1;
  // A missing pattern matches everything. With one, the leading delimiter is dropped from
  // whichever side alone has it: name "\a.txt" against "*.txt" is compared as "a.txt", and pattern
  // "\*.txt" against "a.txt" as "*.txt".
  const qsChar* n = name;
  const qsChar* p = ctx->fnPattern;
  // Names carry their leading delimiter; a pattern may or may not.
  if (*n == u'\\' && *p != u'\\') ++n;
  if (*p == u'\\' && *n != u'\\') ++p;
  return matchWild(p, n, caseSensitive);
}

int baQueueForBackup(fileSpec* spec, backupSpec* request, Attrib* attrib, baRequestCtx* ctx) {
  // Class and kind bits together choose the transaction item; kind matters just for the plain
  // class.
  const uint16_t cls = attrib->type & BA_CLASS_MASK;
  const uint16_t kind = attrib->type & ATTRIB_KIND_MASK;
  int32_t type = 0;
  fileSpec* use = spec;
  if (cls == BA_CLASS_PLAIN && (kind == 1 || kind == 4)) {
    type = TXN_BACKUP_FILE;
    // The request's own spec stands in for a null one here alone; the other item types pass spec
    // on as given.
    if (use == nullptr) use = request->fileSpecP;
  } else if (cls == BA_CLASS_PLAIN && kind == ATTRIB_KIND_DIR) {
    type = TXN_BACKUP_DIR;
  } else if (cls == BA_CLASS_16) {
    type = TXN_BACKUP_OTHER;
  } else if (cls == BA_CLASS_24 || cls == BA_CLASS_32) {
    type = TXN_BACKUP_DIR;
  } else if (cls == BA_CLASS_40) {
    type = TXN_BACKUP_OTHER_28;
  } else {
    TRACEW(TR_INCR, u"baQueueForBackup(): type 0x%x of %s%s is not backed up\n",
           static_cast<unsigned>(attrib->type), use != nullptr ? use->hl : u"",
           use != nullptr ? use->ll : u"");
    // RC_GO_ON says that nothing was queued for this type. The callers turn it into RC_OK, so such
    // an object is no error to them.
    return RC_GO_ON;
  }
  return send(ctx, type, request, attrib, use);
}

int baQueueExpire(baRequestCtx* ctx, backupSpec* request, Attrib* serverAttrib, fileSpec* spec) {
  // Class number 0 means there is nothing to expire for this record, and the call succeeds without
  // queuing.
  if (serverAttrib == nullptr || serverAttrib->mcNum == 0) return RC_OK;
  if (backupCG(serverAttrib) == nullptr) {
    PolicySetObj* ps = policySet(ctx);
    psMgmtClass* mc = nullptr;
    // A directory prefers the DIRMC class and falls back to the default class just when none is
    // set. If the class so chosen has no backup copy group either, the grace-period class is used.
    if (isDirectory(serverAttrib) && ps != nullptr) {
      psClassOption* dirmc = ps->getClassOption(ps, PS_MC_DIRMC);
      mc = dirmc != nullptr ? dirmc->mc : nullptr;
    }
    if (mc == nullptr && ps != nullptr) mc = psDefaultClass(ps);
    const uint32_t number =
        mc != nullptr && mc->backupCG != nullptr ? mc->number : gracePeriodClass(ps);
    // The rebinding must stand on the list ahead of the expiry, so that the object has a class
    // with a copy group when it is expired; if it cannot be queued, the expiry is not queued
    // either.
    if (const int rc = tlInsertUpdate(ctx->list, spec, serverAttrib, number); rc != RC_OK)
      return rc;
  }
  return send(ctx, TXN_EXPIRE, request, serverAttrib, spec);
}

// Asks the server for the active files directly in one directory, queues their expiry and then
// that of the directory. The answers are gathered first and queued after the query has ended, so a
// stopped or failed query queues nothing.
int baExpireDirByQuery(baRequestCtx* ctx, backupSpec* request, Attrib* serverAttrib,
                       fileSpec* spec) {
  Sess* sess = ctx->sess;
  if (sess == nullptr || spec == nullptr) return RC_INVALID_PARM;
  // The directory's own hl and ll joined become the hl of its files: "\a" and "\b" give "\a\b".
  // The view keeps a pointer into this string, which must therefore outlive the query.
  const std::u16string dir = std::u16string(spec->hl) + spec->ll;
  const qsChar* owner = sessGetString(sess, sessAttrId::owner);
  cuNameSpec view;
  view.fsID = spec->fsID;
  view.hl = dir.c_str();
  view.ll = u"\\*";
  view.dirDelim = u'\\';
  view.groupFlag = spec->groupFlag;  // a UTF-8 file space's names go and come tagged
  view.bIsFSCaseSensitive = spec->bIsFSCaseSensitive;
  struct File {
    std::u16string ll;
    Attrib attrib;
  };
  std::vector<File> files;
  int rc = cuBeginTxn(sess);
  if (rc == RC_OK)
    rc = cuBackQry(sess, nullptr, &view, 1, 0, 0, owner != nullptr && owner[0] != 0 ? owner : u"*",
                   1, 1, nullptr, 0);
  std::vector<qsChar> hl(CU_QRY_HL_CHARS), ll(CU_QRY_LL_CHARS);
  int answers = 0;
  int stop = RC_OK;
  while (rc == RC_OK) {
    uint32_t fsID = 0;
    Attrib a{};
    ServerAttrib info{};
    rc = fioGetBackQryResp(sess, &fsID, hl.data(), ll.data(), &a, nullptr, &info, spec->groupFlag,
                           &view.bIsFSCaseSensitive,
                           nullptr, 0, nullptr, nullptr, nullptr);
    // The groups buffer is released for each answer before the return code is looked at, so the
    // last, unsuccessful read does not leak one.
    if (info.groups != nullptr) MEM_FREE(info.groups);
    if (rc != RC_OK) break;
    // Leaving at once would leave unread answers of this query on the session, where a later
    // request would meet them.
    if (stop != RC_OK) continue;  // drain the rest
    // The count is taken before it is raised, so the check falls on answers 1, 101, 201 and so on.
    if (answers++ % kQueryCheckEvery == 0) {
      const int answer = baReport(ctx, BCB_TIMER, nullptr);
      if (answer != RC_GO_ON) {
        stop = answer;
        continue;
      }
    }
    // Answers from another path than this very directory are dropped.
    if (StrCmp(hl.data(), dir.c_str()) == 0) files.push_back({ll.data(), a});
  }
  // A stop answer takes precedence over however the query itself ended.
  if (stop != RC_OK) return stop;
  // RC_NOT_FOUND is a good end too: an empty directory still has its own record to expire.
  if (rc != RC_FINISHED && rc != RC_NOT_FOUND && rc != RC_OK) return rc;
  fileSpec* f = fmFileSpecDup(spec);
  if (f == nullptr) return RC_NO_MEMORY;
  rc = fmSetHl(f, dir.c_str());
  for (File& e : files) {
    // One rc runs through the steps, so a failed fmSetHl above keeps the whole list from being
    // queued under the wrong path.
    if (rc == RC_OK) rc = fmSetLl(f, e.ll.c_str());
    if (rc == RC_OK) rc = baQueueExpire(ctx, request, &e.attrib, f);
    if (rc != RC_OK) break;
  }
  fmDeleteFileSpec(f);
  if (rc != RC_OK) return rc;
  // The directory goes last, and just when its files were queued without error.
  return baQueueExpire(ctx, request, serverAttrib, spec);
}

// One step of a merge of two listings: the smaller name is handled alone, equal names together.
// Client "c" against server "b" means "b" is gone; client "a" against server "b" means "a" is new.
// This holds just when both listings are sorted as the comparison here sorts, with the same case
// rule; otherwise existing objects would be taken for gone and expired.
int CompareIncr(Attrib* clientAttrib, const qsChar* serverName, baRequestCtx* ctx,
                backupSpec* request, const qsChar* clientName, Attrib* serverAttrib,
                int caseSensitive, int listingKind, int* side, uint32_t serverIdHi,
                uint32_t serverIdLo) {
  const int cs = caseSensitive ? 1 : 0;
  fileSpec* work = workSpec(request, nullptr);
  // On this return *side has not been set, so the caller must look at the return code first.
  if (work == nullptr) return RC_NO_MEMORY;
  // 1. Alternate names.
  if ((work->nameMode == 2 || work->nameMode == 4) && baTree(ctx) != nullptr) {
    if (const qsChar* current = dtGetCurrentName(baTree(ctx)); current != nullptr)
      fmSetAltHl(work, current);
  }
  // 2.
  if (serverAttrib != nullptr && serverAttrib->os == 18 && serverAttrib->fs == 255 &&
      serverAttrib->client != 2) {
    // The record is reported and nothing more: the comparison goes on with it as it is.
    TRACEW(TR_INCR, u"CompareIncr(): invalid fsType in serverAttrP for %s%s%s\n", work->fs,
           work->hl, serverName != nullptr ? serverName : u"");
    if (reportedFsBasicType(work->fsBasicType))
      trNlLogPrintf(__FILE__, __LINE__, TR_INCR, MSG_BA_BAD_FS_TYPE, work->fs, work->hl,
                    serverName != nullptr ? serverName : u"");
  }
  // 3. Which side.
  int order;
  // A missing name on one side settles the order without a comparison.
  if (serverName == nullptr) order = -1;
  else if (clientName == nullptr) order = 1;
  else order = cs ? StrCmp(clientName, serverName) : StriCmp(clientName, serverName);
  // With the disk cache, a smaller server name is no proof that the object is gone. Client "c"
  // against server "b" gives 1, which becomes -1: "c" is handled as new and "b" is not expired.
  if (order > 0 && request->useDiskCache != 0) order = -1;

  int rc = RC_OK;
  bool queued = false;
  // A local record the directory read left without its extended
  // attributes: the server's record of the same object stands for them
  // when nothing has changed since it was made, else the object is read.
  if (order <= 0 && clientAttrib != nullptr && clientAttrib->pending != 0) {
    // The name has to be in the work spec before the read, which finds the object by it.
    if (fmSetLl(work, clientName) != RC_OK) {
      fmDeleteFileSpec(work);
      return RC_NO_MEMORY;
    }
    // The server's record is offered just for equal names; for a new object it would belong to
    // something else. A failed read is traced and does not end the comparison.
    if (const int read = fioCompleteAttrib(work, order == 0 ? serverAttrib : nullptr, clientAttrib);
        read != RC_OK)
      TRACEW(TR_INCR, u"CompareIncr(): %s%s read again: rc %d\n", work->hl, clientName, read);
  }
  if (order > 0) {
    // 4. The local object is gone.
    const bool match = matched(ctx, request, serverName, cs);
    rc = fmSetLl(work, serverName);
    // What the tree holds beneath the directory is expired before the directory, and whether or
    // not the directory's own name fits the pattern. Name mode 4 directories skip this and are
    // queued like files.
    if (rc == RC_OK && listingKind == BA_LIST_DIRS && work->nameMode != 4) {
      if (baTree(ctx) != nullptr) {
        ExpireWalk w{ctx, request};
        rc = dtWalkDir(baTree(ctx), work, expireEach, &w, nullptr);
      }
      // Same choice as in expireEach, here for the top directory itself.
      if (rc == RC_OK && match)
        rc = request->filesInTreeState == 1 ? baQueueExpire(ctx, request, serverAttrib, work)
                                            : baExpireDirByQuery(ctx, request, serverAttrib, work);
    } else if (rc == RC_OK && match) {
      rc = baQueueExpire(ctx, request, serverAttrib, work);
    }
    *side = BA_SIDE_SERVER;
    queued = match;
  } else if (order < 0) {
    // 5. A new object.
    *side = BA_SIDE_CLIENT;
    rc = fmSetLl(work, clientName);
    if (rc == RC_OK) {
      // The recall trigger runs before the pattern is tested, so it also sees objects that are
      // then not sent.
      psVarnikCmpIncTriggerRecall(clientAttrib, request->requestType);
      if (matched(ctx, request, clientName, cs)) {
        // An object with a problem code is reported instead of queued; this includes a name too
        // long, which the branch for existing objects lets through.
        if (const int problem = baProblemRc(clientAttrib->type); problem != RC_OK) {
          rc = reportProblem(ctx, work, clientAttrib, problem);
        } else if (request->jnlAttribChange != 0) {
          // Only its attributes changed (the journal says): no data goes.
          rc = send(ctx, TXN_ATTRIB_UPDATE, request, clientAttrib, work);
          queued = true;
        } else if (!psVarnikSkipMigratedFile(clientAttrib, options())) {
          rc = baQueueForBackup(work, request, clientAttrib, ctx);
          if (rc == RC_GO_ON) rc = RC_OK;
          queued = true;
        }
      }
    }
  } else if (clientAttrib == nullptr) {
    // Without local attributes nothing can be compared: nothing is sent or expired, and both names
    // count as dealt with.
    TRACEW(TR_INCR, u"CompareIncr(): no client attributes for %s%s\n", work->hl, clientName);
    *side = BA_SIDE_BOTH;
  } else {
    // 6. Both exist.
    *side = BA_SIDE_BOTH;
    rc = fmSetLl(work, clientName);
    const uint16_t problem = clientAttrib->type & BA_PROBLEM_MASK;
    const psBackupCG* cg = backupCG(clientAttrib);
    bool failed = false;
    bool skipStub = false;
    // A name that could not be set leaves rc as it is; the empty branch skips the comparison, and
    // the later steps test rc.
    if (rc != RC_OK) {
    } else if (problem != 0 && problem != BA_PROBLEM_TOO_LONG) {
      rc = reportProblem(ctx, work, clientAttrib, baProblemRc(clientAttrib->type));
      failed = true;
    } else if (cg == nullptr) {
      // Without a copy group there is no backup to make, just a rebinding of what the server
      // holds. Server class number 0 leaves nothing to rebind.
      if (serverAttrib->mcNum != 0) {
        bool grace = false;
        const uint32_t mc = rebindClass(policySet(ctx), &grace);
        TRACE(TR_INCR, grace ? "The Default MC has no copy group! Rebind to Grace period MC.\n"
                             : "No backup copy group. Rebind to the Default MC.\n");
        rc = tlInsertUpdate(ctx->list, work, clientAttrib, mc);
        queued = true;
      }
    } else {
      const bool match = matched(ctx, request, clientName, cs);
      int contentChanged = 0;
      // The verdict v starts from the attributes, and the steps below may change it before it is
      // used. Their order matters: a verdict turned into ATTRIBS_BACKUP is no longer seen as a
      // mere attribute update.
      int v = fioCmpAttribs(serverAttrib, clientAttrib, &contentChanged);
      if (v == ATTRIBS_ACL_INCOMPAT) {
        // The two ACL forms cannot be compared directly, so the legacy form is fetched and the
        // comparison made once more.
        fioGetLegacyAcl(work, clientAttrib);
        v = fioCmpAttribs(serverAttrib, clientAttrib, &contentChanged);
      }
      if (alwaysBackupNameType(work->nameType)) v = ATTRIBS_BACKUP;
      if (v == ATTRIBS_UPDATE &&
          (request->requestType == BA_REQ_INCR_NO_JOURNAL || TF_DISABLEATTRIBUPDATE.set != 0))
        v = ATTRIBS_BACKUP;
      // Without case sensitivity "Readme" and "README" met as the same object above, but the
      // server still holds the old spelling, so the object is sent anew.
      if (!cs && StrCmp(clientName, serverName) != 0) {
        TRACEW(TR_INCR, u"File names don't compare!, client='%s', server='%s'\n", clientName,
               serverName);
        v = ATTRIBS_BACKUP;
      }
      skipStub = psVarnikSkipMigratedFile(clientAttrib, options());
      // The recall check gets the verdict by pointer and may change it, so it must run before the
      // decision below; it is left out for a migrated file that is skipped anyway.
      if (!skipStub)
        psVarnikCmpIncRecallCheck(&v, contentChanged, clientAttrib, serverAttrib, ctx->sess,
                                  request->requestType);
      qsDate serverDate{};
      if (ctx->sess != nullptr) sessGetDate(ctx->sess, sessAttrId::serverDateTime, &serverDate);
      const uint32_t days = baDaysSinceBackup(serverAttrib, &serverDate);
      const uint32_t frequency = cg->frequency;
      const bool absolute = cg->mode == BA_MODE_ABSOLUTE;
      // The frequency rules over the verdict. With frequency 7 a changed object backed up 3 days
      // ago waits, and at 7 days it goes. Absolute mode and the full-incremental test flag also
      // send an unchanged object, but they too wait for the frequency.
      if (days >= frequency && (v == ATTRIBS_BACKUP || absolute || TF_FULLINCR.set != 0) && match &&
          !skipStub) {
        if (work->nameMode == 4) fmSwapAltNames(work);
        rc = baQueueForBackup(work, request, clientAttrib, ctx);
        if (rc == RC_GO_ON) rc = RC_OK;
        queued = true;
      } else {
        // An attribute update waits for the frequency as well, yet it may go for a migrated file
        // whose data is skipped.
        if (v == ATTRIBS_UPDATE && match && days >= frequency) {
          rc = send(ctx, TXN_ATTRIB_UPDATE, request, clientAttrib, work);
          queued = true;
        }
        if (days < frequency && (v != ATTRIBS_EQUAL || absolute))
          TRACEW(TR_INCR, u"CompareIncr(): skip %s due to frequency %d > days since last incremental %d\n",
                 clientName, static_cast<int>(frequency), static_cast<int>(days));
      }
      // j. Same data, another class: a rebinding.
      if (rc == RC_OK && !queued && !failed && request->requestType != BA_REQ_INCR_NO_JOURNAL &&
          match && clientAttrib->mcNum != serverAttrib->mcNum) {
        // Reached just when nothing else was queued for the object. The frequency does not hold a
        // rebinding back: with 3 days of 7 passed it still goes.
        rc = tlInsertUpdate(ctx->list, work, clientAttrib, clientAttrib->mcNum);
        queued = true;
      }
      if (request->resetArchiveAttr != 0) fioResetArchiveAttribute(clientAttrib, work);
    }
    if (rc == RC_OK && !queued && !failed) {
      // An object held back by the frequency is audited as unchanged too, since all that counts
      // here is that nothing was queued.
      if (skipStub) {
        TRACEW(TR_INCR, u"VARNIK - CompareIncr: Skipped backup of migrated file: fs %s, hl %s, ll %s\n",
               work->fs, work->hl, work->ll);
        if (auditLevel() >= 1) audit(work, MSG_BA_AUDIT_SKIPPED);
      } else if (auditLevel() >= 4) {
        audit(work, MSG_BA_AUDIT_UNCHANGED);
      }
    }
  }
  // 7. Group members keep their server version.
  if (rc == RC_OK && request->requestType == BA_REQ_INCR_NO_JOURNAL && order == 0 && !queued &&
      clientAttrib != nullptr) {
    // Queues the server's existing object id for the group, so no data is sent. The file-space
    // name is put in front of the path for the report: "X" and "\a" give "X\a". Changing hl is
    // harmless to the request because work is a copy.
    const qsChar* fsName = work->groupFsName != nullptr && work->groupFsName[0] != 0
                               ? work->groupFsName
                               : work->fs;
    const std::u16string hl = std::u16string(fsName) + work->hl;
    rc = fmSetHl(work, hl.c_str());
    if (rc == RC_OK)
      rc = tlQueueObjectId(ctx->list, serverIdHi, serverIdLo, work->groupIdHi, work->groupIdLo);
    if (rc == RC_OK) {
      const int answer = baReportObject(ctx, BCB_ASSIGN, work, clientAttrib, RC_OK);
      if (answer != RC_GO_ON) rc = answer;
    }
  } else if (request->requestType == BA_REQ_INCR_NO_JOURNAL && order > 0) {
    TRACEW(TR_GROUPS, u"CompareIncr(): %s%s is on the server only\n", work->hl, work->ll);
  }
  if (queued && rc == RC_OK) TRACEW(TR_INCR, u"CompareIncr sent %s%s\n", work->hl, work->ll);
  fmDeleteFileSpec(work);
  return rc;
}

int ComparePartIncr(const qsDate* lastIncrDate, int* side, baRequestCtx* ctx, backupSpec* request,
                    const qsChar* clientName, Attrib* clientAttrib, int caseSensitive) {
  *side = BA_SIDE_CLIENT;
  // There is no server record here, so nothing can be expired or rebound by this comparison.
  fileSpec* work = workSpec(request, clientName);
  if (work == nullptr) return RC_NO_MEMORY;
  int rc = RC_OK;
  // Problems are looked at before the pattern, so an object outside the pattern is reported too.
  // One without a backup copy group is passed over silently.
  if (const int problem = baProblemRc(clientAttrib->type); problem != RC_OK) {
    rc = reportProblem(ctx, work, clientAttrib, problem);
  } else if (backupCG(clientAttrib) != nullptr && matched(ctx, request, clientName, caseSensitive)) {
    if (psVarnikSkipMigratedPartInc(clientAttrib)) {
      TRACEW(TR_INCR, u"VARNIK - ComparePartIncr: Skipped backup of migrated file: fs %s, hl %s, ll %s\n",
             work->fs, work->hl, work->ll);
      if (auditLevel() >= 1) audit(work, MSG_BA_AUDIT_SKIPPED);
    } else {
      bool go = backupCG(clientAttrib)->mode == BA_MODE_ABSOLUTE;
      if (!go) {
        qsDate written{};
        fioGetAttribDate(clientAttrib, &written, ATTRIB_DATE_WRITE, 1);
        // The write date must be strictly later: with a last incremental at 10:00:00, a file
        // written at 10:00:00 is skipped and one of 10:00:01 is sent. Without a last date
        // everything goes.
        go = lastIncrDate == nullptr || qsDateCompare(&written, lastIncrDate) > 0;
        if (TR_ON(TR_INCR)) {
          char a[32], b[32];
          auto show = [](const qsDate* d, char* out) {
            std::snprintf(out, 32, "%04u-%02u-%02u %02u:%02u:%02u",
                          d != nullptr ? qsDateYear(d) : 0u, d != nullptr ? d->mon : 0u,
                          d != nullptr ? d->day : 0u, d != nullptr ? d->hour : 0u,
                          d != nullptr ? d->min : 0u, d != nullptr ? d->sec : 0u);
          };
          show(lastIncrDate, a);
          show(&written, b);
          TRACEW(TR_INCR, u"Compare last incr %hs vs. date of %s%s %hs%s", a, work->hl, work->ll, b,
                 go ? u" = send\n" : u" = skip\n");
        }
      }
      if (go) {
        rc = baQueueForBackup(work, request, clientAttrib, ctx);
        if (rc == RC_GO_ON) rc = RC_OK;
      }
    }
  }
  fmDeleteFileSpec(work);
  return rc;
}

int CompareSel(int* side, baRequestCtx* ctx, Attrib* clientAttrib, backupSpec* request,
               const qsChar* clientName, int caseSensitive) {
  *side = BA_SIDE_CLIENT;
  fileSpec* work = workSpec(request, clientName);
  if (work == nullptr) return RC_NO_MEMORY;
  int rc = RC_OK;
  const uint16_t type = clientAttrib->type;
  const uint16_t cls = type & BA_CLASS_MASK;
  const uint16_t kind = type & ATTRIB_KIND_MASK;
  const int problem = baProblemRc(type);
  // The pattern comes first, so apart from names too long, an object outside it is passed over
  // even with a problem code.
  if (!matched(ctx, request, clientName, caseSensitive)) {
    // A name too long may have been cut before the pattern saw it: it is
    // reported, and the walk goes on with the next object.
    if ((type & BA_PROBLEM_MASK) == BA_PROBLEM_TOO_LONG)
      rc = reportProblem(ctx, work, clientAttrib, RC_NAME_TOO_LONG);
  } else if ((cls == BA_CLASS_PLAIN || cls == BA_CLASS_16 || cls == BA_CLASS_40) && kind != 6 &&
             (type & BA_TYPE_BIT7) == 0 && problem == RC_OK) {
    // Set as soon as one object qualifies, before it is known whether it is queued or skipped as
    // migrated.
    request->requestEndMark = 1;
    const bool withDescr = request->useArchDescription != 0;
    switch (request->requestType) {
      case BA_REQ_SELECTIVE: case BA_REQ_SELECTIVE_31: case BA_REQ_SELECTIVE_33:
      case BA_REQ_SNAPDIFF:
        // Just plain objects that are not directories are tested for migration; the others go
        // straight to the queue.
        if (cls == BA_CLASS_PLAIN && kind != ATTRIB_KIND_DIR &&
            psVarnikSkipMigratedFile(clientAttrib, options()))
          break;
        rc = baQueueForBackup(work, request, clientAttrib, ctx);
        if (rc == RC_GO_ON) rc = RC_OK;
        break;
      case BA_REQ_ARCHIVE: {
        int32_t item;
        // A directory gets the same item with or without a description; for other objects the
        // description chooses between two items. A plain file with one becomes
        // TXN_ARCHIVE_DESCR_FILE.
        if (kind == ATTRIB_KIND_DIR) item = TXN_ARCHIVE_DIR;
        else if (cls == BA_CLASS_16) item = withDescr ? TXN_ARCHIVE_OTHER_DESCR : TXN_ARCHIVE_OTHER;
        else item = withDescr ? TXN_ARCHIVE_DESCR_FILE : TXN_ARCHIVE_FILE;
        rc = tlInsertArchive(ctx->list, item, request, clientAttrib, nullptr, 0,
                             request->archDescription, work);
        break;
      }
      default:
        break;
    }
  } else if (cls == BA_CLASS_48) {
    // This class is tested before the problem code, so a looped link is reported as such even when
    // it carries another problem.
    rc = reportProblem(ctx, work, clientAttrib, RC_LOOPED_SYM_LINK);
  } else if (problem != RC_OK) {
    rc = reportProblem(ctx, work, clientAttrib, problem);
  }
  if (rc != RC_OK) TRACEW(TR_INCR, u"CompareSel(): %s%s: rc %d\n", work->hl, work->ll, rc);
  fmDeleteFileSpec(work);
  return rc;
}

int CompareFile(int* changed, const hlServerList* serverList, baRequestCtx* ctx, fileSpec* spec,
                uint32_t groupIdHi, uint32_t groupIdLo, Attrib* clientAttrib) {
  *changed = 0;
  // *changed has been set to 0 already, so a failed call reads as unchanged; the return code has
  // to be checked as well.
  if (ctx == nullptr || spec == nullptr || clientAttrib == nullptr) return RC_INVALID_PARM;
  if (const int rc = sessLock(ctx->sess, GETLOCK); rc != RC_OK) {
    TRACE(TR_INCR, "CompareFile(): sessLock(getLock) failed %d\n", rc);
    return rc;
  }
  fileSpec* work = fmFileSpecDup(spec);
  if (work == nullptr) {
    // The session lock is held from here to the end of the function, so each way out after taking
    // it has to give it back.
    sessLock(ctx->sess, FREELOCK);
    return RC_NO_MEMORY;
  }
  Attrib server{};
  ServerAttrib info{};
  // The group id is used just by the lookup in the given list; the direct query, made under the
  // test flag, does not take it.
  int rc = TF_DISABLEGETSERVERLIST.set != 0
               ? hlQryOneObject(ctx->sess, HL_KIND_BACKUP, work, HL_STATE_ACTIVE, nullptr, u"*", 1,
                                &server, &info, nullptr, nullptr, HL_MODE_PLAIN)
               : hlFindOneGroupObjInServerList(work->hl, work->ll, groupIdLo, groupIdHi, &server,
                                               &info, serverList);
  if (info.groups != nullptr) MEM_FREE(info.groups);
  // An object the server does not know is new and so changed, which is no error. Another failure
  // is returned with *changed still 0.
  if (rc == RC_NOT_FOUND) {
    TRACEW(TR_INCR, u"CompareFile(): not found %s%s%s.\n", work->fs, work->hl, work->ll);
    *changed = 1;
    rc = RC_OK;
  } else if (rc == RC_OK) {
    const psBackupCG* cg = backupCG(clientAttrib);
    if (cg == nullptr) {
      TRACEW(TR_INCR, u"CompareFile(): OK, no copy group %s%s%s\n", work->fs, work->hl, work->ll);
    } else {
      int contentChanged = 0;
      int v = fioCmpAttribs(&server, clientAttrib, &contentChanged);
      if (v == ATTRIBS_ACL_INCOMPAT) {
        // Unlike in CompareIncr, a legacy ACL that cannot be read ends the comparison with its
        // code.
        rc = fioGetLegacyAcl(work, clientAttrib);
        if (rc != RC_OK) {
          TRACEW(TR_INCR, u"fioGetLegacyAcl() returned '%d' for file '%s'\n", rc, fmGetFullName(work));
          trNlLogPrintf(__FILE__, __LINE__, TR_INCR, MSG_FUNCTION_FAILED, "CompareFile",
                        "fioGetLegacyAcl() failed", rc, __FILE__, __LINE__);
        } else {
          v = fioCmpAttribs(&server, clientAttrib, &contentChanged);
        }
      }
      if (rc == RC_OK) {
        qsDate serverDate{};
        sessGetDate(ctx->sess, sessAttrId::serverDateTime, &serverDate);
        const uint32_t days = baDaysSinceBackup(&server, &serverDate);
        const bool absolute = cg->mode == BA_MODE_ABSOLUTE;
        // The frequency holds back just this first case: with frequency 7 and 3 days passed,
        // changed content alone is not reported. An attribute update or another management class,
        // tested next, counts at once.
        if (days >= cg->frequency && (v == ATTRIBS_BACKUP || absolute)) {
          *changed = 1;
          TRACEW(TR_INCR, u"CompareFile(): days since last backup or copymode=absolute caused file %s%s%s changed.\n",
                 work->fs, work->hl, work->ll);
        } else if (v == ATTRIBS_UPDATE) {
          *changed = 1;
          TRACEW(TR_INCR, u"CompareFile(): file attrib updated caused file %s%s%s changed.\n",
                 work->fs, work->hl, work->ll);
        } else if (clientAttrib->mcNum != server.mcNum) {
          *changed = 1;
          TRACEW(TR_INCR, u"CompareFile(): new management class caused file %s%s%s changed.\n",
                 work->fs, work->hl, work->ll);
        } else if (days >= cg->frequency || (v != ATTRIBS_BACKUP && !absolute)) {
          TRACEW(TR_INCR, u"CompareFile(): same attrib %s%s%s\n", work->fs, work->hl, work->ll);
        } else {
          TRACEW(TR_INCR, u"CompareFile(): skip %s%s%s due to frequency %d > days since last incremental %d\n",
                 work->fs, work->hl, work->ll, static_cast<int>(cg->frequency),
                 static_cast<int>(days));
        }
      }
    }
  }
  fmDeleteFileSpec(work);
  sessLock(ctx->sess, FREELOCK);
  return rc;
}

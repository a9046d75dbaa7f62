#include "backup/walk/inventory_load.h"

#include <new>
#include <string>
#include <vector>

#include "backup/control/backup_spec.h"
#include "backup/txn/txn_item.h"
#include "backup/txn/txn_list.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/request_rc.h"
#include "cache/btree/ba_cache.h"
#include "common/nls/msg_numbers.h"
#include "common/string/str_funcs.h"
#include "common/trace/instr.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_format.h"
#include "fileio/attrib/attrib_query.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "operation/inventory/dir_tree.h"
#include "operation/progress/tasklet_status.h"
#include "platform/thread_manager.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/signon/sc_check.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_txn.h"

namespace {

constexpr qsChar kDelimiter = u'\\';
// The status callback is asked at every this many answers.
constexpr int kCheckEvery = 100;
// The timer record's kind for an inventory load.
constexpr int32_t kTimerInventoryLoad = 18;
// Version states of the query.
constexpr uint8_t kStateActive = 1, kStateAll = 255;
// The ordering byte of the path queries.
constexpr uint8_t kOrdering = 2;
// The server's function: directory queries may name every owner.
constexpr int kFuncAllOwners = FUNC_ENHANCED_SIGNON;

bool cacheInUse(const backupSpec* r) {
  return r->useDiskCache != 0 && r->diskCacheP != nullptr && r->diskCacheP->cacheOpen();
}

bool hasWildcard(const std::u16string& s) {
  return s.find(u'*') != std::u16string::npos || s.find(u'?') != std::u16string::npos;
}

// One load: the request, its working spec and what the answers go into.
struct Load {
  baRequestCtx* ctx;
  backupSpec* request;
  int kind;
  fileSpec* work;  // a copy of the request's spec; names one answer at a time
  baCache* cache;  // null: the tree
  dirTree* tree;
  int cs;
  bool group;      // request type 32: members of the request's group only
  uint64_t groupId;
  std::u16string queryHl;  // of the path query, for the wildcard rule
  bool wildcardHl = false;
  int answers = 0;
};

// The answer named in the working spec and reported with the code (97).
int reportEntry(Load& l, const std::u16string& hl, const std::u16string& ll, const Attrib& a) {
  if (fmSetHl(l.work, hl.c_str()) != RC_OK || fmSetLl(l.work, ll.c_str()) != RC_OK)
    return RC_NO_MEMORY;
  TBTxn item{};
  item.objName = l.work;
  item.attrib = a;
  return baReport(l.ctx, BCB_CACHE_ADDED, &item);
}

// One answer into the cache or the tree: 0 goes on, anything else ends
// the load with it.
int take(Load& l, std::u16string hl, const std::u16string& ll, const Attrib& attrib,
         const ServerAttrib& info) {
  if (++l.answers % kCheckEvery == 0) {
    DccTimerRecord t{};
    t.kind = kTimerInventoryLoad;
    const int answer = baReport(l.ctx, BCB_TIMER, &t);
    if (answer != RC_GO_ON) return answer;
  }
  const uint32_t idHi = static_cast<uint32_t>(info.objId >> 32);
  const uint32_t idLo = static_cast<uint32_t>(info.objId);
  bool member = true;
  if (l.group) {
    // The answer's path within the group's file space.
    const std::u16string groupFs = cuText(l.work->groupFsName);
    if (!groupFs.empty() && hl.compare(0, groupFs.size(), groupFs) == 0) hl.erase(0, groupFs.size());
    member = false;
    for (uint16_t i = 0; i < info.groupCount && info.groups != nullptr; ++i)
      member = member || info.groups[i].id == l.groupId;
  }
  if (l.kind == BA_LOAD_FILES) {
    if (!member) return RC_OK;
    if (l.request->filesInTreeState == 2 && l.wildcardHl &&
        (l.cs ? StrCmp(hl.c_str(), l.queryHl.c_str()) : StriCmp(hl.c_str(), l.queryHl.c_str())) != 0)
      return RC_OK;
    TRACEW(TR_INCR, u"FillDirTree:'%s%s'\n", hl.c_str(), ll.c_str());
    if (l.cache == nullptr) {
      return dtAddFile(l.tree, hl.c_str(), ll.c_str(), &attrib, idHi, idLo) == RC_OK ? RC_OK
                                                                                    : RC_NO_MEMORY;
    }
  } else {
    if (l.work->tsaType == FM_TSA_NDS && ll.size() > 1 && ll.compare(1, std::u16string::npos, u".Schema") == 0)
      return RC_OK;
    TRACEW(TR_INCR, u"FillDirTree:'%s%s'\n", hl.c_str(), ll.c_str());
    if (l.cache == nullptr) {
      const int rc = dtAddDir(l.tree, (hl + ll).c_str(), &attrib, nullptr, idHi, idLo);
      return rc == RC_OK || rc == RC_DT_NODE_KEPT ? RC_OK : RC_NO_MEMORY;
    }
  }
  uint8_t image[attribfmt::kRecordBytes];
  baCacheEntryImage(attrib, image);
  const int rc = l.cache->baCacheAddEntry((hl + ll).c_str(), image, idHi, idLo, 0);
  if (rc != RC_OK) return rc;
  const int answer = reportEntry(l, hl, ll, attrib);
  return answer == RC_GO_ON ? RC_OK : answer;
}

// A query in a server transaction of its own, sent: 0, or the code that
// ended it.
int ask(Load& l, const qsChar* owner, bool whole, const std::u16string& hl, const std::u16string& ll) {
  Sess* sess = l.ctx->sess;
  const uint8_t objType = l.kind == BA_LOAD_FILES ? OBJ_TYPE_FILE : OBJ_TYPE_DIRECTORY;
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    trNlLogPrintf(__FILE__, __LINE__, TR_INCR, MSG_LOAD_BEGIN_FAILED, rc);
    return rc;
  }
  if (whole) {
    rc = cuBackActiveQry(sess, l.work->fsID, objType);
  } else {
    cuNameSpec view;
    fmGetNameSpec(l.work, &view);
    view.hl = hl.c_str();
    view.ll = ll.c_str();
    l.queryHl = hl;
    l.wildcardHl = hasWildcard(hl);
    rc = cuBackQry(sess, nullptr, &view, objType, 0, 0, owner, l.group ? kStateAll : kStateActive,
                   kOrdering, nullptr, 0);
  }
  if (rc != RC_OK) trNlLogPrintf(__FILE__, __LINE__, TR_INCR, MSG_LOAD_QUERY_FAILED, rc);
  return rc;
}

// Every answer of the query sent taken: 0, or the code that ended it (the
// replies read to their end first when an answer was refused).
int answers(Load& l) {
  Sess* sess = l.ctx->sess;
  int rc = RC_OK;
  std::vector<qsChar> ahl(CU_QRY_HL_CHARS), all(CU_QRY_LL_CHARS);
  ServerAttrib info{};
  int stop = RC_OK;
  for (;;) {
    uint32_t fsID = 0;
    Attrib attrib{};
    rc = fioGetBackQryResp(sess, &fsID, ahl.data(), all.data(), &attrib, nullptr, &info,
                           l.work->groupFlag, &l.cs,
                           nullptr, l.group ? 1 : 0, nullptr, nullptr, nullptr);
    if (rc != RC_OK) break;
    stop = take(l, ahl.data(), all.data(), attrib, info);
    if (stop != RC_OK) break;
  }
  cuClearServerAttrib(&info);
  if (stop != RC_OK) {
    // The rest of the list up to the server's end of the transaction.
    cuRecvUntilEndTxn(sess);
    return stop;
  }
  return rc == RC_FINISHED || rc == RC_NOT_FOUND ? RC_OK : rc;
}

// One query and every answer taken: 0, or the code that ended it.
int query(Load& l, const qsChar* owner, bool whole, const std::u16string& hl,
          const std::u16string& ll) {
  const int rc = ask(l, owner, whole, hl, ll);
  return rc != RC_OK ? rc : answers(l);
}

// The directories of the path, highest first: each queried and added.
int queryParents(Load& l, const qsChar* owner, const std::u16string& path) {
  for (size_t at = path.find(kDelimiter, 1); ; at = path.find(kDelimiter, at + 1)) {
    const std::u16string upTo = at == std::u16string::npos ? path : path.substr(0, at);
    const size_t cut = upTo.rfind(kDelimiter);
    if (cut != std::u16string::npos && cut + 1 < upTo.size()) {
      const int rc = query(l, owner, false, upTo.substr(0, cut), upTo.substr(cut));
      if (rc != RC_OK) return rc;
    }
    if (at == std::u16string::npos) return RC_OK;
  }
}

bool noOwner(const Load& l) {
  const qsChar* sessionOwner = sessGetString(l.ctx->sess, sessAttrId::owner);
  return sessionOwner == nullptr || sessionOwner[0] == 0;
}

const qsChar* ownerOf(const Load& l) {
  Sess* sess = l.ctx->sess;
  return noOwner(l) || (l.kind == BA_LOAD_DIRS && sessTestFuncMap(sess, kFuncAllOwners))
             ? u"*"
             : sessGetString(sess, sessAttrId::owner);
}

// Whether the load is the one query of a path (fill's second way).
bool pathQuery(const Load& l) {
  const backupSpec* r = l.request;
  return !(noOwner(l) && r->isEntireFilespace != 0 &&
           (r->filesInTreeState == 1 || l.cache != nullptr ||
            (r->filesInTreeState == 2 && l.kind == BA_LOAD_DIRS)));
}

int fill(Load& l) {
  backupSpec* r = l.request;
  const bool ownerless = noOwner(l);
  const qsChar* owner = ownerOf(l);
  std::u16string hl = cuText(l.work->hl);
  if (hl.size() == 1 && hl[0] == kDelimiter) hl.clear();
  std::u16string ll = cuText(l.work->ll);
  TRACE(TR_INCR, "FillDirTree: Building list with known %s...\n",
        l.kind == BA_LOAD_FILES ? "files" : "directories");
  int rc;
  if (ownerless && r->isEntireFilespace != 0 &&
      (r->filesInTreeState == 1 || l.cache != nullptr ||
       (r->filesInTreeState == 2 && l.kind == BA_LOAD_DIRS))) {
    rc = query(l, owner, true, hl, ll);
  } else {
    r->filesInTreeState = 2;
    if (r->isWildcarded != 0) ll = std::u16string(1, kDelimiter) + u"*";
    if (l.kind == BA_LOAD_DIRS && r->isSubdirsIncluded != 0) {
      // The path's own directories, those in it, and all below them.
      const std::u16string all = std::u16string(1, kDelimiter) + u"*";
      rc = queryParents(l, owner, hl);
      if (rc == RC_OK) rc = query(l, owner, false, hl, all);
      if (rc == RC_OK) rc = query(l, owner, false, hl + all, all);
    } else {
      rc = query(l, owner, false, hl, ll);
    }
  }
  if (rc == RC_OK && TR_ON(TR_INCR))
    trNlPrintf(__FILE__, __LINE__, MSG_LOAD_COUNT, l.answers,
               l.kind == BA_LOAD_FILES ? "file" : "sub-directory");
  return rc;
}

// The re-open's progress as the callback's codes (the waiting phase with
// the text of the time left); its answer.
int reopenProgress(Sess*, int phase, void* word, const qsChar* text) {
  static constexpr int kCodes[] = {BA_CB_REOPEN_1, BA_CB_REOPEN_2, BA_CB_REOPEN_3, BA_CB_REOPEN_4,
                                   BA_CB_REOPEN_5};
  if (phase < 1 || phase > 5) return RC_GO_ON;
  return baReport(static_cast<baRequestCtx*>(word), kCodes[phase - 1],
                  const_cast<qsChar*>(phase == REOPEN_PHASE_WAITING ? text : nullptr));
}

}  // namespace

// The failure reported against the request's file space (code 66), and
// counted as one of the request's.
void baReportFsFailure(baRequestCtx* ctx, backupSpec* request, int rc, bool count) {
  TBTxn item{};
  item.objName = request->fileSpecP;
  fioInitAttrib(request->fileSpecP, &item.attrib);
  item.rc = rc;
  baReport(ctx, BCB_FAILED, &item);
  if (count) tlCountError(ctx->list);
}

namespace {

// A load of the kind for the request, its working spec made: 0, or the
// code FillDirTree answers.
int makeLoad(baRequestCtx* ctx, int kind, backupSpec* request, Load* l) {
  if (ctx == nullptr || ctx->sess == nullptr || request == nullptr || request->fileSpecP == nullptr ||
      (kind != BA_LOAD_FILES && kind != BA_LOAD_DIRS))
    return RC_INVALID_PARM;
  l->ctx = ctx;
  l->request = request;
  l->kind = kind;
  l->cache = cacheInUse(request) ? request->diskCacheP : nullptr;
  l->tree = baTree(ctx);
  if (l->cache == nullptr && l->tree == nullptr) return RC_INVALID_PARM;
  l->work = fmFileSpecDup(request->fileSpecP);
  if (l->work == nullptr) return RC_NO_MEMORY;
  l->cs = fmGetbIsCaseSensitive(l->work) == 1 ? 1 : 0;
  l->group = request->requestType == BA_REQ_INCR_NO_JOURNAL;
  l->groupId = (uint64_t{l->work->groupIdHi} << 32) | l->work->groupIdLo;
  return RC_OK;
}

// A load that lost its connection (first < 0), tried again after the
// session is re-opened; then the disk cache's failures. baLoadInventory's
// answer.
int loadEnd(baRequestCtx* ctx, int kind, backupSpec* request, int first) {
  int rc = first;
  for (int tries = 0; rc < 0 && tries < BA_LOAD_REOPEN_TRIES && !thrdMgrStopRequested(); ++tries) {
    TRACE(TR_INCR, "baLoadInventory(): the session was lost (%d); reopening it\n", rc);
    const int reopened = scReopenSession(ctx->sess, reopenProgress, ctx);
    if (reopened != RC_OK) {
      rc = reopened == RC_SESS_REOPEN_FAILED ? first : reopened;
      break;
    }
    rc = FillDirTree(ctx, kind, request);
  }
  instrEnd(kind == BA_LOAD_DIRS ? INSTR_QUERY_SERVER_DIRS : INSTR_QUERY_SERVER_FILES);
  const bool cache = request->useDiskCache != 0 && request->diskCacheP != nullptr;
  if (rc == RC_BA_KEY_TOO_LONG && cache)
    rc = baRebuildDiskCache(ctx, request, kind == BA_LOAD_FILES ? 1 : 0);
  if (request->useDiskCache != 0 && request->diskCacheP != nullptr) {
    baReport(ctx, BCB_CACHE_LOAD_END, nullptr);
    if (rc == RC_BA_NO_SPACE || rc == RC_BA_CACHE_FAILED || rc == RC_BA_KEY_TOO_LONG) {
      baReportFsFailure(ctx, request, rc, true);
      tlSetFuncSpecRC(ctx->list, rc);
      tlAbort(ctx->list);
      return RC_GO_ON;
    }
  }
  return rc;
}

}  // namespace

struct baFilesQuery {
  Load l{};
  int asked = RC_OK;  // the query's sending
};

int FillDirTree(baRequestCtx* ctx, int kind, backupSpec* request) {
  Load l{};
  if (const int rc = makeLoad(ctx, kind, request, &l); rc != RC_OK) return rc;
  sessLock(ctx->sess, GETLOCK);
  const int rc = fill(l);
  sessLock(ctx->sess, FREELOCK);
  fmDeleteFileSpec(l.work);
  return rc;
}

int baLoadInventory(baRequestCtx* ctx, int kind, backupSpec* request) {
  if (ctx == nullptr || request == nullptr) return RC_INVALID_PARM;
  instrBegin(kind == BA_LOAD_DIRS ? INSTR_QUERY_SERVER_DIRS : INSTR_QUERY_SERVER_FILES);
  return loadEnd(ctx, kind, request, FillDirTree(ctx, kind, request));
}

baFilesQuery* baAskFiles(baRequestCtx* ctx, backupSpec* request) {
  if (ctx == nullptr || request == nullptr || request->filesInTreeState != 2) return nullptr;
  auto* q = new (std::nothrow) baFilesQuery;
  if (q == nullptr) return nullptr;
  if (makeLoad(ctx, BA_LOAD_FILES, request, &q->l) != RC_OK || q->l.cache != nullptr || !pathQuery(q->l)) {
    if (q->l.work != nullptr) fmDeleteFileSpec(q->l.work);
    delete q;
    return nullptr;
  }
  instrBegin(INSTR_QUERY_SERVER_FILES);
  // As fill asks for a path's files; the session stays locked until the
  // answers are in.
  std::u16string hl = cuText(q->l.work->hl);
  if (hl.size() == 1 && hl[0] == kDelimiter) hl.clear();
  const std::u16string ll =
      request->isWildcarded != 0 ? std::u16string(1, kDelimiter) + u"*" : cuText(q->l.work->ll);
  TRACE(TR_INCR, "FillDirTree: Building list with known %s...\n", "files");
  sessLock(ctx->sess, GETLOCK);
  q->asked = ask(q->l, ownerOf(q->l), false, hl, ll);
  // On its way now, not with the first receive of its answers.
  if (q->asked == RC_OK) q->asked = sessFlushVerb(ctx->sess);
  return q;
}

int baTakeFiles(baFilesQuery* q) {
  if (q == nullptr) return RC_INVALID_PARM;
  Load& l = q->l;
  int rc = q->asked != RC_OK ? q->asked : answers(l);
  if (rc == RC_OK && TR_ON(TR_INCR)) trNlPrintf(__FILE__, __LINE__, MSG_LOAD_COUNT, l.answers, "file");
  sessLock(l.ctx->sess, FREELOCK);
  fmDeleteFileSpec(l.work);
  baRequestCtx* ctx = l.ctx;
  backupSpec* request = l.request;
  delete q;
  return loadEnd(ctx, BA_LOAD_FILES, request, rc);
}

// The sparse-tree repair of a transaction list: before an object of a
// partial backup or archive joins the list, every parent directory that
// neither this request nor the server knows is inserted ahead of it,
// highest first, so that the server's tree has no holes. The directories
// handled are kept per file space in a cache of directory trees.
#include <cstring>
#include <string>

#include "backup/control/backup_spec.h"
#include "backup/txn/txn_item.h"
#include "backup/txn/txn_list.h"
#include "backup/txn/txn_list_inserts.h"
#include "backup/walk/compare.h"
#include "common/nls/msg_numbers.h"
#include "common/trace/instr.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "operation/inventory/dir_tree.h"
#include "operation/inventory/hl_query.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/pb_bind.h"
#include "platform/thread_manager.h"
#include "session/core/func_map.h"
#include "session/signon/sc_check.h"
#include "session/core/sess.h"
#include "session/verbs/cu_query_resp.h"

namespace {

// The cache's pool increment, in kilobytes.
constexpr int32_t kCachePoolKb = 4;
// Characters of the solver's path buffer.
constexpr int kPathChars = 8448;

struct TreeCache {
  TreeCache* next;
  uint32_t fsID;
  dirTree* tree;
};

int report(txnList* l, int code, void* data) {
  return l->callback != nullptr ? l->callback(code, data, l->userData) : RC_GO_ON;
}

// The tree of the file space, made on first use. Null without memory (the
// cache is then freed).
dirTree* cachedTree(txnList* l, const fileSpec* spec) {
  for (auto* c = static_cast<TreeCache*>(l->dirTrees); c != nullptr; c = c->next)
    if (c->fsID == spec->fsID) return c->tree;
  if (l->dirTreePool <= 0) {
    l->dirTreePool = mpCreate(kCachePoolKb, __FILE__, __LINE__);
    if (l->dirTreePool <= 0) {
      l->dirTreePool = -1;
      return nullptr;
    }
  }
  auto* c = static_cast<TreeCache*>(mpAlloc(l->dirTreePool, sizeof(TreeCache)));
  dirTree* t = c != nullptr ? dtCreate(spec->fsID, spec->fs, fmGetbIsCaseSensitive(spec) == 1 ? 1 : 0)
                            : nullptr;
  if (t == nullptr) {
    tlFreeDirTrees(l);
    return nullptr;
  }
  c->fsID = spec->fsID;
  c->tree = t;
  c->next = static_cast<TreeCache*>(l->dirTrees);
  l->dirTrees = c;
  return t;
}

// The record a callback reports a directory with.
int reportDir(txnList* l, int code, fileSpec* spec, const Attrib& attrib) {
  TBTxn item{};
  item.objName = spec;
  item.attrib = attrib;
  return report(l, code, &item);
}

// The session's re-open progress as the list's callback codes; the
// callback's answer (140 goes on).
int reopenProgress(Sess*, int phase, void* word, const qsChar*) {
  static constexpr int kCodes[] = {BA_CB_REOPEN_1, BA_CB_REOPEN_2, BA_CB_REOPEN_3, BA_CB_REOPEN_4,
                                   BA_CB_REOPEN_5};
  if (phase < 1 || phase > 5) return RC_GO_ON;
  return report(static_cast<txnList*>(word), kCodes[phase - 1], nullptr);
}

// The server's record of the directory, the session re-opened after a
// communication failure up to TL_REOPEN_TRIES times (not after the user
// stopped or the operation ends). The last answer.
int queryDirectory(txnList* l, int mode, const qsChar* owner,
                   const qsChar* description, fileSpec* spec, Attrib* attrib, ServerAttrib* info) {
  Sess* sess = l->sess;
  if (sess == nullptr) return RC_INVALID_PARM;
  tlTimeSessionLock(l->queue, sess);
  auto ask = [&]() {
    if (info->groups != nullptr) MEM_FREE(info->groups);
    *info = ServerAttrib{};
    return hlQryOneObject(sess, mode, spec, HL_STATE_ACTIVE, sessGetString(sess, sessAttrId::node),
                          owner, 1, attrib, info, description, nullptr, HL_MODE_PLAIN);
  };
  int rc = ask();
  for (int tries = 0; rc < 0 && tries < TL_REOPEN_TRIES; ++tries) {
    if (thrdMgrStopRequested()) break;
    const int reopened = scReopenSession(sess, reopenProgress, l);
    if (reopened != RC_OK) {
      rc = reopened;
      if (reopened > 0) break;  // refused or stopped: trying again changes nothing
      continue;
    }
    rc = ask();
  }
  sessLock(sess, FREELOCK);
  return rc;
}

}  // namespace

void tlFreeDirTrees(txnList* l) {
  if (l == nullptr) return;
  for (auto* c = static_cast<TreeCache*>(l->dirTrees); c != nullptr; c = c->next) dtDestroy(c->tree);
  l->dirTrees = nullptr;
  if (l->dirTreePool > 0) mpDestroy(l->dirTreePool, __FILE__, __LINE__);
  l->dirTreePool = -1;
}

int tlAddKnownDirectory(txnList* l, fileSpec* spec, Attrib* attrib) {
  if (l == nullptr || spec == nullptr) return RC_INVALID_PARM;
  dirTree* t = cachedTree(l, spec);
  if (t == nullptr) return RC_NO_MEMORY;
  const std::u16string path = std::u16string(spec->hl) + spec->ll;
  const int rc = dtAddDir(t, path.c_str(), attrib, nullptr, 0, 0);
  if (rc == RC_OK || rc == RC_DT_NODE_KEPT) return RC_OK;
  tlFreeDirTrees(l);
  return RC_NO_MEMORY;
}

int tlSolveSparseTree(txnList* l, backupSpec* request, int mode, const qsChar* archDescription,
                      fileSpec* spec) {
  if (l == nullptr || spec == nullptr) return RC_INVALID_PARM;
  if (l->sparseTree == 0) return RC_OK;
  fileSpec* work = fmFileSpecDup(spec);
  if (work == nullptr) return RC_NO_MEMORY;
  instrBegin(INSTR_SOLVE_TREE);
  const bool archive = mode == TL_SOLVE_ARCHIVE;
  const int cs = fmGetbIsCaseSensitive(spec) == 1 ? 1 : 0;
  const std::u16string target = spec->hl;
  std::u16string prefix(kPathChars, u'\0');
  int rc = RC_OK;
  dirTree* tree = cachedTree(l, spec);
  if (tree == nullptr) rc = RC_NO_MEMORY;
  if (rc == RC_OK)
    TRACEW(TR_DIROPS, u"SolveSparseTree: Calling dtFindMissingdir with: dirpath '%s' template '%s'\n",
           spec->fs, target.c_str());
  while (rc == RC_OK &&
         dtFindMissingdir(tree, target.c_str(), prefix.data(), kPathChars, cs) == RC_PATH_NOT_FOUND) {
    const std::u16string dir(prefix.c_str());
    // 4. The directory's own attributes and binding.
    Attrib attrib{};
    rc = fmSetHl(work, dir.c_str());
    if (rc == RC_OK) rc = fmSetLl(work, u"");
    if (rc != RC_OK) break;
    if (fioGetAttrib(work, &attrib) != RC_OK) {
      // Without its attributes the directory cannot be sent; the solve
      // stops rather than ask for it again and again.
      TRACEW(TR_DIROPS, u"SolveSparseTree: the attributes of '%s' cannot be read\n", dir.c_str());
      break;
    }
    baBindDirectory(l->sess != nullptr ? l->sess->policySet : nullptr, work, &attrib,
                    archive ? PB_OP_ARCHIVE : PB_OP_BACKUP);
    if (TR_ON(TR_DIROPS)) trNlPrintf(__FILE__, __LINE__, MSG_SOLVE_BOUND, dir.c_str());
    if (const int added = dtAddDir(tree, dir.c_str(), &attrib, nullptr, 0, 0);
        added != RC_OK && added != RC_DT_NODE_KEPT)
      break;
    rc = fmSplitHlLl(work);
    if (rc != RC_OK) break;
    // 5. Does the server hold it?
    const bool askServer = !archive || (l->sess != nullptr && sessTestFuncMap(l->sess, TL_FUNC_ARCHIVE_QUERY));
    Attrib server{};
    ServerAttrib info{};
    int answer = RC_NOT_FOUND;
    if (askServer) {
      const qsChar* owner = u"";
      if (archive) {
        const qsChar* o = sessGetString(l->sess, sessAttrId::owner);
        owner = o != nullptr ? o : u"";
      }
      answer = queryDirectory(l, mode, owner, archDescription, work, &server, &info);
    }
    const bool v2 = l->sess != nullptr && sessTestFuncMap(l->sess, TL_FUNC_ARCHIVE_V2) != 0;
    const int32_t saved = l->sparseTree;
    switch (answer) {
      case RC_OK:
        if (archive && v2) {
          ServerAttrib kept = info;  // its group list is not the item's
          kept.groups = nullptr;
          kept.groupCount = 0;
          l->sparseTree = 0;
          rc = tlInsertArchive(l, TXN_ARCHIVED_DIR, request, &attrib, &kept, sizeof kept,
                               archDescription, work);
          l->sparseTree = saved;
        }
        break;
      case RC_NOT_FOUND: {
        if (TR_ON(TR_DIROPS)) {
          trNlPrintf(__FILE__, __LINE__, MSG_SOLVE_PARENT, work->hl);
          trNlPrintf(__FILE__, __LINE__, MSG_SOLVE_NAME, work->ll);
        }
        if (archive && l->txnListCount == 0) l->firstDir = 1;
        if (l->firstDir != 0) {
          const int a = reportDir(l, TL_CB_PROCESSED, work, attrib);
          if (a != RC_GO_ON) {
            rc = a;
            break;
          }
        }
        l->sparseTree = 0;
        if (!archive) {
          rc = tlInsert(l, TXN_BACKUP_DIR, request, &attrib, work);
        } else if (l->v2Archive == 1 && v2) {
          TRACE(TR_TXN, "tlSolveSparseTree: Archive using V2ARCHIVE option: sending only files.\n");
        } else {
          rc = tlInsertArchive(l, TXN_ARCHIVE_DIR, request, &attrib, nullptr, 0, archDescription, work);
        }
        l->sparseTree = saved;
        if (rc == RC_OK && TR_ON(TR_DIROPS)) trNlPrintf(__FILE__, __LINE__, MSG_SOLVE_INSERTED, dir.c_str());
        break;
      }
      case RC_NO_MEMORY:
        tlFreeDirTrees(l);
        rc = RC_NO_MEMORY;
        break;
      case RC_GROUP_MATCH: {
        TRACEW(TR_GROUPS, u"SolveSparseTree queuing ID %llu, for %s%s\n",
               static_cast<unsigned long long>(info.objId), work->hl, work->ll);
        rc = tlQueueObjectId(l, static_cast<uint32_t>(info.objId >> 32),
                             static_cast<uint32_t>(info.objId), work->groupIdHi, work->groupIdLo);
        if (rc == RC_OK) {
          server.type = info.objType;
          const int a = reportDir(l, TL_CB_ASSIGN, work, server);
          if (a == RC_GO_ON) {
            const int b = reportDir(l, TL_CB_PROCESSED, work, attrib);
            if (b != RC_GO_ON) rc = b;
          } else {
            rc = a;
          }
        }
        break;
      }
      default:
        rc = answer;
        break;
    }
    if (info.groups != nullptr) MEM_FREE(info.groups);
    // The list may have been queued and reset: the tree stays in the cache.
    if (rc == RC_OK && l->dirTrees == nullptr) break;
  }
  instrEnd(INSTR_SOLVE_TREE);
  fmDeleteFileSpec(work);
  return rc;
}

/*
 * Brings single objects of a request to the server: the file-space root, the ".Schema" object and
 * the base directory. The work is done on a private copy of the caller's file spec, whose
 * attributes are read first; where the object is reported, an answer other than RC_GO_ON ends its
 * handling. The request type then decides whether the object is compared with the server's record,
 * queued, archived or passed over. ProcRoot and baProcSchemaObject get their copy from
 * singleObject, while ProcBase splits the request's own spec and lends the copy to the request
 * during the comparison. What is found is shared through ctx: its transaction list, directory tree
 * and session.
 */
#include "backup/walk/walk_root.h"

#include <string>

#include "backup/control/backup_spec.h"
#include "backup/txn/txn_list.h"
#include "backup/txn/txn_list_inserts.h"
#include "backup/walk/compare.h"
#include "backup/walk/inventory_load.h"
#include "backup/walk/request_ctx.h"
#include "cache/btree/ba_cache.h"
#include "common/nls/logs.h"
#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "operation/inventory/dir_tree.h"
#include "operation/inventory/hl_query.h"
#include "operation/progress/tasklet_status.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/pb_bind.h"
#include "options/policy_set.h"
#include "session/core/sess.h"
#include "session/verbs/cu_query_resp.h"

const qsChar BA_ROOT_LL_SLASH[] = u"/";
const qsChar BA_ROOT_LL_COLON[] = u":";

namespace {

const qsChar kSchemaName[] = u".Schema";
// Target-service types without a root object, and the one with ".Schema".
constexpr int16_t kTsaNoRoot1 = 7, kTsaNoRoot2 = 8, kTsaSchema = 6;

// Without active options the level is 0, which keeps auditUnchanged silent.
int32_t auditLevel() {
  optStruct* o = optGetActiveOptions();
  return o != nullptr ? o->v.auditlogging : 0;
}

void auditUnchanged(fileSpec* spec) {
  if (auditLevel() < 4) return;
  qsChar* text = nullptr;
  nlMessageW(&text, MSG_BA_AUDIT_UNCHANGED, spec->fs, spec->hl, spec->ll);
  if (text != nullptr) nlAuditLogWriteW(text);
  nlFreeW(text);
}

PolicySetObj* policySet(baRequestCtx* ctx) {
  return ctx->sess != nullptr ? ctx->sess->policySet : nullptr;
}

// The item lives on the stack and borrows spec, so both are valid for the length of the report
// only. Callers go on only with RC_GO_ON and hand back any other answer as their own result.
int reportProcessed(baRequestCtx* ctx, fileSpec* spec, const Attrib& attrib) {
  TBTxn item{};
  item.objName = spec;
  item.attrib = attrib;
  return baReport(ctx, BCB_PROCESSED, &item);
}

bool isArchive(int32_t t) { return t == BA_REQ_ARCHIVE; }
bool isSelective(int32_t t) {
  return t == BA_REQ_SELECTIVE || t == BA_REQ_SELECTIVE_31 || t == BA_REQ_SELECTIVE_33;
}
bool isIncremental(int32_t t) { return t == BA_REQ_INCREMENTAL || t == BA_REQ_INCR_NO_JOURNAL; }

// Null when no management class is bound or the class has no backup copy group. procRoot then has
// neither mode nor frequency to judge by and sends the root.
const psBackupCG* backupCG(const Attrib& a) {
  return a.mcEntry != nullptr ? a.mcEntry->backupCG : nullptr;
}

// The server's record of the root: from the disk cache when the request
// uses it, else the tree's root. False when there is none.
bool serverRoot(baRequestCtx* ctx, backupSpec* request, fileSpec* root, Attrib* out) {
  if (request->useDiskCache != 0 && request->diskCacheP != nullptr) {
    // The cache is keyed by path and name joined. For a root with an empty hl and "/" as ll the
    // key is "/".
    const std::u16string key = std::u16string(root->hl) + root->ll;
    uint8_t entry[bafmt::kEntrySize] = {};
    // Inspecting also marks the entry as met, which keeps the root out of a later query for
    // unmarked entries. A cache failure counts the same as an absent entry here: the root is taken
    // as unknown to the server.
    if (request->diskCacheP->baCacheInspectEntry(key.c_str(), entry) != RC_OK) return false;
    baCacheEntryAttrib(ctx, entry, out, nullptr, nullptr);
    return true;
  }
  if (baTree(ctx) == nullptr || dtOpenDir(baTree(ctx), nullptr, dtIsCaseSensitive(baTree(ctx))) != 1)
    return false;
  dtNode* node = nullptr;
  if (dtFindNode(baTree(ctx), nullptr, DT_LOOKUP, 0, dtIsCaseSensitive(baTree(ctx)), &node) != RC_OK ||
      dtNodeAttrib(node) == nullptr)
    return false;
  dtGetNextChild(baTree(ctx), DT_CHILD_DIR, out, nullptr, nullptr);
  return true;
}

// A spec copy named by ll with an empty hl.
fileSpec* singleObject(fileSpec* spec, const qsChar* ll) {
  fileSpec* s = fmFileSpecDup(spec);
  if (s == nullptr) return nullptr;
  // On failure the half-made copy is deleted here, so a null result leaves the caller nothing to
  // free.
  if (fmSetHl(s, u"") != RC_OK || fmSetLl(s, ll) != RC_OK) {
    fmDeleteFileSpec(s);
    return nullptr;
  }
  return s;
}

// RC_GO_ON from the queuing means success and is turned into RC_OK, so that callers can treat any
// other value than RC_OK as a failure.
int queue(baRequestCtx* ctx, backupSpec* request, fileSpec* spec, Attrib* attrib) {
  const int rc = baQueueForBackup(spec, request, attrib, ctx);
  return rc == RC_GO_ON ? RC_OK : rc;
}

// Decides the fate of the root. It may rename root on the way, which is harmless to the caller of
// ProcRoot because root is that function's own copy, and it may return from anywhere because
// ProcRoot does the freeing.
int procRoot(const qsDate* lastIncrDate, const qsChar* archDescription, baRequestCtx* ctx,
             backupSpec* request, fileSpec* root, int32_t requestType) {
  Attrib a{};
  if (const int rc = fioGetAttrib(root, &a); rc != RC_OK)
    return rc == RC_FILE_NOT_FOUND || rc == RC_ACCESS_DENIED ? RC_OK : rc;
  // Binding comes before the report and the comparison, since both use the attributes together
  // with the management class held in them.
  baBindDirectory(policySet(ctx), root, &a, isArchive(requestType) ? PB_OP_ARCHIVE : PB_OP_BACKUP);
  if (const int answer = reportProcessed(ctx, root, a); answer != RC_GO_ON) return answer;

  if (isIncremental(requestType)) {
    Attrib server{};
    const bool known = serverRoot(ctx, request, root, &server);
    const psBackupCG* cg = backupCG(a);
    // Without a copy group or a server record there is nothing to compare with, and control falls
    // through to the sending below.
    if (cg != nullptr && known) {
      // A different management-class number counts as a change even when the attributes agree, so
      // a rebound root is not passed over as unchanged.
      const bool unchanged = server.mcNum == a.mcNum && !fioIsChangedSince(&server, &a, nullptr);
      const bool absolute = cg->mode == BA_MODE_ABSOLUTE;
      qsDate serverDate{};
      if (ctx->sess != nullptr) sessGetDate(ctx->sess, sessAttrId::serverDateTime, &serverDate);
      const uint32_t days = baDaysSinceBackup(&server, &serverDate);
      // Two separate reasons to skip. With frequency 3 and a backup 1 day old, 1 < 3 skips the
      // root even if it changed or the mode is absolute. After 3 days an unchanged root is skipped
      // unless the mode is absolute. With frequency 0 the day test cannot hold, and only the first
      // reason is left.
      if ((unchanged && !absolute) || days < cg->frequency) {
        // Traced only when the frequency alone caused the skip; an unchanged root in a mode other
        // than absolute would have been skipped anyway.
        if (days < cg->frequency && (!unchanged || absolute))
          TRACEW(TR_INCR, u"ProcRoot(): skip %s%s due to frequency %d > days since last incremental %d\n",
                 root->hl, root->ll, static_cast<int>(cg->frequency), static_cast<int>(days));
        auditUnchanged(root);
        return RC_OK;
      }
    }
    // A root that is sent: names of the colon form replace the slash form.
    if ((root->nameMode == 2 || root->nameMode == 4) && root->nameType == FM_NAMETYPE_COLON) {
      // The order of the two renamings matters: root must carry the slash name while the server's
      // old object is expired, and the colon name again before it is queued below. A root the
      // server does not know has nothing to expire.
      if (fmSetLl(root, BA_ROOT_LL_SLASH) != RC_OK) return RC_NO_MEMORY;
      if (known) {
        if (const int rc = baQueueExpire(ctx, request, &server, root); rc != RC_OK) return rc;
      }
      if (fmSetLl(root, BA_ROOT_LL_COLON) != RC_OK) return RC_NO_MEMORY;
    }
    return queue(ctx, request, root, &a);
  }
  if (requestType == BA_REQ_INCR_BY_DATE) {
    // The same attributes stand on both sides, so they cannot differ from each other and only the
    // date decides.
    if (fioIsChangedSince(&a, &a, lastIncrDate)) return queue(ctx, request, root, &a);
    auditUnchanged(root);
    return RC_OK;
  }
  if (isSelective(requestType)) return queue(ctx, request, root, &a);
  if (isArchive(requestType)) {
    Attrib server{};
    ServerAttrib info{};
    const qsChar* owner = ctx->sess != nullptr ? sessGetString(ctx->sess, sessAttrId::owner) : nullptr;
    // Looks for an active archive of the root with the same description. If the session has no
    // owner name, "*" asks for any owner.
    const int answer = hlQryOneObject(
        ctx->sess, HL_KIND_ARCHIVE, root, HL_STATE_ACTIVE,
        ctx->sess != nullptr ? sessGetString(ctx->sess, sessAttrId::node) : nullptr,
        owner != nullptr && owner[0] != 0 ? owner : u"*", 1, &server, &info, archDescription,
        nullptr, HL_MODE_PLAIN);
    // Freed before the answer is looked at, so that both returns below are covered.
    if (info.groups != nullptr) MEM_FREE(info.groups);
    // Only a root not yet archived under this description is inserted. One that is found gives
    // RC_OK with nothing queued, and a query failure is returned as it is.
    if (answer == RC_NOT_FOUND)
      return tlInsertArchive(ctx->list, TXN_ARCHIVE_DIR, request, &a, nullptr, 0,
                             archDescription, root);
    return answer;
  }
  return RC_OK;
}

}  // namespace

// ProcBase binds a named base with this kind. procRoot and baProcSchemaObject choose between
// PB_OP_ARCHIVE and PB_OP_BACKUP themselves, so a change here does not reach them.
int baBaseBindingKind(int32_t requestType) {
  switch (requestType) {
    case BA_REQ_INCREMENTAL: return PB_OP_BACKUP_BACKMC;
    // The incremental without journal has a binding kind of its own, unlike the other two
    // incremental types, which share one.
    case BA_REQ_INCR_NO_JOURNAL: return 26;
    case BA_REQ_INCR_BY_DATE: return PB_OP_BACKUP_BACKMC;
    case BA_REQ_SELECTIVE: return PB_OP_BACKUP;
    case BA_REQ_SELECTIVE_31: return PB_OP_GROUP_FIRST;
    case BA_REQ_SELECTIVE_33: return PB_OP_GROUP_LAST;
    case BA_REQ_ARCHIVE: return PB_OP_ARCHIVE;
    default: return PB_OP_BACKUP;
  }
}

// Checks the arguments, makes the root's spec and owns it until procRoot is done. A spec with
// delimiter "/" gives a root with empty hl and ll "/"; an empty delimiter falls back to a
// backslash.
int ProcRoot(const qsDate* lastIncrDate, const qsChar* archDescription, baRequestCtx* ctx,
             backupSpec* request, fileSpec* spec, int32_t requestType) {
  if (ctx == nullptr || request == nullptr || spec == nullptr) return RC_INVALID_PARM;
  if (spec->tsaType == kTsaNoRoot1 || spec->tsaType == kTsaNoRoot2) return RC_OK;
  fileSpec* root = singleObject(spec, spec->dirDelimStr[0] != 0 ? spec->dirDelimStr : u"\\");
  if (root == nullptr) return RC_NO_MEMORY;
  const int rc = procRoot(lastIncrDate, archDescription, ctx, request, root, requestType);
  fmDeleteFileSpec(root);
  return rc;
}

// Unlike procRoot this asks for no server record: once reported, the object is queued for
// incremental and selective requests and inserted for archives, whether it changed or not. A
// request type outside these is reported and ends with RC_OK.
int baProcSchemaObject(baRequestCtx* ctx, backupSpec* request, int32_t requestType,
                       const qsChar* archDescription, fileSpec* spec) {
  if (ctx == nullptr || spec == nullptr || spec->tsaType != kTsaSchema) return RC_OK;
  fileSpec* schema = singleObject(spec, kSchemaName);
  if (schema == nullptr) return RC_NO_MEMORY;
  Attrib a{};
  int rc = fioGetAttrib(schema, &a);
  if (rc == RC_OK) {
    baBindDirectory(policySet(ctx), schema, &a, isArchive(requestType) ? PB_OP_ARCHIVE : PB_OP_BACKUP);
    const int answer = reportProcessed(ctx, schema, a);
    // RC_GO_ON itself is not stored, so rc is still RC_OK if no branch below applies.
    if (answer != RC_GO_ON) rc = answer;
    else if (isArchive(requestType))
      rc = tlInsertArchive(ctx->list, TXN_ARCHIVE_DIR, request, &a, nullptr, 0, archDescription,
                           schema);
    else if (isIncremental(requestType) || isSelective(requestType) ||
             requestType == BA_REQ_INCR_BY_DATE)
      rc = queue(ctx, request, schema, &a);
  } else if (rc == RC_FILE_NOT_FOUND || rc == RC_ACCESS_DENIED) {
    rc = RC_OK;
  }
  fmDeleteFileSpec(schema);
  return rc;
}

// Works in fixed steps: name the base, read and check it, report it, bind it, compare it, then
// record it as known. The side code is set before the argument check, so that early returns leave
// BA_SIDE_BOTH behind.
int ProcBase(int* side, baRequestCtx* ctx, backupSpec* request, const qsDate* lastIncrDate) {
  *side = BA_SIDE_BOTH;
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  const int32_t type = request->requestType;
  fileSpec* base = fmFileSpecDup(request->fileSpecP);
  if (base == nullptr) return RC_NO_MEMORY;
  // With ll emptied, hl is split into a new hl and ll, so that base names the directory itself and
  // not its content. An empty hl is the top of the file space; it is not split and stays without a
  // name.
  int rc = fmSetLl(base, u"");
  if (rc == RC_OK && base->hl[0] != 0) rc = fmSplitHlLl(base);
  if (rc != RC_OK) {
    fmDeleteFileSpec(base);
    return rc;
  }
  const bool named = base->ll[0] != 0;
  const int cs = fmGetbIsCaseSensitive(base) == 1 ? 1 : 0;
  // 1.
  Attrib a{};
  const int read = fioGetAttrib(base, &a);
  // Selective and archive requests pass over a base that cannot be read. For other types the read
  // error is not returned; the directory test below decides from what a holds.
  if (read != RC_OK && (isSelective(type) || isArchive(type))) {
    fmDeleteFileSpec(base);
    return RC_OK;
  }
  if ((a.type & ATTRIB_KIND_DIR) == 0) {
    fmDeleteFileSpec(base);
    return RC_PATH_NOT_FOUND;
  }
  // 2.
  if (!isArchive(type)) {
    // An archive request skips this report.
    if (const int answer = reportProcessed(ctx, base, a); answer != RC_GO_ON) {
      fmDeleteFileSpec(base);
      return answer;
    }
  }
  if (named) baBindDirectory(policySet(ctx), base, &a, baBaseBindingKind(type));
  // The comparisons name the object by the request's file spec: the base's
  // parent for the time of the call.
  fileSpec* requestSpec = request->fileSpecP;
  // From here to the restoring below there must be no return: base is freed at the end, and the
  // request would be left pointing at freed memory.
  request->fileSpecP = base;
  bool compared = true;
  if (isIncremental(type)) {
    Attrib server{};
    ServerAttrib info{};
    const int answer = hlQryOneObject(
        ctx->sess, HL_KIND_BACKUP, base, HL_STATE_ACTIVE,
        ctx->sess != nullptr ? sessGetString(ctx->sess, sessAttrId::node) : nullptr, u"*", 1,
        &server, &info, nullptr, nullptr, HL_MODE_PLAIN);
    if (answer == RC_OK) {
      if (!named && request->isSubdirsIncluded == 0) {
        // These two settings outlast the call; unlike fileSpecP they are not put back, so the walk
        // that follows sees them.
        request->isSubdirsIncluded = 1;
        request->filesInTreeState = 2;
        TRACE(TR_INCR, "ProcBase(): the whole file space's directories are walked\n");
      }
      if (baTree(ctx) != nullptr) {
        const std::u16string path = std::u16string(base->hl) + base->ll;
        // The base joins the directory tree with the server's attributes. A node that is already
        // there is accepted, and any other failure is returned as RC_NO_MEMORY.
        const int added = dtAddDir(baTree(ctx), path.c_str(), &server, &info, 0, 0);
        if (added != RC_OK && added != RC_DT_NODE_KEPT) rc = RC_NO_MEMORY;
      }
      if (rc == RC_OK && !named) compared = false;
      if (rc == RC_OK && named)
        rc = CompareIncr(&a, base->ll, ctx, request, base->ll, &server, cs, BA_LIST_DIRS, side,
                         static_cast<uint32_t>(info.objId >> 32), static_cast<uint32_t>(info.objId));
    } else if (answer == RC_NOT_FOUND) {
      // The server has no such directory, so the comparison gets no server name or attributes and
      // a zero id. An unnamed base has nothing to compare.
      if (!named) compared = false;
      else
        rc = CompareIncr(&a, nullptr, ctx, request, base->ll, nullptr, cs, BA_LIST_DIRS, side, 0, 0);
    } else if (answer == RC_GROUP_MATCH) {
      TRACEW(TR_GROUPS, u"ProcBase queuing ID %llu, for %s%s\n",
             static_cast<unsigned long long>(info.objId), base->hl, base->ll);
      // The object is queued by its id for the base's group without a comparison. compared stays
      // true, so the base is still recorded as known below.
      rc = tlQueueObjectId(ctx->list, static_cast<uint32_t>(info.objId >> 32),
                           static_cast<uint32_t>(info.objId), base->groupIdHi, base->groupIdLo);
    } else {
      rc = answer;
      compared = false;
    }
    if (info.groups != nullptr) MEM_FREE(info.groups);
  } else if (type == BA_REQ_INCR_BY_DATE) {
    rc = ComparePartIncr(lastIncrDate, side, ctx, request, base->ll, &a, cs);
  } else if (isSelective(type) || isArchive(type)) {
    rc = CompareSel(side, ctx, &a, request, base->ll, cs);
  } else {
    compared = false;
  }
  request->fileSpecP = requestSpec;
  // Overrides whatever side was set, so the caller gets the neutral code whenever no comparison
  // took place.
  if (!compared) *side = BA_SIDE_BOTH;
  // 5. The base is a directory this request knows.
  if (compared) {
    // Recorded even when the comparison failed. In that case the earlier error is kept, and a
    // failure here is returned only if rc was still RC_OK.
    if (const int known = tlAddKnownDirectory(ctx->list, base, &a); known != RC_OK && rc == RC_OK)
      rc = known;
  }
  fmDeleteFileSpec(base);
  return rc;
}

// Restore processing: a request's set-up, the query that fills the restore
// list, and the per-object loop that retrieves the list in batches.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "common/string/str_funcs.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_extras.h"
#include "fileio/links/restored_links.h"
#include "fileio/names/file_spec.h"
#include "operation/inventory/corr_table.h"
#include "options/opt_struct.h"
#include "platform/gui_hooks.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_processing.h"
#include "restore/control/rp_retrieve.h"
#include "restore/list/rest_list.h"
#include "restore/list/rest_list_order.h"
#include "restore/list/restore_spec.h"
#include "restore/list/rp_build_list.h"
#include "restore/list/rp_group_lists.h"
#include "restore/write/rc_subfile.h"
#include "restore/write/rc_write.h"
#include "restore/write/rp_writers.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/signon/sc_check.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_txn.h"
#include "snapshot/snap_restore.h"

namespace {

// The source's file space as the server knows it: its id (the queries name
// the file space by it), whether its names travel as tagged UTF-8 (a
// file space the server keeps in the Unicode code page, on a session that
// speaks that form; read without the flag, its names come garbled) and
// the rule its names are stored under (as spelled, or upper-cased with
// their case in the case maps), whatever the rule of the file system the
// restore writes to. 0, 2 when the server has no such file space, or the
// query's code.
int prepareFileSpace(RestObj* obj, RestoreSpec* spec) {
  fileSpec* src = spec->srcSpec;
  if (src == nullptr || obj->sessP == nullptr) return RC_OK;
  // Named by its id already (a restart), it is asked for its rule alone.
  const bool named = src->fsID != 0;
  if (named && (src->fs == nullptr || src->fs[0] == 0)) return RC_OK;
  int rc = cuFSQry(obj->sessP, spec->nodeName, src->fs, 0);
  if (rc != RC_OK) return rc;
  cuFSQryEntry fs{};
  bool found = false;
  while ((rc = cuGetFSQryResp(obj->sessP, &fs)) == RC_OK) {
    if (!found && (!named || fs.fsID == src->fsID)) {
      if (!named) {
        fmSetFsID(src, fs.fsID);
        src->groupFlag = fs.codePage == CT_CODEPAGE_UNICODE && sessIsUtf8Tagged(obj->sessP) != 0 ? 1 : 0;
      }
      fmSetFSCaseSensitivity(src, TF_CASESENSITIVE.set != 0 ||
                                      fsInfoNameCase(fs.info, fs.infoLength) == FSINFO_NAMES_AS_SPELLED);
      found = true;
    }
  }
  if (named) return rc == RC_FINISHED || rc == RC_NOT_FOUND ? int{RC_OK} : rc;
  if (rc != RC_FINISHED && rc != RC_NOT_FOUND) return rc;
  return found ? RC_OK : RC_NOT_FOUND;
}

bool wildcarded(const RestoreSpec* spec) {
  const fileSpec* s = spec->srcSpec;
  if (s == nullptr) return false;
  for (const qsChar* p : {s->hl, s->ll})
    for (; p != nullptr && *p != 0; ++p)
      if (*p == u'*' || *p == u'?') return true;
  return false;
}

// Reports the request's selection (message type 4 with rc).
void reportSelection(RestObj* obj, RestoreSpec* spec, int rc) {
  obj->statusInfo->destSpec = spec->srcSpec;
  rsNotify(obj, RS_MSG_FAILED, rc);
  obj->statusInfo->destSpec = nullptr;
}

// The restored directories get their saved times (and attribute bits)
// again once everything in them is written, the deepest first: writing
// their contents moved the times their restore had set.
void setDirectoryTimes(RestObj* obj, RestoreSpec* spec) {
  RestList* list = &obj->restList;
  std::vector<std::pair<size_t, RestListEntry*>> dirs;
  for (uint32_t i = 0; i < list->count; ++i) {
    RestListEntry* e = list->entries[i];
    if (e->restored == 0 || (e->attrib.type & ATTRIB_KIND_MASK) != ATTRIB_KIND_DIR) continue;
    const size_t hl = e->destHl != nullptr ? StrLen(e->destHl) : 0;
    const size_t ll = e->destLl != nullptr ? StrLen(e->destLl) : 0;
    if (hl == 0 && ll <= 1) continue;  // the file space's root keeps its own
    dirs.emplace_back(hl + ll, e);
  }
  std::stable_sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [length, e] : dirs) {
    (void)length;
    fileSpec* dest = getDestFileSpec(e, e->spec != nullptr ? e->spec : spec);
    if (dest == nullptr) continue;
    if (const int rc = fioSetDirAttrib(dest, &e->attrib))
      TRACE(TR_RESTORE, "rpProcessRestList: a restored directory's times were not set again, rc=%d\n", rc);
    fmDeleteFileSpec(dest);
  }
}

}  // namespace

int rpSetupRestSpec(RestObj* obj, RestoreSpec* spec) {
  if (spec->restartRestore == 1) {
    obj->objType = spec->dirsOnly == 1 ? 2 : spec->filesOnly == 1 ? 1 : 255;
    const bool prompt = obj->globalData != nullptr && obj->globalData->tapePrompt.load() == 1;
    obj->mountState = prompt ? RC_MOUNT_PROMPT : RC_MOUNT_NO_PROMPT;
    // A request taken up from the restart list may name its file space by
    // name only (the correspondence table did not know it); the request
    // sent again names it by its id. A name the server does not know is
    // left to the server's answer.
    const int rc = prepareFileSpace(obj, spec);
    return rc == RC_NOT_FOUND ? int{RC_OK} : rc;
  }
  int rc = RC_OK;
  switch (spec->func) {
    case RS_FUNC_RESTORE:
    case RS_FUNC_RETRIEVE:
    case RS_FUNC_ARCHIVE_DELETE:
    case RS_FUNC_RETENTION_EVENT:
    case RS_FUNC_BACKUP_DELETE:
    case RS_FUNC_VSS:
    case RS_FUNC_SYSOBJ:
      rc = prepareFileSpace(obj, spec);
      break;
    case RS_FUNC_RESTORE_NO_FS_PREP:
    case RS_FUNC_BACKUP_EXPIRE:
    case RS_FUNC_GROUP_DELETE:
      break;
    case RS_FUNC_OBJSET_NQR:
      spec->objSetType = 7;
      break;
    case RS_FUNC_GROUPWARE:
    case RS_FUNC_NONE:
      return RC_OK;
    case RS_FUNC_IMAGE:
    case RS_FUNC_REFUSED_6:
    case RS_FUNC_NAS:
    case RS_FUNC_NAS_2:
    case RS_FUNC_IMAGE_DELETE:
    case RS_FUNC_TOMBSTONE:
    case RS_FUNC_DIR_OBJECT:
      break;
    default:
      TRACE(TR_RESTORE,
            "%s(): restoreSpecP->func set to invalid value %d.  Aborting with rc=RC_SYSTEM_ERROR (131)\n",
            "rpSetupRestSpec", static_cast<int>(spec->func));
      return RC_SYSTEM_ERROR;
  }
  if (rc != RC_OK) return rc;
  return rsPrepareRestObj(obj, spec);
}

int rpPreRestoreProcessing(RestObj* obj, RestoreSpec* spec) {
  if (spec->snapKind == 1) {
    // A restore from a local snapshot backup: its volumes first.
    const int rc = rpPreprocessLocalRest(obj, spec);
    if (rc != RC_OK) {
      trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, 5250, "rpPreRestoreProcessing", "Local restore preprocessing failed",
                    rc, __FILE__, __LINE__);
      return rc;
    }
  }
  if (spec->func == RS_FUNC_SYSOBJ) spec->func = RS_FUNC_RESTORE;
  switch (spec->func) {
    case RS_FUNC_RESTORE:
    case RS_FUNC_RETRIEVE:
    case RS_FUNC_ARCHIVE_DELETE:
    case RS_FUNC_RESTORE_NO_FS_PREP:
    case RS_FUNC_BACKUP_EXPIRE:
    case RS_FUNC_RETENTION_EVENT:
    case RS_FUNC_BACKUP_DELETE:
    case RS_FUNC_GROUP_DELETE:
    case RS_FUNC_VSS:
      break;
    default:
      return RC_SYSTEM_ERROR;
  }
  if (spec->func == RS_FUNC_RETRIEVE || spec->func == RS_FUNC_ARCHIVE_DELETE || spec->func == RS_FUNC_RETENTION_EVENT)
    obj->mode = RP_TYPE_ARCHIVE;
  if (spec->groupLeaders == 1) obj->objType = 12;
  if (spec->srcSpec != nullptr && spec->srcSpec->nameType == 6) {
    spec->noQuery = 0;
    spec->singleObject = 0;
  }
  if (spec->noQuery != 0) return RC_OK;
  // VSS and grouped requests are listed group by group; every other
  // request queries here.
  int rc;
  if (rpIsGroupedRequest(spec)) {
    rc = rpBuildGroupedList(obj, spec);
  } else {
    const uint32_t saved = spec->func;
    if (spec->func == RS_FUNC_RESTORE_NO_FS_PREP) spec->func = RS_FUNC_RESTORE;
    rc = rpBuildRestList(obj, spec);
    spec->func = saved;
  }
  if (rc == RC_OK && spec->objectsFound == 0) rc = RC_NOT_FOUND;
  if (rc == RC_NOT_FOUND) {
    if (wildcarded(spec)) reportSelection(obj, spec, RC_NOT_FOUND);
    return RC_OK;
  }
  return rc;
}

int rpProcessRestList(RestObj* obj, RestoreSpec* spec) {
  RestList* list = &obj->restList;
  if (list->busy != 0) return RC_REST_LIST_BUSY;
  if (list->count == 0) return RC_OK;
  list->busy = 1;
  // The hard-link groups this restore meets are its own.
  fioForgetRestoredLinks();
  bool examined = false;
  int rc = RC_OK;

  // Step 2: the start message.
  fileSpec* first = getDestFileSpec(list->entries[0], spec);
  rpFillStatusInfo(spec, obj, list->entries[0], first);
  const int start = rsNotify(obj, RS_MSG_START, 0);
  obj->statusInfo->destSpec = nullptr;
  if (first != nullptr) fmDeleteFileSpec(first);

  // A long list is written by writers beside this thread (rp_writers.h).
  std::unique_ptr<rpWriterPool> writers;
  if (start != RS_ANSWER_STOP && list->count >= rpWriterMinObjects() && obj->writers == nullptr) {
    writers = std::make_unique<rpWriterPool>(obj);
    if (!writers->start()) writers.reset();
  }
  if (start != RS_ANSWER_STOP) {
    const rpDeltaCache pairs = rcSubfileDeltaCache(obj);
    rpOrderRestList(obj, spec, 0, &pairs);
    if (TR_ON(TR_RESTORE)) rpCheckRestListOrder(list->count, list->entries);
    rcSubfileStartClassic(obj, spec);

    rpBatchLimits limits{};
    limits.groupLimit = obj->sessP != nullptr ? sessGetUint16(obj->sessP, sessAttrId::txnGroupLimit) : 1;
    limits.byteLimit = obj->sessP != nullptr && obj->sessP->options != nullptr ? obj->sessP->options->v.txnbytelimit : 0;
    limits.allVersions = spec->allVersions;
    limits.restoreStatements = rpHasRestoreStatements(obj->sessP);
    std::vector<RestListEntry*> members(RL_MAX_BATCH_IDS), nextMembers(RL_MAX_BATCH_IDS);
    uint32_t at = 0;
    uint32_t reopenedAt = UINT32_MAX;  // the batch sent again after a re-open
    // With writers, the next batch is collected and asked for while the
    // writers finish the one before (rpRequestAhead).
    rpBatch collected{};
    uint32_t collectedFrom = 0;
    bool haveCollected = false, requested = false;
    // With writers, a batch whose answer ended well is settled with the
    // next one's (its objects still being written meanwhile): the batch
    // before, its members and its last object's number.
    std::vector<RestListEntry*> pending;
    uint32_t pendingFirst = 0;
    uint64_t pendingLast = 0;
    bool havePending = false;
    auto settleFailed = [&](int failedRc) {
      // The answer asked for ahead is not read before the retries.
      if (requested) {
        requested = false;
        haveCollected = false;
        const int drained = obj->sessP != nullptr ? cuRecvUntilEndTxn(obj->sessP) : int{RC_OK};
        if (drained != RC_OK) return drained;
      }
      writers->clearFailure();
      return rpSettleFailedBatch(obj, spec, pending.data(), static_cast<uint32_t>(pending.size()), failedRc, false);
    };
    auto donePending = [&] {
      for (RestListEntry* e : pending) e->done = 1;
      pending.clear();
      havePending = false;
    };
    // Every object of the batch before written: its failure, if any, settled.
    auto settlePending = [&]() -> int {
      if (!havePending) return RC_OK;
      writers->drain();
      uint64_t failedAt = 0;
      int failedRc = RC_OK;
      int r = RC_OK;
      if (writers->failure(&failedAt, &failedRc)) r = settleFailed(failedRc);
      donePending();
      return r;
    };
    while (at < list->count) {
      rpBatch b{};
      if (haveCollected && collectedFrom == at) {
        b = collected;
        members.swap(nextMembers);
        b.members = members.data();
      } else {
        requested = false;
        rpCollectBatch(list, obj->mode, &limits, at, members.data(), &b);
      }
      haveCollected = false;
      const bool thisRequested = requested;
      requested = false;
      if (havePending && (b.notRestorable != 0 || b.count < 2)) {
        // What goes its own way (never a batch asked for ahead) waits for
        // the batch before.
        rc = settlePending();
        if (rc == RC_RETRY) rc = RC_OK;
        if (rc != RC_OK) break;
      }
      if (b.notRestorable != 0) {
        examined = true;
        fileSpec* d = getDestFileSpec(b.refused, spec);
        rpFillStatusInfo(spec, obj, b.refused, d);
        const int a = rsNotify(obj, RS_MSG_FAILED, RC_NOT_RESTORABLE);
        obj->statusInfo->destSpec = nullptr;
        if (d != nullptr) fmDeleteFileSpec(d);
        if (a == RS_ANSWER_STOP) {
          rc = RS_ANSWER_STOP;
          break;
        }
      }
      if (b.count == 0) {
        at = b.next;
        continue;
      }
      examined = true;
      psPumpGuiMessages(0);
      if (b.count == 1) {
        rc = rpRestoreOneObjBounded(obj, spec, b.members[0]);
      } else {
        rpRequestAhead ahead;
        if (writers != nullptr) {
          ahead.send = [&] {
            rpCollectBatch(list, obj->mode, &limits, b.next, nextMembers.data(), &collected);
            collectedFrom = b.next;
            haveCollected = true;
            // A batch of one, or one that reports a refused entry first,
            // goes its own way.
            if (collected.count < 2 || collected.notRestorable != 0) return false;
            return rpSendRetrieve(spec, collected.members, collected.count, obj) == RC_OK;
          };
        }
        ahead.settleLater = writers != nullptr;
        ahead.earlierUpTo = havePending ? pendingLast : 0;
        rc = rpRetrieveObjects(obj, spec, b.members, b.count, &ahead, thisRequested);
        requested = ahead.sent;
        if (rc == RP_EARLIER_ANSWER_FAILED) {
          // The batch before failed while this one's answer came: it is
          // settled with that failure, and this batch asked for again.
          rc = settleFailed(ahead.failedRc);
          donePending();
          haveCollected = false;
          if (rc == RC_RETRY) rc = RC_OK;
          if (rc != RC_OK) break;
          continue;
        }
        if (rc == RC_OK && ahead.unsettled) {
          if (havePending) {
            // The batch before is settled now that this one's answer is in.
            writers->waitBefore(pendingLast + 1);
            uint64_t failedAt = 0;
            int failedRc = RC_OK;
            if (writers->failure(&failedAt, &failedRc) && failedAt <= pendingLast) {
              writers->cancelAfter(failedAt);
              writers->drain();
              rc = settleFailed(failedRc);
              donePending();
              haveCollected = false;
              if (rc == RC_RETRY) rc = RC_OK;
              if (rc != RC_OK) break;
              continue;  // this batch is asked for again
            }
            donePending();
          }
          pending.assign(b.members, b.members + b.count);
          pendingFirst = b.first;
          pendingLast = writers->lastNumber();
          havePending = true;
        } else {
          // Settled in full: the batch before too. After a broken session
          // the batch before may have failed meanwhile (its failure could
          // not be told for the rest of this answer): it is seen to below.
          if (havePending && rc >= 0) donePending();
          // A batch the session broke under is not settled: it goes again
          // after a re-open, or its objects stay unreached.
          if (rc >= 0)
            for (uint32_t i = 0; i < b.count; ++i) b.members[i]->done = 1;
        }
      }
      if (rc != RC_OK && requested) {
        // The answer asked for ahead is not read after a failure.
        requested = false;
        haveCollected = false;
        const int drained = obj->sessP != nullptr ? cuRecvUntilEndTxn(obj->sessP) : int{RC_OK};
        if (rc > 0 && drained != RC_OK) rc = drained;
      }
      if (rc < 0 && obj->sessP != nullptr && reopenedAt != b.first) {
        // The session broke: re-opened once, then the batch goes again
        // (from the batch before when that one failed meanwhile).
        uint32_t again = b.first;
        if (havePending) {
          writers->drain();
          uint64_t failedAt = 0;
          int failedRc = RC_OK;
          if (writers->failure(&failedAt, &failedRc)) {
            writers->clearFailure();
            again = pendingFirst;
            pending.clear();
            havePending = false;
          } else {
            donePending();
          }
        }
        const int reopened = scReopenSession(obj->sessP, rcReopenCallback, obj);
        if (reopened == RC_OK) {
          reopenedAt = b.first;
          for (uint32_t i = 0; i < b.count; ++i) b.members[i]->done = 0;
          at = again;
          rc = RC_OK;
          requested = false;
          haveCollected = false;
          continue;
        }
        if (reopened != 500) rc = reopened;
      }
      if (rc == RC_RETRY) rc = RC_OK;
      if (rc != RC_OK) break;
      at = b.next;
    }
    // The last batch's objects written and settled.
    if (havePending) {
      const int r = settlePending();
      if (rc == RC_OK && r != RC_RETRY) rc = r;
    }
    if (requested && obj->sessP != nullptr) (void)cuRecvUntilEndTxn(obj->sessP);
  }

  writers.reset();
  rcSubfileEndRequest(obj);
  setDirectoryTimes(obj, spec);
  int result = rc;
  if (result == RC_OK && examined && obj->sessP != nullptr &&
      sessGetUint8(obj->sessP, sessAttrId::sessMode) == SESS_MODE_LANFREE) {
    const int stats = rsAddLanFreeStats(obj->sessP, obj->statusInfo);
    if (stats != RC_OK) TRACE(TR_RESTORE, "rpProcessRestList: the LAN-free statistics were not read, rc=%d\n", stats);
    const int a = rsNotify(obj, RS_MSG_LANFREE_STATS, 0);
    if (a != RS_ANSWER_GO_ON) result = a;
  }
  if (result == RC_OK || result == RS_ANSWER_STOP) {
    const uint32_t sel = spec->specType;
    if (result != RS_ANSWER_STOP && examined && !wildcarded(spec) && sel != 0x4000000 && sel != 0x8000000 &&
        sel != 0x400000) {
      const int a = rsNotify(obj, RS_MSG_FINISHED, result);
      if (a != RS_ANSWER_GO_ON) result = a;
    }
  }
  // An early end (the session failed, the user stopped): the objects of
  // the list it did not reach, neither restored nor told.
  obj->unreached = 0;
  if (start == RS_ANSWER_STOP || (result != RC_OK && result != RS_ANSWER_GO_ON)) {
    for (uint32_t i = 0; i < list->count; ++i) {
      const RestListEntry* e = list->entries[i];
      if (e != nullptr && e->done == 0 && e->restored == 0 && e->reported == 0) ++obj->unreached;
    }
  }
  list->busy = 0;
  fioReportHeldLinks();
  fioForgetRestoredLinks();
  rpFreeRestList(obj);
  if (!examined) return RC_NOTHING_PROCESSED;
  return result == RS_ANSWER_GO_ON ? RC_OK : result;
}

#include "restore/kinds/delete_objects.h"

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "operation/journal/jnl_conn.h"
#include "operation/journal/jnl_format.h"
#include "operation/journal/jnl_requests.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_processing.h"
#include "restore/control/rp_retrieve.h"
#include "restore/list/rest_list.h"
#include "restore/list/restore_spec.h"
#include "session/core/sess.h"
#include "session/verbs/cu_archive_verbs.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_txn.h"

namespace {

uint64_t idOf(const RestListEntry* e) { return (uint64_t{e->objId[1]} << 32) | e->objId[0]; }

uint32_t groupLimit(const RestObj* obj) {
  const uint32_t limit = obj->sessP != nullptr ? sessGetUint16(obj->sessP, sessAttrId::txnGroupLimit) : 1;
  return limit == 0 ? 1 : limit;
}

bool wildcardedSource(const RestoreSpec* spec) {
  const fileSpec* s = spec->srcSpec;
  auto has = [](const qsChar* p) {
    return p != nullptr && std::u16string_view(p).find_first_of(u"*?") != std::u16string_view::npos;
  };
  return s != nullptr && (has(s->hl) || has(s->ll));
}

// Reports one object: its status record filled, the message sent, the
// answer (140 to go on) returned.
int report(RestObj* obj, RestoreSpec* spec, RestListEntry* e, int msgType, int result) {
  fileSpec* dest = getDestFileSpec(e, spec);
  rpFillStatusInfo(spec, obj, e, dest);
  const int answer = rsNotify(obj, msgType, result);
  if (obj->statusInfo != nullptr) obj->statusInfo->destSpec = nullptr;
  if (dest != nullptr) fmDeleteFileSpec(dest);
  return answer;
}

// An answer of the status callback as a result: 140 (or 0) goes on.
int answerRc(int answer) { return answer == RS_ANSWER_GO_ON || answer == 0 ? RC_OK : answer; }

// Ends a transaction the walk cannot finish (nothing of it is kept); its
// own result does not matter.
void abandonTxn(Sess* sess) {
  uint8_t vote = TXN_VOTE_ABORT, reason = 0;
  (void)cuEndTxn(sess, &vote, &reason);
}

// One change in a transaction of its own: 0 and *outcome the server's
// (0 committed, else the abort reason), or the transaction's error.
int aloneTxn(Sess* sess, const std::function<int()>& send, int* outcome) {
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) return rc;
  rc = send();
  if (rc != RC_OK) {
    abandonTxn(sess);
    return rc;
  }
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  rc = cuEndTxn(sess, &vote, &reason);
  if (rc != RC_OK) return rc;
  *outcome = cuTxnOutcome(vote, reason);
  return RC_OK;
}

// Takes the list for a routine: 113 while busy; 1 (not an error) when it
// holds nothing.
int takeList(RestObj* obj) {
  RestList* list = &obj->restList;
  if (list->busy != 0) return RC_REST_LIST_BUSY;
  if (list->count == 0) return RC_REST_LIST_EMPTY;
  list->busy = 1;
  return RC_OK;
}

void releaseList(RestObj* obj) {
  obj->restList.busy = 0;
  rpFreeRestList(obj);
}

// The batched delete of archive and backup objects: send deletes one
// entry's verb. A transaction begins with the first verb of a batch and
// ends at the group limit or with the list, so none is left open or empty.
class BatchedDelete {
 public:
  // announce (may be empty) runs once for each entry whose verb went out
  // in the walk; a result other than 0 ends the walk.
  BatchedDelete(RestObj* obj, RestoreSpec* spec, int msgType, std::function<int(RestListEntry*)> send,
                std::function<int(RestListEntry*)> announce = nullptr)
      : obj_(obj), spec_(spec), sess_(obj->sessP), msgType_(msgType), send_(std::move(send)),
        announce_(std::move(announce)) {}

  int run() {
    const uint32_t limit = groupLimit(obj_);
    batch_ = new (std::nothrow) RestListEntry*[limit];
    if (batch_ == nullptr) return RC_NO_MEMORY;
    int rc = RC_OK;
    bool open = false;  // a transaction is open (begun with the first verb of a batch)
    RestList* list = &obj_->restList;
    for (uint32_t i = 0; rc == RC_OK && i < list->count; ++i) {
      RestListEntry* e = list->entries[i];
      if (e->done != 0) continue;
      if (!open) {
        rc = cuBeginTxn(sess_);
        if (rc != RC_OK) break;
        open = true;
      }
      rc = send_(e);
      if (rc == RC_OK && announce_) rc = announce_(e);
      if (rc != RC_OK) break;
      batch_[count_++] = e;
      if (count_ == limit) {
        open = false;
        rc = flush();
      }
    }
    if (rc == RC_OK && open) {
      open = false;
      rc = flush();
    }
    if (open) abandonTxn(sess_);
    delete[] batch_;
    batch_ = nullptr;
    return rc == RC_OK ? failed_ : rc;
  }

 private:
  // Ends the open transaction and reports its objects.
  int flush() {
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    int rc = cuEndTxn(sess_, &vote, &reason);
    if (rc != RC_OK) return rc;
    if (vote == TXN_VOTE_COMMIT) {
      for (uint32_t i = 0; rc == RC_OK && i < count_; ++i) {
        if (batch_[i]->done != 0) continue;
        batch_[i]->done = 1;
        rc = answerRc(report(obj_, spec_, batch_[i], msgType_, RC_OK));
      }
    } else {
      TRACE(TR_RESTORE, "Delete transaction of %u objects aborted with reason %d: deleting each alone\n",
            static_cast<unsigned>(count_), int{reason});
      for (uint32_t i = 0; rc == RC_OK && i < count_; ++i) {
        RestListEntry* e = batch_[i];
        int outcome = 0;
        rc = aloneTxn(sess_, [&] { return send_(e); }, &outcome);
        if (rc != RC_OK) break;
        e->done = 1;
        if (outcome != 0) failed_ = outcome;
        rc = answerRc(outcome == 0 ? report(obj_, spec_, e, msgType_, RC_OK)
                                   : report(obj_, spec_, e, RS_MSG_FAILED, outcome));
      }
    }
    count_ = 0;
    return rc;
  }

  RestObj* obj_;
  RestoreSpec* spec_;
  Sess* sess_;
  int msgType_;
  std::function<int(RestListEntry*)> send_, announce_;
  RestListEntry** batch_ = nullptr;
  uint32_t count_ = 0;
  int failed_ = 0;  // the abort reason of the last object that could not be deleted
};

// An object confirmed with msgType, then changed by send in a transaction
// of its own, for every entry not done (the backup expiry and the group
// delete). prepare runs before the confirmation.
int confirmEach(RestObj* obj, RestoreSpec* spec, int msgType, const std::function<void(RestListEntry*)>& prepare,
                const std::function<int(RestListEntry*)>& send) {
  RestList* list = &obj->restList;
  int rc = RC_OK, abortReason = 0;
  for (uint32_t i = 0; rc == RC_OK && i < list->count; ++i) {
    RestListEntry* e = list->entries[i];
    if (e->done != 0) continue;
    if (prepare) prepare(e);
    const int answer = report(obj, spec, e, msgType, RC_OK);
    if (answer != RS_ANSWER_GO_ON) {
      rc = answer;
      break;
    }
    int outcome = 0;
    rc = aloneTxn(obj->sessP, [&] { return send(e); }, &outcome);
    if (rc != RC_OK) break;
    e->done = 1;
    if (outcome != 0) {
      abortReason = outcome;
      rc = answerRc(report(obj, spec, e, RS_MSG_FAILED, outcome));
    }
  }
  return abortReason != 0 ? abortReason : rc;
}

// Tells the journal service that the deleted active version of a file or
// directory is to be backed up again: "%c:%s%s" (drive letter, high- and
// low-level name) with its modification time and attribute type.
int announceToJournal(RestObj* obj, RestoreSpec* spec, RestListEntry* e) {
  if (e->done != 0 || e->active == 0 || (e->objType != 1 && e->objType != 2)) return RC_OK;
  std::u16string name;
  if (e->fs != nullptr && e->fs[0] != 0) name.push_back(e->fs[0]);
  name += u":";
  name += e->hl != nullptr ? e->hl : u"";
  name += e->ll != nullptr ? e->ll : u"";
  const uint64_t mtime = e->attrib.dep.ftLastWriteTime;
  const int rc = JnlNotify(static_cast<jnlConn*>(spec->jnlHandle), sessGetString(obj->sessP, sessAttrId::serverName),
                           sessGetString(obj->sessP, sessAttrId::node), name.c_str(), static_cast<uint32_t>(mtime),
                           static_cast<uint32_t>(mtime >> 32), e->attrib.type, addJournalEntry, JNL_WRITE_SYNC);
  TRACE(TR_RESTORE, "rpDoBackDel(): jnlNotify(addJournalEntry): rc=%d .\n", rc);
  return rc;
}

int emptyListRc(const RestoreSpec* spec) { return wildcardedSource(spec) ? RC_OK : RC_NOT_FOUND; }

}  // namespace

int rpDoArchDel(RestObj* obj, RestoreSpec* spec) {
  int rc = takeList(obj);
  if (rc != RC_OK) return rc == RC_REST_LIST_EMPTY ? RC_OK : rc;
  BatchedDelete del(obj, spec, RS_MSG_ARCHIVE_DELETED,
                    [obj](RestListEntry* e) { return cuArchDel(obj->sessP, idOf(e)); });
  rc = del.run();
  releaseList(obj);
  if (rc != RC_OK) TRACE(TR_RESTORE, "rpDoArchDel(): failed with rc=%d\n", rc);
  return rc;
}

int rpDoBackDel(RestObj* obj, RestoreSpec* spec) {
  int rc = takeList(obj);
  if (rc != RC_OK) return rc == RC_REST_LIST_EMPTY ? RC_OK : rc;
  const int msgType = spec->func == RS_FUNC_IMAGE_DELETE ? RS_MSG_IMAGE_DELETED : RS_MSG_BACKUP_DELETED;
  std::function<int(RestListEntry*)> announce;
  if (spec->jnlHandle != nullptr && spec->func == RS_FUNC_BACKUP_DELETE)
    announce = [obj, spec](RestListEntry* e) { return announceToJournal(obj, spec, e); };
  BatchedDelete del(
      obj, spec, msgType, [obj](RestListEntry* e) { return cuobjectDel(obj->sessP, REPOS_BACKUP, idOf(e)); },
      announce);
  rc = del.run();
  releaseList(obj);
  if (rc != RC_OK) TRACE(TR_RESTORE, "rpDoBackDel(): failed with rc=%d\n", rc);
  return rc;
}

int rpDoBackExpire(RestObj* obj, RestoreSpec* spec) {
  int rc = takeList(obj);
  if (rc != RC_OK) return rc == RC_REST_LIST_EMPTY ? emptyListRc(spec) : rc;
  // The object's names in the source's file space, with its id, name
  // type and file-system rules.
  rc = confirmEach(obj, spec, RS_MSG_BACKUP_EXPIRE, nullptr, [&](RestListEntry* e) {
    fileSpec* name = spec->srcSpec != nullptr ? fmFileSpecDup(spec->srcSpec) : fmNewFileSpec(e->fs, e->hl, e->ll);
    if (name == nullptr) return static_cast<int>(RC_NO_MEMORY);
    if (spec->srcSpec != nullptr && (fmSetHl(name, e->hl) != 0 || fmSetLl(name, e->ll) != 0)) {
      fmDeleteFileSpec(name);
      return static_cast<int>(RC_NO_MEMORY);
    }
    if (name->fsID == 0) name->fsID = e->fsID;
    cuNameSpec view;
    fmGetNameSpec(name, &view);
    const int r = cuBackDel(obj->sessP, &view, e->objType, e->attrib.cgNum);
    fmDeleteFileSpec(name);
    return r;
  });
  releaseList(obj);
  if (rc != RC_OK) TRACE(TR_RESTORE, "rpDoBackExpire(): failed with rc=%d\n", rc);
  return rc;
}

int rpDoGroupDel(RestObj* obj, RestoreSpec* spec) {
  int rc = takeList(obj);
  if (rc != RC_OK) return rc == RC_REST_LIST_EMPTY ? emptyListRc(spec) : rc;
  rc = confirmEach(
      obj, spec, RS_MSG_GROUP_DELETE,
      [spec](RestListEntry* e) {
        if (spec->serverFsName != nullptr) e->destFs = spec->serverFsName;
      },
      [obj](RestListEntry* e) { return cuobjectDel(obj->sessP, REPOS_BACKUP, idOf(e)); });
  releaseList(obj);
  if (rc != RC_OK) TRACE(TR_RESTORE, "rpDoGroupDel(): failed with rc=%d\n", rc);
  return rc;
}

namespace {

// rpSignalEachObj, with *failed the abort reason of the last object the
// server refused (left alone otherwise).
int signalEach(RestObj* obj, RestoreSpec* spec, RestListEntry** batch, uint32_t count, int* failed) {
  qsLinkedList* one = qsListCreate(nullptr, 0);
  if (one == nullptr) return RC_NO_MEMORY;
  int rc = RC_OK;
  for (uint32_t i = 0; rc == RC_OK && i < count; ++i) {
    RestListEntry* e = batch[i];
    uint64_t id = idOf(e);
    one->removeAll(one);
    one->addLast(one, &id);
    int outcome = 0;
    rc = aloneTxn(obj->sessP, [&] { return cuSignalObj(obj->sessP, spec->retentionEvent, one); }, &outcome);
    if (rc != RC_OK) break;
    e->done = 1;
    if (outcome != 0) *failed = outcome;
    rc = answerRc(outcome == 0 ? report(obj, spec, e, RS_MSG_RETENTION_EVENT, RC_OK)
                               : report(obj, spec, e, RS_MSG_FAILED, outcome));
  }
  qsListDestroy(one);
  return rc;
}

}  // namespace

int rpSignalEachObj(RestObj* obj, RestoreSpec* spec, RestListEntry** batch, uint32_t count) {
  int failed = 0;
  return signalEach(obj, spec, batch, count, &failed);
}

int rpDoRetentionEvent(RestObj* obj, RestoreSpec* spec) {
  int rc = takeList(obj);
  if (rc != RC_OK) return rc == RC_REST_LIST_EMPTY ? RC_OK : rc;
  Sess* sess = obj->sessP;
  const uint32_t limit = std::min(groupLimit(obj), RP_MAX_SIGNAL_OBJECTS);
  qsLinkedList* ids = qsListCreate(nullptr, 0);
  std::vector<RestListEntry*> batch;
  std::vector<uint64_t> idStore;
  int failed = 0;  // the abort reason of the last object the server refused
  if (ids == nullptr) rc = RC_NO_MEMORY;
  try {
    batch.reserve(limit);
    idStore.reserve(limit);
  } catch (const std::bad_alloc&) {
    rc = RC_NO_MEMORY;
  }
  RestList* list = &obj->restList;
  // The batch goes out in one transaction; an abort sends it again object
  // by object.
  auto sendBatch = [&]() -> int {
    int r = cuBeginTxn(sess);
    if (r != RC_OK) return r;
    r = cuSignalObj(sess, spec->retentionEvent, ids);
    if (r != RC_OK) {
      abandonTxn(sess);
      return r;
    }
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    r = cuEndTxn(sess, &vote, &reason);
    if (r != RC_OK) return r;
    if (vote == TXN_VOTE_COMMIT) {
      for (size_t i = 0; r == RC_OK && i < batch.size(); ++i) {
        batch[i]->done = 1;
        r = answerRc(report(obj, spec, batch[i], RS_MSG_RETENTION_EVENT, RC_OK));
      }
    } else {
      TRACE(TR_RESTORE, "Retention event for %u objects aborted with reason %d: sending each alone\n",
            static_cast<unsigned>(batch.size()), int{reason});
      r = signalEach(obj, spec, batch.data(), static_cast<uint32_t>(batch.size()), &failed);
    }
    return r;
  };
  for (uint32_t i = 0; rc == RC_OK && i < list->count; ++i) {
    RestListEntry* e = list->entries[i];
    if (e->done != 0) continue;
    batch.push_back(e);
    idStore.push_back(idOf(e));
    if (batch.size() < limit && i + 1 < list->count) continue;
    ids->removeAll(ids);
    for (uint64_t& id : idStore) ids->addLast(ids, &id);
    rc = sendBatch();
    batch.clear();
    idStore.clear();
  }
  if (rc == RC_OK && !batch.empty()) {
    // Entries left when the last ones of the list were done already.
    rc = signalEach(obj, spec, batch.data(), static_cast<uint32_t>(batch.size()), &failed);
  }
  if (rc == RC_OK) rc = failed;
  if (ids != nullptr) qsListDestroy(ids);
  releaseList(obj);
  if (rc != RC_OK) TRACE(TR_RESTORE, "rpDoRetentionEvent fail rc is: %d.\n", rc);
  return rc;
}

// The consumer's operation routines.
int rpArchiveDelete(RestObj* obj, RestoreSpec* spec) { return rpDoArchDel(obj, spec); }
int rpBackupExpire(RestObj* obj, RestoreSpec* spec) { return rpDoBackExpire(obj, spec); }
int rpGroupDelete(RestObj* obj, RestoreSpec* spec) { return rpDoGroupDel(obj, spec); }
int rpRetentionEvent(RestObj* obj, RestoreSpec* spec) { return rpDoRetentionEvent(obj, spec); }
int rpBackupDelete(RestObj* obj, RestoreSpec* spec) { return rpDoBackDel(obj, spec); }

// The steps of a correspondence-table load that talk to the server: the
// file-space query, the object-set file-space query with its volume
// questions, and the table-of-contents load of a backup set.
#include <cstring>
#include <memory>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "host/clock.h"
#include "operation/inventory/backupset_prompt.h"
#include "operation/inventory/corr_table_internal.h"
#include "operation/inventory/hl_query.h"
#include "options/opt_block.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_object_set_verbs.h"
#include "session/verbs/cu_remote_op.h"
#include "session/verbs/cu_txn.h"

namespace ctimpl {

namespace {

// The server function of the table-of-contents load.
constexpr int kFuncLoadToc = 37;
// Object-set type of backup sets; LoadToc actions.
constexpr uint8_t kObjectSetBackupSet = 7;
constexpr uint8_t kTocActionStart = 5;
constexpr uint8_t kTocActionStatus = 2;
constexpr uint8_t kTocStatusDone = 2;
// In seconds, as the polling loop multiplies by 1000: the wait is 3000 ms unless a reply puts
// another delay in its place.
constexpr uint16_t kTocFirstDelay = 3;

// The record of one reply into rec (the buffers given).
void toRecord(const cuFSQryEntry& e, fsQryRec* rec, fsQryRecBuffers* b) {
  // Has to come first: the copy loops below write no terminator and the buffers still hold the
  // previous reply, so they rely on this call to clear them.
  ctInitQryRec(rec, b);
  size_t i = 0;
  // Copies at most CT_FSNAME_CHARS - 1 characters, which leaves room for the terminator; a longer
  // name is cut. The type is handled the same way.
  for (; i + 1 < CT_FSNAME_CHARS && e.name[i] != 0; ++i) b->name[i] = e.name[i];
  for (i = 0; i + 1 < CT_FSTYPE_CHARS && e.type[i] != 0; ++i) b->type[i] = e.type[i];
  // The length comes from the reply, so it is limited by both the source array and the target
  // buffer before the copy. The stored fsInfoLength is this limited value, not the reply's own.
  const size_t info = std::min<size_t>(e.infoLength, std::min<size_t>(CU_FS_INFO_MAX, CT_FSINFO_BYTES));
  std::memcpy(b->info, e.info, info);
  rec->fsInfoLength = static_cast<uint16_t>(info);
  rec->fsID = e.fsID;
  rec->dirDelimiter = e.dirDelimiter;
  rec->codePage = e.codePage;
  rec->backStartDate = e.backStartDate;
  rec->backCompleteDate = e.backCompleteDate;
  rec->incrImageDate = e.incrImageDate;
  rec->fsRenameState = e.fsRenameState;
  rec->deletionDate = e.deletionDate;
  rec->maxPathLength = e.maxPathLength;
  rec->objectCount = e.objectCount;
}

// Both reply readers skip an entry that fails this test, so a file space with a delimiter such as
// '/' never reaches the table.
bool takesDelimiter(qsChar d) { return d == 0 || d == u'\\'; }

// Owns what loadToc allocates and releases it on every return path. The lists go before the pool
// because the query receives both the set list and the pool for its results; members that were
// never created are passed over.
struct Lists {
  int pool = -1;
  qsLinkedList* sets = nullptr;
  qsLinkedList* ids = nullptr;
  ~Lists() {
    if (ids != nullptr) qsListDestroy(ids);
    if (sets != nullptr) qsListDestroy(sets);
    if (pool >= 0) MP_DESTROY(pool);
  }
};

// Element destructor of the id list, the counterpart of the MEM_ALLOC in loadToc.
void freeId(void* p) { MEM_FREE(p); }

}  // namespace

// Sends one query for all file spaces of the node and hands each accepted reply to add until the
// server has no more. The two flags tell the caller which stage failed: sendFailed for the query,
// addFailed for add; with both false, an error came from reading a reply.
int readFsReplies(Sess* sess, const qsChar* node, uint32_t token, const AddFn& add,
                  bool* sendFailed, bool* addFailed) {
  *sendFailed = *addFailed = false;
  const uint8_t utf8 = sessTestFuncMap(sess, FUNC_UTF8_TAGGED) ? 1 : 0;
  // A nonzero token limits the query to a loaded table of contents; 0 asks for the node's ordinary
  // file spaces.
  int rc = token != 0 ? cuFSQryEnhanced(sess, node, u"*", utf8, token)
                      : cuFSQry(sess, node, u"*", utf8);
  if (rc != RC_OK) {
    *sendFailed = true;
    return rc;
  }
  if (TR_ON(TR_FS)) trNlPrintf(__FILE__, __LINE__, MSG_CT_QUERY_SENT, node != nullptr ? node : u"");
  int type = 0;
  if (optStruct* opt = optGetActiveOptions()) optGetClientType(opt, &type);
  const qsChar* signedOn = sessGetString(sess, sessAttrId::node);
  const bool noDelimiter = type == 4 || (signedOn != nullptr && StrCmp(signedOn, kCtNasNode) == 0);
  // One entry and one set of buffers serve all replies, so add must copy whatever it wants to keep
  // before it returns.
  auto entry = std::make_unique<cuFSQryEntry>();
  auto buffers = std::make_unique<fsQryRecBuffers>();
  for (;;) {
    std::memset(entry.get(), 0, sizeof *entry);
    rc = cuGetFSQryResp(sess, entry.get());
    // Both codes end the list normally, so a node without file spaces yields RC_OK and no call of
    // add.
    if (rc == RC_NOT_FOUND || rc == RC_FINISHED) return RC_OK;
    if (rc != RC_OK) return rc;
    // Must precede the delimiter test: once zeroed, the entry passes whatever delimiter the server
    // sent.
    if (noDelimiter) entry->dirDelimiter = 0;
    if (!takesDelimiter(entry->dirDelimiter)) continue;
    fsQryRec rec;
    toRecord(*entry, &rec, buffers.get());
    rc = add(&rec);
    if (rc != RC_OK) {
      *addFailed = true;
      return rc;
    }
  }
}

// Like readFsReplies, but the server may put volume questions and confirmation requests between
// the entries. Those are answered inside the loop, and reading then goes on with the next reply.
int readObjSetReplies(Sess* sess, const ObjSetRequest& request, const AddFn& add, bool* addFailed) {
  *addFailed = false;
  const uint8_t utf8 = sessTestFuncMap(sess, FUNC_UTF8_TAGGED) ? 1 : 0;
  const uint8_t volumeType = request.volumeType;
  int rc = cuFSObjectSetQry(sess, request.node, u"*", request.backupSetVolumeName, &volumeType,
                            request.tableType == CT_TYPE_SERVER_BACKUPSET ? 0 : 1, utf8);
  if (rc != RC_OK) {
    TRACE(TR_FS, "CtGetTableObjSetLocal: cuFSQry failed rc = %d\n", rc);
    return rc;
  }
  TRACE(TR_FS, "CtGetTableObjSetLocal: cuFSQry request rc = 0\n");
  auto entry = std::make_unique<cuFSQryEntry>();
  auto buffers = std::make_unique<fsQryRecBuffers>();
  for (;;) {
    std::memset(entry.get(), 0, sizeof *entry);
    rc = cuGetObjSetFSQryResp(sess, entry.get());
    switch (rc) {
      case RC_OBJSET_VOLUME_FIRST:
      case RC_OBJSET_VOLUME_LAST:
      case RC_OBJSET_VOLUME_OTHER:
        // Only the first-volume question can be handled without a status output; the other two end
        // the load with RC_SYSTEM_ERROR. The text in who is printed as the complete trace message.
        if (rc != RC_OBJSET_VOLUME_FIRST && request.statusOutput == nullptr) {
          TRACE(TR_FS, "%s", request.who);
          return RC_SYSTEM_ERROR;
        }
        rc = hlAnswerVolumeQuestion(sess, rc, request.backupSetVolumeName, request.volumeType,
                                    request.statusOutput);
        if (rc != RC_OK) return rc;
        continue;
      case RC_OBJSET_CONFIRM:
        rc = cuConfirmRespNum(sess, 1, 1);
        if (rc != RC_OK) return rc;
        continue;
      case RC_OK:
        // Leaves the switch only, so that the entry is processed below; the question cases use
        // continue because they carry no entry.
        break;
      case RC_NOT_FOUND:
      case RC_BACKUPSET_NOT_FOUND:
      case RC_FINISHED:
        return RC_OK;
      default:
        TRACE(TR_FS, "CtGetTableObjSetLocal: cuGetFSQryResp failed rc = %d\n", rc);
        return rc;
    }
    // The delimiter may arrive in the byte field alone; it is moved over before the test, which
    // would otherwise take the entry as having none.
    if (entry->dirDelimiter == 0 && entry->dirDelimiterByte != 0)
      entry->dirDelimiter = entry->dirDelimiterByte;
    if (!takesDelimiter(entry->dirDelimiter)) continue;
    fsQryRec rec;
    toRecord(*entry, &rec, buffers.get());
    rc = add(&rec);
    if (rc != RC_OK) {
      *addFailed = true;
      return rc;
    }
  }
}

// Turns a backup set name into a token: finds the set, asks the server to load its table of
// contents, then polls until that is done or aborted. The token stays 0 unless the load succeeded,
// so callers must check the return code before they use it.
int loadToc(Sess* sess, const TocRequest& request, uint32_t* token) {
  const char* who = request.pool ? "PoolLoadToc" : "LoadToc";
  *token = 0;
  // No name is not an error: RC_OK with token 0 lets the caller go on with the ordinary file-space
  // query.
  if (request.backupSetNames == nullptr || request.backupSetNames[0] == 0) {
    if (request.pool) TRACE(TR_FS, "PoolLoadToc: 'backupSetNames' either empty or invalid.\n");
    return RC_OK;
  }
  if (!sessTestFuncMap(sess, kFuncLoadToc)) {
    const int rc = sessReportDownlevel(sess, sessGetUint8(sess, sessAttrId::downlevelKind), kFuncLoadToc);
    if (request.pool) TRACE(TR_FS, "PoolLoadToc: failed, rc=%d.\n", rc);
    return rc;
  }
  Lists lists;
  lists.pool = MP_CREATE(kCtLoadPoolKb);
  // Each creation depends on the one before, so the single test of ids below covers the pool and
  // both lists.
  if (lists.pool >= 0) lists.sets = qsListCreate(nullptr, 0);
  if (lists.sets != nullptr) lists.ids = qsListCreate(freeId, 0);
  if (lists.ids == nullptr) {
    if (request.pool) TRACE(TR_FS, "PoolLoadToc: failed, not enough memory.\n");
    return RC_NO_MEMORY;
  }
  TRACEW(TR_FS, u"%hs: Querying backupsets to match %s\n", who, request.backupSetNames);
  int rc = hlQryBackupSet(sess, lists.sets, lists.pool, sessGetString(sess, sessAttrId::fromOwner),
                          sessGetString(sess, sessAttrId::fromNode), u"", kObjectSetBackupSet,
                          request.backupSetNames, nullptr, nullptr, nullptr, nullptr,
                          request.backupSetVolumeName, request.volumeType, request.dataType, 0,
                          nullptr);
  if (rc == RC_BACKUPSET_NOT_FOUND) rc = RC_NOT_FOUND;
  const BackupSetEntry* set = nullptr;
  bool matched = false;
  for (qsListNode* n = lists.sets->getNext(lists.sets, nullptr); n != nullptr;
       n = lists.sets->getNext(lists.sets, n)) {
    auto* e = static_cast<const BackupSetEntry*>(n->data);
    // The pool compares names exactly, other callers without regard to case.
    const int differs = request.pool ? StrCmp(e->objectSetName, request.backupSetNames)
                                     : StriCmp(e->objectSetName, request.backupSetNames);
    if (differs != 0) continue;
    matched = true;
    // Outside the pool a set is taken only if it has a table of contents. The search stops at the
    // first matching name either way, so matched can be true while set stays null, and the query's
    // own result is then returned.
    if (request.pool || e->tocExists == 1) set = e;
    break;
  }
  if (set == nullptr) {
    // Nothing to load: the query's result, no token. A backup set the
    // server does not have is not found (rather than the node's own file
    // spaces listed in its place).
    if (rc == RC_OK && !matched) rc = RC_NOT_FOUND;
    TRACE(TR_ENTER, "LoadToc: Exit LoadToc with rc %d. Sent %d loadToc verbs to server\n", rc, 0);
    return rc;
  }
  auto* id = static_cast<uint64_t*>(MEM_ALLOC(sizeof(uint64_t)));
  // Once added, the id belongs to the list and is freed with it; only when the add fails does it
  // have to be freed here.
  if (id == nullptr || lists.ids->addLast(lists.ids, id) == nullptr) {
    if (id != nullptr) MEM_FREE(id);
    TRACE(TR_FS, "LoadToc: Error allocating %d bytes.\n", 8);
    return RC_NO_MEMORY;
  }
  *id = set->objId;
  TRACEW(TR_FS, u"LoadToc: attempting load toc for: %s id: %08lu %08lu\n", set->objectSetName,
         static_cast<unsigned long>(set->objId >> 32), static_cast<unsigned long>(set->objId & 0xFFFFFFFFu));
  int sent = 0;
  if (rc == RC_OK) {
    uint8_t status = 0, percent = 0;
    uint16_t abortReason = 0, delay = kTocFirstDelay;
    uint32_t received = 0;
    bool failed = false;
    // The first pass sends the start action with the id list; later passes send the status action
    // with no list and the token received so far. For example, a reply with status 1 and delay 5
    // causes a wait of 5000 ms and then a status request, and status 2 ends the loop.
    for (;;) {
      if (abortReason == 0 && status == kTocStatusDone) break;
      if (abortReason != 0) {
        // An abort reason together with the done status still counts as success; with any other
        // status the load has failed.
        failed = status != kTocStatusDone;
        break;
      }
      rc = cuSendLoadToc(sess, sent == 0 ? kTocActionStart : kTocActionStatus,
                         sent == 0 ? lists.ids : nullptr, received, 0);
      if (rc == RC_OK) {
        ++sent;
        rc = cuGetLoadTocResp(sess, &received, &status, &abortReason, &percent, &delay);
      }
      if (rc != RC_OK) {
        failed = true;
        break;
      }
      if (abortReason == 0 && status != kTocStatusDone) host::sleepMs(uint64_t{delay} * 1000);
    }
    if (!failed) {
      TRACE(TR_FS, "LoadToc: Load TOC went very well. Kudos\n");
      *token = received;
    } else {
      TRACE(TR_FS, "LoadToc: Load TOC failed rc %dabortReasonCode %d\n", rc, abortReason);
      // An abort arrives in a reply that was itself read without error, so rc is still RC_OK and
      // needs a failing code of its own.
      if (rc == RC_OK && abortReason != 0) rc = RC_TOC_LOAD_ABORTED;
    }
  }
  TRACE(TR_ENTER, "LoadToc: Exit LoadToc with rc %d. Sent %d loadToc verbs to server\n", rc, sent);
  return rc;
}

}  // namespace ctimpl

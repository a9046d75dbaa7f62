/*
 * Gathers backup objects in a pool-backed item list and passes the list on as one txnSpec when it
 * is full or the request ends. tlInsert does the main work: it solves missing parents, tests the
 * limits, queues the old list through QueueTransaction if needed, then builds and checks the new
 * item. A successful put gives the pool away, so QueueTransaction finishes with tlReset, which
 * makes a fresh one. After the inserts, tlEnd queues the remainder and tlFinish an empty last
 * txnSpec, while tlAbort drops the current list after a failure.
 */
#include "backup/txn/txn_list.h"

#include <cstring>
#include <new>

#include "backup/control/backup_spec.h"
#include "backup/txn/send_data.h"
#include "backup/txn/txn_list_inserts.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/linked_list.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "common/util/timers.h"
#include "fileio/names/file_spec.h"
#include "host/clock.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/policy_set.h"
#include "platform/pk_thread.h"
#include "platform/thread_manager.h"
#include "session/core/sess.h"
#include "session/signon/cu_signon.h"
#include "session/signon/sc_check.h"

namespace {

constexpr int32_t kPoolKilobytes = 4;
constexpr uint16_t kRenameNameModeA = 2, kRenameNameModeB = 4;

// The session's setting wins over the option: 1 compresses even with option 0, 3 follows the
// option, and other values, or a missing session, mean no compression.
uint8_t compressionMode(Sess* sess, uint8_t option) {
  switch (sess != nullptr ? sessGetUint8(sess, sessAttrId::compression) : 0) {
    case 1: return TXN_COMPRESS;
    case 3: return option != 0 ? TXN_COMPRESS : 0;
    default: break;
  }
  return 0;
}

// Without a callback the answer is RC_GO_ON, so in tlInsert a failed object is skipped rather than
// ending the list.
int report(txnList* l, int code, void* data) {
  if (l->callback == nullptr) return RC_GO_ON;
  return l->callback(code, data, l->userData);
}

// The words live in the list, not on the stack, so the pointer given to the callback stays valid
// after the return; the next error overwrites them.
int reportError(txnList* l, int rc) {
  l->errorWords[0] = 0;
  l->errorWords[1] = 0;
  l->errorWords[2] = rc;
  return report(l, BA_CB_OPERATION_ERROR, l->errorWords);
}

// Only these types are asked for a size in tlInsert. The others count as 0 bytes and so neither
// set nor test the list's destination.
bool carriesData(int32_t type) {
  return type == TXN_BACKUP_FILE || type == TXN_BACKUP_DIR || type == TXN_BACKUP_OTHER ||
         type == TXN_BACKUP_FILE_VARIANT || type == TXN_BACKUP_OTHER_28;
}

const psBackupCG* backupCG(const Attrib* a) {
  return a != nullptr && a->mcEntry != nullptr ? a->mcEntry->backupCG : nullptr;
}

void freeDirTrees(txnList* l) { tlFreeDirTrees(l); }

void emptyCounters(txnList* l) {
  l->txnListCount = 0;
  l->renameCount = 0;
  l->byteTotal = 0;
  l->readAheadBytes = 0;
}

// While the consumer has another list to send before this one, the item's
// file is read now (send_data.h) instead of while this list goes out;
// when the consumer waits for this list, it goes as soon as it is full.
// The session is free meanwhile, for a consumer that shares it.
void readAhead(txnList* l, TBTxn* item) {
  if (l->queue == nullptr || (l->kind != TL_KIND_INCREMENTAL && l->kind != TL_KIND_SELECTIVE) ||
      l->readAheadBytes >= SD_READ_AHEAD_LIST_MAX || fifoQcount(l->queue) < 1)
    return;
  // The lock can be held several levels deep, and one FREELOCK gives up one level. The count lets
  // the loop below take back exactly as many, so the caller's own unlocking still balances.
  int levels = 0;
  while (l->sess != nullptr && sessLock(l->sess, HAVELOCK) == 1) {
    sessLock(l->sess, FREELOCK);
    ++levels;
  }
  uint64_t took = 0;
  // The item gets only what is left of the list's allowance: with 3 MB already taken, the limit
  // passed is SD_READ_AHEAD_LIST_MAX less 3 MB. The test above keeps this subtraction from
  // wrapping below zero.
  sdReadAheadItem(l->queue, l->memPool, item, SD_READ_AHEAD_LIST_MAX - l->readAheadBytes, &took);
  l->readAheadBytes += took;
  for (int i = 0; i < levels; ++i) sessLock(l->sess, GETLOCK);
}

// Items, object ids, destination and txnSpec are all allocated from the pool, so their pointers
// are cleared together with it. A pool number of 0 or less means there is none, which makes a
// second call harmless.
void destroyPool(txnList* l) {
  if (l->memPool > 0) mpDestroy(l->memPool, __FILE__, __LINE__);
  l->memPool = -1;
  l->items = nullptr;
  l->objIds = nullptr;
  l->destination = nullptr;
  l->spec = nullptr;
}

// The session's re-open progress as callback codes; an answer of "cancel"
// stops the re-opening.
struct ReopenWord {
  txnList* list;
  // Remembered here because scReopenSession's own return value may not tell a cancel from another
  // failure; pingAfterWait tests it before each new try.
  bool cancelled;
};

int reopenProgress(Sess*, int phase, void* word, const qsChar*) {
  // The callback codes are not contiguous, hence a table: phase 2 gives kCodes[1], which is 73,
  // but phase 3 gives kCodes[2], which is 80. Phases outside 1 to 5 are passed over without a
  // report.
  static constexpr int kCodes[] = {BA_CB_REOPEN_1, BA_CB_REOPEN_2, BA_CB_REOPEN_3, BA_CB_REOPEN_4,
                                   BA_CB_REOPEN_5};
  auto* w = static_cast<ReopenWord*>(word);
  if (phase < 1 || phase > 5) return RC_GO_ON;
  if (report(w->list, kCodes[phase - 1], nullptr) == RC_ABORT_BY_CLIENT) {
    w->cancelled = true;
    return RC_ABORT_BY_CLIENT;  // stops the re-opening
  }
  return RC_GO_ON;
}

// A Ping after a long wait; a lost session is re-opened a bounded number of
// times. 0 or the last failure.
int pingAfterWait(txnList* l) {
  if (l->sess == nullptr || sessLock(l->sess, TRYLOCK) != 0) return RC_OK;
  int rc = cuPing(l->sess);
  ReopenWord word{l, false};
  // Only a negative ping result leads to a re-open; a positive one is returned as it is. A failed
  // re-open with a negative code uses up a try, and a successful one is proved by another ping,
  // whose result decides whether the loop goes on.
  for (int tries = 0; rc < 0 && tries < TL_REOPEN_TRIES; ++tries) {
    if (word.cancelled || thrdMgrStopRequested()) break;
    const int reopened = scReopenSession(l->sess, reopenProgress, &word);
    if (reopened != RC_OK) {
      // 500: the re-open gave up; the ping's failure stands.
      if (reopened != RC_SESS_REOPEN_FAILED) rc = reopened;
      if (reopened > 0) break;  // the server refused: trying again changes nothing
      continue;
    }
    rc = cuPing(l->sess);
  }
  sessLock(l->sess, FREELOCK);
  return rc;
}

// Serves both as the sort order and as the equality test in tlMakeListUnique. Both must use the
// same exact flag, or equal names might not end up next to each other.
int compareNames(const void* a, const void* b, void* user) {
  const auto* x = static_cast<const TBTxn*>(a);
  const auto* y = static_cast<const TBTxn*>(b);
  const bool exact = *static_cast<const int32_t*>(user) == 1;
  qsChar* nx = fmGetFullName(x->objName);
  qsChar* ny = fmGetFullName(y->objName);
  return exact ? StrCmp(nx, ny) : StriCmp(nx, ny);
}

}  // namespace

// ---- Life of a list ----

txnList* tlCreate(Sess* sess, baStatusFn callback, int32_t sparseTree, void* userData) {
  // The list is value-initialised, so both limits start at 0 and tlSetLimits has to come before
  // the inserts. With an item limit of 0 the second object already finds the list full, and each
  // transaction would hold a single item. The pool is made later, by tlReset.
  auto* l = new (std::nothrow) txnList();
  if (l == nullptr) return nullptr;
  l->timer = qsDurationTimerCreate();
  if (l->timer == nullptr) {
    delete l;
    return nullptr;
  }
  l->sess = sess;
  l->callback = callback;
  l->userData = userData;
  l->sparseTree = sparseTree;
  l->kind = TL_KIND_INCREMENTAL;
  l->memPool = -1;
  l->dirTreePool = -1;
  l->firstDir = 1;
  optStruct* opt = optGetActiveOptions();
  l->compression = compressionMode(sess, opt != nullptr && opt->v.compression != 0 ? 1 : 0);
  l->compressAlways = opt != nullptr ? opt->v.compressalways : 0;
  TRACE(TR_TXN, "tlCreate(): list created, compression %d.\n", l->compression);
  return l;
}

void tlDestroy(txnList* l) {
  if (l == nullptr) return;
  if (l->spec != nullptr) {
    txnSpec* s = l->spec;
    const bool own = s->items == l->items;
    l->spec = nullptr;
    if (own) {
      // The txnSpec carries the pool: the post-processing frees both.
      l->memPool = -1;
      l->items = nullptr;
    }
    baPostProcessTxnSpec(s, RC_TXN_CLEANED_UP);
  }
  freeDirTrees(l);
  destroyPool(l);
  qsDurationTimerDelete(l->timer);
  delete l;
}

void tlSetLimits(txnList* l, uint32_t byteLimit, uint16_t itemLimit) {
  l->byteLimit = byteLimit;
  l->itemLimit = itemLimit;
}

// Clears what belongs to one transaction: counters, group settings, destination and class numbers.
// Kind, limits, queue, txnValue and the FuncSpecInfo stay, as they outlive a single list. A pool
// still present is reused; after a failed mpCreate memPool is -1, so a later call tries again.
int tlReset(txnList* l, int32_t insertValue) {
  emptyCounters(l);
  l->groupTxn = 0;
  std::memset(l->memberScan, 0, sizeof l->memberScan);
  l->unlimited = 0;
  l->leaderSpec = nullptr;
  l->leaderAttrib = nullptr;
  l->destination = nullptr;
  l->v2Archive = 0;
  l->groupIdHi = l->groupIdLo = 0;
  l->objIdGroupHi = l->objIdGroupLo = 0;
  l->mcNum = l->cgNum = l->mcArchive = l->mcSet = 0;
  if (l->memPool <= 0) {
    l->memPool = mpCreate(kPoolKilobytes, __FILE__, __LINE__);
    if (l->memPool <= 0) {
      l->memPool = -1;
      return RC_NO_MEMORY;
    }
    // Items refer to key texts and their name copies may have held one.
    mpSetWipeOnDestroy(l->memPool);
  }
  l->items = qsListCreate(nullptr, l->memPool);
  if (l->items == nullptr) return RC_NO_MEMORY;
  l->objIds = nullptr;
  l->insertValue = insertValue;
  return RC_OK;
}

int tlBegin(txnList* l, int32_t unlimited, fileSpec* leaderSpec, Attrib* leaderAttrib,
            int32_t groupTxn, const uint8_t memberScan[4], int32_t insertValue) {
  // The reset comes first because it clears the very fields set below. A null memberScan therefore
  // leaves four zero bytes. As QueueTransaction resets too, these group settings hold for one
  // txnSpec only.
  const int rc = tlReset(l, insertValue);
  if (rc != RC_OK) return rc;
  l->unlimited = unlimited;
  l->leaderSpec = leaderSpec;
  l->leaderAttrib = leaderAttrib;
  l->groupTxn = groupTxn;
  if (memberScan != nullptr) std::memcpy(l->memberScan, memberScan, sizeof l->memberScan);
  return RC_OK;
}

void tlSetCompression(txnList* l, uint8_t compressionOption, int32_t compressAlways) {
  l->compression = compressionMode(l->sess, compressionOption);
  l->compressAlways = compressAlways;
}

void tlSetKind(txnList* l, uint16_t kind) { l->kind = kind; }
void tlSetV2Archive(txnList* l, uint8_t v2) { l->v2Archive = v2; }
void tlSetSparseTree(txnList* l, int32_t flag) { l->sparseTree = flag; }
void tlSetTxnValue(txnList* l, int32_t value) { l->txnValue = value; }
void tlSetTxnObject(txnList* l, void* object) { l->txnObject = object; }
void tlSetTxnQueue(txnList* l, fifoQueue* q) { l->queue = q; }
fifoQueue* tlGetTxnQueue(txnList* l) { return l != nullptr ? l->queue : nullptr; }
// Kept in both places: an existing FuncSpecInfo is updated at once, and one created later copies
// the list's value.
void tlSetSnapshotList(txnList* l, void* list) {
  l->snapshotList = list;
  if (l->fsi != nullptr) l->fsi->snapshotList = list;
}
void* tlGetSnapshotList(txnList* l) { return l != nullptr ? l->snapshotList : nullptr; }
FuncSpecInfo* tlGetFuncSpecInfo(txnList* l) { return l != nullptr ? l->fsi : nullptr; }
void tlSetLastJournalSpec(txnList* l, int32_t flag) {
  if (l == nullptr || l->fsi == nullptr) return;
  pkAcquireMutex(l->fsi->mutex);
  l->fsi->lastJournalSpec = flag;
  pkReleaseMutex(l->fsi->mutex);
}
void tlSetItemCallback(txnList* l, baStatusFn cb) { l->itemCallback = cb; }
baStatusFn tlGetStatusCallback(txnList* l) { return l != nullptr ? l->callback : nullptr; }
void* tlGetUserData(txnList* l) { return l != nullptr ? l->userData : nullptr; }

int tlTimeSessionLock(fifoQueue* q, Sess* sess) {
  const uint64_t start = host::steadyMs();
  const int rc = sessLock(sess, GETLOCK);
  const uint64_t waited = host::steadyMs() - start;
  // A wait of 250 ms is passed as -250: the unsigned negation wraps and the narrowing to 32 bits
  // yields the negative number.
  if (q != nullptr) fifoQchangeWaitTime(q, static_cast<int32_t>(-waited));
  return rc;
}

// ---- Filling ----

int tlInsert(txnList* l, int32_t type, backupSpec* request, Attrib* attrib, fileSpec* spec) {
  if (l == nullptr || attrib == nullptr) return RC_INVALID_PARM;
  if (spec == nullptr) spec = request != nullptr ? request->fileSpecP : nullptr;
  if (spec == nullptr) return RC_INVALID_PARM;
  // After tlAbort, or on a new list, there is no pool; the insert makes one itself and keeps the
  // insertValue already set.
  if (l->memPool <= 0 || l->items == nullptr) {
    if (const int rc = tlReset(l, l->insertValue); rc != RC_OK) {
      reportError(l, rc);
      return rc;
    }
  }

  // 1. A group list: the members take the leader's binding.
  if (l->unlimited == 1 && l->leaderAttrib != nullptr && l->groupTxn == 0 &&
      type == TXN_BACKUP_DIR) {
    attrib->mcEntry = l->leaderAttrib->mcEntry;
    attrib->mcNum = l->leaderAttrib->mcNum;
    attrib->cgNum = l->leaderAttrib->cgNum;
  }

  // 2. Missing parent directories first.
  if (l->sparseTree != 0 && type != TXN_EXPIRE) {
    // Runs before size and fullness are worked out, since the solver can add items to this same
    // list and so change the totals.
    const int rc = tlSolveSparseTree(l, request, TL_SOLVE_BACKUP, nullptr, spec);
    if (rc != RC_OK) {
      tlAbort(l);
      reportError(l, rc);
      return rc;
    }
  }

  // 3, 4. Size and the full test.
  const uint64_t size = carriesData(type) ? fioGetObjectSize(attrib) : 0;
  bool full = false;
  if (l->unlimited == 0) {
    // With a limit of 100 and 60 bytes listed, a 50-byte object makes 110 and the old list goes
    // first. A 500-byte object on an empty list also sets full but is inserted all the same, so
    // one object larger than the limit travels in its own list.
    if (l->byteTotal + size > l->byteLimit) full = true;
    const bool renames = spec->nameMode == kRenameNameModeA || spec->nameMode == kRenameNameModeB;
    // Renames already counted take a second place each, and an object with one of the two rename
    // modes needs room for one more. With a limit of 10, six items and three renames, 3 + 6 + 1
    // reaches 10 and the list is full, while an object without such a mode still fits at 6.
    const uint32_t count =
        renames ? uint32_t{l->renameCount} + l->txnListCount + 1 : uint32_t{l->txnListCount};
    if (count >= l->itemLimit) full = true;
  }
  // A list that carries a group id takes only objects of that same group. While its id is zero, an
  // object of any group may join, and step 10 then gives the list that object's id.
  if ((l->groupIdHi != 0 || l->groupIdLo != 0) &&
      (spec->groupIdHi != l->groupIdHi || spec->groupIdLo != l->groupIdLo))
    full = true;
  const psBackupCG* cg = backupCG(attrib);
  // One transaction holds data for a single destination. Objects without data never split the list
  // on this ground.
  if (size != 0 && l->destination != nullptr && cg != nullptr &&
      StrCmp(cg->destination != nullptr ? cg->destination : u"", l->destination) != 0)
    full = true;
  // An empty list is never queued for its own sake.
  if (full && l->txnListCount != 0) {
    // Success leaves a reset list with a count of 0, so the item below becomes the first of the
    // new transaction. The reset also clears unlimited and the leader.
    const int rc = QueueTransaction(l, 0);
    if (rc != RC_OK) {
      tlAbort(l);
      TRACE(TR_TXN, "tlInsert(): queueing the full list failed, rc %d.\n", rc);
      reportError(l, rc);
      return rc;
    }
  }

  // 6. The item.
  TBTxn* item = nullptr;
  // The item is built at index txnListCount, which is raised only after all checks have passed.
  // The size goes in as two halves: 0x140000000 becomes 1 and 0x40000000.
  int rc = InitializeTxnItem(l->items, l->txnListCount, l->memPool, type, spec, attrib, nullptr, 0,
                             0, 0, 0, 0, nullptr, static_cast<uint32_t>(size >> 32),
                             static_cast<uint32_t>(size), l->compression, &item);
  if (rc != RC_OK) {
    tlAbort(l);
    reportError(l, RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }

  // 7. Encryption.
  KeyRingObj* ring = nullptr;
  // Asks the callback what to do with an object that failed. RC_GO_ON leaves the count alone, so
  // the next insert builds over the same slot; any other answer aborts the list and is returned.
  // The report must come before tlAbort, which destroys the pool the item lives in.
  auto failObject = [&](int code) -> int {
    item->rc = code;
    if (l->fsi != nullptr) item->fsi = l->fsi;
    const int answer = report(l, BA_CB_OBJECT_FAILED, item);
    if (ring != nullptr) keyDeleteKeyRingObj(ring);
    ring = nullptr;
    if (answer == RC_GO_ON) return RC_OK;  // skipped; the slot is reused
    tlAbort(l);
    return answer;
  };
  rc = FulfillKeyPasswordNeeds(l->sess, &ring, spec, l, attrib, item);
  if (rc != RC_OK) return failObject(rc);

  // 8. Policy.
  const uint32_t bound = attrib->attrFlags & 7u;
  const bool dataType = type == TXN_BACKUP_FILE || type == TXN_BACKUP_OTHER ||
                        type == TXN_BACKUP_FILE_VARIANT || type == TXN_BACKUP_OTHER_28;
  if (l->kind == TL_KIND_SELECTIVE && (dataType || type == TXN_BACKUP_DIR)) {
    if (bound == 0 || cg == nullptr) {
      const int code = bound != 0 ? RC_NO_BACKUP_CG : RC_NOT_BOUND;
      // For request type 44 an unbound data object is passed over silently: no callback, no count,
      // and RC_OK. Directories still go through failObject.
      if (code == RC_NOT_BOUND && dataType && request != nullptr && request->requestType == 44) {
        if (ring != nullptr) keyDeleteKeyRingObj(ring);
        return RC_OK;
      }
      return failObject(code);
    }
  } else if (l->kind == TL_KIND_INCREMENTAL && type != TXN_EXPIRE) {
    if (cg == nullptr) return failObject(RC_NO_BACKUP_CG);
    if (spec->bForceRename != 0) ++l->renameCount;
  }
  ++l->txnListCount;

  // 9. Totals, binding and destination.
  l->byteTotal += size;
  if (ring != nullptr) keyDeleteKeyRingObj(ring);
  if (type != TXN_EXPIRE) {
    // Class numbers are taken from one item only; once mcSet is 1, later items leave them alone
    // until the next reset.
    if (l->mcSet == 0 && size != 0 && l->sess != nullptr && sessGetUint8(l->sess, sessAttrId::sessMode) == 1) {
      int32_t archive = -1;
      switch (type) {
        case TXN_BACKUP_FILE: case TXN_BACKUP_DIR: case TXN_BACKUP_OTHER: case TXN_BACKUP_OTHER_28:
          archive = 0;
          break;
        case TXN_ARCHIVE_FILE: case TXN_ARCHIVE_DESCR_FILE: case TXN_ARCHIVE_DIR:
        case TXN_ARCHIVE_OTHER: case TXN_ARCHIVE_OTHER_DESCR:
          archive = 1;
          break;
        default:
          break;
      }
      if (archive >= 0) {
        l->mcNum = static_cast<int32_t>(attrib->mcNum);
        l->cgNum = static_cast<int32_t>(attrib->cgNum);
        l->mcArchive = archive;
        l->mcSet = 1;
      }
    }
    if (size != 0 && l->destination == nullptr && cg != nullptr) {
      l->destination = mpStrDup(l->memPool, cg->destination != nullptr ? cg->destination : u"");
      if (l->destination == nullptr) {
        reportError(l, RC_NO_MEMORY);
        return RC_NO_MEMORY;
      }
    }
  }
  // 10.
  l->groupIdHi = spec->groupIdHi;
  l->groupIdLo = spec->groupIdLo;
  // 11. The data of a small file, while the consumer is busy.
  readAhead(l, item);
  return RC_OK;
}

int QueueTransaction(txnList* l, int32_t last) {
  if (l->memPool <= 0) {
    if (const int rc = tlReset(l, l->insertValue); rc != RC_OK) return rc;
  }
  // The txnSpec sits in the same pool as its items, so whoever destroys the pool frees everything
  // at once. The fields not copied from the list start as zero.
  auto* s = static_cast<txnSpec*>(mpAlloc(l->memPool, sizeof(txnSpec)));
  if (s == nullptr) return RC_NO_MEMORY;
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->items = l->items;
  s->txnListCount = l->txnListCount;
  s->objIds = l->objIds;
  s->objIdGroupHi = l->objIdGroupHi;
  s->objIdGroupLo = l->objIdGroupLo;
  s->memPool = l->memPool;
  s->byteTotal = l->byteTotal;
  s->kind = l->kind;
  s->compressAlways = l->compressAlways;
  s->groupTxn = l->groupTxn;
  std::memcpy(s->memberScan, l->memberScan, sizeof s->memberScan);
  s->unlimited = l->unlimited;
  s->insertValue = l->insertValue;
  s->leaderSpec = l->leaderSpec;
  s->leaderAttrib = l->leaderAttrib;
  s->itemLimit = l->itemLimit;
  s->mcNum = l->mcNum;
  s->cgNum = l->cgNum;
  s->mcArchive = l->mcArchive;
  s->mcSet = l->mcSet;
  s->v2Archive = l->v2Archive;
  s->txnValue = l->txnValue;
  s->txnObject = l->txnObject;
  // The object goes with one txnSpec only; without this the next one would carry it again.
  l->txnObject = nullptr;
  s->fsi = l->fsi;
  l->spec = s;
  // Counted before the put, because a consumer may take and finish the txnSpec before fifoQinsert
  // returns. Counting afterwards could let outstanding fall below the true number.
  if (l->fsi != nullptr) {
    pkAcquireMutex(l->fsi->mutex);
    ++l->fsi->outstanding;
    l->fsi->lastFlag = last;
    pkReleaseMutex(l->fsi->mutex);
  }

  qsDurationTimerStart(l->timer, TL_PING_AFTER_SECONDS);
  // Every level of the session's lock is given up while the put may wait,
  // so a consumer sharing the session can empty the queue.
  int levels = 0;
  while (l->sess != nullptr && sessLock(l->sess, HAVELOCK) == 1) {
    sessLock(l->sess, FREELOCK);
    ++levels;
  }
  int rc = l->queue != nullptr ? fifoQinsert(l->queue, s) : RC_INVALID_PARM;
  for (int i = 0; i < levels; ++i) sessLock(l->sess, GETLOCK);

  if (rc == RC_OK) {
    // From here on the pool belongs to the consumer and may already be gone, so the list forgets
    // every pointer into it and s is not touched again.
    l->spec = nullptr;
    l->memPool = -1;
    l->items = nullptr;
    l->objIds = nullptr;
    l->destination = nullptr;
    // Only a put that outlasted the timer is followed by a ping. Its failure is returned although
    // the txnSpec is already queued, so an error from this function does not prove that the
    // transaction was not handed over.
    if (qsDurationTimerPopped(l->timer)) rc = pingAfterWait(l);
  } else if (l->fsi != nullptr) {
    // Not queued: the request does not wait for it.
    pkAcquireMutex(l->fsi->mutex);
    --l->fsi->outstanding;
    pkReleaseMutex(l->fsi->mutex);
    l->spec = nullptr;
  }
  qsDurationTimerStop(l->timer);
  // Run after failures too, so the caller gets an empty list either way; an earlier error takes
  // precedence over the reset's own.
  const int reset = tlReset(l, l->insertValue);
  return rc != RC_OK ? rc : reset;
}

int tlMakeListUnique(txnList* l) {
  if (l->items == nullptr || l->txnListCount <= 1) return RC_OK;
  TRACE(TR_TXN, "tlMakeListUnique(): enter with %d items\n", l->txnListCount);
  // The spare node of a skipped object.
  if (qsListNode* spare = l->items->getAt(l->items, l->txnListCount); spare != nullptr)
    l->items->remove(l->items, spare);
  auto* first = static_cast<TBTxn*>(l->items->getData(l->items, l->items->getAt(l->items, 0)));
  // The first object's case rule is applied to the whole list.
  int32_t exact = fmGetbIsCaseSensitive(first->objName) == 1 ? 1 : 0;
  l->items->sort(l->items, compareNames, &exact);
  TRACE(TR_TXN, "tlMakeListUnique(): finished sort.\n");
  // After the sort equal names are neighbours, so comparing each node with the next is enough. The
  // earlier one is dropped: A, A, B loses its first A, the count goes from 3 to 2, and then A is
  // compared with B. The successor is fetched before the removal, which would invalidate n.
  qsListNode* n = l->items->getNext(l->items, nullptr);
  while (n != nullptr) {
    qsListNode* next = l->items->getNext(l->items, n);
    if (next == nullptr) break;
    auto* a = static_cast<TBTxn*>(l->items->getData(l->items, n));
    auto* b = static_cast<TBTxn*>(l->items->getData(l->items, next));
    if (compareNames(a, b, &exact) == 0) {
      TRACEW(TR_TXN, u"tlMakeListUnique(): found duplicate entry '%s'\n", fmGetFullName(a->objName));
      // Reported before the removal, while the node is still in the list.
      report(l, BA_CB_REMOVED, a);
      l->items->remove(l->items, n);
      --l->txnListCount;
    }
    n = next;
  }
  TRACE(TR_TXN, "tlMakeListUnique(): exit with %d items\n", l->txnListCount);
  return RC_OK;
}

int tlEnd(txnList* l) {
  if (l->memPool <= 0) {
    TRACE(TR_TXN, "tlEnd, mempool already deleted.\n");
    return RC_OK;
  }
  freeDirTrees(l);
  // Must precede the queueing, because the txnSpec copies the item count.
  tlMakeListUnique(l);
  const int rc = QueueTransaction(l, 0);
  emptyCounters(l);
  return rc;
}

int tlFinish(txnList* l, int32_t finalValue) {
  // Stored before the final put, so that a consumer handling the last txnSpec finds it in place.
  if (l->fsi != nullptr) l->fsi->finalValue = finalValue;
  if (l->memPool <= 0) {
    if (const int rc = tlReset(l, l->insertValue); rc != RC_OK) return rc;
  }
  l->txnListCount = 0;
  const int rc = QueueTransaction(l, 1);
  // The list lets go of the record without freeing it, since queued txnSpecs still point to it.
  // The next request needs its own from tlCreateFuncSpecInfo. The pool destroyed below is the
  // fresh one QueueTransaction's reset made.
  l->fsi = nullptr;
  destroyPool(l);
  return rc;
}

void tlAbort(txnList* l) {
  TRACE(TR_TXN, "tlAbort(): the list of %d items is thrown away.\n", l->txnListCount);
  freeDirTrees(l);
  if (l->kind == TL_KIND_PER_ITEM && l->callback != nullptr && l->itemCallback != nullptr &&
      l->items != nullptr) {
    // Only counted items are reported, so a skipped object's spare node is left out. This has to
    // happen before destroyPool, as the items live in the pool.
    for (int32_t i = 0; i < l->txnListCount; ++i) {
      qsListNode* n = l->items->getAt(l->items, i);
      if (n != nullptr) l->itemCallback(BA_CB_OBJECT_FAILED, l->items->getData(l->items, n), l->userData);
    }
  }
  destroyPool(l);
  emptyCounters(l);
  // The item callback lasts for one list and must be set again after an abort.
  l->itemCallback = nullptr;
}

// ---- The request's record ----

int tlCreateFuncSpecInfo(txnList* l, const fileSpec* fs, int32_t requestType) {
  auto* f = new (std::nothrow) FuncSpecInfo();
  if (f == nullptr) return RC_NO_MEMORY;
  f->mutex = pkCreateMutex();
  f->fileSpecP = fs != nullptr ? fmFileSpecDup(fs) : nullptr;
  if (f->mutex == nullptr || (fs != nullptr && f->fileSpecP == nullptr)) {
    // tlFreeFuncSpecInfo accepts a half-built record, with either the mutex or the file space
    // missing. The list's fsi is not changed on this path.
    tlFreeFuncSpecInfo(f);
    return RC_NO_MEMORY;
  }
  f->magic = FSI_MAGIC;
  f->requestType = requestType;
  f->reqWideFirst = 2;
  f->jnlState = 2;
  f->snapshotList = l->snapshotList;
  l->fsi = f;
  return RC_OK;
}

int tlReplaceFuncSpecInfo(txnList* l, const fileSpec* fs, int32_t requestType, const int32_t* reqValues,
                          uint8_t reqWideFirst, void* snapshotList, void* vssRequestor) {
  FuncSpecInfo* old = l->fsi;
  if (old != nullptr) {
    pkAcquireMutex(old->mutex);
    // Once a txnSpec is outstanding or the final one was announced, consumers may hold the record,
    // so it can no longer be exchanged.
    const bool shared = old->outstanding != 0 || old->lastFlag != 0;
    pkReleaseMutex(old->mutex);
    if (shared) return RC_INVALID_PARM;
  }
  // The new record is made from a copy of fs: fs may be the old one's.
  fileSpec* copy = fs != nullptr ? fmFileSpecDup(fs) : nullptr;
  if (fs != nullptr && copy == nullptr) return RC_NO_MEMORY;
  // Cleared before the free, so that a failure in tlCreateFuncSpecInfo leaves the list with no
  // record instead of a pointer to freed memory.
  l->fsi = nullptr;
  tlFreeFuncSpecInfo(old);
  const int rc = tlCreateFuncSpecInfo(l, copy, requestType);
  // tlCreateFuncSpecInfo makes its own duplicate, so this intermediate copy is released whether it
  // succeeded or not.
  if (copy != nullptr) fmDeleteFileSpec(copy);
  if (rc != RC_OK) return rc;
  FuncSpecInfo* f = l->fsi;
  if (reqValues != nullptr)
    for (size_t i = 0; i < sizeof f->reqValues / sizeof f->reqValues[0]; ++i) f->reqValues[i] = reqValues[i];
  f->reqWideFirst = reqWideFirst;
  f->snapshotList = snapshotList;
  f->vssRequestor = vssRequestor;
  return RC_OK;
}

// Frees the file space and the mutex only; the record's other pointers are left to their owners.
// The mutex is destroyed here, so no other thread may still be using the record.
void tlFreeFuncSpecInfo(FuncSpecInfo* fsi) {
  if (fsi == nullptr) return;
  fsi->magic = 0;
  if (fsi->fileSpecP != nullptr) fmDeleteFileSpec(fsi->fileSpecP);
  if (fsi->mutex != nullptr) pkDestroyMutex(fsi->mutex);
  delete fsi;
}

namespace {
// Gives the setters below one null test for the list, its record and the file space. The result
// still belongs to the FuncSpecInfo.
fileSpec* requestSpec(txnList* l) {
  return l != nullptr && l->fsi != nullptr ? l->fsi->fileSpecP : nullptr;
}
}  // namespace

int tlSetAliasFlag(txnList* l, int32_t snapHandle) {
  fileSpec* s = requestSpec(l);
  return s != nullptr ? fmSetAliasFlag(s, snapHandle) : RC_INVALID_PARM;
}
int tlSetOrigFsName(txnList* l, const qsChar* name) {
  fileSpec* s = requestSpec(l);
  return s != nullptr ? fmSetOrigFsName(s, name) : RC_INVALID_PARM;
}
int tlSetUseVolAlias(txnList* l, int32_t flag) {
  fileSpec* s = requestSpec(l);
  return s != nullptr ? fmSetUseVolAlias(s, flag) : RC_INVALID_PARM;
}
// A result of 0 can mean a missing file space as well as a stored handle of 0.
int32_t tlGetAliasFlag(txnList* l) {
  fileSpec* s = requestSpec(l);
  return s != nullptr ? s->aliasSnapHandle : 0;
}

int tlPingSession(txnList* l) { return l != nullptr ? pingAfterWait(l) : RC_INVALID_PARM; }

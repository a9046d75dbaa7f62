// Sending a transaction list and the vote (txn_consumer.h).
#include "backup/txn/txn_consumer.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "backup/control/consumer.h"
#include "backup/txn/abort_state.h"
#include "backup/txn/group_txn.h"
#include "backup/txn/send_data.h"
#include "backup/txn/send_subfile.h"
#include "backup/txn/txn_post_process.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "host/clock.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/backup_txn.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/signon/cu_signon.h"
#include "session/signon/sc_check.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_txn.h"

namespace {

constexpr uint16_t kSubKindMask = 0x38, kSubKindOther = 0x10;
// These decide what a file that changes while being sent leads to. Static fails it at once, and
// shared static sends it again up to the retry limit. Shared dynamic also sends again but accepts
// the copy once the limit is passed, and dynamic accepts the first copy.
constexpr uint8_t kSerStatic = 1, kSerSharedStatic = 2, kSerSharedDynamic = 3, kSerDynamic = 4;
constexpr int32_t kTxnStatsKind = 17;
constexpr uint32_t kNoSizeFlags = 0x1800;

int report(txnConCtx* ctx, int code, void* data) {
  // A context without a callback behaves as if each answer were to go on.
  if (ctx->callback == nullptr) return RC_GO_ON;
  return ctx->callback(code, data, ctx->userData);
}

// The second listener, used for lists of the per-item kind. It receives the same userData as the
// first.
int reportItem(txnConCtx* ctx, int code, void* data) {
  if (ctx->itemCallback == nullptr) return RC_GO_ON;
  return ctx->itemCallback(code, data, ctx->userData);
}

int reportError(txnConCtx* ctx, int rc) {
  ctx->errorWords[0] = 0;
  ctx->errorWords[1] = 0;
  // The code travels in the third word with the first two zeroed. The words live in the context,
  // so the next error overwrites them.
  ctx->errorWords[2] = rc;
  return report(ctx, BA_CB_OPERATION_ERROR, ctx->errorWords);
}

bool perItemKind(const txnSpec* l) { return l->kind == TL_KIND_PER_ITEM; }

// Objects without a copy group's serialization are treated as shared static.
uint8_t serialization(const TBTxn* it) {
  return it->serialization == 0 ? kSerSharedStatic : it->serialization;
}

// Decides which committed items add to the context's count and byte total. Expiries, rebinds,
// deletes and attribute updates are committed as well but are not counted.
bool countsAsObject(int32_t type) {
  switch (type) {
    case TXN_BACKUP_FILE: case TXN_BACKUP_DIR: case TXN_ARCHIVE_FILE: case TXN_BACKUP_FILE_VARIANT:
    case TXN_ARCHIVE_DESCR_24: case TXN_ARCHIVE_DESCR_FILE: case TXN_ARCHIVE_DESCR_28:
    case TXN_ARCHIVE_DIR:
      return true;
    default:
      return false;
  }
}

// The object type of an expiry (withAny: 255 passes) or a rebind.
uint8_t changeObjType(const TBTxn* it, bool withAny) {
  if (withAny && it->attrib.type == TXN_TYPE_EXPIRE_ANY) return static_cast<uint8_t>(TXN_TYPE_EXPIRE_ANY);
  const bool dir = (it->attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
  // A directory whose masked bits equal 0x10 is sent as a file type; the other directories go as
  // directories.
  return dir && (it->attrib.type & kSubKindMask) != kSubKindOther ? OBJ_TYPE_DIRECTORY
                                                                   : OBJ_TYPE_FILE;
}

// Opens the server transaction for the items of the list. On a LAN-free
// session the begin is followed by the class and copy group the list
// recorded from its first object with data: the LAN-free protocol sends
// the transaction where that class's data go, whatever the class of the
// first object inserted.
int beginServerTxn(txnConCtx* ctx, txnSpec* l, uint64_t bytes) {
  // A transaction object left by an earlier failure is freed here. When the begin fails below, the
  // new one stays in ctx->txn with inTxn still 0, and the next begin or dropServerTxn frees it.
  delete ctx->txn;
  ctx->txn = new (std::nothrow) BackupTxn(ctx->sess);
  if (ctx->txn == nullptr) return RC_NO_MEMORY;
  // The enhanced begin carries the expected bytes and the archive flag; the plain one carries
  // neither. Which one is used was fixed when the context was created, from the server's function
  // map.
  int rc = ctx->enhancedVerbs != 0 ? ctx->txn->beginEnhanced(bytes, l->v2Archive)
                                   : ctx->txn->begin();
  if (rc == RC_OK && l->mcSet != 0 && sessGetUint8(ctx->sess, sessAttrId::sessMode) == SESS_MODE_LANFREE)
    rc = cuVsTxnMcSetting(ctx->sess, static_cast<uint32_t>(l->mcNum), static_cast<uint32_t>(l->cgNum),
                          l->mcArchive);
  TRACE(TR_TXN, "PrivFlush2(): cuBeginTxn(): rc=%d.\n", rc);
  if (rc != RC_OK) return rc;
  // The flag goes up after the begin and the class setting have both succeeded, so inTxn means
  // there is a transaction to vote on.
  ctx->inTxn = 1;
  l->bytesInServerTxn = 0;
  return RC_OK;
}

void dropServerTxn(txnConCtx* ctx) {
  delete ctx->txn;
  ctx->txn = nullptr;
  ctx->inTxn = 0;
}

// The ENDTXN test setting: an abort the test asks for (a non-zero value is
// the abort reason; 0 asks for none).
bool endTxnTestAbort(uint16_t* reason) {
  if (!TF_ENDTXN.set) return false;
  // The reason is the low byte of the setting: 259, which is 0x103, gives 3.
  if (TF_ENDTXN.value != 0) {
    *reason = static_cast<uint16_t>(TF_ENDTXN.value & 0xFF);
    return true;
  }
  return false;
}

// An item given up or failed: its request's record in its byte count,
// reported, done.
int finishReported(txnConCtx* ctx, txnSpec* l, TBTxn* it) {
  it->fsi = l->fsi;
  const int a = report(ctx, BA_CB_OBJECT_FAILED, it);
  it->state = TXN_ST_DONE;
  // PrivFlush2 loops until this count is zero, so an item that is given up has to leave it just as
  // a committed one does. Of the callback's answers, the abort is the one passed on.
  --l->numToComplete;
  return a == RC_ABORT_BY_CLIENT ? RC_ABORT_BY_CLIENT : RC_OK;
}

}  // namespace

TBTxn* txnItemAt(txnSpec* l, int32_t index) {
  // An index outside the list gives null instead of an error, and the loops in this file skip null
  // items.
  if (l == nullptr || l->items == nullptr || index < 0 || index >= l->txnListCount) return nullptr;
  qsListNode* n = l->items->getAt(l->items, index);
  return n != nullptr ? static_cast<TBTxn*>(l->items->getData(l->items, n)) : nullptr;
}

txnConCtx* txnConCreate(Sess* sess, baStatusFn callback, void* userData, void* subfileObj) {
  auto* ctx = new (std::nothrow) txnConCtx{};
  if (ctx == nullptr) return nullptr;
  ctx->sess = sess;
  ctx->callback = callback;
  ctx->userData = userData;
  ctx->subfileObj = subfileObj;
  const optStruct* opt = optGetGlobalOptions();
  if (opt != nullptr) {
    ctx->resetArchive = opt->v.resetarchiveattribute;
    ctx->quietVerbose = opt->v.verbose;
    ctx->changingRetries = opt->v.changingretries;
    ctx->incrThreshold = opt->v.incrthreshold;
    // A tapeprompt of 1 selects prompting for mounts; another value selects no prompting.
    ctx->mountMode = opt->v.tapeprompt == 1 ? RC_MOUNT_PROMPT : RC_MOUNT_NO_PROMPT;
  } else {
    // Without options four change retries are allowed and mounts are not prompted for; the other
    // option fields keep their zero values.
    ctx->changingRetries = 4;
    ctx->mountMode = RC_MOUNT_NO_PROMPT;
  }
  const uint8_t* map = sess != nullptr ? sess->serverFuncMap : nullptr;
  if (map != nullptr && funcMapTest(map, FUNC_TXN_CAPABILITIES) != 0) {
    // These three are set together when the server's map has the transaction capabilities.
    // Otherwise they stay 0, and the plain begin verb is used.
    ctx->serverTimeout = sessGetInt(sess, sessAttrId::commTimeout);
    ctx->otherClientType = sess->clientType != 5 ? 1 : 0;
    ctx->enhancedVerbs = 1;
  }
  // Votes are held back when the test setting is on with value 1 and the server's map allows it.
  // FlushTxnSpec turns this into the hold mode and the enhanced end.
  ctx->holdVote = TF_DEFERTXN.set && TF_DEFERTXN.value == 1 && map != nullptr &&
                          funcMapTest(map, FUNC_HELD_VOTE) != 0
                      ? 1
                      : 0;
  // No journal service runs beside this client: jnlConn stays null.
  ctx->confirm = qsCreateConfirmSettings(opt != nullptr ? opt->v.compression : 0,
                                         ctx->serverTimeout,
                                         sess != nullptr ? sessGetUint32(sess, sessAttrId::largeBuffers) : 0,
                                         ctx->jnlConn);
  if (ctx->confirm == nullptr) {
    // A plain delete is enough at this point: no transaction has been made yet and there are no
    // confirm settings to release.
    delete ctx;
    return nullptr;
  }
  qsSetupConfirmThesholds(ctx->confirm);
  return ctx;
}

void txnConDestroy(txnConCtx* ctx) {
  if (ctx == nullptr) return;
  // An open transaction is dropped without a vote, so a caller that wants its items committed must
  // flush the list first. The session is not owned by the context and stays.
  dropServerTxn(ctx);
  qsDestroyConfirmSettings(ctx->confirm);
  delete ctx;
}

bool txnConSpaceFailed(const txnConCtx* ctx) { return ctx != nullptr && ctx->spaceFailed == 11; }

int32_t DetermineNumToComplete(txnConCtx* ctx) {
  txnSpec* l = ctx->current;
  int32_t n = 0;
  for (int32_t i = 0; i < l->txnListCount; ++i) {
    TBTxn* it = txnItemAt(l, i);
    // Failed items that were not yet reported still count as left to do, since the item loop must
    // visit them once more to report them.
    if (it != nullptr && (it->state & TXN_ST_DONE) == 0) ++n;
  }
  TRACE(TR_TXN, "DetermineNumToComplete(): %d number of items left to complete out of %d items.\n",
        n, static_cast<int>(l->txnListCount));
  return n;
}

void tlReportFailedObjects(txnConCtx* ctx, txnSpec* l) {
  // An object that did not fail by itself failed with its list: the code
  // that ended the list (the server's reason) says why.
  const int ended = l->result;
  for (int32_t i = 0; i < l->txnListCount; ++i) {
    TBTxn* it = txnItemAt(l, i);
    if (it == nullptr || it->type == 36) continue;
    if ((it->state & (TXN_ST_DONE | TXN_ST_REPORT)) != 0) continue;
    // An item the server's refusal ended the list with (fatal) failed with
    // it as much as one still pending.
    if ((it->state & (TXN_ST_PENDING | TXN_ST_SENT | TXN_ST_ALONE | TXN_ST_FATAL)) == 0) continue;
    // An item without a code of its own takes the list's. With a list code of 41, for example, an
    // item still at 0 is reported with 41, while an item that already has a code keeps it.
    if (it->rc == RC_OK && ended != RC_OK && ended != RC_GO_ON) it->rc = ended;
    if (it->rc != RC_OK) l->result = it->rc;
    it->fsi = l->fsi;
    report(ctx, BA_CB_OBJECT_FAILED, it);
    // Marking it done keeps a second call from reporting the same object again.
    it->state = TXN_ST_DONE;
  }
}

// Each kind goes out as its own verb or through sdSendObj. The result lands in the item's rc,
// where PFtxnItemLoop decides whether the transaction can go on. The transaction must already be
// open.
int sendIt(txnConCtx* ctx, TBTxn* it) {
  txnSpec* l = ctx->current;
  cuNameSpec names;
  switch (it->type) {
    case TXN_EXPIRE:
      fmGetNameSpec(it->objName, &names);
      return ctx->txn->expire(names, changeObjType(it, true), it->attrib.cgNum);
    case TXN_ARCHIVE_DELETE:
      // The object id is joined from two 32-bit halves: a high word of 1 and a low word of 5 give
      // 4294967301.
      return ctx->txn->archiveDelete((uint64_t{it->archObjIdHi} << 32) | it->archObjIdLo);
    case TXN_REBIND:
      fmGetNameSpec(it->objName, &names);
      return ctx->txn->rebind(names, changeObjType(it, false), it->attrib.cgNum,
                              static_cast<uint32_t>(it->newMgmtClass));
    case TXN_NO_DATA_FILE:
      // With either of these flag bits set nothing goes to the server, yet the item counts as
      // sent, so it is completed when the transaction commits.
      if ((it->attrib.attrFlags & kNoSizeFlags) != 0) return RC_OK;
      return sdSendObj(ctx, it, l->compressAlways);
    case TXN_BACKUP_FILE: case TXN_BACKUP_DIR: case TXN_BACKUP_OTHER: case TXN_ARCHIVE_FILE:
    case TXN_ATTRIB_UPDATE: case TXN_ARCHIVED_DIR:
      return sdSendObj(ctx, it, l->compressAlways);
    default:
      if (it->type >= TXN_BACKUP_FILE_VARIANT && it->type <= TXN_ARCHIVE_OTHER_DESCR)
        return sdSendObj(ctx, it, l->compressAlways);
      TRACE(TR_TXN, "PrivFlush - Invalid kind %d\n", static_cast<int>(it->type));
      return RC_SYSTEM_ERROR;
  }
}

// Sends as many items as fit into one server transaction, starting at first. RC_OK with inTxn set
// means there is a transaction for PrivFlush2 to vote on, with the wanted vote in l->vote. Another
// code, RC_GO_ON aside, ends the list. Items skipped here keep their state and are met again on
// the next pass.
int PFtxnItemLoop(txnConCtx* ctx, int32_t first) {
  txnSpec* l = ctx->current;
  int32_t i = first;
  bool ranToEnd = true;
  for (; i < l->txnListCount; ++i) {
    TBTxn* it = txnItemAt(l, i);
    if (it == nullptr || (it->state & TXN_ST_DONE) != 0) continue;
    l->loopState = 0;
    // PrivFlush2 uses this index after the vote to find the item whose failure or single send
    // decided the transaction.
    l->lastIndex = i;

    // 10. Not pending: a failed item is reported.
    if ((it->state & TXN_ST_PENDING) == 0) {
      if (finishReported(ctx, l, it) == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
      // Once a failed item is reported while a transaction is open, the pass stops there and what
      // was sent so far is voted on. With none open the loop just moves on.
      if (ctx->inTxn != 0) {
        ranToEnd = false;
        break;
      }
      continue;
    }
    // 2., 3. Items that wait for a transaction of their own.
    if ((it->state & TXN_ST_ALONE) != 0 && ctx->inTxn != 0) {
      ranToEnd = false;
      break;
    }
    if (l->itemsInServerTxn > 0) {
      if ((it->state & TXN_ST_HELD) != 0) {
        ranToEnd = false;
        break;
      }
      // An item that failed too often in company is put off instead of sent, so it does not bring
      // the others down again. The loop goes on to the items after it. On the next pass it can go
      // as the first item of a transaction, and while others are already in one it waits at the
      // check above.
      if (it->retries > TXN_SHARED_RETRIES && l->groupTxn == 0) {
        it->state |= TXN_ST_HELD;
        continue;
      }
    }
    // 4. Given up.
    const uint8_t ser = serialization(it);
    bool giveUp = false;
    if (it->rc == RC_FILE_CHANGING && ser == kSerStatic) giveUp = true;
    // With a limit of 4 and a count that starts at 0, the file is sent five times: the fifth
    // change makes the count 5, which is over the limit, and the next visit gives it up.
    if (it->rc == RC_FILE_CHANGING && ser == kSerSharedStatic &&
        it->changeRetries > ctx->changingRetries)
      giveUp = true;
    if (it->retries > TXN_MAX_RETRIES) {
      giveUp = true;
      // The retry limit is put down as the cause only when there is no better one; an item with a
      // real error code keeps it.
      if (it->rc == RC_OK || it->rc == RC_TXN_ABORTED) it->rc = RC_TXN_TOO_MANY_RETRIES;
    }
    if (!giveUp && perItemKind(l) && ctx->itemCallback != nullptr) {
      const int a = reportItem(ctx, BA_CB_OBJECT_START, it);
      // These four answers end the whole list at once. Any other answer that is not RC_GO_ON
      // becomes the item's code and gives up just this item.
      if (a == RC_NO_MEMORY || a == RC_SYSTEM_ERROR || a == 810 || a == 827) return a;
      if (a != RC_GO_ON) {
        it->rc = a;
        giveUp = true;
      }
    }
    if (giveUp) {
      it->state = TXN_ST_REPORT;
      if (finishReported(ctx, l, it) == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
      if (ctx->inTxn != 0) {
        ranToEnd = false;
        break;
      }
      continue;
    }
    // 5. The transaction, with the item's group verb.
    if (ctx->inTxn == 0) {
      // The transaction is opened when an item is actually about to go, so a pass in which all
      // items are given up costs no exchange with the server.
      int rc = beginServerTxn(ctx, l, l->byteTotal);
      if (rc == RC_OK) rc = grpOpenServerTxn(ctx, l, it);
      if (rc != RC_OK) return rc;
    }
    // 6. The object.
    const int a = report(ctx, BA_CB_OBJECT_START, it);
    if (a == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
    if (a != RC_GO_ON) {
      // A refusal by the callback skips the object; it becomes a failure with RC_SKIP_OBJECT
      // unless a code is already there. The transaction opened above stays open for the next item.
      if (it->rc == RC_OK) it->rc = RC_SKIP_OBJECT;
      it->state = TXN_ST_REPORT;
      if (finishReported(ctx, l, it) == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
      continue;
    }
    it->rc = sendIt(ctx, it);
    if (it->rc == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
    // 7. After sending.
    it->state |= TXN_ST_SENT;
    if (it->rc == RC_FILE_CHANGING) {
      if (ser == kSerDynamic) it->rc = RC_OK;
      else if (ser == kSerStatic) it->state |= TXN_ST_REPORT;
      // Changes and other sends are counted apart, so a busy file uses up its change limit without
      // using up its retries.
      ++it->changeRetries;
      // With a limit of 4 the fifth changed copy is accepted as good. The earlier ones keep their
      // code and abort the transaction to be sent again.
      if (ser == kSerSharedDynamic && it->changeRetries > ctx->changingRetries) it->rc = RC_OK;
    } else {
      ++it->retries;
    }
    ++l->itemsInServerTxn;
    l->bytesInServerTxn += it->bytesSent;
    // 8. Done with it.
    if (it->rc != RC_OK ||
        ((l->txnListCount > 1 || l->groupTxn != 0) && (it->state & TXN_ST_ALONE) == 0)) {
      if (report(ctx, BA_CB_OBJECT_DONE, it) == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
    }
    // 9. A failure aborts the transaction.
    if (it->rc != RC_OK) {
      TRACE(TR_TXN, "PFtxnItemLoop(): item %d failed, rc %d\n", static_cast<int>(i), it->rc);
      if (perItemKind(l)) reportItem(ctx, BA_CB_OBJECT_FAILED, it);
      int out = 0;
      // decideItemRetry gives the state the item takes after the abort, kept in loopState because
      // the vote has yet to be sent. PrivFlush2 stores it into the item afterwards. A non-zero out
      // ends the list.
      l->loopState = decideItemRetry(&out, it);
      // The vote is left as it stands, so the end of the transaction brings back the server's own
      // reason and the server-abort handling runs instead of the client's.
      if (it->rc == RC_TXN_ABORTED) return RC_OK;  // the server aborts the transaction
      l->vote = TXN_VOTE_ABORT;
      l->reason = TXN_REASON_CLIENT_ABORT;
      return out;
    }
  }
  l->lastIndex = ranToEnd ? i - 1 : i;
  return RC_OK;
}

// Takes the current list through as many server transactions as it needs, one for each pass of the
// loop. RC_GO_ON means there was nothing to do or the vote is still held, and RC_OK that no item
// is left. A negative code is what PrivFlush answers by reopening the session, so the items are
// left in a state from which they can be sent again.
int PrivFlush2(txnConCtx* ctx) {
  txnSpec* l = ctx->current;
  l->numToComplete = DetermineNumToComplete(ctx);
  if (l->numToComplete == 0) return RC_GO_ON;
  ctx->inTxn = 0;
  ctx->insertValue = l->insertValue;
  ctx->leaderSpec = l->unlimited != 0 ? l->leaderSpec : nullptr;
  ctx->groupFlag = l->unlimited != 0 ? 1 : 0;
  int result = RC_OK;

  while (l->numToComplete > 0) {
    // 2.1
    l->vote = TXN_VOTE_COMMIT;
    l->reason = 0;
    l->itemsInServerTxn = 0;
    l->bytesInServerTxn = 0;
    qsConfirmReset(ctx->confirm);
    TRACE(TR_TXN, "PrivFlush2(): Starting txn Confirm Timer .\n");
    qsConfirmStartTimer(ctx->confirm);
    const uint64_t started = host::steadyMicros();

    // A list being resumed was already sent and its vote is already recorded, so the pass goes
    // straight to the outcome.
    if (l->resume == 0) {
      // 2.2
      if (l->voteMode == TXN_VOTE_MODE_COLLECT) {
        // This opens an empty transaction, sent just to bring back the vote that the server still
        // owes for an earlier one.
        const int rc = beginServerTxn(ctx, l, 0);
        if (rc != RC_OK) return rc;
        l->vote = TXN_VOTE_COLLECT;
      } else {
        const int rc = l->groupTxn != 0 ? PFtxnGroupLoop(ctx) : PFtxnItemLoop(ctx, 0);
        if (rc != RC_OK && rc != RC_GO_ON) {
          result = rc;
          // An abort is sent for positive codes only. A negative code means the connection is gone
          // and there is nobody to vote to.
          if (ctx->inTxn != 0 && rc > 0) {
            // The list ends: its open transaction is voted down first.
            BackupTxnOutcome o;
            (void)ctx->txn->end(TXN_VOTE_ABORT, &o, TXN_REASON_CLIENT_ABORT);
          }
          dropServerTxn(ctx);
          break;
        }
      }
      // 2.3 A group list's group is closed by its leader.
      if (ctx->inTxn != 0 && ctx->groupOpen != 0 && l->unlimited != 0) {
        // The flag is cleared before the leader is sent, so a failure here does not leave the
        // group marked open for the next transaction.
        ctx->groupOpen = 0;
        const int rc = sendGroupLeaderAttribs(ctx, l->leaderSpec, l->leaderAttrib, l->bytesInServerTxn);
        if (rc != RC_OK) {
          result = rc;
          if (rc > 0) {
            BackupTxnOutcome o;
            (void)ctx->txn->end(TXN_VOTE_ABORT, &o, TXN_REASON_CLIENT_ABORT);
          }
          dropServerTxn(ctx);
          break;
        }
      }
      // 2.4
      if (ctx->inTxn == 0) continue;
      // A pass that sent nothing has already gone back to the top of the loop. The flag is cleared
      // before the vote so that it is down whichever way the end call returns.
      ctx->inTxn = 0;
      // Just a commit can be held back; a vote that is already an abort goes out as it is. The
      // test abort below overrides both.
      if (l->voteMode == TXN_VOTE_MODE_HOLD && l->vote == TXN_VOTE_COMMIT) l->vote = TXN_VOTE_HOLD;
      uint16_t testReason = 0;
      if (endTxnTestAbort(&testReason)) {
        l->vote = TXN_VOTE_ABORT;
        l->reason = static_cast<uint8_t>(testReason);
      }
      BackupTxnOutcome o;
      int rc;
      if (l->enhancedEnd != 0) {
        rc = ctx->txn->endEnhanced(l->vote, l->reason, &o);
        l->deferredVote = o.deferredVote;
        l->deferredReason = o.deferredReason;
      } else {
        rc = ctx->txn->end(l->vote, &o, l->reason);
        // The end call returns the abort reason as its code when the server refuses. That is an
        // outcome and not a failed call, so the code is cleared and finalVote leads to the abort
        // handling below.
        if (rc == o.reason && o.vote == TXN_VOTE_ABORT) rc = RC_OK;  // the server's abort
        if (rc == RC_TXN_ABORT_NO_REASON && o.vote == TXN_VOTE_ABORT) rc = RC_OK;
      }
      dropServerTxn(ctx);
      if (rc != RC_OK) {
        if (perItemKind(l)) reportItem(ctx, BA_CB_OBJECT_FAILED, txnItemAt(l, l->lastIndex));
        // The end call itself failed, so the outcome is unknown. The items keep their sent marks
        // and codes until the caller resets or fails them.
        return rc;
      }
      l->finalVote = o.vote;
      l->finalReason = o.reason;
    }

    // 2.5 The transaction's statistics.
    ctx->stats = {kTxnStatsKind, 0, l->bytesInServerTxn, static_cast<double>(host::steadyMicros() - started)};
    if (report(ctx, BA_CB_PROGRESS, &ctx->stats) == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
    // 2.6
    if (l->finalVote == TXN_VOTE_HELD || l->vote == TXN_VOTE_COLLECT) return RC_GO_ON;
    // 2.7
    l->resume = l->enhancedEnd = l->voteMode = 0;
    TBTxn* last = txnItemAt(l, l->lastIndex);
    // This is the report that the item loop put off for an item alone in its transaction.
    if (last != nullptr && (l->txnListCount == 1 || (last->state & TXN_ST_ALONE) != 0) &&
        last->rc == RC_OK) {
      last->rc = l->finalVote == TXN_VOTE_COMMIT ? 0 : RC_TXN_ABORTED;
      if (report(ctx, BA_CB_OBJECT_DONE, last) == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
    }

    if (l->finalVote == TXN_VOTE_COMMIT || l->finalVote == TXN_VOTE_HOLD) {
      // 2.8 Committed.
      for (int32_t i = 0; i < l->txnListCount; ++i) {
        TBTxn* it = txnItemAt(l, i);
        // Items without the mark were not in this transaction and stay for the next pass. With
        // five items of which three were sent, the count left goes from 5 to 2.
        if (it == nullptr || (it->state & TXN_ST_SENT) == 0) continue;
        it->state = TXN_ST_DONE;
        it->rc = RC_OK;
        --l->numToComplete;
        sdSubfileTxnEnded(ctx, it, SD_TXN_COMMITTED);
        // The attribute is reset after the commit and not after the send, so a file whose
        // transaction was aborted still shows as needing a backup.
        if (ctx->resetArchive != 0 && it->type == TXN_BACKUP_FILE)
          (void)fioResetArchiveAttribute(&it->attrib, it->objName);
        if (perItemKind(l) && reportItem(ctx, BA_CB_OBJECT_COMMITTED, it) == RC_ABORT_BY_CLIENT)
          return RC_ABORT_BY_CLIENT;
        if (report(ctx, BA_CB_OBJECT_COMMITTED, it) == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
        if (countsAsObject(it->type)) {
          ctx->committedBytes += it->bytesSent;
          ++ctx->committedCount;
        }
        if (ctx->spaceRetries > 0) --ctx->spaceRetries;
      }
      TRACE(TR_TXN, "DetermineNumToComplete(): Item committed. Number left to complete = %d.\n",
            static_cast<int>(l->numToComplete));
    } else if (l->finalReason == TXN_REASON_CLIENT_ABORT) {
      // 2.9 The client aborted: the failed item takes its decision, the
      // others go again.
      if (last != nullptr && (last->state & TXN_ST_REPORT) == 0) last->state = l->loopState;
      for (int32_t i = 0; i < l->txnListCount; ++i)
        if (TBTxn* it = txnItemAt(l, i); it != nullptr) {
          // The sent marks must go, because the commit handling picks its items by them. A stale
          // mark would have an item reported as committed by a later transaction that did not
          // carry it.
          it->state &= ~TXN_ST_SENT;
          sdSubfileTxnEnded(ctx, it, SD_TXN_CLIENT_ABORT);
        }
      // A fatal item ends the list with its own code, or with RC_SYSTEM_ERROR when it has none, so
      // that the result cannot be mistaken for success.
      if (last != nullptr && (last->state & TXN_ST_FATAL) != 0 && result == RC_OK)
        result = last->rc != RC_OK ? last->rc : RC_SYSTEM_ERROR;
    } else {
      // 2.10 The server aborted.
      ctx->singleRetry = ctx->otherClientType != 0 || l->unlimited != 0 ? 0 : 1;
      ctx->prompted = 0;
      ctx->abortTold = 0;
      for (int32_t i = 0; i < l->txnListCount; ++i) {
        TBTxn* it = txnItemAt(l, i);
        if (it == nullptr || (it->state & TXN_ST_SENT) == 0) continue;
        if (perItemKind(l)) reportItem(ctx, BA_CB_OBJECT_FAILED, it);
        // The server refusing the subfile token has the file go whole
        // and be cached anew.
        sdSubfileTxnEnded(ctx, it,
                          l->finalReason == ABORT_REASON_BAD_SUBFILE_TOKEN ? SD_TXN_BAD_TOKEN
                                                                           : SD_TXN_SERVER_ABORT);
        int out = 0;
        // findAbortState works out each sent item's next state from the server's reason and the
        // number of items that shared the transaction. The assignment replaces the whole state,
        // the sent mark included.
        it->state = findAbortState(l->itemsInServerTxn, &out, l->finalReason, ctx, it);
        if (out != 0) {
          TRACE(TR_TXN, "PrivFlush2(): abort reason %d ends the list, rc %d\n",
                static_cast<int>(l->finalReason), out);
          // The first code is the one kept. The loop still goes on, so the remaining sent items
          // get their new states before the list ends.
          if (l->result == 0) l->result = out;
          if (result == RC_OK) result = out;
        }
      }
      if (result != RC_OK) {
        TRACE(TR_TXN, "PrivFlush2(): findAbortState() failed with rc= '%d', can not continue.\n",
              result);
        break;
      }
    }
    if (result != RC_OK) break;
  }
  TRACE(TR_TXN, "PrivFlush2(): leaving, rc %d\n", result);
  return result;
}

namespace {

int defaultReopen(Sess* sess, void*) { return scReopenSession(sess, nullptr, nullptr); }

}  // namespace

// Wraps PrivFlush2 with two kinds of recovery: one repeat after a pending restore was cancelled,
// and repeats after a lost connection. Items already done or marked for reporting are left alone
// in both, so committed objects are not sent twice.
int PrivFlush(txnConCtx* ctx) {
  // The first result is remembered so that a session that could not be reopened is answered with
  // the original cause and not with RC_SESS_REOPEN_FAILED.
  int first = PrivFlush2(ctx);
  int r = first;
  const optStruct* opt = optGetGlobalOptions();
  if (r == RC_RESTARTABLE_RESTORE && opt != nullptr && opt->v.clientview == 1 &&
      funcMapTest(ctx->sess->serverFuncMap, FUNC_CANCEL_RESTART) != 0 &&
      CancelPendingRestart(ctx) == 0) {
    // The restore that held the path back is gone: the items the refusal
    // ended go again, none of them is failed for it.
    txnSpec* l = ctx->current;
    for (int32_t i = 0; i < l->txnListCount; ++i) {
      TBTxn* it = txnItemAt(l, i);
      if (it == nullptr || (it->state & (TXN_ST_DONE | TXN_ST_REPORT)) != 0) continue;
      it->state = TXN_ST_PENDING;
      it->rc = RC_OK;
    }
    // The refusal was recorded in the list as well. Left there, it would be handed to items that
    // fail later, since tlReportFailedObjects copies the list's code to them.
    if (l->result == RC_RESTARTABLE_RESTORE) l->result = RC_OK;
    r = PrivFlush2(ctx);
  }
  // A broken connection: the session again, and every unfinished item
  // again, a bounded number of times.
  int tries = 0;
  while (r < 0) {
    // The transaction died with the connection, so its object is freed without a vote.
    dropServerTxn(ctx);
    if (ctx->cancelled != nullptr && *ctx->cancelled != 0) break;
    // The count covers all attempts of this flush, failed reopens and repeated sends together, and
    // is not reset when a reopen succeeds.
    if (++tries > TXN_REOPEN_TRIES) break;
    txnConReopenFn reopen = ctx->reopen != nullptr ? ctx->reopen : defaultReopen;
    const int rr = reopen(ctx->sess, ctx->reopenUser);
    if (rr < 0) {
      r = rr;
      // A negative code from the reopen is tried again until the attempts run out. A positive one
      // ends the loop below and becomes the result.
      continue;
    }
    if (rr > 0) {
      r = rr;
      break;
    }
    txnSpec* l = ctx->current;
    for (int32_t i = 0; i < l->txnListCount; ++i) {
      TBTxn* it = txnItemAt(l, i);
      if (it == nullptr || (it->state & (TXN_ST_DONE | TXN_ST_REPORT)) != 0) continue;
      TRACE(TR_TXN, "%s(): After ReopenSess()[%d] current state: 0%03o\n", "PrivFlush",
            static_cast<int>(i), static_cast<unsigned>(it->state));
      // The server kept nothing of the broken transaction.
      sdSubfileTxnEnded(ctx, it, SD_TXN_SERVER_ABORT);
      it->state = TXN_ST_PENDING;
      it->rc = RC_OK;
    }
    r = PrivFlush2(ctx);
  }
  if (r < 0) {
    // Given up: the unfinished items fail with the connection's code.
    txnSpec* l = ctx->current;
    for (int32_t i = 0; i < l->txnListCount; ++i) {
      TBTxn* it = txnItemAt(l, i);
      // The code is just stored here; the items stay unfinished and unreported, so
      // tlReportFailedObjects can still report them.
      if (it != nullptr && (it->state & TXN_ST_DONE) == 0) it->rc = r;
    }
  }
  return r == RC_SESS_REOPEN_FAILED ? first : r;
}

// Flushes list, held, or both. With a list, its own vote may be held back, and the server's answer
// to it carries the vote for the list held before. With held alone, an empty transaction fetches
// that vote. In both cases held is then finished with the vote received, without sending its items
// again.
void FlushTxnSpec(txnConCtx* ctx, txnSpec* list, txnSpec* held) {
  txnSpec* w = list != nullptr ? list : held;
  if (w == nullptr) return;
  if (list == nullptr) w->voteMode = TXN_VOTE_MODE_COLLECT;
  else w->voteMode = ctx->holdVote != 0 ? TXN_VOTE_MODE_HOLD : TXN_VOTE_MODE_NOW;
  w->resume = 0;
  w->enhancedEnd = ctx->holdVote;
  ctx->current = w;
  // PrivFlush works on ctx->current, so the list has to be set there first; the same goes for the
  // held list below.
  w->result = PrivFlush(ctx);
  // Object ids queued for a leader join it once the list is sent.
  if (w->objIds != nullptr && w->objIds->count(w->objIds) > 0) (void)GroupAssign(ctx, w);
  // RC_GO_ON and RC_TXN_RESEND are not failures here, and a held list can still be completed after
  // them. Other codes are reported, and the held list is then left as it is.
  if (w->result != RC_GO_ON && w->result != RC_TXN_RESEND && w->result != RC_OK) {
    reportError(ctx, w->result);
    return;
  }
  if (held == nullptr) return;
  if (w->deferredVote == 0) {
    // Without a vote for the held list its fate is unknown, so it is reported as an error instead
    // of being taken as committed.
    w->result = RC_TXN_NO_DEFERRED_VOTE;
    reportError(ctx, w->result);
    return;
  }
  held->voteMode = TXN_VOTE_MODE_NOW;
  // Resuming makes PrivFlush2 skip the sending and act on the two values stored next. If they
  // amount to an abort, its retry handling applies to the held items as usual.
  held->resume = 1;
  held->finalVote = w->deferredVote;
  held->finalReason = w->deferredReason;
  ctx->current = held;
  held->result = PrivFlush(ctx);
  if (held->result != RC_GO_ON && held->result != RC_OK) reportError(ctx, held->result);
}

// The built sender (consumer.h): a consumer's sending context, its lists
// and their ends.
namespace {
txnConCtx* builtCreate(Sess* sess, baStatusFn callback, void* userData, int32_t, void* jnlHandle,
                       dcObj_t* dcObj) {
  txnConCtx* ctx = txnConCreate(sess, callback, userData, dcObj);
  if (ctx != nullptr) ctx->jnlConn = jnlHandle;
  return ctx;
}
int builtFlush(txnConCtx* ctx, txnSpec* list, txnSpec* held) {
  // When both lists are given, the new list's result is returned, and the held list's has to be
  // read from held->result.
  FlushTxnSpec(ctx, list, held);
  if (list != nullptr) return list->result;
  return held != nullptr ? held->result : RC_OK;
}
int builtSpaceFailed(txnConCtx* ctx) { return txnConSpaceFailed(ctx) ? 1 : 0; }
}  // namespace

const baTxnSendOps& baBuiltTxnSendOps() {
  // The entries are matched to the table's fields by position, so their order must follow the
  // declaration of baTxnSendOps. The table is built on the first call and shared by later ones.
  static const baTxnSendOps ops{builtCreate,          txnConDestroy,    builtFlush,
                                baSendOperationList,  tlReportFailedObjects, builtSpaceFailed,
                                tlPostProcessTxnSpec};
  return ops;
}

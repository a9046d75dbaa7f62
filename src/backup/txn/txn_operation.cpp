/*
 * Carries whole operations, such as an image or NAS backup, through the transaction queue as a
 * list with one item. On the producer side queueOperation builds that item from the request's file
 * space and queues the list at once. On the consumer side baSendOperationList picks the sender by
 * the list's kind; the sender calls the driver through the service table, reports failures to the
 * context's callback and has the list post-processed. The table starts out filled with stubs, so a
 * driver that was not registered answers with a code instead of crashing on a null pointer.
 */
#include "backup/txn/txn_operation.h"

#include <vector>

#include "backup/control/backup_controller.h"
#include "backup/control/consumer.h"
#include "backup/txn/txn_consumer.h"
#include "backup/txn/txn_list.h"
#include "backup/txn/txn_post_process.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "host/utf.h"
#include "operation/progress/tasklet_status.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"

namespace {

// The stub leaves the output pointer untouched, so a caller has to set it to null beforehand, as
// tlImageSend does.
int notBuiltCreate(Sess*, const qsChar*, void**) { return RC_NOT_BUILT; }
int notBuiltImage(void*, const baOperationRun*, int32_t) { return RC_NOT_BUILT; }
void notBuiltDelete(void*) {}
int notBuiltQueryOpen(void*, fileSpec*) { return RC_NOT_BUILT; }
// One stub serves the query's begin, next and end and also the image close, since they share a
// signature.
int notBuiltQueryStep(void*) { return RC_NOT_BUILT; }
int notBuiltNames(void*, const qsChar*, const qsChar*, const qsChar*) { return RC_NOT_BUILT; }
int notBuiltNas(void*, const baOperationRun*) { return RC_NOT_BUILT; }
int notBuiltNasRestore(void*, const baNasRestoreRun*) { return RC_NOT_BUILT; }
int notBuiltTalv(void*, const baOperationRun*, const qsChar*, int32_t, int32_t, qsChar*, size_t, int32_t) {
  return RC_NOT_BUILT;
}
int notBuiltMonitor(txnConCtx*, const baOperationRun*) { return RC_NOT_BUILT; }

// Every member must get a stub here, because the senders call through the table without testing
// for null. A new service needs a line here as well as one in forEachMember.
baOperationServices notBuilt() {
  baOperationServices s;
  s.imageCreate = notBuiltCreate;
  s.imageSelective = notBuiltImage;
  s.imageDelete = notBuiltDelete;
  s.imageQueryOpen = notBuiltQueryOpen;
  s.imageQueryBegin = notBuiltQueryStep;
  s.imageQueryNext = notBuiltQueryStep;
  s.imageQueryEnd = notBuiltQueryStep;
  s.imageClose = notBuiltQueryStep;
  s.nasSetNames = notBuiltNames;
  s.nasSelective = notBuiltNas;
  s.nasSetDestNames = notBuiltNames;
  s.nasRestore = notBuiltNasRestore;
  s.nasClose = notBuiltDelete;
  s.nasDelete = notBuiltDelete;
  s.talvSend = notBuiltTalv;
  s.monitorProcess = notBuiltMonitor;
  return s;
}
// The order of these two definitions matters: objects in one source file are initialised from top
// to bottom, and gServices copies kNotBuilt.
const baOperationServices kNotBuilt = notBuilt();
baOperationServices gServices = kNotBuilt;

// The list's callback with code 71 and the failure.
void reportList(txnList* l, int rc) {
  if (l->callback == nullptr) return;
  // The words live on the stack, so the callback may read them during the call but must not keep
  // the pointer. reportCtx uses storage in the context instead.
  int32_t words[3] = {0, 0, rc};
  l->callback(BA_CB_OPERATION_ERROR, words, l->userData);
}
void reportCtx(txnConCtx* ctx, int rc) {
  if (ctx->callback == nullptr) return;
  ctx->errorWords[0] = ctx->errorWords[1] = 0;
  ctx->errorWords[2] = rc;
  ctx->callback(BA_CB_OPERATION_ERROR, ctx->errorWords, ctx->userData);
}

// Steps 2 and 3 of the producer side: the single item, counted and queued.
int queueOperation(const char* fn, txnList* l, int32_t type) {
  // The item is built from the request's file space, so a list without a request is refused before
  // anything is allocated.
  FuncSpecInfo* fsi = tlGetFuncSpecInfo(l);
  fileSpec* fs = fsi != nullptr ? fsi->fileSpecP : nullptr;
  if (fs == nullptr) {
    TRACE(TR_TXN, "%s: the list has no request\n", fn);
    reportList(l, RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  if (l->items == nullptr) {
    if (const int rc = tlReset(l, 0); rc != RC_OK) {
      reportList(l, rc);
      return rc;
    }
  }
  // An operation has no file attributes of its own, so the item is set up with zeroed ones.
  Attrib zero{};
  TBTxn* item = nullptr;
  int rc = InitializeTxnItem(l->items, l->txnListCount, l->memPool, type, fs, &zero, nullptr, 0, 0, 0, 0, 0,
                             nullptr, 0, TL_OPERATION_ITEM_SIZE, l->compression, &item);
  if (rc != RC_OK) {
    tlAbort(l);
    reportList(l, RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }
  // Counted before queueing, because the consumer takes a list with a count of 0 for empty and
  // would not run the operation.
  ++l->txnListCount;
  rc = QueueTransaction(l, 0);
  if (rc != RC_OK) {
    tlAbort(l);
    TRACE(TR_TXN, "%s: Received %d from QueueTransaction()\n", fn, rc);
    reportList(l, rc);
    return rc;
  }
  return RC_OK;
}

// Null when the list has no item list or no first node; callers must test for it.
TBTxn* firstItem(txnSpec* list) {
  if (list->items == nullptr) return nullptr;
  qsListNode* n = list->items->getAt(list->items, 0);
  return n != nullptr ? static_cast<TBTxn*>(list->items->getData(list->items, n)) : nullptr;
}

// Besides collecting the driver's input this stamps the type on the list's item. The object is
// whatever txnObject holds at this moment: the NAS and groupware senders have already cleared it
// and pass null, while the process watch still passes its own.
baOperationRun runOf(txnConCtx* ctx, txnSpec* list, int32_t type) {
  baOperationRun run{};
  run.fsi = list->fsi;
  run.fileSpace = list->fsi != nullptr ? list->fsi->fileSpecP : nullptr;
  run.item = firstItem(list);
  if (run.item != nullptr) run.item->type = type;
  run.callback = ctx->callback;
  run.userData = ctx->userData;
  run.requestWide = list->fsi != nullptr ? list->fsi->heapBlock : nullptr;
  run.compressed = run.item != nullptr && run.item->compression != 0 ? 1 : 0;
  run.compressAlways = list->compressAlways;
  run.object = list->txnObject;
  return run;
}

// The vote fields of a list that is sent as an operation.
void resetVote(txnConCtx* ctx, txnSpec* list) {
  list->reason = 0;
  list->resume = 0;
  list->enhancedEnd = ctx->enhancedVerbs;
  ctx->current = list;
}

// A list without items: post-processed with 0 and answered 140.
bool emptyList(txnConCtx* ctx, txnSpec* list, const char* exitTrace, DccBackupController* controller = nullptr) {
  if (list->txnListCount != 0) return false;
  tlPostProcessTxnSpec(ctx, list, RC_OK, controller);
  if (exitTrace != nullptr) TRACE(TR_TXN, "%s", exitTrace);
  return true;
}

}  // namespace

// Members left null in the given table keep their present entry, so several drivers can each
// register their own part in separate calls.
void baRegisterOperationServices(const baOperationServices* s) {
  if (s == nullptr) {
    gServices = kNotBuilt;
    return;
  }
  svcMerge(&gServices, *s);
}
// This is a reference to the live table, not a snapshot: a later registration shows through
// references already held.
const baOperationServices& baOperationSvc() { return gServices; }
const baOperationServices& baNotBuiltOperationServices() { return kNotBuilt; }

int tlBackImage(txnList* l, int32_t type) {
  TRACE(TR_ENTER, "=========> Entering tlBackImage()\n");
  if (l == nullptr || (type != TXN_IMAGE && type != TXN_NAS)) return RC_INVALID_PARM;
  if (type == TXN_IMAGE) {
    FuncSpecInfo* fsi = tlGetFuncSpecInfo(l);
    // A missing request is passed over here, since queueOperation detects and reports it.
    if (fsi != nullptr && fsi->fileSpecP != nullptr) {
      // The image travels under its file space's name.
      fileSpec* fs = fsi->fileSpecP;
      if (fs->fs != nullptr && fmSetLl(fs, fs->fs) != RC_OK) {
        reportList(l, RC_NO_MEMORY);
        return RC_NO_MEMORY;
      }
    }
  }
  return queueOperation("tlBackImage()", l, type);
}

// This producer and the next two differ in nothing but the item type. A null list is refused
// without a report, as there is no callback to reach.
int tlBackTalv(txnList* l) {
  TRACE(TR_ENTER, "=========> Entering tlBackTalv()\n");
  if (l == nullptr) return RC_INVALID_PARM;
  return queueOperation("tlBackTalv()", l, TXN_GROUPWARE);
}

int tlBackRlx(txnList* l) {
  TRACE(TR_ENTER, "Enter: function %s()\n", "tlBackRlx");
  if (l == nullptr) return RC_INVALID_PARM;
  return queueOperation("tlBackRlx()", l, TXN_DATABASE);
}

int tlMonitorProcess(txnList* l) {
  TRACE(TR_ENTER, "=========> Entering tlMonitorProcess()\n");
  if (l == nullptr) return RC_INVALID_PARM;
  return queueOperation("tlMonitorProcess()", l, TXN_MONITOR);
}

// Creates the image object, runs the backup once or twice, deletes the object and then
// post-processes the list. The routing answer is the one that leaves after the run without
// post-processing.
int tlImageSend(txnConCtx* ctx, txnSpec* list) {
  TRACE(TR_ENTER, "=========> Entering tlImageSend()\n");
  if (emptyList(ctx, list, nullptr)) return RC_GO_ON;
  resetVote(ctx, list);
  const baOperationServices& svc = baOperationSvc();
  void* image = nullptr;
  const qsChar* fsName = list->fsi != nullptr && list->fsi->fileSpecP != nullptr ? list->fsi->fileSpecP->fs : u"";
  int rc = svc.imageCreate(ctx->sess, fsName, &image);
  // Success without an object is turned into a failure, so the code below can rely on image.
  if (rc != RC_OK || image == nullptr) {
    if (rc == RC_OK) rc = RC_NO_MEMORY;
    // The run that would stamp the type is not built yet, so the item gets its type here before
    // the callback sees it as failed.
    if (TBTxn* item = firstItem(list); item != nullptr) {
      item->rc = rc;
      item->type = TXN_IMAGE;
      if (ctx->callback != nullptr) ctx->callback(BCB_FAILED, item, ctx->userData);
    }
    tlPostProcessTxnSpec(ctx, list, rc, nullptr);
    return rc;
  }
  const baOperationRun run = runOf(ctx, list, TXN_IMAGE);
  rc = svc.imageSelective(image, &run, 0);
  const optStruct* opt = optGetActiveOptions();
  // A second run needs both the driver's request and the option set to 1. It happens at most once:
  // the same answer from the second run, or from the first without the option, is handled as an
  // ordinary failure.
  if (rc == BA_IMAGE_RETRY_LANFREE && opt != nullptr && opt->v.enablelanfree == 1) {
    TRACE(TR_TXN, "tlImageSend(): the image backup is run again over LAN-free\n");
    rc = svc.imageSelective(image, &run, 1);
  }
  // Both fields carry the routing code with the list, which is still unfinished when it goes back
  // to the consumer.
  if (rc == BA_IMAGE_ROUTE) {
    list->result = BA_IMAGE_ROUTE;
    list->finalReason = BA_IMAGE_ROUTE;
  } else if (rc != RC_OK) {
    reportCtx(ctx, rc);
  }
  svc.imageDelete(image);
  if (rc == BA_IMAGE_ROUTE) return BA_IMAGE_ROUTE;
  tlPostProcessTxnSpec(ctx, list, rc, nullptr);
  // Other failures were already reported and post-processed, so the consumer is told to go on; an
  // abort by the client has to reach it.
  return rc == RC_ABORT_BY_CLIENT ? rc : RC_GO_ON;
}

int tlNasSend(txnConCtx* ctx, txnSpec* list) {
  TRACE(TR_NAS, "tlNasSend() Entry.\n");
  if (emptyList(ctx, list, "tlNasSend() Exit.  txnSpecP->txnListCount = 0\n")) return RC_GO_ON;
  // The object moves from the list to this function, which from here on must close and delete it
  // on every path where it exists.
  void* nas = list->txnObject;
  list->txnObject = nullptr;
  if (nas == nullptr) {
    reportCtx(ctx, BA_OPERATION_NO_OBJECT);
    tlPostProcessTxnSpec(ctx, list, BA_OPERATION_NO_OBJECT, nullptr);
    TRACE(TR_NAS, "tlNasSend() Exit.  nasP passed from producer is NULL.\n");
    return RC_OK;
  }
  resetVote(ctx, list);
  const baOperationServices& svc = baOperationSvc();
  const qsChar* fsName = list->fsi != nullptr && list->fsi->fileSpecP != nullptr ? list->fsi->fileSpecP->fs : u"";
  // The file space name serves as all three names. Any failure is passed on as RC_NO_MEMORY, and
  // the object is released before the return.
  if (svc.nasSetNames(nas, fsName, fsName, fsName) != RC_OK) {
    svc.nasClose(nas);
    svc.nasDelete(nas);
    tlPostProcessTxnSpec(ctx, list, RC_NO_MEMORY, nullptr);
    TRACE(TR_NAS, "tlNasSend() Exit.  fmCopyFileSpec() failed.No memory left.\n");
    return RC_NO_MEMORY;
  }
  const baOperationRun run = runOf(ctx, list, TXN_NAS);
  const int rc = svc.nasSelective(nas, &run);
  if (rc != RC_OK) {
    reportCtx(ctx, rc);
    TRACE(TR_NAS, "tlNasSend(): nasSelective() failed.  rc = %d\n", rc);
  }
  // Post-processing comes first, while the NAS object still exists. The driver's code goes there
  // and to the callback; the caller gets RC_OK even after a failed backup.
  tlPostProcessTxnSpec(ctx, list, rc, nullptr);
  svc.nasClose(nas);
  svc.nasDelete(nas);
  TRACE(TR_NAS, "tlNasSend() Exit.\n");
  return RC_OK;
}

int tlTalvSend(txnConCtx* ctx, txnSpec* list) {
  TRACE(TR_TALV, "tlTalvSend() Entry.\n");
  if (emptyList(ctx, list, "tlTalvSend() Exit.  txnSpecP->txnListCount = 0\n")) return RC_GO_ON;
  // The driver object is taken out of the list before the run is built, so it reaches the driver
  // as a separate argument and not through run.object.
  void* talv = list->txnObject;
  list->txnObject = nullptr;
  if (talv == nullptr) {
    reportCtx(ctx, BA_OPERATION_NO_OBJECT);
    tlPostProcessTxnSpec(ctx, list, BA_OPERATION_NO_OBJECT, nullptr);
    TRACE(TR_TALV, "tlTalvSend() Exit.  talvP passed from producer is NULL.\n");
    return RC_OK;
  }
  resetVote(ctx, list);
  const baOperationRun run = runOf(ctx, list, TXN_GROUPWARE);
  FuncSpecInfo* fsi = list->fsi;
  auto* names = fsi != nullptr ? static_cast<qsLinkedList*>(fsi->groupNames) : nullptr;
  int rc = RC_OK;
  if (names == nullptr || names->isEmpty(names)) {
    // Nothing was asked to be sent: the request ends without a failure.
    TRACE(TR_TALV, "tlTalvSend(): No items in name list/n");
  } else {
    // One buffer serves all names. Its first character is cleared before each call, so a name
    // without a message does not show the text of the one before.
    std::vector<qsChar> message(BA_TALV_MESSAGE_CHARS, 0);
    for (qsListNode* n = names->getNext(names, nullptr); n != nullptr; n = names->getNext(names, n)) {
      const auto* name = static_cast<const qsChar*>(names->getData(names, n));
      const std::string shown = host::toUtf8(name != nullptr ? name : u"");
      TRACE(TR_TALV, "txncon inserting %s\n", shown.c_str());
      message[0] = 0;
      // Looking one node ahead marks the final call: three names get 0, 0 and 1.
      const int32_t last = names->getNext(names, n) == nullptr ? 1 : 0;
      rc = baOperationSvc().talvSend(talv, &run, name, fsi->groupSendValues[0], fsi->groupSendValues[1],
                                     message.data(), message.size(), last);
      if (message[0] != 0)
        TRACE(TR_TALV, "Backup for %s terminated with msg \n %s\n", shown.c_str(),
              host::toUtf8(message.data()).c_str());
      // A failed name does not stop the loop. Each failure is reported on its own, but rc is
      // overwritten by the next name, so post-processing sees the last answer: a failure followed
      // by a success ends with 0.
      if (rc != RC_OK) {
        reportCtx(ctx, rc);
        TRACE(TR_TALV, "tlTalvSend(): talvSelective() failed for %s.  rc = %d\n", shown.c_str(), rc);
      }
    }
  }
  list->txnValue = 0;
  tlPostProcessTxnSpec(ctx, list, rc, nullptr);
  TRACE(TR_TALV, "tlTalvSend() Exit.\n");
  return RC_OK;
}

// Calls no driver: the work is left to post-processing, which gets the controller.
int tlRlxSend(txnConCtx* ctx, txnSpec* list, DccBackupController* controller) {
  TRACE(TR_ENTER, "Enter: function %s()\n", "tlRlxSend");
  // Read first, so that the answer does not depend on what post-processing does to the list.
  const bool empty = list->txnListCount == 0;
  tlPostProcessTxnSpec(ctx, list, RC_OK, controller);
  if (!empty) return RC_OK;
  TRACE(TR_TXN, "tlRlxSend() exit.  txnSpecP->txnListCount = 0\n");
  return RC_GO_ON;
}

int tlMonProcSend(txnConCtx* ctx, txnSpec* list) {
  TRACE(TR_TXN, "tlMonProcSend() Entry.\n");
  if (emptyList(ctx, list, "tlMonProcSend() Exit.  txnSpecP->txnListCount = 0\n")) return RC_GO_ON;
  resetVote(ctx, list);
  const baOperationRun run = runOf(ctx, list, TXN_MONITOR);
  // The start is announced before the watch, because monitorProcess does not return until the
  // process has ended.
  if (ctx->callback != nullptr && run.item != nullptr) ctx->callback(BCB_START, run.item, ctx->userData);
  const int rc = baOperationSvc().monitorProcess(ctx, &run);
  if (rc != RC_OK) {
    reportCtx(ctx, rc);
    TRACE(TR_TXN, "tlMonProcSend(): monitorProcess() failed.  rc = %d\n", rc);
  }
  // The watch reads the object through run.object, so the list lets go of it after the call and
  // before post-processing.
  list->txnObject = nullptr;
  tlPostProcessTxnSpec(ctx, list, rc, nullptr);
  TRACE(TR_TXN, "tlMonProcSend() Exit.\n");
  return RC_OK;
}

int baSendOperationList(txnConCtx* ctx, txnSpec* list, DccBackupController* controller) {
  if (ctx == nullptr || list == nullptr) return RC_INVALID_PARM;
  switch (list->kind) {
    case TL_KIND_IMAGE:
      return tlImageSend(ctx, list);
    case TL_KIND_NAS:
      return tlNasSend(ctx, list);
    case TL_KIND_GROUPWARE:
      return tlTalvSend(ctx, list);
    case TL_KIND_MONITOR:
      return tlMonProcSend(ctx, list);
    case TL_KIND_DATABASE:
      return tlRlxSend(ctx, list, controller);
    default:
      // A list of unknown kind is still post-processed, with the failure, so that it is not left
      // unfinished.
      tlPostProcessTxnSpec(ctx, list, RC_INVALID_PARM, controller);
      return RC_INVALID_PARM;
  }
}

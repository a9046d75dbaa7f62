// Parts of the backup engine not built yet. Each answers RC_NOT_BUILT (or
// records it as the operation's failure), never a success that did not
// happen, and ends its thread so that a waiting front end is released.
#include "backup/backup_controller.h"
#include "backup/backup_spec.h"
#include "backup/task_status.h"
#include "backup/txn_list.h"
#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "platform/pk_thread.h"
#include "platform/thread_manager.h"

unsigned baProducerThread(baThreadArgs* a) {
  DccBackupController* c = a->controller;
  c->bacChangeReturnNum(BAC_NUM_PRODUCERS, 1, nullptr);
  c->bacFlag(BAC_FLAG_CLEAR_PRODUCER_IN_TRANSIT);
  c->bacFlag(BAC_FLAG_SET_PRODUCER_STARTED);
  c->bacWakeMonitor();  // it may wait for this producer to arrive
  for (;;) {
    void* e = nullptr;
    if (fifoQgetNextWait(a->baSpecQ, &e) != RC_OK || e == FIFO_DEATH_TOKEN) break;
    auto* spec = static_cast<backupSpec*>(e);
    TRACE(TR_GENERAL, "baProducerThread(): request type %d: the producer is not built yet\n",
          spec->requestType);
    fileSpec* failed = spec->fileSpecP;
    spec->fileSpecP = nullptr;
    if (c->bacSetFirstFailure(RC_NOT_BUILT, failed) == 0 && failed != nullptr) fmDeleteFileSpec(failed);
    baDeleteBackupSpec(spec);
    c->bacWakeMonitor();
  }
  c->bacChangeReturnNum(BAC_NUM_PRODUCERS, -1, nullptr);
  c->bacWakeMonitor();
  return 0;
}

unsigned baConsumerThread(baThreadArgs* a) {
  DccBackupController* c = a->controller;
  fifoQueue* q = a->queue;
  c->bacChangeReturnNum(BAC_NUM_CONSUMERS, 1, nullptr);
  c->bacTxnQueueOp(&q, BAC_TQ_CONSUMERS, 1, nullptr, nullptr);
  c->bacTxnQueueOp(&q, BAC_TQ_CONSUMER_IN_TRANSIT, -1, nullptr, nullptr);
  c->bacFlag(BAC_FLAG_SET_CONSUMER_STARTED);
  for (;;) {
    void* e = nullptr;
    if (q == nullptr || fifoQgetNextWait(q, &e) != RC_OK || e == FIFO_DEATH_TOKEN) break;
    TRACE(TR_GENERAL, "baConsumerThread(): the consumer is not built yet\n");
    baPostProcessTxnSpec(e, RC_NOT_BUILT);
  }
  c->bacTxnQueueOp(&q, BAC_TQ_CONSUMERS, -1, nullptr, nullptr);
  c->bacChangeReturnNum(BAC_NUM_CONSUMERS, -1, nullptr);
  c->bacWakeMonitor();
  return 0;
}

unsigned baMonitorThread(baThreadArgs* a) {
  DccBackupController* c = a->controller;
  c->bacFlag(BAC_FLAG_SET_MONITOR_RUNNING);
  // Until every request is in and taken by a producer (or no producer is
  // left to take them).
  while (!thrdMgrStopRequested()) {
    if (c->bacFlag(BAC_FLAG_ALL_REQUESTS_IN) != 0 && c->producerInTransit() == 0 &&
        (fifoQcount(a->baSpecQ) == 0 || c->bacChangeReturnNum(BAC_NUM_PRODUCERS, 0, nullptr) == 0))
      break;
    c->bacMonitorPause(BAC_MONITOR_CYCLE_MS);
  }
  const int producers = c->bacChangeReturnNum(BAC_NUM_PRODUCERS, 0, nullptr);
  for (int i = 0; i < producers; ++i) fifoQinsert(a->baSpecQ, FIFO_DEATH_TOKEN);
  while (c->bacChangeReturnNum(BAC_NUM_PRODUCERS, 0, nullptr) > 0 && !thrdMgrStopRequested())
    c->bacMonitorPause(BAC_MONITOR_CYCLE_MS);
  TRACE(TR_GENERAL, "baMonitorThread(): the performance monitor is not built yet; operation done\n");
  *a->isBaCFinishedP = 1;
  c->taskStatus()->ccWakeWaiter();
  return 0;
}

// The request's completion is not built: the txnSpec's failure becomes the
// request's, its pool is freed, and the request's record goes with its last
// txnSpec.
int baPostProcessTxnSpec(void* p, int rc) {
  TRACE(TR_GENERAL, "baPostProcessTxnSpec(rc %d): request completion not built yet\n", rc);
  auto* s = static_cast<txnSpec*>(p);
  if (s == nullptr) return RC_NOT_BUILT;
  FuncSpecInfo* f = s->fsi;
  const int pool = s->memPool;
  bool freeRecord = false;
  if (f != nullptr && f->magic == FSI_MAGIC) {
    pkAcquireMutex(f->mutex);
    if (f->result == 0) f->result = rc != 0 ? rc : RC_NOT_BUILT;
    ++f->errorCount;
    if (f->outstanding > 0) --f->outstanding;
    freeRecord = f->lastFlag == 1 && f->outstanding == 0;
    pkReleaseMutex(f->mutex);
  }
  if (pool > 0) mpDestroy(pool, __FILE__, __LINE__);  // the txnSpec lived in it
  if (freeRecord) tlFreeFuncSpecInfo(f);
  return RC_NOT_BUILT;
}

int tlSolveSparseTree(txnList*, fileSpec*, int) {
  TRACE(TR_GENERAL, "tlSolveSparseTree(): not built yet\n");
  return RC_NOT_BUILT;
}

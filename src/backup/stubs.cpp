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
#include "backup/consumer.h"
#include "backup/producer.h"
#include "backup/txn_post_process.h"

// Operation lists (image, NAS, groupware, process watch, database) are not
// built: each list is post-processed as not built and the operation stops.
int baSendOperationList(txnConCtx* ctx, txnSpec* list, DccBackupController* controller) {
  TRACE(TR_GENERAL, "sendOperation(): operation lists are not built yet\n");
  tlPostProcessTxnSpec(ctx, list, RC_NOT_BUILT, controller);
  return RC_NOT_BUILT;
}

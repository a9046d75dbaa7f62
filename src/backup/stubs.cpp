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
#include "backup/fs_pending.h"

// Subfile backup is not built: consumers send whole files.
dcObj_t* dc_NewDcObj(Sess*, int32_t, int* rc) {
  if (rc != nullptr) *rc = RC_SUBFILE_OFF;
  return nullptr;
}
void dc_ReleaseDcObj(dcObj_t*) {}

// Operation lists (image, NAS, groupware, process watch, database) are not
// built: each list is post-processed as not built and the operation stops.
int baSendOperationList(txnConCtx* ctx, txnSpec* list, DccBackupController* controller) {
  TRACE(TR_GENERAL, "sendOperation(): operation lists are not built yet\n");
  tlPostProcessTxnSpec(ctx, list, RC_NOT_BUILT, controller);
  return RC_NOT_BUILT;
}

// File-space registration, its rename decisions and the statistics file
// are not built.
int fsPrepareFilespace(Sess*, void*, void*, fileSpec*, qsChar*, int) { return RC_NOT_BUILT; }
int fsUpdateFsDate(Sess*, uint32_t, const qsChar*, int, qsDate*) { return RC_NOT_BUILT; }
int fsGetFsRenameState(Sess*, int*) { return RC_NOT_BUILT; }
int fsGetFsRenameId(Sess*, fileSpec*, uint32_t*, void*, int*, int*) { return RC_NOT_BUILT; }
int fsUpdFilespace(Sess*, fileSpec*, uint32_t, void*, int) { return RC_NOT_BUILT; }
int fsRenameAnswerToState(int) { return 8; }
int fsStatsCreate(backupSpec*) { return RC_NOT_BUILT; }
int baFinishFsStatistics(backupSpec*, baRequestCtx*) { return RC_NOT_BUILT; }
void fsStatsDelete(void*) {}

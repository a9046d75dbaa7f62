// Restore objects and their status record.
#include "restore/control/rest_obj.h"

#include <new>

#include "common/util/lzw.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "host/random_bytes.h"
#include "host/secure_memory.h"
#include "operation/inventory/dir_tree.h"
#include "options/opt_struct.h"
#include "restore/kinds/local_copy_restore.h"
#include "session/core/sess.h"
#include "session/signon/cu_signon.h"

// Builds, reports through and frees the working record of one restore consumer. rsNewRestObj
// allocates the record with its status record, expander and write buffer, and rsFreeRestObj undoes
// this, also for a record that was only partly built. While objects are restored, rsNotify passes
// messages to the callback and keeps the failure marks, and rsSetRebootStatus and
// rsAddLanFreeStats gather results. Only the global data's replace mode and open kind are meant to
// be shared between consumers.
DccRestoreGlobalData::~DccRestoreGlobalData() = default;

uint8_t rsOpenKindFor(uint8_t replaceFile) {
  return replaceFile == RS_REPLACE_YES   ? RS_OPEN_OVERWRITE
         : replaceFile == RS_REPLACE_ALL ? RS_OPEN_OVERWRITE_READONLY
                                         : RS_OPEN_CREATE;
}

RestObj* rsNewRestObj(Sess* sess, int mode, rpNotifyFn notify, void* tasklet) {
  // The zeroed record lets rsFreeRestObj run at any point of the construction below, since a part
  // not yet made is null.
  auto* obj = static_cast<RestObj*>(MEM_CALLOC(1, sizeof(RestObj)));
  if (obj == nullptr) return nullptr;
  obj->sessP = sess;
  obj->mode = mode;
  obj->objState = 1;
  obj->listPool = -1;
  // Set by hand because rsFreeRestObj takes any value but -1 for a live pool; the zero from
  // MEM_CALLOC would have it destroy pool 0.
  obj->statusPool = -1;
  obj->rpNotify = notify;
  obj->tasklet = tasklet;
  // The status record carries the key texts of the objects restored: it
  // lives in memory no core dump holds.
  obj->statusInfo = static_cast<RestStatusInfo*>(host::secureAlloc(sizeof(RestStatusInfo)));
  obj->expander = new_cmExpandObj();
  obj->ioBufferSize =
      sess != nullptr && sessGetUint32(sess, sessAttrId::largeBuffers) != 0 ? RS_IO_BUFFER_LARGE
                                                                           : RS_IO_BUFFER_SMALL;
  obj->ioBuffer = static_cast<uint8_t*>(MEM_ALLOC(obj->ioBufferSize));
  obj->mountState = sess != nullptr && sess->options != nullptr && sess->options->v.tapeprompt != 0 ? RC_WAIT_ANSWER_PROMPT : RC_WAIT_ANSWER_SKIP;
  if (obj->statusInfo == nullptr || obj->expander == nullptr || obj->ioBuffer == nullptr) {
    rsFreeRestObj(obj);
    return nullptr;
  }
  return obj;
}

void rsFreeRestObj(RestObj* obj) {
  if (obj == nullptr) return;
  // The copy threads end first, as they work for this object and must not outlive what is freed
  // below.
  rpEndFileCopyThreads(obj);
  host::secureFree(obj->statusInfo, sizeof(RestStatusInfo));
  obj->restList.busy = 0;
  rpFreeRestList(obj);
  if (obj->statusPool != -1) MP_DESTROY(obj->statusPool);
  cmDeleteExpandObj(obj->expander);
  if (obj->ioBuffer != nullptr) MEM_FREE(obj->ioBuffer);
  if (obj->dirTreeP != nullptr) dtDestroy(obj->dirTreeP);
  MEM_FREE(obj);
}

void rsSetRestMode(RestObj* obj, int mode) { obj->mode = mode; }
void rsSetObjState(RestObj* obj, uint8_t state) { obj->objState = state; }
void rsSetObjType(RestObj* obj, uint8_t type) { obj->objType = type; }

int rsAddLanFreeStats(Sess* sess, RestStatusInfo* info) {
  if (sess == nullptr || info == nullptr || sessGetUint8(sess, sessAttrId::sessMode) != SESS_MODE_LANFREE)
    return RC_OK;
  // Collected apart, so that a failed exchange leaves the counters in info as they were.
  uint64_t counts[4] = {};
  int rc = cuGetStats(sess);
  if (rc == RC_OK) rc = cuGetStatsResp(sess, &counts[0], &counts[1], &counts[2], &counts[3]);
  if (rc != RC_OK) return rc;
  for (int i = 0; i < 4; ++i) info->lanFree[i] += counts[i];
  return RC_OK;
}

int rsSetRebootStatus(RestObj* obj, int code) {
  // With 0 stored, 956 goes in; a later error replaces the 956, and a 956 after that changes
  // nothing.
  if (obj->rebootStatus == 0 || obj->rebootStatus == RC_REPLACE_AT_REBOOT) obj->rebootStatus = code;
  return obj->rebootStatus;
}

int rsNotify(RestObj* obj, int msgType, int result, uint32_t value1, uint32_t value2,
             double elapsed, int value3) {
  if (obj == nullptr) return RS_ANSWER_GO_ON;
  // Marked and counted before the callback is looked at, so a failure counts as told even when no
  // callback is set.
  if (msgType == RS_MSG_FAILED || msgType == RS_MSG_DISK_FULL || msgType == RS_MSG_ACCESS_DENIED ||
      msgType == RS_MSG_DATA_UNAVAILABLE) {
    ++obj->failuresTold;
    if (obj->objectInHand != nullptr) obj->objectInHand->reported = 1;
  }
  if (obj->rpNotify == nullptr) return RS_ANSWER_GO_ON;
  return obj->rpNotify(msgType, obj->statusInfo, obj->tasklet, result, value1, value2, elapsed,
                       value3);
}

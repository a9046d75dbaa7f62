/*
 * Adapts the image object to callers that hold it as an opaque pointer and drive either a backup
 * or a query with it. A backup lends the run to the object for the length of one call, and the
 * object's status steps come back through forwardStep, which copies them into the run's item and
 * calls the run's callback. A query goes open, begin, next, end, close, and the file space given
 * at open stays borrowed by the object until close. The caller owns the object and must delete it.
 */
#include "snapshot/image_backup_ops.h"

#include "backup/txn/txn_item.h"
#include "backup/txn/txn_operation.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "snapshot/image_object.h"

namespace {

// The query's object state: the active and the inactive images.
constexpr uint8_t kEveryVersion = 255;

// The image's steps as the backup's status callback takes them: its
// start, processing, sending, commit and failure carry the operation's
// item (the request the legacy record names), with the image's code and
// bytes; the progress and information messages, whose records the backup
// does not know, are traced only.
int forwardStep(int msg, imgLegacyRecord* record, void* context) {
  const auto* run = static_cast<const baOperationRun*>(context);
  TRACE(TR_IMAGE, "image backup: status %d rc=%d bytes=%llu\n", msg, record != nullptr ? record->rc : 0,
        record != nullptr ? static_cast<unsigned long long>(record->bytes) : 0ULL);
  // Without a run, an item or a callback there is nobody to tell, so the step is traced and the
  // image work told to go on.
  if (run == nullptr || run->callback == nullptr || run->item == nullptr || record == nullptr) return RC_GO_ON;
  switch (msg) {
    case IMG_LEGACY_PROCESSED:
    case IMG_LEGACY_START:
    case IMG_LEGACY_COMMITTED:
    case IMG_LEGACY_FAILED:
    case IMG_LEGACY_SENT:
      break;
    default:
      return RC_GO_ON;
  }
  TBTxn* item = run->item;
  item->type = TXN_IMAGE;
  item->rc = record->rc;
  // Only these two steps update the byte counts; at a start, processing or failure step the item
  // keeps the counts it already had. Both fields get the same number.
  if (msg == IMG_LEGACY_SENT || msg == IMG_LEGACY_COMMITTED) {
    item->bytesRead = record->bytes;
    item->bytesSent = record->bytes;
  }
  // The callback's answer is returned to the image code in place of RC_GO_ON, so the backup's
  // callback has its say on these steps.
  return run->callback(msg, item, run->userData);
}

}  // namespace

int imgOperationCreate(Sess* sess, const qsChar* fsName, void** image) {
  if (image == nullptr) return RC_INVALID_PARM;
  int rc = RC_OK;
  ImageObject* obj = new_ImageObject(sess, &rc, fsName, 0);
  // A null object with no code set is reported as out of memory, so a caller never sees RC_OK
  // without an object. On failure *image is left untouched.
  if (obj == nullptr) return rc != RC_OK ? rc : RC_NO_MEMORY;
  imgSetStatusCallback(obj, forwardStep);
  *image = obj;
  return RC_OK;
}

int imgOperationSelective(void* image, const baOperationRun* run, int32_t retryLanFree) {
  auto* obj = static_cast<ImageObject*>(image);
  if (obj == nullptr || run == nullptr || run->fileSpace == nullptr) return RC_INVALID_PARM;
  obj->fileSpec = run->fileSpace;
  obj->bRetry = retryLanFree;
  obj->legacyRequest = run->item;
  // The cast only fits the untyped context parameter; forwardStep turns it back into a const
  // pointer and changes the item the run points to, not the run.
  imgSetCallbackContext(obj, const_cast<baOperationRun*>(run));
  const int rc = imgSelective(obj);
  // The run and its file space belong to the caller and may be gone after this call, so the object
  // drops both pointers whether or not the backup succeeded.
  imgSetCallbackContext(obj, nullptr);
  obj->fileSpec = nullptr;
  return rc;
}

void imgOperationDelete(void* image) { delete_ImageObject(static_cast<ImageObject*>(image)); }

int imgOperationQueryOpen(void* image, fileSpec* fs) {
  auto* obj = static_cast<ImageObject*>(image);
  if (obj == nullptr || fs == nullptr) return RC_INVALID_PARM;
  obj->fileSpec = obj->destFileSpec = fs;
  obj->objState = kEveryVersion;
  const int rc = imgOpen(obj);
  // A failed open lets go of fs at once, so the caller needs no close to release it.
  if (rc != RC_OK) obj->fileSpec = obj->destFileSpec = nullptr;
  return rc;
}

int imgOperationQueryBegin(void* image) {
  auto* obj = static_cast<ImageObject*>(image);
  return obj != nullptr ? imgBeginQuery(obj) : RC_INVALID_PARM;
}

int imgOperationQueryNext(void* image) {
  auto* obj = static_cast<ImageObject*>(image);
  if (obj == nullptr) return RC_INVALID_PARM;
  // The response is filled and dropped: the caller learns from the return code alone whether there
  // was another image.
  piImgQueryResp resp;
  return imgGetNextResp(obj, &resp);
}

int imgOperationQueryEnd(void* image) {
  auto* obj = static_cast<ImageObject*>(image);
  return obj != nullptr ? imgEndQuery(obj) : RC_INVALID_PARM;
}

int imgOperationClose(void* image) {
  auto* obj = static_cast<ImageObject*>(image);
  if (obj == nullptr) return RC_INVALID_PARM;
  const int rc = imgClose(obj);
  // Cleared even when the close fails, so the object keeps no pointer to a file space its owner
  // may free.
  obj->fileSpec = obj->destFileSpec = nullptr;
  return rc;
}

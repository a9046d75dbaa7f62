/*
 * Restores an image by driving one ImageObject through create, open, query, pick, close and
 * delete. The request's RestoreSpec supplies the source, destination and options, and the session
 * comes from the RestObj. A status record on the stack is shared with the image callbacks, so it
 * has to outlive the ImageObject's work.
 */
#include "restore/image_restore.h"

#include <cstring>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "restore/rest_obj.h"
#include "restore/restore_processing.h"
#include "restore/restore_spec.h"
#include "snapshot/image_object.h"

namespace {

int traceStatus(int code, imgStatusRecord* status, int rc, void*) {
  TRACE(TR_RESTORE, "image restore: status %d rc=%d bytes=%llu\n", code, rc,
        status != nullptr ? static_cast<unsigned long long>(status->bytes) : 0ULL);
  // Progress is only traced; the constant answer means this callback never stops a restore.
  return RC_GO_ON;
}

// The identifier is copied out of the response before its fields are read; an object id of 0
// counts as no image.
bool hasImage(const piImgQueryResp& r) {
  piImgIdent ident{};
  std::memcpy(&ident, r.ident, sizeof ident);
  return ident.objId != 0;
}

}  // namespace

int rpDoImageRestore(RestObj* restObj, RestoreSpec* spec) {
  if (restObj == nullptr || spec == nullptr || spec->srcSpec == nullptr) return RC_INVALID_PARM;
  int rc = RC_OK;
  ImageObject* img = new_ImageObject(restObj->sessP, &rc, spec->srcSpec->fs, 0);
  if (img == nullptr) return rc != RC_OK ? rc : RC_NO_MEMORY;
  imgStatusRecord status{};
  img->fileSpec = spec->srcSpec;
  img->destFileSpec = spec->destSpec != nullptr ? spec->destSpec : spec->srcSpec;
  img->objState = spec->pickInactive ? 255 : 1;
  img->noPrompt = spec->confirm ? 0 : 1;
  img->restoreToFile = spec->opWords[1] != 0 ? 1 : 0;
  imgSetRestoreCallbacks(img, traceStatus, restObj, &status);
  if (spec->pitSet) {
    img->pitDate = spec->pitDate;
  } else {
    img->pitDate.year[0] = img->pitDate.year[1] = 0xFF;
  }
  rc = imgOpen(img);
  if (rc != RC_OK) {
    delete_ImageObject(img);
    return rc;
  }
  // With opWords[0] 1 or 2 the query and pick are skipped, so the result comes from open and close
  // alone.
  if (spec->opWords[0] != 1 && spec->opWords[0] != 2) {
    // A query response already held by the request saves asking the server again.
    if (spec->extObj1 != nullptr) {
      std::memcpy(static_cast<void*>(&img->queryResp), spec->extObj1, sizeof img->queryResp);
    } else {
      rc = imgGetImageInfo(img);
    }
    if (rc == RC_OK && !hasImage(img->queryResp)) rc = RC_NOT_FOUND;
    if (rc == RC_OK) {
      rc = imgRestorePick(img);
      const optStruct* o = optGetActiveOptions();
      // Only one repeat is made, and only with LAN-free enabled; bRetry is set between close and
      // reopen, so the second open already sees it.
      if (rc == IMG_RC_RETRY && o != nullptr && o->v.enablelanfree == 1) {
        TRACE(TR_RESTORE, "rpDoImageRestore(): the image restore is repeated over the LAN\n");
        imgClose(img);
        img->bRetry = 1;
        rc = imgOpen(img);
        if (rc == RC_OK) rc = imgRestorePick(img);
      }
    }
  }
  const int closed = imgClose(img);
  // Both specs are borrowed from the request, so the image object lets go of them before it is
  // deleted.
  img->fileSpec = img->destFileSpec = nullptr;
  delete_ImageObject(img);
  // A close error counts only if everything before it succeeded; the first failure wins.
  if (rc == RC_OK) rc = closed;
  return rc == RC_NO_DELIMITER ? IMG_RC_NO_DEST : rc;
}

int rpImageRestore(RestObj* obj, RestoreSpec* spec) { return rpDoImageRestore(obj, spec); }

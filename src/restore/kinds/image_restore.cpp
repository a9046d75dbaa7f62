/*
 * Drives an ImageObject through its life for two requests: restoring one image, and listing images
 * for a backup delete. Both create the object, lend it the request's file specs, open it, do their
 * work, close it, take the specs back and delete it. A restore also registers relayStatus, through
 * which the image layer's messages reach the restore object's callback while imgRestorePick runs.
 * The delete list instead walks the query responses and turns each match into a restore list
 * entry. In both, the first error is the one returned.
 */
#include "restore/kinds/image_restore.h"

#include <cstring>
#include <string>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "operation/progress/rest_status_record.h"
#include "operation/progress/restore_callbacks.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_processing.h"
#include "restore/list/rest_list.h"
#include "restore/list/restore_spec.h"
#include "session/verbs/cu_query_resp.h"
#include "snapshot/image_object.h"

namespace {

// What the image layer's status messages are told to: the restore
// object's status callback, with the bytes and time since the last
// progress message.
struct StatusRelay {
  RestObj* obj;
  const fileSpec* dest;
  // Running totals as of the last progress message; they belong to one restore attempt and start
  // again at zero with the next.
  uint64_t reportedBytes = 0;
  double reportedMicros = 0;
};

// The image layer's restore messages as restore status messages: progress
// (10), the image restored (3) and failed (4) with its code; the others
// are traced and go on.
int relayStatus(int code, imgStatusRecord* status, int rc, void* context) {
  const uint64_t bytes = status != nullptr ? status->bytes : 0;
  TRACE(TR_RESTORE, "image restore: status %d rc=%d bytes=%llu\n", code, rc, static_cast<unsigned long long>(bytes));
  auto* relay = static_cast<StatusRelay*>(context);
  // With nobody to tell, the image layer is still told to go on, so a missing callback does not
  // stop the restore.
  if (relay == nullptr || relay->obj->rpNotify == nullptr || relay->obj->statusInfo == nullptr) return RC_GO_ON;
  RestObj* obj = relay->obj;
  RestStatusInfo* info = obj->statusInfo;
  // Borrowed from the destination spec, which is why rpDoImageRestore clears the names before it
  // returns.
  info->fsName = relay->dest->fs;
  info->hlName = u"";
  info->llName = u"";
  info->objectText = nullptr;
  switch (code) {
    case IMG_CB_PROGRESS: {
      // The image layer reports totals, the callback takes increments: totals of 1000 and then
      // 1500 send 500. A total that falls, say to 200, sends 0 rather than a wrapped huge number,
      // and 200 becomes the new base.
      const uint64_t delta = bytes >= relay->reportedBytes ? bytes - relay->reportedBytes : 0;
      const double micros = status->elapsed >= relay->reportedMicros ? status->elapsed - relay->reportedMicros : 0;
      relay->reportedBytes = bytes;
      relay->reportedMicros = status->elapsed;
      // The 64-bit increment travels as its low and high halves: 5368709120 bytes go as 1073741824
      // and 1.
      return obj->rpNotify(RCB_WAKEUP, info, obj->tasklet, 0, static_cast<uint32_t>(delta),
                           static_cast<uint32_t>(delta >> 32), micros, 1);
    }
    case IMG_CB_DONE:
      // The estimate stands in for the size when no bytes were counted.
      info->attrib.fileSize = status != nullptr ? (status->bytes != 0 ? status->bytes : status->estimate) : 0;
      return obj->rpNotify(RCB_RESTORED, info, obj->tasklet, 0, 0, 0, 0, 0);
    case IMG_CB_FAILED:
      return obj->rpNotify(RCB_FAILED, info, obj->tasklet, rc, 0, 0, 0, 0);
    default:
      return RC_GO_ON;
  }
}

bool hasImage(const piImgQueryResp& r) {
  piImgIdent ident{};
  std::memcpy(&ident, r.ident, sizeof ident);
  return ident.objId != 0;
}

// The image the description names, added to the delete list under the
// request's file space with empty attributes.
int addImage(RestObj* obj, RestoreSpec* spec, const piImgQueryResp& r) {
  piImgIdent ident{};
  std::memcpy(&ident, r.ident, sizeof ident);
  ServerAttrib info{};
  info.objId = ident.objId;
  // The same state codes as the query filter in rpBuildImageDelList: 1 active, 2 inactive.
  info.objState = r.active != 0 ? 1 : 2;
  std::memcpy(info.insDate, r.insDate, sizeof info.insDate);
  info.objType = 1;
  const Attrib attrib{};
  const qsChar delim = spec->srcSpec->dirDelim != 0 ? spec->srcSpec->dirDelim : u'\\';
  // The entry only points at these strings, so they must live until rpAddEntry has returned.
  const std::u16string hl = std::u16string(1, delim) + kPiImgHl, ll = std::u16string(1, delim) + kPiImgLl;
  rpNewEntry e{};
  // An identifier without a file space number takes the request's.
  e.fsID = ident.fsID != 0 ? ident.fsID : spec->srcSpec->fsID;
  e.fs = spec->srcSpec->fs;
  e.hl = hl.c_str();
  e.ll = ll.c_str();
  e.attrib = &attrib;
  e.objInfo = &info;
  TRACEW(TR_RESTORE, u"rpBuildImageDelList(): image %llu of %s\n", static_cast<unsigned long long>(ident.objId),
         spec->srcSpec->fs);
  return rpAddEntry(obj, spec, &e);
}

// Whether the image's insertion date is within the request's dates: not
// after the point in time, not before the from date, not after the to
// date (each only when set). Wire dates compare byte by byte.
bool withinDates(const RestoreSpec* spec, const piImgQueryResp& r) {
  auto cmp = [&](const qsDate& d) { return std::memcmp(r.insDate, &d, sizeof r.insDate); };
  // Equal dates give 0 and pass, so all three limits are inclusive.
  if (spec->pitSet && cmp(spec->pitDate) > 0) return false;
  if (spec->fromDateSet && cmp(spec->fromDate) < 0) return false;
  if (spec->toDateSet && cmp(spec->toDate) > 0) return false;
  return true;
}

}  // namespace

int rpBuildImageDelList(RestObj* restObj, RestoreSpec* spec) {
  if (restObj == nullptr || spec == nullptr || spec->srcSpec == nullptr || spec->srcSpec->fs == nullptr)
    return RC_INVALID_PARM;
  // A given description has already chosen the image, so neither the dates nor delVersions are
  // applied to it.
  if (spec->extObj1 != nullptr) {
    piImgQueryResp r;
    std::memcpy(static_cast<void*>(&r), spec->extObj1, sizeof r);
    return addImage(restObj, spec, r);
  }
  int rc = RC_OK;
  ImageObject* img = new_ImageObject(restObj->sessP, &rc, spec->srcSpec->fs, 0);
  if (img == nullptr) return rc != RC_OK ? rc : RC_NO_MEMORY;
  img->fileSpec = img->destFileSpec = spec->srcSpec;
  // delVersions 0, 1 and 2 become the states 1 (active), 2 (inactive) and 255 (both).
  img->objState = spec->delVersions == 1 ? 2 : spec->delVersions == 2 ? 255 : 1;
  img->noPrompt = spec->confirm ? 0 : 1;
  rc = imgOpen(img);
  if (rc == RC_OK) {
    rc = imgBeginQuery(img);
    if (rc == RC_OK) {
      piImgQueryResp r;
      int next;
      // After a failed add the loop still reads the responses to their end, but adds nothing more.
      while ((next = imgGetNextResp(img, &r)) == PI_IMG_MORE) {
        if (rc == RC_OK && hasImage(r) && withinDates(spec, r)) rc = addImage(restObj, spec, r);
      }
      // Anything but PI_IMG_END is the query's error code; it counts only if no add failed before
      // it.
      if (next != PI_IMG_END && rc == RC_OK) rc = next;
      const int ended = imgEndQuery(img);
      if (rc == RC_OK) rc = ended;
    }
    imgClose(img);
  }
  // The specs belong to the request, so the object lets go of them before it is deleted.
  img->fileSpec = img->destFileSpec = nullptr;
  delete_ImageObject(img);
  TRACE(TR_RESTORE, "rpBuildImageDelList(): %d images listed, rc=%d\n", rpRestListCount(restObj), rc);
  return rc;
}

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
  StatusRelay relay{restObj, img->destFileSpec};
  // The relay and the status record are locals handed over by address, so the image object must be
  // gone before this function returns.
  imgSetRestoreCallbacks(img, relayStatus, &relay, &status);
  if (spec->pitSet) {
    img->pitDate = spec->pitDate;
  } else {
    // Without a point in time the year bytes are set to their highest value, which sorts after
    // real dates in a byte comparison.
    img->pitDate.year[0] = img->pitDate.year[1] = 0xFF;
  }
  rc = imgOpen(img);
  if (rc != RC_OK) {
    delete_ImageObject(img);
    return rc;
  }
  // Option values 1 and 2 skip the restore, so the answer is then the close's code.
  if (spec->opWords[0] != 1 && spec->opWords[0] != 2) {
    if (spec->extObj1 != nullptr) {
      std::memcpy(static_cast<void*>(&img->queryResp), spec->extObj1, sizeof img->queryResp);
    } else {
      rc = imgGetImageInfo(img);
    }
    // A query that succeeds may still have found nothing, which shows as an object id of 0.
    if (rc == RC_OK && !hasImage(img->queryResp)) rc = RC_NOT_FOUND;
    if (rc == RC_OK) {
      rc = imgRestorePick(img);
      const optStruct* o = optGetActiveOptions();
      // One repeat only: a second IMG_RC_RETRY goes back to the caller.
      if (rc == IMG_RC_RETRY && o != nullptr && o->v.enablelanfree == 1) {
        TRACE(TR_RESTORE, "rpDoImageRestore(): the image restore is repeated over the LAN\n");
        imgClose(img);
        img->bRetry = 1;
        // The repeat counts from zero again; against the old totals its first progress message
        // would report too few bytes.
        relay.reportedBytes = 0;
        relay.reportedMicros = 0;
        rc = imgOpen(img);
        if (rc == RC_OK) rc = imgRestorePick(img);
      }
    }
  }
  const int closed = imgClose(img);
  // The status record names nothing of this request any more.
  if (restObj->statusInfo != nullptr) {
    restObj->statusInfo->fsName = restObj->statusInfo->hlName = restObj->statusInfo->llName = nullptr;
  }
  img->fileSpec = img->destFileSpec = nullptr;
  delete_ImageObject(img);
  // The close's code matters only when the restore itself succeeded.
  if (rc == RC_OK) rc = closed;
  return rc == RC_NO_DELIMITER ? IMG_RC_NO_DEST : rc;
}

int rpImageRestore(RestObj* obj, RestoreSpec* spec) { return rpDoImageRestore(obj, spec); }
int rpImageDeleteList(RestObj* obj, RestoreSpec* spec) { return rpBuildImageDelList(obj, spec); }

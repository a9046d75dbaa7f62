// The components of a subfile pair in a restore (rc_subfile.h).
#include "restore/write/rc_subfile.h"

#include <string>

#include "cache/subfile/subfile_restore_list.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/object_sink.h"
#include "restore/list/restore_spec.h"
#include "restore/write/rc_write.h"

namespace {

// The prompts speak of spec while they ask (the final name, not the
// working file).
class AskAbout {
 public:
  // Both places are switched because the prompts copy st->destSpec into the status info again;
  // changing the status info alone would be undone by setDest.
  AskAbout(RestObj* obj, rcState* st, fileSpec* spec) : obj_(obj), st_(st), saved_(st->destSpec) {
    st->destSpec = spec;
    if (obj->statusInfo != nullptr) obj->statusInfo->destSpec = spec;
  }
  ~AskAbout() {
    // Runs on every way out of the scope, so the state speaks of the component's own destination
    // again before any data is written.
    st_->destSpec = saved_;
    if (obj_->statusInfo != nullptr) obj_->statusInfo->destSpec = saved_;
  }
  AskAbout(const AskAbout&) = delete;
  AskAbout& operator=(const AskAbout&) = delete;

 private:
  RestObj* obj_;
  rcState* st_;
  fileSpec* saved_;
};

uint8_t replaceMode(const RestObj* obj) {
  // Without shared data there is no stored decision, so the user is asked.
  return obj->globalData != nullptr ? obj->globalData->replaceFile.load() : uint8_t{RS_REPLACE_PROMPT};
}

// The prompts' answers as the check's result: go on (0), skip (159), stop.
int asCheckResult(int rc) {
  // The check opens nothing, so a retry has nothing to repeat and counts as consent. Codes not
  // named here, a stop among them, pass through.
  if (rc == RC_OK || rc == RS_ANSWER_RETRY || rc == RS_ANSWER_GO_ON) return RC_OK;
  if (rc == RC_SKIPPED) return RC_SKIP_OBJECT;
  return rc;
}

}  // namespace

// Tests in order what stands at the name, whether the replace mode lets it go, and whether it can
// be written. Each later test runs only while rc is still RC_OK, so a declined file brings no
// access prompt.
int rcCheckSubFileFinalPath(RestObj* obj, const RestoreSpec* spec, rcState* st, fileSpec* finalSpec) {
  auto* item = static_cast<dcListItem*>(st->subfileRec);
  int rc = RC_OK;
  const uint8_t mode = replaceMode(obj);
  // Replace-all skips the whole block, the directory test included; a name that does not exist has
  // nothing to ask about.
  if (mode != RS_REPLACE_ALL && fioObjectSink::nameExists(finalSpec)) {
    TRACEW(TR_RESTORE, u"rcCheckSubFileFinalPath: Checking Access: '%s'\n", fmGetFullName(finalSpec));
    AskAbout ask(obj, st, finalSpec);
    Attrib there{};
    rc = fioGetAttrib(finalSpec, &there);
    if (rc == RC_OK && (there.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR) rc = RC_NOT_DIRECTORY;
    // The message only informs here: its answer is dropped, since mode no has already decided.
    if (rc == RC_OK && mode == RS_REPLACE_NO) {
      (void)rsNotify(obj, RS_MSG_FILE_EXISTS, RC_FILE_EXISTS);
      rc = RC_SKIP_OBJECT;
      if (item != nullptr) item->replaceDeclined = 1;
    } else if (rc == RC_OK && mode == RS_REPLACE_PROMPT) {
      rc = asCheckResult(rcFileExists(obj, spec, st));
      if (rc == RC_SKIP_OBJECT && item != nullptr) item->replaceDeclined = 1;
    }
    if (rc == RC_OK) {
      // Reached with mode yes directly, or in prompt mode after the user agreed to replace the
      // file.
      switch (const int access = fioObjectSink::checkWritable(finalSpec)) {
        case RC_OK:
          break;
        case RC_ACCESS_DENIED:
        case RC_ACCESS_DENIED_ALT:
          rc = asCheckResult(rcAccessDenied(obj, spec, st));
          break;
        case RC_FILE_IN_USE:
          rc = asCheckResult(rcHandleInUseCallBack(obj, spec, st));
          break;
        default:
          rc = access;
          break;
      }
    }
    // The code can come from the directory test above, from fioGetAttrib or from checkWritable;
    // all of them are told of once here and end as a stop or a skip.
    if (rc == RC_NOT_DIRECTORY) {
      const int a = rsNotify(obj, RS_MSG_FAILED, rc);
      rc = a == RS_ANSWER_STOP ? int{RS_ANSWER_STOP} : int{RC_SKIP_OBJECT};
    }
    TRACE(TR_RESTORE, "rcCheckSubFileFinalPath: Return Code: %d\n", rc);
  }
  if (item != nullptr) {
    // Set on failure too, so that the pair's second component does not ask the same questions. A
    // refusal by the user stays marked as declined and is not also counted as inaccessible.
    item->finalPathChecked = 1;
    if (rc != RC_OK && item->replaceDeclined == 0) item->finalPathInaccessible = 1;
  }
  return rc;
}

// The list takes the object id as two 32-bit halves, low first: 0x0000000500000007 is looked up as
// 7 and 5. An id that is not found leaves item null, which rcSubfileRedirectItem answers with
// RC_DIFF_MISSING_COMPONENT.
int rcSubfileRedirect(RestObj* obj, const RestoreSpec* spec, rcState* st, uint64_t objId, fileSpec* dest,
                      fileSpec** finalOut) {
  dcListObj* list = obj->dcList;
  int which = DC_WHICH_NONE;
  dcListItem* item =
      list == nullptr || list->itemList == nullptr
          ? nullptr
          : list->findListItem(list, static_cast<uint32_t>(objId), static_cast<uint32_t>(objId >> 32), &which);
  return rcSubfileRedirectItem(obj, spec, st, item, which, dest, finalOut);
}

// Finds or makes the record by base id alone. If the base of id 7 is announced again after its
// base was received, the record found is passed by and a second one is added, so the first pair's
// state is not overwritten.
int rcSubfileAnnounced(RestObj* obj, uint64_t baseId, int which, dcListItem** out) {
  *out = nullptr;
  dcListObj* list = obj->dcList;
  if (list == nullptr || list->itemList == nullptr || baseId == 0) return RC_DIFF_MISSING_COMPONENT;
  dcListItem* item = list->findListItemByBase(list, &baseId);
  // A component that came already (a stream sent again) finds a pair of its own.
  if (item != nullptr && (item->done || (which == DC_WHICH_BASE ? item->baseReceived : item->deltaReceived)))
    item = nullptr;
  if (item == nullptr)
    item = list->addListItemNQR(list, static_cast<uint32_t>(baseId), static_cast<uint32_t>(baseId >> 32));
  if (item == nullptr) return RC_NO_MEMORY;
  *out = item;
  return RC_OK;
}

// Copies the final name before anything else, since calculatePath later turns dest into the
// working file and the messages need the original name. Then it passes over pairs already refused,
// runs the check on the pair's first component only, and redirects.
int rcSubfileRedirectItem(RestObj* obj, const RestoreSpec* spec, rcState* st, dcListItem* item, int which,
                          fileSpec* dest, fileSpec** finalOut) {
  *finalOut = fmFileSpecDup(dest);
  if (*finalOut == nullptr) return RC_NO_MEMORY;
  dcListObj* list = obj->dcList;
  if (item == nullptr || list == nullptr || (which != DC_WHICH_BASE && which != DC_WHICH_DELTA)) {
    TRACEW(TR_RESTORE, u"rcSubfileRedirect: '%s' belongs to no subfile pair of this restore\n",
           fmGetFullName(dest));
    return RC_DIFF_MISSING_COMPONENT;
  }
  // The other component of a pair the user declined, or whose final name
  // failed, is not written: the pair was told of already.
  if (item->skipped || item->replaceDeclined || item->finalPathInaccessible) return RC_SKIP_OBJECT;
  // These fields carry the pair from here to rcSubfileFinish, which has no other way to know the
  // record and the component.
  st->subfileRec = item;
  st->subfileBase = which == DC_WHICH_BASE ? 1 : 0;
  st->subfilePart = 1;
  if (item->finalPathChecked == 0) {
    const int rc = rcCheckSubFileFinalPath(obj, spec, st, *finalOut);
    if (rc != RC_OK) {
      // A skip is recorded for the pair, so its other component is passed over as well. Other
      // failures were already marked by the check.
      if (rc == RC_SKIP_OBJECT) item->skipped = 1;
      // Clearing the record on each failure keeps rcSubfileFinish from marking a component as
      // received that was never written.
      st->subfileRec = nullptr;
      return rc;
    }
  }
  const int rc = list->calculatePath(list, item, dest, which);
  if (rc != RC_OK) {
    // A final name the list refuses (outside the destination): nothing of
    // the pair is placed; what was redirected goes nowhere else.
    item->finalPathInaccessible = 1;
    st->subfileRec = nullptr;
    return rc;
  }
  TRACEW(TR_RESTORE, u"rcSubfileRedirect: the %s of '%s' goes to '%s'\n",
         which == DC_WHICH_BASE ? u"base" : u"delta", fmGetFullName(*finalOut), fmGetFullName(dest));
  return RC_OK;
}

// The first component of a pair only gets marked: the result is RC_OK with *placed false. The
// second one sets off the rebuild.
int rcSubfileFinish(RestObj* obj, rcState* st, bool* placed) {
  *placed = false;
  auto* item = static_cast<dcListItem*>(st->subfileRec);
  dcListObj* list = obj->dcList;
  if (item == nullptr || list == nullptr) return RC_DIFF_MISSING_COMPONENT;
  // Taken out of the state first, so a repeated call returns RC_DIFF_MISSING_COMPONENT and does
  // not count the component twice.
  st->subfileRec = nullptr;
  int rc = list->setListItemReceived(list, item, st->subfileBase != 0 ? DC_WHICH_BASE : DC_WHICH_DELTA, 1, 0);
  // bothReceived is read after setListItemReceived, which has just counted this component; done
  // keeps a finished pair from being rebuilt again.
  if (rc != RC_OK || item->bothReceived == 0 || item->done != 0) return rc;
  TRACEW(TR_RESTORE, u"ReceiveAndProcessVerbs: Reconstruct Subfile Delta Compression File: %s\n",
         item->finalPath != nullptr ? item->finalPath : u"");
  rc = list->reconstructDeltaBase(list, item);
  // The rename depends on a successful rebuild; a failed one never touches the final name.
  if (rc == RC_OK) rc = list->renameToFinalLocation(list, item);
  if (rc != RC_OK) return rc;
  *placed = true;
  return RC_OK;
}

namespace {

// The end-of-request report of an incomplete pair: its final name as the
// object.
int reportIncomplete(void* user, int kind, const qsChar* name, int rc) {
  auto* obj = static_cast<RestObj*>(user);
  // The name is lent to the callback for this message and cleared afterwards, so later messages do
  // not carry it.
  if (obj->statusInfo != nullptr) obj->statusInfo->objectText = name;
  const int answer = rsNotify(obj, kind, rc);
  if (obj->statusInfo != nullptr) obj->statusInfo->objectText = nullptr;
  return answer;
}

void passOver(void* context, const uint32_t objId[2], int32_t done) {
  auto* list = static_cast<dcListObj*>(context);
  // Entries with done at 0 leave the list as it is.
  if (done != 0) (void)list->setListItemIgnore(list, objId[0], objId[1], 1);
}

}  // namespace

rpDeltaCache rcSubfileDeltaCache(RestObj* obj) {
  rpDeltaCache cache{};
  dcListObj* list = obj->dcList;
  if (list == nullptr || list->itemList == nullptr) return cache;
  // A cache without a list keeps its initial empty values; with one, the callback gets the list as
  // a borrowed context, so the list has to outlive the cache.
  cache.baseFiles = static_cast<uint32_t>(list->itemList->count(list->itemList));
  cache.addDelta = passOver;
  cache.context = list;
  return cache;
}

void rcSubfileStartClassic(RestObj* obj, const RestoreSpec* spec) {
  dcListObj* list = obj->dcList;
  if (list == nullptr || list->itemList == nullptr) return;
  list->restoreMode = DC_RESTORE_MODE_CLASSIC;
  // One pair or none needs no ordering.
  if (list->itemList->count(list->itemList) > 1)
    list->itemList->sort(list->itemList, list->compareRestoreOrder, nullptr);
  const fileSpec* dest = spec != nullptr ? spec->destSpec : nullptr;
  if (dest != nullptr && dest->fs != nullptr) {
    // The root is the file space plus the directory part, without the last name: an fs of c: with
    // an hl of \out gives c:\out.
    std::u16string root = dest->fs;
    if (dest->hl != nullptr) root += dest->hl;
    // A refused destination is only traced here; the request itself goes on.
    if (!root.empty() && list->setListObjDestination(list, root.c_str()) != RC_OK)
      TRACEW(TR_RESTORE, u"rcSubfileStartClassic: the destination '%s' was refused\n", root.c_str());
  }
}

void rcSubfileEndRequest(RestObj* obj) {
  dcListObj* list = obj->dcList;
  if (list == nullptr || list->itemList == nullptr) return;
  // The context is local, so it is valid only while cleanUp runs; reportIncomplete gets the
  // restore object back through its user field.
  dcRestoreCtx ctx;
  ctx.statusCallback = reportIncomplete;
  ctx.user = obj;
  (void)list->cleanUp(&ctx, list);
  (void)list->destroyMemPool(list);
}

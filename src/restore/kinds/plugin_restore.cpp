/*
 * Runs the restores whose data a plug-in layer moves. The NAS path takes the NAS object out of the
 * request, gives it the source and destination names, builds a request block for the same two
 * images and starts the NAS service, and then releases object, block and file specs on one common
 * way out. The groupware path uses no request block: it sets the restore object's status callback
 * on the driver once and then calls the plug-in item by item. Both reach the user's progress
 * display only through that callback and its context.
 */
#include "restore/kinds/plugin_restore.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "backup/txn/talv_driver.h"
#include "backup/txn/txn_operation.h"
#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/utf.h"
#include "operation/progress/rest_status_record.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_processing.h"
#include "restore/list/restore_spec.h"

namespace {

constexpr const qsChar* kNasHl = u"/NAS";
constexpr const qsChar* kNasLl = u"/IMAGE";

// A copy of s (an empty one for null) into *out; false without memory.
bool copyName(const qsChar* s, const qsChar** out) {
  // Null is turned into an empty string first, so a null result here means only that memory ran
  // out.
  qsChar* c = StrDup(s != nullptr ? s : u"");
  *out = c;
  return c != nullptr;
}

// Clearing the pointer lets the same block be freed twice: the second pass finds null and does
// nothing.
void freeName(const qsChar** p) {
  if (*p != nullptr) StrFree(const_cast<qsChar*>(*p));
  *p = nullptr;
}

std::string shown(const qsChar* s) { return host::toUtf8(s != nullptr ? s : u""); }

}  // namespace

// The block must arrive zeroed. The chain of copies stops at the first failure, and the cleanup
// then looks at all six name pointers: if the third copy fails, srcFs and srcHl are freed and the
// three destination names must still be null.
int rpFillPluginRequest(RestStatusInfo* r, Sess* sess, const fileSpec* src, const fileSpec* dest, uint8_t kind) {
  if (r == nullptr || src == nullptr) return RC_INVALID_PARM;
  if (dest == nullptr) dest = src;
  r->fsId = src->fsID;
  r->sess = sess;
  // Only the pointer is stored, so the destination spec has to outlive the request block.
  r->destSpec = const_cast<fileSpec*>(dest);
  r->attrib.client = kind;
  const bool ok = copyName(src->fs, &r->srcFs) && copyName(src->hl, &r->srcHl) && copyName(src->ll, &r->srcLl) &&
                  copyName(dest->fs, &r->fsName) && copyName(dest->hl, &r->hlName) &&
                  copyName(dest->ll, &r->llName);
  if (!ok) {
    // This also zeroes the file-space id, session and kind set above, so a failed call leaves an
    // empty block.
    rpFreePluginRequest(r);
    return RC_NO_MEMORY;
  }
  return RC_OK;
}

void rpFreePluginRequest(RestStatusInfo* r) {
  if (r == nullptr) return;
  for (const qsChar** p : {&r->srcFs, &r->srcHl, &r->srcLl, &r->fsName, &r->hlName, &r->llName}) freeName(p);
  std::memset(static_cast<void*>(r), 0, sizeof *r);
}

int rpDoNasRestore(RestObj* obj, RestoreSpec* spec) {
  TRACE(TR_RESTORE, "rpDoNasRestore() Entry.\n");
  if (obj == nullptr || spec == nullptr || spec->srcSpec == nullptr) return RC_INVALID_PARM;
  void* nas = spec->extObj2;
  if (nas == nullptr) {
    TRACE(TR_RESTORE, "rpDoNasRestore() Exit.  The request has no NAS object.\n");
    return BA_OPERATION_NO_OBJECT;
  }
  // From here on this function owns the NAS object. The request lets go of it before the first
  // step that can fail, so no pointer to the deleted object stays behind in the request.
  spec->extObj2 = nullptr;
  const baOperationServices& svc = baOperationSvc();
  const fileSpec* dest = spec->destSpec != nullptr ? spec->destSpec : spec->srcSpec;
  // Zeroed memory is what rpFillPluginRequest needs for its cleanup.
  auto* request = static_cast<RestStatusInfo*>(MEM_CALLOC(1, sizeof(RestStatusInfo)));
  fileSpec* nasSrc = nullptr;
  fileSpec* nasDest = nullptr;
  int rc = request != nullptr ? RC_OK : RC_NO_MEMORY;
  if (rc == RC_OK) rc = svc.nasSetNames(nas, spec->srcSpec->fs, kNasHl, kNasLl);
  if (rc == RC_OK) rc = svc.nasSetDestNames(nas, dest->fs, kNasHl, kNasLl);
  if (rc != RC_OK) {
    TRACE(TR_RESTORE, "rpDoNasRestore() Exit.  The NAS names could not be set, rc = %d\n", rc);
  } else {
    // The request block names the NAS image of either file space.
    nasSrc = fmNewFileSpec(spec->srcSpec->fs, kNasHl, kNasLl);
    nasDest = fmNewFileSpec(dest->fs, kNasHl, kNasLl);
    rc = nasSrc != nullptr && nasDest != nullptr ? RC_OK : RC_NO_MEMORY;
    if (rc == RC_OK) {
      nasSrc->fsID = spec->srcSpec->fsID;
      nasDest->fsID = dest->fsID;
      rc = rpFillPluginRequest(request, obj->sessP, nasSrc, nasDest, RP_PLUGIN_REQUEST_NAS);
    }
  }
  if (rc == RC_OK) {
    baNasRestoreRun run{};
    run.inactive = spec->pickInactive != 0 ? 1 : 0;
    run.callback = obj->rpNotify;
    run.context = obj->tasklet;
    run.statusBlock = obj->statusInfo;
    run.request = request;
    const int restored = svc.nasRestore(nas, &run);
    TRACE(TR_RESTORE, "rpDoNasRestore(): the NAS restore answered %d\n", restored);
    // The NAS layer reported the outcome through the status callback; a
    // layer that is not built has reported nothing.
    if (restored == RC_NOT_BUILT) rc = restored;
  }
  // Failures and successes meet here. The request block goes before the file specs because its
  // destSpec points at nasDest; after a failed fill its names are already null and only the block
  // itself is left to free.
  svc.nasClose(nas);
  svc.nasDelete(nas);
  if (request != nullptr) {
    rpFreePluginRequest(request);
    MEM_FREE(request);
  }
  if (nasSrc != nullptr) fmDeleteFileSpec(nasSrc);
  if (nasDest != nullptr) fmDeleteFileSpec(nasDest);
  TRACE(TR_RESTORE, "rpDoNasRestore() Exit.  rc = %d\n", rc);
  return rc;
}

int DoTalvRestore(RestObj* obj, RestoreSpec* spec) {
  if (obj == nullptr || spec == nullptr) return RC_INVALID_PARM;
  const auto* req = static_cast<const rpGroupwareRequest*>(spec->groupwareObj);
  // A null item array is accepted when the count is 0; the loop then does not run and the result
  // is 0.
  if (req == nullptr || req->driver == nullptr || (req->items == nullptr && req->count != 0)) {
    TRACE(TR_TALV, "DoTalvRestore(): the request has no groupware driver\n");
    return BA_OPERATION_NO_OBJECT;
  }
  if (spec->srcSpec != nullptr && spec->srcSpec->fs != nullptr)
    TRACEW(TR_TALV, u"DoTalvRestore() for file space %s, %u items\n", spec->srcSpec->fs,
           static_cast<unsigned>(req->count));
  int rc = RC_OK;
  std::vector<qsChar> message;
  try {
    // One text buffer serves all items; it is allocated before the driver is touched, so running
    // out of memory leaves the driver's callbacks unchanged.
    message.assign(BA_TALV_MESSAGE_CHARS, 0);
  } catch (const std::bad_alloc&) {
    return RC_NO_MEMORY;
  }
  talvSetCallbacks(req->driver, obj->rpNotify, obj->tasklet, obj->statusInfo);
  for (size_t i = 0; i < req->count; ++i) {
    const rpGroupwareItem& item = req->items[i];
    const std::string name = shown(item.name);
    TRACE(TR_TALV, "DoTalvRestore for %s\n", name.c_str());
    talvRecvArgs args;
    args.kind = item.kind;
    args.name = item.name != nullptr ? item.name : u"";
    args.name2 = item.name2;
    args.work = item.work;
    // The seven values are filled in three runs: indexes 0 to 2 from the request's words, 3 from
    // procSubDirs, 4 to 6 from the item's settings.
    for (int k = 0; k < 3; ++k) args.values[k] = static_cast<int32_t>(spec->opWords[k]);
    args.values[3] = static_cast<int32_t>(spec->procSubDirs);
    for (int k = 0; k < 3; ++k) args.values[4 + k] = item.settings[k];
    args.date = spec->pitSet ? &spec->pitDate : nullptr;
    for (int k = 0; k < 4; ++k) args.names[k] = item.names[k];
    // With three items the flag is 0, 0, 1.
    args.last = i + 1 == req->count ? 1 : 0;
    // Emptied for each item, so a text left by the previous one is not traced again.
    message[0] = 0;
    // A failure does not end the loop, and each item overwrites rc: an error at the first of two
    // items followed by a success returns 0, with the error visible only in the trace and whatever
    // the callback was told.
    rc = talvRecv(req->driver, args, message.size(), message.data());
    if (message[0] != 0)
      TRACE(TR_TALV, "Restore for %s terminated with msg \n %s\n", name.c_str(), shown(message.data()).c_str());
    if (rc != RC_OK) TRACE(TR_TALV, "DoTalvRestore(): talvRecv() failed for %s.  rc = %d\n", name.c_str(), rc);
  }
  return rc;
}

int rpNasRestore(RestObj* obj, RestoreSpec* spec) { return rpDoNasRestore(obj, spec); }
int rpGroupwareRestore(RestObj* obj, RestoreSpec* spec) { return DoTalvRestore(obj, spec); }

/*
 * Runs image backups and restores of a NAS file system through the entries of a plug-in and passes
 * their status on to the caller's callbacks. Either operation first lists the file systems with a
 * begin, get-next and end query and looks for its own among them. It then fills a request block,
 * calls the plug-in's send or get entry and keeps the identifier of the started process. If
 * waiting is asked for, monitorProcess follows that process, and its events come back through
 * followEvent to the backup or the restore callback. Both directions share the NasObject's handle,
 * names, information record and callback context, so these must be set before an operation starts.
 */
#include "snapshot/nas_object.h"

#include <cstring>
#include <string>

#include "backup/txn/txn_operation.h"
#include "common/nls/dates.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "operation/progress/remote_progress.h"
#include "operation/progress/tasklet_status.h"
#include "platform/pi_registry.h"
#include "session/core/sess.h"

namespace {

constexpr const char16_t kNasHl[] = u"/NAS";
constexpr const char16_t kNasLl[] = u"/IMAGE";
// Image types of the backup block.
constexpr uint32_t kFullImage = 13, kDifferentialImage = 14;
// The legacy progress record's kind and elapsed time: the plug-in's
// messages carry no time, and a progress record is sent about every three
// seconds.
constexpr int32_t kTimerKindData = 16;
constexpr double kLegacyElapsedMicros = 3'000'000.0;
// The restore block's fixed values.
constexpr uint16_t kRestoreValue88 = 88;

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// For example, hi 1 and lo 5 give 4294967301.
uint64_t join(uint32_t hi, uint32_t lo) { return (uint64_t{hi} << 32) | lo; }

// Null becomes an empty string, so optional names can be written into the plug-in's fields without
// a check at each use.
std::u16string text(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

// Matches a pitDate that was never set, since the object value-initializes it just like the static
// zero here.
bool isZeroDate(const qsDate& d) {
  static const qsDate zero{};
  return std::memcmp(&d, &zero, sizeof d) == 0;
}
// Matches the date that qsDateSetMax produces, which nasBeginQuery treats the same as no date.
bool isHighDate(const qsDate& d) {
  qsDate high;
  qsDateSetMax(&high);
  return std::memcmp(&d, &high, sizeof d) == 0;
}

// Fetches a plug-in function by slot and casts it to the type the caller names. The cast checks
// nothing, so Fn must be the type that belongs to the slot. A null object or a missing plug-in
// object gives null, which callers turn into kNoEntry.
template <typename Fn>
Fn entry(const NasObject* nas, int slot) {
  if (nas == nullptr || nas->piObj == nullptr) return nullptr;
  return reinterpret_cast<Fn>(nas->piObj->functions[slot]);
}

// The entry's code; 8 (the plug-in failed) for an entry it lacks.
constexpr int kNoEntry = 8;

// Serves the entries that need only the handle, here the end of a query and the close. The lookup
// also catches a null object, so nas->nasHandle is read only after the check on fn.
int callHandleEntry(NasObject* nas, int slot) {
  auto fn = entry<piNasHandleFn>(nas, slot);
  if (fn == nullptr) return kNoEntry;
  nasHandleBlock block{1, nas->nasHandle};
  return fn(&block);
}

// The new spec is built before the old one is deleted, so running out of memory leaves the
// previous names in force. Null names become empty ones.
int replaceSpec(fileSpec** spec, const qsChar* fs, const qsChar* hl, const qsChar* ll) {
  fileSpec* fresh = fmNewFileSpec(fs != nullptr ? fs : u"", hl != nullptr ? hl : u"", ll != nullptr ? ll : u"");
  if (fresh == nullptr) return RC_NO_MEMORY;
  if (*spec != nullptr) fmDeleteFileSpec(*spec);
  *spec = fresh;
  return RC_OK;
}

// ---- Status reports.

void legacyStatus(NasObject* nas, int code, void* record) {
  // The callback's answer is dropped, so a report sent this way cannot stop the operation.
  if (nas->legacyCallback != nullptr) nas->legacyCallback(code, record, nas->cbContext);
}

// The callback learns the reason only from the record, so rc has to be stored there before the
// call.
void legacyFailure(NasObject* nas, int rc) {
  if (nas->legacyRecord != nullptr) nas->legacyRecord->rc = rc;
  legacyStatus(nas, NAS_STATUS_FAILED, nas->legacyRecord);
}

// Splits the byte count into the low and high words the callback takes: 4294967301 goes out as low
// 5 and high 1. Without a callback the answer is RC_GO_ON, so followed processes carry on
// unreported.
int restStatus(NasObject* nas, int code, int result, uint64_t bytes = 0) {
  if (nas->statusCallback == nullptr) return RC_GO_ON;
  return nas->statusCallback(code, nas->statusBlock, nas->cbContext, result, static_cast<uint32_t>(bytes),
                             static_cast<uint32_t>(bytes >> 32), 0.0, 0);
}

// The status record of a started server-side process.
struct ProcessReport {
  // Holds pointers into the four strings below, so a filled report must not be copied or moved and
  // must outlive the callback that reads it.
  DccRemoteOpRecord record{};
  std::u16string fs, dest, node, admin;
};
// Converts the plug-in's wide fields into strings first and takes their c_str() afterwards,
// because assigning a string again could leave an earlier pointer dangling.
void fillReport(const nasProcessOut& out, ProcessReport* r) {
  r->fs = piWideField(PI_CFIELD(&out, fsName), PI_CHARS(nasProcessOut, fsName));
  r->dest = piWideField(PI_CFIELD(&out, destName), PI_CHARS(nasProcessOut, destName));
  r->node = piWideField(PI_CFIELD(&out, nodeName), PI_CHARS(nasProcessOut, nodeName));
  r->admin = piWideField(PI_CFIELD(&out, adminName), PI_CHARS(nasProcessOut, adminName));
  DccRemoteOpRecord& rec = r->record;
  rec.operation = static_cast<int32_t>(out.operation);
  std::memcpy(&rec.date, PI_CFIELD(&out, startDate), sizeof rec.date);
  // This points into out instead of copying, so out has to live as long as the record is read.
  rec.nodeId = static_cast<const uint8_t*>(PI_CFIELD(&out, processIdent));
  rec.texts[0] = r->fs.c_str();
  rec.texts[1] = r->dest.c_str();
  rec.texts[2] = r->node.c_str();
  rec.texts[3] = r->admin.c_str();
  // The slots without a value here get empty strings, so a reader does not meet null in them.
  rec.texts[4] = u"";
  rec.texts[5] = u"";
  rec.value1 = static_cast<int32_t>(out.processId);
  rec.value2 = static_cast<int32_t>(out.moverType);
  rec.moreTexts[0] = u"";
  rec.moreTexts[1] = u"";
}

// ---- Following the server-side process.

struct Follow {
  // Travels through the watch's untyped user pointer and tells followEvent whose event it has and
  // which callback style to use.
  NasObject* nas;
  bool restore;
};

// The NAS events of the watch as the legacy (backup) callback takes them.
int followBackup(NasObject* nas, int event, void* record) {
  // With no callback the process is still followed to its end, just silently.
  if (nas->legacyCallback == nullptr) return RC_GO_ON;
  switch (event) {
    case BA_EV_NAS_PROGRESS: {
      const auto* p = static_cast<const baNasProgress*>(record);
      DccTimerRecord timer{};
      timer.kind = kTimerKindData;
      timer.bytes = p->figures.bytesDelta;
      // The elapsed figure is scaled up by a million for the timer record, so 2.5 becomes
      // 2,500,000.
      timer.micros = p->figures.elapsed * 1'000'000.0;
      timer.objectFlag = 1;
      return nas->legacyCallback(NAS_STATUS_PROGRESS, &timer, nas->cbContext);
    }
    case BA_EV_NAS_ENDED:
      // The callback receives the legacy record and not the event's own, so the process's result
      // must be copied over first.
      if (nas->legacyRecord != nullptr) nas->legacyRecord->rc = static_cast<baNasOpRecord*>(record)->result;
      return nas->legacyCallback(event, nas->legacyRecord, nas->cbContext);
    // These events pass on under their own code, again with the legacy record in place of the
    // event's record.
    case BA_EV_NAS_DONE:
    case BA_EV_NAS_FINAL:
    case BA_EV_NAS_COMPLETED:
    case BA_EV_NAS_WAITING:
      return nas->legacyCallback(event, nas->legacyRecord, nas->cbContext);
    default:
      TRACE(TR_NAS, "nasSelective(): process event %d\n", event);
      return RC_GO_ON;
  }
}

// The same events as the restore's status codes.
int followRestore(NasObject* nas, int event, void* record) {
  switch (event) {
    case BA_EV_NAS_PROGRESS:
      return restStatus(nas, RCB_WAKEUP, 0, static_cast<const baNasProgress*>(record)->figures.bytesDelta);
    case BA_EV_NAS_DONE:
      return restStatus(nas, RCB_RESTORED, 0);
    case BA_EV_NAS_ENDED:
      // Unlike the backup side, the process's result travels as the callback's result argument and
      // not inside a record.
      return restStatus(nas, RCB_FAILED, static_cast<baNasOpRecord*>(record)->result);
    // The waiting, final and completed events, which the backup callback does receive, end up here
    // and are only traced.
    default:
      TRACE(TR_NAS, "nasRestorePick(): process event %d\n", event);
      return RC_GO_ON;
  }
}

// Reduces the callback's answer to two outcomes: RC_ABORT_BY_CLIENT is passed on, and anything
// else, a plain 0 included, becomes RC_GO_ON so that it cannot end the watch by accident.
int followEvent(int event, void* record, void* user) {
  auto* f = static_cast<Follow*>(user);
  const int rc = f->restore ? followRestore(f->nas, event, record) : followBackup(f->nas, event, record);
  return rc == RC_ABORT_BY_CLIENT ? RC_ABORT_BY_CLIENT : RC_GO_ON;
}

// 0, 101 or the process's failure (its reason byte).
int followProcess(NasObject* nas, bool restore) {
  Follow f{nas, restore};
  // The watch reaches f and this record by pointer. Both are locals, so they are valid only until
  // monitorProcess returns.
  baNasOpRecord record;
  baRemoteWatch w;
  w.sess = nas->sess;
  w.userData = &f;
  w.nasCallback = followEvent;
  w.nas = &record;
  // The token comes from keepProcess, which must have run for this operation; otherwise the watch
  // would use an empty token or that of an earlier process.
  w.token = nas->processId;
  return monitorProcess(&w);
}

// When any of these conditions fails, the operation returns RC_OK as soon as the process has
// started, and its outcome is not reported from here.
bool follows(const NasObject* nas) {
  return nas->sess != nullptr && nas->sess->clientType == 0 && nas->waitForProcess != 0;
}

// Must run after a successful start and before followProcess, which identifies the process by
// processId. The first byte of the token counts the bytes after it, so the largest length that
// fits is one less than the array.
void keepProcess(NasObject* nas, const nasProcessOut& out) {
  nas->lastProcess = out;
  std::memcpy(nas->processId, PI_CFIELD(&out, processIdent), NAS_PROCESS_ID_BYTES);
  // The token's length byte is checked against its room.
  if (nas->processId[0] > NAS_PROCESS_ID_BYTES - 1) nas->processId[0] = NAS_PROCESS_ID_BYTES - 1;
}

// Handed to the list for releasing its elements. nasMakeNasList allocates the leading u32 and the
// response as one block, so one free releases both.
void freeListElement(void* data) { memFree(data, MEM_SRC_FILE, __LINE__); }

}  // namespace

// ---- Life.

NasObject* new_NasObject(Sess* sess, PiObj* piObj, uint32_t handle) {
  auto* nas = new (std::nothrow) NasObject;
  if (nas == nullptr) return nullptr;
  nas->nasInfo = static_cast<nasInfo_t*>(MEM_CALLOC(1, sizeof(nasInfo_t)));
  nas->request = static_cast<uint8_t*>(MEM_CALLOC(1, NAS_REQUEST_BYTES));
  if (nas->nasInfo == nullptr || nas->request == nullptr) {
    delete_NasObject(nas);
    return nullptr;
  }
  // The plug-in object is attached only after both allocations have succeeded. delete_NasObject
  // frees piObj, so attaching it earlier would destroy the caller's object on the failure path
  // above.
  nas->sess = sess;
  nas->piObj = piObj;
  nas->nasHandle = handle;
  return nas;
}

void delete_NasObject(NasObject* nas) {
  if (nas == nullptr) return;
  if (nas->request != nullptr) {
    std::memset(nas->request, 0, NAS_REQUEST_BYTES);
    MEM_FREE(nas->request);
  }
  if (nas->nasInfo != nullptr) MEM_FREE(nas->nasInfo);
  // The close entry is reached through this object, so nasClose can no longer work after this
  // point.
  delete_PiObj(nas->piObj);
  if (nas->srcFileSpec != nullptr) fmDeleteFileSpec(nas->srcFileSpec);
  if (nas->destFileSpec != nullptr) fmDeleteFileSpec(nas->destFileSpec);
  delete nas;
}

// The previous spec is deleted on success. Do not call this while an operation is running, because
// nasSelective keeps a pointer to the old file space name.
int nasSetSourceNames(NasObject* nas, const qsChar* fs, const qsChar* hl, const qsChar* ll) {
  if (nas == nullptr) return RC_INVALID_PARM;
  return replaceSpec(&nas->srcFileSpec, fs, hl, ll);
}

int nasSetDestNames(NasObject* nas, const qsChar* fs, const qsChar* hl, const qsChar* ll) {
  if (nas == nullptr) return RC_INVALID_PARM;
  return replaceSpec(&nas->destFileSpec, fs, hl, ll);
}

void nasSetStatusCallback(NasObject* nas, baStatusFn callback) { nas->legacyCallback = callback; }
void nasSetCallbackContext(NasObject* nas, void* context) { nas->cbContext = context; }
void nasSetRestoreCallbacks(NasObject* nas, nasRestStatusFn callback, void* context, RestStatusInfo* statusBlock) {
  nas->statusCallback = callback;
  // The context is shared with the backup callback, so installing restore callbacks also replaces
  // a context set by nasSetCallbackContext.
  nas->cbContext = context;
  nas->statusBlock = statusBlock;
}

// ---- Queries.

int nasBeginQuery(NasObject* nas) {
  auto fn = entry<piNasBeginQueryFn>(nas, NAS_SLOT_BEGIN_QUERY);
  // A null object has already given a null fn, so the short circuit keeps nasInfo from being read
  // through it.
  if (fn == nullptr || nas->nasInfo == nullptr) return kNoEntry;
  auto* q = static_cast<nasQueryBlock*>(MEM_CALLOC(1, sizeof(nasQueryBlock)));
  if (q == nullptr) return RC_NO_MEMORY;
  const nasInfo_t& info = *nas->nasInfo;
  q->version = 1;
  q->handle = nas->nasHandle;
  q->queryType = info.queryType;
  piSetWideField(PI_FIELD(q, fsFilter), PI_CHARS(nasQueryBlock, fsFilter), text(info.fsFilter));
  piSetWideField(PI_FIELD(q, nodeName), PI_CHARS(nasQueryBlock, nodeName), text(nas->nodeName));
  // The source names are optional; without a spec the three fields stay zeroed from the
  // allocation.
  if (const fileSpec* s = nas->srcFileSpec; s != nullptr) {
    piSetWideField(PI_FIELD(q, fsName), PI_CHARS(nasQueryBlock, fsName), text(s->fs));
    piSetWideField(PI_FIELD(q, hlName), PI_CHARS(nasQueryBlock, hlName), text(s->hl));
    piSetWideField(PI_FIELD(q, llName), PI_CHARS(nasQueryBlock, llName), text(s->ll));
  }
  q->queryKey = nas->queryKey;
  // Without a query key queryObjType is ignored and the type is 253.
  q->objType = nas->queryKey != 0 ? nas->queryObjType : 253;
  // The state is 255 if inactive is set or a real point in time is given, and 1 otherwise. With
  // inactive 0, a zeroed pitDate or the maximum date gives 1, while an ordinary date gives 255.
  q->objState = nas->inactive != 0 || (!isZeroDate(nas->pitDate) && !isHighDate(nas->pitDate)) ? 255 : 1;
  std::memcpy(PI_FIELD(q, objIdent), &info.objIdent, sizeof info.objIdent);
  std::memcpy(PI_FIELD(q, pitDate), &nas->pitDate, sizeof nas->pitDate);
  TRACE(TR_NAS_DETAIL, "nasBeginQuery(): queryType %u objType %u objState %u\n", q->queryType, q->objType,
        q->objState);
  TRACEW(TR_NAS_DETAIL, u"nasBeginQuery(): FS Name %s nodeName %s\n",
         nas->srcFileSpec != nullptr ? nas->srcFileSpec->fs : u"", nas->nodeName);
  const int rc = fn(q);
  // The block lives only for the duration of the call, so the plug-in must take what it needs
  // before it returns.
  MEM_FREE(q);
  return rc;
}

int nasGetNextResp(NasObject* nas, nasQueryResp* resp) {
  auto fn = entry<piNasGetQueryRespFn>(nas, NAS_SLOT_GET_QUERY_RESP);
  if (fn == nullptr || resp == nullptr) return kNoEntry;
  // Clearing comes first so that nothing from the previous response remains; the version must be
  // set after it or it would be wiped.
  std::memset(resp, 0, sizeof *resp);
  resp->version = 2;
  nasHandleBlock block{1, nas->nasHandle};
  return fn(&block, resp);
}

// Ends the query that nasBeginQuery opened. nasMakeNasList calls it even when fetching a response
// failed.
int nasEndQuery(NasObject* nas) { return callHandleEntry(nas, NAS_SLOT_END_QUERY); }

int nasMakeNasList(NasObject* nas, qsLinkedList** list) {
  static const char* const kFn = "nasMakeNasList()";
  if (nas == nullptr || list == nullptr) return RC_INVALID_PARM;
  if (*list == nullptr) {
    *list = qsListCreate(freeListElement, 0);
    if (*list == nullptr) {
      TRACE(TR_NAS, "%s  Exit.  new_linkedList failed.  No memory left\n", kFn);
      return RC_NO_MEMORY;
    }
  }
  // When this fails, a list made just above stays with the caller, who has to destroy it, as
  // nasIsFileSystemValid does.
  int rc = nasBeginQuery(nas);
  if (rc != 0) return rc;
  auto* resp = static_cast<nasQueryResp*>(MEM_CALLOC(1, sizeof(nasQueryResp)));
  if (resp == nullptr) {
    // The query is already open here, so it must be ended before leaving.
    nasEndQuery(nas);
    return RC_NO_MEMORY;
  }
  // Any code other than NAS_MORE leaves the loop, be it the regular end or a failure; the two are
  // told apart in the return statement.
  while ((rc = nasGetNextResp(nas, resp)) == NAS_MORE) {
    auto* element = static_cast<uint8_t*>(MEM_CALLOC(1, sizeof(uint32_t) + sizeof(nasQueryResp)));
    if (element == nullptr) continue;  // dropped
    std::memcpy(element + sizeof(uint32_t), resp, sizeof *resp);
    if ((*list)->addLast(*list, element) == nullptr) {
      TRACE(TR_NAS, "%s: InsertAtBottom failed.  No memory left\n", kFn);
      // The list did not take the element, so it is still ours to free.
      MEM_FREE(element);
    }
  }
  MEM_FREE(resp);
  const int end = nasEndQuery(nas);
  return rc == NAS_DONE ? end : rc;
}

// The list is requested with whatever query type nasInfo holds, so the caller has to set it first;
// both operations choose NAS_QUERY_VALIDATE just before the call.
int nasIsFileSystemValid(NasObject* nas, const qsChar* fsName, nasQueryResp* resp) {
  static const char* const kFn = "nasIsFileSystemValid()";
  if (nas == nullptr || fsName == nullptr || resp == nullptr) return RC_INVALID_PARM;
  qsLinkedList* list = nullptr;
  int rc = nasMakeNasList(nas, &list);
  if (rc != 0) {
    qsListDestroy(list);
    return rc;
  }
  const std::u16string wanted = fsName;
  bool found = false;
  for (qsListNode* n = list->getNext(list, nullptr); n != nullptr && !found; n = list->getNext(list, n)) {
    const auto* element = static_cast<const uint8_t*>(list->getData(list, n));
    // Each response is copied out before the comparison, so a match leaves its own figures in
    // resp. Without a match resp holds the last one listed and must not be used. The response
    // begins after the element's leading u32.
    std::memcpy(resp, element + sizeof(uint32_t), sizeof *resp);
    // The comparison is exact, including case: "/vol/Data" does not match "/vol/data".
    found = piWideField(PI_CFIELD(resp, fsName), PI_CHARS(nasQueryResp, fsName)) == wanted;
  }
  qsListDestroy(list);
  TRACEW(TR_NAS, u"%hs  Exit.  File system %s %hs\n", kFn, fsName, found ? "found." : "not found.");
  return found ? static_cast<int>(RC_OK) : static_cast<int>(NAS_RC_NO_FILE_SYSTEM);
}

// ---- Backup.

int nasSelective(NasObject* nas) {
  static const char* const kFn = "nasSelective()";
  if (nas == nullptr || nas->nasInfo == nullptr || nas->srcFileSpec == nullptr) return RC_INVALID_PARM;
  const qsChar* fs = nas->srcFileSpec->fs;
  nas->nasInfo->queryType = NAS_QUERY_VALIDATE;
  TRACEW(TR_NAS, u"%hs Verifying %s with the filer\n", kFn, fs);
  auto* resp = static_cast<nasQueryResp*>(MEM_CALLOC(1, sizeof(nasQueryResp)));
  auto* block = static_cast<nasBackupBlock*>(MEM_CALLOC(1, sizeof(nasBackupBlock)));
  if (resp == nullptr || block == nullptr) {
    MEM_FREE(resp);
    MEM_FREE(block);
    return RC_NO_MEMORY;
  }
  int rc = nasIsFileSystemValid(nas, fs, resp);
  if (rc != RC_OK) {
    // From here on failures are reported to the callback as well as returned; the argument and
    // memory failures above are only returned.
    legacyFailure(nas, rc);
    MEM_FREE(resp);
    MEM_FREE(block);
    return rc;
  }
  block->version = 1;
  block->handle = nas->nasHandle;
  block->zero = 0;
  piSetWideField(PI_FIELD(block, fsName), PI_CHARS(nasBackupBlock, fsName), text(fs));
  // The fixed names go in whatever high and low level names the source spec carries.
  piSetWideField(PI_FIELD(block, hlName), PI_CHARS(nasBackupBlock, hlName), kNasHl);
  piSetWideField(PI_FIELD(block, llName), PI_CHARS(nasBackupBlock, llName), kNasLl);
  // What the filer said about the file system is handed back to the plug-in, here and in the size
  // fields below, which is why resp is freed only after them.
  piSetWideField(PI_FIELD(block, fsInfo), PI_CHARS(nasBackupBlock, fsInfo),
                 piWideField(PI_CFIELD(resp, fsInfo), PI_CHARS(nasQueryResp, fsInfo)));
  piSetWideField(PI_FIELD(block, nodeName), PI_CHARS(nasBackupBlock, nodeName), text(nas->nodeName));
  // Image type 1 becomes 13, type 2 becomes 14 and anything else 0.
  block->operation = nas->imageType == 1 ? kFullImage : nas->imageType == 2 ? kDifferentialImage : 0;
  TRACE(TR_NAS, "%s %s\n", kFn, block->operation == kFullImage ? "Full Image Backup" : "Differential Image Backup");
  block->occupancyHi = resp->occupancyHi;
  block->occupancyLo = resp->occupancyLo;
  block->capacityHi = resp->capacityHi;
  block->capacityLo = resp->capacityLo;
  block->backupMode = nas->backupMode;
  block->backupOption = nas->backupOption;
  MEM_FREE(resp);

  auto send = entry<piNasSendFn>(nas, NAS_SLOT_SEND);
  nasProcessOut out{};
  // A backup hands over no callback, so its later status comes from followProcess.
  rc = send != nullptr ? send(block, &out, nullptr) : kNoEntry;
  MEM_FREE(block);
  if (rc != 0) {
    legacyFailure(nas, rc);
    TRACE(TR_NAS, "%s piNasSend() failed.  rc = %d\n", kFn, rc);
    return rc;
  }
  keepProcess(nas, out);
  ProcessReport report;
  fillReport(out, &report);
  // The record points into the locals report and out, so a callback must copy whatever it wants to
  // keep.
  legacyStatus(nas, NAS_STATUS_REMOTE_STARTED, &report.record);
  TRACE(TR_NAS, "%s Remote Backup Started Successfully\n", kFn);
  // Without waiting, RC_OK means only that the process was started, not that the backup succeeded.
  if (!follows(nas)) return RC_OK;
  legacyStatus(nas, NAS_STATUS_START, nas->legacyRecord);
  // No legacyFailure follows here, because a failed process already reaches the callback through
  // its ended event.
  rc = followProcess(nas, false);
  TRACE(TR_NAS, "%s Exit.  rc = %d\n", kFn, rc);
  return rc;
}

// ---- Restore.

int nasRestorePick(NasObject* nas) {
  static const char* const kFn = "nasRestorePick()";
  if (nas == nullptr || nas->nasInfo == nullptr) return RC_INVALID_PARM;
  nasInfo_t& info = *nas->nasInfo;
  // The destination spec wins, then the source spec, then the name in the information record. With
  // no destination and source "/vol/a", the image goes back to "/vol/a". A destination spec with
  // an empty file space gives an empty name and does not fall through.
  const std::u16string dest = nas->destFileSpec != nullptr ? text(nas->destFileSpec->fs)
                              : nas->srcFileSpec != nullptr ? text(nas->srcFileSpec->fs)
                                                            : text(info.srcFsName);
  auto* block = static_cast<nasRestoreBlock*>(MEM_CALLOC(1, sizeof(nasRestoreBlock)));
  auto* resp = static_cast<nasQueryResp*>(MEM_CALLOC(1, sizeof(nasQueryResp)));
  if (block == nullptr || resp == nullptr) {
    MEM_FREE(block);
    MEM_FREE(resp);
    return RC_NO_MEMORY;
  }
  block->version = 1;
  block->handle = nas->nasHandle;
  block->flag1 = block->flag2 = 1;
  // The plug-in receives the object's address, so the object must outlive the restore callbacks.
  block->cbContext = nas;
  block->objIdHi = info.objIdHi;
  block->objIdLo = info.objIdLo;
  block->sizeHi = info.sizeHi;
  block->sizeLo = info.sizeLo;
  block->restoreValue = nas->restoreValue;
  block->writeSize = NAS_WRITE_SIZE;
  std::memcpy(PI_FIELD(block, objIdent), &info.objIdent, sizeof info.objIdent);
  // This names where the image came from, even when it is restored to another file system.
  piSetWideField(PI_FIELD(block, srcFsName), PI_CHARS(nasRestoreBlock, srcFsName), text(info.srcFsName));
  piSetWideField(PI_FIELD(block, nodeName), PI_CHARS(nasRestoreBlock, nodeName), text(nas->nodeName));
  piSetWideField(PI_FIELD(block, destFsName), PI_CHARS(nasRestoreBlock, destFsName), dest);
  block->value88a = block->value88b = kRestoreValue88;
  const uint64_t imageSize = join(info.sizeHi, info.sizeLo);
  // Set before the first status report, so the callback can already see the image's size.
  if (nas->statusBlock != nullptr) nas->statusBlock->attrib.fileSize = imageSize;
  TRACE(TR_NAS, "%s piHandle %u objID (hi-lo) %u-%u\n", kFn, block->handle, block->objIdHi, block->objIdLo);
  TRACEW(TR_NAS, u"%hs Source FS %s Destination FS %s Node Name %s\n", kFn, info.srcFsName, dest.c_str(),
         nas->nodeName);

  // The query itself still carries the source names; the destination is searched for in the list
  // that comes back.
  info.queryType = NAS_QUERY_VALIDATE;
  int rc = nasIsFileSystemValid(nas, dest.c_str(), resp);
  if (rc == NAS_RC_NO_FILE_SYSTEM) {
    TRACEW(TR_NAS, u"%hs Exit.  Destination file space %s does not exist.\n", kFn, dest.c_str());
  } else if (rc == RC_OK && join(resp->capacityHi, resp->capacityLo) < imageSize) {
    // The test uses the destination's total capacity, not its occupancy. An image of 4294967296
    // bytes is refused by a capacity of 4294967295, while an equal size is accepted.
    TRACEW(TR_NAS, u"%hs piNasGet() failed. Destination %s too small.\n", kFn, dest.c_str());
    rc = NAS_RC_DEST_TOO_SMALL;
    TRACE(TR_NAS, "%s Exit.  piNasGet() failed. rc : %d\n", kFn, rc);
  }
  MEM_FREE(resp);
  if (rc != RC_OK) {
    MEM_FREE(block);
    // Lookup, size and start failures are each reported once here or below, with the code as the
    // result argument.
    restStatus(nas, RCB_FAILED, rc);
    return rc;
  }

  auto get = entry<piNasGetFn>(nas, NAS_SLOT_GET);
  nasProcessOut out{};
  rc = get != nullptr ? get(block, &out, nasRestoreCallback) : kNoEntry;
  MEM_FREE(block);
  if (rc != 0) {
    restStatus(nas, RCB_FAILED, rc);
    return rc;
  }
  keepProcess(nas, out);
  ProcessReport report;
  fillReport(out, &report);
  if (nas->statusBlock != nullptr) {
    // report is a local, so the pointer is lent for the one report below and cleared straight
    // after it.
    nas->statusBlock->remoteOp = &report.record;
    std::memcpy(nas->statusBlock->reqNodeId, nas->processId, sizeof nas->statusBlock->reqNodeId);
  }
  restStatus(nas, RCB_REMOTE_OPERATION, 0);
  if (nas->statusBlock != nullptr) nas->statusBlock->remoteOp = nullptr;
  TRACE(TR_NAS, "%s Remote Restore Started Successfully.\n", kFn);
  if (!follows(nas)) return RC_OK;
  restStatus(nas, RCB_START, 0);
  restStatus(nas, RCB_RESTORING, 0);
  return followProcess(nas, true);
}

int nasClose(NasObject* nas) {
  if (nas == nullptr) return RC_INVALID_PARM;
  TRACE(TR_NAS, "nasClose() handle = %d\n", static_cast<int>(nas->nasHandle));
  return callHandleEntry(nas, NAS_SLOT_CLOSE);
}

// The only answer the plug-in gets is the abort flag. The reply is filled before the message is
// examined, so a null message or object still yields a valid answer to continue.
void nasRestoreCallback(const nasCbMessage* m, nasCbReply* reply) {
  if (reply == nullptr) return;
  reply->version = 1;
  reply->abort = 0;
  if (m == nullptr || m->nas == nullptr) return;
  NasObject* nas = m->nas;
  const uint64_t bytes = join(m->bytesHi, m->bytesLo);
  const uint64_t total = join(m->totalHi, m->totalLo);
  int rc = RC_OK;
  // A nonzero style goes to the restore callback and its status block, a zero style to the legacy
  // callback and its record.
  if (m->style != 0) {
    if (m->kind == NAS_CB_PROGRESS) {
      rc = restStatus(nas, RCB_WAKEUP, 0, bytes);
    } else if (m->kind == NAS_CB_TEXT) {
      if (nas->statusBlock != nullptr) {
        // The text and size must be in the status block before the call, since the callback reads
        // them from there.
        nas->statusBlock->statusText = m->text;
        nas->statusBlock->attrib.fileSize = total;
      }
      rc = restStatus(nas, RCB_RESTORED, 0);
    }
  } else if (m->kind == NAS_CB_TOTAL) {
    // The total is stored first so that the start report already shows the full size.
    if (nas->legacyRecord != nullptr) nas->legacyRecord->attrib.fileSize = total;
    if (nas->legacyCallback != nullptr) rc = nas->legacyCallback(NAS_STATUS_START, nas->legacyRecord, nas->cbContext);
  } else if (nas->legacyCallback != nullptr) {
    // Any other kind in this style counts as progress. With the fixed elapsed time of three
    // seconds, 6,000,000 bytes read as 2,000,000 a second.
    DccTimerRecord timer{};
    timer.kind = kTimerKindData;
    timer.bytes = bytes;
    timer.micros = kLegacyElapsedMicros;
    timer.objectFlag = 1;
    rc = nas->legacyCallback(NAS_STATUS_PROGRESS, &timer, nas->cbContext);
  }
  // Both RC_OK and RC_GO_ON continue and any other code aborts. This is stricter than followEvent,
  // where only RC_ABORT_BY_CLIENT stops.
  if (rc != RC_OK && rc != RC_GO_ON) {
    TRACE(TR_NAS, "Action Aborted because or rc = %d from user\n", rc);
    reply->abort = 1;
  }
}

// ---- The operation services.

namespace {

// The caller's high and low level names are accepted only to fit the service's signature and are
// ignored.
int svcSetNames(void* nas, const qsChar* fs, const qsChar*, const qsChar*) {
  // The NAS file system is always the image "/NAS" "/IMAGE" of its file space.
  return nasSetSourceNames(static_cast<NasObject*>(nas), fs, kNasHl, kNasLl);
}

int svcSelective(void* p, const baOperationRun* run) {
  auto* nas = static_cast<NasObject*>(p);
  if (nas == nullptr || run == nullptr) return RC_INVALID_PARM;
  // These pointers are borrowed from the run, so their targets must stay valid while nasSelective
  // reports through them.
  nas->legacyCallback = run->callback;
  nas->cbContext = run->userData;
  nas->legacyRecord = run->item;
  nas->legacyRequest = run->fsi;
  return nasSelective(nas);
}

int svcSetDestNames(void* nas, const qsChar* fs, const qsChar*, const qsChar*) {
  return nasSetDestNames(static_cast<NasObject*>(nas), fs, kNasHl, kNasLl);
}

int svcRestore(void* p, const baNasRestoreRun* run) {
  auto* nas = static_cast<NasObject*>(p);
  if (nas == nullptr || run == nullptr) return RC_INVALID_PARM;
  // Must be set before the restore starts, because the file system query derives its object state
  // from it.
  nas->inactive = run->inactive;
  nasSetRestoreCallbacks(nas, run->callback, run->context, run->statusBlock);
  nas->legacyRequest = run->request;
  nas->nasInfo->queryType = NAS_QUERY_RESTORE;
  return nasRestorePick(nas);
}

// The service returns nothing, so the plug-in's close code is dropped. It has to come before
// svcDelete, which frees the plug-in object.
void svcClose(void* nas) { nasClose(static_cast<NasObject*>(nas)); }
void svcDelete(void* nas) { delete_NasObject(static_cast<NasObject*>(nas)); }

}  // namespace

// Sets only the NAS members and leaves the rest of the table alone. The services take an untyped
// pointer and cast it, so they must be given a NasObject.
void nasFillOperationServices(baOperationServices* s) {
  s->nasSetNames = svcSetNames;
  s->nasSelective = svcSelective;
  s->nasSetDestNames = svcSetDestNames;
  s->nasRestore = svcRestore;
  s->nasClose = svcClose;
  s->nasDelete = svcDelete;
}

/*
 * Drives the snapshot plug-in through the life of a volume's snapshot: a control record per volume
 * moves from initialised through prestarted, started and poststarted to ended and terminated, and
 * the steps call plug-in slots and map their codes to client codes. Volumes and the snapshot set
 * keep separate states, c->state and setState_, which decide whether a step is allowed, already
 * done or out of sequence. startSnapshot also starts a monitoring thread per volume, which polls
 * the plug-in and leaves a failure in the control. The control list and that thread share the
 * record by reference count. shutdownSnapshot, also run by the destructor, stops what is left.
 */
#include "common/nls/msg_numbers.h"
#include "snapshot/pi_snapshot.h"

#include <cstring>
#include <new>

#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/client_util.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "common/nls/nl_message.h"
#include "fileio/names/file_spec.h"
#include "host/clock.h"
#include "host/utf.h"
#include "platform/anchor.h"
#include "platform/ps_thread.h"
#include "platform/thread_manager.h"
#include "session/signon/sc_check.h"
#include "session/core/sess.h"
#include "snapshot/snap_vol_list.h"

namespace {


// The plug-in's codes and the client's, one row each.
struct RcRow {
  int pi;
  int client;
};
// Plug-in codes 0 and 9 both mean success to the client. A code without a row becomes
// RC_SNAP_FAILED, so a new plug-in code needs its row here to keep its meaning.
constexpr RcRow kRcMap[] = {
    {0, RC_OK},
    {9, RC_OK},
    {1, RC_NO_MEMORY},
    {2, RC_INVALID_PARM},
    {3, RC_SNAP_PRECMD_FAILED},
    {4, RC_SNAP_POSTCMD_FAILED},
    {6, RC_SNAP_VOLUME_UNSUPPORTED},
    {7, RC_SNAP_VOLUME_IN_USE},
    {8, RC_SNAP_DRIVER_NOT_READY},
    {10, RC_SNAP_BAD_VOLUME_NAME},
    {11, RC_FS_UNAVAILABLE},
    {12, RC_SYSTEM_ERROR_HIGH},
    {13, RC_SNAP_RESTART_NEEDED},
    {14, RC_SNAP_FS_NOT_IDLE},
    {15, RC_SNAP_CACHE_LOCATION},
    {16, RC_SNAP_CACHE_SIZE},
    {17, RC_SNAP_CACHE_FULL},
    {18, RC_SNAP_ALREADY_ACTIVE},
    {19, RC_SNAP_NOT_FOUND},
    {21, RC_SNAP_SOME_VOLUMES_FAILED},
    {22, RC_SNAP_PROVIDER_FAILED},
    {26, RC_SNAP_SET_FAILED},
    {27, RC_SNAP_TOO_MANY_VOLUMES},
    {28, RC_SNAP_PROVIDER_UNKNOWN},
    {30, RC_SNAP_SERVICE_MISSING},
    {32, RC_SNAPSHOT_FAILED},
    {33, RC_SNAP_FILER_FAILED},
    {34, RC_SNAPDIFF_PREPROC_SKIP},
    {35, RC_SNAPDIFF_PREPROC_NONE},
    {36, RC_SNAP_ACTION_WARNING},
    {37, RC_SNAP_NO_FILE_SPACE},
    {38, RC_SNAP_PROVIDER_UNAVAILABLE},
    {-1, -1},
};

const char* providerName(uint8_t provider) {
  switch (provider) {
    case SNAP_PROVIDER_NONE: return "NONE";
    case SNAP_PROVIDER_LVSA: return "LVSA";
    case SNAP_PROVIDER_LINUX_LVM: return "LINUX LVM";
    case SNAP_PROVIDER_VSS: return "VSS";
    case SNAP_PROVIDER_VEMTRA: return "Olbren Vemtra";
    default: return "Unknown";
  }
}

const qsChar* sourceName(const snapControl_t* c) {
  return c != nullptr && c->volumeList != nullptr && c->volumeList->srcVolName != nullptr
             ? c->volumeList->srcVolName
             : u"";
}

std::string narrow(const qsChar* s) { return host::toUtf8(s != nullptr ? s : u""); }

void freeString(void* s) {
  if (s != nullptr) MEM_FREE(s);
}

// Copies the options: the version, the six numbers and the three strings;
// the requestor and system-provider fields stay 0.
int copyOptions(const snapOptions_t* from, snapOptions_t** to) {
  auto* o = static_cast<snapOptions_t*>(MEM_CALLOC(1, sizeof(snapOptions_t)));
  if (o == nullptr) return RC_NO_MEMORY;
  o->version = from->version;
  o->cacheSize = from->cacheSize;
  o->fsIdleWaitMs = from->fsIdleWaitMs;
  o->minIdleWaitMs = from->minIdleWaitMs;
  o->minIdleWaitGiven = from->minIdleWaitGiven;
  o->idleRetries = from->idleRetries;
  o->snapshotType = from->snapshotType;
  char16_t* copies[3] = {};
  char16_t* const from3[3] = {from->cacheLocation, from->preSnapshotCmd, from->postSnapshotCmd};
  for (int i = 0; i < 3; ++i) {
    if (from3[i] == nullptr) continue;
    copies[i] = StrDup(from3[i]);
    if (copies[i] == nullptr) {
      for (int j = 0; j < i; ++j) freeString(copies[j]);
      MEM_FREE(o);
      return RC_NO_MEMORY;
    }
  }
  o->cacheLocation = copies[0];
  o->preSnapshotCmd = copies[1];
  o->postSnapshotCmd = copies[2];
  *to = o;
  return 0;
}

// The control's copies of the volume list and the options.
int PrepareForSnapshot(snapControl_t* c, qlnSnapVolumeList_t* volumes, const snapOptions_t* options) {
  int rc = CopySnapList(volumes, &c->volumeList, 0);
  if (rc != 0) return rc;
  return copyOptions(options, &c->options);
}

// The memory comes zeroed from the tracked allocator and placement new then constructs the
// members. freeControl has to undo both steps: destructor first, MEM_FREE second.
snapControl_t* newControl() {
  void* raw = MEM_CALLOC(1, sizeof(snapControl_t));
  if (raw == nullptr) return nullptr;
  return new (raw) snapControl_t{};
}

// A wide output field as an owned string; null for an empty one.
qsChar* takeName(const void* field, bool* failed) {
  // An empty field gives null without touching *failed, so a name the plug-in left out differs
  // from a copy that ran out of memory.
  std::u16string s = piWideField(field, kSnapStartNameChars);
  if (s.empty()) return nullptr;
  qsChar* copy = StrDup(s.c_str());
  if (copy == nullptr) *failed = true;
  return copy;
}

// What the monitoring thread needs, copied by startSnapshotCB before the thread exists. After a
// successful start the thread owns the block and frees it.
struct snapCBThreadArgs_t {
  DccPISnapshot* owner;
  qlnSnapshotStatusCallbackFn statusCall;
  snapControl_t* control;
  DccPIStatusFn statusFn;
  DccTaskletStatus* tasklet;
  Sess* sess;
};

void freeControl(snapControl_t* c);

unsigned monitorSnapshot(const snapCBThreadArgs_t& a);

unsigned snapshotCBThreadProc(void* arg) {
  snapCBThreadArgs_t a = *static_cast<snapCBThreadArgs_t*>(arg);
  MEM_FREE(arg);
  unsigned rc = monitorSnapshot(a);
  // Drops the reference startSnapshotCB took for the thread. If the list has let go of the control
  // meanwhile, this is the last one and the control is freed here, so nothing may touch it
  // afterwards.
  if (a.control->refs.fetch_sub(1) == 1) freeControl(a.control);
  return rc;
}

// Asks the plug-in for status until it reports a final one, fails, or the control's state passes
// SNAP_STATE_POSTSTARTED. Each way out clears cbActive, which terminateSnapshot waits on; a
// failure code is stored before that, so a waiter that sees cbActive at 0 also finds the result.
unsigned monitorSnapshot(const snapCBThreadArgs_t& a) {
  qlnSnapshotStatusCallbackFn statusCall = a.statusCall;
  snapControl_t* c = a.control;
  for (;;) {
    c->cbActive = 1;
    c->result = 0;
    snapStatusInfo_t status{};
    status.version = 1;
    if (c->state.load() > SNAP_STATE_POSTSTARTED || statusCall == nullptr) {
      c->result = 0;
      c->cbActive = 0;
      return 0;
    }
    int callRc = mapPluginRc(statusCall(c->handle, &status));
    int fieldRc = mapPluginRc(static_cast<int>(static_cast<int32_t>(status.piResult)));
    // A pass is good only when both the call's code and the record's piResult map to 0. Status
    // type 0 means ask again; every other type is final. When both codes are bad, the call's own
    // code is reported.
    if (callRc == 0 && fieldRc == 0) {
      if (status.statusType == 0) continue;
      TRACE(TR_SNAPSHOT, "snapshotCBThreadProc(): snapshot %u reported final status %u.\n",
            c->handle, status.statusType);
      c->cbActive = 0;
      return 0;
    }
    int code = callRc != 0 ? callRc : fieldRc;
    TRACE(TR_SNAPSHOT, "snapshotCBThreadProc(): snapshot %u failed, rc=%d.\n", c->handle, code);
    fileSpec* spec = fmNewFileSpec(sourceName(c), u"", u"");
    if (a.sess != nullptr) {
      // The session stays locked across the status call. The spec and the record don't outlive
      // this block, so the status function has to copy what it wants to keep.
      sessLock(a.sess, GETLOCK);
      checkSession(a.sess, 0);
    }
    if (a.statusFn != nullptr) {
      piStatusFailedRec_t rec{};
      rec.version = 1;
      rec.spec = spec;
      rec.rc = code;
      a.statusFn(DCC_PI_MSG_OBJECT_FAILED, &rec, a.tasklet);
    }
    if (a.sess != nullptr) sessLock(a.sess, FREELOCK);
    if (spec != nullptr) fmDeleteFileSpec(spec);
    int32_t none = 0;
    c->result.compare_exchange_strong(none, code);
    c->cbActive = 0;
    return static_cast<unsigned>(code);
  }
}

unsigned directThreadEntry(void* arg) { return snapshotCBThreadProc(arg); }

}  // namespace

int mapPluginRc(int piRc) {
  for (const RcRow& row : kRcMap)
    if (row.pi == piRc) return row.client;
  return RC_SNAP_FAILED;
}

// Releases one reference rather than the control itself. A control dropped from the list while its
// monitoring thread still runs stays valid until snapshotCBThreadProc drops the thread's
// reference.
void CleanSnapControl(void* control) {
  auto* c = static_cast<snapControl_t*>(control);
  if (c == nullptr) return;
  if (c->refs.fetch_sub(1) == 1) freeControl(c);
}

namespace {

void freeControl(snapControl_t* c) {
  if (c->volumeList != nullptr) FreeSnapList(c->volumeList, 1);
  if (c->options != nullptr) {
    freeString(c->options->cacheLocation);
    freeString(c->options->preSnapshotCmd);
    freeString(c->options->postSnapshotCmd);
    MEM_FREE(c->options);
  }
  freeString(c->virtualVolume);
  freeString(c->name2);
  freeString(c->name3);
  freeString(c->providerId);
  c->~snapControl_t();
  MEM_FREE(c);
}

}  // namespace

// Control handle 5 against key 3 gives 1, control handle 3 against key 5 gives 2. The name
// comparisons below tell only equal (0) from different (2), so they serve a search but not a sort.
int DccPISnapshotHandleCompare::compare(const void* control, const void* handleKey) {
  uint32_t a = static_cast<const snapControl_t*>(control)->handle;
  uint32_t b = *static_cast<const uint32_t*>(handleKey);
  if (a == b) return 0;
  return a > b ? 1 : 2;
}

int DccPISnapshotVolNameCompare::compare(const void* control, const void* nameKey) {
  return StriCmp(sourceName(static_cast<const snapControl_t*>(control)),
                 static_cast<const qsChar*>(nameKey)) == 0
             ? 0
             : 2;
}

int DccPISnapshotVMPVolNameCompare::compare(const void* control, const void* nameKey) {
  const auto* c = static_cast<const snapControl_t*>(control);
  const qsChar* name = c->volumeList != nullptr && c->volumeList->vmpVolName != nullptr &&
                               c->volumeList->vmpVolName[0] != 0
                           ? c->volumeList->vmpVolName
                           : sourceName(c);
  return StriCmp(name, static_cast<const qsChar*>(nameKey)) == 0 ? 0 : 2;
}

DccPISnapshot::DccPISnapshot() {
  journalLocks_ = qsListCreate(freeString, 0);
  // A set test flag overrides the built-in wait and limit. The limit is cast to 8 bits, so it lies
  // between 0, which means no retry, and 255.
  retryWait_ = TF_SETVSSDELAY.set ? static_cast<uint32_t>(TF_SETVSSDELAY.value) : kSnapRetryWaitSeconds;
  retryLimit_ = TF_SETVSSMAXRETRY.set ? static_cast<uint8_t>(TF_SETVSSMAXRETRY.value) : kSnapRetryLimit;
}

DccPISnapshot::~DccPISnapshot() {
  if (journalLocks_ != nullptr) qsListDestroy(journalLocks_);
  journalLocks_ = nullptr;
  // Has to happen here and not in the base destructor: ending and terminating go through the
  // plug-in object and the control list, which the base deletes. Force is 1, so snapshots still in
  // use are terminated too.
  shutdownSnapshot(0, 1, 0);
}

// A failed load leaves loaded_ at 0 but keeps the control list, so the call can be repeated. out8,
// when given, needs room for a snapInitOutput_t and is filled only by the call that creates the
// plug-in object.
int DccPISnapshot::initPlugin(uint16_t handle, void* connection, void* out8) {
  lock();
  if (loaded_) return unlockReturn(0);
  piType_ = PI_TYPE_SNAPSHOT;
  piHandle_ = handle;
  if (!platformOk_) return unlockReturn(RC_PI_UNSUPPORTED_TYPE);
  if (controls_ == nullptr) {
    controls_ = new (std::nothrow) DFcgLinkedList(CleanSnapControl);
    if (controls_ == nullptr) return unlockReturn(RC_NO_MEMORY);
  }
  if (piObj_ == nullptr) {
    snapInitRecord_t init{};
    init.version = 1;
    init.util = qsGetClientUtil();
    init.connection = connection;
    snapInitOutput_t output{};
    output.version = 1;
    int rc = 0;
    piObj_ = new_PiObj(PiGetRegistry(), handle, &init, &output, &rc);
    if (piObj_ == nullptr) {
      TRACE(TR_SNAPSHOT, "DccPISnapshot::initPlugin(): plug-in %u not created, rc=%d.\n", handle, rc);
      return unlockReturn(mapPluginRc(rc));
    }
    if (out8 != nullptr) std::memcpy(out8, &output, sizeof(output));
  }
  loaded_ = 1;
  return unlockReturn(0);
}

int DccPISnapshot::matchPluginCriteria(const snapCriteria_t* requested,
                                       const snapCriteria_t* available) {
  if (requested == nullptr || available == nullptr) {
    TRACE(TR_SNAPSHOT, "matchPluginCriteria(): no criteria to compare.\n");
    return 0;
  }
  snapCriteria_t r, a;
  std::memcpy(&r, requested, sizeof(r));
  std::memcpy(&a, available, sizeof(a));
  // Versions have to be equal; in the other fields a requested 0 means no demand. Every requested
  // map bit has to be available: 0x5 against 0x7 leaves 0x5 & ~0x7 = 0 and matches, against 0x3 it
  // leaves 0x4 and does not.
  if (r.version != a.version) return 0;
  if (r.stackPosition != 0 && r.stackPosition != a.stackPosition) return 0;
  if (r.providerCode != 0 && r.providerCode != a.providerCode) return 0;
  if (r.functionMap != 0 && (r.functionMap & ~a.functionMap) != 0) return 0;
  if (r.fsMap != 0 && (r.fsMap & ~a.fsMap) != 0) return 0;
  return 1;
}

snapCriteria_t* DccPISnapshot::copyCriteria(const snapCriteria_t* criteria) {
  if (criteria == nullptr) return nullptr;
  auto* copy = static_cast<snapCriteria_t*>(MEM_ALLOC(sizeof(snapCriteria_t)));
  if (copy != nullptr) std::memcpy(copy, criteria, sizeof(*copy));
  return copy;
}

// Repeats the call after each busy answer, at most retryLimit_ times: a limit of 3 allows 4 calls
// with 3 waits. If the plug-in is still busy then, SNAP_PI_BUSY goes back to the caller. The wait
// sleeps in the calling thread with whatever mutex it holds; initializeSnapshotSet holds the
// object's.
template <typename Call>
int16_t DccPISnapshot::withBusyRetry(const char* what, Call call) {
  int16_t rc = call();
  for (uint8_t retries = 0; rc == SNAP_PI_BUSY && retries < retryLimit_; ++retries) {
    TRACE(TR_SNAPSHOT, "%s: plug-in busy (rc=%d); retrying in %u seconds.\n", what, rc, retryWait_);
    reportInfo(DCC_PI_INFO_RETRY, retryWait_, nullptr);
    // Widened before multiplying: 5000000 seconds are 5000000000 ms, more than 32 bits hold.
    host::sleepMs(uint64_t{retryWait_} * 1000);
    rc = call();
  }
  return rc;
}

// Without a status function the message is dropped. Callers free a text straight after this call,
// so pointer is good only while the status function runs.
void DccPISnapshot::reportInfo(uint32_t kind, uint32_t value, const void* pointer) {
  if (callBack_ == nullptr || callBack_->statusFn == nullptr) return;
  piStatusInfoRec_t rec{};
  rec.version = 1;
  rec.kind = kind;
  rec.value = value;
  rec.pointer = pointer;
  callBack_->statusFn(DCC_PI_MSG_INFO, &rec, callBack_->tasklet);
}

// Logs the plug-in's own text on the failure. The record starts zeroed, so a query that fills
// nothing, or no memory for the record, still logs the function and the code with an empty text.
void DccPISnapshot::reportPluginFailure(const char* function, uint32_t handle, int rc) {
  auto* info = static_cast<snapErrorInfo_t*>(MEM_CALLOC(1, sizeof(snapErrorInfo_t)));
  std::string text;
  if (info != nullptr) {
    getSnapshotErrorInfo(handle, info);
    text = host::toUtf8(piWideField(PI_CFIELD(info, text), kSnapErrorTextChars));
    MEM_FREE(info);
  }
  trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_FUNCTION_FAILED, function, text.c_str(), rc,
                __FILE__, __LINE__);
}

// Null when no control carries the handle. Most callers answer that with out of sequence, but
// getSnapshotCBRc gives -1 and StopSnapshot 0.
snapControl_t* DccPISnapshot::controlOf(uint32_t handle) {
  DccPISnapshotHandleCompare cmp;
  return static_cast<snapControl_t*>(findControl(&handle, &cmp));
}

// Builds the control first, then under the mutex checks the volume, adds the control and calls the
// plug-in. If that call fails the control is removed again, and *handleOut is written only on
// success.
int DccPISnapshot::initializeSnapshot(qlnSnapVolumeList_t* volumes, const snapOptions_t* options,
                                      uint32_t* handleOut) {
  if (volumes == nullptr || options == nullptr || handleOut == nullptr) return RC_INVALID_PARM;
  if (!ready()) return RC_SNAP_OUT_OF_SEQUENCE;
  snapControl_t* c = newControl();
  if (c == nullptr) return RC_NO_MEMORY;
  int rc = PrepareForSnapshot(c, volumes, options);
  if (rc != 0) {
    CleanSnapControl(c);
    return rc;
  }
  lock();
  DccPISnapshotVolNameCompare byName;
  const qsChar* name = sourceName(c);
  auto* old = static_cast<snapControl_t*>(findControl(name, &byName));
  if (old != nullptr) {
    // A volume can have one live snapshot. Only a terminated control of the same source name is
    // replaced, after a pause with the mutex held; otherwise the new control is released and the
    // answer is -1.
    if (old->state.load() != SNAP_STATE_TERMINATED) {
      TRACE(TR_SNAPSHOT, "initializeSnapshot(): '%s' has a live snapshot.\n", narrow(name).c_str());
      CleanSnapControl(c);
      return unlockReturn(-1);
    }
    host::sleepMs(kSnapReplaceWaitMs);
    removeControl(name, &byName);
  }
  rc = addControl(c);
  if (rc != 0) {
    CleanSnapControl(c);
    return unlockReturn(rc);
  }
  auto init = reinterpret_cast<qlnInitializeSnapshotFn>(slot(SNAP_SLOT_INITIALIZE));
  uint32_t handle = 0;
  // A missing slot counts as plug-in code 8, which maps to RC_SNAP_DRIVER_NOT_READY, as in the
  // other calls here. The plug-in gets pass 0 and set handle 0; initializeSnapshotSet uses passes
  // 1 and 2.
  int piRc = init != nullptr ? init(c->volumeList, c->options, 0, &handle, 0) : 8;
  rc = mapPluginRc(piRc);
  if (rc == 0) {
    c->state = SNAP_STATE_INITIALIZED;
    c->handle = handle;
    c->initialised = 1;
    snapshotType_ = c->options->snapshotType;
    *handleOut = handle;
  } else {
    removeControl(name, &byName);
  }
  return unlockReturn(rc);
}

// Initialises the listed controls in two passes, in set mode framed by an opening and a closing
// call for the set. A completed run answers the code of the last volume call, so a volume's own
// failure is in its result. If the second of three volumes fails pass 1 outside set mode, pass 2
// takes two and the answer is 0 when the last of them succeeds.
int DccPISnapshot::initializeSnapshotSet(uint32_t requestor, uint32_t* setHandle) {
  lock();
  if (!ready() || setHandle == nullptr) return unlockReturn(RC_SNAP_NO_CONTROLS);
  if (setState_ == SNAP_STATE_INITIALIZED) {
    TRACE(TR_SNAPSHOT, "initializeSnapshotSet(): SnapSet already init\n");
    return unlockReturn(0);
  }
  if (controls_->isEmpty()) {
    TRACE(TR_SNAPSHOT, "List is empty; nothing to work on! Api called out of sequence.\n");
    return unlockReturn(RC_SNAP_NO_CONTROLS);
  }
  auto initSet = reinterpret_cast<qlnInitializeSnapshotSetFn>(slot(SNAP_SLOT_INITIALIZE_SET));
  auto init = reinterpret_cast<qlnInitializeSnapshotFn>(slot(SNAP_SLOT_INITIALIZE));
  snapSetRecord_t setRecord{};
  snapOptions_t setOptions{};
  setOptions.systemProvider = requestor;
  int rc = 0;
  // Only set mode gets a set handle from the plug-in and keeps it in setHandle_, through which
  // shutdownSnapshot later stops the set.
  if (setMode_) {
    rc = mapPluginRc(withBusyRetry("qlnInitializeSnapshotSet", [&]() -> int16_t {
      return initSet != nullptr ? initSet(&setRecord, &setOptions, 0, setHandle) : 8;
    }));
    if (rc != 0) return unlockReturn(rc);
    setHandle_ = *setHandle;
  }
  for (uint32_t pass = 1; pass <= 2; ++pass) {
    int items = 0, ok = 0;
    for (DFcgListNode* n = controls_->head(); n != nullptr; n = n->next) {
      auto* c = static_cast<snapControl_t*>(n->data);
      // Pass 2 leaves out volumes that failed pass 1 and, except for NAS, reports the provider
      // before the plug-in call.
      if (pass == 2) {
        if (c->result.load() != 0 || c->state.load() != SNAP_STATE_INITIALIZED) continue;
        if (c->provider != SNAP_PROVIDER_NAS) {
          qsChar* text = nullptr;
          nlMessageW(&text, MSG_SNAP_PROVIDER_USED, sourceName(c), providerName(c->provider));
          if (text != nullptr) {
            reportInfo(DCC_PI_INFO_TEXT, 0, text);
            MEM_FREE(text);
          }
        }
      }
      ++items;
      uint32_t handle = 0;
      uint32_t current = *setHandle;
      rc = mapPluginRc(withBusyRetry("qlnInitializeSnapshot", [&]() -> int16_t {
        return init != nullptr ? init(c->volumeList, c->options, pass, &handle, current) : 8;
      }));
      if (rc == 0) {
        c->state = SNAP_STATE_INITIALIZED;
        c->handle = handle;
        c->initialised = 1;
        ++ok;
      } else {
        c->state = SNAP_STATE_NONE;
        c->handle = 0;
        c->result = rc;
        c->initialised = 0;
        TRACE(TR_SNAPSHOT, "Failed to init snap for %s; reason code is %d.\n",
              narrow(sourceName(c)).c_str(), rc);
        // In set mode one failure in pass 1 gives up the whole call; outside it, the remaining
        // volumes still get their turn.
        if (setMode_ && pass == 1) return unlockReturn(rc);
      }
    }
    TRACE(TR_SNAPSHOT, "initializeSnapshotSet(): pass %u: %d items, %d initialised.\n", pass, items, ok);
  }
  setState_ = SNAP_STATE_INITIALIZED;
  if (setMode_) {
    int endRc = mapPluginRc(withBusyRetry("qlnInitializeSnapshotSet", [&]() -> int16_t {
      return initSet != nullptr ? initSet(&setRecord, &setOptions, 1, setHandle) : 8;
    }));
    if (endRc != 0) TRACE(TR_SNAPSHOT, "initializeSnapshotSet(): set end failed, rc=%d.\n", endRc);
  }
  return unlockReturn(rc);
}

// With a handle, prestarts that volume and leaves setState_ alone. With 0, takes the volumes in
// SNAP_STATE_INITIALIZED and stops at the first failure; setState_ then stays too, so a repeated
// call skips those already prestarted and goes on with the rest.
int DccPISnapshot::preStartSnapshot(uint32_t handle, snapStartInfo_t* startInfo) {
  if (startInfo == nullptr) return RC_INVALID_PARM;
  if (!ready()) return RC_SNAP_OUT_OF_SEQUENCE;
  if (setState_ > SNAP_STATE_INITIALIZED) {
    TRACE(TR_SNAPSHOT, "SnapSet already have presnapshot command executed.\n");
    return 0;
  }
  if (controls_->isEmpty()) return RC_SNAP_NO_CONTROLS;
  auto pre = reinterpret_cast<qlnPreStartSnapshotFn>(slot(SNAP_SLOT_PRE_START));
  if (handle != 0) {
    snapControl_t* c = controlOf(handle);
    if (c == nullptr || c->state.load() != SNAP_STATE_INITIALIZED) return RC_SNAP_OUT_OF_SEQUENCE;
    int rc = mapPluginRc(pre != nullptr ? pre(handle, startInfo) : 8);
    if (rc == 0) c->state = SNAP_STATE_PRESTARTED;
    return rc;
  }
  for (DFcgListNode* n = controls_->head(); n != nullptr; n = n->next) {
    auto* c = static_cast<snapControl_t*>(n->data);
    if (c->state.load() != SNAP_STATE_INITIALIZED) {
      TRACE(TR_SNAPSHOT, "preStartSnapshot(): skipping snapshot %u in state %d.\n", c->handle,
            c->state.load());
      continue;
    }
    int rc = mapPluginRc(pre != nullptr ? pre(c->handle, startInfo) : 8);
    if (rc != 0) {
      if (rc == RC_SNAP_PRECMD_FAILED) {
        qsChar* text = nullptr;
        nlLogMessageW(&text, MSG_SNAP_PRE_CMD_FAILED, sourceName(c));
        if (text != nullptr) {
          reportInfo(DCC_PI_INFO_TEXT, 0, text);
          MEM_FREE(text);
        }
      } else {
        reportPluginFailure("preStartSnapshot", c->handle, rc);
      }
      return rc;
    }
    c->state = SNAP_STATE_PRESTARTED;
  }
  setState_ = SNAP_STATE_PRESTARTED;
  return 0;
}

// In set mode starts the set first, then the volumes that are initialised or prestarted, so
// prestarting is optional. startInfo is only checked for null: the plug-in works on a record of
// this method's own, which done frees on each return after the allocation.
int DccPISnapshot::startSnapshot(uint32_t setHandle, snapStartInfo_t* startInfo) {
  if (startInfo == nullptr) return RC_INVALID_PARM;
  if (!ready()) return RC_SNAP_OUT_OF_SEQUENCE;
  if (setState_ > SNAP_STATE_PRESTARTED) {
    TRACE(TR_SNAPSHOT, "snapshot set already started.\n");
    return 0;
  }
  if (controls_->isEmpty()) return RC_SNAP_NO_CONTROLS;
  auto start = reinterpret_cast<qlnStartSnapshotFn>(slot(SNAP_SLOT_START));
  auto* record = static_cast<snapStartInfo_t*>(MEM_CALLOC(1, sizeof(snapStartInfo_t)));
  if (record == nullptr) return RC_NO_MEMORY;
  // Cleared before each volume's call, so names written for one volume can't be taken for the next
  // one's.
  auto fresh = [record]() {
    std::memset(record, 0, sizeof(*record));
    record->version = 2;
    record->one = 1;
  };
  auto done = [record](int rc) {
    MEM_FREE(record);
    return rc;
  };
  if (setMode_) {
    fresh();
    int rc = mapPluginRc(withBusyRetry("qlnStartSnapshot", [&]() -> int16_t {
      return start != nullptr ? start(setHandle, record) : 8;
    }));
    if (rc != 0) return done(rc);
  }
  for (DFcgListNode* n = controls_->head(); n != nullptr; n = n->next) {
    auto* c = static_cast<snapControl_t*>(n->data);
    uint8_t state = c->state.load();
    if (state != SNAP_STATE_INITIALIZED && state != SNAP_STATE_PRESTARTED) {
      TRACE(TR_SNAPSHOT, "startSnapshot(): skipping snapshot %u in state %d.\n", c->handle, state);
      continue;
    }
    fresh();
    int rc = mapPluginRc(start != nullptr ? start(c->handle, record) : 8);
    if (rc != 0) {
      TRACE(TR_SNAPSHOT, "startSnapshot(): snapshot %u failed, rc=%d.\n", c->handle, rc);
      reportPluginFailure("startSnapshot", c->handle, rc);
      return done(rc);
    }
    // The thread may run before the state says started; its loop goes on for every state up to
    // SNAP_STATE_POSTSTARTED.
    rc = startSnapshotCB(c->handle, c);
    if (rc != 0) return done(rc);
    c->state = SNAP_STATE_STARTED;
    bool failed = false;
    qsChar* name1 = takeName(PI_CFIELD(record, name1), &failed);
    if (failed) {
      // The state is already started, so this forced shutdown both ends and terminates the
      // snapshot before the error is answered.
      shutdownSnapshot(c->handle, 1, 0);
      return done(RC_NO_MEMORY);
    }
    if (name1 != nullptr) {
      freeString(c->virtualVolume);
      c->virtualVolume = name1;
    }
    // Unlike virtualVolume, which takes the name from each start that gives one, these three keep
    // the first value they got.
    if (c->name2 == nullptr) c->name2 = takeName(PI_CFIELD(record, name2), &failed);
    if (c->name3 == nullptr) c->name3 = takeName(PI_CFIELD(record, name3), &failed);
    if (c->providerId == nullptr) c->providerId = takeName(PI_CFIELD(record, providerId), &failed);
  }
  setState_ = SNAP_STATE_STARTED;
  return done(0);
}

int DccPISnapshot::postStartSnapshot(uint32_t handle, snapStartInfo_t* startInfo) {
  if (startInfo == nullptr) return RC_INVALID_PARM;
  if (!ready()) return RC_SNAP_OUT_OF_SEQUENCE;
  if (setState_ > SNAP_STATE_STARTED) {
    TRACE(TR_SNAPSHOT, "SnapSet already have postsnapshot command executed.\n");
    return 0;
  }
  if (controls_->isEmpty()) return RC_SNAP_NO_CONTROLS;
  auto post = reinterpret_cast<qlnPostStartSnapshotFn>(slot(SNAP_SLOT_POST_START));
  auto noPreCmd = [](const snapControl_t* c) {
    return c->options == nullptr || c->options->preSnapshotCmd == nullptr ||
           c->options->preSnapshotCmd[0] == 0;
  };
  if (handle != 0) {
    snapControl_t* c = controlOf(handle);
    if (c == nullptr) return RC_SNAP_OUT_OF_SEQUENCE;
    // Phase 0 needs a started volume and moves it to SNAP_STATE_POSTSTARTED. Another phase may
    // come earlier and leaves the state, so a later call with phase 0 finishes the step. Without a
    // pre-snapshot command, phase is forced to 0 in the caller's record.
    if (c->state.load() != SNAP_STATE_STARTED && startInfo->phase == 0) return RC_SNAP_OUT_OF_SEQUENCE;
    if (noPreCmd(c)) startInfo->phase = 0;
    int rc = mapPluginRc(post != nullptr ? post(handle, startInfo) : 8);
    if (rc == 0 && startInfo->phase == 0) c->state = SNAP_STATE_POSTSTARTED;
    return rc;
  }
  int first = 0, last = 0;
  // Goes on after a failure, unlike the prestart and start loops, and moves failed volumes to
  // SNAP_STATE_POSTSTARTED as well. The first failure is answered: codes 0, A, B give A.
  for (DFcgListNode* n = controls_->head(); n != nullptr; n = n->next) {
    auto* c = static_cast<snapControl_t*>(n->data);
    if (c == nullptr) return RC_SNAP_OUT_OF_SEQUENCE;
    if (c->state.load() != SNAP_STATE_STARTED) {
      TRACE(TR_SNAPSHOT, "postStartSnapshot(): skipping snapshot %u in state %d.\n", c->handle,
            c->state.load());
      continue;
    }
    if (noPreCmd(c)) startInfo->phase = 0;
    last = mapPluginRc(post != nullptr ? post(c->handle, startInfo) : 8);
    if (last != 0) {
      if (last == RC_SNAP_POSTCMD_FAILED) {
        qsChar* text = nullptr;
        nlLogMessageW(&text, MSG_SNAP_POST_CMD_FAILED, sourceName(c));
        if (text != nullptr) {
          reportInfo(DCC_PI_INFO_TEXT, 0, text);
          MEM_FREE(text);
        }
      } else {
        reportPluginFailure("postStartSnapshot", c->handle, last);
      }
      if (first == 0) first = last;
    }
    c->state = SNAP_STATE_POSTSTARTED;
  }
  setState_ = SNAP_STATE_POSTSTARTED;
  return first != 0 ? first : last;
}

int DccPISnapshot::snapshotAction(uint32_t handle, uint32_t type, void* input, void* output) {
  if (!ready()) return RC_SNAP_OUT_OF_SEQUENCE;
  if (controls_->isEmpty()) return RC_SNAP_NO_CONTROLS;
  snapControl_t* c = controlOf(handle);
  if (c == nullptr || c->state.load() < SNAP_STATE_INITIALIZED || c->state.load() > SNAP_STATE_ENDED)
    return RC_SNAP_OUT_OF_SEQUENCE;
  // The plug-in gets copies of the records, so that the caller's stay its
  // own: the connect record's password reaches no further than the call.
  union {
    snapDiffIn_t diff;
    snapConnectIn_t connect;
  } piIn{};
  union {
    snapDiffOut_t diff;
    snapConnectOut_t connect;
  } piOut{};
  snapActionReq_t req{};
  req.version = 1;
  req.actionType = type;
  snapActionResult_t holder{};
  // Stays 0 for the CIFS mount point action, which hands the caller's own pointers to the plug-in.
  // The other actions need input and output of the full record size.
  size_t copyBack = 0;
  switch (type) {
    case SNAP_ACTION_BASE_SNAPSHOT:
    case SNAP_ACTION_SNAPDIFF:
      if (input == nullptr || output == nullptr) return RC_INVALID_PARM;
      std::memcpy(&piIn.diff, input, sizeof piIn.diff);
      req.input = &piIn;
      holder.output = &piOut;
      copyBack = sizeof piOut.diff;
      break;
    case SNAP_ACTION_CONNECT_FILER:
      if (input == nullptr || output == nullptr) return RC_INVALID_PARM;
      std::memcpy(&piIn.connect, input, sizeof piIn.connect);
      req.input = &piIn;
      holder.output = &piOut;
      copyBack = sizeof piOut.connect;
      break;
    case SNAP_ACTION_CIFS_MOUNT_POINT:
      req.input = input;
      holder.output = output;
      break;
    default:
      TRACE(TR_SNAPSHOT, "Invalid action type %u\n", type);
      return RC_SNAP_OUT_OF_SEQUENCE;
  }
  auto act = reinterpret_cast<qlnSnapshotActionFn>(slot(SNAP_SLOT_ACTION));
  int raw = act != nullptr ? act(handle, &req, &holder) : 8;
  int rc = raw == SNAP_PI_ACTION_WARNING ? RC_SNAP_ACTION_WARNING : raw;
  std::memset(&piIn, 0, sizeof(piIn));  // the filer's password pointer goes no further
  if (rc == 0 || rc == RC_SNAP_ACTION_WARNING) {
    if (copyBack != 0) std::memcpy(output, &piOut, copyBack);
    // Connecting a filer sets the volume back to initialised, so a snapshot can still be started
    // on it; the other actions leave it started, so that endSnapshot accepts it.
    c->state = type == SNAP_ACTION_CONNECT_FILER ? SNAP_STATE_INITIALIZED : SNAP_STATE_STARTED;
    return rc;
  }
  rc = mapPluginRc(raw);
  if (rc != 0 && rc != RC_SNAP_NO_FILE_SPACE) reportPluginFailure("snapshotAction", handle, rc);
  return rc;
}

int DccPISnapshot::endSnapshot(uint32_t handle, uint32_t failed) {
  if (!ready()) return RC_SNAP_OUT_OF_SEQUENCE;
  snapControl_t* c = controlOf(handle);
  if (c == nullptr || c->state.load() <= SNAP_STATE_INITIALIZED) return RC_SNAP_OUT_OF_SEQUENCE;
  if (c->state.load() == SNAP_STATE_ENDED) return 0;
  auto end = reinterpret_cast<qlnEndSnapshotFn>(slot(SNAP_SLOT_END));
  int rc = mapPluginRc(end != nullptr ? end(handle, failed) : 8);
  // Moves on whatever the plug-in answered, but only when no user is left; StopSnapshot takes its
  // user off before calling here.
  if (c->users == 0) c->state = SNAP_STATE_ENDED;
  return rc;
}

// The set has no control record: setState_ alone decides, and the set handle goes to the same slot
// that ends single volumes.
int DccPISnapshot::endSnapshotSet(uint32_t setHandle) {
  if (!ready() || setState_ <= SNAP_STATE_INITIALIZED) return RC_SNAP_OUT_OF_SEQUENCE;
  if (setState_ == SNAP_STATE_ENDED) return 0;
  auto end = reinterpret_cast<qlnEndSnapshotFn>(slot(SNAP_SLOT_END));
  int rc = mapPluginRc(end != nullptr ? end(setHandle, 0) : 8);
  setState_ = SNAP_STATE_ENDED;
  return rc;
}

int DccPISnapshot::cancelSnapshot(uint32_t handle) {
  if (!ready()) return RC_SNAP_OUT_OF_SEQUENCE;
  snapControl_t* c = controlOf(handle);
  if (c == nullptr || c->state.load() < SNAP_STATE_INITIALIZED || c->state.load() > SNAP_STATE_ENDED)
    return RC_SNAP_OUT_OF_SEQUENCE;
  auto cancel = reinterpret_cast<qlnCancelSnapshotFn>(slot(SNAP_SLOT_CANCEL));
  int rc = mapPluginRc(cancel != nullptr ? cancel(handle, snapshotType_) : 8);
  c->state = SNAP_STATE_ENDED;
  return rc;
}

int DccPISnapshot::terminateSnapshot(uint32_t handle) {
  if (!ready()) return RC_SNAP_OUT_OF_SEQUENCE;
  snapControl_t* c = controlOf(handle);
  if (c == nullptr || c->state.load() == SNAP_STATE_NONE) return RC_SNAP_OUT_OF_SEQUENCE;
  if (c->state.load() == SNAP_STATE_TERMINATED) return 0;
  auto term = reinterpret_cast<qlnTerminateSnapshotFn>(slot(SNAP_SLOT_TERMINATE));
  int rc = mapPluginRc(term != nullptr ? term(handle) : 8);
  // Set before the wait, because the monitoring loop watches this state to know when to stop.
  c->state = SNAP_STATE_TERMINATED;
  uint64_t deadline = host::steadyMs() + kSnapCBWaitMs;
  int polls = 0;
  // The wait is bounded: after kSnapCBWaitMs the method goes on though the thread may still run,
  // its own reference keeping the control alive. monitorSnapshot itself takes no mutex of this
  // object, so StopSnapshot can wait here while holding it.
  while (c->cbActive.load() == 1) {
    if (host::steadyMs() >= deadline) {
      TRACE(TR_SNAPSHOT, "CB thread did not return within alloted time.\n");
      break;
    }
    host::sleepMs(kSnapCBPollMs);
    TRACE(TR_SNAPSHOT, "terminateSnapshot(): waited %d seconds for the CB thread.\n", ++polls);
  }
  addCBThreads(-1);
  return rc;
}

int DccPISnapshot::terminateSnapshotSet(uint32_t setHandle) {
  if (!ready() || setState_ == SNAP_STATE_NONE) return RC_SNAP_OUT_OF_SEQUENCE;
  if (setState_ == SNAP_STATE_TERMINATED) return 0;
  auto term = reinterpret_cast<qlnTerminateSnapshotFn>(slot(SNAP_SLOT_TERMINATE));
  int rc = mapPluginRc(term != nullptr ? term(setHandle) : 8);
  setState_ = SNAP_STATE_TERMINATED;
  return rc;
}

int DccPISnapshot::getSnapshotErrorInfo(uint32_t handle, snapErrorInfo_t* info) {
  if (!ready()) return RC_SNAP_OUT_OF_SEQUENCE;
  if (info == nullptr) return RC_INVALID_PARM;
  auto get = reinterpret_cast<qlnSnapshotGetErrorInfoFn>(slot(SNAP_SLOT_ERROR_INFO));
  return mapPluginRc(get != nullptr ? get(handle, info) : 8);
}

// 0 says only that no failure is known so far: the monitoring loop resets result to 0 on each
// pass.
int DccPISnapshot::getSnapshotCBRc(uint32_t handle, int32_t* out) {
  if (out == nullptr) return RC_INVALID_PARM;
  snapControl_t* c = controlOf(handle);
  if (c == nullptr) return -1;
  *out = c->result.load();
  return 0;
}

// Copies the callback record's fields now, so prepareCallBack and the setters have to run before
// the start; later changes don't reach a running thread. Without a callback record the thread
// monitors but reports nothing.
int DccPISnapshot::startSnapshotCB(uint32_t, snapControl_t* control) {
  auto* args = static_cast<snapCBThreadArgs_t*>(MEM_CALLOC(1, sizeof(snapCBThreadArgs_t)));
  if (args == nullptr) return RC_NO_MEMORY;
  args->owner = this;
  args->statusCall = reinterpret_cast<qlnSnapshotStatusCallbackFn>(slot(SNAP_SLOT_STATUS_CALLBACK));
  args->control = control;
  if (callBack_ != nullptr) {
    args->statusFn = callBack_->statusFn;
    args->tasklet = callBack_->tasklet;
    args->sess = callBack_->sess;
  }
  // Until the thread runs, the control counts as waiting on the plug-in.
  control->cbActive = 1;
  // Taken before the thread exists, because a quick thread may drop it before the create call
  // returns.
  control->refs.fetch_add(1);
  DccAnchor* anchor = dccAnchorGet();
  auto* mgr = anchor != nullptr ? static_cast<thrdMgr*>(anchor->getData(DCC_ANCHOR_THREAD_MANAGER))
                                : nullptr;
  int rc;
  if (mgr != nullptr) {
    rc = mgr->create(mgr, snapshotCBThreadProc, args, 0, u"Snapshot CB Thread", 0);
  } else {
    uint32_t id = 0;
    psThreadParms parms{};
    parms.threadId = &id;
    parms.routine = directThreadEntry;
    parms.argument = args;
    rc = psThreadCreate(&parms);
  }
  // No thread runs, so this side takes back the flag and the reference and frees the argument
  // block.
  if (rc != 0) {
    control->cbActive = 0;
    control->refs.fetch_sub(1);
    MEM_FREE(args);
    return rc;
  }
  addCBThreads(1);
  return 0;
}

// Takes one user off, ends a started snapshot, and terminates it when no user is left or force is
// set. With 2 users and no force, the first call leaves 1 and does not terminate; the second
// reaches 0 and does.
int DccPISnapshot::StopSnapshot(uint32_t handle, int force, uint32_t failed) {
  lock();
  snapControl_t* c = controlOf(handle);
  if (c == nullptr) return unlockReturn(0);
  if (c->users > 0) --c->users;
  int endRc = 0;
  uint8_t state = c->state.load();
  if (state == SNAP_STATE_STARTED || state == SNAP_STATE_POSTSTARTED) {
    TRACE(TR_SNAPSHOT, "StopSnapshot(): ending snapshot %u.\n", handle);
    endRc = endSnapshot(handle, failed);
  }
  if (c->users == 0 || force) {
    int termRc = 0;
    state = c->state.load();
    if (state != SNAP_STATE_NONE && state != SNAP_STATE_TERMINATED) termRc = terminateSnapshot(handle);
    return unlockReturn(endRc != 0 ? endRc : termRc);
  }
  TRACE(TR_SNAPSHOT, "numInUse > 0; not stopping snapHandle %u\n", handle);
  return unlockReturn(0);
}

int DccPISnapshot::StopSnapshotSet(uint32_t setHandle) {
  lock();
  if (setHandle == 0) return unlockReturn(0);
  int endRc = 0, termRc = 0;
  if (setState_ == SNAP_STATE_STARTED || setState_ == SNAP_STATE_POSTSTARTED)
    endRc = endSnapshotSet(setHandle);
  // Tests setState_ as endSnapshotSet left it, so a started set is ended and terminated in one
  // call.
  if (setState_ != SNAP_STATE_NONE && setState_ != SNAP_STATE_TERMINATED)
    termRc = terminateSnapshotSet(setHandle);
  return unlockReturn(endRc != 0 ? endRc : termRc);
}

// Handle 0 means everything: the volumes first, then the set, and the answer is 0 whatever they
// gave. The controls stay in the list, and initializeSnapshot replaces those that are terminated.
int DccPISnapshot::shutdownSnapshot(uint32_t handle, int force, uint32_t failed) {
  if (!loaded_ || controls_ == nullptr) return 0;
  lock();
  if (controls_->isEmpty()) return unlockReturn(0);
  if (handle != 0) return unlockReturn(StopSnapshot(handle, force, failed));
  for (DFcgListNode* n = controls_->head(); n != nullptr; n = n->next) {
    auto* c = static_cast<snapControl_t*>(n->data);
    if (c->handle != 0) StopSnapshot(c->handle, force, failed);
  }
  if (setHandle_ != 0) {
    StopSnapshotSet(setHandle_);
    setHandle_ = 0;
  }
  return unlockReturn(0);
}

// The count stops at 0: -1 at a count of 0 leaves 0 instead of wrapping to 4294967295. A snapshot
// terminated before its start brings this case, having added no thread.
uint32_t DccPISnapshot::addCBThreads(int32_t delta) {
  lock();
  uint32_t now = cbThreads_.load();
  if (delta < 0 && now < static_cast<uint32_t>(-delta)) now = 0;
  else now += static_cast<uint32_t>(delta);
  cbThreads_ = now;
  unlock();
  return now;
}

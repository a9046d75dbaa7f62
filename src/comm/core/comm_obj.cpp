// The communication object's generic table, dispatch and method hooks.
#include "comm/core/comm_obj.h"

#include <atomic>
#include <cstring>

#include "comm/core/comm_stubs.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "platform/ps_thread.h"

namespace {

// Sessions on several threads load a method at once: the first to come
// registers its hooks (an exchange; no lock, as the start hook that runs
// under the dispatch lock may load the method on another thread).
struct HookEntry {
  // Empty until a load stores a hook; the exchange in commRegisterMethodHook picks the one caller
  // that runs the start hook.
  std::atomic<commHookFn> fn;
  int done;  // stays 0: a method starts once because its hook is registered once
};

// Indexed by method number, which starts at 1, hence the extra row. Column 0 holds the start hook
// and column 1 the stop hook.
HookEntry gHooks[COMM_HOOK_METHODS + 1][2];
// Definitions set through commSetMethod; a null entry makes commLoad fall back to
// commNotBuiltMethod.
const commMethodDef* gMethods[COMM_HOOK_METHODS + 1];
psMutex gDispatch;
std::atomic<bool> gDispatchMade{false};

bool knownMethod(uint16_t m) {
  return m == COMM_METHOD_TCPIP || m == COMM_METHOD_NAMEDPIPE || m == COMM_METHOD_SHM ||
         m == COMM_METHOD_INPROCESS || m == COMM_METHOD_TCPIP6;
}

// Holds the dispatch mutex for a scope. Before the mutex is made, or when locking fails, the scope
// runs unlocked, and `held_` makes the destructor release only what was really taken.
class DispatchLock {
 public:
  DispatchLock() : held_(gDispatchMade.load() && psMutexLockWait(&gDispatch) == 0) {}
  ~DispatchLock() {
    if (held_) psMutexUnlock(&gDispatch);
  }
  DispatchLock(const DispatchLock&) = delete;
  DispatchLock& operator=(const DispatchLock&) = delete;

 private:
  bool held_;
};

// Filled by position, so the order here must match the fields of commOps.
const commOps kGeneric = {
    commLoad,        commInit,          commOpen,         commRead,
    commReadAvailable, commRecvBuff,    commGetBuff,      commRetBuff,
    commWrite,       commWriteLocked,   commFlush,        commClose,
    commAbort,       commTerm,          commInitInbound,  commAcceptInbound,
    commTerminateInbound, commGetValue, commSetInfo,      commSetOptVal,
    commGetOptVal,   commStatus,
};

}  // namespace

CommObj* new_CommObj(int pool) {
  auto* obj = static_cast<CommObj*>(mpAlloc(pool, sizeof(CommObj)));
  if (obj == nullptr) return nullptr;
  // Zeroing leaves the method table empty. Until commLoad fills it, the dispatch functions below
  // return their defaults, so closing an object that was never loaded is harmless.
  std::memset(static_cast<void*>(obj), 0, sizeof *obj);
  obj->pool = pool;
  std::memset(obj->privData, 0, commPrivDataSize);
  obj->genFunc = kGeneric;
  return obj;
}

uint8_t* commGetPrivData(CommObj* obj) { return obj->privData; }

int commSetMethod(uint16_t method, const commMethodDef* def, const commMethodDef** previous) {
  if (!knownMethod(method)) return RC_UNSUPPORTED_COMM_METHOD;
  if (previous != nullptr) *previous = gMethods[method];
  // Affects later loads only: objects already loaded keep the operations copied into them.
  gMethods[method] = def;
  return RC_OK;
}

void commMethodTableInit() {
  for (auto& method : gHooks)
    for (HookEntry& h : method) {
      // An emptied slot lets the next load register its hook again, and so start the method again.
      h.fn.store(nullptr);
      h.done = 0;
    }
}

int commDispatchMutexInit() {
  if (gDispatchMade.load()) return 0;
  const int rc = psMutexInit(&gDispatch, 0, nullptr);
  // The flag is raised only after the mutex exists, since DispatchLock relies on it.
  if (rc == 0) gDispatchMade.store(true);
  return rc;
}

void commDispatchMutexTerm() {
  // The exchange lets a single caller destroy the mutex, and new scopes stop locking from here on.
  if (!gDispatchMade.exchange(false)) return;
  psMutexDestroy(&gDispatch);
  gDispatch = psMutex{};
}

int commRegisterMethodHook(uint16_t method, int entry, commHookFn fn) {
  if (method < 1 || method > COMM_HOOK_METHODS || entry < 0 || entry > 1) return 0;
  commHookFn empty = nullptr;
  // Answers 1 only to the caller that found the slot empty. Later callers get 0 and the first hook
  // stays, as it does for a method or entry out of range.
  return gHooks[method][entry].fn.compare_exchange_strong(empty, fn) ? 1 : 0;
}

void commTermAll() {
  // The null object is fine because commTerm does not use it; methods without a stop hook are
  // passed over.
  for (uint16_t m = 1; m <= COMM_HOOK_METHODS; ++m) commTerm(nullptr, m);
}

int commLoad(CommObj* obj, uint16_t method) {
  // Cleared before the checks, so a failed load leaves no operations of an earlier method behind.
  std::memset(&obj->commFunc, 0, sizeof obj->commFunc);
  if (!knownMethod(method)) return RC_UNSUPPORTED_COMM_METHOD;
  const commMethodDef* def = gMethods[method];
  if (def == nullptr) def = commNotBuiltMethod(method);
  if (def == nullptr || def->fill == nullptr) return RC_NOT_BUILT;
  def->fill(&obj->commFunc);
  obj->method = method;
  // A null stop hook leaves the slot empty, and commTerm then returns 0.
  commRegisterMethodHook(method, 1, def->stop);
  // The null test is needed because storing null in an empty slot would also count as a
  // registration. Of several threads loading a method at once, one wins the slot and runs the
  // start hook; the others return RC_OK without taking the dispatch lock.
  if (def->start != nullptr && commRegisterMethodHook(method, 0, def->start) == 1)
    return commInit(obj, method);
  return RC_OK;
}

int commInit(CommObj*, uint16_t method) {
  if (method < 1 || method > COMM_HOOK_METHODS) return 0;
  DispatchLock lock;
  HookEntry& h = gHooks[method][0];
  const commHookFn fn = h.fn.load();
  if (fn == nullptr || h.done) return 0;
  // Runs with the dispatch lock held, and its result becomes that of the commLoad which triggered
  // it. A hook that called commOpen on this thread would ask for the lock a second time.
  return fn(method);
}

int commTerm(CommObj*, uint16_t method) {
  if (method < 1 || method > COMM_HOOK_METHODS) return 0;
  DispatchLock lock;
  HookEntry& h = gHooks[method][1];
  const commHookFn fn = h.fn.load();
  if (fn == nullptr || h.done) return 0;
  return fn(method);
}

int commOpen(CommObj* obj) {
  if (obj->commFunc.commOpen == nullptr) return 0;
  // Once the mutex exists, opens of all objects run one after another, and never beside a start or
  // stop hook.
  DispatchLock lock;
  return obj->commFunc.commOpen(obj);
}

int commRead(CommObj* obj, uint8_t* buffer, uint32_t length) {
  return obj->commFunc.commRead ? obj->commFunc.commRead(obj, buffer, length) : 0;
}

int commReadAvailable(CommObj* obj, uint8_t* buffer, uint32_t length, int32_t* count) {
  // Preset so that the caller finds no stale count when the operation is missing.
  if (count != nullptr) *count = -1;
  return obj->commFunc.commReadAvailable
             ? obj->commFunc.commReadAvailable(obj, buffer, length, count)
             : -1;
}

int commRecvBuff(CommObj* obj, uint8_t** buffer) {
  return obj->commFunc.commRecvBuff ? obj->commFunc.commRecvBuff(obj, buffer) : 0;
}

uint8_t* commGetBuff(CommObj* obj) {
  return obj->commFunc.commGetBuff ? obj->commFunc.commGetBuff(obj) : nullptr;
}

int commRetBuff(CommObj* obj, uint8_t* buffer) {
  return obj->commFunc.commRetBuff ? obj->commFunc.commRetBuff(obj, buffer) : 0;
}

int commWrite(CommObj* obj, const uint8_t* buffer, uint32_t length) {
  return obj->commFunc.commWrite ? obj->commFunc.commWrite(obj, buffer, length) : 0;
}

int commWriteLocked(CommObj* obj, const uint8_t* buffer, uint32_t length) {
  return obj->commFunc.commWriteLocked ? obj->commFunc.commWriteLocked(obj, buffer, length) : 0;
}

int commFlush(CommObj* obj) { return obj->commFunc.commFlush ? obj->commFunc.commFlush(obj) : 0; }
int commClose(CommObj* obj) { return obj->commFunc.commClose ? obj->commFunc.commClose(obj) : 0; }
int commAbort(CommObj* obj) { return obj->commFunc.commAbort ? obj->commFunc.commAbort(obj) : 0; }

int commInitInbound(CommObj* obj, int arg) {
  return obj->commFunc.commInitInbound ? obj->commFunc.commInitInbound(obj, arg) : 0;
}
int commAcceptInbound(CommObj* listening, CommObj* newObj, int nonBlocking, int waitSeconds,
                      int applyOptions) {
  // The listening object's table decides, not that of the new object.
  return listening->commFunc.commAcceptInbound
             ? listening->commFunc.commAcceptInbound(listening, newObj, nonBlocking, waitSeconds,
                                                     applyOptions)
             : 0;
}
int commTerminateInbound(CommObj* obj) {
  return obj->commFunc.commTerminateInbound ? obj->commFunc.commTerminateInbound(obj) : 0;
}

int commGetValue(CommObj* obj, int kind, void* buffer) {
  return obj->commFunc.commGetValue ? obj->commFunc.commGetValue(obj, kind, buffer) : 0;
}

void commSetInfo(CommObj* obj) {
  if (obj->commFunc.commSetInfo) obj->commFunc.commSetInfo(obj);
}

int commSetOptVal(CommObj* obj, int kind, void* value) {
  // A missing operation answers 1 here and in commGetOptVal, not 0 as in most of the others, so
  // the caller can tell that no value was set or read.
  return obj->commFunc.commSetOptVal ? obj->commFunc.commSetOptVal(obj, kind, value) : 1;
}

int commGetOptVal(CommObj* obj, int kind, void* value) {
  return obj->commFunc.commGetOptVal ? obj->commFunc.commGetOptVal(obj, kind, value) : 1;
}

int commStatus(CommObj* obj) { return obj->commFunc.commStatus ? obj->commFunc.commStatus(obj) : 0; }

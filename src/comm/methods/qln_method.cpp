// The in-process channel to the embedded virtual server.
#include "comm/methods/qln_method.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "comm/core/buffer_pool.h"
#include "comm/core/comm_settings.h"
#include "comm/core/comm_stubs.h"
#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/clock.h"

namespace {

void* const kToken = FIFO_DEATH_TOKEN;
constexpr int32_t kRaisedLimit = 1 << 20;  // lets every producer in once a side has gone
constexpr uint64_t kWaitSliceMs = 5;       // real waits between readings of host::clock()

unsigned hexOf(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

enum : int { kSideServer = 0, kSideClient = 1 };
enum : int { kStateClosed = 0, kStateBroken = 1, kStateOpen = 2 };

// Waits on cv under lock until done() or host::clock() reaches deadlineMs;
// answers done().
template <typename Done>
bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t deadlineMs,
               Done done) {
  while (!done()) {
    if (host::steadyMs() >= deadlineMs) return done();
    cv.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs));
  }
  return true;
}

// One connection's record, shared by its two sides.
struct sharedSessInfo {
  std::mutex mutex;
  std::condition_variable closeCond;
  bool closeSignalled = false;
  uint16_t openCount = 0;
  fifoQueue* pool = nullptr;  // the client's free buffers
  fifoQueue* s2c = nullptr;
  fifoQueue* c2s = nullptr;
  int32_t largeBuffers = 0;
  bool abandoned = false;
  bool queued = false;    // still on an entry's inbound queue
  bool accepted = false;  // a server side took it
  int32_t shmId = 0;
  void* shmBase = nullptr;
  std::atomic<bool> closed{false};
};

// A named acceptor entry. refs: one for the list, one for each thread
// inside an accept or an open that uses the entry.
struct AcceptorEntry {
  qsChar name[COMM_VS_MODE_CHARS] = {};
  fifoQueue* inbound = nullptr;
  bool finished = false;  // under gList.mutex
  int refs = 1;           // under gList.mutex
  int inside = 0;         // accepts under way; under gList.mutex
};

struct AcceptorList {
  std::mutex mutex;
  std::condition_variable finishCond;  // an entry's acceptor finished
  bool exists = false;
  std::vector<AcceptorEntry*> entries;
};
AcceptorList gList;

std::mutex gHooksMutex;
qlnServerHooks gOwnedHooks{};
const qlnServerHooks* gHooks = nullptr;

// The channel state of a communication object.
struct QlnState {
  int side = kSideClient;
  std::atomic<int> state{kStateClosed};
  sharedSessInfo* record = nullptr;
  AcceptorEntry* entry = nullptr;  // listening objects; under gList.mutex
};

QlnState* stateOf(CommObj* obj) { return static_cast<QlnState*>(obj->scratch); }

QlnState* ensureState(CommObj* obj) {
  if (obj->scratch == nullptr) obj->scratch = new (std::nothrow) QlnState;
  return stateOf(obj);
}

void dropState(CommObj* obj) {
  delete stateOf(obj);
  obj->scratch = nullptr;
}

bool sameName(const qsChar* a, const qsChar* b) {
  for (size_t i = 0; i < COMM_VS_MODE_CHARS; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

void destroyRecord(sharedSessInfo* r) {
  fifoQDestroy(r->s2c);
  fifoQDestroy(r->c2s);
  delete r;
}

// Frees the buffers left on a queue whose pool is gone.
void freeQueuedBuffers(fifoQueue* q) {
  void* e = nullptr;
  while (q != nullptr && fifoQcount(q) > 0 && fifoQFlushing(q, &e) == RC_OK) {
    if (e != nullptr && e != kToken) memFree(e, "commqln.cpp", __LINE__);
  }
}

// Takes a record off an inbound queue, holding its mutex: false when its
// client has closed already (the record is then freed here and the lock
// released).
bool dequeued(sharedSessInfo* r, std::unique_lock<std::mutex>* lock) {
  *lock = std::unique_lock<std::mutex>(r->mutex);
  r->queued = false;
  if (r->openCount != 0) return true;
  lock->unlock();
  *lock = std::unique_lock<std::mutex>();
  destroyRecord(r);
  return false;
}

// Drops one reference of an entry; the last frees it. Records still queued
// are closed so that their clients stop waiting. Under gList.mutex.
void unrefEntryLocked(AcceptorEntry* e) {
  if (--e->refs > 0) return;
  void* item = nullptr;
  while (fifoQcount(e->inbound) > 0 && fifoQFlushing(e->inbound, &item) == RC_OK) {
    if (item == nullptr || item == kToken) continue;
    auto* r = static_cast<sharedSessInfo*>(item);
    std::unique_lock<std::mutex> lock;
    if (!dequeued(r, &lock)) continue;
    r->closed.store(true);
    fifoQchangeLimit(r->s2c, kRaisedLimit);
    fifoQpush(r->s2c, kToken, 1);
  }
  fifoQDestroy(e->inbound);
  delete e;
}

void unrefEntry(AcceptorEntry* e) {
  std::lock_guard<std::mutex> g(gList.mutex);
  unrefEntryLocked(e);
}

// The queue a side writes to and the one it reads from.
fifoQueue* outgoing(const QlnState* st) {
  return st->side == kSideClient ? st->record->c2s : st->record->s2c;
}
fifoQueue* incoming(const QlnState* st) {
  return st->side == kSideClient ? st->record->s2c : st->record->c2s;
}

// Lets producers blocked on the record's queues in (a side has gone).
void openBothQueues(sharedSessInfo* r) {
  fifoQchangeWaitTime(r->s2c, kQlnCloseWaitRaise);
  fifoQchangeWaitTime(r->c2s, kQlnCloseWaitRaise);
  fifoQchangeLimit(r->s2c, kRaisedLimit);
  fifoQchangeLimit(r->c2s, kRaisedLimit);
}

int notStarted() { return RC_COMM_GONE; }
int noRead(CommObj*, uint8_t*, uint32_t) { return -1; }
int noReadAvailable(CommObj*, uint8_t*, uint32_t, int32_t* count) {
  if (count != nullptr) *count = -1;
  return -1;
}
int noFlush(CommObj*) { return 0; }
int noValue(CommObj*, int, void*) { return 0; }
int noStatus(CommObj*) { return 0; }

void fillTable(commOps* t) {
  t->commOpen = QlnOpen;
  t->commRead = noRead;
  t->commReadAvailable = noReadAvailable;
  t->commRecvBuff = QlnRecvBuff;
  t->commGetBuff = QlnGetBuff;
  t->commRetBuff = QlnRetBuff;
  t->commWrite = QlnWrite;
  t->commFlush = noFlush;
  t->commClose = QlnClose;
  t->commAbort = QlnAbort;
  t->commInitInbound = QlnInitInbound;
  t->commAcceptInbound = QlnAcceptInbound;
  t->commTerminateInbound = QlnTerminateInbound;
  t->commGetValue = noValue;
  t->commSetOptVal = commPrivSetOpt;
  t->commGetOptVal = commPrivGetOpt;
  t->commStatus = noStatus;
}

const commMethodDef kQln = {fillTable, QlnStart, QlnStop};

}  // namespace

void qlnSetServerHooks(const qlnServerHooks* hooks) {
  std::lock_guard<std::mutex> g(gHooksMutex);
  if (hooks == nullptr) {
    gOwnedHooks = qlnServerHooks{};
    gHooks = nullptr;
    return;
  }
  svcMerge(&gOwnedHooks, *hooks);
  gHooks = &gOwnedHooks;
}

qlnServerHooks qlnServerHooksInForce() {
  std::lock_guard<std::mutex> g(gHooksMutex);
  return gOwnedHooks;
}

const commMethodDef* qlnMethodDef() { return &kQln; }

int QlnStart(uint16_t) {
  {
    std::lock_guard<std::mutex> g(gList.mutex);
    gList.exists = true;
  }
  const qlnServerHooks* hooks;
  {
    std::lock_guard<std::mutex> g(gHooksMutex);
    hooks = gHooks;
  }
  int rc;
  if (hooks != nullptr && hooks->start != nullptr) {
    rc = hooks->start() == 0 ? 0 : notStarted();
  } else {
    rc = vsStartServerNotBuilt();
  }
  if (rc != 0) {
    TRACE(TR_COMM, "QlnStart: the virtual server did not start, rc %d.\n", rc);
    QlnStop(COMM_METHOD_INPROCESS);
  }
  return rc;
}

int QlnStop(uint16_t) {
  const qlnServerHooks* hooks;
  {
    std::lock_guard<std::mutex> g(gHooksMutex);
    hooks = gHooks;
  }
  if (hooks != nullptr && hooks->stop != nullptr) hooks->stop();
  std::lock_guard<std::mutex> g(gList.mutex);
  gList.exists = false;
  for (AcceptorEntry* e : gList.entries) unrefEntryLocked(e);
  gList.entries.clear();
  return 0;
}

int QlnOpen(CommObj* obj) {
  QlnState* st = ensureState(obj);
  if (st == nullptr) return RC_NO_MEMORY;
  st->side = kSideClient;
  st->state.store(kStateOpen);
  st->record = nullptr;
  TRACE(TR_COMM, "QlnOpen: Opening com object %x.\n", hexOf(obj));
  {
    std::lock_guard<std::mutex> g(gList.mutex);
    if (!gList.exists) {
      TRACE(TR_COMM, "QlnOpen: returning because init failed.\n");
      st->state.store(kStateClosed);
      return RC_COMM_GONE;
    }
  }
  auto* r = new (std::nothrow) sharedSessInfo;
  if (r != nullptr) {
    r->s2c = fifoQCreate();
    r->c2s = fifoQCreate();
  }
  if (r == nullptr || r->s2c == nullptr || r->c2s == nullptr) {
    TRLOG(TR_COMM, "Error allocating %d bytes of memory.\n", static_cast<int>(sizeof(sharedSessInfo)));
    if (r != nullptr) destroyRecord(r);
    st->state.store(kStateClosed);
    return RC_NO_MEMORY;
  }
  r->openCount = 1;
  // Each way holds as many buffers as the pool has: a side never waits for
  // the other to take one buffer before it hands over the next.
  fifoQchangeLimit(r->s2c, static_cast<int32_t>(kQlnClientPoolBuffers));
  fifoQchangeLimit(r->c2s, static_cast<int32_t>(kQlnClientPoolBuffers));
  int rc = allocateBufferPool(obj, kQlnClientPoolBuffers);
  if (rc != 0) {
    destroyRecord(r);
    st->state.store(kStateClosed);
    return rc;
  }
  r->largeBuffers = obj->largeBuffers;
  r->pool = obj->freeBufQueue;
  r->shmId = obj->shmSegmentId;
  r->shmBase = obj->shmSegment;

  qsChar name[COMM_VS_MODE_CHARS];
  commPrivGetWide(obj, COMM_VS_MODE, COMM_VS_MODE_CHARS, name);
  AcceptorEntry* entry = nullptr;
  {
    std::lock_guard<std::mutex> g(gList.mutex);
    for (AcceptorEntry* e : gList.entries) {
      if (sameName(e->name, name)) {
        entry = e;
        ++e->refs;
        break;
      }
    }
  }
  if (entry == nullptr) {
    TRACE(TR_COMM, "QlnOpen: no acceptor of the requested name.\n");
    destroyRecord(r);
    st->state.store(kStateClosed);
    return -1;
  }
  st->record = r;
  r->queued = true;
  rc = fifoQinsert(entry->inbound, r);
  if (rc != 0) {
    st->record = nullptr;
    destroyRecord(r);
    st->state.store(kStateClosed);
  }
  unrefEntry(entry);
  return rc;
}

int QlnWrite(CommObj* obj, const uint8_t* buffer, uint32_t) {
  QlnState* st = stateOf(obj);
  if (st == nullptr || st->state.load() != kStateOpen || st->record == nullptr) {
    TRACE(TR_COMM, "QlnWrite(%x):  Protocol violation, session not open.\n", hexOf(obj));
    return RC_QLN_NOT_OPEN;
  }
  if (st->record->closed.load()) {
    st->state.store(kStateBroken);
    TRACE(TR_COMM, "QlnWrite(%x): The other side has aborted/closed the session.\n", hexOf(obj));
    return RC_COMM_GONE;
  }
  fifoQueue* q = outgoing(st);
  const bool closing = obj->closing != 0;
  if (closing) {
    TRACE(TR_COMM, "Change fifo queue size\n");
    fifoQchangeWaitTime(q, kQlnClosingWaitRaise);
  }
  const int rc = fifoQinsert(q, const_cast<uint8_t*>(buffer));
  if (closing) fifoQchangeWaitTime(q, -kQlnClosingWaitRaise);
  return rc;
}

int QlnRecvBuff(CommObj* obj, uint8_t** buffer) {
  *buffer = nullptr;
  QlnState* st = stateOf(obj);
  if (st == nullptr || st->state.load() != kStateOpen || st->record == nullptr) {
    TRACE(TR_COMM, "QlnRecvData: Protocol violation, session not open.\n");
    return RC_QLN_NOT_OPEN;
  }
  void* e = nullptr;
  const int rc = fifoQgetNextWait(incoming(st), &e);
  if (rc != 0) return rc;
  if (e == nullptr || e == kToken) {
    st->state.store(kStateBroken);
    TRACE(TR_COMM, "QlnRecvBuff: Communications abnormally terminated.\n");
    return RC_COMM_GONE;
  }
  *buffer = static_cast<uint8_t*>(e);
  if (st->side == kSideClient && obj->heldBufferSlot != nullptr) *obj->heldBufferSlot = *buffer;
  TRACE(TR_COMM, "QlnRecvBuff(%x): Now using read buffer %x.\n", hexOf(obj), hexOf(*buffer));
  return 0;
}

int QlnClose(CommObj* obj) {
  QlnState* st = stateOf(obj);
  if (st == nullptr) return 0;
  if (st->entry != nullptr) return QlnTerminateInbound(obj);  // a listening object
  sharedSessInfo* r = st->record;
  if (st->state.load() == kStateClosed || r == nullptr) {
    dropState(obj);
    return 0;
  }
  TRACE(TR_COMM, "QlnClose: Closing com object %x, sharedSessInfoP %x.\n", hexOf(obj), hexOf(r));
  st->state.store(kStateClosed);
  const bool server = st->side == kSideServer;
  st->record = nullptr;
  dropState(obj);
  r->closed.store(true);
  openBothQueues(r);

  std::unique_lock<std::mutex> lock(r->mutex);
  --r->openCount;
  TRACE(TR_COMM, "QlnClose: sessOpenCount %d.\n", static_cast<int>(r->openCount));
  fifoQueue* out = server ? r->s2c : r->c2s;
  fifoQueue* in = server ? r->c2s : r->s2c;
  if (r->openCount != 0) {
    fifoQinsertB4DT(out, kToken);
    fifoQsignalProducers(in);
    if (!server && obj->heldBufferSlot != nullptr && *obj->heldBufferSlot != nullptr) {
      fifoQpush(r->pool, *obj->heldBufferSlot, 1);
      *obj->heldBufferSlot = nullptr;
    }
    if (!(server && r->abandoned)) fifoQinsertB4DT(r->pool, kToken);
    const uint64_t deadline = host::steadyMs() + kQlnCloseWaitMs;
    if (!waitUntil(r->closeCond, lock, deadline, [r] { return r->closeSignalled; })) {
      // The other side frees the record when it closes.
      r->abandoned = true;
      TRACE(TR_COMM, "QlnClose: the other side did not close in time; it frees the session.\n");
      return 0;
    }
    lock.unlock();
    destroyRecord(r);
    return 0;
  }
  // The last side.
  if (r->queued) return 0;  // never accepted: whoever takes it off the queue frees it
  if (server && r->abandoned) {
    // The client's pool may be gone: its buffers are freed here.
    freeQueuedBuffers(r->s2c);
    freeQueuedBuffers(r->c2s);
  } else {
    FreeBuffersOnQueue(r->s2c, r->pool);
    FreeBuffersOnQueue(r->c2s, r->pool);
  }
  if (r->accepted && !r->abandoned) {
    // Signalled under the mutex: the waiting side frees the record as soon
    // as it has the mutex back, so nothing here may touch it after.
    r->closeSignalled = true;
    r->closeCond.notify_all();
    lock.unlock();
    return 0;
  }
  lock.unlock();
  destroyRecord(r);
  return 0;
}

int QlnAbort(CommObj* obj) {
  QlnState* st = stateOf(obj);
  if (st == nullptr || st->record == nullptr || st->state.load() == kStateClosed) return 0;
  sharedSessInfo* r = st->record;
  st->state.store(kStateBroken);
  r->closed.store(true);
  openBothQueues(r);
  fifoQpush(r->s2c, kToken, 1);
  fifoQpush(r->c2s, kToken, 1);
  fifoQsignalProducers(r->s2c);
  fifoQsignalProducers(r->c2s);
  std::lock_guard<std::mutex> g(r->mutex);
  if (!r->abandoned) {
    for (uint32_t i = 0; i < kQlnTokensIntoPool; ++i) fifoQinsertB4DT(r->pool, kToken);
  }
  return 0;
}

uint8_t* QlnGetBuff(CommObj* obj) {
  QlnState* st = stateOf(obj);
  if (st != nullptr && st->side == kSideServer && st->record != nullptr) {
    sharedSessInfo* r = st->record;
    {
      std::lock_guard<std::mutex> g(r->mutex);
      if (r->abandoned) return nullptr;
    }
  }
  return comGetBuff(obj);
}

int QlnRetBuff(CommObj* obj, uint8_t* buffer) {
  QlnState* st = stateOf(obj);
  if (st != nullptr && st->side == kSideServer && st->record != nullptr) {
    sharedSessInfo* r = st->record;
    std::lock_guard<std::mutex> g(r->mutex);
    if (r->abandoned) {
      memFree(buffer, "commqln.cpp", __LINE__);
      return 0;
    }
    return comRetBuff(obj, buffer);
  }
  return comRetBuff(obj, buffer);
}

int QlnInitInbound(CommObj* obj, int) {
  QlnState* st = ensureState(obj);
  if (st == nullptr) return -1;
  auto* e = new (std::nothrow) AcceptorEntry;
  if (e == nullptr || (e->inbound = fifoQCreate()) == nullptr) {
    delete e;
    return -1;
  }
  fifoQchangeLimit(e->inbound, static_cast<int32_t>(kQlnInboundBacklog));
  commPrivGetWide(obj, COMM_VS_MODE, COMM_VS_MODE_CHARS, e->name);
  e->name[COMM_VS_MODE_CHARS - 1] = 0;
  std::lock_guard<std::mutex> g(gList.mutex);
  bool taken = !gList.exists;
  for (AcceptorEntry* other : gList.entries) taken = taken || sameName(other->name, e->name);
  if (taken) {
    fifoQDestroy(e->inbound);
    delete e;
    return -1;
  }
  gList.entries.push_back(e);
  ++e->refs;  // the listening object's
  st->side = kSideServer;
  st->state.store(kStateOpen);
  st->entry = e;
  return 0;
}

int QlnAcceptInbound(CommObj* listening, CommObj* newObj, int, int, int) {
  AcceptorEntry* e = nullptr;
  {
    // The listening object's state is read under the list's lock: its end
    // (QlnTerminateInbound) lets the state go under the same lock.
    std::lock_guard<std::mutex> g(gList.mutex);
    QlnState* ls = stateOf(listening);
    if (ls != nullptr && ls->entry != nullptr) {
      e = ls->entry;
      ++e->refs;
      ++e->inside;
    }
  }
  if (e == nullptr) return RC_FINISHED;
  auto leave = [e](bool finished) {
    std::lock_guard<std::mutex> g(gList.mutex);
    if (finished) e->finished = true;
    --e->inside;
    unrefEntryLocked(e);
    gList.finishCond.notify_all();
  };
  auto finish = [&leave] { leave(true); };
  sharedSessInfo* r = nullptr;
  std::unique_lock<std::mutex> lock;
  while (r == nullptr) {
    void* item = nullptr;
    const int rc = fifoQgetNextWait(e->inbound, &item);
    if (rc != 0) {
      TRLOG(TR_COMM, "Error %d obtaining next inbound request.\n", rc);
      finish();
      return RC_FINISHED;
    }
    if (item == nullptr || item == kToken) {
      finish();
      return RC_FINISHED;
    }
    r = static_cast<sharedSessInfo*>(item);
    if (!dequeued(r, &lock)) r = nullptr;  // its client closed while it waited
  }
  QlnState* st = ensureState(newObj);
  if (st == nullptr) {
    // The client learns of it as of a server that closed at once.
    r->closed.store(true);
    fifoQpush(r->s2c, kToken, 1);
    lock.unlock();
    leave(false);
    return RC_NO_MEMORY;
  }
  r->accepted = true;
  st->side = kSideServer;
  st->record = r;
  st->state.store(kStateOpen);
  ++r->openCount;
  newObj->largeBuffers = r->largeBuffers;
  newObj->freeBufQueue = r->pool;
  newObj->poolNotOwned = 1;
  newObj->shmSegmentId = r->shmId;
  newObj->shmSegment = r->shmBase;
  lock.unlock();
  leave(false);  // after the record's mutex: the list's mutex comes first
  return 0;
}

int QlnTerminateInbound(CommObj* obj) {
  QlnState* st = stateOf(obj);
  if (st == nullptr || st->state.load() != kStateOpen) return 0;
  AcceptorEntry* e;
  {
    std::lock_guard<std::mutex> g(gList.mutex);
    e = st->entry;
    st->entry = nullptr;
  }
  if (e == nullptr) return 0;
  fifoQchangeLimit(e->inbound, kRaisedLimit);
  fifoQinsertB4DT(e->inbound, kToken);
  TRACE(TR_COMM, "QlnTerminateInbound: Waiting till Acceptor is done\n");
  std::unique_lock<std::mutex> lock(gList.mutex);
  const uint64_t deadline = host::steadyMs() + kQlnTerminateWaitMs;
  // An accept under way takes the token at once; one between two accepts
  // finds the entry gone when it comes back, and the entry lives until then.
  const bool done =
      waitUntil(gList.finishCond, lock, deadline, [e] { return e->finished || e->inside == 0; });
  TRACE(TR_COMM, "QlnTerminateInbound: Acceptor %s.\n", done ? "finished" : "did not finish in time");
  for (size_t i = 0; i < gList.entries.size(); ++i) {
    if (gList.entries[i] == e) {
      gList.entries.erase(gList.entries.begin() + static_cast<std::ptrdiff_t>(i));
      unrefEntryLocked(e);  // the list's
      break;
    }
  }
  unrefEntryLocked(e);  // the listening object's
  // Under the lock: an acceptor coming back for its next accept reads the
  // state under it, and finds none.
  st->state.store(kStateClosed);
  dropState(obj);
  lock.unlock();
  return 0;
}

int QlnSessionPool(CommObj* obj, fifoQueue** pool, int32_t* shmId, void** shmBase) {
  if (obj == nullptr || obj->method != COMM_METHOD_INPROCESS) return 0;
  QlnState* st = stateOf(obj);
  if (st == nullptr || st->record == nullptr || st->state.load() != kStateOpen) return 0;
  if (pool != nullptr) *pool = st->record->pool;
  if (shmId != nullptr) *shmId = st->record->shmId;
  if (shmBase != nullptr) *shmBase = st->record->shmBase;
  return 1;
}

int FreeBuffersOnQueue(fifoQueue* queue, fifoQueue* pool) {
  void* e = nullptr;
  while (queue != nullptr && fifoQcount(queue) > 0 && fifoQFlushing(queue, &e) == RC_OK) {
    if (e == nullptr || e == kToken) continue;
    TRACE(TR_COMM, "FreeBuffersOnQueue:returning BUFFER %x.\n", hexOf(e));
    if (pool != nullptr) {
      fifoQpush(pool, e, 1);
    } else {
      memFree(e, "commqln.cpp", __LINE__);
    }
  }
  return 0;
}

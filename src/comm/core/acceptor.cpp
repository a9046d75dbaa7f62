// The acceptor's loop over a method's inbound operations.
#include "comm/core/acceptor.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "comm/core/comm_settings.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "host/clock.h"
#include "platform/ps_thread.h"
#include "platform/thread_manager.h"

// The state behind the public operation table. new_AcceptorObj fills the plain fields before the
// acceptor is handed out, and the loop then reads them without a lock; `looping` alone changes
// later and is guarded by `mutex`.
struct AcceptorPrivate {
  CommObj* listening = nullptr;
  acceptorSessionFn sessionFn = nullptr;
  void* context = nullptr;
  int pool = -1;
  uint16_t method = 0;
  int acceptArg = 0;
  int newObjFlag = 1;
  int inboundArg = 0;
  const optStruct* options = nullptr;
  // A running loop, for delete_AcceptorObj to wait on.
  std::mutex mutex;
  std::condition_variable loopDone;
  bool looping = false;
};

namespace {

constexpr const char* kSource = "acceptor.cpp";

// The methods fillSettings accepts; another one is refused with RC_UNSUPPORTED_COMM_METHOD before
// its settings are looked at.
bool hasInbound(uint16_t method) {
  return method == COMM_METHOD_TCPIP || method == COMM_METHOD_TCPIP6 ||
         method == COMM_METHOD_INPROCESS;
}

// Settings of a listening (listening true) or a connection's object.
int fillSettings(AcceptorPrivate* p, CommObj* obj, acceptorSettings settings, bool listening) {
  if (!hasInbound(p->method)) return RC_UNSUPPORTED_COMM_METHOD;
  // An in-process connection takes its identity from the request it accepts.
  if (!listening && p->method == COMM_METHOD_INPROCESS) return 0;
  // A given record wins over the option block and replaces the whole private area, so it must hold
  // commPrivDataSize bytes.
  if (settings != nullptr) {
    std::memcpy(obj->privData, settings, commPrivDataSize);
    return 0;
  }
  // An acceptor made without options therefore needs a record for its listening object.
  if (p->options == nullptr) return RC_INVALID_PARM;
  return setCommInfo(obj, p->options, p->method, 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr);
}

}  // namespace

AcceptorObj* new_AcceptorObj(acceptorSessionFn sessionFn, void* context, uint16_t method,
                             int acceptArg, int newObjFlag, int inboundArg,
                             const optStruct* options) {
  const int pool = MP_CREATE(kAcceptorPoolKb);
  if (pool < 0) {
    TRLOG(TR_COMM, "new_AcceptorObj: Error allocating memory pool\n");
    return nullptr;
  }
  auto* a = new (std::nothrow) AcceptorObj;
  auto* p = a != nullptr ? new (std::nothrow) AcceptorPrivate : nullptr;
  CommObj* listening = p != nullptr ? new_CommObj(pool) : nullptr;
  // Each allocation above is tried only if the one before it succeeded, so this one test covers
  // all three. Deleting a null pointer does nothing, which lets the same clean-up serve each case.
  if (listening == nullptr) {
    TRLOG(TR_COMM, "new_AcceptorObj: Error: Insufficient memory to allocate comm object.\n");
    delete p;
    delete a;
    MP_DESTROY(pool);
    return nullptr;
  }
  a->acceptorInit = acceptorInit;
  a->acceptOne = acceptOne;
  a->acceptor = acceptor;
  a->acceptorTerm = acceptorTerm;
  a->acceptorGetValue = acceptorGetValue;
  a->priv = p;
  p->listening = listening;
  p->sessionFn = sessionFn;
  p->context = context;
  p->pool = pool;
  p->method = method;
  p->acceptArg = acceptArg;
  p->newObjFlag = newObjFlag;
  p->inboundArg = inboundArg;
  p->options = options;
  return a;
}

int acceptorInit(AcceptorObj* a, acceptorSettings settings) {
  AcceptorPrivate* p = a->priv;
  // Loading must come first, because commInitInbound is dispatched through the table it fills. The
  // settings go in between, so that they are in place when the method starts to listen.
  int rc = commLoad(p->listening, p->method);
  if (rc != 0) {
    TRLOG(TR_COMM, "acceptorInit: Error %d loading comm object.\n", rc);
    return rc;
  }
  rc = fillSettings(p, p->listening, settings, true);
  if (rc != 0) return rc;
  rc = commInitInbound(p->listening, p->inboundArg);
  if (rc != 0) TRLOG(TR_COMM, "acceptorInit: Error %d initializing comm object.\n", rc);
  return rc;
}

int createInboundCommObject(AcceptorObj* a, CommObj** obj, int* pool, acceptorSettings settings) {
  AcceptorPrivate* p = a->priv;
  *obj = nullptr;
  *pool = MP_CREATE(kAcceptorPoolKb);
  if (*pool < 0) {
    TRLOG(TR_COMM, "createInboundCommObject: Error allocating memory pool\n");
    return RC_NO_MEMORY;
  }
  CommObj* o = new_CommObj(*pool);
  if (o == nullptr) {
    TRLOG(TR_COMM, "createInboundCommObject: Error: Insufficient memory to allocate comm object.\n");
    // The object was to come from this pool, so destroying the pool is the whole clean-up. The
    // caller gets -1 and has no pool to destroy again.
    MP_DESTROY(*pool);
    *pool = -1;
    return RC_NO_MEMORY;
  }
  int rc = commLoad(o, p->method);
  if (rc != 0) {
    TRLOG(TR_COMM, "createInboundCommObject: Error %d loading comm object.\n", rc);
  } else {
    // Runs only after a successful load; a failure of either step ends in the common clean-up
    // below.
    rc = fillSettings(p, o, settings, false);
  }
  if (rc != 0) {
    MP_DESTROY(*pool);
    *pool = -1;
    return rc;
  }
  *obj = o;
  return 0;
}

// Uses the caller's object and wait time and starts no session; the loop below makes its own
// accept call with a wait of 0.
int acceptOne(AcceptorObj* a, CommObj* newObj, int waitSeconds, int applyOptions) {
  AcceptorPrivate* p = a->priv;
  return commAcceptInbound(p->listening, newObj, p->acceptArg, waitSeconds, applyOptions);
}

int acceptor(AcceptorObj* a, thrdMgr* mgr, acceptorSettings settings) {
  AcceptorPrivate* p = a->priv;
  {
    // Set before the first accept, so that delete_AcceptorObj waits from here on until the loop
    // has left its last use of the private state.
    std::lock_guard<std::mutex> g(p->mutex);
    p->looping = true;
  }
  uint32_t pauseMs = 0;
  int result = 0;
  for (;;) {
    CommObj* conn = nullptr;
    int connPool = -1;
    // Each pass needs a new object and pool: the previous pair was either handed to a session or
    // destroyed after a failure.
    int rc = createInboundCommObject(a, &conn, &connPool, settings);
    if (rc != 0) {
      TRACE(TR_COMM, "acceptor() exits: unable to create inbound comm object, rc = %d\n", rc);
      result = rc;
      break;
    }
    rc = commAcceptInbound(p->listening, conn, p->acceptArg, 0, 0);
    // The stop signal is no failure. The object prepared for the next connection was never handed
    // over, so the loop disposes of it here.
    if (rc == RC_FINISHED) {
      commClose(conn);
      MP_DESTROY(connPool);
      TRACE(TR_COMM, "Accept thread ending; Shutdown signaled\n");
      result = 0;
      break;
    }
    if (rc != 0) {
      // The status belongs to the listening object, not the new one. A status of 0 carries no
      // system error to report, so that case is only traced.
      const int lastError = commStatus(p->listening);
      TRACE(TR_COMM, "acceptor(): error %d on accept, errno = %d\n", rc, lastError);
      if (lastError != 0) trNlLogPrintf(__FILE__, __LINE__, TR_COMM, MSG_ACCEPT_FAILED, lastError, rc);
      commClose(conn);
      MP_DESTROY(connPool);
      // Accepts that keep failing are not retried at full speed.
      pauseMs = pauseMs == 0 ? kAcceptorRetryFirstMs
                             : (pauseMs * 2 > kAcceptorRetryMaxMs ? kAcceptorRetryMaxMs : pauseMs * 2);
      // With the limits of 10 and 1000 ms the pauses run 10, 20, 40, 80, 160, 320, 640, then 1000,
      // since 1280 exceeds the maximum.
      host::sleepMs(pauseMs);
      continue;
    }
    // One good accept ends the run of failures, so the next failure starts again at the short
    // pause.
    pauseMs = 0;
    TRACE(TR_COMM, "Incoming connection accepted\n");
    auto* info = static_cast<acceptorSessionInfo*>(
        memAlloc(sizeof(acceptorSessionInfo), kSource, __LINE__));
    // Without a record there is nothing to hand over; this connection is dropped and the loop goes
    // on.
    if (info == nullptr) {
      TRLOG(TR_COMM, "Error allocating %d bytes of memory.\n", static_cast<int>(sizeof(acceptorSessionInfo)));
      commClose(conn);
      MP_DESTROY(connPool);
      continue;
    }
    info->commObj = conn;
    info->pool = connPool;
    info->context = p->context;
    // The test flag counts in KB and the thread call gets bytes: 256 becomes 262144. An unset or
    // non-positive flag gives 0.
    const uint32_t stack =
        TF_THREADSTACKSIZE.set && TF_THREADSTACKSIZE.value > 0
            ? static_cast<uint32_t>(TF_THREADSTACKSIZE.value) * 1024
            : 0;
    if (mgr != nullptr) {
      rc = mgr->create(mgr, p->sessionFn, info, 0, u"Session Function", stack);
    } else {
      uint32_t id = 0;
      psThreadParms parms{};
      parms.threadId = &id;
      parms.routine = p->sessionFn;
      parms.argument = info;
      parms.stackSize = stack;
      rc = psThreadCreate(&parms);
    }
    // No session thread took the record, so the loop still owns it and must release connection,
    // pool and record itself.
    if (rc != 0) {
      TRLOG(TR_COMM, "Error %d starting session thread.\n", rc);
      acceptorEndSession(info);
    }
  }
  {
    // Notified under the lock: delete_AcceptorObj, woken by it, may free
    // the condition as soon as it holds the lock again.
    std::lock_guard<std::mutex> g(p->mutex);
    // Nothing of the acceptor may be touched once this block is left, which is why the result is
    // kept in a local variable.
    p->looping = false;
    p->loopDone.notify_all();
  }
  return result;
}

// Does not wait for the loop; that ends by itself when its accept returns RC_FINISHED.
int acceptorTerm(AcceptorObj* a) { return commTerminateInbound(a->priv->listening); }

int acceptorGetValue(AcceptorObj* a, int type, qsChar* text) {
  if (type != 1 && type != 2) return 0;
  return commGetValue(a->priv->listening, type, text);
}

void delete_AcceptorObj(AcceptorObj* a) {
  if (a == nullptr) return;
  AcceptorPrivate* p = a->priv;
  {
    std::unique_lock<std::mutex> lock(p->mutex);
    // Returns at once if no loop was ever started. The wait has no time limit, so a running loop
    // must have been told to stop with acceptorTerm.
    p->loopDone.wait(lock, [p] { return !p->looping; });
  }
  // Closing comes before the pool goes, because the listening object lives in that pool.
  commClose(p->listening);
  MP_DESTROY(p->pool);
  delete p;
  delete a;
}

void acceptorInProcessSettings(const qsChar* mode, uint8_t* record) {
  // A zeroed scratch object supplies the layout of the private area, so the fields other than the
  // mode start out as zero in the record.
  CommObj image{};
  commPrivSetWide(&image, COMM_VS_MODE, COMM_VS_MODE_CHARS, mode);
  std::memcpy(record, image.privData, commPrivDataSize);
}

void acceptorEndSession(acceptorSessionInfo* info) {
  if (info == nullptr) return;
  // The order matters: the object lies in the pool, and the pool's number lies in the record, so
  // each is released before what holds it.
  if (info->commObj != nullptr) commClose(info->commObj);
  if (info->pool >= 0) MP_DESTROY(info->pool);
  memFree(info, kSource, __LINE__);
}

/*
 * Runs one process-wide server on a thread of its own. vsStartServer publishes the object in
 * gServer, starts run() and waits on startCond while run() brings up the three acceptors and
 * leaves their result in gAcceptorStartRc. run() then sleeps until vsStopServer signals stopCond,
 * ends the acceptors and signals startCond a second time, after which the object may be deleted.
 * Each accepted connection passes through runConnection, which wraps a session around the work
 * function of its mode.
 */
#include "vserver/vs_frame.h"

#include <cstring>
#include <new>

#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "comm/methods/qln_method.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "platform/anchor.h"
#include "platform/ps_thread.h"
#include "platform/thread_manager.h"
#include "platform/thread_specific.h"
#include "session/core/session_services.h"
#include "vserver/vs_session.h"
#include "vserver/vs_inprocess.h"
#include "vserver/vs_stubs.h"

namespace {

constexpr size_t kModeNameChars = 64;
constexpr int kSlotPolicySet = 0;
constexpr int kSlotZrmDbHolder = 1;

VirtualServer* gServer = nullptr;
// Written by the server thread before it signals startCond and read by vsStartServer after its
// wait, so the signal hands the value over.
int gAcceptorStartRc = 0;
DccAnchorVS* gAnchor = nullptr;

// Null when the process has no anchor; startThread then falls back to plain threads.
thrdMgr* processThreadManager() {
  DccAnchor* a = dccAnchorGet();
  return a == nullptr ? nullptr : static_cast<thrdMgr*>(a->getData(DCC_ANCHOR_THREAD_MANAGER));
}

// Starts routine(arg) as a named thread: through the thread manager when
// there is one, else as a plain thread. 0 or the creation's code.
int startThread(thrdMgr* mgr, thrdStartRoutine routine, void* arg, const qsChar* name) {
  if (mgr != nullptr) return mgr->create(mgr, routine, arg, 0, name, 0);
  psThreadParms parms;
  pkThreadParmsInit(&parms);
  // Not kept: an acceptor thread records its own id in vsAcceptThread.
  uint32_t id = 0;
  parms.threadId = &id;
  parms.routine = routine;
  parms.argument = arg;
  return psThreadCreate(&parms);
}

unsigned serverThread(void* arg) {
  return static_cast<unsigned>(static_cast<VirtualServer*>(arg)->run());
}

// The block comes from memAlloc with placement new, hence the explicit destructor call and memFree
// instead of delete. The acceptor is not released here, so callers destroy it first.
void freeArgs(AcceptThreadArgs* args) {
  if (args == nullptr) return;
  if (args->modeName != nullptr) memFree(args->modeName, __FILE__, __LINE__);
  args->~AcceptThreadArgs();
  memFree(args, __FILE__, __LINE__);
}

// What every session procedure does around its mode's work.
unsigned runConnection(void* block, int (*work)(DccVirtualServerSession* s)) {
  auto* c = static_cast<vsConnection*>(block);
  // Stands as the result whenever no session reaches its work function.
  int result = RC_NO_MEMORY;
  DccVirtualServerSession* s = nullptr;
  if (c != nullptr && c->commObj != nullptr) {
    s = new (std::nothrow) DccVirtualServerSession(c->commObj);
    // The order matters: a broken session is not initialised, and one whose sessInit failed is not
    // marked opened.
    if (s == nullptr || s->isBroken() || s->sessInit() != 0 || s->sessSetOpened() != 0) {
      TRLOG(TR_SESSION, "Error: Insufficient memory\n");
      // sessClose is not called on this path, so the conversation is closed directly on the
      // communication object.
      const int rc = commClose(c->commObj);
      if (rc != 0) TRLOG(TR_SESSION, "Error %d closing session\n", rc);
    } else {
      result = work(s);
      // Also a mode that cannot serve ends the conversation cleanly.
      s->sessClose();
    }
  }
  // The session was built on the connection's object, so it goes before the connection is ended.
  delete s;
  if (c != nullptr) vsGetAcceptorPort()->endConnection(c);
  return static_cast<unsigned>(result);
}

// The manager is shared by all object-set connections and belongs to the server, so it is not
// deleted here. If the constructor could not make it, each connection gets RC_NO_MEMORY; the
// factory's own code was only traced.
int objectSetWork(DccVirtualServerSession* s) {
  VirtualServer* server = gServer;
  vsModeManager* m = server != nullptr ? server->bsetManager : nullptr;
  if (m == nullptr) return RC_NO_MEMORY;
  return m->runSession(s);
}

int perConnectionWork(DccVirtualServerSession* s, vsModeManager* (*factory)(int*)) {
  int rc = RC_NO_MEMORY;
  vsModeManager* m = factory != nullptr ? factory(&rc) : nullptr;
  // A null object never counts as success: if the factory left rc at 0, RC_NO_MEMORY is returned
  // instead.
  if (m == nullptr) return rc != 0 ? rc : RC_NO_MEMORY;
  const int result = m->runSession(s);
  delete m;
  return result;
}

int zrmWork(DccVirtualServerSession* s) {
  return perConnectionWork(s, vsGetModeFactories()->newZrmSessionManager);
}

int lanFreeWork(DccVirtualServerSession* s) {
  perConnectionWork(s, vsGetModeFactories()->newLanFreeProtocol);
  pkTSD_SetDonotSignalSelf();
  return 0;  // the LAN-free procedure always answers 0
}

int startHook() { return vsStartServer() != nullptr ? 0 : -72; }
void stopHook() { vsStopServer(); }

}  // namespace

// ---- VirtualServer ----------------------------------------------------------

VirtualServer::VirtualServer() {
  const vsModeFactories* f = vsGetModeFactories();
  int rc = 0;
  bsetManager = f->newBackupSetManager != nullptr ? f->newBackupSetManager(&rc) : nullptr;
  if (bsetManager == nullptr) TRACE(TR_SESSION, "VirtualServer: no backup-set manager, rc %d\n", rc);
  // Without an anchor the objects below are still made and held in the members; they are just not
  // published in its slots.
  gAnchor = new (std::nothrow) DccAnchorVS();
  policySet = new_PolicySetObj(nullptr);
  if (gAnchor != nullptr) gAnchor->setData(kSlotPolicySet, policySet);
  // Reset so that the trace below cannot show the backup-set factory's code.
  rc = 0;
  zrmDbHolder = f->newZrmDbHolder != nullptr ? f->newZrmDbHolder(&rc) : nullptr;
  if (zrmDbHolder == nullptr) TRACE(TR_SESSION, "VirtualServer: no database holder, rc %d\n", rc);
  if (gAnchor != nullptr) gAnchor->setData(kSlotZrmDbHolder, zrmDbHolder);
  // startCond is not set up here; vsStartServer does that, because it must be able to give up when
  // it fails.
  pkInitCondition(&stopCond);
}

// Leaves gServer alone, so whoever deletes the server must clear that pointer too.
VirtualServer::~VirtualServer() {
  delete bsetManager;
  bsetManager = nullptr;
  delete_PolicySetObj(policySet);
  policySet = nullptr;
  delete zrmDbHolder;
  zrmDbHolder = nullptr;
  delete gAnchor;
  gAnchor = nullptr;
  pkDestroyCondition(&startCond);
  pkDestroyCondition(&stopCond);
}

int VirtualServer::run() {
  thrdMgr* mgr = processThreadManager();
  AcceptThreadArgs* objectSet = nullptr;
  AcceptThreadArgs* lanFree = nullptr;
  AcceptThreadArgs* zrm = nullptr;
  const int rc = vsStartAcceptors(mgr, &objectSet, &lanFree, &zrm);
  // Must be stored before the signal, since vsStartServer reads it as soon as it wakes.
  gAcceptorStartRc = rc;
  pkSignalCondition(&startCond);
  // Nothing to end here: vsStartAcceptors has already cleaned up the acceptors it had started.
  if (rc != 0) return -72;
  pkAcquireMutexNoCount(stopCond.mutex);
  pkWaitCondition(&stopCond);
  stopCond.signalled = 0;
  pkReleaseMutexNoCount(stopCond.mutex);
  // The ids are read before vsEndAcceptors, which frees the argument blocks holding them.
  pkTSD_SetDonotSignal(objectSet->threadId.load());
  pkTSD_SetDonotSignal(lanFree->threadId.load());
  pkTSD_SetDonotSignal(zrm->threadId.load());
  vsEndAcceptors(objectSet, lanFree, zrm);
  pkTSD_SetDonotSignalSelf();
  // Last use of the object on this thread; vsStopServer deletes it once woken.
  pkSignalCondition(&startCond);
  return 0;
}

// ---- Start and stop -----------------------------------------------------------

VirtualServer* vsStartServer() {
  if (gServer != nullptr) return gServer;
  VirtualServer* server = new (std::nothrow) VirtualServer();
  if (server == nullptr) return nullptr;
  // Set before the thread starts, because objectSetWork finds the manager through gServer as soon
  // as a connection arrives. Every failure path below clears it again.
  gServer = server;
  thrdMgr* mgr = processThreadManager();
  if (pkInitCondition(&server->startCond) != 0) {
    delete server;
    gServer = nullptr;
    return nullptr;
  }
  pkAcquireMutexNoCount(server->startCond.mutex);
  const int rc = startThread(mgr, serverThread, server, u"Virtual Server");
  if (rc != 0) {
    TRLOG(TR_SESSION, "Error %d starting VirtualServer thread.\n", rc);
    // Released before the delete, because the destructor destroys startCond.
    pkReleaseMutexNoCount(server->startCond.mutex);
    delete server;
    gServer = nullptr;
    return nullptr;
  }
  pkWaitCondition(&server->startCond);
  // startCond is used again at stop, so the flag is cleared to keep the start report from passing
  // for the stop report.
  server->startCond.signalled = 0;
  pkReleaseMutexNoCount(server->startCond.mutex);
  if (gAcceptorStartRc == 0) return server;
  // The thread touches its object no more after the signal.
  delete server;
  gServer = nullptr;
  return nullptr;
}

void vsStopServer() {
  VirtualServer* server = gServer;
  if (server == nullptr) return;
  // Taken before stopCond is signalled, because run() answers on startCond and this thread must be
  // ready to wait for it.
  pkAcquireMutexNoCount(server->startCond.mutex);
  pkSignalCondition(&server->stopCond);
  pkWaitCondition(&server->startCond);
  server->startCond.signalled = 0;
  pkReleaseMutexNoCount(server->startCond.mutex);
  delete server;
  gServer = nullptr;
}

// Also 1 while vsStartServer is still waiting for the acceptors, as gServer is set first.
int vsIsServerRunning() { return gServer != nullptr ? 1 : 0; }

DccAnchorVS* vsGetAnchor() { return gAnchor; }

// ---- Acceptors -------------------------------------------------------------------

int vsStartAcceptors(thrdMgr* mgr, AcceptThreadArgs** objectSet, AcceptThreadArgs** lanFree,
                     AcceptThreadArgs** zrm) {
  *objectSet = *lanFree = *zrm = nullptr;
  int rc = vsStartAcceptor(mgr, kVsObjectSetMode, vsObjectSetModeSession, objectSet);
  if (rc != 0) {
    TRLOG(TR_SESSION, "Error %d starting object set accept thread.\n", rc);
    return rc;
  }
  // A failed start leaves nothing of its own behind, so only the acceptors started earlier need
  // cleaning up: one here, two after a snapshot-manager failure.
  rc = vsStartAcceptor(mgr, kVsLanFreeMode, vsLanFreeModeSession, lanFree);
  if (rc != 0) {
    TRLOG(TR_SESSION, "Error %d starting lanfree accept thread.\n", rc);
    vsCleanupAcceptor(*objectSet);
    *objectSet = nullptr;
    return rc;
  }
  rc = vsStartAcceptor(mgr, kVsZrmMode, vsZrmModeSession, zrm);
  if (rc != 0) {
    TRLOG(TR_SESSION, "Error %d starting pelorn virtual server accept thread.\n", rc);
    vsCleanupAcceptor(*objectSet);
    vsCleanupAcceptor(*lanFree);
    *objectSet = *lanFree = nullptr;
    return rc;
  }
  return 0;
}

int vsStartAcceptor(thrdMgr* mgr, const qsChar* modeName, vsSessionProc proc,
                    AcceptThreadArgs** out) {
  *out = nullptr;
  const vsAcceptorPort* port = vsGetAcceptorPort();
  void* mem = memAlloc(sizeof(AcceptThreadArgs), __FILE__, __LINE__);
  if (mem == nullptr) return -1;
  // Value-initialised, so threadDone begins false and vsCleanupAcceptor really waits for the
  // thread.
  auto* args = new (mem) AcceptThreadArgs{};
  args->threadMgr = mgr;
  args->modeName =
      static_cast<qsChar*>(memCalloc(kModeNameChars, sizeof(qsChar), __FILE__, __LINE__));
  if (args->modeName == nullptr) {
    freeArgs(args);
    return -1;
  }
  // Copies at most 63 characters and leaves the last element alone, so a longer name is cut;
  // termination relies on memCalloc's zeroes.
  for (size_t i = 0; i + 1 < kModeNameChars && modeName[i] != 0; ++i) args->modeName[i] = modeName[i];
  args->acceptor = port->create(proc);
  // An acceptor whose init failed is destroyed without term; once init has succeeded, term comes
  // first, as below.
  if (args->acceptor == nullptr || port->init(args->acceptor, args->modeName) != 0) {
    if (args->acceptor != nullptr) port->destroy(args->acceptor);
    freeArgs(args);
    return -1;
  }
  if (startThread(mgr, vsAcceptThread, args, u"Virtual Server QLN Acceptor") != 0) {
    port->term(args->acceptor);
    port->destroy(args->acceptor);
    freeArgs(args);
    return -1;
  }
  *out = args;
  return 0;
}

unsigned vsAcceptThread(void* arg) {
  auto* args = static_cast<AcceptThreadArgs*>(arg);
  args->threadId.store(psThreadSelf());
  vsGetAcceptorPort()->loop(args->acceptor, args->threadMgr, args->modeName);
  args->threadDone.store(true);  // args are not touched after this
  return 0;
}

// The order is fixed: term makes the loop end, the wait lets the thread finish with args, and only
// then are the acceptor and the arguments released. Blocks until the thread is done.
void vsCleanupAcceptor(AcceptThreadArgs* args) {
  if (args == nullptr) return;
  TRACE(TR_THREAD, "Cleaning up accept thread args.\n");
  const vsAcceptorPort* port = vsGetAcceptorPort();
  port->term(args->acceptor);
  // The loop ends at the stop token even when its thread starts only now.
  while (!args->threadDone.load()) psThreadYield();
  port->destroy(args->acceptor);
  freeArgs(args);
}

void vsEndAcceptors(AcceptThreadArgs* objectSet, AcceptThreadArgs* lanFree,
                    AcceptThreadArgs* zrm) {
  vsCleanupAcceptor(objectSet);
  vsCleanupAcceptor(lanFree);
  vsCleanupAcceptor(zrm);
}

// ---- Session procedures ------------------------------------------------------------

unsigned vsObjectSetModeSession(void* connection) { return runConnection(connection, objectSetWork); }
unsigned vsLanFreeModeSession(void* connection) { return runConnection(connection, lanFreeWork); }
unsigned vsZrmModeSession(void* connection) { return runConnection(connection, zrmWork); }

const qlnServerHooks* vsServerHooks() {
  // Static, so the returned pointer stays valid after the call.
  static const qlnServerHooks hooks = {startHook, stopHook};
  return &hooks;
}

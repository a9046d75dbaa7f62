// The embedded virtual server's frame: the one process-wide VirtualServer,
// the thread "Virtual Server" that owns the three acceptors (one per mode,
// each on a thread "Virtual Server QLN Acceptor"), the session procedure
// each acceptor runs for every connection, and the start and stop
// protocol.
//
//   listener name        session procedure        what answers
//   "VS_ObjectSetMode"   vsObjectSetModeSession   the backup-set manager (one)
//   "VS_LANFreeMode"     vsLanFreeModeSession     a LAN-free protocol per connection
//   "VS_ZRMMode"         vsZrmModeSession         a snapshot-manager manager per connection
//
// The in-process method's start calls vsStartServer and its stop
// vsStopServer (vsServerHooks, which client start-up registers); client
// termination calls vsStopServer too. Neither takes a lock of its own: the
// communication layer runs the method's start and stop under its dispatch
// lock. The mode objects come from the factories of vs_modes.h, the
// acceptors from the port of vs_acceptor_port.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/string/qschar.h"
#include "platform/pk_thread.h"
#include "vserver/vs_acceptor_port.h"
#include "vserver/vs_modes.h"

class DccAnchorVS;
struct PolicySetObj;
struct thrdMgr;

// One acceptor's thread arguments.
struct AcceptThreadArgs {
  thrdMgr* threadMgr;
  qsChar* modeName;  // 64 characters
  void* acceptor;
  std::atomic<uint32_t> threadId;
  // Set by the acceptor thread as the last thing it does with the
  // arguments: they may be freed only after it (also when the thread only
  // starts after its acceptor was told to end).
  std::atomic<bool> threadDone;
};

class VirtualServer {
 public:
  // Makes the backup-set manager, the anchor (published as the process's
  // virtual-server anchor), the empty policy set (anchor slot 0), the
  // snapshot-manager databases' holder (anchor slot 1) and stopCond. Mode
  // objects that cannot be made are left null.
  VirtualServer();
  // Destroys what the constructor made and clears the anchor pointer.
  ~VirtualServer();
  VirtualServer(const VirtualServer&) = delete;
  VirtualServer& operator=(const VirtualServer&) = delete;

  // The "Virtual Server" thread: starts the acceptors, signals startCond,
  // waits on stopCond, ends the acceptors, signals startCond again. 0, or
  // -72 when the acceptors could not be started.
  int run();

  pkCond startCond{};
  PolicySetObj* policySet = nullptr;
  vsModeManager* bsetManager = nullptr;
  pkCond stopCond{};
  vsModeObject* zrmDbHolder = nullptr;
};

// The server, started on first use; null when it cannot start. A second
// call while it runs answers the same server and starts nothing.
VirtualServer* vsStartServer();
// Stops and destroys the server; nothing without one.
void vsStopServer();
// 1 while a server exists, else 0.
int vsIsServerRunning();
// The virtual server's anchor (null while no server exists).
DccAnchorVS* vsGetAnchor();

// The three acceptors in the order object-set, LAN-free, snapshot-manager:
// 0 with all three, or the first failure with none left listening.
int vsStartAcceptors(thrdMgr* mgr, AcceptThreadArgs** objectSet, AcceptThreadArgs** lanFree,
                     AcceptThreadArgs** zrm);
// One acceptor listening under modeName on a thread of its own: 0, or -1
// with *args null and nothing left behind.
int vsStartAcceptor(thrdMgr* mgr, const qsChar* modeName, vsSessionProc proc,
                    AcceptThreadArgs** args);
unsigned vsAcceptThread(void* args);
// Ends one acceptor and frees its arguments (null ignored).
void vsCleanupAcceptor(AcceptThreadArgs* args);
void vsEndAcceptors(AcceptThreadArgs* objectSet, AcceptThreadArgs* lanFree, AcceptThreadArgs* zrm);

// The session procedures: one connection each (a vsConnection, owned and
// ended by the procedure). The result nobody reads: the mode's, or 102.
unsigned vsObjectSetModeSession(void* connection);
unsigned vsLanFreeModeSession(void* connection);
unsigned vsZrmModeSession(void* connection);

// vsStartServer and vsStopServer as the start and stop of the in-process
// method (comm/methods/qln_method.h, qlnSetServerHooks); client start-up registers
// them (src/client/client_modules.cpp), tests do it themselves.
struct qlnServerHooks;
const qlnServerHooks* vsServerHooks();

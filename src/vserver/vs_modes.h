// The objects that answer the client in the three modes of the embedded
// virtual server, and the factories the frame makes them with. The frame
// (vs_frame.h) owns what they make:
//   backup-set session manager  one for the process, shared by every
//                               "VS_ObjectSetMode" connection (it keeps no
//                               per-connection state)
//   snapshot-manager databases  one holder for the process
//   snapshot-manager manager    one per "VS_ZRMMode" connection
//   LAN-free protocol           one per "VS_LANFreeMode" connection
//
// The factories are a service table: client start-up registers those that
// are built (src/client/client_modules.cpp); the others refuse with
// RC_NOT_BUILT (stubs.cpp); tests install their own.
#pragma once

class DccVirtualServerSession;

// The work of one mode on one connection's session: the backup-set
// manager's vsSessionManager, the snapshot-manager manager's
// smExecuteSession, the LAN-free protocol's ExecuteProtocol. Its result is
// the connection's; the frame closes the session afterwards.
class vsModeManager {
 public:
  virtual ~vsModeManager() = default;
  virtual int runSession(DccVirtualServerSession* session) = 0;
};

// An object the frame holds for the process and destroys at stop.
class vsModeObject {
 public:
  virtual ~vsModeObject() = default;
};

// Each factory answers the new object, or null with *rc set (102 without
// memory, RC_NOT_BUILT while the mode is not built).
struct vsModeFactories {
  vsModeManager* (*newBackupSetManager)(int* rc) = nullptr;
  vsModeObject* (*newZrmDbHolder)(int* rc) = nullptr;
  vsModeManager* (*newZrmSessionManager)(int* rc) = nullptr;
  vsModeManager* (*newLanFreeProtocol)(int* rc) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("newBackupSetManager", &vsModeFactories::newBackupSetManager);
    f("newZrmDbHolder", &vsModeFactories::newZrmDbHolder);
    f("newZrmSessionManager", &vsModeFactories::newZrmSessionManager);
    f("newLanFreeProtocol", &vsModeFactories::newLanFreeProtocol);
  }
};

// Takes the table's non-null members into the registered factories; null
// puts the not-built ones back. Register while no server runs.
void vsRegisterModeFactories(const vsModeFactories* factories);
// The registered factories, and the not-built answers.
const vsModeFactories& vsRegisteredModeFactories();
const vsModeFactories& vsNotBuiltModeFactories();

// Tests: installs a table of their own in place of the registered one
// (null goes back to it). The table is the caller's and must outlive every
// server started with it; install it while no server runs.
void vsSetModeFactories(const vsModeFactories* factories);
// The factories in force: the test's table, else the registered one.
const vsModeFactories* vsGetModeFactories();

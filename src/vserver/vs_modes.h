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
// Until the issues that build them land, the built-in factories refuse
// with RC_NOT_BUILT (stubs.cpp); tests install their own.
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
  vsModeManager* (*newBackupSetManager)(int* rc);
  vsModeObject* (*newZrmDbHolder)(int* rc);
  vsModeManager* (*newZrmSessionManager)(int* rc);
  vsModeManager* (*newLanFreeProtocol)(int* rc);
};

// Installs the factories (null restores the built-in ones). The table is
// the caller's and must outlive every server started with it; install it
// while no server runs.
void vsSetModeFactories(const vsModeFactories* factories);
const vsModeFactories* vsGetModeFactories();

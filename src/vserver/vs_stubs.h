// What the virtual server calls of Parts not built yet (stubs.cpp): each
// refuses with a clear code, never success.
#pragma once

struct CommObj;
struct vsChannelBlock;

// The in-process channel's block of an accepted or opened communication
// object: 1 with *block filled, 0 for an object without one.
int vsInprocChannelBlock(CommObj* comm, vsChannelBlock* block);

class vsModeManager;
class vsModeObject;
struct vsAcceptorPort;

// The mode objects' factories while their issues are not built: null with
// RC_NOT_BUILT.
vsModeManager* vsNewBackupSetManagerNotBuilt(int* rc);
vsModeObject* vsNewZrmDbHolderNotBuilt(int* rc);
vsModeManager* vsNewZrmSessionManagerNotBuilt(int* rc);
vsModeManager* vsNewLanFreeProtocolNotBuilt(int* rc);

// The acceptor of the communication layer as the frame's port; while it is
// not built every creation fails.
const vsAcceptorPort* vsBuiltInAcceptorPort();
// Hands the start and stop to the in-process channel (nothing while it is
// not built).
void vsRegisterChannelHooks(int (*start)(), void (*stop)());

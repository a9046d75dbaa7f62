// What the virtual server calls of Parts not built yet (stubs.cpp): each
// refuses with a clear code, never success.
#pragma once

class vsModeManager;
class BsetSessionManager;
class DccVirtualServerSession;

// The mode objects' factories while their issues are not built: null with
// RC_NOT_BUILT.
vsModeManager* vsNewBackupSetManagerNotBuilt(int* rc);
vsModeManager* vsNewZrmSessionManagerNotBuilt(int* rc);
vsModeManager* vsNewLanFreeProtocolNotBuilt(int* rc);

// The backup-set mode's handlers of the queries and the no-query restore
// while they are not built: RC_NOT_BUILT, which ends the conversation.
int vsBsetObjectSetFsQuery(BsetSessionManager* manager, DccVirtualServerSession* s);
int vsBsetObjectDescQuery(BsetSessionManager* manager, DccVirtualServerSession* s);
int vsBsetObjectNoQueryRestore(BsetSessionManager* manager, DccVirtualServerSession* s);
int vsBsetObjectSetContentsQuery(BsetSessionManager* manager, DccVirtualServerSession* s);
int vsBsetObjectSetQuery(BsetSessionManager* manager, DccVirtualServerSession* s);

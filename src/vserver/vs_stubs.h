// What the virtual server calls of Parts not built yet (stubs.cpp): each
// refuses with a clear code, never success.
#pragma once

class vsModeManager;
class DccVirtualServerSession;

// The mode objects' factories while their issues are not built: null with
// RC_NOT_BUILT.
vsModeManager* vsNewBackupSetManagerNotBuilt(int* rc);
vsModeManager* vsNewZrmSessionManagerNotBuilt(int* rc);
vsModeManager* vsNewLanFreeProtocolNotBuilt(int* rc);

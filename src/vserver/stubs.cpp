// Services of neighbouring Parts that are not built yet (see vs_stubs.h).
// Each refuses: never success.
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "vserver/vs_modes.h"
#include "vserver/vs_stubs.h"

namespace {

template <typename T>
T* notBuilt(const char* what, int* rc) {
  TRACE(TR_SESSION, "%s is not part of this build\n", what);
  if (rc != nullptr) *rc = RC_NOT_BUILT;
  return nullptr;
}

}  // namespace

vsModeManager* vsNewBackupSetManagerNotBuilt(int* rc) {
  return notBuilt<vsModeManager>("The backup-set session manager", rc);
}
vsModeManager* vsNewZrmSessionManagerNotBuilt(int* rc) {
  return notBuilt<vsModeManager>("The snapshot-manager session manager", rc);
}
vsModeManager* vsNewLanFreeProtocolNotBuilt(int* rc) {
  return notBuilt<vsModeManager>("The LAN-free protocol", rc);
}

namespace {

int bsetHandlerNotBuilt(const char* what) {
  TRACE(TR_SESSION, "The backup-set %s is not part of this build\n", what);
  return RC_NOT_BUILT;
}

}  // namespace

int vsBsetObjectSetFsQuery(BsetSessionManager*, DccVirtualServerSession*) {
  return bsetHandlerNotBuilt("file-space query");
}
int vsBsetObjectDescQuery(BsetSessionManager*, DccVirtualServerSession*) {
  return bsetHandlerNotBuilt("description query");
}
int vsBsetObjectNoQueryRestore(BsetSessionManager*, DccVirtualServerSession*) {
  return bsetHandlerNotBuilt("no-query restore");
}
int vsBsetObjectSetContentsQuery(BsetSessionManager*, DccVirtualServerSession*) {
  return bsetHandlerNotBuilt("contents query");
}
int vsBsetObjectSetQuery(BsetSessionManager*, DccVirtualServerSession*) {
  return bsetHandlerNotBuilt("object-set query");
}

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

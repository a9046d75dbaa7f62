// Services of neighbouring Parts that are not built yet (see vs_stubs.h).
// Each refuses: never success.
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "vserver/vs_acceptor_port.h"
#include "vserver/vs_channel.h"
#include "vserver/vs_modes.h"
#include "vserver/vs_stubs.h"

// Until the in-process channel exists no object carries a channel block.
int vsInprocChannelBlock(CommObj*, vsChannelBlock*) { return 0; }

namespace {

template <typename T>
T* notBuilt(const char* what, int* rc) {
  TRACE(TR_SESSION, "%s is not part of this build\n", what);
  if (rc != nullptr) *rc = RC_NOT_BUILT;
  return nullptr;
}

void* noAcceptor(vsSessionProc) { return nullptr; }
int noInit(void*, const qsChar*) { return RC_NOT_BUILT; }
int noLoop(void*, thrdMgr*, const qsChar*) { return RC_NOT_BUILT; }
int noTerm(void*) { return RC_NOT_BUILT; }
void noDestroy(void*) {}
void noEnd(vsConnection*) {}
const vsAcceptorPort kNoAcceptor = {noAcceptor, noInit, noLoop, noTerm, noDestroy, noEnd};

}  // namespace

vsModeManager* vsNewBackupSetManagerNotBuilt(int* rc) {
  return notBuilt<vsModeManager>("The backup-set session manager", rc);
}
vsModeObject* vsNewZrmDbHolderNotBuilt(int* rc) {
  return notBuilt<vsModeObject>("The snapshot-manager database holder", rc);
}
vsModeManager* vsNewZrmSessionManagerNotBuilt(int* rc) {
  return notBuilt<vsModeManager>("The snapshot-manager session manager", rc);
}
vsModeManager* vsNewLanFreeProtocolNotBuilt(int* rc) {
  return notBuilt<vsModeManager>("The LAN-free protocol", rc);
}

const vsAcceptorPort* vsBuiltInAcceptorPort() { return &kNoAcceptor; }

void vsRegisterChannelHooks(int (*)(), void (*)()) {}

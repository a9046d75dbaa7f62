// The session, option and file-layer answers the system-object checks of
// the platform layer need (platform/clm_checks.h), registered by client
// start-up (client_modules.cpp); the image provider from the snapshot
// subsystem's provider query.
#include "client/client_services.h"
#include "fileio/volume/fs_state.h"
#include "options/ie_list.h"
#include "platform/clm_checks.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "snapshot/snap_backup_feature.h"

namespace {

int serverHas(Sess* sess, int capability) {
  return sess != nullptr && sessTestFuncMap(sess, capability) == 1 ? 1 : 0;
}

int proxyOn(Sess* sess) {
  return sess != nullptr && sessGetUint32(sess, sessAttrId::proxyActive) == 1 ? 1 : 0;
}

int sysObjExcluded(Sess* sess, uint32_t bit) {
  if (sess == nullptr || sess->options == nullptr) return 0;
  ieListSet* set = mxGetIEListSet(sess->options);
  if (set == nullptr) return 0;
  return mxIsSystemObjectIncluded(set->fileInExList, bit) == 0 ? 1 : 0;
}

int clusterNodeActive() { return fioIsClusterNodeActive(); }

// The provider that serves online-image work when the requested one is
// asked for: the machine's registered providers decide, not the session.
int imageProviderFor(Sess*, int requested, int* served) { return snapImageProviderFor(requested, served); }

}  // namespace

const clmServices* qsClmServices() {
  static const clmServices s = [] {
    clmServices t{};
    t.serverHas = serverHas;
    t.proxyOn = proxyOn;
    t.sysObjExcluded = sysObjExcluded;
    t.clusterNodeActive = clusterNodeActive;
    t.imageProviderFor = imageProviderFor;
    return t;
  }();
  return &s;
}

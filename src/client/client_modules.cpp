// The module start and end sequences: the locks and process-wide objects of
// the communication methods, the file-system state, the stored passwords,
// the key ring, the session table and the others.
#include "client/client_init.h"
#include "client/client_services.h"
#include "comm/comm_obj.h"
#include "comm/crypt_aes.h"
#include "comm/crypt_keyring.h"
#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/global_rc.h"
#include "common/util/mem_pool.h"
#include "common/util/stored_password.h"
#include "fileio/fs_state.h"
#include "platform/build_codes.h"
#include "options/opt_fs_services.h"
#include "session/cu_optqry.h"
#include "session/cu_policy_names.h"
#include "session/cu_psqry.h"
#include "session/sess.h"
#include "session/sess_comm_services.h"
#include "session/sess_event_services.h"

namespace {
bool gStarted = false;
}  // namespace

bool qsModulesStarted() { return gStarted; }

int qsInitModules() {
  if (gStarted) return 0;
  commMethodTableInit();
  commDispatchMutexInit();
  vsRegisterWithChannel();  // the in-process method's start runs the virtual server
  fioInitFsMutex();
  pswdMutexInit();
  // The LZW stream keeps no module-wide state here, so it has no locks.
  if (int rc = dcModuleInit(); rc != 0)
    TRACE(TR_GENERAL, "qsInitModules(): delta-compression module not started, rc=%d\n", rc);
  keyInitGlobalKeyRing();
  vrlmSelfCheck();
  sessTableInit();
  // The session's operations for the stored passwords and the server's
  // option sets (the layers below the session call them).
  sessRegisterCommServices();
  sessRegisterOptionServices();
  sessRegisterPolicyServices();
  // The event collector sends through the session.
  sessRegisterEventServices();
  // The normalised inserts name the domain, class and copy group of the
  // session's active policy set.
  cuRegisterPolicySetNames();
  // The binding compares names as the file layer's case setting says: the
  // file layer registers that with its other option services at its start
  // (a second registration here would put the others back to not built).
  if (int rc = fsStatsLockInit(); rc != 0)
    TRACE(TR_GENERAL, "qsInitModules(): file-space statistics lock not created, rc=%d\n", rc);
  gStarted = true;
  return 0;
}

void qsTermModules() {
  commTermAll();
  if (gStarted) {
    commDispatchMutexTerm();
    fioTermFsMutex();
    pswdMutexTerm();
    dcModuleTerm();
    keyTermGlobalKeyRing();
    qcrGlobalCleanUp();
    sessTableTerm();
    fsStatsLockTerm();
    nlsFreeObject();
    GlobalrC::destroy();
  }
  mpTerm();
  gStarted = false;
}

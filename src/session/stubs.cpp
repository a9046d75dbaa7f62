// Services of neighbouring modules that are not built yet (see
// session_services.h). Each answers RC_NOT_BUILT or null, never success.
#include "common/util/rc.h"
#include "session/c2c_verb_port.h"
#include "session/session_services.h"

PolicySetObj* new_PolicySetObj(optStruct*) { return nullptr; }
void delete_PolicySetObj(PolicySetObj*) {}

int cuLogEvent(int, Sess*, int) { return RC_NOT_BUILT; }
int psQueryPolicySet(PolicySetObj*, Sess*, const qsChar*) { return RC_NOT_BUILT; }

int psParsePipeName(const qsChar*, qsChar*, size_t) { return RC_NOT_BUILT; }

// Client-to-client operations on an open session (built with the
// client-to-client session object).
int icEndTxnC2C(C2CVerbPort*, uint16_t, uint8_t, uint16_t) { return RC_NOT_BUILT; }

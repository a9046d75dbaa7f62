// Services of neighbouring modules that are not built yet (see
// session_services.h). Each answers RC_NOT_BUILT or null, never success.
#include "common/util/rc.h"
#include "session/session_services.h"

int cuLogEvent(int, Sess*, int) { return RC_NOT_BUILT; }

int psParsePipeName(const qsChar*, qsChar*, size_t) { return RC_NOT_BUILT; }

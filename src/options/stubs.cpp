// Services of the options library that are not built yet: each answers
// RC_NOT_BUILT so a caller never mistakes it for success.
#include "common/util/rc.h"
#include "options/opt_handlers.h"

#define OPT_NOT_BUILT(fn)                                   \
  OPT_HANDLER(fn) {                                         \
    (void)opt, (void)value, (void)name, (void)line;         \
    (void)descr, (void)recordFlag, (void)sourceByte;        \
    return RC_NOT_BUILT;                                    \
  }

// Domain options.
OPT_NOT_BUILT(optDomainCallback)
OPT_NOT_BUILT(optImgDomainCallback)
OPT_NOT_BUILT(optSnapDomainCallback)
OPT_NOT_BUILT(optNasDomainCallback)

// Dedicated option handlers.
OPT_NOT_BUILT(optSchedCmdExceptionCallback)
OPT_NOT_BUILT(optLanguageCallback)
OPT_NOT_BUILT(optLogRetentionCallback)
OPT_NOT_BUILT(optWebPortsCallback)
OPT_NOT_BUILT(optIdleWaitCallback)
OPT_NOT_BUILT(optManagedServicesCallback)
OPT_NOT_BUILT(optDomNodeCallback)
OPT_NOT_BUILT(optTraceCallback)
OPT_NOT_BUILT(optRevokeRemoteAccessCallback)
OPT_NOT_BUILT(optCommCallback)
OPT_NOT_BUILT(optMgmtClassCallback)
OPT_NOT_BUILT(optFormatCallback)
OPT_NOT_BUILT(optErrorLogNameCallback)
OPT_NOT_BUILT(optSchedCmdCallback)
OPT_NOT_BUILT(optSnapCmdCallback)
OPT_NOT_BUILT(optMemEffCallback)
OPT_NOT_BUILT(optWholeValueCallback)
OPT_NOT_BUILT(optVirtualNodeNameCallback)
OPT_NOT_BUILT(optAsNodeNameCallback)
OPT_NOT_BUILT(optNodeNameCallback)

// Language of the options file (option processing).
int optGetLanguageFromFile(char* languageOut, const char* path) {
  (void)path;
  if (languageOut) languageOut[0] = '\0';
  return RC_NOT_BUILT;
}

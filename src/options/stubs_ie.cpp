// Include-exclude statement processing and lists, until their module
// lands. Weak, so that the module's definitions replace them at link time
// while both are in the tree; each answers RC_NOT_BUILT (or no list).
#include "common/util/rc.h"
#include "options/opt_handlers.h"
#include "options/opt_services.h"

#define IE_NOT_BUILT(fn)                                    \
  __attribute__((weak)) OPT_HANDLER(fn) {                   \
    (void)opt, (void)value, (void)name, (void)line;         \
    (void)descr, (void)recordFlag, (void)sourceByte;        \
    return RC_NOT_BUILT;                                    \
  }

IE_NOT_BUILT(mxIECallBack)
IE_NOT_BUILT(mxInclExclFileCallBack)

__attribute__((weak)) ieListSet* mxNewIEListSet() { return nullptr; }
__attribute__((weak)) void mxDeleteIEListSet(ieListSet* set) { (void)set; }

// The trace-control listener at client start and end, with the options
// layer's name table for the flag names it is sent.
#include "client/client_listener.h"

#include "common/trace/trace_listener.h"
#include "options/opt_names.h"
#include "options/option_ids.h"

namespace {

int lookupOption(const char* upperName) {
  switch (optLookupNameAnyKind(upperName)) {
    case OPT_ID_TRACEFILE: return TL_NAME_TRACEFILE;
    case OPT_ID_TRACEFLAGS: return TL_NAME_TRACEFLAGS;
    case OPT_ID_TRACEMAX: return TL_NAME_TRACEMAX;
    case OPT_ID_TRACESEGSIZE: return TL_NAME_TRACESEGSIZE;
    default: return TL_NAME_OTHER;
  }
}

}  // namespace

int qsStartTraceListener(thrdMgr* manager) {
  tlSetNameLookup(lookupOption);
  return psListenForTraceNotification(manager);
}

int qsStopTraceListener() {
  if (!tlListenerRunning()) return 0;
  return shutdownTraceListenThread(nullptr, 1);
}

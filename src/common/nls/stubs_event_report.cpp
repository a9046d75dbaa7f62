// Operation statistics in the event log wait for the engines' statistics
// block and the session layer.
#include "common/nls/event_report.h"

#include "common/util/rc.h"

int psLogStatsEvent(const DccStatusBlock*, Sess*) { return RC_NOT_BUILT; }

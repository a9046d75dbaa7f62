// The event collector waits for the session layer: sending an event needs
// the session's lock and its event-log verb.
#include "common/util/event_collector.h"

#include "common/util/rc.h"

DEventCollector::DEventCollector(Sess* session) : session_(session) {}
DEventCollector::~DEventCollector() = default;

int DEventCollector::add(int, const qsChar*) { return RC_NOT_BUILT; }
int DEventCollector::add(int, const qsChar*, const qsChar*, const qsChar*) { return RC_NOT_BUILT; }
int DEventCollector::flush(int) {
  (void)session_;
  return RC_NOT_BUILT;
}

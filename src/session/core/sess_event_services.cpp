/*
 * Two tables of function pointers give the event collector and the statistics events their access
 * to a session. The first logs through cuLogEvent and takes or frees the session lock; the second
 * tells whether event logging is on.
 */
#include "session/core/sess_event_services.h"

#include "common/nls/event_report.h"
#include "common/util/event_collector.h"
#include "options/opt_struct.h"
#include "session/core/sess.h"
#include "session/verbs/cu_event_log.h"

namespace {

// A missing second or third text of a three-text event goes as "".
int logEvent(int flags, Sess* s, int msgNum, const qsChar* t1, const qsChar* t2,
             const qsChar* t3) {
  if (t2 == nullptr && t3 == nullptr) return cuLogEvent(flags, s, msgNum, t1);
  return cuLogEvent(flags, s, msgNum, t1, t2 != nullptr ? t2 : u"", t3 != nullptr ? t3 : u"");
}

// Waits for the lock, which is recursive: each call needs its own unlockSession on the same
// thread.
void lockSession(Sess* s) { sessLock(s, GETLOCK); }
void unlockSession(Sess* s) { sessLock(s, FREELOCK); }

int eventLogging(Sess* s) {
  // A null session or one without options counts as logging off.
  return s != nullptr && s->options != nullptr && s->options->v.eventlogging == 1 ? 1 : 0;
}
// The session holds no object that names its statistics entries.
const qsChar* objectName(Sess*) { return nullptr; }

}  // namespace

const evCollectorServices* sessEventServices() {
  // Built once, on the first call, even when threads race.
  static const evCollectorServices s = [] {
    evCollectorServices t;
    t.logEvent = logEvent;
    t.lockSession = lockSession;
    t.unlockSession = unlockSession;
    return t;
  }();
  return &s;
}

const nlStatsEventServices* sessStatsEventServices() {
  static const nlStatsEventServices s = [] {
    nlStatsEventServices t;
    t.eventLogging = eventLogging;
    t.objectName = objectName;
    return t;
  }();
  return &s;
}

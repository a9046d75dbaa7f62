// The session's side of the event collector (common/util/event_collector.h):
// an event goes out through cuLogEvent under the session's lock; and of the
// operation statistics in the event log (common/nls/event_report.h): the
// session's EVENTLOGGING option. Client start-up registers both
// (src/client/client_modules.cpp); tests do it themselves.
#pragma once

struct evCollectorServices;
struct nlStatsEventServices;
const evCollectorServices* sessEventServices();
const nlStatsEventServices* sessStatsEventServices();

// The session's side of the event collector (common/util/event_collector.h):
// an event goes out through cuLogEvent under the session's lock; and of the
// operation statistics in the event log (common/nls/event_report.h): the
// session's EVENTLOGGING option. Client initialisation registers both once;
// tests do it themselves.
#pragma once

// Registers the session's services with the event collector and the
// statistics entry (idempotent).
void sessRegisterEventServices();

// The session's side of the event collector (common/util/event_collector.h):
// an event goes out through cuLogEvent under the session's lock. Client
// initialisation registers it once; tests do it themselves.
#pragma once

// Registers the session's services with the event collector (idempotent).
void sessRegisterEventServices();

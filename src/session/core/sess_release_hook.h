// What a layer above the session keeps per session and drops when the
// session goes: one hook, called by sessRelease for the last holder of a
// session just before the record is torn down (the session may no longer
// talk to its peer). Registered at start-up (src/client/client_modules.cpp);
// tests register it themselves. Null takes it back.
#pragma once

struct Sess;

using sessReleaseHookFn = void (*)(Sess* sess);
void sessSetReleaseHook(sessReleaseHookFn hook);
// The hook in force (null when none).
sessReleaseHookFn sessReleaseHookInForce();

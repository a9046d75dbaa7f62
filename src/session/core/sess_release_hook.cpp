/*
 * Holds one process-wide callback in an atomic, so start-up and release need no lock.
 */
#include "session/core/sess_release_hook.h"

#include <atomic>

namespace {
std::atomic<sessReleaseHookFn> gHook{nullptr};
}  // namespace

void sessSetReleaseHook(sessReleaseHookFn hook) { gHook.store(hook); }

sessReleaseHookFn sessReleaseHookInForce() { return gHook.load(); }

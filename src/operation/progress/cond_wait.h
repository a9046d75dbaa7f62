// A wait on a pkCond bounded by host::clock(): the waits of the status path
// (the message loop's pause, a worker's wait for an answer) are timed on
// the process's clock, so tests that swap the clock control them.
#pragma once

#include <cstdint>

struct pkCond;

// The caller holds c->mutex (NoCount). Waits until the condition's flag is
// set (then clears it and answers 0) or ms milliseconds of host::clock()
// have passed (964). The mutex is released while waiting and held again
// on return. Real waits last at most a few milliseconds each, between
// readings of the clock.
int baWaitSignal(pkCond* c, uint32_t ms);

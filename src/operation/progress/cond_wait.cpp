/*
 * Splits one bounded wait into short real waits and rereads host::steadyMs() between them; the
 * flag is tested before the limit, so a signal already set wins even with ms 0.
 */
#include "operation/progress/cond_wait.h"

#include "common/util/rc.h"
#include "host/clock.h"
#include "platform/pk_thread.h"

namespace {
constexpr uint64_t kRealSliceMs = 5;  // a real wait between two readings of the clock
}  // namespace

int baWaitSignal(pkCond* c, uint32_t ms) {
  const uint64_t start = host::steadyMs();
  while (c->signalled == 0) {
    const uint64_t waited = host::steadyMs() - start;
    if (waited >= ms) return RC_LOCK_TIMEOUT;
    const uint64_t left = ms - waited;
    pkTimedWaitCondition(c, static_cast<uint32_t>(left < kRealSliceMs ? left : kRealSliceMs));
  }
  c->signalled = 0;
  return RC_OK;
}

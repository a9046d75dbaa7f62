// Duration timers and processor-clock readings.

#include "common/util/timers.h"

#include <cmath>

#include "common/nls/dates.h"
#include "common/util/mem.h"
#include "host/clock.h"

namespace {

// Timer clock: whole seconds of wall time; processor clock: milliseconds
// of steady time, which counts from the start of the process.
int64_t nowSeconds() { return host::wallMicros() / 1'000'000; }
int64_t processMs() { return static_cast<int64_t>(host::steadyMs()); }

}  // namespace

qsDurationTimer* qsDurationTimerCreate() {
  auto* t = static_cast<qsDurationTimer*>(MEM_ALLOC(sizeof(qsDurationTimer)));
  if (t == nullptr) return nullptr;
  t->duration = 0;
  t->startTime = nowSeconds();
  t->active = 0;
  return t;
}

void qsDurationTimerDelete(qsDurationTimer* t) {
  if (t) MEM_FREE(t);
}

void qsDurationTimerStart(qsDurationTimer* t, double seconds) {
  if (t == nullptr) return;
  t->startTime = nowSeconds();
  t->duration = seconds;
  t->active = 1;
}

void qsDurationTimerStop(qsDurationTimer* t) {
  if (t) t->active = 0;
}

double qsDurationTimerElapsed(qsDurationTimer* t) {
  // The active flag is not consulted, so a stopped timer keeps counting from its last start time.
  if (t == nullptr) return 0;
  return static_cast<double>(nowSeconds() - t->startTime);
}

int qsDurationTimerPopped(qsDurationTimer* t) {
  if (t == nullptr || !t->active || t->duration <= 0) return 0;
  if (qsDurationTimerElapsed(t) < t->duration) return 0;
  // The next period runs from this call and not from the moment the time was up: a 10-second timer
  // first polled at 13 seconds pops again at 23.
  t->startTime = nowSeconds();
  return 1;
}

double qsDurationTimerRemaining(qsDurationTimer* t) {
  if (t == nullptr || !t->active) return 0;
  const double left = t->duration - qsDurationTimerElapsed(t);
  return left < 0 ? 0 : left;
}

void qsSplitSeconds(double seconds, uint32_t* hours, uint32_t* minutes, uint32_t* secs) {
  // Negative values and NaN fail the comparison and become 0, which keeps the unsigned cast
  // defined. 3725.9 gives 1 hour, 2 minutes and 5 seconds.
  const double whole = seconds > 0 ? std::floor(seconds) : 0;
  const auto total = static_cast<uint64_t>(whole);
  if (hours) *hours = static_cast<uint32_t>(total / 3600);
  if (minutes) *minutes = static_cast<uint32_t>(total % 3600 / 60);
  if (secs) *secs = static_cast<uint32_t>(total % 60);
}

void qsClockNow(qsClockTime* reading) {
  if (reading == nullptr) return;
  const int64_t ticks = processMs();
  reading->seconds = static_cast<int32_t>(ticks / 1000);
  // The milliseconds left over are scaled up, so 12,345 ms reads as 12 seconds and 345,000
  // microseconds.
  reading->microseconds = static_cast<int32_t>(ticks % 1000 * 1000);
}

double qsClockDiff(qsClockTime* end, const qsClockTime* start) {
  if (end == nullptr || start == nullptr) return 0;
  // From 86,399 to 1 the end becomes 86,401, a difference of 2 seconds. Calling again with the
  // changed end adds nothing more.
  if (end->seconds < start->seconds) end->seconds += 86400;
  // The microsecond part may be negative and the seconds make up for it: from 5.2 s to 6.1 s is
  // -100,000 + 1,000,000 = 900,000.
  return static_cast<double>(end->microseconds - start->microseconds) +
         static_cast<double>(end->seconds - start->seconds) * 1000000.0;
}

void qsClockElapsedHms(qsDate* date, qsClockTime* end, const qsClockTime* start) {
  if (date == nullptr || end == nullptr || start == nullptr) return;
  qsClockNow(end);
  const double us = qsClockDiff(end, start);
  const auto total = static_cast<uint64_t>(us > 0 ? us / 1000000.0 : 0);
  // Only the three time fields are written; the rest of date keeps what the caller had there.
  date->hour = static_cast<uint8_t>(total / 3600);
  date->min = static_cast<uint8_t>(total % 3600 / 60);
  date->sec = static_cast<uint8_t>(total % 60);
}

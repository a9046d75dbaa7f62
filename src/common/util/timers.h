// Duration timers that pop after a number of seconds and re-arm, and the
// processor-clock readings with microsecond differences used to time calls.
//
// Both read host::clock(): duration timers its wall time in whole seconds,
// the processor clock its steady time, so tests that swap it run in
// milliseconds. Timers are used by one thread at a time.
#pragma once

#include <cstdint>

struct qsDate;

struct qsDurationTimer {
  double duration;    // seconds
  int64_t startTime;  // seconds of the timer clock
  int32_t active;
};

// A processor-clock reading: milliseconds since the process started, split.
struct qsClockTime {
  int32_t seconds;
  int32_t microseconds;
};

// A new timer (started now, duration 0, inactive), or null when out of
// memory; Delete frees it (null ignored).
qsDurationTimer* qsDurationTimerCreate();
void qsDurationTimerDelete(qsDurationTimer* t);
// Starts now for the given seconds; active.
void qsDurationTimerStart(qsDurationTimer* t, double seconds);
void qsDurationTimerStop(qsDurationTimer* t);
// Seconds since the start (0 for null).
double qsDurationTimerElapsed(qsDurationTimer* t);
// 1 when active, the duration is above 0 and has elapsed; the timer then
// restarts from now. Otherwise 0.
int qsDurationTimerPopped(qsDurationTimer* t);
// Duration minus elapsed; 0 when negative, inactive or null.
double qsDurationTimerRemaining(qsDurationTimer* t);
// The whole seconds of `seconds` as hours, minutes and seconds.
void qsSplitSeconds(double seconds, uint32_t* hours, uint32_t* minutes, uint32_t* secs);

// Reads the processor clock.
void qsClockNow(qsClockTime* reading);
// Microseconds from start to end; an end whose seconds are below the
// start's has passed a day boundary: 86,400 is added to its seconds (end
// is changed).
double qsClockDiff(qsClockTime* end, const qsClockTime* start);
// Reads the clock into end, applies qsClockDiff and stores the whole
// seconds of the difference as hour, minute and second of date.
void qsClockElapsedHms(qsDate* date, qsClockTime* end, const qsClockTime* start);

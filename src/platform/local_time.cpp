/*
 * Converts a time to local form, falling back to a fixed time on failure.
 */
#include "platform/local_time.h"

#include "host/localtime.h"

std::tm* psLocalTime(int64_t t, std::tm* out) {
  if (!host::localTime(t, out)) host::localTime(kLocalTimeFallback, out);
  return out;
}

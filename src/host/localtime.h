// Conversion of a time in seconds since 1970 (UTC) to local time.
#pragma once

#include <cstdint>
#include <ctime>

namespace host {

// The local time of t in *out: true, or false (out untouched) when the
// run-time library cannot convert it. Thread-safe.
bool localTime(int64_t t, std::tm* out);

}  // namespace host

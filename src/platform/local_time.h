// Local time that never fails. Thread-safe.
#pragma once

#include <cstdint>
#include <ctime>

// The time used when a time cannot be converted: 3 January 1970, 00:00 UTC.
inline constexpr int64_t kLocalTimeFallback = 172800;

// Stores the local form of t (seconds since 1970, UTC) in *out; for a time
// the run-time cannot convert, the local form of kLocalTimeFallback.
// Returns out.
std::tm* psLocalTime(int64_t t, std::tm* out);

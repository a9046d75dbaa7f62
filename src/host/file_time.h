// Times of files between Linux and the client: a Linux time is seconds and
// nanoseconds since 1970 of either sign; the client's file time (the
// wire's) counts 100 ns since 1601-01-01 UTC in an unsigned 64-bit word;
// the host's setters take nanoseconds since 1970 in a signed 64-bit word.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>

namespace host {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeEpochSeconds = 11644473600LL;

// The file time of a Linux time (nanoseconds 0 to 999,999,999), before or
// after 1970 alike. A time before 1601 becomes 1, the earliest file time
// that is a time (0 means none to the setters); one past the word's end
// (the year 60056) becomes its last value.
uint64_t fileTimeOfUnix(int64_t seconds, int64_t nanoseconds);

// The nanoseconds since 1970 of a file time, within what the setters hold
// (1677-09-21 00:12:45 to 2262-04-11): a time outside becomes the nearest
// end.
int64_t nsOfFileTime(uint64_t fileTime);

}  // namespace host

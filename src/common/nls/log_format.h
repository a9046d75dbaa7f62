// Layout of a wrapping log (error, schedule, audit): all text, offsets from
// the file start.
//
//   0   13  "LOGHEADERREC "
//   13  12  next-write offset N, "%-12lu": where the end marker stands and
//           the next entry goes
//   25  10  maximum size in bytes, "%-10u"
//   35  ..  " " kLogHeaderProduct, 15 blanks, kLogHeaderBuildTime, "\n\n"
//   h       entries, one line each, oldest first after a wrap point
//
// At N stands the end marker line (message 11143, kLogDefaultEndMarker
// without it); the next entry overwrites it. An entry that would pass the
// maximum writes the wrap marker (message 11144, kLogDefaultWrapMarker)
// at N, fills the rest up to the maximum with blanks and "*\n", and goes on
// at h. Readers take "LOGHEADERREC %u %u" (N, maximum) and skip the rest;
// a header whose N lies outside the file is taken as pointing at its end.
//
// A log without a maximum has no header: lines only. Rewrites of a log go
// through kLogTempName in the log's directory, renamed over the log.
#pragma once

#include <cstddef>

constexpr char kLogHeaderHeadFmt[] = "LOGHEADERREC %-12lu";
constexpr size_t kLogHeaderHeadLength = 25;
constexpr char kLogHeaderTailFmt[] = "%-10u %s               %s\n\n";
constexpr char kLogHeaderScanFmt[] = "LOGHEADERREC %u %u";
constexpr char kLogHeaderScanNextFmt[] = "LOGHEADERREC %u";
// Product name and build time of the header tail: fixed, readers skip them.
constexpr char kLogHeaderProduct[] = "Ozi Quelline 6.1.5.00";
constexpr char kLogHeaderBuildTime[] = " Sat Dec 10 13:47:39 2011";
// Marker texts used when the repository has none.
constexpr char kLogDefaultWrapMarker[] = "\nContinued at beginning of file\n";
constexpr char kLogDefaultEndMarker[] = "END OF DATA";
// The temporary file of pruning and wrapping, in the log's directory.
constexpr char kLogTempName[] = "qelprune.log";

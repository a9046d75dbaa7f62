// Layout of a wrapping trace file (all text; offsets from the file start):
//
//   0   12  magic "QLN Trace   "
//   12  12  next-write offset, "%-12u" ("123456789012" until first set)
//   24  ..  "%-10u Ozi Quelline 6.1.5.00   Build date: %s\n\n" (TRACEMAX in
//           MB, build date text)
//   data start: trace data, first "BEGINNING NEW TRACE\n\n"
//
// Behind the newest data stands kTrEndOfData; the next write overwrites it.
// A write that would pass the limit writes kTrContinuedFile at the
// next-write offset and goes on at the data start. Closing writes
// kTrEndOfDataClose. Segment files ("<name>.1", ".2", ...) carry the same
// header; a segment that follows another begins with kTrContinuedFromFmt.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr char kTrMagic[] = "QLN Trace   ";
constexpr size_t kTrMagicSize = 12;
constexpr long kTrNextWriteOffset = 12;
constexpr size_t kTrNextWriteSize = 12;
constexpr char kTrNextWritePlaceholder[] = "123456789012";
constexpr long kTrBannerOffset = 24;
constexpr char kTrBannerFmt[] = "%-10u Ozi Quelline 6.1.5.00   Build date: %s\n\n";
constexpr char kTrBeginning[] = "BEGINNING NEW TRACE\n\n";
constexpr char kTrEndOfData[] = "\nEND OF DATA\n\n";
constexpr char kTrEndOfDataClose[] = "\nEND OF DATA - close\n\n";
constexpr char kTrContinuedFile[] = "\nContinued at beginning of file\n\n";
constexpr char kTrContinuedSegmentFmt[] = "\nContinued at beginning of segment %u\n\n";
constexpr char kTrContinuedFromFmt[] = "Continued from end of segment %u\n\n";
constexpr char kTrPlainHeaderFmt[] =
    "QLN Trace   Ozi Quelline 6.1.5.00  \nBuild Date: %s\nBEGINNING NEW TRACE\n\n";

// Room kept behind every write for the end marker and its slack.
constexpr size_t kTrWrapReserve = 17;
// Room checked before a thread banner is written.
constexpr size_t kTrBannerReserve = 69;
// Longest first line read when a wrapping file is resumed.
constexpr size_t kTrFirstLineMax = 256;
// TRACEMAX above this many MB without TRACESEGSIZE gives segments of it.
constexpr uint32_t kTrAutoSegmentMb = 1000;

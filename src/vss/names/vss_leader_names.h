// The two object names every VSS group leader carries on the server.
//
//   high level  "\" destination "\" TYPE "\" date "\" logical path "\" component
//   low level   "\" caption [ "\" 1|0 "\" writer name ]
//
// destination is "LOCAL", "QLN" or "UNKNOWN" (vssDestinationName); TYPE the
// backup type's short name in upper case (FULL, INCR, DIFF, OTHR, LOG,
// COPY; "UNKNOWN '<code>'" for another code); an empty logical path or
// caption is "null". The date is the backup date's stamp
// ("%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d"), except:
//   - blankDate and a type other than incremental: the stamp of an
//     all-zero date;
//   - wildcardDate and an incremental: "*".
// The writer part of the low-level name is written when a writer name is
// given (not null, not empty), with the writer-component flag.
//
// Re-entrant.
#pragma once

#include <cstdint>
#include <string>

#include "common/nls/dates.h"
#include "common/string/qschar.h"

void vssBuildGroupLeaderNames(const qsChar* logicalPath, const qsChar* componentName,
                              const qsChar* writerName, const qsChar* caption,
                              const qsDate& backupDate, uint8_t destination, int32_t backupType,
                              uint8_t blankDate, std::u16string* highLevel,
                              std::u16string* lowLevel, int32_t isWriterComponent,
                              int32_t wildcardDate);

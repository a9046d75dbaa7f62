// What a backup walk cannot enter: a directory whose name or path is too
// long for the server. The directory itself is reported by the comparison
// (its entry carries the too-long mark); every object below it is reported
// here, by name, as not backed up, so that nothing is left out unseen.
#pragma once

#include <cstdint>
#include <string>

#include "common/string/qschar.h"

struct backupSpec;
struct baRequestCtx;
struct fioDirEntry;

// Whether the entry carries the mark of a name or path too long for the
// server (the scan's 0x1000 problem code).
bool baIsTooLong(const fioDirEntry* entry);

// Reports each object below the subdirectory name (its delimiter and name)
// of the request's directory as examined (68) and failed (66) with rc,
// each counted as a failure of the request. The tree is read through
// directory descriptors and paths of any length; a symbolic link is
// reported and not followed; what the include-exclude statements exclude
// (an excluded directory with everything below it, an excluded file) is
// not reported. operationKind is the binding kind of the walk's reads. 0,
// or the status answer other than 140 (the report then stops).
int baReportTreeNotSent(baRequestCtx* ctx, backupSpec* request, const std::u16string& name,
                        int32_t operationKind, int rc);

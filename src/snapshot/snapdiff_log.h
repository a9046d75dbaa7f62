// The change log of a snapshot-difference database: a readable report of
// its changes, appended to "snapdiff.changelog" in the current directory
// when the test flag SNAPDIFFCHANGELOG is set (value 2 or more: only the
// names with characters outside 7-bit ASCII). Three steps, in this order:
// snapdiffLogOpen, the database's entire query with snapdiffLogRecord as
// callback and the context as user data, snapdiffLogClose.
//
// Thread-safety: one thread writes a context.
#pragma once

#include <cstdint>
#include <memory>

#include "common/string/qschar.h"
#include "host/file_system.h"

class SnapdiffDB;
struct snapdiffChange;

inline constexpr char SNAPDIFF_CHANGELOG_NAME[] = "snapdiff.changelog";

struct snapdiffStats {
  uint32_t dirCreates, fileCreates, dirModifies, fileModifies, dirDeletes, fileDeletes, other;
};

struct snapdiffLogCtx {
  std::unique_ptr<host::File> file;  // the open report, or null
  snapdiffStats* stats = nullptr;
  uint32_t lines = 0;                // record lines written
  uint16_t batchSize = 0;            // lines between column headers (0: one header)
  uint32_t filter = 0;               // 1: names with extended characters only
};

// Clears the statistics and the context, opens the report and writes its
// header. 0, or -1 without context or statistics, for a database without
// control data, or when the report cannot be opened or written (nothing
// more is written then).
int snapdiffLogOpen(SnapdiffDB* db, snapdiffLogCtx* ctx, snapdiffStats* stats);
// One record's line (a SnapdiffDBCallback; userData is the context).
// Always 0: the report never ends the query.
int snapdiffLogRecord(const qsChar* name, const snapdiffChange* change, void* userData);
// Writes the statistics and closes the report.
void snapdiffLogClose(snapdiffLogCtx* ctx);

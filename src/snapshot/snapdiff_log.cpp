/*
 * Writes a readable report of the changes in a snapshot-difference database. Opening puts the
 * control data into a header; the database query then calls snapdiffLogRecord for each change,
 * which formats a line and raises one counter, and closing adds the totals. All steps share the
 * context, whose file pointer is the switch: once a write fails, put drops the file and the later
 * steps do nothing. The statistics belong to the caller and must outlive the context's use.
 */
#include "snapshot/snapdiff_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/nls/dates.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "host/utf.h"
#include "snapshot/snapdiff_db.h"
#include "snapshot/snapdiff_db_format.h"

namespace {

constexpr const char* kColumns =
    "\n\n  Type Action Created             Modified            Object\n"
    "  ---- ------ ------------------- ------------------- ------\n";

// A text field of the control data, up to its terminator or its end.
std::string field(const uint8_t* ctrl, size_t at, size_t bytes) {
  const auto* p = reinterpret_cast<const char*>(ctrl + at);
  // strnlen bounds the read, so a field filled to its last byte without a terminator does not run
  // into the next one.
  return std::string(p, strnlen(p, bytes));
}

// Formats in two passes: the first measures, the second writes. An empty result or a formatting
// error gives an empty string.
std::string format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list again;
  // The measuring pass uses up args, so the second pass needs its own copy, taken beforehand.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, pattern, args);
  va_end(args);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The extra byte is the terminator, which lands on the string's own closing null.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, pattern, again);
  va_end(again);
  return out;
}

// Writes the text; a failed write closes the report (nothing more is
// written). false when it failed.
bool put(snapdiffLogCtx* ctx, const std::string& text) {
  if (ctx->file == nullptr) return false;
  size_t written = 0;
  // A short write counts as a failure too, even when write itself reports success.
  if (ctx->file->write(text.data(), text.size(), &written) == 0 && written == text.size()) return true;
  TRACE(TR_SNAPDIFFDB, "snapdiff change log: write failed, the log is closed\n");
  ctx->file->close();
  ctx->file.reset();
  return false;
}

// Each text is 11 characters, "dir" and "other" padded with blanks, so the columns line up under
// kColumns. Any object type but 1 is shown as a directory.
const char* actionText(const snapdiffChange& c) {
  const bool file = c.objectType == 1;
  switch (c.action) {
    case SNAPDIFF_CREATED: return file ? "file create" : "dir create ";
    case SNAPDIFF_MODIFIED: return file ? "file modify" : "dir modify ";
    case SNAPDIFF_DELETED: return file ? "file delete" : "dir delete ";
    default: return "other      ";
  }
}

// Splits the cases just as actionText does; an action added to one needs adding to the other, or
// lines and totals disagree.
uint32_t* counterOf(snapdiffStats* s, const snapdiffChange& c) {
  const bool file = c.objectType == 1;
  switch (c.action) {
    case SNAPDIFF_CREATED: return file ? &s->fileCreates : &s->dirCreates;
    case SNAPDIFF_MODIFIED: return file ? &s->fileModifies : &s->dirModifies;
    case SNAPDIFF_DELETED: return file ? &s->fileDeletes : &s->dirDeletes;
    default: return &s->other;
  }
}

std::string timeText(uint64_t seconds) {
  char buf[kQsDateStringMax] = "";
  time64ToString(static_cast<int64_t>(seconds), buf);
  return buf;
}

}  // namespace

int snapdiffLogOpen(SnapdiffDB* db, snapdiffLogCtx* ctx, snapdiffStats* stats) {
  // The length test covers all the reads below: the last field, the generation time, starts at
  // 1,582 and takes 7 bytes, which ends at kCtrlSize, 1,589.
  if (ctx == nullptr || stats == nullptr || db == nullptr || db->ctrlData == nullptr ||
      db->ctrlLen < sdfmt::kCtrlSize)
    return -1;
  // Done before the file is opened, so a caller sees zero counts even when the open fails.
  std::memset(stats, 0, sizeof *stats);
  *ctx = snapdiffLogCtx{};
  ctx->stats = stats;
  std::unique_ptr<host::File> file;
  // Append mode keeps earlier reports in the file; the permissions give access to the owner alone.
  if (host::fileSystem().open(SNAPDIFF_CHANGELOG_NAME, host::kOpenWrite | host::kOpenCreate | host::kOpenAppend,
                              0600, &file) != 0) {
    TRACE(TR_SNAPDIFFDB, "snapdiffLogOpen(): cannot open '%s'\n", SNAPDIFF_CHANGELOG_NAME);
    return -1;
  }
  ctx->file = std::move(file);
  const uint8_t* ctrl = db->ctrlData;
  qsDate generated;
  qsDateLoad(ctrl + sdfmt::kGenerated, &generated);
  char date[kQsDateTextMax] = "", time[kQsDateTextMax] = "";
  qsDateFormat(&generated, date, time);
  ctx->batchSize = db->batchSize;
  const bool extendedOnly = TF_SNAPDIFFCHANGELOG.value >= 2;
  ctx->filter = extendedOnly ? 1 : 0;
  qsChar wideName[8960] = {};
  db->dbGetFileName(wideName);
  const std::string header = format(
      "\n\n-----------------------------------------------------------\n"
      "Snapdiff Database generated at %s %s\n"
      "   db file           '%s'\n"
      "   filter            '%s'\n"
      "   volume            %s\n"
      "   mount point       %s\n"
      "   base snapshot     %s\n"
      "   diff snapshot     %s\n"
      "   batch Size        %d\n\n",
      date, time, host::toUtf8(wideName).c_str(),
      extendedOnly ? "Files/Directories containing extended characters" : "All Files/Directories",
      field(ctrl, sdfmt::kVolume, sdfmt::kVolumeBytes).c_str(),
      field(ctrl, sdfmt::kMountPoint, sdfmt::kVolumeBytes).c_str(),
      field(ctrl, sdfmt::kBaseSnapshot, sdfmt::kSnapshotNameBytes).c_str(),
      field(ctrl, sdfmt::kDiffSnapshot, sdfmt::kSnapshotNameBytes).c_str(), static_cast<int>(ctx->batchSize));
  // On failure put has already closed the file, so the context needs no snapdiffLogClose.
  if (!put(ctx, header + "   * - File/Directory contains non-7 Bit Ascii Characters \n\n")) return -1;
  return 0;
}

int snapdiffLogRecord(const qsChar* name, const snapdiffChange* change, void* userData) {
  auto* ctx = static_cast<snapdiffLogCtx*>(userData);
  // Returns 0 here as well: a lost report or an unnamed record must not stop the database walk.
  if (name == nullptr || name[0] == 0 || change == nullptr || ctx == nullptr || ctx->file == nullptr) return 0;
  const bool extended = (change->flags & sdfmt::kFlagExtendedChars) != 0;
  if (ctx->filter == 1 && !extended) return 0;
  // A batch size of 0 writes the column header once, before the first line.
  const bool header = ctx->batchSize != 0 ? ctx->lines % ctx->batchSize == 0 : ctx->lines == 0;
  if (header) {
    // Pushes out the finished batch before the next one starts.
    ctx->file->sync();
    if (!put(ctx, kColumns)) return 0;
  }
  const std::string line = format("%c %s %s %s\t%s\n", extended ? '*' : ' ', actionText(*change),
                                  timeText(change->created).c_str(), timeText(change->modified).c_str(),
                                  host::toUtf8(name).c_str());
  if (!put(ctx, line)) return 0;
  // Reached only after the line was written, so records left out by the filter or lost to a failed
  // write are not counted.
  if (ctx->stats != nullptr) ++*counterOf(ctx->stats, *change);
  ++ctx->lines;
  return 0;
}

void snapdiffLogClose(snapdiffLogCtx* ctx) {
  // After a failed write the file is gone and no totals are written.
  if (ctx == nullptr || ctx->file == nullptr) return;
  const snapdiffStats s = ctx->stats != nullptr ? *ctx->stats : snapdiffStats{};
  const uint32_t total = s.fileCreates + s.dirCreates + s.fileDeletes + s.dirDeletes + s.fileModifies +
                         s.dirModifies + s.other;
  put(ctx, format("\n\nChange Statisics\n\n"
                  "    %d File Creates\n    %d Dir  Creates\n    %d File Deletes\n    %d Dir  Deletes\n"
                  "    %d File Modifies\n    %d Dir  Modifies\n    %d Other\n\n    Total Changes: %d\n\n",
                  s.fileCreates, s.dirCreates, s.fileDeletes, s.dirDeletes, s.fileModifies, s.dirModifies,
                  s.other, total));
  // The test is needed again because put resets the file when writing the totals fails.
  if (ctx->file != nullptr) {
    ctx->file->close();
    ctx->file.reset();
  }
}

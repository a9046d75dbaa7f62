// File-space statistics: the figures the client keeps for a file space
// from one backup to the next (the longest path, object counts, the
// largest directory and its name, the tree's depth, data and file sizes),
// held in an fsStats object per request and kept in the settings file
// "qlnstats.ini" of the client directory, one section
// "fileSystemStatistics.<file-space name>" per file space
// (host/profile_string.h).
//
// The request preparation creates and loads the object, the walk and the
// file layer's directory scan update it, and baFinishFsStatistics reports
// it to the server and saves it when the request ends.
//
// Concurrency: one process-wide lock serialises every read and write of
// the file between producer threads; each key is read or written under it
// by itself, so a load or a save is not atomic as a whole (another
// producer's keys may come between). The file itself is replaced whole at
// each write: a crash leaves the old or the new file. One object belongs
// to one producer thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/string/qschar.h"

struct backupSpec;
struct baRequestCtx;

// Key numbers of the statistics file.
enum : int {
  FS_STATS_MAX_PATH = 0,
  FS_STATS_BACKED_UP_OBJS = 1,
  FS_STATS_EXPIRED_OBJS = 2,
  FS_STATS_UPDATED_OBJS = 3,
  FS_STATS_TOTAL_LOCAL_FILES = 4,
  FS_STATS_TOTAL_SERVER_FILES = 5,
  FS_STATS_TOTAL_LOCAL_DIRS = 6,
  FS_STATS_TOTAL_SERVER_DIRS = 7,
  FS_STATS_MAX_DIR_DEPTH = 8,
  FS_STATS_TOTAL_BACKUP_DATA = 9,
  FS_STATS_LARGEST_FILE_SIZE = 10,
  FS_STATS_CACHE_DB_SIZE = 11,
  FS_STATS_MAX_DIR_COUNT = 12,
  FS_STATS_MAX_DIR_NAME = 13,
  FS_STATS_KEY_COUNT = 14,
};

// Value kinds: a signed 32-bit number (written "%d", read with its base
// detected: "0x" hexadecimal, a leading 0 octal, else decimal), an
// unsigned 64-bit decimal, a text; and none (nothing read).
enum : int {
  FS_STATS_KIND_I32 = 0,
  FS_STATS_KIND_U64 = 1,
  FS_STATS_KIND_TEXT = 2,
  FS_STATS_KIND_NONE = 3,
};

// The longest directory names kept (longer ones are cut).
constexpr size_t FS_STATS_NAME_MAX = 8192;

// The file's name and the prefix of its sections.
inline constexpr char16_t kFsStatsFileName[] = u"qlnstats.ini";
inline constexpr char16_t kFsStatsSectionPrefix[] = u"fileSystemStatistics.";

// A value read or to write.
struct fsStatsValue {
  int kind = FS_STATS_KIND_NONE;
  int32_t i32 = 0;
  uint64_t u64 = 0;
  std::u16string text;
};

class fsStats {
 public:
  // Sets the file-space name and the value, zeroes every figure and builds
  // the file's path: the option block's client directory when set, else
  // $QEL_DIR, else the current directory, then "qlnstats.ini".
  void fsStatsInit(const qsChar* fsName, int32_t value);
  // 0; RC_FILE_NOT_FOUND (104) when the file does not exist (the figures
  // stay 0). A file space without a section loads as zeroes with 0.
  int fsStatsLoad();
  // Writes every non-zero figure (and a non-empty maxDirName); a zero
  // figure leaves the file's value as it is. 0.
  int fsStatsSave();
  // 0 with *out; 104 when the file or the value is missing or the value is
  // not of the key's kind (out->kind none); RC_STATS_FAILED (-1) for the
  // lock or an unknown key.
  int fsStatsRead(int key, fsStatsValue* out);
  // 0, or RC_STATS_FAILED when the lock, the key or the write fails. The
  // value is taken as the key's kind.
  int fsStatsWrite(int key, const fsStatsValue& value);
  // The 64-bit value; 0 when missing or of another kind.
  uint64_t fsStatsReadU64(int key);
  // 1 when written; 0 for an empty text (nothing written) or a failure.
  int fsStatsWriteText(const qsChar* text, int key);
  // The file layer's directory tracking: the directory being left, when it
  // had the most entries so far, becomes maxDirCount/maxDirName; the count
  // restarts; a given name becomes curDirName.
  void fsStatsEnterDir(const qsChar* dirName);
  void fsStatsLeaveDir();

  const std::u16string& fsName() const { return fsName_; }
  // The file's path as the client names it.
  const std::u16string& statsPath() const { return statsPath_; }

  int32_t maxPath = 0;
  int32_t runMaxPath = 0, runDirCount = 0, runFileCount = 0;
  int32_t backedUpObjs = 0, expiredObjs = 0, updatedObjs = 0;
  int32_t totalLocalFiles = 0, totalServerFiles = 0, totalLocalDirs = 0, totalServerDirs = 0;
  int32_t maxDirDepth = 0, maxDirCount = 0;
  std::u16string maxDirName;
  int32_t curDirCount = 0;
  std::u16string curDirName;
  uint64_t totalBackupData = 0, largestFileSize = 0, cacheDBSize = 0;
  int32_t initValue = 0;  // the value given to fsStatsInit
  int32_t reserved = 0;
  int32_t fullFsMark = 0;  // the request covers the whole file space

 private:
  std::u16string fsName_;
  std::u16string statsPath_;
};

// Process-wide statistics lock (client start-up and termination). 0.
int fsStatsLockInit();
void fsStatsLockTerm();

// The request's statistics object (request->fsStatsP) for the file space
// of its fileSpecP, loaded from the file (a missing file loads as zeroes);
// it marks a whole-file-space run when the request covers the file space
// (isEntireFilespace). 0; RC_INVALID_PARM without a file space;
// RC_NO_MEMORY (102).
int fsStatsCreate(backupSpec* request);
// Frees a statistics object of fsStatsCreate; null is ignored.
void fsStatsDelete(void* stats);

// The end of a request that ended with 0 or 140 and carries a statistics
// object (request->fsStatsP): the run's longest path replaces maxPath when
// it is larger, or whenever a whole-file-space run did not fail; after a
// whole-file-space run that did not fail the local totals take the run's
// counts and the largest directory is brought up to date. The new longest
// path (update flags 2048) and the sum of the local totals (4096) go to the
// server's file-space record under the session lock when the server has
// function 38 and the file space has an id. The figures are then saved.
// Returns 0: a failure to reach the server or to save is traced, never
// the request's.
int baFinishFsStatistics(backupSpec* request, baRequestCtx* ctx);

/*
 * Keeps figures about a file space from one backup to the next in a settings file, and passes two
 * of them to the server. fsStatsCreate builds the object, loads the earlier figures and hangs it
 * on the request; baFinishFsStatistics later merges the counters of the run into them, sends what
 * changed and saves. File values go through fsStatsRead and fsStatsWrite, which take gStatsLock
 * for one key at a time and convert by the kind in kKeys. fsStatsInit has to come first, as it
 * sets the path and the section name that these two use.
 */
#include "backup/walk/fs_stats.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "backup/control/backup_spec.h"
#include "backup/control/producer.h"
#include "backup/txn/txn_list.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/file_system.h"
#include "host/profile_string.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/pk_thread.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/verbs/cu_fs_verbs.h"

namespace {

// The server function that takes the statistics of a file space.
constexpr int kFuncFsStatistics = 38;
// FSUpdEx action bits of the two figures the server keeps.
constexpr uint16_t kUpdMaxPath = 2048;
constexpr uint16_t kUpdObjectCount = 4096;

struct KeyInfo {
  const char16_t* name;
  int kind;
};
// Indexed by the FS_STATS key number, so the order must match the enum. The kind decides how a
// value is parsed and written; a new key also needs its place in fsStatsLoad and fsStatsSave,
// which list the members in the same order.
constexpr KeyInfo kKeys[FS_STATS_KEY_COUNT] = {
    {u"maxPath", FS_STATS_KIND_I32},          {u"backedUpObjs", FS_STATS_KIND_I32},
    {u"expiredObjs", FS_STATS_KIND_I32},      {u"updatedObjs", FS_STATS_KIND_I32},
    {u"totalLocalFiles", FS_STATS_KIND_I32},  {u"totalServerFiles", FS_STATS_KIND_I32},
    {u"totalLocalDirs", FS_STATS_KIND_I32},   {u"totalServerDirs", FS_STATS_KIND_I32},
    {u"maxDirDepth", FS_STATS_KIND_I32},      {u"totalBackupData", FS_STATS_KIND_U64},
    {u"largestFileSize", FS_STATS_KIND_U64},  {u"cacheDBSize", FS_STATS_KIND_U64},
    {u"maxDirCount", FS_STATS_KIND_I32},      {u"maxDirName", FS_STATS_KIND_TEXT},
};

// Not recursive: methods built on fsStatsRead or fsStatsWrite must not hold it when they call
// them.
std::mutex gStatsLock;

// Null gives an empty name; 9000 characters are cut to 8192.
std::u16string cut(const qsChar* text) {
  std::u16string s = text != nullptr ? std::u16string(text) : std::u16string();
  if (s.size() > FS_STATS_NAME_MAX) s.resize(FS_STATS_NAME_MAX);
  return s;
}

// A whole number of the text: base detected for signed 32-bit values,
// decimal for unsigned 64-bit ones. False for anything else.
bool parseI32(const std::string& t, int32_t* out) {
  if (t.empty()) return false;
  // strtoll sets errno on overflow but does not clear it, so an older error would otherwise refuse
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 0);
  // The number must fill the whole text, so "12x" is refused. The range needs its own test because
  // long long is wider: 3000000000 parses but does not fit.
  if (errno != 0 || end == t.c_str() || *end != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool parseU64(const std::string& t, uint64_t* out) {
  // strtoull would accept a sign and turn "-1" into 18446744073709551615; asking for a digit first
  // rules that out, and leading blanks as well.
  if (t.empty() || t[0] < '0' || t[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(t.c_str(), &end, 10);
  if (errno != 0 || *end != 0) return false;
  *out = v;
  return true;
}

std::string linuxPath(const std::u16string& clientPath) {
  std::string path;
  host::clientPathToLinux(clientPath, &path);
  return path;
}

}  // namespace

// A static std::mutex is ready before any call and needs no teardown, so the two functions have
// nothing to do.
int fsStatsLockInit() { return RC_OK; }
void fsStatsLockTerm() {}

void fsStats::fsStatsInit(const qsChar* fsName, int32_t value) {
  *this = fsStats();
  // Set after the whole object has been reset, which also empties both strings.
  fsName_ = fsName != nullptr ? fsName : u"";
  initValue = value;
  std::u16string dir;
  const optStruct* opt = optGetGlobalOptions();
  if (opt != nullptr && opt->optionsDir[0] != 0) {
    dir = opt->optionsDir;
  } else if (const char* env = std::getenv("QEL_DIR"); env != nullptr && *env != 0) {
    dir = host::toUtf16(env);
  } else {
    // If this fails too, dir stays empty and the path is the bare file name.
    std::string cwd;
    if (host::currentDirectory(&cwd) == 0) dir = host::toUtf16(cwd);
  }
  // A directory given as a Linux path goes on with "/", a client name with "\".
  if (!dir.empty() && dir.back() != u'\\' && dir.back() != u'/')
    dir += dir.front() == u'/' ? u'/' : u'\\';
  // "/opt/qel" gives "/opt/qel/qlnstats.ini"; a directory that already ends in a separator gets no
  // second one.
  statsPath_ = dir + kFsStatsFileName;
}

int fsStats::fsStatsRead(int key, fsStatsValue* out) {
  *out = fsStatsValue();
  if (key < 0 || key >= FS_STATS_KEY_COUNT) return RC_STATS_FAILED;
  std::lock_guard<std::mutex> lock(gStatsLock);
  std::u16string text;
  const uint32_t rc = host::profileGetString(linuxPath(statsPath_),
                                             kFsStatsSectionPrefix + fsName_, kKeys[key].name,
                                             u"", &text);
  // kErrNotFoundAttr goes on to the test for empty text, so a missing key and an empty value end
  // alike. A missing file is an ordinary case and is not traced.
  if (rc != RC_OK && rc != host::kErrNotFoundAttr) {
    if (rc != host::kErrFileNotFound)
      TRACE(TR_STATS, "fsStatsRead(): %s unreadable, rc=%u\n", host::toUtf8(statsPath_).c_str(), rc);
    return RC_FILE_NOT_FOUND;
  }
  if (text.empty()) return RC_FILE_NOT_FOUND;
  const std::string t = host::toUtf8(text);
  switch (kKeys[key].kind) {
    case FS_STATS_KIND_I32:
      if (!parseI32(t, &out->i32)) return RC_FILE_NOT_FOUND;
      break;
    case FS_STATS_KIND_U64:
      if (!parseU64(t, &out->u64)) return RC_FILE_NOT_FOUND;
      break;
    default:
      out->text = std::move(text);
      break;
  }
  // Set last, so a value that did not parse leaves the kind at FS_STATS_KIND_NONE.
  out->kind = kKeys[key].kind;
  return RC_OK;
}

int fsStats::fsStatsWrite(int key, const fsStatsValue& value) {
  if (key < 0 || key >= FS_STATS_KEY_COUNT) return RC_STATS_FAILED;
  std::u16string text;
  // The key's kind picks the member to write and value.kind is not looked at. The text is made
  // before the lock is taken, which keeps the lock to the file access.
  switch (kKeys[key].kind) {
    case FS_STATS_KIND_I32:
      text = host::toUtf16(std::to_string(value.i32));
      break;
    case FS_STATS_KIND_U64:
      text = host::toUtf16(std::to_string(value.u64));
      break;
    default:
      text = value.text;
      break;
  }
  std::lock_guard<std::mutex> lock(gStatsLock);
  const uint32_t rc = host::profileWriteString(linuxPath(statsPath_),
                                               kFsStatsSectionPrefix + fsName_, kKeys[key].name,
                                               text);
  if (rc != RC_OK) {
    TRACE(TR_STATS, "fsStatsWrite(): key %d of %s not written, rc=%u\n", key,
          host::toUtf8(statsPath_).c_str(), rc);
    return RC_STATS_FAILED;
  }
  return RC_OK;
}

uint64_t fsStats::fsStatsReadU64(int key) {
  fsStatsValue v;
  if (fsStatsRead(key, &v) != RC_OK || v.kind != FS_STATS_KIND_U64) return 0;
  return v.u64;
}

// 1 means written, unlike fsStatsWrite, where 0 is success; the result must not be tested against
// RC_OK.
int fsStats::fsStatsWriteText(const qsChar* text, int key) {
  if (text == nullptr || text[0] == 0) return RC_OK;
  fsStatsValue v;
  v.kind = FS_STATS_KIND_TEXT;
  v.text = text;
  return fsStatsWrite(key, v) == RC_OK ? 1 : 0;
}

int fsStats::fsStatsLoad() {
  struct stat st {};
  // One test for the file spares a failing read for each key.
  if (host::fileSystem().stat(linuxPath(statsPath_), &st) != 0) return RC_FILE_NOT_FOUND;
  // One slot for each key number; null marks the 64-bit and text keys, which are read separately
  // below.
  int32_t* const i32[FS_STATS_KEY_COUNT] = {
      &maxPath,         &backedUpObjs,     &expiredObjs,    &updatedObjs,      &totalLocalFiles,
      &totalServerFiles, &totalLocalDirs,  &totalServerDirs, &maxDirDepth,     nullptr,
      nullptr,          nullptr,           &maxDirCount,    nullptr};
  fsStatsValue v;
  // A missing value leaves maxPath as it is, while the loop below sets the other 32-bit figures to
  // 0.
  if (fsStatsRead(FS_STATS_MAX_PATH, &v) == RC_OK) maxPath = v.i32;
  for (int key = FS_STATS_BACKED_UP_OBJS; key < FS_STATS_KEY_COUNT; ++key) {
    if (i32[key] == nullptr) continue;
    *i32[key] = fsStatsRead(key, &v) == RC_OK ? v.i32 : 0;
  }
  totalBackupData = fsStatsReadU64(FS_STATS_TOTAL_BACKUP_DATA);
  largestFileSize = fsStatsReadU64(FS_STATS_LARGEST_FILE_SIZE);
  cacheDBSize = fsStatsReadU64(FS_STATS_CACHE_DB_SIZE);
  if (fsStatsRead(FS_STATS_MAX_DIR_NAME, &v) == RC_OK) maxDirName = cut(v.text.c_str());
  return RC_OK;
}

int fsStats::fsStatsSave() {
  // The position is the key number, 0 to 8. maxDirCount has key 12, behind the 64-bit keys, and is
  // written by itself.
  const int32_t i32[] = {maxPath,        backedUpObjs,   expiredObjs,     updatedObjs,
                         totalLocalFiles, totalServerFiles, totalLocalDirs, totalServerDirs,
                         maxDirDepth};
  fsStatsValue v;
  v.kind = FS_STATS_KIND_I32;
  for (int key = FS_STATS_MAX_PATH; key <= FS_STATS_MAX_DIR_DEPTH; ++key) {
    // A zero is not written, so the value from an earlier run stays in the file. Failed writes are
    // traced by fsStatsWrite and do not stop the others.
    if (i32[key] == 0) continue;
    v.i32 = i32[key];
    fsStatsWrite(key, v);
  }
  if (maxDirCount != 0) {
    v.i32 = maxDirCount;
    fsStatsWrite(FS_STATS_MAX_DIR_COUNT, v);
  }
  v.kind = FS_STATS_KIND_U64;
  const uint64_t u64[] = {totalBackupData, largestFileSize, cacheDBSize};
  for (int i = 0; i < 3; ++i) {
    if (u64[i] == 0) continue;
    v.u64 = u64[i];
    // Relies on the three 64-bit keys being consecutive: i = 2 gives key 11, cacheDBSize.
    fsStatsWrite(FS_STATS_TOTAL_BACKUP_DATA + i, v);
  }
  fsStatsWriteText(maxDirName.c_str(), FS_STATS_MAX_DIR_NAME);
  return RC_OK;
}

void fsStats::fsStatsEnterDir(const qsChar* dirName) {
  // The first of equals wins: counts of 5, 9, 9 and 3 leave 9 with the name of the first 9.
  // maxDirCount comes from the file, so an earlier run's record stands until it is exceeded.
  if (curDirCount > maxDirCount) {
    maxDirCount = curDirCount;
    if (!curDirName.empty()) maxDirName = curDirName;
  }
  curDirCount = 0;
  if (dirName != nullptr && dirName[0] != 0) curDirName = cut(dirName);
}

// With no new name, curDirName stays while the count restarts at 0, so a second call changes
// nothing.
void fsStats::fsStatsLeaveDir() { fsStatsEnterDir(nullptr); }

namespace {

// The figure goes to the server's record of the file space, under the
// session lock, when the server takes it and the file space has an id.
void sendFigure(Sess* sess, const fileSpec* spec, uint16_t action, uint32_t value) {
  if (sess == nullptr || spec == nullptr || spec->fsID == 0) return;
  if (sessTestFuncMap(sess, kFuncFsStatistics) == 0) return;
  sessLock(sess, GETLOCK);
  // Only the figure that the action bit names is passed; the other pointer stays null.
  const uint32_t* path = action == kUpdMaxPath ? &value : nullptr;
  const uint32_t* count = action == kUpdObjectCount ? &value : nullptr;
  const int rc = cuFSUpdEx(sess, spec->fsID, action, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                           nullptr, 0, path, count);
  // Released before the result is looked at, so a failure cannot leave the session locked.
  sessLock(sess, FREELOCK);
  if (rc != RC_OK)
    TRACE(TR_STATS, "baFinishFsStatistics(): FSUpdEx (%u) for fsID %u failed, rc=%d\n", action,
          spec->fsID, rc);
}

}  // namespace

int fsStatsCreate(backupSpec* request) {
  if (request == nullptr || request->fileSpecP == nullptr || request->fileSpecP->fs == nullptr)
    return RC_INVALID_PARM;
  auto* st = new (std::nothrow) fsStats;
  if (st == nullptr) return RC_NO_MEMORY;
  st->fsStatsInit(request->fileSpecP->fs, 0);
  st->fullFsMark = request->isEntireFilespace != 0 ? 1 : 0;
  // The result is not needed: without a file the figures stay at the zeroes of fsStatsInit.
  st->fsStatsLoad();
  request->fsStatsP = st;
  return RC_OK;
}

// void* carries no type, so the pointer must be one that fsStatsCreate stored.
void fsStatsDelete(void* stats) { delete static_cast<fsStats*>(stats); }

int baFinishFsStatistics(backupSpec* request, baRequestCtx* ctx) {
  if (request == nullptr || request->fsStatsP == nullptr) return RC_OK;
  auto* st = static_cast<fsStats*>(request->fsStatsP);
  Sess* sess = ctx != nullptr ? ctx->sess : nullptr;
  bool listFailed = false;
  if (ctx != nullptr && ctx->list != nullptr) {
    if (FuncSpecInfo* fsi = tlGetFuncSpecInfo(ctx->list); fsi != nullptr) {
      // The mutex is optional; where there is one, the result is read under it, and it is released
      // before the session lock is taken.
      if (fsi->mutex != nullptr) pkAcquireMutex(fsi->mutex);
      listFailed = fsi->result != 0;
      if (fsi->mutex != nullptr) pkReleaseMutex(fsi->mutex);
    }
  }
  // Without a context or a list there is no failure to see, and the mark alone decides.
  const bool completeRun = st->fullFsMark != 0 && !listFailed;
  // With 300 stored and 250 found, a partial run keeps 300, since the longer path may lie outside
  // it; a complete run has seen everything and takes 250. A run that recorded no path changes
  // nothing.
  if (st->runMaxPath != 0 && (st->runMaxPath > st->maxPath || completeRun)) {
    st->maxPath = st->runMaxPath;
    sendFigure(sess, request->fileSpecP, kUpdMaxPath, static_cast<uint32_t>(st->maxPath));
  }
  if (completeRun) {
    st->totalLocalFiles = st->runFileCount;
    st->totalLocalDirs = st->runDirCount;
    // Directories are compared when they are left, so the last one scanned still has to be closed
    // or its count would be missed.
    st->fsStatsLeaveDir();
    // Added as unsigned numbers: 2000000000 files and 1000000000 directories make 3000000000,
    // which a signed 32-bit sum could not hold.
    sendFigure(sess, request->fileSpecP, kUpdObjectCount,
               static_cast<uint32_t>(st->totalLocalFiles) + static_cast<uint32_t>(st->totalLocalDirs));
  }
  // Saved whether or not the server took the figures.
  st->fsStatsSave();
  return RC_OK;
}

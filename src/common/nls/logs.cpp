// Log files: opening with wrap, conversion and pruning, and the writers.
#include "common/nls/logs.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "common/nls/dates.h"
#include "common/nls/log_format.h"
#include "common/nls/msg_format.h"
#include "common/nls/msg_numbers.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/nls/nls_object.h"
#include "common/nls/nls_trace.h"
#include "common/trace/trace_flags.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "platform/gui_hooks.h"

namespace {

// The layout's texts: log_format.h.
constexpr const char* kTempName = kLogTempName;
constexpr size_t kLineMax = 4096;   // lines read while wrapping
constexpr size_t kPieceMax = 512;   // pieces read while pruning

logFileRec gErrorLog;
logFileRec gSchedLog;
logFileRec gAuditLog;
// Cleared by utResetLogState, after which the next use reads both marker texts from the repository
// again.
bool gMarkersLoaded = false;
std::string gWrapMarker;
std::string gEndMarker;
// True when the last schedule text ended in a line feed, so the next one begins a new line and
// gets date and time.
bool gSchedLineStart = false;
// Serialises the schedule and audit writers (and the error log before the
// NLS mutex exists) so lines of concurrent threads never interleave.
std::recursive_mutex gWriterMutex;

const char* ErrText(int err) { return std::strerror(err); }

std::string DirOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string InDir(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

std::string BaseOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The stream's position is put back afterwards, so a caller can ask for the size in the middle of
// reading.
long FileSize(std::FILE* f) {
  long here = std::ftell(f);
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, here, SEEK_SET);
  return size;
}

void LoadMarker(unsigned msgNum, const char* fallback, std::string* out) {
  char* text = nullptr;
  nlMessage(&text, msgNum);
  *out = text != nullptr ? text : fallback;
  nlFree(text);
  if (out->size() > kLogMaxMarker) out->resize(kLogMaxMarker);
  // A text under 2 characters is replaced by the fallback, because the searches for the wrap
  // marker strip its first and last character and need at least two.
  if (out->size() < 2) *out = fallback;
}

void LoadMarkers() {
  if (gMarkersLoaded) return;
  LoadMarker(MSG_LOG_WRAP_MARKER, kLogDefaultWrapMarker, &gWrapMarker);
  LoadMarker(MSG_LOG_END_MARKER, kLogDefaultEndMarker, &gEndMarker);
  gMarkersLoaded = true;
}

void DateTimeNow(char* date, char* time) {
  qsDate now;
  qsDateNow(&now);
  qsDateFormat(&now, date, time);
}

// True when the first 10 characters of the line are a date.
bool LineDate(const char* line, qsDate* d) {
  // At least 10 characters must be there, or the copy below would read past the terminator. The
  // test for a leading digit drops most undated lines before the parser is called.
  if (std::strlen(line) <= 9 || line[0] < '0' || line[0] > '9') return false;
  char head[11];
  std::memcpy(head, line, 10);
  head[10] = '\0';
  *d = qsDate{};
  return qsDateParse(head, d) == 0;
}

// Holds the NLS mutex when it exists, else the writers' own.
class WriterLock {
 public:
  // nls_ records which mutex was taken, so the destructor releases that same one even if the NLS
  // mutex comes into being in between.
  WriterLock() : nls_(nlsLockMutex()) {
    if (!nls_) gWriterMutex.lock();
  }
  ~WriterLock() {
    if (nls_) nlsUnlockMutex();
    else gWriterMutex.unlock();
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  bool nls_;
};

// Line copying over stdio streams. Each answers false on a write error.
struct Copier {
  std::FILE* out;
  unsigned long lines = 0;
  bool progress = false;  // message 1530 every 25,000 lines

  bool put(const char* line) {
    if (std::fputs(line, out) < 0) return false;
    // Because of the && the lines are counted only when progress is on; without it `lines` stays
    // 0.
    if (progress && ++lines % kLogProgressLines == 0) nlprintf(MSG_LOG_LINES_COPIED, static_cast<unsigned>(lines));
    return true;
  }
  // Lines of in while its position is below limit.
  bool whileBelow(std::FILE* in, long limit) {
    char line[kLineMax];
    // The position is tested only before a line is read, so a line that begins below the limit is
    // copied whole even if it ends beyond it.
    while (std::ftell(in) < limit && std::fgets(line, sizeof line, in) != nullptr) {
      if (!put(line)) return false;
    }
    return true;
  }
};

// Seeks to pos and reads on to the next line start (nothing at pos 0 or
// right after a line feed).
void SeekLineStart(std::FILE* f, long pos) {
  if (pos <= 0) {
    std::fseek(f, 0, SEEK_SET);
    return;
  }
  // Reading starts one byte early to learn whether pos already is a line start: if that byte is a
  // line feed, nothing is skipped. Otherwise the rest of the cut line is read away, so that
  // copying begins with a whole line.
  std::fseek(f, pos - 1, SEEK_SET);
  int c = std::fgetc(f);
  if (c == '\n' || c == EOF) return;
  char line[kLineMax];
  if (std::fgets(line, sizeof line, f) == nullptr) std::fseek(f, 0, SEEK_END);
}

// A stream on a file through the host's file system; null with errno set
// when it cannot be opened. A log or save file opened to be written is the
// owner's alone (made 0600, an older one's wider modes taken away).
std::FILE* OpenFile(const std::string& name, const char* mode) {
  // The '+' is in the set because "r+b" writes too, although it has neither 'w' nor 'a'.
  const bool writes = std::strpbrk(mode, "wa+") != nullptr;
  return writes ? host::openPrivateFileStream(name, mode) : host::openFileStream(name, mode);
}

// Sets errno for a failed file call, for the messages' error texts.
void SetErrno(uint32_t rc) { errno = host::errnoFromWin32(rc); }

// The log's stream, unbuffered so every entry reaches the file at once.
std::FILE* OpenLogStream(const char* name, const char* mode) {
  std::FILE* f = OpenFile(name, mode);
  if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

void TraceErrno(const char* what, int err) {
  nlsTrace(true, MEM_SRC_FILE, __LINE__, "%s\nerrno = %d, %s\n", what, err, ErrText(err));
}

// A new wrapping log is built in the temporary file: header, kept lines,
// end marker; it then replaces the log by a rename, and the log is opened
// for update at its next-write offset.
class WrapRewrite {
 public:
  // replace_ is built from temp_, so temp_ has to stay declared before it. The record is held by
  // pointer and must outlive this object.
  WrapRewrite(logFileRec* rec)
      : rec_(rec), temp_(InDir(DirOf(rec->fileName), kTempName)), replace_(rec->fileName, temp_) {}
  bool begin() {
    if (uint32_t rc = replace_.begin()) {
      SetErrno(rc);
      return fail("error writing to temp file.");
    }
    out_ = replace_.stream();
    if (out_ == nullptr) return fail("error writing to temp file.");
    // The offset 0 only holds the place. The head has a fixed width, so finish() can overwrite it
    // with the real offset without moving the lines behind it.
    std::string head = utHeaderHead(0) + utHeaderTail(rec_->maxSize);
    return std::fputs(head.c_str(), out_) >= 0 || fail("error writing to temp file.");
  }
  std::FILE* out() { return out_; }
  // Header and end marker, then the rename and the reopen.
  bool finish() {
    // utSetNextWrite works on a record's stream, so it gets a copy of the record that points to
    // the temporary file. It does nothing unless `wrapping` is set, which is why WrapFile sets
    // that before a rewrite.
    logFileRec tmp = *rec_;
    tmp.stream = out_;
    utSetNextWrite(&tmp);
    long next = static_cast<long>(tmp.nextWrite);
    if (std::fflush(out_) != 0 || std::ferror(out_) != 0) {
      return fail("error writing to temp file.");
    }
    out_ = nullptr;
    // Synced, renamed over the log, the directory synced.
    if (uint32_t rc = replace_.commit()) {
      SetErrno(rc);
      return fail("error writing to log file.");
    }
    // The log is opened only after the rename, as an earlier stream would still belong to the
    // replaced file. The mode is "r+b" because append mode would force each write to the end of
    // the file, and entries go to the next-write offset.
    rec_->stream = OpenLogStream(rec_->fileName, "r+b");
    if (rec_->stream == nullptr) return fail("error writing to log file.");
    rec_->nextWrite = static_cast<uint32_t>(next);
    std::fseek(rec_->stream, next, SEEK_SET);
    return true;
  }
  bool fail(const char* what) {
    // errno is saved first, since the trace and message calls that follow may change it.
    int err = errno;
    rec_->lastError = err;
    TraceErrno(what, err);
    nlprintf(MSG_LOG_WRITE_FAILED, temp_.c_str(), err, ErrText(err));
    return false;
  }

 private:
  logFileRec* rec_;
  std::string temp_;
  host::AtomicReplace replace_;  // the temporary file until committed
  std::FILE* out_ = nullptr;
};

// Opens the log for update at N and rewrites the header's maximum.
bool UpdateInPlace(logFileRec* rec, uint32_t n, bool newMax) {
  rec->stream = OpenLogStream(rec->fileName, "r+b");
  if (rec->stream == nullptr) {
    rec->lastError = errno;
    nlprintf(MSG_LOG_OPEN_FAILED, rec->fileName, errno, ErrText(errno));
    return false;
  }
  rec->nextWrite = n;
  if (newMax) {
    // The maximum starts at byte 25, right behind the fixed-width head. The new tail is as long as
    // the old one when the product and build texts are the same, so the entries behind it are not
    // touched.
    std::fseek(rec->stream, kLogHeaderHeadLength, SEEK_SET);
    std::fputs(utHeaderTail(rec->maxSize).c_str(), rec->stream);
    std::fflush(rec->stream);
  }
  std::fseek(rec->stream, static_cast<long>(n), SEEK_SET);
  return true;
}

bool OpenAppend(logFileRec* rec) {
  // Append mode suits a log without wrapping: each write goes to the end, and no offset has to be
  // kept.
  rec->stream = OpenLogStream(rec->fileName, rec->wide ? "ab" : "a");
  if (rec->stream == nullptr) {
    rec->lastError = errno;
    nlprintf(MSG_LOG_OPEN_FAILED, rec->fileName, errno, ErrText(errno));
    nlsTrace(true, MEM_SRC_FILE, __LINE__, "Couldn't reopen <%s> after pruning. errno = %d, %s\n",
             rec->fileName, errno, ErrText(errno));
    return false;
  }
  return true;
}

const char* SaveNameFor(const logFileRec* rec) {
  // Only mode 'S' keeps pruned entries; for other modes the null tells utPruneLog to write no save
  // file.
  return rec->pruneMode == 'S' ? rec->pruneSaveName : nullptr;
}

// A wrapping log that stops wrapping: its entries, oldest first, without
// the markers, replace the log; then it is pruned.
bool StopWrapping(logFileRec* rec, bool existed, long n, long h) {
  // Turns the ring back into a plain file: first the older entries behind N, then the newer ones
  // from h up to N. The result is built in the temporary file and renamed over the log, so the log
  // is not changed while the copying runs.
  if (existed) nlprintf(MSG_LOG_STOP_WRAP, rec->fileName);
  std::string temp = InDir(DirOf(rec->fileName), kTempName);
  host::AtomicReplace replace(rec->fileName, temp);
  std::FILE* in = OpenFile(rec->fileName, "rb");
  std::FILE* out = nullptr;
  if (in != nullptr) {
    uint32_t rc = replace.begin();
    if (rc == 0) out = replace.stream();
    if (rc != 0) SetErrno(rc);
  }
  if (out == nullptr) {
    int err = errno;
    if (in != nullptr) std::fclose(in);
    rec->lastError = err;
    nlprintf(MSG_LOG_WRITE_FAILED, temp.c_str(), err, ErrText(err));
    return false;
  }
  Copier copy{out};
  copy.progress = true;
  bool ok = true;
  // The older entries after the end marker, up to the wrap marker.
  std::string wrapLine = gWrapMarker.substr(1, gWrapMarker.size() - 2);
  // Reading starts at the end marker, and behind it may stand the remains of an entry that newer
  // ones partly overwrote. Everything up to the first line with a date is therefore skipped.
  std::fseek(in, n, SEEK_SET);
  char line[kLineMax];
  bool dated = false;
  while (std::fgets(line, sizeof line, in) != nullptr) {
    qsDate d;
    if (!dated && !LineDate(line, &d)) continue;
    dated = true;
    if (std::strncmp(line, wrapLine.c_str(), wrapLine.size()) == 0) break;
    if (!(ok = copy.put(line))) break;
  }
  // Then the newer entries from the start of the data up to N.
  if (ok) {
    // h is the first byte behind the header. The entries from there to N were written after the
    // wrap, so they follow the older ones.
    std::fseek(in, h, SEEK_SET);
    ok = copy.whileBelow(in, n);
  }
  std::fclose(in);
  ok = std::fflush(out) == 0 && std::ferror(out) == 0 && ok;
  uint32_t committed = ok ? replace.commit() : 0;
  if (committed != 0) SetErrno(committed);
  if (!ok || committed != 0) {
    int err = errno;
    nlsTrace(true, MEM_SRC_FILE, __LINE__, "Couldn't copy from temp file back to <%s>. errno = %d, %s\n",
             rec->fileName, err, ErrText(err));
    replace.abandon();
  }
  utPruneLog(rec, rec->fileName, SaveNameFor(rec), nullptr, rec->retainDays);
  return OpenAppend(rec);
}

// An ordinary log that starts wrapping: its lines move to the save file,
// and the log starts afresh with the header.
bool StartWrapping(logFileRec* rec, bool existed) {
  // A save name with a directory is used as it is; a bare name goes into the log's own directory.
  std::string saveName = rec->pruneSaveName != nullptr ? rec->pruneSaveName : "qelerlog.pru";
  std::string save = saveName.find_first_of("/\\") != std::string::npos
                         ? saveName
                         : InDir(DirOf(rec->fileName), saveName);
  if (existed) nlprintf(MSG_LOG_START_WRAP, rec->fileName);
  std::FILE* in = OpenFile(rec->fileName, "rb");
  std::FILE* out = OpenFile(save, "ab");
  if (in == nullptr || out == nullptr) {
    int err = errno;
    if (in != nullptr) std::fclose(in);
    if (out != nullptr) std::fclose(out);
    rec->lastError = err;
    nlprintf(MSG_PRUNE_SAVE_OPEN_FAILED, save.c_str(), err, ErrText(err));
    return false;
  }
  Copier copy{out};
  copy.progress = true;
  // The limit is one above the file's size, so the position never reaches it and the copy ends
  // with the last line.
  bool ok = copy.whileBelow(in, FileSize(in) + 1);
  std::fclose(in);
  ok = std::fflush(out) == 0 && std::ferror(out) == 0 && ok;
  std::fclose(out);
  // The log is replaced only once its lines are flushed to the save file. After a failure here it
  // still holds them.
  if (!ok) {
    int err = errno;
    rec->lastError = err;
    TraceErrno("error writing to saved pruning recs file.", err);
    nlprintf(MSG_LOG_WRITE_FAILED, save.c_str(), err, ErrText(err));
    return false;
  }
  // Nothing is copied between begin and finish, so the new log holds the header and the end marker
  // only.
  WrapRewrite rw(rec);
  return rw.begin() && rw.finish();
}

// True when a wrap marker follows position n of the log.
bool WrapMarkerAfter(std::FILE* in, long n) {
  std::string wrapLine = gWrapMarker.substr(1, gWrapMarker.size() - 2);
  std::fseek(in, n, SEEK_SET);
  char line[kLineMax];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, in) != nullptr) {
    found = std::strncmp(line, wrapLine.c_str(), wrapLine.size()) == 0;
  }
  std::fseek(in, 0, SEEK_SET);
  return found;
}

// Brings an existing or new log into the shape its maximum asks for.
bool WrapFile(logFileRec* rec, bool newFile) {
  // A wide log never wraps, whatever its maximum is: it skips the header check and is opened for
  // appending.
  if (rec->wide) {
    rec->wrapping = 0;
    return OpenAppend(rec);
  }
  const uint32_t x = rec->maxSize;
  std::FILE* f = OpenFile(rec->fileName, "rb");
  if (f == nullptr) {
    rec->lastError = errno;
    nlprintf(MSG_LOG_OPEN_FAILED, rec->fileName, errno, ErrText(errno));
    return false;
  }
  char first[kLineMax] = {};
  bool haveLine = std::fgets(first, sizeof first, f) != nullptr;
  long p = FileSize(f);
  std::fclose(f);
  unsigned n = 0, m = 0;
  bool header = haveLine && std::sscanf(first, kLogHeaderScanFmt, &n, &m) == 2;
  // The first line with its line feed, plus 1 for the line feed of the empty line behind it. With
  // the header texts in log_format.h the line has 98 bytes and h is 99.
  long h = static_cast<long>(std::strlen(first)) + 1;
  rec->headerLen = static_cast<int32_t>(h);
  long w = static_cast<long>(gWrapMarker.size());
  bool existed = !newFile;

  if (!header) {
    // Neither a header nor a maximum: this is an ordinary log, which is pruned by age before it is
    // opened for appending.
    if (x == 0) {
      rec->wrapping = 0;
      utPruneLog(rec, rec->fileName, SaveNameFor(rec), nullptr, rec->retainDays);
      return OpenAppend(rec);
    }
    rec->wrapping = 1;
    return StartWrapping(rec, existed && p > 0);
  }
  // A header that points outside the file is taken as pointing at its end.
  long nn = std::min<long>(std::max<long>(static_cast<long>(n), h), p);
  if (x == 0) {
    rec->wrapping = 0;
    return StopWrapping(rec, existed, nn, h);
  }
  rec->wrapping = 1;
  // A maximum that stays or grows needs no entry moved. The header is rewritten only when the
  // number differs.
  if (x >= m) return UpdateInPlace(rec, static_cast<uint32_t>(nn), x != m);
  // The file is smaller than its old maximum and fits into the new one, so the new number is
  // enough. With m = 2,097,152, a file of 500,000 bytes and x = 1,048,576, nothing has to be
  // dropped.
  if (p < static_cast<long>(m) && static_cast<long>(x) >= p) {
    return UpdateInPlace(rec, static_cast<uint32_t>(nn), true);
  }
  // The maximum shrinks: keep the newest entries that fit.
  std::FILE* in = OpenFile(rec->fileName, "rb");
  if (in == nullptr) return false;
  // A log that wrapped under an earlier, smaller maximum is shorter than
  // its header's maximum: it is treated as wrapped at its own size, so its
  // newest entries (those before N) are the ones kept.
  if (p < static_cast<long>(m) && WrapMarkerAfter(in, nn)) m = static_cast<unsigned>(p);
  WrapRewrite rw(rec);
  // begin() has to come before rw.out(), which is null until the temporary file is open.
  bool ok = rw.begin();
  Copier copy{rw.out()};
  if (ok && (p < static_cast<long>(m) || static_cast<long>(x) < nn)) {
    // The newest entries lie between the header and N: keep the last that
    // fit behind the header (the header counts against the maximum).
    SeekLineStart(in, std::max(h, h + w + nn - static_cast<long>(x)));
    ok = copy.whileBelow(in, nn);
  } else if (ok) {
    // t is the number of bytes to give up, with room for the wrap marker: m = 2,097,152, x =
    // 1,048,576 and w = 32 give 1,048,609. They are taken from the oldest entries, which begin at
    // N.
    long t = w + static_cast<long>(m) - static_cast<long>(x) + 1;
    // The part behind N is smaller than what has to go, so all of it is dropped and only entries
    // before N are copied.
    if (static_cast<long>(m) - nn < t) {
      SeekLineStart(in, std::max(h, t + nn - static_cast<long>(m)));
      ok = copy.whileBelow(in, nn);
    } else {
      // The older entries after N up to the wrap marker, then the newer.
      SeekLineStart(in, t + nn);
      char line[kLineMax];
      while (ok && std::fgets(line, sizeof line, in) != nullptr) {
        // The line is looked up inside the marker text, not the other way round. The empty line
        // made by the marker's leading line feed therefore ends the copying as well.
        if (gWrapMarker.find(line) != std::string::npos) break;
        ok = copy.put(line);
      }
      std::fseek(in, h, SEEK_SET);
      ok = ok && copy.whileBelow(in, nn);
    }
  }
  std::fclose(in);
  return ok && rw.finish();
}

}  // namespace

logFileRec* nlErrorLogRec() { return &gErrorLog; }
logFileRec* nlSchedLogRec() { return &gSchedLog; }
logFileRec* nlAuditLogRec() { return &gAuditLog; }

const char* utWrapMarker() {
  LoadMarkers();
  // The pointer leads into the shared string and is good only until the markers are loaded again;
  // a caller that needs the text longer must copy it.
  return gWrapMarker.c_str();
}
const char* utEndMarker() {
  LoadMarkers();
  return gEndMarker.c_str();
}

// The number is padded to 12 characters, so the head has 25 bytes for any 32-bit offset and can be
// overwritten in place.
std::string utHeaderHead(uint32_t nextWrite) {
  char buf[64];
  std::snprintf(buf, sizeof buf, kLogHeaderHeadFmt, static_cast<unsigned long>(nextWrite));
  return buf;
}

std::string utHeaderTail(uint32_t maxSize) {
  char buf[128];
  std::snprintf(buf, sizeof buf, kLogHeaderTailFmt, maxSize, kLogHeaderProduct,
                kLogHeaderBuildTime);
  return buf;
}

void utSetLogParms(logFileRec* rec, uint32_t maxMegabytes, const char* pruneSaveName,
                   int retainDays, char pruneMode, uint32_t auditSize, int wide) {
  // The product is formed in 64 bits and capped: 4096 megabytes are 4,294,967,296 bytes, one more
  // than fits, and become 4,294,967,295. A value of 0 means a log without wrapping.
  uint64_t bytes = uint64_t{maxMegabytes} * 1024 * 1024;
  rec->maxSize = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
  // Only the pointer is kept, so the caller's string must live as long as the record is used.
  rec->pruneSaveName = pruneSaveName;
  rec->retainDays = retainDays;
  rec->pruneMode = pruneMode;
  rec->auditSize = auditSize;
  rec->wide = wide;
  rec->isOpen = 0;
  rec->wrapping = 0;
  rec->lastError = 0;
  // The stream is forgotten, not closed, so the parameters are to be set while the log is not
  // open.
  rec->stream = nullptr;
}

int utBuildPath(const char* dir) {
  if (dir == nullptr || *dir == '\0') {
    nlsTrace(true, MEM_SRC_FILE, __LINE__, "utBuildPath(): input name is empty, exiting.\n");
    return -1;
  }
  std::string path(dir);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // Each prefix that ends before a slash or at the end of the path is created in turn: "/a/b"
  // gives "/a", then "/a/b". Starting at 1 leaves out the empty prefix before a leading slash.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    uint32_t rc = host::fileSystem().mkdir(path.substr(0, i), 0777);
    // Results other than 0 and 183 are not final: if the prefix is a directory by now, the walk
    // goes on.
    if (rc != 0 && rc != 183) {
      struct stat st;
      if (host::fileSystem().stat(path.substr(0, i), &st) != 0 || !S_ISDIR(st.st_mode)) {
        nlsTrace(true, MEM_SRC_FILE, __LINE__,
                 "utBuildPath(): failed to create directory, internal program error.\n");
        return -1;
      }
    }
  }
  return 0;
}

std::FILE* utOpenLogFileA(logFileRec* rec, const char* name) {
  LoadMarkers();
  if (name == nullptr || *name == '\0' || std::strlen(name) > kLogMaxName) return nullptr;
  nlsTrace(TR_ON(TR_GENERAL), MEM_SRC_FILE, __LINE__, "Opening log file '%s'\n", name);
  std::snprintf(rec->fileName, sizeof rec->fileName, "%s", name);
  rec->isOpen = 0;
  bool newFile = false;
  // The file is first opened for reading to learn whether it exists, because the append open
  // further down would create it and hide that.
  std::FILE* probe = OpenFile(name, "rb");
  if (probe != nullptr) {
    std::fclose(probe);
  } else {
    newFile = true;
    std::string dir = DirOf(name);
    if (!dir.empty() && utBuildPath(dir.c_str()) != 0) {
      rec->lastError = 13;
      nlprintf(MSG_LOG_OPEN_FAILED, name, 13, ErrText(13));
      return nullptr;
    }
  }
  // Creates a missing file and shows that the log can be written, before WrapFile reads it and
  // possibly rebuilds it.
  std::FILE* f = OpenFile(name, rec->wide ? "ab" : "a");
  if (f == nullptr) {
    rec->lastError = errno;
    nlprintf(MSG_LOG_OPEN_FAILED, name, errno, ErrText(errno));
    return nullptr;
  }
  if (newFile && rec->wide) {
    // The UTF-16 little-endian byte order mark, matching the byte order nlAuditLogWriteW uses. It
    // has to be the first thing in the file, so it is written only when the file is new.
    const unsigned char bom[2] = {0xFF, 0xFE};
    std::fwrite(bom, 1, 2, f);
  }
  std::fclose(f);
  if (!WrapFile(rec, newFile)) {
    if (rec->stream != nullptr) std::fclose(rec->stream);
    rec->stream = nullptr;
    return nullptr;
  }
  // Set only after WrapFile has succeeded. The writers test this flag, so they pass over a log
  // whose opening failed.
  rec->isOpen = 1;
  return rec->stream;
}

std::FILE* utOpenLogFile(logFileRec* rec, const qsChar* name) {
  if (name == nullptr || name[0] == 0) return nullptr;
  // The option holds the client's name of the log ("C:\dir\qelerror.log" for
  // a Linux directory): the file opened is the one that name stands for.
  std::string path;
  if (host::clientPathToLinux(name, &path) != 0 || path.empty()) {
    // The name may hold characters the message cannot show, so a converted copy is used for the
    // message only.
    std::string shown = nlReplaceUnconvertible(name);
    rec->lastError = ENOENT;
    nlprintf(MSG_LOG_OPEN_FAILED, shown.c_str(), ENOENT, ErrText(ENOENT));
    return nullptr;
  }
  return utOpenLogFileA(rec, path.c_str());
}

void utCloseLogFile(logFileRec* rec) {
  // Waits for a writer in the middle of an entry, so the stream is not closed under it.
  WriterLock lock;
  if (rec->stream != nullptr) std::fclose(rec->stream);
  rec->stream = nullptr;
  rec->isOpen = 0;
}

// Leaves the stream where the next entry goes, wrapping first if the entry would not fit. A writer
// calls it before the entry and utSetNextWrite after it, with the same lock held.
void utCheckWrap(logFileRec* rec, uint32_t entryLen) {
  if (rec->wrapping == 0 || rec->stream == nullptr) return;
  std::FILE* f = rec->stream;
  std::fseek(f, 0, SEEK_SET);
  unsigned n = 0;
  // The offset in the file's header counts before the one in memory, which is used only when the
  // header cannot be read.
  if (std::fscanf(f, kLogHeaderScanNextFmt, &n) != 1) n = rec->nextWrite;
  uint64_t need = uint64_t{n} + entryLen + 1 + gEndMarker.size();
  // Room is kept for the entry, both markers and two further bytes. With a maximum of 1,048,576,
  // the default markers (32 and 11 bytes) and an entry of 100 bytes, the log wraps once N is above
  // 1,048,431. The 64-bit sum cannot overflow near the 4-gigabyte limit.
  if (uint64_t{rec->maxSize} < gWrapMarker.size() + 1 + need) {
    std::fseek(f, static_cast<long>(n), SEEK_SET);
    std::fputs(gWrapMarker.c_str(), f);
    long r = static_cast<long>(rec->maxSize) - std::ftell(f);
    if (r == 1) std::fputc('\n', f);
    // Fills the file to exactly maxSize. With r = 50 this writes 48 blanks, the star and a line
    // feed. A single remaining byte takes only the line feed, which the line above handles.
    if (r > 1) std::fprintf(f, "%*s\n", static_cast<int>(r - 1), "*");
    std::fseek(f, 0, SEEK_SET);
    char line[kLineMax];
    // Reading past the header line and the empty line behind it gives the start of the data,
    // without relying on rec->headerLen.
    if (std::fgets(line, sizeof line, f) != nullptr) std::fgetc(f);  // the empty line
    n = static_cast<unsigned>(std::ftell(f));
  }
  // This seek is needed even when nothing wrapped: the header has just been read, and C demands
  // repositioning between reading and writing on an update stream.
  std::fseek(f, static_cast<long>(n), SEEK_SET);
}

void utSetNextWrite(logFileRec* rec) {
  if (rec->wrapping == 0 || rec->stream == nullptr) return;
  std::FILE* f = rec->stream;
  // The position right behind the entry just written becomes the new N, so nothing may move the
  // stream between the entry and this call.
  long n = std::ftell(f);
  rec->nextWrite = static_cast<uint32_t>(n);
  std::fseek(f, 0, SEEK_SET);
  std::fputs(utHeaderHead(rec->nextWrite).c_str(), f);
  std::fseek(f, n, SEEK_SET);
  std::fprintf(f, "%s\n", gEndMarker.c_str());
  std::fflush(f);
  // Goes back in front of the end marker, so that the next entry overwrites it.
  std::fseek(f, n, SEEK_SET);
  nlsTrace(TR_ON(TR_NLS), MEM_SRC_FILE, __LINE__,
           "utSetNextWrite(): nextWrite for END OF DATA is %d .\n", static_cast<int>(n));
}

int utPruneLog(logFileRec* rec, const char* logName, const char* saveName, std::FILE* stream,
               int retainDays) {
  nlsTrace(TR_ON(TR_GENERAL), MEM_SRC_FILE, __LINE__,
           "Log Pruner started.\nLog Retention Days = %u.\n", static_cast<unsigned>(retainDays));
  rec->pruneFailed = 0;
  // The caller's stream is closed even when nothing is to be pruned, so it must not be used after
  // this call.
  if (stream != nullptr) std::fclose(stream);
  if (retainDays == kLogNeverPrune) return 0;
  std::FILE* in = OpenFile(logName, "rb");
  if (in == nullptr) {
    rec->pruneFailed = 1;
    nlprintf(MSG_LOG_OPEN_FAILED, logName, errno, ErrText(errno));
    nlsTrace(true, MEM_SRC_FILE, __LINE__, "Couldn't open <%s> for pruning. errno = %d, %s\n",
             logName, errno, ErrText(errno));
    return -1;
  }
  std::string dir = DirOf(logName);
  // A directory in the save name is dropped: the save file always lies beside the log.
  std::string savePath = saveName != nullptr ? InDir(dir, BaseOf(saveName)) : std::string();
  std::string temp = InDir(dir, kTempName);
  std::FILE* save = nullptr;
  if (saveName != nullptr && (save = OpenFile(savePath, "ab")) == nullptr) {
    int err = errno;
    rec->pruneFailed = 1;
    nlprintf(MSG_PRUNE_SAVE_OPEN_FAILED, savePath.c_str(), err, ErrText(err));
    nlsTrace(true, MEM_SRC_FILE, __LINE__,
             "Couldn't open save file <%s> to save pruned log entries.\nerrno = %d, %s\n",
             savePath.c_str(), err, ErrText(err));
    std::fclose(in);
    return -1;
  }
  host::AtomicReplace replace(logName, temp);
  uint32_t began = replace.begin();
  if (began != 0) SetErrno(began);
  std::FILE* out = began == 0 ? replace.stream() : nullptr;
  if (out == nullptr) {
    int err = errno;
    rec->pruneFailed = 1;
    nlprintf(MSG_PRUNE_SAVE_OPEN_FAILED, temp.c_str(), err, ErrText(err));
    nlsTrace(true, MEM_SRC_FILE, __LINE__,
             "Couldn't open temp file <%s> for pruning.\nerrno = %d, %s\n", temp.c_str(), err,
             ErrText(err));
    if (save != nullptr) std::fclose(save);
    std::fclose(in);
    return -1;
  }
  qsDate today;
  qsDateNow(&today);
  unsigned long processed = 0, pruned = 0;
  bool saveOk = true, tempOk = true;
  char piece[kPieceMax];
  while (std::fgets(piece, sizeof piece, in) != nullptr) {
    ++processed;
    qsDate d;
    // Entries stand oldest first, so the first one young enough ends the pruning and everything
    // behind it is kept. With 7 days, an entry 6 days old stays and one 7 days old goes. Undated
    // lines before that point are pruned with the entries around them. A negative retention counts
    // as 0 and keeps nothing.
    if (LineDate(piece, &d) &&
        qsDateDiffDays(&today, &d) < static_cast<uint32_t>(retainDays < 0 ? 0 : retainDays)) {
      tempOk = std::fputs(piece, out) >= 0;
      break;
    }
    if (save != nullptr && saveOk) saveOk = std::fputs(piece, save) >= 0;
    ++pruned;
    psPumpGuiMessages(0);
  }
  // When nothing was pruned the log is already right, so the rest is neither copied nor counted,
  // and the temporary file is given up below.
  if (pruned > 0) {
    while (tempOk && std::fgets(piece, sizeof piece, in) != nullptr) {
      ++processed;
      tempOk = std::fputs(piece, out) >= 0;
    }
  }
  std::fclose(in);
  if (save != nullptr) saveOk = std::fflush(save) == 0 && std::ferror(save) == 0 && saveOk;
  tempOk = std::fflush(out) == 0 && std::ferror(out) == 0 && tempOk;
  if (save != nullptr) std::fclose(save);
  // Tested before the commit: if either file could not be written in full, the log keeps its
  // entries.
  if (!saveOk || !tempOk) {
    int err = errno;
    rec->pruneFailed = 1;
    // When both files failed, the temporary one is reported.
    const std::string& which = tempOk ? savePath : temp;
    nlprintf(MSG_LOG_WRITE_FAILED, which.c_str(), err, ErrText(err));
    TraceErrno(tempOk ? "error writing to saved pruning recs file." : "error writing to temp pruning file.",
               err);
    return -1;  // the temporary file goes with replace
  }
  uint32_t committed = pruned > 0 ? replace.commit() : 0;
  if (committed != 0) {
    SetErrno(committed);
    int err = errno;
    nlsTrace(true, MEM_SRC_FILE, __LINE__,
             "Couldn't copy from temp file back to <%s> after pruning. errno = %d, %s\noriginal "
             "log not pruned.",
             logName, err, ErrText(err));
  }
  if (pruned == 0) replace.abandon();
  nlsTrace(TR_ON(TR_GENERAL), MEM_SRC_FILE, __LINE__,
           "Log Pruner: %lu lines processed. %lu lines pruned.\nLog Pruner finished.\n", processed,
           pruned);
  return 0;
}

int nlErrorLogWrite(const char* text) {
  if (text == nullptr || !nlsMutexExists()) return RC_INVALID_PARM;
  if (gErrorLog.isOpen != 1) return 0;
  WriterLock lock;
  // Tested again under the lock, because another thread may have closed the log since the first
  // test.
  if (gErrorLog.isOpen != 1 || gErrorLog.stream == nullptr) return 0;
  char date[kQsDateTextMax] = {}, time[kQsDateTextMax] = {};
  DateTimeNow(date, time);
  size_t len = std::strlen(text);
  // The 2 stands for the blanks after date and time. An added line feed is covered by the spare
  // bytes utCheckWrap keeps.
  utCheckWrap(&gErrorLog, static_cast<uint32_t>(std::strlen(date) + len + std::strlen(time) + 2));
  bool lf = len == 0 || text[len - 1] != '\n';
  int n = std::fprintf(gErrorLog.stream, "%s %s %s%s", date, time, text, lf ? "\n" : "");
  if (n < 0 || std::fflush(gErrorLog.stream) != 0) {
    gErrorLog.lastError = errno != 0 ? errno : EIO;
    // Clears the stream's error state so that the next entry is tried afresh; the log stays open
    // after a failure.
    std::clearerr(gErrorLog.stream);
    return RC_LOG_WRITE_FAILED;
  }
  // Reached only after a successful flush, so the header does not advance over an entry that
  // failed.
  utSetNextWrite(&gErrorLog);
  return n;
}

int nlErrorLogWriteW(const qsChar* text) {
  if (text == nullptr) return RC_INVALID_PARM;
  return nlErrorLogWrite(nlReplaceUnconvertible(text).c_str());
}

int nlSchedLogWrite(const char* text) {
  if (text == nullptr || gSchedLog.isOpen != 1) return 0;
  if (nlsObj().lastLookedUp == MSG_SCHED_SUPPRESSED) return 0;
  WriterLock lock;
  if (gSchedLog.stream == nullptr) return 0;
  size_t len = std::strlen(text);
  int n;
  // A line may arrive in several calls. "Waiting " followed by "for server\n" becomes one line,
  // and the second piece gets no date and time of its own.
  if (gSchedLineStart) {
    char date[kQsDateTextMax] = {}, time[kQsDateTextMax] = {};
    DateTimeNow(date, time);
    utCheckWrap(&gSchedLog, static_cast<uint32_t>(std::strlen(date) + len + std::strlen(time) + 2));
    n = std::fprintf(gSchedLog.stream, "%s %s %s", date, time, text);
  } else {
    utCheckWrap(&gSchedLog, static_cast<uint32_t>(len));
    n = std::fprintf(gSchedLog.stream, "%s", text);
  }
  gSchedLineStart = len > 0 && text[len - 1] == '\n';
  if (n < 0 || std::fflush(gSchedLog.stream) != 0) {
    gSchedLog.lastError = errno != 0 ? errno : EIO;
    std::clearerr(gSchedLog.stream);
    return 0;
  }
  utSetNextWrite(&gSchedLog);
  return 0;
}

int nlSchedLogWriteW(const qsChar* text) {
  if (text == nullptr) return 0;
  std::string mb = nlReplaceUnconvertible(text);
  if (mb.size() > 8959) mb.resize(8959);
  return nlSchedLogWrite(mb.c_str());
}

namespace {

// The audit log failed: it stays closed, and message 2046 reaches the
// error log.
void AuditWriteFailed() {
  int err = errno != 0 ? errno : EIO;
  gAuditLog.lastError = err;
  // Stops further audit writes, as the writers test this flag first. The stream itself stays open
  // until utCloseLogFile, and nlSetLogging does not turn the audit log on again.
  gAuditLog.isOpen = 0;
  qsChar* text = nullptr;
  nlLogMessageW(&text, MSG_AUDIT_WRITE_FAILED, ErrText(err), err, gAuditLog.fileName);
  nlFreeW(text);
}

}  // namespace

int nlAuditLogWrite(const char* text) {
  if (text == nullptr || gAuditLog.isOpen != 1) return 0;
  // A UTF-16 audit log takes every line in UTF-16.
  if (gAuditLog.wide != 0) return nlAuditLogWriteW(nlWiden(text, std::strlen(text)).c_str());
  bool failed;
  {
    WriterLock lock;
    if (gAuditLog.stream == nullptr) return 0;
    std::string t(text);
    // One trailing line feed is removed, since the format adds its own; the entry does not end in
    // an empty line.
    if (!t.empty() && t.back() == '\n') t.pop_back();
    char date[kQsDateTextMax] = {}, time[kQsDateTextMax] = {};
    DateTimeNow(date, time);
    // Cleared so that AuditWriteFailed does not report an older error; if the failed call sets
    // none, it uses EIO.
    errno = 0;
    failed = std::fprintf(gAuditLog.stream, "%s %s %s\n", date, time, t.c_str()) < 0 ||
             std::fflush(gAuditLog.stream) != 0;
  }
  // Called after the block has released the lock, as the failure message is itself written to a
  // log.
  if (failed) AuditWriteFailed();
  return 0;
}

int nlAuditLogWriteW(const qsChar* text) {
  if (text == nullptr || gAuditLog.isOpen != 1) return 0;
  if (gAuditLog.wide == 0) return nlAuditLogWrite(nlReplaceUnconvertible(text).c_str());
  std::u16string t(text);
  if (!t.empty() && t.back() == u'\n') t.pop_back();
  char date[kQsDateTextMax] = {}, time[kQsDateTextMax] = {};
  DateTimeNow(date, time);
  std::u16string line = nlWiden(date, std::strlen(date)) + u" " + nlWiden(time, std::strlen(time)) +
                        u" " + t + u"\r\n";
  std::string bytes;
  bytes.reserve(line.size() * 2);
  // Low byte first, as the byte order mark at the start of the file announces.
  for (char16_t c : line) appendU16LE(&bytes, c);
  bool failed;
  {
    WriterLock lock;
    if (gAuditLog.stream == nullptr) return 0;
    // WrapFile leaves a wide log with `wrapping` 0, so this call and utSetNextWrite return at once
    // and the entry goes to the end of the file.
    utCheckWrap(&gAuditLog, static_cast<uint32_t>(line.size() * 2 + 8));
    errno = 0;
    failed = std::fwrite(bytes.data(), 1, bytes.size(), gAuditLog.stream) != bytes.size() ||
             std::fflush(gAuditLog.stream) != 0;
    if (!failed) utSetNextWrite(&gAuditLog);
  }
  if (failed) AuditWriteFailed();
  return 0;
}

void nlSetLogging(int on) {
  // Turning logging off only clears the flag and leaves the file open, so it can be turned on
  // again without reopening. A log without a stream stays off.
  gErrorLog.isOpen = on != 0 && gErrorLog.stream != nullptr ? 1 : 0;
  gSchedLog.isOpen = on != 0 && gSchedLog.stream != nullptr ? 1 : 0;
}

void utResetLogState() {
  // Each close takes and releases the writer lock by itself, so the three logs are not closed as
  // one step.
  utCloseLogFile(&gErrorLog);
  utCloseLogFile(&gSchedLog);
  utCloseLogFile(&gAuditLog);
  gMarkersLoaded = false;
  gSchedLineStart = false;
}

// The trace state, opening, wrapping, segments, closing and the output path.
#include "common/trace/trace_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace_file_format.h"
#include "common/trace/trace_flags.h"
#include "common/trace/trace_print.h"
#include "common/trace/trace_state.h"
#include "host/file_system.h"

namespace {

// Longest trace file name accepted and longest kept (with a segment suffix).
constexpr size_t kMaxNameBytes = 8192;
constexpr size_t kMaxConfiguredBytes = 8447;

// Null until trInit publishes a filled state and again after trTerm, so functions here test
// trGetState before they use it.
std::atomic<trState*> state{nullptr};

// The wrap mutex and whether it exists.
psMutex wrapMutex;
// While this is false, lockWrap and unlockWrap do nothing, so both may be called before trInit and
// after trTerm.
std::atomic<bool> wrapMutexCreated{false};

// Bytes that one MB of the limits stands for; limitBytes and resumeWrapFile multiply by it.
std::atomic<uint32_t> megabyte{1048576};

// What the trace keeps while its output is held.
constexpr size_t kHeldBytesMax = 4u << 20;
// The mutex guards text and dropped. The hold count changes only under the mutex too, but is
// atomic so that keptWhileHeld can look at it without locking.
struct HeldOutput {
  std::mutex mutex;
  std::atomic<int> holds{0};
  std::string text;
  uint64_t dropped = 0;
};
HeldOutput& heldOutput() {
  static HeldOutput held;
  return held;
}

// Keeps header and text when the output is held: true then.
bool keptWhileHeld(const char* header, const char* text) {
  // The first look at the count is lock-free, so a trace that is not held pays for one load only.
  // The second, under the mutex, is needed because the last hold may have ended in between; a text
  // added then would stay behind until some later release.
  HeldOutput& h = heldOutput();
  if (h.holds.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> g(h.mutex);
  if (h.holds.load(std::memory_order_relaxed) == 0) return false;
  const size_t n = (header != nullptr ? std::strlen(header) : 0) + std::strlen(text);
  // A text that does not fit is dropped whole, never cut. The answer is still true, since the
  // caller must not write it to the frozen volume; a shorter text may fit later.
  if (h.text.size() + n > kHeldBytesMax) {
    ++h.dropped;
    return true;
  }
  if (header != nullptr) h.text += header;
  h.text += text;
  return true;
}

void ensureWrapMutex() {
  if (!wrapMutexCreated.load()) {
    psMutexInit(&wrapMutex, 0, nullptr);
    wrapMutexCreated.store(true);
  }
}

// The thread that holds this mutex can come here again: trReset keeps it locked while it calls
// trClose, and so does a write that switches segments. The mutex must therefore allow its owner to
// lock it repeatedly.
void lockWrap() {
  if (wrapMutexCreated.load()) psMutexLock(&wrapMutex, 0);
}
void unlockWrap() {
  if (wrapMutexCreated.load()) psMutexUnlock(&wrapMutex);
}

// Only the first argument is folded to upper case, so the second must be given in capitals.
bool equalsNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

// Reads a quoted token: the text between the opening quote and the same
// quote (or the end).
std::string unquote(const char* name) {
  // Text behind the closing quote is ignored: "a b"x gives a b. A pair of quotes with nothing
  // between gives an empty name, which trCheckFileName refuses.
  const char q = name[0];
  const char* end = std::strchr(name + 1, q);
  return end != nullptr ? std::string(name + 1, end) : std::string(name + 1);
}

// Makes a relative name absolute, so that a later change of directory cannot move the next segment
// elsewhere. With t.log, the directory /home gives /home/t.log and the root gives /t.log. If the
// directory cannot be read, the name stays relative.
std::string qualify(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  std::string cwd;
  if (host::currentDirectory(&cwd) != 0) return name;
  return cwd.back() == '/' ? cwd + name : cwd + "/" + name;
}

bool isKeyword(const std::string& name) {
  return equalsNoCase(name, "STDOUT") || equalsNoCase(name, "STDERR") ||
         equalsNoCase(name, "CONSOLE");
}

// Writes past the trace itself, so a message about a failing trace cannot run into the same
// failure.
void printOut(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// ---- wrapping file ----

// Writes the next-write offset into the header; the file position is left
// behind the field.
void writeNextWriteField(trState* st) {
  // The number is left-justified and padded with blanks to 12 characters, so a small offset after
  // a wrap covers all digits of the larger one before it. 345 becomes 345 and nine blanks.
  char field[kTrNextWriteSize + 1];
  std::snprintf(field, sizeof field, "%-12u", st->nextWrite);
  std::fseek(st->file, kTrNextWriteOffset, SEEK_SET);
  std::fwrite(field, 1, kTrNextWriteSize, st->file);
}

// Stores the current position as the next write, in the header too, and
// returns to that position.
void setNextWrite(trState* st) {
  // If the position cannot be read, the previous offset stays in force, both in memory and in the
  // header.
  long pos = std::ftell(st->file);
  if (pos < 0) return;
  st->nextWrite = static_cast<uint32_t>(pos);
  writeNextWriteField(st);
  std::fseek(st->file, pos, SEEK_SET);
}

// The size limit of the file being written. With a maximum of 250 MB and segments of 100 MB there
// are three segments: 1 and 2 may grow to 100 MB, the last only to 50 MB. Without segments the
// whole maximum applies.
uint64_t limitBytes(const trState* st) {
  uint32_t mb;
  if (st->segCount <= 1) {
    mb = st->maxMb;
  } else if (st->curSeg == st->segCount) {
    mb = st->lastSegMb;
  } else {
    mb = st->segSizeMb;
  }
  return static_cast<uint64_t>(mb) * megabyte.load();
}

void reopenNextSegment(trState* st);

// Called with the wrap mutex held, before a write of n bytes.
void checkWrap(trState* st, size_t n) {
  if (st->file == nullptr) return;
  // Added up in 64 bits, as the sum could overflow the 32-bit offset. The reserve keeps space for
  // the marker written below. The test is made once per write, so a text larger than the whole
  // limit is still written after the wrap.
  if (static_cast<uint64_t>(st->nextWrite) + n + kTrWrapReserve > limitBytes(st)) {
    // The offset lies in front of the last end marker, so the continuation line overwrites that
    // marker.
    std::fseek(st->file, st->nextWrite, SEEK_SET);
    if (st->segCount <= 1) {
      std::fputs(kTrContinuedFile, st->file);
    } else {
      // Names the segment that follows in the ring: after 1 of 3 comes 2, after 3 of 3 comes 1.
      std::fprintf(st->file, kTrContinuedSegmentFmt, st->curSeg % st->segCount + 1);
    }
    std::fflush(st->file);
    // Writing goes on right behind the header, which must survive for a later resume.
    st->nextWrite = st->dataStart;
    if (st->segCount > 1) reopenNextSegment(st);
  }
  // The file is null here when the next segment could not be opened; callers must test it again
  // after this call.
  if (st->file != nullptr) std::fseek(st->file, st->nextWrite, SEEK_SET);
}

// Moves to the next segment with an ordinary close and open. The switching mark makes trClose
// leave out the callback and the closing marker, and makes openWrapFile write the line that names
// the previous segment. The segment number must advance before trOpen, because trCheckFileName
// builds the new file name from it.
void reopenNextSegment(trState* st) {
  st->switching = true;
  std::fflush(st->file);
  trClose(0);
  st->prevSeg = st->curSeg;
  st->curSeg = st->curSeg % st->segCount + 1;
  trOpen(st->configuredName.c_str(), 1);
  st->switching = false;
}

std::string bannerLine(uint32_t maxMb) {
  char buf[160];
  std::snprintf(buf, sizeof buf, kTrBannerFmt, maxMb, trBuildDateText());
  return buf;
}

// Tries to resume a wrapping file; false when it must be made anew.
bool resumeWrapFile(trState* st) {
  // Going to the end and back gives the file size, which is needed below to judge the limit and
  // the stored offset.
  if (std::fseek(st->file, 0, SEEK_END) != 0) return false;
  long size = std::ftell(st->file);
  if (size < 0) return false;
  std::rewind(st->file);
  char first[kTrFirstLineMax + 1];
  size_t n = std::fread(first, 1, kTrFirstLineMax, st->file);
  // The bytes read carry no terminator, and the string functions below need one. A file without a
  // line end within this length is not taken as a trace file.
  first[n] = '\0';
  char* nl = std::strchr(first, '\n');
  if (nl == nullptr) return false;
  *nl = '\0';
  if (std::strncmp(first, kTrMagic, kTrMagicSize) != 0) return false;
  unsigned next = 0, storedMax = 0;
  if (std::sscanf(first + kTrMagicSize, "%u %u", &next, &storedMax) != 2) return false;
  const uint64_t limit = static_cast<uint64_t>(st->maxMb) * megabyte.load();
  // A file that is already larger than the present limit, or was made with a larger maximum, is
  // started anew. Segments are never resumed.
  if (static_cast<uint64_t>(size) > limit || storedMax > st->maxMb || st->segCount > 1)
    return false;
  // The header is rewritten at the same length, so data starts where the
  // fresh header would end; a stored offset outside the data is not used.
  const std::string banner = bannerLine(st->maxMb);
  const uint32_t headerEnd = static_cast<uint32_t>(kTrBannerOffset + banner.size());
  if (next < headerEnd || next > static_cast<uint64_t>(size)) return false;
  // Only the banner is replaced, so that it shows the present maximum and build date; the stored
  // offset in front of it and the data behind it stay.
  std::fseek(st->file, kTrBannerOffset, SEEK_SET);
  std::fputs(banner.c_str(), st->file);
  st->dataStart = headerEnd;
  st->nextWrite = next;
  std::fseek(st->file, next, SEEK_SET);
  return true;
}

// The trace file's stream, through the host's file system (errno set when
// it cannot be opened): the owner's alone, an older file's wider modes
// taken away.
std::FILE* openTraceStream(const char* name, const char* mode) {
  return host::openPrivateFileStream(name, mode);
}

// Opens the current name as a wrapping file and leaves it ready for the first write. An existing
// file is first opened without truncation, so that its data can be resumed.
bool openWrapFile(trState* st) {
  const char* name = st->currentName.c_str();
  st->file = openTraceStream(name, "r+b");
  if (st->file != nullptr && !resumeWrapFile(st)) {
    std::fclose(st->file);
    st->file = nullptr;
  }
  // Reached both when there was no file and when it could not be resumed. This mode empties the
  // file, so it may be used only after the attempt to resume.
  if (st->file == nullptr) {
    st->file = openTraceStream(name, "w+b");
    if (st->file == nullptr) return false;
    std::fputs(kTrMagic, st->file);
    std::fputs(kTrNextWritePlaceholder, st->file);
    std::fputs(bannerLine(st->maxMb).c_str(), st->file);
    // The position is now behind the fresh header. It replaces the placeholder and also becomes
    // the start of data, to which each wrap returns.
    setNextWrite(st);
    st->dataStart = st->nextWrite;
  }
  st->output.store(trOutput::kFile);
  if (st->switching) {
    std::fprintf(st->file, kTrContinuedFromFmt, st->prevSeg);
    std::fflush(st->file);
  } else {
    // A resumed file may be almost full, so even this first line has to go through the wrap check,
    // which also sets the position.
    checkWrap(st, std::strlen(kTrBeginning));
    std::fputs(kTrBeginning, st->file);
  }
  setNextWrite(st);
  return true;
}

// Appends, so earlier traces in the same file are kept and each open adds its own header line.
bool openPlainFile(trState* st) {
  st->file = openTraceStream(st->currentName.c_str(), "ab");
  if (st->file == nullptr) return false;
  std::fprintf(st->file, kTrPlainHeaderFmt, trBuildDateText());
  std::fflush(st->file);
  st->output.store(trOutput::kFile);
  return true;
}

// Shuts the trace down after a failed write and tells the user. It must be called with the wrap
// mutex released by the writer, as trReset takes the locks itself.
void disableAfterFailure(trState* st, bool fromLine, int err, bool wrap) {
  // Copied first, because trReset closes the output and that clears the current name.
  const std::string name = st->currentName;
  trReset(1);
  char msg[kMaxConfiguredBytes + 200];
  if (fromLine) {
    std::snprintf(msg, sizeof msg, "Unable to write to trace file %s. Tracing disabled.\n",
                  name.c_str());
  } else {
    // No error number is collected for a wrapping file, so the message shows 0 there.
    const int shown = wrap ? 0 : err;
    std::snprintf(msg, sizeof msg,
                  "Unable to write to trace file %s error is (%d) %s. Tracing disabled.\n",
                  name.c_str(), shown, std::strerror(shown));
  }
  printOut(msg);
}

// Answers the bytes written, or -1 at the first short write; a null header is skipped. The stream
// is not flushed, so a full disk may show only at the caller's flush.
int writeAll(FILE* f, const char* header, const char* text) {
  size_t total = 0;
  for (const char* s : {header, text}) {
    if (s == nullptr) continue;
    size_t len = std::strlen(s);
    if (std::fwrite(s, 1, len, f) != len) return -1;
    total += len;
  }
  return static_cast<int>(total);
}

}  // namespace

// The acquire pairs with the release in trInit, so a thread that sees the pointer also sees the
// filled fields.
trState* trGetState() { return state.load(std::memory_order_acquire); }

void trSetMegabyteForTest(uint32_t bytes) { megabyte.store(bytes == 0 ? 1048576 : bytes); }

// Made once at the first call, so the pointer stays valid. The weekday has to be calculated
// because __DATE__ lacks it. A build on 5 March 2024 gives a text that starts with a blank and
// then "Tue Mar  5".
const char* trBuildDateText() {
  static const std::string text = [] {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const char* d = __DATE__;  // "Mmm dd yyyy"
    int month = 0;
    for (int i = 0; i < 12; ++i)
      if (std::strncmp(d, months[i], 3) == 0) month = i + 1;
    const int day = std::atoi(d + 4);
    const int year = std::atoi(d + 7);
    using namespace std::chrono;
    const sys_days sd{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                      std::chrono::day{static_cast<unsigned>(day)}};
    // Counts from 0 for Sunday, which is the order of the days table.
    const unsigned wd = weekday{sd}.c_encoding();
    char buf[64];
    std::snprintf(buf, sizeof buf, " %s %s %2d %s %d", days[wd], months[month - 1], day, __TIME__,
                  year);
    return std::string(buf);
  }();
  return text.c_str();
}

int trInit(int clientType, uint32_t threadId, trThreadTagFn threadTag) {
  if (trGetState() != nullptr) return 0;
  auto* st = new trState;
  trClearFlags();
  trClearTestFlags();
  psMutexInit(&st->mutex, 0, nullptr);
  // Also guards plain-file writes against a close by another thread.
  ensureWrapMutex();
  st->clientType = clientType;
  st->lastThreadId.store(threadId);
  st->threadTag = threadTag;
  // Published last: from here on other threads may use the state, so the mutexes and fields above
  // must be ready.
  state.store(st, std::memory_order_release);
  return 0;
}

// Closes the file directly, without an end marker or a call to the callback. The state is deleted
// here, so no other thread may still be tracing or using a pointer from trGetState.
void trTerm() {
  trState* st = trGetState();
  if (st == nullptr) return;
  if (st->file != nullptr) std::fclose(st->file);
  state.store(nullptr, std::memory_order_release);
  psMutexDestroy(&st->mutex);
  delete st;
  if (wrapMutexCreated.load()) {
    psMutexDestroy(&wrapMutex);
    wrapMutexCreated.store(false);
  }
  trClearFlags();
  trFreeTestFlagTexts();
}

int trCheckFileName(const char* name) {
  trState* st = trGetState();
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > kMaxNameBytes || st == nullptr) {
    printOut("Invalid trace file name\n");
    return -1;
  }
  std::string n = (name[0] == '"' || name[0] == '\'') ? unquote(name) : std::string(name);
  if (n.empty()) {
    printOut("Invalid trace file name\n");
    return -1;
  }
  // Keywords change only the current name; they are not qualified and get no segment suffix.
  if (isKeyword(n)) {
    psMutexLock(&st->mutex, 0);
    st->currentName = StrUprAscii(n);
    psMutexUnlock(&st->mutex);
    return 0;
  }
  std::string q = qualify(n);
  if (q.size() > kMaxConfiguredBytes) {
    printOut("Invalid trace file name\n");
    return -1;
  }
  psMutexLock(&st->mutex, 0);
  // The first file name is kept until trReset clears it, and later names do not replace it. A
  // segment switch relies on this, since it always starts from the name without suffix: /tmp/t.log
  // becomes /tmp/t.log.2 for segment 2.
  if (st->configuredName.empty()) st->configuredName = q;
  st->currentName = st->configuredName;
  if (st->segCount > 1) st->currentName.append(".").append(std::to_string(st->curSeg));
  psMutexUnlock(&st->mutex);
  return 0;
}

int trSetFileName(const char* name) {
  trState* st = trGetState();
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > kMaxNameBytes) {
    char text[512];
    trLogMessage(1824, text, sizeof text);
    return -1;
  }
  if (st == nullptr) return -1;
  // The first name wins. The configured name is not filled here but in trCheckFileName, when the
  // output is opened.
  if (!st->currentName.empty()) return 0;
  psMutexLock(&st->mutex, 0);
  std::string n = (name[0] == '"' || name[0] == '\'') ? unquote(name) : std::string(name);
  st->currentName = isKeyword(n) ? StrUprAscii(n) : qualify(n);
  psMutexUnlock(&st->mutex);
  return 0;
}

const char* trGetFileName() {
  trState* st = trGetState();
  if (st == nullptr) return "";
  // A copy of the caller's own: another thread (the trace listener, a
  // segment switch) may change the name meanwhile.
  thread_local std::string copy;
  psMutexLock(&st->mutex, 0);
  copy = st->currentName;
  psMutexUnlock(&st->mutex);
  return copy.c_str();
}

int trSetMax(uint32_t megabytes) {
  trState* st = trGetState();
  if (st == nullptr) return 0;
  if (megabytes == 0) {
    st->maxMb = 0;
    st->wrapMode.store(false);
    // Even a limit of 0 counts as given, and lets trOpen turn on timestamps and prefixes for a
    // file.
    st->wrapApplied = true;
    return 0;
  }
  st->maxMb = megabytes;
  st->wrapMode.store(true);
  st->wrapApplied = true;
  // The segment count depends on the maximum, so it is worked out again when the size was set
  // first. Without a chosen size, a maximum above kTrAutoSegmentMb is split into segments of that
  // size.
  if (st->segSizeMb != 0) {
    trSetSegSize(st->segSizeMb);
  } else if (megabytes > kTrAutoSegmentMb) {
    trSetSegSize(kTrAutoSegmentMb);
  }
  ensureWrapMutex();
  return 0;
}

int trSetSegSize(uint32_t s) {
  trState* st = trGetState();
  if (st == nullptr) return 0;
  if (s == 0) {
    st->segSizeMb = 0;
    st->segCount = 0;
    st->lastSegMb = 0;
    st->curSeg = 1;
    st->prevSeg = 0;
    st->switching = false;
    st->wrapApplied = true;
    return 0;
  }
  if (st->maxMb != 0) {
    const uint32_t t = st->maxMb;
    if (s > t) s = t;
    // Rounds up. A maximum of 250 with segments of 100 gives 249 / 100 + 1 = 3, the last one of
    // 50; a maximum of 200 gives 199 / 100 + 1 = 2, both of 100.
    st->segCount = (t - 1) / s + 1;
    st->lastSegMb = t % s == 0 ? s : t % s;
  } else {
    // Without a maximum the ring is given the largest count a 32-bit number can hold, so numbering
    // simply goes on upwards.
    st->segCount = 0xFFFFFFFFu;
    st->lastSegMb = s;
  }
  st->segSizeMb = s;
  st->wrapMode.store(true);
  st->wrapApplied = true;
  ensureWrapMutex();
  return 0;
}

int trOpen(const char* name, int verbose) {
  trState* st = trGetState();
  int rc = trCheckFileName(name);
  // This check also fails when there is no state, so the pointer may be used below.
  if (rc != 0) return rc;
  if (st->output.load() != trOutput::kNone) return 0;
  // Lock order: the wrap mutex before the trace mutex, as in a segment
  // switch, which opens the next file from inside a write.
  const bool wrapLocked = wrapMutexCreated.load();
  // Remembered in a local so that the unlock matches the lock.
  if (wrapLocked) lockWrap();
  psMutexLock(&st->mutex, 0);
  const std::string& cur = st->currentName;
  bool isFile = false;
  if (cur == "CONSOLE") {
    // The console output exists only if the host's callback accepts it; otherwise the output stays
    // closed. The stderr value below merely marks it as open, as writes go to the callback first.
    if (st->callback != nullptr && st->callback(0, nullptr, st->callbackContext) == 0) {
      st->callbackMode.store(true);
      st->wrapMode.store(false);
      st->enabled.store(true);
      st->output.store(trOutput::kStderr);
      printOut("Tracing to stderr\n");
    }
  } else if (cur == "STDOUT") {
    st->wrapMode.store(false);
    st->output.store(trOutput::kStdout);
    trWriteLine("Tracing to stdout\n");
  } else if (cur == "STDERR") {
    st->wrapMode.store(false);
    st->output.store(trOutput::kStderr);
    trWriteLine("Tracing to stderr\n");
  } else {
    isFile = true;
    const bool ok = st->wrapMode.load() ? openWrapFile(st) : openPlainFile(st);
    if (!ok) {
      if (st->consoleAllowed.load()) {
        char msg[kMaxConfiguredBytes + 64];
        // Built before trReset, which clears the name that cur refers to.
        std::snprintf(msg, sizeof msg, "Unable to open trace output file %s\n", cur.c_str());
        printOut(msg);
      }
      psMutexUnlock(&st->mutex);
      if (wrapLocked) unlockWrap();
      trReset(1);
      return RC_TRACE_OPEN;
    }
  }
  // The opening lines are written once per trace. A segment switch leaves the opened mark set, so
  // later segments start without them; trReset clears it.
  if (isFile && !st->opened) {
    if (st->wrapApplied) {
      st->enabled.store(true);
      TR_TIMESTAMP = 1;
      TR_PREFIX = 1;
    }
    char line[kMaxConfiguredBytes + 64];
    if (verbose) {
      std::snprintf(line, sizeof line, "Tracing to file: %s\n", cur.c_str());
      trWriteLine(line);
      std::snprintf(line, sizeof line, "Tracefile maximum length set to %lu MB.\n",
                    static_cast<unsigned long>(st->maxMb));
      trWriteLine(line);
    }
    char date[64], time[64];
    unsigned long us = 0;
    trFormatNow(date, sizeof date, time, sizeof time, &us);
    if (verbose) {
      std::snprintf(line, sizeof line,
                    "----------------------------------------------------------------\n"
                    "%s %s - Trace begun.\n",
                    date, time);
      trWriteLine(line);
    }
    st->enabled.store(true);
    trWriteLine("Unicode Client\n");
  }
  st->opened = true;
  psMutexUnlock(&st->mutex);
  if (wrapLocked) unlockWrap();
  return 0;
}

void trClose(int resetFirst) {
  trState* st = trGetState();
  if (st == nullptr) return;
  // The wrap mode in force when the close was asked decides the close
  // marker, also when the reset below has already cleared it.
  const bool wasWrap = st->wrapMode.load();
  if (resetFirst) trReset(0);
  if (!st->switching && st->callback != nullptr) {
    st->callback(2, nullptr, st->callbackContext);
    st->callbackMode.store(false);
  }
  lockWrap();  // no write of another thread is in progress
  if (st->output.load() == trOutput::kFile && st->file != nullptr) {
    // Set before the file is closed, so that new writers turn back early. Those already waiting
    // for the wrap mutex find the null file instead.
    st->output.store(trOutput::kNone);
    if (wasWrap && !st->switching) {
      // Overwrites the end marker of the last write, which stands at this offset.
      std::fseek(st->file, st->nextWrite, SEEK_SET);
      std::fputs(kTrEndOfDataClose, st->file);
      // The wrap mutex stays for the next open: a writer may be waiting on it.
    }
    // Closing writes out what is still buffered, so an error here can mean lost trace data.
    if (std::fclose(st->file) != 0) {
      char msg[kMaxConfiguredBytes + 200];
      std::snprintf(msg, sizeof msg, "Unable to close trace output file %s: %s \n",
                    st->currentName.c_str(), std::strerror(errno));
      printOut(msg);
    }
    st->file = nullptr;
  }
  unlockWrap();
  st->output.store(trOutput::kNone);
  psMutexLock(&st->mutex, 0);
  // The configured name is kept, because a segment switch opens the next file from it.
  st->currentName.clear();
  psMutexUnlock(&st->mutex);
}

int trReset(int closeOutput) {
  trState* st = trGetState();
  if (st == nullptr) return 0;
  // Lock order everywhere: the wrap mutex before the trace mutex.
  const bool wrapLocked = closeOutput && wrapMutexCreated.load();
  if (wrapLocked) lockWrap();  // no write of another thread is in progress
  psMutexLock(&st->mutex, 0);
  trClearFlags();
  // Must come before the limits are cleared: trClose reads the wrap mode to decide whether the
  // file gets an end marker.
  if (closeOutput) trClose(0);
  st->maxMb = 0;
  st->segSizeMb = 0;
  st->wrapMode.store(false);
  st->wrapApplied = false;
  st->opened = false;
  st->firstFlagsPending = true;
  st->configuredName.clear();
  const int rc = psMutexUnlock(&st->mutex);
  if (wrapLocked) unlockWrap();
  return rc;
}

void trSetCallback(trCallback callback, void* context) {
  trState* st = trGetState();
  if (st == nullptr) return;
  st->callback = callback;
  st->callbackContext = context;
}

// Silences standard output and standard error as trace outputs, as well as the message about a
// file that cannot be opened. Files and the callback go on as before.
void trNoConsoleOutput() {
  if (trState* st = trGetState()) st->consoleAllowed.store(false);
}

void trEnableOutput() {
  trState* st = trGetState();
  if (st != nullptr && !st->currentName.empty()) st->enabled.store(true);
}

void trDisableOutput() {
  if (trState* st = trGetState()) st->enabled.store(false);
}

// Relaxed loads keep this cheap enough to ask before each line. The answer may be out of date at
// once, which does no harm as trOutputWrite checks the output again.
bool trIsActive() {
  trState* st = trGetState();
  if (st == nullptr) return false;
  const trOutput out = st->output.load(std::memory_order_relaxed);
  return out != trOutput::kNone && st->enabled.load(std::memory_order_relaxed) &&
         (st->consoleAllowed.load(std::memory_order_relaxed) ||
          st->callbackMode.load(std::memory_order_relaxed) || out == trOutput::kFile);
}

bool trIsOpen() {
  trState* st = trGetState();
  return st != nullptr && st->opened;
}

bool trIsEnabled() {
  trState* st = trGetState();
  return st != nullptr && st->enabled.load();
}

bool trCommFlagsActive() {
  trState* st = trGetState();
  return st != nullptr && st->highVolume.load();
}

// Sends one text to the open output. The callback is served first and gets the text without the
// header; it is also exempt from holds. fromLine only selects the wording of the failure message.
int trOutputWrite(const char* header, const char* text, bool fromLine) {
  trState* st = trGetState();
  if (st == nullptr) return 0;
  const trOutput out = st->output.load();
  if (out == trOutput::kNone) return 0;
  if (!st->callbackMode.load() && keptWhileHeld(header, text)) return 0;
  if (st->callbackMode.load()) {
    int r = st->callback != nullptr ? st->callback(1, text, st->callbackContext) : 0;
    if (r < 0) {
      disableAfterFailure(st, fromLine, 0, false);
      return r;
    }
    return 0;
  }
  if (out == trOutput::kStdout || out == trOutput::kStderr) {
    FILE* f = out == trOutput::kStdout ? stdout : stderr;
    if (!st->consoleAllowed.load()) {
      std::fflush(f);
      return 0;
    }
    int r = writeAll(f, header, text);
    std::fflush(f);
    return r;
  }
  int r;
  int err = 0;
  bool wrap = st->wrapMode.load();
  if (wrap) {
    lockWrap();
    if (st->file == nullptr) {  // closed by another thread meanwhile
      unlockWrap();
      return 0;
    }
    std::fflush(st->file);
    checkWrap(st, (header ? std::strlen(header) : 0) + std::strlen(text));
    // The wrap check may have failed to open the next segment, which leaves no file.
    if (st->file == nullptr) {
      unlockWrap();
      return 0;
    }
    r = writeAll(st->file, header, text);
    if (r >= 0) {
      // The end marker goes behind the text, then the header field: the
      // same bytes as storing the offset first, with one seek less.
      const long pos = std::ftell(st->file);
      // The stored offset points in front of this marker, so the next write replaces it. After 40
      // bytes written at offset 500, the marker stands at 540 and 540 is stored.
      std::fputs(kTrEndOfData, st->file);
      if (pos >= 0) {
        st->nextWrite = static_cast<uint32_t>(pos);
        writeNextWriteField(st);
      }
      if (std::fflush(st->file) != 0) r = -1;
    }
    unlockWrap();
  } else {
    lockWrap();
    if (st->file == nullptr) {
      unlockWrap();
      return 0;
    }
    r = writeAll(st->file, header, text);
    if (std::fflush(st->file) != 0) r = -1;
    // Saved before the unlock, which might change errno.
    err = errno;
    unlockWrap();
  }
  // Done after the unlock, so that trReset takes the wrap mutex and then the trace mutex in the
  // usual order.
  if (r < 0) disableAfterFailure(st, fromLine, err, wrap);
  return r;
}

// Unlike trOutputWrite, this ignores write errors and leaves tracing enabled; the next line
// written will meet the failure.
void trOutputBanner(const char* banner) {
  trState* st = trGetState();
  if (st == nullptr || banner == nullptr || banner[0] == '\0') return;
  const trOutput out = st->output.load();
  if (out == trOutput::kNone) return;
  if (!st->callbackMode.load() && keptWhileHeld(nullptr, banner)) return;
  if (st->callbackMode.load()) {
    if (st->callback != nullptr) st->callback(1, banner, st->callbackContext);
    return;
  }
  if (out == trOutput::kStdout || out == trOutput::kStderr) {
    if (!st->consoleAllowed.load()) return;
    FILE* f = out == trOutput::kStdout ? stdout : stderr;
    std::fputs(banner, f);
    std::fflush(f);
    return;
  }
  if (st->wrapMode.load()) {
    lockWrap();
    if (st->file != nullptr) {
      std::fflush(st->file);
      // Makes room by a fixed reserve instead of the banner's own length, so a banner should not
      // be longer than that.
      checkWrap(st, kTrBannerReserve);
      if (st->file != nullptr) {
        std::fputs(banner, st->file);
        std::fflush(st->file);
        setNextWrite(st);
      }
    }
    unlockWrap();
  } else {
    lockWrap();
    if (st->file != nullptr) {
      std::fputs(banner, st->file);
      std::fflush(st->file);
    }
    unlockWrap();
  }
}

void trHoldOutput() {
  HeldOutput& h = heldOutput();
  std::lock_guard<std::mutex> g(h.mutex);
  // Counted under the mutex, so the number cannot change while keptWhileHeld adds a text.
  h.holds.fetch_add(1, std::memory_order_acq_rel);
}

void trReleaseOutput() {
  HeldOutput& h = heldOutput();
  std::string kept;
  uint64_t dropped = 0;
  {
    std::lock_guard<std::mutex> g(h.mutex);
    if (h.holds.load(std::memory_order_relaxed) == 0) return;
    // fetch_sub answers the count before the subtraction, so 1 means that this was the last hold.
    // With nested holds the inner releases end here.
    if (h.holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    kept.swap(h.text);
    dropped = h.dropped;
    h.dropped = 0;
  }
  // Written after the mutex is released: trWrite goes through keptWhileHeld, which locks it again
  // if a new hold has begun. The text is then simply kept once more.
  if (!kept.empty()) trWrite(kept.c_str());
  if (dropped != 0) {
    char line[128];
    std::snprintf(line, sizeof line, "%llu trace lines were not kept while the trace was held.\n",
                  static_cast<unsigned long long>(dropped));
    trWrite(line);
  }
}

int trWrite(const char* text) {
  if (text == nullptr) return 0;
  // Keeps errno for the caller, so a trace call may stand between a failing call and the look at
  // its error.
  const int savedErrno = errno;
  int r = trOutputWrite(nullptr, text, false);
  errno = savedErrno;
  return r;
}

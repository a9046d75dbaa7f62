/*
 * Charges the time of each thread to the innermost activity it has begun and writes the totals
 * when a class of activities stops. instrInit opens the report and sets which classes may run,
 * instrStart starts one, and begin, end and replace calls then move the calling thread's record
 * through its category stack. instrStop prints and frees the records. Shared state sits in gState
 * under gMutex, which the public calls take and the helpers expect to be held already. A stack
 * error suspends measuring for all threads until instrTerm resets the state.
 */
#include "common/trace/instr.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/text_stream.h"
#include "host/clock.h"
#include "host/threads.h"
#include "host/utf.h"

namespace {

// Entry 0 is the fixed INSTR_OTHER base, so 29 categories can be nested.
constexpr int kStackDepth = 30;
constexpr const char* kSeparator = "\n------------------------------------------------------------------\n";

// Both first and last are included. Category 0 lies in no range, so it belongs to no class and
// cannot be begun or ended.
struct ClassRow {
  const char* description;
  const char* name;
  uint16_t bit;
  int first, last;
};
constexpr ClassRow kClasses[] = {{"Client detail", "DETAIL", INSTR_CLASS_DETAIL, 1, 18},
                                 {"API", "API", INSTR_CLASS_API, 24, 29},
                                 {"DB Operations", "DBOPS", INSTR_CLASS_DBOPS, 19, 23}};

// Indexed by category number, so the order must follow the INSTR_ values. A name left out at the
// end would be a null pointer.
const char* const kNames[INSTR_CATEGORY_COUNT] = {
    "Other", "Query Server Dirs", "Query Server Files", "Process Dirs", "Cache Examine", "Solve Tree",
    "Compute", "BeginTxn Verb", "Transaction", "File I/O", "Compression", "Encryption", "CRC", "Delta",
    "Data Verb", "Confirm Verb", "EndTxn Verb", "Sleep", "Thread Wait", "DB Query", "DB Ins/Update",
    "DB Delete", "DB Treewalk Callback", "DB Treewalk", "Waiting on App", "API Send Data", "API Query",
    "API Get Data", "API End Txn", "API Misc"};

// start is when time last began to count for the category, not when it was entered; it moves
// forward when a nested category ends.
struct StackEntry {
  int category;
  uint64_t start;
};

// One thread's figures for one class; a thread measured in two classes has two records with
// separate stacks, so the same moment can count in both. cls 0 marks a record no class has claimed
// yet. Times are in microseconds, and depth is the index of the top stack entry.
struct ThreadRecord {
  uint32_t threadId = 0;
  uint32_t cls = 0;
  uint64_t start = 0;
  double elapsed = 0;
  double time[INSTR_CATEGORY_COUNT] = {};
  uint32_t entries[INSTR_CATEGORY_COUNT] = {};
  uint16_t depth = 0;
  StackEntry stack[kStackDepth] = {};
};

// active holds the classes instrInit allows, classes those started now. The records are owned here
// through plain pointers, so they must be deleted before the vector is cleared or replaced.
struct InstrState {
  uint16_t active = 0;
  uint16_t classes = 0;
  bool logEachChange = false;
  uint64_t reportStart = 0;  // wall-clock seconds
  std::vector<ThreadRecord*> records;  // newest first
  FILE* report = nullptr;
  std::vector<std::string> texts;
  uint16_t status = INSTR_OK;
  bool suspended = false;
  uint16_t classOf[INSTR_CATEGORY_COUNT] = {};
};

std::mutex gMutex;
InstrState gState;
std::atomic<uint16_t> gActive{0};  // gState.active, read without the mutex

uint64_t now() { return host::steadyMicros(); }

const char* className(uint16_t cls) {
  for (const ClassRow& c : kClasses) {
    if (c.bit == cls) return c.description;
  }
  return "";
}

const char* categoryName(int c) { return c >= 0 && c < INSTR_CATEGORY_COUNT ? kNames[c] : "Unknown"; }

void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void out(const char* format, ...) {
  if (!gState.report) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(gState.report, format, ap);
  va_end(ap);
}

// Names the category left or entered and the one it displaces or uncovers. Callers must time the
// call around push and pop, since those change the stack top that supplies one of the names.
void logChange(const char* verb, const char* second, int a, int b) {
  if (!gState.logEachChange) return;
  int64_t wallMs = host::wallMs();
  std::time_t t = static_cast<std::time_t>(wallMs / 1000);
  auto ms = wallMs % 1000;
  std::tm tm;
  localtime_r(&t, &tm);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%m/%d/%Y", &tm);
  std::strftime(time, sizeof time, "%H:%M:%S", &tm);
  out("%s %s.%03lu TID: %d, %s: %s, %s: %s\n", date, time, static_cast<unsigned long>(ms),
      static_cast<int>(host::currentThreadId()), verb, categoryName(a), second, categoryName(b));
}

ThreadRecord* newRecord(uint32_t tid, uint32_t cls, uint64_t t) {
  auto* r = new ThreadRecord;
  r->threadId = tid;
  r->cls = cls;
  r->start = t;
  // The base entry collects the time spent outside the class's categories.
  r->stack[0] = {INSTR_OTHER, t};
  // Inserting in front makes selectRecord find the newest record when a thread has several of one
  // class.
  gState.records.insert(gState.records.begin(), r);
  return r;
}

ThreadRecord* selectRecord(uint32_t tid, uint32_t cls, uint64_t t) {
  for (ThreadRecord* r : gState.records) {
    if (r->threadId == tid && r->cls == cls) return r;
  }
  // A record made by instrThreadStart has no class yet. The first class measured on that thread
  // takes it over and so keeps the thread's start time; a second class gets a new record.
  for (ThreadRecord* r : gState.records) {
    if (r->threadId == tid && r->cls == 0) {
      r->cls = cls;
      return r;
    }
  }
  return newRecord(tid, cls, t);
}

void closeRecord(ThreadRecord* r, uint64_t t) {
  StackEntry& top = r->stack[r->depth];
  r->time[top.category] += static_cast<double>(t - top.start);
  // Moving start forward keeps the span just added from being counted again by a later call.
  top.start = t;
  r->elapsed = static_cast<double>(t - r->start);
}

void suspend(uint16_t status) {
  gState.suspended = true;
  gState.status = status;
}

// The record of the calling thread for the category's class, or null when
// the category is not measured now.
ThreadRecord* measured(int category, uint64_t* t) {
  if (gState.suspended || gState.active == 0 || category < 0 || category >= INSTR_CATEGORY_COUNT) return nullptr;
  uint16_t cls = gState.classOf[category];
  // INSTR_OTHER has class 0 and therefore always stops here.
  if ((gState.classes & cls) == 0) return nullptr;
  *t = now();
  return selectRecord(host::currentThreadId(), cls, *t);
}

// Charges the outer category up to t, then starts the new one, so nested time is not counted
// twice. With category 8 begun at 100, 9 begun at 300, 9 ended at 1000 and 8 ended at 1200,
// category 8 gets 200 + 200 = 400 and category 9 gets 700.
void push(ThreadRecord* r, int category, uint64_t t) {
  StackEntry& top = r->stack[r->depth];
  r->time[top.category] += static_cast<double>(t - top.start);
  if (r->depth + 1 >= kStackDepth) {
    suspend(INSTR_STACK_OVERFLOW);
    out("ERROR: Stack overflow detected, Thread: %d, category being entered: %s\n"
        "Instrumentation engine suspends operation.\n",
        static_cast<int>(r->threadId), categoryName(category));
    return;
  }
  ++r->depth;
  r->stack[r->depth] = {category, t};
  ++r->entries[category];
}

// Categories must end in the reverse order of their begin. A mismatch suspends the engine and
// returns false, with the stack left as it was.
bool pop(ThreadRecord* r, int category, uint64_t t) {
  if (r->depth == 0) return true;
  StackEntry& top = r->stack[r->depth];
  if (top.category != category) {
    suspend(INSTR_INVALID_END);
    out("ERROR: Invalid category detected, Thread: %d, category being ended: %s\nCurrent category is: %s\n"
        "Instrumentation engine suspends operation.\n",
        static_cast<int>(r->threadId), categoryName(category), categoryName(top.category));
    return false;
  }
  r->time[category] += static_cast<double>(t - top.start);
  --r->depth;
  // The outer category resumes now; without this the nested span would be charged to it too.
  r->stack[r->depth].start = t;
  return true;
}

const char* statusText(uint16_t s) {
  switch (s) {
    case INSTR_OK: return "Success";
    case INSTR_STACK_OVERFLOW: return "Stack overflow";
    case INSTR_INVALID_END: return "Invalid category end call";
    default: return "Unknown error";
  }
}

void reportRecord(const ThreadRecord& r, const ClassRow& c) {
  out("%s", kSeparator);
  double total = 0;
  bool work = false;
  for (int k = c.first; k <= c.last; ++k) {
    total += r.time[k];
    // Sleeping and waiting for threads do not count as work, so a record with nothing else is
    // reported as idle.
    if (k != INSTR_SLEEP && k != INSTR_THREAD_WAIT && r.entries[k] > 0) work = true;
  }
  if (total <= 2.220446049250313e-16 || !work) {
    out("No instrumented activity reported for thread %d\n", static_cast<int>(r.threadId));
    return;
  }
  out("\nDetailed Instrumentation statistics for\n\nThread: %d  Elapsed time = %9.3f sec\n",
      static_cast<int>(r.threadId), r.elapsed / 1e6);
  out("\nSection                  Actual(sec)\t\tAverage(msec)\tFrequency used");
  out("%s", kSeparator);
  auto line = [&](int k) {
    // Microseconds become milliseconds per entry: 3,000,000 over 4 entries prints 3.000 sec and
    // 750.0 msec. INSTR_OTHER is never entered through push, so its average is 0.
    double avg = r.entries[k] ? r.time[k] / 1000.0 / r.entries[k] : 0;
    out("%-25s%9.3f\t%9.1f\t\t\t%9u\n", categoryName(k), r.time[k] / 1e6, avg, r.entries[k]);
  };
  for (int k = c.first; k <= c.last; ++k) line(k);
  line(INSTR_OTHER);
}

}  // namespace

// Keeps the directory with its separator: "/var/log/err.log" in process 1234 gives
// "/var/log/qelinstr.report.p1234". A null name or one without a separator gives a name relative
// to the working directory.
std::string instrReportName(const char* errorLogName) {
  std::string dir = errorLogName ? errorLogName : "";
  size_t cut = dir.find_last_of("\\/");
  dir = cut == std::string::npos ? "" : dir.substr(0, cut + 1);
  return dir + "qelinstr.report.p" + std::to_string(getpid());
}

void instrInit(const char* errorLogName, uint16_t classMask, int logEachChange) {
  TRACE(TR_INSTRUMENT, "instrInit ENTRY\n");
  std::string name = instrReportName(errorLogName);
  TRACE(TR_INSTRUMENT, "File name: '%s', instrumentaion class: %d\n", name.c_str(), classMask);
  std::lock_guard<std::mutex> lock(gMutex);
  // Opened before the old report is closed, so a failed open leaves an earlier report and its
  // class mask in use.
  FILE* f = pkFopen(host::toUtf16(name).c_str(), "a");
  if (!f) {
    nlprintf(MSG_INSTR_OPEN_FAILED, "Instrumentation", name.c_str(), std::strerror(errno));
  } else {
    // Unbuffered, so lines already written do not wait in the process for a flush or close.
    std::setvbuf(f, nullptr, _IONBF, 0);
    if (gState.report) std::fclose(gState.report);
    gState.report = f;
    gState.active = classMask;
    gActive.store(classMask);
    gState.logEachChange = logEachChange != 0;
    for (int k = 0; k < INSTR_CATEGORY_COUNT; ++k) gState.classOf[k] = 0;
    for (const ClassRow& c : kClasses) {
      for (int k = c.first; k <= c.last; ++k) gState.classOf[k] = c.bit;
    }
  }
  TRACE(TR_INSTRUMENT, "instrInit EXIT\n");
}

void instrStart(uint16_t cls) {
  TRACE(TR_INSTRUMENT, "instrStart ENTRY: Class=%#x\n", cls);
  std::lock_guard<std::mutex> lock(gMutex);
  if (gState.active & cls) {
    // The banner and start time belong to the whole report, so a class started while another runs
    // adds neither.
    if (gState.classes == 0) {
      gState.reportStart = static_cast<uint64_t>(host::wallMs() / 1000);
      out("\n\n=======================> C O M M E N C E  N E W  R E P O R T <=======================\n");
      out("=======================> C O M M E N C E  N E W  R E P O R T <=======================\n\n");
    }
    gState.classes |= cls;
    uint64_t t = now();
    newRecord(host::currentThreadId(), cls, t);
    TRACE(TR_INSTRUMENT, "Started instrumentation for classes %d\n", gState.classes);
  }
  TRACE(TR_INSTRUMENT, "instrStart EXIT\n");
}

void instrBegin(int category) {
  // Relaxed order is enough because the value only decides whether to go on; measured tests the
  // state again under the mutex.
  if (gActive.load(std::memory_order_relaxed) == 0) return;  // the cheap test of normal runs
  std::lock_guard<std::mutex> lock(gMutex);
  uint64_t t = 0;
  ThreadRecord* r = measured(category, &t);
  if (!r) return;
  // Logged before push, while the stack top is still the category being suspended.
  logChange("Begin", "Suspend", category, r->stack[r->depth].category);
  push(r, category, t);
}

void instrEnd(int category) {
  if (gActive.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> lock(gMutex);
  uint64_t t = 0;
  ThreadRecord* r = measured(category, &t);
  // An end with nothing open, such as for a category begun before its class started, is ignored
  // and not treated as an error.
  if (!r || r->depth == 0) return;
  if (!pop(r, category, t)) return;
  logChange("End", "Resume", category, r->stack[r->depth].category);
}

// Ends whatever category is on top and begins the given one at the same t, so no time falls
// between them. With only the base entry on the stack it acts as a plain begin.
void instrReplace(int category) {
  if (gActive.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> lock(gMutex);
  uint64_t t = 0;
  ThreadRecord* r = measured(category, &t);
  if (!r) return;
  logChange("Replace", "With", r->stack[r->depth].category, category);
  if (r->depth > 0 && !pop(r, r->stack[r->depth].category, t)) return;
  push(r, category, t);
}

// The record is made without a class, because it is not yet known which one the thread will use;
// selectRecord assigns it later.
void instrThreadStart(uint32_t threadId) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gState.classes == 0) return;
  newRecord(threadId, 0, now());
}

void instrThreadEnd(uint32_t threadId) {
  std::lock_guard<std::mutex> lock(gMutex);
  for (auto it = gState.records.rbegin(); it != gState.records.rend(); ++it) {
    if ((*it)->threadId != threadId) continue;
    closeRecord(*it, now());
    (*it)->depth = 0;
    break;
  }
}

void instrStop(uint16_t cls) {
  TRACE(TR_INSTRUMENT, "instrStop ENTRY: Class=%#x\n", cls);
  std::lock_guard<std::mutex> lock(gMutex);
  TRACE(TR_INSTRUMENT, "instrObj.active=%#x instrObj.classes=%#x\n", gState.active, gState.classes);
  if ((gState.active & cls) && (gState.classes & cls)) {
    // The bit is cleared first, so the test for the last running class below sees only the others.
    gState.classes &= static_cast<uint16_t>(~cls);
    uint64_t t = now();
    // Charges categories that are still open up to one common time before anything is printed.
    for (ThreadRecord* r : gState.records) {
      if (r->cls == cls) closeRecord(r, t);
    }
    std::time_t start = static_cast<std::time_t>(gState.reportStart);
    std::tm tm;
    localtime_r(&start, &tm);
    char when[64];
    std::strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", &tm);
    out("%s", kSeparator);
    out("QLN Client final instrumentation statistics: %s\nInstrumentation class: %s\n", when, className(cls));
    out("Completion status: %s\n", statusText(gState.status));
    out("%s", kSeparator);
    const ClassRow* row = nullptr;
    for (const ClassRow& c : kClasses) {
      if (c.bit == cls) row = &c;
    }
    std::vector<ThreadRecord*> keep;
    for (ThreadRecord* r : gState.records) {
      if (row && r->cls == cls) {
        reportRecord(*r, *row);
        delete r;
      } else {
        keep.push_back(r);
      }
    }
    gState.records = keep;
    out("%s", kSeparator);
    TRACE(TR_INSTRUMENT, "Finished writing the instrumentation report\n");
    // With the last class gone, records still unclaimed are listed and freed, and the collected
    // texts end the report.
    if (gState.classes == 0) {
      for (ThreadRecord* r : gState.records) {
        out("No instrumented class associated with thread %d\n", static_cast<int>(r->threadId));
        delete r;
      }
      gState.records.clear();
      for (const std::string& text : gState.texts) out("%s", text.c_str());
      gState.texts.clear();
    }
  }
  TRACE(TR_INSTRUMENT, "instrStop EXIT\n");
}

// Needs no started class: the texts wait until the last running class stops.
void instrAddText(const char* text) {
  if (!TF_INSTRUMENT.set || TF_INSTRUMENT.value == 0 || !text) return;
  std::lock_guard<std::mutex> lock(gMutex);
  try {
    // Makes room for 100 more texts at a time.
    if (gState.texts.size() == gState.texts.capacity()) gState.texts.reserve(gState.texts.size() + 100);
    gState.texts.emplace_back(text);
  } catch (const std::bad_alloc&) {
    // The text is dropped.
  }
}

void instrTerm() {
  std::lock_guard<std::mutex> lock(gMutex);
  for (ThreadRecord* r : gState.records) delete r;
  if (gState.report) std::fclose(gState.report);
  // The only place that clears suspended and the completion status; a new instrInit alone does
  // not.
  gState = InstrState();
  gActive.store(0);
}

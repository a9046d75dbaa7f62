// Files copied back from a local snapshot: the walk of a request's object
// sets and the double-buffered copy of each file.
#include "common/nls/msg_numbers.h"
#include "restore/kinds/local_copy_restore.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "fileio/object_sink.h"
#include "fileio/ops/ps_file_helpers.h"
#include "fileio/stream/fio_stream.h"
#include "fileio/stream/sdb_format.h"
#include "host/clock.h"
#include "host/utf.h"
#include "operation/objsets/obj_enum.h"
#include "platform/anchor.h"
#include "platform/thread_manager.h"
#include "restore/control/rest_obj.h"
#include "restore/list/restore_spec.h"
#include "restore/write/rc_write.h"
#include "snapshot/snap_restore.h"
#include "snapshot/snap_vol_list.h"

// One event: set by one thread, waited for and reset by the other. Each
// has a condition variable of its own, so that setting it wakes only the
// thread that waits for it. set changes under the context's mu; a waiter
// may look at it without the lock first.
struct fbcEvent {
  std::atomic<bool> set{false};
  std::condition_variable cv;
};

struct fbcContext {
  uint8_t* block = nullptr;  // the buffers' memory (the tracked allocator's)
  uint8_t* buffers[kFileCopyBuffers] = {};
  uint32_t lengths[kFileCopyBuffers] = {};
  std::mutex mu;
  fbcEvent freeEvent[kFileCopyBuffers];
  fbcEvent filledEvent[kFileCopyBuffers];
  int readerResult = 0;  // under mu
  int writerResult = 0;
  // The ends of the two sides, under the crew's mu: the caller waits for
  // them on the crew, which outlives the context (a side touches nothing
  // of the context once it has set its end).
  fbcCrew* crew = nullptr;
  bool readerDone = false;
  bool writerDone = false;
};

// The reader and the writer thread of a restore object's file copies. Both
// wait here for the next copy (a new number in copies), run it, and wait
// again, until stop. References: the owner's and one per started thread;
// the last one frees it.
struct fbcCrew {
  std::mutex mu;
  std::condition_variable cv;      // a new copy or the stop; a thread's end
  std::condition_variable doneCv;  // a side of the copy in progress ended
  fbcReaderArg* reader = nullptr;  // the copy in progress
  fbcWriterArg* writer = nullptr;
  uint64_t copies = 0;      // copies handed out so far
  uint64_t readerAt = 0;    // the last copy each thread took
  uint64_t writerAt = 0;
  bool stop = false;
  int live = 0;             // threads in their loops
  std::atomic<int> refs{1};
};

namespace {


std::string u8(const std::u16string& s) { return host::toUtf8(s); }

void logFailure(const char* fn, const std::string& text, int rc) {
  trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, MSG_FUNCTION_FAILED, fn, text.c_str(), rc, __FILE__, __LINE__);
}

// How often a waiter looks at its event before it sleeps on the condition
// variable (a pause between looks; about 0.2 ms in all). A buffer of a
// file in the page cache is read or written in well under that, and a
// thread put to sleep and woken for each buffer costs more than the
// buffer's copy (the wake-up alone may take a millisecond on a busy
// machine); a slow device's waits go to sleep after the looks.
constexpr int kLooksBeforeSleep = 8192;

inline void pauseForEvent() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Waits for the event and resets it; answers the other side's result as
// it then stands.
int waitFor(fbcContext* c, fbcEvent* event, const int* otherResult) {
  for (int look = 0; look < kLooksBeforeSleep && !event->set.load(std::memory_order_acquire); ++look) pauseForEvent();
  std::unique_lock<std::mutex> g(c->mu);
  event->cv.wait(g, [&] { return event->set.load(std::memory_order_acquire); });
  event->set.store(false, std::memory_order_relaxed);
  return *otherResult;
}

void setEvent(fbcContext* c, fbcEvent* event) {
  {
    std::lock_guard<std::mutex> g(c->mu);
    event->set.store(true, std::memory_order_release);
  }
  event->cv.notify_one();
}

void finish(fbcContext* c, bool* done, int* result, int rc) {
  {
    std::lock_guard<std::mutex> g(c->mu);
    if (rc != RC_OK) *result = rc;
  }
  fbcCrew* crew = c->crew;
  std::lock_guard<std::mutex> g(crew->mu);
  *done = true;
  crew->doneCv.notify_all();
}

// The length of the next read: a whole buffer, but for one read once the
// file's data has begun at an offset that is no multiple of the page size
// (the stream's headers come first in the first buffer): that read ends on
// one, so that every later read and write of the data covers whole pages
// of the source and of the copy.
constexpr uint32_t kCopyPageBytes = 4096;
uint32_t readLength(const fioHandle* source) {
  if (source->blockType != BLOCK_FILE_DATA || (source->flags & FIOH_BLOCK) == 0) return kFileCopyBufferBytes;
  const uint32_t past = static_cast<uint32_t>(source->processed % kCopyPageBytes);
  return past == 0 ? kFileCopyBufferBytes : kFileCopyBufferBytes - past;
}

// The reader's side of one copy.
void readOneCopy(fbcReaderArg* a) {
  const char* fn = "ReaderThread";
  fbcContext* c = a->ctx;
  int rc = RC_OK;
  for (int i = 0;; i = (i + 1) % kFileCopyBuffers) {
    TRACE(TR_RESTORE, "%s(): Waiting for buffer '%d' to FREE up...\n", fn, i);
    const int writerRc = waitFor(c, &c->freeEvent[i], &c->writerResult);
    if (writerRc != RC_OK) {
      rc = writerRc;
      break;
    }
    uint32_t got = 0;
    const int r = fioRead(a->source, c->buffers[i], readLength(a->source), &got, nullptr);
    if (r != 0 && r != RC_FINISHED) {
      TRACE(TR_RESTORE, "%s(): fioRead() failed with error '%d'\n", fn, r);
      rc = r;
      {
        std::lock_guard<std::mutex> g(c->mu);
        c->readerResult = r;
      }
      c->lengths[i] = 0;
      setEvent(c, &c->filledEvent[i]);
      break;
    }
    c->lengths[i] = r == RC_FINISHED ? 0 : got;
    TRACE(TR_RESTORE, "%s(): '%d' bytes read into buffer '%d'...\n", fn, static_cast<int>(c->lengths[i]), i);
    setEvent(c, &c->filledEvent[i]);
    if (r == RC_FINISHED) {
      TRACE(TR_RESTORE, "%s(): End of file reached.\n%s(): COMPLETED.\n", fn, fn);
      break;
    }
  }
  finish(c, &c->readerDone, &c->readerResult, rc);
}

// The writer's side of one copy.
void writeOneCopy(fbcWriterArg* a) {
  const char* fn = "WriterThread";
  fbcContext* c = a->ctx;
  int rc = RC_OK;
  for (int i = 0;; i = (i + 1) % kFileCopyBuffers) {
    TRACE(TR_RESTORE, "%s(): Waiting for buffer '%d' to FILL up...\n", fn, i);
    const uint64_t waitBegan = host::clock().steadyMicros();
    const int readerRc = waitFor(c, &c->filledEvent[i], &c->readerResult);
    if (readerRc != RC_OK) {
      rc = readerRc;
      break;
    }
    const uint32_t length = c->lengths[i];
    if (length == 0) {
      TRACE(TR_RESTORE, "%s(): No more data to process.\n", fn);
      break;
    }
    fioObjectSink* sink = a->dest != nullptr ? a->dest->fileHandle : nullptr;
    const int w = sink != nullptr ? sink->write(c->buffers[i], length) : RC_INVALID_PARM;
    if (w != 0) {
      rc = w;
      {
        std::lock_guard<std::mutex> g(c->mu);
        c->writerResult = w;
      }
      setEvent(c, &c->freeEvent[i]);
      break;
    }
    const double micros = static_cast<double>(host::clock().steadyMicros() - waitBegan);
    (void)rsNotify(a->obj, RS_MSG_PROGRESS, 0, length, 0, micros);
    TRACE(TR_RESTORE, "%s(): Wrote '%d' bytes to file from buffer '%d'...\n", fn, static_cast<int>(length), i);
    setEvent(c, &c->freeEvent[i]);
  }
  finish(c, &c->writerDone, &c->writerResult, rc);
}

void releaseCrew(fbcCrew* crew) {
  if (crew->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete crew;
}

// A crew thread: each copy its side of it, until the crew stops.
template <typename Side>
unsigned crewLoop(fbcCrew* crew, uint64_t fbcCrew::*at, Side side) {
  for (;;) {
    {
      std::unique_lock<std::mutex> g(crew->mu);
      crew->cv.wait(g, [&] { return crew->stop || crew->copies > crew->*at; });
      if (crew->stop) break;
      crew->*at = crew->copies;
    }
    side(crew);
  }
  {
    std::lock_guard<std::mutex> g(crew->mu);
    --crew->live;
    crew->cv.notify_all();
  }
  releaseCrew(crew);
  return 0;
}

unsigned ReaderThread(void* arg) {
  return crewLoop(static_cast<fbcCrew*>(arg), &fbcCrew::readerAt, [](fbcCrew* c) { readOneCopy(c->reader); });
}

unsigned WriterThread(void* arg) {
  return crewLoop(static_cast<fbcCrew*>(arg), &fbcCrew::writerAt, [](fbcCrew* c) { writeOneCopy(c->writer); });
}

// Stops the crew's threads, waits until they have left their loops and
// lets go of it.
void endCrew(fbcCrew* crew) {
  {
    std::unique_lock<std::mutex> g(crew->mu);
    crew->stop = true;
    crew->cv.notify_all();
    crew->cv.wait(g, [&] { return crew->live == 0; });
  }
  releaseCrew(crew);
}

thrdMgr* threadManager() {
  DccAnchor* anchor = dccAnchorGet();
  return anchor != nullptr ? static_cast<thrdMgr*>(anchor->getData(DCC_ANCHOR_THREAD_MANAGER)) : nullptr;
}

// True when a component of the name is "." or ".." (after its drive or
// share part): such a destination could leave the directory it is meant
// for.
bool leavesItsDirectory(const std::u16string& name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of(u"\\/", start);
    if (end == std::u16string::npos) end = name.size();
    const std::u16string part = name.substr(start, end - start);
    if (part == u"." || part == u"..") return true;
    start = end + 1;
  }
  return false;
}

struct SpecDeleter {
  void operator()(fileSpec* s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<fileSpec, SpecDeleter>;

void volPairFree(void* p) { objEnumFreeVolPair(static_cast<objEnumVolPair*>(p)); }

// The request's volumes as the object enumeration takes them.
qsLinkedList* volumePairs(qsLinkedList* snapVolList) {
  qsLinkedList* pairs = qsListCreate(volPairFree, 0);
  if (pairs == nullptr) return nullptr;
  for (qsListNode* n = snapVolList->getNext(snapVolList, nullptr); n != nullptr; n = snapVolList->getNext(snapVolList, n)) {
    const auto* v = static_cast<const snapVolEntry_t*>(n->data);
    objEnumVolPair* p = objEnumNewVolPair(v->srcVolName, v->tgtVolName);
    if (p == nullptr || pairs->addLast(pairs, p) == nullptr) {
      if (p != nullptr) objEnumFreeVolPair(p);
      qsListDestroy(pairs);
      return nullptr;
    }
  }
  return pairs;
}

// The live name of a name in a snapshot volume: the volume whose snapshot
// is the longest leading part of it (ending at a component), or the name
// itself.
std::u16string liveName(const std::u16string& name, qsLinkedList* pairs) {
  const objEnumVolPair* best = nullptr;
  size_t bestLength = 0;
  for (qsListNode* n = pairs->getNext(pairs, nullptr); n != nullptr; n = pairs->getNext(pairs, n)) {
    const auto* p = static_cast<const objEnumVolPair*>(n->data);
    const std::u16string snap = p->snapVolume != nullptr ? p->snapVolume : u"";
    if (snap.empty() || snap.size() <= bestLength || name.size() < snap.size()) continue;
    if (StrniCmp(name.c_str(), snap.c_str(), snap.size()) != 0) continue;
    if (name.size() > snap.size() && name[snap.size()] != u'\\' && snap.back() != u'\\') continue;
    best = p;
    bestLength = snap.size();
  }
  if (best == nullptr || best->volume == nullptr) return name;
  return std::u16string(best->volume) + name.substr(bestLength);
}

enum class Next { goOn, stop };

// One file copied with the double-buffered copy through the object
// writer. *result keeps the first error.
Next copyOneFile(RestObj* obj, RestoreSpec* spec, const std::u16string& source, const std::u16string& dest,
                 int* result) {
  const char* fn = "rpDoFileCopy";
  auto keep = [&](int rc) {
    if (*result == 0) *result = rc;
  };
  auto failed = [&](int rc) {
    keep(rc);
    return rsNotify(obj, RS_MSG_FAILED, rc) == RS_ANSWER_GO_ON ? Next::goOn : Next::stop;
  };
  int prc = 0;
  SpecPtr src(parseBackOperand(source.c_str(), &prc, 1));
  if (src == nullptr) {
    logFailure(fn, "parseBackOperand for file '" + u8(source) + "' failed.", prc != 0 ? prc : RC_NO_MEMORY);
    return failed(prc != 0 ? prc : RC_NO_MEMORY);
  }
  SpecPtr dst(parseBackOperand(dest.c_str(), &prc, 1));
  if (dst == nullptr) {
    logFailure(fn, "parseBackOperand for file '" + u8(dest) + "' failed.", prc != 0 ? prc : RC_NO_MEMORY);
    return failed(prc != 0 ? prc : RC_NO_MEMORY);
  }
  if (leavesItsDirectory(dest)) {
    logFailure(fn, "destination '" + u8(dest) + "' leaves its directory; the file is not copied", RC_INVALID_PARM);
    return failed(RC_INVALID_PARM);
  }
  RestStatusInfo* si = obj->statusInfo;
  if (si != nullptr) {
    si->srcFs = src->fs;
    si->srcHl = src->hl;
    si->srcLl = src->ll;
    si->fsName = dst->fs;
    si->hlName = dst->hl;
    si->llName = dst->ll;
    si->destSpec = dst.get();
  }
  Attrib attrib{};
  int rc = fioGetAttrib(src.get(), &attrib);
  if (rc == RC_OK && (attrib.type & 7) != 1) return Next::goOn;  // only files are copied
  fioHandle* in = nullptr;
  if (rc == RC_OK) rc = fioOpen(src.get(), &attrib, FIO_OPEN_BACKUP, 0, &in);
  if (rc != RC_OK) {
    char text[96];
    std::snprintf(text, sizeof text, "' failed with rc = %d.", rc);
    logFailure(fn, "fioOpen for file '" + u8(source) + text, rc);
    if (in != nullptr) (void)fioClose(in);
    return failed(rc);
  }
  if (si != nullptr) si->attrib = attrib;
  rcState st;
  rcBeginObject(&st, dst.get(), attrib);
  rc = rcOpenForRestore(obj, spec, &st, nullptr, 0);
  if (rc != RC_OK) {
    char text[96];
    std::snprintf(text, sizeof text, "' failed with rc = %d.", rc);
    logFailure(fn, "fioOpen for file '" + u8(dest) + text, rc);
    (void)fioClose(in);
    return failed(rc);
  }
  fbcReaderArg reader{in, nullptr};
  fbcWriterArg writer{&st, obj, nullptr};
  rc = FileBackupCopy(&reader, &writer);
  const int closeIn = fioClose(in);
  if (rc != RC_OK) {
    char text[64];
    std::snprintf(text, sizeof text, "FileBackupCopy failed with rc = %d.", rc);
    logFailure(fn, text, rc);
    rcAbandonFile(&st);
    return failed(rc);
  }
  rc = rcCloseFile(obj, &st);
  const bool closeReported = rc == RC_WRITE_FAILED;  // by rcCloseFile
  if (rc == RC_OK) rc = closeIn;
  if (rc != RC_OK) {
    char text[96];
    std::snprintf(text, sizeof text, "' failed with rc = %d.", rc);
    logFailure(fn, "fioClose for file '" + u8(dest) + text, rc);
    if (closeReported) {
      keep(rc);
      return Next::goOn;
    }
    return failed(rc);
  }
  const int answer = rsNotify(obj, RS_MSG_RESTORED, 0, static_cast<uint32_t>(attrib.fileSize),
                              static_cast<uint32_t>(attrib.fileSize >> 32));
  if (answer == RS_ANSWER_STOP) {
    trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, MSG_CANCELLED);
    keep(RS_ANSWER_STOP);
    return Next::stop;
  }
  if (answer != 0 && answer != RS_ANSWER_GO_ON) {
    logFailure(fn, "rpNotify() failed.", answer);
    keep(answer);
    return Next::stop;
  }
  return Next::goOn;
}

// The status record names the file only while it is copied.
Next copyOne(RestObj* obj, RestoreSpec* spec, const std::u16string& source, const std::u16string& dest,
             int* result) {
  const Next next = copyOneFile(obj, spec, source, dest, result);
  if (RestStatusInfo* si = obj->statusInfo) {
    si->srcFs = si->srcHl = si->srcLl = nullptr;
    si->fsName = si->hlName = si->llName = nullptr;
    si->destSpec = nullptr;
  }
  return next;
}

// The platform's copy (the test flag ORIGFASTRESTORE), with the missing
// directories above the destination made first.
Next fastCopyOne(RestObj* obj, const std::u16string& source, const std::u16string& dest, int* result) {
  const char* fn = "rpDoFileCopy";
  int rc = leavesItsDirectory(dest) ? RC_INVALID_PARM : 0;
  const size_t cut = dest.rfind(u'\\');
  if (rc == RC_OK && cut != std::u16string::npos && cut > 2) {
    rc = psCreateDirPath(dest.substr(0, cut).c_str(), nullptr);
    if (rc != RC_OK) logFailure(fn, "psCreateDirPath() for directory '" + u8(dest.substr(0, cut)) + "' failed.", rc);
  }
  if (rc == RC_OK) rc = psFileBackupCopy(source.c_str(), dest.c_str(), 1);
  if (rc != RC_OK) {
    TRACE(TR_RESTORE, "%s(): failed copying file '%s' dest '%s'; rc '%d'\n", fn, u8(source).c_str(),
          u8(dest).c_str(), rc);
    if (*result == 0) *result = rc;
    return rsNotify(obj, RS_MSG_FAILED, rc) == RS_ANSWER_GO_ON ? Next::goOn : Next::stop;
  }
  return rsNotify(obj, RS_MSG_RESTORED, 0) == RS_ANSWER_STOP ? Next::stop : Next::goOn;
}

}  // namespace

namespace {

// A new crew with its two threads started: null with *rc the start's code.
fbcCrew* startCrew(int* rc) {
  const char* fn = "FileBackupCopy";
  thrdMgr* mgr = threadManager();
  if (mgr == nullptr) {
    *rc = RC_SYSTEM_ERROR;
    return nullptr;
  }
  auto* crew = new (std::nothrow) fbcCrew;
  if (crew == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  const struct {
    thrdStartRoutine routine;
    const char16_t* name;
  } threads[] = {{ReaderThread, u"File Copy Reader"}, {WriterThread, u"File Copy Writer"}};
  for (const auto& t : threads) {
    crew->refs.fetch_add(1);
    {
      std::lock_guard<std::mutex> g(crew->mu);
      ++crew->live;
    }
    *rc = mgr->create(mgr, t.routine, crew, 0, t.name, 0);
    if (*rc != RC_OK) {
      TRACE(TR_RESTORE, "%s(): Unable to start thread.  RC=%d\n", fn, *rc);
      {
        std::lock_guard<std::mutex> g(crew->mu);
        --crew->live;
      }
      crew->refs.fetch_sub(1);
      endCrew(crew);
      return nullptr;
    }
    TRACE(TR_RESTORE, "%s(): %s started.\n", fn, t.routine == ReaderThread ? "ReaderThread" : "WriterThread");
  }
  return crew;
}

}  // namespace

int FileBackupCopy(fbcReaderArg* reader, fbcWriterArg* writer) {
  const char* fn = "FileBackupCopy";
  if (reader == nullptr || writer == nullptr) return RC_INVALID_PARM;
  std::unique_ptr<fbcContext> c(new (std::nothrow) fbcContext);
  if (c == nullptr) return RC_NO_MEMORY;
  // The four buffers, each on pages of its own (a copy from and to pages
  // of the page cache goes fastest between whole pages).
  c->block = static_cast<uint8_t*>(MEM_CALLOC(1, kFileCopyBuffers * kFileCopyBufferBytes + kCopyPageBytes));
  if (c->block == nullptr) {
    TRACE(TR_RESTORE, "%s(): Cannot allocate memory for buffer\n", fn);
    return RC_NO_MEMORY;
  }
  const uintptr_t at = reinterpret_cast<uintptr_t>(c->block);
  uint8_t* first = c->block + (kCopyPageBytes - at % kCopyPageBytes) % kCopyPageBytes;
  for (int i = 0; i < kFileCopyBuffers; ++i) c->buffers[i] = first + i * size_t{kFileCopyBufferBytes};
  reader->ctx = c.get();
  writer->ctx = c.get();
  // The restore object's threads, started with its first copy; a copy
  // without one has threads of its own.
  RestObj* owner = writer->obj;
  fbcCrew* crew = owner != nullptr ? owner->fileCopyThreads : nullptr;
  if (crew == nullptr) {
    int rc = RC_OK;
    crew = startCrew(&rc);
    if (crew == nullptr) {
      MEM_FREE(c->block);
      return rc;
    }
    if (owner != nullptr) owner->fileCopyThreads = crew;
  }
  c->crew = crew;
  for (fbcEvent& e : c->freeEvent) setEvent(c.get(), &e);
  {
    std::lock_guard<std::mutex> g(crew->mu);
    crew->reader = reader;
    crew->writer = writer;
    ++crew->copies;
  }
  crew->cv.notify_all();
  TRACE(TR_RESTORE, "%s(): Waiting for Read/Write threads to complete...\n", fn);
  int result = 0;
  {
    std::unique_lock<std::mutex> g(crew->mu);
    crew->doneCv.wait(g, [&] { return c->readerDone && c->writerDone; });
    crew->reader = nullptr;
    crew->writer = nullptr;
  }
  {
    std::lock_guard<std::mutex> g(c->mu);
    if (c->readerResult != 0) {
      TRACE(TR_RESTORE, "%s(): ReaderThread failed with rc = %d\n", fn, c->readerResult);
      result = c->readerResult;
    } else if (c->writerResult != 0) {
      TRACE(TR_RESTORE, "%s(): WriterThread failed with rc = %d\n", fn, c->writerResult);
      result = c->writerResult;
    }
  }
  if (owner == nullptr) endCrew(crew);
  MEM_FREE(c->block);
  TRACE(TR_RESTORE, "%s(): COMPLETE...\n", fn);
  return result;
}

void rpEndFileCopyThreads(RestObj* obj) {
  if (obj == nullptr || obj->fileCopyThreads == nullptr) return;
  endCrew(obj->fileCopyThreads);
  obj->fileCopyThreads = nullptr;
}

int rpDoFileCopy(RestObj* obj, RestoreSpec* spec) {
  const char* fn = "rpDoFileCopy";
  if (obj == nullptr || spec == nullptr) return RC_INVALID_PARM;
  if (spec->restFileLists == nullptr || spec->snapVolList == nullptr) {
    logFailure(fn, "No object enum or snap volume list passed as parameter.", RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  qsLinkedList* pairs = volumePairs(spec->snapVolList);
  if (pairs == nullptr) {
    logFailure(fn, "Unable to allocate memory for file name.", RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }
  const bool fast = TF_ORIGFASTRESTORE.set != 0;
  int result = 0;
  bool stopped = false;
  qsLinkedList* sets = spec->restFileLists;
  for (qsListNode* s = sets->getNext(sets, nullptr); s != nullptr && !stopped; s = sets->getNext(sets, s)) {
    auto* set = static_cast<objEnumSet*>(s->data);
    objEnumScan* scan = nullptr;
    int rc = objEnumScanBegin(&scan, pairs);
    if (rc != RC_OK) {
      logFailure(fn, "objEnumScanBegin() failed.", rc);
      if (result == 0) result = rc;
      break;
    }
    for (;;) {
      std::u16string name, volume, dest;
      rc = objEnumGetNextDestObj(scan, set, &name, &volume, &dest);
      if (rc == RC_FINISHED) break;
      if (rc != RC_OK) {
        // Reported by the enumeration; the scan goes on with the next name.
        if (result == 0) result = rc;
        if (rsNotify(obj, RS_MSG_FAILED, rc) != RS_ANSWER_GO_ON) {
          stopped = true;
          break;
        }
        continue;
      }
      if (dest.empty()) dest = liveName(name, pairs);
      TRACE(TR_RESTORE, "%s(): copying '%s' to '%s'\n", fn, u8(name).c_str(), u8(dest).c_str());
      const Next next = fast ? fastCopyOne(obj, name, dest, &result) : copyOne(obj, spec, name, dest, &result);
      if (next == Next::stop) {
        stopped = true;
        break;
      }
    }
    objEnumScanEnd(scan);
  }
  qsListDestroy(pairs);
  rpFreeLocalRestLists(spec);
  return result;
}

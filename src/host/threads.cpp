// pthread implementation of the host's thread and lock primitives.
#include "host/threads.h"

#include "host/named_objects.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace host {

namespace {

// The ids are asked for often (every batch of a directory scan, every
// lock): each is read from the system once and kept, and a child made by
// fork reads its own again (its one thread is the one that forked).
thread_local uint32_t tThreadId = 0;
std::atomic<uint32_t> gProcessId{0};

void forgetIdsInChild() {
  tThreadId = 0;
  gProcessId.store(0, std::memory_order_relaxed);
}

void watchForks() {
  // The static makes the registration happen once, whichever thread comes first. Callers run this
  // before they keep an id, so that a child made later does not go on with its parent's.
  static const bool registered = pthread_atfork(nullptr, nullptr, forgetIdsInChild) == 0;
  (void)registered;
}

}  // namespace

uint32_t currentThreadId() {
  if (tThreadId == 0) {
    watchForks();
    tThreadId = static_cast<uint32_t>(syscall(SYS_gettid));
  }
  return tThreadId;
}

uint32_t currentProcessId() {
  uint32_t pid = gProcessId.load(std::memory_order_relaxed);
  if (pid == 0) {
    watchForks();
    pid = static_cast<uint32_t>(getpid());
    gProcessId.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

unsigned usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors the calling thread may run on, which can be fewer than are online. The
  // call fails when the kernel's mask does not fit cpu_set_t, and the online count then serves.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

uint64_t monotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000;
}

namespace {

// Gives an absolute time on the clock named, which must be the one the wait itself uses. Starting
// at 10.7 s, 1500 ms gives 11 s and 1,200,000,000 ns, carried to 12.2 s; both parts are below a
// second, so one carry is enough.
struct timespec deadlineAfter(clockid_t clock, uint32_t ms) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

}  // namespace

// ---- mutex ----

struct MutexHandle {
  // Set up by mutexCreate only; a handle with named set leaves it untouched.
  pthread_mutex_t m;
  // A named mutex: the shared object, and the recursion kept here because
  // the shared one is not re-entrant.
  NamedMutex* named = nullptr;
  bool creator = false;
  // Owner and count serve named mutexes only. owner is the holder's thread id, 0 when free; count
  // is changed only by the holder.
  std::atomic<uint32_t> owner{0};
  int count = 0;
};

MutexHandle* mutexCreate(int* sysErr) {
  auto* h = new (std::nothrow) MutexHandle;
  if (h == nullptr) {
    if (sysErr) *sysErr = ENOMEM;
    return nullptr;
  }
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  // Robust: when the holder ends without unlocking, the next lock gets EOWNERDEAD instead of
  // waiting for ever.
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  int rc = pthread_mutex_init(&h->m, &a);
  pthread_mutexattr_destroy(&a);
  if (rc != 0) {
    delete h;
    if (sysErr) *sysErr = rc;
    return nullptr;
  }
  return h;
}

MutexHandle* mutexCreateNamed(const char* name, int* sysErr, bool keepName) {
  if (name == nullptr || name[0] == '\0') return mutexCreate(sysErr);
  auto* h = new (std::nothrow) MutexHandle;
  auto* named = new (std::nothrow) NamedMutex;
  if (h == nullptr || named == nullptr) {
    delete h;
    delete named;
    if (sysErr) *sysErr = ENOMEM;
    return nullptr;
  }
  // Created when missing; an existing object is opened (the creator flag
  // decides who removes the name).
  uint32_t rc = named->open(name, OpenMode::kCreateNew);
  if (rc == 0) {
    h->creator = !keepName;
  } else {
    // Tried after any failure to create, not just for a name in use, so the error passed on is the
    // one from this second open.
    rc = named->open(name, OpenMode::kOpenExisting);
  }
  if (rc != 0) {
    delete named;
    delete h;
    if (sysErr) *sysErr = static_cast<int>(rc);
    return nullptr;
  }
  h->named = named;
  return h;
}

namespace {

WaitResult namedLock(MutexHandle* m, uint32_t timeoutMs, int* sysErr) {
  const uint32_t me = currentThreadId();
  // No lock is needed for this test: a thread stores only its own id, so a match means it already
  // holds the mutex through this handle. The recursion belongs to the handle, not to the name.
  if (m->owner.load() == me) {
    m->count++;
    return WaitResult::kOk;
  }
  // The shared lock waits in slices so that kInfinite needs no special case.
  uint32_t rc;
  for (;;) {
    const uint32_t slice = timeoutMs == kInfinite ? 1000 : timeoutMs;
    rc = m->named->lock(slice);
    if (rc != NamedMutex::kWaitTimeout || timeoutMs != kInfinite) break;
  }
  // An abandoned mutex is held by the caller just like one taken normally, and needs its unlock.
  if (rc == 0 || rc == NamedMutex::kErrAbandoned) {
    m->owner.store(me);
    m->count = 1;
    if (rc == 0) return WaitResult::kOk;
    if (sysErr) *sysErr = EOWNERDEAD;
    return WaitResult::kAbandoned;
  }
  if (rc == NamedMutex::kWaitTimeout) return WaitResult::kTimeout;
  if (sysErr) *sysErr = static_cast<int>(rc);
  return WaitResult::kError;
}

}  // namespace

static WaitResult lockResult(MutexHandle* m, int rc, int* sysErr) {
  switch (rc) {
    case 0:
      return WaitResult::kOk;
    case ETIMEDOUT:
      return WaitResult::kTimeout;
    case EBUSY:
      return WaitResult::kBusy;
    case EOWNERDEAD:
      // Without this call the mutex would become unusable for good at the next unlock. The caller
      // holds it when kAbandoned is answered.
      pthread_mutex_consistent(&m->m);
      if (sysErr) *sysErr = rc;
      return WaitResult::kAbandoned;
    default:
      if (sysErr) *sysErr = rc;
      return WaitResult::kError;
  }
}

WaitResult mutexLock(MutexHandle* m, uint32_t timeoutMs, int* sysErr) {
  if (m == nullptr) {
    if (sysErr) *sysErr = EINVAL;
    return WaitResult::kError;
  }
  if (m->named != nullptr) return namedLock(m, timeoutMs, sysErr);
  if (timeoutMs == kInfinite) return lockResult(m, pthread_mutex_lock(&m->m), sysErr);
  // pthread_mutex_timedlock measures its deadline on the real-time clock, so a change of the
  // system time shifts the wait.
  struct timespec ts = deadlineAfter(CLOCK_REALTIME, timeoutMs);
  return lockResult(m, pthread_mutex_timedlock(&m->m, &ts), sysErr);
}

WaitResult mutexTryLock(MutexHandle* m, int* sysErr) {
  if (m == nullptr) {
    if (sysErr) *sysErr = EINVAL;
    return WaitResult::kError;
  }
  if (m->named != nullptr) {
    WaitResult r = namedLock(m, 0, sysErr);
    return r == WaitResult::kTimeout ? WaitResult::kBusy : r;
  }
  return lockResult(m, pthread_mutex_trylock(&m->m), sysErr);
}

int mutexUnlock(MutexHandle* m) {
  if (m == nullptr) return EINVAL;
  if (m->named != nullptr) {
    if (m->owner.load() != currentThreadId()) return EPERM;
    // After three locks the first two unlocks end here and the mutex stays held.
    if (--m->count > 0) return 0;
    // Cleared before the shared unlock: afterwards another thread could already have stored its
    // id, and this line would wipe it out.
    m->owner.store(0);
    return m->named->unlock() == 0 ? 0 : EPERM;
  }
  return pthread_mutex_unlock(&m->m);
}

int mutexDestroy(MutexHandle* m) {
  if (m == nullptr) return EINVAL;
  if (m->named != nullptr) {
    if (m->owner.load() != 0) return EBUSY;
    if (m->creator) {
      m->named->remove();
    } else {
      m->named->close();
    }
    delete m->named;
    delete m;
    return 0;
  }
  int rc = pthread_mutex_destroy(&m->m);
  if (rc == 0) delete m;
  return rc;
}

// ---- event ----

struct EventHandle {
  pthread_mutex_t m;
  pthread_cond_t c;
  // One set lets one wait through: the flag stays up until a wait takes it, and setting it twice
  // before that counts once.
  bool set;
};

EventHandle* eventCreate(int* sysErr) {
  auto* e = new (std::nothrow) EventHandle;
  if (e == nullptr) {
    if (sysErr) *sysErr = ENOMEM;
    return nullptr;
  }
  pthread_mutex_init(&e->m, nullptr);
  pthread_condattr_t a;
  pthread_condattr_init(&a);
  // Has to match the clock eventWait passes to deadlineAfter.
  pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
  int rc = pthread_cond_init(&e->c, &a);
  pthread_condattr_destroy(&a);
  if (rc != 0) {
    pthread_mutex_destroy(&e->m);
    delete e;
    if (sysErr) *sysErr = rc;
    return nullptr;
  }
  e->set = false;
  return e;
}

void eventSet(EventHandle* e) {
  if (e == nullptr) return;
  pthread_mutex_lock(&e->m);
  e->set = true;
  pthread_cond_signal(&e->c);
  pthread_mutex_unlock(&e->m);
}

WaitResult eventWait(EventHandle* e, uint32_t timeoutMs) {
  if (e == nullptr) return WaitResult::kError;
  struct timespec ts = deadlineAfter(CLOCK_MONOTONIC, timeoutMs == kInfinite ? 0 : timeoutMs);
  WaitResult r = WaitResult::kOk;
  pthread_mutex_lock(&e->m);
  // A waiter can wake without cause or find that another took the flag, so it looks again. The
  // deadline is absolute, so such wake-ups do not lengthen the wait.
  while (!e->set) {
    int rc = timeoutMs == kInfinite ? pthread_cond_wait(&e->c, &e->m)
                                    : pthread_cond_timedwait(&e->c, &e->m, &ts);
    if (rc == ETIMEDOUT) {
      r = WaitResult::kTimeout;
      break;
    }
    if (rc != 0) {
      r = WaitResult::kError;
      break;
    }
  }
  // Taken while the mutex is held, so one waiter gets it. A wait that times out leaves a flag set
  // at the last moment for the next one.
  if (r == WaitResult::kOk) e->set = false;
  pthread_mutex_unlock(&e->m);
  return r;
}

void eventDestroy(EventHandle* e) {
  if (e == nullptr) return;
  pthread_cond_destroy(&e->c);
  pthread_mutex_destroy(&e->m);
  delete e;
}

// ---- threads ----

struct ThreadHandle {
  std::atomic<int> refs;
  std::atomic<bool> running;
  std::atomic<bool> stop;
  uint32_t tid;
};

namespace {

// Lives on the creator's stack. threadCreate waits for started, which keeps the block alive until
// the new thread has copied what it needs.
struct StartBlock {
  ThreadRoutine routine;
  void* arg;
  ThreadHandle* self;
  pthread_mutex_t m;
  pthread_cond_t c;
  bool started;
};

thread_local ThreadHandle* tlsSelf = nullptr;

void releaseSelf() {
  if (tlsSelf != nullptr) {
    // Cleared before the reference goes, since closing may delete the handle.
    tlsSelf->running.store(false);
    threadCloseHandle(tlsSelf);
    tlsSelf = nullptr;
  }
}

void* threadMain(void* p) {
  auto* sb = static_cast<StartBlock*>(p);
  ThreadRoutine routine = sb->routine;
  void* arg = sb->arg;
  tlsSelf = sb->self;
  pthread_mutex_lock(&sb->m);
  sb->self->tid = currentThreadId();
  sb->started = true;
  pthread_cond_signal(&sb->c);
  pthread_mutex_unlock(&sb->m);  // sb belongs to the creator from here on
  unsigned code = routine(arg);
  releaseSelf();
  return reinterpret_cast<void*>(static_cast<uintptr_t>(code));
}

}  // namespace

int threadCreate(ThreadRoutine routine, void* arg, size_t stackSize,
                 uint32_t* threadId, ThreadHandle** handle) {
  auto* h = new (std::nothrow) ThreadHandle;
  if (h == nullptr) return ENOMEM;
  h->refs.store(2);  // the creator's and the thread's own
  h->running.store(true);
  h->stop.store(false);
  h->tid = 0;
  StartBlock sb{routine, arg, h, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, false};
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) {
    // pthread_attr_setstacksize refuses anything smaller and would leave the default size in
    // place.
    if (stackSize < static_cast<size_t>(PTHREAD_STACK_MIN)) stackSize = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&a, stackSize);
  }
  pthread_t t;
  int rc = pthread_create(&t, &a, threadMain, &sb);
  pthread_attr_destroy(&a);
  if (rc != 0) {
    // The thread never ran, so its reference is void and the handle is deleted outright.
    delete h;
    return rc;
  }
  pthread_mutex_lock(&sb.m);
  while (!sb.started) pthread_cond_wait(&sb.c, &sb.m);
  uint32_t tid = h->tid;
  pthread_mutex_unlock(&sb.m);
  pthread_cond_destroy(&sb.c);
  pthread_mutex_destroy(&sb.m);
  if (threadId) *threadId = tid;
  if (handle) {
    *handle = h;
  } else {
    threadCloseHandle(h);
  }
  return 0;
}

// The caller has to close the handle in either case. In a thread not started by threadCreate
// tlsSelf stays null, so threadStopRequested goes on answering false there.
ThreadHandle* threadSelfHandle() {
  if (tlsSelf != nullptr) {
    tlsSelf->refs.fetch_add(1);
    return tlsSelf;
  }
  // A thread not started here: its handle only names it.
  auto* h = new (std::nothrow) ThreadHandle;
  if (h == nullptr) return nullptr;
  h->refs.store(1);
  h->running.store(true);
  h->stop.store(false);
  h->tid = currentThreadId();
  return h;
}

void threadCloseHandle(ThreadHandle* h) {
  if (h != nullptr && h->refs.fetch_sub(1) == 1) delete h;
}

bool threadIsRunning(const ThreadHandle* h) { return h != nullptr && h->running.load(); }

// Interrupts nothing: the routine has to ask threadStopRequested and return by itself.
void threadRequestStop(ThreadHandle* h) {
  if (h != nullptr) h->stop.store(true);
}

bool threadStopRequested() { return tlsSelf != nullptr && tlsSelf->stop.load(); }

void threadExit(unsigned code) {
  // pthread_exit does not come back to threadMain, so the release there is not reached.
  releaseSelf();
  pthread_exit(reinterpret_cast<void*>(static_cast<uintptr_t>(code)));
}

void sleepMs(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  struct timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // After a signal nanosleep leaves the rest of the time in ts, so the loop sleeps only what
  // remains.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void yieldThread() { sched_yield(); }

// ---- console events ----

namespace {

std::atomic<void (*)(int)> consoleHandler{nullptr};
// A read end of -1 means that no watcher is running; consoleOnce guards installing and removing.
int consolePipe[2] = {-1, -1};
pthread_t consoleThread;
pthread_mutex_t consoleOnce = PTHREAD_MUTEX_INITIALIZER;

// A signal handler may call very little, so this one only writes a byte to the pipe, and the
// installed handler runs on the watcher thread, where it may lock and allocate. errno is restored
// because the interrupted code may be about to read it.
extern "C" void onConsoleSignal(int sig) {
  int saved = errno;
  unsigned char ev = 0;
  switch (sig) {
    case SIGINT: ev = 0; break;
    case SIGQUIT: ev = 1; break;
    case SIGHUP: ev = 2; break;
    default: ev = 6; break;
  }
  if (consolePipe[1] >= 0) {
    ssize_t n = write(consolePipe[1], &ev, 1);
    (void)n;
  }
  errno = saved;
}

void* consoleWatcher(void*) {
  for (;;) {
    unsigned char ev;
    ssize_t n = read(consolePipe[0], &ev, 1);
    if (n == 1) {
      auto fn = consoleHandler.load();
      if (fn != nullptr) fn(ev);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return nullptr;
    }
  }
}

}  // namespace

int installConsoleEventHandler(void (*handler)(int eventType)) {
  consoleHandler.store(handler);
  pthread_mutex_lock(&consoleOnce);
  int rc = 0;
  // A later call finds the pipe open and only swaps the handler.
  if (consolePipe[0] < 0) {
    if (pipe(consolePipe) != 0) {
      rc = errno;
    } else {
      rc = pthread_create(&consoleThread, nullptr, consoleWatcher, nullptr);
      if (rc != 0) {
        ::close(consolePipe[0]);
        ::close(consolePipe[1]);
        consolePipe[0] = consolePipe[1] = -1;
      } else {
        struct sigaction sa{};
        sa.sa_handler = onConsoleSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaction(sig, &sa, nullptr);
      }
    }
  }
  pthread_mutex_unlock(&consoleOnce);
  return rc;
}

void removeConsoleEventHandler() {
  pthread_mutex_lock(&consoleOnce);
  if (consolePipe[0] >= 0) {
    // The order matters: the default actions return first, so that new signals no longer write to
    // the pipe; closing the write end then ends the watcher, and the read end is closed only after
    // the join. The watcher finishes a handler in progress first, so this must not be called from
    // a handler running there.
    struct sigaction sa{};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaction(sig, &sa, nullptr);
    int writeEnd = consolePipe[1];
    consolePipe[1] = -1;
    ::close(writeEnd);  // the watcher reads the end of the pipe and returns
    pthread_join(consoleThread, nullptr);
    ::close(consolePipe[0]);
    consolePipe[0] = -1;
  }
  consoleHandler.store(nullptr);
  pthread_mutex_unlock(&consoleOnce);
}

void raiseConsoleEvent(int eventType) {
  auto fn = consoleHandler.load();
  // Runs the handler directly on the calling thread, without the pipe, and returns after it.
  if (fn != nullptr) fn(eventType);
}

}  // namespace host

#include "host/named_objects.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "host/win_error.h"

namespace host {

namespace {
std::mutex gNsMutex;
std::string gNamespace;

std::string shmName(const std::string& name) {
  std::string out = "/" + objectNamespace() + name;
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i] == '/' || out[i] == '\\') out[i] = '_';
  }
  return out;
}

// The mutex segment: a process-shared robust mutex, a ready word set once
// the creator has initialised it, and who the creator is: its process id,
// its start time (clock ticks after boot, so that a reused id is told
// apart) and its process-id namespace (the inode of /proc/self/ns/pid).
struct MutexSegment {
  pthread_mutex_t mutex;
  std::atomic<uint32_t> ready;
  int32_t creatorPid;
  uint64_t creatorStart;
  uint64_t creatorPidNs;
};
// The segment as builds that did not keep the creator made it: such a
// segment (left by a process of an older build) is opened and used, its
// creator unknown.
struct BareMutexSegment {
  pthread_mutex_t mutex;
  std::atomic<uint32_t> ready;
};
static_assert(offsetof(MutexSegment, ready) == offsetof(BareMutexSegment, ready), "one layout");
constexpr uint32_t kReady = 0x51454C4D;

// The process-id namespace of this process; 0 when it cannot be read.
uint64_t pidNamespace() {
  struct stat st;
  return ::stat("/proc/self/ns/pid", &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

// Whether process pid runs: 1 with its start time, 0 when it has ended (no
// such process, or one that is only waiting to be reaped), -1 when it
// cannot be told.
int processRuns(int32_t pid, uint64_t* start) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ESRCH ? 0 : -1;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return n == 0 ? 0 : (errno == ESRCH ? 0 : -1);
  buf[n] = 0;
  // "pid (name) state ppid ...": the name may hold blanks and parentheses,
  // so the fields are counted from the last ')'. The state is field 3, the
  // start time field 22.
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return -1;
  ++p;
  int field = 2;
  char state = 0;
  uint64_t started = 0;
  while (*p != 0 && field < 22) {
    while (*p == ' ') ++p;
    ++field;
    if (field == 3) state = *p;
    if (field == 22) started = std::strtoull(p, nullptr, 10);
    while (*p != 0 && *p != ' ') ++p;
  }
  if (field < 22) return -1;
  if (state == 'Z' || state == 'X' || state == 'x') return 0;
  *start = started;
  return 1;
}

// Makes the mutex of a new segment process-shared and robust.
void initSharedMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

// An opened (not created) segment: another process may still be setting it
// up, so its ready word is given a moment (about 100 ms). 0, or 6 with the
// mapping closed when it never becomes ready.
uint32_t awaitReady(const std::atomic<uint32_t>& ready, SharedMemory* shm) {
  for (int i = 0; i < 1000 && ready.load(std::memory_order_acquire) != kReady; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (ready.load(std::memory_order_acquire) != kReady) {
    shm->close();
    return kErrInvalidHandle;
  }
  return kErrSuccess;
}
}  // namespace

void setObjectNamespace(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(gNsMutex);
  gNamespace = prefix;
}

std::string objectNamespace() {
  std::lock_guard<std::mutex> lock(gNsMutex);
  return gNamespace;
}

SharedMemory::~SharedMemory() { close(); }

uint32_t SharedMemory::open(const std::string& name, size_t size, OpenMode mode, bool* created) {
  close();
  if (name.empty() || size == 0) return kErrInvalidParameter;
  std::string n = shmName(name);
  if (n.size() > 255) return kErrFilenameExceedRange;
  bool isNew = false;
  int fd = -1;
  if (mode != OpenMode::kOpenExisting) {
    fd = shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      isNew = true;
    } else if (errno != EEXIST || mode == OpenMode::kCreateNew) {
      return errno == EEXIST ? kErrAlreadyExists : win32FromLastErrno();
    }
  }
  if (fd < 0) {
    fd = shm_open(n.c_str(), O_RDWR, 0600);
    if (fd < 0) return win32FromLastErrno();
  }
  if (isNew) {
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      uint32_t rc = win32FromLastErrno();
      ::close(fd);
      shm_unlink(n.c_str());
      return rc;
    }
  } else {
    struct stat st;
    // An object of the wrong size, or one another user made, is refused; a
    // creator may still be between creating and sizing it.
    for (int i = 0;; ++i) {
      if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        ::close(fd);
        return kErrAccessDenied;
      }
      if (static_cast<size_t>(st.st_size) >= size || st.st_size != 0 || i == 200) break;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (static_cast<size_t>(st.st_size) < size) {
      ::close(fd);
      return kErrInvalidParameter;
    }
  }
  void* addr = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  uint32_t rc = addr == MAP_FAILED ? win32FromLastErrno() : kErrSuccess;
  ::close(fd);
  if (rc != kErrSuccess) {
    if (isNew) shm_unlink(n.c_str());
    return rc;
  }
  addr_ = addr;
  size_ = size;
  name_ = n;
  if (created) *created = isNew;
  return kErrSuccess;
}

void SharedMemory::close() {
  if (addr_) munmap(addr_, size_);
  addr_ = nullptr;
  size_ = 0;
}

void SharedMemory::remove() {
  std::string n = name_;
  close();
  if (!n.empty()) shm_unlink(n.c_str());
  name_.clear();
}

NamedMutex::~NamedMutex() { close(); }

uint32_t NamedMutex::open(const std::string& name, OpenMode mode) {
  bool created = false;
  uint32_t rc = shm_.open(name + ".mutex", sizeof(MutexSegment), mode, &created);
  if (rc == kErrInvalidParameter && mode != OpenMode::kCreateNew)
    rc = shm_.open(name + ".mutex", sizeof(BareMutexSegment), OpenMode::kOpenExisting, &created);
  if (rc != 0) return rc;
  auto* seg = reinterpret_cast<MutexSegment*>(shm_.data());
  if (created) {
    initSharedMutex(&seg->mutex);
    seg->creatorPid = static_cast<int32_t>(::getpid());
    uint64_t start = 0;
    seg->creatorStart = processRuns(seg->creatorPid, &start) == 1 ? start : 0;
    seg->creatorPidNs = pidNamespace();
    seg->ready.store(kReady, std::memory_order_release);
    return kErrSuccess;
  }
  return awaitReady(seg->ready, &shm_);
}

uint32_t NamedMutex::lock(uint32_t timeoutMs) {
  if (!shm_.data()) return kErrInvalidHandle;
  auto* seg = reinterpret_cast<MutexSegment*>(shm_.data());
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int rc = pthread_mutex_timedlock(&seg->mutex, &deadline);
  if (rc == 0) return kErrSuccess;
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&seg->mutex);
    return kErrAbandoned;
  }
  if (rc == ETIMEDOUT) return kWaitTimeout;
  return win32FromErrno(rc);
}

uint32_t NamedMutex::unlock() {
  if (!shm_.data()) return kErrInvalidHandle;
  auto* seg = reinterpret_cast<MutexSegment*>(shm_.data());
  int rc = pthread_mutex_unlock(&seg->mutex);
  return rc == 0 ? kErrSuccess : win32FromErrno(rc);
}

bool NamedMutex::creatorEnded() const {
  if (!shm_.data() || shm_.size() < sizeof(MutexSegment)) return false;
  const auto* seg = reinterpret_cast<const MutexSegment*>(shm_.data());
  if (seg->creatorPid <= 0 || seg->creatorStart == 0) return false;
  const uint64_t ns = pidNamespace();
  if (ns == 0 || ns != seg->creatorPidNs) return false;
  uint64_t start = 0;
  const int runs = processRuns(seg->creatorPid, &start);
  return runs == 0 || (runs == 1 && start != seg->creatorStart);
}

void NamedMutex::close() { shm_.close(); }

void NamedMutex::remove() { shm_.remove(); }

namespace {
// The event segment: a process-shared robust mutex, a condition on the
// monotonic clock and the signalled word.
struct EventSegment {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  uint32_t signalled;
  std::atomic<uint32_t> ready;
};

// Takes the segment's mutex, repairing it after a dead owner.
int lockSegment(pthread_mutex_t* m) {
  const int rc = pthread_mutex_lock(m);
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(m);
    return 0;
  }
  return rc;
}
}  // namespace

NamedEvent::~NamedEvent() { close(); }

uint32_t NamedEvent::open(const std::string& name, OpenMode mode) {
  bool created = false;
  if (uint32_t rc = shm_.open(name + ".event", sizeof(EventSegment), mode, &created)) return rc;
  auto* seg = reinterpret_cast<EventSegment*>(shm_.data());
  if (created) {
    initSharedMutex(&seg->mutex);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&seg->cond, &ca);
    pthread_condattr_destroy(&ca);
    seg->signalled = 0;
    seg->ready.store(kReady, std::memory_order_release);
    return kErrSuccess;
  }
  return awaitReady(seg->ready, &shm_);
}

uint32_t NamedEvent::signal() {
  if (!shm_.data()) return kErrInvalidHandle;
  auto* seg = reinterpret_cast<EventSegment*>(shm_.data());
  if (int rc = lockSegment(&seg->mutex)) return win32FromErrno(rc);
  seg->signalled = 1;
  pthread_cond_signal(&seg->cond);
  pthread_mutex_unlock(&seg->mutex);
  return kErrSuccess;
}

uint32_t NamedEvent::wait(uint32_t timeoutMs) {
  if (!shm_.data()) return kErrInvalidHandle;
  auto* seg = reinterpret_cast<EventSegment*>(shm_.data());
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  if (int rc = lockSegment(&seg->mutex)) return win32FromErrno(rc);
  uint32_t result = kErrSuccess;
  while (seg->signalled == 0) {
    const int rc = timeoutMs == kInfinite ? pthread_cond_wait(&seg->cond, &seg->mutex)
                                          : pthread_cond_timedwait(&seg->cond, &seg->mutex, &deadline);
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(&seg->mutex);
      continue;
    }
    if (rc == ETIMEDOUT) {
      result = kWaitTimeout;
      break;
    }
    if (rc != 0) {
      result = win32FromErrno(rc);
      break;
    }
  }
  if (result == kErrSuccess) seg->signalled = 0;
  pthread_mutex_unlock(&seg->mutex);
  return result;
}

void NamedEvent::close() { shm_.close(); }

void NamedEvent::remove() { shm_.remove(); }

}  // namespace host

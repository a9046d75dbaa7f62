#include "host/secure_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/random_bytes.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define QEL_LSAN_ROOTS 1
#endif

namespace host {
namespace {

size_t pageSize() {
  static const size_t size = [] {
    const long n = ::sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<size_t>(n) : size_t{4096};
  }();
  return size;
}

size_t roundedLength(size_t bytes) {
  const size_t page = pageSize();
  if (bytes == 0) bytes = 1;
  return (bytes + page - 1) / page * page;
}

// Single pages given back, kept (wiped, still out of dumps) for the next
// block of one page: records of one page come and go with each object.
constexpr int kKeptPages = 64;
std::mutex gKeptMutex;
void* gKept[kKeptPages];
int gKeptCount = 0;

// The leak checker looks for pointers in the heap, the stacks and the
// globals: a record in these pages that points into the heap is one of
// its roots.
void rootsAdd(void* p, size_t len) {
#ifdef QEL_LSAN_ROOTS
  __lsan_register_root_region(p, len);
#else
  (void)p;
  (void)len;
#endif
}
void rootsRemove(void* p, size_t len) {
#ifdef QEL_LSAN_ROOTS
  __lsan_unregister_root_region(p, len);
#else
  (void)p;
  (void)len;
#endif
}

}  // namespace

void* secureAlloc(size_t bytes) {
  const size_t len = roundedLength(bytes);
  if (len == pageSize()) {
    std::lock_guard<std::mutex> g(gKeptMutex);
    if (gKeptCount > 0) return gKept[--gKeptCount];  // zeroed when it was kept
  }
  void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // A page that a dump could hold is no place for a secret.
  if (::madvise(p, len, MADV_DONTDUMP) != 0) {
    ::munmap(p, len);
    return nullptr;
  }
  rootsAdd(p, len);
  return p;
}

void secureFree(void* block, size_t bytes) {
  if (block == nullptr) return;
  const size_t len = roundedLength(bytes);
  secureWipe(block, len);
  if (len == pageSize()) {
    std::lock_guard<std::mutex> g(gKeptMutex);
    if (gKeptCount < kKeptPages) {
      gKept[gKeptCount++] = block;
      return;
    }
  }
  rootsRemove(block, len);
  ::munmap(block, len);
}

bool excludedFromDumps(const void* p, size_t bytes) {
  const auto first = reinterpret_cast<uintptr_t>(p) / pageSize() * pageSize();
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + (bytes == 0 ? 1 : bytes);
  FILE* f = std::fopen("/proc/self/smaps", "re");
  if (f == nullptr) return false;
  // Walk the mappings in order; each one overlapping the range must carry
  // the "dd" flag, and together they must cover it.
  uintptr_t covered = first;
  uintptr_t lo = 0, hi = 0;
  bool inRange = false, ok = true;
  char line[512];
  while (ok && covered < end && std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long a = 0, b = 0;
    if (std::sscanf(line, "%lx-%lx ", &a, &b) == 2 && std::strchr(line, '-') < std::strchr(line, ' ')) {
      lo = a;
      hi = b;
      inRange = hi > covered && lo < end;
      if (inRange && lo > covered) ok = false;  // a gap: not mapped at all
      continue;
    }
    if (inRange && std::strncmp(line, "VmFlags:", 8) == 0) {
      ok = std::strstr(line, " dd") != nullptr;
      covered = hi;
      inRange = false;
    }
  }
  std::fclose(f);
  return ok && covered >= end;
}

}  // namespace host

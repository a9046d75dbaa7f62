/*
 * Puts a guarded frame around every tracked block: a header with a guard word and the block's
 * total size, the caller's data, then a second guard word. Allocation and resizing write the
 * frame, and freeing and resizing first have memCheck verify it, so a damaged block never reaches
 * the raw allocator. Reports, out-of-memory handlers and the raw allocator are reached through
 * process-wide tables and pointers, which the setters at the end replace without a lock.
 */
#include "common/util/mem.h"
#include "common/util/mem_raw.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/util/mem_block.h"

namespace {

void defaultTrace(const char*, int, const char*) {}
void defaultErrorLog(const char* srcFile, int srcLine, const char* text) {
  std::fprintf(stderr, "%s(%d): %s", srcFile, srcLine, text);
}

const MemReportHooks kDefaultHooks = {nullptr, defaultTrace, defaultErrorLog};
MemReportHooks g_hooks = kDefaultHooks;

const MemRawAllocator kDefaultRaw = {std::malloc, std::calloc, std::realloc,
                                     std::free};
MemRawAllocator g_raw = kDefaultRaw;

MemOutOfMemoryQuery g_oomQuery = nullptr;
MemOutOfMemoryExit g_oomExit = nullptr;

enum class Sink { kTrace, kErrorLog };

// Formats one report and hands it to the trace (only under MEMORY) or to the
// error log (always; the error-log hook copies it to the trace under MEMORY
// itself, as the error-log printers do for their caller's flag).
__attribute__((format(printf, 3, 4))) void report(Sink sink, int line,
                                                  const char* fmt, ...) {
  // The flag is tested before any formatting, so trace lines cost little while tracing is off.
  if (sink == Sink::kTrace &&
      (g_hooks.memoryFlag == nullptr || *g_hooks.memoryFlag == 0)) {
    return;
  }
  // Per thread, so a report being written in one thread doesn't suppress those of others.
  thread_local bool reporting = false;
  if (reporting) return;
  reporting = true;
  // Longer text is cut to 511 characters plus the terminator.
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  if (sink == Sink::kTrace) {
    g_hooks.trace("mem.cpp", line, text);
  } else {
    g_hooks.errorLog("mem.cpp", line, text);
  }
  reporting = false;
}

const char* nameOf(const char* srcFile) {
  return srcFile != nullptr ? srcFile : "(unknown)";
}

// Valid only for data pointers handed out by this allocator, since it steps back over the header
// without any test.
unsigned char* blockOf(const void* data) {
  return static_cast<unsigned char*>(const_cast<void*>(data)) -
         kMemHeaderSize;
}

// The total is kept in 32 bits, so callers must have checked size against kMemMaxDataSize first.
// With the 8-byte header, 10 bytes of data give a total of 22 and a trailer at offset 18. That
// offset may be unaligned, hence memcpy.
void writeGuards(unsigned char* block, size_t size) {
  const uint32_t total = static_cast<uint32_t>(size + kMemOverhead);
  std::memcpy(block, &kMemGuard, 4);
  std::memcpy(block + 4, &total, 4);
  std::memcpy(block + kMemHeaderSize + size, &kMemGuard, 4);
}

// After a failed request: the query decides, and may call the exit.
void consultOutOfMemory(size_t size) {
  // The caller still returns null if the exit handler comes back.
  if (size == 0 || g_oomQuery == nullptr) return;
  if (g_oomQuery() == 2 && g_oomExit != nullptr) g_oomExit();
}

}  // namespace

void* memAlloc(size_t size, const char* srcFile, int srcLine) {
  srcFile = nameOf(srcFile);
  unsigned char* block = nullptr;
  if (size <= kMemMaxDataSize) {
    block = static_cast<unsigned char*>(g_raw.allocate(size + kMemOverhead));
  }
  if (block == nullptr) {
    // Reported before the handlers are consulted, because the exit may not return. The failure
    // goes to the trace only, whereas memCalloc and memRealloc use the error log.
    report(Sink::kTrace, __LINE__, "Alloc failed: Size %ld File %s Line %d\n",
           static_cast<long>(size), srcFile, srcLine);
    consultOutOfMemory(size);
    return nullptr;
  }
  writeGuards(block, size);
  void* data = block + kMemHeaderSize;
  report(Sink::kTrace, __LINE__, "QELEM(+) Addr %p Size %ld File %s Line %d\n",
         data, static_cast<long>(size), srcFile, srcLine);
  return data;
}

void* memCalloc(size_t count, size_t size, const char* srcFile, int srcLine) {
  srcFile = nameOf(srcFile);
  unsigned char* block = nullptr;
  size_t bytes = 0;
  // The product is tested for overflow before it is compared with the limit; a wrapped product
  // could otherwise pass as a small request.
  const bool fits = !__builtin_mul_overflow(count, size, &bytes) &&
                    bytes <= kMemMaxDataSize;
  if (fits) {
    // Requested as one element, so that the frame is added once and not per element.
    block = static_cast<unsigned char*>(
        g_raw.allocateZeroed(1, bytes + kMemOverhead));
  }
  if (block == nullptr) {
    report(Sink::kErrorLog, __LINE__,
           "calloc() failed: Size %ld File %s Line %d\n",
           static_cast<long>(size), srcFile, srcLine);
    consultOutOfMemory(size);
    return nullptr;
  }
  writeGuards(block, bytes);
  void* data = block + kMemHeaderSize;
  report(Sink::kTrace, __LINE__,
         "QELEM(c+) Addr %p Size %ld Count %ld File %s Line %d\n", data,
         static_cast<long>(size), static_cast<long>(count), srcFile, srcLine);
  return data;
}

void* memRealloc(void* p, size_t newSize, const char* srcFile, int srcLine) {
  srcFile = nameOf(srcFile);
  // Null passes the check and leads to a fresh allocation below.
  if (memCheck(p, srcFile, srcLine) != 0) return nullptr;
  unsigned char* block = nullptr;
  if (newSize <= kMemMaxDataSize) {
    block = static_cast<unsigned char*>(g_raw.reallocate(
        p != nullptr ? blockOf(p) : nullptr, newSize + kMemOverhead));
  }
  if (block == nullptr) {
    report(Sink::kErrorLog, __LINE__,
           "Realloc failed: Old addr %p New Size %ld File %s Line %d\n", p,
           static_cast<long>(newSize), srcFile, srcLine);
    consultOutOfMemory(newSize);
    return nullptr;
  }
  // The total and the trailer's place depend on the new size, so the frame is written again. After
  // growth the old trailer lies inside the data, and the added bytes are not zeroed.
  writeGuards(block, newSize);
  void* data = block + kMemHeaderSize;
  report(Sink::kTrace, __LINE__,
         "QELEM(r+) naddr %p oaddr %p nsize %ld File %s Line %d\n", data, p,
         static_cast<long>(newSize), srcFile, srcLine);
  return data;
}

void memFree(void* p, const char* srcFile, int srcLine) {
  srcFile = nameOf(srcFile);
  if (p == nullptr) {
    report(Sink::kErrorLog, __LINE__,
           "Attempt to free NULL pointer. File %s Line %d\n", srcFile,
           srcLine);
    return;
  }
  if (memCheck(p, srcFile, srcLine) != 0) return;
  // The raw allocator needs the start of the block, not the data pointer; the report that follows
  // only prints the address.
  g_raw.release(blockOf(p));
  report(Sink::kTrace, __LINE__, "QELEM(-) Addr %p File %s Line %d\n", p,
         srcFile, srcLine);
}

int memCheck(const void* p, const char* srcFile, int srcLine) {
  if (p == nullptr) return 0;
  srcFile = nameOf(srcFile);
  const unsigned char* block = blockOf(p);
  uint32_t guard = 0;
  uint32_t total = 0;
  std::memcpy(&guard, block, 4);
  std::memcpy(&total, block + 4, 4);
  const char* damage = nullptr;
  // The header guard is tested first, because the total beside it can be used to find the trailer
  // only if the header is intact.
  if (guard != kMemGuard) {
    damage = "Block header invalid, possible memory overwrite. "
             "Addr %p, File %s, Line %d\n";
  } else {
    // A total below the overhead cannot come from us; treat it as damage
    // rather than reading in front of the block.
    uint32_t trailer = 0;
    if (total >= kMemOverhead) {
      // For a total of 22 the trailer is read at 22 - 4 = 18, where writeGuards put it.
      std::memcpy(&trailer, block + total - kMemTrailerSize, 4);
    }
    if (total < kMemOverhead || trailer != kMemGuard) {
      damage = "Block trailer invalid, possible memory overwrite. "
               "Addr %p, File %s, Line %d\n";
    }
  }
  if (damage == nullptr) return 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  // Both damage texts must take the same three arguments in this order, as the compiler can't
  // check a format chosen at run time.
  report(Sink::kErrorLog, __LINE__, damage, p, srcFile, srcLine);
#pragma GCC diagnostic pop
  return -1;
}

void memFreeRaw(void* p) {
  // Goes straight to the run-time's free, even when another raw allocator is installed.
  if (p != nullptr) std::free(p);
}

void memSetOutOfMemoryQuery(MemOutOfMemoryQuery query) { g_oomQuery = query; }
void memSetOutOfMemoryExit(MemOutOfMemoryExit exitFn) { g_oomExit = exitFn; }

void memSetReportHooks(const MemReportHooks* hooks) {
  if (hooks == nullptr) {
    g_hooks = kDefaultHooks;
    return;
  }
  // Merged into the hooks in force, not the defaults, so successive calls add up.
  svcMerge(&g_hooks, *hooks);
}

// A reference to the live table, so later changes show through it.
const MemReportHooks& memReportHooksInForce() { return g_hooks; }
const MemReportHooks& memDefaultReportHooks() { return kDefaultHooks; }

// These blocks have no frame: release them with memRawRelease, never memFree.
void* memRawAllocate(size_t size) { return g_raw.allocate(size); }
void memRawRelease(void* p) { g_raw.release(p); }

void memSetRawAllocator(const MemRawAllocator* raw) {
  // The table is replaced as a whole, so all four functions must be set. Blocks still held are
  // later released through the new table.
  g_raw = raw != nullptr ? *raw : kDefaultRaw;
}

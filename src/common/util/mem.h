// Tracked allocator: every block of the client core comes from here.
//
// Each block is framed by guard words so that freeing or reallocating a
// block whose guards were overwritten is refused and reported with the
// caller's source file and line (see mem_block.h for the layout). Out of
// memory answers null, after the installable out-of-memory query has been
// consulted; callers turn null into RC_NO_MEMORY (102).
//
// Callers use the macros below, which pass the base name of the calling
// source file and its line; the functions take them explicitly for code
// that forwards its own caller's position.
//
// Thread-safety: the functions hold no lock of their own and rely on the
// run-time's thread-safe allocator. The handlers and report hooks are meant
// to be set once at start-up, before other threads run.
#pragma once

#include <cstddef>
#include <cstdint>
#include "common/util/service_table.h"

// Data pointer of a new block of size bytes; null on failure. A block of 0
// bytes is valid (its trailer stands directly behind the header). Data is
// aligned to 8 bytes (the header's width), not to alignof(max_align_t).
void* memAlloc(size_t size, const char* srcFile, int srcLine);

// Data pointer of a new zeroed block of count times size bytes; null on
// failure (also when count times size overflows).
void* memCalloc(size_t count, size_t size, const char* srcFile, int srcLine);

// Resizes the block at p (null allocates afresh) to newSize bytes, keeping
// the contents up to the smaller size. Null on failure: the old block is then
// untouched and still owned by the caller. A block with a damaged guard is
// reported and answered with null (neither resized nor freed).
void* memRealloc(void* p, size_t newSize, const char* srcFile, int srcLine);

// Frees the block at p. Null is reported and ignored; a block with a damaged
// guard is reported and not freed (it leaks rather than corrupting the heap).
void memFree(void* p, const char* srcFile, int srcLine);

// 0 when p is null or both guards of its block are intact; -1 after
// reporting when a guard is damaged.
int memCheck(const void* p, const char* srcFile, int srcLine);

// Frees memory that the run-time allocated directly (no guards); null is
// ignored.
void memFreeRaw(void* p);

// Out-of-memory handlers, none at start. The query answers 1 (fail the
// allocation) or 2 (call the exit, then fail); any other answer fails. The
// query is not consulted for failed requests of 0 bytes. Null uninstalls.
using MemOutOfMemoryQuery = int (*)();
using MemOutOfMemoryExit = void (*)();
void memSetOutOfMemoryQuery(MemOutOfMemoryQuery query);
void memSetOutOfMemoryExit(MemOutOfMemoryExit exitFn);

// Where the allocator's reports go. The allocator sits below the trace and
// the error log, so those are registered here at start-up
// (memTraceReportHooks in mem_trace_link.h, for the client's trace):
//   memoryFlag: the MEMORY trace flag byte, tested before every trace line
//               (null: off, the default);
//   trace:      writes one trace line (default: nothing);
//   errorLog:   writes one line to the error log and, as the error-log
//               printers do, copies it to the trace when ERROR or MEMORY is
//               on (default: stderr).
// srcFile/srcLine name the allocator's own position (the trace prefix); the
// caller's file and line are inside text. A null member keeps what is in
// force; passing null for hooks restores all defaults. A report made while
// another report of the same thread is being written (a hook that itself
// allocates) is dropped, never recursed into.
struct MemReportHooks {
  const uint8_t* memoryFlag;
  void (*trace)(const char* srcFile, int srcLine, const char* text);
  void (*errorLog)(const char* srcFile, int srcLine, const char* text);

  template <class F>
  static void forEachMember(F&& f) {
    f("memoryFlag", &MemReportHooks::memoryFlag);
    f("trace", &MemReportHooks::trace);
    f("errorLog", &MemReportHooks::errorLog);
  }
};
void memSetReportHooks(const MemReportHooks* hooks);
// The hooks in force and the defaults (the not-built answers).
const MemReportHooks& memReportHooksInForce();
const MemReportHooks& memDefaultReportHooks();

// The run-time allocator beneath the tracked blocks. Only tests replace it
// (to inject failures); null restores malloc/calloc/realloc/free.
struct MemRawAllocator {
  void* (*allocate)(size_t size);
  void* (*allocateZeroed)(size_t count, size_t size);
  void* (*reallocate)(void* p, size_t size);
  void (*release)(void* p);
};
void memSetRawAllocator(const MemRawAllocator* raw);

// Base name of a source path, evaluated at compile time in the macros.
constexpr const char* memBaseName(const char* path) {
  const char* base = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') base = c + 1;
  }
  return base;
}

#define MEM_SRC_FILE (memBaseName(__FILE__))

#define MEM_ALLOC(size) memAlloc((size), MEM_SRC_FILE, __LINE__)
#define MEM_CALLOC(count, size) \
  memCalloc((count), (size), MEM_SRC_FILE, __LINE__)
#define MEM_REALLOC(p, size) memRealloc((p), (size), MEM_SRC_FILE, __LINE__)
#define MEM_FREE(p) memFree((p), MEM_SRC_FILE, __LINE__)
#define MEM_CHECK(p) memCheck((p), MEM_SRC_FILE, __LINE__)

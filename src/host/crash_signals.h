// The platform side of crash reports: handlers for the fault signals
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP) that run on an
// alternate stack and hand the fault to the client's crash handler, the
// stack of the faulting thread, the module and symbol of an address, and a
// file append that is safe inside a signal handler.
//
// Everything the crash handler may call here is async-signal-safe: no
// allocation, no lock. After the crash handler returns, the signal's
// default action is restored and the signal raised again, so the process
// ends as it would have without a handler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

inline constexpr int kCrashMaxFrames = 64;

// The fault as the crash handler sees it.
struct CrashInfo {
  int signal = 0;
  int code = 0;              // si_code
  uintptr_t address = 0;     // si_addr: the faulting data or instruction address
  uintptr_t pc = 0;          // program counter at the fault
  uintptr_t sp = 0;
  uintptr_t fp = 0;
  uint32_t threadId = 0;
  // General registers of the machine, with their names (null-ended list of
  // up to 24); empty where the machine is not known here.
  const char* registerNames[24] = {};
  uint64_t registers[24] = {};
  int registerCount = 0;
  void* frames[kCrashMaxFrames] = {};
  int frameCount = 0;
};

using CrashHandler = void (*)(const CrashInfo& info);

// Installs the handler for the fault signals, on an alternate stack of its
// own. Loads what the stack walk needs beforehand, so the walk allocates
// nothing at the time of a fault. 0, or a Win32 error number. A second
// call replaces the handler; null removes the handlers (default actions).
uint32_t installCrashHandler(CrashHandler handler);
// True while a handler is installed.
bool crashHandlerInstalled();

// The module (shared object or program) holding an address: its base name
// into module (cut to moduleSize), its load base; and, when the address has
// a symbol, its name into symbol and the offset behind it. False when no
// module holds the address. Not allocating; usable in a crash handler.
bool describeAddress(uintptr_t address, char* module, size_t moduleSize, uintptr_t* moduleBase,
                     char* symbol, size_t symbolSize, uintptr_t* symbolOffset);

// The directory of the running program (with a trailing '/') into dest.
// Its length, or 0 with the system error (Win32 number) in *err.
size_t programDirectory(char* dest, size_t size, uint32_t* err);

// Writes data to the file at path, created owner-only (0600) when missing
// and made owner-only when it exists; never follows a symbolic link.
// append false replaces the file's contents. 0 or a Win32 error number.
uint32_t crashWriteFile(const char* path, const void* data, size_t size, bool append);

// Creates the directory (0700). 0, kErrAlreadyExists (183) when it exists,
// kErrPathNotFound (3) when a parent is missing, else a Win32 error number.
uint32_t crashMakeDirectory(const char* path);

// Writes to standard error as it stands (a crash handler's last word).
void crashWriteStandardError(const char* data, size_t size);
// The process id.
int crashProcessId();

}  // namespace host

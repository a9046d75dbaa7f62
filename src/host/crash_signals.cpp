/*
 * Turns a fault signal into a filled CrashInfo, passes it to one registered handler and then lets
 * the default action take over. installCrashHandler prepares the stack walk and the alternate
 * stack and routes the signals to onFault, which gathers registers and frames. The two share the
 * handler pointer and a re-entry flag, both atomic. The remaining functions resolve addresses,
 * find the program's directory and write output through plain system calls, working in buffers the
 * caller supplies.
 */
#include "host/crash_signals.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "host/win_error.h"

namespace host {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t kAltStackSize = 256 * 1024;

std::atomic<CrashHandler> gHandler{nullptr};
// Set by the first fault and not cleared when the handler returns; only a new install clears it.
std::atomic<bool> gInHandler{false};
alignas(16) unsigned char gAltStack[kAltStackSize];
bool gAltStackSet = false;

// Cuts to fit and always terminates a non-empty buffer: "libc.so" into 4 bytes gives "lib". A null
// source gives an empty string.
void copyText(char* dest, size_t size, const char* src) {
  if (dest == nullptr || size == 0) return;
  size_t n = 0;
  if (src != nullptr)
    for (; src[n] != '\0' && n + 1 < size; ++n) dest[n] = src[n];
  dest[n] = '\0';
}

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Appends at registerCount, so info must arrive freshly reset. x86-64 fills 18 of the 24 slots;
// AArch64 sets only pc, sp and fp (x29) and leaves the list empty.
void fillRegisters(CrashInfo* info, const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  if (uc == nullptr) return;
#if defined(__x86_64__)
  static const struct { const char* name; int reg; } kRegs[] = {
      {"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX},
      {"RSI", REG_RSI}, {"RDI", REG_RDI}, {"RBP", REG_RBP}, {"RSP", REG_RSP},
      {"R8", REG_R8},   {"R9", REG_R9},   {"R10", REG_R10}, {"R11", REG_R11},
      {"R12", REG_R12}, {"R13", REG_R13}, {"R14", REG_R14}, {"R15", REG_R15},
      {"RIP", REG_RIP}, {"FLG", REG_EFL},
  };
  for (const auto& r : kRegs) {
    info->registerNames[info->registerCount] = r.name;
    info->registers[info->registerCount] = static_cast<uint64_t>(uc->uc_mcontext.gregs[r.reg]);
    ++info->registerCount;
  }
  info->pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  info->sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
  info->fp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
  info->pc = static_cast<uintptr_t>(uc->uc_mcontext.pc);
  info->sp = static_cast<uintptr_t>(uc->uc_mcontext.sp);
  info->fp = static_cast<uintptr_t>(uc->uc_mcontext.regs[29]);
#endif
}

void onFault(int sig, siginfo_t* si, void* context) {
  // The interrupted code may be about to read errno, so it is put back before returning.
  int saved = errno;
  CrashHandler handler = gHandler.load();
  // A fault inside the handler itself ends the process at once.
  if (handler != nullptr && !gInHandler.exchange(true)) {
    static CrashInfo info;  // not on the (small) alternate stack
    info = CrashInfo{};
    info.signal = sig;
    info.code = si ? si->si_code : 0;
    info.address = si ? reinterpret_cast<uintptr_t>(si->si_addr) : 0;
    info.threadId = static_cast<uint32_t>(::syscall(SYS_gettid));
    fillRegisters(&info, context);
    info.frameCount = ::backtrace(info.frames, kCrashMaxFrames);
    // The walk starts inside this handler: begin the frames at the fault.
    for (int i = 0; i < info.frameCount; ++i) {
      if (reinterpret_cast<uintptr_t>(info.frames[i]) != info.pc) continue;
      // With the fault's pc at index 2 of 10 frames, the last 8 move to the front and frameCount
      // becomes 8. If no frame equals pc, the list stays whole.
      std::memmove(info.frames, info.frames + i, sizeof(void*) * (info.frameCount - i));
      info.frameCount -= i;
      break;
    }
    handler(info);
  }
  // The default action must be in place before the raise below: the signal is blocked while its
  // own handler runs, so the raised one stays pending and is delivered on return.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  errno = saved;
  // Back in the faulting code the fault repeats with the default action;
  // a signal that was sent (abort, raise) is sent again.
  if (si == nullptr || si->si_code <= 0) ::raise(sig);
}

}  // namespace

uint32_t installCrashHandler(CrashHandler handler) {
  if (handler == nullptr) {
    gHandler.store(nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : kSignals) sigaction(sig, &dfl, nullptr);
    return kErrSuccess;
  }
  // The first walk loads the unwinder; afterwards a walk does not allocate.
  void* warm[2];
  ::backtrace(warm, 2);
  if (!gAltStackSet) {
    stack_t ss {};
    ss.ss_sp = gAltStack;
    ss.ss_size = sizeof(gAltStack);
    if (sigaltstack(&ss, nullptr) != 0) return win32FromErrno(errno);
    gAltStackSet = true;
  }
  // Flag and pointer are stored before the signals are routed, so onFault finds both ready on its
  // first run.
  gInHandler.store(false);
  gHandler.store(handler);
  struct sigaction sa {};
  sa.sa_sigaction = onFault;
  // With an empty mask a different fault signal can still interrupt onFault; gInHandler catches
  // that case.
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int sig : kSignals)
    if (sigaction(sig, &sa, nullptr) != 0) return win32FromErrno(errno);
  return kErrSuccess;
}

bool crashHandlerInstalled() { return gHandler.load() != nullptr; }

// The outputs are cleared first, so a false return leaves empty strings and zeros. An address
// inside a module but without a symbol still returns true, with the symbol empty.
bool describeAddress(uintptr_t address, char* module, size_t moduleSize, uintptr_t* moduleBase,
                     char* symbol, size_t symbolSize, uintptr_t* symbolOffset) {
  copyText(module, moduleSize, "");
  copyText(symbol, symbolSize, "");
  if (moduleBase) *moduleBase = 0;
  if (symbolOffset) *symbolOffset = 0;
  Dl_info dl {};
  if (dladdr(reinterpret_cast<void*>(address), &dl) == 0 || dl.dli_fname == nullptr) return false;
  copyText(module, moduleSize, baseName(dl.dli_fname));
  if (moduleBase) *moduleBase = reinterpret_cast<uintptr_t>(dl.dli_fbase);
  if (dl.dli_sname != nullptr) {
    copyText(symbol, symbolSize, dl.dli_sname);
    if (symbolOffset) *symbolOffset = address - reinterpret_cast<uintptr_t>(dl.dli_saddr);
  }
  return true;
}

size_t programDirectory(char* dest, size_t size, uint32_t* err) {
  if (err) *err = 0;
  if (dest == nullptr || size < 2) {
    if (err) *err = kErrInsufficientBuffer;
    return 0;
  }
  // readlink writes no terminator, so one byte is held back for it.
  ssize_t n = ::readlink("/proc/self/exe", dest, size - 1);
  if (n <= 0) {
    if (err) *err = win32FromErrno(errno);
    dest[0] = '\0';
    return 0;
  }
  dest[n] = '\0';
  char* slash = std::strrchr(dest, '/');
  if (slash == nullptr) {
    dest[0] = '\0';
    if (err) *err = kErrPathNotFound;
    return 0;
  }
  // Cuts behind the last slash: "/opt/app/tool" becomes "/opt/app/" and the result is 9.
  slash[1] = '\0';
  return static_cast<size_t>(slash + 1 - dest);
}

uint32_t crashWriteFile(const char* path, const void* data, size_t size, bool append) {
  // The mode given to open counts only when the file is created; the fchmod below covers a file
  // that already exists.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = ::open(path, flags, 0600);
  if (fd < 0) return win32FromErrno(errno);
  ::fchmod(fd, 0600);
  const char* p = static_cast<const char*>(data);
  uint32_t rc = kErrSuccess;
  while (size > 0) {
    ssize_t w = ::write(fd, p, size);
    if (w < 0) {
      if (errno == EINTR) continue;
      rc = win32FromErrno(errno);
      break;
    }
    // A write may take only part of the data, so the loop goes on with the rest.
    p += w;
    size -= static_cast<size_t>(w);
  }
  // A late error can surface at close; it is reported only if no write failed earlier.
  if (::close(fd) != 0 && rc == kErrSuccess) rc = win32FromErrno(errno);
  return rc;
}

uint32_t crashMakeDirectory(const char* path) {
  if (::mkdir(path, 0700) == 0) return kErrSuccess;
  if (errno == EEXIST) return kErrAlreadyExists;
  if (errno == ENOENT) return kErrPathNotFound;
  return win32FromErrno(errno);
}

void crashWriteStandardError(const char* data, size_t size) {
  while (size > 0) {
    ssize_t w = ::write(2, data, size);
    if (w < 0 && errno == EINTR) continue;
    // Any other failure drops the rest silently, as there is no result to report it through.
    if (w <= 0) return;
    data += w;
    size -= static_cast<size_t>(w);
  }
}

int crashProcessId() { return static_cast<int>(::getpid()); }

}  // namespace host

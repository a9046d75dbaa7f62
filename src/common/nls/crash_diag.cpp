/*
 * Builds crash reports as UTF-16 text and writes them to standard error, a log file and a small
 * dump file. DiagInit prepares the UTC offset and the address look-up, then installs a handler. On
 * a fault, DiagDefaultCrashHandler joins the version, fault reason, registers and stack frames
 * into one report, prints it and passes it to DiagWriteLogMessage; DiagWriteDump is a separate
 * entry that the handler does not call. The functions share process-wide buffers and one frame
 * cursor, so only one report or stack walk can be in progress at a time.
 */
#include "common/nls/crash_diag.h"

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "host/clock.h"
#include "host/registry.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"

namespace {

constexpr const char* kSrc = "crash_diag.cpp";
constexpr const char* kBanner = "Ozi Quelline";
constexpr const char16_t kCurrentVersionKey[] = u"SOFTWARE\\OZI\\QELM\\CurrentVersion";
constexpr const char16_t kDumpDirValue[] = u"ClientCrashDumpDir";
constexpr const char* kDumpFile = "qelcrash.dmp";
constexpr const char* kLogFile = "qelcrash.log";

// Process-wide buffers: a fault must not allocate.
char gReportDir[kDiagPathChars];   // set outside a fault; "" = program directory
// Each directory look-up, log write or dump overwrites this buffer, so a pointer from
// DiagModulePath shows whatever path was built last.
char gPath[kDiagPathChars];        // shared by the dump and log functions
char gLogText[kDiagLogBytes];
std::atomic<bool> gSymbolsReady{false};
// Index of the next frame to describe. There is one cursor for the whole process, so a new walk
// must begin with DiagResetStackTrace, or it carries on where the last one stopped.
int gNextFrame = 0;
// Stays 0 until DiagInit runs, so log times before that are in UTC.
long gUtcOffsetSeconds = 0;        // local time = UTC + offset, taken at DiagInit

// Appends UTF-8 text to a wide buffer (cut at its end, always terminated).
void appendWide(qsChar* buf, size_t chars, const char* text) {
  if (buf == nullptr || chars == 0) return;
  size_t n = 0;
  while (n < chars && buf[n] != 0) ++n;
  // With no terminator inside the buffer, the last unit is given up for one, so nothing is written
  // past the end.
  if (n >= chars) n = chars - 1;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0 && n + 1 < chars) {
    uint32_t c = *p++;
    // The lead byte tells how many continuation bytes follow. For C3 A9, more is 1 and the mask
    // leaves 3; the loop below then makes (3 << 6) | 0x29 = 0xE9.
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    c &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
    // Stops at the first byte that is not a continuation byte, the terminator included, so a
    // sequence cut short by a formatting buffer cannot lead the read past the end of the text.
    for (; more > 0 && (*p & 0xC0) == 0x80; --more) c = (c << 6) | (*p++ & 0x3F);
    if (c >= 0x10000) {
      // A surrogate pair needs two units plus the terminator. Stopping here keeps half a pair from
      // being stored at the end of the buffer.
      if (n + 2 >= chars) break;
      // U+1F600, for example, leaves 0xF600, which gives the pair D83D DE00.
      c -= 0x10000;
      buf[n++] = static_cast<qsChar>(0xD800 + (c >> 10));
      buf[n++] = static_cast<qsChar>(0xDC00 + (c & 0x3FF));
    } else {
      buf[n++] = static_cast<qsChar>(c);
    }
  }
  buf[n] = 0;
}

// Replaces the content instead of adding to it: the buffer is emptied first, so it need not hold
// terminated text beforehand.
void setWide(qsChar* buf, size_t chars, const char* text) {
  if (buf == nullptr || chars == 0) return;
  buf[0] = 0;
  appendWide(buf, chars, text);
}

// Formats into a 1024-byte stack buffer, so one call adds at most 1023 bytes of UTF-8 and cuts
// longer text. The target must already be terminated, because the text goes behind what is there.
__attribute__((format(printf, 3, 4))) void appendf(qsChar* buf, size_t chars, const char* fmt,
                                                    ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  appendWide(buf, chars, line);
}

// An error text: "<file>(<line>): ERROR - " and the formatted rest.
__attribute__((format(printf, 4, 5))) void errorText(qsChar* buf, size_t chars, int line,
                                                      const char* fmt, ...) {
  // The prefix and the message are formatted apart, so the prefix takes nothing from the 1023
  // bytes the message may use. Both are appended, which lets several warnings collect in one
  // buffer.
  char head[64];
  std::snprintf(head, sizeof head, "%s(%d): ERROR - ", kSrc, line);
  char rest[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(rest, sizeof rest, fmt, ap);
  va_end(ap);
  appendWide(buf, chars, head);
  appendWide(buf, chars, rest);
}

bool usable(const qsChar* buf, size_t chars) { return buf != nullptr && chars > 0; }

// Wide text to UTF-8 into out (size bytes, terminated); the length.
size_t toUtf8(const qsChar* text, size_t chars, char* out, size_t size) {
  size_t n = 0;
  for (size_t i = 0; i < chars && text[i] != 0; ++i) {
    uint32_t c = text[i];
    // Joins a high surrogate with the low one after it and steps over both. An unpaired surrogate
    // fails this test and is coded on its own as three bytes.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < chars && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    unsigned char b[4];
    int len;
    if (c < 0x80) b[0] = static_cast<unsigned char>(c), len = 1;
    else if (c < 0x800) b[0] = 0xC0 | (c >> 6), b[1] = 0x80 | (c & 0x3F), len = 2;
    else if (c < 0x10000) b[0] = 0xE0 | (c >> 12), b[1] = 0x80 | ((c >> 6) & 0x3F), b[2] = 0x80 | (c & 0x3F), len = 3;
    else b[0] = 0xF0 | (c >> 18), b[1] = 0x80 | ((c >> 12) & 0x3F), b[2] = 0x80 | ((c >> 6) & 0x3F), b[3] = 0x80 | (c & 0x3F), len = 4;
    // Checks for room for the whole character and the terminator before storing any byte, so a cut
    // falls between characters. For a two-byte character with n at 10, size must be at least 13.
    if (n + len + 1 > size) break;
    for (int k = 0; k < len; ++k) out[n++] = static_cast<char>(b[k]);
  }
  if (size > 0) out[n] = '\0';
  return n;
}

// Pairs a Windows exception code with its printed name for the linear search in DiagExceptionName.
struct ExceptionName {
  uint32_t code;
  const char* name;
};
// Holds more codes than DiagExceptionCode produces. EXCEPTION_STACK_OVERFLOW, for instance, has a
// name here, but a SIGSEGV is always reported as an access violation.
const ExceptionName kExceptions[] = {
    {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"}, {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {0x80000003, "EXCEPTION_BREAKPOINT"}, {0x80000004, "EXCEPTION_SINGLE_STEP"},
    {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"}, {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"}, {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"},
    {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"}, {0xC0000091, "EXCEPTION_FLT_OVERFLOW"},
    {0xC0000092, "EXCEPTION_FLT_STACK_CHECK"}, {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
    {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"}, {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
    {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"}, {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
    {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"}, {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"}, {0xC0000026, "EXCEPTION_INVALID_DISPOSITION"},
    {0x80000001, "EXCEPTION_GUARD_PAGE"}, {0xC0000008, "EXCEPTION_INVALID_HANDLE"},
};

// The report directory, with a trailing '/', into gPath.
size_t reportDirectory(uint32_t* err) {
  if (err) *err = 0;
  if (gReportDir[0] != '\0') {
    // The limit leaves two bytes of gPath for the slash and the terminator. The test above means n
    // is at least 1, so reading gPath[n - 1] is within the buffer.
    size_t n = strnlen(gReportDir, sizeof gReportDir - 2);
    std::memcpy(gPath, gReportDir, n);
    if (gPath[n - 1] != '/') gPath[n++] = '/';
    gPath[n] = '\0';
    return n;
  }
  return host::programDirectory(gPath, sizeof gPath, err);
}

// gPath + name, when it fits.
bool joinName(size_t dirLength, const char* name) {
  // Adds no separator, so the directory already in gPath must end in '/'. When the name does not
  // fit, gPath is left as it was and still holds the directory alone.
  size_t n = std::strlen(name);
  if (dirLength + n + 1 > sizeof gPath) return false;
  std::memcpy(gPath + dirLength, name, n + 1);
  return true;
}

// Adds the stored offset to the UTC seconds and splits the sum as if it were UTC. With an offset
// of 3600, 23:30 UTC comes out as 00:30 on the next day's date.
void formatLocalTime(char* out, size_t size) {
  uint64_t us = host::clock().wallMicros();
  std::time_t t = static_cast<std::time_t>(us / 1000000) + gUtcOffsetSeconds;
  std::tm tm {};
  gmtime_r(&t, &tm);  // no time-zone lock: the offset was taken beforehand
  std::snprintf(out, size, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The offset is read once, so a daylight-saving change while the program runs is not followed
// until DiagInit is called again.
void takeUtcOffset() {
  std::time_t now = static_cast<std::time_t>(host::clock().wallMicros() / 1000000);
  std::tm local {};
  localtime_r(&now, &local);
  gUtcOffsetSeconds = local.tm_gmtoff;
}

}  // namespace

int DiagInitSymbolEngine(qsChar* msg, size_t msgChars) {
  if (gSymbolsReady.load()) return DIAG_OK;
  // The stack walk's first use loads the unwinder; do it now, not in a fault.
  char module[8];
  // Looking up this function's own address exercises the same path as a real frame. The result is
  // dropped, which is why a tiny module buffer is enough.
  uintptr_t base = 0;
  if (!host::describeAddress(reinterpret_cast<uintptr_t>(&DiagInitSymbolEngine), module,
                             sizeof module, &base, nullptr, 0, nullptr)) {
    if (usable(msg, msgChars)) appendf(msg, msgChars, "Unable to initialize symbol engine, Win32 RC = %u", 0u);
    return DIAG_FAILED;
  }
  // Set only after a successful look-up, so a failed attempt is tried again on the next call,
  // while later calls after a success return at once.
  gSymbolsReady.store(true);
  return DIAG_OK;
}

// Answers 1 for success and 0 for failure, the reverse of DIAG_OK, which is 0; callers must
// compare with 1. The error text is appended, so a non-empty msg buffer must hold terminated text
// on entry.
int DiagSetCrashHandler(DiagCrashHandler handler, qsChar* msg, size_t msgChars) {
  if (host::installCrashHandler(handler) != 0) {
    if (usable(msg, msgChars))
      errorText(msg, msgChars, __LINE__, "bad crash handler function 0x%08lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handler)));
    return 0;
  }
  return 1;
}

int DiagInit(DiagCrashHandler handler, qsChar* msg, size_t msgChars) {
  // The offset and the symbol look-up come before the handler is installed, so a fault right
  // afterwards finds both ready. If the look-up fails, no handler is installed.
  takeUtcOffset();
  if (DiagInitSymbolEngine(msg, msgChars) != DIAG_OK) return DIAG_FAILED;
  return DiagSetCrashHandler(handler, msg, msgChars) == 1 ? DIAG_OK : DIAG_FAILED;
}

int DiagTerm(qsChar* msg, size_t msgChars) {
  // Only the handler is undone. The UTC offset and the symbol-ready flag keep their values, so a
  // later DiagInit skips the look-up.
  return DiagSetCrashHandler(nullptr, msg, msgChars) == 1 ? DIAG_OK : DIAG_FAILED;
}

void DiagGetVersion(qsChar* buf, size_t chars) {
  if (!usable(buf, chars)) return;
  buf[0] = 0;
  appendf(buf, chars, "%s\r\nVersion: %s.%s.%s.%s %s\r\nBuild date: %s", kBanner, "6", "1", "5",
          "00", " ", __DATE__ " " __TIME__);
}

// The signal picks the group and its si_code the exact exception. SIGFPE with FPE_INTDIV gives
// 0xC0000094, while a SIGFPE code not listed becomes the general invalid-operation code
// 0xC0000090.
uint32_t DiagExceptionCode(int signal, int code) {
  switch (signal) {
    case SIGSEGV: return 0xC0000005;
    case SIGBUS: return code == BUS_ADRALN ? 0x80000002 : 0xC0000006;
    case SIGILL: return code == ILL_PRVOPC || code == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
    case SIGTRAP: return code == TRAP_TRACE ? 0x80000004 : 0x80000003;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTSUB: return 0xC000008C;
        default: return 0xC0000090;
      }
    // DiagExceptionName has no entry for 0, so such a signal is reported as "<exception unknown>";
    // the raw signal number is still printed by DiagGetFaultReason.
    default: return 0;
  }
}

const char* DiagExceptionName(uint32_t code) {
  for (const ExceptionName& e : kExceptions)
    if (e.code == code) return e.name;
  return "<exception unknown>";
}

int DiagGetFaultReason(const host::CrashInfo* info, qsChar* buf, size_t chars) {
  if (!usable(buf, chars)) return DIAG_FAILED;
  buf[0] = 0;
  if (info == nullptr) {
    errorText(buf, chars, __LINE__, "Invalid EXCEPTION_POINTERS pointer 0x%08x", 0u);
    return DIAG_FAILED;
  }
  int result = DIAG_OK;
  char program[256] = "<unknown module>";
  uint32_t err = 0;
  // The path is only tested for success and never printed. A local buffer is used, so the path
  // held in gPath is left alone; with kDiagPathChars at 32768 its size comes to 4096 bytes.
  char exe[kDiagPathChars > 4096 ? 4096 : kDiagPathChars];
  size_t dirLen = host::programDirectory(exe, sizeof exe, &err);
  if (dirLen == 0) {
    errorText(buf, chars, __LINE__, "Unable to determine module name, Win32 RC = %lu\r\n\r\n",
              static_cast<unsigned long>(err));
    // The function goes on after this: the warning stays at the front of the buffer, and the
    // reason follows it with "<unknown module>" as the program.
    result = DIAG_WARNING;
  } else {
    uintptr_t base = 0;
    // The module that holds the program's own code.
    if (!host::describeAddress(reinterpret_cast<uintptr_t>(&DiagGetFaultReason), program,
                               sizeof program, &base, nullptr, 0, nullptr))
      std::snprintf(program, sizeof program, "<unknown module>");
  }
  uint32_t code = DiagExceptionCode(info->signal, info->code);
  appendf(buf, chars, "%s caused exception %08X (%s) at %016llX", program, code,
          DiagExceptionName(code), static_cast<unsigned long long>(info->pc));
  // The raw signal values follow because several of them share one exception code; every SIGBUS
  // code except BUS_ADRALN, for example, becomes 0xC0000006.
  appendf(buf, chars, "\r\nSignal %d, code %d, address %016llX", info->signal, info->code,
          static_cast<unsigned long long>(info->address));
  return result;
}

int DiagGetRegisters(const host::CrashInfo* info, qsChar* buf, size_t chars) {
  if (!usable(buf, chars)) return DIAG_FAILED;
  buf[0] = 0;
  if (info == nullptr) {
    errorText(buf, chars, __LINE__, "Invalid EXCEPTION_POINTERS pointer 0x%08x", 0u);
    return DIAG_FAILED;
  }
  // With no named registers captured, the three pointers are still reported, and this counts as
  // success, not as a warning.
  if (info->registerCount == 0) {
    appendf(buf, chars, "PC=%016llX  SP=%016llX  FP=%016llX",
            static_cast<unsigned long long>(info->pc), static_cast<unsigned long long>(info->sp),
            static_cast<unsigned long long>(info->fp));
    return DIAG_OK;
  }
  for (int i = 0; i < info->registerCount; ++i) {
    // The separator goes before each register but the first, so no line ends in blanks. Indexes 0
    // to 4 fill the first line, and index 5 starts the second.
    if (i > 0) appendWide(buf, chars, i % 5 == 0 ? "\r\n" : "  ");
    appendf(buf, chars, "%s=%016llX", info->registerNames[i],
            static_cast<unsigned long long>(info->registers[i]));
  }
  return DIAG_OK;
}

void DiagResetStackTrace() { gNextFrame = 0; }

// Describes the frame at gNextFrame and moves the cursor on. It returns 0 both at the end of the
// stack and on an error. Only an error adds text to msg, and it is appended, so a caller that
// wants to tell the two apart must empty msg before the walk.
int DiagGetStackTrace(const host::CrashInfo* info, qsChar* frame, size_t frameChars, qsChar* msg,
                      size_t msgChars) {
  if (!usable(frame, frameChars)) {
    if (usable(msg, msgChars)) errorText(msg, msgChars, __LINE__, "Bad stack trace string pointer 0x%08x", 0u);
    return 0;
  }
  frame[0] = 0;
  if (info == nullptr) {
    if (usable(msg, msgChars))
      errorText(msg, msgChars, __LINE__, "Invalid EXCEPTION_POINTERS pointerpointer 0x%08x", 0u);
    return 0;
  }
  // Covers a walk made without DiagInit. The result is ignored, since a frame that cannot be
  // looked up is still printed with its bare address below.
  if (gNextFrame == 0) DiagInitSymbolEngine(nullptr, 0);
  if (gNextFrame >= info->frameCount) return 0;
  // The cursor moves before the address is checked, so a zero address is consumed as well; a
  // caller should end its walk on the first 0.
  uintptr_t pc = reinterpret_cast<uintptr_t>(info->frames[gNextFrame++]);
  if (pc == 0) {
    if (usable(msg, msgChars))
      errorText(msg, msgChars, __LINE__, "bRC = %d, AddrFrame.Offset = %lu", 0, 0ul);
    return 0;
  }
  char module[256];
  char symbol[512];
  uintptr_t base = 0;
  uintptr_t offset = 0;
  if (!host::describeAddress(pc, module, sizeof module, &base, symbol, sizeof symbol, &offset)) {
    appendf(frame, frameChars, "%016llX <unknown module>", static_cast<unsigned long long>(pc));
    // An address outside any known module still counts as a frame, so the walk continues past it
    // to its callers.
    return 1;
  }
  appendf(frame, frameChars, "%016llX %s", static_cast<unsigned long long>(pc), module);
  if (symbol[0] != '\0') {
    appendf(frame, frameChars, ", %s()", symbol);
    // An address exactly at the symbol's start gets no suffix; otherwise the distance is in
    // decimal, as in "+1 byte" or "+18 bytes".
    if (offset != 0)
      appendf(frame, frameChars, "+%lu byte%s", static_cast<unsigned long>(offset),
              offset == 1 ? "" : "s");
  } else {
    // Without a symbol the distance is counted from the module's base: pc 0x401010 with base
    // 0x400000 gives "+4112 bytes".
    appendf(frame, frameChars, "+%lu byte%s", static_cast<unsigned long>(pc - base),
            pc - base == 1 ? "" : "s");
  }
  return 1;
}

size_t DiagGetModulePath(uint32_t* err) { return reportDirectory(err); }
// Returns the shared buffer itself, not a copy. After DiagGetModulePath it holds the directory,
// but after a log or dump write it holds that file's full path.
const char* DiagModulePath() { return gPath; }

void DiagSetReportDirectory(const char* dir) {
  // Cuts the path to the length reportDirectory can copy with its slash and terminator. Null gives
  // length 0, which brings back the program's directory.
  size_t n = dir ? strnlen(dir, sizeof gReportDir - 2) : 0;
  if (n) std::memcpy(gReportDir, dir, n);
  gReportDir[n] = '\0';
}

int DiagWriteLogMessage(const qsChar* text, size_t chars, qsChar* msg, size_t msgChars) {
  // The message buffer is required: without one the function fails before writing anything to the
  // log.
  if (!usable(msg, msgChars)) return DIAG_FAILED;
  msg[0] = 0;
  if (text == nullptr) {
    errorText(msg, msgChars, __LINE__, "Bad log message pointer 0x%08x", 0u);
    return DIAG_FAILED;
  }
  uint32_t err = 0;
  size_t dirLen = reportDirectory(&err);
  if (dirLen == 0) {
    errorText(msg, msgChars, __LINE__, "Unable to determine module path name, Win32 RC = %lu\r\n\r\n",
              static_cast<unsigned long>(err));
    return DIAG_WARNING;
  }
  if (!joinName(dirLen, kLogFile)) {
    appendf(msg, msgChars, "Unable to open log file '%s',\r\nWin32 RC = %lu", gPath,
            static_cast<unsigned long>(host::kErrFilenameExceedRange));
    return DIAG_FAILED;
  }
  // Converts into the shared gLogText, so any text the caller still needs there must be used
  // before this call. Reading stops at chars units or at a terminator, whichever comes first.
  size_t n = toUtf8(text, chars, gLogText, sizeof gLogText);
  // The last argument is true here to add to the log, and false in DiagWriteDump, where the old
  // file is replaced.
  uint32_t rc = host::crashWriteFile(gPath, gLogText, n, true);
  // These three codes are worded as a failure to open the file; every other non-zero code is
  // reported as a failed write. Both answer DIAG_FAILED.
  if (rc == host::kErrFileNotFound || rc == host::kErrPathNotFound || rc == host::kErrAccessDenied) {
    appendf(msg, msgChars, "Unable to open log file '%s',\r\nWin32 RC = %lu", gPath,
            static_cast<unsigned long>(rc));
    return DIAG_FAILED;
  }
  if (rc != 0) {
    errorText(msg, msgChars, __LINE__, "Unable to write log file, Win32 RC = %lu",
              static_cast<unsigned long>(rc));
    return DIAG_FAILED;
  }
  appendf(msg, msgChars, "Information successfully written to file '%s'.\r\n\r\n", gPath);
  return DIAG_OK;
}

int DiagWriteDump(const host::CrashInfo* info, int dumpType, qsChar* msg, size_t msgChars) {
  if (!usable(msg, msgChars)) return DIAG_FAILED;
  msg[0] = 0;
  if (info == nullptr) {
    errorText(msg, msgChars, __LINE__, "Invalid EXCEPTION_POINTERS pointer 0x%08x", 0u);
    return DIAG_FAILED;
  }
  int result = DIAG_OK;
  // The directory named in the registry, when it can be used.
  std::string dir;
  // The same key and value as the wide constants, joined as narrow text because the messages below
  // are formatted with %s.
  const std::string valuePath = "SOFTWARE\\OZI\\QELM\\CurrentVersion\\ClientCrashDumpDir";
  host::RegValue value;
  // From here on, dir stays empty unless the configured directory proves usable, and an empty dir
  // selects the report directory. Each warning is appended to msg, so it stands in front of the
  // final result text.
  uint32_t rc = host::registry().openKey(host::RegHive::LocalMachine, kCurrentVersionKey, false);
  if (rc != 0) {
    errorText(msg, msgChars, __LINE__,
              "RegOpenKeyEx() failed, Win32 RC = %ld.\r\nThe dump will be written to the default "
              "directory.\r\n\r\n", static_cast<long>(rc));
  } else if ((rc = host::registry().getValue(host::RegHive::LocalMachine, kCurrentVersionKey,
                                             kDumpDirValue, &value)) == 0) {
    std::u16string text;
    // The type is checked on the raw value first, so a value of another type gets its own warning
    // before it is read as a string.
    if (value.type != host::kRegSz) {
      errorText(msg, msgChars, __LINE__,
                "The value specified by registry value %s\r\nis not of type REG_SZ. The dump will "
                "be written to the default directory.\r\n\r\n", valuePath.c_str());
    } else if (host::regGetString(host::RegHive::LocalMachine, kCurrentVersionKey, kDumpDirValue,
                                  &text) == 0) {
      // The limit counts UTF-16 units of the registry text, before it is turned into a Linux path.
      // An empty value passes quietly to the default directory.
      if (text.size() > kDiagDumpDirMaxChars) {
        errorText(msg, msgChars, __LINE__,
                  "The directory name specified by registry value\r\n%s exceeds the maximum\r\n"
                  "length of %lu characters. The dump will be written to the default directory."
                  "\r\n\r\n", valuePath.c_str(), static_cast<unsigned long>(kDiagDumpDirMaxChars));
      } else if (!text.empty()) {
        std::string linuxPath;
        // When the volume mapping cannot translate the text, it is taken as it stands, converted
        // to UTF-8.
        if (host::volumes().toLinux(text, &linuxPath) != 0) linuxPath = host::toUtf8(text);
        // joinName adds no separator, so without this slash the dump's name would run into the
        // last directory name.
        if (linuxPath.back() != '/') linuxPath += '/';
        uint32_t mk = host::crashMakeDirectory(linuxPath.c_str());
        // A directory that already exists is as good as a new one. Only the last level is created;
        // a missing parent leads to the warning below.
        if (mk == 0 || mk == host::kErrAlreadyExists) {
          dir = linuxPath;
        } else if (mk == host::kErrPathNotFound) {
          errorText(msg, msgChars, __LINE__,
                    "One or more intermediate directories in the path\r\nspecified by registry "
                    "value %s\r\ndo not exist. The dump will be written to the default directory."
                    "\r\n\r\n", valuePath.c_str());
        } else {
          errorText(msg, msgChars, __LINE__,
                    "CreateDirectory() failed, Win32 RC = %lu.\r\nThe dump will be written to the "
                    "default directory.\r\n\r\n", static_cast<unsigned long>(mk));
        }
      }
    }
  } else if (rc != host::kErrFileNotFound) {
    errorText(msg, msgChars, __LINE__,
              "RegQueryValueEx() failed, Win32 RC = %ld.\r\nThe dump will be written to the "
              "default directory.\r\n\r\n", static_cast<long>(rc));
  }
  size_t dirLen;
  // A directory too long for gPath is passed over without a message, and the report directory is
  // used instead.
  if (!dir.empty() && dir.size() + 1 < sizeof gPath) {
    std::memcpy(gPath, dir.c_str(), dir.size() + 1);
    dirLen = dir.size();
  } else {
    uint32_t err = 0;
    dirLen = reportDirectory(&err);
    if (dirLen == 0) {
      errorText(msg, msgChars, __LINE__, "Unable to determine module path name, Win32 RC = %lu\r\n\r\n",
                static_cast<unsigned long>(err));
      return DIAG_WARNING;
    }
  }
  if (!joinName(dirLen, kDumpFile)) return DIAG_FAILED;
  // The minimal dump: the fault, registers and stack addresses, no memory.
  std::string dump = "QEL MINIMAL CRASH DUMP\n";
  char line[400];
  std::snprintf(line, sizeof line, "signal %d code %d address %016llX thread %u\n", info->signal,
                info->code, static_cast<unsigned long long>(info->address), info->threadId);
  dump += line;
  for (int i = 0; i < info->registerCount; ++i) {
    std::snprintf(line, sizeof line, "%s %016llX\n", info->registerNames[i],
                  static_cast<unsigned long long>(info->registers[i]));
    dump += line;
  }
  for (int i = 0; i < info->frameCount; ++i) {
    char module[256];
    uintptr_t base = 0;
    uintptr_t pc = reinterpret_cast<uintptr_t>(info->frames[i]);
    host::describeAddress(pc, module, sizeof module, &base, nullptr, 0, nullptr);
    std::snprintf(line, sizeof line, "frame %016llX %s+%llX\n", static_cast<unsigned long long>(pc),
                  module, static_cast<unsigned long long>(pc - base));
    dump += line;
  }
  rc = host::crashWriteFile(gPath, dump.data(), dump.size(), false);
  if (rc != 0) {
    appendf(msg, msgChars, "Unable to open crash dump file '%s',\r\nWin32 RC = %lu", gPath,
            static_cast<unsigned long>(rc));
    return DIAG_FAILED;
  }
  // The request for full memory is answered only after the minimal dump is on disk, so the caller
  // gets the file, this note and the success text together with DIAG_WARNING.
  if (dumpType == kDiagDumpTypeFullMemory) {
    appendWide(msg, msgChars, "A full-memory dump is never written; the minimal dump holds no "
                              "memory contents.\r\n");
    result = DIAG_WARNING;
  }
  appendf(msg, msgChars, "Crash dump successfully written to file '%s'", gPath);
  return result;
}

void DiagDefaultCrashHandler(const host::CrashInfo& info) {
  // Static because of their size: report alone takes 49,152 bytes, which the faulting thread's
  // stack may not have left. The handler therefore cannot run twice at the same time without
  // mixing the two reports.
  static qsChar report[24576];
  static qsChar part[4096];
  static qsChar msg[1024];
  report[0] = 0;
  DiagGetVersion(part, sizeof part / sizeof part[0]);
  auto add = [](const qsChar* text) {
    size_t n = 0;
    while (report[n] != 0) ++n;
    // Keeps one unit for the terminator, so an overlong report loses its end, the deepest stack
    // frames, and keeps the version and fault reason.
    for (size_t i = 0; text[i] != 0 && n + 1 < sizeof report / sizeof report[0]; ++i) report[n++] = text[i];
    report[n] = 0;
  };
  add(part);
  add(u"\r\n\r\n");
  char state[96];
  std::snprintf(state, sizeof state, "Process %d, thread %u\r\n", host::crashProcessId(),
                info.threadId);
  setWide(part, sizeof part / sizeof part[0], state);
  add(part);
  DiagGetFaultReason(&info, part, sizeof part / sizeof part[0]);
  add(part);
  add(u"\r\n\r\n");
  DiagGetRegisters(&info, part, sizeof part / sizeof part[0]);
  add(part);
  add(u"\r\n\r\nStack trace:\r\n");
  DiagResetStackTrace();
  // DiagGetStackTrace appends its error text, so msg must be an empty terminated string before the
  // walk starts.
  msg[0] = 0;
  // Ends on the first 0, whether that is the end of the stack or an error; the frames found so far
  // stay in the report.
  while (DiagGetStackTrace(&info, part, sizeof part / sizeof part[0], msg, sizeof msg / sizeof msg[0]) == 1) {
    add(part);
    add(u"\r\n");
  }
  // Standard error in place of the message box.
  size_t n = toUtf8(report, sizeof report / sizeof report[0], gLogText, sizeof gLogText);
  // Must come before DiagWriteLogMessage, which fills gLogText again. It also means the report has
  // been sent to standard error even if the log cannot be written.
  host::crashWriteStandardError(gLogText, n);
  // The log entry: 80 dashes, the local date and time, the text.
  static qsChar entry[sizeof report / sizeof report[0] + 256];
  char head[160];
  char when[64];
  formatLocalTime(when, sizeof when);
  std::snprintf(head, sizeof head, "%s\r\n%s\r\n",
                "--------------------------------------------------------------------------------",
                when);
  setWide(entry, sizeof entry / sizeof entry[0], head);
  size_t e = 0;
  while (entry[e] != 0) ++e;
  // Stops with three units free, for the carriage return, the line feed and the terminator stored
  // below.
  for (size_t i = 0; report[i] != 0 && e + 3 < sizeof entry / sizeof entry[0]; ++i) entry[e++] = report[i];
  entry[e++] = u'\r';
  entry[e++] = u'\n';
  entry[e] = 0;
  // The result is not looked at: the handler has no other place to report a failed log write, and
  // msg is simply left behind.
  DiagWriteLogMessage(entry, e, msg, sizeof msg / sizeof msg[0]);
}

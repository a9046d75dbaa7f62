/*
 * Drives the crash diagnostics through their public functions and checks the return codes, the
 * message texts and the files left on disk. Tests that write files share a fixture which points
 * the report directory at a temporary one, so the log and the dump can be read back by name. The
 * crash itself happens in a forked child, and the parent inspects what the handler left behind.
 * The remaining tests fill in a CrashInfo by hand, so naming codes, frames and versions needs no
 * real fault.
 */
#include "common/nls/crash_diag.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "host/registry.h"
#include "host/utf.h"
#include "support/temp_dir.h"

namespace {

constexpr size_t kChars = 4096;
constexpr char16_t kKey[] = u"SOFTWARE\\OZI\\QELM\\CurrentVersion";

// Reads up to the terminator, so the buffer must hold a terminated text.
std::string text(const qsChar* w) { return host::toUtf8(std::u16string(w)); }

// A failed stat gives 0, so a missing file can't pass a comparison with 0600.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

class CrashDiagTest : public ::testing::Test {
 protected:
  void SetUp() override { DiagSetReportDirectory(dir_.path().c_str()); }
  // The report directory is process-wide state and must be reset before dir_ is destroyed.
  // Deleting the key keeps a dump directory set by one test from steering the next.
  void TearDown() override {
    DiagSetReportDirectory(nullptr);
    host::registry().deleteKey(host::RegHive::LocalMachine, kKey);
  }
  qeltest::TempDir dir_;
  qsChar msg_[kChars] = {};
};

TEST_F(CrashDiagTest, AForcedCrashInAChildWritesAnOwnerOnlyReport) {
  // The log exists beforehand with mode 0644, so the test shows both that the report is appended
  // and that the mode of an existing file is tightened to 0600.
  dir_.write("qelcrash.log", "earlier entry\n");
  ::chmod(dir_.file("qelcrash.log").c_str(), 0644);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit so that it runs none of the parent's test cleanup. Codes 3 and
  // 4 tell a failed DiagInit from a write that did not fault.
  if (child == 0) {
    qsChar msg[256] = {};
    if (DiagInit(DiagDefaultCrashHandler, msg, 256) != DIAG_OK) _exit(3);
    // The page is mapped but allows no access, so the write raises SIGSEGV at a known place.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char*>(page) = 1;  // faults
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The handler has to let the process die of the signal; a handler that exited normally would
  // fail here, with the status printed.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  std::string log = dir_.read("qelcrash.log");
  EXPECT_EQ(modeOf(dir_.file("qelcrash.log")), 0600u);
  EXPECT_EQ(log.rfind("earlier entry\n", 0), 0u);  // appended
  EXPECT_NE(log.find(std::string(80, '-') + "\r\n"), std::string::npos);
  EXPECT_NE(log.find("Ozi Quelline\r\nVersion: 6.1.5.00  \r\nBuild date: "), std::string::npos);
  EXPECT_NE(log.find("caused exception C0000005 (EXCEPTION_ACCESS_VIOLATION)"), std::string::npos) << log;
  EXPECT_NE(log.find("Stack trace:\r\n"), std::string::npos);
#if defined(__x86_64__)
  EXPECT_NE(log.find("RIP="), std::string::npos);
  // A 64-bit report names the 64-bit registers, so the 32-bit name must be absent.
  EXPECT_EQ(log.find("EAX="), std::string::npos);
#endif
  // No dump is taken by the default handler.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("qelcrash.dmp")));
}

TEST_F(CrashDiagTest, TheCrashLogIsNeverWrittenThroughASymbolicLink) {
  std::string target = dir_.file("elsewhere");
  // The link dangles on purpose: opening the log through it with creation allowed would make the
  // target appear, which the last check would notice.
  ASSERT_EQ(::symlink(target.c_str(), dir_.file("qelcrash.log").c_str()), 0);
  const qsChar entry[] = u"entry\r\n";
  EXPECT_EQ(DiagWriteLogMessage(entry, 7, msg_, kChars), DIAG_FAILED);
  EXPECT_NE(text(msg_).find("Unable to"), std::string::npos) << text(msg_);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(CrashDiagTest, LogMessageAppendsAndReportsWhere) {
  // The length counts UTF-16 units, not bytes: this entry has 9 units but takes 10 bytes in the
  // log, as the accented letter becomes two in UTF-8.
  const qsChar entry[] = u"first \u00e9\r\n";
  EXPECT_EQ(DiagWriteLogMessage(entry, 9, msg_, kChars), DIAG_OK);
  EXPECT_EQ(text(msg_), "Information successfully written to file '" + dir_.file("qelcrash.log") +
                            "'.\r\n\r\n");
  EXPECT_EQ(dir_.read("qelcrash.log"), "first \xc3\xa9\r\n");
  EXPECT_EQ(DiagWriteLogMessage(nullptr, 0, msg_, kChars), DIAG_FAILED);
  EXPECT_NE(text(msg_).find("crash_diag.cpp("), std::string::npos);
  EXPECT_NE(text(msg_).find("): ERROR - Bad log message pointer"), std::string::npos);
  // Without a message buffer the call still has to return a failure instead of writing its text.
  EXPECT_EQ(DiagWriteLogMessage(entry, 9, nullptr, 0), DIAG_FAILED);
}

TEST(CrashDiagNames, ExceptionCodesAndNames) {
  // Each row goes through both functions: signal and code give the exception number, and that
  // number gives the name. SIGABRT has no counterpart, so it yields 0, whose name is the unknown
  // text.
  struct { int signal; int code; uint32_t want; const char* name; } cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
      {SIGBUS, BUS_ADRALN, 0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
      {SIGBUS, BUS_ADRERR, 0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
      {SIGFPE, FPE_INTDIV, 0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
      {SIGFPE, FPE_FLTUND, 0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
      {SIGILL, ILL_ILLOPC, 0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
      {SIGILL, ILL_PRVOPC, 0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
      {SIGTRAP, TRAP_BRKPT, 0x80000003, "EXCEPTION_BREAKPOINT"},
      {SIGABRT, 0, 0, "<exception unknown>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DiagExceptionCode(c.signal, c.code), c.want) << c.signal << "/" << c.code;
    EXPECT_STREQ(DiagExceptionName(c.want), c.name);
  }
  EXPECT_STREQ(DiagExceptionName(0x12345678), "<exception unknown>");
}

TEST(CrashDiagNames, FaultReasonNamesAnUnknownCode) {
  host::CrashInfo info;
  info.signal = SIGABRT;
  qsChar buf[512] = {};
  EXPECT_EQ(DiagGetFaultReason(&info, buf, 512), DIAG_OK);
  EXPECT_NE(text(buf).find(" caused exception 00000000 (<exception unknown>) at "), std::string::npos);
  EXPECT_EQ(DiagGetFaultReason(nullptr, buf, 512), DIAG_FAILED);
  EXPECT_NE(text(buf).find("Invalid EXCEPTION_POINTERS pointer"), std::string::npos);
}

TEST(CrashDiagNames, StackFramesNameSymbolAndDisplacement) {
  host::CrashInfo info;
  uintptr_t fn = reinterpret_cast<uintptr_t>(&::getpid);
  info.frames[0] = reinterpret_cast<void*>(fn + 1);
  info.frames[1] = reinterpret_cast<void*>(fn + 2);
  info.frames[2] = reinterpret_cast<void*>(fn);
  info.frameCount = 3;
  qsChar frame[512];
  qsChar msg[512] = {};
  // The position in the trace is kept between calls, so a walk has to start with a reset. Each
  // call then returns 1 with one frame, and 0 once the frames run out.
  DiagResetStackTrace();
  ASSERT_EQ(DiagGetStackTrace(&info, frame, 512, msg, 512), 1);
  EXPECT_NE(text(frame).find("getpid()+1 byte"), std::string::npos) << text(frame);
  // The search for "+1 byte" would also match "+1 bytes", so the plural is ruled out separately.
  EXPECT_EQ(text(frame).find("bytes"), std::string::npos);
  ASSERT_EQ(DiagGetStackTrace(&info, frame, 512, msg, 512), 1);
  EXPECT_NE(text(frame).find("getpid()+2 bytes"), std::string::npos) << text(frame);
  ASSERT_EQ(DiagGetStackTrace(&info, frame, 512, msg, 512), 1);
  EXPECT_NE(text(frame).find("getpid()"), std::string::npos);
  EXPECT_EQ(text(frame).find("+"), std::string::npos);
  EXPECT_EQ(DiagGetStackTrace(&info, frame, 512, msg, 512), 0);
  DiagResetStackTrace();
  EXPECT_EQ(DiagGetStackTrace(nullptr, frame, 512, msg, 512), 0);
  EXPECT_NE(text(msg).find("Invalid EXCEPTION_POINTERS"), std::string::npos);
}

TEST(CrashDiagNames, VersionText) {
  qsChar buf[256];
  DiagGetVersion(buf, 256);
  EXPECT_EQ(text(buf).rfind("Ozi Quelline\r\nVersion: 6.1.5.00  \r\nBuild date: ", 0), 0u);
  // Eight units hold seven characters and the terminator.
  qsChar small[8];
  DiagGetVersion(small, 8);
  EXPECT_EQ(text(small), "Ozi Que");  // cut, terminated
}

TEST_F(CrashDiagTest, DumpDirectoryFromTheRegistryAndItsFallbacks) {
  host::CrashInfo info;
  info.signal = SIGSEGV;
  ASSERT_EQ(host::registry().createKey(host::RegHive::LocalMachine, kKey), 0u);
  // The test doesn't create this directory, so the first case passes only if DiagWriteDump makes
  // the last path component itself. The "no/such" case fails at that because its parent is missing
  // too.
  std::string own = dir_.file("dumps");
  struct Case {
    const char* what;
    host::RegValue value;
    std::string dumpDir;
    const char* explains;
  } cases[] = {
      {"a usable directory", host::regStringValue(host::toUtf16(own)), own, nullptr},
      {"249 characters", host::regStringValue(std::u16string(249, u'a')), dir_.path(),
       "exceeds the maximum\r\nlength of 248 characters"},
      {"a missing parent", host::regStringValue(host::toUtf16(dir_.file("no/such"))), dir_.path(),
       "One or more intermediate directories"},
      {"not a string", host::regDwordValue(5), dir_.path(), "is not of type REG_SZ"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(host::registry().setValue(host::RegHive::LocalMachine, kKey, u"ClientCrashDumpDir",
                                        c.value), 0u);
    // The fallback cases share one dump path, so a file left by an earlier case would hide a dump
    // that was not written.
    std::filesystem::remove(dir_.file("qelcrash.dmp"));
    msg_[0] = 0;
    int rc = DiagWriteDump(&info, 0, msg_, kChars);
    // A bad registry value does not fail the call: the dump goes to the report directory, and the
    // message holds both the reason and the final path.
    EXPECT_EQ(rc, DIAG_OK) << c.what << ": " << text(msg_);
    std::string dump = c.dumpDir + "/qelcrash.dmp";
    EXPECT_TRUE(std::filesystem::exists(dump)) << c.what;
    EXPECT_EQ(modeOf(dump), 0600u) << c.what;
    if (c.explains != nullptr) {
      EXPECT_NE(text(msg_).find(c.explains), std::string::npos) << c.what << ": " << text(msg_);
    }
    EXPECT_NE(text(msg_).find("Crash dump successfully written to file '" + dump + "'"),
              std::string::npos) << text(msg_);
  }
}

TEST_F(CrashDiagTest, AFullMemoryDumpIsNeverWritten) {
  host::CrashInfo info;
  info.signal = SIGSEGV;
  // The request is downgraded, not refused: a small dump is still written, and the warning code
  // tells the caller that it got less than it asked for.
  EXPECT_EQ(DiagWriteDump(&info, kDiagDumpTypeFullMemory, msg_, kChars), DIAG_WARNING);
  EXPECT_NE(text(msg_).find("A full-memory dump is never written"), std::string::npos);
  std::string dump = dir_.read("qelcrash.dmp");
  EXPECT_EQ(dump.rfind("QEL MINIMAL CRASH DUMP\n", 0), 0u);
  EXPECT_LT(dump.size(), 16384u);
  EXPECT_EQ(DiagWriteDump(nullptr, 0, msg_, kChars), DIAG_FAILED);
}

}  // namespace

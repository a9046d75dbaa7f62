// Temporary: the trace answers inactive until the trace file lands.
#include <cstdarg>
#include <cstring>

#include "common/trace/trace.h"
#include "common/trace/trace_state.h"
#include "common/util/rc.h"

namespace {
// Null until trSetErrorLogWriter is called. It is the only callback kept here; the other setters
// drop theirs.
trErrorLogWriter logWriter = nullptr;
}

// Callers must be ready for null, as there is no state to return.
trState* trGetState() { return nullptr; }
int trInit(int, uint32_t, trThreadTagFn) { return 0; }
void trTerm() {}
// Calls that name or open a trace file answer RC_NOT_BUILT, while trInit and the size setters
// return 0, so start-up can go on without a trace.
int trCheckFileName(const char*) { return RC_NOT_BUILT; }
int trSetFileName(const char*) { return RC_NOT_BUILT; }
const char* trGetFileName() { return ""; }
int trSetMax(uint32_t) { return 0; }
int trSetSegSize(uint32_t) { return 0; }
int trOpen(const char*, int) { return RC_NOT_BUILT; }
void trClose(int) {}
int trReset(int) { return 0; }
void trSetCallback(trCallback, void*) {}
void trNoConsoleOutput() {}
void trEnableOutput() {}
void trDisableOutput() {}
// False here lets callers that test first skip their trace work.
bool trIsActive() { return false; }
bool trIsOpen() { return false; }
bool trIsEnabled() { return false; }
bool trCommFlagsActive() { return false; }
int trWrite(const char*) { return 0; }
void trSetMegabyteForTest(uint32_t) {}

void trSetErrorLogWriter(trErrorLogWriter w) { logWriter = w; }
void trSetMessageFormatter(trMessageFormatter) {}
void trSetMessageLogger(trMessageLogger) {}
void trSetReturnCodeSetter(trReturnCodeSetter) {}
void trSetDateTimeFormatter(trDateTimeFormatter) {}

int trPrintf(const char*, unsigned, const char*, ...) { return 0; }
int trVPrintf(const char*, unsigned, const char*, va_list) { return 0; }
int trPrintfW(const char*, unsigned, const qsChar*, ...) { return 0; }
int trVPrintfW(const char*, unsigned, const qsChar*, va_list) { return 0; }
int TraceSite::print(uint8_t, const char*, ...) { return 0; }
int TraceSite::printW(uint8_t, const qsChar*, ...) { return 0; }
int trWriteLine(const char*) { return 0; }
// Ignores the sizes, so a buffer that is given must hold at least one byte; null is accepted for
// either.
int trThreadTag(char* banner, size_t, char* tag, size_t) {
  if (banner) *banner = 0;
  if (tag) *tag = 0;
  return 0;
}
const char* trClientTypeTag(int) { return "[ctUnkown    ]"; }
// The one print call with an effect: the text goes to the error log writer, without the source
// file and line. Text over 1023 characters is cut to fit buf, and without a writer nothing is
// formatted.
int trLogPrintf(const char*, unsigned, uint8_t, const char* format, ...) {
  if (logWriter != nullptr) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    logWriter(buf);
  }
  return 0;
}
// Unlike trLogPrintf, the wide and message-number forms do not reach the writer.
int trLogPrintfW(const char*, unsigned, uint8_t, const qsChar*, ...) { return 0; }
int trDiagPrintf(const char*, unsigned, uint8_t, const char*, ...) { return 0; }
int trDiagPrintfW(const char*, unsigned, uint8_t, const qsChar*, ...) { return 0; }
int trNlPrintf(const char*, unsigned, int, ...) { return 0; }
int trNlLogPrintf(const char*, unsigned, uint8_t, int, ...) { return 0; }
int trPrintfRaw(const char*, ...) { return 0; }
int trPrintfRawW(const qsChar*, ...) { return 0; }
void trDumpData(const void*, size_t, int) {}
void trDumpMemory(const void*, size_t, int) {}
void trPrintClasses() {}
// Leaves an empty string, so a caller may print the buffer.
int trStatus(int, char* buffer, size_t) {
  if (buffer) *buffer = 0;
  return 0;
}

// Makes one record per listed name: not set, value 0, no text. test_flags.cpp defines the same
// symbols, so only one of the two files can be linked into a program.
#define QEL_DEFINE_TEST_FLAG(name) testFlag TF_##name = {0, 0, nullptr};
QEL_TEST_FLAG_LIST(QEL_DEFINE_TEST_FLAG)
#undef QEL_DEFINE_TEST_FLAG
#define QEL_TEST_FLAG_ROW(name) {#name, &TF_##name},
testFlagEntry testFlagTable[] = {QEL_TEST_FLAG_LIST(QEL_TEST_FLAG_ROW){nullptr, nullptr}};
#undef QEL_TEST_FLAG_ROW
// Refuses any text, so these records keep their zeros as far as the parser goes.
int trSetTestFlags(const char*) { return RC_NOT_BUILT; }
int trSetTestFlagsIn(const char*, testFlagEntry*) { return RC_NOT_BUILT; }
void trPrintTestFlags() {}
void trClearTestFlags() {}
// Every name counts as secret here, so a caller that masks by this answer masks all values.
bool trTestFlagIsSecret(const char*) { return true; }

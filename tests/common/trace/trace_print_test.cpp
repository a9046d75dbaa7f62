/*
 * Drives the trace printers end to end: a call formats a line, the trace file receives it, and
 * body() returns the text to search for the expected bytes. A test opens the file with a list of
 * trace classes and only then clears TR_TIMESTAMP or TR_PREFIX, because both are on once the file
 * is open. Text for the error log goes through captureLog, which appends to one shared string, so
 * each test using it clears that first.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>

#include "common/trace/trace.h"
#include "host/threads.h"
#include "trace_fixture.h"

namespace {

using qeltest::TraceTest;

std::string logged;
int captureLog(const char* text) {
  logged += text;
  return 0;
}

TEST_F(TraceTest, PrefixTimestampAndPidLine) {
  openPlain("t.out", "GENERAL PID");
  trPrintf("/src/common/x/session.cpp", 42, "value %d\n", 7);
  char want[128];
  // The path is cut to its last part and padded to 20 columns, the line number right-aligned in
  // four. %.6u pads with zeros, so process 42 would read 000042.
  std::snprintf(want, sizeof want, "12/16/2026 04:50:27.123 [%.6u] : session.cpp         (  42): value 7\n",
                host::currentProcessId());
  EXPECT_NE(std::string::npos, body().find(want)) << body();
}

TEST_F(TraceTest, ClientTypeTagAloneHasNoColon) {
  openPlain("t.out", "GENERAL");
  TR_TIMESTAMP = 0;
  TR_PREFIX = 0;
  TR_CLIENTTYPE = 1;
  trPrintf("x.cpp", 1, "tagged\n");
  EXPECT_NE(std::string::npos, body().find("\n[ctCLBackup  ]tagged\n")) << body();
  // Tags are padded to 12 characters inside the brackets. Number 12 still has a name and 13 falls
  // back; the spelling must match to the letter.
  EXPECT_STREQ("[ctUnkown    ]", trClientTypeTag(13));
  EXPECT_STREQ("[ctDIJavaGUI ]", trClientTypeTag(12));
}

TEST_F(TraceTest, BannerWhenTheTracedThreadChanges) {
  trTerm();
  trInit(0, psThreadSelf(), trThreadTag);
  openPlain("t.out", "GENERAL TID");
  TR_TIMESTAMP = 0;
  TR_PREFIX = 0;
  // Makes the main thread the last one traced. The next line comes from another id and gets the
  // banner; "again" has the same id as its predecessor and gets none, so the expected text joins
  // the two lines directly.
  trPrintf("x.cpp", 1, "from main\n");
  uint32_t other = 0;
  std::thread([&] {
    other = psThreadSelf();
    trPrintf("x.cpp", 1, "from other\n");
    trPrintf("x.cpp", 1, "again\n");
  }).join();
  const std::string banner =
      "\n" + std::string(32, ' ') + " thread         0================>\n";
  char want[256];
  std::snprintf(want, sizeof want, "%s[%u] : from other\n[%u] : again\n", banner.c_str(), other,
                other);
  EXPECT_NE(std::string::npos, body().find(want)) << body();
}

TEST_F(TraceTest, TraceSiteTestsItsFlag) {
  openPlain("t.out", "GENERAL");
  TR_TIMESTAMP = 0;
  TR_PREFIX = 0;
  EXPECT_EQ(0, TRACE_SITE.print(TR_SESSION, "not traced\n"));
  EXPECT_EQ(7, TRACE_SITE.print(TR_GENERAL, "traced\n"));
  // In the UTF-16 format %s takes 16-bit text and %hs narrow text. The result counts UTF-8 bytes:
  // w, blank, n, two for the accented e and the line feed make 6, though there are 5 characters.
  EXPECT_EQ(6, TRACE_SITE.printW(TR_GENERAL, u"%s %hs\n", u"w", u8"n\u00e9"));
  TRACE(TR_GENERAL, "macro %s\n", "form");
  std::string b = body();
  // The next check depends on this one, because "not traced\n" itself ends in "traced\n".
  EXPECT_EQ(std::string::npos, b.find("not traced"));
  EXPECT_NE(std::string::npos, b.find("traced\n"));
  EXPECT_NE(std::string::npos, b.find("w n\u00e9\n"));
  EXPECT_NE(std::string::npos, b.find("macro form\n"));
}

TEST_F(TraceTest, OverlongLineIsCutNotOverrun) {
  openPlain("t.out", "GENERAL");
  const std::string big(40000, 'a');
  int n = trPrintf("x.cpp", 1, "%s", big.c_str());
  EXPECT_LT(n, static_cast<int>(TR_LINE_BUFFER_SIZE));
  EXPECT_GT(n, 25000);
  std::u16string wide(40000, u'b');
  EXPECT_LT(trPrintfW("x.cpp", 1, u"%s", wide.c_str()), static_cast<int>(TR_LINE_BUFFER_SIZE));
}

TEST_F(TraceTest, LogPrintfWritesTheErrorLogEvenWhenTracingIsOff) {
  logged.clear();
  trSetErrorLogWriter(captureLog);
  EXPECT_EQ(0, trLogPrintf("psthread", 9, TR_GENERAL, "Create mutex failed; reason %d.\n", 12));
  EXPECT_EQ("Create mutex failed; reason 12.\n", logged);
  // With tracing on, flag 2 alone does not copy the line to the trace,
  // ERROR does.
  openPlain("t.out", "GENERAL");
  TR_TIMESTAMP = 0;
  logged.clear();
  // A positive result does not mean that the trace got the line. TR_PREFIX is still on here, so
  // the log text now carries the source column.
  EXPECT_GT(trLogPrintf("psthread", 9, 2, "quiet copy\n"), 0);
  EXPECT_EQ(std::string::npos, body().find("quiet copy"));
  EXPECT_EQ("psthread            (   9): quiet copy\n", logged);
  TR_ERROR = 1;
  trLogPrintfW("pkthread", 5, 0, u"Release Mutex failed: %d.\n", 3);
  EXPECT_NE(std::string::npos, body().find("pkthread            (   5): Release Mutex failed: 3.\n"));
}

// Reads one const char* insert, so a call routed through it must pass a string first; another type
// would be undefined behaviour in va_arg. %04d is a minimum width: 12000 keeps its five digits.
int fakeFormat(int msgNum, va_list ap, char* out, size_t size) {
  const char* insert = va_arg(ap, const char*);
  std::snprintf(out, size, "ZUB%04dI %s\n", msgNum, insert);
  return 0;
}

TEST_F(TraceTest, MessagePrintersUseTheMessageHooks) {
  logged.clear();
  trSetErrorLogWriter(captureLog);
  trSetMessageFormatter(fakeFormat);
  trSetMessageLogger(fakeFormat);
  openPlain("t.out", "GENERAL");
  TR_TIMESTAMP = 0;
  TR_PREFIX = 0;
  trNlPrintf("x.cpp", 1, 1577, "Close");
  EXPECT_NE(std::string::npos, body().find("ZUB1577I Close\n"));
  trNlLogPrintf("x.cpp", 1, TR_GENERAL, 12000, "%s%n");  // inserts are text, not formats
  EXPECT_EQ("ZUB12000I %s%n\n", logged);
  EXPECT_NE(std::string::npos, body().find("ZUB12000I %s%n\n"));
}

TEST_F(TraceTest, DiagPrintfPrefixesMessage361UnlessDisabled) {
  logged.clear();
  trSetErrorLogWriter(captureLog);
  trSetMessageFormatter([](int num, va_list, char* out, size_t size) {
    std::snprintf(out, size, "ZUB%04dE ", num);
    return 0;
  });
  EXPECT_EQ(0, trDiagPrintf("x.cpp", 1, TR_GENERAL, "diag %d\n", 1));
  EXPECT_EQ("ZUB0361E diag 1\n", logged);
  logged.clear();
  TF_DISABLEDIAGLOGMSGS.set = 1;
  EXPECT_EQ(0, trDiagPrintfW("x.cpp", 1, TR_GENERAL, u"diag %d\n", 2));
  EXPECT_EQ("", logged);
  openPlain("t.out", "GENERAL");
  TR_TIMESTAMP = 0;
  TR_PREFIX = 0;
  // The switch silences the log alone: the trace still gets "diag 3\n", whose 7 characters are the
  // result.
  EXPECT_EQ(7, trDiagPrintf("x.cpp", 1, TR_GENERAL, "diag %d\n", 3));
  EXPECT_EQ("", logged);
  EXPECT_NE(std::string::npos, body().find("diag 3\n"));
  TF_DISABLEDIAGLOGMSGS.set = 0;
}

// 33 bytes in mode 3: 2 x 33 digits, a blank before bytes 4, 8, ..., 32 and
// a line feed after the blank before byte 32: 66 + 8 + 1 = 75 characters.
// Mode 0 takes each byte through the EBCDIC-to-ASCII table.
TEST_F(TraceTest, ByteDumpsMatchTheirByteCounts) {
  openPlain("t.out", "GENERAL");
  unsigned char run[33];
  for (int i = 0; i < 33; ++i) run[i] = static_cast<unsigned char>(i);
  trWrite("<");
  trDumpData(run, sizeof run, 3);
  trWrite(">");
  const std::string want =
      "<00010203 04050607 08090A0B 0C0D0E0F 10111213 14151617 18191A1B 1C1D1E1F \n20>";
  // 75 characters of dump plus the two brackets, which would expose a missing or extra blank at
  // either end.
  ASSERT_EQ(77u, want.size());
  EXPECT_NE(std::string::npos, body().find(want)) << body();

  const unsigned char ebcdic[] = {0xC1, 0x81, 0xF0, 0x40, 0x4B};
  trDumpData(ebcdic, sizeof ebcdic, 0);
  trWrite("|");
  EXPECT_NE(std::string::npos, body().find(">Aa0 .|")) << body();
}

TEST_F(TraceTest, DumpsAndReports) {
  openPlain("t.out", "GENERAL");
  const unsigned char bytes[] = {0x41, 0x00, 0xFF, 0x42, 0x43};
  trDumpData(bytes, sizeof bytes, 2);
  trWrite("|");
  trDumpData(bytes, sizeof bytes, 3);
  trWrite("|");
  trDumpData(bytes, sizeof bytes, 9);
  trWrite("|");
  // Mode 2 is unbroken hex, mode 3 splits after four bytes, and mode 9 prints text with a full
  // stop for 00 and FF.
  EXPECT_NE(std::string::npos, body().find("4100FF4243|4100FF42 43|A..BC|"));
  trDumpMemory(bytes, sizeof bytes, 4);
  EXPECT_NE(std::string::npos, body().find("41 00 FF 42     A..B\n"));
  // The second row has one byte of four: the three absent ones take 3 columns each, 9 blanks, and
  // 4 more separate hex from text.
  EXPECT_NE(std::string::npos, body().find(": 43 " + std::string(9 + 4, ' ') + "C\n\n"));

  char status[16384];
  trStatus('g', status, sizeof status);
  const std::string s = status;
  EXPECT_EQ(0u, s.find("  TRACEFILE:    " + path_ + "\n  TRACEMAX :    0\n"));
  EXPECT_NE(std::string::npos, s.find("  TRACE STATUS: Enabled\n\n"));
  char row[128];
  std::snprintf(row, sizeof row, "  %-23sOFF       %-23sOFF\n", "ERROR", "ACTIVEDIR");
  EXPECT_NE(std::string::npos, s.find(row)) << s.substr(0, 400);
  std::snprintf(row, sizeof row, "  %-23sON ", "GENERAL");
  EXPECT_NE(std::string::npos, s.find(row));

  trPrintClasses();
  EXPECT_NE(std::string::npos, body().find("Current trace classes enabled: \n GENERAL, TIMESTAMP, PREFIX\n\nTracing is active to file '"));
}

}  // namespace

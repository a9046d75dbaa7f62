/*
 * Drives the trace output through its targets: plain files, wrapping files, segment files,
 * standard output and the callback. A test sets the size limits and flags, opens the trace, writes
 * lines and compares the bytes left on disk with expected headers and markers. Limits have to be
 * set before trOpen, which picks the layout from them. The later tests turn to file modes, failing
 * writes and a reader on another thread.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "common/trace/trace.h"
#include "common/trace/trace_file_format.h"
#include "common/trace/trace_state.h"
#include "host/win_error.h"
#include "support/faulty_file_system.h"
#include "trace_fixture.h"

namespace {

using qeltest::TraceTest;

// Builds the expected header of a wrapping file. The next-write offset fills bytes 12 to 23 and
// the maximum bytes 24 to 33, both left-aligned and padded with blanks, so the header's length
// stays the same when the numbers change.
std::string header(uint32_t next, uint32_t maxMb) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "QLN Trace   %-12u%-10u Ozi Quelline 6.1.5.00   Build date: %s\n\n",
                next, maxMb, trBuildDateText());
  return buf;
}

class TraceFileTest : public TraceTest {
 protected:
  void SetUp() override {
    TraceTest::SetUp();
    // Has to follow the base SetUp, which sets this value to 0. With it trSetMax(2) means 2048
    // bytes, so a few dozen lines reach the limit.
    trSetMegabyteForTest(1024);  // one "MB" is a kilobyte here
  }
  std::string file(const std::string& name) { return dir_.read(name); }
  void writeLines(int n) {
    for (int i = 0; i < n; ++i) trPrintf("x.cpp", 1, "line %04d of the wrapping test\n", i);
  }
  // Reads the 12-byte offset field; stoul stops at the blanks that pad it. A file shorter than 12
  // bytes makes substr throw.
  static uint32_t nextWriteField(const std::string& f) {
    return static_cast<uint32_t>(std::stoul(f.substr(12, 12)));
  }
};

TEST_F(TraceFileTest, WrappingFileHeaderAndEndMarker) {
  trSetMax(2);
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  TR_TIMESTAMP = 0;
  ASSERT_EQ(0, trOpen(dir_.file("t.out").c_str(), 0));
  TR_TIMESTAMP = 0;  // the first open switched TIMESTAMP and PREFIX on
  TR_PREFIX = 0;
  trPrintf("x.cpp", 1, "hello\n");
  std::string f = file("t.out");
  // The offset is taken from the file and then used to find the newest line, so the test needs no
  // count of the bytes written.
  const uint32_t next = nextWriteField(f);
  const std::string h = header(next, 2);
  ASSERT_GE(f.size(), h.size());
  EXPECT_EQ(h.substr(24), f.substr(24, h.size() - 24));
  EXPECT_EQ("QLN Trace   ", f.substr(0, 12));
  const std::string data = f.substr(h.size());
  EXPECT_EQ(0u, data.find("BEGINNING NEW TRACE\n\n"));
  // The newest line stands right before the end marker, which sits at the
  // stored next-write offset.
  EXPECT_EQ("hello\n\nEND OF DATA\n\n", f.substr(next - 6));
  // The end marker is 14 bytes long and nothing follows it: the file ends exactly there.
  EXPECT_EQ(f.size(), next + std::string(kTrEndOfData).size());
}

// Each line has 31 bytes of text, so 100 lines make at least 3100 bytes against a limit of 2048
// and the file has to wrap.
TEST_F(TraceFileTest, WrapsInsideTraceMax) {
  trSetMax(2);
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  ASSERT_EQ(0, trOpen(dir_.file("w.out").c_str(), 0));
  writeLines(100);
  std::string f = file("w.out");
  // The wrap check keeps 17 bytes behind a write; the wrap notice itself
  // may reach 16 bytes past the limit.
  EXPECT_LE(f.size(), 2048u + 16);
  EXPECT_NE(std::string::npos, f.find(kTrContinuedFile));
  const uint32_t next = nextWriteField(f);
  // After a wrap the marker stands in the middle of the file, with older lines behind it, so only
  // the stored offset leads to it.
  EXPECT_EQ(std::string(kTrEndOfData), f.substr(next, 14));
  EXPECT_NE(std::string::npos, f.find("line 0099"));
  EXPECT_EQ(std::string::npos, f.find("line 0000"));  // overwritten
  trClose(0);
  f = file("w.out");
  // Closing writes a longer marker, 22 bytes instead of 14, at the same offset, so next is still
  // valid here.
  EXPECT_EQ(std::string(kTrEndOfDataClose), f.substr(next, 22));
}

TEST_F(TraceFileTest, ReopenResumesAtStoredOffsetOrStartsAnew) {
  trSetMax(4);
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  const std::string name = dir_.file("r.out");
  ASSERT_EQ(0, trOpen(name.c_str(), 0));
  trPrintf("x.cpp", 1, "first run\n");
  trClose(1);

  trSetMax(4);
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  ASSERT_EQ(0, trOpen(name.c_str(), 0));
  trPrintf("x.cpp", 1, "second run\n");
  trClose(1);
  std::string f = file("r.out");
  const size_t first = f.find("first run");
  const size_t second = f.find("second run");
  ASSERT_NE(std::string::npos, first);
  ASSERT_NE(std::string::npos, second);
  // The second run has to stand behind the first, which shows that writing went on at the stored
  // offset and did not return to the header.
  EXPECT_LT(first, second);

  // A stored TRACEMAX above the current one starts the file anew.
  trSetMax(3);
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  ASSERT_EQ(0, trOpen(name.c_str(), 0));
  trClose(1);
  f = file("r.out");
  EXPECT_EQ(std::string::npos, f.find("first run"));
  // The new maximum, one digit and nine blanks, has replaced the 4 of the earlier runs.
  EXPECT_EQ("3         ", f.substr(24, 10));

  // A damaged header too; a stored offset outside the file is not trusted.
  dir_.write("r.out", "QLN Trace   999999      3          garbage\n\nrest");
  // The maximum equals the 3 stored in the damaged header, so the rule about a larger stored
  // maximum can't be what starts the file anew here.
  trSetMax(3);
  ASSERT_EQ(0, trOpen(name.c_str(), 0));
  trClose(1);
  f = file("r.out");
  EXPECT_EQ(std::string::npos, f.find("rest"));
}

// A maximum of 2 in segments of 1 gives two files of 1024 bytes each, named with .1 and .2 behind
// the base name.
TEST_F(TraceFileTest, SegmentFilesAreUsedInTurn) {
  trSetSegSize(1);
  trSetMax(2);
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  const std::string base = dir_.file("s.out");
  ASSERT_EQ(0, trOpen(base.c_str(), 0));
  EXPECT_EQ(base + ".1", trGetFileName());
  // Writes until the name changes to the second segment. The bound of 40 ends the loop if it never
  // does, and is ample: 40 lines hold at least 1240 bytes.
  for (int i = 0; i < 40 && std::string(trGetFileName()) != base + ".2"; ++i) writeLines(1);
  writeLines(2);
  EXPECT_EQ(base + ".2", trGetFileName());
  std::string one = file("s.out.1");
  std::string two = file("s.out.2");
  EXPECT_NE(std::string::npos, one.find("\nContinued at beginning of segment 2\n\n"));
  ASSERT_FALSE(two.empty());
  // Only the header's length is used, so the offset can be 0: the padded fields make it as long as
  // the real one.
  const std::string h = header(0, 2);
  EXPECT_EQ("Continued from end of segment 1\n\n", two.substr(h.size(), 33));
  EXPECT_LE(one.size(), 1024u + 16);
  EXPECT_LE(two.size(), 1024u + 16);
}

// The last segment takes what the full ones leave: 1500 is 1000 and 500, and 25 in tens is 10, 10
// and 5. Each setter works the numbers out again at once, with no file open.
TEST_F(TraceFileTest, SegmentArithmetic) {
  trState* st = trGetState();
  trSetMax(1500);  // without TRACESEGSIZE: segments of 1000
  EXPECT_EQ(2u, st->segCount);
  EXPECT_EQ(1000u, st->segSizeMb);
  EXPECT_EQ(500u, st->lastSegMb);
  // Both settings go back to 0 so that the segment size can be tried without a maximum.
  trSetSegSize(0);
  trSetMax(0);
  trSetSegSize(10);  // without TRACEMAX: no upper bound
  EXPECT_EQ(0xFFFFFFFFu, st->segCount);
  EXPECT_EQ(10u, st->lastSegMb);
  trSetMax(25);
  EXPECT_EQ(3u, st->segCount);
  EXPECT_EQ(5u, st->lastSegMb);
}

// A trace holds names, options and texts of the client's work: the file
// is the owner's alone, also one an older run left readable, plain,
// wrapping or in segments.
TEST_F(TraceFileTest, TraceFilesAreTheOwnersAlone) {
  // A fixed umask of 022 would leave a new file readable by others, so a mode of 0600 has to come
  // from the trace code and not from the mask the test was started with. The old mask is put back
  // at the end.
  const mode_t mask = ::umask(022);
  // Keeps the permission bits and drops the file type. If stat fails the mode comes out as 0,
  // which fails the comparison too.
  auto modeOf = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(dir_.file(name).c_str(), &st), 0) << name;
    return static_cast<unsigned>(st.st_mode & 07777);
  };
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  ASSERT_EQ(0, trOpen(dir_.file("plain.out").c_str(), 0));
  trPrintf("x.cpp", 1, "a line\n");
  trClose(1);
  EXPECT_EQ(modeOf("plain.out"), 0600u);
  // Widens the mode of the existing file, as an older run might have left it; the next open has to
  // narrow it again.
  ASSERT_EQ(::chmod(dir_.file("plain.out").c_str(), 0644), 0);
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  ASSERT_EQ(0, trOpen(dir_.file("plain.out").c_str(), 0));
  trClose(1);
  EXPECT_EQ(modeOf("plain.out"), 0600u);

  dir_.write("wrap.out", "");
  ASSERT_EQ(::chmod(dir_.file("wrap.out").c_str(), 0666), 0);
  trSetMax(2);
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  ASSERT_EQ(0, trOpen(dir_.file("wrap.out").c_str(), 0));
  trPrintf("x.cpp", 1, "a line\n");
  trClose(1);
  EXPECT_EQ(modeOf("wrap.out"), 0600u);
  ::umask(mask);
}

// A plain file grows from open to open. The second search starts at byte 1, past the start of the
// header found at 0, so it can match only another copy.
TEST_F(TraceFileTest, PlainFileAppendsItsHeaderAtEachOpen) {
  const std::string name = dir_.file("p.out");
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  ASSERT_EQ(0, trOpen(name.c_str(), 0));
  trClose(1);
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  ASSERT_EQ(0, trOpen(name.c_str(), 0));
  trClose(1);
  char h[256];
  std::snprintf(h, sizeof h, kTrPlainHeaderFmt, trBuildDateText());
  std::string f = file("p.out");
  EXPECT_EQ(0u, f.find(h));
  EXPECT_NE(std::string::npos, f.find(h, 1));
}

TEST_F(TraceFileTest, VerboseFirstOpenAnnouncesTheTrace) {
  const std::string name = dir_.file("v.out");
  trSetMax(8);
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  // Both are cleared after the flags are set, because the first trSetFlagString switches them on.
  // The open then has to bring TIMESTAMP back by itself.
  TR_PREFIX = 0;
  TR_TIMESTAMP = 0;
  ASSERT_EQ(0, trOpen(name.c_str(), 1));
  EXPECT_EQ(1, TR_TIMESTAMP);  // switched on by the wrap settings
  const std::string f = file("v.out");
  // The fixture's clock gives 123456 microseconds, and a line shows the first three digits as
  // .123.
  const std::string ts = "12/16/2026 04:50:27.123 : ";
  const std::string want = ts + "Tracing to file: " + name + "\n" + ts +
                           "Tracefile maximum length set to 8 MB.\n" + ts +
                           "----------------------------------------------------------------\n"
                           "12/16/2026 04:50:27 - Trace begun.\n" +
                           ts + "Unicode Client\n";
  EXPECT_NE(std::string::npos, f.find("BEGINNING NEW TRACE\n\n" + want)) << f;
  EXPECT_TRUE(trIsOpen());
}

TEST_F(TraceFileTest, FileNamesAndKeywords) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, trCheckFileName(""));
  // The name is checked by length alone here: 8193 characters are refused without a file being
  // touched.
  EXPECT_EQ(-1, trCheckFileName(std::string(8193, 'a').c_str()));
  EXPECT_EQ("Invalid trace file name\nInvalid trace file name\n",
            testing::internal::GetCapturedStdout());
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  testing::internal::CaptureStdout();
  // The keyword is taken in lower case too, and trGetFileName gives it back in capitals.
  ASSERT_EQ(0, trOpen("stdout", 0));
  trPrintf("x.cpp", 3, "to standard output\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("Tracing to stdout\n"));
  EXPECT_NE(std::string::npos, out.find("to standard output\n"));
  EXPECT_STREQ("STDOUT", trGetFileName());
  trClose(1);
  testing::internal::CaptureStdout();
  // A missing directory isn't created: the open returns its own code and says so on standard
  // output.
  EXPECT_EQ(RC_TRACE_OPEN, trOpen(dir_.file("no/such/dir/t.out").c_str(), 0));
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(0u, out.find("Unable to open trace output file "));
}

// The trace listener opens and closes the trace on a thread of its own
// while the client reads the name (the facade's settings, the status).
TEST_F(TraceFileTest, TheNameIsReadWhileAnotherThreadOpensAndClosesTheTrace) {
  // The reader may see the empty name or the whole name, but no half-copied one. The 100 rounds
  // give the two threads many chances to meet in the middle of a change.
  const std::string name = dir_.file("listened.out");
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::string seen = trGetFileName();
      EXPECT_TRUE(seen.empty() || seen == name) << seen;
    }
  });
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(0, trOpen(name.c_str(), 0));
    trClose(0);
  }
  // The reader has to be joined before the test returns, as it uses locals of this function and
  // the trace state that TearDown ends.
  stop = true;
  reader.join();
}

TEST_F(TraceFileTest, FailedWriteDisablesTracing) {
  ASSERT_EQ(0, trSetFlagString("ERROR GENERAL", 1));
  testing::internal::CaptureStdout();
  // Linux's /dev/full opens normally and fails each write as if the disk were full. The result of
  // trOpen isn't checked, as the header is written during the open and may already fail.
  trOpen("/dev/full", 0);
  trPrintf("x.cpp", 1, "lost\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("Unable to write to trace file /dev/full. Tracing disabled.\n"));
  EXPECT_FALSE(trIsActive());
  // The failure switches the flags off but leaves ERROR on.
  EXPECT_EQ(0, TR_GENERAL);
  EXPECT_EQ(1, TR_ERROR);
}

// The same through the file system, so it holds for any file: the write
// fails on the disk, the trace says so on the console and stops.
TEST_F(TraceFileTest, FileSystemWriteFailureDisablesTracing) {
  ASSERT_EQ(0, trSetFlagString("ERROR GENERAL", 1));
  qeltest::FaultyFileSystem faulty;
  faulty.failFrom(qeltest::FsOp::kWrite, 1, host::kErrDiskFull, "t.out");
  const std::string name = dir_.file("t.out");
  testing::internal::CaptureStdout();
  trOpen(name.c_str(), 0);
  trPrintf("x.cpp", 1, "lost\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("Unable to write to trace file " + name + ". Tracing disabled.\n"))
      << out;
  EXPECT_FALSE(trIsActive());
  EXPECT_EQ(0, TR_GENERAL);
  // Shows that a write did reach the faulty file system, so the message above comes from the
  // planned failure.
  EXPECT_GE(faulty.calls(qeltest::FsOp::kWrite), 1u);
}

// Counts the callback's calls by operation number. There is room for 0 to 2 only and the callback
// checks no range.
int callbackOps[3];
std::string callbackText;
// Collects the text of operation 1. The test expects operation 0 once by the time a line is
// written, and operation 2 once at the close.
int traceCallback(int op, const char* text, void*) {
  callbackOps[op]++;
  if (op == 1) callbackText += text;
  return 0;
}

TEST_F(TraceFileTest, ConsoleGoesToTheCallback) {
  // These are globals and keep their values when the test is repeated in one process, so they are
  // cleared first.
  callbackOps[0] = callbackOps[1] = callbackOps[2] = 0;
  callbackText.clear();
  trSetCallback(traceCallback, nullptr);
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, trOpen("CONSOLE", 0));
  EXPECT_EQ("Tracing to stderr\n", testing::internal::GetCapturedStdout());
  trPrintf("x.cpp", 1, "to the window\n");
  EXPECT_EQ(1, callbackOps[0]);
  EXPECT_NE(std::string::npos, callbackText.find("to the window\n"));
  EXPECT_EQ(1, TR_TIMESTAMP);
  EXPECT_EQ(std::string::npos, callbackText.find("12/16/2026"));  // no line header
  trClose(0);
  EXPECT_EQ(1, callbackOps[2]);
  // The fixture's TearDown doesn't call trSetCallback, so the test takes its callback out itself.
  trSetCallback(nullptr, nullptr);
}

}  // namespace

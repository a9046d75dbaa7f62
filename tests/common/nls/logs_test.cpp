/*
 * Checks the error, schedule and audit logs by writing through their public functions and
 * comparing the bytes that reach the disk. An entry goes through a log record that is given its
 * parameters, then opened, then written; resetting the log state closes it, so that the next open
 * can act on the existing file with other limits. The tests cover wrapping at a maximum size,
 * pruning by age, UTF-16 output, threads, file modes and failing disks. A fixed clock and a UTC
 * time zone make the date and time prefix predictable.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/nls/dates.h"
#include "common/nls/logs.h"
#include "common/nls/natfmt.h"
#include "msg_test_env.h"
#include "host/win_error.h"
#include "support/faulty_file_system.h"
#include "support/manual_clock.h"
#include "nls_test_env.h"

namespace {

using msgtest::AllOutput;

// In seconds; the pruning test multiplies it by 1,000,000 because the clock is advanced in
// microseconds.
constexpr int64_t kDay = 86400;

class LogTest : public msgtest::MessageTest {
 protected:
  // The clock and formats are set before anything is logged, since both shape the prefix of an
  // entry. The log state is reset here as well as in TearDown, so a test does not depend on how
  // the one before it ended.
  void SetUp() override {
    MessageTest::SetUp();
    nlsResetFormats();
    clock_.setWall(1797424496);  // 2026-12-16 12:34:56 UTC, moved by the tests
    utResetLogState();
    ASSERT_EQ(OpenBuilt(), 0);
  }
  void TearDown() override {
    utResetLogState();
    MessageTest::TearDown();
  }
  qeltest::ManualClock clock_;
  // Sets up and opens the error log in the test's directory.
  bool OpenErrorLog(uint32_t maxBytes, int retain = kLogNeverPrune, char mode = 'D') {
    logFileRec* rec = nlErrorLogRec();
    utSetLogParms(rec, 0, "qelerlog.pru", retain, mode, 0, 0);
    rec->maxSize = maxBytes;
    return utOpenLogFileA(rec, dir_.file("qelerror.log").c_str()) != nullptr;
  }
  std::string Log() { return dir_.read("qelerror.log"); }
  nlstest::ScopedTimeZone utc_{"UTC0"};
};

// Built with the number 0, yet used for headers holding other offsets, so it relies on the
// header's number fields having a fixed width.
size_t HeaderLength() { return (utHeaderHead(0) + utHeaderTail(0)).size(); }

// Returns the offset at which the next entry will be written, read from the start of the header,
// or 0 if the text does not start with a header.
unsigned HeaderNext(const std::string& log) {
  unsigned n = 0;
  std::sscanf(log.c_str(), "LOGHEADERREC %u", &n);
  return n;
}

// The first text has no newline and the second has one, and both end up as exactly one line. The
// date, the time and their two blanks take 20 characters, a width that other tests here count on.
TEST_F(LogTest, OneLinePerMessageWithDateAndTime) {
  ASSERT_TRUE(OpenErrorLog(0));
  EXPECT_GT(nlErrorLogWrite("first entry"), 0);
  nlErrorLogWrite("second entry\n");
  nlprintf(MSG_LOG_OPEN_FAILED, "x.log", 2, "No such file");  // severity 6: copied
  nlprintf(MSG_LOG_LINES_COPIED, 5u);                           // severity 4: not copied
  EXPECT_EQ(Log(),
            "12/16/2026 12:34:56 first entry\n"
            "12/16/2026 12:34:56 second entry\n"
            "12/16/2026 12:34:56 ZUB1398E Error opening the log file 'x.log'. The system error "
            "is 2: No such file.\n");
  // With logging switched off the write returns 0 and not an error code, and nothing reaches the
  // file.
  nlSetLogging(0);
  EXPECT_EQ(nlErrorLogWrite("off"), 0);
  nlSetLogging(1);
  EXPECT_GT(nlErrorLogWrite("on"), 0);
  EXPECT_NE(Log().find(" on\n"), std::string::npos);
  EXPECT_EQ(Log().find(" off\n"), std::string::npos);
}

TEST_F(LogTest, WrappingLogKeepsItsHeaderAndWrapsAtTheMaximum) {
  const uint32_t kMax = 600;
  ASSERT_TRUE(OpenErrorLog(kMax));
  std::string log = Log();
  // New wrapping log: header, empty line, end marker.
  size_t h = HeaderLength();
  // The first 25 characters carry the next-write offset and the following 11 the maximum, padded
  // with blanks. In a new log the next write goes directly behind the header, so the offset equals
  // the header's length.
  EXPECT_EQ(log.substr(0, 25), utHeaderHead(static_cast<uint32_t>(h)));
  EXPECT_EQ(log.substr(25, 11), "600        ");
  EXPECT_EQ(log.substr(h), std::string(utEndMarker()) + "\n");
  EXPECT_EQ(HeaderNext(log), h);
  // Entries 0 to 9 take 28 bytes each and entries 10 to 19 take 29, together 570. With a header of
  // at least 36 bytes that passes 600, so the log has to wrap.
  for (int i = 0; i < 20; ++i) nlErrorLogWrite(("entry " + std::to_string(i)).c_str());
  log = Log();
  // Wrapped: exactly the maximum long, the newest entry before the end
  // marker, the wrap marker after the older entries.
  EXPECT_EQ(log.size(), kMax);
  unsigned n = HeaderNext(log);
  // "entry 19" and its newline are 9 characters, so the newest entry must end exactly at the
  // offset in the header, where the end marker begins.
  EXPECT_EQ(log.substr(n - 9, 9 + std::strlen(utEndMarker())),
            std::string("entry 19\n") + utEndMarker());
  EXPECT_NE(log.find(utWrapMarker()), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 2), "*\n");
  EXPECT_EQ(log.find("entry 0\n"), std::string::npos);  // overwritten
}

TEST_F(LogTest, ChangingTheMaximumOfAWrappingLog) {
  ASSERT_TRUE(OpenErrorLog(600));
  for (int i = 0; i < 20; ++i) nlErrorLogWrite(("entry " + std::to_string(i)).c_str());
  // The reset closes the log, so the next open reads the old maximum from the file's header and
  // meets the new one in the record.
  utResetLogState();
  std::string before = Log();
  // Raising it rewrites only the header's maximum.
  ASSERT_TRUE(OpenErrorLog(900));
  utResetLogState();
  std::string raised = Log();
  ASSERT_EQ(raised.size(), before.size());
  EXPECT_EQ(raised.substr(25, 10), "900       ");
  // Only characters 25 to 34 may differ after raising the maximum; the text on both sides,
  // next-write offset included, stays byte for byte the same.
  EXPECT_EQ(raised.substr(35), before.substr(35));
  EXPECT_EQ(raised.substr(0, 25), before.substr(0, 25));
  // Lowering it keeps the newest entries that fit.
  ASSERT_TRUE(OpenErrorLog(300));
  std::string lowered = Log();
  EXPECT_LE(lowered.size(), 300u);
  EXPECT_EQ(lowered.substr(25, 10), "300       ");
  EXPECT_NE(lowered.find("entry 19\n"), std::string::npos);
  EXPECT_EQ(lowered.find("entry 5\n"), std::string::npos);
  // The log must still take entries after being rewritten, which shows that its new offset and end
  // marker fit together.
  nlErrorLogWrite("after");
  EXPECT_NE(Log().find("after\n"), std::string::npos);
}

TEST_F(LogTest, StoppingWrappingRewritesOldestFirstWithoutMarkers) {
  ASSERT_TRUE(OpenErrorLog(600));
  for (int i = 0; i < 20; ++i) nlErrorLogWrite(("entry " + std::to_string(i)).c_str());
  utResetLogState();
  ASSERT_TRUE(OpenErrorLog(0));
  nlErrorLogWrite("entry 20");
  std::string log = Log();
  EXPECT_EQ(log.find("LOGHEADERREC"), std::string::npos);
  EXPECT_EQ(log.find(utEndMarker()), std::string::npos);
  EXPECT_EQ(log.find("Continued"), std::string::npos);
  size_t last = 0;
  int count = 0;
  for (int i = 0; i <= 20; ++i) {
    // The newline is part of the search text because "entry 1" alone would also be found inside
    // "entry 10".
    size_t at = log.find("entry " + std::to_string(i) + "\n");
    // The oldest entries were overwritten while the log wrapped, so gaps are expected; the ones
    // still there must appear in rising order.
    if (at == std::string::npos) continue;
    EXPECT_GE(at, last) << i;
    last = at;
    ++count;
  }
  EXPECT_GT(count, 5);
  EXPECT_EQ(log.substr(log.size() - 9), "entry 20\n");
}

// The old lines have no header, so they cannot be wrapped in place. They go to the save file
// unchanged and the log starts anew with a header.
TEST_F(LogTest, OrdinaryLogStartingToWrapMovesItsLinesToTheSaveFile) {
  dir_.write("qelerror.log", "12/16/2026 10:00:00 old one\n12/16/2026 10:00:01 old two\n");
  ASSERT_TRUE(OpenErrorLog(600));
  EXPECT_EQ(dir_.read("qelerlog.pru"), "12/16/2026 10:00:00 old one\n12/16/2026 10:00:01 old two\n");
  std::string log = Log();
  EXPECT_EQ(log.rfind("LOGHEADERREC ", 0), 0u);
  EXPECT_EQ(log.find("old one"), std::string::npos);
}

TEST_F(LogTest, PruningByRetentionDaysKeepsPrunedLinesInSaveMode) {
  // The clock stands at 12/16/2026 12:34:56, so with a retention of 3 days the line of 12/13
  // 08:00, over three days old, goes and that of 12/15 stays. The cut is made at the first recent
  // dated line: an undated line before it is pruned and one after it is kept.
  const std::string old =
      "12/11/2026 08:00:00 five days old\n"
      "12/13/2026 08:00:00 three days old\n"
      "undated before the first recent line\n";
  const std::string kept =
      "12/15/2026 08:00:00 one day old\n"
      "undated after it\n"
      "12/16/2026 08:00:00 today\n";
  dir_.write("qelerror.log", old + kept);
  ASSERT_TRUE(OpenErrorLog(0, 3, 'S'));
  EXPECT_EQ(dir_.read("qelerlog.pru"), old);
  EXPECT_EQ(Log(), kept);
  utResetLogState();
  // Discard mode keeps no save file; retention 10000 never prunes.
  clock_.advanceMicros(2 * kDay * 1'000'000);
  std::remove(dir_.file("qelerlog.pru").c_str());
  ASSERT_TRUE(OpenErrorLog(0, 10000, 'D'));
  utResetLogState();
  EXPECT_EQ(Log(), kept);
  // The clock now stands at 12/18, so 12/15 08:00 is past three days and 12/16 becomes the first
  // recent line. The undated line stands before it this time and goes too.
  ASSERT_TRUE(OpenErrorLog(0, 3, 'D'));
  EXPECT_EQ(Log(), "12/16/2026 08:00:00 today\n");
  EXPECT_EQ(dir_.read("qelerlog.pru"), "");
  EXPECT_EQ(dir_.read("qelprune.log"), "");
}

// A write that fails part-way through a line (the disk fills) is reported;
// the entries before it stay, and the log goes on once there is room.
TEST_F(LogTest, WriteFailingMidLineIsReportedAndTheLogGoesOn) {
  // It is created before the log is opened, so that the log's file comes from it and its faults
  // apply to later writes.
  qeltest::FaultyFileSystem faulty;
  ASSERT_TRUE(OpenErrorLog(0));
  ASSERT_GT(nlErrorLogWrite("first"), 0);
  // Ten more bytes fit, which is exactly the length of "12/16/2026", so the failed entry leaves
  // just its date behind.
  faulty.fullDiskAfter(10, "qelerror.log");
  EXPECT_EQ(RC_LOG_WRITE_FAILED, nlErrorLogWrite("this entry does not fit"));
  EXPECT_EQ(ENOSPC, nlErrorLogRec()->lastError);
  EXPECT_EQ(Log(), "12/16/2026 12:34:56 first\n12/16/2026");
  faulty.clearFaults();
  EXPECT_GT(nlErrorLogWrite("after"), 0);
  // The entry is 26 characters long: a prefix of 20, "after" and the newline. It must stand
  // complete at the very end of the file.
  EXPECT_EQ(Log().rfind("12/16/2026 12:34:56 after\n"), Log().size() - 26);
  utResetLogState();  // its file goes before the file system it came from
}

// Rewriting a wrapping log for a lower maximum writes the new log into the
// temporary file and renames it over the log: a full disk on the way fails
// the open with message 1521 and leaves the log and no temporary file.
TEST_F(LogTest, FullDiskDuringAWrapRewriteKeepsTheLog) {
  ASSERT_TRUE(OpenErrorLog(600));
  for (int i = 0; i < 20; ++i) nlErrorLogWrite(("entry " + std::to_string(i)).c_str());
  utResetLogState();
  const std::string before = Log();
  {
    qeltest::FaultyFileSystem faulty;
    // qelprune.log is the temporary file of the rewrite. Forty bytes let it be created and begun
    // before the disk is full, so the failure comes in the middle of the copy.
    faulty.fullDiskAfter(40, "qelprune.log");
    EXPECT_FALSE(OpenErrorLog(300));
    EXPECT_EQ(ENOSPC, nlErrorLogRec()->lastError);
    // The reset has to happen inside the block, while the file system that any open file came from
    // still exists.
    utResetLogState();
  }
  EXPECT_EQ(Log(), before);
  struct stat st;
  EXPECT_NE(0, stat(dir_.file("qelprune.log").c_str(), &st));
  EXPECT_NE(AllOutput().find("ZUB1521E"), std::string::npos) << AllOutput();
  ASSERT_TRUE(OpenErrorLog(300));  // with room it goes through
  EXPECT_LE(Log().size(), 300u);
}

// Each rewrite of a log (a lower maximum, the end of wrapping, pruning)
// replaces it at once: a crash just before the rename leaves the old log
// whole.
TEST_F(LogTest, CrashBeforeTheRenameOfEachLogRewriteKeepsTheOldLog) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<void()> reopen;
  } cases[] = {
      {"lower maximum",
       [&] {
         OpenErrorLog(600);
         for (int i = 0; i < 20; ++i) nlErrorLogWrite(("entry " + std::to_string(i)).c_str());
       },
       [&] { OpenErrorLog(300); }},
      {"wrapping stops",
       [&] {
         OpenErrorLog(600);
         for (int i = 0; i < 20; ++i) nlErrorLogWrite(("entry " + std::to_string(i)).c_str());
       },
       [&] { OpenErrorLog(0); }},
      {"pruning",
       [&] {
         dir_.write("qelerror.log", "12/01/2026 08:00:00 old\n12/16/2026 08:00:00 new\n");
         OpenErrorLog(0);
       },
       [&] { OpenErrorLog(0, 3, 'D'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(dir_.file("qelerror.log").c_str());
    c.prepare();
    utResetLogState();
    const std::string before = Log();
    {
      qeltest::FaultyFileSystem faulty;
      faulty.crashAt(qeltest::FsOp::kRename, 1, "qelerror.log");
      c.reopen();
      // Without this check the case would also pass if the reopen had never reached a rename.
      EXPECT_TRUE(faulty.crashed());
      utResetLogState();
    }
    EXPECT_EQ(Log(), before);
    // A crash gives the code no chance to clean up, so the temporary file may remain and must not
    // reach the next case.
    std::remove(dir_.file("qelprune.log").c_str());
  }
}

TEST_F(LogTest, PruningThatCannotWriteItsTemporaryFileLeavesTheLogAlone) {
  const std::string content = "12/01/2026 08:00:00 old\n12/16/2026 08:00:00 new\n";
  dir_.write("qelerror.log", content);
  // A directory under the temporary name cannot be opened for writing, not even by root, whom a
  // mere permission bit would not stop.
  ASSERT_EQ(mkdir(dir_.file("qelprune.log").c_str(), 0700), 0);  // the temp name is taken
  OpenErrorLog(0, 3, 'S');
  EXPECT_EQ(Log(), content);
  EXPECT_EQ(nlErrorLogRec()->pruneFailed, 1);
  EXPECT_NE(AllOutput().find("ZUB2036E"), std::string::npos);
  rmdir(dir_.file("qelprune.log").c_str());
}

TEST_F(LogTest, AuditLogIsUtf16WithByteOrderMark) {
  logFileRec* rec = nlAuditLogRec();
  utSetLogParms(rec, 0, "qelerlog.pru", kLogNeverPrune, 'D', 1, 1);
  ASSERT_NE(utOpenLogFileA(rec, dir_.file("sub/qelaudit.log").c_str()), nullptr);
  nlAuditLogWriteW(u"audit \u00e9\n");
  std::u16string expect = u"12/16/2026 12:34:56 audit \u00e9\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : expect) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  EXPECT_EQ(dir_.read("sub/qelaudit.log"), bytes);
  // Reopened, no second byte-order mark.
  utResetLogState();
  utSetLogParms(rec, 0, "qelerlog.pru", kLogNeverPrune, 'D', 1, 1);
  ASSERT_NE(utOpenLogFileA(rec, dir_.file("sub/qelaudit.log").c_str()), nullptr);
  nlAuditLogWriteW(u"x");
  // The comparison skips the two bytes of the byte-order mark and covers the first entry, which
  // must survive the reopening unchanged.
  EXPECT_EQ(dir_.read("sub/qelaudit.log").substr(2, bytes.size() - 2), bytes.substr(2));
  EXPECT_EQ(dir_.read("sub/qelaudit.log").find("\xFF\xFE", 2), std::string::npos);
}

// The narrow text is UTF-8, so the two bytes C3 A9 must become the single unit E9 00. The expected
// bytes can be built with a zero high byte because no character here lies above FF.
TEST_F(LogTest, NarrowTextGoesIntoTheUtf16AuditLogAsUtf16) {
  logFileRec* rec = nlAuditLogRec();
  utSetLogParms(rec, 0, "qelerlog.pru", kLogNeverPrune, 'D', 1, 1);
  ASSERT_NE(utOpenLogFileA(rec, dir_.file("qelaudit.log").c_str()), nullptr);
  nlAuditLogWrite("narrow \xc3\xa9\n");
  std::string line = "12/16/2026 12:34:56 narrow \xe9\r\n";  // one byte per unit
  std::string bytes = "\xFF\xFE";
  for (char c : line) {
    bytes += c;
    bytes += '\0';
  }
  EXPECT_EQ(dir_.read("qelaudit.log"), bytes);
}

// On Linux /dev/full opens normally but fails every write for lack of space, so the fault shows at
// the write. The error log is opened first because the message about the audit log is looked for
// there.
TEST_F(LogTest, AuditLogWriteFailureClosesItAndLogsMessage2046) {
  ASSERT_TRUE(OpenErrorLog(0));
  logFileRec* rec = nlAuditLogRec();
  utSetLogParms(rec, 0, "qelerlog.pru", kLogNeverPrune, 'D', 1, 1);
  ASSERT_NE(utOpenLogFileA(rec, "/dev/full"), nullptr);
  nlAuditLogWriteW(u"lost");
  EXPECT_EQ(rec->isOpen, 0);
  EXPECT_NE(rec->lastError, 0);
  EXPECT_NE(Log().find("ZUB2046E"), std::string::npos);
  EXPECT_EQ(GlobalrC::instance()->rc(), 12);
}

// A date is added only where a text begins a line: "continued" follows "second " on the same line
// and gets none. In schedule mode the message leads to the next text being left out, so neither
// adds to the file.
TEST_F(LogTest, ScheduleLogDatesLineStartsButNotTheFirstText) {
  logFileRec* rec = nlSchedLogRec();
  utSetLogParms(rec, 0, "qelsched.pru", kLogNeverPrune, 'D', 0, 0);
  ASSERT_NE(utOpenLogFileA(rec, dir_.file("qelsched.log").c_str()), nullptr);
  nlSchedLogWrite("first\n");
  nlSchedLogWrite("second ");
  nlSchedLogWrite("continued\n");
  nlSetScheduleMode(1);
  msgtest::Msg(MSG_SCHED_SUPPRESSED);
  nlSchedLogWrite("suppressed\n");
  nlSetScheduleMode(0);
  EXPECT_EQ(dir_.read("qelsched.log"), "first\n12/16/2026 12:34:56 second continued\n");
}

TEST_F(LogTest, LinesOfConcurrentThreadsNeverInterleave) {
  ASSERT_TRUE(OpenErrorLog(0));
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::string pad(60, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        nlErrorLogWrite(("T" + std::to_string(t) + " " + pad + "\n").c_str());
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string log = Log();
  size_t pos = 0;
  int lines = 0;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = log.substr(pos, end - pos);
    // A whole line is the prefix of 20, "T", a digit and a blank, then 60 letters: 83 characters.
    // Any mixing of two threads' output breaks this length or the match of digit and letter, the
    // digit being at index 21 and the letters starting at 23.
    ASSERT_EQ(line.size(), 20u + 3 + 60) << line;
    char c = line[21];
    EXPECT_EQ(line.substr(23), std::string(60, static_cast<char>('a' + (c - '0')))) << line;
    pos = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

// Logs hold names and message texts: each is the owner's alone, whatever
// the umask lets through, and one left readable by an older run is closed
// up when it is opened.
TEST_F(LogTest, LogsAreTheOwnersAloneAndAnOpenTightensAnOlderOne) {
  // A mask of 022 would let a default creation end up as 0644, so 0600 can only come from the log
  // code. The old mask is kept because it applies to the whole process.
  const mode_t mask = ::umask(022);
  struct Case {
    logFileRec* rec;
    const char* name;
    int wide;
  };
  const Case cases[] = {{nlErrorLogRec(), "qelerror.log", 0},
                        {nlSchedLogRec(), "qelsched.log", 0},
                        {nlAuditLogRec(), "qelaudit.log", 1}};
  auto modeOf = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(dir_.file(name).c_str(), &st), 0) << name;
    return static_cast<unsigned>(st.st_mode & 07777);
  };
  for (const Case& c : cases) {
    utSetLogParms(c.rec, 0, "qelerlog.pru", kLogNeverPrune, 'D', c.wide, c.wide);
    ASSERT_NE(utOpenLogFileA(c.rec, dir_.file(c.name).c_str()), nullptr) << c.name;
    EXPECT_EQ(modeOf(c.name), 0600u) << c.name;
  }
  utResetLogState();
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(dir_.file(c.name).c_str(), 0644), 0);
    utSetLogParms(c.rec, 0, "qelerlog.pru", kLogNeverPrune, 'D', c.wide, c.wide);
    ASSERT_NE(utOpenLogFileA(c.rec, dir_.file(c.name).c_str()), nullptr) << c.name;
    EXPECT_EQ(modeOf(c.name), 0600u) << c.name;
  }
  // A wrapping log's rewrite and the save file of its start keep to it.
  utResetLogState();
  ASSERT_EQ(::chmod(dir_.file("qelerror.log").c_str(), 0664), 0);
  // The ordinary error log starts to wrap here, so this one open produces both a new log and a
  // save file, and each must be 0600.
  ASSERT_TRUE(OpenErrorLog(400));
  for (int i = 0; i < 20; ++i) nlErrorLogWrite(("entry " + std::to_string(i)).c_str());
  EXPECT_EQ(modeOf("qelerror.log"), 0600u);
  EXPECT_EQ(modeOf("qelerlog.pru"), 0600u);
  ::umask(mask);
}

// A regular file stands where the path needs a directory, so the open fails for any user, root
// included. An empty name is refused as well.
TEST_F(LogTest, OpenFailureIssuesMessage1398) {
  dir_.write("file", "x");
  logFileRec* rec = nlErrorLogRec();
  utSetLogParms(rec, 0, "qelerlog.pru", kLogNeverPrune, 'D', 0, 0);
  EXPECT_EQ(utOpenLogFileA(rec, dir_.file("file/qelerror.log").c_str()), nullptr);
  EXPECT_EQ(rec->isOpen, 0);
  EXPECT_NE(AllOutput().find("ZUB1398E"), std::string::npos);
  EXPECT_EQ(utOpenLogFileA(rec, ""), nullptr);
}

}  // namespace

namespace {

// Lowering the maximum of a log wrapped at its current maximum keeps the
// newest entries, wherever the next-write offset stands.
class LowerMaxTest : public LogTest, public ::testing::WithParamInterface<int> {};

// Even 14 entries take 10 x 28 + 4 x 29 = 396 bytes, more than the new maximum of 350, so entry 0
// has to go for each count.
TEST_P(LowerMaxTest, KeepsTheNewestEntries) {
  const int entries = GetParam();
  ASSERT_TRUE(OpenErrorLog(600));
  for (int i = 0; i < entries; ++i) nlErrorLogWrite(("entry " + std::to_string(i)).c_str());
  utResetLogState();
  ASSERT_TRUE(OpenErrorLog(350));
  std::string log = Log();
  EXPECT_LE(log.size(), 350u);
  // After the rewrite the end marker and its newline are the last bytes of the file: the entries
  // run straight from the header, with no older part behind the marker.
  EXPECT_EQ(HeaderNext(log) + std::strlen(utEndMarker()) + 1, log.size());
  std::string last = "entry " + std::to_string(entries - 1) + "\n";
  EXPECT_NE(log.find(last), std::string::npos);
  EXPECT_EQ(log.find("entry 0\n"), std::string::npos);
  // Entries kept are in order, oldest first, and end with the newest.
  EXPECT_EQ(log.substr(HeaderNext(log) - last.size(), last.size()), last);
}

// The counts put the next-write offset at different places; 25 entries take 715 bytes, more than
// the 600 of the first open.
INSTANTIATE_TEST_SUITE_P(Entries, LowerMaxTest, ::testing::Values(14, 17, 20, 25));

}  // namespace

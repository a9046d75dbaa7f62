/*
 * Drives the instrumentation on a clock moved by hand and searches the written report for exact
 * pieces of text. A run goes from instrInit through instrStart for a class to begin and end calls
 * on categories, and instrStop has to come before the report is read. The instrumentation state
 * and TF_INSTRUMENT are global, so the fixture resets them after each test. The last two tests
 * break the nesting of categories on purpose and check how the report describes it.
 */
#include "common/trace/instr.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/trace/test_flags.h"
#include "host/threads.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

class InstrTest : public ::testing::Test {
 protected:
  InstrTest() {
    log_ = dir_.path() + "/qelerror.log";
  }
  // The body runs before the members are destroyed, so instrTerm still finds the directory and the
  // clock in place.
  ~InstrTest() override {
    instrTerm();
    TF_INSTRUMENT.set = 0;
    TF_INSTRUMENT.value = 0;
  }
  // instrReportName returns a full path, but the directory reads by file name, so the directory
  // part and the separator after it are cut off.
  std::string report() { return dir_.read(instrReportName(log_.c_str()).substr(dir_.path().size() + 1)); }
  qeltest::TempDir dir_;
  std::string log_;
  qeltest::ManualClock clock_{1'000'000};
};

TEST_F(InstrTest, ReportNameBesideTheErrorLog) {
  EXPECT_EQ("C:\\logs\\qelinstr.report.p" + std::to_string(getpid()), instrReportName("C:\\logs\\qelerror.log"));
  // The report name replaces the last part of the log path and ends in the process id. Without a
  // directory there is just the name.
  EXPECT_EQ("qelinstr.report.p" + std::to_string(getpid()), instrReportName("qelerror.log"));
}

TEST_F(InstrTest, MeasuresCategoriesAndWritesTheReport) {
  instrInit(log_.c_str(), INSTR_CLASS_DETAIL | INSTR_CLASS_DBOPS, 0);
  instrBegin(INSTR_FILE_IO);  // not started yet: ignored
  instrStart(INSTR_CLASS_DETAIL);
  instrBegin(INSTR_FILE_IO);
  clock_.advanceMicros(2000000);
  // Beginning an inner category suspends the outer one, so its time is not counted twice. File I/O
  // gets 2.0 + 1.0 = 3.0 seconds, Compression 0.5, and together they make the 3.5 elapsed.
  instrBegin(INSTR_COMPRESSION);
  clock_.advanceMicros(500000);
  instrEnd(INSTR_COMPRESSION);
  clock_.advanceMicros(1000000);
  instrEnd(INSTR_FILE_IO);
  instrBegin(INSTR_DB_QUERY);  // class DBOPS not started
  instrEnd(INSTR_DB_QUERY);
  TF_INSTRUMENT.set = 1;
  TF_INSTRUMENT.value = 1;
  instrAddText("final statistics\n");
  instrStop(INSTR_CLASS_DETAIL);
  std::string r = report();
  EXPECT_NE(std::string::npos, r.find("=======================> C O M M E N C E  N E W  R E P O R T <======================="));
  EXPECT_NE(std::string::npos, r.find("Instrumentation class: Client detail\n"));
  EXPECT_NE(std::string::npos, r.find("Completion status: Success\n"));
  EXPECT_NE(std::string::npos, r.find("Elapsed time =     3.500 sec"));
  EXPECT_NE(std::string::npos, r.find("File I/O                     3.000\t   3000.0\t\t\t        1\n"));
  EXPECT_NE(std::string::npos, r.find("Compression                  0.500\t    500.0\t\t\t        1\n"));
  // The clock stands still outside the two categories, so no time is left for Other.
  EXPECT_NE(std::string::npos, r.find("Other                        0.000\t      0.0\t\t\t        0\n"));
  EXPECT_EQ(std::string::npos, r.find("DB Query"));
  EXPECT_NE(std::string::npos, r.find("final statistics\n"));
}

TEST_F(InstrTest, StackOverflowSuspends) {
  instrInit(log_.c_str(), INSTR_CLASS_DETAIL, 0);
  instrStart(INSTR_CLASS_DETAIL);
  // Begins without ends pile up until the stack is full. The measuring then stops with an error in
  // the report.
  for (int i = 0; i < 30; ++i) instrBegin(INSTR_COMPUTE);
  instrEnd(INSTR_COMPUTE);  // suspended: nothing happens
  instrStop(INSTR_CLASS_DETAIL);
  std::string r = report();
  EXPECT_NE(std::string::npos, r.find("ERROR: Stack overflow detected, Thread: " +
                                      std::to_string(host::currentThreadId()) + ", category being entered: Compute\n"));
  EXPECT_NE(std::string::npos, r.find("Completion status: Stack overflow\n"));
}

TEST_F(InstrTest, WrongEndSuspendsAndIdleThreadsReportNothing) {
  instrInit(log_.c_str(), INSTR_CLASS_DETAIL, 1);
  instrStart(INSTR_CLASS_DETAIL);
  // Written by the thread and read after join, which orders the two accesses.
  uint32_t other = 0;
  std::thread t([&] {
    other = host::currentThreadId();
    instrBegin(INSTR_SLEEP);
    // The thread is reported as idle although time passes here: sleeping and waiting do not count
    // as activity.
    clock_.advanceMicros(100);
    instrEnd(INSTR_SLEEP);
    instrBegin(INSTR_THREAD_WAIT);
    instrEnd(INSTR_THREAD_WAIT);
  });
  t.join();
  instrBegin(INSTR_CRC);
  // Swaps the category on top of the stack without changing its depth, so the end call for CRC
  // below no longer matches.
  instrReplace(INSTR_DELTA);
  instrEnd(INSTR_CRC);  // DELTA is on top
  instrStop(INSTR_CLASS_DETAIL);
  std::string r = report();
  EXPECT_NE(std::string::npos, r.find("No instrumented activity reported for thread " + std::to_string(other) + "\n"));
  EXPECT_NE(std::string::npos, r.find("ERROR: Invalid category detected, Thread: "));
  EXPECT_NE(std::string::npos, r.find("category being ended: CRC\nCurrent category is: Delta\n"));
  EXPECT_NE(std::string::npos, r.find("Completion status: Invalid category end call\n"));
  // Other is the category that runs while nothing has been begun, so the first begin suspends it.
  EXPECT_NE(std::string::npos, r.find(", Begin: CRC, Suspend: Other\n"));
  EXPECT_NE(std::string::npos, r.find(", Replace: CRC, With: Delta\n"));
}

}  // namespace

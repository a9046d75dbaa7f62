/*
 * Checks copying an event log to a chosen path: the bytes that arrive, the privileges it takes,
 * the names it refuses and what a failed read leaves behind. The fixture points the host root at a
 * temporary directory, and a test puts log files there before it asks host::backupEventLog for the
 * copy. Which privileges count as held is set by the test beforehand.
 */
#include "host/event_log_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "host/file_system.h"
#include "host/host_root.h"
#include "host/system_facts.h"
#include "host/win_error.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

class EventLogFilesTest : public ::testing::Test {
 protected:
  EventLogFilesTest() {
    host::setHostRoot(dir_.path() + "/host");
    EXPECT_EQ(0u, host::makeDirs(dir_.path() + "/host/eventlog"));
  }
  // The host root and the privilege settings live outside the fixture, so left alone they would
  // carry over into later tests.
  ~EventLogFilesTest() override {
    host::setHostRoot("");
    host::setPrivilegeHeldForTests(host::Privilege::kBackup, -1);
    host::setPrivilegeHeldForTests(host::Privilege::kSecurity, -1);
  }
  void writeLog(const std::string& file, const std::string& bytes) {
    ASSERT_EQ(0u, host::replaceFileContents(dir_.path() + "/host/eventlog/" + file, bytes));
  }
  qeltest::TempDir dir_;
};

TEST_F(EventLogFilesTest, LogIsCopiedOverAnOldFile) {
  writeLog("application.evt", std::string(100000, 'a') + "end");
  const std::string out = dir_.path() + "/Application.evt";
  ASSERT_EQ(0u, host::replaceFileContents(out, "left from an earlier run, longer than nothing"));
  // The log is asked for as Application while its file is application.evt, so the case of the name
  // must not matter.
  ASSERT_EQ(0u, host::backupEventLog(u"Application", out));
  std::string bytes;
  ASSERT_EQ(0u, host::readFile(out, &bytes));
  EXPECT_EQ(std::string(100000, 'a') + "end", bytes);
}

TEST_F(EventLogFilesTest, ReadingTakesThePrivileges) {
  writeLog("system.evt", "s");
  writeLog("security.evt", "secret");
  struct Case {
    const char16_t* log;
    int backup, security;
    uint32_t rc;
  };
  // System takes the backup privilege alone, Security takes both however its name is written, and
  // bad names are refused even with both held.
  const Case cases[] = {
      {u"System", 1, 0, 0},
      {u"System", 0, 1, host::kErrPrivilegeNotHeld},
      {u"SECURITY", 1, 0, host::kErrPrivilegeNotHeld},
      {u"Security", 1, 1, 0},
      {u"Missing", 1, 1, host::kErrFileNotFound},
      {u"..", 1, 1, host::kErrInvalidParameter},
      {u"a\\b", 1, 1, host::kErrInvalidParameter},
      {u"", 1, 1, host::kErrInvalidParameter},
  };
  for (const auto& c : cases) {
    host::setPrivilegeHeldForTests(host::Privilege::kBackup, c.backup);
    host::setPrivilegeHeldForTests(host::Privilege::kSecurity, c.security);
    const std::string out = dir_.path() + "/out.evt";
    // Without this the copy made by an earlier case would satisfy the stat below.
    host::fileSystem().remove(out);
    EXPECT_EQ(c.rc, host::backupEventLog(c.log, out)) << host::eventLogFile(c.log);
    struct stat st;
    EXPECT_EQ(c.rc == 0, host::fileSystem().stat(out, &st) == 0) << host::eventLogFile(c.log);
  }
}

TEST_F(EventLogFilesTest, FailedCopyLeavesTheOldFile) {
  writeLog("system.evt", std::string(200000, 's'));
  const std::string out = dir_.path() + "/System.evt";
  ASSERT_EQ(0u, host::replaceFileContents(out, "old"));
  qeltest::FaultyFileSystem fs;
  // The second read fails, when part of the log has already been read.
  fs.failCall(qeltest::FsOp::kRead, 2, host::kErrIoDevice, "system.evt");
  EXPECT_EQ(host::kErrIoDevice, host::backupEventLog(u"System", out));
  std::string bytes;
  ASSERT_EQ(0u, host::readFile(out, &bytes));
  EXPECT_EQ("old", bytes);
}

}  // namespace

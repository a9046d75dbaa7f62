// The options-file wizard's backup: whatever the wizard did to the user
// options file before Finish is undone byte for byte, a file it made is
// removed again, and a crash during a copy leaves the old bytes or the new.
#include "gui/wizards/setup/opt_backup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

#include "common/nls/msg_box.h"
#include "host/utf.h"
#include "setup_fixture.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

// CRLF line ends, a comment, no end after the last line.
constexpr char kOriginal[] = "* My options\r\nNODENAME old\r\n  TCPSERVERADDRESS host.example";
constexpr char kImported[] = "NODENAME imported\nTCPSERVERADDRESS 10.0.0.1\n";

class OptBackupTest : public setuptest::SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    dir.write("other.opt", kImported);
  }
  std::u16string path(const char* name = "qel.opt") { return host::toUtf16(dir.file(name)); }
  bool exists(const char* name = "qel.opt") {
    struct stat st;
    return ::stat(dir.file(name).c_str(), &st) == 0;
  }
};

TEST_F(OptBackupTest, WhatTheWizardDidIsUndoneByteForByte) {
  struct Row {
    const char* why;
    bool fileBefore;
    bool import;  // else a new empty file
  } rows[] = {
      {"an import over a file", true, true},
      {"a new empty file over an unreadable one (update, yes)", true, false},
      {"an import where there was none", false, true},
      {"a new file where there was none", false, false},
  };
  for (const Row& r : rows) {
    if (r.fileBefore) dir.write("qel.opt", kOriginal);
    else std::remove(dir.file("qel.opt").c_str());
    DSetupOptBackup backup;
    ASSERT_EQ(backup.setPath(path()), 0u) << r.why;
    ASSERT_EQ(r.import ? backup.importFrom(path("other.opt")) : backup.createEmpty(), 1) << r.why;
    EXPECT_EQ(dir.read("qel.opt"), r.import ? kImported : "") << r.why;
    // Taking the same path again keeps the bytes found first.
    ASSERT_EQ(backup.setPath(path()), 0u) << r.why;
    EXPECT_TRUE(backup.changed()) << r.why;
    EXPECT_EQ(backup.restore(), 1) << r.why;
    if (r.fileBefore) EXPECT_EQ(dir.read("qel.opt"), kOriginal) << r.why;
    else EXPECT_FALSE(exists()) << r.why;
    EXPECT_FALSE(backup.changed()) << r.why;
  }
  EXPECT_TRUE(boxTexts().empty());
  // Nothing changed: the file is left as it is now.
  dir.write("qel.opt", kOriginal);
  DSetupOptBackup untouched;
  ASSERT_EQ(untouched.setPath(path()), 0u);
  dir.write("qel.opt", "changed by someone else\n");
  EXPECT_EQ(untouched.restore(), 1);
  EXPECT_EQ(dir.read("qel.opt"), "changed by someone else\n");
}

TEST_F(OptBackupTest, ACrashDuringTheCopyLeavesTheOldBytesOrTheNew) {
  struct Row {
    const char* why;
    qeltest::FsOp op;
    bool crash;
  } rows[] = {
      {"a crash at the rename", qeltest::FsOp::kRename, true},
      {"a crash at the write", qeltest::FsOp::kWrite, true},
      {"a failed sync", qeltest::FsOp::kSync, false},
  };
  for (const Row& r : rows) {
    dir.write("qel.opt", kOriginal);
    DSetupOptBackup backup;
    ASSERT_EQ(backup.setPath(path()), 0u);
    {
      qeltest::FaultyFileSystem faulty;
      if (r.crash) faulty.crashAt(r.op, 1);
      else faulty.failCall(r.op, 1);
      EXPECT_EQ(backup.importFrom(path("other.opt")), 0) << r.why;
    }
    EXPECT_EQ(dir.read("qel.opt"), kOriginal) << r.why;
  }
  // Without a fault: the new bytes, whole.
  DSetupOptBackup backup;
  ASSERT_EQ(backup.setPath(path()), 0u);
  ASSERT_EQ(backup.importFrom(path("other.opt")), 1);
  EXPECT_EQ(dir.read("qel.opt"), kImported);
}

TEST_F(OptBackupTest, ACopyOfTheFileItselfOrOfNothingIsRefused) {
  dir.write("qel.opt", kOriginal);
  DSetupOptBackup backup;
  ASSERT_EQ(backup.setPath(path()), 0u);
  EXPECT_EQ(backup.importFrom(path()), 0);
  EXPECT_EQ(backup.importFrom(path("missing.opt")), 0);
  EXPECT_EQ(backup.importFrom(u""), 0);
  EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{setuptest::shown(5107), setuptest::shown(5055),
                                                      setuptest::shown(5055)}));
  EXPECT_EQ(dir.read("qel.opt"), kOriginal);
  EXPECT_FALSE(backup.changed());
}

}  // namespace

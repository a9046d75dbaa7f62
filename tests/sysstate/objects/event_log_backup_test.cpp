/*
 * Runs BackupEventLogSysObj against a temporary registry, host root and C: drive, then compares
 * the files it staged with the expected names and contents. Logs are set up as subkeys of the
 * event log key plus a file under the host root, and the result is read back from the staging
 * directory. The cases cover name clashes, logs that cannot be saved, a missing key and the
 * selection by flags on Windows NT 4. The registry, volumes, privileges and Windows version are
 * process-wide settings, so they have to be put back after use.
 */
#include "sysstate/objects/event_log_backup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/host_root.h"
#include "host/registry.h"
#include "host/system_facts.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "support/temp_dir.h"

namespace {

using host::RegHive;

class EventLogBackupTest : public ::testing::Test {
 protected:
  // Failures are reported with EXPECT because ASSERT returns a value-less result, which a
  // constructor does not allow.
  EventLogBackupTest() : reg_(dir_.path() + "/registry") {
    host::setRegistry(&reg_);
    host::setHostRoot(dir_.path() + "/host");
    volumes_.clear();
    volumes_.setDrive(u'C', dir_.path() + "/c");
    host::setVolumes(&volumes_);
    EXPECT_EQ(0u, host::makeDirs(dir_.path() + "/c"));
    EXPECT_EQ(0u, host::makeDirs(dir_.path() + "/host/eventlog"));
    EXPECT_EQ(0u, reg_.createKey(RegHive::LocalMachine, EVENTLOG_KEY));
  }
  // Runs before the members are destroyed, so the host layer lets go of reg_ and volumes_ while
  // they still exist.
  ~EventLogBackupTest() override {
    host::setVolumes(nullptr);
    host::setHostRoot("");
    host::setRegistry(nullptr);
    host::setPrivilegeHeldForTests(host::Privilege::kBackup, -1);
    host::setPrivilegeHeldForTests(host::Privilege::kSecurity, -1);
  }
  // A log with its registry entry ("File" as a string unless a DWORD is
  // asked for) and, unless content is null, its file.
  void addLog(const std::u16string& name, const std::u16string& file, const char* content,
              bool dwordFile = false) {
    const std::u16string key = std::u16string(EVENTLOG_KEY) + u"\\" + name;
    ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, key));
    if (dwordFile) {
      ASSERT_EQ(0u, host::regSetDword(RegHive::LocalMachine, key, u"File", 1));
    } else if (!file.empty()) {
      ASSERT_EQ(0u, host::regSetString(RegHive::LocalMachine, key, u"File", file));
    }
    if (content) {
      // The log is stored under its lower-cased key name, whatever "File" says. "File" therefore
      // decides only the staged name, and the contents tell which log was really read.
      std::string lower = host::toUtf8(name);
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      ASSERT_EQ(0u, host::replaceFileContents(dir_.path() + "/host/eventlog/" + lower + ".evt", content));
    }
  }
  // The staged files and their contents.
  std::map<std::string, std::string> staged() {
    std::map<std::string, std::string> out;
    std::unique_ptr<host::DirReader> d;
    // A staging directory that cannot be opened counts as empty.
    if (host::fileSystem().openDir(stagingDir(), &d) != 0) return out;
    std::string name;
    while (d->next(&name) == 0) {
      std::string bytes;
      host::readFile(stagingDir() + "/" + name, &bytes);
      out[name] = bytes;
    }
    return out;
  }
  std::string stagingDir() const { return dir_.path() + "/c/qelm.sys/EventLog"; }

  qeltest::TempDir dir_;
  host::FileRegistry reg_;
  host::VolumeTable volumes_;
};

// Name clashes are found without regard to case and settled in subkey order. AppEvent.Evt is taken
// first, so Vendor's appevent.evt becomes appevent(2).evt; that in turn takes Vendor2's own name,
// which becomes AppEvent(2)(2).Evt.
TEST_F(EventLogBackupTest, EveryLogIsSavedUnderItsOwnName) {
  addLog(u"Application", u"%SystemRoot%\\system32\\config\\AppEvent.Evt", "app");
  addLog(u"System", u"%SystemRoot%\\system32\\config\\SysEvent.Evt", "sys");
  // Another log whose file has the same base name in another directory,
  // and one whose name is taken by that renaming already.
  addLog(u"Vendor", u"D:\\logs\\appevent.evt", "vendor");
  addLog(u"Vendor2", u"AppEvent(2).Evt", "vendor2");
  addLog(u"NoFile", u"", "never read");  // no "File" value: skipped
  ASSERT_EQ(0u, host::makeDirs(stagingDir()));
  // Files left by an earlier run must be gone afterwards, as the full comparison with the expected
  // map shows.
  ASSERT_EQ(0u, host::replaceFileContents(stagingDir() + "/Stale.evt", "from an earlier run"));

  std::u16string path;
  ASSERT_EQ(RC_OK, BackupEventLogSysObj(0, &path));
  EXPECT_EQ(u"C:\\qelm.sys\\EventLog\\", path);
  const std::map<std::string, std::string> expected = {
      {"AppEvent.Evt", "app"},
      {"SysEvent.Evt", "sys"},
      {"appevent(2).evt", "vendor"},  // sorted subkeys: Application, NoFile, System, Vendor, Vendor2
      {"AppEvent(2)(2).Evt", "vendor2"},
  };
  EXPECT_EQ(expected, staged());
}

// One bad log changes the return code but does not stop the loop: Bad sorts between Application
// and System, so finding SysEvent.Evt staged proves that the run went on past it.
TEST_F(EventLogBackupTest, LogNotSavedIsAFailureAndTheOthersAreSaved) {
  struct Case {
    const char* what;
    std::u16string file;
    const char* content;
    bool dword;
    int backupPrivilege;
  };
  const Case cases[] = {
      {"no privilege to read it", u"C:\\w\\Bad.evt", "bad", false, 0},
      {"File not a string", u"", "bad", true, 1},
      {"File naming the parent directory", u"C:\\w\\..", "bad", false, 1},
      {"File ending in a slash", u"C:/w/", "bad", false, 1},
      {"log file missing", u"C:\\w\\Bad.evt", nullptr, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty key. The log file is removed too, since otherwise the
    // missing-file case would find the one written by the case before it.
    ASSERT_EQ(0u, reg_.deleteKey(RegHive::LocalMachine, EVENTLOG_KEY));
    ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, EVENTLOG_KEY));
    host::fileSystem().remove(dir_.path() + "/host/eventlog/bad.evt");
    addLog(u"Application", u"AppEvent.Evt", "app");
    addLog(u"Bad", c.file, c.content, c.dword);
    addLog(u"System", u"SysEvent.Evt", "sys");
    host::setPrivilegeHeldForTests(host::Privilege::kBackup, c.backupPrivilege);
    std::u16string path;
    EXPECT_EQ(RC_EVENTLOG_NOT_SAVED, BackupEventLogSysObj(0, &path));
    // The path is filled in even when the call reports a failure.
    EXPECT_EQ(u"C:\\qelm.sys\\EventLog\\", path);
    std::map<std::string, std::string> expected;
    // Without the privilege no log can be read: none is counted as saved.
    if (c.backupPrivilege != 0) expected = {{"AppEvent.Evt", "app"}, {"SysEvent.Evt", "sys"}};
    EXPECT_EQ(expected, staged());
    host::setPrivilegeHeldForTests(host::Privilege::kBackup, -1);
  }
}

TEST_F(EventLogBackupTest, MissingEventlogKeyIsASystemError) {
  ASSERT_EQ(0u, reg_.deleteKey(RegHive::LocalMachine, EVENTLOG_KEY));
  std::u16string path;
  EXPECT_EQ(RC_SYSTEM_ERROR, BackupEventLogSysObj(0, &path));
  struct stat st;
  EXPECT_EQ(0u, host::fileSystem().stat(stagingDir(), &st));  // recreated, empty
  EXPECT_TRUE(staged().empty());
}

// On version 4.0 the flags choose the logs, so APPLICATION is left out although its file exists.
// The staged names come from the log names, no "File" value being set, and the returned path names
// the last file saved instead of the directory.
TEST_F(EventLogBackupTest, OlderReleasesSaveTheSelectedLogs) {
  host::WindowsVersion nt4;
  nt4.major = 4;
  nt4.minor = 0;
  host::setWindowsVersion(nt4);
  addLog(u"SYSTEM", u"", "sys");
  addLog(u"SECURITY", u"", "sec");
  addLog(u"APPLICATION", u"", "app");
  std::u16string path;
  EXPECT_EQ(RC_OK, BackupEventLogSysObj(EVENTLOG_SYSTEM | EVENTLOG_SECURITY, &path));
  // The version is reset before the checks, and EXPECT above does not leave the test, so this line
  // is reached even after a failure.
  host::setWindowsVersion(host::WindowsVersion{});
  EXPECT_EQ(u"C:\\qelm.sys\\EventLog\\SECURITY.evt", path);
  const std::map<std::string, std::string> expected = {{"SYSTEM.evt", "sys"}, {"SECURITY.evt", "sec"}};
  EXPECT_EQ(expected, staged());
}

}  // namespace

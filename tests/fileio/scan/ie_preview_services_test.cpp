// The include-exclude preview over the file layer's real directory reading
// and the policy set's binding: a small tree on disk, with statements from
// the options file and the server, in both forms of the preview.
#include "fileio/scan/ie_preview_services.h"

#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/util/rc.h"
#include "fileio/volume/fs_state.h"
#include "host/file_system.h"
#include "host/volumes.h"
#include "options/ie_preview.h"
#include "options/ie_preview_run.h"
#include "options/opt_manager.h"
#include "options/ps_fixture.h"
#include "support/faulty_file_system.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

using pstest::Class;
using pstest::Header;

class PreviewScanTest : public pstest::PolicySetTestBase {
 protected:
  void SetUp() override {
    PolicySetTestBase::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    clock_.setWall(1797496205);  // 2026-12-17 08:30:05 UTC
    // The preview's services, as client start-up registers them.
    prevRegisterServices(fioPreviewServices());
    ASSERT_EQ(fioInitFsState(), 0);
    volumes_.clear();
    volumes_.setDrive(u'C', disk_.path());
    host::setVolumes(&volumes_);
    saved_ = optGetGlobalOptions();
    optSetGlobalOptions(opt);
    std::u16string path = u"C:\\qel\\qel.opt";
    std::copy(path.begin(), path.end(), opt->optionsFilePath);
    opt->optionsFilePath[path.size()] = 0;

    ASSERT_EQ(Stmt("EXCLUDE.DIR c:\\data\\tmp"), 0);
    ASSERT_EQ(Stmt("INCLUDE c:\\data\\...\\*.doc MCDOC"), 0);
    ASSERT_EQ(Stmt("EXCLUDE c:\\data\\...\\*.bak"), 0);
    ASSERT_EQ(ServerStmt("EXCLUDE.ARCHIVE c:\\data\\...\\*.doc"), 0);
    ps->bind(ps, opt);
    // STANDARD is the default class; DIRMC keeps the only version longest,
    // so directories are bound to it.
    script.replies = {Header()
                          .sub(3000, Class("STANDARD", 1, 30, 10))
                          .sub(3000, Class("MCDOC", 2, 60, 20))
                          .sub(3000, Class("DIRMC", 3, 365, 30))
                          .b};
    ASSERT_EQ(psQueryPolicySet(ps, nullptr, nullptr), 0);

    Mkdir("data");
    Mkdir("data/tmp");
    Mkdir("data/sub");
    Write("data/report.doc", 1234);
    Write("data/old.bak", 0);
    Write("data/README", 5);
    Write("data/a.b.c", 1234567);
    Write("data/tmp/inside.doc", 7);
    Write("data/sub/x.doc", 10);
  }
  void TearDown() override {
    prevResetServices();
    fioTermFsState();
    optSetGlobalOptions(saved_);
    host::setVolumes(nullptr);
    PolicySetTestBase::TearDown();
  }
  void Mkdir(const std::string& rel) {
    ASSERT_EQ(host::fileSystem().mkdir(disk_.path() + "/" + rel, 0755), 0u);
  }
  void Write(const std::string& rel, size_t size) {
    ASSERT_EQ(host::replaceFileContents(disk_.path() + "/" + rel, std::string(size, 'x')), 0u);
  }

  prevRequest request(int operation = PREV_OP_BACKUP, int which = PREV_LIST_ALL) {
    prevRequest r;
    r.dir = u"c:\\data";
    r.nameFilter = u"*";
    r.operation = operation;
    r.which = which;
    r.subdirs = 1;
    r.options = opt;
    r.policySet = ps;
    return r;
  }
  std::string run(const prevRequest& r, std::string* console = nullptr, int* walkRc = nullptr) {
    prevtest::RunPreview(u"C:\\out\\preview.txt", r, console, walkRc);
    return disk_.read("out/preview.txt");
  }

  static constexpr const char* kHeader = prevtest::kHeader;

  qeltest::TempDir disk_;  // drive C:
  host::VolumeTable volumes_;
  qeltest::ManualClock clock_;
  optStruct* saved_ = nullptr;
};

// The tree as a backup sees it, sorted by name in each list; the names are
// the scan's (the drive letter as the volume table has it); the excluded
// tmp is listed, not descended into.
const char* const kBackupTree =
    // name, size, type, state, pattern, source, class
    "C:\\data\\sub\t0\tDirectory\tIncluded\t-\t-\tDIRMC\n"
    "C:\\data\\tmp\t0\tDirectory\tExcluded\tc:\\data\\tmp\tC:\\qel\\qel.opt\tDIRMC\n"
    "C:\\data\\a.b.c\t1,234,567\t.c\tIncluded\t-\t-\tDEFAULT\n"
    "C:\\data\\old.bak\t0\t.bak\tExcluded\tc:\\data\\...\\*.bak\tC:\\qel\\qel.opt\tDEFAULT\n"
    "C:\\data\\README\t5\t-\tIncluded\t-\t-\tDEFAULT\n"
    "C:\\data\\report.doc\t1,234\t.doc\tIncluded\tc:\\data\\...\\*.doc\tC:\\qel\\qel.opt\tMCDOC\n"
    "C:\\data\\sub\\x.doc\t10\t.doc\tIncluded\tc:\\data\\...\\*.doc\tC:\\qel\\qel.opt\tMCDOC\n";

TEST_F(PreviewScanTest, ASmallTreeOnDiskInTheFileForm) {
  EXPECT_EQ(run(request()), std::string(kHeader) + kBackupTree);
  // The start directory takes its case on disk.
  prevRequest r = request();
  r.dir = u"c:\\DATA";
  EXPECT_EQ(run(r), std::string(kHeader) + kBackupTree);
}

TEST_F(PreviewScanTest, TheConsoleFormAlignsTheSameFields) {
  prevRequest r = request();
  r.consoleEcho = 1;
  std::string console;
  EXPECT_EQ(run(r, &console), std::string(kHeader) + kBackupTree);
  auto pad = [](size_t blanks) { return std::string(blanks, ' '); };
  const std::string gap = "   ";
  // %-35s   %-10s   %-10s   %-8s   %-20s   %-14s   %s
  const std::string want =
      "C:\\data\\sub" + pad(24) + gap +                // 11 characters
      "0" + pad(9) + gap + "Directory" + pad(1) + gap + "Included" + gap +
      "-" + pad(19) + gap + "-" + pad(13) + gap + "DIRMC\n" +
      "C:\\data\\tmp" + pad(24) + gap +                // 11
      "0" + pad(9) + gap + "Directory" + pad(1) + gap + "Excluded" + gap +
      "c:\\data\\tmp" + pad(9) + gap +                 // 11
      "C:\\qel\\qel.opt" + gap + "DIRMC\n" +           // 14
      "C:\\data\\a.b.c" + pad(22) + gap +              // 13
      "1,234,567" + pad(1) + gap + ".c" + pad(8) + gap + "Included" + gap +
      "-" + pad(19) + gap + "-" + pad(13) + gap + "DEFAULT\n" +
      "C:\\data\\old.bak" + pad(20) + gap +            // 15
      "0" + pad(9) + gap + ".bak" + pad(6) + gap + "Excluded" + gap +
      "c:\\data\\...\\*.bak" + pad(3) + gap +          // 17
      "C:\\qel\\qel.opt" + gap + "DEFAULT\n" +
      "C:\\data\\README" + pad(21) + gap +             // 14
      "5" + pad(9) + gap + "-" + pad(9) + gap + "Included" + gap +
      "-" + pad(19) + gap + "-" + pad(13) + gap + "DEFAULT\n" +
      "C:\\data\\report.doc" + pad(17) + gap +         // 18
      "1,234" + pad(5) + gap + ".doc" + pad(6) + gap + "Included" + gap +
      "c:\\data\\...\\*.doc" + pad(3) + gap +          // 17
      "C:\\qel\\qel.opt" + gap + "MCDOC\n" +
      "C:\\data\\sub\\x.doc" + pad(18) + gap +         // 17
      "10" + pad(8) + gap + ".doc" + pad(6) + gap + "Included" + gap +
      "c:\\data\\...\\*.doc" + pad(3) + gap + "C:\\qel\\qel.opt" + gap + "MCDOC\n";
  EXPECT_EQ(console, want);
}

TEST_F(PreviewScanTest, TheRootOfADriveNamesItsEntriesWithOneDelimiter) {
  prevRequest r = request();
  r.subdirs = 0;
  for (const char16_t* root : {u"c:\\", u"c:"}) {
    r.dir = root;
    EXPECT_EQ(run(r), std::string(kHeader) +
                          "C:\\data\t0\tDirectory\tIncluded\t-\t-\tDIRMC\n"
                          "C:\\out\t0\tDirectory\tIncluded\t-\t-\tDIRMC\n");  // the preview's own
  }
}

TEST_F(PreviewScanTest, AnArchiveGoesIntoExcludedDirectoriesAndTakesItsOwnStatements) {
  // EXCLUDE.DIR and the plain EXCLUDE are backup statements; the server's
  // EXCLUDE.ARCHIVE decides the .doc files, also inside tmp. Directories
  // are bound to the archive directory class: the one keeping archives
  // longest.
  const std::string excluded =
      "C:\\data\\report.doc\t1,234\t.doc\tExcluded\tc:\\data\\...\\*.doc\tServer\tDEFAULT\n";
  const std::string included =
      "C:\\data\\sub\t0\tDirectory\tIncluded\t-\t-\tDIRMC\n"
      "C:\\data\\tmp\t0\tDirectory\tIncluded\t-\t-\tDIRMC\n"
      "C:\\data\\a.b.c\t1,234,567\t.c\tIncluded\t-\t-\tDEFAULT\n"
      "C:\\data\\old.bak\t0\t.bak\tIncluded\t-\t-\tDEFAULT\n"
      "C:\\data\\README\t5\t-\tIncluded\t-\t-\tDEFAULT\n";
  const std::string below =
      "C:\\data\\sub\\x.doc\t10\t.doc\tExcluded\tc:\\data\\...\\*.doc\tServer\tDEFAULT\n"
      "C:\\data\\tmp\\inside.doc\t7\t.doc\tExcluded\tc:\\data\\...\\*.doc\tServer\tDEFAULT\n";
  prevRequest r = request(PREV_OP_ARCHIVE);
  EXPECT_EQ(run(r), kHeader + included + excluded + below);
  r.which = PREV_LIST_INCLUDED;
  EXPECT_EQ(run(r), kHeader + included);
}

TEST_F(PreviewScanTest, AnExcludedStartDirectoryIsOneLineOfItsOwn) {
  prevRequest r = request(PREV_OP_BACKUP, PREV_LIST_EXCLUDED);
  r.dir = u"c:\\data\\tmp";
  EXPECT_EQ(run(r), std::string(kHeader) +
                        "c:\\data\\tmp\t0\tDirectory\tExcluded\tc:\\data\\tmp\tC:\\qel\\qel.opt\tDIRMC\n");
  r.which = PREV_LIST_INCLUDED;
  EXPECT_EQ(run(r), kHeader);
}

TEST_F(PreviewScanTest, TheNameFilterPicksTheEntriesOfItsScan) {
  // Two scans: the filter picks the files, every subdirectory is walked.
  prevRequest r = request();
  r.nameFilter = u"*.do?";
  EXPECT_EQ(run(r), std::string(kHeader) +
                        "C:\\data\\sub\t0\tDirectory\tIncluded\t-\t-\tDIRMC\n"
                        "C:\\data\\tmp\t0\tDirectory\tExcluded\tc:\\data\\tmp\tC:\\qel\\qel.opt\tDIRMC\n"
                        "C:\\data\\report.doc\t1,234\t.doc\tIncluded\tc:\\data\\...\\*.doc\tC:\\qel\\qel.opt\tMCDOC\n"
                        "C:\\data\\sub\\x.doc\t10\t.doc\tIncluded\tc:\\data\\...\\*.doc\tC:\\qel\\qel.opt\tMCDOC\n");
  // One scan without subdirectories: the filter picks both lists.
  r.subdirs = 0;
  EXPECT_EQ(run(r), std::string(kHeader) +
                        "C:\\data\\report.doc\t1,234\t.doc\tIncluded\tc:\\data\\...\\*.doc\tC:\\qel\\qel.opt\tMCDOC\n");
  // The temporary directory's file system compares names by case: so
  // does the filter.
  r.nameFilter = u"*.DO?";
  EXPECT_EQ(run(r), kHeader);
}

TEST_F(PreviewScanTest, WhatCannotBeRead) {
  const std::string data = disk_.path() + "/data";
  const std::string firstLevel = std::string(kBackupTree).substr(
      0, std::string(kBackupTree).find("C:\\data\\sub\\x.doc"));
  struct Case {
    const char* what;
    uint32_t fault;     // of opening the directory
    std::string path;   // the directory that fails
    int rc;             // of the walk
    std::string lines;  // written before it ended
  } const cases[] = {
      {"access denied", host::kErrAccessDenied, data, RC_ACCESS_DENIED, ""},
      {"no directory", host::kErrDirectory, data, RC_ACCESS_DENIED, ""},
      {"device error", host::kErrIoDevice, data, 164, ""},
      {"gone since its case was found", host::kErrPathNotFound, data, 0, ""},
      {"an unreadable subdirectory ends the walk", host::kErrAccessDenied, data + "/sub",
       RC_ACCESS_DENIED, firstLevel},
  };
  for (const Case& c : cases) {
    qeltest::FaultyFileSystem fs;
    fs.failFrom(qeltest::FsOp::kOpenDir, 1, c.fault, c.path);
    int rc = -1;
    EXPECT_EQ(run(request(), nullptr, &rc), kHeader + c.lines) << c.what;
    EXPECT_EQ(rc, c.rc) << c.what;
  }
  // An entry that cannot be looked at is passed over (the scan names it
  // in the error log); the rest of its directory is listed.
  {
    qeltest::FaultyFileSystem fs;
    fs.failFrom(qeltest::FsOp::kStat, 1, host::kErrPathNotFound, data + "/README");
    std::string withoutReadme = kBackupTree;
    withoutReadme.erase(withoutReadme.find("C:\\data\\README"),
                        std::strlen("C:\\data\\README\t5\t-\tIncluded\t-\t-\tDEFAULT\n"));
    EXPECT_EQ(run(request()), kHeader + withoutReadme);
  }
  // A directory that is not there ends the walk quietly; a name that is
  // neither on a drive nor on a share is refused.
  int rc = -1;
  prevRequest r = request();
  r.dir = u"c:\\gone";
  EXPECT_EQ(run(r, nullptr, &rc), kHeader);
  EXPECT_EQ(rc, 0);
  r.dir = u"data";
  EXPECT_EQ(run(r, nullptr, &rc), kHeader);
  EXPECT_EQ(rc, RC_INVALID_PARM);
}

}  // namespace

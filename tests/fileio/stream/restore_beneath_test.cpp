// A restore never follows a symbolic link below the file space's root: not
// one found on the way, not one that another process swaps in while the
// object is being restored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/ops/dir_path.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_type_cache.h"
#include "fileio/stream/hl_open.h"
#include "fileio/stream/sdb_objects.h"
#include "host/file_system.h"
#include "host/win_error.h"
#include "support/faulty_file_system.h"
#include "support/beneath_resolutions.h"
#include "support/temp_dir.h"
#include "fileio/drive_fixture.h"

namespace {

using qeltest::FaultyFileSystem;
using qeltest::FsOp;

// Every case runs through openat2 where the kernel takes it and through
// the walk of one name at a time.
class RestoreBeneathTest : public qeltest::DriveQTest,
                           public ::testing::WithParamInterface<host::BeneathResolution> {
 protected:
  void SetUp() override {
    DriveQTest::SetUp();
    host::setFileSystem(&fs_);
    ASSERT_EQ(FioSetFsType(Spec(u"", u"\\"), 27, 0x8), 0);
    ASSERT_EQ(fs_.mkdir(Outside(""), 0755), 0u);
    outside_.write("o/victim", "orig");
    ASSERT_EQ(fs_.mkdir(Path("d"), 0755), 0u);
  }
  void TearDown() override {
    host::setFileSystem(nullptr);
    DriveQTest::TearDown();
  }
  std::string Outside(const std::string& rel) { return outside_.path() + "/o" + (rel.empty() ? "" : "/" + rel); }
  // Restores "data" into Q:<hl><ll> as the data stream's restore does:
  // parents first, then the open-object record and the file's data.
  // beforeData runs between the record's open and the data's.
  int Restore(const std::u16string& hl, const std::u16string& ll, uint16_t type,
              const std::function<void()>& beforeData = nullptr) {
    fileSpec* spec = Spec(hl, ll);
    sdbMakeParentPath(spec);
    Attrib a{};
    fioInitAttrib(nullptr, &a);
    a.fs = 27;
    a.fileSize = 4;
    hlObject* hl_ = nullptr;
    int rc = HlOpen(spec, &a, type, nullptr, nullptr, &hl_);
    if (rc != 0) return rc;
    if (beforeData) beforeData();
    fileStream* s = nullptr;
    rc = FileOpen(spec, &a, type, nullptr, &s, hl_);
    if (s != nullptr) {
      uint32_t n = 0;
      rc = FileWrite(s, "new!", 4, &n);
      int closed = FileClose(s);
      if (rc == 0) rc = closed;
    }
    int closed = HlClose(hl_);
    return rc != 0 ? rc : closed;
  }
  // The directory outside holds its one file, unchanged.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(outside_.read("o/victim"), "orig");
    std::unique_ptr<host::DirReader> r;
    ASSERT_EQ(fs_.openDir(Outside(""), &r), 0u);
    std::set<std::string> names;
    for (std::string n; r->next(&n) == 0;) names.insert(n);
    EXPECT_EQ(names, std::set<std::string>{"victim"});
    struct stat st;
    EXPECT_EQ(fs_.lstat(dir_.path() + "/../escape", &st), host::kErrFileNotFound);
  }
  bool IsRegular(const std::string& rel) {
    struct stat st;
    return fs_.lstat(Path(rel), &st) == 0 && S_ISREG(st.st_mode);
  }
  // Moves Q:\<name> aside and puts a link to the directory outside in its
  // place (another process, in the middle of the restore).
  void SwapForLink(const std::string& name) {
    ASSERT_EQ(fs_.rename(Path(name), Path(name + ".moved"), false), 0u);
    ASSERT_EQ(fs_.symlink(Outside(""), Path(name)), 0u);
  }

  host::LinuxFileSystem fs_{GetParam()};
  qeltest::TempDir outside_;
};

TEST_P(RestoreBeneathTest, LinksBelowTheRootAreNeverFollowed) {
  ASSERT_EQ(fs_.symlink(Outside(""), Path("ln")), 0u);
  ASSERT_EQ(fs_.symlink(Outside(""), Path("d/ln")), 0u);
  ASSERT_EQ(fs_.symlink(Outside("victim"), Path("d/last")), 0u);
  ASSERT_EQ(fs_.symlink(Outside("none"), Path("d/dangling")), 0u);
  ASSERT_EQ(fs_.symlink(Outside("gone"), Path("gone")), 0u);
  struct Case {
    const char* what;
    std::u16string hl, ll;
    uint16_t type;
    int rc;
    const char* regular;  // what the restore made (in the link's place)
  } cases[] = {
      {"link as the parent", u"\\ln", u"\\victim", FIO_OPEN_RESTORE_REPLACE, RC_ACCESS_DENIED, nullptr},
      {"link as the parent, new", u"\\ln", u"\\victim2", FIO_OPEN_RESTORE_NEW, RC_ACCESS_DENIED, nullptr},
      {"link deeper on the way", u"\\d\\ln", u"\\victim", FIO_OPEN_RESTORE_REPLACE, RC_ACCESS_DENIED, nullptr},
      {"link below a missing parent", u"\\d\\ln\\sub", u"\\f", FIO_OPEN_RESTORE_REPLACE, RC_FILE_NOT_FOUND, nullptr},
      {"dangling link as the parent", u"\\gone", u"\\f", FIO_OPEN_RESTORE_REPLACE, RC_ACCESS_DENIED, nullptr},
      {"link as the object, new", u"\\d", u"\\last", FIO_OPEN_RESTORE_NEW, RC_FILE_EXISTS, nullptr},
      {"dangling link as the object, new", u"\\d", u"\\dangling", FIO_OPEN_RESTORE_NEW, RC_FILE_EXISTS, nullptr},
      {"link as the object, replaced", u"\\d", u"\\last", FIO_OPEN_RESTORE_REPLACE, 0, "d/last"},
      {"dangling link as the object, replaced", u"\\d", u"\\dangling", FIO_OPEN_RESTORE_REPLACE, 0, "d/dangling"},
      // ".." is resolved within the drive's names: it stops at the root.
      {"a name climbing out", u"\\d", u"\\..\\..\\escape", FIO_OPEN_RESTORE_REPLACE, 0, "escape"},
      {"a name climbing out, new", u"\\d\\..\\..", u"\\escape2", FIO_OPEN_RESTORE_NEW, 0, "escape2"},
      {"a name climbing through a link", u"\\ln\\..\\..", u"\\escape3", FIO_OPEN_RESTORE_NEW, 0, "escape3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Restore(c.hl, c.ll, c.type), c.rc);
    ExpectOutsideUntouched();
    if (c.regular != nullptr) {
      EXPECT_TRUE(IsRegular(c.regular));
      EXPECT_EQ(dir_.read(c.regular), "new!");
    }
  }
  // The root itself may be reached through a link; missing parents are made.
  ASSERT_EQ(fs_.symlink(Path("d"), Path("rootlink")), 0u);
  table_.setDrive(u'R', Path("rootlink"));
  fileSpec* spec = fmNewFileSpec(u"R:", u"\\made\\here", u"\\f");
  specs_.push_back(spec);
  ASSERT_EQ(FioSetFsType(spec, 27, 0x8), 0);
  EXPECT_EQ(sdbMakeParentPath(spec), 0);
  Attrib a{};
  fioInitAttrib(nullptr, &a);
  a.fs = 27;
  hlObject* hl = nullptr;
  ASSERT_EQ(HlOpen(spec, &a, FIO_OPEN_RESTORE_REPLACE, nullptr, nullptr, &hl), 0);
  EXPECT_EQ(HlClose(hl), 0);
  EXPECT_TRUE(IsRegular("d/made/here/f"));
}

// A directory swapped for a link after the record's open (where the
// restore once looked for links) writes nothing outside: the directory is
// refused when it is opened again, and one already open stays the
// directory it was.
TEST_P(RestoreBeneathTest, ALinkSwappedInMeanwhileIsNotFollowed) {
  struct Case {
    const char* what;
    FsOp op;  // the call before which the swap happens
    int rc;
    const char* madeIn;  // where the data went
  } cases[] = {
      {"before the data's directory is opened", FsOp::kBeneath, RC_ACCESS_DENIED, nullptr},
      {"before the data's file is opened", FsOp::kOpen, RC_ACCESS_DENIED, "d.moved/f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs_.removeTree(Path("d"), nullptr);
    fs_.removeTree(Path("d.moved"), nullptr);
    ASSERT_EQ(fs_.mkdir(Path("d"), 0755), 0u);
    int rc;
    {
      FaultyFileSystem faulty;
      rc = Restore(u"\\d", u"\\f", FIO_OPEN_RESTORE_REPLACE, [&] {
        faulty.beforeCall(c.op, 1, [&] { SwapForLink("d"); });
      });
    }
    EXPECT_EQ(rc, c.rc);
    ExpectOutsideUntouched();
    if (c.madeIn != nullptr) {
      EXPECT_EQ(dir_.read(c.madeIn), "new!");
    }
  }
  // Parents being made: the one made before the swap is where the next goes.
  {
    FaultyFileSystem faulty;
    faulty.beforeCall(FsOp::kMkdir, 2, [&] { SwapForLink("a"); });
    qsChar err[FIO_MKDIR_PATH_MAX + 1];
    EXPECT_EQ(fioMkDirPath(Spec(u"\\a\\b", u"\\c"), err), 0);
  }
  ExpectOutsideUntouched();
  struct stat st;
  EXPECT_EQ(fs_.lstat(Path("a.moved/b/c"), &st), 0u);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Resolutions, RestoreBeneathTest, qeltest::kBeneathResolutions,
                         qeltest::beneathResolutionName);

}  // namespace

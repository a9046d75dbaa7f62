// The single-object operations when the file system fails under them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "common/util/mem_pool.h"
#include "fileio/names/file_spec.h"
#include "fileio/ops/fio_ops.h"
#include "host/file_system.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "support/faulty_file_system.h"
#include "fileio/drive_fixture.h"

namespace {

using qeltest::FaultyFileSystem;
using qeltest::FsOp;

class FioOpsFaultTest : public qeltest::DriveQTest {
 protected:
  using DriveQTest::Spec;
  // The name goes directly below the drive's root. The using-declaration above is needed because
  // this overload would otherwise hide the fixture's own Spec.
  fileSpec* Spec(const std::u16string& ll) { return Spec(u"", ll); }
  bool Exists(const std::string& rel) {
    struct stat st;
    return host::fileSystem().lstat(dir_.path() + "/" + rel, &st) == 0;
  }
};

// One operation is broken per row, and the object it was aimed at must survive. The delete rows
// fail at the removal, the attribute reset and the look-up in turn, so a failure at any of these
// steps must leave the file.
TEST_F(FioOpsFaultTest, FailuresAreReportedAndChangeNothing) {
  ASSERT_EQ(host::replaceFileContents(dir_.path() + "/victim", "x"), 0u);
  ASSERT_EQ(host::fileSystem().mkdir(dir_.path() + "/emptydir", 0755), 0u);
  struct Case {
    const char* name;
    FsOp op;
    uint32_t rc;
    // Held as a function so that the operation runs inside the faulty scope and not while the
    // table is being built.
    std::function<int()> call;
    const char* stays;  // the object still there afterwards
  };
  const std::vector<Case> cases = {
      {"delete: the removal fails", FsOp::kRemove, host::kErrAccessDenied,
       [&] { return fioDelete(Spec(u"\\victim")); }, "victim"},
      {"delete: the attribute reset fails", FsOp::kXattr, host::kErrIoDevice,
       [&] { return fioDelete(Spec(u"\\victim")); }, "victim"},
      {"delete: the look-up fails", FsOp::kStat, host::kErrIoDevice,
       [&] { return fioDelete(Spec(u"\\victim")); }, "victim"},
      {"remove directory fails", FsOp::kRemove, host::kErrIoDevice,
       [&] { return fioDirDelete(Spec(u"\\emptydir")); }, "emptydir"},
      {"make directory fails", FsOp::kMkdir, host::kErrDiskFull,
       [&] { return fioMakeDirectory(u"Q:\\newdir", 0); }, nullptr},
      {"make secure directory fails", FsOp::kMkdir, host::kErrDiskFull,
       [&] { return fioMakeDirectory(u"Q:\\newdir", 1); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int rc;
    {
      // The block ends before the checks, so a row that breaks look-ups does not break the Exists
      // calls that judge it.
      FaultyFileSystem fs;
      fs.failFrom(c.op, 1, c.rc);
      rc = c.call();
    }
    // A non-zero answer is enough here; the exact code is left open.
    EXPECT_NE(rc, 0);
    if (c.stays != nullptr) {
      EXPECT_TRUE(Exists(c.stays));
    }
    // Holds for the delete rows too, since they never create this name.
    EXPECT_FALSE(Exists("newdir"));
  }
}

// failCall breaks a single call, where failFrom keeps failing. Its count starts afresh each time
// it is set, so 1 means the next look-up even after earlier ones.
TEST_F(FioOpsFaultTest, ExistenceUnderAFailingLookUp) {
  ASSERT_EQ(host::replaceFileContents(dir_.path() + "/here", "x"), 0u);
  FaultyFileSystem fs;
  // A refused look-up still means the object is there; another failure
  // does not, and keeps its error.
  fs.failCall(FsOp::kStat, 1, host::kErrAccessDenied);
  uint32_t err = 0;
  EXPECT_TRUE(fioFileExists(u"Q:\\here", &err));
  EXPECT_EQ(err, host::kErrAccessDenied);
  fs.failCall(FsOp::kStat, 1, host::kErrIoDevice);
  EXPECT_FALSE(fioFileExists(u"Q:\\here", &err));
  EXPECT_EQ(err, host::kErrIoDevice);
  // No fault is left, so the look-up succeeds and err, still holding the I/O error from the call
  // before, must be set back to 0.
  EXPECT_TRUE(fioFileExists(u"Q:\\here", &err));
  EXPECT_EQ(err, 0u);
}

}  // namespace

// psFileRenameEx and TakeOwnership on drive Q:, their faults injected.
#include "fileio/ops/file_rename.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/system_facts.h"
#include "host/win_error.h"
#include "fileio/drive_fixture.h"
#include "support/faulty_file_system.h"

namespace {

using qeltest::FaultyFileSystem;
using qeltest::FsOp;

// Both helpers use lstat through the host layer, so a link would be reported as itself and not as
// its target.
class FileRename : public qeltest::DriveQTest {
 protected:
  // The struct starts zeroed, so a failed look-up records a test failure and still returns defined
  // values. EXPECT is used because gtest's ASSERT macros cannot return from a function with a
  // result.
  struct stat Stat(const std::string& rel) {
    struct stat st {};
    EXPECT_EQ(host::fileSystem().lstat(Path(rel), &st), 0u) << rel;
    return st;
  }
  bool exists(const std::string& rel) {
    struct stat st {};
    return host::fileSystem().lstat(Path(rel), &st) == 0;
  }
};

TEST_F(FileRename, RenamesWithAndWithoutRemovingTheTarget) {
  struct Case {
    const char* what;
    bool targetExists;
    int removeTarget;
    int rc;
    const char* targetAfter;
  } cases[] = {
      {"a free name", false, 0, 0, "source"},
      {"a missing target to remove is no error", false, 1, 0, "source"},
      {"the target removed first", true, 1, 0, "source"},
      {"a taken target without removal", true, 0, 164, "old"},
  };
  // The source must be gone exactly when the rename gave 0: in the last row 164 comes back, "t"
  // still reads "old" and "s" is still there. Both names are removed afterwards, so the next row
  // starts clean.
  for (const Case& c : cases) {
    dir_.write("s", "source");
    if (c.targetExists) dir_.write("t", "old");
    EXPECT_EQ(psFileRenameEx(u"Q:\\s", u"Q:\\t", c.removeTarget), c.rc) << c.what;
    EXPECT_EQ(dir_.read("t"), c.targetAfter) << c.what;
    EXPECT_EQ(exists("s"), c.rc != 0) << c.what;
    host::fileSystem().remove(Path("s"));
    host::fileSystem().remove(Path("t"));
  }
  EXPECT_EQ(psFileRenameEx(u"Q:\\missing", u"Q:\\t", 0), 164);
}

// Mode 0640 and the marked attribute are set beforehand so that a grant or a change of owner made
// on the way to a retry would show in the comparison.
TEST_F(FileRename, ARefusedRenameGrantsNothingAndTakesNoOwnership) {
  dir_.write("s", "source");
  ASSERT_EQ(host::fileSystem().chmod(Path("s"), 0640), 0u);
  ASSERT_EQ(host::fileSystem().setXattr(Path("s"), "user.qel.sd", "kept as it was"), 0u);
  const struct stat before = Stat("s");
  {
    // The inner block limits the injected faults to the two renames; the comparisons below run
    // without them.
    FaultyFileSystem faulty;
    faulty.failFrom(FsOp::kRename, 1, host::kErrAccessDenied);
    EXPECT_EQ(psFileRenameEx(u"Q:\\s", u"Q:\\t", 0), RC_ACCESS_DENIED);
    // A target that cannot be removed gives the removal's code, and the
    // source stays.
    dir_.write("t", "old");
    faulty.failFrom(FsOp::kRemove, 1, host::kErrAccessDenied);
    EXPECT_EQ(psFileRenameEx(u"Q:\\s", u"Q:\\t", 1), RC_ACCESS_DENIED);
  }
  const struct stat after = Stat("s");
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  std::string sd;
  ASSERT_EQ(host::fileSystem().getXattr(Path("s"), "user.qel.sd", &sd), 0u);
  EXPECT_EQ(sd, "kept as it was");
  EXPECT_EQ(dir_.read("t"), "old");
}

// Here 1 means success and 0 failure, the reverse of psFileRenameEx. Without the restore privilege
// the answer is 0 and the rest cannot be tested.
TEST_F(FileRename, TakeOwnershipMakesTheSuperuserTheOwner) {
  dir_.write("o", "x");
  if (!host::privilegeHeld(host::Privilege::kRestore)) {
    EXPECT_EQ(TakeOwnership(u"Q:\\o"), 0);
    return;
  }
  EXPECT_EQ(TakeOwnership(u"Q:\\o"), 1);
  EXPECT_EQ(Stat("o").st_uid, 0u);
  {
    // The file already belongs to user 0 here, yet a refused change still gives 0, so holding the
    // privilege does not decide the result alone.
    FaultyFileSystem faulty;
    faulty.failFrom(FsOp::kChange, 1, host::kErrAccessDenied);
    EXPECT_EQ(TakeOwnership(u"Q:\\o"), 0);
  }
  EXPECT_EQ(TakeOwnership(u"Q:\\missing"), 0);
  EXPECT_EQ(TakeOwnership(nullptr), 0);
}

}  // namespace

#include "host/beneath_dir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>

#include "host/file_system.h"
#include "host/win_error.h"
#include "support/beneath_resolutions.h"
#include "support/temp_dir.h"

namespace {

constexpr uint32_t kLink = host::kErrCantResolveFilename;

// Every case runs through openat2 where the kernel takes it and through
// the walk of one name at a time: both must give the same answers.
class BeneathTest : public ::testing::TestWithParam<host::BeneathResolution> {
 protected:
  void SetUp() override {
    host::setFileSystem(&fs_);
    ASSERT_EQ(0u, fs_.mkdir(path("d"), 0755));
    ASSERT_EQ(0u, fs_.mkdir(path("d/e"), 0755));
    ASSERT_EQ(0u, fs_.mkdir(outside_.file("o"), 0755));
    ASSERT_EQ(0u, fs_.symlink(path("d"), path("l")));
    ASSERT_EQ(0u, fs_.symlink("e", path("d/le")));
    ASSERT_EQ(0u, fs_.symlink(outside_.file("o"), path("d/out")));
    ASSERT_EQ(0u, fs_.symlink(outside_.file("o/none"), path("d/dangling")));
    dir_.write("f", "x");
  }
  void TearDown() override { host::setFileSystem(nullptr); }
  std::string path(const std::string& name) { return dir_.path() + "/" + name; }
  // Nothing was made in the directory outside the tree.
  void ExpectOutsideUntouched() {
    std::unique_ptr<host::DirReader> r;
    ASSERT_EQ(0u, fs_.openDir(outside_.file("o"), &r));
    std::string name;
    EXPECT_EQ(host::kErrNoMoreFiles, r->next(&name)) << name;
  }

  host::LinuxFileSystem fs_{GetParam()};
  qeltest::TempDir dir_, outside_;
};

TEST_P(BeneathTest, LinksBelowTheRootAreRefusedAndTheRootMayBeOne) {
  const std::string root = dir_.path();
  struct {
    std::string root, relative;
    uint32_t rc;
    std::string shown;  // path() of the handle
  } cases[] = {
      {root, "d/e", 0, root + "/d/e"},
      {root + "/", "d//e/", 0, root + "/d//e/"},
      {root, "", 0, root},
      {root, ".", 0, root},
      {root + "/l", "e", 0, root + "/l/e"},  // the root may be reached through a link
      {root, "l/e", kLink, ""},
      {root, "l", kLink, ""},
      {root, "d/le", kLink, ""},
      {root, "d/out", kLink, ""},
      {root, "d/dangling", kLink, ""},
      {root, "d/..", 0, root + "/d/.."},
      {root, "d/e/../../d", 0, root + "/d/e/../../d"},
      {root, "d/../..", kLink, ""},  // climbs above the root
      {root, "..", kLink, ""},
      {root, "l/..", kLink, ""},      // the link is met before the climb
      {root, "/etc", kLink, ""},      // an absolute path is no path below the root
      {root, "f/x", host::kErrDirectory, ""},
      {root, "f", host::kErrDirectory, ""},
      {root, "missing/x", host::kErrPathNotFound, ""},
      {root + "/missing", "x", host::kErrPathNotFound, ""},
      {root + "/f", "", host::kErrPathNotFound, ""},
      {"/", (root + "/l/e").substr(1), kLink, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + " | " + c.relative);
    std::unique_ptr<host::BeneathDir> d;
    EXPECT_EQ(c.rc, fs_.openBeneath(c.root, c.relative, &d));
    EXPECT_EQ(c.rc == 0, d != nullptr);
    if (d != nullptr) {
      EXPECT_EQ(c.shown, d->path());
    }
  }
  // Subdirectories opened from a handle follow the same rules.
  std::unique_ptr<host::BeneathDir> d, sub;
  ASSERT_EQ(0u, fs_.openBeneath(root, "d", &d));
  EXPECT_EQ(0u, d->openSubdir("e", &sub));
  EXPECT_EQ(root + "/d/e", sub->path());
  EXPECT_EQ(kLink, d->openSubdir("le", &sub));
  EXPECT_EQ(kLink, d->openSubdir("out", &sub));
  EXPECT_EQ(host::kErrInvalidName, d->openSubdir("..", &sub));
  EXPECT_EQ(host::kErrInvalidName, d->openSubdir("e/x", &sub));
  EXPECT_EQ(host::kErrPathNotFound, d->openSubdir("none", &sub));
  EXPECT_EQ(nullptr, sub);
}

// Entry calls change the entry itself: a link at the name is neither
// written through nor given its target's mode or attributes.
TEST_P(BeneathTest, EntryCallsNeverGoThroughALink) {
  std::unique_ptr<host::BeneathDir> d;
  ASSERT_EQ(0u, fs_.openBeneath(dir_.path(), "d", &d));
  const uint32_t write = host::kOpenWrite | host::kOpenCreate;
  for (const char* link : {"out", "dangling"}) {
    SCOPED_TRACE(link);
    std::unique_ptr<host::File> f;
    EXPECT_EQ(kLink, d->openEntry(link, write | host::kOpenTruncate, 0600, &f));
    EXPECT_EQ(host::kErrAlreadyExists, d->openEntry(link, write | host::kOpenExclusive, 0600, &f));
    EXPECT_EQ(nullptr, f);
    EXPECT_EQ(host::kErrNotSupported, d->chmodEntry(link, 0777));
    EXPECT_EQ(host::kErrAccessDenied, d->setEntryXattr(link, "user.qel.test", "v"));
    host::EntryPin pin;
    EXPECT_EQ(host::kErrAccessDenied, d->pinEntry(link, &pin));
    EXPECT_EQ(0u, d->setEntryTimes(link, 1000000000, 2000000000));  // the link's own
    EXPECT_EQ(0u, d->chownEntry(link, -1, -1));
    struct stat st;
    ASSERT_EQ(0u, d->statEntry(link, &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(2, st.st_mtim.tv_sec);
  }
  ExpectOutsideUntouched();
  struct stat o;
  ASSERT_EQ(0u, fs_.stat(outside_.file("o"), &o));
  EXPECT_EQ(0755u, o.st_mode & 07777);

  // The plain calls on plain objects.
  std::unique_ptr<host::File> f;
  ASSERT_EQ(0u, d->openEntry("new", write | host::kOpenExclusive, 0600, &f));
  ASSERT_EQ(0u, f->writeAll("data"));
  ASSERT_EQ(0u, f->close());
  EXPECT_EQ(0u, d->chmodEntry("new", 0640));
  EXPECT_EQ(0u, d->setEntryXattr("new", "user.qel.test", "v"));
  std::string v;
  EXPECT_EQ(0u, d->getEntryXattr("new", "user.qel.test", &v));
  EXPECT_EQ("v", v);
  EXPECT_EQ(0u, d->makeDir("sub", 0700));
  EXPECT_EQ(host::kErrAlreadyExists, d->makeDir("new", 0700));
  EXPECT_EQ(0u, d->symlinkEntry("new", "ln"));
  EXPECT_EQ(0u, d->readEntryLink("ln", &v));
  EXPECT_EQ("new", v);
  EXPECT_EQ(host::kErrAlreadyExists, d->renameEntry("ln", "new", false));
  EXPECT_EQ(0u, d->renameEntry("ln", "new", true));  // the link takes the file's place
  EXPECT_EQ(0u, d->removeEntry("new"));
  EXPECT_EQ(0u, d->removeDirEntry("sub"));
  EXPECT_EQ(host::kErrAccessDenied, d->removeEntry("e"));
  struct stat st;
  ASSERT_EQ(0u, d->statEntry(".", &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(host::kErrInvalidName, d->statEntry("", &st));
  EXPECT_EQ(host::kErrInvalidName, d->statEntry("e/../../f", &st));
}

// A directory swapped for a link after the handle was opened is not
// followed: the handle stays on the directory it opened.
TEST_P(BeneathTest, ASwapAfterTheOpenIsNotFollowed) {
  std::unique_ptr<host::BeneathDir> d;
  ASSERT_EQ(0u, fs_.openBeneath(dir_.path(), "d/e", &d));
  ASSERT_EQ(0u, fs_.rename(path("d/e"), path("d/moved"), false));
  ASSERT_EQ(0u, fs_.symlink(outside_.file("o"), path("d/e")));
  std::unique_ptr<host::File> f;
  ASSERT_EQ(0u, d->openEntry("x", host::kOpenWrite | host::kOpenCreate, 0600, &f));
  ASSERT_EQ(0u, f->close());
  ExpectOutsideUntouched();
  struct stat st;
  EXPECT_EQ(0u, fs_.lstat(path("d/moved/x"), &st));
  // Opened again, the swapped name is refused.
  EXPECT_EQ(kLink, fs_.openBeneath(dir_.path(), "d/e", &d));
}

// Where a seccomp filter refuses openat2 (as container runtimes do with
// ENOSYS or EPERM), the real file system walks instead, with the same
// answers. The filter goes on in a child process: it cannot be taken off.
TEST(BeneathFallback, OpenatTwoRefusedBySeccompFallsBackToTheWalk) {
  qeltest::TempDir dir;
  host::LinuxFileSystem fs;
  ASSERT_EQ(0u, fs.mkdir(dir.file("d"), 0755));
  ASSERT_EQ(0u, fs.mkdir(dir.file("d/e"), 0755));
  ASSERT_EQ(0u, fs.symlink(dir.file("d"), dir.file("l")));
  dir.write("f", "x");
  struct {
    const char* relative;
    uint32_t rc;
  } cases[] = {
      {"d/e", 0}, {"l/e", kLink}, {"d/../..", kLink}, {"f/x", host::kErrDirectory},
      {"none", host::kErrPathNotFound},
  };
  for (int refusal : {ENOSYS, EPERM}) {
    SCOPED_TRACE(refusal);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sock_filter filter[] = {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(refusal) & SECCOMP_RET_DATA)),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      };
      sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
          prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        _exit(100);
      }
      if (syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) != -1 || errno != refusal) _exit(101);
      int failed = 0;
      for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        std::unique_ptr<host::BeneathDir> d;
        if (fs.openBeneath(dir.path(), cases[i].relative, &d) != cases[i].rc) failed = 1 + static_cast<int>(i);
      }
      _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "100/101: the filter did not take; n: case n-1 differed";
  }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, BeneathTest, qeltest::kBeneathResolutions,
                         qeltest::beneathResolutionName);

}  // namespace

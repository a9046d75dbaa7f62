// Files saved by subfile backup, restored with the restore driver as a
// user runs it against the qelserver program: a large file backed up
// whole, edited a little and backed up again as a delta against the first
// version (SUBFILEBACKUP YES, the server leaving subfile backup to the
// client), comes back whole through the restore list and without query,
// elsewhere and in place, at each version: the edit from its base and
// delta, the first version at a point in time before the edit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_fixture.h"
#include "support/mount_namespace.h"
#include "support/tree_compare.h"

namespace {

using qeltest::blob;

class SubfileRestoreRun : public qeltest::DriverRun {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.file("cache"));
    options_ = "SUBFILEBACKUP YES\nSUBFILECACHEPATH " + root_.file("cache") + "\n";
    // The token of a base travels in the enhanced inserts (function 15).
    start("subfilebackup yes\nfunction 15 yes\n", " versions 3");
  }
  // The bytes a backup sent, as its totals tell them (-1: not told).
  static long bytesSent(const std::string& out) {
    const size_t at = out.find("Bytes sent:");
    return at == std::string::npos ? -1 : std::strtol(out.c_str() + at + 11, nullptr, 10);
  }
  // The current time on the server's clock in the driver's --pit form.
  static std::string now() {
    char text[32];
    const time_t t = ::time(nullptr);
    struct tm tm {};
    gmtime_r(&t, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
  }
};

// The two versions of the file, the second sent as a small delta, come
// back byte for byte, each told restored once: the active one (with its
// times and modes: the tree comparer) and, at a point in time between the
// backups, the first.
TEST_F(SubfileRestoreRun, AFileSavedAsADeltaComesBackWholeAtEachVersion) {
  const std::string first = blob(400000, 21);
  root_.write("tree/big.bin", first);
  root_.write("tree/note.txt", "a note");
  qeltest::ShellRun r = backup();
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  ASSERT_GT(bytesSent(r.out), 400000) << r.out;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string between = now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  std::string edited = first;
  for (size_t at : {size_t(100), size_t(200000), size_t(399000)}) edited.replace(at, 12, "a small edit");
  root_.write("tree/big.bin", edited);
  r = backup();
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  ASSERT_LT(bytesSent(r.out), 20000) << "the edit goes as a delta\n" << r.out;

  struct Case {
    const char* what;
    std::string args;
    const std::string* want;
  } cases[] = {
      {"elsewhere", "", &edited},
      {"elsewhere without query", "--noquery", &edited},
      {"elsewhere with inactive versions", "--inactive", &edited},
      {"the first version at a point in time", "--pit '" + between + "'", &first},
      {"the first version at a point in time without query", "--noquery --pit '" + between + "'", &first},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = "out" + std::to_string(++n);
    std::filesystem::create_directories(root_.file(out));
    r = restore(c.args + " --dest " + q(root_.file(out)) + " " + q(root_.file("tree")));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(read(out + "/big.bin") == *c.want) << r.out;
    EXPECT_EQ(count(r.out, "Restored " + root_.file(out + "/big.bin") + "\n"), 1u) << r.out;
    if (c.want == &edited) {
      EXPECT_EQ(std::vector<std::string>{}, qeltest::compareTrees(root_.file("tree"), root_.file(out)));
    }
  }
  for (const char* args : {"--replace yes", "--noquery --replace yes"}) {
    SCOPED_TRACE(std::string("in place: ") + args);
    root_.write("tree/big.bin", "changed since");
    r = restore(std::string(args) + " " + q(root_.file("tree")));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(read("tree/big.bin") == edited) << r.out;
    EXPECT_EQ(count(r.out, "Restored " + root_.file("tree/big.bin") + "\n"), 1u) << r.out;
  }
}

// A file saved as a delta and restored by its own name comes back whole
// with its base, elsewhere and in place, with and without query, and at a
// point in time before the edit as the first version.
TEST_F(SubfileRestoreRun, ADeltaRestoredByItsNameComesBackWhole) {
  const std::string first = blob(300000, 9);
  root_.write("tree/big.bin", first);
  root_.write("tree/other.bin", "left alone");
  ASSERT_EQ(backup().exitStatus, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string between = now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  std::string edited = first;
  edited.replace(1000, 10, "named edit");
  root_.write("tree/big.bin", edited);
  qeltest::ShellRun r = backup();
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  ASSERT_LT(bytesSent(r.out), 20000) << r.out;
  struct Case {
    const char* what;
    std::string args;
    const std::string* want;
  } cases[] = {
      {"elsewhere", "", &edited},
      {"elsewhere without query", "--noquery", &edited},
      {"the first version at a point in time", "--pit '" + between + "'", &first},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = "named" + std::to_string(++n);
    std::filesystem::create_directories(root_.file(out));
    r = restore(c.args + " --dest " + q(root_.file(out)) + " " + q(root_.file("tree/big.bin")));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(read(out + "/big.bin") == *c.want) << r.out;
    EXPECT_EQ(count(r.out, "Restored " + root_.file(out + "/big.bin") + "\n"), 1u) << r.out;
    EXPECT_FALSE(std::filesystem::exists(root_.file(out + "/other.bin")));
  }
  for (const char* args : {"--replace yes", "--noquery --replace yes"}) {
    SCOPED_TRACE(std::string("in place: ") + args);
    root_.write("tree/big.bin", "changed since");
    r = restore(std::string(args) + " " + q(root_.file("tree/big.bin")));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(read("tree/big.bin") == edited) << r.out;
  }
}

// A file saved as a delta on a file system mounted inside the backed-up
// tree (a memory file system in a mount namespace of the test, which the
// walk enters as a directory of the tree's file space) comes back whole
// there, in place and elsewhere onto a mount of its own, with and without
// query: the file is rebuilt on the file system of its final name (a
// rename does not cross from the file space's root to another), and no
// working directory is left on either.
TEST_F(SubfileRestoreRun, ADeltaOnAnotherMountThanItsFileSpaceComesBackWhole) {
  const std::string tree = root_.file("tree"), mnt = tree + "/Mounted", out = root_.file("out");
  std::filesystem::create_directories(mnt);
  std::filesystem::create_directories(out + "/Mounted");
  root_.write("tree/a.txt", "on the root's file system");
  const std::string first = blob(300000, 17);
  std::string edited = first;
  edited.replace(250000, 11, "across them");
  const char verdict = qeltest::inOwnMountNamespace([&] {
    for (const std::string& m : {mnt, out + "/Mounted"})
      if (qeltest::runShell("mount -t tmpfs none " + q(m) + " 2>&1 && echo mounted").out.find("mounted") ==
          std::string::npos)
        return 'k';
    std::string said;
    bool whole = true;
    auto put = [&](const std::string& path, const std::string& bytes) {
      std::ofstream(path, std::ios::binary) << bytes;
    };
    auto same = [&](const std::string& path, const std::string& want, const char* what) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      if (bytes.str() != want) {
        said += std::string("NOT WHOLE: ") + what + "\n";
        whole = false;
      }
    };
    put(mnt + "/big.bin", first);
    qeltest::ShellRun r = backup(q(tree));
    said += "first backup " + std::to_string(r.exitStatus) + "\n" + r.out;
    put(mnt + "/big.bin", edited);
    r = backup(q(tree));
    said += "delta backup " + std::to_string(r.exitStatus) + " bytes " + std::to_string(bytesSent(r.out)) + "\n";
    whole = whole && bytesSent(r.out) < 20000;
    const struct {
      const char* what;
      std::string args, file;
    } runs[] = {
        {"in place", "--replace yes " + q(tree), mnt + "/big.bin"},
        {"in place without query", "--noquery --replace yes " + q(tree), mnt + "/big.bin"},
        {"elsewhere", "--replace yes --dest " + q(out) + " " + q(tree), out + "/Mounted/big.bin"},
        {"elsewhere without query", "--noquery --replace yes --dest " + q(out) + " " + q(tree),
         out + "/Mounted/big.bin"},
    };
    for (const auto& run : runs) {
      put(run.file, "changed since");
      r = restore(run.args);
      said += std::string(run.what) + " " + std::to_string(r.exitStatus) + "\n" + r.out;
      whole = whole && r.exitStatus == 0;
      same(run.file, edited, run.what);
    }
    std::error_code none;
    for (const std::string& m : {mnt, out + "/Mounted"})
      if (std::filesystem::exists(m + "/~qlntemp", none)) {
        said += "a working directory is left on " + m + "\n";
        whole = false;
      }
    root_.write("mounted.out", said);
    return whole ? 'y' : 'n';
  });
  if (verdict == 'k') GTEST_SKIP() << "no tmpfs mount or mount namespace here";
  EXPECT_EQ(verdict, 'y') << read("mounted.out");
}

// The replace question is asked once for the file, not for each part:
// a skip keeps the file as it stands, a replace brings the edit.
TEST_F(SubfileRestoreRun, TheReplaceQuestionIsAskedOnceForTheFile) {
  const std::string first = blob(300000, 5);
  root_.write("tree/big.bin", first);
  ASSERT_EQ(backup().exitStatus, 0);
  std::string edited = first;
  edited.replace(150000, 4, "EDIT");
  root_.write("tree/big.bin", edited);
  qeltest::ShellRun r = backup();
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  ASSERT_LT(bytesSent(r.out), 20000) << r.out;
  for (const char* mode : {"", "--noquery "}) {
    SCOPED_TRACE(mode);
    root_.write("tree/big.bin", "kept");
    r = restore(mode + q(root_.file("tree")), "demo-password\\ns\\n");
    EXPECT_EQ(r.exitStatus, 4) << r.out;
    EXPECT_EQ(read("tree/big.bin"), "kept") << r.out;
    r = restore(mode + q(root_.file("tree")), "demo-password\\nr\\n");
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(read("tree/big.bin") == edited) << r.out;
  }
}

}  // namespace

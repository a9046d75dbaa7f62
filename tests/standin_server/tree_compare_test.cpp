// The tree comparer the end-to-end tests judge restores by: a tree and its
// exact copy (cp -a) agree, with odd names, links, holes, extended
// attributes and ACLs; each kind of change to the copy is told, at the
// name it concerns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/shell_command.h"
#include "support/temp_dir.h"
#include "support/tree_compare.h"

namespace {

using qeltest::compareTrees;

// Ends each difference with its own newline, so an empty list gives an empty string and the
// newline count equals the number of differences; the tests below compare on both.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// A POSIX ACL in its extended-attribute form: the owner rw-, user 4321 r--,
// the group r--, the mask r--, others ---.
std::string aclBytes(uint16_t userPerm) {
  std::string b;
  // Both helpers append the low byte first, since the ACL attribute is little-endian whatever the
  // host: 4321 (0x10E1) goes out as E1 10 00 00.
  auto u16 = [&](uint16_t v) { b += static_cast<char>(v & 0xFF), b += static_cast<char>(v >> 8); };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // The version word comes first, then 8 bytes an entry: 4 + 5 * 8 = 44 bytes in all.
  u32(2);
  const struct {
    uint16_t tag, perm;
    // Entries go in ascending tag order, as the kernel requires. Only the named user carries an
    // id; the others hold 0xFFFFFFFF, which means no id.
    uint32_t id;
  } entries[] = {{0x01, 6, 0xFFFFFFFF}, {0x02, userPerm, 4321}, {0x04, 4, 0xFFFFFFFF}, {0x10, 4, 0xFFFFFFFF},
                 {0x20, 0, 0xFFFFFFFF}};
  for (const auto& e : entries) {
    u16(e.tag);
    u16(e.perm);
    u32(e.id);
  }
  return b;
}

class TreeCompare : public ::testing::Test {
 protected:
  std::string a() const { return dir_.path() + "/a"; }
  std::string b() const { return dir_.path() + "/b"; }
  // Truncates an existing file in place, so its inode, mode and attributes stay and only the
  // contents, size and times change. A failed ASSERT here returns from this helper only, not from
  // the calling test.
  void put(const std::string& p, const std::string& data) const {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(static_cast<ssize_t>(data.size()), ::write(fd, data.data(), data.size()));
    ::close(fd);
  }
  // Every kind of entry the comparer looks at.
  void makeTree() {
    const std::string r = a();
    ASSERT_EQ(0, ::mkdir(r.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((r + "/sub").c_str(), 0750));
    put(r + "/plain.txt", "plain contents\n");
    put(r + "/empty", "");
    // Bytes that are not printable text, so the comparer has to escape them when it reports the
    // name.
    put(r + "/odd \x01\xff name", "odd");
    put(r + "/sub/linked", "linked");
    // Two names for one inode; the copy must keep them joined, not just equal in contents.
    ASSERT_EQ(0, ::link((r + "/sub/linked").c_str(), (r + "/also linked").c_str()));
    ASSERT_EQ(0, ::symlink("sub/linked", (r + "/link").c_str()));
    ASSERT_EQ(0, ::symlink("/nowhere/at all", (r + "/dangling").c_str()));
    // A sparse file: data, a hole of a megabyte, data.
    const int fd = ::open((r + "/sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(4, ::pwrite(fd, "head", 4, 0));
    // Writing at offset 1,048,576 leaves everything after byte 4 unwritten and makes the size
    // 1,048,580.
    ASSERT_EQ(4, ::pwrite(fd, "tail", 4, 1 << 20));
    ::close(fd);
    ASSERT_EQ(0, ::setxattr((r + "/plain.txt").c_str(), "user.note", "n1", 2, 0));
    const std::string acl = aclBytes(4);
    // Setting the access ACL also rewrites the mode bits of the directory. Both ACLs come after
    // sub/linked was created, so that file inherits nothing from the default one.
    ASSERT_EQ(0, ::setxattr((r + "/sub").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0));
    ASSERT_EQ(0, ::setxattr((r + "/sub").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0));
    ASSERT_EQ(0, ::setxattr((r + "/empty").c_str(), "user.qel.attrs", "x", 1, 0));
  }
  // The second tree must not exist yet: cp would otherwise put the copy inside it, as b/a. The
  // error output is merged into run.out so that a failure shows its cause.
  void copy() {
    const qeltest::ShellRun run = qeltest::runShell("cp -a --sparse=always '" + a() + "' '" + b() + "' 2>&1");
    ASSERT_EQ(0, run.exitStatus) << run.out;
  }
  qeltest::TempDir dir_;
};

TEST_F(TreeCompare, ATreeAndItsExactCopyAgree) {
  makeTree();
  copy();
  qeltest::TreeCompareOptions all;
  all.holes = true;
  all.roots = true;
  EXPECT_EQ("", joined(compareTrees(a(), b(), all)));
  // The client's own attributes count like any other, and are left out
  // only when asked.
  ASSERT_EQ(0, ::removexattr((b() + "/empty").c_str(), "user.qel.attrs"));
  // Removing an attribute leaves the modification time alone, so this is the only line.
  EXPECT_EQ("empty: extended attribute user.qel.attrs only in the first tree\n", joined(compareTrees(a(), b(), all)));
  // Matched as a prefix: it covers user.qel.attrs but not user.note.
  all.ignoredXattrPrefixes = {"user.qel."};
  EXPECT_EQ("", joined(compareTrees(a(), b(), all)));
}

// Each change to the copy, and the line it must give.
TEST_F(TreeCompare, EachChangeIsToldAtItsName) {
  struct Case {
    const char* name;
    std::function<void(const std::string& b)> change;
    // The expected start of the one reported line; empty means the change must go unreported.
    std::string line;
  };
  // Sets the access and modification times of the name itself, without following a symbolic link.
  auto when = [](const std::string& p, time_t sec, long nsec) {
    struct timespec t[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW));
  };
  // A change of contents keeps the time the copy had.
  auto keepingTime = [](const std::string& p, const std::function<void()>& f) {
    // The time is read before the change and put back by path, so it also holds when the change
    // replaces the entry with a new inode.
    struct stat st {};
    ASSERT_EQ(0, ::lstat(p.c_str(), &st));
    f();
    struct timespec t[2] = {st.st_mtim, st.st_mtim};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW));
  };
  const std::string owner = std::to_string(::getuid()) + ":" + std::to_string(::getgid());
  // Byte positions count from 0: in "plain contents" the final s is byte 13.
  const std::vector<Case> cases = {
      {"a missing name", [](const std::string& b) { ::unlink((b + "/empty").c_str()); },
       "empty: only in the first tree"},
      {"an extra odd name", [this](const std::string& b) { put(b + "/new\x7f", "x"); },
       "new\\x7f: only in the second tree"},
      {"one byte of contents",
       [&](const std::string& b) { keepingTime(b + "/plain.txt", [&] { put(b + "/plain.txt", "plain contentS\n"); }); },
       "plain.txt: contents differ at byte 13"},
      {"a size",
       [&](const std::string& b) {
         keepingTime(b + "/odd \x01\xff name", [&] { put(b + "/odd \x01\xff name", "odder"); });
       },
       "odd \\x01\\xff name: size 3 vs 5"},
      {"a mode", [](const std::string& b) { ::chmod((b + "/plain.txt").c_str(), 0600); }, "plain.txt: mode 0644 vs 0600"},
      {"an owner", [](const std::string& b) { ASSERT_EQ(0, ::lchown((b + "/empty").c_str(), 1234, 5678)); },
       "empty: owner " + owner + " vs 1234:5678"},
      {"a directory's time", [&](const std::string& b) { when(b + "/sub", 1000000000, 0); },
       "sub: modification time"},
      {"a time below the kept precision is no difference", [&](const std::string& b) {
         struct stat st {};
         ::lstat((b + "/empty").c_str(), &st);
         // Moves the time only within its 100-nanosecond unit: 123456789 becomes 123456799.
         when(b + "/empty", st.st_mtim.tv_sec, st.st_mtim.tv_nsec - st.st_mtim.tv_nsec % 100 + 99);
       },
       ""},
      {"a symbolic link's own time", [&](const std::string& b) { when(b + "/link", 1000000000, 0); },
       "link: modification time"},
      {"a link target", [&](const std::string& b) {
         keepingTime(b + "/link", [&] {
           ::unlink((b + "/link").c_str());
           ASSERT_EQ(0, ::symlink("sub/other", (b + "/link").c_str()));
         });
       },
       "link: link target sub/linked vs sub/other"},
      {"a type", [this](const std::string& b) {
         ::unlink((b + "/dangling").c_str());
         put(b + "/dangling", "");
       },
       "dangling: symbolic link vs file"},
      {"a broken hard link", [&](const std::string& b) {
         keepingTime(b + "/also linked", [&] {
           ::unlink((b + "/also linked").c_str());
           // Same contents, mode and time as before, so only the lost link sets it apart. The
           // remaining sub/linked must not add a second line.
           put(b + "/also linked", "linked");
         });
       },
       "also linked: hard links differ: also linked sub/linked vs also linked"},
      {"an extended attribute", [](const std::string& b) { ::setxattr((b + "/plain.txt").c_str(), "user.note", "n2", 2, 0); },
       "plain.txt: extended attribute user.note differs"},
      {"an ACL", [](const std::string& b) {
         // Only the named user's permission goes from 4 to 6. The mask stays 4, so the mode bits
         // do not change and no mode line joins the ACL line.
         const std::string acl = aclBytes(6);
         ASSERT_EQ(0, ::setxattr((b + "/sub").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0));
       },
       "sub: ACL differs"},
      {"a default ACL gone", [](const std::string& b) { ::removexattr((b + "/sub").c_str(), "system.posix_acl_default"); },
       "sub: default ACL only in the first tree"},
  };
  makeTree();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh copy, so changes do not add up; the first tree is never
    // touched.
    ASSERT_EQ(0, qeltest::runShell("rm -rf '" + b() + "'").exitStatus);
    copy();
    c.change(b());
    // The roots option is not set here: adding or removing a name also changes the time of the
    // copy's top directory, which must not be reported.
    const std::string got = joined(compareTrees(a(), b()));
    if (c.line.empty()) {
      EXPECT_EQ("", got);
    } else {
      // Only the start is compared, so a line may go on with details such as the times; the count
      // below rules out any further difference.
      EXPECT_EQ(0u, got.find(c.line)) << got;
      EXPECT_EQ(1, std::count(got.begin(), got.end(), '\n')) << got;
    }
  }
}

// Holes are compared only when asked for: a copy with its zeros written
// out has the same bytes.
TEST_F(TreeCompare, HolesAreComparedWhenAskedFor) {
  makeTree();
  const qeltest::ShellRun run = qeltest::runShell("cp -a --sparse=never '" + a() + "' '" + b() + "' 2>&1");
  ASSERT_EQ(0, run.exitStatus) << run.out;
  EXPECT_EQ("", joined(compareTrees(a(), b())));
  qeltest::TreeCompareOptions holes;
  holes.holes = true;
  // The sizes and bytes are equal, as a hole reads as zeros; only the allocation differs.
  EXPECT_EQ("sparse: holes differ\n", joined(compareTrees(a(), b(), holes)));
}

TEST_F(TreeCompare, AMissingRootIsADifference) {
  makeTree();
  // No copy is made, so the whole second tree is absent: one line for the root, not one for each
  // entry.
  EXPECT_EQ(".: missing in the second tree\n", joined(compareTrees(a(), b())));
}

}  // namespace

// A Linux user's tree, every case it can hold in one (support/linux_tree.h),
// backed up with backuprun against the qelserver program, changed, backed up
// again and restored with restorerun elsewhere and in place, through the
// restore list and without query, as a user runs the drivers: the tree
// comparer finds the trees equal, what cannot come back (the FIFO, the
// device) is told skipped by name and counted, and the exit codes say what
// happened. With the stand-in's faults (a stored byte damaged, its disk
// full) only the objects hit are told failed, and everything else comes
// back equal.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "support/linux_tree.h"
#include "support/tree_compare.h"

namespace {

class WholeTree : public qeltest::DriverRun {
 protected:
  std::string tree() { return root_.file("tree"); }
  std::string at(const std::string& rel) { return root_.file("tree/" + rel); }
  // Compared as a restore must bring it back: holes too.
  std::vector<std::string> compare(const std::string& a, const std::string& b) {
    qeltest::TreeCompareOptions o;
    o.holes = true;
    return qeltest::compareTrees(a, b, o);
  }
  // The lines of the console that begin with head.
  static std::vector<std::string> lines(const std::string& out, const std::string& head) {
    std::vector<std::string> found;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
      if (l.rfind(head, 0) == 0) found.push_back(l);
    return found;
  }
  // The error log's lines written since it was `from` bytes long.
  std::string logSince(size_t from) {
    const std::string all = read("logs/qelerror.log");
    return from < all.size() ? all.substr(from) : std::string();
  }
  // The tree's relative path of a failure's client name ("...\tree\a\b"),
  // "" when the line names nothing below the tree.
  std::string relativeOf(const std::string& line) {
    std::string root = tree();
    std::replace(root.begin(), root.end(), '/', '\\');
    const size_t found = line.find(root + "\\");
    if (found == std::string::npos) return "";
    std::string rel = line.substr(found + root.size() + 1);
    rel = rel.substr(0, rel.find(" (return code"));
    std::string linux;
    for (size_t i = 0; i < rel.size(); ++i) {
      if (rel.compare(i, 3, "\xEF\x81\x9C") == 0) {  // U+F05C
        linux += '\\';
        i += 2;
      } else if (rel.compare(i, 3, "\xEF\x80\xBA") == 0) {  // U+F03A
        linux += ':';
        i += 2;
      } else {
        linux += rel[i] == '\\' ? '/' : rel[i];
      }
    }
    return linux;
  }
  // The backup of the whole tree and the loose file: the FIFO and the
  // device are told skipped (console, error log, statistics), nothing fails.
  void backupWhole(const qeltest::LinuxTree& t, const char* what) {
    SCOPED_TRACE(what);
    const size_t logged = read("logs/qelerror.log").size();
    const qeltest::ShellRun r = backup(q(tree()) + " " + q(root_.file("loose/single.txt")));
    EXPECT_EQ(r.exitStatus, 4) << r.out;  // skipped, none failed
    EXPECT_TRUE(r.has("Objects failed:     0\n")) << r.out;
    EXPECT_TRUE(r.has("Objects skipped:    " + std::to_string(t.special.size()) + "\n")) << r.out;
    for (const std::string& s : t.special) {
      const std::string told = "\\tree\\" + s + " (return code 280)";
      EXPECT_EQ(count(r.out, told), 1u) << s << "\n" << r.out;
      EXPECT_EQ(count(logSince(logged), told), 1u) << s;
    }
  }
};

TEST_F(WholeTree, EveryCaseComesBackElsewhereAndInPlaceAndTheSpecialFilesAreToldSkipped) {
  const qeltest::LinuxTree t = qeltest::makeLinuxTree(tree());
  ASSERT_GT(at(t.deep).size(), 4096u);
  root_.write("loose/single.txt", "a file named alone");
  backupWhole(t, "the first backup");

  // Changed: a rewrite of the same size whose modification time is put
  // back, an edit, a file gone and one new, an attribute's value.
  struct stat before {};
  ASSERT_EQ(0, ::stat(at("same-size").c_str(), &before));
  qeltest::writeFile(at("same-size"), "version 2 of this file");
  const struct timespec back[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, at("same-size").c_str(), back, 0));
  qeltest::writeFile(at("docs/readme"), "lower, edited");
  std::filesystem::remove(at("plain/small.txt"));
  qeltest::writeFile(at("plain/new.txt"), "new");
  ASSERT_EQ(0, ::setxattr(at("attrs/noted").c_str(), "user.comment", "b note", 6, 0));
  backupWhole(t, "the second backup");

  // Elsewhere, into a directory whose name holds capitals and a space,
  // through the restore list and without query; the loose file by its path.
  for (const char* how : {"", "--noquery "}) {
    SCOPED_TRACE(how);
    const std::string out = root_.file(std::string("Out Place") + (how[0] != 0 ? " NQR" : ""));
    std::filesystem::create_directories(out);
    qeltest::ShellRun r = restore(std::string(how) + "--quiet --dest " + q(out) + " " + q(tree()));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(r.has("Objects failed:     0\n")) << r.out;
    EXPECT_EQ(compare(tree(), out), qeltest::onlyIn(t, "first")) << r.out;
    EXPECT_EQ(read(std::filesystem::relative(out, root_.path()).string() + "/same-size"), "version 2 of this file");
    const std::string loose = out + " loose";
    std::filesystem::create_directories(loose);
    r = restore(std::string(how) + "--dest " + q(loose) + " " + q(root_.file("loose/single.txt")));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(qeltest::compareTrees(root_.file("loose"), loose), std::vector<std::string>{});
  }
  const std::string copy = root_.file("Out Place");

  // In place, over a user's edits: names gone and changed, a deep part
  // removed, a member of the hard-link group gone and another replaced by
  // a file of its own, attributes and an access list removed, the sparse
  // file emptied, a time moved, the link to a directory pointing
  // elsewhere. Nothing is written through the link, the group is one file
  // again, and no warning says a link could not be made.
  std::filesystem::remove(at("docs/README"));
  qeltest::writeFile(at("docs/readme"), "local edit");
  std::filesystem::remove(at("a:b"));
  qeltest::writeFile(at("back\\slash"), "local");
  std::string ten = tree() + "/deep";
  for (int i = 1; i <= 10; ++i) ten += "/" + qeltest::levelName(i);
  qeltest::writeFile(ten + "/f", "edited too");
  ASSERT_EQ(qeltest::runShell("rm -rf " + q(ten + "/" + qeltest::levelName(11))).exitStatus, 0);
  std::filesystem::remove(at("links/two"));
  std::filesystem::remove(at("Docs/three"));
  qeltest::writeFile(at("Docs/three"), "the user's own three");
  ASSERT_EQ(0, ::removexattr(at("attrs/noted").c_str(), "user.comment"));
  ASSERT_EQ(0, ::removexattr(at("attrs/shared").c_str(), "system.posix_acl_access"));
  ASSERT_EQ(0, ::truncate(at("sparse").c_str(), 0));
  qeltest::setTimes(at("times/old"), 1700000000);
  std::filesystem::remove(at("lnk-docs"));
  std::filesystem::create_symlink("Docs", at("lnk-docs"));
  size_t logged = read("logs/qelerror.log").size();
  qeltest::ShellRun r = restore("--quiet --replace yes " + q(tree()));
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0\n")) << r.out;
  EXPECT_EQ(compare(copy, tree()), qeltest::onlyIn(t, "second")) << r.out;
  EXPECT_EQ(logSince(logged).find("ZUB1707W"), std::string::npos) << logSince(logged);
  struct stat one {}, two {}, three {};
  ASSERT_EQ(0, ::stat(at("links/one").c_str(), &one));
  ASSERT_EQ(0, ::stat(at("links/two").c_str(), &two));
  ASSERT_EQ(0, ::stat(at("Docs/three").c_str(), &three));
  EXPECT_TRUE(one.st_ino == two.st_ino && one.st_ino == three.st_ino) << "the group is one file";

  // In place again without query, over other edits.
  std::filesystem::remove(at(std::string(255, 'n')));
  std::filesystem::remove_all(at(std::string(255, 'd')));
  qeltest::writeFile(at("same-size"), "version 3 of this file");
  std::filesystem::remove(at("attrs/empty-noted"));
  std::filesystem::remove(at("links/one"));
  logged = read("logs/qelerror.log").size();
  r = restore("--quiet --noquery --replace all " + q(tree()));
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(compare(copy, tree()), qeltest::onlyIn(t, "second")) << r.out;
  EXPECT_EQ(logSince(logged).find("ZUB1707W"), std::string::npos) << logSince(logged);

  // The loose file in place, by its path.
  std::filesystem::remove(root_.file("loose/single.txt"));
  r = restore(q(root_.file("loose/single.txt")));
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(read("loose/single.txt"), "a file named alone");
}

// The stand-in gives one stored file back damaged: that file alone is told
// failed (236, its data check), nothing of it is written, and every other
// object comes back equal, through the list and without query.
TEST_F(WholeTree, AStoredByteDamagedFailsThatFileAlone) {
  start("fault damage-stored big.bin\n");
  const qeltest::LinuxTree t = qeltest::makeLinuxTree(tree());
  root_.write("loose/single.txt", "a file named alone");
  backupWhole(t, "the backup");
  for (const char* how : {"", "--noquery "}) {
    SCOPED_TRACE(how);
    const std::string out = root_.file(std::string("out") + (how[0] != 0 ? "-nqr" : ""));
    std::filesystem::create_directories(out);
    const qeltest::ShellRun r = restore(std::string(how) + "--quiet --dest " + q(out) + " " + q(tree()));
    EXPECT_EQ(r.exitStatus, 8) << r.out;
    EXPECT_EQ(lines(r.out, "Failed: ").size(), 1u) << r.out;
    EXPECT_EQ(count(r.out, "Failed: " + out + "/plain/big.bin (return code 236): "), 1u) << r.out;
    EXPECT_TRUE(r.has("Objects failed:     1\n")) << r.out;
    std::vector<std::string> want = qeltest::onlyIn(t, "first");
    want.push_back("plain/big.bin: only in the first tree");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(compare(tree(), out), want) << r.out;
  }
}

// The stand-in's disk fills during the backup: the backup ends (the
// server's condition, not an object's) with 12, says so and names each
// object it did not take with the server's reason; what it did take comes
// back equal, and the objects it named are not among what comes back.
TEST_F(WholeTree, AFullDiskOnTheServerNamesWhatItDidNotTakeAndTheRestComesBackEqual) {
  start("txngrouplimit 8\nfault disk-full 8450000\n");
  const qeltest::LinuxTree t = qeltest::makeLinuxTree(tree());
  qeltest::ShellRun r = backup(q(tree()));
  EXPECT_EQ(r.exitStatus, 12) << r.out;
  EXPECT_TRUE(r.has("The backup ended before it was done")) << r.out;
  std::set<std::string> named;
  for (const std::string& l : lines(r.out, "Failed: ")) {
    // The server's reason, or for the object in hand when it refused the
    // transaction, that the transaction was aborted (157).
    EXPECT_TRUE(l.find("(return code 11)") != std::string::npos || l.find("(return code 157)") != std::string::npos)
        << l;
    const std::string rel = relativeOf(l);
    if (!rel.empty()) named.insert(rel);
  }
  EXPECT_TRUE(named.count("plain/big.bin") != 0 || named.count("sparse") != 0) << r.out;
  std::filesystem::create_directories(root_.file("out"));
  r = restore("--quiet --dest " + q(root_.file("out")) + " " + q(tree()));
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  const std::string tail = ": only in the first tree";
  std::set<std::string> missing;
  for (const std::string& line : compare(tree(), root_.file("out"))) {
    const bool only = line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    EXPECT_TRUE(only) << "what came back is equal: " << line;
    if (only) missing.insert(line.substr(0, line.size() - tail.size()));
  }
  // Each object named failed is missing, or below a directory missing;
  // or it is a name of a hard-link group whose file another of its names
  // took to the server, and comes back as one more name of that file.
  for (const std::string& rel : named) {
    bool gone = false;
    for (std::string p = rel; !p.empty() && !gone;) {
      gone = missing.count(p) != 0;
      const size_t slash = p.find_last_of('/');
      p = slash == std::string::npos ? std::string() : p.substr(0, slash);
    }
    struct stat st {};
    const bool linked = !gone && ::lstat(root_.file("out/" + rel).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                        st.st_nlink > 1;
    EXPECT_TRUE(gone || linked) << rel << " was told failed and came back";
  }
}

}  // namespace

// Restores end to end: a tree the backup engine sent to the stand-in over
// TCP comes back through the restore list, its batches and the retrieve
// loop, over TCP, byte-identical with its metadata (judged by the tree
// comparer), to another destination and in place after deletes and edits;
// a restore the server cuts off at several points reports nothing restored
// that differs, leaves no half-written file under a real name and keeps
// the replaced files whole, and a rerun completes the tree. Each restore
// runs written by the receiving thread alone and by writers beside it
// (rp_writers.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "comm/crypt/crypt_keyring.h"
#include "common/util/rc.h"
#include "end_to_end/backup_end_to_end.h"
#include "fileio/names/operand_parse.h"
#include "host/posix_acl.h"
#include "host/xattr_names.h"
#include "options/opt_set.h"
#include "options/opt_struct.h"
#include "host/clock.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_run.h"
#include "restore/list/restore_spec.h"
#include "restore/write/rp_writers.h"
#include "support/faulty_file_system.h"
#include "support/pseudo_random.h"
#include "support/tree_compare.h"

namespace qeltest {
namespace {

std::string blob(size_t n, unsigned seed) { return qeltest::pseudoRandomBytes(n, static_cast<uint32_t>(seed)); }

// The restores' writers: none (the receiving thread writes every object),
// two and as many as a restore starts at most, given from the first
// object on.
constexpr int kWriterModes[] = {0, 2, kMostRestoreWriters};

// What the restore reported: the Linux paths of the objects restored and
// the failures' codes.
struct Reports {
  std::vector<std::string> restored;
  std::vector<int> failed;
  std::vector<std::string> failedNames;
  std::vector<std::string> diskFullNames;  // given up for a full disk, as the restore driver does
};
Reports* gReports = nullptr;

int record(int type, RestStatusInfo* info, void*, int result, uint32_t, uint32_t, double, int) {
  if (type == RS_MSG_RESTORED && info != nullptr && info->destSpec != nullptr) {
    const fileSpec* d = info->destSpec;
    std::string p;
    if (host::clientPathToLinux(std::u16string(d->fs) + (d->hl ? d->hl : u"") + (d->ll ? d->ll : u""), &p) == 0)
      gReports->restored.push_back(p);
  }
  if (type == RS_MSG_FAILED || type == RS_MSG_DISK_FULL) {
    const fileSpec* d = info != nullptr ? info->destSpec : nullptr;
    const std::string name = d == nullptr ? std::string("?")
                                          : host::toUtf8(std::u16string(d->hl ? d->hl : u"") + (d->ll ? d->ll : u""));
    if (type == RS_MSG_DISK_FULL) {
      gReports->diskFullNames.push_back(name);
      return RS_ANSWER_SKIP_OBJECT;
    }
    gReports->failed.push_back(result);
    gReports->failedNames.push_back(name);
  }
  return RS_ANSWER_GO_ON;
}

class RestoreEndToEnd : public BackupEndToEnd {
 protected:
  void SetUp() override {
    BackupEndToEnd::SetUp();
    volumes_.setDrive(u'D', other_.path());
    gReports = &reports_;
  }
  void TearDown() override {
    gReports = nullptr;
    rpSetRestoreWriters(-1);
    BackupEndToEnd::TearDown();
  }
  std::string local(const std::string& rel) const { return local_.path() + "/" + rel; }
  std::string other(const std::string& rel) const { return other_.path() + "/" + rel; }
  std::string read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Q:\tree with everything below it, in place (destHl null) or below
  // D:<destHl>, as a restore consumer takes it: the request's code.
  int restore(const char16_t* destHl, uint8_t replace = RS_REPLACE_YES) {
    reports_ = Reports{};
    rpSetRestoreWriters(writers_, 1);
    // Parsed as the command line's operands are: the drives are the file
    // spaces of the machine's shares.
    int rc = 0;
    fileSpec* src = parseBackOperand(u"Q:\\tree\\*", &rc, 0);
    fileSpec* dest = nullptr;
    if (destHl != nullptr) {
      dest = parseBackOperand((u"D:" + std::u16string(destHl) + u"\\*").c_str(), &rc, 0);
      if (dest != nullptr) fmSetLl(dest, u"");
    }
    if (src == nullptr || (destHl != nullptr && dest == nullptr)) return -1;
    DccRestoreGlobalData global;
    global.replaceFile = replace;
    global.openKind = rsOpenKindFor(replace);
    int ringRc = 0;
    KeyRingObj* ring = keyNewKeyRingObj(sess, opt->v.encryptkey, 0, &ringRc);
    RestoreRun run;
    run.sess = sess;
    run.src = src;
    run.dest = dest;
    run.notify = record;
    run.global = &global;
    run.keyRing = ring;
    rc = rpRunRestore(run, nullptr);
    if (ring != nullptr) keyDeleteKeyRingObj(ring);
    fmDeleteFileSpec(src);
    if (dest != nullptr) fmDeleteFileSpec(dest);
    return rc;
  }

  // Files of many sizes, an empty file and directory, symbolic links (one
  // dangling), hard links (a pair and a triple), a sparse file, an owner, modes with the
  // set-id bit, a time to the 100 ns, access and default ACLs and extended
  // attributes of files and directories.
  void richTree() {
    for (const char* d : {"tree", "tree/sub", "tree/sub/deep", "tree/empty dir"}) mkdir(d);
    write("tree/empty", "");
    write("tree/one", "1");
    write("tree/mid.bin", blob(70000, 1));
    write("tree/big.bin", blob(3 << 20, 2));
    write("tree/sub/deep/x.txt", "deep\n");
    write("tree/sub/caf\xc3\xa9.txt", "unicode");
    std::filesystem::create_symlink("mid.bin", local("tree/link"));
    // A hard-linked pair across directories and a triple.
    std::filesystem::create_hard_link(local("tree/mid.bin"), local("tree/sub/mid again.bin"));
    std::filesystem::create_hard_link(local("tree/sub/deep/x.txt"), local("tree/x2.txt"));
    std::filesystem::create_hard_link(local("tree/sub/deep/x.txt"), local("tree/sub/x3.txt"));
    std::filesystem::create_symlink("nowhere", local("tree/sub/dangling"));
    write("tree/sparse", "");
    ASSERT_EQ(0, ::truncate(local("tree/sparse").c_str(), 8 << 20));
    {
      std::FILE* f = std::fopen(local("tree/sparse").c_str(), "r+");
      ASSERT_NE(f, nullptr);
      std::fseek(f, 4 << 20, SEEK_SET);
      std::fputs("in the middle", f);
      std::fclose(f);
    }
    host::FileSystem& fs = host::fileSystem();
    ASSERT_EQ(0u, fs.chown(local("tree/one"), 4242, 4243, false));
    ASSERT_EQ(0u, fs.chmod(local("tree/one"), 04755));
    ASSERT_EQ(0u, fs.chmod(local("tree/mid.bin"), 0600));
    ASSERT_EQ(0u, fs.chmod(local("tree/sub/deep"), 0750));
    ASSERT_EQ(0u, fs.setXattr(local("tree/one"), "user.note", "x"));
    ASSERT_EQ(0u, fs.setXattr(local("tree/sub"), "user.dir", std::string("\0\xff", 2)));
    const host::PosixAcl acl = {{host::ACL_TAG_USER_OBJ, 0, 6}, {host::ACL_TAG_USER, 4242, 4},
                                {host::ACL_TAG_GROUP_OBJ, 0, 4}, {host::ACL_TAG_MASK, 0, 4},
                                {host::ACL_TAG_OTHER, 0, 0}};
    ASSERT_EQ(0u, host::writePosixAcl(local("tree/mid.bin"), host::AclKind::kAccess, acl));
    ASSERT_EQ(0u, host::writePosixAcl(local("tree/sub"), host::AclKind::kDefault, acl));
    struct timespec t[2] = {{1000000000, 123456700}, {1000000000, 123456700}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, local("tree/big.bin").c_str(), t, AT_SYMLINK_NOFOLLOW));
    // The client's own attributes where the tree has them (a hidden word, a
    // creation time kept by an earlier restore): they come back, and no
    // object gets one it did not have.
    ASSERT_EQ(0u, fs.setXattr(local("tree/empty"), host::kXattrAttrib, std::string("\x22\0\0\0", 4)));
    ASSERT_EQ(0u, fs.setXattr(local("tree/sub/deep/x.txt"), host::kXattrCreationTime,
                              std::string("\x00\x80\x3e\xd5\xde\xb1\x9d\x01", 8)));
    // A link's own time, to the 100 ns.
    struct timespec l[2] = {{1100000000, 987654300}, {1100000000, 987654300}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, local("tree/link").c_str(), l, AT_SYMLINK_NOFOLLOW));
  }

  // The rich tree backed up whole, restored elsewhere with no failure and
  // found equal, holes included, in each writer mode.
  void richTreeComesBackElsewhere() {
    richTree();
    ASSERT_EQ(incremental(), RC_OK);
    ASSERT_EQ(totals_.failed, 0);
    for (const int writers : kWriterModes) {
      SCOPED_TRACE(std::to_string(writers) + " writers");
      writers_ = writers;
      const std::string out = "out" + std::to_string(writers);
      ASSERT_EQ(0u, host::fileSystem().mkdir(other(out), 0755));
      ASSERT_EQ(RC_OK, restore((u"\\" + host::toUtf16(out)).c_str())) << ::testing::PrintToString(reports_.failedNames);
      EXPECT_EQ(reports_.failed, std::vector<int>{}) << ::testing::PrintToString(reports_.failedNames);
      TreeCompareOptions o;
      o.holes = true;
      EXPECT_EQ(std::vector<std::string>{}, compareTrees(local("tree"), other(out), o));
    }
  }

  TempDir other_;
  Reports reports_;
  int writers_ = 0;
};

TEST_P(RestoreEndToEnd, ATreeComesBackElsewhereByteIdenticalWithItsMetadata) {
  richTreeComesBackElsewhere();
}

// The tree's objects encrypted with a key the client generates and the
// server keeps with them (functions 15, 29, 33 and 40): the tree comes
// back whole.
TEST_P(RestoreEndToEnd, AnEncryptedTreeComesBackElsewhere) {
  opt->v.encryptkey = 2;  // GENERATE
  ASSERT_EQ(0, optSetOptionByName(opt, "Q:\\tree\\...\\*", "INCLUDE.ENCRYPT", 1, 1, OPT_SRC_FILE));
  restartServer("function 15 yes\nfunction 29 yes\nfunction 33 yes\nfunction 40 yes\n", u"NODE1");
  richTreeComesBackElsewhere();
}

// A file rewritten in place with as many bytes and its times put back (a
// tool that keeps times, touch -d): only its status-change time says so.
// The next incremental sends it, and a restore gives the new bytes.
TEST_P(RestoreEndToEnd, ASameSizeRewriteWithItsTimesPutBackIsSentAndComesBack) {
  mkdir("tree");
  write("tree/a.txt", "alpha");
  write("tree/b.txt", "beta");
  ASSERT_EQ(incremental(), RC_OK);
  changes();
  struct stat before {};
  ASSERT_EQ(0, ::stat(local("tree/a.txt").c_str(), &before));
  {
    const int fd = ::open(local("tree/a.txt").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, ::pwrite(fd, "ALPHA", 5, 0));
    ::close(fd);
  }
  struct timespec t[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, local("tree/a.txt").c_str(), t, 0));
  struct stat after {};
  ASSERT_EQ(0, ::stat(local("tree/a.txt").c_str(), &after));
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), std::vector<std::string>{"BackIns \\tree\\ a.txt"});
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), std::vector<std::string>{}) << "sent once";
  ASSERT_EQ(0u, host::fileSystem().mkdir(other("out"), 0755));
  ASSERT_EQ(RC_OK, restore(u"\\out")) << ::testing::PrintToString(reports_.failedNames);
  EXPECT_EQ(reports_.failed, std::vector<int>{});
  EXPECT_EQ(std::vector<std::string>{}, compareTrees(local("tree"), other("out")));
  std::ifstream restored(other("out/a.txt"));
  std::string got((std::istreambuf_iterator<char>(restored)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "ALPHA");
}

TEST_P(RestoreEndToEnd, ATreeComesBackInPlaceAfterDeletesAndEdits) {
  richTree();
  ASSERT_EQ(incremental(), RC_OK);
  // The tree as the server holds it, elsewhere, to judge by.
  ASSERT_EQ(0u, host::fileSystem().mkdir(other("kept"), 0755));
  ASSERT_EQ(RC_OK, restore(u"\\kept")) << ::testing::PrintToString(reports_.failedNames);
  for (const int writers : kWriterModes) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    writers_ = writers;
    write("tree/mid.bin", "edited");
    write("tree/big.bin", blob(100, 9));
    remove("tree/sub/deep");
    remove("tree/link");
    remove("tree/sparse");
    ASSERT_EQ(0u, host::fileSystem().chmod(local("tree/one"), 0644));
    ASSERT_EQ(RC_OK, restore(nullptr));
    EXPECT_EQ(reports_.failed, std::vector<int>{}) << ::testing::PrintToString(reports_.failedNames);
    TreeCompareOptions o;
    o.holes = true;
    EXPECT_EQ(std::vector<std::string>{}, compareTrees(other("kept"), local("tree"), o));
  }
}

// Where a name cannot become a link (a file system without hard links) or
// is no longer the same file as the others (replaced by a file of its own
// after the backup), it comes back as a file of its own with its own
// data: nothing is reported failed, nothing lost.
TEST_P(RestoreEndToEnd, HardLinksThatCannotBeMadeOrNoLongerHoldComeBackAsFiles) {
  mkdir("tree");
  mkdir("tree/a");
  mkdir("tree/b");
  write("tree/a/p", blob(5000, 3));
  std::filesystem::create_hard_link(local("tree/a/p"), local("tree/b/q"));
  std::filesystem::create_hard_link(local("tree/a/p"), local("tree/r"));
  ASSERT_EQ(incremental(), RC_OK);
  struct Case {
    const char* name;
    bool linksFail;    // every link beneath the destination is refused
    bool qReplaced;    // b/q became a file of its own before a second backup
    std::vector<std::set<std::string>> groups;  // the names sharing a file after the restore
  };
  const std::vector<Case> cases = {
      {"links refused", true, false, {{"a/p"}, {"b/q"}, {"r"}}},
      {"a name replaced since", false, true, {{"a/p", "r"}, {"b/q"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
   SCOPED_TRACE(c.name);
   if (c.qReplaced) {
     ::unlink(local("tree/b/q").c_str());
     write("tree/b/q", "its own now");
     ASSERT_EQ(incremental(), RC_OK);
   }
   for (const int writers : kWriterModes) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    writers_ = writers;
    const std::string out = "out" + std::to_string(++n);
    ASSERT_EQ(0u, host::fileSystem().mkdir(other(out), 0755));
    {
      FaultyFileSystem faulty;
      if (c.linksFail) faulty.failFrom(FsOp::kLink, 1, host::kErrNotSupported, "/" + out + "/");
      ASSERT_EQ(RC_OK, restore((u"\\" + host::toUtf16(out)).c_str()));
    }
    EXPECT_EQ(reports_.failed, std::vector<int>{}) << ::testing::PrintToString(reports_.failedNames);
    for (const char* name : {"a/p", "b/q", "r"})
      EXPECT_EQ(read(other(out + "/" + name)), read(local(std::string("tree/") + name))) << name;
    for (const auto& group : c.groups) {
      for (const std::string& name : group) {
        struct stat st {}, first {};
        ASSERT_EQ(0, ::lstat(other(out + "/" + name).c_str(), &st)) << name;
        ASSERT_EQ(0, ::lstat(other(out + "/" + *group.begin()).c_str(), &first));
        EXPECT_EQ(st.st_ino, first.st_ino) << name << " and " << *group.begin();
        EXPECT_EQ(st.st_nlink, group.size()) << name;
      }
    }
    // No temporary name is left beside the files.
    for (const auto& e : std::filesystem::recursive_directory_iterator(other(out)))
      EXPECT_EQ(e.path().filename().string().find(".qelrst"), std::string::npos) << e.path();
   }
  }
}

// Names of one hard-linked file written by two writers at once: the first
// name is held back just before it makes the other names (a slow disk),
// so the second name's own copy is whole first; it waits for the first
// and becomes one more name of its file instead of staying a copy.
TEST_P(RestoreEndToEnd, HardLinkedNamesWrittenAtOnceComeBackAsOneFile) {
  mkdir("tree");
  mkdir("tree/a");
  mkdir("tree/b");
  write("tree/a/p", blob(20000, 4));
  std::filesystem::create_hard_link(local("tree/a/p"), local("tree/b/q"));
  std::filesystem::create_hard_link(local("tree/a/p"), local("tree/r"));
  ASSERT_EQ(incremental(), RC_OK);
  writers_ = 2;
  ASSERT_EQ(0u, host::fileSystem().mkdir(other("out"), 0755));
  {
    FaultyFileSystem faulty;
    faulty.beforeCall(FsOp::kLink, 1, [] { host::sleepMs(uint32_t{300}); }, "/out/");
    ASSERT_EQ(RC_OK, restore(u"\\out"));
  }
  EXPECT_EQ(reports_.failed, std::vector<int>{}) << ::testing::PrintToString(reports_.failedNames);
  struct stat p {}, q {}, r {};
  ASSERT_EQ(0, ::lstat(other("out/a/p").c_str(), &p));
  ASSERT_EQ(0, ::lstat(other("out/b/q").c_str(), &q));
  ASSERT_EQ(0, ::lstat(other("out/r").c_str(), &r));
  EXPECT_EQ(p.st_ino, q.st_ino);
  EXPECT_EQ(p.st_ino, r.st_ino);
  EXPECT_EQ(p.st_nlink, 3u);
  EXPECT_EQ(read(other("out/b/q")), read(local("tree/a/p")));
  for (const auto& e : std::filesystem::recursive_directory_iterator(other("out")))
    EXPECT_EQ(e.path().filename().string().find(".qelrst"), std::string::npos) << e.path();
}

// Files the disk refuses, in batches of three, with writers each batch's
// objects still being written while the next batch's answer is read. A
// file whose data cannot be written, or that cannot be given its name, is
// reported failed (once, with the code of the write or of the rename), is
// not reported restored and leaves no name of its own or temporary one,
// and every other object comes back once and whole: the restore goes on
// and succeeds. The failure may come while the receiver is held in the
// next batch, making a symbolic link slowly.
TEST_P(RestoreEndToEnd, FilesTheDiskRefusesAreReportedAndTheOthersComeBackWhole) {
  const int n = 11;
  auto name = [](int i) { return std::string("f") + (i < 10 ? "0" : "") + std::to_string(i); };
  auto stored = [](int i) { return blob(3000 + 100 * static_cast<size_t>(i), static_cast<unsigned>(50 + i)); };
  mkdir("tree");
  for (int i = 0; i < n; ++i) write("tree/" + name(i), stored(i));
  // In the list between f04 and f05: the second batch's last object.
  std::filesystem::create_symlink("f00", local("tree/f04link"));
  ASSERT_EQ(incremental(), RC_OK);
  restartServer("txngrouplimit 3\n", u"NODE1");
  constexpr int kWriteRefused = 164;  // the code a write the disk refuses is reported with
  struct Case {
    const char* what;
    std::vector<int> writeOnce;    // files whose first write fails
    std::vector<int> writeAlways;  // files whose every write fails
    std::vector<int> unnamed;      // files that cannot be renamed to their name
    bool slowLink;                 // the link is made 300 ms late
  };
  const Case cases[] = {
      {"a file's first write fails", {4}, {}, {}, false},
      {"the first file's writes fail", {}, {0}, {}, false},
      {"the last file's writes fail", {}, {n - 1}, {}, false},
      {"files of two batches fail", {2}, {7}, {}, false},
      {"a write fails while the next batch is held", {}, {2}, {}, true},
      {"the first file cannot be named", {}, {}, {0}, false},
      {"a middle file cannot be named", {}, {}, {5}, false},
      {"the last file cannot be named", {}, {}, {n - 1}, false},
      {"files of two batches cannot be named", {}, {}, {2, 7}, false},
      {"a name fails while the next batch is held", {}, {}, {2}, true},
      {"a write and a name fail in one batch", {6}, {}, {8}, false},
  };
  int out = 0;
  for (const int writers : kWriterModes)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(writers) + " writers");
    writers_ = writers;
    const std::string dest = "w" + std::to_string(++out);
    ASSERT_EQ(0u, host::fileSystem().mkdir(other(dest), 0755));
    auto temp = [&](int i) { return "/" + dest + "/." + name(i) + "."; };
    int rc = 0;
    {
      FaultyFileSystem faulty;
      for (const int i : c.writeOnce) faulty.failCall(FsOp::kWrite, 1, host::kErrIoDevice, temp(i));
      for (const int i : c.writeAlways) faulty.failFrom(FsOp::kWrite, 1, host::kErrIoDevice, temp(i));
      for (const int i : c.unnamed) faulty.failFrom(FsOp::kRename, 1, host::kErrIoDevice, "/" + dest + "/" + name(i));
      if (c.slowLink) faulty.beforeCall(FsOp::kLink, 1, [] { host::sleepMs(uint32_t{300}); }, "/" + dest + "/");
      rc = restore((u"\\" + host::toUtf16(dest)).c_str());
    }
    std::set<int> refused(c.writeOnce.begin(), c.writeOnce.end());
    refused.insert(c.writeAlways.begin(), c.writeAlways.end());
    const std::set<int> unnamed(c.unnamed.begin(), c.unnamed.end());
    EXPECT_EQ(int{RC_OK}, rc);
    std::multiset<std::string> failedNames(reports_.failedNames.begin(), reports_.failedNames.end());
    std::multiset<std::string> expectFailed;
    std::multiset<int> expectCodes;
    for (const int i : refused) {
      expectFailed.insert("\\" + dest + "\\" + name(i));
      expectCodes.insert(kWriteRefused);
    }
    for (const int i : unnamed) {
      expectFailed.insert("\\" + dest + "\\" + name(i));
      expectCodes.insert(RC_SYSTEM_ERROR);  // the rename's input-output error
    }
    EXPECT_EQ(expectFailed, failedNames);
    EXPECT_EQ(expectCodes, std::multiset<int>(reports_.failed.begin(), reports_.failed.end()));
    const std::multiset<std::string> restored(reports_.restored.begin(), reports_.restored.end());
    for (const std::string& r : restored) EXPECT_EQ(1u, restored.count(r)) << r << " was reported restored twice";
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(name(i));
      const std::string path = other(dest + "/" + name(i));
      const bool there = std::filesystem::exists(path);
      if (refused.count(i) != 0 || unnamed.count(i) != 0) {
        EXPECT_FALSE(there);
        EXPECT_EQ(0u, restored.count(path));
        continue;
      }
      EXPECT_TRUE(there);
      EXPECT_EQ(1u, restored.count(path));
      if (there) {
        const std::string now = read(path);
        EXPECT_TRUE(now == stored(i)) << now.size() << " bytes";
      }
    }
    EXPECT_EQ(1u, restored.count(other(dest + "/f04link")));
    EXPECT_EQ("f00", std::filesystem::read_symlink(other(dest + "/f04link")).string());
    for (const auto& e : std::filesystem::directory_iterator(other(dest)))
      EXPECT_EQ(e.path().filename().string()[0], 'f') << e.path() << " is left behind";
  }
}

// The server cuts each connection after the first or the fourth object of
// the restore over older copies: what was reported restored is whole,
// every file holds its old copy or the whole new one under its real name
// (all new ones when the restore, on sessions opened again, says it
// succeeded), and a rerun on a server without the fault completes the tree.
TEST_P(RestoreEndToEnd, ARestoreCutOffAnywhereKeepsTheFilesWholeAndARerunCompletes) {
  const int n = 6;
  mkdir("tree");
  auto stored = [](int i) { return blob(40000 + 1000 * static_cast<size_t>(i), static_cast<unsigned>(i)); };
  for (int i = 0; i < n; ++i) write("tree/f" + std::to_string(i), stored(i));
  ASSERT_EQ(incremental(), RC_OK);
  ASSERT_EQ(0u, host::fileSystem().mkdir(other("kept"), 0755));
  ASSERT_EQ(RC_OK, restore(u"\\kept")) << ::testing::PrintToString(reports_.failedNames);
  // A session is opened again after a second, not the default 15.
  opt->v.commrestartinterval = 1;
  for (const int writers : kWriterModes)
  for (const int cut : {1, 4}) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + ", " + std::to_string(writers) + " writers");
    writers_ = writers;
    for (int i = 0; i < n; ++i) write("tree/f" + std::to_string(i), "old " + std::to_string(i));
    restartServer("txngrouplimit 2\nfault data-verb-bytes 1000\nfault drop-after-objects " + std::to_string(cut) + "\n",
                  u"NODE1");
    // The session is opened again and the restore goes on, or it ends
    // failed: never a half-written file.
    const int rc = restore(nullptr);
    for (const std::string& p : reports_.restored) {
      const std::string name = p.substr(p.find_last_of('/') + 1);
      if (name[0] != 'f') continue;  // the directory
      EXPECT_EQ(read(p), stored(std::stoi(name.substr(1)))) << p << " was reported restored";
    }
    for (int i = 0; i < n; ++i) {
      const std::string now = read(local("tree/f" + std::to_string(i)));
      EXPECT_TRUE(now == "old " + std::to_string(i) || now == stored(i)) << "f" << i << ": " << now.size() << " bytes";
      if (rc == RC_OK) {
        EXPECT_EQ(now, stored(i)) << "f" << i << " of a restore that succeeded";
      }
    }
    for (const auto& e : std::filesystem::directory_iterator(local("tree")))
      EXPECT_EQ(e.path().filename().string()[0], 'f') << e.path() << " is left behind";
  }
  restartServer("", u"NODE1");
  ASSERT_EQ(RC_OK, restore(nullptr));
  EXPECT_EQ(std::vector<std::string>{}, compareTrees(other("kept"), local("tree")));
}

// Files of sizes at the edges of the blocks a stream is cut into (the
// data verb's room, the gather buffer and a writer's whole object), empty
// ones among them, each bare, with an extended attribute (a named stream),
// with an access ACL and with both: backed up with no failure, they come
// back elsewhere and in place, equal to the tree, in each writer mode.
TEST_P(RestoreEndToEnd, FilesOfEdgeSizesWithNamedStreamsAndAclsComeBack) {
  constexpr size_t kVerbRoom = 32764;    // a data verb's bytes behind its header
  constexpr size_t kGather = 256 << 10;  // a buffered block's and a whole writer object's bytes
  const size_t sizes[] = {0, 1, kVerbRoom - 1, kVerbRoom, kVerbRoom + 1, 2 * kVerbRoom,
                          kGather - 1, kGather, kGather + 1, 2 * kGather};
  const host::PosixAcl acl = {{host::ACL_TAG_USER_OBJ, 0, 6}, {host::ACL_TAG_USER, 4242, 4},
                              {host::ACL_TAG_GROUP_OBJ, 0, 4}, {host::ACL_TAG_MASK, 0, 4},
                              {host::ACL_TAG_OTHER, 0, 0}};
  struct Kind {
    const char* name;
    bool stream, acl;
  };
  const Kind kinds[] = {{"bare", false, false}, {"stream", true, false}, {"acl", false, true}, {"both", true, true}};
  mkdir("tree");
  unsigned seed = 100;
  for (const Kind& k : kinds) {
    mkdir(std::string("tree/") + k.name);
    for (const size_t n : sizes) {
      const std::string f = std::string("tree/") + k.name + "/f" + std::to_string(n);
      write(f, blob(n, ++seed));
      if (k.stream) {
        ASSERT_EQ(0u, host::fileSystem().setXattr(local(f), "user.note", "size " + std::to_string(n)));
      }
      if (k.acl) {
        ASSERT_EQ(0u, host::writePosixAcl(local(f), host::AclKind::kAccess, acl));
      }
    }
  }
  ASSERT_EQ(incremental(), RC_OK);
  ASSERT_EQ(totals_.failed, 0);
  for (const int writers : kWriterModes) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    writers_ = writers;
    const std::string out = "out" + std::to_string(writers);
    ASSERT_EQ(0u, host::fileSystem().mkdir(other(out), 0755));
    EXPECT_EQ(RC_OK, restore((u"\\" + host::toUtf16(out)).c_str()));
    EXPECT_EQ(reports_.failed, std::vector<int>{}) << ::testing::PrintToString(reports_.failedNames);
    EXPECT_EQ(std::vector<std::string>{}, compareTrees(local("tree"), other(out)));
  }
  // In place: over edited files and where files were removed.
  ASSERT_EQ(0u, host::fileSystem().mkdir(other("kept"), 0755));
  ASSERT_EQ(RC_OK, restore(u"\\kept"));
  for (const int writers : kWriterModes) {
    SCOPED_TRACE(std::to_string(writers) + " writers, in place");
    writers_ = writers;
    for (const Kind& k : kinds) {
      write(std::string("tree/") + k.name + "/f1", "edited");
      remove(std::string("tree/") + k.name + "/f0");
      remove(std::string("tree/") + k.name + "/f" + std::to_string(kVerbRoom));
    }
    EXPECT_EQ(RC_OK, restore(nullptr));
    EXPECT_EQ(reports_.failed, std::vector<int>{}) << ::testing::PrintToString(reports_.failedNames);
    EXPECT_EQ(std::vector<std::string>{}, compareTrees(other("kept"), local("tree")));
  }
}

// A tree of hard-linked files: the names of each group, every file's name
// and the bytes of the files' data.
struct LinkTree {
  std::vector<std::vector<std::string>> groups;
  std::vector<std::string> names;  // every file's name, the groups' and the others'
  uint64_t bytes = 0;              // of the files' data, each once
};

// The names of each group under root that are there: whole (the source's
// data) and one file among them, with a link for each of them; with all,
// every name is there. Each disagreement is a failure naming the name.
void expectGroupsWhole(const std::string& root, const std::string& source, const LinkTree& t, bool all) {
  for (const std::vector<std::string>& group : t.groups) {
    std::vector<struct stat> there;
    std::vector<std::string> names;
    for (const std::string& name : group) {
      struct stat st {};
      if (::lstat((root + "/" + name).c_str(), &st) != 0) {
        EXPECT_FALSE(all) << name << " is missing";
        continue;
      }
      there.push_back(st);
      names.push_back(name);
    }
    for (size_t i = 0; i < there.size(); ++i) {
      EXPECT_EQ(there[i].st_ino, there[0].st_ino) << names[i] << " is not the file " << names[0] << " is";
      EXPECT_EQ(there[i].st_nlink, there.size()) << names[i];
      std::ifstream a(root + "/" + names[i], std::ios::binary), b(source + "/" + names[i], std::ios::binary);
      std::stringstream x, y;
      x << a.rdbuf();
      y << b.rdbuf();
      EXPECT_TRUE(x.str() == y.str()) << names[i] << " holds " << x.str().size() << " bytes";
    }
  }
}

class HardLinkRestore : public RestoreEndToEnd {
 protected:
  // groups groups below tree/, each of names in different directories: two
  // names each, a third for every third group and a fourth in the tree's
  // top for every eighth. The first group's data is size bytes, each next
  // one's step more; every large-th group's file is larger than a writer
  // takes whole (0: none); own: a file of its own beside each group.
  LinkTree linkTree(int groups, size_t size, size_t step, int large, bool own) {
    constexpr int kDirs = 10;
    LinkTree t;
    mkdir("tree");
    for (int d = 0; d < kDirs; ++d) {
      mkdir("tree/d" + std::to_string(d));
      mkdir("tree/d" + std::to_string(d) + "/sub");
    }
    t.groups.resize(groups);
    for (int g = 0; g < groups; ++g) {
      const std::string id = std::to_string(g);
      std::vector<std::string>& names = t.groups[g];
      names.push_back("d" + std::to_string(g % kDirs) + "/g" + id + "a");
      names.push_back("d" + std::to_string((g + 3) % kDirs) + "/g" + id + "b");
      if (g % 3 == 0) names.push_back("d" + std::to_string((g + 7) % kDirs) + "/sub/g" + id + "c");
      if (g % 8 == 0) names.push_back("g" + id + "d");
      const size_t n = large > 0 && g % large == 0 ? 300000 : size + step * static_cast<size_t>(g);
      write("tree/" + names[0], blob(n, 1000 + g));
      for (size_t i = 1; i < names.size(); ++i)
        std::filesystem::create_hard_link(local("tree/" + names[0]), local("tree/" + names[i]));
      t.names.insert(t.names.end(), names.begin(), names.end());
      t.bytes += n;
      if (own) {
        const std::string name = "d" + std::to_string(g % kDirs) + "/own" + id;
        write("tree/" + name, blob(n / 2, 3000 + g));
        t.names.push_back(name);
        t.bytes += n / 2;
      }
    }
    return t;
  }
};

// 200 groups backed up whole and restored elsewhere 20 times in a row with
// writers, in batches that part the members of some groups; every fourth
// restore has its session cut once and opened again, so that a batch comes
// twice: every group comes back as one file with as many links as it has
// names, each time, and the tree equals the source.
TEST_P(HardLinkRestore, GroupsComeBackAsOneFileEveryTime) {
  const LinkTree t = linkTree(200, 500, 37, 50, false);
  ASSERT_EQ(incremental(), RC_OK);
  ASSERT_EQ(totals_.failed, 0);
  opt->v.commrestartinterval = 1;  // a session is opened again after a second
  writers_ = 2;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const bool cut = run % 4 == 3;
    if (run == 0 || cut || run % 4 == 0) {
      restartServer("txngrouplimit 40\n" + (cut ? "fault drop-after-objects " + std::to_string(60 + 23 * run) + " 1\n"
                                                 : std::string()),
                    u"NODE1");
    }
    const std::string out = "out" + std::to_string(run);
    ASSERT_EQ(0u, host::fileSystem().mkdir(other(out), 0755));
    ASSERT_EQ(RC_OK, restore((u"\\" + host::toUtf16(out)).c_str()));
    EXPECT_EQ(reports_.failed, std::vector<int>{}) << ::testing::PrintToString(reports_.failedNames);
    expectGroupsWhole(other(out), local("tree"), t, true);
    EXPECT_EQ(std::vector<std::string>{}, compareTrees(local("tree"), other(out)));
    if (::testing::Test::HasFailure()) break;
  }
}

// The session cut twice in one batch ends the restore amid the groups
// (a file of a group restored again after the first cut): the names that
// are there are whole and, in each group, one file; a rerun that keeps
// what is there (replace no) completes the tree with every group whole.
TEST_P(HardLinkRestore, ARestoreEndedAmidTheGroupsLeavesThemWholeAndARerunCompletes) {
  // Three names each in four directories: the first name of a group
  // comes early in the list, the others in later batches.
  LinkTree t;
  mkdir("tree");
  for (int d = 0; d < 4; ++d) mkdir("tree/d" + std::to_string(d));
  for (int g = 0; g < 40; ++g) {
    const std::string id = std::to_string(g);
    t.groups.push_back({"d" + std::to_string(g % 4) + "/g" + id + "a", "d" + std::to_string((g + 1) % 4) + "/g" + id + "b",
                        "d" + std::to_string((g + 2) % 4) + "/g" + id + "c"});
    write("tree/" + t.groups.back()[0], blob(30000 + static_cast<size_t>(g), 500 + g));
    for (size_t i = 1; i < 3; ++i)
      std::filesystem::create_hard_link(local("tree/" + t.groups.back()[0]), local("tree/" + t.groups.back()[i]));
  }
  ASSERT_EQ(incremental(), RC_OK);
  opt->v.commrestartinterval = 1;
  int n = 0;
  for (const int writers : kWriterModes)
  for (const int cut : {3, 7}) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + ", " + std::to_string(writers) + " writers");
    writers_ = writers;
    restartServer("txngrouplimit 8\nfault data-verb-bytes 1000\nfault drop-after-objects " + std::to_string(cut) +
                      " 2\n",
                  u"NODE1");
    const std::string out = "out" + std::to_string(++n);
    ASSERT_EQ(0u, host::fileSystem().mkdir(other(out), 0755));
    EXPECT_NE(RC_OK, restore((u"\\" + host::toUtf16(out)).c_str())) << "the restore was not ended";
    expectGroupsWhole(other(out), local("tree"), t, false);
    restartServer("", u"NODE1");
    ASSERT_EQ(RC_OK, restore((u"\\" + host::toUtf16(out)).c_str(), RS_REPLACE_NO));
    EXPECT_EQ(reports_.failed, std::vector<int>{}) << ::testing::PrintToString(reports_.failedNames);
    expectGroupsWhole(other(out), local("tree"), t, true);
    EXPECT_EQ(std::vector<std::string>{}, compareTrees(local("tree"), other(out)));
  }
}

// A restore that fills the disk, over hard-linked files and files of
// their own: no name under the destination holds less than its whole
// file (a name is made a link only to a file that is whole), every name
// that did not come back is reported by its name, and a rerun that keeps
// what is there (replace no) completes the tree, each group one file.
TEST_P(HardLinkRestore, ARestoreThatFillsTheDiskLeavesNoNameShortAndARerunCompletes) {
  const LinkTree t = linkTree(24, 9000, 1000, 0, true);
  ASSERT_EQ(incremental(), RC_OK);
  restartServer("txngrouplimit 10\n", u"NODE1");
  for (const int writers : kWriterModes) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    writers_ = writers;
    const std::string out = "full" + std::to_string(writers);
    ASSERT_EQ(0u, host::fileSystem().mkdir(other(out), 0755));
    {
      FaultyFileSystem faulty;
      faulty.fullDiskAfter(t.bytes / 3, "/" + out + "/");
      (void)restore((u"\\" + host::toUtf16(out)).c_str());
    }
    std::set<std::string> reported(reports_.failedNames.begin(), reports_.failedNames.end());
    reported.insert(reports_.diskFullNames.begin(), reports_.diskFullNames.end());
    EXPECT_FALSE(reports_.diskFullNames.empty()) << "the disk never filled";
    int there = 0;
    for (const std::string& name : t.names) {
      SCOPED_TRACE(name);
      struct stat st {};
      if (::lstat(other(out + "/" + name).c_str(), &st) != 0) {
        std::string reportedName = "\\" + out + "\\" + name;
        std::replace(reportedName.begin(), reportedName.end(), '/', '\\');
        EXPECT_EQ(1u, reported.count(reportedName)) << "neither there nor reported";
        continue;
      }
      ++there;
      EXPECT_TRUE(read(other(out + "/" + name)) == read(local("tree/" + name))) << st.st_size << " bytes";
    }
    EXPECT_GT(there, 0);
    expectGroupsWhole(other(out), local("tree"), t, false);
    for (const auto& e : std::filesystem::recursive_directory_iterator(other(out)))
      EXPECT_EQ(e.path().filename().string().find(".qelrst"), std::string::npos) << e.path();
    // The rerun keeps what is there and brings the rest.
    ASSERT_EQ(RC_OK, restore((u"\\" + host::toUtf16(out)).c_str(), RS_REPLACE_NO));
    EXPECT_EQ(reports_.failed, std::vector<int>{}) << ::testing::PrintToString(reports_.failedNames);
    expectGroupsWhole(other(out), local("tree"), t, true);
    EXPECT_EQ(std::vector<std::string>{}, compareTrees(local("tree"), other(out)));
  }
}

INSTANTIATE_TEST_SUITE_P(NameForms, RestoreEndToEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Utf8Names" : "CodePageNames");
                         });
INSTANTIATE_TEST_SUITE_P(NameForms, HardLinkRestore, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Utf8Names" : "CodePageNames");
                         });

}  // namespace
}  // namespace qeltest

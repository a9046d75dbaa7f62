/*
 * Runs the ps file helpers on names of drive Q:, which the fixture maps to a temporary directory,
 * and compares their return codes with what is then on disk. The tests go from removal and path
 * conversion through reserved names and listings to open handles, mappings and volume locks. Where
 * a helper waits or retries, a manual clock counts the time slept, and injected faults decide
 * which removal fails. Many cases pin down how a missing path is answered, because some helpers
 * treat it as success and others as an error.
 */
#include "fileio/ops/ps_file_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/file_system.h"
#include "host/system_facts.h"
#include "host/volumes.h"
#include "support/faulty_file_system.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

// Drive Q: over a private directory; "outside" lies beside it.
class HelpersTest : public testing::Test {
 protected:
  // The file written under "q" brings its directory into being before the drive is mapped to it.
  // The host layer is given a pointer to table_, so TearDown must withdraw it before the fixture
  // is destroyed.
  void SetUp() override {
    table_.clear();
    dir_.write("q/.keep", "");
    dir_.write("outside/keep.txt", "precious");
    table_.setDrive(u'Q', dir_.file("q"));
    host::setVolumes(&table_);
  }
  void TearDown() override { host::setVolumes(nullptr); }
  // Calls lstat directly and not through the host layer, so injected faults cannot distort the
  // answer, and a dangling link still counts as present.
  bool Exists(const std::string& rel) {
    struct stat st;
    return lstat(dir_.file(rel).c_str(), &st) == 0;
  }
  qeltest::TempDir dir_;
  host::VolumeTable table_;
};

// Removal must delete a link as an entry of its own. If the walk entered "out", it would empty the
// "outside" directory, which is why the files there are read back afterwards.
TEST_F(HelpersTest, TreeRemovalNeverFollowsLinks) {
  // A tree with a link to a directory outside it, a link to a file outside,
  // a dangling link and nested directories.
  dir_.write("q/tree/a/b/c.txt", "x");
  dir_.write("q/tree/a/d.txt", "y");
  dir_.write("outside/sub/inner.txt", "z");
  ASSERT_EQ(symlink(dir_.file("outside").c_str(), dir_.file("q/tree/a/out").c_str()), 0);
  ASSERT_EQ(symlink(dir_.file("outside/keep.txt").c_str(), dir_.file("q/tree/f").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent", dir_.file("q/tree/dangling").c_str()), 0);
  EXPECT_EQ(psFileRemoveDirTree(u"Q:\\tree"), 0);
  EXPECT_FALSE(Exists("q/tree"));
  EXPECT_EQ(dir_.read("outside/keep.txt"), "precious");
  EXPECT_EQ(dir_.read("outside/sub/inner.txt"), "z");
  // The path itself a link to a directory: the link goes, the target stays.
  ASSERT_EQ(symlink(dir_.file("outside").c_str(), dir_.file("q/alias").c_str()), 0);
  EXPECT_EQ(psFileRemoveDirTree(u"Q:\\alias"), 0);
  EXPECT_FALSE(Exists("q/alias"));
  EXPECT_TRUE(Exists("outside/sub/inner.txt"));
  // Missing: nothing to do.
  EXPECT_EQ(psFileRemoveDirTree(u"Q:\\missing"), 0);
  // A tree that cannot be removed answers as its directory removal does.
  dir_.write("q/kept/x", "");
  qeltest::FaultyFileSystem faulty;
  // The last argument ties the fault to a path with "kept" in it. Access denied keeps a code of
  // its own, while a sharing violation becomes the general 164.
  faulty.failCall(qeltest::FsOp::kRemove, 1, host::kErrAccessDenied, "kept");
  EXPECT_EQ(psFileRemoveDirTree(u"Q:\\kept"), RC_ACCESS_DENIED);
  faulty.failCall(qeltest::FsOp::kRemove, 1, host::kErrSharingViolation, "kept");
  EXPECT_EQ(psFileRemoveDirTree(u"Q:\\kept"), 164);
  EXPECT_TRUE(Exists("q/kept/x"));
}

TEST_F(HelpersTest, RemovalCodes) {
  dir_.write("q/f.bin", "12345");
  // The size starts at 99, a value no case expects, so the checks prove that the call writes it: 5
  // for the five bytes removed, and 0 when the file is already gone.
  uint64_t size = 99;
  EXPECT_EQ(psFileRemove(u"Q:\\f.bin", &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_FALSE(Exists("q/f.bin"));
  size = 99;
  EXPECT_EQ(psFileRemove(u"Q:\\f.bin", &size), 0);  // missing: success, size 0
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(psFileRemove(nullptr, &size), 0);

  dir_.write("q/d/a.log", "");
  dir_.write("q/d/b.log", "");
  dir_.write("q/d/c.txt", "");
  // Two files match and go, and the .txt file stays. Repeating the call then gives 164 because
  // nothing matches, whereas a directory that does not exist gives 0.
  EXPECT_EQ(psFileRemoveEx(u"Q:\\d", u"*.log"), 0);
  EXPECT_FALSE(Exists("q/d/a.log"));
  EXPECT_TRUE(Exists("q/d/c.txt"));
  EXPECT_EQ(psFileRemoveEx(u"Q:\\d", u"*.log"), 164);  // nothing matches
  EXPECT_EQ(psFileRemoveEx(u"Q:\\none", u"*"), 0);

  // The clock must be in place before the first directory removal, or the pause before the second
  // try would be a real one. One pause of a second makes 1,000,000 microseconds.
  qeltest::ManualClock clock;
  EXPECT_EQ(psFileRemoveDir(u"Q:\\d"), 164);  // not empty, also after the second try
  EXPECT_EQ(clock.sleptMicros(), 1'000'000u);
  EXPECT_EQ(psFileRemoveDir(u"Q:\\none"), 0);
  // Writing a file creates its parent directory; unlinking the file then leaves that directory
  // empty.
  dir_.write("q/empty/.x", "");
  ASSERT_EQ(unlink(dir_.file("q/empty/.x").c_str()), 0);
  EXPECT_EQ(psFileRemoveDir(u"Q:\\empty"), 0);
  EXPECT_FALSE(Exists("q/empty"));
}

TEST_F(HelpersTest, DirectoryRemovalTriesOnceMoreAfterASecond) {
  dir_.write("q/busy/.x", "");
  ASSERT_EQ(unlink(dir_.file("q/busy/.x").c_str()), 0);
  qeltest::ManualClock clock;
  {
    // The first removal fails as a busy directory would; the second works.
    qeltest::FaultyFileSystem faulty;
    // Only the first removal fails, so the call gives 0 after a single pause, and the error of the
    // first try is not passed on.
    faulty.failCall(qeltest::FsOp::kRemove, 1, host::kErrSharingViolation);
    EXPECT_EQ(psFileRemoveDir(u"Q:\\busy"), 0);
  }
  EXPECT_FALSE(Exists("q/busy"));
  EXPECT_EQ(clock.sleptMicros(), 1'000'000u);
  dir_.write("q/locked/.x", "");
  ASSERT_EQ(unlink(dir_.file("q/locked/.x").c_str()), 0);
  qeltest::FaultyFileSystem faulty;
  // failFrom keeps every later removal failing as well, so a second try cannot rescue the call and
  // its error code comes through.
  faulty.failFrom(qeltest::FsOp::kRemove, 1, host::kErrAccessDenied);
  EXPECT_EQ(psFileRemoveDir(u"Q:\\locked"), RC_ACCESS_DENIED);
  faulty.clearFaults();
  faulty.failFrom(qeltest::FsOp::kRemove, 1, host::kErrSharingViolation);
  EXPECT_EQ(psFileRemoveDir(u"Q:\\locked"), 164);
}

// An administrative share of this computer turns back into its drive letter, so \\computer\Q$\data
// becomes Q:\data. Another computer's share, an ordinary share and a bare computer name are
// refused.
TEST_F(HelpersTest, FullPathsAndDirectoryPaths) {
  std::u16string computer = host::computerName();
  struct Case {
    std::u16string name;
    int rc;
    std::u16string full;
  } cases[] = {
      {u"Q:\\a\\b", 0, u"Q:\\a\\b"},
      {u"\\\\" + computer + u"\\Q$\\data", 0, u"Q:\\data"},
      {u"\\\\othercomputer\\Q$\\data", RC_INVALID_PARM, u""},
      {u"\\\\" + computer + u"\\share\\x", RC_INVALID_PARM, u""},
      {u"\\\\" + computer, RC_INVALID_PARM, u""},
      {u".x", RC_INVALID_PARM, u""},
      {u"plain", 0, u""},  // left alone
  };
  for (const Case& c : cases) {
    // A fresh string for each row, so an empty result shows that no path was given. The name
    // "plain" does this with code 0, so callers cannot take 0 to mean that a path was filled in.
    std::u16string out;
    EXPECT_EQ(psGetFullPath(c.name.c_str(), &out), c.rc) << std::string(c.name.begin(), c.name.end());
    EXPECT_EQ(out, c.full);
  }
  // The working directory belongs to the whole process, so it is saved here and restored before
  // the absolute paths are tested.
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  dir_.write("q/work/.keep", "");
  ASSERT_EQ(chdir(dir_.file("q/work").c_str()), 0);
  std::u16string out;
  // The working directory q/work is seen as Q:\work, so "..\x" climbs to Q:\x, "." gives the
  // directory itself and "\top" keeps just the drive.
  EXPECT_EQ(psGetFullPath(u"..\\x", &out), 0);
  EXPECT_EQ(out, u"Q:\\x");
  EXPECT_EQ(psGetFullPath(u".", &out), 0);
  EXPECT_EQ(out, u"Q:\\work");
  EXPECT_EQ(psGetFullPath(u"\\top", &out), 0);
  EXPECT_EQ(out, u"Q:\\top");
  EXPECT_EQ(psCreateDirPath(u".\\made\\here", nullptr), 0);
  EXPECT_TRUE(Exists("q/work/made/here"));
  ASSERT_EQ(chdir(cwd), 0);

  dir_.write("q/a/.keep", "");
  EXPECT_EQ(psCreateDirPath(u"Q:\\a\\b\\c", nullptr), 0);
  EXPECT_TRUE(Exists("q/a/b/c"));
  // A bare drive has nothing to create and succeeds. "plain" is refused here although
  // psGetFullPath answers it with 0, and a file where a directory is needed gives a system error.
  EXPECT_EQ(psCreateDirPath(u"Q:", nullptr), 0);
  EXPECT_EQ(psCreateDirPath(u"plain", nullptr), RC_INVALID_PARM);
  dir_.write("q/file", "");
  EXPECT_EQ(psCreateDirPath(u"Q:\\file\\sub", nullptr), RC_SYSTEM_ERROR);
}

// Components are corrected from the left until one cannot be looked up, and the rest is copied as
// given. In \WINDOWS\*\X the first becomes "Windows", and the wildcard and the X after it stay as
// written.
TEST_F(HelpersTest, TrueCaseOfPaths) {
  dir_.write("q/Windows/System32/x", "");
  std::u16string out;
  EXPECT_EQ(psGetTrueCasePath(u"Q:", u"\\Windows\\System32", &out), 0);
  EXPECT_EQ(out, u"\\Windows\\System32");
  EXPECT_EQ(psGetTrueCasePath(u"Q:", u"\\WINDOWS\\system32\\x", &out), 0);
  EXPECT_EQ(out, u"\\Windows\\System32\\x");
  // A wildcard or a missing component stops the conversion.
  EXPECT_EQ(psGetTrueCasePath(u"Q:", u"\\WINDOWS\\*\\X", &out), 0);
  EXPECT_EQ(out, u"\\Windows\\*\\X");
  EXPECT_EQ(psGetTrueCasePath(u"Q:", u"\\windows\\NOPE\\X", &out), 0);
  EXPECT_EQ(out, u"\\Windows\\NOPE\\X");
  // A path without a leading backslash gives -250, and the output still receives the input
  // unchanged.
  EXPECT_EQ(psGetTrueCasePath(u"Q:", u"windows", &out), -250);
  EXPECT_EQ(out, u"windows");
  EXPECT_EQ(psGetTrueCasePath(u"Q:", u"", &out), 0);
  EXPECT_EQ(out, u"");
}

TEST_F(HelpersTest, TemporaryNamesAreReservedExclusively) {
  // The second value is the wall clock in microseconds: 1,700,000,000,123,000 is 1,700,000,000
  // seconds and 123 milliseconds, the two numbers expected in the name.
  qeltest::ManualClock clock(1'000'000, 1'700'000'000'123'000);
  std::u16string a, b;
  ASSERT_EQ(psGetAccessibleTempName(u"Q:", u"data.bin", 0, &a), 0);
  ASSERT_EQ(psGetAccessibleTempName(u"Q:", u"data.bin", 1, &b), 0);
  // The 20 characters compared end after the milliseconds. What follows them may vary, and has to,
  // since a second name made at the same reading must differ. The third argument selects between
  // the two prefixes.
  EXPECT_EQ(a.compare(0, 20, u"\\$QLN.1700000000.123"), 0) << std::string(a.begin(), a.end());
  EXPECT_EQ(b.compare(0, 10, u"\\$QLNInUse"), 0);
  EXPECT_EQ(a.substr(a.size() - 9), u".data.bin");
  EXPECT_NE(a, b);
  // Both exist now (reserved); the same clock reading gives a new name.
  EXPECT_TRUE(Exists("q" + std::string(a.begin(), a.end()).replace(0, 1, "/")));
  std::u16string c;
  ASSERT_EQ(psGetAccessibleTempName(u"Q:", u"data.bin", 0, &c), 0);
  EXPECT_NE(c, a);
  // A name that would reach 255 characters leaves the file name out.
  std::u16string longName(250, u'n'), d;
  ASSERT_EQ(psGetAccessibleTempName(u"Q:", longName.c_str(), 0, &d), 0);
  EXPECT_EQ(d.find(u"nnnn"), std::u16string::npos);
  // The name is reserved by creating it, so a directory that does not exist makes the call fail.
  EXPECT_NE(psGetAccessibleTempName(u"Q:\\missing", u"x", 0, &d), 0);
}

TEST_F(HelpersTest, EntryListsByPatternAndKind) {
  dir_.write("q/e/a.txt", "");
  dir_.write("q/e/B.TXT", "");
  dir_.write("q/e/c.log", "");
  dir_.write("q/e/sub/d.txt", "");
  ASSERT_EQ(symlink(dir_.file("outside").c_str(), dir_.file("q/e/sub/link").c_str()), 0);
  // Sorted because the order of a directory listing is not fixed. Comparison is by character code,
  // so "B.TXT" comes before "a.txt".
  auto collect = [](qsLinkedList* list) {
    std::vector<std::u16string> out;
    for (qsListNode* n = list->head; n != nullptr; n = n->next) {
      out.push_back(static_cast<psDirEntry*>(n->data)->path);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  qsLinkedList* list = nullptr;
  // With 1 the search goes down into "sub", and the pattern ignores case. The link in "sub" leads
  // to a directory holding keep.txt, which would match, so its absence shows that links are not
  // followed.
  ASSERT_EQ(psFileEnumEntries(u"Q:\\e", u"*.txt", 1, &list, PS_ENUM_FILES), 0);
  EXPECT_EQ(collect(list), (std::vector<std::u16string>{u"Q:\\e\\B.TXT", u"Q:\\e\\a.txt",
                                                        u"Q:\\e\\sub\\d.txt"}));
  // The list pointer must be null on entry. It still holds the first result here, so the call is
  // refused, and this is why it is reset after each destroy.
  EXPECT_EQ(psFileEnumEntries(u"Q:\\e", u"*", 0, &list, PS_ENUM_FILES), RC_INVALID_PARM);
  qsListDestroy(list);
  list = nullptr;
  ASSERT_EQ(psFileEnumEntries(u"Q:\\e", u"*", 0, &list, PS_ENUM_DIRS), 0);
  EXPECT_EQ(collect(list), (std::vector<std::u16string>{u"Q:\\e\\sub"}));
  qsListDestroy(list);
  list = nullptr;
  EXPECT_EQ(psFileEnumEntries(u"Q:\\none", u"*", 0, &list, PS_ENUM_FILES), 110);
  qsListDestroy(list);
  list = nullptr;
  EXPECT_EQ(psFileEnumEntries(nullptr, u"*", 0, &list, PS_ENUM_FILES), RC_INVALID_PARM);
}

TEST_F(HelpersTest, FilesAndMappings) {
  int rc = -1;
  ucHandle h = psFileOpen(u"Q:\\data.bin", UC_GENERIC_READ | UC_GENERIC_WRITE, 0,
                          UC_CREATE_NEW, 0, &rc);
  ASSERT_NE(h, UC_INVALID_HANDLE);
  EXPECT_EQ(rc, 0);
  // The file is longer than 65,536 bytes, and the one "Z" stands exactly at that offset, so a seek
  // or a mapped view that starts elsewhere would read an "a".
  std::string bytes(70000, 'a');
  bytes[65536] = 'Z';
  EXPECT_EQ(psFileWrite(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &rc), 70000u);
  uint64_t at = 0;
  EXPECT_EQ(psFileSeek64(h, 65536, PS_FILE_BEGIN, &at), 1);
  EXPECT_EQ(at, 65536u);
  char c = 0;
  EXPECT_EQ(psFileRead(h, &c, 1, &rc), 1u);
  EXPECT_EQ(c, 'Z');
  // One byte back from the end of 70,000 bytes is offset 69,999.
  EXPECT_EQ(psFileSeek(h, -1, PS_FILE_END), 69999u);
  uint64_t written = 0;
  EXPECT_EQ(psFileGetTime(h, nullptr, nullptr, &written), 0);
  EXPECT_GT(written, 0u);
  psFileClose(h);
  // The file exists now, so creating it anew must fail with a non-zero rc as well as the invalid
  // handle.
  EXPECT_EQ(psFileOpen(u"Q:\\data.bin", UC_GENERIC_READ, 0, UC_CREATE_NEW, 0, &rc),
            UC_INVALID_HANDLE);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(psFileRead(UC_INVALID_HANDLE, &c, 1, &rc), 0u);
  EXPECT_NE(rc, 0);

  uint64_t size = 0;
  EXPECT_EQ(psFileGetFileSize(u"Q:\\data.bin", &size), 0);
  EXPECT_EQ(size, 70000u);
  EXPECT_EQ(psFileGetFileSize(u"Q:\\none", &size), RC_FILE_NOT_FOUND);
  const void* view = psFileMap(u"Q:\\data.bin", &size, &rc);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::memcmp(view, bytes.data(), bytes.size()), 0);
  psFileUnmap(view);
  ucHandle file = UC_INVALID_HANDLE;
  // Gives back two handles, the mapping and the file below it, and both must be released. The test
  // unmaps the view first, then closes the mapping and finally the file.
  ucHandle map = psCreateFileMap(u"Q:\\data.bin", &size, &file);
  ASSERT_NE(map, UC_INVALID_HANDLE);
  EXPECT_NE(file, UC_INVALID_HANDLE);
  // A view's offset must be a multiple of the mapping granularity: 65,536 is accepted and 100 is
  // not.
  const void* part = psFileMapView(map, 65536, 10);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(static_cast<const char*>(part)[0], 'Z');
  EXPECT_EQ(psFileMapView(map, 100, 10), nullptr);  // not on the granularity
  psFileUnmap(part);
  psCloseFileMap(map);
  psFileClose(file);
  EXPECT_EQ(psFileMap(u"Q:\\none", &size, &rc), nullptr);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(psFileMove(u"Q:\\data.bin", u"Q:\\moved.bin"), 0u);
  EXPECT_TRUE(psFileExists(u"Q:\\moved.bin"));
  // The earlier move took data.bin away, so a second move has no source and must fail.
  EXPECT_NE(psFileMove(u"Q:\\data.bin", u"Q:\\x.bin"), 0u);
}

TEST_F(HelpersTest, VolumeLocksAndSystemObjects) {
  qeltest::ManualClock clock;
  // An invalid handle is refused at once, with no time slept.
  EXPECT_EQ(psFileLock(UC_INVALID_HANDLE), 164);
  EXPECT_EQ(clock.sleptMicros(), 0u);
  int rc = 0;
  ucHandle h = psFileOpen(u"Q:\\vol", UC_GENERIC_WRITE, 0, UC_CREATE_NEW, 0, &rc);
  ASSERT_NE(h, UC_INVALID_HANDLE);
  // An ordinary file cannot be locked as a volume, so all tries are used up: one second first and
  // ten more make 11,000,000 microseconds.
  EXPECT_EQ(psFileLock(h), 164);
  EXPECT_EQ(clock.sleptMicros(), 11'000'000u);  // the first wait and ten tries
  EXPECT_EQ(psFileUnlock(h), 164);
  // The clock keeps adding up, so the unlock took 10 of these 21 seconds: ten tries without the
  // first wait.
  EXPECT_EQ(clock.sleptMicros(), 21'000'000u);
  psFileClose(h);

  // The types are written as a list padded with zeros, and the result tells whether there are any.
  // Reusing the array shows that a call clears what the last one left: after 10, 11, 15 the mask
  // 128 leaves four zeros.
  uint8_t types[4];
  EXPECT_EQ(psSysObjScanTypes(types, 512), 1);
  EXPECT_EQ(std::vector<uint8_t>(types, types + 4), (std::vector<uint8_t>{7, 8, 0, 0}));
  EXPECT_EQ(psSysObjScanTypes(types, 0x10000), 1);
  EXPECT_EQ(std::vector<uint8_t>(types, types + 4), (std::vector<uint8_t>{10, 11, 15, 0}));
  EXPECT_EQ(psSysObjScanTypes(types, 128), 0);
  EXPECT_EQ(std::vector<uint8_t>(types, types + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  // Masks 512 and 8192 are answered as not built, while 128 and 2048 need no work and give 0.
  EXPECT_EQ(psSysObjPrepare(512, nullptr, nullptr), RC_NOT_BUILT);
  EXPECT_EQ(psSysObjPrepare(128, nullptr, nullptr), 0);
  EXPECT_EQ(psSysObjCleanup(8192, nullptr, 1), RC_NOT_BUILT);
  EXPECT_EQ(psSysObjCleanup(2048, nullptr, 1), 0);
  // Each of these masks has a single bit set, so every one is tested alone; 512 below is the
  // counterexample.
  for (int32_t m : {128, 256, 0x8000, 0x20000, 0x40000, 0x200000, 0x4000000}) {
    EXPECT_TRUE(psSysObjDropDirEntries(m)) << m;
  }
  EXPECT_FALSE(psSysObjDropDirEntries(512));
  EXPECT_EQ(psFileBackupCopy(u"Q:\\a", u"Q:\\b", 1), RC_FILE_NOT_FOUND);  // no source
  EXPECT_EQ(psResolveLinkName(u"Q:\\a", nullptr), RC_FILE_NOT_FOUND);
  EXPECT_EQ(psGetFileSpecName(nullptr), nullptr);
}

}  // namespace

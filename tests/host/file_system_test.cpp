/*
 * Checks the file system layer that the host code goes through: open files, names and links,
 * attributes, locks, stdio streams, atomic replacement, directory handles and the memory of a
 * OneLook. Most tests work in a temporary directory and compare the layer's answers and Windows
 * error codes with what is on disk. A FaultyFileSystem takes the place of the real one while it
 * lives, so failures reach code that asks host::fileSystem() for each call. The OneLook tests
 * change objects either through the layer or directly by system calls, because only the former may
 * end what a look remembers. The last test checks the fault injector itself.
 */
#include "host/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/beneath_dir.h"
#include "host/win_error.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using qeltest::FaultyFileSystem;
using qeltest::FsOp;

class FileSystemTest : public ::testing::Test {
 protected:
  // Looked up on each call and not stored, so a FaultyFileSystem made in the middle of a test is
  // used from then on.
  host::FileSystem& fs() { return host::fileSystem(); }
  std::string path(const std::string& name) { return dir_.file(name); }
  qeltest::TempDir dir_;
};

TEST_F(FileSystemTest, OpenReadWriteSeekAndPositionalCalls) {
  std::unique_ptr<host::File> f;
  ASSERT_EQ(0u, fs().open(path("a"), host::kOpenReadWrite | host::kOpenCreate, 0600, &f));
  ASSERT_EQ(0u, f->writeAll("hello world"));
  uint64_t pos = 99;
  ASSERT_EQ(0u, f->seek(0, host::SeekFrom::kCurrent, &pos));
  EXPECT_EQ(11u, pos);
  size_t n = 0;
  // Overwrites the "w" at offset 6 and leaves the length at 11.
  ASSERT_EQ(0u, f->pwrite("W", 1, 6, &n));
  EXPECT_EQ(1u, n);
  char buf[16] = {};
  ASSERT_EQ(0u, f->pread(buf, 5, 6, &n));
  EXPECT_EQ("World", std::string(buf, n));
  ASSERT_EQ(0u, f->seek(-5, host::SeekFrom::kEnd, &pos));
  // Asks for 16 bytes with 5 left: running into the end is a success with a short count, which the
  // caller has to look at.
  ASSERT_EQ(0u, f->readFull(buf, sizeof buf, &n));
  EXPECT_EQ("World", std::string(buf, n));
  // At the end a read succeeds with a count of 0 and does not report an error.
  ASSERT_EQ(0u, f->read(buf, sizeof buf, &n));
  EXPECT_EQ(0u, n);  // the end
  ASSERT_EQ(0u, f->truncate(5));
  struct stat st;
  ASSERT_EQ(0u, f->stat(&st));
  EXPECT_EQ(5, st.st_size);
  EXPECT_EQ(0u, f->sync());
  EXPECT_EQ(0u, f->close());
  // A second close is refused, so it cannot close a descriptor number that has since been given to
  // another file.
  EXPECT_EQ(host::kErrInvalidHandle, f->close());
  // Opens its own file because f is closed by now. The position pointer may be null when the
  // caller does not need it.
  EXPECT_EQ(host::kErrNegativeSeek, [&] {
    std::unique_ptr<host::File> g;
    fs().open(path("a"), host::kOpenRead, 0, &g);
    return g->seek(-1, host::SeekFrom::kBegin, nullptr);
  }());

  // Exclusive creation, appending, a missing file.
  EXPECT_EQ(host::kErrAlreadyExists,
            fs().open(path("a"), host::kOpenWrite | host::kOpenCreate | host::kOpenExclusive, 0600, &f));
  // The file was cut to "hello", and appending puts the "!" after it without a seek.
  ASSERT_EQ(0u, fs().open(path("a"), host::kOpenWrite | host::kOpenAppend, 0, &f));
  ASSERT_EQ(0u, f->writeAll("!"));
  f.reset();
  std::string all;
  ASSERT_EQ(0u, host::readFile(path("a"), &all));
  EXPECT_EQ("hello!", all);
  EXPECT_EQ(host::kErrFileNotFound, fs().open(path("none"), host::kOpenRead, 0, &f));
  EXPECT_EQ(nullptr, f);
  // A missing parent directory gives the same error as a missing file.
  EXPECT_EQ(host::kErrFileNotFound, fs().open(path("none/x"), host::kOpenRead, 0, &f));
}

TEST_F(FileSystemTest, NamesLinksDirectoriesAndAttributes) {
  dir_.write("d/one", "1");
  dir_.write("d/two", "22");
  std::unique_ptr<host::DirReader> d;
  ASSERT_EQ(0u, fs().openDir(path("d"), &d));
  std::vector<std::string> names;
  std::string name;
  while (d->next(&name) == 0) names.push_back(name);
  // Directories list their entries in no fixed order. The comparison also shows that "." and ".."
  // are left out.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), names);
  // Asking again after the end gives the same answer, so a loop may call once more.
  EXPECT_EQ(host::kErrNoMoreFiles, d->next(&name));

  // The last argument decides whether an existing target may be replaced; without it the rename is
  // refused and both files stay for the next call.
  EXPECT_EQ(host::kErrAlreadyExists, fs().rename(path("d/one"), path("d/two"), false));
  ASSERT_EQ(0u, fs().rename(path("d/one"), path("d/two"), true));
  EXPECT_EQ("1", dir_.read("d/two"));

  ASSERT_EQ(0u, fs().link(path("d/two"), path("d/hard")));
  struct stat st;
  ASSERT_EQ(0u, fs().stat(path("d/hard"), &st));
  EXPECT_EQ(2u, st.st_nlink);
  // The target is stored as given and resolved from the link's own directory, so "two" means
  // d/two.
  ASSERT_EQ(0u, fs().symlink("two", path("d/soft")));
  std::string target;
  ASSERT_EQ(0u, fs().readLink(path("d/soft"), &target));
  EXPECT_EQ("two", target);
  ASSERT_EQ(0u, fs().lstat(path("d/soft"), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(0u, fs().stat(path("d/soft"), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // Times are in nanoseconds since the epoch: 2'000'000'000'250 becomes 2000 seconds and 250
  // nanoseconds, so nothing is rounded away.
  ASSERT_EQ(0u, fs().setTimes(path("d/two"), 1'000'000'000'500, 2'000'000'000'250, true));
  ASSERT_EQ(0u, fs().stat(path("d/two"), &st));
  EXPECT_EQ(2000, st.st_mtim.tv_sec);
  EXPECT_EQ(250, st.st_mtim.tv_nsec);
  ASSERT_EQ(0u, fs().chmod(path("d/two"), 0640));
  ASSERT_EQ(0u, fs().stat(path("d/two"), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  ASSERT_EQ(0u, fs().truncate(path("d/two"), 0));
  EXPECT_EQ("", dir_.read("d/two"));

  // The value has a zero byte in the middle and must come back with all 3 bytes. File systems
  // without user attributes skip this part.
  uint32_t x = fs().setXattr(path("d/two"), "user.qel.test", std::string("v\0w", 3));
  if (x != host::kErrNotSupported) {
    ASSERT_EQ(0u, x);
    std::string v;
    ASSERT_EQ(0u, fs().getXattr(path("d/two"), "user.qel.test", &v));
    EXPECT_EQ(std::string("v\0w", 3), v);
    std::vector<std::string> list;
    ASSERT_EQ(0u, fs().listXattr(path("d/two"), &list));
    EXPECT_NE(list.end(), std::find(list.begin(), list.end(), "user.qel.test"));
    ASSERT_EQ(0u, fs().removeXattr(path("d/two"), "user.qel.test"));
    EXPECT_EQ(host::kErrNotFoundAttr, fs().getXattr(path("d/two"), "user.qel.test", &v));
  }

  // remove is for files and links and removeDir for directories, and the latter does not empty a
  // directory first.
  EXPECT_EQ(host::kErrAccessDenied, fs().remove(path("d")));
  EXPECT_EQ(host::kErrDirNotEmpty, fs().removeDir(path("d")));
  // By the time d/soft is removed its target is gone; the call takes the link itself and does not
  // need what it points to.
  for (const char* n : {"d/two", "d/hard", "d/soft"}) EXPECT_EQ(0u, fs().remove(path(n)));
  EXPECT_EQ(0u, fs().syncDir(path("d")));
  EXPECT_EQ(0u, fs().removeDir(path("d")));
  EXPECT_EQ(0u, fs().mkdir(path("d"), 0700));
  EXPECT_EQ(host::kErrAlreadyExists, fs().mkdir(path("d"), 0700));
}

// Two opens in one process conflict as two processes would, since a lock belongs to the open file
// and not to the process. With false as the last argument a conflict is reported at once and not
// waited out.
TEST_F(FileSystemTest, LocksAreAdvisoryBetweenOpens) {
  std::unique_ptr<host::File> a, b;
  ASSERT_EQ(0u, fs().open(path("lock"), host::kOpenReadWrite | host::kOpenCreate, 0600, &a));
  ASSERT_EQ(0u, fs().open(path("lock"), host::kOpenReadWrite, 0, &b));
  ASSERT_EQ(0u, a->lock(host::LockKind::kShared, false));
  EXPECT_EQ(0u, b->lock(host::LockKind::kShared, false));
  EXPECT_EQ(0u, b->unlock());
  // b has given up its own shared lock, so what stands in the way is the one a still holds.
  EXPECT_EQ(host::kErrLockViolation, b->lock(host::LockKind::kExclusive, false));
  ASSERT_EQ(0u, a->unlock());
  EXPECT_EQ(0u, b->lock(host::LockKind::kExclusive, false));
  EXPECT_EQ(host::kErrLockViolation, a->lock(host::LockKind::kShared, false));
}

TEST_F(FileSystemTest, StreamsGoThroughTheFileSystem) {
  FILE* f = nullptr;
  ASSERT_EQ(0u, host::openStream(path("s.txt"), "w", &f));
  std::fprintf(f, "line %d\n", 1);
  std::fputs("line 2\n", f);
  EXPECT_EQ(0, std::fclose(f));
  ASSERT_EQ(0u, host::openStream(path("s.txt"), "a+", &f));
  std::fputs("line 3\n", f);
  // C requires a repositioning call between writing and reading the same stream; this one also
  // goes back to the first line, as appending left the position at the end.
  std::rewind(f);
  char line[32];
  ASSERT_NE(nullptr, std::fgets(line, sizeof line, f));
  EXPECT_STREQ("line 1\n", line);
  std::fseek(f, 0, SEEK_END);
  // Three lines of 7 bytes each, newline included.
  EXPECT_EQ(21, std::ftell(f));
  EXPECT_EQ(0, std::fclose(f));
  EXPECT_EQ("line 1\nline 2\nline 3\n", dir_.read("s.txt"));
  EXPECT_EQ(host::kErrFileNotFound, host::openStream(path("none"), "r", &f));
  EXPECT_EQ(nullptr, f);
  EXPECT_EQ(host::kErrInvalidParameter, host::openStream(path("s.txt"), "q", &f));

  // A failing write shows as the stream's error, at the latest on fclose.
  FaultyFileSystem faulty;
  faulty.failFrom(FsOp::kWrite, 1, host::kErrDiskFull);
  ASSERT_EQ(0u, host::openStream(path("s.txt"), "w", &f));
  // This fills the stream's buffer and can succeed; the write that fails comes with the flush,
  // where kErrDiskFull appears as ENOSPC.
  std::fputs("lost\n", f);
  EXPECT_NE(0, std::fflush(f));
  EXPECT_TRUE(std::ferror(f));
  EXPECT_EQ(ENOSPC, errno);
  std::fclose(f);
}

TEST_F(FileSystemTest, AtomicReplaceKeepsModeAndLeavesNoTemporaryFile) {
  dir_.write("r", "old");
  ASSERT_EQ(0u, fs().chmod(path("r"), 0640));
  ASSERT_EQ(0u, host::replaceFileContents(path("r"), "new content"));
  EXPECT_EQ("new content", dir_.read("r"));
  struct stat st;
  ASSERT_EQ(0u, fs().stat(path("r"), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  // Empty contents are valid and make an empty file.
  ASSERT_EQ(0u, host::replaceFileContents(path("fresh"), ""));
  EXPECT_EQ("", dir_.read("fresh"));
  std::unique_ptr<host::DirReader> d;
  ASSERT_EQ(0u, fs().openDir(dir_.path(), &d));
  std::string name;
  int count = 0;
  while (d->next(&name) == 0) ++count;
  // The two are "r" and "fresh".
  EXPECT_EQ(2, count);  // no temporary file stays
  EXPECT_EQ(host::kErrAccessDenied, host::replaceFileContents(dir_.path(), "x"));
}

// Replaced files may hold secrets: a new one and every temporary file are
// the owner's alone whatever the umask allows (a fixed temporary name left
// behind with a looser mode included); an existing file keeps its mode.
TEST_F(FileSystemTest, AtomicReplaceMakesNewAndTemporaryFilesOwnerOnly) {
  // With no umask the modes seen below are those the code asked for. Under a usual umask, a file
  // created too openly could still pass.
  const mode_t saved = ::umask(0);
  struct stat st;
  ASSERT_EQ(0u, host::replaceFileContents(path("new"), "secret"));
  ASSERT_EQ(0u, fs().stat(path("new"), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  {
    // Looks between begin and the first write, because a file that is open to others even for that
    // moment can be opened and read later.
    host::AtomicReplace r(path("fresh"));
    ASSERT_EQ(0u, r.begin());
    ASSERT_EQ(0u, fs().stat(r.tempPath(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777) << "before any content is written";
  }
  // The mode passed to open applies only when a file is created, so a leftover at 0644 stays
  // readable unless begin deals with it.
  dir_.write("fixed.tmp", "left from before");
  ASSERT_EQ(0u, fs().chmod(path("fixed.tmp"), 0644));
  {
    host::AtomicReplace r(path("fixed"), path("fixed.tmp"));
    ASSERT_EQ(0u, r.begin());
    ASSERT_EQ(0u, fs().stat(path("fixed.tmp"), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    ASSERT_EQ(0u, r.file()->writeAll("k"));
    ASSERT_EQ(0u, r.commit());
  }
  // The commit moves the temporary file into place, so the target has the 0600 checked above.
  ASSERT_EQ(0u, fs().stat(path("fixed"), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  ASSERT_EQ(0u, fs().chmod(path("new"), 0644));
  ASSERT_EQ(0u, host::replaceFileContents(path("new"), "public now"));
  ASSERT_EQ(0u, fs().stat(path("new"), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777) << "a mode the owner chose stays";
  ::umask(saved);
}

// Every step of the replace, failing or crashing, leaves the old content in
// place; a failure (not a crash) also leaves no temporary file.
TEST_F(FileSystemTest, AtomicReplaceUnderFaultsKeepsTheOldFile) {
  // The first call of the given kind fails or, with crash set, is the point where the program is
  // taken to have died.
  struct Case {
    FsOp op;
    bool crash;
  } cases[] = {
      {FsOp::kOpen, false},  {FsOp::kWrite, false}, {FsOp::kChange, false}, {FsOp::kSync, false},
      {FsOp::kClose, false}, {FsOp::kRename, false}, {FsOp::kWrite, true},  {FsOp::kSync, true},
      {FsOp::kRename, true},
  };
  for (const Case& c : cases) {
    // The trace number is ten times the operation plus 1 for a crash, so it ends in 0 for a
    // failure and in 1 for a crash.
    SCOPED_TRACE(static_cast<int>(c.op) * 10 + c.crash);
    // A new directory for each case, because a crash leaves a file behind that would spoil the
    // next count.
    qeltest::TempDir dir;
    dir.write("target", "the old content");
    FaultyFileSystem faulty;
    if (c.crash) {
      faulty.crashAt(c.op, 1);
    } else {
      faulty.failCall(c.op, 1, host::kErrIoDevice);
    }
    EXPECT_NE(0u, host::replaceFileContents(dir.file("target"), "the new content, longer"));
    EXPECT_EQ("the old content", dir.read("target"));
    EXPECT_EQ(c.crash, faulty.crashed());
    // After a crash the calls would go on failing, and the directory has to be listed to count
    // what stayed.
    faulty.clearFaults();
    std::unique_ptr<host::DirReader> d;
    ASSERT_EQ(0u, host::fileSystem().openDir(dir.path(), &d));
    std::string name;
    int count = 0;
    while (d->next(&name) == 0) ++count;
    // A crash leaves the temporary file behind (it was never removed).
    EXPECT_EQ(c.crash ? 2 : 1, count);
  }
}

// A file system that only offers the path calls (as a fake would): the
// directory handle falls back to them.
class PathsOnly : public host::LinuxFileSystem {
 public:
  uint32_t openDirHandle(const std::string& path, std::unique_ptr<host::DirHandle>* out) override {
    // Names the base class outright to pass by the override in LinuxFileSystem; the other calls
    // are still the real ones.
    return host::FileSystem::openDirHandle(path, out);
  }
};

// The descriptor-based handle and the path-based one tell the same of each
// entry; neither follows a link it was not asked to.
TEST_F(FileSystemTest, DirectoryHandlesSeeEntriesThroughTheirDirectory) {
  ASSERT_EQ(0u, fs().mkdir(path("d"), 0755));
  ASSERT_EQ(0u, fs().mkdir(path("d/sub"), 0755));
  ASSERT_EQ(0u, host::replaceFileContents(path("d/f"), "12345"));
  ASSERT_EQ(0u, fs().setXattr(path("d/f"), "user.qel.test", "v"));
  // The link leads to a directory, so following it or not gives visibly different answers below.
  ASSERT_EQ(0u, fs().symlink("sub", path("d/l")));
  PathsOnly pathsOnly;
  // Both implementations have to meet the same expectations, error codes included.
  for (host::FileSystem* impl : {static_cast<host::FileSystem*>(&host::fileSystem()),
                                 static_cast<host::FileSystem*>(&pathsOnly)}) {
    std::unique_ptr<host::DirHandle> dir;
    ASSERT_EQ(0u, impl->openDirHandle(path("d"), &dir));
    std::vector<std::string> names;
    std::string name;
    while (dir->next(&name) == 0) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f", "l", "sub"}));

    host::EntryStat st;
    ASSERT_EQ(0u, dir->statEntry("f", false, &st));
    EXPECT_EQ(st.st.st_size, 5);
    EXPECT_FALSE(st.mountRoot);
    ASSERT_EQ(0u, dir->statEntry("l", false, &st));
    EXPECT_TRUE(S_ISLNK(st.st.st_mode));
    // The same entry with following switched on: the directory behind the link is described.
    ASSERT_EQ(0u, dir->statEntry("l", true, &st));
    EXPECT_TRUE(S_ISDIR(st.st.st_mode));
    EXPECT_EQ(host::kErrFileNotFound, dir->statEntry("gone", false, &st));

    std::vector<std::string> xattrs;
    ASSERT_EQ(0u, dir->listEntryXattr("f", &xattrs));
    EXPECT_NE(std::find(xattrs.begin(), xattrs.end(), "user.qel.test"), xattrs.end());
    std::string value;
    ASSERT_EQ(0u, dir->getEntryXattr("f", "user.qel.test", &value));
    EXPECT_EQ(value, "v");
    std::string target;
    ASSERT_EQ(0u, dir->readEntryLink("l", &target));
    EXPECT_EQ(target, "sub");

    std::unique_ptr<host::DirHandle> sub;
    EXPECT_EQ(0u, dir->openEntryDir("sub", &sub));
    // A link is refused although it leads to a directory, with the same error as a plain file. A
    // walk down a tree therefore cannot be led elsewhere by a link.
    EXPECT_EQ(host::kErrDirectory, dir->openEntryDir("l", &sub));
    EXPECT_EQ(host::kErrDirectory, dir->openEntryDir("f", &sub));
    EXPECT_EQ(host::kErrDirectory, impl->openDirHandle(path("d/f"), &sub));
    EXPECT_EQ(host::kErrFileNotFound, impl->openDirHandle(path("none"), &sub));
  }
}

// Entries with attributes and without them in turn, a list longer than a
// small buffer right after an entry without any, and a gone entry: each
// is listed as it is, whatever the entry before it had.
TEST_F(FileSystemTest, EntryListingsDoNotDependOnTheEntryBefore) {
  ASSERT_EQ(0u, fs().mkdir(path("d"), 0755));
  const std::string longValue(8, 'v');
  std::vector<std::string> many;
  // Each name is 39 or 40 characters long; with their ending zeros the 60 come to 10 * 40 + 50 *
  // 41 = 2450 bytes.
  for (int i = 0; i < 60; ++i) many.push_back("user.qel.a-fairly-long-attribute-name-" + std::to_string(i));
  for (const char* f : {"bare1", "one", "bare2", "many", "bare3"}) {
    ASSERT_EQ(0u, host::replaceFileContents(path("d/") + f, "x"));
  }
  ASSERT_EQ(0u, fs().setXattr(path("d/one"), "user.qel.test", "v"));
  for (const std::string& n : many) ASSERT_EQ(0u, fs().setXattr(path("d/many"), n, longValue));
  std::unique_ptr<host::DirHandle> dir;
  ASSERT_EQ(0u, fs().openDirHandle(path("d"), &dir));
  const struct {
    const char* name;
    uint32_t rc;
    std::vector<std::string> names;
  } cases[] = {
      {"bare1", 0, {}},       {"bare2", 0, {}},   {"one", 0, {"user.qel.test"}}, {"bare3", 0, {}},
      {"many", 0, many},      {"bare1", 0, {}},   {"gone", host::kErrFileNotFound, {}},
      {"one", 0, {"user.qel.test"}}, {"gone", host::kErrFileNotFound, {}}, {"many", 0, many},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names{"left over"};
    EXPECT_EQ(c.rc, dir->listEntryXattr(c.name, &names)) << c.name;
    if (c.rc != 0) continue;
    // The system's own (a security label, say) are not the test's.
    std::erase_if(names, [](const std::string& n) { return n.rfind("user.", 0) != 0; });
    std::sort(names.begin(), names.end());
    std::vector<std::string> want = c.names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, names) << c.name;
  }
}

// One look: a path's stat, lstat, attribute list and "user." values are
// answered as the look first found them, while the object changes behind
// the file system's back (as another process changes it); a "user."
// attribute the list does not name reads as none. A change through the
// file system, by a path or an open file, ends what the look knew; so
// does the end of the outermost look.
TEST_F(FileSystemTest, ALookAnswersAsItFirstFoundUntilTheThreadChangesSomething) {
  const std::string f = path("looked");
  ASSERT_EQ(0u, host::replaceFileContents(f, "12345"));
  ASSERT_EQ(0u, fs().setXattr(f, "user.qel.attrib", "first"));
  // size and followed ask about the same file through lstat and stat, as a look has to remember
  // the answers to both.
  auto size = [&] {
    struct stat st {};
    EXPECT_EQ(0u, fs().lstat(f, &st));
    return static_cast<long>(st.st_size);
  };
  auto followed = [&] {
    struct stat st {};
    EXPECT_EQ(0u, fs().stat(f, &st));
    return static_cast<long>(st.st_size);
  };
  auto names = [&] {
    std::vector<std::string> n;
    EXPECT_EQ(0u, fs().listXattr(f, &n));
    std::sort(n.begin(), n.end());
    return n;
  };
  // An error is turned into text so that one comparison covers a value and the lack of one.
  auto value = [&](const char* name) {
    std::string v;
    const uint32_t rc = fs().getXattr(f, name, &v);
    return rc == 0 ? v : "error " + std::to_string(rc);
  };
  // Behind the file system's back.
  auto grow = [&] { ASSERT_EQ(0, ::truncate(f.c_str(), 9)); };
  // A direct system call, as are those in grow and the resets: the layer does not see it and
  // cannot forget anything because of it.
  auto mark = [&](const char* name, const char* v) {
    ASSERT_EQ(0, ::setxattr(f.c_str(), name, v, std::strlen(v), 0));
  };
  const std::string none = "error " + std::to_string(host::kErrNotFoundAttr);

  // A file opened for writing before the look.
  std::unique_ptr<host::File> w;
  struct Change {
    const char* what;
    std::function<void()> make;  // through the file system: the look forgets
  } changes[] = {
      {"an attribute set", [&] { ASSERT_EQ(0u, fs().setXattr(f, "user.other", "x")); }},
      {"a write through a file open before the look",
       [&] {
         size_t n = 0;
         ASSERT_EQ(0u, w->pwrite("Z", 1, 0, &n));
       }},
      {"a file opened for writing",
       [&] {
         std::unique_ptr<host::File> other;
         ASSERT_EQ(0u, fs().open(f, host::kOpenWrite, 0, &other));
       }},
      {"times set", [&] { ASSERT_EQ(0u, fs().setTimes(f, 1000000000, 1000000000, false)); }},
  };
  for (const Change& c : changes) {
    ASSERT_EQ(0, ::truncate(f.c_str(), 5)) << c.what;
    // Opened before the look starts, because opening for writing counts as a change too and would
    // end the look's memory early.
    ASSERT_EQ(0u, fs().open(f, host::kOpenWrite, 0, &w)) << c.what;
    // The first round has no such attribute yet, so ENODATA is as good as a removal.
    ASSERT_EQ(0, ::removexattr(f.c_str(), "user.qel.ctime") == 0 || errno == ENODATA ? 0 : -1);
    {
      host::OneLook look;
      // These first questions fill the look's memory; an answer not asked for before the changes
      // below would be given as the object then is.
      EXPECT_EQ(size(), 5) << c.what;
      EXPECT_EQ(followed(), 5) << c.what;
      EXPECT_EQ(value("user.qel.attrib"), "first") << c.what;
      EXPECT_EQ(value("user.qel.ctime"), none) << c.what;
      const std::vector<std::string> before = names();
      grow();
      mark("user.qel.ctime", "late");
      mark("user.qel.attrib", "second");
      {
        // A look within a look shares what the outer one knows, and the checks after this block
        // show that its end does not clear it.
        host::OneLook inner;
        EXPECT_EQ(size(), 5) << c.what << ": as first found";
      }
      EXPECT_EQ(followed(), 5) << c.what;
      EXPECT_EQ(names(), before) << c.what;
      EXPECT_EQ(value("user.qel.ctime"), none) << c.what << ": not in the list as first found";
      EXPECT_EQ(value("user.qel.attrib"), "first") << c.what;
      c.make();
      // 9 is what grow set behind the look's back; it becomes visible here although the change
      // just made has nothing to do with the size.
      EXPECT_EQ(size(), 9) << c.what << ": the thread's change ends what the look knew";
      EXPECT_EQ(value("user.qel.ctime"), "late") << c.what;
      EXPECT_EQ(value("user.qel.attrib"), "second") << c.what;
      // The look has just read "second", so the "first" read after the block shows that the end of
      // the look dropped its memory.
      mark("user.qel.attrib", "first");
    }
    grow();
    EXPECT_EQ(value("user.qel.attrib"), "first") << c.what << ": no look, no memory";
  }
}

// A change the thread makes through a directory reached beneath a root,
// or by removing a tree, ends what its look knew, as a change by path does:
// the look answers each object as it is after the change.
TEST_F(FileSystemTest, ALookEndsAtAChangeBeneathARootOrOfATree) {
  // What the look tells of an object of the directory: "gone", or one fact.
  enum class Fact { kSize, kMode, kMtime, kLinks, kOwner, kAttr, kKind };
  // before is asked first, so that the look remembers it, then change runs, and after must be the
  // fresh answer. "gone" stands for an object that lstat does not find.
  struct Case {
    const char* what;
    const char* name;  // the object looked at
    Fact fact;
    std::function<void(host::BeneathDir&, const std::string& dir)> change;
    std::string before, after;
  } cases[] = {
      {"a file removed", "f", Fact::kSize,
       [](host::BeneathDir& d, const std::string&) { EXPECT_EQ(0u, d.removeEntry("f")); }, "5", "gone"},
      {"a directory removed", "e", Fact::kKind,
       [](host::BeneathDir& d, const std::string&) { EXPECT_EQ(0u, d.removeDirEntry("e")); }, "dir", "gone"},
      {"a file renamed over it", "f", Fact::kSize,
       [](host::BeneathDir& d, const std::string&) { EXPECT_EQ(0u, d.renameEntry("nine", "f", true)); }, "5",
       "9"},
      {"a file truncated by its open", "f", Fact::kSize,
       [](host::BeneathDir& d, const std::string&) {
         // The open alone cuts the file to 0 bytes; nothing is written.
         std::unique_ptr<host::File> w;
         EXPECT_EQ(0u, d.openEntry("f", host::kOpenWrite | host::kOpenTruncate, 0, &w));
       },
       "5", "0"},
      {"a file created", "g", Fact::kSize,
       [](host::BeneathDir& d, const std::string&) {
         std::unique_ptr<host::File> w;
         EXPECT_EQ(0u, d.openEntry("g", host::kOpenWrite | host::kOpenCreate, 0600, &w));
       },
       "gone", "0"},
      {"a directory made", "g", Fact::kKind,
       [](host::BeneathDir& d, const std::string&) { EXPECT_EQ(0u, d.makeDir("g", 0700)); }, "gone", "dir"},
      {"a symbolic link made", "g", Fact::kKind,
       [](host::BeneathDir& d, const std::string&) { EXPECT_EQ(0u, d.symlinkEntry("f", "g")); }, "gone",
       "link"},
      {"a hard link made", "f", Fact::kLinks,
       [](host::BeneathDir& d, const std::string&) {
         // The link is made from a pin of the file and under the name g, while the question is
         // about f: a change under one name must also end what is known under another.
         host::EntryPin pin;
         ASSERT_EQ(0u, d.pinEntry("f", &pin));
         EXPECT_EQ(0u, d.linkEntry(pin, "g"));
       },
       "1", "2"},
      {"its mode set", "f", Fact::kMode,
       [](host::BeneathDir& d, const std::string&) { EXPECT_EQ(0u, d.chmodEntry("f", 0600)); }, "644", "600"},
      {"its owner set", "f", Fact::kOwner,
       [](host::BeneathDir& d, const std::string&) { EXPECT_EQ(0u, d.chownEntry("f", 4321, 4321)); },
       std::to_string(::getuid()), "4321"},
      {"its times set", "f", Fact::kMtime,
       [](host::BeneathDir& d, const std::string&) { EXPECT_EQ(0u, d.setEntryTimes("f", 0, 1000000000)); },
       "now", "1"},
      {"an attribute set", "f", Fact::kAttr,
       [](host::BeneathDir& d, const std::string&) {
         EXPECT_EQ(0u, d.setEntryXattr("f", "user.qel.attrib", "second"));
       },
       "first", "second"},
      {"an attribute removed", "f", Fact::kAttr,
       [](host::BeneathDir& d, const std::string&) {
         EXPECT_EQ(0u, d.removeEntryXattr("f", "user.qel.attrib"));
       },
       "first", "none"},
      {"the tree removed", "f", Fact::kSize,
       [this](host::BeneathDir&, const std::string& dir) { EXPECT_EQ(0u, fs().removeTree(dir, nullptr)); },
       "5", "gone"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A directory of its own for each case, so one case's changes do not alter what the next
    // finds.
    const std::string dir = path("d" + std::to_string(n++));
    ASSERT_EQ(0u, fs().mkdir(dir, 0755));
    ASSERT_EQ(0u, fs().mkdir(dir + "/e", 0755));
    ASSERT_EQ(0u, host::replaceFileContents(dir + "/f", "12345"));
    ASSERT_EQ(0u, fs().chmod(dir + "/f", 0644));
    ASSERT_EQ(0u, fs().setXattr(dir + "/f", "user.qel.attrib", "first"));
    ASSERT_EQ(0u, host::replaceFileContents(dir + "/nine", "123456789"));
    const std::string object = dir + "/" + c.name;
    auto fact = [&]() -> std::string {
      // The attribute is asked for on its own, as its value is not part of a stat.
      if (c.fact == Fact::kAttr) {
        std::string v;
        const uint32_t rc = fs().getXattr(object, "user.qel.attrib", &v);
        return rc == 0 ? v : rc == host::kErrNotFoundAttr ? "none" : "error " + std::to_string(rc);
      }
      struct stat st {};
      if (fs().lstat(object, &st) != 0) return "gone";
      switch (c.fact) {
        case Fact::kSize: return std::to_string(st.st_size);
        case Fact::kMode: {
          char octal[8];
          std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(st.st_mode & 0777));
          return octal;
        }
        // A time other than 1 second counts as "now", since the moment of creation is not known to
        // the test.
        case Fact::kMtime: return st.st_mtim.tv_sec == 1 ? "1" : "now";
        case Fact::kLinks: return std::to_string(st.st_nlink);
        case Fact::kOwner: return std::to_string(st.st_uid);
        case Fact::kKind: return S_ISDIR(st.st_mode) ? "dir" : S_ISLNK(st.st_mode) ? "link" : "file";
        // Answered above; it is listed here so that the switch names each Fact.
        case Fact::kAttr: break;
      }
      return "?";
    };
    std::unique_ptr<host::BeneathDir> d;
    // Opened before the look begins, so that nothing but the change itself can end what the look
    // knows.
    ASSERT_EQ(0u, fs().openBeneath(dir, "", &d)) << c.what;
    host::OneLook look;
    EXPECT_EQ(fact(), c.before) << c.what;
    c.change(*d, dir);
    EXPECT_EQ(fact(), c.after) << c.what << ": the thread's change ends what the look knew";
  }
}

TEST(FaultyFileSystemTest, NthCallShortWritesFullDiskAndPathFilter) {
  qeltest::TempDir dir;
  FaultyFileSystem faulty;
  std::unique_ptr<host::File> f;
  ASSERT_EQ(0u, host::fileSystem().open(dir.file("a"), host::kOpenWrite | host::kOpenCreate, 0600, &f));

  // Counting starts here and not at the opening of the file: the first write passes, the second
  // fails and the third passes again.
  faulty.failCall(FsOp::kWrite, 2, host::kErrDiskQuotaExceeded);
  EXPECT_EQ(0u, f->writeAll("1"));
  EXPECT_EQ(host::kErrDiskQuotaExceeded, f->writeAll("2"));
  EXPECT_EQ(0u, f->writeAll("3"));  // once only

  // Each write now takes at most 2 bytes: "abcde" lands as "ab", while writeAll needs three calls,
  // for "fg", "hi" and "j".
  faulty.shortWrites(2);
  size_t n = 0;
  EXPECT_EQ(0u, f->write("abcde", 5, &n));
  EXPECT_EQ(2u, n);
  EXPECT_EQ(0u, f->writeAll("fghij"));  // writeAll loops over short writes
  faulty.shortWrites(0);

  // Of "klmnop" the first four bytes, "klmn", reach the file before the error, and "q" then finds
  // no room at all.
  faulty.fullDiskAfter(4);
  EXPECT_EQ(host::kErrDiskFull, f->writeAll("klmnop"));  // four bytes land
  EXPECT_EQ(host::kErrDiskFull, f->writeAll("q"));
  faulty.clearFaults();
  ASSERT_EQ(0u, f->close());
  // The pieces that landed: "1", "3", "ab", "fghij" and "klmn".
  EXPECT_EQ("13abfghijklmn", dir.read("a"));

  // Fails from the second matching stat onwards, where failCall would fail a single one. The path
  // filter decides which calls are counted towards that.
  faulty.failFrom(FsOp::kStat, 2, host::kErrAccessDenied, "/b");
  struct stat st;
  dir.write("b", "");
  EXPECT_EQ(0u, host::fileSystem().stat(dir.file("a"), &st));  // another path: not counted
  EXPECT_EQ(0u, host::fileSystem().stat(dir.file("b"), &st));
  EXPECT_EQ(host::kErrAccessDenied, host::fileSystem().stat(dir.file("b"), &st));
  EXPECT_EQ(host::kErrAccessDenied, host::fileSystem().stat(dir.file("b"), &st));
  // The total covers calls the filter passed over as well as those that failed: one for "a" and
  // three for "b".
  EXPECT_EQ(4u, faulty.calls(FsOp::kStat));
}

}  // namespace

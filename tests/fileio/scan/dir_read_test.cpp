#include "fileio/scan/dir_read.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/util/event_collector.h"
#include "common/util/global_rc.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_state.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "platform/sys_info.h"
#include "options/ie_list.h"
#include "options/mx_pattern.h"
#include "support/mount_namespace.h"
#include "fileio/drive_fixture.h"

namespace {

// Events the reading reports, as the server would get them.
class Collector : public DEventCollector {
 public:
  Collector() : DEventCollector(nullptr) {}
  int add(int msgNum, const qsChar* a, const qsChar* b, const qsChar* c) override {
    events.push_back({msgNum, a ? a : u"", b ? b : u"", c ? c : u""});
    return 0;
  }
  struct Event {
    int msg;
    std::u16string a, b, c;
  };
  std::vector<Event> events;
};

// Directory excludes from patterns; binding marks every file bound (1) and
// every directory bound (2).
class IeObject : public fioIeObject {
 public:
  IeObject() : set_(mxNewIEListSet()) {}
  ~IeObject() override { mxDeleteIEListSet(set_); }
  void ExcludeDir(const std::u16string& pattern, uint8_t sourceByte, bool second = false) {
    auto* e = static_cast<DirExclEntry*>(MEM_ALLOC(sizeof(DirExclEntry)));
    std::memset(e, 0, sizeof *e);
    uint16_t compiled[512];
    std::u16string p = pattern;
    ASSERT_EQ(mxCompile(p.data(), compiled, sizeof compiled, &e->patternLength, set_->matchChars, 0), 0);
    e->pattern = static_cast<uint16_t*>(MEM_ALLOC(e->patternLength));
    std::memcpy(e->pattern, compiled, e->patternLength);
    e->sourceByte = sourceByte;
    DirExclEntry** head = second ? &set_->dirExList2 : &set_->dirExList;
    e->next = *head;
    *head = e;
  }
  ieListSet* statements() override { return set_; }
  void bindDir(const qsChar*, Attrib* a, int32_t, int32_t) override { a->attrFlags |= 2; }
  void bindFile(const qsChar* path, Attrib* a, int32_t, int32_t) override {
    if (std::u16string(path).find(u"unbound") == std::u16string::npos) a->attrFlags |= 1;
  }
  int level() override { return 4; }

 private:
  ieListSet* set_;
};

std::vector<std::u16string> Names(const fioDirEntry* e) {
  std::vector<std::u16string> out;
  for (; e != nullptr; e = e->next) out.push_back(e->name);
  return out;
}

class DirReadTest : public qeltest::DriveQTest {
 protected:
  void SetUp() override {
    DriveQTest::SetUp();
    dirPool_ = mpCreate(64, __FILE__, __LINE__);
    objPool_ = mpCreate(64, __FILE__, __LINE__);
  }
  void TearDown() override {
    mpDestroy(dirPool_, __FILE__, __LINE__);
    mpDestroy(objPool_, __FILE__, __LINE__);
    fioSetCaseConflictCheck(0);
    DriveQTest::TearDown();
  }
  void Write(const std::string& rel) { ASSERT_EQ(host::replaceFileContents(Path(rel), "x"), 0u); }
  void Mkdir(const std::string& rel) { ASSERT_EQ(host::fileSystem().mkdir(Path(rel), 0755), 0u); }

  // A read of the directory hl into separate (or one) lists.
  fioDirData Request(const std::u16string& hl, bool oneList = false) {
    fioDirData d =
        fioWholeDirRequest(Spec(hl, u""), dirPool_, objPool_, &dirs_, oneList ? &dirs_ : &objs_);
    d.ieObject = &ie_;
    d.collector = &collector_;
    d.stats = &stats_;
    return d;
  }

  int dirPool_ = -1, objPool_ = -1;
  fioDirEntry* dirs_ = nullptr;
  fioDirEntry* objs_ = nullptr;
  IeObject ie_;
  Collector collector_;
  fioDirStats stats_{};
};

// The lists come back sorted by name (ignoring case), directories and
// objects apart or together, with the statistics counted.
TEST_F(DirReadTest, ListsAreSortedWhateverTheScanOrder) {
  Mkdir("d");
  for (const char* n : {"m", "B", "z", "a", "Y"}) Write(std::string("d/") + n);
  for (const char* n : {"dir2", "Dir1", "dir3"}) Mkdir(std::string("d/") + n);
  fioDirData d = Request(u"\\d");
  EXPECT_EQ(fioGetDirEntries(&d), 0);
  EXPECT_EQ(Names(objs_), (std::vector<std::u16string>{u"a", u"B", u"m", u"Y", u"z"}));
  EXPECT_EQ(Names(dirs_), (std::vector<std::u16string>{u"Dir1", u"dir2", u"dir3"}));
  EXPECT_EQ(stats_.files, 5u);
  EXPECT_EQ(stats_.directories, 3u);
  EXPECT_EQ(stats_.longestPath, 9u);  // "Q:\d\dir2"
  for (const fioDirEntry* e = objs_; e != nullptr; e = e->next) EXPECT_EQ(e->attrib.attrFlags & 7, 1u);
  for (const fioDirEntry* e = dirs_; e != nullptr; e = e->next) EXPECT_EQ(e->attrib.attrFlags & 7, 2u);

  fioDirData one = Request(u"\\d", true);
  EXPECT_EQ(fioGetDirEntries(&one), 0);
  EXPECT_EQ(Names(dirs_), (std::vector<std::u16string>{u"a", u"B", u"Dir1", u"dir2", u"dir3", u"m",
                                                       u"Y", u"z"}));
}

// Names alike in their first characters, longer and shorter than eight,
// with characters beyond ASCII: ordered ignoring case by their characters'
// upper-case forms, or by the characters themselves when the file system
// is taken as case-sensitive.
TEST_F(DirReadTest, LongNamesSortedByTheirWholeName) {
  Mkdir("d");
  const std::vector<std::u16string> names = {
      u"file12345.txt", u"file1234.txt", u"FILE12345.doc", u"file12", u"File1234",
      u"file1234", u"abcdefgh", u"abcdefghi", u"ABCDEFGHZ", u"\u00e9t\u00e9", u"\u00c9T\u00c9s",
      u"zz", u"file12345.TXU"};
  for (const auto& n : names) Write("d/" + host::toUtf8(n));
  struct Case {
    int caseSensitive;
    std::vector<std::u16string> order;
  } cases[] = {
      {0, {u"abcdefgh", u"abcdefghi", u"ABCDEFGHZ", u"file12", u"File1234", u"file1234",
           u"file1234.txt", u"FILE12345.doc", u"file12345.txt", u"file12345.TXU", u"zz",
           u"\u00e9t\u00e9", u"\u00c9T\u00c9s"}},
      {1, {u"ABCDEFGHZ", u"FILE12345.doc", u"File1234", u"abcdefgh", u"abcdefghi", u"file12",
           u"file1234", u"file1234.txt", u"file12345.TXU", u"file12345.txt", u"zz",
           u"\u00c9T\u00c9s", u"\u00e9t\u00e9"}},
  };
  for (const Case& c : cases) {
    TF_CASESENSITIVE.set = c.caseSensitive;
    fioDirData d = Request(u"\\d");
    EXPECT_EQ(fioGetDirEntries(&d), 0);
    std::vector<std::u16string> got = Names(objs_);
    TF_CASESENSITIVE.set = 0;
    if (c.caseSensitive == 0) {
      // "File1234" and "file1234" fold alike: either may come first.
      for (size_t i = 0; i + 1 < got.size(); ++i) {
        if (got[i] == u"file1234" && got[i + 1] == u"File1234") std::swap(got[i], got[i + 1]);
      }
    }
    EXPECT_EQ(got, c.order) << "case-sensitive " << c.caseSensitive;
  }
}

// Names that fold alike anywhere in the directory: the first one seen is
// listed, every later one skipped with event 14045.
TEST_F(DirReadTest, CaseConflictsBetweenAnyTwoEntries) {
  Mkdir("d");
  for (const char* n : {"readme", "other", "README", "x", "ReadMe", "y"}) Write(std::string("d/") + n);
  fioSetCaseConflictCheck(1);
  fioDirData d = Request(u"\\d");
  EXPECT_EQ(fioGetDirEntries(&d), 0);
  std::vector<std::u16string> names = Names(objs_);
  ASSERT_EQ(names.size(), 4u);
  int readmes = 0;
  for (const auto& n : names) readmes += (n == u"readme" || n == u"README" || n == u"ReadMe");
  EXPECT_EQ(readmes, 1);
  ASSERT_EQ(collector_.events.size(), 2u);
  for (const auto& e : collector_.events) {
    EXPECT_EQ(e.msg, 14045);
    EXPECT_NE(e.a, e.b);
    EXPECT_EQ(e.c, u"\\d");
  }

  // Without the check every name is listed.
  fioSetCaseConflictCheck(0);
  fioDirData again = Request(u"\\d");
  EXPECT_EQ(fioGetDirEntries(&again), 0);
  EXPECT_EQ(Names(objs_).size(), 6u);
}

// An excluded directory is left out, or kept with its binding cleared when
// the walk keeps excluded directories; names too long for the server are
// reported and listed with their mark, for the walk to report as not sent.
TEST_F(DirReadTest, ExcludedDirectoriesAndNamesTooLong) {
  Mkdir("d");
  Mkdir("d/keep");
  Mkdir("d/skip");
  Mkdir("d/a-directory-too-long");
  Write("d/unbound.txt");
  Write("d/a-very-long-name.txt");
  ie_.ExcludeDir(u"Q:\\d\\skip", 1);
  uint32_t flag = 0;
  EXPECT_EQ(fioCheckDirEclude(&ie_, u"Q:\\d\\skip", 0, 0, &flag), 0);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(fioCheckDirEclude(&ie_, u"Q:\\d\\keep", 0, 0, &flag), 3);
  EXPECT_EQ(fioCheckDirEclude(&ie_, u"Q:\\d\\skip", 0, 512, &flag), 3);
  // Type code 7 takes the second list, where the system information says
  // so, and only there.
  ie_.ExcludeDir(u"Q:\\d\\keep", 2, true);
  psSysInfo* info = psGetSysInfo();
  const int32_t savedSystem = info->isSystemSupported, savedAfs = info->isAfsSupported;
  struct Case {
    int fsType;
    int32_t system, afs;
    int skip, keep;  // answers for the two directories
  } cases[] = {
      {0, 1, 1, 0, 3}, {7, 0, 0, 0, 3}, {7, 1, 0, 3, 0}, {7, 0, 1, 3, 0}, {27, 1, 1, 0, 3},
  };
  for (const Case& c : cases) {
    info->isSystemSupported = c.system;
    info->isAfsSupported = c.afs;
    EXPECT_EQ(fioCheckDirEclude(&ie_, u"Q:\\d\\skip", c.fsType, 0, &flag), c.skip) << c.fsType;
    EXPECT_EQ(fioCheckDirEclude(&ie_, u"Q:\\d\\keep", c.fsType, 0, &flag), c.keep) << c.fsType;
  }
  info->isSystemSupported = savedSystem;
  info->isAfsSupported = savedAfs;

  fioNameLimits limits{20, 1024};
  fioDirData d = Request(u"\\d");
  d.nameLimits = &limits;
  EXPECT_EQ(fioGetDirEntries(&d), 0);
  ASSERT_EQ(Names(dirs_), (std::vector<std::u16string>{u"a-directory-too-long", u"keep"}));
  ASSERT_EQ(Names(objs_), (std::vector<std::u16string>{u"a-very-long-name.txt", u"unbound.txt"}));
  EXPECT_EQ(dirs_->attrib.type, FIO_SCAN_TYPE_DIR_TOO_LONG);
  EXPECT_EQ(objs_->attrib.type, FIO_SCAN_TYPE_FILE_TOO_LONG);
  EXPECT_EQ(dirs_->next->attrib.type & FIO_ENTRY_TYPE_TOO_LONG, 0);
  EXPECT_EQ(objs_->next->attrib.type & FIO_ENTRY_TYPE_TOO_LONG, 0);
  // Bound as any entry is: the walk's filters keep what is not excluded.
  EXPECT_EQ(objs_->attrib.attrFlags & 7, 1u);
  ASSERT_EQ(collector_.events.size(), 2u);
  std::set<std::u16string> told;
  for (const auto& e : collector_.events) {
    EXPECT_EQ(e.msg, 14018);
    told.insert(e.c);
  }
  EXPECT_EQ(told, (std::set<std::u16string>{u"a-directory-too-long", u"a-very-long-name.txt"}));

  fioDirData kept = Request(u"\\d");
  kept.bKeepExcludedDirs = 1;
  EXPECT_EQ(fioGetDirEntries(&kept), 0);
  ASSERT_EQ(Names(dirs_), (std::vector<std::u16string>{u"a-directory-too-long", u"keep", u"skip"}));
  EXPECT_EQ(dirs_->next->attrib.attrFlags & 7, 2u);
  EXPECT_EQ(dirs_->next->next->attrib.attrFlags & 7, 0u);

  // The archive's kind skips the exclude test.
  fioDirData archive = Request(u"\\d");
  archive.operationKind = FIO_OP_ARCHIVE;
  EXPECT_EQ(fioGetDirEntries(&archive), 0);
  EXPECT_EQ(Names(dirs_).size(), 3u);
  // Keeping excluded directories, it leaves their binding as it is.
  archive.bKeepExcludedDirs = 1;
  EXPECT_EQ(fioGetDirEntries(&archive), 0);
  ASSERT_EQ(Names(dirs_), (std::vector<std::u16string>{u"a-directory-too-long", u"keep", u"skip"}));
  EXPECT_EQ(dirs_->next->next->attrib.attrFlags & 7, 2u);
}

// Entry by entry: each object is handed to the caller.
TEST_F(DirReadTest, EntriesOneAtATimeAndSubdirectories) {
  Mkdir("d");
  Write("d/f1");
  Write("d/f2");
  fioDirData d{};
  d.memPoolDir = d.memPoolObj = -1;
  d.spec = Spec(u"\\d", u"");
  d.bWholeDir = 1;
  d.mode = FIO_READ_EACH;
  std::set<std::u16string> got;
  int rcScan = 0;
  EXPECT_EQ(fioGetFirstDirEntry(&d, &rcScan), 0);
  while (rcScan != RC_FINISHED) {
    if (d.bForCaller) got.insert(d.entry->name);
    EXPECT_EQ(fioGetNextDirEntry(&d, &rcScan), 0);
  }
  EXPECT_EQ(got, (std::set<std::u16string>{u"f1", u"f2"}));

  EXPECT_EQ(fioDoSubdirsExist(Spec(u"\\d", u""), 0, 0, nullptr, 0), 0);
  EXPECT_EQ(fioDoSubdirsExist(Spec(u"\\d", u""), 1, 0, nullptr, 0), 1);
  Mkdir("d/sub");
  EXPECT_EQ(fioDoSubdirsExist(Spec(u"\\d", u""), 0, 0, nullptr, 0), 1);
  Mkdir("e");
  ASSERT_EQ(host::fileSystem().symlink("..", Path("e/up")), 0u);
  EXPECT_EQ(fioDoSubdirsExist(Spec(u"\\e", u""), 0, 0, nullptr, 0), 0);
}

// A walk over the lists: into every directory of the directory list.
// Returns the number of directories read (bounded, so that a loop shows as
// a failure and not a hang).
int Walk(qeltest::DriveQTest* t, fioDirData base, const std::u16string& hl, int* budget,
         std::vector<std::u16string>* looped) {
  (void)t;
  if (--*budget < 0) return 0;
  fileSpec* spec = fmNewFileSpec(u"Q:", hl.c_str(), u"");
  fioDirEntry* dirs = nullptr;
  fioDirEntry* objs = nullptr;
  fioDirData d = base;
  d.spec = spec;
  d.dirList = &dirs;
  d.objList = &objs;
  EXPECT_EQ(fioGetDirEntries(&d), 0);
  for (const fioDirEntry* o = objs; o != nullptr; o = o->next) {
    if ((o->attrib.type & FIO_ENTRY_TYPE_LOOPED) == FIO_ENTRY_TYPE_LOOPED) looped->push_back(hl + u"\\" + o->name);
  }
  int read = 1;
  for (const fioDirEntry* e = dirs; e != nullptr; e = e->next) {
    read += Walk(t, base, hl + u"\\" + e->name, budget, looped);
  }
  fmDeleteFileSpec(spec);
  return read;
}

// A directory bound onto one of its own subdirectories, and links up the
// tree: the walk reads each directory once and reports the loops.
TEST_F(DirReadTest, BindMountLoopDoesNotLoopTheWalk) {
  Mkdir("t");
  Mkdir("t/a");
  Mkdir("t/a/mnt");
  Write("t/a/file");
  ASSERT_EQ(host::fileSystem().symlink("../..", Path("t/a/up")), 0u);

  fioDirData base{};
  base.memPoolDir = dirPool_;
  base.memPoolObj = objPool_;
  base.bWholeDir = 1;
  base.bSortDirs = base.bSortObjects = 1;

  // The bind mount lives in a mount namespace of a child process, so that
  // nothing outlives the test whatever happens. (The walk starts threads in
  // that child of a threaded process, which the thread sanitizer refuses.)
#ifndef __SANITIZE_THREAD__
  const char verdict = qeltest::inOwnMountNamespace([&] {
    if (mount(Path("t").c_str(), Path("t/a/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0) return 'k';
    int budget = 50;
    std::vector<std::u16string> looped;
    int read = Walk(this, base, u"\\t", &budget, &looped);
    // t, t/a; t/a/mnt is t itself and is reported, not read.
    return (read == 2 && budget > 0 && looped.size() == 2 &&
            std::set<std::u16string>(looped.begin(), looped.end()) ==
                std::set<std::u16string>{u"\\t\\a\\mnt", u"\\t\\a\\up"})
               ? 'y'
               : 'n';
  });
  if (verdict == 'k') GTEST_SKIP() << "no bind mounts here";
  EXPECT_EQ(verdict, 'y');
#endif

  // Without the mount only the link loops.
  int budget = 50;
  std::vector<std::u16string> looped;
  EXPECT_EQ(Walk(this, base, u"\\t", &budget, &looped), 3);
  EXPECT_EQ(looped, std::vector<std::u16string>{u"\\t\\a\\up"});
}

}  // namespace

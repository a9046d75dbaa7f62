/*
 * Runs the preview walk over a directory tree held in memory and compares the file it writes, byte
 * for byte, with the expected text. The fixture registers fake services that reach the tree
 * through a global pointer, loads four include-exclude statements and stops the clock at a known
 * second. A test then adjusts the tree or the request, runs the preview and reads the file back.
 * The state words in the tree are set by hand and must agree with the loaded statements, because
 * the pattern and source columns are looked up from the statements. Services and options are
 * process-wide, so the fixture puts them back afterwards.
 */
#include "options/ie_preview.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "ie_fixture.h"
#include "ie_preview_run.h"
#include "options/opt_manager.h"
#include "support/faulty_file_system.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

using ietest::W;

// The scan as the file layer gives it: per directory its subdirectories
// and files, already bound. Directories named in excludedDirs are excluded
// by an EXCLUDE.DIR as the file layer's test finds.
struct FakeTree {
  // A key in dirs also means that the directory exists, so one without subdirectories still needs
  // an empty list there.
  std::map<std::u16string, std::vector<prevEntry>> dirs, files;
  std::vector<std::u16string> excludedDirs;
  std::vector<std::u16string> scans;  // "dir|filter" per scan
  int caseSensitive = 0;
};
// The fakes are plain functions with no context argument, so they find the tree through this
// pointer; it is set only between SetUp and TearDown.
FakeTree* gTree = nullptr;

// The state word uses 0 for excluded, 1 for included by a statement, 2 for a file no statement
// matches and 3 for a directory no statement excludes. dir must not end in a backslash, as one is
// added here.
prevEntry entry(const std::u16string& dir, const std::u16string& name, uint64_t size,
                uint32_t state, const std::u16string& mc, bool isDir = false) {
  prevEntry e;
  e.name = name;
  e.fullName = dir + u"\\" + name;
  e.size = size;
  e.isDir = isDir;
  e.stateWord = state;
  e.className = mc;
  return e;
}

// Compares whole paths exactly, so neither a directory below an excluded one nor another spelling
// of its case is found.
int fakeExcluded(optStruct*, const qsChar* dir) {
  for (const auto& d : gTree->excludedDirs)
    if (d == dir) return 1;
  return 0;
}
// Gives 105 for a directory that is not a key of dirs, which the walk takes as a quiet end; the
// spelling of *dir is left as it is.
int fakeCase(std::u16string* dir) { return gTree->dirs.count(*dir) ? 0 : 105; }
// The class differs from the DEFAULT of the tree's entries, so a DIRMC in the output shows that
// the class came from this call.
int fakeBindDir(PolicySetObj*, const qsChar*, int, std::u16string* mc) {
  *mc = u"DIRMC";
  return 0;
}
// Records the filter but does not apply it: all files of the directory come back, so any filtering
// seen in the output was done by the preview itself.
int fakeScan(Sess*, const prevRequest*, const qsChar* dir, const qsChar* filter, int, size_t,
             std::vector<prevEntry>* dirs, std::vector<prevEntry>* files) {
  gTree->scans.push_back(std::u16string(dir) + u"|" + filter);
  *dirs = gTree->dirs[dir];
  *files = gTree->files[dir];
  return 0;
}
int fakeFunction(Sess*, int) { return 1; }
int fakeCaseFlag(const qsChar*) { return gTree->caseSensitive; }

class PreviewTest : public ietest::IeTest {
 protected:
  void SetUp() override {
    IeTest::SetUp();
    // The header prints a local time. With TZ at UTC the expected text holds on a machine in any
    // zone, and tzset makes the C library take the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    clock_.setWall(1797496205);  // 2026-12-17 08:30:05 UTC
    gTree = &tree_;
    prevServices s;
    s.isDirExcluded = fakeExcluded;
    s.pathCase = fakeCase;
    s.bindDir = fakeBindDir;
    s.getDirEntries = fakeScan;
    s.serverHasFunction = fakeFunction;
    s.caseSensitive = fakeCaseFlag;
    prevRegisterServices(s);
    // Kept before the global options are replaced, so that TearDown can put them back.
    saved_ = optGetGlobalOptions();
    optSetGlobalOptions(opt);
    std::u16string path = u"C:\\qel\\qel.opt";
    std::copy(path.begin(), path.end(), opt->optionsFilePath);
    // std::copy brings no terminator along, so the zero goes in after the 14 characters.
    opt->optionsFilePath[path.size()] = 0;

    // These statements supply the pattern and source columns. The last one counts for archives
    // only, so in a backup report.doc stays included by the second.
    ASSERT_EQ(Stmt("EXCLUDE.DIR c:\\data\\tmp"), 0);
    ASSERT_EQ(Stmt("INCLUDE c:\\data\\...\\*.doc MCDOC"), 0);
    ASSERT_EQ(Stmt("EXCLUDE c:\\data\\...\\*.bak"), 0);
    ASSERT_EQ(ServerStmt("EXCLUDE.ARCHIVE c:\\data\\...\\*.doc"), 0);

    const std::u16string data = u"c:\\data";
    const std::u16string sub = u"c:\\data\\sub";
    tree_.dirs[data] = {entry(data, u"tmp", 0, 0, u"DEFAULT", true),
                        entry(data, u"sub", 0, 3, u"DEFAULT", true)};
    // The names cover the type and size columns: README has no extension and shows "-", a.b.c
    // takes the part from its last dot, 1234567 gets two separators, and an empty class shows "-".
    tree_.files[data] = {entry(data, u"report.doc", 1234, 1, u"MCDOC"),
                         entry(data, u"old.bak", 0, 0, u"DEFAULT"),
                         entry(data, u"README", 5, 2, u"DEFAULT"),
                         entry(data, u"a.b.c", 1234567, 2, u"")};
    tree_.dirs[sub] = {};
    tree_.files[sub] = {entry(sub, u"x.doc", 10, 1, u"MCDOC")};
    tree_.excludedDirs = {u"c:\\data\\tmp"};
  }
  // The services go first, since the fakes read through gTree, and the global options are put back
  // before the base class tears down.
  void TearDown() override {
    prevResetServices();
    optSetGlobalOptions(saved_);
    gTree = nullptr;
    IeTest::TearDown();
  }
  prevRequest request(int operation = PREV_OP_BACKUP, int which = PREV_LIST_ALL) {
    prevRequest r;
    r.dir = u"c:\\data";
    r.nameFilter = u"*";
    r.operation = operation;
    r.which = which;
    r.subdirs = 1;
    r.options = opt;
    return r;
  }
  // Runs the preview into a fresh file; the file's bytes, and the console
  // copy's bytes in *console.
  std::string run(const prevRequest& r, std::string* console = nullptr, int* walkRc = nullptr) {
    // A failed ASSERT in RunPreview returns only from that function, so the file is read here even
    // then.
    prevtest::RunPreview(W(dir_.file("preview.txt")), r, console, walkRc);
    return dir_.read("preview.txt");
  }

  static constexpr const char* kHeader = prevtest::kHeader;

  qeltest::TempDir dir_;
  qeltest::ManualClock clock_;
  FakeTree tree_;
  optStruct* saved_ = nullptr;
};

// Within a directory the subdirectories come first, then the files, and only after both the
// contents of the subdirectories.
TEST_F(PreviewTest, ASmallTreeInTheFileForm) {
  const std::string want = std::string(kHeader) +
      // name, size, type, state, pattern, source, class
      "c:\\data\\tmp\t0\tDirectory\tExcluded\tc:\\data\\tmp\tC:\\qel\\qel.opt\tDEFAULT\n"
      "c:\\data\\sub\t0\tDirectory\tIncluded\t-\t-\tDEFAULT\n"
      "c:\\data\\report.doc\t1,234\t.doc\tIncluded\tc:\\data\\...\\*.doc\tC:\\qel\\qel.opt\tMCDOC\n"
      "c:\\data\\old.bak\t0\t.bak\tExcluded\tc:\\data\\...\\*.bak\tC:\\qel\\qel.opt\tDEFAULT\n"
      "c:\\data\\README\t5\t-\tIncluded\t-\t-\tDEFAULT\n"
      "c:\\data\\a.b.c\t1,234,567\t.c\tIncluded\t-\t-\t-\n"
      // the excluded c:\data\tmp is not descended into
      "c:\\data\\sub\\x.doc\t10\t.doc\tIncluded\tc:\\data\\...\\*.doc\tC:\\qel\\qel.opt\tMCDOC\n";
  EXPECT_EQ(run(request()), want);
  // A first scan with the filter for the files, a second without for the
  // directories, in each directory walked.
  const std::vector<std::u16string> scans = {u"c:\\data|*", u"c:\\data|", u"c:\\data\\sub|*",
                                             u"c:\\data\\sub|"};
  EXPECT_EQ(tree_.scans, scans);
}

// The console copy has the rows but not the two header lines. Its columns are padded to a least
// width with three blanks between them, and the last one is not padded.
TEST_F(PreviewTest, TheConsoleFormAlignsTheSameFields) {
  prevRequest r = request(PREV_OP_BACKUP, PREV_LIST_EXCLUDED);
  r.consoleEcho = 1;
  std::string console;
  const std::string file = run(r, &console);
  EXPECT_EQ(file, std::string(kHeader) +
                      "c:\\data\\tmp\t0\tDirectory\tExcluded\tc:\\data\\tmp\tC:\\qel\\qel.opt\tDEFAULT\n"
                      "c:\\data\\old.bak\t0\t.bak\tExcluded\tc:\\data\\...\\*.bak\tC:\\qel\\qel.opt\tDEFAULT\n");
  // %-35s   %-10s   %-10s   %-8s   %-20s   %-14s   %s
  EXPECT_EQ(console,
            "c:\\data\\tmp                        "  // 11 characters and 24 blanks
            "   0         "                          // 1 + 9
            "   Directory "                          // 9 + 1
            "   Excluded"                            // 8
            "   c:\\data\\tmp         "              // 11 + 9
            "   C:\\qel\\qel.opt"                    // 14
            "   DEFAULT\n"
            "c:\\data\\old.bak                    "  // 15 + 20
            "   0         "
            "   .bak      "                          // 4 + 6
            "   Excluded"
            "   c:\\data\\...\\*.bak   "             // 17 + 3
            "   C:\\qel\\qel.opt"
            "   DEFAULT\n");
}

TEST_F(PreviewTest, ArchiveTakesItsOwnStatementsAndIncludedOnlyDropsTheRest) {
  // For an archive the server's EXCLUDE.ARCHIVE decides the .doc files (the
  // scan bound them excluded); the plain EXCLUDE does not apply, so old.bak
  // is included implicitly.
  tree_.files[u"c:\\data"] = {entry(u"c:\\data", u"report.doc", 1234, 0, u"DEFAULT"),
                              entry(u"c:\\data", u"old.bak", 0, 2, u"DEFAULT")};
  tree_.files[u"c:\\data\\sub"] = {};
  // EXCLUDE.DIR is a backup matter: the archive binds tmp as included.
  tree_.dirs[u"c:\\data"][0].stateWord = 2;
  prevRequest r = request(PREV_OP_ARCHIVE);
  r.subdirs = 0;
  // report.doc has state word 0, which carries the options file's source index, yet the row says
  // Server: the source is that of the matching statement, not of the state word.
  EXPECT_EQ(run(r), std::string(kHeader) +
                        "c:\\data\\tmp\t0\tDirectory\tIncluded\t-\t-\tDEFAULT\n"
                        "c:\\data\\sub\t0\tDirectory\tIncluded\t-\t-\tDEFAULT\n"
                        "c:\\data\\report.doc\t1,234\t.doc\tExcluded\tc:\\data\\...\\*.doc\tServer\tDEFAULT\n"
                        "c:\\data\\old.bak\t0\t.bak\tIncluded\t-\t-\tDEFAULT\n");
  EXPECT_EQ(tree_.scans, std::vector<std::u16string>{u"c:\\data|*"});  // one combined scan

  // The same request run again replaces the file, and report.doc, the one excluded entry, drops
  // out.
  r.which = PREV_LIST_INCLUDED;
  EXPECT_EQ(run(r), std::string(kHeader) +
                        "c:\\data\\tmp\t0\tDirectory\tIncluded\t-\t-\tDEFAULT\n"
                        "c:\\data\\sub\t0\tDirectory\tIncluded\t-\t-\tDEFAULT\n"
                        "c:\\data\\old.bak\t0\t.bak\tIncluded\t-\t-\tDEFAULT\n");
}

TEST_F(PreviewTest, AnExcludedStartDirectoryIsOneLineOfItsOwn) {
  prevRequest r = request(PREV_OP_BACKUP, PREV_LIST_EXCLUDED);
  r.dir = u"c:\\data\\tmp";
  EXPECT_EQ(run(r), std::string(kHeader) +
                        "c:\\data\\tmp\t0\tDirectory\tExcluded\tc:\\data\\tmp\tC:\\qel\\qel.opt\tDIRMC\n");
  // The start directory is checked before any scan, so its contents are not read.
  EXPECT_TRUE(tree_.scans.empty());
  r.which = PREV_LIST_INCLUDED;
  EXPECT_EQ(run(r), kHeader);
}

TEST_F(PreviewTest, TheNameFilterAppliesToFilesOnly) {
  // The filter leaves both directories in the list, though neither name matches it; *.DO? takes
  // report.doc because case does not count here.
  prevRequest r = request();
  r.nameFilter = u"*.DO?";
  r.subdirs = 0;
  EXPECT_EQ(run(r), std::string(kHeader) +
                        "c:\\data\\tmp\t0\tDirectory\tExcluded\tc:\\data\\tmp\tC:\\qel\\qel.opt\tDEFAULT\n"
                        "c:\\data\\sub\t0\tDirectory\tIncluded\t-\t-\tDEFAULT\n"
                        "c:\\data\\report.doc\t1,234\t.doc\tIncluded\tc:\\data\\...\\*.doc\tC:\\qel\\qel.opt\tMCDOC\n");
  // An empty filter matches like "*". A filter must cover the whole name, so *.do fails on
  // report.doc, and its dot is literal, so *.* fails on README.
  struct Case {
    const char16_t* name;
    const char16_t* filter;
    int caseSensitive;
    bool match;
  } cases[] = {
      {u"report.doc", u"*", 0, true},       {u"report.doc", u"", 0, true},
      {u"report.doc", u"R*.DOC", 0, true},  {u"report.doc", u"R*.DOC", 1, false},
      {u"report.doc", u"re?ort.*", 1, true}, {u"report.doc", u"*.do", 0, false},
      {u"a.b.c", u"*.*.*", 0, true},        {u"README", u"*.*", 0, false},
      {u"aaa", u"*a*a*a*", 0, true},        {u"aa", u"*a*a*a*", 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(prevNameFilter(c.name, c.filter, c.caseSensitive), c.match)
        << host::toUtf8(c.name) << " " << host::toUtf8(c.filter);
}

TEST_F(PreviewTest, FailuresOfTheWalk) {
  int rc = 0;
  // 7 is no known operation; the walk refuses it, but the file already has its header.
  prevRequest r = request(7);
  EXPECT_EQ(run(r, nullptr, &rc), kHeader);
  EXPECT_EQ(rc, RC_PREV_BAD_OPERATION);
  r = request();
  r.dir = u"c:\\gone";
  EXPECT_EQ(run(r, nullptr, &rc), kHeader);
  EXPECT_EQ(rc, 0);  // a directory that is not there ends the walk quietly
  r = request();
  // The name alone has kPrevMaxPath characters, so with "c:\data\" in front the full name is over
  // the limit.
  tree_.dirs[u"c:\\data"].push_back(
      entry(u"c:\\data", std::u16string(kPrevMaxPath, u'n'), 0, 3, u"DEFAULT", true));
  run(r, nullptr, &rc);
  EXPECT_EQ(rc, RC_FULL_NAME_TOO_LONG);
  prevResetServices();
  r = request();
  run(r, nullptr, &rc);
  EXPECT_EQ(rc, RC_NOT_BUILT);  // no file layer registered
}

TEST_F(PreviewTest, ThePreviewFileIsReplacedWholeOrNotAtAll) {
  dir_.write("preview.txt", "an earlier preview\n");
  ::chmod(dir_.file("preview.txt").c_str(), 0640);
  {
    qeltest::FaultyFileSystem fs;
    // The finished preview reaches its name by a rename. When that fails, the close reports it and
    // the earlier file keeps its contents.
    fs.failCall(qeltest::FsOp::kRename, 1);
    std::unique_ptr<prevFile> file;
    // Opened and closed by hand because RunPreview expects the close to succeed.
    ASSERT_EQ(prevOpenFile(W(dir_.file("preview.txt")).c_str(), &file), 0);
    prevRequest r = request();
    file->console = nullptr;
    EXPECT_EQ(prevWalkDir(nullptr, &r, file.get()), 0);
    EXPECT_NE(prevCloseFile(&file), 0);
  }
  EXPECT_EQ(dir_.read("preview.txt"), "an earlier preview\n");
  run(request());
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("preview.txt").c_str(), &st), 0);
  // A file renamed over another brings its own mode, so the old one's 0640 has to be carried over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the mode stays

  // A missing directory is made; a name that cannot be created gives 164.
  std::unique_ptr<prevFile> file;
  // Closed without a walk, the file holds just the header.
  EXPECT_EQ(prevOpenFile(W(dir_.file("new/dir/preview.txt")).c_str(), &file), 0);
  EXPECT_EQ(prevCloseFile(&file), 0);
  EXPECT_EQ(dir_.read("new/dir/preview.txt"), kHeader);
  qeltest::FaultyFileSystem fs;
  fs.failFrom(qeltest::FsOp::kOpen, 1);
  fs.failFrom(qeltest::FsOp::kMkdir, 1);
  EXPECT_EQ(prevOpenFile(W(dir_.file("other/preview.txt")).c_str(), &file),
            RC_PREV_FILE_NOT_CREATED);
  EXPECT_EQ(file, nullptr);
}

}  // namespace

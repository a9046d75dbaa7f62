#include "fileio/ops/dir_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_state.h"
#include "fileio/stream/sdb_objects.h"
#include "host/file_system.h"
#include "host/system_facts.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "options/opt_block.h"
#include "options/opt_file.h"
#include "options/opt_fs_services.h"
#include "options/opt_process.h"
#include "options/opt_struct.h"
#include "support/faulty_file_system.h"
#include "fileio/drive_fixture.h"

namespace {

class DirPathTest : public qeltest::DriveQTest {
 protected:
  bool IsDir(const std::string& rel) {
    struct stat st;
    return host::fileSystem().lstat(Path(rel), &st) == 0 && S_ISDIR(st.st_mode);
  }
  void Mkdir(const std::string& rel) { ASSERT_EQ(host::fileSystem().mkdir(Path(rel), 0755), 0u); }
  void Write(const std::string& rel) { ASSERT_EQ(host::replaceFileContents(Path(rel), "x"), 0u); }
  qsChar err_[FIO_MKDIR_PATH_MAX + 1] = {};
};

TEST_F(DirPathTest, CreatesTheMissingParentsAndStopsAtWhatIsInTheWay) {
  Mkdir("a");
  EXPECT_EQ(fioMkDirPath(Spec(u"\\a\\b", u"\\c"), err_), 0);
  EXPECT_TRUE(IsDir("a/b"));
  EXPECT_TRUE(IsDir("a/b/c"));
  EXPECT_EQ(fioMkDirPath(Spec(u"\\a\\b", u"\\c"), err_), 0);  // all there already

  // A file, or a link to a directory, where a directory is needed.
  Write("f");
  EXPECT_EQ(fioMkDirPath(Spec(u"\\f\\x", u"\\y"), err_), 126);
  EXPECT_EQ(std::u16string(err_), u"Q:\\f");
  ASSERT_EQ(host::fileSystem().symlink("a", Path("l")), 0u);
  EXPECT_EQ(fioMkDirPath(Spec(u"\\l", u"\\new"), err_), 126);
  EXPECT_FALSE(IsDir("a/new"));

  // The file space's root is never created.
  fileSpec* root = Spec(u"", u"");
  fmSetRootFlag(root, 1);
  EXPECT_EQ(fioMkDirPath(root, err_), 0);

  // The data stream's restore makes the parents of the object it opens.
  EXPECT_EQ(sdbMakeParentPath(Spec(u"\\p\\q", u"\\file.txt")), 0);
  EXPECT_TRUE(IsDir("p/q"));
  EXPECT_FALSE(IsDir("p/q/file.txt"));
}

TEST_F(DirPathTest, NamesAndPathsTooLong) {
  const std::u16string component(256, u'n');
  EXPECT_EQ(fioMkDirPath(Spec(u"\\ok\\" + component, u"\\x"), err_), 119);
  EXPECT_EQ(std::u16string(err_), component);
  EXPECT_FALSE(IsDir("ok"));

  // "Q:", hl and "\\x": 8,193 characters.
  const std::u16string hl = u"\\" + std::u16string(8188, u'd');
  EXPECT_EQ(fioMkDirPath(Spec(hl, u"\\x"), err_), 128);
  EXPECT_EQ(fioMkDirPath(Spec(hl.substr(0, hl.size() - 1), u"\\x"), err_), 119);  // one long component
}

TEST_F(DirPathTest, RefusedCreationNamesThePath) {
  qeltest::FaultyFileSystem faulty;
  faulty.failFrom(qeltest::FsOp::kMkdir, 1, host::kErrAccessDenied);
  EXPECT_EQ(fioMkDirPath(Spec(u"\\a", u"\\b"), err_), 167);
  EXPECT_EQ(std::u16string(err_), u"Q:\\a");
  faulty.clearFaults();
  faulty.failFrom(qeltest::FsOp::kMkdir, 2, host::kErrDiskFull);
  EXPECT_NE(fioMkDirPath(Spec(u"\\a", u"\\b"), err_), 0);
  EXPECT_EQ(std::u16string(err_), u"Q:\\a\\b");
}

// File spaces whose name was resolved: a drive's becomes its administrative
// share while its full names keep the drive letter, so only "Q:" is the
// part never made. Every missing level is made where the name says, below
// the file space's own directory, and nowhere else.
TEST_F(DirPathTest, MissingLevelsBelowResolvedFileSpaces) {
  table_.setShare(u"srv", u"data", Path("share"));
  Mkdir("share");
  const std::u16string admin = u"\\\\" + host::computerName() + u"\\q$";
  struct Case {
    const char* what;
    std::u16string fs;
    std::string root;  // below the drive's directory
  } cases[] = {
      {"drive letter", u"Q:", ""},
      {"the drive's administrative share", admin, ""},
      {"a share", u"\\\\srv\\data", "share/"},
  };
  int n = 0;
  auto spec = [&](const std::u16string& fs, const std::u16string& hl, const std::u16string& ll) {
    fileSpec* s = fmNewFileSpec(fs.c_str(), hl.c_str(), ll.c_str());
    specs_.push_back(s);
    EXPECT_EQ(fmResolveFsName(s), 0);
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string top = "t" + std::to_string(n++);
    const std::u16string top16 = u"\\" + host::toUtf16(top);
    // Several levels missing.
    EXPECT_EQ(fioMkDirPath(spec(c.fs, top16 + u"\\b2", u"\\c3"), err_), 0);
    EXPECT_TRUE(IsDir(c.root + top + "/b2/c3"));
    EXPECT_FALSE(IsDir(c.root + "b2"));
    EXPECT_FALSE(IsDir(c.root + "c3"));
    // One level missing, and the parents of a file to restore.
    EXPECT_EQ(fioMkDirPath(spec(c.fs, u"", top16 + u"x"), err_), 0);
    EXPECT_TRUE(IsDir(c.root + top + "x"));
    EXPECT_EQ(sdbMakeParentPath(spec(c.fs, top16 + u"f\\deep\\er\\est", u"\\f")), 0);
    EXPECT_TRUE(IsDir(c.root + top + "f/deep/er/est"));
    EXPECT_FALSE(IsDir(c.root + top + "f/deep/er/est/f"));
    EXPECT_FALSE(IsDir(c.root + "er"));
    EXPECT_FALSE(IsDir(c.root + "est"));
  }
  // The resolution did happen: the drive's name is its share now.
  EXPECT_EQ(specs_.front()->fs[0], u'\\');
}

TEST_F(DirPathTest, PlainPaths) {
  EXPECT_EQ(fioBuildPath(nullptr), -1);
  EXPECT_EQ(fioBuildPath(u""), -1);
  EXPECT_EQ(fioBuildPath(u"Q:\\x\\y\\z"), 0);
  EXPECT_TRUE(IsDir("x/y/z"));
  EXPECT_EQ(fioBuildPath(u"Q:\\x\\y\\z"), 0);
  Write("x/file");
  EXPECT_NE(fioBuildPath(u"Q:\\x\\file\\sub"), 0);
  EXPECT_EQ(fioBuildPath(u"nodelimiter"), -1);
}

// The options reach the file layer through their service table: PASSWORDDIR is
// made with its missing parents, and CLUSTERNODE YES on a machine without
// cluster services leaves the start's code at 0.
TEST_F(DirPathTest, OptionsMakeThePasswordDirectoryThroughTheFileLayer) {
  optRegisterFsServices(fioOptionServices());
  auto block = std::make_unique<optStruct>();
  optStruct* opt = optInitClient(block.get(), ctCLBackup);
  ASSERT_EQ(opt->initialised, 1);
  const std::u16string dir = u"Q:\\pw\\deep\\";
  std::copy(dir.begin(), dir.end(), opt->v.passworddir);
  opt->v.passworddir[dir.size()] = 0;
  opt->v.clusternode = 1;
  const int skip = TF_SKIPSYSTEMEXCLUDE.set;
  TF_SKIPSYSTEMEXCLUDE.set = 1;
  optErrObj* err = new_OptErrObj();
  EXPECT_EQ(optAddAutoExcludes(opt, err), RC_OK);
  delete_OptErrObj(err);
  TF_SKIPSYSTEMEXCLUDE.set = skip;
  optDeleteOptions(opt);
  EXPECT_TRUE(IsDir("pw/deep"));
}

}  // namespace

#include "fileio/ops/fio_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_state.h"
#include "host/file_system.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "platform/uc_file.h"
#include "support/temp_dir.h"

namespace {

// Drive Q: and the share \\srv\share stand for a private directory.
class FioOpsTest : public testing::Test {
 protected:
  void SetUp() override {
    mpInit();
    table_.clear();
    table_.setDrive(u'Q', dir_.path());
    table_.setShare(u"srv", u"share", dir_.path());
    host::setVolumes(&table_);
  }
  void TearDown() override {
    for (fileSpec* s : specs_) fmDeleteFileSpec(s);
    host::setVolumes(nullptr);
  }
  fileSpec* Spec(const std::u16string& fs, const std::u16string& hl, const std::u16string& ll) {
    fileSpec* s = fmNewFileSpec(fs.c_str(), hl.c_str(), ll.c_str());
    specs_.push_back(s);
    return s;
  }
  // Creates an empty file through the long-path calls.
  void Touch(const std::u16string& name) {
    uint32_t err = 0;
    ucHandle h = uc_CreateFile(name.c_str(), UC_GENERIC_WRITE, 0, nullptr, UC_CREATE_NEW, 0,
                               UC_INVALID_HANDLE, &err);
    ASSERT_NE(h, UC_INVALID_HANDLE) << err;
    ucCloseHandle(h);
  }
  bool Exists(const std::string& rel) {
    struct stat st;
    return host::fileSystem().stat(dir_.path() + "/" + rel, &st) == 0;
  }
  qeltest::TempDir dir_;
  host::VolumeTable table_;
  std::vector<fileSpec*> specs_;
};

// Create, test, rename and delete objects whose names are longer than
// PATH_MAX, through the volume table.
TEST_F(FioOpsTest, ObjectOperationsOnPathsDeeperThanPathMax) {
  const std::u16string level(120, u'l');
  std::u16string hl;
  while (hl.size() < 5000) {
    hl += u"\\" + level;
    ASSERT_EQ(fioMakeDirectory((u"Q:" + hl).c_str(), 0), 0) << hl.size();
  }
  ASSERT_GT((u"Q:" + hl).size(), 4096u);

  fileSpec* dirSpec = Spec(u"Q:", hl, u"");
  EXPECT_TRUE(fioIsDirEmpty(dirSpec));
  const std::u16string file = u"Q:" + hl + u"\\data.bin";
  Touch(file);
  EXPECT_FALSE(fioIsDirEmpty(dirSpec));
  uint32_t err = 99;
  EXPECT_TRUE(fioFileExists(file.c_str(), &err));
  EXPECT_EQ(err, 0u);

  // Rename through the long-path call, then the name's case on disk.
  const std::u16string renamed = u"Q:" + hl + u"\\Data.Bin";
  ASSERT_TRUE(uc_MoveFile(file.c_str(), renamed.c_str(), &err)) << err;
  EXPECT_FALSE(fioFileExists(file.c_str(), &err));
  EXPECT_EQ(err, 0u);
  fileSpec* fileSpec1 = Spec(u"Q:", hl, u"\\DATA.BIN");
  ASSERT_EQ(fioNameCase(fileSpec1), 0);
  EXPECT_EQ(std::u16string(fileSpec1->ll), u"\\Data.Bin");

  // A read-only file loses the mark and goes.
  ASSERT_TRUE(uc_SetFileAttributes(renamed.c_str(), UC_FILE_ATTRIBUTE_READONLY, &err));
  EXPECT_EQ(fioDirDelete(fileSpec1), 0);  // a file: left alone
  EXPECT_TRUE(fioFileExists(renamed.c_str(), nullptr));
  EXPECT_EQ(fioDelete(fileSpec1), 0);
  EXPECT_FALSE(fioFileExists(renamed.c_str(), nullptr));
  EXPECT_EQ(fioDelete(fileSpec1), RC_FILE_NOT_FOUND);

  // A directory is not deleted as a file; removed as a directory.
  fileSpec* last = Spec(u"Q:", hl.substr(0, hl.size() - level.size() - 1),
                        u"\\" + level);
  EXPECT_EQ(fioDelete(last), 0);
  EXPECT_TRUE(fioFileExists((u"Q:" + hl).c_str(), nullptr));
  EXPECT_EQ(fioDirDelete(last), 0);
  EXPECT_FALSE(fioFileExists((u"Q:" + hl).c_str(), nullptr));

  // The rest of the tree, bottom up, so the fixture's walk can remove it.
  for (std::u16string h = hl.substr(0, hl.size() - level.size() - 1); !h.empty();
       h.resize(h.find_last_of(u'\\'))) {
    size_t cut = h.find_last_of(u'\\');
    ASSERT_EQ(fioDirDelete(Spec(u"Q:", h.substr(0, cut), h.substr(cut))), 0);
  }
  EXPECT_FALSE(Exists(std::string(120, 'l')));
}

TEST_F(FioOpsTest, ExistsAndErrors) {
  uint32_t err = 0;
  EXPECT_FALSE(fioFileExists(u"Q:\\missing\\deeper", &err));
  EXPECT_EQ(err, 0u);
  EXPECT_FALSE(fioFileExists(u"R:\\unmapped", &err));  // no such drive
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(fioMakeDirectory(u"Q:\\no\\parent", 0), 104);
  ASSERT_EQ(fioMakeDirectory(u"Q:\\d", 0), 0);
  EXPECT_EQ(fioMakeDirectory(u"Q:\\d", 0), RC_FILE_EXISTS);
  EXPECT_TRUE(fioIsDirEmpty(Spec(u"Q:", u"\\", u"")));  // the root counts as empty
  EXPECT_TRUE(fioIsDirEmpty(Spec(u"Q:", u"\\nothere", u"")));
}

TEST_F(FioOpsTest, SecureDirectoryIsOwnerOnly) {
  ASSERT_EQ(fioMakeDirectory(u"Q:\\secure", 1), 0);
  struct stat st;
  ASSERT_EQ(host::fileSystem().stat(dir_.file("secure"), &st), 0u);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FioOpsTest, NamesTakeTheirCaseOnDisk) {
  ASSERT_EQ(fioMakeDirectory(u"Q:\\Dir", 0), 0);
  ASSERT_EQ(fioMakeDirectory(u"Q:\\Dir\\Sub", 0), 0);
  Touch(u"Q:\\Dir\\Sub\\File.txt");
  // Two names that differ only in case: the one written is the one meant.
  Touch(u"Q:\\Dir\\Sub\\twin.txt");
  Touch(u"Q:\\Dir\\Sub\\TWIN.TXT");

  fileSpec* s = Spec(u"Q:", u"\\DIR\\sub", u"\\FILE.TXT");
  ASSERT_EQ(fioPathCase(s), 0);
  EXPECT_EQ(std::u16string(s->hl), u"\\Dir\\Sub");
  ASSERT_EQ(fioNameCase(s), 0);
  EXPECT_EQ(std::u16string(s->ll), u"\\File.txt");
  EXPECT_EQ(std::u16string(fmGetFullName(s)), u"Q:\\Dir\\Sub\\File.txt");

  struct Case {
    const char16_t* ll;
    const char16_t* want;
    int rc;
  } cases[] = {
      {u"\\twin.txt", u"\\twin.txt", 0},
      {u"\\TWIN.TXT", u"\\TWIN.TXT", 0},
      {u"\\Twin.Txt", u"\\TWIN.TXT", 0},  // no exact name: the upper-cased one first
      {u"\\*.txt", u"\\*.txt", 0},        // wildcards are left alone
      {u"\\..", u"\\..", 0},
      {u"\\gone.txt", u"\\gone.txt", 105},
  };
  for (const Case& c : cases) {
    fileSpec* t = Spec(u"Q:", u"\\Dir\\Sub", c.ll);
    EXPECT_EQ(fioNameCase(t), c.rc) << std::string(c.ll, c.ll + 1);
    EXPECT_EQ(std::u16string(t->ll), c.want);
  }

  // A UNC file space is cased after its share part; a file space that is
  // neither UNC nor a drive with a colon gives 105.
  fileSpec* unc = Spec(u"\\\\srv\\share", u"\\dir\\SUB", u"");
  fmSetParseFlag1(unc, 1);
  ASSERT_EQ(fioPathCase(unc), 0);
  EXPECT_EQ(std::u16string(unc->hl), u"\\Dir\\Sub");
  EXPECT_EQ(fioPathCase(Spec(u"Q", u"\\dir", u"")), 105);
  EXPECT_EQ(fioPathCase(Spec(u"Q:", u"\\Dir\\nothere", u"")), 105);
  EXPECT_EQ(fioPathCase(Spec(u"Q:", u"", u"")), 0);

  qsChar found[FIO_NAME_CASE_CHARS];
  ASSERT_EQ(NameCase(u"Q:\\DIR", found, 1), 0);
  EXPECT_EQ(std::u16string(found), u"Dir");
}

TEST_F(FioOpsTest, SmallNameHelpers) {
  EXPECT_EQ(fioCompareNames(nullptr, u"abc", u"ABC", nullptr, nullptr, nullptr, 0), 0);
  EXPECT_NE(fioCompareNames(nullptr, u"abc", u"ABC", nullptr, nullptr, nullptr, 1), 0);
  EXPECT_EQ(fioCompareNames(nullptr, nullptr, u"x", nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(fioCompareNames(nullptr, u"x", nullptr, nullptr, nullptr, nullptr, 0), -1);
  qsChar* text = nullptr;
  ASSERT_EQ(fioBuildFullName(Spec(u"Q:", u"\\a", u"\\b"), &text), 0);
  EXPECT_EQ(std::u16string(text), u"Q:\\a\\b");
  MEM_FREE(text);
  EXPECT_EQ(fioGetNativeNameType(), 5);
  EXPECT_EQ(std::u16string(fioGetEmptyName()), u"");
  fioSetUnicodeFilenameMode(1);
  EXPECT_EQ(fioGetUnicodeFilenameMode(), 1);
}

// No file system here keeps short names: a record without one needs
// nothing, one with a name cannot have it set.
TEST_F(FioOpsTest, ShortNamesAreAnsweredAsWithoutShortNames) {
  Attrib a{};
  fioInitAttrib(nullptr, &a);
  a.fs = 27;
  fileSpec* spec = Spec(u"Q:", u"\\", u"\\Program Files");
  EXPECT_TRUE(fioSetFileShortName(spec, &a));
  std::memcpy(a.dep.cAlternateFileName, "PROGRA~1", 9);
  EXPECT_FALSE(fioSetFileShortName(spec, &a));
  a.fs = 28;  // a record of FAT: nothing is asked of this file system
  EXPECT_TRUE(fioSetFileShortName(spec, &a));
  EXPECT_FALSE(fioSetFileShortName(nullptr, &a));
}

TEST_F(FioOpsTest, VolumeNameOfAMountPath) {
  qsChar name[513];
  // Before start-up the volume functions are not there: a clear failure.
  EXPECT_NE(getVolumeNameForMountPoint(u"Q:\\", name), 0);
  ASSERT_EQ(fioMakeDirectory(u"Q:\\mnt", 0), 0);
  // Start-up needs a drive that holds the temporary directory.
  const char* tmp = std::getenv("TMPDIR");
  table_.setDrive(u'T', tmp != nullptr && *tmp ? tmp : "/tmp");
  ASSERT_EQ(fioInitFsState(), 0);
  // A directory of the drive's volume: the volume's first path name is
  // the drive's root.
  ASSERT_EQ(getVolumeNameForMountPoint(u"Q:\\mnt", name), 0);
  EXPECT_EQ(std::u16string(name), u"Q:\\");
  EXPECT_NE(getVolumeNameForMountPoint(u"Q:\\absent", name), 0);
  fioTermFsState();
}

}  // namespace

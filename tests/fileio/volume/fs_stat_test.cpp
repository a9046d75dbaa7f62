/*
 * Checks the statistics fioStatFS gives for drives, shares and mount points, the type codes of
 * file-system names, and the skip list for hard links. Most tests go through Stat, which builds a
 * fileSpec, runs fioStatFS on it and returns the code, while the results land in the caller's
 * fsStatInfo. Two global trace flags decide which kinds of drive are refused, so TearDown clears
 * them between tests. The type-code test needs no volumes and therefore runs without the fixture.
 */
#include "fileio/volume/fs_stat.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "fileio/fs_space_fixture.h"
#include "fileio/names/file_spec.h"

namespace {

using qeltest::FsSpaceFixture;

class FsStatTest : public FsSpaceFixture {
 protected:
  // Statistics of a record made from fs (and, for a mount point, its volume).
  int Stat(const std::u16string& fs, fsStatInfo* stats, const std::u16string& volume = u"",
           int mountPoint = 0) {
    // The spec belongs to this helper and is freed before it returns, so callers keep only the
    // code and what was written to stats.
    fileSpec* spec = fmNewFileSpec(fs.c_str(), nullptr, nullptr);
    if (spec == nullptr) return RC_NO_MEMORY;
    // An empty volume leaves the spec as fmNewFileSpec made it.
    if (!volume.empty()) fmSetVolume(spec, volume.c_str());
    spec->bMountPoint = mountPoint;
    int rc = fioStatFS(spec, stats);
    fmDeleteFileSpec(spec);
    return rc;
  }
  void TearDown() override {
    // Reset here rather than in the test bodies, because a failed ASSERT leaves a body early and
    // ExcludedKindsAreInvalid ends with the removable flag still set.
    TF_EXCLUDENETWORKFS.set = 0;
    TF_EXCLUDEREMOVABLEFS.set = 0;
    FsSpaceFixture::TearDown();
  }
};

TEST_F(FsStatTest, KindsOfFileSpaces) {
  struct Case {
    std::u16string fs, volume;
    int mountPoint;
    // For rows with rc 124 only valid is compared; the columns after it are placeholders.
    int rc, valid, remote, removable;
    std::u16string name, typeName, label;
    qsChar drive;
  } cases[] = {
      {u"C:", u"", 0, 0, 1, 0, 0, unc(u"\\c$"), u"EXT4", u"", u'C'},
      {unc(u"\\c$"), u"", 0, 0, 1, 0, 0, unc(u"\\c$"), u"EXT4", u"", u'C'},
      {unc(u"\\c$\\mnt\\vol"), u"c$\\mnt\\vol", 1, 0, 1, 0, 0, unc(u"\\c$\\mnt\\vol"), u"EXT4", u"",
       0},
      // A CD-ROM with a label is known by it; a removable drive without one
      // has no file-space name.
      {u"R:", u"", 0, 0, 1, 0, 1, u"QELDATA", u"CDFS", u"QELDATA", u'R'},
      {u"E:", u"", 0, 0, 1, 0, 1, u"", u"FAT", u"", u'E'},
      // A network drive by its universal name.
      {u"N:", u"", 0, 0, 1, 1, 0, u"\\\\fs1\\export\\sub", u"NFS", u"", u'N'},
      // No root directory, no file system.
      {u"X:", u"", 0, 124, 0, 0, 0, u"", u"", u"", u'X'},
      {u"Q:", u"", 0, 124, 0, 0, 0, u"", u"", u"", u'Q'},
      {u"P:", u"", 0, 124, 0, 0, 0, u"", u"", u"", u'P'},
  };
  for (const Case& c : cases) {
    auto stats = std::make_unique<fsStatInfo>();
    // Narrowing each char16_t to char is enough here, as the names are plain ASCII and serve only
    // as failure text.
    std::string what(c.fs.begin(), c.fs.end());
    ASSERT_EQ(Stat(c.fs, stats.get(), c.volume, c.mountPoint), c.rc) << what;
    EXPECT_EQ(stats->bValid, c.valid) << what;
    if (c.rc != 0) continue;
    EXPECT_EQ(stats->fsRemote, c.remote) << what;
    EXPECT_EQ(stats->fsRemovable, c.removable) << what;
    EXPECT_EQ(std::u16string(stats->fsName), c.name) << what;
    EXPECT_EQ(std::u16string(stats->fsTypeName), c.typeName) << what;
    EXPECT_EQ(std::u16string(stats->volumeLabel), c.label) << what;
    // The flag must agree with the label: of these rows only R: has one, so it alone expects 1.
    EXPECT_EQ(stats->bHasLabel, c.label.empty() ? 0 : 1) << what;
    EXPECT_EQ(stats->driveLetter, c.drive) << what;
    EXPECT_EQ(stats->bMountPoint, c.mountPoint) << what;
    EXPECT_GT(stats->fsCapacity, 0u) << what;
    // Equality is allowed, so a completely full volume passes too.
    EXPECT_LE(stats->fsOccupancy, stats->fsCapacity) << what;
    EXPECT_LE(stats->fsPercntUsed, 100) << what;
    EXPECT_GT(stats->maxComponentLength, 0u) << what;
    EXPECT_EQ(stats->dirDelim, u'\\') << what;
  }
}

TEST_F(FsStatTest, MountPointsCarryTheirAccessPathAndLabelsTheirSerial) {
  auto stats = std::make_unique<fsStatInfo>();
  ASSERT_EQ(Stat(unc(u"\\c$\\mnt\\vol"), stats.get(), u"c$\\mnt\\vol", 1), 0);
  // The share form c$ turns into the drive form c:, with the rest of the path unchanged.
  EXPECT_EQ(std::u16string(stats->mountAccessName), u"c:\\mnt\\vol");
  EXPECT_EQ(stats->bSystemDrive, 0);
  ASSERT_EQ(Stat(u"R:", stats.get()), 0);
  EXPECT_EQ(stats->volumeSerial, 0x1b3e5c7du);  // from the image's UUID
}

TEST_F(FsStatTest, ExcludedKindsAreInvalid) {
  auto stats = std::make_unique<fsStatInfo>();
  TF_EXCLUDENETWORKFS.set = 1;
  EXPECT_EQ(Stat(u"N:", stats.get()), 162);
  EXPECT_EQ(stats->bValid, 0);
  EXPECT_EQ(Stat(u"C:", stats.get()), 0);
  // Cleared before the other flag is set, so that N: answering 0 below shows that excluding
  // removable drives leaves network drives alone.
  TF_EXCLUDENETWORKFS.set = 0;
  TF_EXCLUDEREMOVABLEFS.set = 1;
  EXPECT_EQ(Stat(u"E:", stats.get()), 162);
  EXPECT_EQ(Stat(u"R:", stats.get()), 162);
  EXPECT_EQ(Stat(u"N:", stats.get()), 0);
}

TEST_F(FsStatTest, SystemObjectsAreNotAskedOfTheSystem) {
  fileSpec* spec = fmNewFileSpec(u"SYSTEM OBJECT", nullptr, nullptr);
  ASSERT_NE(spec, nullptr);
  // The name is neither a drive nor a share; the expected results are that same name and a fixed
  // NTFS type.
  spec->bNoResolve = 1;
  auto stats = std::make_unique<fsStatInfo>();
  EXPECT_EQ(fioStatFS(spec, stats.get()), 0);
  EXPECT_EQ(stats->bValid, 1);
  EXPECT_EQ(std::u16string(stats->fsName), u"SYSTEM OBJECT");
  EXPECT_EQ(std::u16string(stats->fsTypeName), u"NTFS");
  EXPECT_EQ(stats->fsType, FS_TYPE_NTFS);
  fmDeleteFileSpec(spec);
  EXPECT_EQ(fioStatFS(nullptr, stats.get()), RC_INVALID_PARM);
}

TEST_F(FsStatTest, HardLinkPathsAlreadyDealtWithAreSkipped) {
  fileSpec* spec = fmNewFileSpec(u"C:", u"\\dir", u"\\f");
  ASSERT_NE(spec, nullptr);
  qsLinkedList* list = qsListCreate(nullptr, 0);
  ASSERT_NE(list, nullptr);
  // List entries are directory plus file name without the drive, so same is the one equal to the
  // spec's \dir and \f.
  std::u16string other = u"\\dir\\g", same = u"\\dir\\f", cased = u"\\DIR\\f";
  list->addLast(list, other.data());
  // Differs from the spec's path only in case and must not count as a match, hence the not-found
  // code below.
  list->addLast(list, cased.data());
  // Not in the list: the hard-link look-up decides (the file is missing).
  EXPECT_EQ(filerCheckFile(spec, list), RC_FILE_NOT_FOUND);
  list->addLast(list, same.data());
  EXPECT_EQ(filerCheckFile(spec, list), 144);
  qsListDestroy(list);
  fmDeleteFileSpec(spec);
}

TEST(FsTypeOfName, CodesOfFileSystemNames) {
  struct Case {
    const char16_t* name;
    uint32_t maxComponent;
    // Name and component length decide together: FAT with 12 gives 20, with 255 it gives 28. Names
    // match with case, so "ntfs" falls to -2 like the unlisted FAT32.
    int16_t type;
    // basic can differ from type: *NT5CSC has 51 but basic 27, and names with type -2 also get 27.
    // ntfs is 1 for the exact name NTFS only, although EXT4 shares its code 27.
    int32_t basic, ntfs;
  } cases[] = {
      {u"NTFS", 255, 27, 27, 1},  {u"FAT", 12, 20, 20, 0},   {u"FAT", 255, 28, 28, 0},
      {u"HPFS", 254, 21, 21, 0},  {u"CDFS", 110, 5, 5, 0},   {u"*NT5CSC", 255, 51, 27, 0},
      {u"EXT4", 255, 27, 27, 0},  {u"ntfs", 255, -2, 27, 0}, {u"FAT32", 255, -2, 27, 0},
  };
  for (const Case& c : cases) {
    int32_t basic = 0, ntfs = 0;
    EXPECT_EQ(fsTypeOfName(c.name, c.maxComponent, &basic, &ntfs), c.type);
    EXPECT_EQ(basic, c.basic);
    EXPECT_EQ(ntfs, c.ntfs);
  }
}

}  // namespace

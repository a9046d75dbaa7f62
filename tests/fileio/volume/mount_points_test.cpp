// The volume mount points below a drive root, walked through the mounted
// volumes, with the loops a volume mounted below itself or again below a
// mount of itself (bind mounts) would make.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileio/volume/mount_points.h"
#include "host/file_system.h"
#include "host/mount_table.h"
#include "fileio/drive_fixture.h"

namespace {

std::u16string volumeOf(int minor) {
  std::string s = "\\\\?\\Volume{00000008-0000-0000-0000-00000000000" + std::to_string(minor) + "}\\";
  return std::u16string(s.begin(), s.end());
}

class MountPointsTest : public qeltest::DriveQTest {
 protected:
  void SetUp() override {
    DriveQTest::SetUp();
    for (const char* d : {"d", "d/again", "f", "f/x", "self", "plain"}) {
      ASSERT_EQ(host::fileSystem().mkdir(Path(d), 0755), 0u) << d;
    }
    const std::string t = dir_.path();
    table_dir_.write("mountinfo",
                     "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                     "2 1 8:2 / " + t + "/d rw - ext4 /dev/sdb1 rw\n"
                     "3 2 8:2 /sub " + t + "/d/again rw - ext4 /dev/sdb1 rw\n"
                     "4 1 8:5 / " + t + "/f rw - xfs /dev/sdc1 rw\n"
                     "5 4 8:6 / " + t + "/f/x rw - ext4 /dev/sdd1 rw\n"
                     "6 1 0:40 / " + t + "/plain rw - tmpfs tmpfs rw\n"
                     "7 1 8:1 /home " + t + "/self rw - ext4 /dev/sda1 rw\n");
    host::setMountTablePath(table_dir_.file("mountinfo"));
  }
  void TearDown() override {
    host::setMountTablePath("");
    DriveQTest::TearDown();
  }
  qeltest::TempDir table_dir_;
};

TEST_F(MountPointsTest, WalkListsEachVolumeOnceAndStopsAtLoops) {
  std::u16string root;
  ASSERT_EQ(0, fioVolumeNameOf(u"Q:\\", &root));
  EXPECT_EQ(volumeOf(1), root);
  std::vector<mountEntry> list;
  QueryVolMountPoints(&list, u"Q:\\", root);
  // Newest first: D at Q:\d\ (whose walk ends at its nested mount of
  // itself), F and the volume mounted inside it; the memory file system
  // is no volume; the root volume mounted at Q:\self\ ends the walk.
  std::vector<std::pair<std::u16string, std::u16string>> got;
  for (const mountEntry& e : list) got.emplace_back(e.path, e.volumeName);
  EXPECT_EQ((std::vector<std::pair<std::u16string, std::u16string>>{
                {u"Q:\\f\\x\\", volumeOf(6)}, {u"Q:\\f\\", volumeOf(5)}, {u"Q:\\d\\", volumeOf(2)}}),
            got);
}

TEST_F(MountPointsTest, LoopChecksAndMountPointDirectories) {
  const std::vector<mountEntry> list = {{u"Q:\\d\\", volumeOf(2)}};
  EXPECT_TRUE(IsNewMountLoop(volumeOf(1), u"Q:\\x\\", list, volumeOf(1)));
  EXPECT_TRUE(IsNewMountLoop(volumeOf(1), u"Q:\\d\\again\\", list, volumeOf(2)));
  EXPECT_FALSE(IsNewMountLoop(volumeOf(1), u"Q:\\e\\", list, volumeOf(2)));
  EXPECT_FALSE(IsNewMountLoop(volumeOf(1), u"Q:\\d\\other\\", list, volumeOf(3)));
  bool mount = false;
  EXPECT_EQ(0, fioIsVolumeMountPoint(u"Q:\\d", &mount));
  EXPECT_TRUE(mount);
  EXPECT_EQ(0, fioIsVolumeMountPoint(u"Q:\\d\\again\\", &mount));
  EXPECT_TRUE(mount);
  EXPECT_EQ(0, fioIsVolumeMountPoint(u"Q:\\f\\y", &mount));
  EXPECT_FALSE(mount);
}

}  // namespace

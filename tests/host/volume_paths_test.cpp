#include "host/volume_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/volume_mount_points.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "support/temp_dir.h"

namespace {

bool Contains(const std::vector<std::u16string>& v, const std::u16string& s) {
  for (const auto& x : v) {
    if (x == s) return true;
  }
  return false;
}

// A separate mount (the tmpfs of /dev/shm) is a volume of its own; a
// drive over a plain directory is reached as the drive's root.
TEST(VolumePaths, MountPointsAndDriveRoots) {
  struct stat shm, dev;
  if (stat("/dev/shm", &shm) != 0 || stat("/dev", &dev) != 0 || shm.st_dev == dev.st_dev) {
    GTEST_SKIP() << "/dev/shm is no mount of its own here";
  }
  qeltest::TempDir dir;
  host::VolumeTable table;  // C: is "/"
  table.setDrive(u'Q', dir.path());
  host::setVolumes(&table);

  std::u16string path, name;
  ASSERT_EQ(host::volumePathOf(u"C:\\dev\\shm", &path), 0u);
  EXPECT_EQ(path, u"C:\\dev\\shm\\");
  ASSERT_EQ(host::volumeNameOf(path, &name), 0u);
  EXPECT_EQ(name.rfind(u"\\\\?\\Volume{", 0), 0u);
  EXPECT_EQ(name.back(), u'\\');
  // The mount-point walk names the volume the same way.
  std::u16string walked;
  ASSERT_EQ(host::volumeNameOf(std::string("/dev/shm"), &walked), 0u);
  EXPECT_EQ(walked, name);
  EXPECT_EQ(name.size(), 49u);
  std::vector<std::u16string> names;
  ASSERT_EQ(host::volumePathNames(name, &names), 0u);
  EXPECT_TRUE(Contains(names, u"C:\\dev\\shm\\"));

  // The drive over a temporary directory: its root is the volume path,
  // and the volume lists it among its path names.
  ASSERT_EQ(host::volumePathOf(u"Q:\\", &path), 0u);
  EXPECT_EQ(path, u"Q:\\");
  ASSERT_EQ(host::volumeNameOf(path, &name), 0u);
  ASSERT_EQ(host::volumePathNames(name, &names), 0u);
  EXPECT_TRUE(Contains(names, u"Q:\\"));

  EXPECT_EQ(host::volumePathOf(u"Q:\\missing", &path), host::kErrFileNotFound);
  EXPECT_EQ(host::volumePathOf(u"relative", &path), host::kErrInvalidName);
  EXPECT_EQ(host::volumePathNames(u"\\\\?\\Volume{nothing-like-it}\\", &names),
            host::kErrInvalidName);
  EXPECT_EQ(host::volumePathNames(u"\\\\?\\Volume{0000ffff-0000-0000-0000-00000000ffff}\\", &names),
            host::kErrFileNotFound);
  EXPECT_EQ(host::volumePathNames(u"C:\\", &names), host::kErrInvalidName);
  host::setVolumes(nullptr);
}

// The one form of a volume's name, and its reading back.
TEST(VolumeGuidNames, FromAndToTheDeviceNumber) {
  EXPECT_EQ(host::volumeGuidName(8, 1), u"\\\\?\\Volume{00000008-0000-0000-0000-000000000001}\\");
  EXPECT_EQ(host::volumeGuidName(259, 0x1abcd), u"\\\\?\\Volume{00000103-0000-0000-0000-00000001abcd}\\");
  struct Case {
    const char16_t* name;
    bool ok;
    uint32_t major, minor;
  };
  const Case cases[] = {
      {u"\\\\?\\Volume{00000103-0000-0000-0000-00000001abcd}\\", true, 259, 0x1abcd},
      {u"\\\\?\\Volume{00000103-0000-0000-0000-00000001ABCD}", true, 259, 0x1abcd},
      {u"\\\\?\\Volume{/dev/vda1}\\", false, 0, 0},
      {u"\\\\?\\Volume{00000103-0000-0000-0001-00000001abcd}\\", false, 0, 0},
      {u"\\\\?\\Volume{00000103-0000-0000-0000-00010000abcd}\\", false, 0, 0},
      {u"\\\\?\\Volume{0000010g-0000-0000-0000-00000001abcd}\\", false, 0, 0},
      {u"Volume{00000103-0000-0000-0000-00000001abcd}\\", false, 0, 0},
      {u"", false, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t major = 7, minor = 7;
    EXPECT_EQ(c.ok, host::parseVolumeGuidName(c.name, &major, &minor));
    if (c.ok) {
      EXPECT_EQ(c.major, major);
      EXPECT_EQ(c.minor, minor);
    }
  }
}

}  // namespace

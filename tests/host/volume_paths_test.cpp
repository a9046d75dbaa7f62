#include "host/volume_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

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
            host::kErrFileNotFound);
  EXPECT_EQ(host::volumePathNames(u"C:\\", &names), host::kErrInvalidName);
  host::setVolumes(nullptr);
}

}  // namespace

// The local file spaces of DOMAIN ALL-LOCAL (start-up installs them as the
// options' source; service_tables_test.cpp sees to that): the client table
// lists the drive and the volumes mounted below it of a test mount table,
// and leaves out the network mounts, the pseudo and memory file systems
// and a volume mounted a second time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/local_file_spaces.h"
#include "host/file_system.h"
#include "host/mount_table.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/opt_domain.h"
#include "support/temp_dir.h"

namespace {

class LocalFileSpacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"Data", "Data/Inner", "remote", "share", "proc", "again", "mem", "fuse"})
      ASSERT_EQ(host::fileSystem().mkdir(drive_.file(d), 0755), 0u) << d;
    const std::string t = drive_.path();
    // The drive's own volume, a volume mounted below it and one mounted
    // on that; NFS and CIFS, proc, the data volume bound again elsewhere,
    // a memory and a network FUSE file system.
    table_.write("mountinfo",
                 "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                 "2 1 8:3 / " + t + " rw - ext4 /dev/sdc1 rw\n"
                 "3 2 8:2 / " + t + "/Data rw - xfs /dev/sdb1 rw\n"
                 "4 3 8:5 / " + t + "/Data/Inner rw - ext4 /dev/sdd1 rw\n"
                 "5 2 0:50 / " + t + "/remote rw - nfs4 filer:/export rw\n"
                 "6 2 0:51 / " + t + "/share rw - cifs //filer/share rw\n"
                 "7 2 0:4 / " + t + "/proc rw - proc proc rw\n"
                 "8 2 8:2 / " + t + "/again rw - xfs /dev/sdb1 rw\n"
                 "9 2 0:40 / " + t + "/mem rw - tmpfs tmpfs rw\n"
                 "10 2 0:60 / " + t + "/fuse rw - fuse.sshfs host:/home rw\n");
    host::setMountTablePath(table_.file("mountinfo"));
    volumes_.clear();
    volumes_.setDrive(u'Q', drive_.path());
    host::setVolumes(&volumes_);
  }
  void TearDown() override {
    host::setVolumes(nullptr);
    host::setMountTablePath("");
  }
  static std::vector<std::u16string> names(const std::vector<optLocalFileSpace>& spaces) {
    std::vector<std::u16string> out;
    for (const auto& s : spaces) out.push_back(s.name);
    return out;
  }

  qeltest::TempDir drive_, table_;
  host::VolumeTable volumes_;
};

// Local: the drive and the volumes on block devices below it (also one
// mounted on another), by the names of their directories as spelled (a
// Linux name keeps its case); not NFS, CIFS or a network FUSE mount, not proc,
// not the memory file system, and the data volume bound again at "again"
// only once, where the table mounted it first.
TEST_F(LocalFileSpacesTest, TheDriveAndItsLocalVolumesAreTheLocalFileSpaces) {
  std::vector<optLocalFileSpace> spaces;
  ASSERT_TRUE(qsLocalFileSpaces(&spaces));
  std::vector<std::u16string> got = names(spaces);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::u16string>{u"\\\\vm\\q$", u"\\\\vm\\q$\\Data", u"\\\\vm\\q$\\Data\\Inner"}));
  for (const optLocalFileSpace& s : spaces) EXPECT_FALSE(s.type.empty()) << host::toUtf8(s.name);
}

}  // namespace

#include "host/mount_table.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <string>
#include <vector>

#include "host/block_id.h"
#include "host/host_root.h"
#include "host/file_map.h"
#include "host/utf.h"
#include "host/system_facts.h"
#include "host/volume_info.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "support/mount_namespace.h"
#include "support/temp_dir.h"

namespace {

// A mount table in the kernel's mountinfo form. The third line is damaged
// (too few fields) and is skipped; the mount point of the fourth carries
// the kernel's escape for a blank.
const char kMountInfo[] =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
    "garbage line\n"
    "40 22 8:17 / /mnt/usb\\040stick rw - vfat /dev/sdb1 rw,fmask=0022\n"
    "41 22 0:50 /exports /mnt/nas rw - nfs4 Fileserver:/srv/Data rw,vers=4.2\n"
    "42 22 0:51 / /mnt/win rw - cifs //WinBox/Share rw\n"
    "43 22 0:52 / /mnt/nas rw - tmpfs tmpfs rw\n";

TEST(MountTable, ReadsMountInfoSkippingDamagedLines) {
  qeltest::TempDir dir;
  dir.write("mountinfo", kMountInfo);
  std::vector<host::MountEntry> table;
  ASSERT_EQ(host::readMountTable(dir.file("mountinfo"), &table), 0u);
  ASSERT_EQ(table.size(), 6u);
  EXPECT_EQ(table[0].point, "/");
  EXPECT_EQ(table[0].source, "/dev/sda1");
  EXPECT_EQ(table[0].fsType, "ext4");
  EXPECT_EQ(table[0].major, 8u);
  EXPECT_EQ(table[0].minor, 1u);
  EXPECT_EQ(table[2].point, "/mnt/usb stick");
  EXPECT_EQ(table[2].fsType, "vfat");
  EXPECT_EQ(table[3].source, "Fileserver:/srv/Data");
  EXPECT_EQ(table[3].root, "/exports");
  EXPECT_EQ(table[4].source, "//WinBox/Share");
}

// The kernel's table is kept between calls but never goes stale: a child
// of a process that has read it, in a mount namespace of its own, sees its
// own mounts, and a mount and an unmount show at the next call.
TEST(MountTable, KernelTableFollowsMounts) {
  qeltest::TempDir dir;
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  const std::string point = std::string(real) + "/m";
  ASSERT_EQ(mkdir(point.c_str(), 0700), 0);
  auto mountedAt = [&point] {
    std::vector<host::MountEntry> table;
    if (host::currentMounts(&table) != 0) return -1;
    for (const host::MountEntry& e : table) {
      if (e.point == point && e.fsType == "tmpfs") return 1;
    }
    return 0;
  };
  ASSERT_EQ(mountedAt(), 0);  // read, and kept, by this process

  const char verdict = qeltest::inOwnMountNamespace([&] {
    if (mount("qeltest", point.c_str(), "tmpfs", 0, nullptr) != 0) return 'k';
    const int mounted = mountedAt();
    const int again = mountedAt();
    const int unmounted = umount(point.c_str()) == 0 ? mountedAt() : -1;
    return mounted == 1 && again == 1 && unmounted == 0 ? 'y' : 'n';
  });
  if (verdict == 'k') GTEST_SKIP() << "no mounts here";
  EXPECT_EQ(verdict, 'y');
  EXPECT_EQ(mountedAt(), 0);  // the child's mount was never this process's
}

// A process that enters another mount namespace itself says so: the
// table kept from the namespace it left is then read afresh (the kernel
// tells the old namespace's watch nothing of the new one's mounts).
TEST(MountTable, KernelTableIsReadAfreshInANamespaceTheProcessEntered) {
  qeltest::TempDir dir;
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  const std::string point = std::string(real) + "/m";
  ASSERT_EQ(mkdir(point.c_str(), 0700), 0);
  auto mountedAt = [&point] {
    std::vector<host::MountEntry> table;
    if (host::currentMounts(&table) != 0) return -1;
    for (const host::MountEntry& e : table) {
      if (e.point == point && e.fsType == "tmpfs") return 1;
    }
    return 0;
  };
  const char verdict = qeltest::inOwnMountNamespace([&] {
    if (mountedAt() != 0) return 'n';  // read, and kept, in this namespace
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return 'k';
    host::mountNamespaceChanged();
    if (mount("qeltest", point.c_str(), "tmpfs", 0, nullptr) != 0) return 'k';
    const int mounted = mountedAt();
    umount(point.c_str());
    return mounted == 1 ? 'y' : 'n';
  });
  if (verdict == 'k') GTEST_SKIP() << "no mounts here";
  EXPECT_EQ(verdict, 'y');
}

TEST(MountTable, ReadsTheFstabForm) {
  qeltest::TempDir dir;
  dir.write("mtab", "/dev/sda1 / ext4 rw,relatime 0 0\n"
                    "# a comment\n"
                    "server:/export /mnt/x nfs rw 0 0\n");
  std::vector<host::MountEntry> table;
  ASSERT_EQ(host::readMountTable(dir.file("mtab"), &table), 0u);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[1].point, "/mnt/x");
  EXPECT_EQ(table[1].fsType, "nfs");
}

// A host root that describes its machine's mount table is read in place of
// the kernel's (the programs a test runs see the test's machine); a table
// set by path comes first, and a root without one reads the kernel's.
TEST(MountTable, AHostRootsTableStandsForTheKernels) {
  qeltest::TempDir root, other;
  root.write("mountinfo", kMountInfo);
  other.write("mountinfo", "1 0 8:9 / /elsewhere rw - xfs /dev/sdz1 rw\n");
  host::setHostRoot(root.path());
  std::vector<host::MountEntry> table;
  ASSERT_EQ(host::currentMounts(&table), 0u);
  ASSERT_EQ(table.size(), 6u);
  EXPECT_EQ(table[2].point, "/mnt/usb stick");
  host::setMountTablePath(other.file("mountinfo"));
  ASSERT_EQ(host::currentMounts(&table), 0u);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].point, "/elsewhere");
  host::setMountTablePath("");
  host::setHostRoot(other.file("none"));
  ASSERT_EQ(host::currentMounts(&table), 0u);
  EXPECT_NE(host::mountHolding(table, "/"), nullptr);  // the kernel's
  EXPECT_EQ(host::mountHolding(table, "/mnt/usb stick"), host::mountHolding(table, "/mnt"));
  host::setHostRoot("");
}

TEST(MountTable, MissingFileAnswersItsError) {
  std::vector<host::MountEntry> table{host::MountEntry{}};
  EXPECT_EQ(host::readMountTable("/nonexistent/mountinfo", &table), host::kErrFileNotFound);
  EXPECT_TRUE(table.empty());
}

TEST(MountTable, DeepestMountHoldsAPathAndALaterOneHidesAnEarlier) {
  qeltest::TempDir dir;
  dir.write("mountinfo", kMountInfo);
  std::vector<host::MountEntry> table;
  ASSERT_EQ(host::readMountTable(dir.file("mountinfo"), &table), 0u);
  struct Case {
    const char* path;
    const char* point;
    const char* type;
  } cases[] = {
      {"/home/user", "/", "ext4"},
      {"/proc", "/proc", "proc"},
      {"/processes", "/", "ext4"},  // a name that only begins like a mount point
      {"/mnt/usb stick/photos", "/mnt/usb stick", "vfat"},
      {"/mnt/nas/dir", "/mnt/nas", "tmpfs"},  // mounted over the NFS mount
      {"/mnt", "/", "ext4"},
  };
  for (const Case& c : cases) {
    const host::MountEntry* m = host::mountHolding(table, c.path);
    ASSERT_NE(m, nullptr) << c.path;
    EXPECT_EQ(m->point, c.point) << c.path;
    EXPECT_EQ(m->fsType, c.type) << c.path;
  }
  EXPECT_EQ(host::mountHolding(table, "relative"), nullptr);
}

TEST(MountTable, UniversalNamesOfNetworkMounts) {
  struct Case {
    const char* type;
    const char* source;
    const char* rest;
    const char16_t* unc;
  } cases[] = {
      {"nfs4", "Fileserver:/srv/Data", "", u"\\\\fileserver\\srv\\data"},
      {"nfs", "fs:/export/", "Sub/Dir", u"\\\\fs\\export\\sub\\dir"},
      {"nfs", "[fe80::1]:/vol", "", u"\\\\fe80::1\\vol"},
      {"cifs", "//WinBox/Share", "", u"\\\\winbox\\share"},
      {"cifs", "//winbox/share/deep//path/", "", u"\\\\winbox\\share\\deep\\path"},
      {"smb3", "//host", "", u"\\\\host"},
      {"ext4", "/dev/sda1", "", u""},            // not a network mount
      {"nfs", "noserver", "", u""},              // neither form
      {"nfs", ":/export", "", u""},              // no server
      {"cifs", "//", "", u""},
  };
  for (const Case& c : cases) {
    host::MountEntry e;
    e.fsType = c.type;
    e.source = c.source;
    EXPECT_EQ(host::universalNameOf(e, c.rest), c.unc) << c.source;
  }
}

TEST(MountTable, RemovableDevicesFromTheBlockDirectory) {
  // sdb is a removable disk with a partition sdb1 (a link to its directory
  // below the disk's, as sysfs has it); sda a fixed disk.
  qeltest::TempDir sys;
  sys.write("sdb/removable", "1\n");
  sys.write("sdb/sdb1/partition", "1\n");
  sys.write("sda/removable", "0\n");
  sys.write("sda/sda1/partition", "1\n");
  ASSERT_EQ(symlink("sdb/sdb1", sys.file("sdb1").c_str()), 0);
  ASSERT_EQ(symlink("sda/sda1", sys.file("sda1").c_str()), 0);
  host::setBlockDeviceRoot(sys.path());
  EXPECT_TRUE(host::deviceRemovable("/dev/sdb"));
  EXPECT_TRUE(host::deviceRemovable("/dev/sdb1"));
  EXPECT_FALSE(host::deviceRemovable("/dev/sda1"));
  EXPECT_FALSE(host::deviceRemovable("/dev/nosuch"));
  EXPECT_FALSE(host::deviceRemovable("tmpfs"));
  EXPECT_FALSE(host::deviceRemovable("/dev/"));
  host::setBlockDeviceRoot("");
}

// An ext2 superblock at byte 1,024 of an image: inode count, block count,
// the magic, revision 1, the UUID and the 16-byte volume name.
std::string ext2Image() {
  std::string b(64 * 1024, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  const size_t sb = 1024;
  put32(sb + 0, 16);         // s_inodes_count
  put32(sb + 4, 64);         // s_blocks_count
  b[sb + 56] = '\x53';       // s_magic 0xEF53, little-endian
  b[sb + 57] = '\xEF';
  put32(sb + 76, 1);         // s_rev_level: dynamic
  const unsigned char uuid[16] = {0x1b, 0x3e, 0x5c, 0x7d, 0x00, 0x11, 0x22, 0x33,
                                  0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb};
  for (int i = 0; i < 16; ++i) b[sb + 104 + i] = static_cast<char>(uuid[i]);  // s_uuid
  b.replace(sb + 120, 7, "QELDATA");  // s_volume_name
  return b;
}

// A 1.44 MB FAT12 floppy: the boot sector's geometry, extended boot
// signature 0x29, serial 0xABCD1234, boot-sector label and type; both FATs
// start with the media byte; the root directory (sector 19) holds a volume
// label entry (attribute 0x08).
std::string fatImage() {
  std::string b(2880 * 512, '\0');
  const unsigned char boot[] = {
      0xEB, 0x3C, 0x90,                         // jump
      'M', 'S', 'D', 'O', 'S', '5', '.', '0',   // OEM name
      0x00, 0x02,                               // 512 bytes per sector
      0x01,                                     // 1 sector per cluster
      0x01, 0x00,                               // 1 reserved sector
      0x02,                                     // 2 FATs
      0xE0, 0x00,                               // 224 root entries
      0x40, 0x0B,                               // 2,880 sectors
      0xF0,                                     // media
      0x09, 0x00,                               // 9 sectors per FAT
      0x12, 0x00, 0x02, 0x00,                   // 18 per track, 2 heads
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // hidden, large count
      0x00, 0x00, 0x29,                         // drive, reserved, signature
      0x34, 0x12, 0xCD, 0xAB,                   // serial 0xABCD1234
  };
  b.replace(0, sizeof boot, reinterpret_cast<const char*>(boot), sizeof boot);
  b.replace(43, 11, "QELSTICK   ");
  b.replace(54, 8, "FAT12   ");
  b[510] = '\x55';
  b[511] = '\xAA';
  for (size_t fat : {512u, 512u + 9 * 512u}) {
    b[fat] = '\xF0';
    b[fat + 1] = '\xFF';
    b[fat + 2] = '\xFF';
  }
  b.replace(19 * 512, 11, "QELSTICK   ");
  b[19 * 512 + 11] = '\x08';
  return b;
}

TEST(BlockIdentity, LabelAndSerialFromTheSuperblock) {
  qeltest::TempDir dir;
  dir.write("ext2.img", ext2Image());
  dir.write("fat.img", fatImage());
  dir.write("blank.img", std::string(64 * 1024, '\0'));
  host::BlockIdentity id;
  ASSERT_EQ(host::probeBlockIdentity(dir.file("ext2.img"), &id), 0u);
  EXPECT_EQ(id.type, "ext2");
  EXPECT_EQ(id.label, "QELDATA");
  EXPECT_EQ(id.uuid, "1b3e5c7d-0011-2233-4455-66778899aabb");
  EXPECT_EQ(id.serial, 0x1b3e5c7du);
  ASSERT_EQ(host::probeBlockIdentity(dir.file("fat.img"), &id), 0u);
  EXPECT_EQ(id.type, "vfat");
  EXPECT_EQ(id.label, "QELSTICK");
  EXPECT_EQ(id.serial, 0xABCD1234u);
  EXPECT_EQ(host::probeBlockIdentity(dir.file("blank.img"), &id), host::kErrInvalidData);
  EXPECT_EQ(host::probeBlockIdentity(dir.file("missing.img"), &id), host::kErrFileNotFound);
}

TEST(BlockIdentity, SerialOfUuidTexts) {
  struct Case {
    const char* uuid;
    uint32_t serial;
  } cases[] = {
      {"ABCD-1234", 0xABCD1234u},
      {"0123456789ABCDEF", 0x89ABCDEFu},  // NTFS: the low half
      {"1b3e5c7d-0011-2233-4455-66778899aabb", 0x1b3e5c7du},
      {"", 0},
      {"--", 0},
      {"12", 0x12u},
  };
  for (const Case& c : cases) EXPECT_EQ(host::serialOfUuid(c.uuid), c.serial) << c.uuid;
}

// Drives over directories of a temporary tree, and a fixture mount table
// that says what is mounted where.
class VolumeInfoTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"fixed", "nas/sub", "cd", "ram", "proc", "usb", "win"}) {
      dir_.write(std::string(d) + "/.keep", "");
    }
    dir_.write("fat.img", fatImage());
    sys_.write("sdz/removable", "1\n");
    host::setBlockDeviceRoot(sys_.path());
    const std::string& t = dir_.path();
    dir_.write("mountinfo",
               "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
               "2 1 0:40 / " + t + "/nas rw - nfs fs1:/export rw\n"
               "3 1 11:0 / " + t + "/cd ro - iso9660 /dev/sr0 ro\n"
               "4 1 0:41 / " + t + "/ram rw - tmpfs tmpfs rw\n"
               "5 1 0:42 / " + t + "/proc rw - proc proc rw\n"
               "6 1 8:1 / " + t + "/usb rw - vfat /dev/sdz rw\n"
               "7 1 7:0 / " + t + "/fixed rw - vfat " + dir_.file("fat.img") + " rw\n"
               "8 1 0:43 / " + t + "/win rw - cifs //winbox/c rw\n");
    host::setMountTablePath(dir_.file("mountinfo"));
    table_.clear();
    table_.setDrive(u'F', dir_.file("fixed"));
    table_.setDrive(u'N', dir_.file("nas/sub"));
    table_.setDrive(u'R', dir_.file("cd"));
    table_.setDrive(u'M', dir_.file("ram"));
    table_.setDrive(u'P', dir_.file("proc"));
    table_.setDrive(u'U', dir_.file("usb"));
    table_.setDrive(u'W', dir_.file("win"));
    table_.setDrive(u'X', dir_.file("missing"));
    table_.setShare(u"srv", u"data", dir_.file("fixed"));
    host::setVolumes(&table_);
  }
  void TearDown() override {
    host::setVolumes(nullptr);
    host::setMountTablePath("");
    host::setBlockDeviceRoot("");
  }
  qeltest::TempDir dir_, sys_;
  host::VolumeTable table_;
};

TEST_F(VolumeInfoTest, DriveTypesFollowTheMountedFileSystem) {
  struct Case {
    const char16_t* root;
    uint32_t type;
  } cases[] = {
      {u"F:\\", host::kDriveFixed},      {u"N:\\", host::kDriveRemote},
      {u"R:\\", host::kDriveCdrom},      {u"M:\\", host::kDriveRamdisk},
      {u"P:\\", host::kDriveUnknown},    {u"U:\\", host::kDriveRemovable},
      {u"W:\\", host::kDriveRemote},     {u"X:\\", host::kDriveNoRootDir},
      {u"Y:\\", host::kDriveNoRootDir},  {u"\\\\srv\\data\\", host::kDriveRemote},
      {u"\\\\srv\\none\\", host::kDriveNoRootDir},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::driveTypeOf(c.root), c.type) << std::string(c.root, c.root + 3);
  }
}

TEST_F(VolumeInfoTest, VolumeInformationNamesTheFileSystemAndReadsItsLabel) {
  host::VolumeInformation info;
  ASSERT_EQ(host::volumeInformation(u"F:\\", &info), 0u);
  EXPECT_EQ(info.fsName, u"FAT");
  EXPECT_EQ(info.label, u"QELSTICK");
  EXPECT_EQ(info.serial, 0xABCD1234u);
  EXPECT_GT(info.maxComponentLength, 0u);
  ASSERT_EQ(host::volumeInformation(u"N:\\", &info), 0u);
  EXPECT_EQ(info.fsName, u"NFS");
  EXPECT_EQ(info.label, u"");
  EXPECT_EQ(info.serial, 0u);
  EXPECT_NE(host::volumeInformation(u"X:\\", &info), 0u);
  EXPECT_NE(host::volumeInformation(u"Y:\\", &info), 0u);
  uint64_t total = 0, free = 0;
  ASSERT_EQ(host::diskFreeSpace(u"F:\\", &total, &free), 0u);
  EXPECT_GT(total, 0u);
  EXPECT_LE(free, total);
  EXPECT_NE(host::diskFreeSpace(u"X:\\", &total, &free), 0u);
}

TEST_F(VolumeInfoTest, UniversalNameOfANetworkDrive) {
  EXPECT_EQ(host::driveUniversalName(u'N'), u"\\\\fs1\\export\\sub");
  EXPECT_EQ(host::driveUniversalName(u'W'), u"\\\\winbox\\c");
  EXPECT_EQ(host::driveUniversalName(u'F'), u"");
  EXPECT_EQ(host::driveUniversalName(u'Y'), u"");
}

TEST_F(VolumeInfoTest, AdministrativeShareOfThisMachineIsItsDrive) {
  std::u16string computer = host::computerName();
  std::string path;
  ASSERT_EQ(table_.toLinux(u"\\\\" + computer + u"\\f$\\a\\b", &path), 0u);
  EXPECT_EQ(path, dir_.file("fixed") + "/a/b");
  EXPECT_EQ(table_.toLinux(u"\\\\othermachine\\f$\\a", &path), host::kErrBadNetName);
  EXPECT_EQ(table_.toLinux(u"\\\\" + computer + u"\\y$\\a", &path), host::kErrBadNetName);
}

TEST_F(VolumeInfoTest, NetworkMountsByUniversalNameAndMountsBelowADrive) {
  // \\winbox\c is the CIFS mount at "win": reached by its universal name,
  // never above the mount point.
  std::string path;
  ASSERT_EQ(table_.toLinux(u"\\\\WinBox\\C\\Dir\\f", &path), 0u);
  EXPECT_EQ(path, dir_.file("win") + "/Dir/f");
  ASSERT_EQ(table_.toLinux(u"\\\\winbox\\c\\..\\..\\x", &path), 0u);
  EXPECT_EQ(path, dir_.file("win") + "/x");
  EXPECT_EQ(table_.toLinux(u"\\\\winbox\\cc", &path), host::kErrBadNetName);
  EXPECT_EQ(table_.toLinux(u"\\\\fs1\\export\\sub", &path), 0u);
  EXPECT_EQ(path, dir_.file("nas") + "/sub");
  // Both network mounts hold a drive; without W: the CIFS one is a
  // connection of its own.
  EXPECT_EQ(host::networkConnections(), std::vector<std::u16string>{});
  table_.setDrive(u'W', "");
  EXPECT_EQ(host::networkConnections(), std::vector<std::u16string>{u"\\\\winbox\\c"});
  // Below a drive at "/" lie the local mounts, not proc, tmpfs or NFS.
  table_.setDrive(u'C', "/");
  std::vector<std::u16string> below = host::volumeMountPaths(u"C:\\");
  std::u16string usb = host::toUtf16(dir_.file("usb")), fixed = host::toUtf16(dir_.file("fixed"));
  std::u16string cd = host::toUtf16(dir_.file("cd"));
  for (auto* p : {&cd, &usb, &fixed}) {
    for (auto& c : *p) {
      if (c == u'/') c = u'\\';
    }
  }
  EXPECT_EQ(below, (std::vector<std::u16string>{cd, usb, fixed}));
  EXPECT_TRUE(host::volumeMountPaths(u"F:\\").empty());
}

TEST(FileMap, ReadOnlyViews) {
  qeltest::TempDir dir;
  std::string bytes(3 * 4096, 'a');
  bytes[4096] = 'B';
  dir.write("f", bytes);
  const void* view = nullptr;
  ASSERT_EQ(host::mapFileRead(dir.file("f"), 4096, 100, &view), 0u);
  EXPECT_EQ(static_cast<const char*>(view)[0], 'B');
  host::unmapFileView(view);
  host::unmapFileView(view);  // a second release is ignored
  EXPECT_EQ(host::mapFileRead(dir.file("f"), 1, 100, &view), host::kErrInvalidParameter);
  EXPECT_EQ(host::mapFileRead(dir.file("f"), 0, 0, &view), host::kErrInvalidParameter);
  EXPECT_EQ(host::mapFileRead(dir.file("none"), 0, 10, &view), host::kErrFileNotFound);
  EXPECT_EQ(view, nullptr);
}

}  // namespace

// dmtool as a developer runs it, as root on loop-backed volumes: what it
// prints agrees with lsblk and losetup (and, where the kernel offers
// device-mapper, with dmsetup table); entities it cannot map say why.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/loop_device.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

// Strips newlines and spaces from the end only, since a command's output ends in a newline and a
// column may be padded. Empty input stays empty, which is how a command that printed nothing shows
// up in the comparisons.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// dmtool's "key: value" lines (the first of each key), and its extents.
struct Printed {
  std::map<std::string, std::string> values;
  std::vector<std::string> extents;  // "Harddisk<n> <offset> <length>"
  std::vector<std::string> diskDevices;
  int exitStatus = -1;
};

// Runs the tool through the shell with standard error merged in, then splits each line at its
// first ": ", so a value may hold colons of its own. Lines without that separator are dropped.
Printed dmtool(const std::string& args) {
  Printed p;
  qeltest::ShellRun r = qeltest::runShell(std::string(QEL_DMTOOL_BIN) + " " + args + " 2>&1");
  p.exitStatus = r.exitStatus;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    // Extents and devices can occur more than once, so they are also gathered in printed order;
    // the map below keeps just the first value, because emplace leaves an existing key alone.
    if (key.rfind("extent ", 0) == 0) p.extents.push_back(value);
    if (key == "  device") p.diskDevices.push_back(value);
    p.values.emplace(key, value);
  }
  return p;
}

// "KEY=value" of lsblk -P for one device.
std::string lsblk(const std::string& device, const std::string& column) {
  // -d leaves out dependent devices and -n the heading, so one bare value comes back; -b gives
  // sizes in bytes, ready for stoull.
  return trimmed(qeltest::runShell("lsblk -b -d -n -o " + column + " " + device).out);
}

class DmtoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!loops_.unavailable().empty()) GTEST_SKIP() << loops_.unavailable();
  }
  // Runs before the members are destroyed, so the mounts are gone by the time dir_ and then loops_
  // go.
  void TearDown() override { qeltest::LoopSandbox::unmountUnder(dir_.path()); }
  std::string mountExt4(const std::string& device, const std::string& name) {
    std::string mnt = dir_.path() + "/" + name;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this method
    // returns a string. A failed step is therefore recorded and the caller runs on.
    EXPECT_EQ(qeltest::runShell("mkfs.ext4 -q -F " + device + " 2>&1").exitStatus, 0);
    EXPECT_EQ(::mkdir(mnt.c_str(), 0700), 0);
    EXPECT_EQ(::mount(device.c_str(), mnt.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
    return mnt;
  }
  qeltest::LoopSandbox loops_;
  qeltest::TempDir dir_;
};

TEST_F(DmtoolTest, AgreesWithLsblkAndLosetup) {
  const std::string image = dir_.path() + "/disk.img";
  qeltest::makeImage(image, 64 << 20);
  std::string disk = loops_.attach(image);
  // A loop device on top of a loop device: 24 MiB starting 3 MiB into the disk, so the volume's
  // offset is not zero and a tool that ignored it would be caught.
  std::string volume = loops_.attach(disk, 3 << 20, 24 << 20);
  ASSERT_FALSE(volume.empty());
  std::string mnt = mountExt4(volume, "mnt");
  Printed p = dmtool(mnt);
  ASSERT_EQ(p.exitStatus, 0);
  // A key that was not printed reads as an empty string here and fails the comparison.
  EXPECT_EQ(p.values["kernel device"], volume);
  EXPECT_EQ(p.values["entity type"], "5 (volume)");
  // The tool counts in 512-byte blocks: 24 MiB is 49152 of them.
  EXPECT_EQ(std::stoull(p.values["volume blocks"]) * 512, std::stoull(lsblk(volume, "SIZE")));
  // -p probes the device itself and bypasses blkid's cache, which may not know a file system made
  // a moment ago.
  std::string uuid = trimmed(qeltest::runShell("blkid -p -o value -s UUID " + volume).out);
  EXPECT_EQ(p.values["unique volume name"], "\\\\?\\Volume{" + uuid + "}");
  EXPECT_EQ(lsblk(volume, "MOUNTPOINTS"), mnt);
  EXPECT_EQ(p.values["file-system type"], "27");
  EXPECT_EQ(p.values["mappable"], "1");
  // losetup: the volume is the disk from its offset on.
  std::string loop = trimmed(qeltest::runShell("losetup -n -O OFFSET,BACK-FILE " + volume).out);
  std::istringstream lo(loop);
  uint64_t offset = 0;
  std::string backing;
  lo >> offset >> backing;
  EXPECT_EQ(backing, disk);
  ASSERT_EQ(p.extents.size(), 1u);
  std::istringstream x(p.extents[0]);
  std::string harddisk;
  uint64_t xOffset = 0, xLength = 0;
  x >> harddisk >> xOffset >> xLength;
  EXPECT_EQ(xOffset, offset);
  EXPECT_EQ(xLength, std::stoull(lsblk(volume, "SIZE")));
  ASSERT_EQ(p.diskDevices.size(), 1u);
  EXPECT_EQ(p.diskDevices[0], disk);
  EXPECT_EQ(lsblk(disk, "TYPE"), "loop");
  EXPECT_EQ(std::stoull(lsblk(disk, "SIZE")), 64u << 20);

  // A file on it: its block map lies inside the volume's extent.
  ASSERT_EQ(qeltest::runShell("head -c 100000 /dev/zero > " + mnt + "/f && sync").exitStatus, 0);
  // The sync above makes ext4 allocate the file's blocks, which it may otherwise put off, so there
  // is a map to print.
  qeltest::ShellRun r = qeltest::runShell(std::string(QEL_DMTOOL_BIN) + " -m " + mnt + "/f");
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("entity type: 2 (file)")) << r.out;
  EXPECT_TRUE(r.has("file size: 100000")) << r.out;
  // "map: <logical> <disk> <physical> <count>": the volume's block, the
  // disk's (the volume's offset further on), 100,000 bytes in 196 blocks.
  size_t at = r.out.find("map: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::istringstream m(r.out.substr(at + 5));
  uint64_t logical = 0, physical = 0, blocks = 0;
  std::string mapDisk;
  m >> logical >> mapDisk >> physical >> blocks;
  EXPECT_EQ(mapDisk, harddisk);
  // Both sides count 512-byte blocks: 3 MiB is 6144 blocks, so volume block 10000 would be disk
  // block 16144.
  EXPECT_EQ(physical, logical + offset / 512);
  // 195 blocks hold 99,840 bytes, so the last 160 need one more. Only the first map line is read,
  // so it has to cover the whole file.
  EXPECT_EQ(blocks, 196u);
}

TEST_F(DmtoolTest, AgreesWithDmsetupTable) {
  if (!qeltest::deviceMapperAvailable()) GTEST_SKIP() << "the kernel offers no device-mapper";
  const std::string a = dir_.path() + "/a.img", b = dir_.path() + "/b.img";
  qeltest::makeImage(a, 32 << 20);
  qeltest::makeImage(b, 32 << 20);
  std::string da = loops_.attach(a), db = loops_.attach(b);
  ASSERT_FALSE(da.empty());
  ASSERT_FALSE(db.empty());
  // Device-mapper names are system-wide; the process id keeps simultaneous runs apart.
  std::string name = "qeldmtool" + std::to_string(::getpid());
  // In 512-byte sectors: 20 MiB of the first disk from 1 MiB on, then 10 MiB of the second from 2
  // MiB on. The second line starts at 40960, where the first ends. The doubled backslash leaves
  // the newline for printf to make.
  std::string table = "0 40960 linear " + da + " 2048\\n40960 20480 linear " + db + " 4096\\n";
  ASSERT_EQ(qeltest::runShell("printf '" + table + "' | dmsetup create " + name + " 2>&1")
                .exitStatus,
            0);
  std::string dev = "/dev/mapper/" + name;
  std::string mnt = mountExt4(dev, "dm");
  Printed p = dmtool(mnt);
  // Read while the mapping still exists; the unmount then comes before the removal, because
  // dmsetup cannot remove a device in use.
  std::string theirs = qeltest::runShell("dmsetup table " + name).out;
  ::umount2(mnt.c_str(), MNT_DETACH);
  qeltest::runShell("dmsetup remove " + name);
  // Checked only after the cleanup: a failing ASSERT leaves the test at once and would leave the
  // mapping behind, holding both loop devices.
  ASSERT_EQ(p.exitStatus, 0);
  // dmsetup: "<start> <length> linear <maj:min> <offset>" per extent.
  std::istringstream in(theirs);
  size_t i = 0;
  for (std::string line; std::getline(in, line); ++i) {
    std::istringstream t(line);
    uint64_t start, length, off;
    std::string type, devno;
    t >> start >> length >> type >> devno >> off;
    ASSERT_LT(i, p.extents.size());
    std::istringstream x(p.extents[i]);
    std::string disk;
    uint64_t xOffset, xLength;
    x >> disk >> xOffset >> xLength;
    // dmsetup counts sectors and dmtool bytes: offset 2048 becomes 1048576.
    EXPECT_EQ(xOffset, off * 512) << line;
    EXPECT_EQ(xLength, length * 512) << line;
  }
  // The ASSERT in the loop catches too few extents from dmtool, this one too many.
  EXPECT_EQ(i, p.extents.size());
  EXPECT_EQ(p.values["mappable"], "1");
  ASSERT_EQ(p.diskDevices.size(), 2u);
  EXPECT_EQ(p.diskDevices[0], da);
  EXPECT_EQ(p.diskDevices[1], db);
}

TEST(Dmtool, SaysWhyItCannotMap) {
  // Single quotes keep the shell from touching the backslashes, so the tool receives
  // \\host\share\x. It needs no loop device, hence a plain TEST.
  qeltest::ShellRun r = qeltest::runShell(std::string(QEL_DMTOOL_BIN) + " '\\\\host\\share\\x' 2>&1");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.has("error: 6204")) << r.out;
  // No argument at all is a usage error and ends with 2, unlike the 1 of an entity that cannot be
  // mapped.
  r = qeltest::runShell(std::string(QEL_DMTOOL_BIN) + " 2>&1");
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_TRUE(r.has("usage: dmtool")) << r.out;
}

}  // namespace

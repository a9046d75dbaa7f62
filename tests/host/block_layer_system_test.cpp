// The system's block layer and volume service on the machine's own
// kernel: a loop disk with an MBR table and a partition-like loop over it
// carrying ext4, their facts against what blkid, lsblk and the bytes on
// the disk say; the signature rewritten; a GPT disk's id laid out by hand; used clusters of an ext4 image
// against dumpe2fs; device-mapper tables read into layouts; the INQUIRY
// command bytes; mounting, unmounting, read-only and holding volumes.
// The tests that need devices run as root and skip, saying why, on a
// machine whose kernel offers none.
#include "host/block_layer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/block_devices.h"
#include "host/ext_bitmap.h"
#include "host/scsi_inquiry.h"
#include "host/volume_service.h"
#include "host/win_error.h"
#include "support/dumpe2fs_used.h"
#include "support/loop_device.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

// Command output ends in a newline, which would make the comparison with a bare value fail. Only
// the end is trimmed.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// An MBR with the disk signature 0x1a2b3c4d (on disk 4d 3c 2b 1a) and one
// Linux partition from sector 2048 of 65536 sectors.
void writeMbr(const std::string& image) {
  // Starting from zeros leaves the other three partition entries empty.
  uint8_t mbr[512] = {};
  const uint8_t sig[4] = {0x4d, 0x3c, 0x2b, 0x1a};
  std::memcpy(mbr + 440, sig, 4);
  // The first of the four 16-byte partition entries. Its type is at byte 4, its first sector at
  // byte 8 and its sector count at byte 12, both little-endian: 00 08 00 00 is 0x0800 = 2048.
  uint8_t* e = mbr + 446;
  e[4] = 0x83;
  const uint8_t start[4] = {0x00, 0x08, 0x00, 0x00};  // 2048
  const uint8_t count[4] = {0x00, 0x00, 0x01, 0x00};  // 65536
  std::memcpy(e + 8, start, 4);
  std::memcpy(e + 12, count, 4);
  // Without the closing bytes 55 aa the sector does not count as an MBR, and the disk would look
  // as if it had no table.
  mbr[510] = 0x55;
  mbr[511] = 0xaa;
  int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, mbr, sizeof mbr, 0), 512);
  ::close(fd);
}

// Gives an empty string when the open fails or the read is short, so a comparison with the
// expected bytes fails instead of passing on half-filled data.
std::string readFileBytes(const std::string& path, off_t at, size_t n) {
  std::string out(n, '\0');
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::pread(fd, out.data(), n, at) != static_cast<ssize_t>(n)) out.clear();
  if (fd >= 0) ::close(fd);
  return out;
}

// A disk's number is its place in the list from host::systemDiskNames, so the device must be
// attached before it is looked up. A device not in the list records a failure and yields 0, which
// lets the test run on with the failure noted.
uint32_t diskNumberOf(const std::string& device) {
  std::vector<std::string> names;
  host::systemDiskNames(&names);
  for (size_t i = 0; i < names.size(); ++i)
    if (host::blockDevicePath(names[i]) == device) return static_cast<uint32_t>(i);
  ADD_FAILURE() << device << " is not among the disks";
  return 0;
}

// Owns the loop devices and the directory with their image files. TearDown runs before the members
// are destroyed, so whatever a test left mounted under dir_ is unmounted while the directory and
// the devices still exist. A skip in SetUp keeps the test body from running.
class SystemBlockLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!loops_.unavailable().empty()) GTEST_SKIP() << loops_.unavailable();
  }
  void TearDown() override { qeltest::LoopSandbox::unmountUnder(dir_.path()); }
  qeltest::LoopSandbox loops_;
  qeltest::TempDir dir_;
};

TEST_F(SystemBlockLayerTest, LoopDiskAndVolumeFacts) {
  const std::string image = dir_.path() + "/disk.img", mnt = dir_.path() + "/mnt";
  qeltest::makeImage(image, 64 << 20);
  writeMbr(image);
  std::string disk = loops_.attach(image);
  ASSERT_FALSE(disk.empty());
  // A volume 1 MiB into the disk, 32 MiB long: what a partition is.
  std::string part = loops_.attach(disk, 1 << 20, 32 << 20);
  ASSERT_FALSE(part.empty());
  // The block size is fixed here because clusterSize is checked against 4096 below. -F lets mkfs
  // go ahead without asking about the device it is given.
  ASSERT_EQ(qeltest::runShell("mkfs.ext4 -q -F -b 4096 " + part + " 2>&1").exitStatus, 0);
  ASSERT_EQ(::mkdir(mnt.c_str(), 0700), 0);
  ASSERT_EQ(::mount(part.c_str(), mnt.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
  // -p probes the device itself rather than blkid's cache, which could hold an older answer for a
  // reused loop device.
  std::string uuid = trimmed(qeltest::runShell("blkid -p -o value -s UUID " + part).out);
  ASSERT_FALSE(uuid.empty());

  host::BlockLayer& bl = host::blockLayer();
  std::string point;
  // Starts as true so that the check below passes only if the call really writes false.
  bool remote = true;
  ASSERT_EQ(bl.mountPointOf(mnt + "/lost+found", &point, &remote), 0u);
  EXPECT_EQ(point, mnt);
  EXPECT_FALSE(remote);

  const uint32_t n = diskNumberOf(disk);
  host::VolumeFacts v;
  ASSERT_EQ(bl.volumeAt(mnt, &v), 0u);
  EXPECT_EQ(v.device, part);
  EXPECT_EQ(v.fsType, "ext4");
  EXPECT_EQ(v.fsUuid, uuid);
  EXPECT_EQ(v.length, 32u << 20);
  EXPECT_EQ(v.clusterSize, 4096u);
  // The size the file system reports may fall short of the device but cannot pass it, so only the
  // bounds are checked.
  EXPECT_GT(v.fsSize, 0u);
  EXPECT_LE(v.fsSize, 32u << 20);
  // The inner loop device counts as a partition: one extent on the outer disk, starting at the
  // loop's offset of 1 MiB and as long as the loop itself.
  EXPECT_EQ(v.layout, host::VolumeLayout::partition);
  ASSERT_EQ(v.extents.size(), 1u);
  EXPECT_EQ(v.extents[0].diskNumber, n);
  EXPECT_EQ(v.extents[0].offset, 1u << 20);
  EXPECT_EQ(v.extents[0].length, 32u << 20);

  host::VolumeFacts byId;
  std::string idPoint;
  ASSERT_EQ(bl.volumeByUuid(uuid, &byId, &idPoint), 0u);
  EXPECT_EQ(byId.device, part);
  EXPECT_EQ(idPoint, mnt);
  EXPECT_EQ(bl.volumeByUuid("00000000-dead-beef-0000-000000000000", &byId, &idPoint),
            host::kErrFileNotFound);

  host::DiskFacts d;
  ASSERT_EQ(bl.diskFacts(n, &d), 0u);
  EXPECT_EQ(d.device, disk);
  EXPECT_EQ(d.partitionStyle, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.signature), 4), "\x4d\x3c\x2b\x1a");
  EXPECT_EQ(d.bytesPerSector, 512u);
  std::vector<std::string> names;
  host::systemDiskNames(&names);
  // Numbers run from 0 to size - 1, so the list's size is the first number without a disk.
  EXPECT_EQ(bl.diskFacts(static_cast<uint32_t>(names.size()), &d), host::kErrFileNotFound);

  // The volume's bytes are the disk's bytes 1 MiB further on: the ext4
  // superblock at 1,024.
  char a[1024], b[1024];
  ASSERT_EQ(bl.readVolume(part, 1024, a, sizeof a), 0u);
  ASSERT_EQ(bl.readDisk(n, (1 << 20) + 1024, b, sizeof b), 0u);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
  // The magic is stored little-endian at byte 0x38 of the superblock, so its low byte 0x53 comes
  // first.
  EXPECT_EQ(static_cast<uint8_t>(a[0x38]), 0x53);  // the magic 0xEF53
  // The read starts 512 bytes before the volume's end and asks for 1024. It must fail as a whole
  // rather than return a short count.
  EXPECT_EQ(bl.readVolume(part, (32 << 20) - 512, a, 1024), host::kErrHandleEof);

  // A loop device takes no SCSI commands.
  std::vector<uint8_t> data;
  EXPECT_EQ(bl.inquiry(n, false, 0, &data), host::kErrNotSupported);

  // The four bytes are in on-disk order. Read as a little-endian number they are 0x12345678, which
  // is how blkid prints them below.
  const uint8_t sig[4] = {0x78, 0x56, 0x34, 0x12};
  ASSERT_EQ(bl.setDiskSignature(n, sig), 0u);
  // The facts are asked for again after the write, so an answer kept from before it would fail
  // here. The image file and blkid then confirm the same bytes by other routes.
  ASSERT_EQ(bl.diskFacts(n, &d), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.signature), 4), "\x78\x56\x34\x12");
  EXPECT_EQ(readFileBytes(image, 440, 4), "\x78\x56\x34\x12");
  EXPECT_EQ(trimmed(qeltest::runShell("blkid -p -o value -s PTUUID " + disk).out), "12345678");
  // The partition entry is untouched.
  EXPECT_EQ(readFileBytes(image, 446 + 8, 4), std::string("\x00\x08\x00\x00", 4));
}

TEST_F(SystemBlockLayerTest, DiskWithoutTableIsRaw) {
  const std::string image = dir_.path() + "/raw.img";
  qeltest::makeImage(image, 8 << 20);
  std::string disk = loops_.attach(image);
  ASSERT_FALSE(disk.empty());
  host::DiskFacts d;
  ASSERT_EQ(host::blockLayer().diskFacts(diskNumberOf(disk), &d), 0u);
  // The style is 0 for an MBR disk, 1 for a GPT disk and 2 for a disk with no table, as the three
  // disk tests show.
  EXPECT_EQ(d.partitionStyle, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.signature), 4), std::string(4, '\0'));
  const uint8_t sig[4] = {1, 2, 3, 4};
  // Without an MBR there is no signature field to write, so the call is refused instead of putting
  // bytes on a raw disk.
  EXPECT_EQ(host::blockLayer().setDiskSignature(diskNumberOf(disk), sig), host::kErrNotSupported);
}

// The CRC-32 of GPT headers and entry arrays (reflected, 0xEDB88320).
uint32_t gptCrc(const uint8_t* p, size_t n) {
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Writes the lowest `bytes` bytes of v, low byte first: 16383 over 4 bytes becomes ff 3f 00 00.
void putLe(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// An empty GPT on a disk of 16,384 sectors, laid out by hand: a
// protective MBR, the header at sector 1 and its entries from sector 2,
// the backup entries at 16,351 and the backup header at 16,383. The disk
// GUID 00112233-4455-6677-8899-aabbccddeeff lies on the disk with its
// first three fields little-endian.
const uint8_t kGptGuidOnDisk[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

void writeGpt(const std::string& image) {
  const uint64_t last = 16383;
  std::vector<uint8_t> disk(16384 * 512, 0);
  uint8_t* mbr = disk.data();
  mbr[446 + 2] = 0x02;  // CHS of sector 1
  mbr[446 + 4] = 0xee;  // protective
  mbr[446 + 5] = mbr[446 + 6] = mbr[446 + 7] = 0xff;
  // The protective entry covers everything after the MBR: it starts at sector 1 and runs for 16383
  // sectors, up to the last one.
  putLe(mbr + 446 + 8, 1, 4);
  putLe(mbr + 446 + 12, last, 4);
  mbr[510] = 0x55;
  mbr[511] = 0xaa;
  // 128 entries of 128 bytes are 16384 bytes, or 32 sectors. Both copies of the array are all
  // zero, so one checksum serves both headers.
  const uint32_t entriesCrc = gptCrc(disk.data() + 2 * 512, 128 * 128);  // all zero
  // Writes one header at sector `at`, naming the sector of its twin and the first sector of its
  // own entry array. The disk GUID and the usable range are the same in both.
  auto header = [&](uint64_t at, uint64_t other, uint64_t entries) {
    uint8_t* h = disk.data() + at * 512;
    std::memcpy(h, "EFI PART", 8);
    putLe(h + 8, 0x00010000, 4);
    putLe(h + 12, 92, 4);
    putLe(h + 24, at, 8);
    putLe(h + 32, other, 8);
    // The usable sectors lie between the two entry arrays. The first is 2 + 32 = 34 and the last
    // is 16383 - 33 = 16350, just below the backup entries at 16351.
    putLe(h + 40, 34, 8);
    putLe(h + 48, last - 33, 8);
    std::memcpy(h + 56, kGptGuidOnDisk, 16);
    putLe(h + 72, entries, 8);
    putLe(h + 80, 128, 4);
    putLe(h + 84, 128, 4);
    putLe(h + 88, entriesCrc, 4);
    // This must come last: the checksum covers the 92 header bytes with its own field still zero,
    // so any field set later would make it wrong.
    putLe(h + 16, gptCrc(h, 92), 4);
  };
  header(1, last, 2);
  header(last, 1, last - 32);
  int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, disk.data(), disk.size(), 0), static_cast<ssize_t>(disk.size()));
  ::close(fd);
}

TEST_F(SystemBlockLayerTest, GptDiskId) {
  const std::string image = dir_.path() + "/gpt.img";
  qeltest::makeImage(image, 16384 * 512);
  writeGpt(image);
  std::string disk = loops_.attach(image);
  ASSERT_FALSE(disk.empty());
  // blkid goes first as an independent reader: if it accepts the table, a mismatch below lies in
  // the block layer and not in the hand-made bytes.
  EXPECT_EQ(trimmed(qeltest::runShell("blkid -p -o value -s PTUUID " + disk).out),
            "00112233-4455-6677-8899-aabbccddeeff");
  host::DiskFacts d;
  ASSERT_EQ(host::blockLayer().diskFacts(diskNumberOf(disk), &d), 0u);
  EXPECT_EQ(d.partitionStyle, 1u);
  // The GUID is expected in its on-disk byte order, not in the order of the printed text.
  EXPECT_EQ(std::memcmp(d.gptGuid, kGptGuidOnDisk, 16), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.signature), 4), std::string(4, '\0'));
  const uint8_t sig[4] = {1, 2, 3, 4};
  EXPECT_EQ(host::blockLayer().setDiskSignature(diskNumberOf(disk), sig), host::kErrNotSupported);
}

TEST_F(SystemBlockLayerTest, DeviceMapperVolumes) {
  if (!qeltest::deviceMapperAvailable()) GTEST_SKIP() << "the kernel offers no device-mapper";
  const std::string a = dir_.path() + "/a.img", b = dir_.path() + "/b.img";
  qeltest::makeImage(a, 16 << 20);
  qeltest::makeImage(b, 16 << 20);
  std::string da = loops_.attach(a), db = loops_.attach(b);
  ASSERT_FALSE(da.empty());
  ASSERT_FALSE(db.empty());
  // The process id keeps the names of two test runs on one machine apart, since device-mapper
  // names are shared system-wide.
  std::string name = "qeltest" + std::to_string(::getpid());
  // Sectors 0 to 8191 map to the second disk from its sector 2048, the next 4096 to the first disk
  // from its start. Naming the second disk first shows that the extents follow the table and not
  // the disk numbers. The volume is 8192 + 4096 = 12288 sectors long.
  std::string table = "0 8192 linear " + db + " 2048\n8192 4096 linear " + da + " 0\n";
  ASSERT_EQ(qeltest::runShell("printf '" + table + "' | dmsetup create " + name + " 2>&1")
                .exitStatus,
            0);
  struct stat st;
  // stat follows the link under /dev/mapper, so st_rdev is the number of the mapped device itself,
  // from which its kernel name is looked up.
  ASSERT_EQ(::stat(("/dev/mapper/" + name).c_str(), &st), 0);
  std::string sys;
  ASSERT_EQ(host::blockNameOf(major(st.st_rdev), minor(st.st_rdev), &sys), 0u);
  host::VolumeFacts v;
  uint32_t rc = host::blockVolumeFacts(sys, &v);
  // The mapping goes away before rc and the facts are checked, because a failed ASSERT below would
  // leave the test at once with the mapping still holding both loop devices.
  qeltest::runShell("dmsetup remove " + name);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(v.layout, host::VolumeLayout::linear);
  EXPECT_EQ(v.length, 12288u * 512);
  ASSERT_EQ(v.extents.size(), 2u);
  EXPECT_EQ(v.extents[0].diskNumber, diskNumberOf(db));
  EXPECT_EQ(v.extents[0].offset, 2048u * 512);
  EXPECT_EQ(v.extents[0].length, 8192u * 512);
  EXPECT_EQ(v.extents[1].diskNumber, diskNumberOf(da));
  EXPECT_EQ(v.extents[1].offset, 0u);
}

// Unprivileged: libext2fs reads the image file itself.
TEST(ExtUsedClusters, AgreeWithDumpe2fs) {
  struct Image {
    const char* what;
    const char* mkfs;  // options
    uint64_t size;
    // The count may reach past the end. 1 << 20 is far more than the 16384 blocks of each image,
    // so those rows ask for everything. The stretch from 1005 starts at bit 5 of a byte (1005 =
    // 125 * 8 + 5), which catches a copy that works in whole bytes only.
    uint64_t first, count;  // the stretch asked for
  };
  const Image images[] = {
      {"4 KiB blocks, whole", "-b 4096", 64 << 20, 0, 1u << 20},
      {"4 KiB blocks, a stretch not on a byte boundary", "-b 4096", 64 << 20, 1005, 3001},
      {"1 KiB blocks (first data block 1)", "-b 1024", 16 << 20, 0, 1u << 20},
  };
  for (const Image& im : images) {
    SCOPED_TRACE(im.what);
    qeltest::TempDir dir;
    const std::string tree = dir.path() + "/tree", image = dir.path() + "/fs.img";
    ASSERT_EQ(::mkdir(tree.c_str(), 0700), 0);
    // The files grow from 1 byte to 39 * 9000 + 1 = 351001 bytes, so both small and many-block
    // files take up space in the image.
    for (int i = 0; i < 40; ++i) {
      std::ofstream f(tree + "/f" + std::to_string(i));
      f << std::string(static_cast<size_t>(i) * 9000 + 1, static_cast<char>('a' + i % 26));
    }
    qeltest::makeImage(image, im.size);
    // -d fills the file system from the directory while it is made, so nothing has to be mounted
    // and no privilege is needed.
    ASSERT_EQ(qeltest::runShell(std::string("mkfs.ext4 -q -F ") + im.mkfs + " -d " + tree + " " +
                                image + " 2>&1")
                  .exitStatus,
              0);
    std::vector<bool> theirs;
    ASSERT_TRUE(qeltest::dumpe2fsUsedBlocks(image, &theirs));
    std::vector<uint8_t> bitmap;
    uint64_t total = 0;
    ASSERT_EQ(host::extUsedClusters(image, im.first, im.count, &bitmap, &total), 0u);
    ASSERT_EQ(total, theirs.size());
    // The answer is cut at the end of the file system, and its bitmap is rounded up to whole
    // bytes: 3001 clusters take (3001 + 7) / 8 = 376 bytes.
    uint64_t n = std::min<uint64_t>(im.count, total - im.first);
    ASSERT_EQ(bitmap.size(), (n + 7) / 8);
    uint64_t differ = 0, usedCount = 0;
    for (uint64_t i = 0; i < n; ++i) {
      // Bit i counts from the first cluster asked for, lowest bit of each byte first. It is
      // therefore compared with block first + i of the dumpe2fs list.
      bool ours = (bitmap[i / 8] >> (i % 8)) & 1;
      if (ours != theirs[im.first + i]) ++differ;
      usedCount += ours;
    }
    EXPECT_EQ(differ, 0u);
    // Rules out two bitmaps that agree only because both are empty.
    EXPECT_GT(usedCount, 0u);
    // A scan in consecutive stretches (the second goes on with what the
    // first read) gives the same bits.
    std::vector<uint8_t> head, rest;
    ASSERT_EQ(host::extUsedClusters(image, 0, 4000, &head, &total), 0u);
    ASSERT_EQ(host::extUsedClusters(image, 4000, total, &rest, &total), 0u);
    differ = 0;
    for (uint64_t c = 0; c < total; ++c) {
      const std::vector<uint8_t>& part = c < 4000 ? head : rest;
      // The second bitmap starts again at bit 0 for cluster 4000, so cluster 4009 is bit 1 of its
      // byte 1.
      uint64_t at = c < 4000 ? c : c - 4000;
      if ((((part[at / 8] >> (at % 8)) & 1) != 0) != theirs[c]) ++differ;
    }
    EXPECT_EQ(differ, 0u);
    uint64_t size = 0;
    uint32_t cluster = 0;
    ASSERT_EQ(host::extFsFacts(image, &size, &cluster), 0u);
    EXPECT_EQ(size, im.size);
  }
  qeltest::TempDir dir;
  qeltest::makeImage(dir.path() + "/zero.img", 1 << 20);
  std::vector<uint8_t> bitmap;
  uint64_t total = 0;
  // A file that is there but holds no ext file system is told apart from a file that is missing.
  EXPECT_EQ(host::extUsedClusters(dir.path() + "/zero.img", 0, 8, &bitmap, &total),
            host::kErrNotSupported);
  EXPECT_EQ(host::extUsedClusters(dir.path() + "/none.img", 0, 8, &bitmap, &total),
            host::kErrFileNotFound);
}

// Feeds tables as plain text, so no device is needed. The placement callback stands in for the
// lookup of a device number and gives the disk and the byte offset at which that device begins.
TEST(DmTableLayout, TablesIntoExtents) {
  // 8:0 is disk 0, 8:16 disk 1; 8:1 a partition of disk 0 at 1 MiB.
  host::DiskPlacement place = [](unsigned major, unsigned minor, uint32_t* disk,
                                 uint64_t* offset) -> uint32_t {
    // An error from the placement must come out of dmTableLayout unchanged: the row with 9:0
    // expects this very code.
    if (major != 8) return host::kErrFileNotFound;
    if (minor == 0) *disk = 0, *offset = 0;
    else if (minor == 16) *disk = 1, *offset = 0;
    else if (minor == 1) *disk = 0, *offset = 1 << 20;
    else return host::kErrFileNotFound;
    return 0;
  };
  using L = host::VolumeLayout;
  struct Row {
    const char* what;
    std::vector<host::DmTarget> table;
    uint32_t rc;
    L layout;
    // The extents are in bytes, the table in sectors. A mirror's log device gives no extent: in
    // the "disk 2 8:1 1024" row the two log arguments are skipped and the two legs follow. raid1
    // lists a metadata and a data device per leg, so "- -" is a missing leg and yields nothing,
    // and data_offset 16 moves each remaining leg to byte 16 * 512 = 8192.
    std::vector<host::DiskExtent> extents;
    uint32_t stripeBytes;
  };
  // The striped row splits 4096 sectors over 2 stripes, so each extent has 2048 sectors, and a
  // chunk of 128 sectors gives stripeBytes 65536. In the wrapping rows the count is chosen to slip
  // past a check done after doubling: 9223372036854775810 is 2^63 + 2, whose double in 64 bits is
  // 4, just the number of device words that follow. Such counts must be refused before any word is
  // read.
  const Row rows[] = {
      {"spanned: two linear targets in table order",
       {{0, 2048, "linear", "8:16 4096"}, {2048, 1024, "linear", "8:1 0"}}, 0, L::linear,
       {{1, 4096 * 512, 2048 * 512}, {0, 1 << 20, 1024 * 512}}, 0},
      {"striped: one extent per stripe of length / stripes",
       {{0, 4096, "striped", "2 128 8:0 2048 8:16 0"}}, 0, L::striped,
       {{0, 2048 * 512, 2048 * 512}, {1, 0, 2048 * 512}}, 128 * 512},
      {"mirror with a disk log: a full extent per leg",
       {{0, 4096, "mirror", "disk 2 8:1 1024 2 8:0 0 8:16 8 1 handle_errors"}}, 0, L::mirror,
       {{0, 0, 4096 * 512}, {1, 8 * 512, 4096 * 512}}, 0},
      {"raid1 with a data offset and a missing leg",
       {{0, 4096, "raid", "raid1 3 0 data_offset 16 3 - 8:0 - - 8:16 8:16"}}, 0, L::mirror,
       {{0, 16 * 512, 4096 * 512}, {1, 16 * 512, 4096 * 512}}, 0},
      {"crypt: no kind of the mapper", {{0, 4096, "crypt", "aes 00 0 8:0 0"}}, 0, L::other, {}, 0},
      {"a striped target beside a linear one", {{0, 8, "linear", "8:0 0"}, {8, 8, "striped", "1 8 8:0 8"}},
       0, L::other, {}, 0},
      {"empty table", {}, 0, L::other, {}, 0},
      {"linear without an offset", {{0, 8, "linear", "8:0"}}, host::kErrInvalidData, L::other, {}, 0},
      {"striped count beyond its devices", {{0, 8, "striped", "3 8 8:0 0 8:16 0"}},
       host::kErrInvalidData, L::other, {}, 0},
      {"mirror log arguments past the end", {{0, 8, "mirror", "core 9 1"}}, host::kErrInvalidData,
       L::other, {}, 0},
      {"a device on no disk", {{0, 8, "linear", "9:0 0"}}, host::kErrFileNotFound, L::other, {}, 0},
      // Counts so large that twice them wraps round to the words there are.
      {"striped count wrapping to the words given", {{0, 0, "striped", "9223372036854775810 8 8:0 0 8:16 0"}},
       host::kErrInvalidData, L::other, {}, 0},
      {"mirror leg count wrapping to the words given", {{0, 8, "mirror", "core 1 1 9223372036854775809 8:0 0"}},
       host::kErrInvalidData, L::other, {}, 0},
      {"mirror log arguments wrapping", {{0, 8, "mirror", "core 18446744073709551614 1 8:0 0 8:16 0"}},
       host::kErrInvalidData, L::other, {}, 0},
      {"raid1 leg count wrapping to the words given", {{0, 8, "raid", "raid1 0 9223372036854775809 - 8:0"}},
       host::kErrInvalidData, L::other, {}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    host::VolumeFacts v;
    EXPECT_EQ(host::dmTableLayout(r.table, place, &v), r.rc);
    // After an error only the code is compared, so the layout and extents of those rows are
    // placeholders.
    if (r.rc != 0) continue;
    EXPECT_EQ(v.layout, r.layout);
    EXPECT_EQ(v.stripeBytes, r.stripeBytes);
    ASSERT_EQ(v.extents.size(), r.extents.size());
    for (size_t i = 0; i < v.extents.size(); ++i) {
      EXPECT_EQ(v.extents[i].diskNumber, r.extents[i].diskNumber) << i;
      EXPECT_EQ(v.extents[i].offset, r.extents[i].offset) << i;
      EXPECT_EQ(v.extents[i].length, r.extents[i].length) << i;
    }
  }
}

// The SG_IO requests the INQUIRY sends, and what it makes of the answers.
struct SgScript {
  // The command bytes are copied out because the saved headers hold only pointers, which need not
  // stay valid once the call has returned.
  std::vector<std::vector<uint8_t>> cdbs;
  std::vector<sg_io_hdr_t> headers;
  int err = 0;           // errno to fail with
  uint8_t status = 0;    // SCSI status to answer
  int resid = 0;
  std::vector<uint8_t> answer;
};
// The replacement call has a fixed signature with no room for the script, so it reaches it through
// this pointer. A test must set the pointer before sending anything.
SgScript* g_script = nullptr;

int scriptedSgIo(int, sg_io_hdr_t* hdr) {
  g_script->cdbs.emplace_back(hdr->cmdp, hdr->cmdp + hdr->cmd_len);
  g_script->headers.push_back(*hdr);
  // The request is recorded before this check, so a call scripted to fail is still captured.
  if (g_script->err != 0) {
    errno = g_script->err;
    return -1;
  }
  // Bounded by both the answer and the caller's buffer, so a long script cannot write past
  // dxfer_len.
  std::memcpy(hdr->dxferp, g_script->answer.data(),
              std::min<size_t>(g_script->answer.size(), hdr->dxfer_len));
  hdr->status = g_script->status;
  hdr->resid = g_script->resid;
  return 0;
}

TEST(ScsiInquiry, CommandBytesAndAnswers) {
  SgScript script;
  g_script = &script;
  host::setSgIoCall(scriptedSgIo);
  script.answer.assign(192, 0x41);
  // resid counts the bytes that did not arrive: of the 192 asked for, 192 - 100 = 92 are kept.
  script.resid = 100;
  std::vector<uint8_t> data;
  EXPECT_EQ(host::scsiInquiry(3, false, 0, &data), 0u);
  EXPECT_EQ(data.size(), 92u);
  EXPECT_EQ(host::scsiInquiry(3, true, 0x80, &data), 0u);
  EXPECT_EQ(host::scsiInquiry(3, true, 0x83, &data), 0u);
  ASSERT_EQ(script.cdbs.size(), 3u);
  // 0x12 is INQUIRY. The second byte is 1 when a vital product data page is wanted, the third
  // names the page, and 0x00C0 is the 192-byte buffer length.
  EXPECT_EQ(script.cdbs[0], (std::vector<uint8_t>{0x12, 0x00, 0x00, 0x00, 0xC0, 0x00}));
  EXPECT_EQ(script.cdbs[1], (std::vector<uint8_t>{0x12, 0x01, 0x80, 0x00, 0xC0, 0x00}));
  EXPECT_EQ(script.cdbs[2], (std::vector<uint8_t>{0x12, 0x01, 0x83, 0x00, 0xC0, 0x00}));
  const sg_io_hdr_t& h = script.headers[0];
  EXPECT_EQ(h.interface_id, 'S');
  EXPECT_EQ(h.dxfer_direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(h.dxfer_len, 192u);
  EXPECT_EQ(h.mx_sb_len, 24u);
  EXPECT_EQ(h.timeout, 2000u);

  // Cleared so that the status alone is what makes the next call fail.
  script.resid = 0;
  script.status = 0x02;  // check condition
  EXPECT_EQ(host::scsiInquiry(3, false, 0, &data), host::kErrIoDevice);
  // data still held bytes from the calls before, so the failing call must have emptied it.
  EXPECT_TRUE(data.empty());
  script.status = 0;
  script.err = ENOTTY;
  EXPECT_EQ(host::scsiInquiry(3, false, 0, &data), host::kErrNotSupported);
  // The script is a local variable, so the scripted call and the pointer to it are dropped before
  // it goes out of scope.
  host::setSgIoCall(nullptr);
  g_script = nullptr;
}

// Adds one unmounted ext4 volume to the loop fixture. makeVolume is called by each test that wants
// it and not from SetUp, because the test with a tmpfs needs no device of its own.
class SystemVolumeServiceTest : public SystemBlockLayerTest {
 protected:
  // An ext4 loop volume, not mounted; mnt is its mount point to be.
  void makeVolume() {
    const std::string image = dir_.path() + "/vol.img";
    qeltest::makeImage(image, 16 << 20);
    device_ = loops_.attach(image);
    ASSERT_FALSE(device_.empty());
    ASSERT_EQ(qeltest::runShell("mkfs.ext4 -q -F " + device_ + " 2>&1").exitStatus, 0);
    mnt_ = dir_.path() + "/mnt";
    ASSERT_EQ(::mkdir(mnt_.c_str(), 0700), 0);
  }
  // Reads the kernel's own mount list. The spaces around mnt_ keep a longer path with the same
  // beginning from matching. It is also false when nothing is mounted there, so a false result
  // alone does not prove a writable mount.
  bool mountedReadOnly() {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);)
      if (line.find(" " + mnt_ + " ") != std::string::npos)
        return line.find(" ro,") != std::string::npos || line.find(" ro ") != std::string::npos;
    return false;
  }
  bool mounted() {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);)
      if (line.find(" " + mnt_ + " ") != std::string::npos) return true;
    return false;
  }
  std::string device_, mnt_;
};

TEST_F(SystemVolumeServiceTest, MountDismountAndInUse) {
  makeVolume();
  host::VolumeService& vs = host::volumeService();
  EXPECT_EQ(vs.findVolume(device_), 0u);
  // The image file carries the same file system, but it is a regular file and not a volume.
  EXPECT_EQ(vs.findVolume(dir_.path() + "/vol.img"), host::kErrFileNotFound);
  ASSERT_EQ(vs.mount(device_, mnt_, "ext4"), 0u);
  EXPECT_TRUE(mounted());
  EXPECT_EQ(vs.mount(device_, mnt_, "ext4"), 0u);  // already there
  // The open file keeps the file system in use, so the dismount must fail and leave the mount in
  // place until the descriptor is closed.
  int fd = ::open((mnt_ + "/busy").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(vs.dismount(mnt_), host::kErrBusy);
  EXPECT_TRUE(mounted());
  ::close(fd);
  EXPECT_EQ(vs.dismount(mnt_), 0u);
  EXPECT_FALSE(mounted());
  EXPECT_NE(vs.dismount(mnt_), 0u);
  // The volume holds ext4, so asking for xfs makes the mount fail, and nothing may be left
  // mounted.
  EXPECT_NE(vs.mount(device_, mnt_, "xfs"), 0u);  // a failed mount says so
  EXPECT_FALSE(mounted());
}

TEST_F(SystemVolumeServiceTest, ReadOnlyAndRecordedFlags) {
  makeVolume();
  host::VolumeService& vs = host::volumeService();
  uint32_t flags = 0;
  ASSERT_EQ(vs.setFlags(device_, host::kVolumeFlagReadOnly | host::kVolumeFlagHidden), 0u);
  ASSERT_EQ(vs.getFlags(device_, &flags), 0u);
  EXPECT_EQ(flags, host::kVolumeFlagReadOnly | host::kVolumeFlagHidden);
  // Asks the kernel, to show that the flag reached the device and was not just recorded by the
  // service.
  EXPECT_EQ(trimmed(qeltest::runShell("blockdev --getro " + device_).out), "1");
  ASSERT_EQ(vs.mount(device_, mnt_, "ext4"), 0u);
  EXPECT_TRUE(mountedReadOnly());
  // The volume has to be dismounted and mounted anew to become writable, since clearing the flags
  // is checked here only on an unmounted device.
  ASSERT_EQ(vs.dismount(mnt_), 0u);
  ASSERT_EQ(vs.clearFlags(device_, 0x120018), 0u);
  ASSERT_EQ(vs.getFlags(device_, &flags), 0u);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(trimmed(qeltest::runShell("blockdev --getro " + device_).out), "0");
  ASSERT_EQ(vs.mount(device_, mnt_, "ext4"), 0u);
  EXPECT_FALSE(mountedReadOnly());
  EXPECT_EQ(vs.setFlags(dir_.path() + "/nothing", host::kVolumeFlagReadOnly),
            host::kErrFileNotFound);
}

TEST_F(SystemVolumeServiceTest, HoldFreezesOrOpensExclusively) {
  makeVolume();
  host::VolumeService& vs = host::volumeService();
  // Not mounted: an exclusive open, which a mount cannot pass.
  ASSERT_EQ(vs.hold(device_, ""), 0u);
  // The first hold is still in force, so a second one is refused even though it comes from the
  // same process.
  EXPECT_EQ(vs.hold(device_, ""), host::kErrBusy);
  EXPECT_NE(vs.mount(device_, mnt_, "ext4"), 0u);
  // The hold must end before the mount below can succeed.
  ASSERT_EQ(vs.release(device_, ""), 0u);
  ASSERT_EQ(vs.mount(device_, mnt_, "ext4"), 0u);
  // Mounted: frozen, and a second freeze is refused as busy.
  ASSERT_EQ(vs.hold(device_, mnt_), 0u);
  EXPECT_EQ(vs.hold(device_, mnt_), host::kErrBusy);
  EXPECT_EQ(vs.release(device_, mnt_), 0u);
  EXPECT_NE(vs.release(device_, mnt_), 0u);  // no longer frozen
  EXPECT_EQ(vs.rescanDisks(), 0u);
  EXPECT_EQ(vs.cancelConnection(dir_.path()), host::kErrNotConnected);
}

// A volume frozen by a process that then dies without a word (SIGKILL:
// nothing of it runs again) does not stay frozen: the freeze's guard thaws
// it, and the file system takes writes again.
TEST_F(SystemVolumeServiceTest, AFreezeEndsWithTheProcessThatMadeIt) {
  makeVolume();
  host::VolumeService& vs = host::volumeService();
  ASSERT_EQ(vs.mount(device_, mnt_, "ext4"), 0u);
  // Opened before the freeze and kept, so that this process can test and lift the freeze on its
  // own. It keeps the mount busy and must be closed before the dismount at the end.
  const int dir = ::open(mnt_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  // What the holder leaves behind comes to this process to be reaped: its
  // end is the sign that it did what it was there for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(ready[0]);
    const char said = host::volumeService().hold(device_, mnt_) == 0 ? 'f' : 'x';
    if (::write(ready[1], &said, 1) != 1) ::_exit(1);
    // The child never returns to the test code. It waits until SIGKILL ends it, so it cannot
    // release the hold itself.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char said = 0;
  // Waits until the child has reported. As the parent's write end is closed, a child that dies
  // early ends the read with 0 bytes, and said stays 0 instead of the test hanging.
  EXPECT_EQ(::read(ready[0], &said, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(said, 'f');
  // Frozen: a second freeze is refused as busy.
  errno = 0;
  EXPECT_EQ(::ioctl(dir, FIFREEZE, 0), -1);
  EXPECT_EQ(errno, EBUSY);
  ::kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  // Collects every remaining child, including those handed over when the holder died, until
  // waitpid has none left. Only then is it certain that a helper had its chance to thaw. An
  // interrupted wait is repeated.
  for (;;) {
    const pid_t gone = ::waitpid(-1, &status, 0);
    if (gone < 0 && errno != EINTR) break;
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  // A freeze succeeds only on a file system that is not frozen, so success here shows that the
  // earlier one has ended. The result is kept until the volume is thawed, as the check comes after
  // the clean-up.
  const bool thawed = ::ioctl(dir, FIFREEZE, 0) == 0;
  ::ioctl(dir, FITHAW, 0);  // whoever froze it last, it is thawed for the clean-up
  ::close(dir);
  EXPECT_TRUE(thawed) << "the volume stayed frozen after its holder was killed";
  ASSERT_EQ(vs.dismount(mnt_), 0u);
}

// A freeze the service did not make (a snapshot tool's) is not ended by
// its release.
TEST_F(SystemVolumeServiceTest, ReleaseThawsOnlyItsOwnFreeze) {
  makeVolume();
  host::VolumeService& vs = host::volumeService();
  ASSERT_EQ(vs.mount(device_, mnt_, "ext4"), 0u);
  int fd = ::open(mnt_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Freezes through the ioctl directly, so the service has no record of it.
  ASSERT_EQ(::ioctl(fd, FIFREEZE, 0), 0);
  // Both results are stored and checked after the thaw, so that no check stands between the freeze
  // and its end.
  uint32_t released = vs.release(device_, mnt_);
  int thawed = ::ioctl(fd, FITHAW, 0);  // still frozen: the other's thaw ends it
  ::close(fd);
  EXPECT_EQ(released, host::kErrInvalidHandle);
  // FITHAW fails on a file system that is not frozen, so its success proves that release left the
  // freeze alone.
  EXPECT_EQ(thawed, 0);
  ASSERT_EQ(vs.dismount(mnt_), 0u);
}

// Cancelling a connection unmounts network file systems only: a local one
// mounted at the drive's directory stays.
TEST_F(SystemVolumeServiceTest, CancelConnectionLeavesLocalFileSystemsMounted) {
  host::VolumeService& vs = host::volumeService();
  mnt_ = dir_.path() + "/drive";
  ASSERT_EQ(::mkdir(mnt_.c_str(), 0700), 0);
  if (::mount("tmpfs", mnt_.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
  ASSERT_TRUE(mounted());
  // Three spellings of one directory: plain, with a closing slash, and with a "." inside. None of
  // them may lead to an unmount.
  for (const std::string& dir : {mnt_, mnt_ + "/", dir_.path() + "/./drive"}) {
    EXPECT_EQ(vs.cancelConnection(dir), host::kErrNotConnected) << dir;
    EXPECT_TRUE(mounted()) << dir;
  }
  EXPECT_EQ(::umount(mnt_.c_str()), 0);
  // With nothing mounted at the directory the answer is the same as for a local file system.
  EXPECT_EQ(vs.cancelConnection(mnt_), host::kErrNotConnected);
}

}  // namespace

// The disk mapper over the system's block layer and volume service, as
// root on loop devices: a partition-like volume on a loop disk, its disk
// and extent; a file's block map against filefrag -v turned into disk
// blocks; the used-block runs against dumpe2fs; unmount, mount and the
// read-only remount of the volume. Skipped, saying why, where the kernel
// offers no loop devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/util/client_util.h"
#include "common/util/rc.h"
#include "diskmap/ps_disk_mapper.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "support/dumpe2fs_used.h"
#include "support/loop_device.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

constexpr uint64_t kVolumeOffset = 1 << 20;  // of the volume on its disk

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class SystemMapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!loops_.unavailable().empty()) GTEST_SKIP() << loops_.unavailable();
    image_ = dir_.path() + "/disk.img";
    mnt_ = dir_.path() + "/mnt";
    qeltest::makeImage(image_, 48 << 20);
    disk_ = loops_.attach(image_);
    ASSERT_FALSE(disk_.empty());
    volume_ = loops_.attach(disk_, kVolumeOffset, 40 << 20);
    ASSERT_FALSE(volume_.empty());
    ASSERT_EQ(qeltest::runShell("mkfs.ext4 -q -F -b 4096 " + volume_ + " 2>&1").exitStatus, 0);
    ASSERT_EQ(::mkdir(mnt_.c_str(), 0700), 0);
    ASSERT_EQ(::mount(volume_.c_str(), mnt_.c_str(), "ext4", 0, nullptr), 0)
        << std::strerror(errno);
    table_.setDrive(u'V', mnt_);
    host::setVolumes(&table_);
  }
  void TearDown() override {
    host::setVolumes(nullptr);
    qeltest::LoopSandbox::unmountUnder(dir_.path());
  }
  // Writes a file in chunks between chunks of another, so that it has
  // several runs.
  void writeFragmented(const std::string& name, int chunks) {
    int a = ::open((mnt_ + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    int b = ::open((mnt_ + "/filler").c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    std::string chunk(64 << 10, 'x');
    for (int i = 0; i < chunks; ++i) {
      ASSERT_EQ(::write(a, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
      ::fsync(a);
      ASSERT_EQ(::write(b, chunk.data(), 4096), 4096);
      ::fsync(b);
    }
    ASSERT_EQ(::write(a, "tail", 4), 4);  // a last cluster only partly used
    ::fsync(a);
    ::close(a);
    ::close(b);
  }

  qeltest::LoopSandbox loops_;
  qeltest::TempDir dir_;
  host::VolumeTable table_;
  ClientUtil cu_;
  std::string image_, mnt_, disk_, volume_;
};

TEST_F(SystemMapperTest, VolumeOnALoopDisk) {
  PsDiskMapper m(&cu_);
  ASSERT_EQ(m.dmSetEntityName(u"V:", 0), 0);
  dmVolumeInfo_t* v = nullptr;
  ASSERT_EQ(m.dmGetVolConfig(&v, 0), 0) << host::toUtf8(m.dmGetLastError()->text);
  std::string uuid = trimmed(qeltest::runShell("blkid -p -o value -s UUID " + volume_).out);
  EXPECT_EQ(m.entityType(), DM_ENTITY_VOLUME);
  EXPECT_EQ(host::toUtf8(v->uniqueVolumeName), "\\\\?\\Volume{" + uuid + "}");
  EXPECT_EQ(host::toUtf8(v->kernelDeviceName), volume_);
  EXPECT_EQ(std::u16string(v->pathName), u"V:");
  EXPECT_EQ(v->fsType, DM_FS_NTFS);
  EXPECT_EQ(v->clusterSize, 4096u);
  EXPECT_EQ(v->volumeBlocks, (40u << 20) / 512);
  EXPECT_EQ(v->mappable, 1u);
  EXPECT_EQ(v->diskCount, 1u);
  ASSERT_EQ(m.extents().size(), 1u);
  EXPECT_EQ(m.extents()[0].offset, kVolumeOffset);
  host::DiskFacts facts;
  ASSERT_EQ(host::blockLayer().diskFacts(static_cast<uint32_t>(v->disks->diskNumber), &facts), 0u);
  EXPECT_EQ(facts.device, disk_);
  EXPECT_EQ(host::toUtf8(v->disks->name), "Harddisk" + std::to_string(v->disks->diskNumber));
  EXPECT_EQ(v->disks->serial[0], 0);  // a loop device answers no INQUIRY

  // The unique name finds the same volume.
  PsDiskMapper byName(&cu_);
  ASSERT_EQ(byName.dmSetEntityName(v->uniqueVolumeName, 0), 0);
  dmVolumeInfo_t* w = nullptr;
  ASSERT_EQ(byName.dmGetVolConfig(&w, 0), 0);
  EXPECT_EQ(std::u16string(w->kernelDeviceName), std::u16string(v->kernelDeviceName));
  EXPECT_EQ(std::u16string(w->pathName), u"V:");
}

// filefrag -v rows "  0:   0..  15:  34816..  34831:  16:" in 4 KiB blocks
// of the volume: on the disk each is 1 MiB further on.
TEST_F(SystemMapperTest, FileBlockMapAgreesWithFilefrag) {
  writeFragmented("frag", 12);
  const std::string path = mnt_ + "/frag";
  qeltest::ShellRun r = qeltest::runShell("filefrag -v -b4096 '" + path + "' 2>&1");
  ASSERT_EQ(r.exitStatus, 0);
  struct Run {
    uint64_t logical, physical, blocks;  // 512-byte blocks, physical on the disk
  };
  std::vector<Run> theirs;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    unsigned long long idx, l0, l1, p0, p1, len;
    if (std::sscanf(line.c_str(), " %llu: %llu.. %llu: %llu.. %llu: %llu:", &idx, &l0, &l1, &p0,
                    &p1, &len) == 6)
      theirs.push_back({p0 * 8, p0 * 8 + kVolumeOffset / 512, len * 8});
  }
  ASSERT_GT(theirs.size(), 1u) << r.out;
  // The file's size is 12 x 64 KiB + 4: its last cluster holds 4 bytes.
  theirs.back().blocks -= (4096 - 4) / 512;

  PsDiskMapper m(&cu_);
  ASSERT_EQ(m.dmSetEntityName(u"V:\\frag", 0), 0);
  dmExtentMap_t* map = nullptr;
  ASSERT_EQ(m.dmGenerateBlockMap(1, &map), 0) << host::toUtf8(m.dmGetLastError()->text);
  std::vector<Run> ours;
  for (dmExtentMap_t* n = map; n != nullptr; n = n->next)
    ours.push_back({n->logicalStart, n->physicalStart, n->blockCount});
  dmFreeExtentMap(map);
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].logical, theirs[i].logical) << i;
    EXPECT_EQ(ours[i].physical, theirs[i].physical) << i;
    EXPECT_EQ(ours[i].blocks, theirs[i].blocks) << i;
  }
  // And the disk holds the file's bytes where the map says.
  std::ifstream img(image_, std::ios::binary);
  img.seekg(static_cast<std::streamoff>(ours[0].physical * 512));
  char c = 0;
  img.get(c);
  EXPECT_EQ(c, 'x');
}

// The runs with a gap of 0 KB: one run from the first used cluster to the
// last, in 512-byte blocks; with a gap, the used clusters of dumpe2fs
// joined across free stretches shorter than the gap.
TEST_F(SystemMapperTest, UsedRunsAgreeWithDumpe2fs) {
  writeFragmented("frag", 30);
  ::sync();
  std::vector<bool> used;
  ASSERT_TRUE(qeltest::dumpe2fsUsedBlocks(volume_, &used));
  ASSERT_FALSE(used.empty());
  const uint64_t gapKb = 64, gapClusters = gapKb * 1024 / 4096;
  std::vector<std::pair<uint64_t, uint64_t>> theirs;  // start, count in 512-byte blocks
  // The mapper's rule: a run grows over free clusters while fewer than the
  // gap were skipped, and counts them once a used cluster follows.
  bool open = false;
  uint64_t pending = 0;
  for (uint64_t c = 0; c < used.size(); ++c) {
    if (used[c]) {
      if (!open) theirs.push_back({c * 8, 0}), open = true;
      theirs.back().second += 8 + pending * 8;
      pending = 0;
    } else if (open) {
      if (pending < gapClusters) ++pending;
      else open = false, pending = 0;
    }
  }
  PsDiskMapper m(&cu_);
  ASSERT_EQ(m.dmSetEntityName(u"V:", 0), 0);
  ASSERT_EQ(m.dmCollectUsedBlkInfo(static_cast<uint32_t>(gapKb)), 0);
  std::vector<std::pair<uint64_t, uint64_t>> ours;
  for (const dmUsedBlockRun_t* u = m.usedBlockRuns(); u != nullptr; u = u->next)
    ours.push_back({u->startBlock, u->blockCount});
  EXPECT_EQ(ours, theirs);
  EXPECT_GT(ours.size(), 1u);
}

TEST_F(SystemMapperTest, UnmountMountAndReadOnlyRemount) {
  auto mountOptions = [&]() -> std::string {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);)
      if (line.find(" " + mnt_ + " ") != std::string::npos) return line;
    return "";
  };
  PsDiskMapper m(&cu_);
  ASSERT_EQ(m.dmSetEntityName(u"V:", 0), 0);
  int fd = ::open((mnt_ + "/open").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(m.dmUnmount(u""), RC_DM_VOLUME_IN_USE);
  EXPECT_EQ(m.dmUpdateVolProp(16), RC_DM_VOLUME_IN_USE);
  ::close(fd);
  EXPECT_EQ(m.dmUnmount(u""), 0);
  EXPECT_EQ(mountOptions(), "");
  EXPECT_EQ(m.dmMount(u"", 0), 0);
  EXPECT_NE(mountOptions(), "");
  // Read-only set: the volume comes back read-only; cleared: writable.
  ASSERT_EQ(m.dmUpdateVolProp(1), 0) << host::toUtf8(m.dmGetLastError()->text);
  EXPECT_NE(mountOptions().find(" ro"), std::string::npos) << mountOptions();
  EXPECT_EQ(trimmed(qeltest::runShell("blockdev --getro " + volume_).out), "1");
  ASSERT_EQ(m.dmUpdateVolProp(2), 0);
  EXPECT_NE(mountOptions().find(" rw"), std::string::npos) << mountOptions();
  EXPECT_EQ(m.dmDoInstantRestore(), 0);
  // The file system was thawed again: it takes writes.
  std::ofstream(mnt_ + "/after") << "ok";
  std::ifstream back(mnt_ + "/after");
  std::string text;
  back >> text;
  EXPECT_EQ(text, "ok");
}

}  // namespace

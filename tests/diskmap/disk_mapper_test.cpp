// The disk mapper on the fake block layer: the answers for each kind of
// entity and volume, the block maps, the extent order of a spanned volume
// found from its data, the used-block runs, and each mapper code a Linux
// machine can raise, from a case that raises it.
#include "diskmap/ps_disk_mapper.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/util/client_util.h"
#include "common/util/rc.h"
#include "host/volumes.h"
#include "host/volume_service.h"
#include "support/fake_block_layer.h"
#include "support/fake_volume_service.h"
#include "support/temp_dir.h"

namespace {

// Disk 0 (MBR) and disk 2 (raw) read their serials from page 80h; disk 1 is
// a Lodar unit whose page 83h has only a target-port designator, so it has
// no serial.
const std::string kSystem =
    "disk 0 size=64M style=mbr sig=1a2b3c4d lun=0 product=PELM01 serial=__PSER0__\n"
    "disk 1 size=64M style=gpt guid=33221100554477668899aabbccddeeff lun=1 product=LODR "
    "page83=0113000401020304\n"
    "disk 2 size=64M style=raw lun=2 product=XYZ serial=SER2\n"
    "disk 3 size=64M lun=3 product=TAMR serial=SER3\n"
    "volume /dev/sda1 mount=/fake/d layout=partition fs=ext4 uuid=aaaa-1111 cluster=4K "
    "fssize=8M extents=0:1M:8M\n"
    "volume /dev/dm-0 mount=/fake/e layout=linear fs=ext4 uuid=bbbb cluster=4K "
    "extents=0:16M:4M,2:1M:4M report=1,0\n"
    "volume /dev/dm-1 mount=/fake/f layout=striped fs=ext4 extents=0:24M:4M,1:1M:4M\n"
    "volume /dev/dm-2 mount=/fake/g layout=mirror fs=ext4 cluster=4K "
    "extents=0:32M:4M,1:8M:4M length=4M\n"
    "volume /dev/dm-3 mount=/fake/d/mnt layout=mirror extents=0:40M:4M,1:16M:4M,2:8M:4M length=4M\n"
    "volume /dev/sdb2 mount=/fake/i layout=partition fs=vfat cluster=4K extents=1:24M:4M\n"
    "volume /dev/loop7 mount=/fake/j layout=other fs=xfs cluster=4K extents=3:0:4M\n"
    "remote /fake/r\n"
    "dir /fake/d/data\n"
    "file /fake/d/data/f size=5000 runs=0:40960:8192\n"
    "file /fake/d/data/sparse size=20000 runs=0:40960:4096\n";

// A node of an extent map copied out by value, in 512-byte blocks, so that a test can free the
// chain before comparing.
struct Mapped {
  uint64_t logical, physical, blocks;
  uint64_t disk;
};

// Follows each node's disk pointer, so it must run before the map is freed. A null map gives an
// empty vector.
std::vector<Mapped> flat(dmExtentMap_t* m) {
  std::vector<Mapped> out;
  for (; m != nullptr; m = m->next) out.push_back({m->logicalStart, m->physicalStart, m->blockCount, m->disk->diskNumber});
  return out;
}

bool operator==(const Mapped& a, const Mapped& b) {
  return a.logical == b.logical && a.physical == b.physical && a.blocks == b.blocks && a.disk == b.disk;
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Mapped; a failed comparison then prints the numbers instead of raw bytes.
void PrintTo(const Mapped& m, std::ostream* os) {
  *os << "{log " << m.logical << " phys " << m.physical << " n " << m.blocks << " disk " << m.disk << "}";
}

// Supplies drive letters and the platform layer only. Each test installs its own block layer,
// because the descriptions differ.
class DiskMapperTest : public ::testing::Test {
 protected:
  DiskMapperTest() {
    // Letters D to R map to /fake/d to /fake/r, whether or not a volume is described there. A path
    // can thus resolve to a drive and still fail later.
    for (char c = 'd'; c <= 'r'; ++c)
      table_.setDrive(static_cast<char16_t>(c - 'a' + 'A'), std::string("/fake/") + c);
    host::setVolumes(&table_);
  }
  ~DiskMapperTest() override { host::setVolumes(nullptr); }

  host::VolumeTable table_;
  ClientUtil cu_;
};

// The answer of one operation on one entity.
struct Case {
  const char* what;
  std::string extra;       // further lines of the fake's description
  std::u16string entity;
  // Runs after the entity is named; its result is compared with rc.
  std::function<int(PsDiskMapper&, qeltest::FakeBlockLayer&)> op;
  int rc;
  // Runs after op on the same mapper, also when op returned an error, so it can look at what a
  // refused operation left behind. May be empty.
  std::function<void(PsDiskMapper&)> check;
};

int volConfig(PsDiskMapper& m, qeltest::FakeBlockLayer&) {
  dmVolumeInfo_t* v = nullptr;
  return m.dmGetVolConfig(&v, 0);
}

// Copies the nodes before freeing them, and frees whatever the result was: the file with holes
// returns an error together with one node.
int blockMap(PsDiskMapper& m, qeltest::FakeBlockLayer&, std::vector<Mapped>* out) {
  dmExtentMap_t* map = nullptr;
  int rc = m.dmGenerateBlockMap(1, &map);
  *out = flat(map);
  dmFreeExtentMap(map);
  return rc;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; on failure the
// caller may get null. The checks use the result without freeing it, unlike an extent map.
dmVolumeInfo_t* info(PsDiskMapper& m) {
  dmVolumeInfo_t* v = nullptr;
  EXPECT_EQ(m.dmGetVolConfig(&v, 0), 0);
  return v;
}

TEST_F(DiskMapperTest, AnswersAndCodes) {
  // Static, so that the lambdas can reach it without capturing it. It carries the map from op to
  // check.
  static std::vector<Mapped> got;
  auto map = [](PsDiskMapper& m, qeltest::FakeBlockLayer& f) { return blockMap(m, f, &got); };
  auto spannedData = [](PsDiskMapper& m, qeltest::FakeBlockLayer& f) {
    // Each of the two extents begins with different data, at volume offsets 0 and 4 MiB. The
    // description reports them in reverse, so the mapper must compare data to learn which comes
    // first.
    f.writeVolume("/dev/dm-0", 0, std::string(4096, 'A'));
    f.writeVolume("/dev/dm-0", 4 << 20, std::string(4096, 'B'));
    dmExtentMap_t* x = nullptr;
    // Asks for 8187 blocks from block 8202, which ends at 16389, five past the volume's 16384. The
    // call succeeds and the excess is cut off, leaving 8182.
    int rc = m.dmGenLogicalExtMap(1, 8192 + 10, 8192 - 10 + 5, &x);
    got = flat(x);
    dmFreeExtentMap(x);
    return rc;
  };
  // Sizes in the description become 512-byte blocks in the answers: 1 MiB is 2048 blocks, 4 MiB is
  // 8192 and 8 MiB is 16384. Names that begin with a number give the code the case must raise.
  std::vector<Case> cases = {
      {"partition", "", u"D:", map, 0,
       [](PsDiskMapper& m) {
         dmVolumeInfo_t* v = info(m);
         EXPECT_EQ(m.entityType(), DM_ENTITY_VOLUME);
         EXPECT_EQ(std::u16string(v->uniqueVolumeName), u"\\\\?\\Volume{aaaa-1111}");
         EXPECT_EQ(std::u16string(v->pathName), u"D:");
         EXPECT_EQ(std::u16string(v->kernelDeviceName), u"/dev/sda1");
         // ext4 is reported under the NTFS code, vfat as FAT, and xfs as unknown.
         EXPECT_EQ(v->fsType, DM_FS_NTFS);
         EXPECT_EQ(v->fsSize, 8u << 20);
         EXPECT_EQ(v->clusterSize, 4096u);
         EXPECT_EQ(v->volumeBlocks, 16384u);
         EXPECT_EQ(v->diskCount, 1u);
         EXPECT_EQ(v->mappable, 1u);
         ASSERT_NE(v->disks, nullptr);
         EXPECT_EQ(std::u16string(v->disks->name), u"Harddisk0");
         EXPECT_EQ(std::u16string(v->disks->serial), u"__PSER0__");
         EXPECT_EQ(v->disks->diskType, DM_DISK_PELLMARK);
         // The signature is stored low byte first: 1a2b3c4d begins with 4d and ends with 1a.
         EXPECT_EQ(v->disks->signature[0], 0x4d);
         EXPECT_EQ(v->disks->signature[3], 0x1a);
         EXPECT_EQ(got, (std::vector<Mapped>{{0, 2048, 16384, 0}}));
       }},
      {"drive root with a backslash is the volume too", "", u"D:\\", volConfig, 0,
       [](PsDiskMapper& m) { EXPECT_EQ(m.entityType(), DM_ENTITY_VOLUME); }},
      {"unique volume name", "", u"\\\\?\\Volume{aaaa-1111}", volConfig, 0,
       [](PsDiskMapper& m) {
         EXPECT_EQ(m.entityType(), DM_ENTITY_VOLUME);
         EXPECT_EQ(std::u16string(info(m)->pathName), u"D:");
       }},
      {"spanned volume ordered from its data", "", u"E:", spannedData, 0,
       [](PsDiskMapper& m) {
         dmVolumeInfo_t* v = info(m);
         EXPECT_EQ(v->mappable, 1u);
         EXPECT_EQ(v->diskCount, 2u);
         // Disk 0 comes first although the description reports the extent on disk 2 ahead of it.
         EXPECT_EQ(m.extents()[0].diskNumber, 0u);
         // Starts 10 blocks into the second extent (disk 2 at 1 MB) and
         // runs to its end: one node.
         EXPECT_EQ(got, (std::vector<Mapped>{{8192 + 10, 2048 + 10, 8192 - 10, 2}}));
       }},
      {"striped volume", "", u"F:", map, RC_DM_NOT_MAPPABLE,
       [](PsDiskMapper& m) {
         dmVolumeInfo_t* v = info(m);
         EXPECT_EQ(v->striped, 1u);
         EXPECT_EQ(v->stripes, 2u);
         // 128 blocks of 512 bytes make a stripe of 64 KiB.
         EXPECT_EQ(v->stripeBlocks, 128u);
         EXPECT_EQ(v->mappable, 0u);
       }},
      {"two-way mirror maps through its first copy", "", u"G:", map, 0,
       [](PsDiskMapper& m) {
         EXPECT_EQ(info(m)->mirrors, 2u);
         // The first copy starts 32 MiB into disk 0, which is block 65536. The copy on disk 1 adds
         // no node, so the map covers the 4 MiB once.
         EXPECT_EQ(got, (std::vector<Mapped>{{0, 65536, 8192, 0}}));
       }},
      {"mount point below a drive", "", u"D:\\mnt", map, RC_DM_MIRROR_NOT_MAPPABLE,
       [](PsDiskMapper& m) {
         EXPECT_EQ(std::u16string(info(m)->pathName), u"D:\\mnt");
         EXPECT_EQ(info(m)->mirrors, 3u);
         // The description gives this volume no fs, which makes it a raw volume even though it has
         // a mount point.
         EXPECT_EQ(info(m)->noFileSystem, 1u);
         EXPECT_EQ(m.entityType(), DM_ENTITY_RAW_VOLUME);
       }},
      {"file: 5,000 bytes in 4 KB clusters", "", u"D:\\data\\f", map, 0,
       [](PsDiskMapper& m) {
         EXPECT_EQ(m.entityType(), DM_ENTITY_FILE);
         EXPECT_EQ(m.fileSize(), 5000u);
         // The run begins 40960 bytes into the volume, which is block 80, and the logical start
         // counts from the volume, not from the file. 5000 bytes need 10 blocks, so the 16 blocks
         // of the two clusters are cut to 10. On the disk the volume's 2048 blocks are added.
         EXPECT_EQ(got, (std::vector<Mapped>{{80, 2048 + 80, 10, 0}}));
       }},
      {"directory", "", u"D:\\data", volConfig, 0,
       [](PsDiskMapper& m) { EXPECT_EQ(m.entityType(), DM_ENTITY_DIRECTORY); }},
      {"administrative share", "", u"\\\\host\\d$\\data", volConfig, 0,
       [](PsDiskMapper& m) {
         // The share d$ leads to the local drive D:, so the path is classified like D:\data.
         EXPECT_EQ(m.entityType(), DM_ENTITY_DIRECTORY);
         EXPECT_EQ(std::u16string(info(m)->pathName), u"D:");
       }},
      {"unknown file system type keeps its file maps", "", u"J:", volConfig, 0,
       [](PsDiskMapper& m) {
         EXPECT_EQ(info(m)->fsType, DM_FS_UNKNOWN);
         EXPECT_EQ(info(m)->disks->diskType, DM_DISK_TAMREL);
       }},
      // The codes.
      {"6201 a system call failed", "fail volumeAt 5\n", u"D:", volConfig, RC_DM_SYSTEM_CALL, nullptr},
      {"6201 a file with holes does not add up", "", u"D:\\data\\sparse", map, RC_DM_SYSTEM_CALL,
       [](PsDiskMapper&) { EXPECT_EQ(got.size(), 1u); }},
      {"6202 out of memory", "fail diskFacts 8\n", u"D:", volConfig, RC_DM_NO_MEMORY, nullptr},
      {"6203 no entity", "", u"",
       [](PsDiskMapper& m, qeltest::FakeBlockLayer&) { return m.dmCollectVolumeInfo(0); },
       RC_DM_NO_ENTITY, nullptr},
      {"6204 share without $", "", u"\\\\host\\share\\x", volConfig, RC_DM_NOT_FOUND, nullptr},
      {"6204 missing file", "", u"D:\\nothing", volConfig, RC_DM_NOT_FOUND, nullptr},
      {"6204 no drive form", "", u"relative\\x", volConfig, RC_DM_NOT_FOUND, nullptr},
      {"6205 network mount", "", u"R:\\x", volConfig, RC_DM_NOT_LOCAL, nullptr},
      {"6207 spanned extents with the same data", "", u"E:", map, RC_DM_EXTENT_ORDER,
       [](PsDiskMapper& m) { EXPECT_EQ(m.extents()[0].diskNumber, 2u); }},
      {"6208 Lodar disk without an NAA designator", "", u"I:",
       [](PsDiskMapper& m, qeltest::FakeBlockLayer&) {
         // A chain as the control file gives it: serials only.
         dmDiskInfo_t known{}, unknown{};
         // SER2 belongs to disk 2 and NOPE to no disk, so one call shows both a match and a miss.
         std::u16string a = u"SER2", b = u"NOPE";
         a.copy(known.serial, a.size());
         b.copy(unknown.serial, b.size());
         known.next = &unknown;
         dmDiskInfo_t* chain = &known;
         // The caller's records are filled in place. The match gets its name and unit number and
         // keeps its link, the miss stays blank, and one miss is enough for the error.
         int rc = m.dmGetDiskInfo(&chain);
         EXPECT_EQ(std::u16string(known.name), u"Harddisk2");
         EXPECT_EQ(known.lun, 2u);
         EXPECT_EQ(known.next, &unknown);
         EXPECT_EQ(unknown.name[0], 0);
         return rc;
       },
       RC_DM_DISK_NOT_FOUND,
       [](PsDiskMapper& m) {
         EXPECT_EQ(info(m)->disks->serial[0], 0);
         // The first three groups of the GUID are stored low byte first, so 33221100 reads
         // 00112233, while the last eight bytes keep their order.
         EXPECT_EQ(std::u16string(info(m)->disks->diskId), u"{00112233-4455-6677-8899-aabbccddeeff}");
       }},
      {"6210 not offered", "", u"D:",
       [](PsDiskMapper& m, qeltest::FakeBlockLayer&) { return m.dmReserved1(nullptr, nullptr); },
       RC_DM_NOT_IMPLEMENTED, nullptr},
      {"6211 empty logical extent", "", u"D:",
       [](PsDiskMapper& m, qeltest::FakeBlockLayer&) {
         dmExtentMap_t* x = nullptr;
         return m.dmGenLogicalExtMap(1, 0, 0, &x);
       },
       RC_DM_INVALID_PARM, nullptr},
      {"6211 extent beyond the volume", "", u"D:",
       [](PsDiskMapper& m, qeltest::FakeBlockLayer&) {
         dmExtentMap_t* x = nullptr;
         // Valid blocks are 0 to 16383, so a start at 16384 is refused and no map is handed out.
         // An extent that merely runs past the end is shortened instead.
         int rc = m.dmGenLogicalExtMap(1, 16384, 8, &x);
         EXPECT_EQ(x, nullptr);
         return rc;
       },
       RC_DM_INVALID_PARM, nullptr},
      {"6212 striped", "", u"F:", map, RC_DM_NOT_MAPPABLE, nullptr},
      {"6213 the volume service has no such volume", "", u"D:",
       [](PsDiskMapper& m, qeltest::FakeBlockLayer&) {
         // No volume is added to this service, so its lookup fails although the block layer knows
         // D: well.
         qeltest::FakeVolumeService vs;
         host::setVolumeService(&vs);
         int rc = m.dmUpdateVolProp(16);
         host::setVolumeService(nullptr);
         return rc;
       },
       RC_DM_VOLUME_NOT_FOUND, nullptr},
      {"6214 three-way mirror", "", u"D:\\mnt\\", map, RC_DM_MIRROR_NOT_MAPPABLE, nullptr},
      {"6215 FAT volume", "", u"I:", map, RC_DM_FS_NOT_SUPPORTED,
       [](PsDiskMapper& m) {
         EXPECT_EQ(info(m)->fsType, DM_FS_FAT);
         // The used-block runs are refused with the same code as the block map.
         EXPECT_EQ(m.dmCollectUsedBlkInfo(8), RC_DM_FS_NOT_SUPPORTED);
       }},
      {"6218 the volume is in use", "", u"D:",
       [](PsDiskMapper& m, qeltest::FakeBlockLayer&) {
         qeltest::FakeVolumeService vs;
         vs.addVolume("/dev/sda1", "/fake/d");
         vs.setInUse("/fake/d", true);
         host::setVolumeService(&vs);
         int rc = m.dmUnmount(u"");
         host::setVolumeService(nullptr);
         return rc;
       },
       RC_DM_VOLUME_IN_USE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a case that yields no map would be checked against the nodes of the case
    // before it.
    got.clear();
    qeltest::TempDir dir;
    qeltest::FakeBlockLayer fake(dir.path(), kSystem + c.extra);
    // Declared after the fake and before the mapper, so that destruction runs in the reverse order
    // and the layer is taken out while the fake still exists.
    qeltest::ScopedBlockLayer scoped(&fake);
    PsDiskMapper m(&cu_);
    // Expects 0 even for names that are empty, missing or malformed: these are refused when the
    // operation runs, not when the name is set.
    ASSERT_EQ(m.dmSetEntityName(c.entity.c_str(), 64), 0);
    EXPECT_EQ(c.op(m, fake), c.rc);
    if (c.check) c.check(m);
  }
}

TEST_F(DiskMapperTest, NoPlatformLayerRefusesEverything) {
  // Without a platform layer even setting the name is refused, and the refusal is still recorded
  // as the last error.
  PsDiskMapper m(nullptr);
  EXPECT_EQ(m.dmSetEntityName(u"D:", 0), RC_DM_NO_PLATFORM);
  dmVolumeInfo_t* v = nullptr;
  EXPECT_EQ(m.dmGetVolConfig(&v, 0), RC_DM_NO_PLATFORM);
  EXPECT_EQ(m.dmGetLastError()->rc, static_cast<uint32_t>(RC_DM_NO_PLATFORM));
}

TEST_F(DiskMapperTest, LogicalExtentAcrossSpannedExtents) {
  qeltest::TempDir dir;
  qeltest::FakeBlockLayer fake(dir.path(), kSystem);
  qeltest::ScopedBlockLayer scoped(&fake);
  // Different data at the start of each extent lets the order be found; with equal data the mapper
  // answers RC_DM_EXTENT_ORDER.
  fake.writeVolume("/dev/dm-0", 0, std::string(4096, 'A'));
  fake.writeVolume("/dev/dm-0", 4 << 20, std::string(4096, 'B'));
  PsDiskMapper m(&cu_);
  ASSERT_EQ(m.dmSetEntityName(u"E:", 0), 0);
  dmExtentMap_t* x = nullptr;
  ASSERT_EQ(m.dmGenLogicalExtMap(1, 8000, 400, &x), 0);
  // Blocks 8000 to 8399 cross the border at 8192, so 192 blocks come from disk 0 and 208 from disk
  // 2. The second node starts at the beginning of its extent, block 2048 of that disk.
  EXPECT_EQ(flat(x), (std::vector<Mapped>{{8000, 32768 + 8000, 192, 0}, {8192, 2048, 208, 2}}));
  // The pointer is reused for the next map, so this one has to be freed first.
  dmFreeExtentMap(x);
  // The whole volume in logical order, and from the second extent on.
  ASSERT_EQ(m.dmGenerateBlockMap(1, &x), 0);
  EXPECT_EQ(flat(x), (std::vector<Mapped>{{0, 32768, 8192, 0}, {8192, 2048, 8192, 2}}));
  dmFreeExtentMap(x);
}

TEST_F(DiskMapperTest, SystemDisksInDescendingOrder) {
  qeltest::TempDir dir;
  // Disks 0, 1 and 3: the gap at 2 ends nothing before 100.
  qeltest::FakeBlockLayer fake(dir.path(),
                               "disk 0 size=1M serial=A\ndisk 1 size=1M serial=B\n"
                               "disk 3 size=1M serial=C\n");
  qeltest::ScopedBlockLayer scoped(&fake);
  PsDiskMapper m(&cu_);
  dmDiskInfo_t* disks = nullptr;
  ASSERT_EQ(m.dmGetDisksInSystem(&disks), 0);
  std::vector<uint64_t> numbers;
  for (dmDiskInfo_t* d = disks; d != nullptr; d = d->next) numbers.push_back(d->diskNumber);
  EXPECT_EQ(numbers, (std::vector<uint64_t>{3, 1, 0}));

  // Disk 1 exists, but with disk 0 absent the answer is that no disk was found.
  qeltest::FakeBlockLayer none(dir.path(), "disk 1 size=1M\n");
  qeltest::ScopedBlockLayer scoped2(&none);
  EXPECT_EQ(m.dmGetDisksInSystem(&disks), RC_DM_NOT_FOUND);
}

TEST_F(DiskMapperTest, UsedBlockRunsWithAGap) {
  qeltest::TempDir dir;
  // 4 KB clusters (8 blocks). Gap 8 KB = 16 blocks: one free cluster
  // between used ones is bridged, three free in a row end the run.
  qeltest::FakeBlockLayer fake(
      dir.path(),
      "disk 0 size=4M\n"
      "volume /dev/sda1 mount=/fake/d layout=partition fs=ext4 cluster=4K extents=0:1M:1M "
      "used=2,4,8-9\n");
  qeltest::ScopedBlockLayer scoped(&fake);
  PsDiskMapper m(&cu_);
  ASSERT_EQ(m.dmSetEntityName(u"D:", 0), 0);
  ASSERT_EQ(m.dmCollectUsedBlkInfo(8), 0);
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  for (const dmUsedBlockRun_t* r = m.usedBlockRuns(); r != nullptr; r = r->next)
    runs.emplace_back(r->startBlock, r->blockCount);
  // Clusters 2 to 4 start at block 16 and count 24 blocks, the free cluster 3 included. The free
  // clusters 5 to 7 end that run, and clusters 8 and 9 give 16 blocks from block 64.
  EXPECT_EQ(runs, (std::vector<std::pair<uint64_t, uint64_t>>{{16, 24}, {64, 16}}));
  // Gap 0: one run from the first used cluster to the last.
  ASSERT_EQ(m.dmCollectUsedBlkInfo(0), 0);
  // The new collection replaces the old runs and does not add to them, as the single run below
  // shows.
  ASSERT_NE(m.usedBlockRuns(), nullptr);
  EXPECT_EQ(m.usedBlockRuns()->startBlock, 16u);
  // Clusters 2 to 9 are eight clusters of 8 blocks, free ones included.
  EXPECT_EQ(m.usedBlockRuns()->blockCount, 64u);
  EXPECT_EQ(m.usedBlockRuns()->next, nullptr);
}

}  // namespace

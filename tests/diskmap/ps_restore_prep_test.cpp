// Volumes and disks around a snapshot restore on the fake block layer, the
// fake volume service and a scripted cluster: the steps in their order, the
// releases after a failure (and a failed release reported), the disks'
// signatures written back, and the volume-map file of a snapshot volume
// list against bytes laid out by hand.
#include "diskmap/ps_restore_prep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/string/str_alloc.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "host/system_facts.h"
#include "host/utf.h"
#include "host/volume_service.h"
#include "host/volumes.h"
#include "platform/os_version.h"
#include "snapshot/snap_vol_list.h"
#include "support/fake_block_layer.h"
#include "support/fake_volume_service.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

// D: spans disks 0 and 1, E: disks 2 and 3, F: disk 4, G: disk 5; H: is on
// disks 6 and 7 and pairs with G: (one LUN against two).
const std::string kSystem =
    "disk 0 size=16M style=mbr sig=10101010 product=XYZ serial=S0\n"
    "disk 1 size=16M style=mbr sig=11111111 product=XYZ serial=S1\n"
    "disk 2 size=16M style=mbr sig=12121212 product=XYZ serial=T2\n"
    "disk 3 size=16M style=mbr sig=13131313 product=XYZ serial=T3\n"
    "disk 4 size=16M style=mbr sig=14141414 product=LODR page83=0103001060050768018000000000000000000004\n"
    "disk 5 size=16M style=mbr sig=15151515 product=HOLM serial=T5\n"
    "disk 6 size=16M style=mbr sig=16161616 product=PELM serial=S6\n"
    "disk 7 size=16M style=mbr sig=17171717 product=XYZ serial=S7\n"
    "volume /dev/dm-0 mount=/fake/d layout=linear fs=ext4 uuid=d0 cluster=4K extents=0:1M:4M,1:1M:4M\n"
    "volume /dev/dm-1 mount=/fake/e layout=linear fs=ext4 uuid=e0 cluster=4K extents=2:1M:4M,3:1M:4M\n"
    "volume /dev/sde1 mount=/fake/f layout=partition fs=ext4 uuid=f0 cluster=4K extents=4:1M:4M\n"
    "volume /dev/sdf1 mount=/fake/g layout=partition fs=ext4 uuid=g0 cluster=4K extents=5:1M:4M\n"
    "volume /dev/dm-2 mount=/fake/h layout=linear fs=ext4 uuid=h0 cluster=4K extents=6:1M:4M,7:1M:4M\n";

// One log of the volume service's calls, the disks' signature writes and
// the cluster's calls, in the order they happened.
std::mutex gLogMu;
std::vector<std::string> gLog;
void note(const std::string& s) {
  std::lock_guard<std::mutex> g(gLogMu);
  gLog.push_back(s);
}
std::vector<std::string> takeLog() {
  std::lock_guard<std::mutex> g(gLogMu);
  std::vector<std::string> out;
  out.swap(gLog);
  return out;
}

class LoggedVolumes final : public host::VolumeService {
 public:
  explicit LoggedVolumes(qeltest::FakeVolumeService* fake) : f_(fake) {}
  uint32_t findVolume(const std::string& d) override { return f_->findVolume(d); }
  uint32_t setFlags(const std::string& d, uint32_t x) override { return logged("set " + d, f_->setFlags(d, x)); }
  uint32_t clearFlags(const std::string& d, uint32_t x) override {
    return logged("clear " + d, f_->clearFlags(d, x));
  }
  uint32_t getFlags(const std::string& d, uint32_t* x) override { return f_->getFlags(d, x); }
  uint32_t dismount(const std::string& m) override { return logged("dismount " + m, f_->dismount(m)); }
  uint32_t mount(const std::string& d, const std::string& m, const std::string& t) override {
    return logged("mount " + d, f_->mount(d, m, t));
  }
  uint32_t hold(const std::string& d, const std::string& m) override { return logged("hold " + d, f_->hold(d, m)); }
  uint32_t release(const std::string& d, const std::string& m) override {
    return logged("release " + d, f_->release(d, m));
  }
  uint32_t rescanDisks() override { return logged("rescan", f_->rescanDisks()); }
  uint32_t addConnection(const std::string& l, const std::u16string& r) override { return f_->addConnection(l, r); }
  uint32_t cancelConnection(const std::string& l) override { return f_->cancelConnection(l); }

 private:
  uint32_t logged(const std::string& what, uint32_t rc) {
    note(rc == 0 ? what : what + " -> " + std::to_string(rc));
    return rc;
  }
  qeltest::FakeVolumeService* f_;
};

// The fake block layer with its signature writes logged.
class LoggedDisks final : public host::BlockLayer {
 public:
  explicit LoggedDisks(qeltest::FakeBlockLayer* fake) : f_(fake) {}
  uint32_t mountPointOf(const std::string& p, std::string* m, bool* r) override { return f_->mountPointOf(p, m, r); }
  uint32_t volumeAt(const std::string& m, host::VolumeFacts* o) override { return f_->volumeAt(m, o); }
  uint32_t volumeByUuid(const std::string& u, host::VolumeFacts* o, std::string* m) override {
    return f_->volumeByUuid(u, o, m);
  }
  uint32_t statPath(const std::string& p, bool* d, uint64_t* s) override { return f_->statPath(p, d, s); }
  uint32_t diskFacts(uint32_t n, host::DiskFacts* o) override { return f_->diskFacts(n, o); }
  uint32_t inquiry(uint32_t n, bool e, uint8_t p, std::vector<uint8_t>* d) override { return f_->inquiry(n, e, p, d); }
  uint32_t readVolume(const std::string& d, uint64_t o, void* b, size_t l) override { return f_->readVolume(d, o, b, l); }
  uint32_t readDisk(uint32_t n, uint64_t o, void* b, size_t l) override { return f_->readDisk(n, o, b, l); }
  uint32_t fileRuns(const std::string& p, std::vector<host::FileRun>* r, uint64_t* s) override {
    return f_->fileRuns(p, r, s);
  }
  uint32_t usedClusters(const std::string& d, uint64_t a, uint64_t c, std::vector<uint8_t>* b, uint64_t* t) override {
    return f_->usedClusters(d, a, c, b, t);
  }
  uint32_t setDiskSignature(uint32_t n, const uint8_t s[4]) override {
    note("signature disk" + std::to_string(n));
    return f_->setDiskSignature(n, s);
  }

 private:
  qeltest::FakeBlockLayer* f_;
};

// A cluster whose disks are named by the first byte of their signature;
// scripted refusals by resource name and mode.
std::map<uint8_t, std::u16string> gClusterDisks;
std::set<std::string> gRefusals;  // "<name> <mode> <set>"
bool clusterOn() { return true; }
int resourceOf(const uint8_t sig[4], std::u16string* name) {
  auto it = gClusterDisks.find(sig[0]);
  if (it == gClusterDisks.end()) return 5;
  *name = it->second;
  return 0;
}
int maintMode(const qsChar* resource, int mode, int set) {
  const std::string call = host::toUtf8(resource) + " " + std::to_string(mode) + " " + std::to_string(set);
  const bool refused = gRefusals.count(call) != 0;
  note("maint " + call + (refused ? " -> 276" : ""));
  return refused ? 276 : 0;
}

class RestorePrepTest : public ::testing::Test {
 protected:
  RestorePrepTest() : fake_(dir_.path(), kSystem), disks_(&fake_), volumes_(&vs_) {
    for (char d : std::string("DEFGH")) {
      std::string dir = std::string("/fake/") + static_cast<char>(d - 'A' + 'a');
      table_.setDrive(static_cast<char16_t>(d), dir);
    }
    table_.setDrive(u'Q', dir_.path());
    host::setVolumes(&table_);
    host::setBlockLayer(&disks_);
    host::setVolumeService(&volumes_);
    vs_.addVolume("/dev/dm-0", "/fake/d");
    vs_.addVolume("/dev/dm-1", "/fake/e");
    vs_.addVolume("/dev/sde1", "/fake/f");
    vs_.addVolume("/dev/sdf1", "/fake/g");
    vs_.addVolume("/dev/dm-2", "/fake/h");
    takeLog();
  }
  ~RestorePrepTest() override {
    psRegisterClusterServices(nullptr);
    gClusterDisks.clear();
    gRefusals.clear();
    host::resetWindowsVersion();
    psResetOsVersion();
    host::setVolumeService(nullptr);
    host::setBlockLayer(nullptr);
    host::setVolumes(nullptr);
  }
  void withCluster(std::map<uint8_t, std::u16string> disks) {
    gClusterDisks = std::move(disks);
    psClusterServices c;
    c.isClusterAvailable = clusterOn;
    c.getClusDiskResourceName = resourceOf;
    c.setClusterMaintMode = maintMode;
    psRegisterClusterServices(&c);
  }
  uint8_t signatureOf(uint32_t disk) {
    host::DiskFacts f;
    EXPECT_EQ(fake_.diskFacts(disk, &f), 0u);
    return f.signature[0];
  }

  qeltest::ManualClock clock_;
  qeltest::TempDir dir_;
  qeltest::FakeBlockLayer fake_;
  LoggedDisks disks_;
  qeltest::FakeVolumeService vs_;
  LoggedVolumes volumes_;
  host::VolumeTable table_;
};

// A chain of LUN nodes (the snapshot restore's list: source LUN serials).
struct LunChain {
  std::vector<qlnSnapVolumeList_t> nodes;
  explicit LunChain(const std::vector<const char16_t*>& serials) : nodes(serials.size()) {
    for (size_t i = 0; i < serials.size(); ++i) {
      nodes[i].srcVolName = const_cast<qsChar*>(serials[i]);
      nodes[i].next = i + 1 < serials.size() ? &nodes[i + 1] : nullptr;
    }
  }
  qlnSnapVolumeList_t* head() { return nodes.empty() ? nullptr : &nodes[0]; }
};

TEST_F(RestorePrepTest, StepsRunInOrderAndGiveTheDisksTheirSignaturesBack) {
  psSnapVolume* d = nullptr;
  psSnapVolume* e = nullptr;
  ASSERT_EQ(psPrepareVolForSnapRestore(u"D:", 7, &d), 0);
  ASSERT_EQ(psPrepareVolForSnapRestore(u"E:", 7, &e), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->held);
  LunChain luns({u"S0", u"S1"});
  dmDiskInfo_t* chain = nullptr;
  ASSERT_EQ(psPrepareDiskForSnapRestore(luns.head(), &chain), 0);
  ASSERT_NE(chain, nullptr);
  // In the reverse order of the list, completed from the system's disks.
  EXPECT_EQ(chain->diskNumber, 1u);
  ASSERT_NE(chain->next, nullptr);
  EXPECT_EQ(chain->next->diskNumber, 0u);
  EXPECT_EQ(chain->next->signature[0], 0x10);
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"hold /dev/dm-0", "hold /dev/dm-1"}));

  // The revert brings other signatures onto the disks.
  const uint8_t foreign[4] = {0xee, 0xee, 0xee, 0xee};
  fake_.setDiskSignature(0, foreign);
  fake_.setDiskSignature(1, foreign);
  takeLog();

  EXPECT_EQ(psConfigDisksAfterSnapRestore(chain), 0);
  EXPECT_EQ(signatureOf(0), 0x10);
  EXPECT_EQ(signatureOf(1), 0x11);
  EXPECT_EQ(psConfigVolAfterSnapRestore(u"D:", 7, d), 0);
  EXPECT_EQ(psConfigVolAfterSnapRestore(u"E:", 7, e), 0);
  const std::vector<std::string> remountD = {"set /dev/dm-0", "clear /dev/dm-0", "dismount /fake/d",
                                             "mount /dev/dm-0", "dismount /fake/d", "mount /dev/dm-0"};
  std::vector<std::string> want = {"signature disk1", "signature disk0", "release /dev/dm-0"};
  want.insert(want.end(), remountD.begin(), remountD.end());
  want.push_back("release /dev/dm-1");
  for (std::string s : remountD) {
    for (std::string::size_type p; (p = s.find("dm-0")) != std::string::npos;) s.replace(p, 4, "dm-1");
    for (std::string::size_type p; (p = s.find("/fake/d")) != std::string::npos;) s.replace(p, 7, "/fake/e");
    want.push_back(s);
  }
  EXPECT_EQ(takeLog(), want);
  EXPECT_EQ(clock_.sleptMicros(), 3'000'000u) << "the wait before the disks are configured";
  dmFreeDiskChain(chain);
}

TEST_F(RestorePrepTest, AFailedStepReleasesWhatWasPrepared) {
  // The second volume cannot be held: the first is let go again, and a
  // failed hold leaves no record behind.
  psSnapVolume* d = nullptr;
  psSnapVolume* e = nullptr;
  ASSERT_EQ(psPrepareVolForSnapRestore(u"D:", 3, &d), 0);
  vs_.fail("hold", 16, 1);
  EXPECT_EQ(psPrepareVolForSnapRestore(u"E:", 3, &e), RC_REMOVE_FAILED);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(psResetVolOnFail(u"D:", 3, d), 0);
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"hold /dev/dm-0", "hold /dev/dm-1 -> 16", "release /dev/dm-0"}));

  // Unknown volumes and missing arguments.
  EXPECT_EQ(psPrepareVolForSnapRestore(u"K:", 3, &e), RC_SNAP_RESTORE_PREP);
  EXPECT_EQ(psPrepareVolForSnapRestore(nullptr, 3, &e), RC_SNAP_RESTORE_PREP);
  dmDiskInfo_t* chain = nullptr;
  LunChain unknown({u"S0", u"NOSUCH"});
  EXPECT_EQ(psPrepareDiskForSnapRestore(unknown.head(), &chain), RC_SNAP_RESTORE_PREP);
  EXPECT_EQ(chain, nullptr);
  EXPECT_EQ(psConfigDisksAfterSnapRestore(nullptr), RC_DM_INVALID_PARM);
}

TEST_F(RestorePrepTest, AFailedReleaseIsReported) {
  struct Row {
    const char* what;
    const char16_t* volume;  // one each: a failed release leaves its hold
    bool configure;          // psConfigVolAfterSnapRestore, else psResetVolOnFail
    const char* failOp;
    int rc;
    size_t logged;   // calls after the hold
  };
  const Row rows[] = {
      {"reset: the hold cannot be ended", u"D:", false, "release", RC_REMOVE_FAILED, 1},
      {"configure: the hold cannot be ended", u"E:", true, "release", RC_REMOVE_FAILED, 1},
      {"configure: the flags cannot be set", u"F:", true, "set", RC_SNAP_RESTORE_PREP, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    psSnapVolume* d = nullptr;
    ASSERT_EQ(psPrepareVolForSnapRestore(r.volume, 3, &d), 0);
    takeLog();
    vs_.fail(r.failOp, 5, 1);
    EXPECT_EQ(r.configure ? psConfigVolAfterSnapRestore(r.volume, 3, d) : psResetVolOnFail(r.volume, 3, d), r.rc);
    EXPECT_EQ(takeLog().size(), r.logged);
    // The hold, when it was ended, can be taken again.
    psSnapVolume* again = nullptr;
    if (std::string(r.failOp) != "release") {
      ASSERT_EQ(psPrepareVolForSnapRestore(r.volume, 3, &again), 0);
      EXPECT_EQ(psResetVolOnFail(r.volume, 3, again), 0);
    }
  }
}

TEST_F(RestorePrepTest, ClusterDisksGoIntoMaintenanceInsteadOfAHold) {
  // D:'s disks 0 and 1 are cluster disks (by signature 0x10, 0x11).
  withCluster({{0x10, u"Disk A"}, {0x11, u"Disk B"}});
  psSnapVolume* d = nullptr;
  ASSERT_EQ(psPrepareVolForSnapRestore(u"D:", 10, &d), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->held);
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"maint Disk A 1 1", "maint Disk B 1 1"}));
  // A failed release out of normal mode is reported; the other disk is
  // still released.
  gRefusals = {"Disk A 1 0"};
  EXPECT_EQ(psResetVolOnFail(u"D:", 10, d), 276);
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"maint Disk A 1 0 -> 276", "maint Disk B 1 0"}));

  // Provider 3 is always held, also on cluster disks.
  gRefusals.clear();
  ASSERT_EQ(psPrepareVolForSnapRestore(u"D:", 3, &d), 0);
  EXPECT_TRUE(d->held);
  EXPECT_EQ(psResetVolOnFail(u"D:", 3, d), 0);
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"hold /dev/dm-0", "release /dev/dm-0"}));

  // When the second disk refuses, the first comes out again.
  gRefusals = {"Disk B 1 1"};
  EXPECT_EQ(psPrepareVolForSnapRestore(u"D:", 10, &d), 276);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"maint Disk A 1 1", "maint Disk B 1 1 -> 276", "maint Disk A 1 0"}));
}

TEST_F(RestorePrepTest, OlderSystemsHoldClusterDisksInExtendedMode) {
  host::WindowsVersion v;
  v.major = 5;
  v.minor = 2;
  host::setWindowsVersion(v);
  psResetOsVersion();
  withCluster({{0x10, u"Disk A"}, {0x11, u"Disk B"}, {0x12, u"Disk C"}});
  LunChain luns({u"T2", u"S1", u"S0"});  // the chain: disks 0, 1, 2
  dmDiskInfo_t* chain = nullptr;
  gRefusals = {"Disk B 2 1"};
  EXPECT_EQ(psPrepareDiskForSnapRestore(luns.head(), &chain), 276);
  ASSERT_NE(chain, nullptr) << "the chain is the caller's also after a refusal";
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"maint Disk A 2 1", "maint Disk B 2 1 -> 276", "maint Disk A 2 0"}));
  // The reset and the configuration release every cluster disk, going on
  // after a failure and reporting it.
  gRefusals = {"Disk A 2 0"};
  EXPECT_EQ(psResetDisksOnFail(chain), 276);
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"maint Disk A 2 0 -> 276", "maint Disk B 2 0", "maint Disk C 2 0"}));
  EXPECT_EQ(psConfigDisksAfterSnapRestore(chain), 276);
  std::vector<std::string> log = takeLog();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0], "signature disk0");
  EXPECT_EQ(log[3], "maint Disk A 2 0 -> 276");
  dmFreeDiskChain(chain);
}

TEST_F(RestorePrepTest, NewerSystemsResetTheSnapshotAttributesInstead) {
  withCluster({{0x10, u"Disk A"}});
  LunChain luns({u"S0"});
  dmDiskInfo_t* chain = nullptr;
  ASSERT_EQ(psPrepareDiskForSnapRestore(luns.head(), &chain), 0);
  EXPECT_EQ(psConfigDisksAfterSnapRestore(chain), 0);
  // No maintenance mode at all; the reset waits 500 ms for its cluster disk.
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"signature disk0"}));
  EXPECT_EQ(clock_.sleptMicros(), 3'500'000u);
  dmFreeDiskChain(chain);
}

TEST_F(RestorePrepTest, ProviderOfAVolumeByItsFirstDisk) {
  const struct {
    const char16_t* volume;
    uint8_t provider;
  } rows[] = {{u"F:", 7}, {u"G:", 10}, {u"H:", 10}, {u"D:", 3}};
  for (const auto& r : rows) {
    uint8_t p = 0;
    EXPECT_EQ(getOziProviderType(r.volume, &p), 0);
    EXPECT_EQ(p, r.provider) << host::toUtf8(r.volume);
  }
  uint8_t p = 0;
  EXPECT_EQ(getOziProviderType(u"K:", &p), RC_SNAP_RESTORE_PREP);
}

// A snapshot volume list of source and target volume names.
using Pairs = std::vector<std::pair<const char16_t*, const char16_t*>>;
struct VolumeList {
  std::vector<qlnSnapVolumeList_t> nodes;
  explicit VolumeList(const Pairs& pairs) : nodes(pairs.size()) {
    for (size_t i = 0; i < pairs.size(); ++i) {
      nodes[i].srcVolName = const_cast<qsChar*>(pairs[i].first);
      nodes[i].tgtVolName = const_cast<qsChar*>(pairs[i].second);
      nodes[i].next = i + 1 < pairs.size() ? &nodes[i + 1] : nullptr;
    }
  }
  qlnSnapVolumeList_t* head() { return &nodes[0]; }
};

TEST_F(RestorePrepTest, VolumeMapFileAsLaidOut) {
  // Pairs in the reverse order of the list; each side's LUN serials in the
  // reverse order of its disks (D: on S0, S1; E: on T2, T3).
  const std::string kFile =
      "#===  Volume mapping for Windows system  ===#\n"
      "VOLUME_INFO_BEGIN: G:\n"
      "vol_source_target_pair: G:;F:\n"
      "lun_source_target_pair: T5;60050768018000000000000000000004 \n"
      "VOLUME_INFO_END: G:\n"
      "VOLUME_INFO_BEGIN: D:\n"
      "vol_source_target_pair: D:;E:\n"
      "lun_source_target_pair: S1;T3 S0;T2 \n"
      "VOLUME_INFO_END: D:\n";
  VolumeList list({{u"D:", u"E:"}, {u"G:", u"F:"}});
  // An older file is replaced, not appended to.
  dir_.write("volMap_QLN1", "old contents\n");
  qsLinkedList* groups = qsListCreate(vssFreeFileGroup, 0);
  ASSERT_EQ(createVolMap(list.head(), u"Q:\\volMap_QLN1", 0, 0, groups), 0);
  EXPECT_EQ(dir_.read("volMap_QLN1"), kFile);
  ASSERT_EQ(createVolMap(list.head(), u"Q:\\volMap_QLN2", 7, 1, groups), 0);

  // Each call adds the file to a group of its own: grouped only with a
  // group id.
  ASSERT_EQ(groups->count(groups), 2);
  const struct {
    uint32_t low, high, grouped;
    const char16_t* file;
  } want[] = {{0, 0, 0, u"volMap_QLN1"}, {7, 1, 1, u"volMap_QLN2"}};
  int i = 0;
  for (qsListNode* n = groups->getNext(groups, nullptr); n != nullptr; n = groups->getNext(groups, n), ++i) {
    auto* g = static_cast<vssFileGroup_t*>(n->data);
    EXPECT_EQ(g->groupIdLow, want[i].low);
    EXPECT_EQ(g->groupIdHigh, want[i].high);
    EXPECT_EQ(g->grouped, want[i].grouped);
    EXPECT_EQ(g->isMetaData, 1);
    EXPECT_EQ(g->isRequired, 0);
    ASSERT_EQ(g->files->count(g->files), 1);
    auto* f = static_cast<vssFileEntry_t*>(g->files->getNext(g->files, nullptr)->data);
    EXPECT_EQ(std::u16string(f->path), u"Q:");
    EXPECT_EQ(std::u16string(f->file), want[i].file);
  }
  qsListDestroy(groups);
}

TEST_F(RestorePrepTest, VolumeMapRefusals) {
  // H: is on two LUNs, G: on one: 131 and an empty file.
  VolumeList mismatch({{u"D:", u"E:"}, {u"H:", u"G:"}});
  EXPECT_EQ(createVolMap(mismatch.head(), u"Q:\\volMap_bad", 0, 0, nullptr), RC_SYSTEM_ERROR);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("volMap_bad")));
  EXPECT_EQ(dir_.read("volMap_bad"), "");
  VolumeList unknown(Pairs{{u"D:", u"K:"}});
  EXPECT_EQ(createVolMap(unknown.head(), u"Q:\\volMap_unknown", 0, 0, nullptr), RC_SNAP_RESTORE_PREP);
  EXPECT_EQ(createVolMap(nullptr, u"Q:\\volMap_x", 0, 0, nullptr), RC_INVALID_PARM);
  EXPECT_EQ(createVolMap(mismatch.head(), u"", 0, 0, nullptr), RC_INVALID_PARM);
  EXPECT_EQ(createVolMap(mismatch.head(), u"Q:\\no\\such\\dir\\volMap", 0, 0, nullptr), RC_NO_MEMORY);
}

}  // namespace

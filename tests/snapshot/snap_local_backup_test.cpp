// A local snapshot backup registered with the local policy manager, against
// the stand-in (the session the policy manager keeps its versions by) and
// the fake block layer: the volume map written for the volumes of a local
// snapshot type, laid out by hand, and the registration found in the local
// repository; the engine's step for a request whose versions stay local.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backup/control/backup_services.h"
#include "backup/control/backup_spec.h"
#include "backup/walk/request_ctx.h"
#include "common/util/client_util.h"
#include "common/util/rc.h"
#include "diskmap/ctl_file.h"
#include "diskmap/lpm_manager.h"
#include "diskmap/lpm_props.h"
#include "diskmap/lsm_manager.h"
#include "fileio/names/file_spec.h"
#include "host/host_root.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/policy_set.h"
#include "platform/pi_registry.h"
#include "session/core/sess.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_policy_names.h"
#include "session/verbs/cu_psqry.h"
#include "snapshot/local_snapshot.h"
#include "snapshot/snap_backup.h"
#include "snapshot/snap_vol_list.h"
#include "standin_server/standin_fixture.h"
#include "support/fake_block_layer.h"
#include "support/local_repository.h"
#include "support/manual_clock.h"
#include "support/plugin_dir.h"
#include "support/temp_dir.h"
#include "support/thread_manager_env.h"

namespace {

using qeltest::StandInTest;

class LocalSnapBackup : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    psqSetSessionServices(sessPolicySetServices());
    cuRegisterInsertServices(cuPolicySetNameServices());
    root_ = local_.path();
    for (const char* d : {"c/qelm.sys/fssnapshots", "d", "s", "e", "f", "g", "h", "disks"})
      ASSERT_EQ(0u, host::makeDirs(root_ + "/" + d, 0700));
    // C: is the system drive: the local repository and the volume maps.
    for (char16_t d : std::u16string(u"CDSEFGH"))
      volumes_.setDrive(d, root_ + "/" + static_cast<char>(d - u'A' + 'a'));
    host::setVolumes(&volumes_);
    // D: is on disk 0, its snapshot S: on disk 1.
    disks_ = std::make_unique<qeltest::FakeBlockLayer>(
        root_ + "/disks",
        "disk 0 size=16M style=mbr sig=10101010 product=HOLM serial=S0\n"
        "disk 1 size=16M style=mbr sig=11111111 product=HOLM serial=T1\n"
        "disk 2 size=16M style=mbr sig=12121212 product=HOLM serial=S2\n"
        "disk 3 size=16M style=mbr sig=13131313 product=HOLM serial=T3\n"
        "volume /dev/sda1 mount=" + root_ + "/d layout=partition fs=ext4 uuid=d0 cluster=4K extents=0:1M:4M\n"
        "volume /dev/sdb1 mount=" + root_ + "/s layout=partition fs=ext4 uuid=s0 cluster=4K extents=1:1M:4M\n"
        "volume /dev/sdc1 mount=" + root_ + "/g layout=partition fs=ext4 uuid=g0 cluster=4K extents=2:1M:4M\n"
        "volume /dev/sdd1 mount=" + root_ + "/h layout=partition fs=ext4 uuid=h0 cluster=4K extents=3:1M:4M\n");
    host::setBlockLayer(disks_.get());
    configure("node NODE1 secret\n");
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
  }
  void TearDown() override {
    host::setBlockLayer(nullptr);
    host::setVolumes(nullptr);
    cuResetInsertServices();
    psqSetSessionServices(nullptr);
    StandInTest::TearDown();
  }

  // An incremental of fs whose snapshot volume list holds these volumes.
  static backupSpec request(const std::vector<snapBackupVol>& volumes, const char16_t* fs = u"D:") {
    backupSpec r = baInitBackupSpec(fmNewFileSpec(fs, u"", u"\\*"), BA_REQ_INCREMENTAL);
    r.nasLocalOnly = 1;
    auto* list = new snapBackupVolList;
    list->volumes = volumes;
    r.snapVolList = list;
    r.snapVolListOps = snapBackupVolListOps();
    return r;
  }
  static snapBackupVol volume(const char16_t* source, const char16_t* target, const char16_t* snapshot,
                              uint8_t type) {
    snapBackupVol v;
    v.source = source;
    v.target = target;
    v.name2 = snapshot;
    v.volumeType = type;
    return v;
  }
  // The volume-map files the backups wrote, by name.
  std::vector<std::string> volumeMaps() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/c/qelm.sys/fssnapshots"))
      if (e.path().filename().string().rfind("volMap_", 0) == 0) out.push_back(e.path().filename().string());
    return out;
  }
  // The snapshot ids of each container of the local repository.
  std::vector<std::string> registeredSnapshots() { return qeltest::registeredLocalSnapshots(sess); }

  qeltest::TempDir local_;
  std::string root_;
  host::VolumeTable volumes_;
  std::unique_ptr<qeltest::FakeBlockLayer> disks_;
};

TEST_F(LocalSnapBackup, TheSnapshotsAreRegisteredAndALocalTypesVolumeGetsItsVolumeMap) {
  // E: (type 11, not a local snapshot type) writes no volume map.
  backupSpec r = request({volume(u"D:", u"S:", u"QLNSNAPD", 7), volume(u"E:", u"F:", u"QLNSNAPE", 11)});
  ASSERT_EQ(fsCreateSnapshotBackup(sess, &r), RC_OK);
  const std::vector<std::string> maps = volumeMaps();
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].rfind("volMap_QLN", 0), 0u) << maps[0];
  EXPECT_EQ(maps[0].find_first_not_of("0123456789abcdef", 10), std::string::npos) << maps[0];
  const std::string kMap =
      "#===  Volume mapping for Windows system  ===#\n"
      "VOLUME_INFO_BEGIN: D:\n"
      "vol_source_target_pair: D:;S:\n"
      "lun_source_target_pair: S0;T1 \n"
      "VOLUME_INFO_END: D:\n";
  EXPECT_EQ(local_.read("c/qelm.sys/fssnapshots/" + maps[0]), kMap);
  // One container of both snapshots, the list's last entry first.
  EXPECT_EQ(registeredSnapshots(), std::vector<std::string>{"QLNSNAPE|QLNSNAPD"});
  baFreeBackupSpecMembers(&r);
}

// A request with two volumes of local snapshot types: the one volume map
// holds both pairs, as the restore looks each of them up there.
TEST_F(LocalSnapBackup, EveryLocalTypesVolumeIsInTheOneVolumeMap) {
  backupSpec r = request({volume(u"D:", u"S:", u"QLNSNAPD", 7), volume(u"E:", u"F:", u"QLNSNAPE", 11),
                          volume(u"G:", u"H:", u"QLNSNAPG", 10)});
  ASSERT_EQ(fsCreateSnapshotBackup(sess, &r), RC_OK);
  const std::vector<std::string> maps = volumeMaps();
  ASSERT_EQ(maps.size(), 1u);
  WinMDCtlFile map;
  const std::u16string path = psLocalSnapshotRepositoryPath() + u"\\" + host::toUtf16(maps[0]);
  ASSERT_EQ(map.ctlReadConfigFromFile(path.c_str()), RC_OK);
  qsLinkedList* pairs = map.volMapList();
  ASSERT_NE(pairs, nullptr);
  std::vector<std::string> found;
  for (qsListNode* n = pairs->getNext(pairs, nullptr); n != nullptr; n = pairs->getNext(pairs, n)) {
    const auto* v = static_cast<const volMapNode_t*>(n->data);
    std::string text = host::toUtf8(v->srcVolume) + ";" + host::toUtf8(v->tgtVolume);
    for (qsLinkedList* luns : {v->srcLuns, v->tgtLuns})
      for (qsListNode* l = luns != nullptr ? luns->getNext(luns, nullptr) : nullptr; l != nullptr;
           l = luns->getNext(luns, l))
        text += " " + host::toUtf8(static_cast<const qsChar*>(l->data));
    found.push_back(text);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"D:;S: S0 T1", "G:;H: S2 T3"}));
  EXPECT_EQ(registeredSnapshots(), std::vector<std::string>{"QLNSNAPG|QLNSNAPE|QLNSNAPD"});
  baFreeBackupSpecMembers(&r);
}

TEST_F(LocalSnapBackup, RefusalsAndTheEnginesStep) {
  // No list, no session: 109 and nothing written.
  backupSpec bare = baInitBackupSpec(fmNewFileSpec(u"D:", u"", u"\\*"), BA_REQ_INCREMENTAL);
  EXPECT_EQ(fsCreateSnapshotBackup(sess, &bare), RC_INVALID_PARM);
  baFreeBackupSpecMembers(&bare);
  backupSpec r = request({volume(u"D:", u"S:", u"QLNSNAPD", 7)});
  EXPECT_EQ(fsCreateSnapshotBackup(nullptr, &r), RC_INVALID_PARM);
  // A volume whose snapshot was not taken has nothing to keep: 650, and
  // nothing is registered.
  backupSpec untaken = request({volume(u"D:", u"S:", u"QLNSNAPD", 7), volume(u"G:", u"", u"", 0)});
  EXPECT_EQ(fsCreateSnapshotBackup(sess, &untaken), RC_SNAPSHOT_FAILED);
  EXPECT_TRUE(registeredSnapshots().empty());
  EXPECT_TRUE(volumeMaps().empty());
  baFreeBackupSpecMembers(&untaken);
  // A volume map that cannot be made fails the backup before it is
  // registered: the source volume is on no disk.
  backupSpec nowhere = request({volume(u"F:", u"S:", u"QLNSNAPF", 7)});
  EXPECT_EQ(fsCreateSnapshotBackup(sess, &nowhere), RC_SNAP_RESTORE_PREP);
  EXPECT_TRUE(registeredSnapshots().empty());
  baFreeBackupSpecMembers(&nowhere);
  const std::vector<std::string> maps = volumeMaps();
  // The engine's service: a remote or non-incremental request registers
  // nothing through baCreateLocalBackup; the service itself registers.
  baRequestCtx* ctx = baCreateRequestCtx(sess, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  r.remoteRequest = 1;
  EXPECT_EQ(baCreateLocalBackup(ctx, &r), RC_OK);
  r.remoteRequest = 0;
  r.requestType = BA_REQ_SELECTIVE;
  EXPECT_EQ(baCreateLocalBackup(ctx, &r), RC_OK);
  EXPECT_EQ(volumeMaps(), maps);
  baServices services;
  snapBackupServices(&services);
  EXPECT_EQ(services.snapshotLocalBackup(ctx, &r), RC_OK);
  // (Its snapshot id, of the same second, may name the failed map's file.)
  const std::vector<std::string> after = volumeMaps();
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), [&](const std::string& f) {
    return local_.read("c/qelm.sys/fssnapshots/" + f).find("vol_source_target_pair: D:;S:\n") != std::string::npos;
  }));
  EXPECT_EQ(registeredSnapshots(), std::vector<std::string>{"QLNSNAPD"});
  baFreeRequestCtx(ctx);
  baFreeBackupSpecMembers(&r);
}

// The local versions of D:, each backup a second after the one before on
// a clock of the test's; the snapshots of the versions let go are deleted
// through the scripted plug-in, standing for the plug-in of their provider
// (7) that keeps snapshots for local backups.
class LocalSnapVersions : public LocalSnapBackup {
 protected:
  void SetUp() override {
    setenv("QEL_FAKESNAP_PROVIDER", "7", 1);
    LocalSnapBackup::SetUp();
    if (HasFatalFailure()) return;
    // The plug-ins are found through the machine's volume table, in the
    // directory named since the fixture was made.
    util_ = std::make_unique<ClientUtil>();
    qsSetClientUtil(util_.get());
    host::setVolumes(nullptr);
    PiTerminateAll();
    PiLoadPlugins();
    host::setVolumes(&volumes_);
    ASSERT_NE(PiGetRegistry(), nullptr);
    ASSERT_NE(PiGetRegistry()->entries, nullptr);
    void* m = PiGetRegistry()->entries->module;
    calls_ = reinterpret_cast<const char* (*)()>(dlsym(m, "fakeSnapCalls"));
    reset_ = reinterpret_cast<void (*)()>(dlsym(m, "fakeSnapReset"));
    script_ = reinterpret_cast<void (*)(const char*, const char*)>(dlsym(m, "fakeSnapScript"));
    ASSERT_NE(calls_, nullptr);
    ASSERT_NE(reset_, nullptr);
    ASSERT_NE(script_, nullptr);
    reset_();
    clock_ = std::make_unique<qeltest::ManualClock>(1'000'000, 1'700'000'000'000'000);
  }
  void TearDown() override {
    PiTerminateAll();
    qsSetClientUtil(nullptr);
    util_.reset();
    LocalSnapBackup::TearDown();
    // The stand-in's threads read the clock until the server stops.
    clock_.reset();
    unsetenv("QEL_FAKESNAP_PROVIDER");
  }
  // A local backup of D: (type 7 unless said: its volume map is written)
  // from the snapshot of that name; a second later than the last unless
  // sameSecond.
  void backup(const char16_t* snapshot, bool sameSecond = false, uint8_t type = 7) {
    if (!sameSecond) clock_->advanceMs(1000);
    backupSpec r = request({volume(u"D:", u"S:", snapshot, type)});
    ASSERT_EQ(fsCreateSnapshotBackup(sess, &r), RC_OK);
    baFreeBackupSpecMembers(&r);
  }
  std::vector<lpmLocalBackup> versionsOf(const char16_t* fs) {
    std::vector<lpmLocalBackup> out;
    fileSpec* spec = fmNewFileSpec(fs, u"", u"\\*");
    EXPECT_EQ(fsQuerySnapshotBackups(sess, spec, &out), RC_OK);
    fmDeleteFileSpec(spec);
    return out;
  }
  // The snapshot of each local version of D:, oldest first.
  std::vector<std::string> versions() {
    std::vector<std::string> out;
    for (const lpmLocalBackup& v : versionsOf(u"D:")) {
      std::string names;
      for (const std::u16string& n : v.snapshots) names += (names.empty() ? "" : "|") + host::toUtf8(n);
      out.push_back(names);
    }
    return out;
  }
  // The snapshots the plug-in deleted, as "<volume>,<snapshot>".
  std::vector<std::string> deleted() {
    std::vector<std::string> out;
    const std::string calls = calls_();
    for (size_t at = calls.find("delete("); at != std::string::npos; at = calls.find("delete(", at + 1))
      out.push_back(calls.substr(at + 7, calls.find(')', at) - at - 7));
    return out;
  }
  int deleteVersion(const std::u16string& id) {
    fileSpec* spec = fmNewFileSpec(u"D:", u"", u"\\*");
    const int rc = fsDeleteSnapshotBackup(sess, spec, id);
    fmDeleteFileSpec(spec);
    return rc;
  }
  std::string d() const { return root_ + "/d"; }

  qeltest::PluginDir plugins_{{"pi_fakesnap"}};
  std::unique_ptr<ClientUtil> util_;
  std::unique_ptr<qeltest::ManualClock> clock_;
  qeltest::ThreadManagerEnv threads_;
  const char* (*calls_)() = nullptr;
  void (*reset_)() = nullptr;
  void (*script_)(const char*, const char*) = nullptr;
};

// Three versions are kept: the fourth backup takes the oldest with its
// snapshot and its volume map. The versions of another volume are not
// counted with D:'s.
TEST_F(LocalSnapVersions, TheOldestOfThreeGoesWithItsSnapshotAndVolumeMap) {
  clock_->advanceMs(1000);
  backupSpec g = request({volume(u"G:", u"H:", u"SNAPG", 10)}, u"G:");
  ASSERT_EQ(fsCreateSnapshotBackup(sess, &g), RC_OK);
  baFreeBackupSpecMembers(&g);
  const std::vector<std::string> gMap = volumeMaps();
  ASSERT_EQ(gMap.size(), 1u);
  backup(u"SNAP1");
  std::vector<std::string> first = volumeMaps();
  first.erase(std::find(first.begin(), first.end(), gMap[0]));
  backup(u"SNAP2");
  backup(u"SNAP3");
  EXPECT_EQ(versions(), (std::vector<std::string>{"SNAP1", "SNAP2", "SNAP3"}));
  EXPECT_EQ(volumeMaps().size(), 4u);
  EXPECT_TRUE(deleted().empty());
  backup(u"SNAP4");
  EXPECT_EQ(versions(), (std::vector<std::string>{"SNAP2", "SNAP3", "SNAP4"}));
  EXPECT_EQ(deleted(), std::vector<std::string>{d() + ",SNAP1"});
  const std::vector<std::string> maps = volumeMaps();
  EXPECT_EQ(maps.size(), 4u);
  EXPECT_EQ(std::find(maps.begin(), maps.end(), first[0]), maps.end()) << "the oldest's volume map goes";
  EXPECT_EQ(versionsOf(u"G:").size(), 1u) << "another volume's version stays";
  const std::vector<lpmLocalBackup> all = versionsOf(u"D:");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].status, u"Inactive");
  EXPECT_EQ(all[2].status, u"Active");
}

// A version whose snapshot the plug-in cannot delete stays (the backup
// goes on); the next backup deletes it with the one then due.
TEST_F(LocalSnapVersions, AVersionWhoseSnapshotCannotBeDeletedStaysUntilALaterBackup) {
  backup(u"SNAP1");
  backup(u"SNAP2");
  backup(u"SNAP3");
  script_("qlnStartSnapshot", "32");
  backup(u"SNAP4");
  EXPECT_EQ(versions(), (std::vector<std::string>{"SNAP1", "SNAP2", "SNAP3", "SNAP4"}));
  EXPECT_TRUE(deleted().empty());
  EXPECT_EQ(volumeMaps().size(), 4u) << "nothing of the version goes";
  backup(u"SNAP5");
  EXPECT_EQ(versions(), (std::vector<std::string>{"SNAP3", "SNAP4", "SNAP5"}));
  EXPECT_EQ(deleted(), (std::vector<std::string>{d() + ",SNAP1", d() + ",SNAP2"}));
  EXPECT_EQ(volumeMaps().size(), 3u);
}

// A version whose snapshot can never be deleted (no plug-in keeps the
// snapshots of its provider, 10) is tried again at every backup but holds
// back no other: besides it, the three newest versions are kept.
TEST_F(LocalSnapVersions, AVersionWhoseSnapshotCanNeverBeDeletedHoldsBackNoOther) {
  backup(u"SNAP0", false, 10);
  for (const char16_t* snapshot : {u"SNAP1", u"SNAP2", u"SNAP3", u"SNAP4", u"SNAP5"}) backup(snapshot);
  EXPECT_EQ(versions(), (std::vector<std::string>{"SNAP0", "SNAP3", "SNAP4", "SNAP5"}));
  EXPECT_EQ(deleted(), (std::vector<std::string>{d() + ",SNAP1", d() + ",SNAP2"}));
  EXPECT_EQ(volumeMaps().size(), 4u);
  EXPECT_EQ(versionsOf(u"D:").back().status, u"Active");
}

// A user deletes versions by their ids: the active one's going makes the
// newest left the one a restore finds; an unknown id is not found; a
// snapshot the plug-in cannot delete keeps its version.
TEST_F(LocalSnapVersions, AUsersDeleteOfTheActiveVersionLeavesTheNewestLeftToRestore) {
  backup(u"SNAP1");
  backup(u"SNAP2");
  backup(u"SNAP3");
  std::vector<lpmLocalBackup> all = versionsOf(u"D:");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(deleteVersion(all[2].id), RC_OK);
  EXPECT_EQ(deleted(), std::vector<std::string>{d() + ",SNAP3"});
  EXPECT_EQ(versions(), (std::vector<std::string>{"SNAP1", "SNAP2"}));
  EXPECT_EQ(versionsOf(u"D:").back().status, u"Active");
  std::unique_ptr<CLocalPolicyManager> lpm(CreateLocalPolicyManager(sess));
  ASSERT_NE(lpm, nullptr);
  fileSpec* spec = fmNewFileSpec(u"D:", u"", u"\\*");
  uint32_t useVss = 0;
  uint8_t provider = 0;
  qlnSnapVolumeList_t* list = lpm->lpmGetSnapVolListForRestore(sess, spec, {}, &useVss, &provider);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(host::toUtf8(list->snapshotName != nullptr ? list->snapshotName : u""), "SNAP2");
  EXPECT_EQ(list->next, nullptr);
  FreeSnapList(list, 1);
  fmDeleteFileSpec(spec);

  EXPECT_EQ(deleteVersion(all[2].id), RC_NOT_FOUND);
  EXPECT_EQ(deleteVersion(u"FSSNAPDC_999"), RC_NOT_FOUND);
  script_("qlnStartSnapshot", "32");
  EXPECT_EQ(deleteVersion(all[0].id), RC_SNAPSHOT_FAILED);
  EXPECT_EQ(versions(), (std::vector<std::string>{"SNAP1", "SNAP2"}));
  EXPECT_EQ(volumeMaps().size(), 2u);
}

// The version a restore finds (the active one: the last registered) is
// never taken for the oldest, though the clock went back between the
// backups (as at the end of summer time): the oldest of the others goes.
TEST_F(LocalSnapVersions, AVersionMadeAfterTheClockWentBackIsNotTakenForTheOldest) {
  backup(u"SNAP1");
  backup(u"SNAP2");
  backup(u"SNAP3");
  clock_->setWallMicros(clock_->wallMicros() - 3600ll * 1'000'000);
  backup(u"SNAP4");
  EXPECT_EQ(deleted(), std::vector<std::string>{d() + ",SNAP1"});
  backup(u"SNAP5");
  EXPECT_EQ(deleted(), (std::vector<std::string>{d() + ",SNAP1", d() + ",SNAP2"})) << "not the newest, SNAP4";
  std::vector<std::string> left = versions();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"SNAP3", "SNAP4", "SNAP5"}));
  const std::vector<lpmLocalBackup> all = versionsOf(u"D:");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all.back().status, u"Active");
  EXPECT_EQ(all.back().snapshots, std::vector<std::u16string>{u"SNAP5"}) << "listed last";
  // A user's delete of the active version makes the newest left the one a
  // restore finds; then the version policy takes the oldest of the others.
  ASSERT_EQ(deleteVersion(all.back().id), RC_OK);
  const std::vector<lpmLocalBackup> two = versionsOf(u"D:");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two.back().status, u"Active");
}

// Two backups of one second share a snapshot id, and so a volume map: the
// older's going leaves the map the newer still uses.
TEST_F(LocalSnapVersions, AVolumeMapTwoVersionsShareStaysWithTheNewer) {
  backup(u"SNAP1");
  backup(u"SNAP2", true);
  const std::vector<std::string> shared = volumeMaps();
  ASSERT_EQ(shared.size(), 1u);
  backup(u"SNAP3");
  backup(u"SNAP4");
  EXPECT_EQ(versions(), (std::vector<std::string>{"SNAP2", "SNAP3", "SNAP4"}));
  const std::vector<std::string> maps = volumeMaps();
  EXPECT_NE(std::find(maps.begin(), maps.end(), shared[0]), maps.end());
  backup(u"SNAP5");
  const std::vector<std::string> later = volumeMaps();
  EXPECT_EQ(std::find(later.begin(), later.end(), shared[0]), later.end()) << "gone with the last";
}

}  // namespace

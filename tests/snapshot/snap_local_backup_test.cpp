// A local snapshot backup registered with the local policy manager, against
// the stand-in (the session the policy manager keeps its versions by) and
// the fake block layer: the volume map written for the volumes of a local
// snapshot type, laid out by hand, and the registration found in the local
// repository; the engine's step for a request whose versions stay local.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup_services.h"
#include "backup/backup_spec.h"
#include "backup/request_ctx.h"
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
#include "session/core/sess.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_policy_names.h"
#include "session/verbs/cu_psqry.h"
#include "snapshot/local_snapshot.h"
#include "snapshot/snap_backup.h"
#include "standin_server/standin_fixture.h"
#include "support/fake_block_layer.h"
#include "support/temp_dir.h"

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

  // An incremental of D: whose snapshot volume list holds these volumes.
  static backupSpec request(const std::vector<snapBackupVol>& volumes) {
    backupSpec r = baInitBackupSpec(fmNewFileSpec(u"D:", u"", u"\\*"), BA_REQ_INCREMENTAL);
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
  std::vector<std::string> registeredSnapshots() {
    std::vector<std::string> out;
    std::unique_ptr<CLocalPolicyManager> lpm(CreateLocalPolicyManager(sess));
    if (lpm == nullptr) return out;
    CLsmLunManager* m = lpm->repository();
    EXPECT_EQ(0, m->lsmLockLocalRepository(600));
    LsmContainerCopies all;
    EXPECT_EQ(0, m->lsmInquireDataContainers(nullptr, &all));
    for (const auto& dc : all) {
      const LsmText* id = nullptr;
      dc->getProperty(LM_SNAPSHOTVOL_ID, &id);
      out.push_back(id != nullptr ? host::toUtf8(*id) : "");
    }
    m->lsmUnlockLocalRepository();
    return out;
  }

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

}  // namespace

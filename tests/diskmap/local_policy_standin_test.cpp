// The local snapshot policy against the stand-in over TCP: a backup
// version is a group base of the file space holding a data-container
// leader (and a backup-state member); the policy manager registers new
// ones, recycles the oldest when the version limit is reached, and the
// reconcile deletes server versions whose containers are gone, frees
// containers no version names and marks versions whose copies completed.
// It deletes nothing on the strength of containers it cannot see: ones kept
// under another spelling of the server's address, or a rebuilt repository.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backup/txn/group_leader.h"
#include "common/string/str_funcs.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "diskmap/lpm_manager.h"
#include "diskmap/lsm_file_format.h"
#include "diskmap/lsm_manager.h"
#include "diskmap/sbrm_manager.h"
#include "diskmap/snap_version_info.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "host/file_system.h"
#include "host/host_root.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/opt_struct.h"
#include "options/policy_set.h"
#include "session/core/sess.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_policy_names.h"
#include "session/verbs/cu_psqry.h"
#include "snapshot/snap_vol_list.h"
#include "standin_server/standin_fixture.h"

namespace {

using qeltest::StandInTest;

constexpr char16_t kBaseHl[] = u"\\VSS_BACKUP";
constexpr char16_t kStateHl[] = u"\\BACKUP_STATE";

qsDate dateOf(int year, int day) {
  qsDate d{};
  d.year[0] = static_cast<uint8_t>(year >> 8);
  d.year[1] = static_cast<uint8_t>(year);
  d.mon = 3;
  d.day = static_cast<uint8_t>(day);
  d.hour = 10;
  d.min = 20;
  d.sec = 30;
  return d;
}

snapVersionInfo infoOf(int day, uint16_t status, uint8_t dest = snapinfo::kDestLocal) {
  snapVersionInfo i;
  i.backupDate = dateOf(2026, day);
  i.provider = 1;
  i.destType = dest;
  i.status = status;
  return i;
}

// One snapshot of volume C: as the backup's volume list names it.
qlnSnapVolumeList_t* snapshotList(const std::u16string& snapshotId) {
  auto* n = static_cast<qlnSnapVolumeList_t*>(MEM_CALLOC(1, sizeof(qlnSnapVolumeList_t)));
  n->srcVolName = StrDup(u"C:\\");
  n->tgtVolName = StrDup((u"\\\\?\\GLOBALROOT\\Device\\Shadow" + snapshotId).c_str());
  n->snapshotName = StrDup(snapshotId.c_str());
  n->snapType = 1;
  return n;
}

class LocalPolicyStandIn : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    psqSetSessionServices(sessPolicySetServices());
    cuRegisterInsertServices(cuPolicySetNameServices());
    active_ = this;
    ASSERT_EQ(0u, host::makeDirs(local_.path() + "/c", 0700));
    volumes_.setDrive(u'C', local_.path() + "/c");
    host::setVolumes(&volumes_);
    configure("node NODE1 secret\nbackdelete yes\nfunction 15 yes\nfunction 23 yes\nfunction 29 yes\n");
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
    machine_ = sbrmMachineName();
    fsName_ = machine_ + u"\\c$";
    fsID_ = addFileSpace(fsName_.c_str(), u'\\');
    ASSERT_NE(fsID_, 0u);
    startPolicy();
  }
  void TearDown() override {
    lpm_.reset();
    host::setVolumes(nullptr);
    cuResetInsertServices();
    psqSetSessionServices(nullptr);
    active_ = nullptr;
    StandInTest::TearDown();
  }
  // A policy manager (VSS, with the test's callbacks) on the repository
  // under C:\snapdata.
  void startPolicy() {
    lpm_ = std::make_unique<CLocalPolicyManager>();
    ASSERT_EQ(0, lpm_->lpmInitialize(LPM_POLICY_VERSION_BASED, LPM_METADATA_ON_SERVER, APP_VSS, u"C:\\snapdata",
                                     queryBackups, querySnapshots, deleteSnapshot));
  }
  fileSpec* spec(const std::u16string& fs, const char16_t* hl, const char16_t* ll, uint32_t fsID) {
    fileSpec* s = fmNewFileSpec(fs.c_str(), hl, ll);
    fmSetFsID(s, fsID);
    s->dirDelim = u'\\';
    s->groupFlag = utf8_ ? 1 : 0;
    return s;
  }
  // A whole local backup version of day `day` of March 2026: its group
  // base, its registered container (snapshot "SNAP<day>"), its backup-state
  // member. The group base's id.
  uint64_t backUp(int day, uint16_t status, const std::u16string& fs = u"", uint32_t fsID = 0) {
    const std::u16string name = fs.empty() ? fsName_ : fs;
    const uint32_t id = fsID != 0 ? fsID : fsID_;
    const snapVersionInfo info = infoOf(day, status);
    Attrib attribs[2];
    snapInfoToAttrib(info, &attribs[0]);
    attribs[1] = attribs[0];
    const std::u16string ll = u"\\" + host::toUtf16(std::to_string(day));
    fileSpec* base = spec(name, kBaseHl, ll.c_str(), id);
    uint64_t baseId = 0;
    EXPECT_EQ(0, baCreateGroupLeader(sess, base, &attribs[0], 0, 0, &baseId, OBJ_TYPE_GROUP_BASE));
    fmDeleteFileSpec(base);
    fileSpec* dc = spec(name, kBaseHl, u"\\dc", id);
    qlnSnapVolumeList_t* snaps = snapshotList(u"SNAP" + host::toUtf16(std::to_string(day)));
    const uint64_t parents[2] = {baseId, 0};
    uint64_t leaders[2] = {0, 0};
    EXPECT_EQ(0, lpm_->lpmRegisterBackup(sess, dc, LPM_DEST_LOCAL, attribs, parents, snaps, leaders));
    EXPECT_NE(leaders[0], 0u);
    FreeSnapList(snaps, 1);
    fmDeleteFileSpec(dc);
    fileSpec* state = spec(name, kStateHl, ll.c_str(), id);
    uint64_t stateId = 0;
    EXPECT_EQ(0, baCreateGroupLeader(sess, state, &attribs[0], static_cast<uint32_t>(baseId >> 32),
                                     static_cast<uint32_t>(baseId), &stateId, OBJ_TYPE_FILE));
    fmDeleteFileSpec(state);
    const uint64_t committed[2] = {baseId, 0};
    EXPECT_EQ(0, lpm_->lpmCommitBackupRegistration(sess, committed));
    return baseId;
  }
  // The repository's containers (any state).
  std::vector<std::u16string> containerIds() {
    std::vector<std::u16string> out;
    CLsmLunManager* m = lpm_->repository();
    EXPECT_EQ(0, m->lsmLockLocalRepository(600));
    LsmContainerCopies all;
    EXPECT_EQ(0, m->lsmInquireDataContainers(nullptr, &all));
    for (const auto& dc : all) out.push_back(dc->getId());
    m->lsmUnlockLocalRepository();
    return out;
  }
  // Destroys the container of snapshot `snapshot` as if it was lost.
  void loseContainerOf(const std::u16string& snapshot) {
    CLsmLunManager* m = lpm_->repository();
    ASSERT_EQ(0, m->lsmLockLocalRepository(600));
    LsmContainerCopies all;
    ASSERT_EQ(0, m->lsmInquireDataContainers(nullptr, &all));
    bool found = false;
    for (const auto& dc : all) {
      const LsmText* ids = nullptr;
      dc->getProperty(LM_SNAPSHOTVOL_ID, &ids);
      if (ids == nullptr || *ids != snapshot) continue;
      const LsmText id = dc->getId();
      ASSERT_EQ(0, m->lsmDestroyDataContainer(&id));
      found = true;
    }
    ASSERT_TRUE(found);
    ASSERT_EQ(0, m->lsmCommit());
    m->lsmUnlockLocalRepository();
  }
  // The group bases left on the server, by low-level name (the session is
  // closed and the server stopped first).
  std::vector<std::u16string> basesAfterStop() {
    lpm_.reset();
    sessClose(sess);
    stopServer();
    std::vector<std::u16string> out;
    for (const qelserver::VersionRecord& r : versionsAfterStop("NODE1"))
      if (r.objType == OBJ_TYPE_GROUP_BASE) out.push_back(r.ll);
    std::sort(out.begin(), out.end());
    return out;
  }
  static int queryBackups(Sess*, std::vector<fileSpec*>* specs) {
    for (const auto& [fs, id] : active_->backups_) {
      fileSpec* s = fmNewFileSpec(fs.c_str(), u"\\*", u"\\*");
      fmSetFsID(s, id);
      s->dirDelim = u'\\';
      s->groupFlag = active_->utf8_ ? 1 : 0;
      specs->push_back(s);
    }
    return 0;
  }
  static int querySnapshots(std::vector<lpmSnapshot>* snapshots) {
    for (const std::u16string& id : active_->snapshots_)
      snapshots->push_back({id, u"", u"C:\\", u"\\\\?\\GLOBALROOT\\Device\\Shadow" + id});
    return 0;
  }
  static int deleteSnapshot(const std::u16string& id) {
    active_->deleted_.push_back(id);
    return 0;
  }

  qeltest::TempDir local_;
  host::VolumeTable volumes_;
  std::unique_ptr<CLocalPolicyManager> lpm_;
  std::u16string machine_, fsName_;
  uint32_t fsID_ = 0;
  // What the callbacks answer: the file spaces with local backups, the
  // snapshots that exist; and the snapshots they were asked to delete.
  std::vector<std::pair<std::u16string, uint32_t>> backups_;
  std::vector<std::u16string> snapshots_, deleted_;
  bool utf8_ = false;  // the file spaces' names travel in UTF-8
  static inline LocalPolicyStandIn* active_ = nullptr;
};

// With as many local versions as the policy allows, the oldest is recycled:
// its group base goes from the server, its container from the repository
// and its snapshot to the delete callback; below the limit nothing goes.
TEST_F(LocalPolicyStandIn, FindSpaceRecyclesTheOldestVersionAtTheLimit) {
  backUp(12, snapinfo::kStatusCompleted);
  backUp(5, snapinfo::kStatusCompleted);  // the oldest, registered second
  backUp(20, snapinfo::kStatusCompleted);
  backups_ = {{fsName_, fsID_}};
  snapshots_ = {u"SNAP12", u"SNAP5", u"SNAP20"};
  fileSpec* s = spec(fsName_, kBaseHl, u"\\new", fsID_);
  ASSERT_EQ(0, lpm_->lpmFindSpace(sess, u"LOCAL", u"FULL", 4, s));
  EXPECT_TRUE(deleted_.empty());
  EXPECT_EQ(containerIds().size(), 3u);
  EXPECT_EQ(sess->reconcileDone, 1);
  ASSERT_EQ(0, lpm_->lpmFindSpace(sess, u"LOCAL", u"FULL", 3, s));
  fmDeleteFileSpec(s);
  EXPECT_EQ(deleted_, std::vector<std::u16string>{u"SNAP5"});
  EXPECT_EQ(containerIds().size(), 2u);
  EXPECT_EQ(basesAfterStop(), (std::vector<std::u16string>{u"12", u"20"}));
}

// An oldest version still in progress gives way to the one before it;
// when that is in progress too, nothing is recycled (message 2719, -1).
TEST_F(LocalPolicyStandIn, FindSpaceSkipsAnOldestVersionInProgress) {
  backUp(5, snapinfo::kStatusInProgress);
  backUp(12, snapinfo::kStatusCompleted);
  sess->reconcileDone = 1;  // the reconcile would find the copies complete
  fileSpec* s = spec(fsName_, kBaseHl, u"\\new", fsID_);
  ASSERT_EQ(0, lpm_->lpmFindSpace(sess, u"LOCAL", u"FULL", 2, s));
  EXPECT_EQ(containerIds().size(), 1u);
  backUp(20, snapinfo::kStatusInProgress);
  EXPECT_EQ(RC_LPM_FAILED, lpm_->lpmFindSpace(sess, u"LOCAL", u"FULL", 2, s));
  fmDeleteFileSpec(s);
  EXPECT_EQ(basesAfterStop(), (std::vector<std::u16string>{u"20", u"5"}));
}

// The reconcile: a version whose container is gone is deleted on the
// server (and its snapshot with it); a container of a version the server
// no longer has is freed; a version of another machine's file space the
// repository never knew is left alone.
TEST_F(LocalPolicyStandIn, ReconcileDeletesWhatTheOtherSideLost) {
  const std::u16string otherFs = u"OTHERHOST\\d$";
  const uint32_t otherID = addFileSpace(otherFs.c_str(), u'\\');
  backUp(5, snapinfo::kStatusCompleted);
  const uint64_t dangling = backUp(12, snapinfo::kStatusCompleted);
  backUp(20, snapinfo::kStatusCompleted);
  backUp(21, snapinfo::kStatusCompleted, otherFs, otherID);
  loseContainerOf(u"SNAP5");
  loseContainerOf(u"SNAP21");
  ASSERT_EQ(0, deleteServerObj(static_cast<uint32_t>(dangling >> 32), static_cast<uint32_t>(dangling), sess));
  backups_ = {{fsName_, fsID_}, {otherFs, otherID}};
  snapshots_ = {u"SNAP5", u"SNAP12", u"SNAP20", u"SNAP21"};
  ASSERT_EQ(0, lpm_->lpmPerformReconcile(sess));
  int inconsistent = 0, released = 0;
  lpm_->reconcileManager()->sbrmGetReconcileStats(&inconsistent, &released);
  EXPECT_EQ(inconsistent, 1);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(deleted_, std::vector<std::u16string>{u"SNAP12"});
  EXPECT_EQ(containerIds().size(), 1u);
  EXPECT_EQ(basesAfterStop(), (std::vector<std::u16string>{u"20", u"21"}));
}

// Options that spell the server's address otherwise than when the backups
// were made select none of the containers; the versions still have theirs
// in the repository, so nothing is deleted on either side.
TEST_F(LocalPolicyStandIn, ReconcileUnderAnotherAddressSpellingDeletesNothing) {
  backUp(5, snapinfo::kStatusCompleted);
  backUp(12, snapinfo::kStatusCompleted);
  const std::u16string spelled = u"LOCALHOST";
  std::copy(spelled.begin(), spelled.end() + 1, opt->v.tcpserveraddress);
  backups_ = {{fsName_, fsID_}};
  snapshots_ = {u"SNAP5", u"SNAP12"};
  ASSERT_EQ(0, lpm_->lpmPerformReconcile(sess));
  EXPECT_TRUE(deleted_.empty());
  EXPECT_EQ(containerIds().size(), 2u);
  EXPECT_EQ(basesAfterStop(), (std::vector<std::u16string>{u"12", u"5"}));
}

// A repository rebuilt from incomplete files may miss containers that
// exist: its reconcile deletes nothing, and the mark it leaves keeps the
// next manager's reconciles from deleting too.
TEST_F(LocalPolicyStandIn, ARebuiltRepositoryKeepsEverything) {
  backUp(5, snapinfo::kStatusCompleted);
  const uint64_t dangling = backUp(12, snapinfo::kStatusCompleted);
  loseContainerOf(u"SNAP5");
  ASSERT_EQ(0, deleteServerObj(static_cast<uint32_t>(dangling >> 32), static_cast<uint32_t>(dangling), sess));
  lpm_.reset();
  // Round 0 finds the state file lost; round 1 the repository whole again
  // (as it was before), with the mark round 0 left.
  const std::string repo = local_.path() + "/c/snapdata/LSM_REP_LOG_VOL_SNAP/";
  const std::string saved = local_.path() + "/saved";
  std::filesystem::copy(repo, saved);
  ASSERT_EQ(0u, host::fileSystem().remove(repo + lsmfmt::kStateFileName));
  host::fileSystem().remove(repo + lsmfmt::kStateFileName + std::string(".sav"));
  backups_ = {{fsName_, fsID_}};
  snapshots_ = {u"SNAP5", u"SNAP12"};
  for (int round = 0; round < 2; ++round) {
    if (round == 1)
      std::filesystem::copy(saved, repo, std::filesystem::copy_options::overwrite_existing);
    startPolicy();
    EXPECT_FALSE(round == 1 && lpm_->repository()->lsmWasReinitialised());
    ASSERT_EQ(0, lpm_->lpmPerformReconcile(sess)) << round;
    EXPECT_TRUE(deleted_.empty()) << round;
    struct stat st {};
    EXPECT_EQ(0u, host::fileSystem().lstat(repo + kLsmReinitialisedMark, &st)) << round;
    sess->reconcileDone = 0;
  }
  EXPECT_EQ(basesAfterStop(), (std::vector<std::u16string>{u"5"}));
}

// A local version in progress whose copies are complete (a software
// repository has nothing to wait for) is marked completed: its
// backup-state member's attributes are rewritten on the server.
TEST_F(LocalPolicyStandIn, ReconcileMarksFinishedCopiesCompleted) {
  backUp(5, snapinfo::kStatusInProgress);
  backUp(12, snapinfo::kStatusCompleted);
  backups_ = {{fsName_, fsID_}};
  snapshots_ = {u"SNAP5", u"SNAP12"};
  ASSERT_EQ(0, lpm_->lpmPerformReconcile(sess));
  lpm_.reset();
  sessClose(sess);
  stopServer();
  int states = 0;
  for (const qelserver::VersionRecord& r : versionsAfterStop("NODE1")) {
    if (r.hl != std::u16string(kStateHl) + u"\\") continue;
    ++states;
    snapVersionInfo info;
    ASSERT_EQ(0, snapInfoFromObjInfo(reinterpret_cast<const uint8_t*>(r.objInfo.data()), r.objInfo.size(), &info));
    EXPECT_EQ(info.status, snapinfo::kStatusCompleted) << host::toUtf8(r.ll);
    EXPECT_EQ(info.backupDate.day, r.ll == u"5" ? 5 : 12);
  }
  EXPECT_EQ(states, 2);
}

// A file space that keeps Unicode names, whose names the server answers
// in UTF-8: its versions and containers are read by their names, so a
// reconcile finds each and deletes nothing (read as multibyte text, every
// name came with the UTF-8 mark in it and no container was found).
TEST_F(LocalPolicyStandIn, ReconcileOfAFileSpaceWithUnicodeNamesKeepsEverything) {
  const std::u16string wideFs = machine_ + u"\\e$";
  ASSERT_EQ(0, cuFSAdd(sess, wideFs.c_str(), nullptr, nullptr, 0, u'\\', CU_FS_CODEPAGE_UTF8, 0, 0));
  ASSERT_EQ(0, cuFSQry(sess, nullptr, wideFs.c_str(), 0));
  cuFSQryEntry fs{}, more{};
  ASSERT_EQ(0, cuGetFSQryResp(sess, &fs));
  ASSERT_EQ(RC_FINISHED, cuGetFSQryResp(sess, &more));
  utf8_ = true;
  backUp(5, snapinfo::kStatusCompleted, wideFs, fs.fsID);
  backUp(12, snapinfo::kStatusCompleted, wideFs, fs.fsID);
  backups_ = {{wideFs, fs.fsID}};
  snapshots_ = {u"SNAP5", u"SNAP12"};
  ASSERT_EQ(0, lpm_->lpmPerformReconcile(sess));
  int inconsistent = 0, released = 0;
  lpm_->reconcileManager()->sbrmGetReconcileStats(&inconsistent, &released);
  EXPECT_EQ(inconsistent, 0);
  EXPECT_EQ(released, 0);
  EXPECT_TRUE(deleted_.empty());
  EXPECT_EQ(containerIds().size(), 2u);
  EXPECT_EQ(basesAfterStop(), (std::vector<std::u16string>{u"12", u"5"}));
}

}  // namespace

// The restore from a local snapshot backup, against the stand-in (for the
// session the policy manager matches its containers by), the scripted
// snapshot plug-in, the fake block layer and the fake volume service.
//
// A local backup of D: is registered with the policy manager (its snapshot
// is the directory behind S:) and its volume-map file written; then the
// live files change. Its restore either copies the snapshot's files back
// (any provider but a hardware one, or when asked) or reverts the volume
// through the plug-in with the volume held around the revert; of two
// consumers reaching the revert together, one reverts.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/util/client_util.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "diskmap/lpm_manager.h"
#include "diskmap/ps_restore_prep.h"
#include "fileio/names/file_spec.h"
#include "host/file_system.h"
#include "host/host_root.h"
#include "host/registry.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "host/volume_service.h"
#include "host/volumes.h"
#include "operation/objsets/obj_enum.h"
#include "options/policy_set.h"
#include "platform/pi_registry.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_controller.h"
#include "restore/kinds/local_copy_restore.h"
#include "restore/list/restore_spec.h"
#include "session/core/sess.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_policy_names.h"
#include "session/verbs/cu_psqry.h"
#include "snapshot/snap_provider.h"
#include "snapshot/snap_restore.h"
#include "snapshot/snap_vol_list.h"
#include "standin_server/standin_fixture.h"
#include "support/fake_block_layer.h"
#include "support/fake_volume_service.h"
#include "support/manual_clock.h"
#include "support/faulty_file_system.h"
#include "support/plugin_dir.h"
#include "support/thread_manager_env.h"

namespace {

using qeltest::StandInTest;

// What the restore object's status callback saw: message types and codes.
std::mutex gSeenMu;
std::vector<std::pair<int, int>> gSeen;
int recordNotify(int type, RestStatusInfo*, void*, int result, uint32_t, uint32_t, double, int) {
  std::lock_guard<std::mutex> g(gSeenMu);
  if (type != RS_MSG_PROGRESS && type != RS_MSG_TEXT) gSeen.emplace_back(type, result);
  return RS_ANSWER_GO_ON;
}
std::vector<std::pair<int, int>> seen() {
  std::lock_guard<std::mutex> g(gSeenMu);
  return gSeen;
}

// The VSS layer's answer: the snapshot plug-in reverts.
int usePlugin(uint8_t, int* use) {
  *use = 1;
  return 0;
}

class LocalSnapRestore : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    ASSERT_TRUE(threads_.ok());
    qsSetClientUtil(&util_);
    psqSetSessionServices(sessPolicySetServices());
    cuRegisterInsertServices(cuPolicySetNameServices());
    root_ = local_.path();
    for (const char* d : {"q", "d", "s", "r", "disks", "q/qelm.sys/fssnapshots"})
      ASSERT_EQ(0u, host::makeDirs(root_ + "/" + d, 0700));
    // Q: holds what the system drive would (C: stays the root, where the
    // client's directory is found).
    volumes_.setDrive(u'C', "/");
    for (char16_t d : std::u16string(u"QDSR"))
      volumes_.setDrive(d, root_ + "/" + static_cast<char>(d - u'A' + 'a'));
    host::setVolumes(&volumes_);
    // D: spans disks 0 and 1, its snapshot S: disks 2 and 3.
    fake_ = std::make_unique<qeltest::FakeBlockLayer>(
        local_.path() + "/disks",
        "disk 0 size=16M style=mbr sig=10101010 product=HOLM serial=S0\n"
        "disk 1 size=16M style=mbr sig=11111111 product=HOLM serial=S1\n"
        "disk 2 size=16M style=mbr sig=12121212 product=HOLM serial=T2\n"
        "disk 3 size=16M style=mbr sig=13131313 product=HOLM serial=T3\n"
        "volume /dev/dm-0 mount=" + root_ + "/d layout=linear fs=ext4 uuid=d0 cluster=4K extents=0:1M:4M,1:1M:4M\n"
        "volume /dev/dm-1 mount=" + root_ + "/s layout=linear fs=ext4 uuid=s0 cluster=4K extents=2:1M:4M,3:1M:4M\n");
    host::setBlockLayer(fake_.get());
    vs_.addVolume("/dev/dm-0", root_ + "/d");
    vs_.addVolume("/dev/dm-1", root_ + "/s");
    host::setVolumeService(&vs_);
    configure("node NODE1 secret\n");
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
    lpm_ = std::make_unique<CLocalPolicyManager>();
    ASSERT_EQ(0, lpm_->lpmInitialize(LPM_POLICY_VERSION_BASED, LPM_METADATA_ON_SERVER, APP_FSSNAP, u"Q:\\snapdata",
                                     nullptr, nullptr, nullptr));
    restObj_ = rsNewRestObj(sess, 0, recordNotify, nullptr);
    ASSERT_NE(restObj_, nullptr);
    restObj_->controller = &controller_;
    restObj_->globalData = &global_;
    global_.replaceFile = RS_REPLACE_YES;
    global_.openKind = rsOpenKindFor(RS_REPLACE_YES);
    std::lock_guard<std::mutex> g(gSeenMu);
    gSeen.clear();
  }
  void TearDown() override {
    for (RestoreSpec* s : specs_) rsFreeSpecExtras(s);
    rsFreeRestObj(restObj_);
    lpm_.reset();
    snapRegisterRestoreVssServices(nullptr);
    host::setVolumeService(nullptr);
    host::setBlockLayer(nullptr);
    host::setVolumes(nullptr);
    cuResetInsertServices();
    psqSetSessionServices(nullptr);
    qsSetClientUtil(nullptr);
    StandInTest::TearDown();
  }

  void put(const std::string& rel, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(root_ + "/" + rel).parent_path());
    local_.write(rel, bytes);
  }
  std::string get(const std::string& rel) { return local_.read(rel); }

  // The local snapshot backup of D: by provider `provider`: the snapshot
  // (the files as they are now, under S:) registered with the policy
  // manager and its volume map written; then the live files change.
  void backUpLocally(uint8_t provider) {
    put("d/data/a.txt", "alpha");
    put("d/data/sub/b.txt", "bravo");
    put("s/data/a.txt", "alpha");
    put("s/data/sub/b.txt", "bravo");
    auto* n = static_cast<qlnSnapVolumeList_t*>(MEM_CALLOC(1, sizeof(qlnSnapVolumeList_t)));
    n->srcVolName = StrDup(u"D:");
    n->tgtVolName = StrDup(u"S:");
    n->snapshotName = StrDup(u"QLN1");
    n->snapType = provider;
    fileSpec* dc = fmNewFileSpec(u"D:", u"\\", u"\\dc");
    uint64_t leaders[2] = {};
    ASSERT_EQ(0, lpm_->lpmRegisterBackup(sess, dc, LPM_DEST_LOCAL, nullptr, nullptr, n, leaders));
    fmDeleteFileSpec(dc);
    ASSERT_EQ(0, createVolMap(n, kVolMap, 0, 0, nullptr));
    FreeSnapList(n, 1);
    put("d/data/a.txt", "changed after the snapshot");
    std::filesystem::remove(root_ + "/d/data/sub/b.txt");
    put("d/data/c.txt", "new after the snapshot");
  }

  // A restore request of D:\data\* with its subdirectories from the local
  // backup (in place without dest).
  RestoreSpec* request(const char16_t* destFs = nullptr, const char16_t* destHl = nullptr) {
    RestoreSpec* s = new_RestoreSpec(-1);
    fileSpec* src = fmNewFileSpec(u"D:", u"\\data", u"\\*");
    fileSpec* dst = destFs != nullptr ? fmNewFileSpec(destFs, destHl, u"\\*") : nullptr;
    EXPECT_EQ(0, rsInitSpec(s, sess, src, dst, RS_FUNC_RESTORE, 1));
    fmDeleteFileSpec(src);
    if (dst != nullptr) fmDeleteFileSpec(dst);
    s->subDirs = 1;
    s->snapKind = 1;
    s->lpm = lpm_.get();
    s->msgName = const_cast<qsChar*>(u"D:\\data\\*");
    s->volMapFile = const_cast<qsChar*>(kVolMap);
    specs_.push_back(s);
    return s;
  }
  qsLinkedList* listOf(const std::vector<RestoreSpec*>& specs) {
    lists_.emplace_back(qsListCreate(nullptr, 0), [](qsLinkedList* l) { qsListDestroy(l); });
    for (RestoreSpec* s : specs) lists_.back()->addLast(lists_.back().get(), s);
    return lists_.back().get();
  }

  static constexpr const char16_t* kVolMap = u"Q:\\qelm.sys\\fssnapshots\\volMap_QLN1";
  qeltest::ThreadManagerEnv threads_;
  ClientUtil util_;
  qeltest::TempDir local_;
  std::string root_;
  host::VolumeTable volumes_;
  std::unique_ptr<qeltest::FakeBlockLayer> fake_;
  qeltest::FakeVolumeService vs_;
  std::unique_ptr<CLocalPolicyManager> lpm_;
  DccRestoreController controller_;
  DccRestoreGlobalData global_;
  RestObj* restObj_ = nullptr;
  std::vector<RestoreSpec*> specs_;
  std::vector<std::unique_ptr<qsLinkedList, void (*)(qsLinkedList*)>> lists_;
};

TEST_F(LocalSnapRestore, TheBackupsVolumeMapNamesItsVolumePairAndLuns) {
  backUpLocally(2);
  // D: on S0, S1 and S: on T2, T3: each side's serials in the reverse order
  // of its disks.
  EXPECT_EQ(get("q/qelm.sys/fssnapshots/volMap_QLN1"),
            "#===  Volume mapping for Windows system  ===#\n"
            "VOLUME_INFO_BEGIN: D:\n"
            "vol_source_target_pair: D:;S:\n"
            "lun_source_target_pair: S1;T3 S0;T2 \n"
            "VOLUME_INFO_END: D:\n");
}

TEST_F(LocalSnapRestore, AnyOtherProviderCopiesTheSnapshotsFilesBack) {
  backUpLocally(2);
  RestoreSpec* spec = request();
  ASSERT_EQ(0, rpPreprocessLocalRest(restObj_, spec));
  EXPECT_EQ(spec->bLocalFileCopy, 1u);
  EXPECT_EQ(controller_.volumeListCount(), 1);
  EXPECT_EQ(controller_.snapRestoreState().load(), 0) << "no plug-in is loaded for a file copy";
  int restored = -1;
  EXPECT_EQ(0, rpProcessLocalSnapRequests(restObj_, listOf({spec}), &restored));
  EXPECT_EQ(restored, 0);
  EXPECT_EQ(get("d/data/a.txt"), "alpha");
  EXPECT_EQ(get("d/data/sub/b.txt"), "bravo");
  EXPECT_EQ(get("d/data/c.txt"), "new after the snapshot") << "what the snapshot lacks is left alone";
  EXPECT_EQ(seen(), (std::vector<std::pair<int, int>>{{RS_MSG_RESTORED, 0}, {RS_MSG_RESTORED, 0}}));
  EXPECT_TRUE(vs_.log().empty()) << "a file copy leaves the volumes alone";
}

TEST_F(LocalSnapRestore, CopiesGoToTheDestinationAndNeverLeaveIt) {
  backUpLocally(2);
  RestoreSpec* spec = request(u"R:", u"\\out");
  ASSERT_EQ(0, rpPreprocessLocalRest(restObj_, spec));
  // One more object set, as another layer could give it: its destination
  // climbs out of R:\out.
  objEnumSet* set = objEnumNewSet(u"crafted");
  set->altVolScan = 1;
  set->bestVolMatch = 1;
  set->objList->addLast(set->objList,
                        objEnumNewObjEntry(0, 0, u"D:\\data", u"a.txt", u"R:\\out\\..\\..\\escaped.txt"));
  spec->restFileLists->addLast(spec->restFileLists, set);
  EXPECT_EQ(RC_INVALID_PARM, rpDoFileCopy(restObj_, spec));
  EXPECT_EQ(get("r/out/a.txt"), "alpha");
  EXPECT_EQ(get("r/out/sub/b.txt"), "bravo");
  EXPECT_FALSE(std::filesystem::exists(root_ + "/escaped.txt"));
  EXPECT_FALSE(std::filesystem::exists(local_.path() + "/../escaped.txt"));
  EXPECT_EQ(get("d/data/a.txt"), "changed after the snapshot") << "the live file is not the destination";
  EXPECT_EQ(seen().back(), (std::pair<int, int>{RS_MSG_FAILED, RC_INVALID_PARM}));
  EXPECT_EQ(spec->restFileLists, nullptr);
}

TEST_F(LocalSnapRestore, AFailedCopyLeavesTheReplacedFileAsItWas) {
  backUpLocally(2);
  RestoreSpec* spec = request();
  ASSERT_EQ(0, rpPreprocessLocalRest(restObj_, spec));
  {
    qeltest::FaultyFileSystem faulty;
    faulty.failFrom(qeltest::FsOp::kWrite, 1, host::kErrDiskFull, ".qelrst");
    EXPECT_NE(0, rpDoFileCopy(restObj_, spec));
  }
  EXPECT_EQ(get("d/data/a.txt"), "changed after the snapshot");
  EXPECT_FALSE(std::filesystem::exists(root_ + "/d/data/sub/b.txt"));
  for (const auto& e : std::filesystem::recursive_directory_iterator(root_ + "/d"))
    EXPECT_EQ(e.path().filename().string().find(".qelrst"), std::string::npos) << e.path();
  // Each failure was reported and answered to go on.
  for (const auto& [type, rc] : seen()) EXPECT_EQ(type, RS_MSG_FAILED);
  EXPECT_EQ(seen().size(), 2u);
}

// A copy that cannot be finished once its data is in (its times cannot be
// set: an error of the disk, a fault of its writing) leaves the replaced
// file as it was, and each file is reported failed once with the code.
TEST_F(LocalSnapRestore, ACopyThatCannotBeFinishedIsReportedOnce) {
  backUpLocally(2);
  constexpr uint32_t kWriteFault = 29;  // the disk's: the file layer's code for it is 165
  const struct {
    const char* what;
    uint32_t err;
    int rc;
  } cases[] = {
      {"an error of the disk", host::kErrIoDevice, 164},
      {"a fault of its writing", kWriteFault, RC_WRITE_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> g(gSeenMu);
      gSeen.clear();
    }
    RestoreSpec* spec = request();
    ASSERT_EQ(0, rpPreprocessLocalRest(restObj_, spec));
    {
      qeltest::FaultyFileSystem faulty;
      faulty.failFrom(qeltest::FsOp::kChange, 1, c.err, ".qelrst");
      EXPECT_EQ(c.rc, rpDoFileCopy(restObj_, spec));
    }
    EXPECT_EQ(get("d/data/a.txt"), "changed after the snapshot");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/d/data/sub/b.txt"));
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_ + "/d"))
      EXPECT_EQ(e.path().filename().string().find(".qelrst"), std::string::npos) << e.path();
    EXPECT_EQ(seen(), (std::vector<std::pair<int, int>>{{RS_MSG_FAILED, c.rc}, {RS_MSG_FAILED, c.rc}}));
  }
}

TEST_F(LocalSnapRestore, AnyFileCopyRequestMakesEveryRequestCopy) {
  backUpLocally(2);
  RestoreSpec* first = request();
  RestoreSpec* second = request(u"R:", u"\\out");
  for (RestoreSpec* s : {first, second}) ASSERT_EQ(0, rpPreprocessLocalRest(restObj_, s));
  second->bLocalFileCopy = 0;  // as if it could be reverted
  EXPECT_EQ(0, rpProcessLocalSnapRequests(restObj_, listOf({first, second}), nullptr));
  EXPECT_EQ(second->bLocalFileCopy, 1u);
  EXPECT_EQ(get("r/out/a.txt"), "alpha");
  EXPECT_EQ(get("d/data/a.txt"), "alpha");
}

// The hardware provider (Holmark, 10) with the scripted plug-in standing
// for the storage system's snapshot provider.
class LocalSnapRevert : public LocalSnapRestore {
 protected:
  void SetUp() override {
    setenv("QEL_FAKESNAP_PROVIDER", "4", 1);
    LocalSnapRestore::SetUp();
    host::setRegistry(&reg_);
    ASSERT_EQ(0u, reg_.createKey(host::RegHive::LocalMachine, kOmbrantProviderKey));
    ASSERT_EQ(0u, host::regSetString(host::RegHive::LocalMachine, kOmbrantProviderKey, u"cimomHost", u"cim.example"));
    ASSERT_EQ(0u, host::regSetDword(host::RegHive::LocalMachine, kOmbrantProviderKey, u"cimomPort", 5989));
    ASSERT_EQ(0u, host::regSetString(host::RegHive::LocalMachine, kOmbrantProviderKey, u"username", u"admin"));
    // The plug-ins are looked for where the client's settings, read now,
    // say: in the directory named since the fixture was made.
    pluginUtil_ = std::make_unique<ClientUtil>();
    qsSetClientUtil(pluginUtil_.get());
    PiTerminateAll();
    PiLoadPlugins();
    ASSERT_NE(PiGetRegistry(), nullptr);
    ASSERT_NE(PiGetRegistry()->entries, nullptr);
    void* m = PiGetRegistry()->entries->module;
    calls_ = reinterpret_cast<const char* (*)()>(dlsym(m, "fakeSnapCalls"));
    reset_ = reinterpret_cast<void (*)()>(dlsym(m, "fakeSnapReset"));
    ASSERT_NE(calls_, nullptr);
    reset_();
    snapRestoreVssServices v;
    v.vssCheckOziVssProvVersion = usePlugin;
    snapRegisterRestoreVssServices(&v);
    // The waits around the revert (3 s before the disks are configured,
    // the plug-in's callback thread) on a clock of the test's.
    clock_ = std::make_unique<qeltest::ManualClock>();
  }
  void TearDown() override {
    PiTerminateAll();
    LocalSnapRestore::TearDown();
    // The stand-in's threads read the clock until the server stops.
    clock_.reset();
    pluginUtil_.reset();
    host::setRegistry(nullptr);
    unsetenv("QEL_FAKESNAP_PROVIDER");
  }
  // Prepared as a consumer prepares each request, then the group's end:
  // state 2.
  RestoreSpec* preparedRequest() {
    RestoreSpec* spec = request();
    EXPECT_EQ(0, rpPreprocessLocalRest(restObj_, spec));
    uint8_t one = 1;
    EXPECT_TRUE(controller_.snapRestoreState().compare_exchange_strong(one, 2));
    return spec;
  }
  // The volume service's calls that change something.
  std::vector<std::string> volumeCalls() {
    std::vector<std::string> out;
    for (const std::string& l : vs_.log())
      if (l.rfind("find ", 0) != 0 && l.rfind("get ", 0) != 0) out.push_back(l);
    return out;
  }
  int count(const std::string& what) {
    const std::string calls = calls_();
    int n = 0;
    for (size_t at = calls.find(what); at != std::string::npos; at = calls.find(what, at + 1)) ++n;
    return n;
  }

  qeltest::PluginDir plugins_{{"pi_fakesnap"}};
  std::unique_ptr<ClientUtil> pluginUtil_;
  std::unique_ptr<qeltest::ManualClock> clock_;
  host::FileRegistry reg_{local_.path() + "/registry"};
  const char* (*calls_)() = nullptr;
  void (*reset_)() = nullptr;
};

TEST_F(LocalSnapRevert, TheVolumeIsRevertedThroughThePluginAndHeldAroundIt) {
  backUpLocally(10);
  RestoreSpec* spec = preparedRequest();
  ASSERT_EQ(spec->bLocalFileCopy, 0u) << "a hardware provider's volume is reverted";
  ASSERT_NE(controller_.snapshot(), nullptr);
  qlnSnapVolumeList_t* luns = controller_.snapVolList();
  ASSERT_NE(luns, nullptr);
  // The LUN pairs from the volume map, each source LUN with the target LUN
  // at its position.
  EXPECT_EQ(std::u16string(luns->srcVolName), u"S0");
  EXPECT_EQ(std::u16string(luns->tgtVolName), u"T2");
  ASSERT_NE(luns->next, nullptr);
  EXPECT_EQ(std::u16string(luns->next->srcVolName), u"S1");
  EXPECT_EQ(std::u16string(luns->next->tgtVolName), u"T3");

  int restored = -1;
  EXPECT_EQ(0, rpProcessLocalSnapRequests(restObj_, listOf({spec}), &restored));
  EXPECT_EQ(restored, 1);
  EXPECT_EQ(controller_.snapRestoreState().load(), 5);
  EXPECT_EQ(count("init(S0"), 1) << calls_();
  EXPECT_EQ(count("start("), 1) << calls_();
  // Held before, given back and remounted after.
  const std::vector<std::string> log = volumeCalls();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.front(), "hold /dev/dm-0 " + root_ + "/d");
  EXPECT_EQ(log[1], "release /dev/dm-0 " + root_ + "/d");
  EXPECT_EQ(log.back(), "mount /dev/dm-0 " + root_ + "/d ext4");
  // A second call after the end does nothing.
  int failed = -1;
  EXPECT_EQ(0, rpDoSnapRestore(restObj_, &failed, listOf({spec}), 0, 1));
  EXPECT_EQ(count("start("), 1);
}

TEST_F(LocalSnapRevert, TwoConsumersReachingTheRevertTogetherRevertOnce) {
  backUpLocally(10);
  RestoreSpec* spec = preparedRequest();
  RestObj* other = rsNewRestObj(sess, 0, recordNotify, nullptr);
  ASSERT_NE(other, nullptr);
  other->controller = &controller_;
  qsLinkedList* requests = listOf({spec});
  std::atomic<int> ready{0};
  int rcs[2] = {-1, -1}, failed[2] = {-1, -1};
  auto consumer = [&](int i, RestObj* obj) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    rcs[i] = rpDoSnapRestore(obj, &failed[i], requests, 0, 1);
  };
  std::thread a(consumer, 0, restObj_);
  std::thread b(consumer, 1, other);
  a.join();
  b.join();
  EXPECT_EQ(rcs[0], 0);
  EXPECT_EQ(rcs[1], 0);
  EXPECT_EQ(count("start("), 1) << calls_();
  int holds = 0;
  for (const std::string& l : vs_.log()) holds += l.rfind("hold ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(holds, 1);
  EXPECT_EQ(controller_.snapRestoreState().load(), 5);
  rsFreeRestObj(other);
}

TEST_F(LocalSnapRevert, AFailedRevertGivesTheVolumeBack) {
  backUpLocally(10);
  RestoreSpec* spec = preparedRequest();
  void* m = PiGetRegistry()->entries->module;
  auto script = reinterpret_cast<void (*)(const char*, const char*)>(dlsym(m, "fakeSnapScript"));
  ASSERT_NE(script, nullptr);
  script("qlnStartSnapshot", "32");
  int failed = -1;
  EXPECT_EQ(RC_SNAP_RESTORE_FAILED, rpDoSnapRestore(restObj_, &failed, listOf({spec}), 0, 1));
  EXPECT_EQ(controller_.snapRestoreState().load(), 3) << "the state stays where it stopped";
  const std::vector<std::string> log = volumeCalls();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "hold /dev/dm-0 " + root_ + "/d");
  EXPECT_EQ(log[1], "release /dev/dm-0 " + root_ + "/d");
}

TEST_F(LocalSnapRevert, WhatCannotBeRevertedIsCopied) {
  backUpLocally(10);
  // Each in a restore of its own: the request falls back to a file copy.
  auto fallsBack = [&](const char* what) {
    SCOPED_TRACE(what);
    PiTerminateAll();
    PiLoadPlugins();
    DccRestoreController fresh;
    restObj_->controller = &fresh;
    RestoreSpec* spec = request();
    EXPECT_EQ(0, rpPreprocessLocalRest(restObj_, spec));
    EXPECT_EQ(spec->bLocalFileCopy, 1u);
    EXPECT_NE(spec->restFileLists, nullptr);
    EXPECT_EQ(fresh.snapVolList(), nullptr);
    restObj_->controller = &controller_;
  };
  setenv("QEL_FAKESNAP_PROVIDER", "2", 1);
  fallsBack("no plug-in of the provider");
  setenv("QEL_FAKESNAP_PROVIDER", "4", 1);
  put("q/qelm.sys/fssnapshots/volMap_QLN1", "#===  Volume mapping for Windows system  ===#\n");
  fallsBack("the volume map does not name the pair");
  snapRegisterRestoreVssServices(nullptr);
  fallsBack("the VSS layer cannot say which provider reverts");
}

}  // namespace

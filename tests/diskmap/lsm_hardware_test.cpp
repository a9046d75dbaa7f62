// The repository's hardware mode over the image-file copy-services plug-in
// (tests/support/plugins/fake_hdw_plugin.cpp, whose LUNs are files and
// whose copies are file copies): containers defined by a container-
// definition file, a source's LUNs paired with a container's, the status
// of the copies asked, and the pairs a release keeps or drops.
#include <dlfcn.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/util/client_util.h"
#include "common/util/rc.h"
#include "diskmap/hdw_object.h"
#include "diskmap/lsm_manager.h"
#include "host/utf.h"
#include "platform/pi_registry.h"
#include "support/plugin_dir.h"
#include "support/temp_dir.h"

namespace {

const LsmText kPrefix = u"HWDC_";

std::string dashes(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " -";
  return s;
}

class LsmHardwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qsSetClientUtil(&util_);
    PiLoadPlugins();
    ASSERT_NE(PiGetRegistry(), nullptr);
    void* m = PiGetRegistry()->entries->module;
    next_ = reinterpret_cast<void (*)(int, int)>(dlsym(m, "fakeHdwNext"));
    auto reset = reinterpret_cast<void (*)()>(dlsym(m, "fakeHdwReset"));
    ASSERT_TRUE(next_ != nullptr && reset != nullptr);
    reset();
    int rc = -1;
    hdw_ = new_HdwObject(&rc, "", &util_, 0);
    ASSERT_NE(hdw_, nullptr);
    ASSERT_EQ(rc, 0);
  }
  void TearDown() override {
    delete_HdwObject(hdw_);
    PiTerminateAll();
    qsSetClientUtil(nullptr);
  }
  // A LUN: an image file of size bytes of fill.
  std::string lun(const char* name, size_t size, char fill) {
    const std::string path = dir_.file(name);
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
    return path;
  }
  LsmText repo() const { return host::toUtf16(dir_.file("LSM_REP_LOG_VOL_SNAP")); }
  std::string read(const char* name) const { return dir_.read(std::string("LSM_REP_LOG_VOL_SNAP/") + name); }
  void write(const char* name, const std::string& bytes) {
    dir_.write(std::string("LSM_REP_LOG_VOL_SNAP/") + name, bytes);
  }
  int copyAll(qlnSnapVolumeList_t* list) {
    hdwSetPointer(hdw_, HDW_OBJ_VOLUME_LIST, list);
    hdwSetActionType(hdw_, 2);
    int rc = hdwPerformAction(hdw_);
    hdwSetPointer(hdw_, HDW_OBJ_VOLUME_LIST, nullptr);
    return rc;
  }

  ClientUtil util_;
  qeltest::PluginDir plugins_{{"pi_fakehdw"}};
  qeltest::TempDir dir_;
  HdwObject* hdw_ = nullptr;
  void (*next_)(int, int) = nullptr;
};

TEST_F(LsmHardwareTest, ContainersDefinedPairedAndTheirCopiesAsked) {
  const std::string s1 = lun("s1", 4096, 'a'), s2 = lun("s2", 4096, 'b');
  const std::string t1 = lun("t1", 4096, 0), t2 = lun("t2", 4096, 0);
  const std::string t3 = lun("t3", 4096, 0), t4 = lun("t4", 2048, 0);
  dir_.write("defs", ">>> HWDC_1\nTARGET_VOLUME " + t1 + " P1\nTARGET_VOLUME " + t2 +
                         "\n<<< HWDC_1\n>>> HWDC_2\ntarget_volume " + t3 + "\nTARGET_VOLUME " + t4 +
                         "\n<<< HWDC_2\n");
  const LsmText defs = host::toUtf16(dir_.file("defs"));

  CLsmLunManager m;
  EXPECT_EQ(m.lsmCreate(repo(), nullptr, &defs, &kPrefix), RC_LSM_NO_HARDWARE_OBJECT);
  ASSERT_EQ(m.lsmCreate(repo(), hdw_, &defs, &kPrefix), 0);
  // One state record and one matching-list topic per defined container,
  // named by the topic less the prefix.
  EXPECT_EQ(read("TargetSetsState"),
            ">>> TARGET_SETS_STATE\r\n"
            "# \" each record describes the state of a target volumes set\"\r\n"
            "TARGET_SET: 1 - 0" + dashes(35) + "\r\n"
            "TARGET_SET: 2 - 0" + dashes(35) + "\r\n"
            "<<< TARGET_SETS_STATE\r\n");
  const std::string topic2 =
      ">>> 2\r\n# \" each record represent a target-source relationship\"\r\n<<< 2\r\n";
  EXPECT_EQ(read("MatchingList"),
            ">>> 1\r\n# \" each record represent a target-source relationship\"\r\n<<< 1\r\n" + topic2);

  // Container 1 once held t1 for s2.
  write("MatchingList", ">>> 1\r\nTARGET_VOLUME " + t1 + " " + s2 + " 4096_Bytes -\r\n<<< 1\r\n");
  ASSERT_EQ(m.lsmLockLocalRepository(600), 0);
  ASSERT_EQ(m.containers().size(), 2u);
  EXPECT_EQ(*m.containers().front()->getDcUnitSize(host::toUtf16(t1)), u"4096_Bytes");

  CLunGroup source;
  source.initialize(u"SOURCE", 2, kClassLunGroup);
  std::vector<CLun> luns{CLun(host::toUtf16(s1)), CLun(host::toUtf16(s2))};
  source.setLunList(&luns);
  std::unique_ptr<CDataContainer> found;
  ASSERT_EQ(m.lsmFindDataContainer(&source, nullptr, &found, 0), 0);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->getId(), u"1");
  // s2 keeps its previous target; s1 passes over t1, reserved for s2.
  qlnSnapVolumeList_t* p = found->getMatchingList();
  ASSERT_TRUE(p != nullptr && p->next != nullptr && p->next->next == nullptr);
  EXPECT_EQ(host::toUtf8(p->srcVolName), s1);
  EXPECT_EQ(host::toUtf8(p->tgtVolName), t2);
  EXPECT_EQ(host::toUtf8(p->next->srcVolName), s2);
  EXPECT_EQ(host::toUtf8(p->next->tgtVolName), t1);
  EXPECT_EQ(p->volSizeLow, 4096u);
  EXPECT_EQ(p->srcValue1, 4096u);
  EXPECT_EQ(*found->getDcUnitSize(host::toUtf16(t2)), u"4096_Bytes");
  EXPECT_EQ(*(*found->getLunList())[0].getPairLunID(), u"P1");

  ASSERT_EQ(m.lsmLockDataContainer(found.get()), 0);
  // Container 2's t4 is too small for either source: no free container
  // pairs now.
  std::unique_ptr<CDataContainer> none;
  EXPECT_EQ(m.lsmFindDataContainer(&source, nullptr, &none, 0), RC_LSM_NO_MATCH);
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(m.lsmCommit(), 0);
  EXPECT_EQ(read("TargetSetsState"),
            ">>> TARGET_SETS_STATE\r\n"
            "TARGET_SET: 1 - 2" + dashes(35) + "\r\n"
            "TARGET_SET: 2 - 0" + dashes(35) + "\r\n"
            "<<< TARGET_SETS_STATE\r\n");
  EXPECT_EQ(read("MatchingList"), ">>> 1\r\nTARGET_VOLUME " + t2 + " " + s1 + " 4096_Bytes -\r\nTARGET_VOLUME " +
                                      t1 + " " + s2 + " 4096_Bytes -\r\n<<< 1\r\n" + topic2);

  // The status of the copies: each listed pair asked in turn; a status of
  // 0 (the copy not complete) ends the walk.
  qlnSnapVolumeList_t* pairs = found->getMatchingList();
  int status = -1;
  EXPECT_EQ(m.lsmCheckSnapStatus(pairs, &status, 0, 0), 0);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(copyAll(pairs), 0);
  EXPECT_EQ(m.lsmCheckSnapStatus(pairs, &status, 0, 0), 0);
  EXPECT_EQ(status, 1);
  lun("s2", 4096, 'c');
  EXPECT_EQ(m.lsmCheckSnapStatus(pairs, &status, 0, 0), 0);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(copyAll(pairs), 0);
  next_(0, 6116);  // an accepted answer of the listing goes on
  EXPECT_EQ(m.lsmCheckSnapStatus(pairs, &status, 0, 0), 0);
  EXPECT_EQ(status, 1);
  next_(0, 6101);
  EXPECT_EQ(m.lsmCheckSnapStatus(pairs, &status, 0, 0), 6101);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(m.lsmCheckSnapStatus(nullptr, &status, 0, 0), RC_LSM_NOT_INITIALISED);

  // A release keeps the pairs when the last status asked was of an
  // incremental copy, and drops them otherwise.
  for (qlnSnapVolumeList_t* n = pairs; n != nullptr; n = n->next) n->flags = 1;
  EXPECT_EQ(m.lsmCheckSnapStatus(pairs, &status, 0, 1), 0);
  ASSERT_EQ(m.lsmReleaseDataContainer(found.get()), 0);
  EXPECT_EQ(m.containers().back()->getDcState(), LSM_DC_AVAILABLE);
  EXPECT_NE(m.containers().back()->getMatchingList(), nullptr);
  for (qlnSnapVolumeList_t* n = pairs; n != nullptr; n = n->next) n->flags = 0;
  EXPECT_EQ(m.lsmCheckSnapStatus(pairs, &status, 0, 0), 0);
  ASSERT_EQ(m.lsmReleaseDataContainer(found.get()), 0);
  EXPECT_EQ(m.containers().back()->getMatchingList(), nullptr);
  ASSERT_EQ(m.lsmCommit(), 0);
  ASSERT_EQ(m.lsmUnlockLocalRepository(), 0);

  // Another manager opens the hardware repository from its files.
  CLsmLunManager other;
  EXPECT_EQ(other.lsmInitialize(repo(), nullptr, &defs, &kPrefix), RC_LSM_NO_HARDWARE_OBJECT);
  ASSERT_EQ(other.lsmInitialize(repo(), hdw_, &defs, &kPrefix), 0);
  ASSERT_EQ(other.lsmLockLocalRepository(600), 0);
  ASSERT_EQ(other.containers().size(), 2u);
  EXPECT_EQ(other.containers().front()->getDcState(), LSM_DC_AVAILABLE);
  EXPECT_EQ(other.containers().front()->getMatchingList(), nullptr);
  ASSERT_EQ(other.containers().back()->getLunList()->size(), 2u);
  EXPECT_EQ(other.lsmUnlockLocalRepository(), 0);
}

}  // namespace

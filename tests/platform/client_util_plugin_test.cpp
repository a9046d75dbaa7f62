// The facade handed to plug-ins, seen from a stand-in plug-in.
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "common/util/client_util.h"
#include "platform/pi_registry.h"
#include "support/plugin_dir.h"

namespace {

// Walks the registry's linked list to the entry with this handle, so that a test can look up an
// export in the plug-in library itself. Gives null when no entry matches.
void* moduleOf(uint16_t handle) {
  for (PiEntry* e = PiGetRegistry()->entries; e; e = e->next)
    if (e->handle == handle) return e->module;
  return nullptr;
}

class ClientUtilPluginTest : public ::testing::Test {
 protected:
  void SetUp() override { qsSetClientUtil(&util_); }
  void TearDown() override {
    // Plug-ins end before the facade is withdrawn, so one that calls back while ending still finds
    // util_.
    PiTerminateAll();
    qsSetClientUtil(nullptr);
  }
  ClientUtil util_;
};

TEST_F(ClientUtilPluginTest, APluginCallsTheClientBackThroughTheFacadeSlots) {
  qeltest::PluginDir dir({"pi_snapa"});
  PiLoadPlugins();
  int rc = -1;
  PiObj* obj = util_.createPlugin(PI_TYPE_SNAPSHOT, &rc);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(rc, 0);
  // The report function is an export of the plug-in, not part of the facade, hence the direct
  // dlsym on its module.
  auto report = reinterpret_cast<const char* (*)()>(dlsym(moduleOf(1313), "piTestReport"));
  ASSERT_NE(report, nullptr);
  // In the order the plug-in called: slots 1+10, 3+20, 34, 21, 38, 46, 56,
  // 57, 59 and 67 (no repository is open, so no message text).
  EXPECT_EQ(std::string(report()),
            "version=1;second=null;copy=snapshot;cmp=0;len=8;icmp=1;upr=DISK;ul=31;"
            "alloc=ok;settings=0;msg=none");
  util_.deletePlugin(obj);
}

TEST_F(ClientUtilPluginTest, SubtypeLookupAmongSnapshotPlugins) {
  qeltest::PluginDir dir({"pi_image", "pi_snapa", "pi_snapb"});
  PiLoadPlugins();
  // pi_snapa: provider kind 1, code 3; pi_snapb: code 2.
  int rc = -1;
  PiObj* obj = util_.createPluginBySubtype(&rc, 2);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(rc, 0);
  // EXPECT_EQ takes its arguments by reference; the unary plus hands it a promoted copy instead of
  // the member.
  EXPECT_EQ(+obj->info.release, 2);
  util_.deletePlugin(obj);
  EXPECT_EQ(util_.createPluginBySubtype(&rc, 4), nullptr);
  // Snapshot plug-ins are loaded but none has code 4, so rc is set.
  EXPECT_EQ(rc, RC_NO_MATCHING_PLUGIN);
  EXPECT_EQ(util_.piIsTypeAvailable(PI_TYPE_IMAGE), 1);
}

TEST_F(ClientUtilPluginTest, SubtypeLookupWithoutSnapshotPluginsLeavesRcAlone) {
  qeltest::PluginDir dir({"pi_image"});
  PiLoadPlugins();
  int rc = -1;
  EXPECT_EQ(util_.createPluginBySubtype(&rc, 3), nullptr);
  // With no snapshot plug-in at all rc keeps its old value, so a caller must test the pointer and
  // not rely on rc alone.
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(util_.createPlugin(PI_TYPE_SNAPSHOT, &rc), nullptr);
}

}  // namespace

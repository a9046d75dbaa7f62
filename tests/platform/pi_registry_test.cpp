/*
 * Checks how plug-in libraries are discovered, registered under handles, looked up and turned into
 * objects. PluginDir sets up a directory with chosen test plug-ins, PiLoadPlugins fills one
 * process-wide registry from it, and the lookups read that registry. Handles count up from 1313 in
 * discovery order. new_PiObj initialises a plug-in when an object is first wanted, and
 * PiTerminateAll ends the initialised ones and drops the registry, so neither handles nor registry
 * pointers may be kept across it.
 */
#include "platform/pi_registry.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/util/client_util.h"
#include "host/utf.h"
#include "support/plugin_dir.h"
#include "support/temp_dir.h"

namespace {

using qeltest::PluginDir;

std::string nameOf(const piAppInfo& info) {
  return host::toUtf8(piWideField(PI_CFIELD(&info, name), PI_CHARS(piAppInfo, name)));
}
std::string buildOf(const piAppInfo& info) {
  return host::toUtf8(piWideField(PI_CFIELD(&info, build), PI_CHARS(piAppInfo, build)));
}

// The loaded copy of a plug-in, found by its handle in the registry.
void* moduleOf(uint16_t handle) {
  for (PiEntry* e = PiGetRegistry()->entries; e; e = e->next)
    if (e->handle == handle) return e->module;
  // An unknown handle gives null, which dlsym on Linux takes as a search through all global
  // symbols; entry therefore needs a registered handle.
  return nullptr;
}
template <typename F>
F entry(uint16_t handle, const char* name) {
  // Looking the symbol up in the registered module reaches the very copy the registry works with,
  // and so its static counters.
  return reinterpret_cast<F>(dlsym(moduleOf(handle), name));
}

class PiRegistryTest : public ::testing::Test {
 protected:
  // Also runs after a test that has already called PiTerminateAll, so that function has to accept
  // that no registry is left.
  void TearDown() override { PiTerminateAll(); }
};

TEST_F(PiRegistryTest, WithoutPluginsEveryLookupFailsAsAnInvalidRegistry) {
  qeltest::TempDir empty;
  setenv("QEL_DIR", empty.path().c_str(), 1);
  PiLoadPlugins();
  PiRegistry* reg = PiGetRegistry();
  ASSERT_NE(reg, nullptr);
  // A registry object exists even when nothing was found, but it lacks its magic number. That is
  // why new_PiObj below reports an invalid registry and not an unavailable plug-in.
  EXPECT_NE(reg->magic, PI_REGISTRY_MAGIC);
  uint16_t handles[4];
  for (uint8_t type : {0, 5, 8, 9, 13}) EXPECT_EQ(PiGetHandlesByType(reg, 0, type, handles), 0);
  int rc = 0;
  EXPECT_EQ(new_PiObj(reg, PI_FIRST_HANDLE, nullptr, nullptr, &rc), nullptr);
  EXPECT_EQ(rc, RC_PI_INVALID_REGISTRY);
  EXPECT_EQ(PiIsTypeAvailable(PI_TYPE_SNAPSHOT), 0);
  unsetenv("QEL_DIR");
}

TEST_F(PiRegistryTest, PluginsGetHandlesInDiscoveryOrderAndALibraryWithoutQueryIsSkipped) {
  PluginDir dir({"pi_0noquery", "pi_snapa", "pi_snapb", "pi_image"});
  PiLoadPlugins();
  PiRegistry* reg = PiGetRegistry();
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(reg->magic, PI_REGISTRY_MAGIC);
  EXPECT_EQ(reg->state, PI_STATE_READY);
  uint16_t handles[8] = {};
  // Four libraries are present but only three get handles. pi_0noquery comes first by name and
  // still uses up no number, so pi_image starts at 1313, ahead of the names listed before it
  // above.
  ASSERT_EQ(PiGetHandlesByType(reg, 0, 0, handles), 3);
  EXPECT_EQ(handles[0], 1313);
  EXPECT_EQ(handles[1], 1314);
  EXPECT_EQ(handles[2], 1315);
  piAppInfo info;
  ASSERT_EQ(PiGetAppInfo(reg, 1313, &info), 1);
  EXPECT_EQ(nameOf(info), "pi_image");
  ASSERT_EQ(PiGetAppInfo(reg, 1314, &info), 1);
  EXPECT_EQ(nameOf(info), "pi_snapa");
  EXPECT_EQ(host::toUtf8(piWideField(PI_CFIELD(&info, libraryPath), PI_CHARS(piAppInfo, libraryPath))),
            dir.clientDir() + "\\plugins\\pi_snapa.so");
  EXPECT_EQ(PiGetAppInfo(reg, 0, &info), 0);
  EXPECT_EQ(PiGetAppInfo(reg, 1316, &info), 0);
  // Function map: the image type's server bit; snapshot has none.
  uint8_t bits[32];
  int count = 0;
  PiGetFunctionMapBits(reg, bits, &count);
  EXPECT_EQ(count, 32);
  // The map is indexed by plug-in type, and 255 means no server bit. Snapshot reads 255 although
  // two such plug-ins are loaded, so the map cannot tell whether a type is available;
  // PiIsTypeAvailable does.
  EXPECT_EQ(bits[PI_TYPE_IMAGE], 10);
  EXPECT_EQ(bits[PI_TYPE_SNAPSHOT], 255);
  EXPECT_EQ(bits[PI_TYPE_NAS], 255);
  EXPECT_EQ(PiIsTypeAvailable(PI_TYPE_SNAPSHOT), 1);
  EXPECT_EQ(PiIsTypeAvailable(PI_TYPE_NAS), 0);
  EXPECT_EQ(psImageSnapshotAvailable(), 1);
}

TEST_F(PiRegistryTest, HandlesByTypeAndCapabilities) {
  PluginDir dir({"pi_snapa", "pi_snapb", "pi_image"});
  PiLoadPlugins();
  PiRegistry* reg = PiGetRegistry();
  // pi_image 1313 (type 5, caps 2), pi_snapa 1314 (9, caps 3), pi_snapb 1315 (9, caps 1).
  struct Case { uint32_t caps; uint8_t type; std::vector<uint16_t> want; } cases[] = {
      {0, 0, {1313, 1314, 1315}}, {0, 9, {1314, 1315}}, {1, 9, {1314, 1315}},
      {2, 0, {1313, 1314}}, {3, 9, {1314}}, {4, 0, {}}, {0, 8, {}},
  };
  for (const Case& c : cases) {
    uint16_t handles[8] = {};
    // The count also marks the end of the filled part of the array, so n = 0 compares as an empty
    // list.
    int n = PiGetHandlesByType(reg, c.caps, c.type, handles);
    EXPECT_EQ(std::vector<uint16_t>(handles, handles + n), c.want) << c.caps << "/" << int(c.type);
  }
}

TEST_F(PiRegistryTest, ModificationLevelAndBuildOnlyFromInterfaceFivePointThree) {
  PluginDir dir({"pi_snapa", "pi_snapb"});
  PiLoadPlugins();
  piAppInfo info;
  ASSERT_EQ(PiGetAppInfo(PiGetRegistry(), 1313, &info), 1);  // 5.3
  // The unary plus gives the macro a temporary value in place of a reference to the field, which a
  // packed structure would not allow, and lets a byte print as a number.
  EXPECT_EQ(+info.modLevel, 9);
  EXPECT_EQ(buildOf(info), "build-42");
  EXPECT_EQ(+info.version, 5);
  EXPECT_EQ(+info.release, 3);
  EXPECT_EQ(+info.level, 7);
  ASSERT_NE(+info.provider, nullptr);
  EXPECT_EQ(PiDescribeProvider(info.type, +info.provider),
            "<Provider:VSS> <Stack Position:Volume Manager> <SnapFuncMap:0x00000015>");
  ASSERT_EQ(PiGetAppInfo(PiGetRegistry(), 1314, &info), 1);  // 5.2
  // info still holds 9 and "build-42" from the lookup before, so the zero and the empty string
  // show that both fields are overwritten for the older interface.
  EXPECT_EQ(+info.modLevel, 0);
  EXPECT_EQ(buildOf(info), "");
}

TEST_F(PiRegistryTest, ObjectsInitialiseThePluginAndTerminationEndsIt) {
  PluginDir dir({"pi_snapa", "pi_crypt", "pi_failing"});
  PiLoadPlugins();
  PiRegistry* reg = PiGetRegistry();
  // pi_crypt 1313 (type 4), pi_failing 1314 (type 13, init -7), pi_snapa 1315.
  int rc = 0;
  // The encryption plug-in is registered and has a handle, yet no object can be made from it; the
  // unknown handle 1400 gets a different code.
  EXPECT_EQ(new_PiObj(reg, 1313, nullptr, nullptr, &rc), nullptr);
  EXPECT_EQ(rc, RC_PI_UNSUPPORTED_TYPE);
  EXPECT_EQ(new_PiObj(reg, 1400, nullptr, nullptr, &rc), nullptr);
  EXPECT_EQ(rc, RC_PLUGIN_UNAVAILABLE);
  EXPECT_EQ(new_PiObj(reg, 1314, nullptr, nullptr, &rc), nullptr);
  // The plug-in's own result is passed on unchanged.
  EXPECT_EQ(rc, -7);
  // The list runs in handle order, so the second entry is pi_failing. It must not be marked as
  // loaded, or termination would end a plug-in that never started.
  EXPECT_EQ(reg->entries->next->loaded, 0);

  // Fetched now because PiTerminateAll drops the registry that moduleOf searches. The pointer is
  // called again after that, which relies on the library staying mapped.
  auto terminated = entry<int (*)()>(1315, "piTestTerminated");
  ASSERT_NE(terminated, nullptr);
  PiObj* obj = new_PiObj(reg, 1315, nullptr, nullptr, &rc);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(nameOf(obj->info), "pi_snapa");
  EXPECT_NE(obj->functions[0], nullptr);  // piSnapshotInit
  EXPECT_NE(obj->functions[5], nullptr);  // qlnStartSnapshot
  EXPECT_EQ(obj->functions[2], nullptr);  // qlnInitializeSnapshot: not exported
  // Deleting the object leaves its plug-in initialised, as the 0 below shows; ending it is left to
  // PiTerminateAll.
  delete_PiObj(obj);
  delete_PiObj(nullptr);
  EXPECT_EQ(terminated(), 0);
  EXPECT_EQ(PiTerminateAll(), 0);
  EXPECT_EQ(terminated(), 1);  // only the initialised plug-in is ended
  EXPECT_EQ(PiGetRegistry(), nullptr);
}

TEST_F(PiRegistryTest, UntrustedDirectoriesAndFilesAreNotLoaded) {
  {
    PluginDir dir({"pi_snapa"});
    ::chmod(dir.pluginsPath().c_str(), 0777);  // writable by others
    PiLoadPlugins();
    uint16_t handles[4];
    EXPECT_EQ(PiGetHandlesByType(PiGetRegistry(), 0, 0, handles), 0);
    PiTerminateAll();
  }
  {
    PluginDir dir({"pi_snapa", "pi_snapb"});
    ::chmod((dir.pluginsPath() + "/pi_snapa.so").c_str(), 0775);  // group-writable
    PiLoadPlugins();
    uint16_t handles[4];
    // A loose mode on one file shuts out that file alone, whereas a loose mode on the directory,
    // as above, shuts out everything in it.
    ASSERT_EQ(PiGetHandlesByType(PiGetRegistry(), 0, 0, handles), 1);
    piAppInfo info;
    PiGetAppInfo(PiGetRegistry(), handles[0], &info);
    EXPECT_EQ(nameOf(info), "pi_snapb");
  }
}

TEST(PiRegistryPlain, PluginsUnderTheCurrentDirectoryAreNeverSearched) {
  PluginDir dir({"pi_snapa"});
  unsetenv("QEL_DIR");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
  // The current directory now has plug-ins right below it, so an empty search list shows that it
  // is not used as a fallback when QEL_DIR is unset.
  ASSERT_EQ(chdir(dir.clientDir().c_str()), 0);
  uint32_t status = 0;
  EXPECT_TRUE(psGetPluginDirs(&status).empty());
  PiLoadPlugins();
  uint16_t handles[4];
  EXPECT_EQ(PiGetHandlesByType(PiGetRegistry(), 0, 0, handles), 0);
  PiTerminateAll();
  // The current directory belongs to the whole process, so later tests would inherit it.
  ASSERT_EQ(chdir(old), 0);
}

TEST(PiRegistryPlain, NamesOfTypesAndProviders) {
  // The last column is the expected answer of PiIsSupportedType: encryption has a name but takes
  // no objects, and the gaps at 0 and 10 have neither.
  struct { uint8_t type; const char* name; bool objects; } types[] = {
      {4, "Encryption", false}, {5, "Image", true}, {8, "NAS", true}, {9, "SNAPSHOT", true},
      {11, "Talvo", true}, {12, "RLX", true}, {13, "HDW", true}, {14, "VARNIKBA", true},
      {0, "Invalid", false}, {10, "Invalid", false}, {15, "Invalid", false},
  };
  for (const auto& t : types) {
    EXPECT_EQ(PiGetTypeName(t.type), t.name);
    EXPECT_EQ(PiIsSupportedType(t.type), t.objects) << int(t.type);
  }
  EXPECT_EQ(PiGetSnapProviderName(1), "LVSA");
  EXPECT_EQ(PiGetSnapProviderName(12), "OZI Tamrel VSS HW Provider");
  EXPECT_EQ(PiGetSnapProviderName(13), "UNKNOWN:13");
  EXPECT_EQ(PiGetSnapProviderName(0), "UNKNOWN:0");
  piProviderBlock b{};
  b.stackPosition = 7;
  b.providerCode = 40;
  // Codes without a name appear as plain numbers, and a zero function map is written without the
  // 0x that a set one has.
  EXPECT_EQ(PiDescribeProvider(9, &b), "<Provider:UNKNOWN:40> <Stack Position:7> <SnapFuncMap:00000000>");
  EXPECT_EQ(PiDescribeProvider(5, &b), "NONE");
  EXPECT_EQ(PiDescribeProvider(9, nullptr), "NONE");
  EXPECT_EQ(psPluginMenuAvailable(), 0);
}

TEST(PiRegistryPlain, InitPluginWithoutAnInitialisationEntryAnswersZero) {
  // All slots are null, so there is nothing to call. A snapshot plug-in then counts as
  // initialised, while the encryption type is still refused.
  void* functions[kPiFunctionSlots] = {};
  EXPECT_EQ(PiInitPlugin(nullptr, nullptr, functions, PI_TYPE_SNAPSHOT), 0);
  EXPECT_EQ(PiInitPlugin(nullptr, nullptr, functions, PI_TYPE_ENCRYPTION), RC_PI_UNSUPPORTED_TYPE);
}

}  // namespace

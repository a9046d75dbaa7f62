#include "fileio/volume/fs_startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "common/util/sys_obj_available.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_state.h"
#include "fileio/volume/fs_type_cache.h"
#include "fileio/volume/sysstate_services.h"
#include "fileio/volume/w2k_functions.h"
#include "host/dynlib.h"
#include "host/system_facts.h"
#include "host/volumes.h"
#include "options/opt_fs_services.h"
#include "platform/os_version.h"
#include "support/fake_vss.h"
#include "support/temp_dir.h"

namespace {

bool bit(const FileSubsysState* st, int type) {
  return (st->sysObjAvailBits[type / 8] & (0x80 >> (type % 8))) != 0;
}

class FsStartupTest : public testing::Test {
 protected:
  void SetUp() override {
    mpInit();
    host::resetWindowsVersion();
    psResetOsVersion();
  }
  void TearDown() override {
    fioTermFsState();
    fioRegisterSysStateServices(nullptr);
    host::setVolumes(nullptr);
    host::setLibraryDirs({});
    host::resetWindowsVersion();
    psResetOsVersion();
    TF_HARDLINK.set = 0;
  }
};

TEST_F(FsStartupTest, SucceedsOnLinuxWithTheOptionalGroupsEmpty) {
  ASSERT_EQ(fioInitFsState(), 0);
  const FileSubsysState* st = fioGetFsState();
  EXPECT_EQ(st->bInitialised, 1);
  ASSERT_NE(st->entryPoints, nullptr);
  EXPECT_EQ(st->entryPoints->network.lib, nullptr);
  EXPECT_EQ(st->entryPoints->network.NetShareEnum, nullptr);
  EXPECT_EQ(st->entryPoints->security.lib, nullptr);
  EXPECT_EQ(st->entryPoints->vss.CreateVssBackupComponents, nullptr);
  EXPECT_EQ(st->hClusApi, nullptr);
  EXPECT_EQ(fioW2k.SetFileShortNameW, nullptr);
  EXPECT_NE(fioW2k.GetComputerNameEx, nullptr);
  // No cluster software: status 4604 and no cluster disk, no map built.
  EXPECT_EQ(fioGetClusterStatus(), FIO_CLUSTER_NOT_RUNNING);
  EXPECT_FALSE(fioIsClusterAvailable());
  for (qsChar d : {u'C', u'c', u'Z'}) EXPECT_FALSE(psIsClusterDisk(d));
  EXPECT_EQ(st->clusterDiskMap, nullptr);
  // The directory lookup library is the first failure kept (the support
  // library's functions are this platform's own).
  EXPECT_EQ(std::u16string(st->failedLibName), u"ad_dll.dll");
  EXPECT_EQ(st->failedLibRc, RC_LIB_NOT_LOADED);
  EXPECT_NE(st->tempDir[0], 0);
  EXPECT_EQ(st->systemDriveLetter, u'C');
  EXPECT_EQ(st->bootPathResult, RC_NOT_BUILT);
  ASSERT_NE(st->uncFsTypes, nullptr);
  EXPECT_EQ(st->uncFsTypes->slotCount, FIO_UNC_INITIAL_SLOTS);
  EXPECT_EQ(TF_HARDLINK.set, 1);  // version 6 switches hard-link handling on
}

// A library that is there is loaded and its entry points resolved, the
// missing ones left null; one that start-up only keeps makes its system
// object type available.
TEST_F(FsStartupTest, StandInLibrariesAreLoadedAndResolved) {
  // Tests run in the build directory unless it is named.
  const char* build = std::getenv("QEL_BUILD_DIR");
  host::setLibraryDirs({std::string(build != nullptr ? build : ".") + "/tests/standin_libs"});
  ASSERT_EQ(fioInitFsState(), 0);
  const FileSubsysState* st = fioGetFsState();
  const auto& net = st->entryPoints->network;
  ASSERT_NE(net.lib, nullptr);
  EXPECT_NE(net.NetShareEnum, nullptr);
  EXPECT_NE(net.NetShareGetInfo, nullptr);
  EXPECT_NE(net.NetUseEnum, nullptr);
  EXPECT_EQ(net.NetDfsAdd, nullptr);
  EXPECT_EQ(net.NetShareEnum95, nullptr);  // the other platforms' forms stay empty
  ASSERT_NE(st->hNtdsBcli, nullptr);
  EXPECT_TRUE(bit(st, 1));
  // Its live test belongs to the system-state layer: not usable without it.
  EXPECT_FALSE(fioSysObjTypeAvailable(1));
  // Termination releases them.
  fioTermFsState();
  EXPECT_EQ(st->hNtdsBcli, nullptr);
  EXPECT_EQ(st->entryPoints, nullptr);
}

// The VSS entry points are the host's stand-in when the host holds the
// service, and stay null when it does not.
TEST_F(FsStartupTest, VssEntryPointsComeFromTheHostsService) {
  {
    qeltest::TempDir dir;
    qeltest::FakeVss vss(dir.path());
    qeltest::ComThread com;
    ASSERT_EQ(fioInitFsState(), 0);
    const auto& v = fioGetFsState()->entryPoints->vss;
    ASSERT_NE(v.CreateVssBackupComponents, nullptr);
    EXPECT_NE(v.CreateVssExamineWriterMetadata, nullptr);
    EXPECT_NE(v.VssFreeSnapshotProperties, nullptr);
    auto create = reinterpret_cast<host::CreateVssBackupComponentsFn>(v.CreateVssBackupComponents);
    host::IVssBackupComponents* bc = nullptr;
    ASSERT_EQ(create(&bc), host::kS_OK);
    EXPECT_EQ(bc->InitializeForBackup(nullptr), host::kS_OK);
    bc->release();
    EXPECT_EQ(vss.service().callNames(),
              (std::vector<std::string>{"CreateVssBackupComponents", "InitializeForBackup"}));
    fioTermFsState();
  }
  ASSERT_EQ(fioInitFsState(), 0);
  EXPECT_EQ(fioGetFsState()->entryPoints->vss.CreateVssBackupComponents, nullptr);
  EXPECT_EQ(fioGetFsState()->entryPoints->vss.CreateVssExamineWriterMetadata, nullptr);
}

// Which system-object types a machine can back up, by the version it
// runs: only those that need no optional library.
TEST_F(FsStartupTest, AvailabilityBitsByVersion) {
  struct Case {
    uint16_t major, minor;
    uint8_t type;  // 1 workstation, 3 server
    std::vector<int> set;
  } cases[] = {
      {6, 1, 1, {13, 14, 17, 18}},
      {5, 2, 3, {13, 14, 17, 18}},
      {5, 1, 1, {0, 13, 14, 18}},
      {5, 0, 3, {0, 13, 14}},
  };
  for (const Case& c : cases) {
    host::WindowsVersion v;
    v.major = c.major;
    v.minor = c.minor;
    v.productType = c.type;
    host::setWindowsVersion(v);
    psResetOsVersion();
    ASSERT_EQ(fioInitFsState(), 0) << c.major << "." << c.minor;
    const FileSubsysState* st = fioGetFsState();
    for (int t = 0; t < FIO_SYSOBJ_TYPES; ++t) {
      bool want = std::find(c.set.begin(), c.set.end(), t) != c.set.end();
      EXPECT_EQ(bit(st, t), want) << c.major << "." << c.minor << " type " << t;
      EXPECT_EQ(fioSysObjTypeAvailable(t), want) << t;
    }
    // The foundation's test answers through the file layer's.
    EXPECT_TRUE(qsSysObjAvailable(13));
    EXPECT_FALSE(qsSysObjAvailable(1));
    fioTermFsState();
  }
  EXPECT_FALSE(qsSysObjAvailable(13));  // uninstalled at termination
}

TEST_F(FsStartupTest, MasksMapToTypes) {
  ASSERT_EQ(fioInitFsState(), 0);
  EXPECT_TRUE(fioSysObjMaskAvailable(1));
  EXPECT_TRUE(fioSysObjMaskAvailable(2));
  EXPECT_TRUE(fioSysObjMaskAvailable(0x20000));   // type 13
  EXPECT_TRUE(fioSysObjMaskAvailable(0x40000));   // type 14
  EXPECT_FALSE(fioSysObjMaskAvailable(512));      // directory database: no library
  EXPECT_FALSE(fioSysObjMaskAvailable(0x200000)); // COM: no library
  EXPECT_FALSE(fioSysObjMaskAvailable(4));        // no type
}

TEST_F(FsStartupTest, SecondCallLoadsNothingAgainButRefreshes) {
  ASSERT_EQ(fioInitFsState(), 0);
  FileSubsysState* st = fioGetFsState();
  fioUncFsTypes* table = st->uncFsTypes;
  st->systemDriveLetter = 0;
  ASSERT_EQ(psFileSubSystemInit(), 0);
  EXPECT_EQ(st->uncFsTypes, table);
  EXPECT_EQ(st->systemDriveLetter, u'C');

  // A second client initialisation releases the first one's tables.
  ASSERT_EQ(fioInitFsState(), 0);
  EXPECT_NE(st->uncFsTypes, nullptr);
}

TEST_F(FsStartupTest, AFailureIsKeptNotReloaded) {
  // A volume table that holds no temporary directory: start-up cannot
  // read it.
  host::VolumeTable none;
  none.clear();
  host::setVolumes(&none);
  int rc = fioInitFsState();
  EXPECT_NE(rc, 0);
  FileSubsysState* st = fioGetFsState();
  EXPECT_EQ(st->bInitialised, 0);
  EXPECT_EQ(st->uncFsTypes, nullptr);  // released, not left behind
  EXPECT_EQ(st->entryPoints, nullptr);
  // A refresh answers the failure and loads nothing.
  EXPECT_EQ(psFileSubSystemInit(), rc);
  EXPECT_EQ(st->uncFsTypes, nullptr);
  // Client initialisation tries again from scratch.
  host::setVolumes(nullptr);
  EXPECT_EQ(fioInitFsState(), 0);
  EXPECT_EQ(st->bInitialised, 1);
}

// A stand-in for the system-state layer with a cluster.
int gClusterType = 0;
int clusterType() { return gClusterType; }
int clusterName(int, qsChar* name) {
  const char16_t n[] = u"QELCLUSTER";
  for (size_t i = 0; i < sizeof n / sizeof *n; ++i) name[i] = n[i];
  return 0;
}
int diskMap(int, int32_t* map) {
  map['E' - 'A'] = 1;
  return 0;
}
int bootPath(qsChar* drive) {
  *drive = u'C';
  return 0;
}

TEST_F(FsStartupTest, ClusterFactsFromTheSystemStateLayer) {
  static const fioSysStateServices services{clusterType, nullptr, clusterName, diskMap, bootPath,
                                            nullptr,     nullptr, nullptr,     nullptr, nullptr,
                                            nullptr,     nullptr};
  fioRegisterSysStateServices(&services);
  // The Windows cluster service: its library is not here.
  gClusterType = 1;
  ASSERT_EQ(fioInitFsState(), 0);
  EXPECT_EQ(fioGetClusterStatus(), FIO_CLUSTER_LIB_NOT_FOUND);
  EXPECT_FALSE(fioIsClusterAvailable());
  fioTermFsState();

  // The other cluster software answers with its name.
  gClusterType = 2;
  ASSERT_EQ(fioInitFsState(), 0);
  EXPECT_EQ(fioGetClusterStatus(), 0);
  EXPECT_TRUE(fioIsClusterAvailable());
  EXPECT_EQ(fioGetClusterName(), u"QELCLUSTER");
  qsChar lower[FIO_CLUSTER_NAME_CHARS];
  fioCopyClusterName(lower);
  EXPECT_EQ(std::u16string(lower), u"qelcluster");
  EXPECT_EQ(fioGetFsState()->bootDriveLetter, u'C');
  EXPECT_EQ(fioGetFsState()->bootPathResult, 0);
  fioSetClusterNode(1);
  EXPECT_EQ(fioIsClusterNodeActive(), 1);
  // Option processing reaches the same facts through its service table,
  // as client start-up registers it.
  optRegisterFsServices(fioOptionServices());
  EXPECT_EQ(optFs().getClusterName(), u"QELCLUSTER");
  EXPECT_EQ(optFs().isClusterNodeActive(), 1);
  optFs().setClusterNode(0);
  EXPECT_EQ(fioIsClusterNodeActive(), 0);
  fioSetClusterNode(1);
  // The disk map is built on the first question.
  EXPECT_TRUE(psIsClusterDisk(u'E'));
  EXPECT_FALSE(psIsClusterDisk(u'C'));
  EXPECT_FALSE(psIsClusterDisk(u'e'));
  EXPECT_NE(fioGetFsState()->clusterDiskMap, nullptr);
  gClusterType = 0;
}

TEST_F(FsStartupTest, PrivilegesAndAccessors) {
  EXPECT_EQ(SetPrivilege(0, u"SeBackupPrivilege", nullptr), 1);
  EXPECT_EQ(SetPrivilege(1, u"SeNoSuchPrivilege", nullptr), 0);
  EXPECT_EQ(SetPrivilege(1, u"SeBackupPrivilege", nullptr),
            host::privilegeHeld(host::Privilege::kBackup) ? 1 : 0);
  fioSetCaseConflictCheck(1);
  EXPECT_EQ(fioIsCaseConflictCheck(), 1);
  ASSERT_EQ(fioInitFsState(), 0);
  EXPECT_EQ(fioIsCaseConflictCheck(), 0);  // cleared by initialisation
  TF_CASESENSITIVE.set = 1;
  EXPECT_EQ(fioFsIsCaseSensitive(), 1);
  TF_CASESENSITIVE.set = 0;
  EXPECT_EQ(fioFsIsCaseSensitive(), 0);
  EXPECT_EQ(psIsW2K3OrLater(), 1);
  EXPECT_EQ(psIsBeforeW2K3(), 0);
  EXPECT_EQ(psIsW2KOrXP(), 0);
}

class FsTypeCacheTest : public FsStartupTest {
 protected:
  fileSpec* Spec(const qsChar* fs, int unc = 0, qsChar drive = 0) {
    fileSpec* s = fmNewFileSpec(fs, u"\\", u"");
    fmSetParseFlag1(s, unc);
    fmSetDriveLetter(s, drive);
    specs_.push_back(s);
    return s;
  }
  void TearDown() override {
    for (fileSpec* s : specs_) fmDeleteFileSpec(s);
    FsStartupTest::TearDown();
  }
  std::vector<fileSpec*> specs_;
};

TEST_F(FsTypeCacheTest, DrivesAreQueriedOnce) {
  ASSERT_EQ(fioInitFsState(), 0);
  int16_t type = 0;
  uint32_t flags = 0;
  // A drive not yet known is queried; one the volume table does not map
  // answers the query's code (no file system there) and stays unknown.
  EXPECT_EQ(FioGetFsType(Spec(u"D:"), &type, &flags), 124);
  EXPECT_EQ(FioGetFsType(Spec(u"D:"), &type, &flags), 124);
  ASSERT_EQ(FioSetFsType(Spec(u"c:"), 27, 0x4F), 0);
  ASSERT_EQ(FioGetFsType(Spec(u"C:"), &type, &flags), 0);  // no query
  EXPECT_EQ(type, 27);
  EXPECT_EQ(flags, 0x4Fu);
  // A UNC name of a local drive uses its drive letter.
  ASSERT_EQ(FioGetFsType(Spec(u"\\\\host\\c$", 1, u'C'), &type, &flags), 0);
  EXPECT_EQ(type, 27);
  EXPECT_EQ(FioGetFsType(Spec(u"\\"), &type, &flags), RC_SYSTEM_ERROR);
  EXPECT_EQ(FioSetFsType(Spec(u"1:"), 27, 0), RC_SYSTEM_ERROR);
}

TEST_F(FsTypeCacheTest, SharesTakeFreeSlotsAndTheTableGrows) {
  ASSERT_EQ(fioInitFsState(), 0);
  const fioUncFsTypes* table = fioGetFsState()->uncFsTypes;
  for (int i = 0; i < 46; ++i) {
    std::u16string name = u"\\\\srv\\share" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    ASSERT_EQ(FioSetFsType(Spec(name.c_str(), 1), static_cast<int16_t>(-2), i), 0);
  }
  EXPECT_EQ(table->count, 46);
  EXPECT_EQ(table->slotCount, FIO_UNC_INITIAL_SLOTS + FIO_UNC_GROW_SLOTS);
  int16_t type = 0;
  uint32_t flags = 0;
  ASSERT_EQ(FioGetFsType(Spec(u"\\\\srv\\shareC", 1), &type, &flags), 0);
  EXPECT_EQ(flags, 2u);
  // Names compare by case: the other spelling is queried (and no such
  // share is mapped).
  EXPECT_EQ(FioGetFsType(Spec(u"\\\\SRV\\SHAREC", 1), &type, &flags), 124);
}

TEST_F(FsTypeCacheTest, ThreadsFillTheCacheTogether) {
  ASSERT_EQ(fioInitFsState(), 0);
  std::vector<std::vector<fileSpec*>> perThread(4);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 30; ++i) {
      std::u16string name = u"\\\\srv\\s" + std::u16string(1, static_cast<char16_t>(u'a' + t)) +
                            std::u16string(1, static_cast<char16_t>(u'A' + i));
      perThread[t].push_back(Spec(name.c_str(), 1));
    }
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (fileSpec* s : perThread[t]) {
        int16_t type;
        uint32_t flags;
        FioSetFsType(s, 27, static_cast<uint32_t>(t));
        EXPECT_EQ(FioGetFsType(s, &type, &flags), 0);
        EXPECT_EQ(flags, static_cast<uint32_t>(t));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(fioGetFsState()->uncFsTypes->count, 120);
}

}  // namespace

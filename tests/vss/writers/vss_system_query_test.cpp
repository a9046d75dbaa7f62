/*
 * Runs the system-writer queries against a fake VSS service and a drive made for the test. A query
 * of kind 1 or 2 fills a list with writer names; kind 3 lists the files to exclude and puts single
 * files into the exclude cache instead. Other tests add system file rows to a component and fill
 * the cache ahead of a backup. A direct query returns nothing until InitializeVss has been called
 * on the requestor. The Windows version and the test flags are global, so the fixture resets them
 * after each test.
 */
#include "vss/writers/vss_system_query.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/trace/test_flags.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/volume/fs_state.h"
#include "host/file_system.h"
#include "host/system_facts.h"
#include "host/volume_paths.h"
#include "operation/objsets/obj_enum.h"
#include "platform/os_version.h"
#include "vss/records/exclude_cache.h"
#include "vss/requestor/requestor_fixture.h"
#include "support/vss_writer_fixture.h"

namespace {

using qeltest::RequestorTest;

std::string sqU8(const std::u16string& s) { return host::toUtf8(s); }
// Writer names are listed as plain memory blocks, while file requests and volumes have free
// functions of their own. A list must be created with the callback that fits what will be put in
// it.
void sqFreeText(void* p) { MEM_FREE(p); }
void sqFreeEntry(void* p) { objEnumFreeObjEntry(static_cast<objEnumObjEntry*>(p)); }
void sqFreeVolume(void* p) { vssFreeSnapshotVolume(p); }

using Strings = std::vector<std::string>;

class VssSystemQueryTest : public RequestorTest {
 protected:
  void SetUp() override {
    RequestorTest::SetUp();
    // Empties the fake service's writer directory, so that the expected lists hold only the
    // writers a test adds itself.
    std::filesystem::remove_all(vss_.root() + "/writers");
    std::filesystem::create_directories(vss_.root() + "/writers");
    trClearTestFlags();
  }
  void TearDown() override {
    trClearTestFlags();
    if (list_ != nullptr) qsListDestroy(list_);
    // The host's version is restored first and the program's own record of it is reset after that,
    // the same order as in release().
    host::resetWindowsVersion();
    psResetOsVersion();
    RequestorTest::TearDown();
  }
  void addFixture() {
    std::u16string cVolume;
    ASSERT_EQ(host::volumeNameOf(u"C:\\", &cVolume), 0u);
    qeltest::addFixtureWriters(vss_, cVolume);
  }
  // In the cases below, product type 3 stands for a server and 1 for a workstation. Call this
  // before the requestor that should see the release is created.
  void release(uint16_t major, uint16_t minor, uint8_t productType, uint16_t servicePack) {
    host::WindowsVersion v;
    v.major = major;
    v.minor = minor;
    v.productType = productType;
    v.servicePackMajor = servicePack;
    host::setWindowsVersion(v);
    psResetOsVersion();
  }
  void file(const std::string& rel) {
    std::filesystem::create_directories(std::filesystem::path(onC(rel)).parent_path());
    ASSERT_EQ(host::replaceFileContents(onC(rel), "x"), 0u) << rel;
  }
  void dir(const std::string& rel) { std::filesystem::create_directories(onC(rel)); }
  // Destroys the previous list, so a pointer from an earlier call must not be used after the next
  // one. list_ keeps ownership and TearDown frees the last list.
  qsLinkedList* newList(qsListFreeFn fn) {
    if (list_ != nullptr) qsListDestroy(list_);
    list_ = qsListCreate(fn, 0);
    return list_;
  }
  // Reads each item as text, so it fits only a list filled by a query of kind 1 or 2; entries() is
  // the counterpart for kind 3.
  Strings names() {
    Strings out;
    for (qsListNode* n = list_->getNext(list_, nullptr); n != nullptr; n = list_->getNext(list_, n))
      out.push_back(sqU8(static_cast<const qsChar*>(list_->getData(list_, n))));
    return out;
  }
  Strings entries() {
    Strings out;
    for (qsListNode* n = list_->getNext(list_, nullptr); n != nullptr; n = list_->getNext(list_, n)) {
      const auto* e = static_cast<const objEnumObjEntry*>(list_->getData(list_, n));
      std::string s = sqU8(e->pathName) + "|" + sqU8(e->filePattern) + (e->recursive ? "|r" : "");
      if (e->altLocation != nullptr && e->altLocation[0] != 0) s += "|alt " + sqU8(e->altLocation);
      if (e->extra != nullptr && e->extra[0] != 0) s += "|x " + sqU8(e->extra);
      out.push_back(s);
    }
    return out;
  }
  // Also false when there is no cache at all, so a negative check alone does not show that a cache
  // was filled.
  bool cached(const std::u16string& key) {
    excludeCache* c = vssGetExcludeCache();
    return c != nullptr && c->excludeCacheLookup(key.c_str()) != 0;
  }

  qsLinkedList* list_ = nullptr;
};

TEST_F(VssSystemQueryTest, TheSystemWritersByKind) {
  addFixture();
  // Without a backup-components object: nothing, and no failure.
  EXPECT_EQ(req().VssQuerySystemWriters(1, newList(sqFreeText)), 0);
  EXPECT_EQ(list_->count(list_), 0);
  ASSERT_EQ(req().InitializeVss(VSS_REQ_QUERY_WRITERS, 1), 0);
  ASSERT_EQ(req().VssQuerySystemWriters(1, newList(sqFreeText)), 0);
  // Known writers appear under their short list names, while one without such a name, "QLNTest
  // Writer", keeps its own.
  EXPECT_EQ(names(), (Strings{"SYSFILES", "REGISTRY", "COMPDB", "SYSVOL", "QLNTest Writer"}));
  ASSERT_EQ(req().VssQuerySystemWriters(2, newList(sqFreeText)), 0);
  EXPECT_EQ(names(), (Strings{"WMI"}));
  // Each query gathers the metadata once and frees it.
  const auto c = calls();
  // The query made before InitializeVss gathered nothing, so the two counted calls belong to the
  // queries of kind 1 and kind 2. The calls were copied before the helper ran its own query.
  EXPECT_EQ(std::count(c.begin(), c.end(), "GatherWriterMetadata"), 2);
  EXPECT_EQ(std::count(c.begin(), c.end(), "FreeWriterMetadata"), 2);
  // Through the query helper, which makes its own requestor.
  ASSERT_EQ(psQuerySystemWriters(newList(sqFreeText), 2), 0);
  EXPECT_EQ(names(), (Strings{"WMI"}));
}

TEST_F(VssSystemQueryTest, AFailedGatheringFailsTheQuery) {
  addFixture();
  ASSERT_EQ(req().InitializeVss(VSS_REQ_QUERY_WRITERS, 1), 0);
  // Here the call itself fails. In the second half the call succeeds and the failure shows up only
  // in the status of the asynchronous operation; both must lead to the same return code.
  svc().failCall("GatherWriterMetadata", 1, host::kE_UNEXPECTED);
  EXPECT_EQ(req().VssQuerySystemWriters(1, newList(sqFreeText)), RC_VSS_WRITER_METADATA);
  // Drops the first scripted failure, so that the second query can get as far as the asynchronous
  // status.
  svc().clearScripts();
  svc().failAsync("GatherWriterMetadata", 1, host::VssAsyncFault::kInStatus, host::kE_UNEXPECTED);
  EXPECT_EQ(req().VssQuerySystemWriters(3, newList(sqFreeEntry)), RC_VSS_WRITER_METADATA);
  // After a failed gathering, not even the System Writer's own rows may be listed.
  EXPECT_EQ(list_->count(list_), 0);
  EXPECT_NE(traced().find("VssQuerySystemWriters: GatherWriterMetadata() returns hr=E_UNEXPECTED"),
            std::string::npos);
}

// The files to exclude: the writers' single files cached, their wildcarded
// ("*" and "?") and recursive ones listed, then the System Writer's own
// rows as they exist on disk, by release.
TEST_F(VssSystemQueryTest, TheFilesToExcludeWithTheSystemWritersRowsByRelease) {
  addFixture();
  // What exists on disk decides which rows take effect. NTDETECT.COM is left out on purpose here,
  // so it must not be cached for 5.2 although that release has a row for it.
  file("boot.ini");
  file("ntldr");
  file("Windows/System32/microsoft/protect/S-1-5-18/key");
  file("Windows/System32/INETSRV/metabase.bin");
  dir("programdata/Microsoft/Crypto/RSA/MachineKeys");
  // Three names with the ending from the machine key row: k1 matches as written, K2 matches
  // despite its different letter case, and the directory must be passed over because that row
  // takes files only.
  file("Windows/System32/k1.C7483456-A289-439d-8115-601632D005A0");
  file("Windows/System32/K2.c7483456-a289-439D-8115-601632d005a0");
  dir("Windows/System32/dir.C7483456-A289-439d-8115-601632D005A0");
  dir("Windows/System32/INETSRV/config");
  dir("Windows/assembly");
  const std::string win = sqU8(host::windowsDirectory());
  // E00.chk, priv1.edb and master.mdf have no wildcard and are not recursive, yet they are listed;
  // ntoskrnl.exe, equally plain, is cached.
  const Strings writers = {
      "C:\\Windows\\System32|*.dll",
      "C:\\Windows\\System32|ntdll?.dll",
      "C:\\Windows\\Fonts|*|r",
      win + "\\inf|*.inf",
      win + "\\system32\\drivers|*.sys",
      "C:\\Windows\\Registration|*.clb",
      "C:\\Windows\\System32\\wbem\\Repository|*|r",
      "C:\\Windows\\SYSVOL|*|r",
      "C:\\Exch\\SG1|E00*.log",
      "C:\\Exch\\SG1|E00.chk",
      "C:\\Exch\\SG1|priv1.edb",
      "C:\\Exch\\Replica|priv1.edb",
      "C:\\Sql\\Data|master.mdf",
  };
  // This row is expected under its UNC name, while the other directory rows use the drive letter.
  const std::string protect = sqU8(req().systemDirUnc) + "\\microsoft\\protect|*|r";
  // For 6.0 at service pack 0 the table has eight rows. Four existing directories are listed, the
  // key files and metabase.bin go to the cache, and the two Microsoft.Net rows drop out because
  // those directories were not created. For 5.2 only the protected data is a directory, so it is
  // the one row listed.
  const struct {
    const char* release;
    uint16_t major, minor;
    uint8_t type;
    uint16_t sp;
    Strings rows;  // listed after the writers' own files
    std::vector<std::u16string> cachedKeys, notCached;
  } cases[] = {
      {"5.2 server",
       5, 2, 3, 2,
       {protect},
       {u"C:\\BOOT.INI", u"C:\\NTLDR", u"C:\\WINDOWS\\SYSTEM32\\INETSRV\\METABASE.BIN"},
       {u"C:\\NTDETECT.COM", u"C:\\WINDOWS\\SYSTEM32\\K1.C7483456-A289-439D-8115-601632D005A0"}},
      {"6.0 workstation, service pack 0",
       6, 0, 1, 0,
       {"C:\\programdata\\Microsoft\\Crypto\\RSA\\MachineKeys|*|r", "C:\\Windows\\System32\\INETSRV\\config|*|r",
        "C:\\Windows\\assembly|*|r", protect},
       {u"C:\\WINDOWS\\SYSTEM32\\K1.C7483456-A289-439D-8115-601632D005A0",
        u"C:\\WINDOWS\\SYSTEM32\\K2.C7483456-A289-439D-8115-601632D005A0",
        u"C:\\WINDOWS\\SYSTEM32\\INETSRV\\METABASE.BIN"},
       {u"C:\\BOOT.INI", u"C:\\WINDOWS\\SYSTEM32\\DIR.C7483456-A289-439D-8115-601632D005A0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    // A fresh cache for each release.
    req_.reset();
    // The old requestor is gone by now, and the cache is deleted before the version changes.
    // Otherwise keys from the 5.2 round, such as C:\BOOT.INI, would still be found in the 6.0
    // round.
    vssDeleteExcludeCache();
    release(c.major, c.minor, c.type, c.sp);
    ASSERT_EQ(req().InitializeVss(VSS_REQ_QUERY_WRITERS, 3), 0);
    ASSERT_EQ(req().VssQuerySystemWriters(3, newList(sqFreeEntry)), 0);
    // The order is part of the check: the writers' own files first, then the rows for the release.
    Strings want = writers;
    want.insert(want.end(), c.rows.begin(), c.rows.end());
    EXPECT_EQ(entries(), want);
    // The writers' single files, whatever the release.
    for (const char16_t* key : {u"C:\\WINDOWS\\SYSTEM32\\NTOSKRNL.EXE", u"C:\\WINDOWS\\SYSTEM32\\PAGEFILE.SYS",
                                u"C:\\BOOT\\BCD", u"C:\\WINDOWS\\SYSTEM32\\CONFIG\\SAM"})
      EXPECT_TRUE(cached(key)) << sqU8(key);
    // A "?" name is a wildcard, never a key.
    EXPECT_FALSE(cached(u"C:\\WINDOWS\\SYSTEM32\\NTDLL?.DLL"));
    for (const auto& key : c.cachedKeys) EXPECT_TRUE(cached(key)) << sqU8(key);
    for (const auto& key : c.notCached) EXPECT_FALSE(cached(key)) << sqU8(key);
  }
}

// The rows a system-writer component backs up or excludes: as requests of
// the component, with their volumes.
TEST_F(VssSystemQueryTest, RowsAddedAsFilesOrExcludesOfAComponent) {
  release(6, 1, 1, 1);
  dir("Windows/winsxs/Temp/PendingDeletes");
  file("Windows/System32/perf0009.dat");
  file("Windows/System32/perfc009.dat");
  file("Windows/System32/prfc0409.dat");
  file("Windows/System32/perfh009.bak");
  // A directory whose name fits perf?00?.dat; it must not turn up among the files.
  std::filesystem::create_directories(onC("Windows/System32/perfd009.dat"));
  qsLinkedList* volumes = qsListCreate(sqFreeVolume, 0);
  std::vector<std::u16string> componentVolumes;
  ASSERT_EQ(addPerfCounterFiles(&req(), newList(sqFreeEntry), volumes, &componentVolumes, 2), 0);
  const std::string sys = sqU8(req().systemDirUnc);
  EXPECT_EQ(entries(), (Strings{sys + "|perf0009.dat", sys + "|perfc009.dat", sys + "|perfh009.bak",
                                sys + "|prfc0409.dat"}));
  // All four files lie on the system drive, so it is entered once in each volume list.
  ASSERT_EQ(volumes->count(volumes), 1);
  EXPECT_EQ(componentVolumes, (std::vector<std::u16string>{req().systemDriveUnc}));
  // With 4 as the last argument, where the call above passed 2, the row is added as an exclude. It
  // carries a "..." pattern for the tree and needs no volume lists, so null is passed for both.
  // PendingRenames does not exist on the drive and is left out.
  ASSERT_EQ(addServicingFiles(&req(), newList(sqFreeEntry), nullptr, nullptr, 4), 0);
  const std::string win = sqU8(req().systemDriveUnc) + "\\Windows\\winsxs\\Temp\\PendingDeletes";
  EXPECT_EQ(entries(), (Strings{win + "|*|r|x " + win + "\\...\\*"}));
  qsListDestroy(volumes);
}

TEST_F(VssSystemQueryTest, BeforeABackupTheWritersFilesGoIntoTheCache) {
  addFixture();
  // Without the service nothing is asked.
  auto& entry = fioGetFsState()->entryPoints->vss.CreateVssBackupComponents;
  void* const saved = entry;
  entry = nullptr;
  svc().clearCalls();
  // An absent service counts as success: no VSS call is made and nothing is cached.
  EXPECT_EQ(vssPrepareBackupExcludeCache(), 0);
  // Must be put back before the next call, and also for later tests, since the entry point table
  // outlives this one.
  entry = saved;
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(cached(u"C:\\WINDOWS\\SYSTEM32\\NTOSKRNL.EXE"));
  ASSERT_EQ(vssPrepareBackupExcludeCache(), 0);
  EXPECT_TRUE(cached(u"C:\\WINDOWS\\SYSTEM32\\NTOSKRNL.EXE"));
  EXPECT_TRUE(cached(u"C:\\PROGRAM FILES\\SVC\\SVC.EXE"));
  // The Exchange database is left to the list, as in the exclude query, and so must not be in the
  // cache.
  EXPECT_FALSE(cached(u"C:\\EXCH\\SG1\\PRIV1.EDB"));
  // A failed query is the answer; the backup decides what to do with it.
  svc().failCall("GatherWriterMetadata", 0, host::kE_UNEXPECTED);
  EXPECT_EQ(vssPrepareBackupExcludeCache(), RC_VSS_WRITER_METADATA);
}

}  // namespace

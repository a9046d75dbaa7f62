/*
 * Checks vssQuerySystemWriterList over the fixture's writers, where kinds 1 and 2 give lists of
 * names and kind 3 gives files to exclude. The fixture empties the writers directory and fills it
 * again before a test, and clears the test flags before and after it. The query helper then takes
 * a backup-components object through its whole life: create, gather, wait, query, free the
 * metadata, release. The test owns the list it passes in, and the list's free function has to suit
 * what that kind adds.
 */
#include "vss/writers/vss_system_writers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/trace/test_flags.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/volume/fs_state.h"
#include "host/system_facts.h"
#include "host/volume_paths.h"
#include "operation/objsets/obj_enum.h"
#include "vss/names/vss_queries.h"
#include "vss/records/exclude_cache.h"
#include "vss/requestor/requestor_fixture.h"
#include "support/vss_writer_fixture.h"

namespace {

using qeltest::RequestorTest;

// For lists of names. The kind 3 list holds objEnumObjEntry objects and needs the function below.
void swFreeText(void* p) { MEM_FREE(p); }
void swFreeEntry(void* p) { objEnumFreeObjEntry(static_cast<objEnumObjEntry*>(p)); }

class VssSystemWritersTest : public RequestorTest {
 protected:
  void SetUp() override {
    RequestorTest::SetUp();
    // A writer already in the directory would add to the expected lists, so it is emptied before
    // the fixture's writers go in.
    std::filesystem::remove_all(vss_.root() + "/writers");
    std::filesystem::create_directories(vss_.root() + "/writers");
    std::u16string cVolume;
    ASSERT_EQ(host::volumeNameOf(u"C:\\", &cVolume), 0u);
    qeltest::addFixtureWriters(vss_, cVolume);
    trClearTestFlags();
  }
  void TearDown() override {
    trClearTestFlags();
    RequestorTest::TearDown();
  }
  // The query's answer over the gathered metadata.
  int query(int kind, qsLinkedList* list, bool* systemWriter = nullptr) {
    host::IVssBackupComponents* bc = nullptr;
    EXPECT_EQ(CreateBackupComponents(&bc), 0);
    if (bc == nullptr) return -1;
    host::IVssAsync* async = nullptr;
    EXPECT_EQ(bc->GatherWriterMetadata(&async), 0);
    if (async != nullptr) {
      async->Wait(0xFFFFFFFF);
      async->release();
    }
    // Gathering must be complete by now, as the query reads the gathered metadata;
    // FreeWriterMetadata therefore comes after it.
    const int rc = vssQuerySystemWriterList(bc, kind, list, systemWriter);
    bc->FreeWriterMetadata();
    bc->release();
    return rc;
  }
  std::vector<std::u16string> names(int kind) {
    qsLinkedList* l = qsListCreate(swFreeText, 0);
    EXPECT_EQ(query(kind, l), 0);
    // The texts are copied out because qsListDestroy frees them.
    std::vector<std::u16string> out;
    for (qsListNode* n = l->getNext(l, nullptr); n != nullptr; n = l->getNext(l, n))
      out.emplace_back(static_cast<const qsChar*>(l->getData(l, n)));
    qsListDestroy(l);
    return out;
  }
};

using Names = std::vector<std::u16string>;

TEST_F(VssSystemWritersTest, WritersByKind) {
  // ASR is never listed; a writer without a row under its own name.
  EXPECT_EQ(names(1), (Names{u"SYSFILES", u"REGISTRY", u"COMPDB", u"SYSVOL", u"QLNTest Writer"}));
  // MSDE reports system service but is never listed.
  EXPECT_EQ(names(2), (Names{u"WMI"}));
}

TEST_F(VssSystemWritersTest, UnderTheTestWriterFilter) {
  TF_VSSFILTERWRITER.set = 1;
  // With 2, the kind 1 list keeps just the QLN writer, shown without its prefix, and the kind 2
  // list is unchanged. With 0, the prefix stays and WMI drops out.
  TF_VSSFILTERWRITER.value = 2;
  EXPECT_EQ(names(1), (Names{u"Test Writer"}));
  EXPECT_EQ(names(2), (Names{u"WMI"}));
  TF_VSSFILTERWRITER.value = 0;
  EXPECT_EQ(names(1), (Names{u"QLNTest Writer"}));
  EXPECT_EQ(names(2), (Names{}));
}

TEST_F(VssSystemWritersTest, FilesToExclude) {
  // The cache is opened before the query, because the query puts the single files of system
  // writers there, while their patterns go to the list.
  excludeCache* cache = vssOpenExcludeCache();
  ASSERT_NE(cache, nullptr);
  qsLinkedList* l = qsListCreate(swFreeEntry, 0);
  bool systemWriter = false;
  ASSERT_EQ(query(3, l, &systemWriter), 0);
  EXPECT_TRUE(systemWriter);
  std::vector<std::string> listed;
  for (qsListNode* n = l->getNext(l, nullptr); n != nullptr; n = l->getNext(l, n)) {
    const auto* e = static_cast<const objEnumObjEntry*>(l->getData(l, n));
    listed.push_back(host::toUtf8(e->pathName) + "|" + host::toUtf8(e->filePattern) +
                     (e->recursive ? "|r" : ""));
  }
  const std::string win = host::toUtf8(host::windowsDirectory());
  const std::vector<std::string> want = {
      "C:\\Windows\\System32|*.dll",
      "C:\\Windows\\System32|ntdll?.dll",
      "C:\\Windows\\Fonts|*|r",
      win + "\\inf|*.inf",
      win + "\\system32\\drivers|*.sys",
      "C:\\Windows\\Registration|*.clb",
      "C:\\Windows\\System32\\wbem\\Repository|*|r",
      "C:\\Windows\\SYSVOL|*|r",  // the other FRS component is not a system file
      "C:\\Exch\\SG1|E00*.log",
      "C:\\Exch\\SG1|E00.chk",  // an application writer's single files are listed
      "C:\\Exch\\SG1|priv1.edb",
      "C:\\Exch\\Replica|priv1.edb",
      "C:\\Sql\\Data|master.mdf",
  };
  EXPECT_EQ(listed, want);
  for (const char16_t* key : {u"C:\\WINDOWS\\SYSTEM32\\NTOSKRNL.EXE", u"C:\\WINDOWS\\SYSTEM32\\PAGEFILE.SYS",
                              u"C:\\BOOT\\BCD", u"C:\\PROGRAM FILES\\SVC\\SVC.EXE",
                              u"C:\\WINDOWS\\SYSTEM32\\CONFIG\\SAM", u"C:\\QLNTEST\\T.DAT", u"C:\\OTHER\\O.DAT"})
    EXPECT_NE(cache->excludeCacheLookup(key), 0) << host::toUtf8(key);
  // E00.chk is in the list instead of the cache; the MSDE and ASR files are in neither.
  for (const char16_t* key : {u"C:\\MSDE\\MSDB.MDF", u"C:\\ASR\\*", u"C:\\EXCH\\SG1\\E00.CHK"})
    EXPECT_EQ(cache->excludeCacheLookup(key), 0) << host::toUtf8(key);
  qsListDestroy(l);
}

TEST_F(VssSystemWritersTest, AFailedCallFailsTheQuery) {
  qsLinkedList* l = qsListCreate(swFreeText, 0);
  svc().failCall("GetWriterMetadataCount", 1, host::kE_UNEXPECTED);
  EXPECT_EQ(query(1, l), RC_VSS_WRITER_METADATA);
  // The query fails before it adds a name, and a null components object is refused as a bad
  // parameter.
  EXPECT_EQ(l->count(l), 0);
  EXPECT_EQ(vssQuerySystemWriterList(nullptr, 1, l, nullptr), RC_INVALID_PARM);
  qsListDestroy(l);
}

}  // namespace

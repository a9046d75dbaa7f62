/*
 * Checks how a writer's file descriptors become vssFileEntry records, and whether each record then
 * goes into the exclude cache or onto a linked list of requests. The conversion tests add a writer
 * to the fake VSS service, gather its metadata and convert each include file it reports. The
 * routing tests fill the entries by hand and need no metadata. The exclude cache is state shared
 * outside the fixture, so a test opens or deletes it before it adds a file.
 */
#include "vss/writers/vss_file_requests.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/volume/fs_state.h"
#include "host/system_facts.h"
#include "host/volume_paths.h"
#include "operation/objsets/obj_enum.h"
#include "vss/names/vss_queries.h"
#include "vss/records/exclude_cache.h"
#include "vss/requestor/requestor_fixture.h"

namespace {

using qeltest::FakeVss;
using qeltest::RequestorTest;

// A writer whose include files are the descriptors under test, read back
// through the stand-in's writer metadata.
class VssFileRequestsTest : public RequestorTest {
 protected:
  // The routing tests never call descriptors(), so both pointers can still be null here. The
  // metadata came from the components object and is released before it, and both go before the
  // base fixture is torn down.
  void TearDown() override {
    if (metadata_ != nullptr) metadata_->release();
    if (bc_ != nullptr) bc_->release();
    RequestorTest::TearDown();
  }
  // The descriptors of the writer "QLN File Writer" with these includes.
  std::vector<host::IVssWMFiledesc*> descriptors(const std::vector<host::vssdoc::FileDesc>& files) {
    auto w = FakeVss::writer(u"QLN File Writer", 9, host::kVssUtUserData);
    w.includes = files;
    vss_.addWriter(w);
    std::vector<host::IVssWMFiledesc*> out;
    EXPECT_EQ(CreateBackupComponents(&bc_), 0);
    // Early returns hand back an empty vector; the size check in the calling test then stops it
    // before it indexes a descriptor.
    if (bc_ == nullptr) return out;
    host::IVssAsync* async = nullptr;
    EXPECT_EQ(bc_->GatherWriterMetadata(&async), 0);
    if (async == nullptr) return out;
    async->Wait(0xFFFFFFFF);
    async->release();
    uint32_t count = 0;
    bc_->GetWriterMetadataCount(&count);
    // The loop ends once metadata_ is set, so that one reference is kept for TearDown and the
    // metadata of a writer with another name is released on the spot.
    for (uint32_t i = 0; i < count && metadata_ == nullptr; ++i) {
      host::VSS_ID instance;
      host::IVssExamineWriterMetadata* md = nullptr;
      if (bc_->GetWriterMetadata(i, &instance, &md) != 0 || md == nullptr) continue;
      host::VSS_ID inst, id;
      host::BSTR name = nullptr;
      host::VssUsageType usage;
      host::VssSourceType source;
      md->GetIdentity(&inst, &id, &name, &usage, &source);
      if (name != nullptr && std::u16string(name) == u"QLN File Writer")
        metadata_ = md;
      else
        md->release();
      host::sysFreeString(name);
    }
    EXPECT_NE(metadata_, nullptr);
    if (metadata_ == nullptr) return out;
    // Descriptor k is the one made from files[k]; the tests rely on this order when they compare
    // fds[i] with cases[i].
    for (uint32_t k = 0; k < files.size(); ++k) {
      host::IVssWMFiledesc* fd = nullptr;
      EXPECT_EQ(metadata_->GetIncludeFile(k, &fd), 0);
      out.push_back(fd);
    }
    return out;
  }

  host::IVssBackupComponents* bc_ = nullptr;
  host::IVssExamineWriterMetadata* metadata_ = nullptr;
};

TEST_F(VssFileRequestsTest, DescriptorsConverted) {
  std::u16string cVolume;
  ASSERT_EQ(host::volumeNameOf(u"C:\\", &cVolume), 0u);
  ::setenv("QEL_VSS_APPS", "D:\\Apps", 1);
  const std::u16string win = host::windowsDirectory();
  const struct {
    host::vssdoc::FileDesc in;
    std::u16string path, spec, alt;
    int recursive;
  } cases[] = {
      {{u"\"C:\\Data\\Dir\\\"", u"a.txt", false, u""}, u"C:\\Data\\Dir", u"a.txt", u"", 0},
      {{cVolume + u"Data\\Sub", u"f.db", true, u""}, u"C:\\Data\\Sub", u"f.db", u"", 1},
      {{cVolume, u"boot.ini", false, u""}, u"C:\\", u"boot.ini", u"", 0},
      {{u"\\\\?\\C:\\Long\\Path", u"x", false, u""}, u"C:\\Long\\Path", u"x", u"", 0},
      {{u"%QEL_VSS_APPS%\\logs", u"*.log", false, u""}, u"D:\\Apps\\logs", u"*.log", u"", 0},
      {{u"config", u"SAM", false, u""}, win + u"\\system32\\config", u"SAM", u"", 0},
      {{u"C:\\X", u"sub/a/b.txt", false, u""}, u"C:\\X", u"sub/a\\b.txt", u"", 0},
      {{u"C:\\Db", u"*.edb", true, u"%SystemRoot%\\Repair"}, u"C:\\Db", u"*.edb", win + u"\\Repair", 1},
  };
  std::vector<host::vssdoc::FileDesc> files;
  for (const auto& c : cases) files.push_back(c.in);
  const auto fds = descriptors(files);
  ASSERT_EQ(fds.size(), std::size(cases));
  for (size_t i = 0; i < fds.size(); ++i) {
    SCOPED_TRACE(i);
    vssFileEntry e;
    ASSERT_EQ(copyFileVss2Qln(fds[i], &e), 0);
    EXPECT_EQ(e.path, cases[i].path);
    EXPECT_EQ(e.fileSpec, cases[i].spec);
    EXPECT_EQ(e.alternateLocation, cases[i].alt);
    EXPECT_EQ(e.recursive, cases[i].recursive);
    EXPECT_EQ(e.kind, 0);
    EXPECT_EQ(e.expand, 0);
    // Freeing also empties the entry, which the next line checks through its path.
    vssFreeFileEntry(&e);
    EXPECT_TRUE(e.path.empty());
  }
  ::unsetenv("QEL_VSS_APPS");
}

// A volume name that belongs to no drive must fail the conversion with the path left empty, and
// the trace must name the call that failed.
TEST_F(VssFileRequestsTest, AnUnknownVolumeFails) {
  const auto fds = descriptors({{u"\\\\?\\Volume{00000000-0000-0000-0000-00000000dead}\\x", u"y", false, u""}});
  ASSERT_EQ(fds.size(), 1u);
  vssFileEntry e;
  EXPECT_NE(copyFileVss2Qln(fds[0], &e), 0);
  EXPECT_TRUE(e.path.empty());
  EXPECT_NE(traced().find("GetVolumePathNamesForVolumeName() failed for"), std::string::npos);
}

// The list's free callback takes a void pointer, so this only casts before freeing the entry.
void freeEntry(void* p) { objEnumFreeObjEntry(static_cast<objEnumObjEntry*>(p)); }

TEST_F(VssFileRequestsTest, WritersFilesGoToTheCacheOrTheList) {
  // The cache must exist before the first add; without one, even ntoskrnl.exe would be listed.
  excludeCache* cache = vssOpenExcludeCache();
  ASSERT_NE(cache, nullptr);
  // A plain, non-recursive name is cached, also when the writer is null. A wildcard, a recursive
  // request, or a file of the SQL Server or Exchange writer is listed instead. With an alternate
  // location the key is built from that location: SAM with C:\Repair gives C:\REPAIR\SAM.
  const struct {
    const char16_t* writer;
    const char16_t* path;
    const char16_t* spec;
    int recursive;
    const char16_t* alt;
    const char16_t* cachedKey;  // null: the request goes to the list
  } cases[] = {
      {u"System Writer", u"C:\\Windows\\System32", u"ntoskrnl.exe", 0, u"",
       u"C:\\WINDOWS\\SYSTEM32\\NTOSKRNL.EXE"},
      {nullptr, u"C:\\Boot", u"bcd", 0, u"", u"C:\\BOOT\\BCD"},
      {u"Registry Writer", u"C:\\Windows\\System32\\config", u"SAM", 0, u"C:\\Repair",
       u"C:\\REPAIR\\SAM"},
      {u"System Writer", u"C:\\Windows\\System32", u"*.dll", 0, u"", nullptr},
      // "?" is as much a wildcard as "*".
      {u"System Writer", u"C:\\Windows\\System32", u"ntdll?.dll", 0, u"", nullptr},
      {u"System Writer", u"C:\\Windows\\Fonts", u"arial.ttf", 1, u"", nullptr},
      {u"SqlServerWriter", u"C:\\Sql\\Data", u"master.mdf", 0, u"", nullptr},
      {u"Microsoft Exchange Writer", u"C:\\Exch", u"priv1.edb", 0, u"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.spec, c.spec + std::char_traits<char16_t>::length(c.spec)));
    qsLinkedList* list = qsListCreate(freeEntry, 0);
    vssFileEntry e;
    e.path = c.path;
    e.fileSpec = c.spec;
    e.recursive = c.recursive;
    e.alternateLocation = c.alt;
    ASSERT_EQ(AddFileToLinkedList(&e, list, c.writer), 0);
    if (c.cachedKey != nullptr) {
      EXPECT_EQ(list->count(list), 0);
      EXPECT_NE(cache->excludeCacheLookup(c.cachedKey), 0);
    } else {
      ASSERT_EQ(list->count(list), 1);
      auto* o = static_cast<objEnumObjEntry*>(list->getData(list, list->getAt(list, 0)));
      EXPECT_EQ(std::u16string(o->pathName), c.path);
      EXPECT_EQ(std::u16string(o->filePattern), c.spec);
      EXPECT_EQ(o->recursive, c.recursive);
      EXPECT_EQ(o->altLocation != nullptr ? std::u16string(o->altLocation) : u"", c.alt);
      // The key this request would have had must be absent, which shows that a listed request was
      // not cached as well.
      const std::u16string key = vssExcludeCacheKey(c.path, c.spec);
      EXPECT_EQ(cache->excludeCacheLookup(key.c_str()), 0);
    }
    qsListDestroy(list);
  }
}

// Uses the same ntoskrnl.exe request that is cached when a cache exists, so the missing cache
// alone sends it to the list. A null list or a null entry is refused with RC_INVALID_PARM.
TEST_F(VssFileRequestsTest, WithoutACacheEveryRequestGoesToTheList) {
  vssDeleteExcludeCache();
  qsLinkedList* list = qsListCreate(freeEntry, 0);
  vssFileEntry e;
  e.path = u"C:\\Windows\\System32";
  e.fileSpec = u"ntoskrnl.exe";
  EXPECT_EQ(AddFileToLinkedList(&e, list, u"System Writer"), 0);
  EXPECT_EQ(list->count(list), 1);
  EXPECT_EQ(AddFileToLinkedList(&e, nullptr, u"System Writer"), RC_INVALID_PARM);
  EXPECT_EQ(AddFileToLinkedList(nullptr, list, u"System Writer"), RC_INVALID_PARM);
  qsListDestroy(list);
}

}  // namespace

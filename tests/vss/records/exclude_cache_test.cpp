/*
 * Tests the on-disk cache of files that shadow-copy writers own and that directory scans have to
 * leave out. vssOpenExcludeCache makes the one cache of the process, vssExcludeCacheAddWriterFile
 * turns writer files into upper-case path keys, and a scan answers RC_EXCLUDED for a name it finds
 * there. The cache is a file in qelm.sys on C: whose name holds the process and thread id, and
 * opening one also sweeps out files of ended processes. Since the process shares this state, the
 * fixture deletes the cache after each test.
 */
#include "vss/records/exclude_cache.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/util/rc.h"
#include "fileio/drive_fixture.h"
#include "fileio/names/file_spec.h"
#include "fileio/scan/dir_scan.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/com.h"
#include "host/file_system.h"
#include "host/threads.h"
#include "host/utf.h"
#include "host/vss/vss_api.h"
#include "platform/ps_thread.h"
#include "support/fake_vss.h"
#include "support/faulty_file_system.h"

namespace {

// C: (the system drive, which holds qelm.sys) and Q: are private
// directories; the process has no cache between tests.
class ExcludeCacheTest : public qeltest::DriveQTest {
 protected:
  static void SetUpTestSuite() { psThreadInit(1); }
  void SetUp() override {
    DriveQTest::SetUp();
    // The cache goes into a private directory too, so a test that counts cache files sees none
    // from elsewhere.
    table_.setDrive(u'C', system_.path());
    ASSERT_EQ(FioSetFsType(Spec(u"", u""), 27, 0x40 | 0x8), 0);
  }
  void TearDown() override {
    // Deleted while C: still leads to the private directory, because that is where the cache file
    // lies.
    vssDeleteExcludeCache();
    DriveQTest::TearDown();
  }
  std::string cacheDir() const { return system_.path() + "/qelm.sys"; }
  std::vector<std::string> cacheFiles() const {
    std::vector<std::string> names;
    // Before the first cache is opened the directory may not exist, which counts as no files.
    if (!std::filesystem::exists(cacheDir())) return names;
    for (const auto& e : std::filesystem::directory_iterator(cacheDir())) names.push_back(e.path().filename());
    // The directory iterator has no set order, and tests compare by position.
    std::sort(names.begin(), names.end());
    return names;
  }
  void Write(const std::string& rel) { ASSERT_EQ(host::replaceFileContents(Path(rel), "x"), 0u); }

  // The results of a whole scan of the directory hl, by name.
  std::map<std::u16string, int> Scan(const std::u16string& hl) {
    fileSpec* spec = Spec(hl, u"");
    const qsChar* dir = fmGetPathName(spec);
    // The scan gets this buffer as its working path, so it has the full scan length and not just
    // that of the directory; the zeros keep the text terminated.
    std::vector<qsChar> path(FIO_SCAN_PATH_CHARS, 0);
    const size_t n = std::u16string_view(dir).size();
    std::copy(dir, dir + n, path.begin());
    fioScan* scan = nullptr;
    std::map<std::u16string, int> out;
    EXPECT_EQ(fioScanBegin(spec, 1, path.data(), static_cast<uint16_t>(n), 3, 0, &scan, 0, path.data(),
                           static_cast<uint16_t>(n)),
              0);
    // The limit ends a scan that never reports RC_FINISHED; the test directories hold a handful of
    // entries. A failed begin leaves scan null and the result empty.
    for (int i = 0; scan != nullptr && i < 100; ++i) {
      fioDirEntry entry{};
      uint32_t length = 0;
      const int rc = fioScanDirEntry(spec, &entry, &length, scan, nullptr, 0);
      if (rc == RC_FINISHED) break;
      // The code is stored whatever it is, so an excluded entry appears with RC_EXCLUDED instead
      // of being absent.
      out[entry.name] = rc;
    }
    fioScanEnd(scan);
    return out;
  }

  qeltest::TempDir system_;
};

// A file a writer names in lower case is excluded from a scan of its
// directory whatever the case of its name on disk; a wildcarded name
// never reaches the cache, so what it matches is scanned.
TEST_F(ExcludeCacheTest, AWriterFileIsExcludedWhateverItsCaseOnDisk) {
  ASSERT_EQ(host::fileSystem().mkdir(Path("data"), 0755), 0u);
  // log.dbx begins with the cached name log.db and has to be scanned all the same, since the whole
  // name counts.
  for (const char* name : {"data/LOG.DB", "data/Log.Db", "data/log.dbx", "data/a.tmp", "data/kept"}) Write(name);
  ASSERT_NE(vssOpenExcludeCache(), nullptr);
  // Opening also hands the cache to the scans; no separate step registers it.
  EXPECT_EQ(fioGetScanExcludeCache(), vssGetExcludeCache());
  bool cached = false;
  ASSERT_EQ(vssExcludeCacheAddWriterFile(u"q:\\data", nullptr, u"log.db", 0, false, &cached), 0);
  EXPECT_TRUE(cached);
  ASSERT_EQ(vssExcludeCacheAddWriterFile(u"q:\\data", nullptr, u"*.tmp", 0, false, &cached), 0);
  // A wildcard is not an error: the call returns 0 and reports through cached that nothing was
  // stored.
  EXPECT_FALSE(cached);
  const auto rc = Scan(u"\\data");
  EXPECT_EQ(rc.at(u"LOG.DB"), RC_EXCLUDED);
  EXPECT_EQ(rc.at(u"Log.Db"), RC_EXCLUDED);
  EXPECT_EQ(rc.at(u"log.dbx"), 0);
  EXPECT_EQ(rc.at(u"a.tmp"), 0);
  EXPECT_EQ(rc.at(u"kept"), 0);
}

// What the cache takes of a writer's file descriptors, and under which key:
// only single names of writers other than application writers; the
// alternate location, when given, is the key's directory.
TEST_F(ExcludeCacheTest, OnlySingleNamesOfSystemWritersAreCached) {
  struct Case {
    const char16_t* path;
    const char16_t* alt;
    const char16_t* spec;
    int recursive;
    bool appWriter;
    const char16_t* key;  // null: not cached
  } cases[] = {
      {u"c:\\windows\\system32\\config", nullptr, u"software", 0, false, u"C:\\WINDOWS\\SYSTEM32\\CONFIG\\SOFTWARE"},
      {u"c:\\db\\", nullptr, u"main.edb", 0, false, u"C:\\DB\\MAIN.EDB"},
      {u"c:\\db", u"d:\\elsewhere", u"Moved.Log", 0, false, u"D:\\ELSEWHERE\\MOVED.LOG"},
      {u"c:\\db", u"", u"plain.log", 0, false, u"C:\\DB\\PLAIN.LOG"},
      {u"c:\\db", nullptr, u"*", 0, false, nullptr},
      {u"c:\\db", nullptr, u"*.log", 0, false, nullptr},
      {u"c:\\db", nullptr, u"edb*", 0, false, nullptr},
      // "?" is a wildcard too: a key holding it would name no file.
      {u"c:\\db", nullptr, u"edb?.log", 0, false, nullptr},
      {u"c:\\db", nullptr, u"?", 0, false, nullptr},
      {u"c:\\db", nullptr, u"tree.log", 1, false, nullptr},
      {u"c:\\sql", nullptr, u"master.mdf", 0, true, nullptr},
  };
  excludeCache* cache = vssOpenExcludeCache();
  ASSERT_NE(cache, nullptr);
  int expected = 0;
  for (const Case& c : cases) {
    // Starts as true, so a refused file passes only if the call writes false.
    bool cached = true;
    ASSERT_EQ(vssExcludeCacheAddWriterFile(c.path, c.alt, c.spec, c.recursive, c.appWriter, &cached), 0);
    EXPECT_EQ(cached, c.key != nullptr) << host::toUtf8(c.spec);
    if (c.key != nullptr) {
      ++expected;
      EXPECT_NE(cache->excludeCacheLookup(c.key), 0) << host::toUtf8(c.key);
    }
  }
  std::vector<std::u16string> keys;
  int count = 0;
  // The walk hands the callback each key and also counts them. Four of the eleven cases have a
  // key, so four records are expected here and from the dump.
  ASSERT_EQ(cache->excludeCacheWalk(
                [](const qsChar* key, const uint8_t*, void* keys) {
                  static_cast<std::vector<std::u16string>*>(keys)->push_back(key);
                  return 0;
                },
                &keys, &count),
            0);
  EXPECT_EQ(count, expected);
  EXPECT_EQ(vssDumpExcludeCache(), expected);
  for (const auto& k : keys) EXPECT_EQ(k.find(u'*'), std::u16string::npos) << host::toUtf8(k);
}

// Start-up removes the caches that ended processes left, whatever the
// width of their ids, and keeps the one a live process holds, and files
// that are no caches.
TEST_F(ExcludeCacheTest, ALiveProcessCacheSurvivesAnotherStartUp) {
  // Two pipes keep the processes in step: the child reports on up that its cache exists, then
  // waits on down until it may end.
  int up[2], down[2];
  ASSERT_EQ(pipe(up), 0);
  ASSERT_EQ(pipe(down), 0);
  // A real second process is needed, because a cache is judged by whether the process in its name
  // is still alive.
  const pid_t pid = fork();
  if (pid == 0) {
    close(up[0]);
    // If the child kept this end open, its read below would never see the pipe close should the
    // parent end early.
    close(down[1]);
    char c = vssOpenExcludeCache() != nullptr &&
                     vssExcludeCacheAddWriterFile(u"c:\\x", nullptr, u"y", 0, false, nullptr) == 0
                 ? 1
                 : 0;
    if (write(up[1], &c, 1) != 1) _exit(1);
    if (read(down[0], &c, 1) < 0) _exit(1);
    // _exit skips destructors and the test framework's own shutdown in the child, so its cache
    // file is left behind as a crashed process would leave it.
    _exit(0);
  }
  close(up[1]);
  close(down[0]);
  char ready = 0;
  ASSERT_EQ(read(up[0], &ready, 1), 1);
  ASSERT_EQ(ready, 1);
  // The ids are padded to four digits but not cut: 00120007 is process 12 and thread 7, 1234560007
  // is process 123456 and thread 7. The third name has another prefix and is no cache.
  for (const char* name : {"SystemExcludeCache__00120007.QlnCacheDB", "SystemExcludeCache__1234560007.QlnCacheDB",
                           "Other__00120007.QlnCacheDB"})
    ASSERT_EQ(host::replaceFileContents(cacheDir() + "/" + name, "left over"), 0u);
  const std::vector<std::string> withChild = cacheFiles();
  ASSERT_EQ(withChild.size(), 4u);

  ASSERT_NE(vssOpenExcludeCache(), nullptr);
  std::vector<std::string> now = cacheFiles();
  char mine[64], childs[64];
  std::snprintf(mine, sizeof mine, "SystemExcludeCache__%04u%04u.QlnCacheDB", host::currentProcessId(),
                host::currentThreadId());
  // The parent does not know the thread id in the child's file name, so it looks for the process
  // id alone.
  const std::string childPrefix = "SystemExcludeCache__" + [&] {
    std::snprintf(childs, sizeof childs, "%04u", static_cast<unsigned>(pid));
    return std::string(childs);
  }();
  // Of the four files two leftovers go and this process's own is added: 4 - 2 + 1 = 3.
  ASSERT_EQ(now.size(), 3u) << ::testing::PrintToString(now);
  EXPECT_EQ(now[0], "Other__00120007.QlnCacheDB");
  EXPECT_TRUE(std::count(now.begin(), now.end(), std::string(mine)) == 1) << ::testing::PrintToString(now);
  // The parent's own file is ruled out, since its process id could begin with the digits of the
  // child's.
  EXPECT_TRUE(std::any_of(now.begin(), now.end(),
                          [&](const std::string& n) { return n.rfind(childPrefix, 0) == 0 && n != mine; }))
      << ::testing::PrintToString(now);

  // Once the child has ended, its cache is a leftover for the next start-up.
  char go = 1;
  ASSERT_EQ(write(down[1], &go, 1), 1);
  // Waiting also reaps the child; until then its id would still belong to a process.
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  close(up[0]);
  close(down[1]);
  // Closing the own cache first makes the next open a start-up again, with its sweep. The same
  // process and thread give the same file name as before.
  vssDeleteExcludeCache();
  ASSERT_NE(vssOpenExcludeCache(), nullptr);
  now = cacheFiles();
  EXPECT_EQ(now, (std::vector<std::string>{"Other__00120007.QlnCacheDB", mine}));
}

// A cache that can't be made leaves the process without one: the scans
// exclude nothing through it and writer files are not cached.
TEST_F(ExcludeCacheTest, ACacheThatCannotBeOpenedLeavesTheProcessWithoutOne) {
  ASSERT_EQ(host::fileSystem().mkdir(Path("d"), 0755), 0u);
  Write("d/f");
  {
    qeltest::FaultyFileSystem faulty;
    // Just the opens of files with this text in their name fail, from the first one on; the rest
    // of the file system works, and the fault ends with the block.
    faulty.failFrom(qeltest::FsOp::kOpen, 1, host::kErrIoDevice, "SystemExcludeCache");
    EXPECT_EQ(vssOpenExcludeCache(), nullptr);
  }
  EXPECT_EQ(vssGetExcludeCache(), nullptr);
  EXPECT_EQ(fioGetScanExcludeCache(), nullptr);
  bool cached = true;
  // Without a cache adding a file still returns 0, so a backup is not stopped by it; cached tells
  // the difference.
  EXPECT_EQ(vssExcludeCacheAddWriterFile(u"q:\\d", nullptr, u"f", 0, false, &cached), 0);
  EXPECT_FALSE(cached);
  EXPECT_EQ(Scan(u"\\d").at(u"f"), 0);
  // A later requestor makes it.
  EXPECT_NE(vssOpenExcludeCache(), nullptr);
  EXPECT_EQ(vssExcludeCacheAddWriterFile(u"q:\\d", nullptr, u"f", 0, false, &cached), 0);
  EXPECT_EQ(Scan(u"\\d").at(u"f"), RC_EXCLUDED);
}

// The object on its own: keys up to the limit, a file opened again finds
// the keys it held, a closed cache takes nothing.
TEST_F(ExcludeCacheTest, KeysLimitsAndReopening) {
  const std::u16string dir = u"C:\\qelm.sys";
  std::string name;
  {
    excludeCache cache;
    // The open functions answer 1 for success and 0 for failure, while insert answers 0 for
    // success and a code otherwise.
    EXPECT_EQ(cache.excludeCacheOpen(nullptr, 1), 0);
    EXPECT_EQ(cache.excludeCacheOpen(u"", 1), 0);
    EXPECT_EQ(cache.excludeCacheInsert(u"C:\\A", nullptr), RC_BA_CACHE_FAILED);
    ASSERT_EQ(cache.excludeCacheOpen(dir.c_str(), 1), 1);
    ASSERT_EQ(cache.excludeCacheOpen(dir.c_str(), 1), 1);  // open already: the same file
    // A key may have up to 1279 characters. One more is refused on insert, and a lookup of such a
    // key is a plain miss.
    EXPECT_EQ(cache.excludeCacheInsert(std::u16string(1279, u'K').c_str(), nullptr), 0);
    EXPECT_EQ(cache.excludeCacheInsert(std::u16string(1280, u'L').c_str(), nullptr), RC_NAME_TOO_LONG);
    EXPECT_EQ(cache.excludeCacheInsert(u"C:\\DIR\\ONE", nullptr), 0);
    EXPECT_EQ(cache.excludeCacheLookup(u"C:\\DIR\\ONE"), 1);
    // The object compares keys exactly. Upper case is the business of whoever makes the key, as
    // vssExcludeCacheAddWriterFile does.
    EXPECT_EQ(cache.excludeCacheLookup(u"C:\\DIR\\one"), 0);
    EXPECT_EQ(cache.excludeCacheLookup(u"C:\\DIR\\TWO"), 0);
    EXPECT_EQ(cache.excludeCacheLookup(std::u16string(1280, u'L').c_str()), 0);
    name = cache.fileName();
    // Closing keeps the file on disk, but lookups through the closed object find nothing.
    cache.dbClose();
    EXPECT_EQ(cache.excludeCacheLookup(u"C:\\DIR\\ONE"), 0);
  }
  excludeCache again;
  // dbOpen takes the full file name, where excludeCacheOpen takes a directory.
  ASSERT_EQ(again.dbOpen(name.c_str(), 0), 1);
  EXPECT_EQ(again.excludeCacheLookup(u"C:\\DIR\\ONE"), 1);
  EXPECT_TRUE(again.contains(std::u16string(1279, u'K')));
  qsChar buffer[8960];
  EXPECT_EQ(host::toUtf8(again.excludeCacheFileName(buffer)), name);
  again.excludeCacheDelete();
  // The name is a drive path, so the part behind the last backslash is looked up in the private
  // directory that stands for C:.
  EXPECT_FALSE(std::filesystem::exists(cacheDir() + "/" + name.substr(name.rfind('\\') + 1)));
  EXPECT_EQ(again.excludeCacheLookup(u"C:\\DIR\\ONE"), 0);
}

// Takes over the string: the text is copied by its stored length and the BSTR freed, so the caller
// must not use it afterwards. Null gives an empty text.
std::u16string takeText(host::BSTR b) {
  std::u16string s = b == nullptr ? u"" : std::u16string(b, host::sysStringLen(b));
  host::sysFreeString(b);
  return s;
}

// The writers' documents of the shadow-copy stand-in fill the cache as a
// requestor reads them: each file of each component, as the writer gives
// it; a scan of its directory then leaves out the single names only.
TEST_F(ExcludeCacheTest, WriterDocumentsOfTheStandInFillTheCache) {
  ASSERT_EQ(host::fileSystem().mkdir(Path("data"), 0755), 0u);
  ASSERT_EQ(host::fileSystem().mkdir(Path("data/logs"), 0755), 0u);
  for (const char* name : {"data/NTDS.DIT", "data/Edb.Log", "data/a.tmp", "data/logs/x.log", "data/other"}) Write(name);
  qeltest::TempDir vssDir;
  qeltest::ComThread com;
  qeltest::FakeVss vss(vssDir.path());
  host::vssdoc::Writer w = qeltest::FakeVss::writer(u"NTDS", 1);
  // Path, name, recursive and alternate location. The second is a wildcard and the third
  // recursive, so neither is cached; the fourth is cached under Q:\DATA, its alternate location,
  // and not under C:\ELSEWHERE.
  w.components[0].files = {{u"q:\\data", u"ntds.dit", false, u""},
                           {u"q:\\data", u"*.tmp", false, u""},
                           {u"q:\\data\\logs", u"x.log", true, u""},
                           {u"c:\\elsewhere", u"edb.log", false, u"q:\\data"}};
  vss.addWriter(w);
  ASSERT_NE(vssOpenExcludeCache(), nullptr);
  // The counts are taken before the requestor starts, so a difference at the end is an object or
  // string it did not give back.
  const int64_t objects = host::comLiveObjects(), strings = host::comLiveStrings();

  host::IVssBackupComponents* bc = nullptr;
  ASSERT_EQ(host::kS_OK, host::vssCreateBackupComponents(&bc));
  ASSERT_EQ(host::kS_OK, bc->InitializeForBackup(nullptr));
  // The backup state has to be set before the writers' metadata is gathered, and the wait has to
  // finish before the metadata is read.
  ASSERT_EQ(host::kS_OK, bc->SetBackupState(true, true, host::kVssBtFull, false));
  host::IVssAsync* async = nullptr;
  ASSERT_EQ(host::kS_OK, bc->GatherWriterMetadata(&async));
  ASSERT_EQ(host::kS_OK, async->Wait(0xFFFFFFFF));
  async->release();
  uint32_t writers = 0;
  ASSERT_EQ(host::kS_OK, bc->GetWriterMetadataCount(&writers));
  int cachedCount = 0;
  for (uint32_t i = 0; i < writers; ++i) {
    host::VSS_ID instance;
    host::IVssExamineWriterMetadata* md = nullptr;
    ASSERT_EQ(host::kS_OK, bc->GetWriterMetadata(i, &instance, &md));
    uint32_t includes = 0, excludes = 0, components = 0;
    ASSERT_EQ(host::kS_OK, md->GetFileCounts(&includes, &excludes, &components));
    for (uint32_t c = 0; c < components; ++c) {
      host::IVssWMComponent* comp = nullptr;
      ASSERT_EQ(host::kS_OK, md->GetComponent(c, &comp));
      host::VssComponentInfo* info = nullptr;
      ASSERT_EQ(host::kS_OK, comp->GetComponentInfo(&info));
      for (uint32_t f = 0; f < info->fileCount; ++f) {
        host::IVssWMFiledesc* file = nullptr;
        ASSERT_EQ(host::kS_OK, comp->GetFile(f, &file));
        host::BSTR path = nullptr, spec = nullptr, alt = nullptr;
        bool recursive = false;
        file->GetPath(&path);
        file->GetFilespec(&spec);
        file->GetRecursive(&recursive);
        file->GetAlternateLocation(&alt);
        const std::u16string p = takeText(path), fs = takeText(spec), a = takeText(alt);
        bool cached = false;
        // Where the writer gave no alternate location, a is an empty text and not null; the cache
        // treats both alike.
        EXPECT_EQ(vssExcludeCacheAddWriterFile(p.c_str(), a.c_str(), fs.c_str(), recursive ? 1 : 0, false, &cached), 0);
        cachedCount += cached ? 1 : 0;
        file->release();
      }
      // The component that handed out the info also frees it, so this comes before its release.
      comp->FreeComponentInfo(info);
      comp->release();
    }
    md->release();
  }
  bc->release();
  EXPECT_EQ(host::comLiveObjects(), objects);
  EXPECT_EQ(host::comLiveStrings(), strings);
  EXPECT_EQ(cachedCount, 2);
  const auto rc = Scan(u"\\data");
  EXPECT_EQ(rc.at(u"NTDS.DIT"), RC_EXCLUDED);
  EXPECT_EQ(rc.at(u"Edb.Log"), RC_EXCLUDED);
  EXPECT_EQ(rc.at(u"a.tmp"), 0);
  EXPECT_EQ(rc.at(u"other"), 0);
  // The recursive entry was not cached, so its file is scanned like any other.
  EXPECT_EQ(Scan(u"\\data\\logs").at(u"x.log"), 0);
}

// Requestors on several threads insert while scans look up and a dump
// walks: every key inserted is found, the walk sees whole records.
TEST_F(ExcludeCacheTest, ThreadsShareTheCache) {
  excludeCache* cache = vssOpenExcludeCache();
  ASSERT_NE(cache, nullptr);
  constexpr int kPerThread = 400;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  // Each thread has its own directory, as in C:\T0\17 and C:\T1\17, so no key is inserted twice
  // and the total can be checked.
  auto key = [](int t, int i) { return u"C:\\T" + host::toUtf16(std::to_string(t)) + u"\\" +
                                       host::toUtf16(std::to_string(i)); };
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        if (cache->excludeCacheInsert(key(t, i).c_str(), nullptr) != 0) ++failures;
        // A key has to be found as soon as its insert returns, while the other thread is still
        // inserting.
        if (!cache->contains(key(t, i))) ++failures;
      }
    });
  threads.emplace_back([&] {
    for (int walks = 0; walks < 50 && !done; ++walks) {
      std::this_thread::yield();
      int count = 0;
      // Without a callback the walk just counts. The number is not checked, because it changes
      // while the inserts run.
      if (cache->excludeCacheWalk(nullptr, nullptr, &count) != 0) ++failures;
      if (cache->contains(u"C:\\ABSENT")) ++failures;
    }
  });
  threads[0].join();
  threads[1].join();
  // Set after both inserting threads have ended, so that the walker runs alongside them and then
  // stops early if it has walks left.
  done = true;
  threads[2].join();
  EXPECT_EQ(failures.load(), 0);
  // 2 * 400 = 800 keys, which holds because no earlier test leaves its cache behind.
  EXPECT_EQ(vssDumpExcludeCache(), 2 * kPerThread);
}

}  // namespace

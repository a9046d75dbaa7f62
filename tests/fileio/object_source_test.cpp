// The backup side's face, as the incremental's merge takes it: a tree with
// a symbolic link, a hard link, an odd name, a sparse file and a nested
// directory read directory by directory into the two sorted lists gives
// every object once, with the record fioGetAttrib reads for it; a link is
// listed as a link; the data stream carries a file's bytes.
#include "fileio/object_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "drive_fixture.h"
#include "fileio/attrib/attrib.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/file_system.h"
#include "host/utf.h"

namespace {

class ObjectSourceTest : public qeltest::DriveQTest {
 protected:
  void SetUp() override {
    DriveQTest::SetUp();
    // NTFS with sparse files, so that the records are read in full.
    ASSERT_EQ(FioSetFsType(Spec(u"", u""), 27, 0x40 | 0x8), 0);
    dirPool_ = mpCreate(64, __FILE__, __LINE__);
    objPool_ = mpCreate(64, __FILE__, __LINE__);
  }
  void TearDown() override {
    mpDestroy(dirPool_, __FILE__, __LINE__);
    mpDestroy(objPool_, __FILE__, __LINE__);
    DriveQTest::TearDown();
  }
  void Write(const std::string& rel, const std::string& bytes) {
    ASSERT_EQ(host::replaceFileContents(Path(rel), bytes), 0u);
  }
  void Mkdir(const std::string& rel) { ASSERT_EQ(host::fileSystem().mkdir(Path(rel), 0755), 0u); }

  // One entry as the lists gave it.
  struct Seen {
    Attrib attrib;
    uint64_t device, inode;
    uint32_t linkCount;
    bool directory;
  };
  // Every entry below hl, each directory read whole into its two lists:
  // by full name; the names of each list in their order into *order.
  void ReadTree(const std::u16string& hl, std::map<std::u16string, Seen>* seen,
                std::vector<std::vector<std::u16string>>* order) {
    fioDirEntry* dirs = nullptr;
    fioDirEntry* objs = nullptr;
    fioDirData d = fioWholeDirRequest(Spec(hl, u""), dirPool_, objPool_, &dirs, &objs);
    ASSERT_EQ(fioGetDirEntries(&d), 0) << host::toUtf8(hl);
    std::vector<std::u16string> subdirs;
    for (fioDirEntry* list : {dirs, objs}) {
      order->emplace_back();
      for (fioDirEntry* e = list; e != nullptr; e = e->next) {
        const std::u16string name = hl + u"\\" + e->name;
        SCOPED_TRACE(host::toUtf8(name));
        EXPECT_EQ(seen->count(name), 0u) << "given twice";
        const bool directory = (e->attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
        EXPECT_EQ(directory, list == dirs) << "in the list of its kind";
        (*seen)[name] = {e->attrib, e->device, e->inode, e->linkCount, directory};
        order->back().push_back(e->name);
        // A link is not followed: only a real directory is read.
        if (directory && (e->attrib.dep.dwFileAttributes & FILE_ATTR_REPARSE) == 0) subdirs.push_back(name);
      }
    }
    for (const std::u16string& s : subdirs) ReadTree(s, seen, order);
  }

  int dirPool_ = -1, objPool_ = -1;
};

TEST_F(ObjectSourceTest, EveryEntryComesOnceWithTheRecordOfTheAttributeRead) {
  const std::string odd = "odd name \xC3\xA4 #1;x.txt";
  Mkdir("d");
  Write("d/file.txt", std::string(1234, 'a'));
  Mkdir("d/sub");
  Write("d/sub/deep.bin", "deep");
  Mkdir("d/sub/empty");
  ASSERT_EQ(host::fileSystem().symlink("file.txt", Path("d/link")), 0u);
  ASSERT_EQ(host::fileSystem().link(Path("d/file.txt"), Path("d/hard")), 0u);
  Write("d/" + odd, "odd");
  {
    std::unique_ptr<host::File> f;
    ASSERT_EQ(host::fileSystem().open(Path("d/sparse"), host::kOpenWrite | host::kOpenCreate, 0644, &f), 0u);
    size_t n = 0;
    ASSERT_EQ(f->pwrite("s", 1, 1 << 20, &n), 0u);
    ASSERT_EQ(f->truncate(2 << 20), 0u);
  }
  Write("top", "t");

  std::map<std::u16string, Seen> seen;
  std::vector<std::vector<std::u16string>> order;
  ReadTree(u"", &seen, &order);
  const std::u16string oddName = u"\\d\\" + host::toUtf16(odd);
  for (const std::u16string& want :
       {std::u16string(u"\\d"), std::u16string(u"\\d\\file.txt"), std::u16string(u"\\d\\sub"),
        std::u16string(u"\\d\\sub\\deep.bin"), std::u16string(u"\\d\\sub\\empty"),
        std::u16string(u"\\d\\link"), std::u16string(u"\\d\\hard"), oddName,
        std::u16string(u"\\d\\sparse"), std::u16string(u"\\top")}) {
    EXPECT_EQ(seen.count(want), 1u) << host::toUtf8(want);
  }
  EXPECT_EQ(seen.size(), 10u) << "nothing else, the link not followed";
  for (const auto& list : order) EXPECT_TRUE(std::is_sorted(list.begin(), list.end())) << "sorted by name";
  // Each record as the attribute read gives it now (the reads of the
  // directories since have changed their access times, not the files').
  for (const auto& [name, entry] : seen) {
    if (entry.directory) continue;
    SCOPED_TRACE(host::toUtf8(name));
    const size_t cut = name.find_last_of(u'\\');
    Attrib ref{};
    ASSERT_EQ(fioGetAttrib(Spec(name.substr(0, cut), name.substr(cut)), &ref), 0);
    if (name == u"\\d\\link") ref.dep.ftLastAccessTime = entry.attrib.dep.ftLastAccessTime;
    EXPECT_EQ(std::memcmp(&ref, &entry.attrib, sizeof ref), 0);
  }
  const Seen& file = seen[u"\\d\\file.txt"];
  const Seen& hard = seen[u"\\d\\hard"];
  EXPECT_EQ(file.device, hard.device);
  EXPECT_EQ(file.inode, hard.inode);
  EXPECT_EQ(file.linkCount, 2u);
  EXPECT_FALSE(seen[u"\\d\\link"].directory);
  EXPECT_EQ(seen[u"\\d\\sparse"].attrib.fileSize, 2u << 20);
  EXPECT_NE(seen[u"\\d\\sparse"].attrib.dep.dwFileAttributes & FILE_ATTR_SPARSE, 0u);

  // The data stream of a file ends with its bytes; the sparse file's
  // carries the one byte written in it.
  for (const char16_t* ll : {u"\\file.txt", u"\\sparse"}) {
    SCOPED_TRACE(host::toUtf8(ll));
    Attrib attrib = seen[u"\\d" + std::u16string(ll)].attrib;
    fioHandle* stream = nullptr;
    ASSERT_EQ(fioOpen(Spec(u"\\d", ll), &attrib, FIO_OPEN_BACKUP, 0, &stream), 0);
    std::string bytes;
    std::vector<uint8_t> buf(32768);
    for (int i = 0; i < 1000; ++i) {
      uint32_t got = 0;
      const int rc = fioRead(stream, buf.data(), static_cast<uint32_t>(buf.size()), &got, nullptr);
      if (rc == RC_FINISHED) break;
      ASSERT_EQ(rc, 0);
      bytes.append(reinterpret_cast<char*>(buf.data()), got);
    }
    EXPECT_EQ(fioClose(stream), 0);
    if (ll == std::u16string(u"\\file.txt")) {
      // The contents end before the stream's 13-byte check block.
      EXPECT_EQ(bytes.substr(bytes.size() - 13 - 1234, 1234), std::string(1234, 'a'));
    } else {
      EXPECT_NE(bytes.find('s'), std::string::npos);
    }
  }
}

}  // namespace

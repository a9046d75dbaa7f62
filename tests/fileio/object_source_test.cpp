// The walk of a file space: every entry of a tree with a symbolic link, a
// hard link, an odd name, a sparse file and a nested directory comes once,
// with the record fioGetAttrib reads for it, the attribute block written
// for that record, and a data stream that carries the file's bytes.
#include "fileio/object_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "drive_fixture.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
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
  }
  void Write(const std::string& rel, const std::string& bytes) {
    ASSERT_EQ(host::replaceFileContents(Path(rel), bytes), 0u);
  }
  void Mkdir(const std::string& rel) { ASSERT_EQ(host::fileSystem().mkdir(Path(rel), 0755), 0u); }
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

  std::unique_ptr<fioObjectSource> source;
  ASSERT_EQ(fioObjectSource::open(u"Q:", u"", &source), 0);
  std::map<std::u16string, fioSourceEntry> seen;
  std::vector<std::u16string> order;
  for (int i = 0; i < 100; ++i) {
    auto e = std::make_unique<fioSourceEntry>();
    const int rc = source->next(e.get());
    if (rc == RC_FINISHED) break;
    ASSERT_EQ(rc, 0);
    const std::u16string name = e->hl + e->ll;
    SCOPED_TRACE(host::toUtf8(name));
    EXPECT_EQ(seen.count(name), 0u) << "given twice";
    // The record as the attribute read gives it at this moment (a scan of
    // the directory later changes its access time).
    Attrib ref{};
    ASSERT_EQ(fioGetAttrib(Spec(e->hl, e->ll), &ref), 0);
    if (name == u"\\d\\link") ref.dep.ftLastAccessTime = e->attrib.dep.ftLastAccessTime;
    EXPECT_EQ(std::memcmp(&ref, &e->attrib, sizeof ref), 0);
    // Its block is the encoder's for that record and reads back.
    uint8_t block[attribblock::kMaxBlockThis];
    size_t length = 0;
    ASSERT_EQ(attribBlockEncode(&e->attrib, block, sizeof block, &length), 0);
    ASSERT_EQ(e->blockLength, length);
    EXPECT_EQ(std::memcmp(block, e->block, length), 0);
    Attrib back{};
    ASSERT_EQ(NetToAttrib(&back, e->block, e->blockLength), 0);
    EXPECT_EQ(back.fileSize, e->attrib.fileSize);
    EXPECT_EQ(back.type, e->attrib.type);
    order.push_back(name);
    seen[name] = *e;
  }
  const std::u16string oddName = u"\\d\\" + host::toUtf16(odd);
  for (const std::u16string& want :
       {std::u16string(u"\\d"), std::u16string(u"\\d\\file.txt"), std::u16string(u"\\d\\sub"),
        std::u16string(u"\\d\\sub\\deep.bin"), std::u16string(u"\\d\\sub\\empty"),
        std::u16string(u"\\d\\link"), std::u16string(u"\\d\\hard"), oddName,
        std::u16string(u"\\d\\sparse"), std::u16string(u"\\top")}) {
    EXPECT_EQ(seen.count(want), 1u) << host::toUtf8(want);
  }
  EXPECT_EQ(seen.size(), 10u) << "nothing else, the link not followed";
  // A directory comes before what it holds.
  auto at = [&](const std::u16string& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  EXPECT_LT(at(u"\\d"), at(u"\\d\\sub"));
  EXPECT_LT(at(u"\\d\\sub"), at(u"\\d\\sub\\deep.bin"));

  const fioSourceEntry& file = seen[u"\\d\\file.txt"];
  const fioSourceEntry& hard = seen[u"\\d\\hard"];
  EXPECT_EQ(file.device, hard.device);
  EXPECT_EQ(file.inode, hard.inode);
  EXPECT_EQ(file.linkCount, 2u);
  EXPECT_TRUE(seen[u"\\d\\sub"].isDirectory);
  EXPECT_FALSE(seen[u"\\d\\link"].isDirectory);
  EXPECT_EQ(seen[u"\\d\\sparse"].attrib.fileSize, 2u << 20);
  EXPECT_NE(seen[u"\\d\\sparse"].attrib.dep.dwFileAttributes & FILE_ATTR_SPARSE, 0u);

  // The data stream of a file ends with its bytes; the sparse file's
  // carries the one byte written in it.
  for (const char16_t* name : {u"\\d\\file.txt", u"\\d\\sparse"}) {
    SCOPED_TRACE(host::toUtf8(name));
    std::unique_ptr<fioObjectStream> stream;
    ASSERT_EQ(source->openStream(seen[name], &stream), 0);
    std::string bytes;
    std::vector<uint8_t> buf(32768);
    for (int i = 0; i < 1000; ++i) {
      uint32_t got = 0;
      const int rc = stream->read(buf.data(), static_cast<uint32_t>(buf.size()), &got);
      if (rc == RC_FINISHED) break;
      ASSERT_EQ(rc, 0);
      bytes.append(reinterpret_cast<char*>(buf.data()), got);
    }
    EXPECT_EQ(stream->close(), 0);
    if (name == std::u16string(u"\\d\\file.txt")) {
      // The contents end before the stream's 13-byte check block.
      EXPECT_EQ(bytes.substr(bytes.size() - 13 - 1234, 1234), std::string(1234, 'a'));
    } else {
      EXPECT_NE(bytes.find('s'), std::string::npos);
    }
  }
}

// A walk from a subdirectory gives what is below it only; a missing top
// gives nothing.
TEST_F(ObjectSourceTest, AWalkFromASubdirectoryAndAMissingTop) {
  Mkdir("a");
  Write("a/one", "1");
  Write("other", "2");
  std::unique_ptr<fioObjectSource> source;
  ASSERT_EQ(fioObjectSource::open(u"Q:", u"\\a", &source), 0);
  fioSourceEntry e{};
  ASSERT_EQ(source->next(&e), 0);
  EXPECT_EQ(e.hl + e.ll, u"\\a\\one");
  EXPECT_EQ(source->next(&e), RC_FINISHED);
  EXPECT_EQ(source->next(&e), RC_FINISHED);

  ASSERT_EQ(fioObjectSource::open(u"Q:", u"\\nothere", &source), 0);
  EXPECT_EQ(source->next(&e), RC_FINISHED);
}

}  // namespace

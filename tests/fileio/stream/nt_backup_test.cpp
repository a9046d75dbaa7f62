// The BackupRead form (block 31): the backup stream of a file in exact
// bytes, objects restored from it (contents, holes, named streams,
// security, links) in pieces of one byte, and the stream's refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "fileio/block_bytes.h"
#include "fileio/stream/nt_backup.h"
#include "fileio/stream_files_fixture.h"
#include "fileio/volume/fs_state.h"
#include "host/file_security.h"
#include "host/file_system.h"
#include "host/named_streams.h"

namespace {

using qeltest::blockOf;
using qeltest::bytes;
using qeltest::wide;

class NtBackupTest : public qeltest::StreamFilesTest {
 protected:
  uint32_t VolumeFlags() const override { return 0x8 | 0x40 | 0x80 | 0x40000; }
  void SetUp() override {
    StreamFilesTest::SetUp();
    fioGetFsState()->bNTBackupFormat = 1;
  }
  void TearDown() override {
    fioGetFsState()->bNTBackupFormat = 0;
    StreamFilesTest::TearDown();
  }
  std::string Header(uint32_t id, uint64_t size, const std::string& wideName) {
    std::string h = bytes({static_cast<int>(id), 0, 0, 0, 0, 0, 0, 0});
    for (int i = 0; i < 8; ++i) h.push_back(static_cast<char>(size >> (8 * i)));
    const size_t n = wideName.size();
    h += bytes({static_cast<int>(n & 0xFF), static_cast<int>(n >> 8), 0, 0});
    return h + wideName;
  }
};

// "hi" with a named stream "ab" of "xyz": the header byte, the security
// descriptor (3), the contents (1), the named stream (4).
TEST_F(NtBackupTest, AFilesBackupStreamInExactBytes) {
  dir_.write("f", "hi");
  ASSERT_EQ(0u, host::writeNamedStream(Path("f"), "ab", "xyz"));
  std::string sd;
  ASSERT_EQ(0u, host::getFileSecurityDescriptor(Path("f"), 7, &sd));
  Attrib attrib{};
  const std::string stream = Backup("f", 16, &attrib);  // small reads: the block cut anywhere
  const std::string want = bytes({0x01}) + Header(3, sd.size(), "") + sd + Header(1, 2, "") + "hi" +
                           Header(4, 3, wide(":ab:$DATA")) + "xyz";
  EXPECT_EQ(want, blockOf(stream, 31));
  EXPECT_EQ(want.size() - 1, attrib.dep.totalBackupStreamSize);
  // Only the BackupRead form travels: the main header, block 31 and the
  // check block.
  EXPECT_EQ(1u + 9u + want.size() + 13u, stream.size());
}

// Contents with holes, named streams, security and links come back from
// the stream restored one byte per call.
TEST_F(NtBackupTest, ObjectsRoundTripThroughTheirBackupStream) {
  {
    std::unique_ptr<host::File> f;
    ASSERT_EQ(host::fileSystem().open(Path("sparse"), host::kOpenWrite | host::kOpenCreate, 0640, &f), 0u);
    size_t n = 0;
    ASSERT_EQ(f->pwrite(std::string(4096, 's').data(), 4096, 65536, &n), 0u);
    ASSERT_EQ(f->truncate(262144), 0u);
    ASSERT_EQ(f->close(), 0u);
  }
  ASSERT_EQ(0u, host::writeNamedStream(Path("sparse"), "note", "a stream"));
  ASSERT_EQ(host::fileSystem().chmod(Path("sparse"), 0640), 0u);
  dir_.write("plain", std::string(10000, 'p'));
  ASSERT_EQ(host::fileSystem().chmod(Path("plain"), 0604), 0u);
  ASSERT_EQ(host::fileSystem().symlink("plain", Path("link")), 0u);
  ASSERT_EQ(host::fileSystem().mkdir(Path("out"), 0755), 0u);
  for (const char* name : {"sparse", "plain", "link"}) {
    Attrib attrib{};
    const std::string stream = Backup(name, 1000, &attrib);
    ASSERT_EQ(0, Restore(std::string("out\\") + name, &attrib, stream, 1, 1)) << name;
  }
  EXPECT_EQ(dir_.read("sparse"), dir_.read("out/sparse"));
  EXPECT_LT(Stat("out/sparse").st_blocks * 512, 65536);
  std::string note;
  EXPECT_EQ(0u, host::readNamedStream(Path("out/sparse"), "note", &note));
  EXPECT_EQ("a stream", note);
  EXPECT_EQ(0640u, Stat("out/sparse").st_mode & 07777);
  EXPECT_EQ(dir_.read("plain"), dir_.read("out/plain"));
  EXPECT_EQ(0604u, Stat("out/plain").st_mode & 07777);
  std::string target;
  ASSERT_EQ(0u, host::fileSystem().readLink(Path("out/link"), &target));
  EXPECT_EQ("plain", target);
}

// A block whose first byte is not 0x01 is refused before anything is
// written; stream headers are checked against the data.
TEST_F(NtBackupTest, BadBlocksAreRefused) {
  dir_.write("f", "hi");
  Attrib attrib{};
  std::string stream = Backup("f", 4096, &attrib);
  const size_t at = stream.find(bytes({31})) + 9;  // the block's first byte
  ASSERT_EQ(0x01, stream[at]);
  stream[at] = 0x02;
  EXPECT_EQ(122, Restore("bad", &attrib, stream, 1, 100000));
  struct stat st {};
  host::fileSystem().lstat(Path("bad"), &st);
  EXPECT_EQ(0, st.st_size);  // no contents written

  struct {
    const char* what;
    std::string stream;
    int rc;
  } cases[] = {
      {"odd name size", Header(4, 0, "abc"), 197},
      {"name too long", Header(4, 0, std::string(1042, 'n')), 197},
      {"sparse block without its offset", Header(9, 4, "") + "abcd", 197},
      {"descriptor too large", Header(3, 262145, ""), 197},
      {"a descriptor that is none", Header(3, 4, "") + "abcd", 197},
      {"a reparse buffer too large", Header(8, 16385, ""), 197},
      {"data beyond the block", Header(1, 1000, "") + "ab", 197},
      {"ids without a place", Header(7, 3, "") + "xyz" + Header(2, 1, "") + "e", 0},
  };
  for (const auto& c : cases) {
    Attrib a = attrib;
    std::string s = bytes({0x05, 31}) + std::string(8, '\0') + bytes({0x01}) + c.stream;
    const uint64_t size = s.size() - 10;
    for (int i = 0; i < 8; ++i) s[2 + i] = static_cast<char>(size >> (8 * (7 - i)));
    EXPECT_EQ(c.rc, Restore("case", &a, s, 1, 3)) << c.what;
  }
}

// The parser alone: streams as they arrive in pieces.
TEST(BackupStreamParserTest, StreamsInAnyPieces) {
  struct Recorder : fioBackupStreamParser {
    std::vector<std::pair<uint32_t, std::string>> seen;
    std::string data;
    int onData(const Stream&, uint64_t, const uint8_t* d, size_t n) override {
      data.append(reinterpret_cast<const char*>(d), n);
      return 0;
    }
    int onEnd(const Stream& s) override {
      seen.emplace_back(s.id, data);
      data.clear();
      return 0;
    }
  };
  const std::string s = bytes({1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + "abc" +
                        bytes({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}) + wide("x");
  for (size_t piece : {size_t{1}, size_t{5}, size_t{100}}) {
    Recorder r;
    for (size_t at = 0; at < s.size(); at += piece) {
      size_t took = 0;
      ASSERT_EQ(0, r.feed(reinterpret_cast<const uint8_t*>(s.data()) + at, std::min(piece, s.size() - at), &took));
    }
    EXPECT_TRUE(r.between());
    EXPECT_EQ((std::vector<std::pair<uint32_t, std::string>>{{1, "abc"}, {4, ""}}), r.seen) << piece;
  }
}

}  // namespace

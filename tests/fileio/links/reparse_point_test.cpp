// Reparse points: the buffers of symbolic links, the tags' kinds, block 30
// and its checks, symbolic links and HSM stubs restored from their
// streams, and a restore that never writes through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/util/mem.h"
#include "fileio/links/nt_reparse.h"
#include "fileio/links/reparse_point.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "host/win_error.h"
#include "host/xattr_names.h"
#include "platform/uc_file.h"
#include "fileio/block_bytes.h"
#include "fileio/stream_files_fixture.h"
#include "support/temp_dir.h"

namespace {

using qeltest::blockHeader;
using qeltest::blockOf;
using qeltest::bytes;
using qeltest::wide;

// UTF-16LE of ASCII text.
// A symbolic link to "a/b": tag, data length 24, reserved, substitute name
// at 0 (6 bytes), print name at 6 (6 bytes), the relative flag, "a\b" twice.
const std::string kRelativeLink = bytes({0x0C, 0x00, 0x00, 0xA0, 0x18, 0x00, 0x00, 0x00}) +
                                  bytes({0x00, 0x00, 0x06, 0x00, 0x06, 0x00, 0x06, 0x00}) +
                                  bytes({0x01, 0x00, 0x00, 0x00}) + wide("a\\b") + wide("a\\b");

// An HSM stub's buffer: tag 0x13, 20 bytes of data (a GUID and 4 bytes).
const std::string kHsmStub = bytes({0x13, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00}) +
                             bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                    0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}) +
                             bytes({0xDE, 0xAD, 0xBE, 0xEF});

class ReparsePointTest : public qeltest::StreamFilesTest {
 protected:
  uint32_t VolumeFlags() const override { return 0x8 | 0x40 | 0x80; }
  std::string LinkOf(const std::string& name) {
    std::string target;
    EXPECT_EQ(host::fileSystem().readLink(Path(name), &target), 0u) << name;
    return target;
  }
  bool IsLink(const std::string& name) {
    struct stat st {};
    return host::fileSystem().lstat(Path(name), &st) == 0 && S_ISLNK(st.st_mode);
  }
};

TEST(ReparseBufferTest, SymbolicLinkBuffersInExactBytes) {
  EXPECT_EQ(kRelativeLink, fioSymlinkBufferOf("a/b"));
  std::string target;
  const auto* b = reinterpret_cast<const uint8_t*>(kRelativeLink.data());
  EXPECT_EQ(0u, fioLinkTargetOf(b, kRelativeLink.size(), &target));
  EXPECT_EQ("a/b", target);
  // Names outside the buffer, and buffers of other tags.
  std::string outside = kRelativeLink;
  outside[10] = 0x40;  // substitute name 64 bytes long
  EXPECT_EQ(13u, fioLinkTargetOf(reinterpret_cast<const uint8_t*>(outside.data()), outside.size(),
                                 &target));
  EXPECT_EQ(13u, fioLinkTargetOf(b, 12, &target));
  EXPECT_EQ(ERROR_NOT_A_REPARSE_POINT,
            fioLinkTargetOf(reinterpret_cast<const uint8_t*>(kHsmStub.data()), kHsmStub.size(),
                            &target));
}

TEST(ReparseBufferTest, HsmTagsAreTheTablesTheOptionsAndNoOthers) {
  struct {
    uint32_t tag, extra;
    bool hsm;
  } cases[] = {
      {0x2000000D, 0, true},  {0x31, 0, true},        {0x40000020, 0, true}, {0x13, 0, true},
      {0x0D, 0, false},       {0x32, 0, false},       {0x08, 0, false},      {0xA000000C, 0, false},
      {0x12345678, 0x12345678, true}, {0x12345678, 0x1234, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.hsm, isHsmReparseTag(c.tag, c.extra)) << std::hex << c.tag;
}

TEST(ReparseBlockTest, BlocksOfBothVersionsParseAndBadOnesAreRefused) {
  const std::string v1 = bytes({0x01, 0x00, 0x20, 0x00}) + kRelativeLink;  // version 1, L = 32
  const std::string v2 = bytes({0x02, 0x00, 0x20}) + kRelativeLink;        // version 2, L BE
  EXPECT_EQ(v1, fioBuildReparseBlock(reinterpret_cast<const uint8_t*>(kRelativeLink.data()), 32));
  std::string innerShort = v1;
  innerShort[8] = 0x17;  // the buffer's own data length one short
  struct {
    const char* what;
    std::string block;
    int rc;
  } cases[] = {
      {"version 1", v1, 0},
      {"version 2", v2, 0},
      {"length above the block", bytes({0x01, 0x00, 0x21, 0x00}) + kRelativeLink, 197},
      {"length below the block", bytes({0x01, 0x00, 0x1F, 0x00}) + kRelativeLink, 197},
      {"bytes after the buffer", v1 + "x", 197},
      {"buffer's own length wrong", innerShort, 197},
      {"buffer shorter than its header", bytes({0x01, 0x00, 0x04, 0x00, 1, 2, 3, 4}), 197},
      {"version 1 with a high byte", bytes({0x01, 0x01, 0x20, 0x00}) + kRelativeLink, 122},
      {"version 3", bytes({0x03, 0x00, 0x20}) + kRelativeLink, 122},
      {"header cut", bytes({0x01, 0x00, 0x20}), 197},
      {"empty", "", 197},
  };
  for (const auto& c : cases) {
    fioReparseRecord r{};
    EXPECT_EQ(c.rc, fioParseReparseBlock(reinterpret_cast<const uint8_t*>(c.block.data()),
                                         c.block.size(), &r))
        << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(kRelativeLink, std::string(reinterpret_cast<char*>(r.data), r.length)) << c.what;
      MEM_FREE(r.data);
    } else {
      EXPECT_EQ(nullptr, r.data);
    }
  }
}

// A link to a file and a link to a directory (one relative, one absolute
// on the drive) go out as block 30 and come back as the same links, their
// targets untouched; a dangling link too.
TEST_F(ReparsePointTest, SymbolicLinksRoundTripThroughTheirBlock) {
  dir_.write("file", "contents");
  ASSERT_EQ(host::fileSystem().mkdir(Path("dir"), 0755), 0u);
  ASSERT_EQ(host::fileSystem().symlink("file", Path("flink")), 0u);
  ASSERT_EQ(host::fileSystem().symlink(Path("dir"), Path("dlink")), 0u);
  ASSERT_EQ(host::fileSystem().symlink("../nowhere", Path("dangling")), 0u);
  ASSERT_EQ(host::fileSystem().mkdir(Path("out"), 0755), 0u);
  const struct stat fileBefore = Stat("file");

  struct {
    const char* name;
    std::string target;  // the restored link's
    bool dir;
  } cases[] = {{"flink", "file", false}, {"dlink", Path("dir"), true}, {"dangling", "../nowhere", false}};
  for (const auto& c : cases) {
    Attrib attrib{};
    const std::string stream = Backup(c.name, 4096, &attrib);
    EXPECT_NE(0u, attrib.dep.dwFileAttributes & FILE_ATTR_REPARSE) << c.name;
    EXPECT_EQ(c.dir, (attrib.dep.dwFileAttributes & FILE_ATTR_DIRECTORY) != 0) << c.name;
    EXPECT_EQ(0u, attrib.fileSize) << c.name;
    EXPECT_EQ(1u, attrib.dep.bVolMountPoint) << c.name;
    const std::string block = blockOf(stream, 30);
    ASSERT_GE(block.size(), 12u) << c.name;
    EXPECT_EQ(bytes({0x01, 0x00}), block.substr(0, 2));
    EXPECT_EQ(bytes({0x0C, 0x00, 0x00, 0xA0}), block.substr(4, 4)) << c.name;
    EXPECT_EQ(attrib.dep.repasrseSDBSize, block.size()) << c.name;

    const std::string copy = std::string("out\\") + c.name;
    if (c.dir) {
      ASSERT_EQ(host::fileSystem().mkdir(Path("out/" + std::string(c.name)), 0755), 0u);
    }
    ASSERT_EQ(Restore(copy, &attrib, stream, 2, 1), 0) << c.name;
    ASSERT_TRUE(IsLink("out/" + std::string(c.name))) << c.name;
    EXPECT_EQ(c.target, LinkOf("out/" + std::string(c.name))) << c.name;
  }
  // Nothing of the links' restore reached what they point at.
  const struct stat fileAfter = Stat("file");
  EXPECT_EQ(fileBefore.st_mode, fileAfter.st_mode);
  EXPECT_EQ(fileBefore.st_mtim.tv_sec, fileAfter.st_mtim.tv_sec);
  EXPECT_EQ("contents", dir_.read("file"));
  std::string value;
  EXPECT_EQ(host::kErrNotFoundAttr, host::fileSystem().getXattr(Path("file"), host::kXattrAttrib, &value));
  EXPECT_EQ(host::kErrNotFoundAttr,
            host::fileSystem().getXattr(Path("file"), host::kXattrCreationTime, &value));
}

// A tag Linux has no object for (here an HSM stub's) is kept verbatim
// beside the file and goes out and comes back byte for byte.
TEST_F(ReparsePointTest, HsmAndUnknownTagsAreKeptVerbatim) {
  const std::string unknown = bytes({0x77, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00}) +
                              std::string(16, '\x42') + bytes({0x01, 0x02});
  for (const std::string& buffer : {kHsmStub, unknown}) {
    dir_.write("stub", "");
    std::string word = bytes({0x20, 0x04, 0x00, 0x00});  // archive, reparse point
    ASSERT_EQ(host::fileSystem().setXattr(Path("stub"), host::kXattrAttrib, word), 0u);
    ASSERT_EQ(host::fileSystem().setXattr(Path("stub"), host::kXattrReparse, buffer), 0u);
    Attrib attrib{};
    const std::string stream = Backup("stub", 4096, &attrib);
    EXPECT_EQ(0u, attrib.dep.bVolMountPoint);
    const std::string block = blockOf(stream, 30);
    ASSERT_EQ(4 + buffer.size(), block.size());
    EXPECT_EQ(buffer, block.substr(4));
    ASSERT_EQ(Restore("copy", &attrib, stream, 3, 1), 0);
    std::string kept;
    ASSERT_EQ(host::fileSystem().getXattr(Path("copy"), host::kXattrReparse, &kept), 0u);
    EXPECT_EQ(buffer, kept);
    EXPECT_FALSE(IsLink("copy"));
    ucFindData find{};
    uint32_t err = 0;
    ucHandle h = uc_FindFirstFile(u"Q:\\copy", &find, &err);
    ASSERT_NE(UC_INVALID_HANDLE, h);
    uc_FindClose(h);
    EXPECT_EQ(getU32LE(buffer.data()), find.reserved0);
    EXPECT_EQ(buffer == kHsmStub, HasFindDataVarnikReparseTag(&find));
  }
}

// A junction to a path is a directory link on restore; one to a volume's
// own name has no Linux form and is kept verbatim.
TEST_F(ReparsePointTest, JunctionsBecomeLinksOrAreKept) {
  auto junction = [](const std::string& target) {
    const std::string sub = wide("\\??\\" + target), print = wide(target);
    std::string b(16, '\0');
    putU32LE(b.data(), 0xA0000003);
    putU16LE(b.data() + 4, static_cast<uint32_t>(8 + sub.size() + print.size()));
    putU16LE(b.data() + 10, static_cast<uint32_t>(sub.size()));
    putU16LE(b.data() + 12, static_cast<uint32_t>(sub.size()));
    putU16LE(b.data() + 14, static_cast<uint32_t>(print.size()));
    return b + sub + print;
  };
  for (const std::string& target : {std::string("Q:\\data"), std::string("Volume{1234}\\")}) {
    const std::string buffer = junction(target);
    ASSERT_EQ(host::fileSystem().mkdir(Path("j"), 0755), 0u);
    bool placed = false;
    ASSERT_EQ(0u, fioSetReparsePoint(Path("j"), reinterpret_cast<const uint8_t*>(buffer.data()),
                                     buffer.size(), true, &placed));
    qsChar got[64] = u"unchanged";
    if (target[0] == 'Q') {
      EXPECT_TRUE(placed);
      EXPECT_EQ(Path("data"), LinkOf("j"));
      ASSERT_EQ(host::fileSystem().remove(Path("j")), 0u);
    } else {
      EXPECT_FALSE(placed);
      EXPECT_EQ(0, GetReparsePointTarget(u"Q:\\j", got, 64));
      EXPECT_EQ(std::u16string(u"Volume{1234}\\"), std::u16string(got));
      ASSERT_EQ(host::fileSystem().removeTree(Path("j"), nullptr), 0u);
    }
  }
  // A directory that is not empty is not replaced.
  ASSERT_EQ(host::fileSystem().mkdir(Path("full"), 0755), 0u);
  dir_.write("full/x", "x");
  bool placed = false;
  const std::string buffer = junction("Q:\\data");
  EXPECT_EQ(host::kErrDirNotEmpty,
            fioSetReparsePoint(Path("full"), reinterpret_cast<const uint8_t*>(buffer.data()),
                               buffer.size(), true, &placed));
  EXPECT_FALSE(IsLink("full"));
}

// A restore that finds a link on its way (a link it restored itself, here
// one to a directory outside the drive) refuses the object instead of
// writing through it.
TEST_F(ReparsePointTest, RestoreNeverWritesThroughARestoredLink) {
  table_.setDrive(u'C', "/");  // as by default: every absolute target has a drive
  qeltest::TempDir outside;
  ASSERT_EQ(host::fileSystem().symlink(outside.path(), Path("evil")), 0u);
  Attrib linkAttrib{};
  const std::string linkStream = Backup("evil", 4096, &linkAttrib);
  ASSERT_EQ(host::fileSystem().remove(Path("evil")), 0u);
  dir_.write("victim", "secret");
  Attrib fileAttrib{};
  const std::string fileStream = Backup("victim", 4096, &fileAttrib);

  ASSERT_EQ(host::fileSystem().mkdir(Path("restore"), 0755), 0u);
  ASSERT_EQ(host::fileSystem().mkdir(Path("restore/evil"), 0755), 0u);  // as the restore makes it
  ASSERT_EQ(Restore("restore\\evil", &linkAttrib, linkStream, 1), 0);
  ASSERT_TRUE(IsLink("restore/evil"));
  EXPECT_EQ(106, Restore("restore\\evil\\victim", &fileAttrib, fileStream, 1));
  struct stat st {};
  EXPECT_EQ(host::kErrFileNotFound, host::fileSystem().lstat(outside.path() + "/victim", &st));
  // The link's own name restored again stays a link and leaves its target be.
  dir_.write("target", "t");
  ASSERT_EQ(host::fileSystem().chmod(Path("target"), 0600), 0u);
  ASSERT_EQ(host::fileSystem().symlink("../target", Path("restore/again")), 0u);
  ASSERT_EQ(Restore("restore\\again", &linkAttrib, linkStream, 1), 0);
  EXPECT_EQ(outside.path(), LinkOf("restore/again"));
  EXPECT_EQ(0600u, Stat("target").st_mode & 07777);
}

}  // namespace

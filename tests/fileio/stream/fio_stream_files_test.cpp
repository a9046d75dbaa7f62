// The object data stream over real files: backup of a file on drive Q:
// through fioOpen and fioRead, restore of the stream through fioWrite in
// pieces into another name, and what the restored file then is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "fileio/attrib/attrib.h"
#include "fileio/stream/fio_stream.h"
#include "fileio/stream/nt_security.h"
#include "fileio/stream_files_fixture.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/file_security.h"
#include "host/file_system.h"
#include "host/security_descriptor.h"
#include "host/xattr_names.h"

namespace {

using FioStreamFilesTest = qeltest::StreamFilesTest;

// A file's stream holds its synthesized descriptor (block 41) and its
// contents (block 2); restored elsewhere in random pieces the copy has the
// same bytes, mode, owner, group, access list and times.
TEST_F(FioStreamFilesTest, FileRoundTripsWithItsSecurityAndTimes) {
  std::string content(100000, '\0');
  std::mt19937 rng(7);
  for (char& c : content) c = static_cast<char>(rng());
  dir_.write("src", content);
  ASSERT_EQ(host::fileSystem().chmod(Path("src"), 0640), 0u);
  host::PosixAcl acl = {{host::ACL_TAG_USER_OBJ, 0, 6}, {host::ACL_TAG_USER, 4321, 4},
                        {host::ACL_TAG_GROUP_OBJ, 0, 4}, {host::ACL_TAG_MASK, 0, 4},
                        {host::ACL_TAG_OTHER, 0, 0}};
  bool withAcl = host::writePosixAcl(Path("src"), host::AclKind::kAccess, acl) == 0;
  ASSERT_EQ(host::fileSystem().setTimes(Path("src"), 1500000000000000000, 1600000000123456700, true), 0u);

  Attrib attrib{};
  const std::string stream = Backup("src", 32768, &attrib);
  std::string sd;
  ASSERT_EQ(host::getFileSecurityDescriptor(Path("src"), 7, &sd), 0u);
  // main header, the security block, the contents block header, the data
  std::string head = std::string("\x05\x29", 2) + std::string(7, '\0') +
                     static_cast<char>(sd.size());
  ASSERT_LT(sd.size(), 256u);
  ASSERT_GT(stream.size(), head.size());
  EXPECT_EQ(head, stream.substr(0, 10));
  EXPECT_EQ(sd, stream.substr(10, sd.size()));
  const size_t at = 10 + sd.size();
  EXPECT_EQ(std::string("\x02\x00\x00\x00\x00\x00\x01\x86\xA0", 9), stream.substr(at, 9));
  EXPECT_EQ(content, stream.substr(at + 9, content.size()));
  // and the check block last
  EXPECT_EQ(std::string("\x62\0\0\0\0\0\0\0\x04", 9), stream.substr(at + 9 + content.size(), 9));
  EXPECT_EQ(at + 9 + content.size() + 13, stream.size());

  for (unsigned seed : {1u, 2u, 3u}) {
    const std::string copy = "copy" + std::to_string(seed);
    ASSERT_EQ(Restore(copy, &attrib, stream, seed), 0) << seed;
    EXPECT_EQ(content, dir_.read(copy));
    host::PosixSecurity a, b;
    ASSERT_EQ(host::readPosixSecurity(Path("src"), &a), 0u);
    ASSERT_EQ(host::readPosixSecurity(Path(copy), &b), 0u);
    EXPECT_EQ(a, b) << seed;
    if (withAcl) {
      EXPECT_FALSE(b.access.empty());
    }
    EXPECT_EQ(Stat("src").st_mtim.tv_sec, Stat(copy).st_mtim.tv_sec);
    EXPECT_EQ(Stat("src").st_mtim.tv_nsec, Stat(copy).st_mtim.tv_nsec);
  }
}

TEST_F(FioStreamFilesTest, EmptyFileAndMalformedSecurityBlock) {
  dir_.write("empty", "");
  Attrib attrib{};
  const std::string stream = Backup("empty", 4096, &attrib);
  ASSERT_GE(stream.size(), 10u);
  EXPECT_EQ(0x29, static_cast<uint8_t>(stream[1]));  // only the security block
  ASSERT_EQ(Restore("empty2", &attrib, stream, 9), 0);
  EXPECT_EQ(0, Stat("empty2").st_size);

  // A descriptor whose DACL runs past the block is refused; the file is
  // still created and stays its owner's alone.
  std::string bad = std::string("\x05\x29", 2) + std::string(7, '\0') + '\x1C' +
                    std::string("\x01\x00\x04\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                                "\x14\x00\x00\x00\x02\x00\x40\x00\x00\x00\x00\x00",
                                28);
  EXPECT_NE(Restore("bad", &attrib, bad, 4), 0);
}

}  // namespace

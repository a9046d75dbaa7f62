// Named streams: block 32 in exact bytes, its reader fed in pieces of any
// size (one byte included) with the checks of every header, files whose
// streams go out and come back, streams too large to keep, and the
// Macintosh file services' streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fileio/volume/fs_type_cache.h"
#include "fileio/stream/nt_named_stream.h"
#include "host/file_system.h"
#include "host/named_streams.h"
#include "host/posix_acl.h"
#include "host/win_error.h"
#include "fileio/block_bytes.h"
#include "fileio/stream_files_fixture.h"

namespace {

using qeltest::blockHeader;
using qeltest::blockOf;
using qeltest::bytes;
using qeltest::wide;
using qeltest::withoutCheck;

// Two streams, "ab" of 5 bytes and "e" of none: 6 + (18 + 18 + 5) + (18 + 16).
const std::string kTwoStreams =
    bytes({0x01, 0x00, 0x02, 0x00, 0x00, 0x00}) +                          // version 1, 2 streams
    bytes({0x49, 0x89, 0x23, 0x56, 0x12, 0x00, 0x00, 0x00}) +              // magic, name 18 bytes
    bytes({0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) +              // 5 bytes (low first)
    wide(":ab:$DATA") + bytes({0x00, 0x00}) + "hello" +                    // name, terminator
    bytes({0x49, 0x89, 0x23, 0x56, 0x10, 0x00, 0x00, 0x00}) +              // magic, name 16 bytes
    bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) +              // empty
    wide(":e:$DATA") + bytes({0x00, 0x00});

// The same streams in version 2: big-endian counts and sub headers.
const std::string kTwoStreamsV2 =
    bytes({0x02, 0x00, 0x00, 0x00, 0x02}) +
    bytes({0x56, 0x23, 0x89, 0x49, 0x00, 0x00, 0x00, 0x12}) +
    bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}) + wide(":ab:$DATA") +
    bytes({0x00, 0x00}) + "hello" + bytes({0x56, 0x23, 0x89, 0x49, 0x00, 0x00, 0x00, 0x10}) +
    std::string(8, '\0') + wide(":e:$DATA") + bytes({0x00, 0x00});

using Streams = std::vector<std::pair<std::string, std::string>>;

// Feeds a block in pieces of piece bytes; the streams it gave, or the code.
int parse(const std::string& block, size_t piece, Streams* out, uint32_t* magic = nullptr) {
  fioNamedStreamParser p;
  int rc = 0;
  for (size_t at = 0; at < block.size() && rc == 0; at += piece) {
    size_t took = 0;
    const size_t n = std::min(piece, block.size() - at);
    rc = p.feed(reinterpret_cast<const uint8_t*>(block.data()) + at, n, &took);
    if (rc == 0) {
      EXPECT_EQ(n, took);
    }
  }
  fioNamedStream s;
  while (p.next(&s)) out->emplace_back(s.name, s.contents);
  if (rc == 0 && !p.done()) rc = -1;
  if (magic != nullptr) *magic = p.magicInData();
  return rc;
}

TEST(NamedStreamBlockTest, TwoStreamsInExactBytes) {
  EXPECT_EQ(81u, kTwoStreams.size());
  EXPECT_EQ(kTwoStreams, fioBuildNamedStreamBlock({{"ab", "hello"}, {"e", ""}}));
  for (const std::string* block : {&kTwoStreams, &kTwoStreamsV2}) {
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{1000}}) {
      Streams got;
      ASSERT_EQ(0, parse(*block, piece, &got)) << piece;
      EXPECT_EQ((Streams{{"ab", "hello"}, {"e", ""}}), got) << piece;
    }
  }
}

// Names of the active code page (older writers): no zero byte in the name
// and one terminator byte, the odd and the even length alike.
TEST(NamedStreamBlockTest, CodePageNamesWithOneTerminatorByte) {
  const std::string block = bytes({0x01, 0x00, 0x02, 0x00, 0x00, 0x00}) +
                            bytes({0x49, 0x89, 0x23, 0x56, 0x03, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}) +
                            "abc" + bytes({0x00}) + "xy" +
                            bytes({0x49, 0x89, 0x23, 0x56, 0x04, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}) +
                            "defg" + bytes({0x00}) + "z";
  for (size_t piece : {size_t{1}, size_t{3}, size_t{100}}) {
    Streams got;
    ASSERT_EQ(0, parse(block, piece, &got)) << piece;
    EXPECT_EQ((Streams{{"abc", "xy"}, {"defg", "z"}}), got) << piece;
  }
}

TEST(NamedStreamBlockTest, BadBlocksAreRefusedWithTheirCodes) {
  auto withName = [](uint32_t nameLength) {
    std::string b = bytes({0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x49, 0x89, 0x23, 0x56});
    b += bytes({static_cast<int>(nameLength & 0xFF), static_cast<int>(nameLength >> 8), 0, 0});
    b += std::string(8, '\0') + std::string(nameLength + 2, '\0');
    return b;
  };
  std::string badMagic = kTwoStreams;
  badMagic[6] = 0x48;
  std::string magicInHeader = kTwoStreams;  // the stream length holds the magic's bytes
  magicInHeader[14] = 0x49, magicInHeader[15] = static_cast<char>(0x89);
  magicInHeader[16] = 0x23, magicInHeader[17] = 0x56;
  std::string noTerminator = kTwoStreams;
  noTerminator[6 + 16 + 18] = 'x';
  struct {
    const char* what;
    std::string block;
    int rc;
  } cases[] = {
      {"name of 260 bytes", withName(260), 0},
      {"name of 261 bytes", withName(261), 197},
      {"bad magic", badMagic, 122},
      {"version 0", bytes({0x00, 0x00, 0x01, 0x00, 0x00, 0x00}), 122},
      {"version 3", bytes({0x03, 0x00, 0x00, 0x00, 0x01}), 122},
      {"version 1 with a high byte", bytes({0x01, 0x01, 0x01, 0x00, 0x00, 0x00}), 122},
      {"magic inside a sub header", magicInHeader, 197},
      {"name without its terminator", noTerminator, 197},
      {"empty name", withName(0), 197},
      {"odd name with two terminator bytes", withName(3), 197},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{4096}}) {
      Streams got;
      EXPECT_EQ(c.rc, parse(c.block, piece, &got)) << c.what << " " << piece;
    }
  }
  // After a refusal every later piece is refused too.
  fioNamedStreamParser p;
  size_t took = 0;
  EXPECT_EQ(122, p.feed(reinterpret_cast<const uint8_t*>(badMagic.data()), badMagic.size(), &took));
  EXPECT_EQ(122, p.feed(reinterpret_cast<const uint8_t*>("x"), 1, &took));
}

// Contents holding the magic's bytes are restored and counted; an
// announced length beyond the limit is consumed and not kept.
TEST(NamedStreamBlockTest, MagicInContentsAndStreamsBeyondTheLimit) {
  const std::string magic = bytes({0x49, 0x89, 0x23, 0x56});
  const std::string block = fioBuildNamedStreamBlock({{"m", "ab" + magic + "cd"}, {"big", std::string(100, 'x')}, {"s", "t"}});
  for (size_t piece : {size_t{1}, size_t{50}}) {
    fioNamedStreamParser p;
    p.setLimit(99);
    size_t took = 0;
    for (size_t at = 0; at < block.size(); at += piece) {
      ASSERT_EQ(0, p.feed(reinterpret_cast<const uint8_t*>(block.data()) + at,
                          std::min(piece, block.size() - at), &took));
    }
    EXPECT_TRUE(p.done());
    EXPECT_EQ(1u, p.magicInData());
    EXPECT_EQ(1u, p.skipped());
    Streams got;
    fioNamedStream s;
    while (p.next(&s)) got.emplace_back(s.name, s.contents);
    EXPECT_EQ((Streams{{"m", "ab" + magic + "cd"}, {"s", "t"}}), got);
  }
}

class NamedStreamFilesTest : public qeltest::StreamFilesTest {
 protected:
  uint32_t VolumeFlags() const override { return 0x8 | 0x40000; }
  Streams StreamsOf(const std::string& name) {
    std::vector<host::NamedStreamInfo> list;
    EXPECT_EQ(0u, host::listNamedStreams(Path(name), &list));
    Streams out;
    for (const auto& s : list) {
      std::string contents;
      EXPECT_EQ(0u, host::readNamedStream(Path(name), s.name, &contents));
      out.emplace_back(s.name, contents);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A file's streams go out in block 32 and come back written one byte per
// call; a directory's too; a file of streams only is made for them.
TEST_F(NamedStreamFilesTest, StreamsRoundTripWrittenOneBytePerCall) {
  dir_.write("f", "data");
  ASSERT_EQ(0u, host::writeNamedStream(Path("f"), "ab", "hello"));
  ASSERT_EQ(0u, host::writeNamedStream(Path("f"), "e", ""));
  ASSERT_EQ(0u, host::writeNamedStream(Path("f"), "bin", std::string("\0\x49\x89\x23\x56\xff", 6)));
  dir_.write("only", "");
  ASSERT_EQ(0u, host::writeNamedStream(Path("only"), "s", "streams only"));
  ASSERT_EQ(host::fileSystem().mkdir(Path("d"), 0755), 0u);
  ASSERT_EQ(0u, host::writeNamedStream(Path("d"), "dirstream", "of a directory"));
  ASSERT_EQ(host::fileSystem().mkdir(Path("out"), 0755), 0u);

  for (const char* name : {"f", "only", "d"}) {
    Attrib attrib{};
    const std::string stream = Backup(name, 16, &attrib);  // small reads: streams cut anywhere
    const Streams want = StreamsOf(name);
    EXPECT_EQ(want.size(), attrib.dep.numberOfNamedStreams) << name;
    const std::string block = blockOf(stream, 32);
    Streams parsed;
    ASSERT_EQ(0, parse(block, 1, &parsed)) << name;
    std::sort(parsed.begin(), parsed.end());
    EXPECT_EQ(want, parsed) << name;
    uint64_t size = 6;
    for (const auto& [n, c] : want) size += 18 + 2 * (n.size() + 7) + c.size();
    EXPECT_EQ(size, block.size()) << name;

    const std::string copy = std::string("out/") + name;
    if (std::string(name) == "d") {
      ASSERT_EQ(host::fileSystem().mkdir(Path(copy), 0755), 0u);
    }
    ASSERT_EQ(Restore(std::string("out\\") + name, &attrib, stream, 1, 1), 0) << name;
    EXPECT_EQ(want, StreamsOf(copy)) << name;
  }
  EXPECT_EQ("data", dir_.read("out/f"));
  EXPECT_EQ("", dir_.read("out/only"));
}

// The file's own extended attributes travel in block 32 beside its named
// streams, named with their type, and come back as attributes; the
// client's own attributes and the access lists do not travel there.
TEST_F(NamedStreamFilesTest, ExtendedAttributesTravelAsStreams) {
  host::FileSystem& fs = host::fileSystem();
  dir_.write("f", "data");
  ASSERT_EQ(0u, host::writeNamedStream(Path("f"), "ab", "hello"));
  ASSERT_EQ(0u, fs.setXattr(Path("f"), "user.note", "x"));
  ASSERT_EQ(0u, fs.setXattr(Path("f"), "trusted.t", ""));
  ASSERT_EQ(0u, fs.setXattr(Path("f"), "user.qel.attrib", std::string("\x20\0\0\0", 4)));
  ASSERT_EQ(0u, host::writePosixAcl(Path("f"), host::AclKind::kAccess,
                                    {{host::ACL_TAG_USER_OBJ, 0, 6}, {host::ACL_TAG_USER, 4242, 4},
                                     {host::ACL_TAG_GROUP_OBJ, 0, 4}, {host::ACL_TAG_MASK, 0, 4},
                                     {host::ACL_TAG_OTHER, 0, 4}}));
  const Streams want = {{"ab", "hello"}, {"trusted.t:$XATTR", ""}, {"user.note:$XATTR", "x"}};
  EXPECT_EQ(want, StreamsOf("f"));

  Attrib attrib{};
  const std::string stream = Backup("f", 16, &attrib);
  EXPECT_EQ(3, attrib.dep.numberOfNamedStreams);
  // Name and contents bytes: ":ab:$DATA" 18 + 5, ":trusted.t:$XATTR" 34, ":user.note:$XATTR" 34 + 1.
  EXPECT_EQ(18u + 5 + 34 + 34 + 1, attrib.dep.totalNamedStreamSize);
  Streams parsed;
  ASSERT_EQ(0, parse(blockOf(stream, 32), 1, &parsed));
  std::sort(parsed.begin(), parsed.end());
  EXPECT_EQ(want, parsed);
  ASSERT_EQ(0, Restore("copy", &attrib, stream, 3, 1));
  EXPECT_EQ(want, StreamsOf("copy"));
  std::string value;
  EXPECT_EQ(0u, fs.getXattr(Path("copy"), "user.note", &value));
  EXPECT_EQ("x", value);

  // A block written by hand: one attribute "user.a" of 2 bytes.
  const std::string block =
      bytes({0x01, 0x00, 0x01, 0x00, 0x00, 0x00}) +                        // version 1, 1 stream
      bytes({0x49, 0x89, 0x23, 0x56, 0x1c, 0x00, 0x00, 0x00}) +            // magic, name 28 bytes
      bytes({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) +            // 2 bytes
      wide(":user.a:$XATTR") + bytes({0x00, 0x00}) + "hi";
  EXPECT_EQ(block, fioBuildNamedStreamBlock({{"user.a:$XATTR", "hi"}}));
  dir_.write("g", "");
  Attrib none{};
  const std::string base = withoutCheck(Backup("g", 4096, &none));
  none.dep.numberOfNamedStreams = 1;
  ASSERT_EQ(0, Restore("g2", &none, base + blockHeader(32, block.size()) + block, 1, 1));
  EXPECT_EQ(0u, fs.getXattr(Path("g2"), "user.a", &value));
  EXPECT_EQ("hi", value);

  // An attribute the kernel refuses (a capability set of one byte) is one
  // stream not created: the rest of the object comes back, and the
  // restore answers 288.
  none.dep.numberOfNamedStreams = 2;
  const std::string refused =
      fioBuildNamedStreamBlock({{"security.capability:$XATTR", "x"}, {"user.b:$XATTR", "ok"}});
  EXPECT_EQ(288, Restore("g3", &none, base + blockHeader(32, refused.size()) + refused, 1, 1));
  EXPECT_EQ(0u, fs.getXattr(Path("g3"), "user.b", &value));
  EXPECT_EQ("ok", value);
  EXPECT_NE(0u, fs.getXattr(Path("g3"), "security.capability", &value));
}

// A stream larger than an extended attribute holds is not kept: the rest
// of the object is restored and the restore answers 288.
TEST_F(NamedStreamFilesTest, AStreamTooLargeToKeepFailsOnlyItself) {
  dir_.write("f", "data");
  Attrib attrib{};
  std::string stream = withoutCheck(Backup("f", 4096, &attrib));
  attrib.dep.numberOfNamedStreams = 2;
  const std::string block =
      fioBuildNamedStreamBlock({{"big", std::string(host::kNamedStreamMax + 1, 'x')}, {"s", "kept"}});
  stream += blockHeader(32, block.size()) + block;
  EXPECT_EQ(288, Restore("copy", &attrib, stream, 4, 5000));
  EXPECT_EQ("data", dir_.read("copy"));
  EXPECT_EQ((Streams{{"s", "kept"}}), StreamsOf("copy"));
}

// A stream of the Macintosh file services is a named stream of its name
// where streams are kept, and is taken without effect where they are not.
TEST_F(NamedStreamFilesTest, MacintoshStreamsOnVolumesWithAndWithoutStreams) {
  dir_.write("f", "");
  Attrib attrib{};
  const std::string base = withoutCheck(Backup("f", 4096, &attrib));
  // Block 21 (the resource fork): a 12-byte header, then the contents.
  const std::string afp = bytes({12, 1, 0, 0x62, 0x19, 0x17, 0x03, 4, 0, 0, 0, 2}) + "fork";
  const std::string stream = base + blockHeader(21, afp.size()) + afp;
  ASSERT_EQ(0, Restore("with", &attrib, stream, 5, 1));
  EXPECT_EQ((Streams{{"AFP_Resource", "fork"}}), StreamsOf("with"));
  ASSERT_EQ(FioSetFsType(Spec(u"\\", u""), -2, 0), 0);
  ASSERT_EQ(0, Restore("without", &attrib, stream, 5, 1));
  EXPECT_TRUE(StreamsOf("without").empty());
}

TEST(HostNamedStreamsTest, NamesLimitsAndLinks) {
  qeltest::TempDir dir;
  dir.write("f", "");
  const std::string f = dir.file("f");
  struct {
    std::string name;
    uint32_t rc;
  } names[] = {{"ok", 0}, {"a b.c", 0}, {"", 123}, {"a/b", 123}, {"a:b", 123},
               {"a\\b", 123}, {std::string(239, 'n'), 0}, {std::string(240, 'n'), 206}};
  for (const auto& n : names) EXPECT_EQ(n.rc, host::writeNamedStream(f, n.name, "x")) << n.name;
  // Streams that stand for extended attributes: only those of the user,
  // trusted and security namespaces, not the client's own, up to names of
  // 122 bytes (the longest a block's name field takes).
  const std::string longest = "user." + std::string(117, 'n');
  struct {
    std::string name;
    uint32_t rc;
  } attributes[] = {{"user.note:$XATTR", 0},         {"trusted.x:$XATTR", 0},
                    {"security.x:$XATTR", 0},        {longest + ":$XATTR", 0},
                    {longest + "n:$XATTR", 206},     {"user.:$XATTR", 123},
                    {"user.qel.sd:$XATTR", 123},     {"user.qel.stream.ok:$XATTR", 123},
                    {"system.posix_acl_access:$XATTR", 123}, {"other.x:$XATTR", 123},
                    {":$XATTR", 123},                {"user.note:$DATA", 123}};
  for (const auto& n : attributes) EXPECT_EQ(n.rc, host::writeNamedStream(f, n.name, "v")) << n.name;
  std::string value;
  EXPECT_EQ(0u, host::fileSystem().getXattr(f, "user.note", &value));
  EXPECT_EQ("v", value);
  EXPECT_EQ(0u, host::readNamedStream(f, longest + ":$XATTR", &value));
  // One name longer is not listed: no block could carry it.
  ASSERT_EQ(0u, host::fileSystem().setXattr(f, longest + "n", "v"));
  std::vector<host::NamedStreamInfo> all;
  ASSERT_EQ(0u, host::listNamedStreams(f, &all));
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](auto& s) { return s.name == longest + ":$XATTR"; }));
  EXPECT_TRUE(std::none_of(all.begin(), all.end(), [&](auto& s) { return s.name == longest + "n:$XATTR"; }));
  EXPECT_EQ(0u, host::removeNamedStream(f, "user.note:$XATTR"));
  EXPECT_EQ(host::kErrFileNotFound, host::readNamedStream(f, "user.note:$XATTR", &value));
  EXPECT_EQ(host::kErrFileTooLarge,
            host::writeNamedStream(f, "big", std::string(host::kNamedStreamMax + 1, 'x')));
  std::string got;
  EXPECT_EQ(host::kErrFileNotFound, host::readNamedStream(f, "missing", &got));
  EXPECT_EQ(0u, host::removeNamedStream(f, "ok"));
  EXPECT_EQ(0u, host::removeNamedStream(f, "ok"));
  ASSERT_EQ(0u, host::fileSystem().symlink("f", dir.file("l")));
  EXPECT_EQ(host::kErrAccessDenied, host::writeNamedStream(dir.file("l"), "x", "y"));
  std::vector<host::NamedStreamInfo> list;
  EXPECT_EQ(host::kErrAccessDenied, host::listNamedStreams(dir.file("l"), &list));
}

}  // namespace

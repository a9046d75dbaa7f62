// The hard-link block and the links a restore makes again, on drive Q:.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "fileio/attrib/attrib.h"
#include "fileio/stream/fio_stream.h"
#include "fileio/volume/fs_type_cache.h"
#include "fileio/links/hard_links.h"
#include "fileio/links/hard_links_format.h"
#include "fileio/links/restored_links.h"
#include "fileio/stream/hl_open.h"
#include "fileio/stream/sdb_vector.h"
#include "host/file_system.h"
#include "support/faulty_file_system.h"
#include "fileio/drive_fixture.h"

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string out;
  for (int c : b) out.push_back(static_cast<char>(c));
  return out;
}

// The block of "Q:\a\f.txt" and "\b\g.txt", worked out by hand.
const std::string kTwoNames =
    bytes({0x02, 0x00,               // version 2, little-endian
           0x34, 0x00,               // length 52 = 8 + (4 + 20) + (4 + 16)
           0x00, 0x00, 0x00, 0x0A,   // 10 characters, big-endian
           'Q', 0, ':', 0, '\\', 0, 'a', 0, '\\', 0, 'f', 0, '.', 0, 't', 0, 'x', 0, 't', 0,
           0x00, 0x00, 0x00, 0x08,   // 8 characters
           '\\', 0, 'b', 0, '\\', 0, 'g', 0, '.', 0, 't', 0, 'x', 0, 't', 0,
           0xDE, 0xAD, 0xBE, 0xEF}); // the end of the list

// A parked record of a whole block, as HardLinksWrite leaves it.
struct Parked {
  explicit Parked(const std::string& block) {
    EXPECT_EQ(HardLinksOpen(nullptr, nullptr, FIO_OPEN_RESTORE_REPLACE, nullptr, &mech, &obj), 0);
    uint32_t took = 0;
    EXPECT_EQ(HardLinksWrite(mech, reinterpret_cast<const uint8_t*>(block.data()),
                             static_cast<uint32_t>(block.size()), &took),
              0);
    EXPECT_EQ(took, block.size());
    EXPECT_EQ(HardLinksClose(mech), 0);
  }
  ~Parked() { fioFreeHardLinkRecord(obj.hardLinks); }
  hlObject obj{};
  void* mech = nullptr;
};

std::string blockOf(const std::vector<std::u16string>& names) {
  std::string out(hlBlockSize(names), '\0');
  hlPutBlock(reinterpret_cast<uint8_t*>(out.data()), names);
  return out;
}

class HardLinks : public qeltest::DriveQTest {
 protected:
  void SetUp() override {
    DriveQTest::SetUp();
    psResetLinkIndex();
    ASSERT_EQ(FioSetFsType(Spec(u"\\", u""), 27, 0x8), 0);
  }
  void TearDown() override {
    psResetLinkIndex();
    DriveQTest::TearDown();
  }
  void mkdirs(const std::string& rel) {
    std::string at;
    for (size_t i = 0; i <= rel.size(); ++i) {
      if (i == rel.size() || rel[i] == '/') {
        host::fileSystem().mkdir(Path(rel.substr(0, i)), 0700);
      }
    }
  }
  void link(const std::string& from, const std::string& to) {
    ASSERT_EQ(host::fileSystem().link(Path(from), Path(to)), 0u);
  }
  struct stat Stat(const std::string& rel) {
    struct stat st {};
    EXPECT_EQ(host::fileSystem().lstat(Path(rel), &st), 0u) << rel;
    return st;
  }
  bool exists(const std::string& rel) {
    struct stat st {};
    return host::fileSystem().lstat(Path(rel), &st) == 0;
  }
  // The stream of Q:<hl><ll> with its names found first.
  std::string Backup(const std::u16string& hl, const std::u16string& ll, Attrib* attrib) {
    fileSpec* spec = Spec(hl, ll);
    EXPECT_EQ(psIsHardLink(spec, nullptr), 0);
    EXPECT_EQ(fioGetAttrib(spec, attrib), 0);
    fioHandle* h = nullptr;
    EXPECT_EQ(fioOpen(spec, attrib, FIO_OPEN_BACKUP, 0, &h), 0);
    std::string out;
    std::vector<uint8_t> buf(4096);
    for (;;) {
      uint32_t got = 0;
      int rc = fioRead(h, buf.data(), static_cast<uint32_t>(buf.size()), &got, nullptr);
      if (rc != 0) {
        EXPECT_EQ(rc, 121);
        break;
      }
      out.append(reinterpret_cast<char*>(buf.data()), got);
    }
    EXPECT_EQ(fioClose(h), 0);
    return out;
  }
  int Restore(const std::u16string& hl, const std::u16string& ll, Attrib* attrib,
              const std::string& stream) {
    fileSpec* spec = Spec(hl, ll);
    fioHandle* h = nullptr;
    if (int rc = fioOpen(spec, attrib, FIO_OPEN_RESTORE_REPLACE, 0, &h)) return rc;
    uint32_t took = 0;
    int rc = fioWrite(h, reinterpret_cast<const uint8_t*>(stream.data()),
                      static_cast<uint32_t>(stream.size()), &took);
    int closeRc = fioClose(h);
    return rc != 0 ? rc : closeRc;
  }
};

TEST(HardLinkBlock, HandWorkedBytesAndTheirParse) {
  EXPECT_EQ(blockOf({u"Q:\\a\\f.txt", u"\\b\\g.txt"}), kTwoNames);
  std::vector<std::u16string> names;
  EXPECT_EQ(hlParseEntries(reinterpret_cast<const uint8_t*>(kTwoNames.data()) + 4,
                           kTwoNames.size() - 4, &names),
            0);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Q:\\a\\f.txt", u"\\b\\g.txt"}));
  // No names: version, length 8, terminator.
  EXPECT_EQ(blockOf({}), bytes({0x02, 0x00, 0x08, 0x00, 0xDE, 0xAD, 0xBE, 0xEF}));

  struct Case {
    const char* what;
    std::string entries;
    int rc;
    size_t names;
  } cases[] = {
      {"a length of 0 ends the list", bytes({0, 0, 0, 0, 9, 9}), 0, 0},
      {"a name running past the block", bytes({0, 0, 0, 3, 'a', 0}), 122, 0},
      {"no terminator", kTwoNames.substr(4, kTwoNames.size() - 8), 122, 2},
      {"a stray byte before the end", bytes({0, 0, 0, 1, 'a', 0, 7}), 122, 1},
      {"a name too long", bytes({0, 0, 0x21, 0x00}) + std::string(2 * 8448, 'a'), 122, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hlParseEntries(reinterpret_cast<const uint8_t*>(c.entries.data()), c.entries.size(),
                             &names),
              c.rc)
        << c.what;
    EXPECT_EQ(names.size(), c.names) << c.what;
  }
}

TEST(HardLinkBlock, MechanismCodes) {
  void* mech = nullptr;
  uint64_t size = 7;
  // Backup without names: no mechanism, nothing announced.
  EXPECT_EQ(HardLinksOpen(nullptr, nullptr, FIO_OPEN_BACKUP, &size, &mech, nullptr), 0);
  EXPECT_EQ(mech, nullptr);
  EXPECT_EQ(size, 0u);
  uint8_t buf[16];
  uint32_t n = 5;
  EXPECT_EQ(HardLinksWrite(nullptr, buf, 16, &n), 0);  // null handle: discarded
  EXPECT_EQ(n, 16u);
  uint32_t bad[2] = {0x12345678u, 0};
  EXPECT_EQ(HardLinksRead(bad, buf, 16, &n), 110);
  EXPECT_EQ(HardLinksWrite(bad, buf, 16, &n), 110);
  EXPECT_EQ(HardLinksClose(bad), 110);

  hlObject obj{};
  ASSERT_EQ(HardLinksOpen(nullptr, nullptr, FIO_OPEN_RESTORE_NEW, nullptr, &mech, &obj), 0);
  EXPECT_EQ(HardLinksRead(mech, buf, 16, &n), 106);
  EXPECT_EQ(HardLinksWrite(mech, buf, 3, &n), 122);  // not even a header
  EXPECT_EQ(HardLinksClose(mech), 0);
  EXPECT_EQ(obj.hardLinks, nullptr);
}

TEST_F(HardLinks, ThreeNamesRoundTripInPlaceAndIntoAnotherDestination) {
  dir_.write("a/f.txt", "shared content");
  mkdirs("b");
  link("a/f.txt", "b/g.txt");
  link("a/f.txt", "a/h.txt");
  Attrib attrib{};
  const std::string stream = Backup(u"\\a", u"\\f.txt", &attrib);
  // The stream carries the block: type 42, its size, the own name first.
  const size_t at = stream.find(std::string("\x2A\x00\x00\x00\x00", 5));
  ASSERT_NE(at, std::string::npos);
  // version 2, length 72 = 8 + (4 + 20) + 2 * (4 + 16), 10 characters
  EXPECT_EQ(stream.substr(at + 9, 8), bytes({0x02, 0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x0A}));

  // In place, all three names gone and the directory of one as well.
  ASSERT_EQ(host::fileSystem().removeTree(Path("a"), nullptr), 0u);
  ASSERT_EQ(host::fileSystem().removeTree(Path("b"), nullptr), 0u);
  mkdirs("a");
  ASSERT_EQ(Restore(u"\\a", u"\\f.txt", &attrib, stream), 0);
  const struct stat f = Stat("a/f.txt");
  EXPECT_EQ(f.st_nlink, 3u);
  EXPECT_EQ(Stat("b/g.txt").st_ino, f.st_ino);
  EXPECT_EQ(Stat("a/h.txt").st_ino, f.st_ino);
  EXPECT_EQ(dir_.read("b/g.txt"), "shared content");

  // Into another destination: the links stand beneath it, the originals
  // are left alone.
  mkdirs("dest/a");
  ASSERT_EQ(Restore(u"\\dest\\a", u"\\f.txt", &attrib, stream), 0);
  const struct stat d = Stat("dest/a/f.txt");
  EXPECT_EQ(d.st_nlink, 3u);
  EXPECT_EQ(Stat("dest/b/g.txt").st_ino, d.st_ino);
  EXPECT_EQ(Stat("dest/a/h.txt").st_ino, d.st_ino);
  EXPECT_NE(d.st_ino, f.st_ino);
  EXPECT_EQ(Stat("a/f.txt").st_nlink, 3u);
}

TEST_F(HardLinks, LinksNeverLandOutsideTheDestinationNorOverAnotherFile) {
  dir_.write("dest/a/f.txt", "restored");
  dir_.write("dest/a/taken", "someone else's");
  dir_.write("outside/secret", "keep");
  mkdirs("dest/d");
  ASSERT_EQ(host::fileSystem().symlink(Path("outside"), Path("dest/sym")), 0u);
  Parked parked(blockOf({u"C:\\a\\f.txt",
                         u"\\a\\..\\..\\outside\\x",  // a ".." component
                         u"\\b\\g.txt",               // beside \a, under the new root
                         u"\\a\\taken",               // another file's name
                         u"\\a\\ok",                  // made
                         u"\\a\\f.txt"}));            // the file itself
  ASSERT_EQ(CreateFileHardLinks(u"Q:\\dest\\a\\f.txt", parked.obj.hardLinks), 0);
  EXPECT_EQ(Stat("dest/a/ok").st_ino, Stat("dest/a/f.txt").st_ino);
  EXPECT_EQ(dir_.read("dest/a/taken"), "someone else's");
  EXPECT_EQ(Stat("dest/b/g.txt").st_ino, Stat("dest/a/f.txt").st_ino);
  EXPECT_FALSE(exists("outside/x"));
  EXPECT_FALSE(exists("b"));

  // Restored under another name, only the file's own directory maps: a
  // link beside it in another directory is refused.
  dir_.write("dest/copy.txt", "renamed");
  Parked renamed(blockOf({u"C:\\a\\f.txt", u"\\a\\next", u"\\c\\g.txt"}));
  ASSERT_EQ(CreateFileHardLinks(u"Q:\\dest\\copy.txt", renamed.obj.hardLinks), 0);
  EXPECT_EQ(Stat("dest/next").st_ino, Stat("dest/copy.txt").st_ino);
  EXPECT_FALSE(exists("c"));
  EXPECT_FALSE(exists("dest/c"));

  // A symbolic link on the way is not followed; in place, the volume is
  // the destination and a taken name again stays.
  Parked inPlace(blockOf({u"Q:\\dest\\a\\f.txt", u"\\dest\\sym\\y", u"\\dest\\a\\taken",
                          u"\\dest\\d\\z"}));
  ASSERT_EQ(CreateFileHardLinks(u"Q:\\dest\\a\\f.txt", inPlace.obj.hardLinks), 0);
  EXPECT_FALSE(exists("outside/y"));
  EXPECT_EQ(dir_.read("dest/a/taken"), "someone else's");
  EXPECT_EQ(Stat("dest/d/z").st_ino, Stat("dest/a/f.txt").st_ino);
  EXPECT_EQ(dir_.read("outside/secret"), "keep");

  // A block with only the terminator makes nothing; a damaged one says so.
  Parked empty(blockOf({}));
  EXPECT_EQ(CreateFileHardLinks(u"Q:\\dest\\a\\f.txt", empty.obj.hardLinks), 0);
  Parked damaged(kTwoNames.substr(0, kTwoNames.size() - 4));
  EXPECT_EQ(CreateFileHardLinks(u"Q:\\dest\\a\\f.txt", damaged.obj.hardLinks), 122);
}

// A link's directory swapped for a symbolic link just before the link is
// made: the link goes into the directory that was opened, never outside.
TEST_F(HardLinks, ADirectorySwappedForALinkMeanwhileIsNotFollowed) {
  dir_.write("dest/a/f.txt", "restored");
  mkdirs("dest/b");
  mkdirs("outside");
  Parked parked(blockOf({u"C:\\a\\f.txt", u"\\b\\g.txt"}));
  {
    qeltest::FaultyFileSystem faulty;
    faulty.beforeCall(qeltest::FsOp::kLink, 1, [&] {
      ASSERT_EQ(host::fileSystem().rename(Path("dest/b"), Path("dest/b.moved"), false), 0u);
      ASSERT_EQ(host::fileSystem().symlink(Path("outside"), Path("dest/b")), 0u);
    });
    ASSERT_EQ(CreateFileHardLinks(u"Q:\\dest\\a\\f.txt", parked.obj.hardLinks), 0);
  }
  EXPECT_FALSE(exists("outside/g.txt"));
  EXPECT_EQ(Stat("dest/b.moved/g.txt").st_ino, Stat("dest/a/f.txt").st_ino);
}

// A file whose stream does not arrive whole, or fails on the disk, is
// given none of its other names: no name holds a file that is not whole.
TEST_F(HardLinks, AFileNotRestoredWholeIsGivenNoOtherName) {
  dir_.write("a/f.txt", std::string(50000, 'w'));
  mkdirs("b");
  link("a/f.txt", "b/g.txt");
  Attrib attrib{};
  const std::string stream = Backup(u"\\a", u"\\f.txt", &attrib);
  ASSERT_EQ(host::fileSystem().removeTree(Path("b"), nullptr), 0u);
  mkdirs("dest/a");
  Attrib again = attrib;
  EXPECT_NE(Restore(u"\\dest\\a", u"\\f.txt", &again, stream.substr(0, stream.size() - 100)), 0);
  EXPECT_FALSE(exists("dest/b/g.txt"));
  {
    qeltest::FaultyFileSystem faulty;
    faulty.fullDiskAfter(1000, "/dest/");
    again = attrib;
    EXPECT_NE(Restore(u"\\dest\\a", u"\\f.txt", &again, stream), 0);
  }
  EXPECT_FALSE(exists("dest/b/g.txt"));
  again = attrib;
  ASSERT_EQ(Restore(u"\\dest\\a", u"\\f.txt", &again, stream), 0);
  EXPECT_EQ(Stat("dest/b/g.txt").st_ino, Stat("dest/a/f.txt").st_ino);
}

// The same file restored twice by one restore (its batch sent again): the
// names the first copy was given become names of the second, in one step
// each; a name the restore did not make, or one a restore before it made,
// stays as it is.
TEST_F(HardLinks, ALinkThisRestoreMadeToAnEarlierCopyIsMadeAgain) {
  fioForgetRestoredLinks();
  dir_.write("dest/a/f.txt", "content");
  dir_.write("dest/a/taken", "someone else's");
  Attrib attrib{};
  attrib.fileSize = 7;
  Parked parked(blockOf({u"Q:\\dest\\a\\f.txt", u"\\dest\\b\\g.txt", u"\\dest\\a\\taken"}));
  ASSERT_EQ(fioCreateParkedHardLinks(Spec(u"\\dest\\a", u"\\f.txt"), parked.obj.hardLinks, &attrib), 0);
  const ino_t first = Stat("dest/a/f.txt").st_ino;
  EXPECT_EQ(Stat("dest/b/g.txt").st_ino, first);
  // The second copy takes the file's name; its names follow it.
  dir_.write("dest/a/f.new", "content");
  ASSERT_EQ(host::fileSystem().rename(Path("dest/a/f.new"), Path("dest/a/f.txt"), true), 0u);
  const ino_t second = Stat("dest/a/f.txt").st_ino;
  ASSERT_NE(second, first);
  ASSERT_EQ(fioCreateParkedHardLinks(Spec(u"\\dest\\a", u"\\f.txt"), parked.obj.hardLinks, &attrib), 0);
  EXPECT_EQ(Stat("dest/b/g.txt").st_ino, second);
  EXPECT_EQ(Stat("dest/a/f.txt").st_nlink, 2u);
  EXPECT_EQ(dir_.read("dest/a/taken"), "someone else's");
  EXPECT_EQ(Stat("dest/a/taken").st_nlink, 1u);
  for (const char* d : {"dest/a", "dest/b"}) {
    std::unique_ptr<host::DirReader> r;
    ASSERT_EQ(host::fileSystem().openDir(Path(d), &r), 0u);
    std::string name;
    while (r->next(&name) == 0) EXPECT_EQ(name.find(".qelrst"), std::string::npos) << d << "/" << name;
  }
  // Another restore's: what the one before made is not this one's.
  fioForgetRestoredLinks();
  dir_.write("dest/a/f.new", "content");
  ASSERT_EQ(host::fileSystem().rename(Path("dest/a/f.new"), Path("dest/a/f.txt"), true), 0u);
  ASSERT_EQ(fioCreateParkedHardLinks(Spec(u"\\dest\\a", u"\\f.txt"), parked.obj.hardLinks, &attrib), 0);
  EXPECT_EQ(Stat("dest/b/g.txt").st_ino, second);
  fioForgetRestoredLinks();
}

TEST_F(HardLinks, TempLinkIsMadeAtOnceAndRefusesATakenName) {
  dir_.write("t", "x");
  dir_.write("other", "y");
  EXPECT_EQ(CreateTempHardLink(u"Q:\\l", u"Q:\\t"), 0);
  EXPECT_EQ(Stat("l").st_ino, Stat("t").st_ino);
  EXPECT_EQ(CreateTempHardLink(u"Q:\\l", u"Q:\\t"), 0);  // already that link
  EXPECT_NE(CreateTempHardLink(u"Q:\\other", u"Q:\\t"), 0);
  EXPECT_EQ(dir_.read("other"), "y");
}

}  // namespace

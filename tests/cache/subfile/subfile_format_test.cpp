// The cache database's header and records and the meta file's fixed part,
// against bytes worked by hand from their layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cache/subfile/subfile_format.h"
#include "common/util/rc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each direction is checked against the same hand-worked bytes: the encoder's output is compared
// with them, and the decoder reads them rather than that output, so matching mistakes in the two
// cannot cancel out. The version, entry count and LRU ends are not set here, so they also pin the
// defaults of a new header.
TEST(SubfileFormat, DatabaseHeaderOfANewTenMegabyteCache) {
  subfilefmt::DbHeader h;
  h.tableSize = 10240;
  h.cacheSize = 10485760;
  // 38 is the header's own length (2 + 4 + 4 + 8 + 8 + 4 + 4 + 4), so a cache with no entries
  // already counts its header as used.
  h.bytesUsed = 38;
  h.epoch = 1;
  const Bytes want = {0x72, 0x03,                                      // version 882
                      0x00, 0x00, 0x00, 0x00,                          // entries
                      0x00, 0x28, 0x00, 0x00,                          // 10,240 keys
                      0x00, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00,  // cache size
                      0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // bytes used
                      0x01, 0x00, 0x00, 0x00,                          // epoch
                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; // LRU top, bottom
  uint8_t out[subfilefmt::kHeaderSize];
  subfilefmt::encodeHeader(h, out);
  EXPECT_EQ(Bytes(out, out + sizeof out), want);
  subfilefmt::DbHeader back = subfilefmt::decodeHeader(want.data());
  EXPECT_EQ(back.version, 882);
  EXPECT_EQ(back.tableSize, 10240u);
  EXPECT_EQ(back.cacheSize, 10485760u);
  EXPECT_EQ(back.lruTop, -1);
  EXPECT_EQ(back.lruBottom, -1);
}

TEST(SubfileFormat, EntryRecordFieldByField) {
  const Bytes want = {0x1A, 0x00, 0x00, 0x00,                          // key 26
                      0xFF, 0xFF, 0xFF, 0xFF,                          // older -1
                      0x05, 0x00, 0x00, 0x00,                          // newer 5
                      0x00, 0x00, 0x80, 0x3E,                          // ratio 0.25
                      0x07, 0x00, 0x00, 0x00,                          // file space 7
                      0x02,                                            // block method
                      0x01, 0x00, 0x00, 0x00,                          // dirty
                      0x03, 0x00, 0x00, 0x00,                          // epoch 3
                      0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 68 bytes cached
                      0x04, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // size 0x1_00001004
                      0x03, 0x00,                                      // path of 3
                      0x00, 0x00, 0x00, 0x00};                         // not in use
  // The fields add up to 51 bytes with no padding, although the one-byte method leaves those after
  // it unaligned. This must hold before decodeRecord reads a whole record from want.
  ASSERT_EQ(want.size(), subfilefmt::kRecordSize);
  subfilefmt::DbRecord r;
  r.key = 26;
  r.older = -1;
  r.newer = 5;
  r.ratio = 0.25f;
  r.fsId = 7;
  r.method = subfilefmt::kMethodBlock;
  r.dirty = 1;
  r.epoch = 3;
  r.bytesCached = 68;
  // Needs more than 32 bits: cut to its low half it would come back as 0x1004.
  r.fileSize = 0x100001004ull;
  r.pathLength = 3;
  r.inUse = 0;
  uint8_t out[subfilefmt::kRecordSize];
  subfilefmt::encodeRecord(r, out);
  EXPECT_EQ(Bytes(out, out + sizeof out), want);
  subfilefmt::DbRecord back = subfilefmt::decodeRecord(want.data());
  EXPECT_EQ(back.key, 26);
  EXPECT_EQ(back.older, -1);
  EXPECT_EQ(back.newer, 5);
  EXPECT_EQ(back.ratio, 0.25f);
  EXPECT_EQ(back.method, 2);
  EXPECT_EQ(back.fileSize, 0x100001004ull);
  EXPECT_EQ(back.pathLength, 3);

  // U+20AC is stored low byte first, as AC 20. The literal is split because \x20c would be read as
  // one hex escape, and the length of 6 keeps the embedded zeros.
  EXPECT_EQ(subfilefmt::pathBytes(u"a\u20ACc"), std::string("a\0\xAC\x20" "c\0", 6));
  const uint8_t wide[] = {'a', 0, 0xAC, 0x20, 'c', 0};
  // The count is in UTF-16 units, not bytes: 3 units take 6 bytes.
  EXPECT_EQ(subfilefmt::pathFromBytes(wide, 3), u"a\u20ACc");
}

TEST(SubfileFormat, MetaFileAndItsChecks) {
  uint8_t hash[32];
  for (int i = 0; i < 32; ++i) hash[i] = static_cast<uint8_t>(i);
  std::string meta = subfilefmt::encodeMeta(hash, 9, u"C:\\a");
  // Magic at 0, hash at 4, epoch at 36, path length at 40, then the path. The length counts
  // characters, so 4 stands before 8 bytes. Explicit sizes are needed because the hash and the
  // numbers contain zero bytes.
  std::string want = std::string("Tula") + std::string(reinterpret_cast<char*>(hash), 32) +
                     std::string("\x09\0\0\0\x04\0\0\0", 8) + std::string("C\0:\0\\\0a\0", 8);
  EXPECT_EQ(meta, want);

  struct Case {
    const char* what;
    void (*change)(uint8_t*);
    uint32_t rc;
  } cases[] = {
      {"sound", [](uint8_t*) {}, 0},
      {"one letter of the magic", [](uint8_t* m) { m[3] = 'b'; }, RC_SUBFILE_META_MAGIC},
      {"length 8,447", [](uint8_t* m) { m[40] = 0xFF; m[41] = 0x20; }, 0},
      {"length 8,448", [](uint8_t* m) { m[40] = 0x00; m[41] = 0x21; }, RC_SUBFILE_META_SHORT},
      {"length 0xFFFFFFFF", [](uint8_t* m) { std::memset(m + 40, 0xFF, 4); }, RC_SUBFILE_META_SHORT},
  };
  for (const Case& c : cases) {
    uint8_t fixed[subfilefmt::kMetaFixedSize];
    // A fresh copy for each case, so one change does not carry into the next.
    std::memcpy(fixed, meta.data(), sizeof fixed);
    c.change(fixed);
    subfilefmt::MetaFixed m;
    EXPECT_EQ(subfilefmt::decodeMetaFixed(fixed, &m), c.rc) << c.what;
    // After a refusal only the return code is checked, not what m holds.
    if (c.rc == 0) {
      EXPECT_EQ(m.epoch, 9u) << c.what;
    }
  }
}

}  // namespace

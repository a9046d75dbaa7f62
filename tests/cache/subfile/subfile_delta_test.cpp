// The block and the byte delta: their records for the cases whose bytes
// can be worked out by hand, their failures, and a differential test of
// random overwrites, insertions and deletions in which every delta is
// rebuilt by a decoder of this file (written from the delta format, not
// from the reader) and must give the new file byte for byte; in a block
// delta every unchanged block must be a COPY of itself.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cache/subfile/block_delta.h"
#include "cache/subfile/block_signature.h"
#include "cache/subfile/byte_delta.h"
#include "cache/subfile/delta_writer.h"
#include "cache/subfile/subfile_hash.h"
#include "common/util/rc.h"
#include "host/file_system.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string randomBytes(size_t n, std::mt19937& rng) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// One record of a delta as the decoder saw it.
struct Rec {
  bool copy;
  uint64_t offset, length, at;  // at: its position in the new file
};

// Rebuilds the new file from base and delta by the format alone. Fails the
// test (and answers false) on anything malformed.
bool decode(const std::string& delta, const std::string& base, std::string* out,
            std::vector<Rec>* recs) {
  out->clear();
  recs->clear();
  if (delta.size() < 2 || uint8_t(delta[0]) != 0xC5 || uint8_t(delta[1]) != 0x01) {
    ADD_FAILURE() << "header";
    return false;
  }
  size_t i = 2;
  auto byte = [&](size_t k) -> uint64_t { return uint8_t(delta.at(k)); };
  while (true) {
    if (i >= delta.size()) {
      ADD_FAILURE() << "no END";
      return false;
    }
    uint8_t b = uint8_t(delta[i]);
    if (b == 0) {
      if (i + 1 != delta.size()) ADD_FAILURE() << "bytes after END";
      return i + 1 == delta.size();
    }
    if (b < 0x80) {
      if (i + 1 + b > delta.size()) {
        ADD_FAILURE() << "ADD cut";
        return false;
      }
      recs->push_back({false, i + 1, b, out->size()});
      out->append(delta, i + 1, b);
      i += 1 + b;
      continue;
    }
    uint64_t o = 0, l = b & 31;
    size_t size = 0;
    switch ((b >> 5) & 3) {
      case 0: o = byte(i + 1) << 8 | byte(i + 2); size = 3; break;
      case 1: o = byte(i + 1) << 8 | byte(i + 2); l += byte(i + 3) * 32; size = 4; break;
      case 2: o = byte(i + 1) << 16 | byte(i + 2) << 8 | byte(i + 3); l += byte(i + 4) * 32; size = 5; break;
      case 3:
        o = byte(i + 1) << 24 | byte(i + 2) << 16 | byte(i + 3) << 8 | byte(i + 4);
        l += (byte(i + 5) << 16 | byte(i + 6) << 8 | byte(i + 7)) * 32;
        size = 8;
        break;
    }
    if (l == 0 || o + l > base.size()) {
      ADD_FAILURE() << "COPY outside the base";
      return false;
    }
    recs->push_back({true, o, l, out->size()});
    out->append(base, o, l);
    i += size;
  }
}

struct Files {
  qeltest::TempDir dir;
  int n = 0;
  std::string next(const char* what) { return dir.file(std::string(what) + std::to_string(n++)); }
  std::string put(const std::string& bytes, const char* what) {
    std::string p = next(what);
    dir.write(p.substr(dir.path().size() + 1), bytes);
    return p;
  }
  std::string read(const std::string& path) { return dir.read(path.substr(dir.path().size() + 1)); }
};

// The block delta of newer against the signature of base; "" on failure.
uint32_t blockDelta(Files& f, const std::string& base, const std::string& newer, std::string* delta,
                    uint32_t block = 0) {
  std::string b = f.put(base, "base"), n = f.put(newer, "new"), s = f.next("sig"), d = f.next("delta");
  uint64_t bytes = 0;
  if (block == 0) block = ccBlockSizeFor(base.size(), 0);
  uint32_t rc = ccBlockCacheFile(block, b, s, base.size(), &bytes);
  if (rc != 0) return rc;
  rc = dcBlock2DeltaFile(s, n, d, newer.size());
  *delta = f.read(d);
  return rc;
}

uint32_t byteDelta(Files& f, const std::string& base, const std::string& newer, std::string* delta) {
  std::string b = f.put(base, "base"), n = f.put(newer, "new"), d = f.next("delta");
  uint32_t rc = dcHPCPDiffFile(b, n, d);
  *delta = f.read(d);
  return rc;
}

std::string hex(std::initializer_list<int> v) {
  std::string s;
  for (int c : v) s.push_back(static_cast<char>(c));
  return s;
}

TEST(BlockDelta, UnchangedFileIsACopyOfEveryBlock) {
  Files f;
  std::mt19937 rng(1);
  std::string base = randomBytes(100000, rng);
  std::string delta;
  ASSERT_EQ(blockDelta(f, base, base, &delta), 0u);
  std::string want = hex({0xC5, 0x01});
  for (int i = 0; i < 16; ++i) want += hex({0xA0, (i * 16) & 0xFF, 0x00, 0x80});  // offset i x 4,096
  for (int i = 16; i < 24; ++i) want += hex({0xC0, 0x01, (i - 16) * 16, 0x00, 0x80});
  want += hex({0xC0, 0x01, 0x80, 0x00, 0x35});  // 1,696 bytes at 0x18000
  want += hex({0x00});
  EXPECT_EQ(delta, want);
}

TEST(BlockDelta, ChangedGrownAndShrunkFiles) {
  Files f;
  std::mt19937 rng(2);
  std::string base = randomBytes(20000, rng);  // 4 blocks and one of 3,616
  std::string delta, out;
  std::vector<Rec> recs;

  // One byte changed in block 3: 33 ADD records (32 of 127, one of 32).
  std::string changed = base;
  changed[3 * 4096 + 100] ^= 1;
  ASSERT_EQ(blockDelta(f, base, changed, &delta), 0u);
  ASSERT_TRUE(decode(delta, base, &out, &recs));
  EXPECT_EQ(out, changed);
  ASSERT_EQ(recs.size(), 4 + 33u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(recs[i].copy && recs[i].offset == uint64_t(i) * 4096);
  for (int i = 3; i < 36; ++i) EXPECT_FALSE(recs[i].copy);
  EXPECT_EQ(recs[35].length, 32u);
  EXPECT_TRUE(recs[36].copy && recs[36].offset == 4 * 4096 && recs[36].length == 3616);

  // Longer: the blocks past the base's last signature are ADD data; the
  // base's short last block matches no longer block at its place.
  std::string grown = base + randomBytes(5000, rng);
  ASSERT_EQ(blockDelta(f, base, grown, &delta), 0u);
  ASSERT_TRUE(decode(delta, base, &out, &recs));
  EXPECT_EQ(out, grown);
  for (const Rec& r : recs) EXPECT_EQ(r.copy, r.at < 4 * 4096) << r.at;

  // Shorter: the signatures past its end are not looked at.
  std::string shrunk = base.substr(0, 8192);
  ASSERT_EQ(blockDelta(f, base, shrunk, &delta), 0u);
  EXPECT_EQ(delta, hex({0xC5, 0x01, 0xA0, 0x00, 0x00, 0x80, 0xA0, 0x10, 0x00, 0x80, 0x00}));

  // A short last block matches only the same length and content.
  std::string cut = base.substr(0, 4 * 4096 + 1000);
  ASSERT_EQ(blockDelta(f, base, cut, &delta), 0u);
  ASSERT_TRUE(decode(delta, base, &out, &recs));
  EXPECT_EQ(out, cut);
  EXPECT_FALSE(recs.back().copy);
}

TEST(BlockDelta, FailuresRemoveThePartialDeltaButNeverAnExistingFile) {
  Files f;
  std::mt19937 rng(3);
  std::string base = randomBytes(50000, rng);
  std::string b = f.put(base, "base"), s = f.next("sig");
  uint64_t bytes = 0;
  ASSERT_EQ(ccBlockCacheFile(4096, b, s, base.size(), &bytes), 0u);
  struct stat st;

  std::string existing = f.put("someone's", "delta");
  EXPECT_EQ(dcBlock2DeltaFile(s, b, existing, base.size()), uint32_t(RC_DELTA_EXISTS));
  EXPECT_EQ(f.read(existing), "someone's");

  // Damaged signature files: block size 0, or a piece of a signature.
  std::string sig = f.read(s);
  std::string longer = f.put(base + randomBytes(100000, rng), "longer");
  for (std::string bad : {std::string("\0\0\0\0", 4) + sig.substr(4), sig + "short", sig.substr(0, 2)}) {
    std::string bs = f.put(bad, "badsig"), d = f.next("delta");
    EXPECT_EQ(dcBlock2DeltaFile(bs, longer, d, base.size() + 100000), uint32_t(RC_DELTA_SHORT_READ));
    EXPECT_NE(host::fileSystem().stat(d, &st), 0u);
  }
  // The new file is shorter than the size given.
  std::string d = f.next("delta");
  EXPECT_EQ(dcBlock2DeltaFile(s, b, d, base.size() + 1), uint32_t(RC_SUBFILE_MAP));
  EXPECT_NE(host::fileSystem().stat(d, &st), 0u);
  // The disk fills while the delta is written.
  {
    qeltest::FaultyFileSystem faulty;
    faulty.fullDiskAfter(10, "deltafull");
    std::string full = f.dir.file("deltafull");
    std::string other = f.put(randomBytes(50000, rng), "other");
    EXPECT_EQ(dcBlock2DeltaFile(s, other, full, 50000), uint32_t(RC_DELTA_SHORT_WRITE));
    EXPECT_NE(host::fileSystem().stat(full, &st), 0u);
  }
  EXPECT_NE(dcBlock2DeltaFile(f.dir.file("nosig"), b, f.next("delta"), base.size()), 0u);
}

TEST(ByteDelta, CasesWorkedByHand) {
  Files f;
  std::mt19937 rng(4);
  std::string delta, out;
  std::vector<Rec> recs;

  std::string base = randomBytes(4096, rng);
  ASSERT_EQ(byteDelta(f, base, base, &delta), 0u);
  EXPECT_EQ(delta, hex({0xC5, 0x01, 0xA0, 0x00, 0x00, 0x80, 0x00}));

  // New bytes at the start: ADD them, then one COPY of the whole base.
  std::string fresh = randomBytes(130, rng);
  ASSERT_EQ(byteDelta(f, base, fresh + base, &delta), 0u);
  EXPECT_EQ(delta, hex({0xC5, 0x01, 0x7F}) + fresh.substr(0, 127) + hex({0x03}) + fresh.substr(127) +
                       hex({0xA0, 0x00, 0x00, 0x80, 0x00}));

  // Nothing shared: ADD records only.
  std::string other(3000, 'z');
  std::string ones(3000, 'q');
  ASSERT_EQ(byteDelta(f, ones, other, &delta), 0u);
  ASSERT_TRUE(decode(delta, ones, &out, &recs));
  EXPECT_EQ(out, other);
  for (const Rec& r : recs) EXPECT_FALSE(r.copy);

  // A new file of exactly 16 bytes tries no match: one ADD of 16.
  std::string sixteen = base.substr(100, 16);
  ASSERT_EQ(byteDelta(f, base, sixteen, &delta), 0u);
  EXPECT_EQ(delta, hex({0xC5, 0x01, 0x10}) + sixteen + hex({0x00}));

  // A matching run of 15 bytes is not used.
  std::string fifteen = std::string(40, 'x') + base.substr(200, 15) + std::string(40, 'y');
  ASSERT_EQ(byteDelta(f, base, fifteen, &delta), 0u);
  ASSERT_TRUE(decode(delta, base, &out, &recs));
  EXPECT_EQ(out, fifteen);
  for (const Rec& r : recs) EXPECT_FALSE(r.copy);

  // Shorter than the window, and an existing delta name.
  EXPECT_EQ(byteDelta(f, base, base.substr(0, 15), &delta), uint32_t(RC_SUBFILE_TOO_SMALL));
  std::string b = f.put(base, "base"), existing = f.put("keep", "delta");
  EXPECT_EQ(dcHPCPDiffFile(b, b, existing), uint32_t(RC_DELTA_EXISTS));
  EXPECT_EQ(f.read(existing), "keep");
}

TEST(ByteDelta, FixupQueueMergesACopyWithThePendingOne) {
  Files f;
  std::mt19937 rng(5);
  // base[100, 120) repeats base[0, 20): a copy from 120 after a pending
  // copy of base[0, 20) becomes one copy from 100.
  std::string base = randomBytes(400, rng);
  base.replace(100, 20, base.substr(0, 20));
  auto* bd = reinterpret_cast<const uint8_t*>(base.data());
  std::string newer = base.substr(0, 20) + base.substr(120, 30);
  auto* nd = reinterpret_cast<const uint8_t*>(newer.data());
  std::string path = f.next("delta");
  std::unique_ptr<host::File> file;
  ASSERT_EQ(host::fileSystem().open(path, host::kOpenReadWrite | host::kOpenCreate, 0600, &file), 0u);
  DeltaWriter w(file.get());
  auto q = std::make_unique<dcFixupQueue_t>();
  ASSERT_EQ(dcFixupQueue(1, 0, 20, 0, nd, bd, w, *q), 0u);
  ASSERT_EQ(dcFixupQueue(1, 120, 30, 20, nd, bd, w, *q), 0u);
  // A copy whose predecessor's bytes do not precede its source stays.
  ASSERT_EQ(dcFixupQueue(1, 300, 20, 50, nd, bd, w, *q), 0u);
  ASSERT_EQ(dcFixupFlush(*q, nd, w), 0u);
  ASSERT_EQ(w.flush(), 0u);
  file->close();
  EXPECT_EQ(f.read(path), hex({0xA0 + 18, 0x00, 100, 0x01, 0x94, 0x01, 0x2C}));  // (100, 50), (300, 20)

  // A full ring writes its oldest record to make room.
  std::string p2 = f.next("delta");
  ASSERT_EQ(host::fileSystem().open(p2, host::kOpenReadWrite | host::kOpenCreate, 0600, &file), 0u);
  DeltaWriter w2(file.get());
  auto q2 = std::make_unique<dcFixupQueue_t>();
  // Copies of base2[1] and base2[200] in turn, whose neighbours differ:
  // none absorbs another.
  std::string base2(400, 'x');
  base2[0] = 'a';
  base2[1] = 'b';
  base2[199] = 'c';
  base2[200] = 'd';
  auto* bd2 = reinterpret_cast<const uint8_t*>(base2.data());
  for (uint32_t i = 0; i < dcFixupQueue_t::kSlots + 2; ++i)
    ASSERT_EQ(dcFixupQueue(1, i % 2 == 0 ? 1 : 200, 1, i, nd, bd2, w2, *q2), 0u);
  EXPECT_EQ(w2.size(), 2 * 3u);  // two COPY records of form 0 written
  ASSERT_EQ(dcFixupFlush(*q2, nd, w2), 0u);
  EXPECT_EQ(w2.size(), (dcFixupQueue_t::kSlots + 2) * 3u);
  file->close();
}

// Random edits: overwrites, insertions and deletions at random places.
std::string edit(const std::string& base, std::mt19937& rng, int edits) {
  std::string s = base;
  for (int e = 0; e < edits; ++e) {
    size_t at = s.empty() ? 0 : rng() % s.size();
    size_t n = 1 + rng() % 3000;
    switch (rng() % 3) {
      case 0: s.replace(at, std::min(n, s.size() - at), randomBytes(std::min(n, s.size() - at), rng)); break;
      case 1: s.insert(at, randomBytes(n, rng)); break;
      case 2: s.erase(at, n); break;
    }
  }
  return s;
}

TEST(SubfileDelta, DifferentialAgainstAnIndependentDecoder) {
  Files f;
  std::mt19937 rng(20261217);
  for (int round = 0; round < 24; ++round) {
    size_t size = 1024 + rng() % 300000;
    std::string base = randomBytes(size, rng);
    // Some rounds repeat runs of the base inside it, for the merges.
    if (round % 4 == 3) base = base.substr(0, size / 2) + base.substr(0, size / 2);
    std::string newer = edit(base, rng, 1 + round % 8);
    if (newer.size() < 1024) newer += randomBytes(1024, rng);
    SCOPED_TRACE("round " + std::to_string(round));
    std::string delta, out;
    std::vector<Rec> recs;

    ASSERT_EQ(byteDelta(f, base, newer, &delta), 0u);
    ASSERT_TRUE(decode(delta, base, &out, &recs));
    ASSERT_EQ(out, newer);
    EXPECT_LT(delta.size(), newer.size() + newer.size() / 100 + 16);

    uint32_t block = round % 3 == 0 ? 1024 : ccBlockSizeFor(base.size(), 0);
    ASSERT_EQ(blockDelta(f, base, newer, &delta, block), 0u);
    ASSERT_TRUE(decode(delta, base, &out, &recs));
    ASSERT_EQ(out, newer);
    // Every block equal to the base's block at its place is a COPY of it;
    // every record is one block or a piece of one block's ADD data.
    size_t r = 0;
    for (size_t at = 0; at < newer.size(); at += block) {
      size_t l = std::min<size_t>(block, newer.size() - at);
      bool same = at + l <= base.size() && (at + l == base.size() || l == block) &&
                  newer.compare(at, l, base, at, l) == 0;
      ASSERT_LT(r, recs.size());
      ASSERT_EQ(recs[r].at, at);
      if (same) {
        EXPECT_TRUE(recs[r].copy && recs[r].offset == at && recs[r].length == l) << "block at " << at;
        ++r;
      } else {
        EXPECT_FALSE(recs[r].copy) << "block at " << at;
        while (r < recs.size() && recs[r].at < at + l) ++r;
      }
    }
    EXPECT_EQ(r, recs.size());
  }
}

}  // namespace

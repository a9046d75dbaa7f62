#include "common/util/mem_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "common/util/hash_table.h"

namespace {

class MemPoolTest : public testing::Test {
 protected:
  void SetUp() override { mpInit(); }
  void TearDown() override { mpTerm(); }
};

TEST_F(MemPoolTest, IncrementsAndChunkSizes) {
  struct Case {
    int32_t kb, inc, chunk;
  } cases[] = {{0, 2048, 2032}, {1, 2048, 2028}, {4, 4096, 4064}, {16, 16384, 16304}};
  for (const Case& c : cases) {
    const int h = MP_CREATE(c.kb);
    mpPoolInfo info;
    ASSERT_EQ(mpGetInfo(h, &info), 0);
    EXPECT_EQ(info.incSize, c.inc) << c.kb;
    EXPECT_EQ(info.chunkSize, c.chunk) << c.kb;
    EXPECT_EQ(info.blocks, 0);
    MP_DESTROY(h);
  }
}

TEST_F(MemPoolTest, HandlesStartAtOneAndAreReused) {
  const int a = MP_CREATE(1);
  const int b = MP_CREATE(1);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(mpPoolsInUse(), 2);
  MP_DESTROY(a);
  EXPECT_EQ(MP_CREATE(1), a);  // a destroyed handle is the next one out
  EXPECT_EQ(mpPoolsHighWater(), 2);
  // Past the first 519 entries the table grows and keeps the pools.
  std::vector<int> hs;
  for (int i = 0; i < 1200; ++i) hs.push_back(MP_CREATE(0));
  std::set<int> distinct(hs.begin(), hs.end());
  EXPECT_EQ(distinct.size(), hs.size());
  EXPECT_EQ(distinct.count(a) + distinct.count(b), 0u);
  EXPECT_NE(mpAlloc(hs.front(), 8), nullptr);
  EXPECT_NE(mpAlloc(hs.back(), 8), nullptr);
}

TEST_F(MemPoolTest, AllocationsAreRoundedBumpedAndBestFit) {
  const int h = MP_CREATE(1);  // 2,028-byte chunks
  auto* a = static_cast<uint8_t*>(mpAlloc(h, 1));
  auto* b = static_cast<uint8_t*>(mpAlloc(h, 1));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(b - a, MP_GRANULE);  // bump allocation, no header
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(void*), 0u);
  mpPoolInfo info;
  ASSERT_EQ(mpGetInfo(h, &info), 0);
  EXPECT_EQ(info.blocks, 1);
  EXPECT_EQ(info.freeBytes, 2028 - 2 * MP_GRANULE);
  // Larger than the chunk: a block of exactly that size.
  ASSERT_NE(mpAlloc(h, 5000), nullptr);
  ASSERT_EQ(mpGetInfo(h, &info), 0);
  EXPECT_EQ(info.blocks, 2);
  EXPECT_EQ(info.payloadBytes, 2028 + 5000);
  // A request that fits the first block's remainder takes no new block.
  ASSERT_NE(mpAlloc(h, 1000), nullptr);
  ASSERT_EQ(mpGetInfo(h, &info), 0);
  EXPECT_EQ(info.blocks, 2);
  // Fill the pool: the memory stays valid and distinct until the pool goes.
  std::vector<uint32_t*> ps;
  for (uint32_t i = 0; i < 5000; ++i) {
    auto* p = static_cast<uint32_t*>(mpAlloc(h, 4 + static_cast<int32_t>(i % 200)));
    ASSERT_NE(p, nullptr);
    *p = i;
    ps.push_back(p);
  }
  for (uint32_t i = 0; i < ps.size(); ++i) ASSERT_EQ(*ps[i], i);
  MP_DESTROY(h);  // ASan reports a leak if blocks stay behind
  EXPECT_EQ(mpGetInfo(h, &info), -1);
}

TEST_F(MemPoolTest, BadHandlesAndSizesAnswerNull) {
  const int h = MP_CREATE(1);
  EXPECT_EQ(mpAlloc(0, 8), nullptr);
  EXPECT_EQ(mpAlloc(-3, 8), nullptr);
  EXPECT_EQ(mpAlloc(100000, 8), nullptr);
  EXPECT_EQ(mpAlloc(h + 1, 8), nullptr);  // in the table but not in use
  EXPECT_EQ(mpAlloc(h, 0), nullptr);
  EXPECT_EQ(mpAlloc(h, -5), nullptr);
  EXPECT_EQ(mpStrDup(h + 1, u"x"), nullptr);
  MP_DESTROY(h + 1);  // not in use: traced only
  MP_DESTROY(h);
  EXPECT_EQ(mpAlloc(h, 8), nullptr);
}

TEST_F(MemPoolTest, StrDupCopiesAndSharesTheEmptyString) {
  const int h = MP_CREATE(1);
  const qsChar* e1 = mpStrDup(h, u"");
  const qsChar* e2 = mpStrDup(h, nullptr);
  EXPECT_EQ(e1, e2);
  EXPECT_EQ(e1[0], 0);
  mpPoolInfo info;
  ASSERT_EQ(mpGetInfo(h, &info), 0);
  EXPECT_EQ(info.blocks, 0);  // nothing allocated
  const qsChar* c = mpStrDup(h, u"backup");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::u16string(c), u"backup");
  MP_DESTROY(h);
}

TEST_F(MemPoolTest, StrDupManyCopiesEachStringApart) {
  const int h = MP_CREATE(1);
  // A long one beside short ones: the copies lie one after another and
  // none runs into the next.
  const std::u16string longOne(3000, u'x');
  const qsChar* from[] = {u"fs", nullptr, u"", longOne.c_str(), u"\\hl", u"l"};
  qsChar* to[6];
  ASSERT_TRUE(mpStrDupMany(h, from, to, 6));
  EXPECT_EQ(to[1], nullptr);
  EXPECT_EQ(to[2], mpStrDup(h, u""));  // the shared empty string
  for (size_t i : {0u, 3u, 4u, 5u}) {
    EXPECT_NE(to[i], from[i]);
    EXPECT_EQ(std::u16string(to[i]), std::u16string(from[i])) << i;
  }
  to[0][0] = u'F';  // the copies are the pool's, writable
  EXPECT_EQ(std::u16string(to[3]), longOne);
  EXPECT_EQ(std::u16string(to[4]), u"\\hl");
  EXPECT_FALSE(mpStrDupMany(h + 1, from, to, 6));  // not in use
  MP_DESTROY(h);
}

TEST_F(MemPoolTest, TermFreesPoolsLeftInUse) {
  for (int i = 0; i < 10; ++i) {
    const int h = MP_CREATE(2);
    ASSERT_NE(mpAlloc(h, 3000), nullptr);
  }
  // TearDown's mpTerm frees them (LeakSanitizer checks).
}

TEST_F(MemPoolTest, HashTableKeepsOneCopyPerText) {
  const int strings = MP_CREATE(4);
  htTable* t = htCreate(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->bucketCount, 499u);
  int added = -1;
  const qsChar* a = htFindOrAdd(t, strings, u"node", &added);
  EXPECT_EQ(added, 1);
  const qsChar* again = htFindOrAdd(t, strings, u"node", &added);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(a, again);
  // "ab" and "ba" have the same character sum: one bucket, two texts.
  const qsChar* ab = htFindOrAdd(t, strings, u"ab", &added);
  EXPECT_EQ(added, 1);
  const qsChar* ba = htFindOrAdd(t, strings, u"ba", &added);
  EXPECT_EQ(added, 1);
  EXPECT_NE(ab, ba);
  EXPECT_EQ(htFindOrAdd(t, strings, u"ba", &added), ba);
  EXPECT_EQ(added, 0);
  EXPECT_GE(t->collisions, 1u);
  // Many texts: chains grow from the table's pool; every lookup finds its own.
  std::vector<const qsChar*> stored;
  for (int i = 0; i < 3000; ++i) {
    std::u16string s = u"file";
    for (int v = i; v; v /= 7) s.push_back(static_cast<char16_t>(u'a' + v % 7));
    stored.push_back(htFindOrAdd(t, strings, s.c_str(), &added));
    ASSERT_EQ(added, 1) << i;
  }
  for (int i = 0; i < 3000; ++i) {
    std::u16string s = u"file";
    for (int v = i; v; v /= 7) s.push_back(static_cast<char16_t>(u'a' + v % 7));
    ASSERT_EQ(htFindOrAdd(t, strings, s.c_str(), &added), stored[i]);
    ASSERT_EQ(added, 0);
  }
  EXPECT_EQ(t->lookups, 6005u);
  htDestroy(t);
  MP_DESTROY(strings);
}

}  // namespace

namespace {

void countBytes(const void* bytes, size_t count, void* user) {
  auto* seen = static_cast<std::vector<uint8_t>*>(user);
  const auto* b = static_cast<const uint8_t*>(bytes);
  seen->insert(seen->end(), b, b + count);
}

void countReleased(int, const void* bytes, size_t count, void* user) {
  countBytes(bytes, count, user);
}

class MemPoolWipeTest : public testing::Test {
 protected:
  void SetUp() override { mpInit(); }
  void TearDown() override {
    mpSetReleaseObserver(nullptr, nullptr);
    mpTerm();
  }
};

TEST_F(MemPoolWipeTest, MarkedPoolsAreZeroedBeforeRelease) {
  for (bool marked : {false, true}) {
    const int h = MP_CREATE(1);
    auto* p = static_cast<uint8_t*>(mpAlloc(h, 40));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, 40);
    std::vector<uint8_t> live;
    ASSERT_EQ(mpForEachBlock(h, countBytes, &live), 0);
    EXPECT_EQ(live.size(), 40u);
    EXPECT_EQ(live[0], 0x5A);
    if (marked) {
      ASSERT_EQ(mpSetWipeOnDestroy(h), 0);
    }
    std::vector<uint8_t> released;
    mpSetReleaseObserver(countReleased, &released);
    MP_DESTROY(h);
    mpSetReleaseObserver(nullptr, nullptr);
    ASSERT_EQ(released.size(), 40u);
    EXPECT_EQ(released[0], marked ? 0 : 0x5A) << marked;
    // The handle is free again.
    EXPECT_EQ(mpForEachBlock(h, countBytes, &live), -1);
  }
  EXPECT_EQ(mpSetWipeOnDestroy(9999), -1);
}

}  // namespace

/*
 * Checks the guarded heap allocator behind memAlloc, memCalloc, memRealloc, memFree and memCheck.
 * The fixture swaps in raw allocation functions that can be told to fail, and routes trace lines,
 * error lines, the out-of-memory query and the exit callback into one Capture. The callbacks reach
 * it through g_cap, so SetUp sets that pointer before installing them. Tests pass invented file
 * names and line numbers and look for them in the captured text. Others read the guard words
 * around a block directly, or damage them and check that the block is refused but left allocated.
 */
#include "common/util/mem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/util/mem_block.h"

namespace {

// Captures the allocator's reports and lets a test make the run-time
// allocator fail.
struct Capture {
  std::vector<std::string> errorLog;
  std::vector<std::string> trace;
  // The report hooks are given this field's address, so a test turns trace lines on by setting it
  // to 1, without installing the hooks again.
  uint8_t memoryFlag = 0;
  bool failRaw = false;
  int queryCalls = 0;
  // With 1 the request simply fails; with 2 the exit callback runs first and then the request
  // fails.
  int queryAnswer = 1;
  int exitCalls = 0;
};
// The callbacks are plain function pointers without a user argument, so they find the running
// test's Capture here.
Capture* g_cap = nullptr;

void onTrace(const char*, int, const char* text) {
  g_cap->trace.emplace_back(text);
}
void onErrorLog(const char*, int, const char* text) {
  g_cap->errorLog.emplace_back(text);
}
// While failRaw is off, these three forward to the C heap, which is why a test may hand a block's
// header straight to std::free.
void* failingMalloc(size_t n) { return g_cap->failRaw ? nullptr : std::malloc(n); }
void* failingCalloc(size_t c, size_t n) {
  return g_cap->failRaw ? nullptr : std::calloc(c, n);
}
void* failingRealloc(void* p, size_t n) {
  return g_cap->failRaw ? nullptr : std::realloc(p, n);
}
int query() {
  ++g_cap->queryCalls;
  return g_cap->queryAnswer;
}
void onExit() { ++g_cap->exitCalls; }

// Copies the bytes because a trailer can lie at an unaligned address, for example behind 5 data
// bytes, where reading through a uint32_t pointer would be undefined.
uint32_t word(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
const unsigned char* header(const void* data) {
  return static_cast<const unsigned char*>(data) - kMemHeaderSize;
}

class MemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_cap = &cap_;
    const MemReportHooks hooks = {&cap_.memoryFlag, onTrace, onErrorLog};
    memSetReportHooks(&hooks);
    const MemRawAllocator raw = {failingMalloc, failingCalloc, failingRealloc,
                                 std::free};
    memSetRawAllocator(&raw);
    memSetOutOfMemoryQuery(query);
    memSetOutOfMemoryExit(onExit);
  }
  // The callbacks dereference g_cap, so they are taken out before it becomes null.
  void TearDown() override {
    memSetReportHooks(nullptr);
    memSetRawAllocator(nullptr);
    memSetOutOfMemoryQuery(nullptr);
    memSetOutOfMemoryExit(nullptr);
    g_cap = nullptr;
  }
  Capture cap_;
};

TEST_F(MemTest, BlockLayoutIsGuardTotalDataTrailer) {
  unsigned char* p = static_cast<unsigned char*>(memAlloc(5, "a.cpp", 1));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(word(header(p)), 0xABCDDCBAu);
  // 5 data bytes plus 12 of overhead: 4 for the guard, 4 for this total and 4 for the trailer.
  EXPECT_EQ(word(header(p) + 4), 17u);
  EXPECT_EQ(word(p + 5), 0xABCDDCBAu);  // directly behind the data, unaligned
  EXPECT_EQ(memCheck(p, "a.cpp", 2), 0);
  memFree(p, "a.cpp", 3);
  EXPECT_TRUE(cap_.errorLog.empty());
}

TEST_F(MemTest, ZeroByteBlockHasTrailerBehindHeader) {
  void* p = memAlloc(0, "a.cpp", 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(word(header(p) + 4), 12u);
  // With no data, the trailer begins at the returned address itself, so even one byte written
  // there damages it.
  EXPECT_EQ(word(p), 0xABCDDCBAu);
  memFree(p, "a.cpp", 2);
  EXPECT_TRUE(cap_.errorLog.empty());
}

TEST_F(MemTest, CallocZeroesAndRecordsTotal) {
  unsigned char* p = static_cast<unsigned char*>(memCalloc(3, 4, "c.cpp", 9));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(p[i], 0) << i;
  EXPECT_EQ(word(header(p) + 4), 24u);
  EXPECT_EQ(word(p + 12), 0xABCDDCBAu);
  memFree(p, "c.cpp", 10);
}

// The block is left alone: the test frees it itself afterwards, which also
// proves the allocator did not free it.
TEST_F(MemTest, WritePastEndIsCaughtAtFreeWithCallersPosition) {
  unsigned char* p = static_cast<unsigned char*>(memAlloc(8, "x.cpp", 10));
  ASSERT_NE(p, nullptr);
  // This hits the trailer's first byte, 0xAB or 0xBA depending on byte order, so storing 0 is sure
  // to change it.
  p[8] = 0;  // one byte past the data
  memFree(p, "Caller.cpp", 77);
  ASSERT_EQ(cap_.errorLog.size(), 1u);
  char expect[160];
  std::snprintf(expect, sizeof expect,
                "Block trailer invalid, possible memory overwrite. Addr %p, "
                "File Caller.cpp, Line 77\n",
                static_cast<void*>(p));
  EXPECT_EQ(cap_.errorLog[0], expect);
  EXPECT_EQ(memCheck(p, "Caller.cpp", 78), -1);
  std::free(const_cast<unsigned char*>(header(p)));
}

TEST_F(MemTest, WritePastEndIsCaughtAtRealloc) {
  unsigned char* p = static_cast<unsigned char*>(memAlloc(3, "x.cpp", 10));
  std::memset(p, 'a', 3);
  // Flipping all bits changes the byte whatever it held, and the same flip repeated below restores
  // it exactly.
  p[3] ^= 0xFF;
  EXPECT_EQ(memRealloc(p, 100, "Grow.cpp", 5), nullptr);
  ASSERT_EQ(cap_.errorLog.size(), 1u);
  EXPECT_NE(cap_.errorLog[0].find("Block trailer invalid"), std::string::npos);
  EXPECT_NE(cap_.errorLog[0].find("File Grow.cpp, Line 5"), std::string::npos);
  EXPECT_EQ(std::memcmp(p, "aaa", 3), 0);  // neither moved nor freed
  p[3] ^= 0xFF;                           // mend it; now it frees normally
  memFree(p, "x.cpp", 11);
  EXPECT_EQ(cap_.errorLog.size(), 1u);
}

TEST_F(MemTest, DamagedHeaderIsReportedFirst) {
  unsigned char* p = static_cast<unsigned char*>(memAlloc(4, "x.cpp", 1));
  unsigned char* h = const_cast<unsigned char*>(header(p));
  h[0] ^= 1;
  p[4] ^= 1;  // trailer damaged as well: the header message alone is given
  EXPECT_EQ(memRealloc(p, 8, "H.cpp", 3), nullptr);
  ASSERT_EQ(cap_.errorLog.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(cap_.errorLog[0].rfind("Block header invalid, possible memory "
                                   "overwrite.", 0),
            0u);
  EXPECT_NE(cap_.errorLog[0].find("File H.cpp, Line 3"), std::string::npos);
  std::free(h);
}

TEST_F(MemTest, DamagedTotalSizeNeverReadsInFrontOfBlock) {
  unsigned char* p = static_cast<unsigned char*>(memAlloc(4, "x.cpp", 1));
  unsigned char* h = const_cast<unsigned char*>(header(p));
  // The trailer is found at total - 4 from the block's start; a total of 3 would put it at -1,
  // before the block. The guard word is intact, so the report names the trailer.
  const uint32_t bogus = 3;  // below the overhead
  std::memcpy(h + 4, &bogus, 4);
  EXPECT_EQ(memCheck(p, "x.cpp", 2), -1);
  EXPECT_NE(cap_.errorLog.at(0).find("trailer"), std::string::npos);
  std::free(h);
}

TEST_F(MemTest, ReallocKeepsContentsAndRenewsGuards) {
  void* p = memRealloc(nullptr, 4, "r.cpp", 1);  // null allocates
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abcd", 4);
  unsigned char* q = static_cast<unsigned char*>(memRealloc(p, 4000, "r.cpp", 2));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(std::memcmp(q, "abcd", 4), 0);
  EXPECT_EQ(word(header(q) + 4), 4012u);
  EXPECT_EQ(word(q + 4000), 0xABCDDCBAu);
  // Shrinking to 2 bytes moves the trailer forward, over the place where "cd" was stored.
  q = static_cast<unsigned char*>(memRealloc(q, 2, "r.cpp", 3));
  EXPECT_EQ(std::memcmp(q, "ab", 2), 0);
  EXPECT_EQ(word(q + 2), 0xABCDDCBAu);
  memFree(q, "r.cpp", 4);
  EXPECT_TRUE(cap_.errorLog.empty());
}

TEST_F(MemTest, FailedReallocLeavesOldBlockOwned) {
  char* p = static_cast<char*>(memAlloc(6, "r.cpp", 1));
  std::memcpy(p, "hello", 6);
  // A C realloc that returns null leaves the old block valid, so the text and guards are expected
  // intact below and p still has to be freed.
  cap_.failRaw = true;
  EXPECT_EQ(memRealloc(p, 1 << 20, "R.cpp", 9), nullptr);
  cap_.failRaw = false;
  char expect[160];
  std::snprintf(expect, sizeof expect,
                "Realloc failed: Old addr %p New Size %ld File R.cpp Line 9\n",
                static_cast<void*>(p), 1L << 20);
  ASSERT_EQ(cap_.errorLog.size(), 1u);
  EXPECT_EQ(cap_.errorLog[0], expect);
  EXPECT_EQ(cap_.queryCalls, 1);
  EXPECT_STREQ(p, "hello");
  EXPECT_EQ(memCheck(p, "r.cpp", 2), 0);
  memFree(p, "r.cpp", 3);
}

TEST_F(MemTest, OutOfMemoryConsultsQueryThenAnswersNull) {
  struct Case {
    int answer;
    size_t size;
    int queries;
    int exits;
  } cases[] = {
      {1, 100, 1, 0},  // fail only
      {2, 100, 1, 1},  // exit, then fail
      {7, 100, 1, 0},  // unknown answer fails
      {2, 0, 0, 0},    // a failed 0-byte request never asks
  };
  for (const Case& c : cases) {
    // Assigning in place keeps cap_ at the same address, so g_cap and the flag pointer given to
    // the hooks stay valid from case to case.
    cap_ = Capture{};
    cap_.failRaw = true;
    cap_.queryAnswer = c.answer;
    EXPECT_EQ(memAlloc(c.size, "o.cpp", 1), nullptr);
    EXPECT_EQ(cap_.queryCalls, c.queries) << c.answer << "/" << c.size;
    EXPECT_EQ(cap_.exitCalls, c.exits) << c.answer << "/" << c.size;
    // memCalloc must follow the same path as memAlloc, so after this second failure each counter
    // stands at twice its per-call value.
    EXPECT_EQ(memCalloc(1, c.size, "o.cpp", 2), nullptr);
    EXPECT_EQ(cap_.queryCalls, 2 * c.queries);
    EXPECT_EQ(cap_.exitCalls, 2 * c.exits);
  }
}

TEST_F(MemTest, CallocFailureAlwaysReachesErrorLog) {
  cap_.failRaw = true;
  EXPECT_EQ(memCalloc(10, 8, "k.cpp", 33), nullptr);
  ASSERT_EQ(cap_.errorLog.size(), 1u);
  // The reported size is that of one element, 8, and not the product of 80.
  EXPECT_EQ(cap_.errorLog[0], "calloc() failed: Size 8 File k.cpp Line 33\n");
  EXPECT_TRUE(cap_.trace.empty());  // MEMORY off: no trace lines
}

// Sizes whose total would not fit the block's 32-bit size field, or whose
// product overflows, fail like exhausted memory instead of wrapping.
TEST_F(MemTest, OversizedRequestsFailWithoutWrapping) {
  // Adding the 12 bytes of overhead to SIZE_MAX - 4 would wrap around to 7, a request the heap
  // could easily satisfy with far too small a block.
  EXPECT_EQ(memAlloc(SIZE_MAX - 4, "o.cpp", 1), nullptr);
  EXPECT_EQ(memAlloc(kMemMaxDataSize + 1, "o.cpp", 2), nullptr);
  EXPECT_EQ(memCalloc(SIZE_MAX / 2, 3, "o.cpp", 3), nullptr);
  void* p = memAlloc(1, "o.cpp", 4);
  EXPECT_EQ(memRealloc(p, SIZE_MAX, "o.cpp", 5), nullptr);
  EXPECT_EQ(memCheck(p, "o.cpp", 6), 0);
  memFree(p, "o.cpp", 7);
  // One query for each of the four refused requests; the 1-byte allocation succeeds and asks
  // nothing.
  EXPECT_EQ(cap_.queryCalls, 4);
}

TEST_F(MemTest, FreeingNullIsLoggedAndHarmless) {
  memFree(nullptr, "n.cpp", 12);
  ASSERT_EQ(cap_.errorLog.size(), 1u);
  EXPECT_EQ(cap_.errorLog[0], "Attempt to free NULL pointer. File n.cpp Line 12\n");
  memFreeRaw(nullptr);
  // memFreeRaw takes memory that came from plain malloc, without a guard header in front.
  memFreeRaw(std::malloc(3));
}

TEST_F(MemTest, MemoryFlagTracesEveryOperation) {
  cap_.memoryFlag = 1;
  void* p = memAlloc(16, "t.cpp", 1);
  void* q = memRealloc(p, 32, "t.cpp", 2);
  memFree(q, "t.cpp", 3);
  void* z = memCalloc(2, 5, "t.cpp", 4);
  memFree(z, "t.cpp", 5);
  cap_.failRaw = true;
  memAlloc(9, "t.cpp", 6);
  // One line per operation in call order: allocation, reallocation, free, calloc, free and the
  // failed request.
  ASSERT_EQ(cap_.trace.size(), 6u);
  char line[200];
  std::snprintf(line, sizeof line, "QELEM(+) Addr %p Size 16 File t.cpp Line 1\n", p);
  EXPECT_EQ(cap_.trace[0], line);
  std::snprintf(line, sizeof line,
                "QELEM(r+) naddr %p oaddr %p nsize 32 File t.cpp Line 2\n", q, p);
  EXPECT_EQ(cap_.trace[1], line);
  std::snprintf(line, sizeof line, "QELEM(-) Addr %p File t.cpp Line 3\n", q);
  EXPECT_EQ(cap_.trace[2], line);
  std::snprintf(line, sizeof line,
                "QELEM(c+) Addr %p Size 5 Count 2 File t.cpp Line 4\n", z);
  EXPECT_EQ(cap_.trace[3], line);
  EXPECT_EQ(cap_.trace[5], "Alloc failed: Size 9 File t.cpp Line 6\n");
}

TEST_F(MemTest, MacrosPassBaseNameAndLine) {
  cap_.memoryFlag = 1;
  void* p = MEM_ALLOC(1);
  // Has to stay directly below MEM_ALLOC, since the 1 subtracted is the distance between the two
  // lines.
  const int line = __LINE__ - 1;
  MEM_FREE(p);
  ASSERT_FALSE(cap_.trace.empty());
  EXPECT_NE(cap_.trace[0].find("File mem_test.cpp Line " + std::to_string(line)),
            std::string::npos);
  // Being a static_assert, this also proves that memBaseName works at compile time, and that it
  // cuts at both kinds of slash.
  static_assert(memBaseName("a/b\\c.cpp")[0] == 'c');
}

}  // namespace

namespace {

void allocatingTrace(const char*, int, const char* text) {
  g_cap->trace.emplace_back(text);
  void* p = memAlloc(4, "hook.cpp", 1);  // must not recurse into the hook
  memFree(p, "hook.cpp", 2);
}

TEST_F(MemTest, HookThatAllocatesIsNotReentered) {
  cap_.memoryFlag = 1;
  const MemReportHooks hooks = {&cap_.memoryFlag, allocatingTrace, onErrorLog};
  memSetReportHooks(&hooks);
  void* p = memAlloc(8, "outer.cpp", 5);
  memFree(p, "outer.cpp", 6);
  // The hook's own memAlloc and memFree ran with the flag on, yet only the two outer operations
  // left a line.
  ASSERT_EQ(cap_.trace.size(), 2u);
  EXPECT_NE(cap_.trace[0].find("File outer.cpp Line 5"), std::string::npos);
  EXPECT_NE(cap_.trace[1].find("File outer.cpp Line 6"), std::string::npos);
}

}  // namespace

// Memory for secrets: whole pages, out of core dumps, zeroed when handed
// out (also a page handed out again) and gone when given back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "host/secure_memory.h"
#include "host/utf.h"

namespace {

size_t page() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

bool allZero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST(SecureMemoryTest, BlocksArePagesOutOfDumpsAndZeroedEachTimeTheyAreHandedOut) {
  for (size_t bytes : {size_t{1}, size_t{100}, page(), page() + 1, 20 * page() + 7}) {
    SCOPED_TRACE(bytes);
    void* p = host::secureAlloc(bytes);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page(), 0u);
    EXPECT_TRUE(allZero(p, bytes));
    EXPECT_TRUE(host::excludedFromDumps(p, bytes));
    std::memset(p, 0x5A, bytes);
    host::secureFree(p, bytes);
    // The next block of the size starts zeroed, wherever it comes from.
    void* q = host::secureAlloc(bytes);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(allZero(q, bytes));
    host::secureFree(q, bytes);
  }
  host::secureFree(nullptr, 10);
  // Ordinary memory is dumped.
  static char ordinary[4096];
  EXPECT_FALSE(host::excludedFromDumps(ordinary, sizeof ordinary));
}

TEST(SecureMemoryTest, HoldersMakeAndEndTheirObject) {
  struct Record {
    char secret[64];
    int uses = 7;
  };
  {
    host::Secure<Record> r;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->uses, 7);
    EXPECT_TRUE(allZero(r->secret, sizeof r->secret));
    EXPECT_TRUE(host::excludedFromDumps(r.get(), sizeof(Record)));
  }
  Record* made = host::secureNew<Record>();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(host::excludedFromDumps(made, sizeof *made));
  host::secureDelete(made);
  host::secureDelete<Record>(nullptr);
}

// Text for a fixed buffer: cut at its room, the whole length told.
TEST(SecureMemoryTest, Utf16IntoAFixedBufferIsCutAndTellsTheWholeLength) {
  char16_t out[6];
  EXPECT_EQ(host::toUtf16("key", out, 6), 3u);
  EXPECT_EQ(std::u16string(out), u"key");
  EXPECT_EQ(host::toUtf16("a\xc3\xa9\xf0\x9f\x94\x91", out, 6), 4u);  // a, e-acute, a surrogate pair
  EXPECT_EQ(std::u16string(out), u"a\u00e9\U0001F511");
  EXPECT_EQ(host::toUtf16("longer text", out, 6), 11u);
  EXPECT_EQ(std::u16string(out), u"longe");
}

}  // namespace

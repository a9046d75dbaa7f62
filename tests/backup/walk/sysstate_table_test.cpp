// The system state's server table: keys taken of the names after the first
// "|", and a look-up that a CRC-32 shared by other names does not fool.
#include "backup/walk/sysstate_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>


namespace {

baSysStateEntry entry(const std::u16string& hl, const std::u16string& ll, uint64_t id) {
  baSysStateEntry e;
  e.hl = hl;
  e.ll = ll;
  e.objId = id;
  return e;
}

TEST(SysStateTableTest, TheKeyIsTheCrcOfTheNamesAfterTheFirstBar) {
  // CRC-32 (0x04C11DB7, most significant bit first, from 0, not inverted)
  // of the UTF-8 bytes of \W\f followed by \x, worked out apart.
  const uint32_t expected = 0x1FEDF7D3;
  EXPECT_EQ(baSysStateTable::key(u"C:|\\W\\f", u"\\x"), expected);
  EXPECT_EQ(baSysStateTable::key(u"D:|\\W\\f", u"\\x"), expected) << "only what follows the bar counts";
  EXPECT_EQ(baSysStateTable::key(u"\\W\\f", u"\\x"), expected) << "a name without a bar counts whole";
  EXPECT_EQ(baSysStateTable::key(u"C:|\\W|\\f", u"\\x"), baSysStateTable::key(u"|\\W|\\f", u"\\x"))
      << "the first bar only";
  EXPECT_NE(baSysStateTable::key(u"C:|\\W|\\f", u"\\x"), baSysStateTable::key(u"\\W|\\f", u"\\x"));

  baSysStateTable t;
  t.insert(entry(u"C:|\\W\\f", u"\\x", 7));
  const baSysStateEntry* hit = t.find(u"D:|\\W\\f", u"\\x");
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->objId, 7u);
  EXPECT_EQ(t.find(u"C:|\\W\\f", u"\\y"), nullptr);
}

// Two different names with one CRC-32, found by a birthday search over
// random names (about 2^16 tries for 32 bits).
TEST(SysStateTableTest, NamesSharingACrcDoNotStandForEachOther) {
  std::mt19937 random(52);
  std::unordered_map<uint32_t, std::u16string> seen;
  std::u16string a, b;
  for (int i = 0; i < 2000000 && a.empty(); ++i) {
    std::u16string name = u"\\";
    for (int j = 0; j < 12; ++j) name += static_cast<char16_t>(u'a' + random() % 26);
    const uint32_t k = baSysStateTable::key(u"\\SYSTEM FILES", name);
    auto [it, fresh] = seen.emplace(k, name);
    if (!fresh && it->second != name) {
      a = it->second;
      b = name;
    }
  }
  ASSERT_FALSE(a.empty()) << "no collision found";
  ASSERT_EQ(baSysStateTable::key(u"\\SYSTEM FILES", a), baSysStateTable::key(u"\\SYSTEM FILES", b));

  baSysStateTable t;
  t.insert(entry(u"\\SYSTEM FILES", a, 1));
  EXPECT_EQ(t.find(u"\\SYSTEM FILES", b), nullptr) << "a changed file must not look unchanged";
  t.insert(entry(u"\\SYSTEM FILES", b, 2));
  ASSERT_NE(t.find(u"\\SYSTEM FILES", a), nullptr);
  ASSERT_NE(t.find(u"\\SYSTEM FILES", b), nullptr);
  EXPECT_EQ(t.find(u"\\SYSTEM FILES", a)->objId, 1u);
  EXPECT_EQ(t.find(u"\\SYSTEM FILES", b)->objId, 2u);
  EXPECT_EQ(t.size(), 2u);
}

}  // namespace

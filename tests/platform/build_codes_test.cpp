/*
 * Checks the table that turns a one-byte build code into version, release, level and creator, and
 * the search that goes back from those four to a code. Each row fills a fresh record and compares
 * it field by field; the lookups are then queried directly, and no state passes between the two
 * tests.
 */
#include "platform/build_codes.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(BuildCodesTest, TableRows) {
  struct Row {
    uint8_t build, mod;
    uint8_t v, r, l, m, creator;
    const char16_t* name;
    uint32_t flags;
  } rows[] = {{34, 0x83, 6, 1, 5, 3, 4, u"OZI QLN", 1}, {3, 0, 5, 1, 5, 0, 3, u"QLN", 0},
              {1, 0x7F, 5, 1, 0, 0x7F, 3, u"QLN", 0},   {21, 0x80, 6, 1, 0, 0, 4, u"OZI QLN", 1},
              {33, 2, 6, 3, 0, 2, 4, u"OZI QLN", 0}};
  for (const Row& r : rows) {
    vrlmRecord rec;
    // The second byte carries two values: 0x83 gives modLevel 3 with flag 1, while 0x7F gives
    // modLevel 0x7F with flags 0.
    vrlmSetFromCreator(r.build, r.mod, &rec);
    EXPECT_EQ(r.v, rec.version) << int(r.build);
    EXPECT_EQ(r.r, rec.release);
    EXPECT_EQ(r.l, rec.level);
    EXPECT_EQ(r.m, rec.modLevel);
    EXPECT_EQ(r.creator, rec.creator);
    EXPECT_EQ(std::u16string(r.name), std::u16string(rec.creatorName));
    EXPECT_EQ(r.flags, rec.flags);
  }
  for (uint8_t code : {uint8_t{0}, uint8_t{35}, uint8_t{255}}) {
    vrlmRecord rec;
    vrlmSetFromCreator(code, 0x83, &rec);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
    // Comparing raw bytes covers padding too: a code with no row must clear the whole record.
    for (size_t i = 0; i < sizeof rec; ++i) ASSERT_EQ(0, p[i]) << int(code);
  }
}

TEST(BuildCodesTest, FindAndNames) {
  EXPECT_EQ(34, vrlmFindBuild(6, 1, 5, 4));
  EXPECT_EQ(1, vrlmFindBuild(5, 1, 0, 3));
  // The creator takes part in the match, and 0 means no row was found.
  EXPECT_EQ(0, vrlmFindBuild(5, 1, 0, 4));
  EXPECT_EQ(0, vrlmFindBuild(7, 0, 0, 4));
  EXPECT_EQ(0, vrlmSelfCheck());
  EXPECT_EQ(std::u16string(u"Vorda"), vrlmCreatorName(1));
  EXPECT_EQ(std::u16string(u"QELM"), vrlmCreatorName(2));
  EXPECT_EQ(std::u16string(u"INVALID"), vrlmCreatorName(9));
}

}  // namespace

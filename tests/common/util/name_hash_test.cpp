#include "common/util/name_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Stored password-file names: these texts are a format and never change.
TEST(NameHashTest, KnownNames) {
  struct Case {
    std::string name;
    const char* hash;
  } cases[] = {
      {"", "59276949"},
      {"NODE1", "97308507"},
      {"ADMIN", "58147153"},
      {"Jos\xC3\xA9", "66499025"},          // bytes of 0x80 and above
      {"\x80\xFF\x7F", "30104053"},
      {std::string(63, 'A'), "49259548"},   // the longest name used whole
  };
  for (const Case& c : cases) {
    char text[kNameHashTextSize];
    EXPECT_STREQ(qsNameHashText(c.name.c_str(), text), c.hash) << c.name;
  }
}

TEST(NameHashTest, OnlyFirst63BytesCount) {
  char a[kNameHashTextSize], b[kNameHashTextSize];
  qsNameHashText((std::string(63, 'A') + "BCD").c_str(), a);
  EXPECT_STREQ(a, "49259548");
  EXPECT_STREQ(qsNameHashText(nullptr, b), "59276949");
}

}  // namespace

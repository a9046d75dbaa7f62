// The name of a restore's working directory: check values worked by hand,
// the name at a fixed second, and the texts that are not of its form.
#include "cache/subfile/temp_dir_name.h"

#include <gtest/gtest.h>

#include <string>

#include "common/util/rc.h"
#include "support/manual_clock.h"

TEST(RcTempDirName, CheckValuesAndNamesWorkedByHand) {
  // "AB": 1 * 65 = 65; 65 * 66 = 4290.
  EXPECT_EQ(rcTempDirCheckValue(u"AB"), 4290u);
  // "SUBFILE" (S 83, U 85, B 66, F 70, I 73, L 76, E 69):
  // 83; 7055; 465630; 32594100; 2379369300 mod 93512249 = 41563075;
  // 41563075 * 76 = 3158793700 mod 93512249 = 72889483;
  // 72889483 * 69 = 5029374327, which wraps in 32 bits to 734407031,
  // mod 93512249 = 79821288.
  EXPECT_EQ(rcTempDirCheckValue(u"SUBFILE"), 79821288u);
  EXPECT_EQ(rcTempDirCheckValue(nullptr), 79821288u);
  EXPECT_EQ(rcTempDirCheckValue(u""), 79821288u);
  // "zzzzz" (z 122): 122; 14884; 1815848; 221533456 mod 93512249 = 34508958;
  // 34508958 * 122 = 4210092876 (no wrap) mod 93512249 = 2041671.
  EXPECT_EQ(rcTempDirCheckValue(u"zzzzz"), 2041671u);

  qeltest::ManualClock clock(1'000'000, int64_t{0x5F5E1234} * 1'000'000 + 999'000);
  qsChar buf[64];
  ASSERT_EQ(rcMakeTempDirName(buf, u"AB", u"N"), 0);
  EXPECT_EQ(std::u16string(buf), u"\\~qlntemp\\000010c25f5e1234N");
  ASSERT_EQ(rcMakeTempDirName(buf, nullptr, u"S"), 0);
  EXPECT_EQ(std::u16string(buf), u"\\~qlntemp\\04c1f9e85f5e1234S");
  EXPECT_EQ(rcMakeTempDirName(nullptr, u"AB", u"N"), RC_NO_MEMORY);
  EXPECT_TRUE(rcIsTempDirName(buf));
  for (const char16_t* bad : {u"\\~qlntemp\\04c1f9e85f5e1234\\..", u"C:\\Windows", u"\\~qlntemp\\04c1f9e8",
                              u"\\~qlntemp\\04c1f9e85f5e1234S\\x", u"..\\~qlntemp\\04c1f9e85f5e1234S"}) {
    EXPECT_FALSE(rcIsTempDirName(bad)) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
  }
}

/*
 * Checks turning numbers into grouped, right-aligned text, and size texts such as 10K back into
 * numbers. The grouping and decimal marks come from a shared number format, so a test sets that
 * format before it formats anything. The field functions fill the caller's buffer up to the given
 * width and return a pointer to the first character after the blanks, or null on failure. The
 * tests therefore look at both the returned pointer and the whole buffer. Parsing goes the other
 * way and reports a return code beside the stored value.
 */
#include "common/util/num_text.h"

#include <string>

#include <gtest/gtest.h>

#include "common/nls/natfmt.h"
#include "common/util/rc.h"

namespace {

// The number format outlives a single test, so it is reset on both sides of each one. Otherwise
// the last format a test set would decide the separators of the next.
class NumTextTest : public ::testing::Test {
 protected:
  NumTextTest() { nlsResetFormats(); }
  ~NumTextTest() override { nlsResetFormats(); }
};

// Widens byte by byte, which is right for ASCII text only.
std::u16string W(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

TEST_F(NumTextTest, SeparatorsByNumberFormat) {
  struct Row {
    int format;
    uint32_t value;
    // The value is an integer scaled by this many places: 1234567 with 2 stands for 12345.67, and
    // 5 with 2 is filled up with zeros to 0.05.
    int decimals;
    const char* out;
  } rows[] = {{1, 1234567, 0, "1,234,567"}, {5, 1234567, 0, "1.234.567"}, {1, 999, 0, "999"},
              {1, 1000, 0, "1,000"},       {3, 1234567, 2, "12 345,67"}, {6, 123456789, 0, "123'456'789"},
              {1, 5, 2, "0.05"},           {1, 0, 0, "0"},              {1, 100000, 2, "1,000.00"}};
  for (const Row& r : rows) {
    nlsSetNumberFormat(r.format);
    qsChar buf[40];
    qsChar* p = numFormatFieldW(r.value, buf, 20, r.decimals);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(W(r.out), std::u16string(p)) << r.out;
    // Right-aligned: the field has width - 1 characters.
    EXPECT_EQ(19u, std::u16string(buf).size());
  }
  nlsSetNumberFormat(1);
  char nb[12];
  char* p = numFormatInt(-1234, nb, 12, 0);
  ASSERT_NE(nullptr, p);
  EXPECT_STREQ("-1,234", p);
  // Width 12 includes the terminator, so five blanks and the six characters of -1,234 make eleven.
  EXPECT_STREQ("     -1,234", nb);
}

TEST_F(NumTextTest, FieldWidthsAndErrors) {
  nlsSetNumberFormat(1);
  qsChar buf[60];
  // Seven characters remain beside the terminator: three blanks and the four of 0.05, which is why
  // the result starts at buf + 3.
  qsChar* p = numFormatFieldW(5, buf, 8, 2);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(u"   0.05", std::u16string(buf));
  EXPECT_EQ(buf + 3, p);
  p = numFormatFieldW(7, buf, 50, 0);  // wider than 35: blanks in front
  EXPECT_EQ(49u, std::u16string(buf).size());
  EXPECT_EQ(u"7", std::u16string(p));
  // The text 1,234,567 needs nine characters and a terminator. A width of 1 has room for the
  // terminator alone and is refused too.
  EXPECT_EQ(nullptr, numFormatFieldW(1234567, buf, 5, 0));  // does not fit
  EXPECT_EQ(nullptr, numFormatFieldW(1, buf, 1, 0));
  EXPECT_EQ(nullptr, numFormatFieldW(1, nullptr, 10, 0));

  qsChar field[10];
  EXPECT_EQ(nullptr, numFormatDigits(nullptr, field, 1, 0));
  // On failure the error code is stored as the first character of the field, and codes of several
  // errors are added together.
  EXPECT_EQ(NUM_ERR_NULL_TEXT + NUM_ERR_WIDTH, field[0]);
  std::u16string tooLong(72, u'1');
  EXPECT_EQ(nullptr, numFormatDigits(tooLong.c_str(), field, 10, 0));
  EXPECT_EQ(NUM_ERR_TEXT_TOO_LONG, field[0]);
  EXPECT_EQ(nullptr, numFormatDigits(u"123456789", field, 10, 0));  // 11 with separators
  EXPECT_EQ(NUM_ERR_NO_FIT, field[0]);
  // The sign stays in front of the zeros that the decimals bring in.
  p = numFormatDigits(u"-5", field, 10, 2);
  EXPECT_EQ(u"-0.05", std::u16string(p));
}

TEST_F(NumTextTest, U64WithSeparators) {
  nlsSetNumberFormat(1);
  char buf[32];
  // The low half comes first, then the high half, so (0, 1) is 4294967296. With its separators
  // that takes 13 characters, which makes 14 the smallest buffer.
  EXPECT_STREQ("18,446,744,073,709,551,615", numFormatU64(0xFFFFFFFFu, 0xFFFFFFFFu, buf, sizeof buf));
  EXPECT_STREQ("4,294,967,296", numFormatU64(0, 1, buf, 14));
  EXPECT_EQ(nullptr, numFormatU64(0, 1, buf, 13));
  EXPECT_STREQ("999", numFormatU64(999, 0, buf, 4));
}

TEST_F(NumTextTest, SizesPickTheirUnit) {
  nlsSetNumberFormat(1);
  // Without a repository the unit texts are empty.
  struct Row {
    // Below 1024 the bytes are shown without decimals; above that the value is divided down to its
    // unit, as 1536 / 1024 = 1.50 or 5 * 2^49 / 2^50 = 2.50.
    uint64_t v;
    const char* number;
  } rows[] = {{1023, "1,023"},      {1536, "1.50"},
              {1048576, "1.00"},    {uint64_t{3} << 29, "1.50"},
              {uint64_t{1} << 40, "1.00"}, {uint64_t{5} << 49, "2.50"}};
  for (const Row& r : rows) {
    char buf[40];
    char* p = numFormatSize(static_cast<uint32_t>(r.v), static_cast<uint32_t>(r.v >> 32), buf, 20);
    std::string text = p;
    // The blank that separates number and unit stays even when the unit text is empty.
    EXPECT_EQ(std::string(r.number) + " ", text) << r.v;
    EXPECT_EQ(19u, std::string(buf).size());
  }
}

TEST_F(NumTextTest, ThroughputAndProgress) {
  nlsSetNumberFormat(1);
  qsChar buf[34];
  // An elapsed time of zero gives 0.00 instead of a division by zero.
  EXPECT_EQ(u"0.00", std::u16string(numFormatThroughputW(1000, 0, 0, buf, 34)));
  EXPECT_EQ(u"2,048.00", std::u16string(numFormatThroughputW(2 * 1024 * 1024, 0, 1000000, buf, 34)));
  // Unlike the field functions, a short buffer cuts the text: three characters of 2,048.00 and the
  // terminator.
  EXPECT_EQ(u"2,0", std::u16string(numFormatThroughputW(2 * 1024 * 1024, 0, 1000000, buf, 4)));
  char nb[34];
  EXPECT_STREQ("1.00", numFormatThroughput(1024, 0, 1000000, nb));
  EXPECT_DOUBLE_EQ(0.5, numThroughputKBps(512, 1000000));
  EXPECT_EQ(0, numProgressPercent(0, 100));
  // Progress is not linear: half done already shows 70, and a finished or overshot count stays at
  // 99.
  EXPECT_EQ(70, numProgressPercent(50, 100));
  EXPECT_EQ(99, numProgressPercent(100, 100));
  EXPECT_EQ(99, numProgressPercent(500, 100));
  EXPECT_EQ(0, numProgressPercent(-5, 100));
  EXPECT_EQ(0, numProgressPercent(5, 0));
}

TEST_F(NumTextTest, ParseSizes) {
  // The prefix picks the base, so 010 is 8 and 0x10 is 16. The limits sit around 2^64: 15E and
  // 16383P still fit, while 16E and 16384P are exactly 2^64 and overflow.
  struct Row {
    const char* text;
    int rc;
    uint64_t value;
  } rows[] = {{"10K", 0, 10240},          {"1G", 0, 1073741824},   {"0x10", 0, 16},
              {"010", 0, 8},              {"16E", 109, 0},         {"15E", 0, uint64_t{15} << 60},
              {"5X", 109, 0},             {"10KB", 0, 10240},      {"7", 0, 7},
              {"7b", 0, 7},               {"2m", 0, 2097152},      {"", 109, 0},
              {"K", 109, 0},              {"-5", 109, 0},          {"16383P", 0, uint64_t{16383} << 50},
              {"16384P", 109, 0},         {"99999999999999999999", 109, 0}};
  for (const Row& r : rows) {
    // Preset to a value that no row expects, so a success has to store its result.
    uint64_t v = 12345;
    EXPECT_EQ(r.rc, numParseSize(r.text, &v)) << r.text;
    if (r.rc == 0) {
      EXPECT_EQ(r.value, v) << r.text;
    }
  }
  uint64_t v = 1;
  EXPECT_EQ(109, numParseSize("16E", &v));
  EXPECT_EQ(0u, v);  // an overflow stores 0
  EXPECT_EQ(109, numParseSize(nullptr, &v));
  EXPECT_EQ(0, numParseSizeW(u"3k", &v));
  EXPECT_EQ(3072u, v);
}

}  // namespace

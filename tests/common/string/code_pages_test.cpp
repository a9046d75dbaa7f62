// Code pages: UTF-8 by default, Windows and OEM pages through ICU.
#include "common/string/code_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "common/trace/test_flags.h"

namespace {

using std::u16string;

// Restores the recorded code pages after each test.
class CodePages : public ::testing::Test {
 protected:
  void SetUp() override {
    ansi_ = psGetAnsiCodePage();
    oem_ = psGetOemCodePage();
  }
  void TearDown() override {
    psSetCodePages(ansi_, oem_);
    TF_OEMNLSREPOS = testFlag{};
    TF_ANSINLSREPOS = testFlag{};
  }
  unsigned ansi_ = 0;
  unsigned oem_ = 0;
};

TEST_F(CodePages, DefaultsAreUtf8AndOemToAnsiIsThenNothing) {
  EXPECT_EQ(psInitCodePages(0), 4);
  EXPECT_EQ(psGetAnsiCodePage(), 65001u);
  EXPECT_EQ(psGetOemCodePage(), 65001u);
  char s[] = "caf\xC3\xA9";
  psOemToAnsiInPlace(s);
  EXPECT_STREQ(s, "caf\xC3\xA9");
}

TEST_F(CodePages, Oem437ToAnsi1252) {
  psSetCodePages(1252, 437);
  char s[] = "\x82t\x82 \x9C";  // é t é £ in code page 437
  psOemToAnsiInPlace(s);
  EXPECT_STREQ(s, "\xE9t\xE9 \xA3");
  // The repository test flags replace the pages.
  TF_OEMNLSREPOS = testFlag{1, 1252, nullptr};
  char same[] = "\x82";
  psOemToAnsiInPlace(same);
  EXPECT_STREQ(same, "\x82");
  TF_OEMNLSREPOS = testFlag{1, 437, nullptr};
  TF_ANSINLSREPOS = testFlag{1, 65001, nullptr};
  char toUtf8[8] = "\x82\x82";
  psOemToAnsiInPlace(toUtf8);  // longer in UTF-8: cut at a character boundary
  EXPECT_STREQ(toUtf8, "\xC3\xA9");
}

TEST_F(CodePages, OemWideRoundTrip) {
  psSetCodePages(1252, 437);
  qsChar wide[8];
  psOemToWide(wide, "\x82\x9C");
  EXPECT_EQ(u16string(wide), u"\u00e9\u00a3");
  char oem[16];
  psWideToOem(oem, u"\u00e9\u20ac");  // the euro sign is not in 437
  EXPECT_STREQ(oem, "\x82?");
  qsChar form[] = u"\u00e9\u20ac";
  EXPECT_EQ(psWideToOemForm(form), form);
  EXPECT_EQ(u16string(form), u"\u00e9?");
  EXPECT_EQ(psWideToOemForm(nullptr), nullptr);
  psOemToWide(nullptr, "x");
  psWideToOem(oem, nullptr);
}

TEST_F(CodePages, UnknownPageAndConvertibility) {
  qsChar wide[4];
  EXPECT_EQ(CodePageToWide(99999, "a", wide, 4), -1);
  EXPECT_TRUE(psIsMbConvertible(u"plain \u20ac"));
  const qsChar lone[] = {u'a', 0xD800, 0};
  EXPECT_FALSE(psIsMbConvertible(lone));
  qsChar dst[8];
  size_t bytes = 0;
  EXPECT_EQ(psStrnCpyLen(u"abcdef", 3, dst, 0, &bytes), 0);
  EXPECT_EQ(u16string(dst), u"abc");
  EXPECT_EQ(bytes, 6u);
}

}  // namespace

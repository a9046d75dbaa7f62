/*
 * Checks how numeric date, time and number format codes turn into the patterns, separators and
 * AM/PM texts that callers read back. The formats are state shared across tests, so the fixture
 * resets them before and after each one; without that, the checks of the start values and of
 * number code 0 would depend on test order. Tests set codes, then read the outcome through a fresh
 * copy from formats() or through the getters for single separators, and the two views must agree.
 */
#include "common/nls/natfmt.h"

#include <gtest/gtest.h>

#include <string>

#include "nls_test_env.h"

namespace {

using NationalFormats = nlstest::NlsFormatsTest;

// Returns a snapshot, so a test has to call it again after changing a code to see the effect.
NlsFormats formats() {
  NlsFormats f;
  nlsGetFormats(&f);
  return f;
}

TEST_F(NationalFormats, StartValues) {
  NlsFormats f = formats();
  EXPECT_STREQ("%m/%d/%Y", f.datePattern);
  EXPECT_STREQ("%H:%M:%S", f.timePattern);
  EXPECT_STREQ("", f.amText);
  EXPECT_STREQ("", f.pmText);
  EXPECT_EQ('/', f.dateSeparator);
  EXPECT_EQ(':', f.timeSeparator);
  // The number separators start at 0, unlike those for date and time;
  // NumberFormatZeroFirstFillsTheDefaults depends on this state.
  EXPECT_EQ(0, f.thousandsSeparator);
  EXPECT_EQ(0, f.decimalSeparator);
}

TEST_F(NationalFormats, DateFormatCodes) {
  struct { int32_t code; const char* pattern; char sep; } cases[] = {
      {0, "%m/%d/%Y", '/'}, {1, "%m/%d/%Y", '/'}, {2, "%d-%m-%Y", '-'}, {3, "%Y-%m-%d", '-'},
      {4, "%d.%m.%Y", '.'}, {5, "%Y.%m.%d", '.'}, {6, "%Y/%m/%d", '/'}, {7, "%d/%m/%Y", '/'},
  };
  for (const auto& c : cases) {
    nlsSetDateFormat(c.code);
    NlsFormats f = formats();
    EXPECT_STREQ(c.pattern, f.datePattern) << c.code;
    EXPECT_EQ(c.sep, f.dateSeparator) << c.code;
    EXPECT_EQ(c.sep, nlsDateSeparator());
    EXPECT_EQ(c.code, f.dateFormat);
  }
  nlsSetDateFormat(4);
  nlsSetDateFormat(8);  // unknown codes leave the pattern
  EXPECT_STREQ("%d.%m.%Y", formats().datePattern);
  // The code is stored even when it selects no pattern, so dateFormat can be 8 while datePattern
  // still comes from code 4.
  EXPECT_EQ(8, formats().dateFormat);
  nlsSetDateFormat(-1);
  EXPECT_STREQ("%d.%m.%Y", formats().datePattern);
}

TEST_F(NationalFormats, TimeFormatCodes) {
  struct { int32_t code; const char* pattern; char sep; const char* am; const char* pm; } cases[] = {
      {0, "%H:%M:%S", ':', "", ""},    {1, "%H:%M:%S", ':', "", ""},
      {2, "%H,%M,%S", ',', "", ""},    {3, "%H.%M.%S", '.', "", ""},
      {4, "%I:%M:%S%p", ':', "AM", "PM"},
  };
  for (const auto& c : cases) {
    nlsSetTimeFormat(c.code);
    NlsFormats f = formats();
    EXPECT_STREQ(c.pattern, f.timePattern) << c.code;
    EXPECT_EQ(c.sep, f.timeSeparator) << c.code;
    EXPECT_EQ(c.sep, nlsTimeSeparator());
    EXPECT_STREQ(c.am, f.amText) << c.code;
    EXPECT_STREQ(c.pm, f.pmText) << c.code;
  }
  // 4 then 1 leaves empty AM and PM texts; an unknown code clears them too
  // but keeps the pattern.
  nlsSetTimeFormat(4);
  nlsSetTimeFormat(1);
  EXPECT_STREQ("", formats().amText);
  nlsSetTimeFormat(4);
  nlsSetTimeFormat(9);
  EXPECT_STREQ("%I:%M:%S%p", formats().timePattern);
  EXPECT_STREQ("", formats().amText);
  EXPECT_STREQ("", formats().pmText);
}

TEST_F(NationalFormats, NumberFormatCodes) {
  struct { int32_t code; qsChar thousands; qsChar decimal; } cases[] = {
      {1, u',', u'.'}, {2, u',', u','}, {3, u' ', u','},
      {4, u' ', u'.'}, {5, u'.', u','}, {6, u'\'', u','},
  };
  for (const auto& c : cases) {
    nlsSetNumberFormat(c.code);
    EXPECT_EQ(c.thousands, nlsThousandsSeparator()) << c.code;
    EXPECT_EQ(c.decimal, nlsDecimalSeparator()) << c.code;
  }
  // Another code keeps what stands.
  nlsSetNumberFormat(6);
  nlsSetNumberFormat(0);
  EXPECT_EQ(u'\'', nlsThousandsSeparator());
  EXPECT_EQ(u',', nlsDecimalSeparator());
}

TEST_F(NationalFormats, NumberFormatZeroFirstFillsTheDefaults) {
  // After code 6, code 0 changes nothing, but here the reset has left both separators at 0, so
  // there is nothing to keep and the defaults are filled in.
  nlsSetNumberFormat(0);
  EXPECT_EQ(u',', nlsThousandsSeparator());
  EXPECT_EQ(u'.', nlsDecimalSeparator());
  EXPECT_EQ(0, formats().numberFormat);
}

TEST_F(NationalFormats, ApplyingAgainUsesTheStoredCodes) {
  nlsSetDateFormat(5);
  nlsSetTimeFormat(4);
  nlsSetNumberFormat(3);
  // Applying takes no arguments: it must rebuild the same formats from the codes 5, 4 and 3 stored
  // above.
  nlsApplyAllFormats();
  NlsFormats f = formats();
  EXPECT_STREQ("%Y.%m.%d", f.datePattern);
  EXPECT_STREQ("AM", f.amText);
  EXPECT_EQ(u' ', f.thousandsSeparator);
  nlsApplyTimeFormat();
  EXPECT_STREQ("PM", formats().pmText);
  // Reset has to clear the stored codes as well as the patterns, or a later apply would bring the
  // old formats back.
  nlsResetFormats();
  EXPECT_STREQ("%m/%d/%Y", formats().datePattern);
  EXPECT_EQ(0, formats().timeFormat);
}

}  // namespace

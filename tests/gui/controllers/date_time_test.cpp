// The date value and its text, and the month-name list.
#include "gui/controllers/date_time.h"

#include <gtest/gtest.h>

#include <string>

#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/util/linked_list.h"
#include "../prefs/sheet/sheet_fixture.h"

namespace {

using DateTimeTest = sheettest::SheetTest;

// A value built without a date has no text, so cgGetText answers null, while cgGetDate still fills
// the caller's struct, here with year and month zero.
TEST_F(DateTimeTest, TextMadeOnEverySetting) {
  DcgDateTime none;
  EXPECT_EQ(nullptr, none.cgGetText());
  nativeDate zero{};
  none.cgGetDate(&zero);
  EXPECT_EQ(0, zero.year);
  EXPECT_EQ(0, zero.mon);

  nativeDate d{2026, 3, 14, 10, 30, 5};
  DcgDateTime v(d);
  ASSERT_NE(nullptr, v.cgGetText());
  // The expected text comes from the wire form and qsDateToString, so the check follows that
  // function's layout without spelling it out here.
  qsDate wire{};
  qsDateToWire(&d, &wire);
  char expected[kQsDateStringMax];
  qsDateToString(&wire, expected);
  // Copied out before cgSetDate runs, so the later comparison does not depend on the old text
  // pointer.
  std::u16string first(v.cgGetText());
  EXPECT_EQ(std::u16string(expected, expected + std::char_traits<char>::length(expected)), first);
  nativeDate e{2025, 12, 31, 23, 59, 59};
  v.cgSetDate(e);
  EXPECT_NE(first, std::u16string(v.cgGetText()));
  nativeDate back{};
  v.cgGetDate(&back);
  EXPECT_EQ(2025, back.year);
  EXPECT_EQ(59, back.sec);
}

TEST_F(DateTimeTest, MonthNamesInOrderAndMadeOnce) {
  qsLinkedList* list = cgGetMonthNameList();
  ASSERT_NE(nullptr, list);
  ASSERT_EQ(12, list->count(list));
  const char16_t* expected[] = {u"January", u"August", u"September", u"December"};
  const int at[] = {0, 7, 8, 11};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(std::u16string(expected[i]),
              static_cast<const qsChar*>(list->getData(list, list->getAt(list, at[i]))));
  // The same pointer comes back, so callers share one list and a change made by one is seen by the
  // others.
  EXPECT_EQ(list, cgGetMonthNameList());
}

}  // namespace

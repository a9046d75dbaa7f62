// The allocator's hooks of the GUI: the question when memory runs out, and
// the end with 102 after it or when the core cannot make its first objects.
#include <gtest/gtest.h>

#include "gui/shell/gui_init.h"
#include "../prefs/sheet/sheet_fixture.h"

namespace {

using MemoryHooks = sheettest::SheetTest;

TEST_F(MemoryHooks, TheQuestionGivesUpOnYesAndGoesOnOnNo) {
  backend.scriptBox(host::ui::kIdYes);
  EXPECT_EQ(2, qsGuiLowMemoryQuery());
  backend.scriptBox(host::ui::kIdNo);
  EXPECT_EQ(1, qsGuiLowMemoryQuery());
  ASSERT_EQ(2u, backend.boxes().size());
  EXPECT_EQ(u"Memory is running low (allocation failure).  Do you wish to abort the program?",
            backend.boxes()[0].text);
  EXPECT_EQ(host::ui::BoxKind::kYesNo, backend.boxes()[0].kind);
}

TEST_F(MemoryHooks, MemoryGivenUpEndsTheProgramWith102) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(qsGuiOutOfMemory(), ::testing::ExitedWithCode(102), "");
  // The core's first objects: a box, then the same end.
  EXPECT_EXIT(qsGuiMemoryExit(), ::testing::ExitedWithCode(102), "");
}

}  // namespace

// The wait cursor: one state for the process, scopes that nest, and the
// GUI's pump that handles what waits.
#include <gtest/gtest.h>

#include "gui/shell/gui_pointers.h"
#include "gui/shell/gui_pump.h"
#include "gui/shell/wait_cursor.h"
#include "host/ui/application.h"
#include "host/ui/backend.h"
#include "host/ui/recording/recording_backend.h"

namespace {

// Checks the single DCursor that getWaitCursor hands out and guiPointers() holds, together with
// the DWaitCursor scopes that switch it on and put the earlier state back when they end. The
// application's count is the visible effect. TearDown deletes the shared cursor and clears its
// pointer, so that no state passes to the next test.
class WaitCursor : public ::testing::Test {
 protected:
  void SetUp() override { host::ui::setBackend(&backend_); }
  void TearDown() override {
    delete guiPointers().waitCursor;
    guiPointers().waitCursor = nullptr;
    host::ui::setBackend(nullptr);
  }
  host::ui::RecordingBackend backend_;
  host::ui::Application app_;
};

TEST_F(WaitCursor, ScopesNest) {
  DCursor* c = getWaitCursor();
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(c, getWaitCursor()) << "one for the process";
  EXPECT_EQ(c, guiPointers().waitCursor);
  EXPECT_EQ(0, app_.waitCursorCount());
  {
    DWaitCursor outer;
    EXPECT_EQ(1, c->getWaitCursorState());
    EXPECT_EQ(1, app_.waitCursorCount());
    {
      DWaitCursor inner;
      // The count follows changes of state, not the number of scopes: two nested scopes that are
      // both on still give 1.
      EXPECT_EQ(1, app_.waitCursorCount()) << "the same state begins nothing";
      inner.set(0);
      EXPECT_EQ(0, app_.waitCursorCount());
      inner.set(1);
    }
    EXPECT_EQ(1, c->getWaitCursorState()) << "the inner scope restores on";
    EXPECT_EQ(1, app_.waitCursorCount());
  }
  EXPECT_EQ(0, c->getWaitCursorState()) << "the outer scope restores the state before both";
  EXPECT_EQ(0, app_.waitCursorCount());
  // The 7 begins one wait and the 0 ends it.
  c->setWaitCursor(7);
  c->setWaitCursor(0);
  EXPECT_EQ(0, app_.waitCursorCount()) << "any nonzero state is on";
}

}  // namespace

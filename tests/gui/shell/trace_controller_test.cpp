// The trace directed to CONSOLE on the recording backend: the real trace
// facility calls the trace controller, which opens the trace window on the
// first open, lists each text and keeps the lines it saves; the window's
// button stops and restarts the trace output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/trace/trace.h"
#include "gui/controllers/trace_controller.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_msg_numbers.h"
#include "gui/shell/trace_window.h"
#include "host/ui/controls.h"
#include "host/utf.h"
#include "../prefs/sheet/sheet_fixture.h"

namespace {

class TraceControllerTest : public sheettest::SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    trInit(2, 0, nullptr);
    ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  }
  void TearDown() override {
    // The window lives until the program's end: here the test's.
    if (DTraceWindow* w = ctl.window()) w->destroy();
    app->collectGarbage();
    trClose(0);
    trSetCallback(nullptr, nullptr);
    trSetFlagString("GENERAL", 0);
    SheetTest::TearDown();
  }
  // The trace opened to CONSOLE with the controller as its callback.
  void open(DcgTraceController& c) {
    trSetCallback(cgTraceCallbackInterface, &c);
    testing::internal::CaptureStdout();
    const int rc = trOpen("CONSOLE", 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, rc);
  }
  // The controller of each test; the test ends its window.
  DcgTraceController ctl;

  std::string saved(DcgTraceController& c, int* rc) {
    const std::string file = dir.file("trace.txt");
    *rc = c.cgSaveTraceMessages(host::toUtf16(file).c_str());
    return std::filesystem::exists(file) ? dir.read("trace.txt") : std::string("(none)");
  }
  std::vector<std::u16string> listed(DcgTraceController& c) {
    backend.runPending();
    std::vector<std::u16string> out;
    host::ui::Control* list = c.window() != nullptr ? c.window()->control(IDC_TRACE_LIST) : nullptr;
    for (int i = 0; list != nullptr && i < list->count(); ++i) out.push_back(list->stringAt(i));
    return out;
  }
};

TEST_F(TraceControllerTest, TheSaveIsByteExactBeforeAndAfterTheFirstOpen) {
  DcgTraceController& c = ctl;
  int rc = 1;
  // Before the first open: nothing written, 0.
  EXPECT_EQ("(none)", saved(c, &rc));
  EXPECT_EQ(0, rc);
  open(c);
  ASSERT_NE(nullptr, c.window());
  // After it and before any text: one empty line.
  EXPECT_EQ("\n", saved(c, &rc));
  EXPECT_EQ(0, rc);
  // A text without a line feed goes on in the current line; a line feed
  // inside a text becomes a blank and starts the next line.
  EXPECT_EQ(0, c.cgMsgString(u"one "));
  EXPECT_EQ(0, c.cgMsgString(u"two"));
  EXPECT_EQ("one two\n", saved(c, &rc));
  EXPECT_EQ(0, c.cgMsgString(u"\tthree\nfour\n"));
  EXPECT_EQ("one two\tthree four \n\n", saved(c, &rc));
  // The window lists each text trimmed, one entry a text.
  EXPECT_EQ((std::vector<std::u16string>{u"one", u"two", u"three\nfour"}), listed(c));
  // What the trace writes comes the same way (multibyte text, one line).
  trPrintfRaw("ÄÖ trace line\n");
  EXPECT_EQ("one two\tthree four \nÄÖ trace line \n\n", saved(c, &rc));
  EXPECT_EQ(u"ÄÖ trace line", listed(c).back());
  // A file that cannot be written: -1.
  EXPECT_EQ(-1, c.cgSaveTraceMessages(host::toUtf16(dir.file("no/such/dir/t.txt")).c_str()));
}

TEST_F(TraceControllerTest, ASecondOpenKeepsTheWindowAndTheLinesAndAFailedOneIsTriedAgain) {
  DcgTraceController& c = ctl;
  // Without the bundle the window cannot be made: 102, and nothing kept.
  std::unique_ptr<host::ui::Bundle> bundle = app->setResources(nullptr);
  EXPECT_EQ(102, c.cgTraceCallbackRoutine(0, nullptr));
  EXPECT_EQ(nullptr, c.window());
  EXPECT_EQ(0, c.lineCount());
  app->setResources(std::move(bundle));
  EXPECT_EQ(0, c.cgTraceCallbackRoutine(0, nullptr));
  DTraceWindow* w = c.window();
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(guiGetMessage(MSG_TRACE_TITLE), w->text());
  EXPECT_EQ(0, c.cgTraceCallbackRoutine(1, "kept"));
  EXPECT_EQ(0, c.cgTraceCallbackRoutine(0, nullptr));
  EXPECT_EQ(w, c.window());
  EXPECT_EQ(u"kept", c.line(0));
  // The close notice and unknown types do nothing.
  EXPECT_EQ(0, c.cgTraceCallbackRoutine(2, nullptr));
  EXPECT_EQ(0, c.cgTraceCallbackRoutine(7, "x"));
  EXPECT_EQ(u"kept", c.line(0));
  // The user cannot close the window: Esc, the close box and the save
  // button leave it.
  backend.pressKey(*w, host::ui::KeyPress{host::ui::Key::kEscape});
  backend.closeBox(*w);
  backend.click(*w, IDC_TRACE_SAVE);
  EXPECT_EQ(w, c.window());
}

TEST_F(TraceControllerTest, TheButtonStopsAndRestartsTheTraceOutput) {
  DcgTraceController& c = ctl;
  open(c);
  DTraceWindow* w = c.window();
  ASSERT_NE(nullptr, w);
  host::ui::Control* button = w->control(IDC_TRACE_START_STOP);
  ASSERT_NE(nullptr, button);
  EXPECT_EQ(guiGetMessage(MSG_TRACE_STOP), button->text());
  backend.click(*w, IDC_TRACE_START_STOP);
  EXPECT_FALSE(c.tracingOn());
  EXPECT_FALSE(trIsEnabled());
  EXPECT_EQ(guiGetMessage(MSG_TRACE_START), button->text());
  trPrintfRaw("not traced\n");
  EXPECT_EQ(u"", c.line(0));
  backend.click(*w, IDC_TRACE_START_STOP);
  EXPECT_TRUE(c.tracingOn());
  EXPECT_TRUE(trIsEnabled());
  EXPECT_EQ(guiGetMessage(MSG_TRACE_STOP), button->text());
}

}  // namespace

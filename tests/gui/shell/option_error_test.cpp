// The options-file error hook: the error box by the record's code, or the
// preferences editor's error dialog with each text in its own field.
#include <gtest/gtest.h>

#include <string>

#include "gui/controllers/gui_rc_map.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "gui/shell/gui_init.h"
#include "options/opt_file.h"
#include "../prefs/sheet/sheet_fixture.h"

namespace {

using host::ui::Window;
using namespace prefsres;

// Calls qsGuiShowOptionError with one option error record and checks where the report appears.
// SetUp fills the record's texts and line number, and the tests change just its rc before a call.
// Codes 420 and 400 lead to the modal dialog, which a queued script inspects and closes; 401 and
// 421 lead to a box that the recording backend keeps.
class OptionError : public sheettest::SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    err_ = new_OptErrObj();
    ASSERT_NE(nullptr, err_);
    copy(u"/no/such/dir/qel.opt", err_->fileName);
    copy(u"TCPPORT", err_->optionName);
    copy(u"TCPPORT many", err_->line);
    err_->lineNumber = 7;
  }
  void TearDown() override {
    err_->destroy(err_);
    SheetTest::TearDown();
  }
  // N is deduced from the destination array. The zero fill supplies the terminator, so the text
  // must be shorter than N; the length is not checked here.
  template <size_t N>
  static void copy(const std::u16string& s, qsChar (&out)[N]) {
    std::fill(out, out + N, 0);
    std::copy(s.begin(), s.end(), out);
  }
  static std::u16string text(unsigned msg) {
    std::u16string t = prefsText(msg);
    while (!t.empty() && t.back() == u'\n') t.pop_back();
    return t;
  }
  optErrObj* err_ = nullptr;
};

TEST_F(OptionError, AnInvalidLineOpensTheErrorDialogWithItsFields) {
  for (int rc : {420, 400}) {
    err_->rc = rc;
    // Code 420 has its heading in message 297, while 400 goes through guiRcToMessage.
    const std::u16string heading = rc == 420 ? text(297) : text(static_cast<unsigned>(guiRcToMessage(400)));
    ASSERT_FALSE(heading.empty());
    bool shown = false;
    // Queued before the call, because the modal dialog returns only once the script has clicked
    // kOk.
    backend.scriptModal([&](Window& w) {
      shown = true;
      EXPECT_EQ(u"/no/such/dir/qel.opt", w.item(kErrFile)->text()) << rc;
      EXPECT_EQ(u"TCPPORT", w.item(kErrOption)->text()) << rc;
      EXPECT_EQ(u"TCPPORT many", w.item(kErrLine)->text()) << rc;
      EXPECT_EQ(u"7", w.item(kErrLineNumber)->text()) << rc;
      EXPECT_EQ(heading, w.item(kErrError)->text()) << rc;
      backend.click(w, kOk);
    });
    qsGuiShowOptionError(err_);
    EXPECT_TRUE(shown) << rc;
  }
  EXPECT_TRUE(backend.boxes().empty());
}

TEST_F(OptionError, FilesThatCannotBeReadAreToldInABox) {
  err_->rc = 401;
  qsGuiShowOptionError(err_);
  ASSERT_EQ(1u, backend.boxes().size());
  EXPECT_EQ(host::ui::BoxKind::kError, backend.boxes()[0].kind);
  err_->rc = 421;
  qsGuiShowOptionError(err_);
  ASSERT_EQ(2u, backend.boxes().size());
  EXPECT_EQ(0, backend.unusedScripts());
  // A null record adds no box, so the count stays at 2.
  qsGuiShowOptionError(nullptr);
  EXPECT_EQ(2u, backend.boxes().size());
}

}  // namespace

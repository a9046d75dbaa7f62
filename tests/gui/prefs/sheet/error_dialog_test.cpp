// The options-file error dialog: five texts in their fields.
#include "gui/prefs/prefs_error_dialog.h"

#include <gtest/gtest.h>

#include "gui/prefs/prefs_resource_ids.h"
#include "options/opt_file.h"
#include "sheet_fixture.h"

namespace {

using host::ui::Window;
using sheettest::SheetTest;
using namespace prefsres;

TEST_F(SheetTest, AnOptionErrorShowsItsLineNumberAndCode) {
  optErrObj* err = new_OptErrObj();
  ASSERT_NE(err, nullptr);
  const std::u16string file = u"C:\\qel\\qel.opt", option = u"TCPPORT", line = u"TCPPORT notanumber";
  // Only the characters are copied, without a terminating zero, so the comparisons below rely on
  // the new record's arrays already holding zeros after them.
  std::copy(file.begin(), file.end(), err->fileName);
  std::copy(option.begin(), option.end(), err->optionName);
  std::copy(line.begin(), line.end(), err->line);
  err->lineNumber = 12;
  err->rc = 400;
  // Set up before the call because the dialog is modal: the script runs while it is shown, and its
  // click on OK lets the call return.
  backend.scriptModal([&](Window& w) {
    EXPECT_EQ(w.text(), prefsText(15851));
    EXPECT_EQ(w.item(kErrFile)->text(), file);
    EXPECT_EQ(w.item(kErrOption)->text(), option);
    EXPECT_EQ(w.item(kErrLine)->text(), line);
    EXPECT_EQ(w.item(kErrLineNumber)->text(), u"12");
    EXPECT_EQ(w.item(kErrError)->text(), u"400");
    EXPECT_EQ(w.item(kErrLineNumberLabel)->text(), prefsText(15853));
    backend.click(w, kOk);
  });
  EXPECT_EQ(showOptionErrorDialog(err), 0);
  // Released only here, since the dialog reads its texts from the record.
  err->destroy(err);
}

TEST_F(SheetTest, TheErrorDialogAnswersOkOrCancelled) {
  backend.scriptModal([&](Window& w) { backend.click(w, kOk); });
  EXPECT_EQ(runPreferencesErrorDialog(u"f", u"o", u"l", u"e", u"1"), 0);
  // Closing the window counts as cancelling and gives 101, not 0; null is accepted for all five
  // texts.
  backend.scriptModal([&](Window& w) { backend.closeBox(w); });
  EXPECT_EQ(runPreferencesErrorDialog(nullptr, nullptr, nullptr, nullptr, nullptr), 101);
}

}  // namespace

// The log file dialog: its choices exclude each other, its numbers are
// checked as their fields are left and again on OK, and the caller's record
// changes only on OK.
#include "gui/prefs/prefs_log_dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gui/prefs/prefs_resource_ids.h"
#include "sheet_fixture.h"

namespace {

using host::ui::Window;
using sheettest::SheetTest;
using namespace prefsres;

// Works the dialog from scripts: run() queues a closure on the recording backend, and opening the
// dialog plays it. Expectations inside the closure see the live controls, those after run() see
// the record the dialog was given.
class LogDialogTest : public SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    // The loaded record has pruneOn set, retentionDays 7 and, from the S, savePruned 1. The tests
    // count on this start, with the prune box checked and the size field disabled.
    load("NODENAME n\nERRORLOGRETENTION 7 S\n");
  }
  // Runs the dialog on the model's error log; script acts, then OK (or
  // Cancel) unless the script ended it.
  int run(const std::function<void(Window&)>& script, bool ok = true, int kind = PREFS_LOG_ERROR) {
    // Queued first, because runPrefsLogDialog returns only once the dialog has ended; nothing
    // could be clicked after it.
    backend.scriptModal([&](Window& w) {
      script(w);
      if (w.exists()) backend.click(w, ok ? kOk : kCancel);
    });
    // The record has to match the kind: PREFS_LOG_ERROR edits errorLog, another kind schedLog. The
    // tests get 0 back after OK and 101 after Cancel.
    return runPrefsLogDialog(kind == PREFS_LOG_ERROR ? &model.errorLog : &model.schedLog, kind, nullptr);
  }
  bool enabled(Window& w, int id) { return w.item(id)->isEnabled(); }
  int checked(Window& w, int id) { return w.control(id)->check(); }
  // Sends the focus loss as a command, so the field's check runs without a click on another
  // control.
  void leave(Window& w, int id) { w.handleCommand(id, host::ui::kEnKillFocus); }
};

TEST_F(LogDialogTest, PruningAndWrappingExcludeEachOther) {
  run([&](Window& w) {
    EXPECT_EQ(checked(w, kLogPrune), 1);
    EXPECT_TRUE(enabled(w, kLogRetention));
    EXPECT_TRUE(enabled(w, kLogSavePruned));
    EXPECT_FALSE(enabled(w, kLogMax));
    backend.click(w, kLogWrap);
    EXPECT_EQ(checked(w, kLogPrune), 0);
    EXPECT_FALSE(enabled(w, kLogRetention));
    EXPECT_FALSE(enabled(w, kLogSavePruned));
    EXPECT_TRUE(enabled(w, kLogMax));
    EXPECT_TRUE(enabled(w, kLogMaxSpin));
    backend.click(w, kLogPrune);
    EXPECT_EQ(checked(w, kLogWrap), 0);
    EXPECT_TRUE(enabled(w, kLogRetention));
    EXPECT_FALSE(enabled(w, kLogMax));
    // Clearing the checked box does not turn the other one on: both off is a third legal state.
    backend.click(w, kLogPrune);  // neither
    EXPECT_EQ(checked(w, kLogWrap), 0);
    EXPECT_FALSE(enabled(w, kLogRetention));
  }, false);
}

// The cases sit on the limits: a retention of 0 to 9999 and a size of 0 to 2047 pass, while 2048,
// -1 and an empty field are refused. 10000 counts as good because the field cuts it to 1000.
TEST_F(LogDialogTest, NumbersAreCheckedAsTheirFieldsAreLeft) {
  // The retention field takes four characters: 10000 cannot be typed.
  struct Case {
    int field;
    std::u16string typed;
    bool good;
    // Compared for good cases only; after a refusal the field must show its earlier text again.
    std::u16string shown;
  } cases[] = {
      {kLogRetention, u"10000", true, u"1000"}, {kLogRetention, u"0", true, u"0"},
      {kLogRetention, u"9999", true, u"9999"},  {kLogRetention, u"", false, u""},
      {kLogRetention, u"-1", false, u""},       {kLogMax, u"2048", false, u""},
      {kLogMax, u"2047", true, u"2047"},        {kLogMax, u"0", true, u"0"},
  };
  for (const Case& c : cases) {
    // The backend's list of boxes grows over all the runs of this test, so each case counts from
    // where it starts.
    const size_t before = backend.boxes().size();
    run([&](Window& w) {
      // The size field is disabled while pruning is on, so wrapping is chosen before typing there.
      if (c.field == kLogMax) backend.click(w, kLogWrap);
      const std::u16string was = w.item(c.field)->text();
      backend.typeText(w, c.field, c.typed);
      leave(w, c.field);
      EXPECT_EQ(backend.boxes().size(), before + (c.good ? 0 : 1)) << c.field;
      EXPECT_EQ(w.item(c.field)->text(), c.good ? c.shown : was);
    }, false);
  }
}

// A number typed and never left is checked on OK: the dialog stays open
// and the record keeps its size.
TEST_F(LogDialogTest, OkChecksTheNumbersAgain) {
  // Set before the dialog opens, so that the field starts at 10 and has that value to fall back
  // to.
  model.errorLog.maxSize = 10ul;
  EXPECT_EQ(run([&](Window& w) {
              backend.click(w, kLogWrap);
              backend.typeText(w, kLogMax, u"5000");
              // 5000 is above 2047, so this OK shows a box, puts 10 back and leaves the dialog
              // open. The second OK accepts the 10 and ends it, and run() then finds no window to
              // click.
              backend.click(w, kOk);
              EXPECT_TRUE(w.exists()) << "the dialog stays";
              EXPECT_EQ(w.item(kLogMax)->text(), u"10");
              backend.click(w, kOk);
            }),
            0);
  EXPECT_EQ(backend.boxes().size(), 1u);
  EXPECT_EQ(model.errorLog.maxSize.value(), 10ul);
  EXPECT_EQ(model.errorLog.wrapOn, 1);
  EXPECT_EQ(model.errorLog.pruneOn, 0);
}

TEST_F(LogDialogTest, ANameWithABlankComesBackQuoted) {
  EXPECT_EQ(run([&](Window& w) { backend.typeText(w, kLogFile, u"C:\\my logs\\error.log"); }), 0);
  EXPECT_EQ(std::u16string(model.errorLog.logName.text().wideStr()), u"\"C:\\my logs\\error.log\"");
  // The dialog now opens on the quoted name of the first run; the new name has no blank and must
  // come back without those quotes.
  EXPECT_EQ(run([&](Window& w) { backend.typeText(w, kLogFile, u"C:\\logs\\error.log"); }), 0);
  EXPECT_EQ(std::u16string(model.errorLog.logName.text().wideStr()), u"C:\\logs\\error.log");
}

TEST_F(LogDialogTest, CancelKeepsTheRecord) {
  // A copy, because the dialog works on model.errorLog itself through a pointer.
  const DLogOptions before = model.errorLog;
  // The answer waits for the Browse button. It is given as a host path, and the field shows it in
  // Windows form with a drive.
  backend.scriptFileDialog(u"/var/log/other.log");
  EXPECT_EQ(run([&](Window& w) {
              backend.click(w, kLogBrowse);
              EXPECT_EQ(w.item(kLogFile)->text(), u"C:\\var\\log\\other.log");
              backend.click(w, kLogWrap);
              backend.typeText(w, kLogMax, u"100");
            }, false),
            101);
  EXPECT_EQ(model.errorLog.logName.text().compareTo(before.logName.text()), 0);
  EXPECT_EQ(model.errorLog.pruneOn, before.pruneOn);
  EXPECT_EQ(model.errorLog.wrapOn, before.wrapOn);
  EXPECT_EQ(model.errorLog.maxSize.value(), before.maxSize.value());
  EXPECT_EQ(model.errorLog.retentionDays.value(), 7);
  EXPECT_EQ(model.errorLog.savePruned, 1);
}

TEST_F(LogDialogTest, TheScheduleLogHasItsOwnCaptions) {
  run([&](Window& w) {
    EXPECT_EQ(w.text(), prefsText(24331));
    EXPECT_EQ(w.item(kLogWrap)->text(), prefsText(15417));
  }, false, PREFS_LOG_SCHEDULE);
  // The same check box takes message 15415 for the error log and 15417 for the schedule log.
  run([&](Window& w) { EXPECT_EQ(w.item(kLogWrap)->text(), prefsText(15415)); }, false);
}

}  // namespace

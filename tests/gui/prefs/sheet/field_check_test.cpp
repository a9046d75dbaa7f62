// The pages' common field check: a refused field gets its last good text
// back, the focus and its whole text selected, its page stays; the flag
// decides whether losing the focus checks, leaving checks the field edited
// last once.
#include "gui/prefs/prefs_field_check.h"

#include <gtest/gtest.h>

#include <string>

#include "common/nls/rc_map.h"
#include "common/util/rc.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "sheet_fixture.h"

namespace {

using host::ui::Window;
using sheettest::SheetTest;
using namespace prefsres;

// The General page's template with two checked fields: the transaction
// limit (300 to 2097152) and the node name (1 to 8 characters).
class CheckedPage : public DPrefsPage {
 public:
  explicit CheckedPage(DGuiData* model, DPrefsFieldChecks::LostFocus mode)
      : DPrefsPage(kGeneralPage, model, 15412), checks(*this, mode) {
    checks.add(kGenTxn, prefsUIntRange(300, 2097152));
    checks.add(kGenNode, prefsTextLength(1, 8));
    setCheckOnLeaving(true);
  }
  DPrefsFieldChecks checks;

 protected:
  void initPage() override {
    item(kGenTxn)->setText(u"1000");
    item(kGenNode)->setText(u"NODE");
    checks.settleAll();
  }
  bool onKillActive() override { return checks.leaving(); }
  bool onCommand(int id, int code) override {
    if (!checks.has(id)) return DPrefsPage::onCommand(id, code);
    if (code == host::ui::kEnChange) checks.changed(id);
    if (code == host::ui::kEnKillFocus) checks.lostFocus(id);
    return true;
  }
};

class FieldCheckTest : public SheetTest {
 protected:
  // Runs a sheet of the checked page and a second one; script acts on the
  // first.
  void withPage(DPrefsFieldChecks::LostFocus mode, const std::function<void(CheckedPage&)>& script) {
    CheckedPage page(&model, mode);
    DPrefsPlaceholderPage other(&model, 15426);
    host::ui::PropertySheet sheet(u"sheet", nullptr);
    sheet.addPage(&page);
    sheet.addPage(&other);
    backend.scriptModal([&](Window& w) {
      script(page);
      backend.click(w, host::ui::kIdCancel);
    });
    sheet.doModal();
  }
  static std::u16string rangeMessage() {
    return prefsText(static_cast<unsigned>(DccRCMap::ccMap(RC_OPT_INVALID)));
  }
  void expectRefused(CheckedPage& p, int id, const std::u16string& good) {
    host::ui::Control* c = p.control(id);
    EXPECT_EQ(c->text(), good) << "the last edit undone";
    EXPECT_EQ(backend.focus(), c);
    int start = -1, end = -1;
    c->sel(&start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, static_cast<int>(good.size())) << "the whole text selected";
    EXPECT_EQ(p.sheet()->activeIndex(), 0);
  }
};

TEST_F(FieldCheckTest, ARefusedFieldIsPutBackAndTheRangeMessageShown) {
  load("NODENAME n\n");
  struct Case {
    int id;
    std::u16string typed;
    bool good;
  } cases[] = {
      {kGenTxn, u"299", false},  {kGenTxn, u"4294967296", false}, {kGenTxn, u"12x", false},
      {kGenTxn, u"", false},     {kGenTxn, u" 300 ", true},       {kGenNode, u"   ", false},
      {kGenNode, u"TOOLONGNM", false}, {kGenNode, u"EIGHTCHR", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed.begin(), c.typed.end()));
    const size_t before = backend.boxes().size();
    withPage(DPrefsFieldChecks::LostFocus::kForgetLastEdited, [&](CheckedPage& p) {
      backend.typeText(p, c.id, c.typed);
      EXPECT_EQ(p.sheet()->setActivePage(1), c.good) << "leaving checks the field edited last";
      if (c.good) return;
      ASSERT_EQ(backend.boxes().size(), before + 1);
      EXPECT_EQ(backend.boxes().back().text, rangeMessage());
      expectRefused(p, c.id, c.id == kGenTxn ? u"1000" : u"NODE");
    });
  }
}

// Losing the focus checks while the flag is set; leaving clears it first so
// that the focus leaving with the page does not report again, and the next
// loss only sets it.
TEST_F(FieldCheckTest, TheFlagDecidesWhenLosingTheFocusChecks) {
  load("NODENAME n\n");
  withPage(DPrefsFieldChecks::LostFocus::kForgetLastEdited, [&](CheckedPage& p) {
    backend.typeText(p, kGenTxn, u"5");
    backend.click(p, kGenTapePrompt);  // the focus leaves the field
    EXPECT_EQ(backend.boxes().size(), 1u);
    expectRefused(p, kGenTxn, u"1000");
    EXPECT_EQ(p.checks.lastEdited(), 0) << "forgotten as the field lost the focus";

    backend.typeText(p, kGenTxn, u"7");
    EXPECT_FALSE(p.checks.leaving());
    EXPECT_EQ(backend.boxes().size(), 2u);
    EXPECT_FALSE(p.checkOnLeaving());
    EXPECT_TRUE(p.checks.lostFocus(kGenTxn)) << "the flag was clear: no check";
    EXPECT_EQ(backend.boxes().size(), 2u);
    EXPECT_TRUE(p.checkOnLeaving());
  });
}

// Only the field edited last is checked on leaving: another field's bad
// text left behind (kept mode) is not reported twice.
TEST_F(FieldCheckTest, OnlyTheLastEditedFieldIsCheckedOnLeaving) {
  load("NODENAME n\n");
  withPage(DPrefsFieldChecks::LostFocus::kKeepLastEdited, [&](CheckedPage& p) {
    p.setCheckOnLeaving(false);
    backend.typeText(p, kGenTxn, u"1");   // not checked: the flag is clear
    backend.typeText(p, kGenNode, u"OK");  // the focus left the limit: flag set
    EXPECT_EQ(backend.boxes().size(), 0u);
    EXPECT_EQ(p.checks.lastEdited(), kGenNode);
    EXPECT_TRUE(p.sheet()->setActivePage(1)) << "the limit was not edited last";
    EXPECT_EQ(backend.boxes().size(), 0u);
  });
}

}  // namespace

// The General page: what it shows, what it enables, the transaction
// limit's check and what it stores.
#include "gui/prefs/prefs_general_page.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gui/prefs/prefs_log_dialog.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "gui/prefs/prefs_sheet.h"
#include "host/system_facts.h"
#include "platform/os_version.h"
#include "platform/sys_info.h"
#include "sheet_fixture.h"

namespace {

using host::ui::Control;
using host::ui::Window;
using sheettest::SheetTest;
using namespace prefsres;

class GeneralPageTest : public SheetTest {
 protected:
  // Runs the sheet with the General page shown; script acts on the page,
  // then OK (ok) or Cancel ends the sheet. The sheet's end code.
  int withPage(const std::function<void(DPrefsGeneralPage&, Window& sheet)>& script, bool ok = true) {
    DPreferencesDialog sheet(&model, &writer, nullptr);
    backend.scriptModal([&](Window& w) {
      auto* page = static_cast<DPrefsGeneralPage*>(sheet.pageOf(PrefsPage::kGeneral));
      script(*page, w);
      if (w.exists() && sheet.activeIndex() >= 0) backend.click(w, ok ? host::ui::kIdOk : host::ui::kIdCancel);
    });
    return sheet.run();
  }
  // Leaving the transaction-limit field.
  void leaveTxn(DPrefsGeneralPage& page) { page.handleCommand(kGenTxn, host::ui::kEnKillFocus); }
  std::u16string txnText(DPrefsGeneralPage& page) { return page.item(kGenTxn)->text(); }
};

TEST_F(GeneralPageTest, TheControlsShowTheModel) {
  load("NODENAME mine\nTXNBYTELIMIT 2048\nTAPEPROMPT yes\nSKIPNTPERMISSIONS yes\nAUTOFSRENAME yes\n");
  withPage([&](DPrefsGeneralPage& p, Window&) {
    EXPECT_EQ(p.item(kGenNode)->text(), u"MINE");
    EXPECT_EQ(txnText(p), u"2048");
    EXPECT_EQ(p.control(kGenTapePrompt)->check(), 1);
    EXPECT_EQ(p.control(kGenNtPermissions)->check(), 0) << "the box shows the opposite of the option";
    Control* rename = p.control(kGenRename);
    ASSERT_EQ(rename->count(), 3);
    EXPECT_EQ(rename->stringAt(2), prefsText(15815));
    EXPECT_EQ(rename->curSel(), 1);
    EXPECT_EQ(p.item(kGenNodeLabel)->text(), prefsText(15015));
    EXPECT_EQ(p.item(kGenErrorLog)->text(), prefsText(15416));
  }, false);
}

// The range check of the transaction limit as the field is left and as the
// page is left: out of range, the message, the last edit undone, the page
// kept.
TEST_F(GeneralPageTest, TheTransactionLimitIsChecked) {
  load("NODENAME n\nTXNBYTELIMIT 1000\n");
  struct Case {
    std::u16string typed;
    bool good;
  } cases[] = {{u"299", false}, {u"2097153", false}, {u"", false}, {u"-5", false},
               {u"300", true},  {u"2097152", true},  {u" 4096", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed.begin(), c.typed.end()));
    const size_t boxesBefore = backend.boxes().size();
    withPage([&](DPrefsGeneralPage& p, Window&) {
      backend.typeText(p, kGenTxn, c.typed);
      leaveTxn(p);
      EXPECT_EQ(backend.boxes().size(), boxesBefore + (c.good ? 0 : 1));
      EXPECT_EQ(txnText(p), c.good ? c.typed : u"1000") << "a refused edit is undone";
      // Leaving the page checks it too.
      backend.typeText(p, kGenTxn, c.typed);
      EXPECT_EQ(p.sheet()->setActivePage(1), c.good);
      if (!c.good) {
        EXPECT_EQ(p.sheet()->activeIndex(), 0);
      }
    }, false);
  }
}

// The field's check as it loses the focus runs while the flag is set; the
// page's own check clears it first, so that leaving reports once.
TEST_F(GeneralPageTest, LeavingThePageReportsOnce) {
  load("NODENAME n\n");
  withPage([&](DPrefsGeneralPage& p, Window&) {
    backend.typeText(p, kGenTxn, u"12");
    EXPECT_FALSE(p.sheet()->setActivePage(1));
    EXPECT_EQ(backend.boxes().size(), 1u);
    leaveTxn(p);  // the focus goes as the page is left
    EXPECT_EQ(backend.boxes().size(), 1u);
    EXPECT_TRUE(p.checkOnLeaving()) << "set again";
  }, false);
}

TEST_F(GeneralPageTest, OkStoresThePage) {
  load("NODENAME n\nSKIPNTPERMISSIONS yes\n");
  EXPECT_EQ(withPage([&](DPrefsGeneralPage& p, Window&) {
              backend.typeText(p, kGenNode, u"NEWNODE");
              backend.typeText(p, kGenAsNode, u"OTHER");
              backend.typeText(p, kGenTxn, u"4096");
              backend.click(p, kGenNtPermissions);
              backend.click(p, kGenTreeView);
              backend.choose(p, kGenRename, 0);
            }),
            host::ui::kIdOk);
  EXPECT_EQ(std::u16string(model.NODENAME.text().wideStr()), u"NEWNODE");
  EXPECT_EQ(std::u16string(model.ASNODENAME.text().wideStr()), u"OTHER");
  EXPECT_EQ(model.TXNBYTELIMIT.value(), 4096ul);
  EXPECT_EQ(model.SKIPNTPERMISSIONS.value(), 0);
  EXPECT_EQ(model.SKIPNTSECURITYCRC.value(), 0);
  EXPECT_EQ(model.GUITREEVIEWAFTERBACKUP.value(), 1);
  EXPECT_EQ(model.AUTOFSRENAME.value(), GUI_RENAME_NO);
}

TEST_F(GeneralPageTest, EnablingFollowsTheStatesAndTheSystem) {
  load("NODENAME n\n");
  // NODENAME forced by the server: both name fields are read-only; an
  // as-node name the server forces alone does not lock its field.
  live->sourceRecord[OPT_ID_NODENAME] = 4;
  {
    DGuiData forced(nullptr);
    ASSERT_EQ(writer.readGuiData(&forced), 1);
    model = forced;
  }
  live->sourceRecord[OPT_ID_NODENAME] = 0;
  withPage([&](DPrefsGeneralPage& p, Window&) {
    EXPECT_FALSE(p.item(kGenNode)->isEnabled());
    EXPECT_FALSE(p.item(kGenAsNode)->isEnabled());
    EXPECT_TRUE(p.item(kGenTxn)->isEnabled());
  }, false);

  live->sourceRecord[OPT_ID_ASNODENAME] = 4;
  {
    DGuiData forced(nullptr);
    ASSERT_EQ(writer.readGuiData(&forced), 1);
    model = forced;
  }
  live->sourceRecord[OPT_ID_ASNODENAME] = 0;
  withPage([&](DPrefsGeneralPage& p, Window&) { EXPECT_TRUE(p.item(kGenAsNode)->isEnabled()); }, false);

  // Not the NT platform: the NT permissions box stays as loaded, disabled.
  host::WindowsVersion v;
  v.major = 4;
  v.nt = false;
  host::setWindowsVersion(v);
  psResetOsVersion();
  withPage([&](DPrefsGeneralPage& p, Window&) {
    EXPECT_FALSE(p.item(kGenNtPermissions)->isEnabled());
    EXPECT_FALSE(p.item(kGenLanFree)->isEnabled());
  });
  host::resetWindowsVersion();
  psResetOsVersion();
  EXPECT_EQ(model.SKIPNTPERMISSIONS.value(), 0) << "the loaded state is stored unchanged";
}

// The error log's record goes through the page's copy: the dialog's OK
// marks the page modified, the sheet's Cancel leaves the model as it was.
TEST_F(GeneralPageTest, TheErrorLogReachesTheModelOnlyWithTheSheet) {
  load("NODENAME n\n");
  const std::u16string before = model.errorLog.logName.text().wideStr();
  withPage([&](DPrefsGeneralPage& p, Window&) {
    backend.scriptModal([&](Window& dialog) {
      backend.typeText(dialog, kLogFile, u"/var/log/my err.log");
      backend.click(dialog, kOk);
    });
    backend.click(p, kGenErrorLog);
    EXPECT_TRUE(p.modified());
    EXPECT_EQ(std::u16string(p.errorLog().logName.text().wideStr()), u"\"/var/log/my err.log\"");
  }, false);
  EXPECT_EQ(std::u16string(model.errorLog.logName.text().wideStr()), before);

  withPage([&](DPrefsGeneralPage& p, Window&) {
    backend.scriptModal([&](Window& dialog) { backend.click(dialog, kCancel); });
    backend.click(p, kGenErrorLog);
    EXPECT_FALSE(p.modified());
  }, false);
}

}  // namespace

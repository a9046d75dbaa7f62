// The preferences sheet on the recording backend: its tabs on the host's
// facts, Apply, OK and Cancel, and the whole editor from the options file to
// the options file.
#include "gui/prefs/prefs_sheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/trace/test_flags.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "gui/prefs/run_preferences.h"
#include "host/system_facts.h"
#include "platform/os_version.h"
#include "platform/sys_info.h"
#include "sheet_fixture.h"

namespace {

using host::ui::PropertySheet;
using host::ui::Window;
using sheettest::SheetTest;

// Makes the host report the given Windows version for as long as the object lives, then puts the
// real one back, so a case cannot leak its version into the next. In both directions the two
// platform resets follow the change, so that facts taken under the previous version are not used
// again.
class ScopedWindowsVersion {
 public:
  ScopedWindowsVersion(uint16_t major, uint16_t minor, bool nt) {
    host::WindowsVersion v;
    v.major = major;
    v.minor = minor;
    v.nt = nt;
    host::setWindowsVersion(v);
    psResetOsVersion();
    psResetSysInfo();
  }
  ~ScopedWindowsVersion() {
    host::resetWindowsVersion();
    psResetOsVersion();
    psResetSysInfo();
  }
};

// Gives the captions in tab order, so a comparison also catches tabs that are all present but in
// the wrong places.
std::vector<std::u16string> tabs(PropertySheet& s) {
  std::vector<std::u16string> out;
  for (int i = 0; i < s.pageCount(); ++i) out.push_back(s.tabText(i));
  return out;
}

TEST_F(SheetTest, TheTabsFollowTheSystem) {
  load("NODENAME n\n");
  const auto common = {15412u, 15426u, 15432u, 24055u, 15438u, 15972u, 24010u, 24020u, 24024u, 24030u, 2212u};
  struct Case {
    const char* what;
    uint16_t major, minor;
    bool vm;
    std::vector<unsigned> tail;
  } cases[] = {
      {"Windows 2000 and later", 5, 0, false, {15624, 15380}},
      {"before Windows 2000", 4, 0, false, {15380}},
      {"with virtual machine backup", 5, 2, true, {15624, 15380, 24524}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedWindowsVersion version(c.major, c.minor, true);
    // Set before the sheet is built, like the version, so that both are in place when it picks its
    // pages.
    TF_VMBACKUPTEST2.set = c.vm ? 1 : 0;
    DPreferencesDialog sheet(&model, &writer, nullptr);
    std::vector<std::u16string> got;
    backend.scriptModal([&](Window& w) {
      // The modal window handed to the script is the sheet itself, which makes the downcast valid.
      // The captions are copied out here, while the sheet is open.
      got = tabs(static_cast<PropertySheet&>(w));
      backend.click(w, host::ui::kIdCancel);
    });
    EXPECT_EQ(sheet.run(), host::ui::kIdCancel);
    std::vector<unsigned> all(common);
    all.insert(all.end(), c.tail.begin(), c.tail.end());
    std::vector<std::u16string> want;
    for (unsigned m : all) want.push_back(prefsText(m));
    EXPECT_EQ(got, want);
    EXPECT_EQ(sheet.pageOf(PrefsPage::kHsm), nullptr) << "no HSM client here";
  }
  // The flag is global and outlives the fixture, so it is cleared for the tests that follow.
  TF_VMBACKUPTEST2.set = 0;
}

// The sheet is never run here: its pages are already chosen when the constructor returns. The
// in-process method shares the TCP/IP page, and the directory setting wins over the method on
// version 5 but is passed over on version 4, where the named pipes page shows.
TEST_F(SheetTest, TheCommunicationPageFollowsTheMethod) {
  load("NODENAME n\n");
  struct Case {
    const char* what;
    optCommMethod_e method;
    int useDirectory;
    uint16_t major;
    PrefsPage want;
  } cases[] = {
      {"TCP/IP", GUI_COMM_TCPIP, 0, 5, PrefsPage::kTcpip},
      {"named pipes", GUI_COMM_NAMEDPIPES, 0, 5, PrefsPage::kNamedPipe},
      {"shared memory", GUI_COMM_SHAREDMEM, 0, 5, PrefsPage::kSharedMemory},
      {"V6 TCP/IP", GUI_COMM_V6TCPIP, 0, 5, PrefsPage::kV6Tcpip},
      {"the in-process method", GUI_COMM_INPROCESS, 0, 5, PrefsPage::kTcpip},
      {"the directory on Windows 2000", GUI_COMM_NAMEDPIPES, 1, 5, PrefsPage::kUseDirectory},
      {"the directory before Windows 2000", GUI_COMM_NAMEDPIPES, 1, 4, PrefsPage::kNamedPipe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedWindowsVersion version(c.major, 0, true);
    model.COMMMETHOD = c.method;
    model.USEDIRECTORY = c.useDirectory;
    DPreferencesDialog sheet(&model, &writer, nullptr);
    // Bound by reference on purpose: the search after switchCommPage must see the sheet's changed
    // list, and a copy would still hold the old page.
    const auto& shown = sheet.shownPages();
    EXPECT_NE(std::find(shown.begin(), shown.end(), sheet.pageOf(c.want)), shown.end());
    // Another method before the sheet runs: its page takes the tab.
    sheet.switchCommPage(PREFS_COMM_SHAREDMEM, sheet.commPageKind());
    // In the shared memory case this switches the page to itself, and the page must still be in
    // the list afterwards.
    EXPECT_NE(std::find(shown.begin(), shown.end(), sheet.pageOf(PrefsPage::kSharedMemory)), shown.end());
    EXPECT_EQ(sheet.switchingCommPage(), 0);
  }
}

TEST_F(SheetTest, TheSheetAndItsButtonsHaveTheirCaptions) {
  load("NODENAME n\n");
  DPreferencesDialog sheet(&model, &writer, nullptr);
  backend.scriptModal([&](Window& w) {
    EXPECT_EQ(w.text(), prefsText(15400));
    EXPECT_EQ(w.item(host::ui::kIdOk)->text(), prefsText(15404));
    EXPECT_EQ(w.item(host::ui::kIdCancel)->text(), prefsText(15403));
    EXPECT_EQ(w.item(host::ui::kIdApplyNow)->text(), prefsText(15402));
    EXPECT_FALSE(w.item(host::ui::kIdApplyNow)->isEnabled()) << "nothing to apply yet";
    // The text goes to a page while the button belongs to the sheet, so this shows a page's change
    // reaching its sheet.
    backend.typeText(*sheet.pageOf(PrefsPage::kGeneral), prefsres::kGenNode, u"OTHER");
    EXPECT_TRUE(w.item(host::ui::kIdApplyNow)->isEnabled());
    backend.click(w, host::ui::kIdCancel);
  });
  sheet.run();
}

// Apply stores the pages and writes; Cancel after it keeps what Apply wrote.
TEST_F(SheetTest, ApplyWritesAndCancelKeepsIt) {
  // The comment and the TCPPORT line stand around the node name to show that writing leaves its
  // neighbours alone.
  load("* mine\nNODENAME n\nTCPPORT 1500\n");
  DPreferencesDialog sheet(&model, &writer, nullptr);
  backend.scriptModal([&](Window& w) {
    DPrefsPage* general = sheet.pageOf(PrefsPage::kGeneral);
    backend.typeText(*general, prefsres::kGenNode, u"NEWNODE");
    backend.click(w, host::ui::kIdApplyNow);
    // Apply leaves the page unmodified and the button off. NOTKEPT is therefore a new change, and
    // Cancel drops it without touching what Apply wrote.
    EXPECT_FALSE(general->modified());
    EXPECT_FALSE(w.item(host::ui::kIdApplyNow)->isEnabled());
    backend.typeText(*general, prefsres::kGenNode, u"NOTKEPT");
    backend.click(w, host::ui::kIdCancel);
  });
  EXPECT_EQ(sheet.run(), host::ui::kIdCancel);
  EXPECT_EQ(bytes(), "* mine\nNODENAME\tNEWNODE\nTCPPORT 1500\n");
  // The writer still reports a change although the sheet ended with Cancel, since Apply had
  // already written.
  EXPECT_EQ(writer.changed(), 1);
}

// Cancel leaves without checking a field: the flags that would check one
// as it loses the focus are off.
TEST_F(SheetTest, CancelChecksNoField) {
  load("NODENAME n\n");
  DPreferencesDialog sheet(&model, &writer, nullptr);
  backend.scriptModal([&](Window& w) {
    DPrefsPage* general = sheet.pageOf(PrefsPage::kGeneral);
    EXPECT_TRUE(general->checkOnLeaving());
    backend.typeText(*general, prefsres::kGenTxn, u"12");
    // The click moves the focus out of the field; the field hears of it
    // after Cancel cleared the flag, and only sets it again.
    backend.click(w, host::ui::kIdCancel);
    EXPECT_TRUE(general->checkOnLeaving());
  });
  EXPECT_EQ(sheet.run(), host::ui::kIdCancel);
  // A check that refused the typed text would have left its box here.
  EXPECT_TRUE(backend.boxes().empty());
}

// The editor from the file to the file: the user changes the node name and
// confirms; the file differs in that line only.
TEST_F(SheetTest, ANewNodeNameChangesThatLineOnly) {
  // Indentation, lower case, CRLF line ends and an empty last line make any rewriting visible.
  // Only the changed line takes the writer's own form, the name in capitals, a tab and the value;
  // the rest stays byte for byte.
  const std::string fixture = "* The node.\r\n  nodename  old\r\nTCPPORT 1500\r\n\r\n";
  put(fixture);
  backend.scriptModal([&](Window& w) {
    // runPreferences builds its own sheet, so the script can reach it only through the modal
    // window.
    auto& sheet = static_cast<DPreferencesDialog&>(w);
    backend.typeText(*sheet.pageOf(PrefsPage::kGeneral), prefsres::kGenNode, u"NEWNODE");
    backend.click(w, host::ui::kIdOk);
  });
  // The box comes up inside runPreferences after the sheet has closed, so its answer is queued
  // before the call.
  backend.scriptBox(host::ui::kIdOk);  // options written
  EXPECT_EQ(runPreferences(0, live), 0);
  EXPECT_EQ(bytes(), "* The node.\r\nNODENAME\tNEWNODE\r\nTCPPORT 1500\r\n\r\n");
  ASSERT_EQ(backend.boxes().size(), 1u);
  EXPECT_EQ(backend.unusedScripts(), 0);
}

}  // namespace

// The pages' tests: the sheet run on the recording backend with one page
// shown, a script acting on it, OK or Cancel, and the options file as the
// writer leaves it.
#pragma once

#include <functional>
#include <string>

#include "common/nls/rc_map.h"
#include "common/util/rc.h"
#include "gui/prefs/prefs_sheet.h"
#include "../sheet/sheet_fixture.h"

namespace pagetest {

class PageTest : public sheettest::SheetTest {
 protected:
  // Runs the sheet on the page which (made the active one first); before
  // runs on the sheet's pages before it is shown. OK (ok) writes the
  // model through the writer. The sheet's end code.
  template <class Page>
  int withPage(PrefsPage which, const std::function<void(Page&)>& script, bool ok = true,
               const std::function<void(DPreferencesDialog&)>& before = nullptr) {
    DPreferencesDialog sheet(&model, &writer, nullptr);
    if (before) before(sheet);
    backend.scriptModal([&](host::ui::Window& w) {
      auto* page = dynamic_cast<Page*>(sheet.pageOf(which));
      ASSERT_NE(page, nullptr);
      sheet.activatePage(page);
      script(*page);
      if (w.exists() && sheet.activeIndex() >= 0) backend.click(w, ok ? host::ui::kIdOk : host::ui::kIdCancel);
    });
    const int rc = sheet.run();
    if (rc == host::ui::kIdOk) {
      EXPECT_EQ(sheet.writeGuiData(), 0);
    }
    return rc;
  }
  // A field left: the focus goes to another control of the page.
  void leave(host::ui::Window& page, int id) { page.handleCommand(id, host::ui::kEnKillFocus); }
  std::u16string textOf(host::ui::Window& page, int id) { return page.item(id)->text(); }
  std::u16string rangeMessage() { return prefsText(static_cast<unsigned>(DccRCMap::ccMap(RC_OPT_INVALID))); }
};

}  // namespace pagetest

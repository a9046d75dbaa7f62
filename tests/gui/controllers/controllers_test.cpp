// The controllers on the recording backend: the base and the preferences
// controller with a recording owner, and the application controller running
// the real preferences editor on the options file of a private directory.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "common/util/rc.h"
#include "gui/controllers/app_controller.h"
#include "gui/controllers/inform_ids.h"
#include "gui/controllers/preferences_controller.h"
#include "gui/prefs/prefs_sheet.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "gui/wizards/setup/setup_chooser.h"
#include "options/opt_block.h"
#include "../prefs/sheet/sheet_fixture.h"

namespace {

using host::ui::Window;

// An owner that keeps what it was told.
class Recorder : public DcgBaseController {
 public:
  int cgListenToInforms(uint32_t inform, intptr_t data) override {
    heard.emplace_back(inform, data);
    return 0;
  }
  std::vector<std::pair<uint32_t, intptr_t>> heard;
};

using ControllerTest = sheettest::SheetTest;

TEST_F(ControllerTest, UnknownInformsChangeNothingAndAnswerZero) {
  DcgBaseController base;
  EXPECT_EQ(0, base.cgListenToInforms(INFORM_RUN_PREFERENCES, 0));
  Recorder owner;
  DcgPreferencesController prefs(&owner, app.get(), nullptr);
  for (uint32_t id : {0u, 3000u, 3011u, 4301u, 0x10000u}) EXPECT_EQ(0, prefs.cgListenToInforms(id, 0)) << id;
  EXPECT_TRUE(owner.heard.empty());
  EXPECT_TRUE(backend.boxes().empty()) << "nothing ran";
}

TEST_F(ControllerTest, TheOwnerHearsTheRunIsOverAfterTheEditorAndTheWizard) {
  put("NODENAME old\r\n");
  Recorder owner;
  DcgPreferencesController prefs(&owner, app.get(), nullptr);
  bool sheetOpen = false;
  backend.scriptModal([&](Window& w) {
    sheetOpen = true;
    EXPECT_TRUE(owner.heard.empty()) << "told before the editor ended";
    backend.click(w, host::ui::kIdCancel);
  });
  // Only the low 16 bits of an identifier count.
  EXPECT_EQ(RC_ABORT_BY_CLIENT, prefs.cgListenToInforms(0x50000 | INFORM_RUN_PREFERENCES, 0));
  EXPECT_TRUE(sheetOpen);
  ASSERT_EQ(1u, owner.heard.size());
  EXPECT_EQ(INFORM_PREFERENCES_OVER, owner.heard[0].first);
  EXPECT_EQ(0, owner.heard[0].second);
  // The setup wizard is the chooser: cancelled, its 101 comes back, after
  // the 3025.
  bool chooserOpen = false;
  backend.scriptModal([&](Window& w) {
    chooserOpen = dynamic_cast<DSetupIntroPage*>(static_cast<DWizard&>(w).getActivePage()) != nullptr;
    EXPECT_EQ(1u, owner.heard.size()) << "told before the chooser ended";
    backend.click(w, host::ui::kIdCancel);
  });
  EXPECT_EQ(kWizardCancelled, prefs.cgListenToInforms(INFORM_START, 0));
  EXPECT_TRUE(chooserOpen);
  ASSERT_EQ(2u, owner.heard.size());
  EXPECT_EQ(INFORM_PREFERENCES_OVER, owner.heard[1].first);
  EXPECT_EQ(0, backend.unusedScripts());
}

TEST_F(ControllerTest, TheApplicationControllerRunsThePreferencesEditor) {
  put("* The node.\r\n  nodename  old\r\n");
  DcgApplicationController controller(app.get());
  // Cancel: 101, and a command that reaches the controller while the sheet
  // is open starts no second run (the controller is busy: 0).
  backend.scriptModal([&](Window& w) {
    EXPECT_EQ(0, controller.cgListenToInforms(INFORM_PREFERENCES, 0));
    backend.click(w, host::ui::kIdCancel);
  });
  EXPECT_EQ(RC_ABORT_BY_CLIENT, controller.cgListenToInforms(INFORM_PREFERENCES, 0));
  EXPECT_EQ(0, backend.unusedScripts());
  // OK with a new node name: 0, the file written (and its box told).
  backend.scriptModal([&](Window& w) {
    auto& sheet = static_cast<DPreferencesDialog&>(w);
    backend.typeText(*sheet.pageOf(PrefsPage::kGeneral), prefsres::kGenNode, u"NEWNODE");
    backend.click(w, host::ui::kIdOk);
  });
  backend.scriptBox(host::ui::kIdOk);
  EXPECT_EQ(0, controller.cgListenToInforms(INFORM_PREFERENCES, 0));
  EXPECT_EQ("* The node.\r\nNODENAME\tNEWNODE\r\n", bytes());
  // Options files that cannot be opened: 985 becomes 984 (the program ends).
  optSetGlobalOptions(nullptr);
  backend.scriptBox(host::ui::kIdOk);
  EXPECT_EQ(RC_PREFS_FILE_ERROR, controller.cgListenToInforms(INFORM_PREFERENCES, 0));
  optSetGlobalOptions(live);
  // The setup wizard's run (its stub's 131) ends normally.
  EXPECT_EQ(0, controller.cgListenToInforms(INFORM_SETUP_WIZARD, 0));
  EXPECT_EQ(0, controller.cgListenToInforms(INFORM_PREFERENCES_OVER, 0));
  EXPECT_EQ(0, backend.unusedScripts());
}

}  // namespace

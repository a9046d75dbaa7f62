#include "gui/controllers/preferences_controller.h"

#include "gui/controllers/inform_ids.h"
#include "gui/controllers/run_setup_wizard.h"
#include "gui/prefs/run_preferences.h"
#include "gui/shell/app_state.h"
#include "gui/shell/gui_pointers.h"
#include "options/opt_manager.h"
#include "platform/anchor.h"

namespace {

// The client's option block, or null before the client has one.
optStruct* clientOptions() {
  DccAnchor* anchor = dccAnchorGet();
  if (anchor == nullptr) return nullptr;
  auto* om = static_cast<optMgr*>(anchor->getData(DCC_ANCHOR_OPTIONS_MANAGER));
  return om != nullptr ? optMgrGetOptions(om) : nullptr;
}

}  // namespace

DcgPreferencesController::DcgPreferencesController(DcgBaseController* owner,
                                                   host::ui::Application* app,
                                                   host::ui::Window* parent)
    : owner_(owner), app_(app), parent_(parent) {}

int DcgPreferencesController::cgListenToInforms(uint32_t inform, intptr_t) {
  int rc;
  switch (inform & 0xFFFF) {
    case INFORM_START:
      rc = runSetupWizard(clientOptions(), app_, parent_);
      break;
    case INFORM_RUN_PREFERENCES:
      rc = runPreferences(0, clientOptions(), parent_, guiPointers().appState);
      break;
    default:
      return 0;
  }
  if (owner_ != nullptr) owner_->cgListenToInforms(INFORM_PREFERENCES_OVER, 0);
  return rc;
}

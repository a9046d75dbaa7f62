/*
 * Turns two informs into a run of the setup wizard or the preferences editor and hands the run's
 * result back to the sender.
 */
#include "gui/controllers/preferences_controller.h"

#include "gui/controllers/inform_ids.h"
#include "gui/controllers/run_setup_wizard.h"
#include "gui/prefs/run_preferences.h"
#include "gui/shell/app_state.h"
#include "gui/shell/gui_pointers.h"
#include "options/opt_block.h"

DcgPreferencesController::DcgPreferencesController(DcgBaseController* owner,
                                                   host::ui::Application* app,
                                                   host::ui::Window* parent)
    : owner_(owner), app_(app), parent_(parent) {}

int DcgPreferencesController::cgListenToInforms(uint32_t inform, intptr_t) {
  int rc;
  // Only the low 16 bits choose the inform, so 65536 + 3600 starts the wizard just as 3600 does.
  switch (inform & 0xFFFF) {
    case INFORM_START:
      rc = runSetupWizard(optGetGlobalOptions(), app_, parent_);
      break;
    case INFORM_RUN_PREFERENCES:
      rc = runPreferences(0, optGetGlobalOptions(), parent_, guiPointers().appState);
      break;
    default:
      return 0;
  }
  // Sent whatever the result, and only after the run has returned.
  if (owner_ != nullptr) owner_->cgListenToInforms(INFORM_PREFERENCES_OVER, 0);
  return rc;
}

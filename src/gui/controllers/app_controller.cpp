#include "gui/controllers/app_controller.h"

#include "common/util/rc.h"
#include "gui/controllers/inform_ids.h"
#include "gui/controllers/preferences_controller.h"
#include "host/ui/application.h"
#include "host/ui/frame.h"

DcgApplicationController::DcgApplicationController(host::ui::Application* owner) : owner_(owner) {}

DcgApplicationController::~DcgApplicationController() = default;

int DcgApplicationController::runPreferencesController(uint32_t start) {
  // One run at a time: the editor and the wizard are modal, but a menu
  // command may still reach here from a box they show.
  if (preferencesRunning_) return RC_ABORT_BY_CLIENT;
  if (!preferences_) {
    host::ui::Window* parent = owner_ != nullptr ? owner_->mainWindow() : nullptr;
    preferences_ = std::make_unique<DcgPreferencesController>(this, owner_, parent);
  }
  preferencesRunning_ = true;
  preferencesOver_ = false;
  const int rc = preferences_->cgListenToInforms(start, 0);
  preferencesRunning_ = false;
  // The controller told that its run is over while it still ran: it goes
  // now that it has returned.
  if (preferencesOver_) preferences_.reset();
  preferencesOver_ = false;
  if (rc == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
  if (rc == RC_PREFS_FILE_ERROR || rc == RC_PREFS_NOT_WRITABLE) return RC_PREFS_FILE_ERROR;
  return 0;
}

int DcgApplicationController::cgListenToInforms(uint32_t inform, intptr_t) {
  switch (inform & 0xFFFF) {
    case INFORM_PREFERENCES:
      return runPreferencesController(INFORM_RUN_PREFERENCES);
    case INFORM_SETUP_WIZARD:
      return runPreferencesController(INFORM_START);
    case INFORM_PREFERENCES_OVER:
      if (preferencesRunning_) preferencesOver_ = true;
      else preferences_.reset();
      return 0;
    default:
      return RC_SYSTEM_ERROR;
  }
}

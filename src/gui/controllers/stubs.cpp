// The parts of the GUI not built yet: the application controller and the
// setup wizard answer RC_SYSTEM_ERROR (131).
#include "common/util/rc.h"
#include "gui/controllers/app_controller.h"
#include "gui/controllers/run_setup_wizard.h"

int DcgApplicationController::cgListenToInforms(uint32_t, intptr_t) { return RC_SYSTEM_ERROR; }

int runSetupWizard(optStruct*, host::ui::Application*, host::ui::Window*) {
  return RC_SYSTEM_ERROR;
}

// The parts of the GUI not built yet: the setup wizard answers
// RC_SYSTEM_ERROR (131).
#include "common/util/rc.h"
#include "gui/controllers/run_setup_wizard.h"

int runSetupWizard(optStruct*, host::ui::Application*, host::ui::Window*) {
  return RC_SYSTEM_ERROR;
}

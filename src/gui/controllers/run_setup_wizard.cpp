#include "gui/controllers/run_setup_wizard.h"

#include "gui/controllers/gui_rc_map.h"
#include "gui/wizards/service/service_controller.h"
#include "gui/wizards/setup/setup_chooser.h"

int runSetupWizard(optStruct* options, host::ui::Application* app, host::ui::Window* parent) {
  // The wizards word return codes as the rest of the GUI does.
  wizSetRcMessageMap(guiRcToMessage);
  return runSetupWizardChooser(options, app, parent);
}

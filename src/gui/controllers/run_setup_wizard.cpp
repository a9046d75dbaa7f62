#include "gui/controllers/run_setup_wizard.h"

#include "gui/controllers/gui_rc_map.h"
#include "gui/shell/app_state.h"
#include "gui/shell/gui_pointers.h"
#include "gui/wizards/service/service_controller.h"
#include "gui/wizards/setup/opt_wizard.h"
#include "gui/wizards/setup/setup_chooser.h"

int runSetupWizard(optStruct* options, host::ui::Application* app, host::ui::Window* parent) {
  // The wizards word return codes as the rest of the GUI does, and the
  // options-file wizard's Finish signs on in the application's session.
  wizSetRcMessageMap(guiRcToMessage);
  setupSetAppState(guiPointers().appState);
  return runSetupWizardChooser(options, app, parent);
}

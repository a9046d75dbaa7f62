// The setup wizard's runner, as the preferences controller calls it.
#pragma once

struct optStruct;

namespace host::ui {
class Application;
class Window;
}  // namespace host::ui

// Runs the setup wizard on options (the client's option block; may be
// null before the client has one) for app, owned by parent (may be null).
// 0 when a wizard finished, 101 when the user cancelled (the setup wizard
// chooser, gui/wizards/setup/setup_chooser.h).
int runSetupWizard(optStruct* options, host::ui::Application* app, host::ui::Window* parent);

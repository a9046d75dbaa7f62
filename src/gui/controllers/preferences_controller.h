// The preferences controller: runs the preferences editor (inform 4300)
// or the setup wizard (inform 3600) for its owner, the application
// controller, tells the owner that the run is over (inform 3025, data 0)
// and answers the run's result. Any other inform answers 0.
#pragma once

#include "gui/controllers/base_controller.h"

namespace host::ui {
class Application;
class Window;
}  // namespace host::ui

class DcgPreferencesController : public DcgBaseController {
 public:
  // Not owned: the owner, the application object and the window the editor
  // and the wizard belong to (the hub view; may be null).
  DcgPreferencesController(DcgBaseController* owner, host::ui::Application* app,
                           host::ui::Window* parent);
  int cgListenToInforms(uint32_t inform, intptr_t data) override;

 private:
  DcgBaseController* owner_;
  host::ui::Application* app_;
  host::ui::Window* parent_;
};

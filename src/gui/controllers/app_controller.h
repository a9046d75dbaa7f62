// The application controller: the owner of every other controller. It
// receives the informs of the application object and of the hub (show the
// hub, open an operation window, run the preferences editor or the setup
// wizard, ...), makes or finds the controller each needs and sends it the
// start inform. Not built yet: every inform answers RC_SYSTEM_ERROR (131,
// the code of what a window does not support).
#pragma once

#include "gui/controllers/base_controller.h"

namespace host::ui {
class Application;
}

class DcgApplicationController : public DcgBaseController {
 public:
  explicit DcgApplicationController(host::ui::Application* owner) : owner_(owner) {}
  int cgListenToInforms(uint32_t inform, intptr_t data) override;
  host::ui::Application* owner() const { return owner_; }

 private:
  host::ui::Application* owner_;
};

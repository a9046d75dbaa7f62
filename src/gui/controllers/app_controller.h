// The application controller: the owner of every other controller. It
// receives the informs of the application object and of the hub (show the
// hub, open an operation window, run the preferences editor or the setup
// wizard, ...), makes or finds the controller each needs and sends it the
// start inform.
//
// Built so far: the preferences editor (3011) and the setup wizard (3024),
// run by one preferences controller made on first use, and the end of its
// run (3025). Every other inform answers RC_SYSTEM_ERROR (131), the code of
// what is not supported.
//
// GUI thread only.
#pragma once

#include <memory>

#include "gui/controllers/base_controller.h"

namespace host::ui {
class Application;
}

class DcgPreferencesController;

class DcgApplicationController : public DcgBaseController {
 public:
  explicit DcgApplicationController(host::ui::Application* owner);
  ~DcgApplicationController() override;
  // 3011 and 3024: 101 when the user cancelled, 984 when the editor ended
  // on an options-file error or could not open or write the files (the
  // program is to end), 0 otherwise; 101 at once while a run is open.
  int cgListenToInforms(uint32_t inform, intptr_t data) override;
  host::ui::Application* owner() const { return owner_; }

 private:
  int runPreferencesController(uint32_t start);

  host::ui::Application* owner_;
  std::unique_ptr<DcgPreferencesController> preferences_;
  bool preferencesRunning_ = false;
  bool preferencesOver_ = false;
};

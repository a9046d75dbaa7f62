// The hub controller: owns nothing but knows the hub view, the first
// window the user sees. Inform 3100 shows it (made on first use, raised
// afterwards); every other inform goes on to the owner, the application
// controller, with data 0: what the hub's buttons ask for is the owner's
// to open.
//
// GUI thread only.
#pragma once

#include <functional>

#include "gui/controllers/base_controller.h"

class DHubNormalView;

class DcgHubController : public DcgBaseController {
 public:
  // Makes the hub view: the application's openView of the hub template
  // when none is given. Null when it cannot be made.
  using ViewOpener = std::function<DHubNormalView*()>;
  explicit DcgHubController(DcgBaseController* owner, ViewOpener opener = nullptr);
  ~DcgHubController() override;

  // 0 always (an inform passed on answers 0 whatever the owner said).
  int cgListenToInforms(uint32_t inform, intptr_t data) override;
  // The view that stands for the hub (null before 3100 made one, and once
  // its window is gone).
  DHubNormalView* cgGetCurrentHubView();

 private:
  DcgBaseController* owner_;
  ViewOpener opener_;
  // Not owned: the window layer deletes the view with its window.
  DHubNormalView* current_ = nullptr;
  DHubNormalView* normal_ = nullptr;
  uint64_t normalHandle_ = 0;
};

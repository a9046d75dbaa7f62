// DcgActivityController: ties the windows of a running operation (its
// task pane, report and failed-objects list) to the operation. The
// operation's controller makes one; the GUI's status output
// (DcgBStatusOutput) calls it for the core's status messages. Until the
// task windows are built its operations answer RC_NOT_BUILT (stubs.cpp);
// tests derive a recording one.
//
// GUI thread only.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "gui/controllers/base_controller.h"

class DccStatusBlock;

namespace host::ui {
class Window;
}

// One failed object as the status output hands it in.
struct DcgFailure {
  int32_t msgNumber;         // the GUI message of the failure's return code
  const qsChar* objectName;  // the object's text, at most 8,959 characters
};

class DcgTaskHandle;

class DcgActivityController : public DcgBaseController {
 public:
  explicit DcgActivityController(DcgBaseController* parent) : parent_(parent) {}
  ~DcgActivityController() override = default;

  int cgListenToInforms(uint32_t inform, intptr_t data) override;
  // 0, or 102 when the task window or the task list cannot be made.
  virtual int cgInitController(intptr_t owner, intptr_t supervisor);
  virtual DcgTaskHandle* cgAddTask(DccStatusBlock* block);
  virtual int cgDeleteTask(DcgTaskHandle* handle);
  virtual int cgShowActivity();
  virtual int cgHideActivity();
  virtual int cgDestroyActivityWindow(DcgTaskHandle* handle);
  // The task's end: its report shown. 0.
  virtual int cgActionComplete(DccStatusBlock* block);
  // Refreshes the task's windows: 0 (final, or nothing shown), 101 the
  // user pressed Stop, 140 go on, 102 no task.
  virtual int cgUpdateStatus(DccStatusBlock* block, int final);
  // Adds the object to the task's failure list; 102 when there is no task.
  virtual int cgAddFailure(DccStatusBlock* block, const DcgFailure* failure);
  // The parent of the operation's prompts.
  virtual host::ui::Window* cgGetWindowAsOwner();
  // The controller that made this one (the restore controller of a
  // restore).
  DcgBaseController* cgGetParent() const { return parent_; }

 private:
  DcgBaseController* parent_;
};

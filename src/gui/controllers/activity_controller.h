// DcgActivityController: ties the windows of a running operation (its
// task pane, report and failed-objects list) to the operation. The
// operation's controller makes one; the GUI's status output
// (DcgBStatusOutput) calls it for the core's status messages. A task is
// one status block of the core: its pane in the task window, its report
// and, on request, its failed-objects list. The task window is made once
// and reused by every later controller; the reports go with the
// controller. Tests derive recording ones.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/string/qschar.h"
#include "gui/shell/report_windows.h"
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

class DTaskWindow;
class DTaskPane;

// One task and its windows.
class DcgTaskHandle {
 public:
  DcgTaskHandle() = default;
  DcgTaskHandle(DTaskPane* pane, DReportWindow* report, DFailedListView* failedList, DccStatusBlock* block)
      : block(block), pane(pane), report(report), failedList(failedList) {}
  virtual ~DcgTaskHandle() = default;

  DccStatusBlock* block = nullptr;         // the key; not owned
  DTaskPane* pane = nullptr;               // null once the task was deleted
  DReportWindow* report = nullptr;         // null once its window is gone
  DFailedListView* failedList = nullptr;   // while it is open
  bool failuresMade = false;               // the failure list exists
  std::vector<DcgFailureEntry> failures;
  int32_t completed = 0;                   // 1 after the final status
  // The windows' handles: a window the program's end destroyed is not
  // touched again.
  uint64_t paneHandle = 0, reportHandle = 0, failedHandle = 0;
};

class DcgActivityController : public DcgBaseController {
 public:
  explicit DcgActivityController(DcgBaseController* parent);
  // Every task's windows; the task window stays, hidden or not.
  ~DcgActivityController() override;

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
  // The parent of the operation's prompts: the task window.
  virtual host::ui::Window* cgGetWindowAsOwner();
  host::ui::Window* cgGetWindowAsSupervisor() { return cgGetWindowAsOwner(); }

  // The first handle whose member is the argument, else null.
  DcgTaskHandle* findByBlock(const DccStatusBlock* block) const;
  DcgTaskHandle* findByPane(const DTaskPane* pane) const;
  DcgTaskHandle* findByReport(const DReportWindow* report) const;
  DcgTaskHandle* findByFailedList(const DFailedListView* list) const;
  const std::vector<std::unique_ptr<DcgTaskHandle>>& tasks() const { return tasks_; }
  DTaskWindow* taskWindow() const { return liveTaskWindow(); }

  // The replace mode of a restore's options (replace prompt, replace,
  // replace all): 1 prompt, 4 all, 2 replace, 3 none; the companion 1 for
  // mode 2, 2 for mode 4, else 0.
  static void cgGetReplaceMode(int replacePrompt, int replace, int replaceAll, uint8_t* mode,
                               uint8_t* companion);
  // The controller that made this one (the restore controller of a
  // restore).
  DcgBaseController* cgGetParent() const { return parent_; }

 private:
  int displayReport(intptr_t data);
  int dismissReport(intptr_t data);
  int displayFailedView(intptr_t data);
  int dismissFailedView(intptr_t data);

  DcgBaseController* parent_;
  DTaskWindow* liveTaskWindow() const;
  DTaskWindow* taskWindow_ = nullptr;
  uint64_t taskWindowHandle_ = 0;
  intptr_t owner_ = 0;
  intptr_t supervisor_ = 0;
  bool listMade_ = false;
  std::vector<std::unique_ptr<DcgTaskHandle>> tasks_;
};

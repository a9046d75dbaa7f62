// The task window: the progress of the running operations. One task pane
// (template 3152) per task, one status block of the core, with its
// objects-inspected count and its Stop, Report and details buttons; under
// it one tasklet pane (template 3153) per tasklet of the block (one
// session of the engine) with its title, current object, the object's
// size, a progress bar and a state icon. The panes are bars stacked at the
// top of the window's frame in creation order; the frame takes their
// height and is shown only while a task pane exists. The activity
// controller (DcgActivityController) makes and feeds it; the window is
// made once and then only hidden and shown.
//
// DSplitterWnd: a splitter whose sash the user cannot move (the layer's
// splitter already refuses the drag), with a second one for a nested
// split.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/shell/base_windows.h"
#include "gui/shell/context_help.h"
#include "gui/shell/report_windows.h"
#include "host/ui/controls.h"
#include "host/ui/dialog.h"

class DcgBaseController;
class DccMiniStat;
class DccStatusBlock;
class DTaskWindow;

enum : int {
  IDD_TASK_WINDOW = 3158,
  IDD_TASK_PANE = 3152,
  IDD_TASKLET_PANE = 3153,
  IDC_TASK_OBJECTS = 2362,
  IDC_TASK_OBJECTS_LABEL = 2361,
  IDC_TASK_CAPTION = 2348,
  IDC_TASK_DETAILS = 2347,
  IDC_TASK_STOP = 2345,
  IDC_TASK_REPORT = 2346,
  IDC_TASKLET_TITLE = 2351,
  IDC_TASKLET_PROGRESS = 2358,
  IDC_TASKLET_SIZE = 2350,
  IDC_TASKLET_OBJECT = 2349,
  IDC_TASKLET_ICON = 2498,
  IDI_TASK_REPORT = 3154,
  IDI_TASK_STOP = 3155,
  IDI_TASK_DETAILS_SHOWN = 3156,
  IDI_TASK_DETAILS_HIDDEN = 3157,
  IDI_TASKLET_STATE = 3185,
};

// The task pane's Report button, through the task window to its listener.
constexpr uint32_t INFORM_SHOW_REPORT = 3506;

// Display flags of a tasklet record.
constexpr uint32_t TASKLET_SHOW_ALL = 0xFEFFF;
constexpr uint32_t TASKLET_SHOW_ALL_PLAIN = 0x1FEFFF;

class DTaskletPane : public host::ui::DialogBar {
 public:
  explicit DTaskletPane(int32_t taskletId) : taskletId_(taskletId) {}
  bool createPane(host::ui::FrameWindow& frame);
  int32_t taskletId() const { return taskletId_; }
  // Writes the record into the controls; 140.
  int showRecord(const DccMiniStat& record);
  DProgressBar& progress() { return progress_; }
  // The object text of a record as the pane shows it (flags 0: all).
  static std::u16string objectText(const DccMiniStat& record, uint32_t flags);
  int height() const;

 private:
  int32_t taskletId_;
  DProgressBar progress_;
};

class DTaskPane : public host::ui::DialogBar {
 public:
  explicit DTaskPane(DTaskWindow* window);
  bool createPane(host::ui::FrameWindow& frame, int operationKind);
  // The block's tasklets into the tasklet panes: 101 once Stop was
  // pressed, else 140.
  int update(DccStatusBlock* block);
  // The tasklet panes, then the pane itself.
  void destroyPane();
  bool detailsShown() const { return details_; }
  bool stopRequested() const { return stop_; }
  const std::vector<DTaskletPane*>& tasklets() const { return tasklets_; }
  // The pane's own height and, with the details shown, its tasklets'.
  int totalHeight() const;
  int width() const;

 protected:
  bool onHelp(int controlId) override;
  void onDestroy() override;

 private:
  void onStop();
  void onDetails();
  DTaskWindow* window_;
  std::vector<DTaskletPane*> tasklets_;
  bool details_ = true;
  bool stop_ = false;
  DIfcContextHelp help_;
};

class DTaskWindow : public DBaseWindow {
 public:
  DTaskWindow();
  void onInitialUpdate() override;
  void setListener(DcgBaseController* listener) { listener_ = listener; }
  DcgBaseController* listener() const { return listener_; }

  // A new task pane with the kind's caption, or null.
  DTaskPane* addTaskPane(int operationKind);
  // Removes (destroys) a pane of this window.
  void removeTaskPane(DTaskPane* pane);
  const std::vector<DTaskPane*>& panes() const { return panes_; }
  // Sizes the frame to the panes; shows it when there is one, else hides
  // it.
  void layout();
  // 3506 goes to the listener; others are dropped.
  int relayInform(uint32_t inform, intptr_t data);
  // The task window is never destroyed by its controller: 1.
  int destroyWindowFrame() { return 1; }

 protected:
  void onDestroy() override;
  bool onHelp(int controlId) override;

 private:
  DcgBaseController* listener_ = nullptr;
  std::vector<DTaskPane*> panes_;
  DIfcContextHelp help_;
};

class DSplitterWnd : public host::ui::Splitter {
 public:
  host::ui::Splitter& inner() { return inner_; }

 private:
  host::ui::Splitter inner_;
};

// The task window (made once, then reused); null when it cannot be made.
DTaskWindow* openTaskWindow();

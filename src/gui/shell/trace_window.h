// The trace window: a modeless window of template 3059 listing the trace
// lines the trace controller receives (list box 1777), with a button
// (1778) that stops and restarts the trace output. The user cannot close
// it; it goes with the main window at the program's end.
//
// GUI thread only (the controller posts kTraceWindowDrain from any thread).
#pragma once

#include <string_view>

#include "gui/shell/dialog_base.h"

class DcgTraceController;

enum : int {
  IDD_TRACE_WINDOW = 3059,
  IDC_TRACE_SAVE = 1776,
  IDC_TRACE_LIST = 1777,
  IDC_TRACE_START_STOP = 1778,
};

// The message that makes the window take the controller's waiting texts.
constexpr uint32_t kTraceWindowDrain = 0x8000 + 3059;

class DTraceWindow : public DDialog {
 public:
  explicit DTraceWindow(DcgTraceController* owner);
  // Makes the modeless window (no parent) with its title and button text.
  bool create();
  void setOwner(DcgTraceController* owner) { owner_ = owner; }
  virtual void showHook() {}
  // The text trimmed of blanks, tabs and line ends at both ends, as a new
  // last entry of the list.
  virtual void addLine(std::u16string_view text);

 protected:
  bool onCommand(int id, int code) override;
  bool onClose() override { return false; }
  void onCancel() override {}
  intptr_t onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

 private:
  DcgTraceController* owner_;
};

/*
 * Lists trace texts in a modeless dialog and lets the user switch tracing. Texts wait with the
 * controller until kTraceWindowDrain arrives, and onMessage() then moves them into the list.
 */
#include "gui/shell/trace_window.h"

#include "gui/controllers/trace_controller.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_msg_numbers.h"
#include "host/ui/controls.h"

namespace {

bool isTrimmed(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

DTraceWindow::DTraceWindow(DcgTraceController* owner) : DDialog(IDD_TRACE_WINDOW, nullptr), owner_(owner) {
  // The window frees itself, so it has to be made with new.
  setAutoDelete(true);
}

bool DTraceWindow::create() {
  if (!Dialog::create()) return false;
  setText(guiGetMessage(MSG_TRACE_TITLE));
  if (host::ui::Control* b = control(IDC_TRACE_START_STOP)) b->setText(guiGetMessage(MSG_TRACE_STOP));
  return true;
}

// A text of nothing but blanks still adds an empty entry.
void DTraceWindow::addLine(std::u16string_view text) {
  while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
  if (host::ui::Control* list = control(IDC_TRACE_LIST)) list->addString(text);
}

bool DTraceWindow::onCommand(int id, int) {
  // Only the button: every other command (the save button, Esc, the close
  // box) is left alone, so the window stays.
  if (id != IDC_TRACE_START_STOP) return false;
  if (owner_ == nullptr) return true;
  // The label is chosen after the switch, from the controller's state, so it names the next
  // action.
  owner_->cgStartStopTracing();
  if (host::ui::Control* b = control(IDC_TRACE_START_STOP))
    b->setText(guiGetMessage(owner_->tracingOn() ? MSG_TRACE_STOP : MSG_TRACE_START));
  return true;
}

intptr_t DTraceWindow::onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg != kTraceWindowDrain) return DDialog::onMessage(msg, wParam, lParam);
  // One message takes whatever is waiting, possibly several texts or none.
  if (owner_ != nullptr)
    for (const std::u16string& t : owner_->takeWaiting()) addLine(t);
  return 0;
}

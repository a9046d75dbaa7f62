/*
 * Fixes how the child frames look and close, and fits a frame to the form inside it. A form window
 * acts on its parent frame when it is hidden, shown or raised, and does nothing while it has none.
 */
#include "gui/shell/base_windows.h"

using namespace host::ui;

namespace {

constexpr uint32_t kInformReportClosed = 3500;

}  // namespace

void DBaseChildFrame::setReport(Window* backupReport, Window* restoreReport) {
  reportFlag_ = 1;
  backupReport_ = backupReport;
  restoreReport_ = restoreReport;
}

void DBaseChildFrame::preCreateWindow(CreateParams& params) {
  params.style &= ~(kWsThickFrame | kWsMaximizeBox | kFwsAddToTitle);
}

// With both reports set, the backup report is the one announced, and it travels as sender and as
// data word.
bool DBaseChildFrame::onClose() {
  if (reportFlag_ == 1 && listener_ != nullptr) {
    Window* report = backupReport_ != nullptr ? backupReport_ : restoreReport_;
    if (report != nullptr) listener_(report, kInformReportClosed, reinterpret_cast<intptr_t>(report));
  }
  return false;
}

void DBaseMDIWnd::preCreateWindow(CreateParams& params) { params.style &= ~kFwsAddToTitle; }

void DBaseWindow::onInitialUpdate() {
  FormView::onInitialUpdate();
  // The frame takes the form's size (growing or shrinking).
  MdiChildFrame* frame = parentFrame();
  if (frame == nullptr) return;
  Rect form = rect();
  Rect outer = frame->rect();
  Rect client = frame->clientRect();
  // Outer minus client size is the border: a form 400 wide in a frame 316 outside and 300 inside
  // makes the frame 416 wide.
  frame->setPos(0, 0, form.width + (outer.width - client.width),
                form.height + (outer.height - client.height), kPosNoMove | kPosNoZOrder);
}

void DBaseWindow::hideWindow() {
  if (MdiChildFrame* f = parentFrame()) f->show(kSwHide);
}

void DBaseWindow::showWindow() {
  if (MdiChildFrame* f = parentFrame()) {
    f->show(kSwRestore);
    f->bringToTop();
  }
}

void DBaseWindow::bringToTop() {
  if (MdiChildFrame* f = parentFrame()) f->bringToTop();
}

int DBaseWindow::listenToInforms(uint32_t, intptr_t) { return 0; }

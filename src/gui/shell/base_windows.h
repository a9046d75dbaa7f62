// The bases of the GUI's windows: the one document class, the child frames
// of the operation windows, of the task window and of the failed-objects
// list, and the form view every form window derives from.
#pragma once

#include <cstdint>

#include "host/ui/doc_view.h"
#include "host/ui/frame.h"

namespace host::ui {
class Window;
}

// The document every window of the GUI shows.
class DBaseDocument : public host::ui::Document {};

// A child frame of a fixed size without the document's title; its close
// box closes nothing: with a report in it the report's listener hears
// inform 3500, otherwise the window closes through its controller.
class DBaseChildFrame : public host::ui::MdiChildFrame {
 public:
  // The report windows register themselves (the report flag, and the
  // backup or restore report shown in the frame).
  void setReport(host::ui::Window* backupReport, host::ui::Window* restoreReport);
  bool hasReport() const { return reportFlag_ != 0; }
  // The listener the close box tells of a report (the report windows' own).
  using ReportListener = int (*)(host::ui::Window* report, uint32_t inform, intptr_t data);
  void setReportListener(ReportListener listener) { listener_ = listener; }

 protected:
  void preCreateWindow(host::ui::CreateParams& params) override;
  bool onClose() override;

 private:
  int32_t reportFlag_ = 0;
  host::ui::Window* backupReport_ = nullptr;
  host::ui::Window* restoreReport_ = nullptr;
  ReportListener listener_ = nullptr;
};

// The task window's frame: its close box is ignored.
class DChildTaskWindowFrame : public DBaseChildFrame {
 protected:
  bool onClose() override { return false; }
};

// The failed-objects list's frame: without the document's title, closed
// as any frame.
class DBaseMDIWnd : public host::ui::MdiChildFrame {
 protected:
  void preCreateWindow(host::ui::CreateParams& params) override;
};

// A form window: a template's controls; its frame is sized to fit the
// form at the first update.
class DBaseWindow : public host::ui::FormView {
 public:
  explicit DBaseWindow(int templateId) : FormView(templateId) {}
  void onInitialUpdate() override;
  virtual void hideWindow();
  virtual void showWindow();
  virtual void bringToTop();
  virtual int listenToInforms(uint32_t inform, intptr_t data);
};

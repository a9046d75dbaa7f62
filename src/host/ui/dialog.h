// Dialogs and dialog bars made from the bundle's templates.
//
// A modal dialog runs in doModal until endDialog, whose code (any integer)
// doModal answers; a modeless one is made with create and lives until
// destroyed. The OK button (id 1) runs onOK and the Cancel button (id 2),
// the Esc key and the close box run onCancel; Enter presses the default
// button. For a modal dialog onOK and onCancel end it with kIdOk and
// kIdCancel, a modeless one they destroy.
#pragma once

#include "host/ui/backend.h"
#include "host/ui/window.h"

namespace host::ui {

class FrameWindow;

class Dialog : public Window {
 public:
  Dialog(int templateId, Window* parent);
  ~Dialog() override;

  int templateId() const { return templateId_; }
  Window* owner() const { return owner_; }
  // Runs the dialog; the end code, or -1 when it cannot be made.
  int doModal();
  // Makes the modeless dialog (shown unless its template hides it).
  bool create();
  void endDialog(int code);
  bool isModal() const { return modal_; }

 protected:
  // The controls exist; true gives the focus to the first control.
  virtual bool onInitDialog();
  virtual void onOK();
  virtual void onCancel();
  bool onCommand(int id, int code) override;
  bool onClose() override;
  bool defaultKey(const KeyPress& key) override;

 public:
  // The backend's side: the controls exist.
  bool handleInitDialog() { return onInitDialog(); }

 private:
  int templateId_;
  Window* owner_;
  bool modal_ = false;
  bool ending_ = false;
};

// A template's controls docked at a side of a frame; its control commands
// go through the frame's route.
class DialogBar : public Window {
 public:
  bool create(FrameWindow& frame, int templateId, BarSide side, int id);
  int templateId() const { return templateId_; }
  bool routeCommand(int id, int code) override;
  bool routeHandles(int id) override;
  bool routeUpdate(CommandState& state) override;

 private:
  int templateId_ = 0;
  FrameWindow* frame_ = nullptr;
};

}  // namespace host::ui

/*
 * Runs template dialogs, modal or modeless, and links dialog bars to the command route of their
 * frame. doModal creates the window, initialises it, blocks in the backend's modal loop and
 * destroys the window; endDialog stops that loop with a code. Buttons, Enter, Esc and the close
 * box all lead to onOK, onCancel or a command handler, and modal_ decides whether those end the
 * loop or destroy the window.
 */
#include "host/ui/dialog.h"

#include "host/ui/application.h"
#include "host/ui/call_log.h"
#include "host/ui/controls.h"
#include "host/ui/frame.h"

namespace host::ui {

Dialog::Dialog(int templateId, Window* parent) : templateId_(templateId), owner_(parent) {}

Dialog::~Dialog() {
  // Being deleted now: nothing is left to delete later.
  setAutoDelete(false);
  if (exists()) destroy();
}

int Dialog::doModal() {
  // A dialog already on screen is not run twice. The caller cannot tell this -1 from a failed
  // creation, or from an endDialog(-1).
  if (exists()) return -1;
  if (!backend().createDialog(*this, templateId_, owner_)) {
    if (callLogOn()) logCall("dialog.failed " + std::to_string(templateId_));
    return -1;
  }
  modal_ = true;
  // Cleared on each run, since the last endDialog left it true; otherwise a second doModal on the
  // same object could not be ended.
  ending_ = false;
  if (callLogOn()) logCall("dialog.modal " + std::to_string(templateId_));
  if (onInitDialog()) {
    // A false from onInitDialog skips this, so a focus set in the override is kept.
    if (Window* first = nextTabItem(nullptr, false)) first->setFocus();
  }
  int code = backend().runModal(*this);
  if (callLogOn()) logCall("dialog.end " + std::to_string(templateId_) + " " + std::to_string(code));
  modal_ = false;
  destroy();
  return code;
}

bool Dialog::create() {
  if (exists()) return false;
  if (!backend().createDialog(*this, templateId_, owner_)) {
    if (callLogOn()) logCall("dialog.failed " + std::to_string(templateId_));
    return false;
  }
  modal_ = false;
  if (callLogOn()) logCall("dialog.modeless " + std::to_string(templateId_));
  onInitDialog();
  show(kSwShow);
  return true;
}

void Dialog::endDialog(int code) {
  if (!exists()) return;
  if (modal_) {
    // The first code wins: after endDialog(1), a later endDialog(2) in the same run is ignored.
    if (ending_) return;
    ending_ = true;
    backend().endModal(*this, code);
  } else {
    // A modeless dialog is only hidden here and its window still exists; onOK and onCancel destroy
    // it instead.
    show(kSwHide);
  }
}

bool Dialog::onInitDialog() { return true; }

void Dialog::onOK() {
  if (modal_) endDialog(kIdOk);
  else destroy();
}

void Dialog::onCancel() {
  if (modal_) endDialog(kIdCancel);
  else destroy();
}

bool Dialog::onCommand(int id, int code) {
  // Handlers of the base class come first, so one that takes id 1 or 2 keeps onOK or onCancel from
  // running.
  if (Window::onCommand(id, code)) return true;
  if (code != kBnClicked) return false;
  if (id == kIdOk) {
    onOK();
    return true;
  }
  if (id == kIdCancel) {
    onCancel();
    return true;
  }
  return false;
}

bool Dialog::onClose() {
  onCancel();
  return false;
}

bool Dialog::defaultKey(const KeyPress& key) {
  if (key.ctrl || key.alt) return false;
  if (key.key == Key::kEscape) {
    onCancel();
    return true;
  }
  if (key.key == Key::kEnter) {
    // A focused push button presses itself, a multi-line edit takes the
    // key; else the template's default button (OK without one) is pressed.
    auto* focused = dynamic_cast<Control*>(backend().focus());
    if (focused != nullptr && focused->kind() == ControlKind::kEdit &&
        (focused->styleFlags() & kCtlMultiLine) != 0)
      return false;
    int id = kIdOk;
    if (focused != nullptr && focused->kind() == ControlKind::kButton && focused->parent() == this) {
      id = focused->id();
    } else {
      // Example: with the focus in a single-line edit and a kCtlDefault button of id 7, Enter
      // sends command 7. The first such button among the direct children wins.
      for (Window* w : children()) {
        auto* c = dynamic_cast<Control*>(w);
        if (c != nullptr && c->kind() == ControlKind::kButton && (c->styleFlags() & kCtlDefault) != 0) {
          id = c->id();
          break;
        }
      }
    }
    // A disabled target uses up the key without running its command, so Enter cannot get past a
    // greyed button.
    if (Window* target = item(id); target != nullptr && !target->isEnabled()) return true;
    handleCommand(id, kBnClicked);
    return true;
  }
  return false;
}

bool DialogBar::create(FrameWindow& frame, int templateId, BarSide side, int id) {
  templateId_ = templateId;
  // Set before the backend call so that commands arriving during creation can already reach the
  // frame.
  frame_ = &frame;
  if (!backend().createDialogBar(*this, frame, templateId, side, id)) return false;
  if (callLogOn()) logCall("dialogbar " + std::to_string(templateId));
  return true;
}

bool DialogBar::routeCommand(int id, int code) {
  // The bar's own handler goes first; what it leaves goes down the frame's whole route.
  if (onCommand(id, code)) return true;
  return frame_ != nullptr && frame_->routeCommand(id, code);
}

bool DialogBar::routeHandles(int id) {
  return hasCommandHandler(id) || (frame_ != nullptr && frame_->routeHandles(id));
}

bool DialogBar::routeUpdate(CommandState& state) {
  if (Window::routeUpdate(state)) return true;
  return frame_ != nullptr && frame_->routeUpdate(state);
}

}  // namespace host::ui

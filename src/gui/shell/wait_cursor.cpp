/*
 * Keeps one on/off state for the process and passes its changes to the application as begin (1),
 * end (-1) or show again (0).
 */
#include "gui/shell/wait_cursor.h"

#include <new>

#include "gui/shell/gui_pointers.h"
#include "host/ui/application.h"

void DCursor::setWaitCursor(int state) {
  host::ui::Application* a = host::ui::app();
  if (state == state_) {
    if (a != nullptr) a->doWaitCursor(0);
    return;
  }
  state_ = state;
  if (a != nullptr) a->doWaitCursor(state != 0 ? 1 : -1);
}

DCursor* getWaitCursor() {
  GuiPointers& p = guiPointers();
  // Can stay null when memory runs out, so callers check the result.
  if (p.waitCursor == nullptr) p.waitCursor = new (std::nothrow) DCursor;
  return p.waitCursor;
}

DWaitCursor::DWaitCursor() {
  DCursor* c = getWaitCursor();
  // Guards nest: an inner one saves 1 and puts 1 back, and only the outer one returns to 0.
  saved_ = c != nullptr ? c->getWaitCursorState() : 0;
  if (c != nullptr) c->setWaitCursor(1);
}

DWaitCursor::~DWaitCursor() {
  if (DCursor* c = getWaitCursor()) c->setWaitCursor(saved_);
}

void DWaitCursor::set(int state) {
  if (DCursor* c = getWaitCursor()) c->setWaitCursor(state);
}

void DWaitCursor::restore() {
  if (DCursor* c = getWaitCursor()) c->setWaitCursor(c->getWaitCursorState());
}

#include "gui/shell/gui_pump.h"

#include "gui/shell/wait_cursor.h"
#include "gui/shell/gui_pointers.h"
#include "host/ui/application.h"
#include "platform/gui_hooks.h"

namespace {

// A bound on one pump, so that a stream of events cannot hold the caller.
constexpr int kMostEventsPerPump = 10000;

}  // namespace

void guiPumpWaiting() {
  host::ui::Application* a = host::ui::app();
  if (a == nullptr) return;
  for (int i = 0; i < kMostEventsPerPump && a->pendingMessages(); ++i) {
    a->pumpMessage();
    DCursor* cursor = guiPointers().waitCursor;
    if (cursor != nullptr && cursor->getWaitCursorState() != 0) cursor->setWaitCursor(1);
  }
}

void guiRegisterPump() { psRegisterGuiPump(guiPumpWaiting); }
void guiUnregisterPump() { psRegisterGuiPump(nullptr); }

#include "gui/shell/gui_pointers.h"

#include "gui/shell/app_state.h"

namespace {

// Deletes what start-up left in the record when the program ends.
struct Record {
  GuiPointers p;
  ~Record() {
    delete p.appState;
    p.appState = nullptr;
  }
};

Record g_record;

}  // namespace

GuiPointers& guiPointers() { return g_record.p; }

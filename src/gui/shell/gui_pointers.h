// The GUI's process-wide pointers: the application object, the application
// state, the wait cursor, the trace controller and one window object the
// GUI never makes (always null). All null until start-up fills them.
#pragma once

class DQelApplication;
class DcgAppState;
class DCursor;
class DcgTraceController;

struct GuiPointers {
  DQelApplication* app = nullptr;
  DcgAppState* appState = nullptr;
  DCursor* waitCursor = nullptr;
  DcgTraceController* traceController = nullptr;
  void* unusedWindow = nullptr;
};

// The record (GUI thread).
GuiPointers& guiPointers();

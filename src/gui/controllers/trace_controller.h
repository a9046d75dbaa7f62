// The trace controller: where the trace goes when it is directed to
// "CONSOLE". The trace facility calls cgTraceCallbackInterface (registered
// with trSetCallback and this controller as its context); the first open
// makes the trace window, each text becomes one entry of its list and is
// kept as lines for cgSaveTraceMessages. The window's button switches the
// trace output off and on (cgStartStopTracing).
//
// One per process, made by the GUI's client initialisation and held among
// the GUI pointers. Any thread may trace: the texts are kept under a lock
// and reach the window on the GUI thread (a posted message); the rest runs
// on the GUI thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "common/string/qschar.h"
#include "gui/controllers/base_controller.h"

class DTraceWindow;
class TextLineList;

class DcgTraceController : public DcgBaseController {
 public:
  explicit DcgTraceController(DcgBaseController* parent = nullptr);
  // Frees the kept lines; the window stays (the main window's end takes it).
  ~DcgTraceController() override;

  // Takes no informs: 0.
  int cgListenToInforms(uint32_t inform, intptr_t data) override;
  // Type 0 (open): cgMsgInit; 1: cgMsgString with the text; others 0.
  virtual int cgTraceCallbackRoutine(int type, const char* text);
  // The first call makes the trace window and starts the kept text with
  // one empty line: 0 (the output is taken), or 102 when the window
  // cannot be made (a later call tries again). Later calls change nothing.
  virtual int cgMsgInit();
  // Adds the text to the window as one trimmed entry and to the kept
  // lines (a line feed ends the current line; line feeds become blanks).
  virtual int cgMsgString(const qsChar* text);
  // Switches the trace output off when it is on, else on again.
  virtual void cgStartStopTracing();
  // Writes the kept lines to the file, each with a line feed (the file made
  // or emptied): 0, or -1 when it cannot be written. Before the first open
  // nothing is written and the answer is 0.
  virtual int cgSaveTraceMessages(const qsChar* path);

  bool tracingOn() const { return tracingOn_; }
  // The trace window while it exists (GUI thread).
  DTraceWindow* window() const;
  // The kept lines' texts (for the window's drain and for tests).
  int32_t lineCount();
  std::u16string line(int32_t index);
  // The texts waiting for the window (GUI thread): taken in order.
  std::deque<std::u16string> takeWaiting();

 private:
  DcgBaseController* parent_;
  uint64_t window_ = 0;  // the window's handle
  bool windowOpen_ = false;
  std::unique_ptr<TextLineList> kept_;
  bool tracingOn_ = true;
  std::mutex mutex_;
  std::deque<std::u16string> waiting_;
};

// The trace facility's callback: context is the controller.
int cgTraceCallbackInterface(int type, const char* text, void* context);

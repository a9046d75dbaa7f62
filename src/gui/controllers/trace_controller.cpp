/*
 * Takes texts from the trace facility and sends each down two paths: a queue the trace window
 * drains on a posted message, and a list of kept lines for saving. The open call must come first,
 * since texts are dropped until it has made the window and the list. The mutex guards the queue
 * and the list, which tracing threads share with the GUI thread.
 */
#include "gui/controllers/trace_controller.h"

#include "common/trace/trace.h"
#include "common/util/line_file.h"
#include "common/util/rc.h"
#include "gui/shell/trace_window.h"
#include "host/ui/window.h"
#include "host/utf.h"

DcgTraceController::DcgTraceController(DcgBaseController* parent) : parent_(parent) {
  TRACE(TR_ENTER, "DcgTraceController(): Exiting\n");
}

DcgTraceController::~DcgTraceController() {
  TRACE(TR_ENTER, "~DcgTraceController(): Exiting\n");
  // The window can outlive the controller, so its pointer back is cleared first.
  if (DTraceWindow* w = window()) w->setOwner(nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  kept_.reset();
}

int DcgTraceController::cgListenToInforms(uint32_t, intptr_t) { return 0; }

int cgTraceCallbackInterface(int type, const char* text, void* context) {
  auto* c = static_cast<DcgTraceController*>(context);
  return c != nullptr ? c->cgTraceCallbackRoutine(type, text) : 0;
}

int DcgTraceController::cgTraceCallbackRoutine(int type, const char* text) {
  if (type == 0) return cgMsgInit();
  if (type == 1) {
    const std::u16string wide = host::toUtf16(text != nullptr ? text : "");
    return cgMsgString(wide.c_str());
  }
  return 0;
}

int DcgTraceController::cgMsgInit() {
  // No trace lines of its own here: the trace is opening and these would
  // come back through this very callback.
  if (windowOpen_) return 0;
  auto w = std::make_unique<DTraceWindow>(this);
  if (!w->create()) return RC_NO_MEMORY;
  // The window layer's now: it deletes the object with its window.
  DTraceWindow* shown = w.release();
  window_ = shown->handle();
  shown->showHook();
  std::lock_guard<std::mutex> lock(mutex_);
  kept_ = std::make_unique<TextLineList>();
  // The list starts with one line because cgMsgString extends the last line.
  kept_->append(u"");
  windowOpen_ = true;
  return 0;
}

int DcgTraceController::cgMsgString(const qsChar* text) {
  const std::u16string t = text != nullptr ? text : u"";
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (windowOpen_) {
      waiting_.push_back(t);
      // Only the text that ends an empty queue posts a message. The drain takes the whole queue,
      // so three texts arriving before it need one message.
      post = waiting_.size() == 1;
    }
    if (kept_ != nullptr) {
      const int32_t last = kept_->count() - 1;
      // A text continues the last line: "ab" followed by "c\nd" gives "abc d" and then a new empty
      // line.
      std::u16string joined = kept_->get(last) != nullptr ? kept_->get(last) : u"";
      joined += t;
      for (char16_t& c : joined)
        if (c == u'\n') c = u' ';
      kept_->replace(last, joined.c_str());
      if (t.find(u'\n') != std::u16string::npos) kept_->append(u"");
    }
  }
  // Posted after the lock is released, so the window layer is not called with it held.
  if (post) host::ui::postMessage(window_, kTraceWindowDrain, 0, 0);
  return 0;
}

// The handle is kept rather than a pointer because the window layer deletes the object.
DTraceWindow* DcgTraceController::window() const {
  return window_ != 0 ? dynamic_cast<DTraceWindow*>(host::ui::windowFromHandle(window_)) : nullptr;
}

std::deque<std::u16string> DcgTraceController::takeWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::deque<std::u16string> out;
  // Emptying the queue is also what lets the next text post again.
  out.swap(waiting_);
  return out;
}

void DcgTraceController::cgStartStopTracing() {
  if (tracingOn_) {
    tracingOn_ = false;
    trDisableOutput();
  } else {
    tracingOn_ = true;
    trEnableOutput();
  }
}

int DcgTraceController::cgSaveTraceMessages(const qsChar* path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!windowOpen_ || kept_ == nullptr) return 0;
  // The lock is held while the file is written, so threads that trace wait until it is done.
  return kept_->write(path) == 0 ? 0 : -1;
}

int32_t DcgTraceController::lineCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_ != nullptr ? kept_->count() : 0;
}

std::u16string DcgTraceController::line(int32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  const qsChar* t = kept_ != nullptr ? kept_->get(index) : nullptr;
  // The copy is made under the lock, before another thread can replace the line.
  return t != nullptr ? t : u"";
}

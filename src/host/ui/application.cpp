/*
 * Runs the GUI program's life cycle between the window system's backend and the application's
 * overridable hooks. run() installs the signal pipe and enters the backend, which calls back
 * through the handle functions for start, idle time, signals and exit. Queued messages are taken
 * in batches and sent to windows looked up by handle. Windows to be deleted wait in a garbage list
 * that is emptied after events, so none is deleted while its own handler is still running.
 */
#include "host/ui/application.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/ui/backend.h"
#include "host/ui/bundle.h"
#include "host/ui/call_log.h"
#include "host/ui/doc_view.h"
#include "host/ui/frame.h"
#include "host/ui/message_queue.h"
#include "host/ui/url_open.h"
#include "host/utf.h"

namespace host::ui {
namespace {

Application* g_app = nullptr;

// The termination signals write a byte to this pipe; the backend watches
// its read end and the GUI thread handles them (nothing else runs in the
// handler).
int g_signalPipe[2] = {-1, -1};
struct sigaction g_oldTerm {};
struct sigaction g_oldHup {};

void onTerminationSignal(int) {
  // The handler can interrupt code that is about to read errno, and write may change it.
  int saved = errno;
  const char byte = 1;
  if (g_signalPipe[1] >= 0) {
    // The pipe does not block: when it is full the byte is dropped, which loses nothing because
    // the waiting bytes already wake the reader.
    ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    (void)n;
  }
  errno = saved;
}

// The handler of SIGTERM and SIGHUP; the actions they had before are kept
// only the first time (those that removeSignals puts back).
void takeSignals(bool keepOld) {
  struct sigaction sa {};
  sa.sa_handler = onTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, keepOld ? &g_oldTerm : nullptr);
  sigaction(SIGHUP, &sa, keepOld ? &g_oldHup : nullptr);
}

void installSignals() {
  if (g_signalPipe[0] >= 0) return;
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Both ends at -1 mark the pipe as absent; run() then goes on without watching for signals.
    g_signalPipe[0] = g_signalPipe[1] = -1;
    return;
  }
  takeSignals(true);
}

void removeSignals() {
  if (g_signalPipe[0] < 0) return;
  // The old actions go back before the pipe closes, so the handler cannot write to a closed or
  // reused descriptor.
  sigaction(SIGTERM, &g_oldTerm, nullptr);
  sigaction(SIGHUP, &g_oldHup, nullptr);
  ::close(g_signalPipe[0]);
  ::close(g_signalPipe[1]);
  g_signalPipe[0] = g_signalPipe[1] = -1;
}

int harmlessAnswer(BoxKind kind) {
  switch (kind) {
    case BoxKind::kYesNo: return kIdNo;
    case BoxKind::kRetryCancel: return kIdCancel;
    default: return kIdOk;
  }
}

char hexDigit(unsigned v) { return static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10); }

}  // namespace

Application* app() { return g_app; }

Size screenSize() { return hasBackend() ? backend().screenSize() : Size{}; }

void reclaimTerminationSignals() {
  // Passes false so that a library's handler does not overwrite the saved actions that
  // removeSignals restores.
  if (g_signalPipe[0] >= 0) takeSignals(false);
}

// Leaves the saved actions alone, so removeSignals at the end of run() would undo a call made
// before it.
void ignoreTerminationSignals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

Application::Application() { g_app = this; }

Application::~Application() {
  collectGarbage();
  templates_.clear();
  // Destroying the templates may hand more windows to deleteLater, hence the second pass.
  collectGarbage();
  if (g_app == this) g_app = nullptr;
}

int Application::run(int argc, char** argv) {
  argc_ = argc;
  argv_ = argv;
  detail::setGuiThread();
  installSignals();
  if (g_signalPipe[0] >= 0) backend().watchSignalPipe(g_signalPipe[0]);
  running_ = true;
  int code = backend().run(*this, argc, argv);
  running_ = false;
  detail::abandonAll();
  collectGarbage();
  removeSignals();
  return code;
}

void Application::quit() {
  if (callLogOn()) logCall("app.quit");
  backend().quit();
}

bool Application::initInstance() { return false; }
int Application::exitInstance() { return 0; }

bool Application::onIdle() {
  if (auto* frame = dynamic_cast<FrameWindow*>(mainWindow_); frame != nullptr && frame->exists())
    frame->updateToolBar();
  return false;
}

void Application::onEndSession() { quit(); }

bool Application::pendingMessages() { return !detail::queueEmpty() || backend().pending(); }

// Queued messages go first and are handled as a whole batch; only with an empty queue is one
// backend event dispatched.
void Application::pumpMessage() {
  if (!detail::queueEmpty()) {
    dispatchQueued();
    return;
  }
  backend().dispatchOne();
  collectGarbage();
}

void Application::doWaitCursor(int code) {
  if (code > 0) {
    ++waitCount_;
    backend().setBusyCursor(true);
  } else if (code < 0) {
    // Calls of 1, 1, -1 leave the count at 1 and the cursor on; another -1 turns it off. A surplus
    // -1 stays at 0.
    if (waitCount_ > 0) --waitCount_;
    if (waitCount_ == 0) backend().setBusyCursor(false);
  } else if (waitCount_ > 0) {
    backend().setBusyCursor(true);
  }
  if (callLogOn()) logCall("cursor.wait " + std::to_string(waitCount_));
}

int Application::winHelp(uint32_t topic, int command, std::u16string_view file) {
  std::u16string name(file.empty() ? std::u16string_view(helpFile_) : file);
  std::string page = resources_ ? resources_->helpPath(name) : std::string();
  if (callLogOn()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "help %d %08x ", command, topic);
    logCall(buf + host::toUtf8(name));
  }
  if (page.empty() || command == kHelpQuit) return -1;
  std::string url = "file://" + page;
  if (command == kHelpContext) {
    url += "#t";
    // Writes the topic as eight hex digits, highest first: 0x1A2B gives "#t00001a2b".
    for (int shift = 28; shift >= 0; shift -= 4) url += hexDigit((topic >> shift) & 0xF);
  }
  return openUrl(host::toUtf16(url));
}

DocTemplate* Application::addDocTemplate(std::unique_ptr<DocTemplate> t) {
  templates_.push_back(std::move(t));
  // The pointer stays valid while the vector grows, until deleteDocTemplates or the destructor.
  return templates_.back().get();
}

void Application::deleteDocTemplates() { templates_.clear(); }

std::unique_ptr<Bundle> Application::setResources(std::unique_ptr<Bundle> bundle) {
  // The swap hands the previous bundle to the caller, who can keep it alive or set it again later.
  std::swap(resources_, bundle);
  return bundle;
}

int Application::messageBox(std::u16string_view text, std::u16string_view caption,
                            BoxKind kind) {
  int answer;
  if (hasBackend() && backend().ready()) {
    answer = backend().messageBox(text, caption, kind);
  } else {
    std::fprintf(stderr, "%s: %s\n", host::toUtf8(caption).c_str(), host::toUtf8(text).c_str());
    answer = harmlessAnswer(kind);
  }
  if (callLogOn()) {
    logCall("box " + std::to_string(static_cast<int>(kind)) + " " + std::to_string(answer) + " " +
            host::toUtf8(text));
  }
  return answer;
}

void Application::addCommand(int id, std::function<void()> handler) {
  commands_[id] = std::move(handler);
}

void Application::addUpdate(int id, std::function<void(CommandState&)> handler) {
  updates_[id] = std::move(handler);
}

bool Application::routeCommand(int id) {
  auto it = commands_.find(id);
  if (it == commands_.end()) return false;
  // Runs a copy, so a handler may replace its own entry through addCommand without destroying the
  // function being executed.
  std::function<void()> handler = it->second;
  handler();
  return true;
}

bool Application::routeUpdate(CommandState& state) {
  auto it = updates_.find(state.id);
  if (it == updates_.end()) return false;
  it->second(state);
  return true;
}

bool Application::handleStart() {
  if (callLogOn()) logCall("app.init");
  return initInstance();
}

int Application::handleExit() {
  int code = exitInstance();
  if (callLogOn()) logCall("app.exit " + std::to_string(code));
  return code;
}

bool Application::handleIdle() {
  bool more = onIdle();
  collectGarbage();
  return more;
}

void Application::dispatchQueued() {
  std::deque<detail::QueuedMessage> batch = detail::takeQueued();
  for (detail::QueuedMessage& m : batch) {
    // Looked up for each message in turn, because an earlier one in the batch may have destroyed
    // the window. finishSend is called either way, with false when no window was found.
    Window* w = detail::lookUpWindow(m.handle);
    if (w == nullptr) {
      detail::finishSend(m.send, false, 0);
      continue;
    }
    intptr_t result = w->handleMessage(m.msg, m.wParam, m.lParam);
    detail::finishSend(m.send, true, result);
  }
  collectGarbage();
}

// Empties the pipe first, so several signals that arrived together cause a single onEndSession.
void Application::handleSignals() {
  bool any = false;
  char buf[64];
  while (g_signalPipe[0] >= 0 && ::read(g_signalPipe[0], buf, sizeof buf) > 0) any = true;
  if (!any) return;
  if (callLogOn()) logCall("app.endsession");
  onEndSession();
}

// Duplicates are not filtered, so a window must be queued only once.
void Application::deleteLater(Window* w) {
  if (w != nullptr) garbage_.push_back(w);
}

void Application::collectGarbage() {
  while (!garbage_.empty()) {
    std::vector<Window*> batch;
    // A window's destructor may call deleteLater; swapping keeps that from changing the list being
    // walked, and the outer loop picks up the additions.
    batch.swap(garbage_);
    for (Window* w : batch) delete w;
  }
}

}  // namespace host::ui

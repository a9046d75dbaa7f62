/*
 * Implements the frame windows: the main frame, its child frames, their titles, bars and command
 * routing. Commands, handler queries and state updates go from the innermost target outwards: the
 * active view, its child frame, the main frame, then the application, stopping at the first that
 * answers. Toolbar and menu states come from the same route through commandEnabled. Titles depend
 * on the active document, so activating a child or renaming a document has to rebuild them.
 */
#include "host/ui/frame.h"

#include <cstdio>

#include "host/ui/application.h"
#include "host/ui/call_log.h"
#include "host/ui/controls.h"
#include "host/ui/doc_view.h"
#include "host/utf.h"

namespace host::ui {

FrameWindow::FrameWindow() { setAutoDelete(true); }
FrameWindow::~FrameWindow() = default;

void FrameWindow::setTitle(std::u16string_view title) {
  title_ = title;
  updateTitle();
}

// With kFwsAddToTitle, the title "Main" and a document "Q1" give "Main - Q1"; an empty frame title
// gives just "Q1", without the dash. Without the flag, or with an untitled document, the frame's
// own title stands alone.
std::u16string FrameWindow::shownTitle() {
  std::u16string shown = title_;
  if ((style_ & kFwsAddToTitle) != 0) {
    Document* doc = activeDocument();
    if (doc != nullptr && !doc->title().empty()) {
      shown += shown.empty() ? u"" : u" - ";
      shown += doc->title();
    }
  }
  return shown;
}

void FrameWindow::updateTitle() {
  // A title set before creation is kept in title_ but reaches no window here; updateTitle must be
  // called again once the window exists.
  if (!exists()) return;
  std::u16string shown = shownTitle();
  if (callLogOn()) logCall("title " + std::to_string(id()) + " " + host::toUtf8(shown));
  Window::setText(shown);
}

void FrameWindow::drawMenuBar() {
  if (exists()) backend().drawMenuBar(*this);
}

ToolBar* FrameWindow::createToolBar(int resourceId, const std::vector<int>& commands) {
  if (!exists()) return nullptr;
  auto bar = std::make_unique<ToolBar>();
  bar->setCommands(commands);
  // If the backend refuses, the unique_ptr frees the new bar and toolBar_ keeps its earlier value.
  if (!backend().createToolBar(*bar, *this, resourceId, commands)) return nullptr;
  // adopt takes over the ownership; toolBar_ is only a plain pointer to the bar.
  toolBar_ = static_cast<ToolBar*>(adopt(std::move(bar)));
  if (callLogOn()) {
    int buttons = 0;
    // Zeros are separators and are not counted: {101, 0, 102} logs 2 buttons.
    for (int c : commands) buttons += c != 0;
    logCall("toolbar " + std::to_string(resourceId) + " " + std::to_string(buttons));
  }
  return toolBar_;
}

StatusBar* FrameWindow::createStatusBar(const std::vector<int>& indicators) {
  if (!exists()) return nullptr;
  auto bar = std::make_unique<StatusBar>();
  // Only the number of indicators is used here, one pane for each; their values are not read.
  int panes = static_cast<int>(indicators.size());
  if (!backend().createStatusBar(*bar, *this, panes)) return nullptr;
  // Needed before any text can be set, as setPaneText refuses panes outside this count.
  bar->setPaneCount(panes);
  statusBar_ = static_cast<StatusBar*>(adopt(std::move(bar)));
  if (callLogOn()) logCall("statusbar " + std::to_string(panes));
  return statusBar_;
}

void FrameWindow::setMessageText(std::u16string_view text) {
  if (statusBar_ != nullptr) statusBar_->setPaneText(0, text);
}

// A plain frame has no view, so activeDocument is null and routing starts at the frame itself,
// unless a derived class overrides this.
View* FrameWindow::activeView() { return nullptr; }
Document* FrameWindow::activeDocument() {
  View* v = activeView();
  return v != nullptr ? v->document() : nullptr;
}

void FrameWindow::updateToolBar() {
  if (toolBar_ == nullptr || !toolBar_->exists()) return;
  for (int i = 0; i < toolBar_->buttonCount(); ++i) {
    int cmd = toolBar_->commandAt(i);
    if (cmd == 0) continue;
    bool on = commandEnabled(cmd);
    // Asks for the present state first, so the backend is told only about buttons whose state
    // changes.
    if (backend().toolEnabled(*toolBar_, cmd) != on) backend().enableTool(*toolBar_, cmd, on);
  }
}

void FrameWindow::updateMenu(const std::vector<int>& path) {
  // path leads through the menu bar to one popup; only the items directly in it are updated.
  Menu popup(this, path);
  int n = popup.itemCount();
  for (int pos = 0; pos < n; ++pos) {
    int cmd = popup.commandAt(pos);
    // Entries without a positive command id, such as those answering 0 or -1, are left as they
    // are.
    if (cmd <= 0) continue;
    int checked = -1;
    bool on = commandEnabled(cmd, &checked);
    popup.enablePosition(pos, on);
    // checked stays -1 when nobody on the route sets it, and the mark is then left alone; 0
    // removes the mark and 1 sets it.
    if (checked >= 0) popup.checkCommand(cmd, checked == 1);
  }
}

// The order here must match routeHandles and routeUpdate. If they differed, an item could be
// enabled on behalf of one target and its command run by another.
bool FrameWindow::routeCommand(int id, int code) {
  if (View* v = activeView(); v != nullptr && v->routeCommand(id, code)) return true;
  if (onCommand(id, code)) return true;
  return app() != nullptr && app()->routeCommand(id);
}

bool FrameWindow::routeHandles(int id) {
  if (View* v = activeView(); v != nullptr && v->routeHandles(id)) return true;
  return hasCommandHandler(id) || (app() != nullptr && app()->handles(id));
}

bool FrameWindow::routeUpdate(CommandState& state) {
  if (View* v = activeView(); v != nullptr && v->routeUpdate(state)) return true;
  if (Window::routeUpdate(state)) return true;
  return app() != nullptr && app()->routeUpdate(state);
}

void FrameWindow::preCreateWindow(CreateParams&) {}
int FrameWindow::onCreate() { return 0; }

bool MdiFrame::loadFrame(int resourceId, uint32_t style) {
  CreateParams params;
  params.style = style;
  // The hook may change the style, so it runs before the style is recorded and before the backend
  // makes the window. The log line below shows the changed value as well.
  preCreateWindow(params);
  setCreateInfo(params.style, resourceId);
  if (!backend().createMainFrame(*this, params, resourceId)) {
    if (callLogOn()) logCall("frame.failed " + std::to_string(resourceId));
    return false;
  }
  if (callLogOn()) {
    Rect r = rect();
    // With 32-bit numbers the longest line is 87 characters plus the terminator, which fits;
    // snprintf would cut a longer one.
    char buf[96];
    std::snprintf(buf, sizeof buf, "frame.create %d %d,%d %dx%d style %08x", resourceId, r.x, r.y,
                  r.width, r.height, params.style);
    logCall(buf);
  }
  return true;
}

MdiChildFrame* MdiFrame::mdiActive() { return exists() ? backend().activeChild(*this) : nullptr; }

void MdiFrame::mdiActivate(MdiChildFrame& child) {
  if (child.exists()) backend().activateChild(child);
}

std::vector<MdiChildFrame*> MdiFrame::mdiChildren() const {
  std::vector<MdiChildFrame*> out;
  for (Window* w : children()) {
    // The main frame's children can be windows of other kinds; the cast leaves those out.
    if (auto* c = dynamic_cast<MdiChildFrame*>(w)) out.push_back(c);
  }
  return out;
}

View* MdiFrame::activeView() {
  MdiChildFrame* child = mdiActive();
  return child != nullptr ? child->activeView() : nullptr;
}

Document* MdiFrame::activeDocument() {
  MdiChildFrame* child = mdiActive();
  return child != nullptr ? child->activeDocument() : nullptr;
}

bool MdiFrame::routeCommand(int id, int code) {
  // The base version would go straight to the active view. Asking the child frame instead lets it
  // try its view and then its own handlers, before the main frame and the application get their
  // turn.
  if (MdiChildFrame* child = mdiActive(); child != nullptr && child->routeCommand(id, code))
    return true;
  if (onCommand(id, code)) return true;
  return app() != nullptr && app()->routeCommand(id);
}

bool MdiFrame::routeHandles(int id) {
  if (MdiChildFrame* child = mdiActive(); child != nullptr && child->routeHandles(id)) return true;
  return hasCommandHandler(id) || (app() != nullptr && app()->handles(id));
}

bool MdiFrame::routeUpdate(CommandState& state) {
  if (MdiChildFrame* child = mdiActive(); child != nullptr && child->routeUpdate(state))
    return true;
  if (Window::routeUpdate(state)) return true;
  return app() != nullptr && app()->routeUpdate(state);
}

MdiChildFrame::MdiChildFrame() = default;
MdiChildFrame::~MdiChildFrame() = default;

bool MdiChildFrame::create(MdiFrame& main, int resourceId, uint32_t style) {
  CreateParams params;
  params.style = style;
  preCreateWindow(params);
  setCreateInfo(params.style, resourceId);
  // Set before the backend call, so mdiFrame-style lookups through main_ work during creation; it
  // stays set if creation fails.
  main_ = &main;
  if (!backend().createChildFrame(*this, main, params, resourceId)) return false;
  if (callLogOn()) logCall("child.create " + std::to_string(resourceId));
  return true;
}

void MdiChildFrame::activateFrame(int showCommand) {
  if (!exists()) return;
  if (showCommand >= 0) show(showCommand);
  else if (!isVisible()) show(kSwShow);
  // Must come before the title updates: the main frame finds its document through the active
  // child, so updating first could show the previous child's document.
  backend().activateChild(*this);
  updateTitle();
  if (main_ != nullptr) main_->updateTitle();
}

void MdiChildFrame::setMaximizedPlacement(const Rect& normal) {
  if (exists()) backend().setMaximizedPlacement(*this, normal);
}

// Makes the view's window inside this frame but does not set view_; the caller does that with
// setActiveView, and until then no command reaches the view.
bool MdiChildFrame::createClient(View& view, Document* doc) { return view.create(*this, doc); }

Document* MdiChildFrame::activeDocument() {
  return view_ != nullptr ? view_->document() : nullptr;
}

bool MdiChildFrame::routeCommand(int id, int code) {
  if (view_ != nullptr && view_->routeCommand(id, code)) return true;
  // Stops here without asking the application: the main frame's route does that after its own
  // handlers, so the application stays last.
  return onCommand(id, code);
}

bool MdiChildFrame::routeHandles(int id) {
  return (view_ != nullptr && view_->routeHandles(id)) || hasCommandHandler(id);
}

bool MdiChildFrame::routeUpdate(CommandState& state) {
  if (view_ != nullptr && view_->routeUpdate(state)) return true;
  return Window::routeUpdate(state);
}

}  // namespace host::ui

/*
 * Implements the window object as a thin front over the backend: a nonzero handle means the window
 * exists, and without one the calls do nothing or answer an empty default. attachPeer registers
 * the handle and links the window to its parent; detachPeer takes the handle back, and destroy
 * runs the whole teardown of a subtree. Commands go through the registered entries, and keys climb
 * the parent chain. Messages run directly on the GUI thread and are queued from other threads.
 */
#include "host/ui/window.h"

#include <algorithm>

#include "host/ui/application.h"
#include "host/ui/backend.h"
#include "host/ui/call_log.h"
#include "host/ui/controls.h"
#include "host/ui/frame.h"
#include "host/ui/list_ctrl.h"
#include "host/ui/message_queue.h"
#include "host/ui/tree_ctrl.h"

namespace host::ui {

Window::Window() = default;

// By now the derived parts are gone, so destroy() reaches only the base onDestroy for this object.
// A derived class that needs its own onDestroy to run must be destroyed with destroy() before it
// is deleted.
Window::~Window() {
  // Nothing of this object may be deleted later: it is going now.
  autoDelete_ = false;
  if (exists()) {
    if (hasBackend()) destroy();
    else detachPeer();
  }
  // Children may outlive this object, and owned_ is released after this body; with parent_
  // cleared, their destructors don't call back into this window.
  for (Window* c : children_) c->parent_ = nullptr;
  if (parent_ != nullptr) parent_->removeChild(this);
}

Window* Window::topLevel() {
  Window* w = this;
  while (w->parent_ != nullptr) w = w->parent_;
  return w;
}

// All direct children are compared before any is searched deeper. With children A (id 1, holding a
// window of id 7) and B (id 7), item(7) answers B. The window itself is not compared.
Window* Window::item(int id) const {
  for (Window* c : children_) {
    if (c->id_ == id) return c;
  }
  for (Window* c : children_) {
    if (Window* found = c->item(id)) return found;
  }
  return nullptr;
}

// In these three, null means either that no descendant has the id or that it is of another type.
Control* Window::control(int id) const { return dynamic_cast<Control*>(item(id)); }
TreeCtrl* Window::tree(int id) const { return dynamic_cast<TreeCtrl*>(item(id)); }
ListCtrl* Window::list(int id) const { return dynamic_cast<ListCtrl*>(item(id)); }

void Window::setText(std::u16string_view text) {
  if (exists()) backend().setText(*this, text);
}

std::u16string Window::text() const { return exists() ? backend().text(*this) : u""; }

void Window::enable(bool on) {
  if (exists()) backend().enable(*this, on);
}

bool Window::isEnabled() const { return exists() && backend().isEnabled(*this); }

void Window::show(int showCommand) {
  if (exists()) backend().show(*this, showCommand);
}

bool Window::isVisible() const {
  return exists() && backend().showState(*this) != ShowState::kHidden;
}

ShowState Window::showState() const {
  return exists() ? backend().showState(*this) : ShowState::kHidden;
}

void Window::setFont(const Font& font) {
  if (exists()) backend().setFont(*this, font);
}

Font Window::font() const { return exists() ? backend().font(*this) : Font{}; }

bool Window::setBackground(int bitmapId, bool band) {
  return exists() && backend().setBackground(*this, bitmapId, band);
}

int Window::background(bool* band) const {
  if (band != nullptr) *band = false;
  return exists() ? backend().background(*this, band) : 0;
}

void Window::setColors(uint32_t text, uint32_t background) {
  if (exists()) backend().setColors(*this, text, background);
}

Rect Window::rect() const { return exists() ? backend().rect(*this) : Rect{}; }
Rect Window::clientRect() const { return exists() ? backend().clientRect(*this) : Rect{}; }

void Window::setPos(int x, int y, int width, int height, uint32_t flags) {
  if (exists()) backend().setPos(*this, x, y, width, height, flags);
}

void Window::bringToTop() {
  if (exists()) backend().bringToTop(*this);
}

void Window::setFocus() {
  if (exists()) backend().setFocus(*this);
}

bool Window::hasFocus() const { return exists() && backend().focus() == this; }

void Window::invalidate() {
  if (exists()) backend().invalidate(*this);
}

// Tears down the subtree in fixed steps: collect it, mark it, run the onDestroy handlers while the
// windows still exist, let the backend destroy them, then detach the peers and undo the links. The
// guard makes a repeated call, such as one from an onDestroy handler, do nothing.
void Window::destroy() {
  if (!exists() || destroying_) return;
  // Pre-order: a window hears of its end before its children.
  std::vector<Window*> order;
  std::vector<Window*> stack{this};
  while (!stack.empty()) {
    Window* w = stack.back();
    stack.pop_back();
    order.push_back(w);
    // Pushed in reverse so the first child is popped first: with children A and B the order is
    // this, A, A's descendants, B.
    for (auto it = w->children_.rbegin(); it != w->children_.rend(); ++it) stack.push_back(*it);
  }
  // The whole subtree is marked before the first handler runs, so a handler that calls destroy()
  // on a window below doesn't start a second teardown inside this one.
  for (Window* w : order) w->destroying_ = true;
  for (Window* w : order) w->onDestroy();
  if (callLogOn()) logCall("destroy " + std::to_string(id_));
  backend().destroy(*this);
  // Children are detached before their parents. From here on exists() is false for the whole
  // subtree.
  for (auto it = order.rbegin(); it != order.rend(); ++it) (*it)->detachPeer();
  Window* oldParent = parent_;
  // The windows below go with this one: the controls a template made and
  // the windows that delete themselves once the event that destroyed them
  // is over; the others stay their owners' objects, without a parent.
  Application* a = app();
  for (Window* w : order) {
    w->destroying_ = false;
    if (a != nullptr && static_cast<Window*>(a->mainWindow()) == w) a->setMainWindow(nullptr);
    for (Window* c : w->children_) c->parent_ = nullptr;
    w->children_.clear();
    for (auto& o : w->owned_) {
      if (a != nullptr) a->deleteLater(o.release());
    }
    w->owned_.clear();
    // This window is left out because the code below still uses it; its own deletion is requested
    // last.
    if (w != this && w->autoDelete_ && a != nullptr) a->deleteLater(w);
  }
  if (oldParent != nullptr) oldParent->removeChild(this);
  parent_ = nullptr;
  if (autoDelete_ && a != nullptr) a->deleteLater(this);
}

Window* Window::nextTabItem(Window* from, bool previous) const {
  if (!exists()) return nullptr;
  std::vector<Window*> order = backend().tabOrder(*this);
  std::vector<Window*> usable;
  for (Window* w : order) {
    if (w->isEnabled() && w->isVisible()) usable.push_back(w);
  }
  if (usable.empty()) return nullptr;
  auto at = std::find(usable.begin(), usable.end(), from);
  // A null from, or one that is disabled or hidden, has no position in the list, so the walk
  // starts at an end.
  if (at == usable.end()) return previous ? usable.back() : usable.front();
  size_t i = static_cast<size_t>(at - usable.begin());
  size_t n = usable.size();
  // Wraps at both ends. Adding n keeps the unsigned value from going below zero: with n = 3 and i
  // = 0, previous gives (0 + 3 - 1) % 3 = 2, the last one.
  return usable[previous ? (i + n - 1) % n : (i + 1) % n];
}

bool Window::postMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  return host::ui::postMessage(handle_, msg, wParam, lParam);
}

// A 0 may be the handler's own answer or mean that nothing was delivered; the free sendMessage
// tells the two apart by its return value.
intptr_t Window::sendMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  intptr_t result = 0;
  host::ui::sendMessage(handle_, msg, wParam, lParam, &result);
  return result;
}

void Window::setTimer(int timerId, unsigned ms) {
  if (exists()) backend().setTimer(*this, timerId, ms);
}

void Window::killTimer(int timerId) {
  if (exists()) backend().killTimer(*this, timerId);
}

// Entries are kept in order of registration and the first match wins, so a later handler for the
// same id and any code is not reached through onCommand.
void Window::addCommand(int id, std::function<void()> handler) {
  commands_.push_back({id, id, -1, [h = std::move(handler)](int) { h(); }});
}

void Window::addCommand(int id, int code, std::function<void()> handler) {
  commands_.push_back({id, id, code, [h = std::move(handler)](int) { h(); }});
}

void Window::addCommandRange(int first, int last, std::function<void(int id)> handler) {
  commands_.push_back({first, last, -1, std::move(handler)});
}

// Unlike addCommand, a second registration for the same id replaces the first.
void Window::addUpdate(int id, std::function<void(CommandState&)> handler) {
  updates_[id] = std::move(handler);
}

// Notification codes are ignored here: an id whose handler wants one particular code still counts
// as handled, and so as enabled.
bool Window::hasCommandHandler(int id) const {
  for (const CommandEntry& e : commands_) {
    if (id >= e.first && id <= e.last) return true;
  }
  return false;
}

bool Window::routeCommand(int id, int code) { return onCommand(id, code); }

bool Window::routeHandles(int id) { return hasCommandHandler(id); }

bool Window::routeUpdate(CommandState& state) {
  auto it = updates_.find(state.id);
  if (it == updates_.end()) return false;
  it->second(state);
  return true;
}

// The update handler runs after the default is set and so has the last word: it can grey a handled
// command or enable one that has no handler.
bool Window::commandEnabled(int id, int* checked) {
  CommandState s;
  s.id = id;
  s.enabled = routeHandles(id);
  routeUpdate(s);
  if (checked != nullptr) *checked = s.checked;
  return s.enabled;
}

intptr_t Window::onMessage(uint32_t, uintptr_t, intptr_t) { return 0; }
void Window::onTimer(int) {}

bool Window::onCommand(int id, int code) {
  // Copy the entry: a handler may register further commands.
  for (size_t i = 0; i < commands_.size(); ++i) {
    const CommandEntry& e = commands_[i];
    if (id < e.first || id > e.last || (e.code != -1 && e.code != code)) continue;
    // Adding an entry may move the storage of commands_, which would leave e dangling and destroy
    // the function while it runs.
    std::function<void(int)> handler = e.handler;
    handler(id);
    return true;
  }
  return false;
}

bool Window::preTranslateKey(const KeyPress&) { return false; }
bool Window::onHelp(int) { return false; }
bool Window::onClose() { return true; }
void Window::onNotify(Notification&) {}
bool Window::onItemText(ItemTextRequest&) { return false; }
void Window::onSize(Size) {}
void Window::onMouseDown(Point) {}
void Window::onDestroy() {}
bool Window::defaultKey(const KeyPress&) { return false; }

// May be called again for a window that exists: the handle is kept, and the child lists change
// only when the parent differs, so a window isn't listed twice under one parent.
void Window::attachPeer(void* peer, int id, Window* parent) {
  peer_ = peer;
  id_ = id;
  if (parent != parent_) {
    if (parent_ != nullptr) parent_->removeChild(this);
    parent_ = parent;
    if (parent_ != nullptr) parent_->addChild(this);
  }
  if (handle_ == 0) handle_ = detail::registerWindow(this);
}

// Unregisters the handle first, then gives up the sends still waiting on it so that their threads
// can return. Parent and child links are left alone; destroy() and the destructor undo those.
void Window::detachPeer() {
  if (handle_ != 0) {
    uint64_t h = handle_;
    detail::unregisterWindow(h);
    detail::abandonSends(h);
  }
  handle_ = 0;
  peer_ = nullptr;
}

void Window::handleCommand(int id, int code) { routeCommand(id, code); }

// F1 without modifiers ends at the onHelp chain and never reaches defaultKey, even when nobody
// handles it; Shift+F1 does go on to defaultKey.
bool Window::handleKey(const KeyPress& key) {
  for (Window* w = this; w != nullptr; w = w->parent_) {
    if (w->preTranslateKey(key)) return true;
  }
  if (key.key == Key::kF1 && !key.shift && !key.ctrl && !key.alt) {
    for (Window* w = this; w != nullptr; w = w->parent_) {
      // Each ancestor is asked with the id of the window where the key started, not with its own.
      if (w->onHelp(id_)) return true;
    }
    return false;
  }
  return topLevel()->defaultKey(key);
}

void Window::handleClose() {
  if (callLogOn()) logCall("close " + std::to_string(id_));
  if (onClose()) destroy();
}

// Takes ownership only; the entry in children_ comes from attachPeer. On destroy() the object is
// passed to deleteLater.
Window* Window::adopt(std::unique_ptr<Window> child) {
  Window* raw = child.get();
  owned_.push_back(std::move(child));
  return raw;
}

void Window::addChild(Window* child) { children_.push_back(child); }

// Does nothing when child is not in the list.
void Window::removeChild(Window* child) {
  children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
}

Window* windowFromHandle(uint64_t handle) {
  return detail::isGuiThread() ? detail::lookUpWindow(handle) : nullptr;
}

bool messagesQueued() { return !detail::queueEmpty(); }

bool isGuiThread() { return detail::isGuiThread(); }

bool postMessage(uint64_t handle, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (handle == 0) return false;
  detail::QueuedMessage m;
  m.handle = handle;
  m.msg = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  return detail::enqueue(std::move(m));
}

// Has two paths: the GUI thread calls the handler at once, ahead of messages already queued, since
// waiting for itself would never end. Another thread queues the message and blocks, so it must not
// hold a lock that the GUI thread needs in order to get to it.
bool sendMessage(uint64_t handle, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                 intptr_t* result) {
  *result = 0;
  if (handle == 0) return false;
  if (detail::isGuiThread()) {
    Window* w = detail::lookUpWindow(handle);
    if (w == nullptr) return false;
    *result = w->handleMessage(msg, wParam, lParam);
    return true;
  }
  // Shared between this thread and the queued message, so the state lives until both have let go
  // of it.
  auto state = std::make_shared<detail::SendState>();
  detail::QueuedMessage m;
  m.handle = handle;
  m.msg = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.send = state;
  if (!detail::enqueue(std::move(m))) return false;
  std::unique_lock<std::mutex> lock(state->lock);
  // The finished flag covers an answer that came before the wait began, as well as spurious
  // wakeups.
  state->done.wait(lock, [&] { return state->finished; });
  *result = state->result;
  return state->delivered;
}

}  // namespace host::ui

// Window: the base of every window of the layer, a frame, a view, a dialog,
// a bar or a control. A Window object stands for one window of the window
// system while that window exists (exists()); its handlers are virtual
// functions and command maps, as a window of the GUI's own code expects
// them.
//
// Commands (menu items, toolbar buttons, control notifications) reach
// onCommand, or the handler registered for the id with addCommand; the
// update of a command's state (enabled, checked) reaches the handler
// registered with addUpdate. A frame routes a command through its active
// view and child frame before itself and the application (routeCommand).
// A command that no window of the route handles is greyed.
//
// Messages posted or sent to a window (postMessage, sendMessage) run its
// onMessage on the GUI thread; both may be called from any thread through
// the window's handle, and a send from another thread ends, answering 0
// and false, when the window dies before it was handled.
//
// Everything else runs on the GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/ui/ui_types.h"

namespace host::ui {

class Window;
class Control;
class TreeCtrl;
class ListCtrl;
class Backend;

// The state of a command as its update handler sets it.
struct CommandState {
  int id = 0;
  bool enabled = true;
  int checked = -1;  // -1 leaves the check mark as it is
};

// A tree or list notification (Window::onNotify). handled or veto tell the
// control what the parent did.
struct Notification {
  Notify code = Notify::kClick;
  int controlId = 0;
  Window* control = nullptr;
  uintptr_t item = 0;   // a tree item
  int index = -1;       // a list item
  int column = -1;
  Key key = Key::kNone;
  bool expanding = true;  // kItemExpanding / kItemExpanded: expand (else collapse)
  bool veto = false;      // kItemExpanding: true keeps the item as it is
};

// A text the tree or list control asks its parent for (items inserted with
// the text callback). The parent fills text and answers true.
struct ItemTextRequest {
  int controlId = 0;
  uintptr_t item = 0;  // a tree item
  int index = -1;      // a list item
  int column = 0;
  intptr_t data = 0;   // the item's data
  std::u16string text;
  // A virtual list's item image and state bits (the state image and
  // overlay indexes, ui_types.h), which the parent may give with the text
  // of column 0.
  int image = -1;
  uint32_t state = 0;
};

// Flags of Window::setPos.
enum : uint32_t {
  kPosNoSize = 0x1,
  kPosNoMove = 0x2,
  kPosNoZOrder = 0x4,
  kPosShowWindow = 0x40,
};

class Window {
 public:
  Window();
  // Destroys the window when it still exists.
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // A number standing for the window while it exists, never reused in the
  // process; 0 before it is created and after it is destroyed.
  uint64_t handle() const { return handle_; }
  bool exists() const { return handle_ != 0; }
  int id() const { return id_; }
  Window* parent() const { return parent_; }
  const std::vector<Window*>& children() const { return children_; }
  // The root of the parent chain: a dialog or sheet (whose owner is not
  // its parent), or the main frame above a child frame and its views.
  Window* topLevel();
  // The first descendant with the id (depth first), or null.
  Window* item(int id) const;
  Control* control(int id) const;
  TreeCtrl* tree(int id) const;
  ListCtrl* list(int id) const;

  void setText(std::u16string_view text);
  std::u16string text() const;
  void enable(bool on);
  bool isEnabled() const;
  // A show command (kSwHide, kSwRestore, ...).
  void show(int showCommand);
  bool isVisible() const;
  ShowState showState() const;
  void setFont(const Font& font);
  // The font last set (a default Font when none was).
  Font font() const;
  // A bitmap of the bundle painted behind the window's children: as a band
  // across the top of the client area (its width, the bitmap's height)
  // when band, else stretched over the whole client area; 0 removes it.
  // False (and none painted) when the bundle has no such bitmap.
  bool setBackground(int bitmapId, bool band);
  // The background's bitmap id (0: none) and whether it is a band.
  int background(bool* band = nullptr) const;
  // Text and background colours (0xRRGGBB; kColorTransparent: no
  // background of its own).
  void setColors(uint32_t text, uint32_t background);

  // In the parent's client coordinates; a top-level window's on the screen.
  Rect rect() const;
  // The client area, from (0, 0).
  Rect clientRect() const;
  void setPos(int x, int y, int width, int height, uint32_t flags);
  void bringToTop();
  void setFocus();
  bool hasFocus() const;
  void invalidate();
  // Destroys the window (and its children); onDestroy runs first.
  void destroy();

  // The next (or previous) control of the tab order after from (null: the
  // first), among the enabled and visible controls that take the focus.
  Window* nextTabItem(Window* from, bool previous) const;

  // Queues a message for onMessage; false when the window is gone. Any
  // thread (use the free functions with the handle from other threads).
  bool postMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
  // Runs onMessage and answers its result: at once on the GUI thread,
  // else waiting for the GUI thread. 0 when the window is gone.
  intptr_t sendMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);

  // A timer that calls onTimer(timerId) every ms milliseconds until
  // killed or the window goes; setting it again restarts it.
  void setTimer(int timerId, unsigned ms);
  void killTimer(int timerId);

  // Command maps. A handler registered for an id runs for its commands
  // (whatever their notification code, or the one given); an update
  // handler sets the command's state before menus open and on idle.
  void addCommand(int id, std::function<void()> handler);
  void addCommand(int id, int code, std::function<void()> handler);
  void addCommandRange(int first, int last, std::function<void(int id)> handler);
  void addUpdate(int id, std::function<void(CommandState&)> handler);

  // The command route: true when a window of the route handled the
  // command. A window routes to itself; frames override.
  virtual bool routeCommand(int id, int code);
  // Whether a window of the route (or the application) handles the command.
  virtual bool routeHandles(int id);
  // The update route: the first update handler of the route sets the
  // state; true when one did.
  virtual bool routeUpdate(CommandState& state);
  // The command's state: enabled when a window of the route handles it,
  // then as the route's update handler sets it; its check mark in
  // *checked (-1: none set).
  bool commandEnabled(int id, int* checked = nullptr);

  // A window that deletes itself once destroyed (frames and views do).
  void setAutoDelete(bool on) { autoDelete_ = on; }
  bool autoDelete() const { return autoDelete_; }

  // Handlers.
 protected:
  virtual intptr_t onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  virtual void onTimer(int timerId);
  // A command or control notification; true when handled. The default runs
  // the registered handler.
  virtual bool onCommand(int id, int code);
  // Keys on their way to the focused window, from the focused window up to
  // its top-level window; true swallows the key.
  virtual bool preTranslateKey(const KeyPress& key);
  // F1 with the focused control's id (the window's own id when the window
  // itself has the focus); true when handled, else the parent is asked.
  virtual bool onHelp(int controlId);
  // The close box; true goes on to destroy the window.
  virtual bool onClose();
  virtual void onNotify(Notification& n);
  virtual bool onItemText(ItemTextRequest& request);
  virtual void onSize(Size size);
  // The left mouse button went down in the window, or in a control of it
  // that does not take clicks (a static text, a picture); client
  // coordinates of the window.
  virtual void onMouseDown(Point at);
  // Before the window is destroyed; its children still exist.
  virtual void onDestroy();

 public:
  // The backend's side: these calls come from the window system.
  void* peer() const { return peer_; }
  void attachPeer(void* peer, int id, Window* parent);
  void detachPeer();
  void handleCommand(int id, int code);
  // The key chain: preTranslateKey from the window up; then the defaults
  // (F1 help, Esc and Enter in dialogs). True when swallowed.
  bool handleKey(const KeyPress& key);
  void handleClose();
  void handleTimer(int timerId) { onTimer(timerId); }
  void handleNotify(Notification& n) { onNotify(n); }
  bool handleItemText(ItemTextRequest& r) { return onItemText(r); }
  void handleSize(Size size) { onSize(size); }
  void handleMouseDown(Point at) { onMouseDown(at); }
  intptr_t handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return onMessage(msg, wParam, lParam);
  }
  // Takes ownership of a child object the backend made (a template's
  // control, a bar).
  Window* adopt(std::unique_ptr<Window> child);

 protected:
  // The default key handling of the top-level window after the chain
  // (dialogs: Esc cancels, Enter presses the default button).
  virtual bool defaultKey(const KeyPress& key);
  // Whether a handler is registered for the command.
  bool hasCommandHandler(int id) const;

 private:
  friend class Backend;
  void addChild(Window* child);
  void removeChild(Window* child);

  uint64_t handle_ = 0;
  int id_ = 0;
  Window* parent_ = nullptr;
  void* peer_ = nullptr;
  bool autoDelete_ = false;
  bool destroying_ = false;
  std::vector<Window*> children_;
  std::vector<std::unique_ptr<Window>> owned_;
  struct CommandEntry {
    int first;
    int last;
    int code;  // -1: any
    std::function<void(int)> handler;
  };
  std::vector<CommandEntry> commands_;
  std::map<int, std::function<void(CommandState&)>> updates_;
};

// The window with the handle, or null (GUI thread).
Window* windowFromHandle(uint64_t handle);

// Posting and sending by handle, from any thread. postMessage answers false
// when no window has the handle. sendMessage answers false when the window
// is gone before the message was handled (or at once), with *result 0.
bool postMessage(uint64_t handle, uint32_t msg, uintptr_t wParam, intptr_t lParam);
bool sendMessage(uint64_t handle, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                 intptr_t* result);
// Whether posted or sent messages wait for the GUI thread.
bool messagesQueued();
// Whether the calling thread is the GUI thread (any thread).
bool isGuiThread();

}  // namespace host::ui

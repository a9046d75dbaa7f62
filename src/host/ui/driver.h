// The test face of a backend: the user's actions as the window system
// delivers them (a click on a button reaches the dialog as a command, a
// key press runs the key chain of the focused window, the close box runs
// the close handler), and the scripted answers of modal runs, message
// boxes and the file dialogs. The recording backend acts on its records;
// the wx backend sends real wxWidgets events to real windows. A program
// uses it for its own screenshots; tests use it everywhere.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/ui/ui_types.h"

namespace host::ui {

class Window;
class FrameWindow;
class TreeCtrl;
class ListCtrl;
class Splitter;

// A message box as it was shown, with the answer it got.
struct BoxRecord {
  std::u16string text;
  std::u16string caption;
  BoxKind kind = BoxKind::kInformation;
  int answer = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;

  // A button (or check box, radio button) of container clicked.
  virtual void click(Window& container, int controlId) = 0;
  // An edit's text replaced as if typed (the change notification follows).
  virtual void typeText(Window& container, int controlId, std::u16string_view text) = 0;
  // The text typed key by key into the edit, given the focus first, after
  // what it holds: the wx backend sends real key presses through the
  // window system (its input simulator; ASCII text only), the recording
  // backend appends as typeText would. True when the edit then ends with
  // the text.
  virtual bool typeKeys(Window& container, int controlId, std::u16string_view text) = 0;
  // A combo or list box item chosen (the selection notification follows).
  virtual void choose(Window& container, int controlId, int index) = 0;
  // A key pressed while target has the focus.
  virtual void pressKey(Window& target, const KeyPress& key) = 0;
  // The left mouse button pressed at a point of a window's client area.
  virtual void clickAt(Window& window, Point at) = 0;
  // The close box of a top-level window or child frame.
  virtual void closeBox(Window& window) = 0;
  // A menu item of the frame's menu bar chosen, and a toolbar button.
  virtual void chooseMenu(FrameWindow& frame, int command) = 0;
  virtual void pressTool(FrameWindow& frame, int command) = 0;
  // The popup at a position of the menu bar opened (its update handlers
  // run).
  virtual void openMenu(FrameWindow& frame, int position) = 0;
  // A tree item clicked, double-clicked or right-clicked; its expander
  // clicked.
  virtual void treeClick(TreeCtrl& tree, uintptr_t item, Notify how) = 0;
  virtual void treeToggle(TreeCtrl& tree, uintptr_t item) = 0;
  virtual void listClick(ListCtrl& list, int index, Notify how) = 0;
  virtual void columnClick(ListCtrl& list, int column) = 0;
  // The sash of a splitter dragged to a position.
  virtual void dragSash(Splitter& splitter, int position) = 0;

  // Idle processing (command states of the bars, the idle text).
  virtual void idle() = 0;
  // Handles what is waiting (posted messages among it) until nothing is.
  virtual void runPending() = 0;
  // Lets time pass for the timers: the recording backend moves its own
  // time; the wx backend runs its loop until that much has passed.
  virtual void passTime(unsigned ms) = 0;

  // The next modal run (a dialog, a sheet or a modal loop) runs script
  // inside its loop, with the modal window; the script ends it (a click on
  // OK, say). Scripts are taken in order.
  virtual void scriptModal(std::function<void(Window&)> script) = 0;
  // The next message box answers with the id (kIdYes, kIdOk, ...).
  virtual void scriptBox(int answer) = 0;
  // The next file or folder dialog answers with the path (none: cancel).
  virtual void scriptFileDialog(std::optional<std::u16string> path) = 0;
  // The next popup menu answers with the command (0: none chosen).
  virtual void scriptPopup(int command) = 0;
  // What the boxes showed.
  virtual const std::vector<BoxRecord>& boxes() const = 0;
  // Scripted answers no run took (tests check it is empty).
  virtual int unusedScripts() const = 0;
};

}  // namespace host::ui

/*
 * Turns each menu operation into a frame, a path of popup positions and a position in that popup,
 * and hands these to the backend. A handle keeps no menu state, so each call sees the menu as it
 * is at that moment. Operations by command look the item up with find every time, then act on the
 * place it gives.
 */
#include "host/ui/menu.h"

#include "host/ui/backend.h"
#include "host/ui/frame.h"

namespace host::ui {

int Menu::itemCount() const {
  return frame_ != nullptr && frame_->exists() ? backend().menuCount(*frame_, path_) : 0;
}

int Menu::commandAt(int position) const {
  return frame_ != nullptr && frame_->exists() ? backend().menuCommandAt(*frame_, path_, position)
                                               : -2;
}

std::u16string Menu::textAt(int position) const {
  return frame_ != nullptr && frame_->exists() ? backend().menuTextAt(*frame_, path_, position)
                                               : std::u16string();
}

// Nothing is checked here: path {2} with position 1 simply becomes {2, 1}, and the backend is
// asked about it only when the new handle is used.
Menu Menu::subMenu(int position) const {
  std::vector<int> p = path_;
  p.push_back(position);
  return Menu(frame_, p);
}

bool Menu::enablePosition(int position, bool on) {
  return frame_ != nullptr && frame_->exists() &&
         backend().menuEnableAt(*frame_, path_, position, on);
}

bool Menu::isPositionEnabled(int position) const {
  return frame_ != nullptr && frame_->exists() && backend().menuEnabledAt(*frame_, path_, position);
}

bool Menu::removePosition(int position) {
  return frame_ != nullptr && frame_->exists() && backend().menuRemoveAt(*frame_, path_, position);
}

bool Menu::setTextAt(int position, std::u16string_view text) {
  return frame_ != nullptr && frame_->exists() &&
         backend().menuSetTextAt(*frame_, path_, position, text);
}

bool Menu::find(int command, std::vector<int>* path, int* position) const {
  // Ids of 0 and below cannot be searched for, since those values stand for separators, popups and
  // missing items.
  if (frame_ == nullptr || !frame_->exists() || command <= 0) return false;
  // Holds the paths of popups still to be searched. A popup's own items are all compared before
  // those of the popups under it, and the popup pushed last is searched first: after {0} and {3},
  // {3} is next. The order decides which item is found when a command appears twice.
  std::vector<std::vector<int>> stack{path_};
  while (!stack.empty()) {
    std::vector<int> p = stack.back();
    stack.pop_back();
    int n = backend().menuCount(*frame_, p);
    for (int i = 0; i < n; ++i) {
      int c = backend().menuCommandAt(*frame_, p, i);
      if (c == command) {
        *path = p;
        *position = i;
        return true;
      }
      if (c == -1) {
        std::vector<int> sub = p;
        sub.push_back(i);
        stack.push_back(sub);
      }
    }
  }
  return false;
}

bool Menu::enableCommand(int command, bool on) {
  std::vector<int> p;
  int pos;
  // find sets pos only when it answers true, so it has to stand first in the condition; the other
  // command operations rely on the same order.
  return find(command, &p, &pos) && backend().menuEnableAt(*frame_, p, pos, on);
}

bool Menu::isCommandEnabled(int command) const {
  std::vector<int> p;
  int pos;
  return find(command, &p, &pos) && backend().menuEnabledAt(*frame_, p, pos);
}

bool Menu::checkCommand(int command, bool on) {
  std::vector<int> p;
  int pos;
  return find(command, &p, &pos) && backend().menuCheckAt(*frame_, p, pos, on);
}

bool Menu::isCommandChecked(int command) const {
  std::vector<int> p;
  int pos;
  return find(command, &p, &pos) && backend().menuCheckedAt(*frame_, p, pos);
}

bool Menu::removeCommand(int command) {
  std::vector<int> p;
  int pos;
  return find(command, &p, &pos) && backend().menuRemoveAt(*frame_, p, pos);
}

bool Menu::setCommandText(int command, std::u16string_view text) {
  std::vector<int> p;
  int pos;
  return find(command, &p, &pos) && backend().menuSetTextAt(*frame_, p, pos, text);
}

std::u16string Menu::commandText(int command) const {
  std::vector<int> p;
  int pos;
  return find(command, &p, &pos) ? backend().menuTextAt(*frame_, p, pos) : std::u16string();
}

// Unlike find, this does not filter the id, so 0 gives the first separator and -1 the first popup.
int Menu::positionOf(int command) const {
  int n = itemCount();
  for (int i = 0; i < n; ++i) {
    if (commandAt(i) == command) return i;
  }
  return -1;
}

int trackPopupMenu(int menuId, int subIndex, Point at, Window& owner) {
  int command = backend().trackPopupMenu(menuId, subIndex, at, owner);
  // The command has already been routed when this returns, so a caller must not run it again from
  // the returned id.
  if (command > 0) owner.routeCommand(command, kCommandFromMenu);
  return command;
}

}  // namespace host::ui

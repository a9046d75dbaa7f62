// Menus: a handle on a frame's menu bar or one of its popups, addressed by
// command id or by position, and popup menus from the bundle.
//
// A Menu is a path of positions from the menu bar (empty: the bar itself);
// it stays valid while the frame lives and the popups on its path stay
// where they are. Operations on a command search the whole menu below the
// handle; each answers false when no item has the command or position.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/ui/ui_types.h"

namespace host::ui {

class FrameWindow;
class Window;

class Menu {
 public:
  Menu(FrameWindow* frame, std::vector<int> path) : frame_(frame), path_(std::move(path)) {}

  int itemCount() const;
  // The command at a position: 0 a separator, -1 a popup, -2 none.
  int commandAt(int position) const;
  std::u16string textAt(int position) const;
  Menu subMenu(int position) const;

  bool enablePosition(int position, bool on);
  bool isPositionEnabled(int position) const;
  bool removePosition(int position);
  // The text of the item or popup at a position.
  bool setTextAt(int position, std::u16string_view text);

  bool enableCommand(int command, bool on);
  bool isCommandEnabled(int command) const;
  bool checkCommand(int command, bool on);
  bool isCommandChecked(int command) const;
  bool removeCommand(int command);
  bool setCommandText(int command, std::u16string_view text);
  std::u16string commandText(int command) const;
  // The position of the command in this popup (not below), or -1.
  int positionOf(int command) const;

  const std::vector<int>& path() const { return path_; }

 private:
  // The popup path and position of the command's item, searched depth
  // first; false when none.
  bool find(int command, std::vector<int>* path, int* position) const;

  FrameWindow* frame_;
  std::vector<int> path_;
};

// Shows popup subIndex of menu resource menuId at a screen point and routes
// the chosen command through owner (routeCommand). The command, or 0.
int trackPopupMenu(int menuId, int subIndex, Point at, Window& owner);

}  // namespace host::ui

// Controls: buttons, check boxes and radio buttons, edits, static texts and
// pictures, group boxes, combo and list boxes, progress bars and spins, as
// a template makes them or code creates them; the toolbar and status bar of
// a frame; and the fixed splitter.
//
// A template names each control by its numeric id; Window::control(id)
// finds it. Operations that do not fit a control's kind do nothing (and
// queries answer 0, -1 or an empty text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/ui/window.h"

namespace host::ui {

enum class ControlKind {
  kButton,
  kCheckBox,
  kRadio,
  kEdit,
  kStatic,
  kPicture,
  kGroup,
  kCombo,
  kListBox,
  kTree,
  kList,
  kProgress,
  kSpin,
  kPanel,
  kOther,
};

// Style bits of controls made by code (createControl).
enum : uint32_t {
  kCtlPassword = 0x0020,
  kCtlReadOnly = 0x0800,
  kCtlMultiLine = 0x0004,
  kCtlDefault = 0x0001,     // a default push button
  kCtlEllipsis = 0x4000,    // a static text cut with "..." where it does not fit
};

class Control : public Window {
 public:
  explicit Control(ControlKind kind) : kind_(kind) {}
  ControlKind kind() const { return kind_; }
  // Makes the control by code in parent.
  bool create(int id, Window& parent, const Rect& rect, uint32_t style = 0);

  // Check boxes and radio buttons: 0, 1 (checked), 2 (indeterminate).
  void setCheck(int state);
  int check() const;

  // Combo and list boxes; indexes from 0, -1 for none.
  void resetContent();
  int addString(std::u16string_view text);
  int count() const;
  std::u16string stringAt(int index) const;
  void setCurSel(int index);
  int curSel() const;

  // Edits: the longest text a user can type.
  void setLimitText(int chars);
  // Edits: selects the characters from start up to end (-1: to the end of
  // the text); the selection read back (both 0 without one).
  void setSel(int start, int end);
  void sel(int* start, int* end) const;

  // Progress bars and spins.
  void setRange(int low, int high);
  void setValue(int value);
  int value() const;

  // Pictures: a bitmap of the bundle.
  bool setBitmap(int bitmapId);
  int bitmap() const { return bitmap_; }

  // Buttons: faces drawn from bitmaps of the bundle (pushed before
  // disabled before normal), or an icon of the bundle left of (alignment
  // 0), above (1) or right of (2) the text.
  bool setFaces(int normal, int pushed, int disabled);
  const int* faces() const { return faces_; }
  bool setIcon(int iconId, int alignment);
  int icon() const { return icon_; }
  int iconAlignment() const { return iconAlignment_; }

  // The kCtl* style bits the control was made with (a template's default
  // button has kCtlDefault, a multi-line edit kCtlMultiLine).
  uint32_t styleFlags() const { return styleFlags_; }
  void setStyleFlags(uint32_t flags) { styleFlags_ = flags; }

 private:
  ControlKind kind_;
  uint32_t styleFlags_ = 0;
  int bitmap_ = 0;
  int faces_[3] = {0, 0, 0};
  int icon_ = 0;
  int iconAlignment_ = 0;
};

// The toolbar of a frame: one button per command (0: a separator).
class ToolBar : public Window {
 public:
  int buttonCount() const { return static_cast<int>(commands_.size()); }
  int commandAt(int index) const { return commands_.at(static_cast<size_t>(index)); }
  bool isButtonEnabled(int command);
  void enableButton(int command, bool on);
  std::u16string toolTip(int command);
  void setCommands(std::vector<int> commands) { commands_ = std::move(commands); }

 private:
  std::vector<int> commands_;
};

// The status bar of a frame: pane 0 holds the messages.
class StatusBar : public Window {
 public:
  int paneCount() const { return panes_; }
  void setPaneText(int pane, std::u16string_view text);
  std::u16string paneText(int pane);
  void setPaneCount(int n) { panes_ = n; }

 private:
  int panes_ = 0;
};

// A static splitter of two panes side by side (or one above the other)
// whose sash the user cannot move. The panes are windows made with the
// splitter as their parent.
class Splitter : public Window {
 public:
  bool create(Window& parent, bool sideBySide, int id);
  // The first pane gets position pixels (its width or height).
  void setPanes(Window& first, Window& second, int position);
  int sashPosition();
  bool sideBySide() const { return sideBySide_; }

 protected:
  friend class Backend;
  bool sideBySide_ = true;
};

}  // namespace host::ui

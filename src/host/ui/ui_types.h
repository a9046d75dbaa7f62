// The window layer's small types: geometry, the show commands and window
// styles the GUI's code names by their values, dialog end codes, messages,
// keys, command and control notifications, and the item-state bits of the
// tree and list controls.
//
// The numeric values are those the GUI's code is written against (a show
// command 9 restores a window, style 0xCF0000 is an overlapped window), so
// a value taken from the GUI's tables means here what it says there.
#pragma once

#include <cstdint>
#include <string>

namespace host::ui {

struct Point {
  int x = 0;
  int y = 0;
};

struct Size {
  int width = 0;
  int height = 0;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool contains(Point p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }
  bool contains(const Rect& r) const {
    return r.x >= x && r.y >= y && r.right() <= right() && r.bottom() <= bottom();
  }
  bool intersects(const Rect& r) const {
    return r.x < right() && x < r.right() && r.y < bottom() && y < r.bottom();
  }
  bool operator==(const Rect&) const = default;
};

// Show commands of Window::show.
enum : int {
  kSwHide = 0,
  kSwShowNormal = 1,
  kSwShowMinimized = 2,
  kSwShowMaximized = 3,
  kSwShowNoActivate = 4,
  kSwShow = 5,
  kSwMinimize = 6,
  kSwRestore = 9,
};

// What a window looks like now.
enum class ShowState { kHidden, kNormal, kMinimized, kMaximized };

// Window style bits.
constexpr uint32_t kWsMaximizeBox = 0x00010000;
constexpr uint32_t kWsMinimizeBox = 0x00020000;
constexpr uint32_t kWsThickFrame = 0x00040000;   // the frame can be resized
constexpr uint32_t kWsSysMenu = 0x00080000;      // the close box
constexpr uint32_t kWsCaption = 0x00C00000;
constexpr uint32_t kWsOverlappedWindow = 0x00CF0000;
constexpr uint32_t kWsVisible = 0x10000000;
constexpr uint32_t kWsChild = 0x40000000;
// A frame's title also names the active document ("Title - Document").
constexpr uint32_t kFwsAddToTitle = 0x00008000;

// Dialog end codes and message-box answers.
enum : int {
  kIdOk = 1,
  kIdCancel = 2,
  kIdAbort = 3,
  kIdRetry = 4,
  kIdIgnore = 5,
  kIdYes = 6,
  kIdNo = 7,
  kIdHelp = 9,
};

// Message-box kinds (icon and buttons).
enum class BoxKind { kError, kRetryCancel, kInformation, kYesNo, kWarning };

// The first message numbers free for a program's own messages.
constexpr uint32_t kWmUser = 0x0400;
constexpr uint32_t kWmApp = 0x8000;

// Keys a key press names; kChar carries a character.
enum class Key {
  kNone,
  kTab,
  kEnter,
  kEscape,
  kSpace,
  kLeft,
  kRight,
  kUp,
  kDown,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kDelete,
  kBack,
  kF1,
  kF5,
  kChar,
};

struct KeyPress {
  Key key = Key::kNone;
  char16_t ch = 0;  // for kChar
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

// Notification codes of a command from a control (Window::onCommand).
enum : int {
  kBnClicked = 0,
  kCbnSelChange = 1,
  kLbnSelChange = 1,
  kBnDoubleClicked = 5,
  kEnChange = 0x0300,
  kEnKillFocus = 0x0200,
  kCommandFromMenu = 0,
};

// Notifications of the tree and list controls (Window::onNotify).
enum class Notify {
  kClick,
  kDoubleClick,
  kRightClick,
  kSelChanged,
  kItemExpanding,  // may be vetoed
  kItemExpanded,
  kColumnClick,
  kKeyDown,
  kSetFocus,
  kKillFocus,
};

// Tree and list item state bits. The overlay index sits in bits 8 to 11,
// the state image index in bits 12 to 15 (index << 12).
constexpr uint32_t kItemFocused = 0x0001;
constexpr uint32_t kItemSelected = 0x0002;
constexpr uint32_t kItemBold = 0x0010;
constexpr uint32_t kItemExpanded = 0x0020;
constexpr uint32_t kItemOverlayMask = 0x0F00;
constexpr uint32_t kItemStateImageMask = 0xF000;
constexpr uint32_t stateImageBits(int index) { return static_cast<uint32_t>(index) << 12; }
constexpr uint32_t overlayBits(int index) { return static_cast<uint32_t>(index) << 8; }
constexpr int stateImageOf(uint32_t state) { return static_cast<int>((state >> 12) & 0xF); }
constexpr int overlayOf(uint32_t state) { return static_cast<int>((state >> 8) & 0xF); }

// A font by its pixel height, weight (400 normal, 700 bold), face and
// character set (128: Japanese); an empty face takes the system's.
// A background colour that is none: the parent shows through (statics
// drawn on a picture).
constexpr uint32_t kColorTransparent = 0xFF000000;

struct Font {
  int height = 0;
  int width = 0;
  int weight = 400;
  std::u16string face;
  int charset = 0;
  bool operator==(const Font&) const = default;
};

}  // namespace host::ui

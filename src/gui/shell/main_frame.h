// The GUI's main window: an MDI frame of 773 by 541 pixels centred on the
// screen, with the menu bar, the toolbar (resource 108: seven buttons) and
// a status bar of one pane. Its close box ends the program (appExit 0).
// It greys the commands of disabled operations, answers the help menu and
// shows or hides its bars.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "host/ui/frame.h"

enum : int {
  IDR_MAINFRAME = 108,
  kMainFrameWidth = 773,
  kMainFrameHeight = 541,
};
constexpr uint32_t kMainFrameStyle = 0x00CF8000;  // an overlapped window, the document in the title

class DQelApplication;

// The main menu's texts: each popup's (by position) and its items' (by
// command), message numbers.
struct GuiMenuPopup {
  unsigned title;
  std::vector<std::pair<int, unsigned>> items;
};
const std::vector<GuiMenuPopup>& guiMainMenuTexts();

class DMainFrame : public host::ui::MdiFrame {
 public:
  explicit DMainFrame(DQelApplication* app);
  // The answer of the image-backup node check: 0 not asked, 1 disabled, 2
  // allowed.
  int32_t imageCheck() const { return imageCheck_; }
  void setImageCheck(int32_t v) { imageCheck_ = v; }
  // Puts the message repository's texts on the menu (guiMainMenuTexts)
  // and removes the items the process cannot offer: the image items
  // without an image plug-in, the addresses whose messages are empty.
  void localiseMenu();

 protected:
  void preCreateWindow(host::ui::CreateParams& params) override;
  int onCreate() override;
  bool onClose() override;
  // The sign-on's requests of other threads (gui_login.h).
  intptr_t onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

 private:
  void openUrlOf(unsigned msgNum);
  void openReadMe();
  DQelApplication* app_;
  int32_t imageCheck_ = 0;
};

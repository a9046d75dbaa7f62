// The hub: the first window the user sees, a fixed picture (bitmap 197)
// with the four operation buttons (backup, restore, archive, retrieve) and
// their texts, in a captionless child frame inside the main frame that
// never grows beyond the picture. Its buttons and the main menu's
// operation commands inform the hub controller; a button whose operation
// the settings file greys is disabled from the start.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "gui/shell/base_windows.h"
#include "gui/shell/context_help.h"

class DcgBaseController;

enum : int {
  IDD_HUB = 122,
  IDB_HUB_PICTURE = 197,
  IDC_HUB_PICTURE = 1347,
  IDC_HUB_BACKUP = 1015,
  IDC_HUB_RESTORE = 1026,
  IDC_HUB_ARCHIVE = 1021,
  IDC_HUB_RETRIEVE = 1034,
};

// One of the hub's buttons: its faces (up, selected, focused, disabled),
// its place in the view and the operation bit that greys it.
struct HubButton {
  int id;
  int faces[4];
  int x, y;
  uint32_t operation;
};
const HubButton (&hubButtons())[4];

// One of the hub's texts: its place and size, its message and its font.
struct HubStatic {
  int id;
  int x, y, width, height;
  unsigned msgNum;
  enum Face { kNormal, kBold, kTitle } font;
};
const HubStatic (&hubStatics())[15];

// The hub's frame: no caption, system menu, sizing border nor boxes; its
// close box does nothing. The view stores the largest client size it may
// take.
class DHubChildFrame : public host::ui::MdiChildFrame {
 public:
  // Help, Help Topics opens the help at its start.
  DHubChildFrame();
  int maxWidth() const { return maxWidth_; }
  int maxHeight() const { return maxHeight_; }
  void setMaxSize(int width, int height) {
    maxWidth_ = width;
    maxHeight_ = height;
  }

 protected:
  void preCreateWindow(host::ui::CreateParams& params) override;
  bool onClose() override { return false; }

 private:
  int32_t maxWidth_ = 0;
  int32_t maxHeight_ = 0;
};

class DHubNormalView : public DBaseWindow {
 public:
  DHubNormalView();
  ~DHubNormalView() override;
  void setController(DcgBaseController* c) { controller_ = c; }
  DcgBaseController* controller() const { return controller_; }
  void onInitialUpdate() override;
  const DIfcContextHelp& contextHelp() const { return help_; }

  // Where the hub asks whether an operation is greyed (nonzero: greyed).
  // None set: the application's isOperationDisabled.
  using OperationGate = std::function<int(int bit)>;
  static void setOperationGate(OperationGate gate);

 protected:
  bool onHelp(int controlId) override;
  void onSize(host::ui::Size size) override;
  void onDestroy() override;

 private:
  void inform(uint32_t id, bool withView);
  void placeControls();
  DHubChildFrame* hubFrame() const;

  DcgBaseController* controller_ = nullptr;
  DIfcContextHelp help_;
};

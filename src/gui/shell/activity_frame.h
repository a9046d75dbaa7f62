// The frame of the six operation windows that work on a file-system tree
// (backup, restore, archive, retrieve, backup delete, archive delete): a
// dialog bar of command buttons on top, the selection tree (42.5 % of the
// width) and list side by side, a status bar of one pane, and an invisible
// relay window through which the views' informs reach the frame.
//
// The frame joins two partners it does not own: the operation's
// controller, which stores itself in the frame and hears every inform the
// frame does not take itself (data word in brackets: 3206 estimate, 3601
// run, 3602 close, 3603 status text), and the tree model, whose busy flag
// serialises the frame's actions: run, close, estimate and the sort
// commands do nothing while another action holds it.
//
// The close box takes the busy flag to ask the controller to close (3602)
// and gives it back afterwards when the model is still attached, so that a
// controller that keeps the window open leaves it usable.
//
// While an operation window is open the main menu's positions 2, 3 and 5
// are greyed.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gui/shell/base_windows.h"
#include "gui/shell/context_help.h"
#include "gui/shell/selection_views.h"
#include "host/ui/controls.h"
#include "host/ui/dialog.h"

class DcgBaseController;
class DcgFileSystemTree;
class DActivityFrame;

enum : int {
  IDC_ACTIVITY_STATUS_PANE = 32834,
  IDR_RELAY_FORM = 102,
  kSplitterFirstPane = 59648,
};

// Informs of the frame to its controller.
enum : uint32_t {
  INFORM_ESTIMATE = 3206,
  INFORM_RUN = 3601,
  INFORM_CLOSE = 3602,
  INFORM_ACTIVE_VERSIONS = 3604,
};

// Messages of the frame.
enum : unsigned {
  MSG_FRAME_MANY_SELECTED = 15720,
};

// The focus moves of WM_USER+1: 0 or 3 to the dialog bar (3 its first
// control, 0 its last), 1 or 4 to the list view, 2 or 5 to the tree view.
constexpr uint32_t kMsgMoveFocus = 0x0400 + 1;

// The invisible window the views and the find dialog inform: every inform
// goes on unchanged to its frame. It carries no controls (the form of its
// id is the backup bar's, whose control ids it would repeat in the frame).
class DDummyChildWindow : public DBaseWindow {
 public:
  explicit DDummyChildWindow(DActivityFrame* frame) : DBaseWindow(IDR_RELAY_FORM), frame_(frame) {}
  bool create(host::ui::Window& parent, host::ui::Document* doc) override;
  int listenToInforms(uint32_t inform, intptr_t data) override;

 private:
  DActivityFrame* frame_;
};

// The dialog bar of an operation window: its template's controls, the four
// standard buttons (0 where a bar lacks one) and its context-help table
// (key -1: the bar's own topic). Tab moves among its enabled controls that
// are not static texts and leaves it for the frame's views; a button that
// takes the focus becomes the default button.
class DActivityDialogBar : public host::ui::DialogBar {
 public:
  struct Layout {
    int templateId;
    int options, run, estimate, help;
    std::vector<ContextHelpInfo> topics;
  };
  explicit DActivityDialogBar(Layout layout);
  bool createBar(host::ui::FrameWindow& frame);
  // The controls after the data exchange (the archive bar limits its
  // combo box, the restore bar puts its icon on a button).
  virtual void initControls() {}
  const Layout& layout() const { return layout_; }
  const DIfcContextHelp& contextHelp() const { return help_; }
  // The controls Tab visits, in the bar's child order.
  std::vector<host::ui::Window*> tabStops() const;
  // Gives the focus to the first (last) control Tab visits.
  void focusEnd(bool first);
  // The button that shows as default (0: none).
  int defaultButton() const { return defaultButton_; }

 protected:
  intptr_t onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
  bool preTranslateKey(const host::ui::KeyPress& key) override;

 private:
  void takeFocus(host::ui::Window* w);
  Layout layout_;
  DIfcContextHelp help_;
  int defaultButton_ = 0;
};

class DActivityFrame : public DBaseChildFrame {
 public:
  DActivityFrame();
  ~DActivityFrame() override;

  // The controller stores itself here right after it opened the window.
  DcgBaseController* controller = nullptr;

  virtual void minimizeAndHide();
  virtual void restoreAndRaise();
  virtual void bringToTopFrame();
  virtual void setStatusText(const qsChar* text);
  // The frame's inform receiver; what it does not take goes to the
  // controller. The controller's answer, or 0.
  virtual int listenToInforms(uint32_t id, intptr_t data);
  virtual void takeInformData(uint32_t) {}
  virtual void setTreeModel(DcgFileSystemTree* model);
  virtual void setCaptions() {}
  // Run and estimate are enabled exactly when the root is selected.
  virtual void updateActionButtons();
  virtual void showNodeStatus();
  virtual void runOperation();
  virtual void closeOperation();
  virtual void includeSelection() { inclExcl(INCLEXCL_INCLUDE); }
  virtual void excludeSelection() { inclExcl(INCLEXCL_EXCLUDE); }
  virtual void estimateOperation();
  virtual void showBarHelp();
  virtual void updateSelectionFlags();
  virtual void createDialogBar() = 0;

  DcgFileSystemTree* treeModel() const { return model_; }
  bool modelAttached() const { return modelAttached_ != 0; }
  void setOwnViewsActive(int on) { ownViewsActive_ = on; }
  int ownViewsActive() const { return ownViewsActive_; }
  DActivityTreeView* treeView() const { return treeView_; }
  DActivityListView* listView() const { return listView_; }
  DActivityDialogBar* dialogBar() const { return bar_; }
  DDummyChildWindow* relayWindow() const { return relay_; }
  host::ui::Splitter* splitter() const { return splitter_.get(); }
  // The command-enable flags (select, deselect, include, exclude).
  bool selectAllowed() const { return selectAllowed_ != 0; }
  bool deselectAllowed() const { return deselectAllowed_ != 0; }
  bool includeAllowed() const { return includeAllowed_ != 0; }
  bool excludeAllowed() const { return excludeAllowed_ != 0; }
  int inactiveToggleAvailable() const { return inactiveToggle_; }

  bool createClient(host::ui::View& view, host::ui::Document* doc) override;

 protected:
  void preCreateWindow(host::ui::CreateParams& params) override;
  bool onClose() override;
  void onDestroy() override;
  // The tree keeps 42.5 % of the width.
  void onSize(host::ui::Size size) override;
  bool preTranslateKey(const host::ui::KeyPress& key) override;
  intptr_t onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
  bool onHelp(int controlId) override;
  // Makes the bar of the layout (createDialogBar calls it).
  void makeBar(DActivityDialogBar::Layout layout);
  void inclExcl(int mode);
  void selectCommand(int state);
  void moveFocus(int where);

  DcgFileSystemTree* model_ = nullptr;
  int32_t inactiveToggle_ = 0;
  int32_t ownViewsActive_ = 1;
  int32_t excludeAllowed_ = 0;
  int32_t includeAllowed_ = 0;
  int32_t selectAllowed_ = 1;
  int32_t deselectAllowed_ = 0;
  int32_t modelAttached_ = 0;
  std::unique_ptr<host::ui::Splitter> splitter_;
  DActivityTreeView* treeView_ = nullptr;
  DActivityListView* listView_ = nullptr;
  DActivityDialogBar* bar_ = nullptr;
  DDummyChildWindow* relay_ = nullptr;
};

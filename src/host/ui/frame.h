// Frames: the MDI main frame with its menu bar, toolbar and status bar, and
// the MDI child frames that hold the views.
//
// A frame is made in two steps, as the GUI's code expects: preCreateWindow
// may change the position, size and style before the window exists;
// onCreate runs once it exists and makes the bars, and its -1 fails the
// creation. The style's kWsThickFrame makes a frame resizable,
// kWsMaximizeBox and kWsMinimizeBox give it those boxes, kFwsAddToTitle
// adds the active document's title to the frame's own ("Title - Doc").
//
// A frame routes commands through its active view and child frame first,
// then itself, then the application (routeCommand). The close box runs
// onClose: a frame that answers true is destroyed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/ui/backend.h"
#include "host/ui/menu.h"
#include "host/ui/window.h"

namespace host::ui {

class View;
class Document;
class DocTemplate;
class ToolBar;
class StatusBar;
class MdiChildFrame;

class FrameWindow : public Window {
 public:
  FrameWindow();
  ~FrameWindow() override;

  // The frame's own title; the window shows it with " - " and the active
  // document's title when the style adds that and the title is not empty.
  void setTitle(std::u16string_view title);
  const std::u16string& title() const { return title_; }
  // Shows the title anew (after the active document's title changed).
  void updateTitle();
  uint32_t style() const { return style_; }
  int resourceId() const { return resourceId_; }

  // The menu bar, by command and by position.
  Menu menu() { return Menu(this, {}); }
  void drawMenuBar();

  // The toolbar of a bitmap strip of the bundle (resourceId), one button
  // per command in order (0: a separator) showing the strip's images in
  // order; tooltips from the bundle's strings. Null when it cannot be made.
  ToolBar* createToolBar(int resourceId, const std::vector<int>& commands);
  // The status bar with one pane per indicator (0: the message pane).
  StatusBar* createStatusBar(const std::vector<int>& indicators);
  ToolBar* toolBar() const { return toolBar_; }
  StatusBar* statusBar() const { return statusBar_; }
  // The text of the message pane.
  void setMessageText(std::u16string_view text);

  // The view that takes commands first (none in a plain frame).
  virtual View* activeView();
  // The document whose title the frame shows.
  virtual Document* activeDocument();

  // The command states of the toolbar's buttons (on idle).
  void updateToolBar();
  // The update handlers of the popup at the path run (a menu opens).
  void updateMenu(const std::vector<int>& path);

  bool routeCommand(int id, int code) override;
  bool routeHandles(int id) override;
  bool routeUpdate(CommandState& state) override;

 protected:
  virtual void preCreateWindow(CreateParams& params);
  // 0, or -1 to fail the creation.
  virtual int onCreate();

 public:
  // The backend's side.
  int handleCreate() { return onCreate(); }
  void setCreateInfo(uint32_t style, int resourceId) {
    style_ = style;
    resourceId_ = resourceId;
  }
  std::u16string shownTitle();

 protected:
  friend class DocTemplate;
  std::u16string title_;
  uint32_t style_ = 0;
  int resourceId_ = 0;
  ToolBar* toolBar_ = nullptr;
  StatusBar* statusBar_ = nullptr;
};

class MdiFrame : public FrameWindow {
 public:
  // Makes the main frame: the menu and icon of resourceId, the style as
  // preCreateWindow leaves it. False when it cannot be made.
  bool loadFrame(int resourceId, uint32_t style);

  MdiChildFrame* mdiActive();
  void mdiActivate(MdiChildFrame& child);
  std::vector<MdiChildFrame*> mdiChildren() const;

  View* activeView() override;
  Document* activeDocument() override;
  bool routeCommand(int id, int code) override;
  bool routeHandles(int id) override;
  bool routeUpdate(CommandState& state) override;
};

class MdiChildFrame : public FrameWindow {
 public:
  MdiChildFrame();
  ~MdiChildFrame() override;

  // Makes the child frame in the main frame for a template's resource id.
  bool create(MdiFrame& main, int resourceId, uint32_t style);
  MdiFrame* mdiFrame() const { return main_; }

  // Shows and activates the frame (-1: as it was, else a show command).
  void activateFrame(int showCommand = -1);
  // The placement as maximised, with the normal position to restore to.
  void setMaximizedPlacement(const Rect& normal);

  View* activeView() override { return view_; }
  Document* activeDocument() override;
  void setActiveView(View* v) { view_ = v; }
  // The frame's client area around the template's view for doc, once the
  // frame exists: the default makes the view fill the frame; a frame with
  // bars or panes makes them and puts the view among them. False fails
  // the frame's creation.
  virtual bool createClient(View& view, Document* doc);
  bool routeCommand(int id, int code) override;
  bool routeHandles(int id) override;
  bool routeUpdate(CommandState& state) override;

 protected:
  // The default child frame closes (destroys) itself on the close box.
  bool onClose() override { return true; }

 private:
  MdiFrame* main_ = nullptr;
  View* view_ = nullptr;
};

}  // namespace host::ui

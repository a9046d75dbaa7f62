// The recording backend: windows without a window system. Each window is a
// record of what the layer set (texts, states, positions, items, menus);
// templates and menus are read from the bundle as the wx backend reads
// them, so a dialog has the controls its template names. Tests act as the
// user through the Driver face and read the windows back through the
// layer; modal runs, message boxes, file dialogs and popups take the
// scripted answers, in order. Time for the timers passes only through
// Driver::passTime. The focus follows the user's actions (a click, typing,
// a choice, a key, Tab); an edit that loses it so hears kEnKillFocus once
// the action is handled, as from a window system (a program's own setFocus
// tells nobody).
//
// Geometry is plain: a frame's client area is its size less 22 pixels of
// menu bar, 26 of toolbar and 22 of status bar where it has them; tree and
// list rows are kRowHeight pixels high, a list has a header of
// kHeaderHeight, tree levels are indented by kIndent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/ui/backend.h"
#include "host/ui/driver.h"

namespace host::ui {

struct Notification;

class RecordingBackend : public Backend, public Driver {
 public:
  static constexpr int kRowHeight = 18;
  static constexpr int kHeaderHeight = 20;
  static constexpr int kIndent = 19;

  RecordingBackend();
  ~RecordingBackend() override;

  // The test's side.
  void setScreenSize(Size s) { screen_ = s; }
  bool busyCursor() const { return busy_; }
  // Modal runs, boxes and loops that found no script (each answered as
  // the user would not: -1, the harmless button, an empty loop).
  int unscripted() const { return unscripted_; }
  // What the main loop of run() does: the user's actions once the loop
  // runs. Without it, or when it returns before quit, the loop handles
  // what is pending and ends.
  void setLoopScript(std::function<void()> script) { loopScript_ = std::move(script); }
  // The live top-level windows (frames, dialogs, sheets), oldest first.
  std::vector<Window*> topLevels() const;
  int timerCount(const Window& w) const;

  // Backend.
  const char* name() const override { return "recording"; }
  int run(Application& app, int argc, char** argv) override;
  void quit() override { quit_ = true; }
  bool ready() override { return true; }
  bool pending() override;
  void dispatchOne() override;
  void wake() override {}
  void setBusyCursor(bool on) override { busy_ = on; }
  void watchSignalPipe(int fd) override { signalFd_ = fd; }
  Size screenSize() override { return screen_; }

  bool createMainFrame(MdiFrame& frame, const CreateParams& params, int resourceId) override;
  bool createChildFrame(MdiChildFrame& child, MdiFrame& main, const CreateParams& params,
                        int resourceId) override;
  bool createDialog(Dialog& dialog, int templateId, Window* parent) override;
  bool createPanel(Window& panel, int templateId, Window& parent) override;
  bool createPlainView(Window& view, Window& parent) override;
  bool createControl(Control& control, int id, Window& parent, const Rect& rect,
                     uint32_t style) override;
  bool createDialogBar(Window& bar, FrameWindow& frame, int templateId, BarSide side,
                       int id) override;
  bool createSplitter(Splitter& splitter, Window& parent, bool sideBySide, int id) override;
  bool createSheet(PropertySheet& sheet, Window* parent) override;
  void destroy(Window& window) override;

  void setText(Window& w, std::u16string_view text) override;
  std::u16string text(const Window& w) override;
  void enable(Window& w, bool on) override;
  bool isEnabled(const Window& w) override;
  void show(Window& w, int showCommand) override;
  ShowState showState(const Window& w) override;
  Rect rect(const Window& w) override;
  Rect clientRect(const Window& w) override;
  void setPos(Window& w, int x, int y, int width, int height, uint32_t flags) override;
  void bringToTop(Window& w) override;
  void setFocus(Window& w) override;
  Window* focus() override { return focus_; }
  void invalidate(Window&) override {}
  void setFont(Window& w, const Font& font) override;
  Font font(const Window& w) override;
  bool setBackground(Window& w, int bitmapId, bool band) override;
  int background(const Window& w, bool* band) override;
  void setColors(Window&, uint32_t, uint32_t) override {}
  void setTimer(Window& w, int timerId, unsigned ms) override;
  void killTimer(Window& w, int timerId) override;
  std::vector<Window*> tabOrder(const Window& container) override;
  bool capture(Window&, const std::string&) override { return false; }

  int runModal(Dialog& dialog) override;
  void endModal(Dialog& dialog, int code) override;
  int runModalLoop(Window& w) override;
  void endModalLoop(Window& w, int code) override;
  int messageBox(std::u16string_view text, std::u16string_view caption, BoxKind kind) override;
  bool fileDialog(const FileDialogRequest& request, std::u16string* path) override;
  bool folderDialog(std::u16string_view title, std::u16string* path) override;
  int trackPopupMenu(int menuId, int subIndex, Point at, Window& owner) override;

  MdiChildFrame* activeChild(MdiFrame& frame) override;
  void activateChild(MdiChildFrame& child) override;
  void setMaximizedPlacement(MdiChildFrame& child, const Rect& normal) override;
  int menuCount(FrameWindow& f, const std::vector<int>& path) override;
  int menuCommandAt(FrameWindow& f, const std::vector<int>& path, int pos) override;
  std::u16string menuTextAt(FrameWindow& f, const std::vector<int>& path, int pos) override;
  bool menuEnableAt(FrameWindow& f, const std::vector<int>& path, int pos, bool on) override;
  bool menuEnabledAt(FrameWindow& f, const std::vector<int>& path, int pos) override;
  bool menuCheckAt(FrameWindow& f, const std::vector<int>& path, int pos, bool on) override;
  bool menuCheckedAt(FrameWindow& f, const std::vector<int>& path, int pos) override;
  bool menuRemoveAt(FrameWindow& f, const std::vector<int>& path, int pos) override;
  bool menuSetTextAt(FrameWindow& f, const std::vector<int>& path, int pos,
                     std::u16string_view text) override;
  void drawMenuBar(FrameWindow&) override {}
  bool createToolBar(ToolBar& bar, FrameWindow& f, int resourceId,
                     const std::vector<int>& commands) override;
  bool toolEnabled(ToolBar& bar, int command) override;
  void enableTool(ToolBar& bar, int command, bool on) override;
  std::u16string toolTip(ToolBar& bar, int command) override;
  bool createStatusBar(StatusBar& bar, FrameWindow& f, int panes) override;
  void setPaneText(StatusBar& bar, int pane, std::u16string_view text) override;
  std::u16string paneText(StatusBar& bar, int pane) override;

  void setPanes(Splitter& s, Window& first, Window& second, int position) override;
  int sashPosition(Splitter& s) override;

  void addPage(PropertySheet& sheet, PropertyPage& page) override;
  void removePage(PropertySheet& sheet, int index) override;
  int runSheet(PropertySheet& sheet) override;
  void endSheet(PropertySheet& sheet, int code) override;
  void selectPage(PropertySheet& sheet, int index) override;
  void setWizardButtons(PropertySheet& sheet, uint32_t flags) override;
  void setTabText(PropertySheet& sheet, int index, std::u16string_view text) override;
  std::u16string tabText(PropertySheet& sheet, int index) override;

  void setCheck(Control& c, int state) override;
  int check(const Control& c) override;
  void resetContent(Control& c) override;
  int addString(Control& c, std::u16string_view text) override;
  int stringCount(const Control& c) override;
  std::u16string stringAt(const Control& c, int index) override;
  void setCurSel(Control& c, int index) override;
  int curSel(const Control& c) override;
  void setLimitText(Control& c, int chars) override;
  void setEditSel(Control& c, int start, int end) override;
  void editSel(const Control& c, int* start, int* end) override;
  void setRange(Control& c, int low, int high) override;
  void setValue(Control& c, int value) override;
  int value(const Control& c) override;
  bool setBitmap(Control& c, int bitmapId) override;
  bool setButtonFaces(Control& c, int normal, int pushed, int disabled) override;
  bool setButtonIcon(Control& c, int iconId, int alignment) override;

  uintptr_t treeInsert(TreeCtrl& t, const TreeInsert& item) override;
  bool treeDelete(TreeCtrl& t, uintptr_t item) override;
  void treeDeleteAll(TreeCtrl& t) override;
  std::u16string treeText(TreeCtrl& t, uintptr_t item) override;
  bool treeSetText(TreeCtrl& t, uintptr_t item, const std::u16string* text) override;
  uint32_t treeState(TreeCtrl& t, uintptr_t item, uint32_t mask) override;
  bool treeSetState(TreeCtrl& t, uintptr_t item, uint32_t state, uint32_t mask) override;
  bool treeSetImage(TreeCtrl& t, uintptr_t item, int image, int selectedImage) override;
  int treeImage(TreeCtrl& t, uintptr_t item) override;
  int treeDrawnOverlay(TreeCtrl& t, uintptr_t item) override;
  intptr_t treeData(TreeCtrl& t, uintptr_t item) override;
  bool treeSetData(TreeCtrl& t, uintptr_t item, intptr_t data) override;
  bool treeSetHasChildren(TreeCtrl& t, uintptr_t item, bool on) override;
  bool treeHasChildren(TreeCtrl& t, uintptr_t item) override;
  uintptr_t treeRelative(TreeCtrl& t, uintptr_t item, int relation) override;
  bool treeExpand(TreeCtrl& t, uintptr_t item, int action) override;
  bool treeSelect(TreeCtrl& t, uintptr_t item) override;
  bool treeEnsureVisible(TreeCtrl& t, uintptr_t item) override;
  bool treeSortChildren(TreeCtrl& t, uintptr_t parent) override;
  uintptr_t treeHitTest(TreeCtrl& t, Point p, uint32_t* flags) override;
  bool treeItemRect(TreeCtrl& t, uintptr_t item, Rect* rect) override;
  int treeCount(TreeCtrl& t) override;
  void treeRefreshTexts(TreeCtrl& t) override;
  void setTreeImageList(TreeCtrl&, ImageList*, bool) override {}

  int listInsertColumn(ListCtrl& l, int index, const ListColumn& column) override;
  bool listDeleteColumn(ListCtrl& l, int column) override;
  int listColumnCount(ListCtrl& l) override;
  int listColumnWidth(ListCtrl& l, int column) override;
  int listInsert(ListCtrl& l, int index, const std::u16string* text, int image,
                 intptr_t data) override;
  bool listSetText(ListCtrl& l, int index, int column, const std::u16string* text) override;
  std::u16string listText(ListCtrl& l, int index, int column) override;
  bool listDelete(ListCtrl& l, int index) override;
  void listDeleteAll(ListCtrl& l) override;
  int listCount(ListCtrl& l) override;
  void listSetVirtualCount(ListCtrl& l, int count) override;
  uint32_t listState(ListCtrl& l, int index, uint32_t mask) override;
  bool listSetState(ListCtrl& l, int index, uint32_t state, uint32_t mask) override;
  intptr_t listData(ListCtrl& l, int index) override;
  bool listSetData(ListCtrl& l, int index, intptr_t data) override;
  bool listSort(ListCtrl& l) override;
  int listHitTest(ListCtrl& l, Point p) override;
  bool listItemRect(ListCtrl& l, int index, Rect* rect) override;
  bool listEnsureVisible(ListCtrl&, int) override { return true; }
  void listRefresh(ListCtrl& l) override;
  void setListImageList(ListCtrl&, ImageList*, bool) override {}

  Driver& driver() override { return *this; }

  // Driver.
  void click(Window& container, int controlId) override;
  void typeText(Window& container, int controlId, std::u16string_view text) override;
  bool typeKeys(Window& container, int controlId, std::u16string_view text) override;
  void choose(Window& container, int controlId, int index) override;
  void pressKey(Window& target, const KeyPress& key) override;
  void clickAt(Window& window, Point at) override;
  void closeBox(Window& window) override;
  void chooseMenu(FrameWindow& frame, int command) override;
  void pressTool(FrameWindow& frame, int command) override;
  void openMenu(FrameWindow& frame, int position) override;
  void treeClick(TreeCtrl& tree, uintptr_t item, Notify how) override;
  void treeToggle(TreeCtrl& tree, uintptr_t item) override;
  void listClick(ListCtrl& list, int index, Notify how) override;
  void columnClick(ListCtrl& list, int column) override;
  void dragSash(Splitter&, int) override {}
  void idle() override;
  void runPending() override;
  void passTime(unsigned ms) override;
  void scriptModal(std::function<void(Window&)> script) override;
  void scriptBox(int answer) override;
  void scriptFileDialog(std::optional<std::u16string> path) override;
  void scriptPopup(int command) override;
  const std::vector<BoxRecord>& boxes() const override { return boxes_; }
  int unusedScripts() const override;

  struct Record;

 private:
  Record* rec(const Window& w) const;
  Record* attach(Window& w, int kind, int id, Window* parent);
  bool buildTemplate(Window& root, int templateId, bool dialogWanted);
  void dropRecords(Window& w);
  int runModalRecord(Window& w, Record* r);
  void notify(Window& control, Notification& n);
  // The focus moved by the user's action; the handle of the edit it left
  // (0: none), which hears kEnKillFocus through tellLeft once the action
  // is handled.
  uint64_t userFocus(Window* to);
  void tellLeft(uint64_t edit);
  void pressKeyOn(Window& target, const KeyPress& key);

  Size screen_{1024, 768};
  bool busy_ = false;
  bool quit_ = false;
  int signalFd_ = -1;
  int unscripted_ = 0;
  uint64_t now_ = 0;  // ms, for the timers
  Window* focus_ = nullptr;
  std::function<void()> loopScript_;
  std::vector<std::function<void(Window&)>> modalScripts_;
  std::vector<int> boxScripts_;
  std::vector<std::optional<std::u16string>> fileScripts_;
  std::vector<int> popupScripts_;
  std::vector<BoxRecord> boxes_;
  std::vector<std::unique_ptr<Record>> records_;
  std::vector<Window*> topLevels_;
};

}  // namespace host::ui

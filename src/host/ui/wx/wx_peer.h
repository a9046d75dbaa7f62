// The wx backend's own declarations, shared by its files: what it keeps
// for each window of the layer (a Peer), the backend class, and the
// helpers of its files. Private to src/host/ui/wx.
#pragma once

#include <wx/wx.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/ui/backend.h"
#include "host/ui/driver.h"
#include "host/ui/png_image.h"

class wxTreeCtrl;
class wxListCtrl;
class wxBookCtrlBase;
class wxSplitterWindow;
class wxImageList;
class wxToolBar;
class wxStatusBar;
class wxGUIEventLoop;

namespace host::ui {

class Bundle;

namespace wxui {

enum PeerKind {
  kMainFrame,
  kChildFrame,
  kDialogWindow,
  kPanelWindow,
  kViewWindow,
  kControlWindow,
  kToolBarWindow,
  kStatusBarWindow,
  kSplitterWindow,
  kSheetWindow,
  kBarWindow,
};

// A bitmap a window paints behind its children (Window::setBackground);
// shared with the window's paint handler.
struct BackgroundPaint {
  int bitmapId = 0;
  bool band = false;
  wxBitmap bitmap;
};

// What the backend keeps for one window of the layer.
struct Peer {
  Window* layer = nullptr;
  wxWindow* win = nullptr;
  PeerKind kind = kControlWindow;
  ShowState state = ShowState::kHidden;
  ShowState lastShown = ShowState::kNormal;
  std::map<int, std::unique_ptr<wxTimer>> timers;
  int limit = 0;           // edits: the typing limit
  int low = 0;             // progress bars: the range's low end
  int high = 100;
  BarSide side = BarSide::kTop;
  Font font;               // the font last set
  std::shared_ptr<BackgroundPaint> background;
  // Modal runs.
  bool modal = false;
  bool ended = false;
  int endCode = 0;
  std::optional<int> earlyEnd;  // ended before its loop began
  wxGUIEventLoop* loop = nullptr;
  // Sheets.
  wxBookCtrlBase* book = nullptr;
  // Trees: the displayed image of a base image with an overlay image.
  std::unordered_set<uintptr_t> treeItems;  // the live items' handles
  wxImageList* treeImages = nullptr;
  int baseImages = 0;
  std::map<std::pair<int, int>, int> composites;
};

class WxBackend : public Backend, public Driver {
 public:
  WxBackend();
  ~WxBackend() override;

  // Backend.
  const char* name() const override { return "wx"; }
  int run(Application& app, int argc, char** argv) override;
  void quit() override;
  bool ready() override;
  bool pending() override;
  void dispatchOne() override;
  void wake() override;
  void setBusyCursor(bool on) override;
  void watchSignalPipe(int fd) override;
  Size screenSize() override;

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
  Window* focus() override;
  void invalidate(Window& w) override;
  void setFont(Window& w, const Font& font) override;
  Font font(const Window& w) override;
  bool setBackground(Window& w, int bitmapId, bool band) override;
  int background(const Window& w, bool* band) override;
  void setColors(Window& w, uint32_t text, uint32_t background) override;
  void setTimer(Window& w, int timerId, unsigned ms) override;
  void killTimer(Window& w, int timerId) override;
  std::vector<Window*> tabOrder(const Window& container) override;
  bool capture(Window& w, const std::string& pngPath) override;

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
  void drawMenuBar(FrameWindow& f) override;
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
  void setTreeImageList(TreeCtrl& t, ImageList* list, bool stateList) override;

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
  bool listEnsureVisible(ListCtrl& l, int index) override;
  void listRefresh(ListCtrl& l) override;
  void setListImageList(ListCtrl& l, ImageList* list, bool stateList) override;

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
  void dragSash(Splitter& splitter, int position) override;
  void idle() override;
  void runPending() override;
  void passTime(unsigned ms) override;
  void scriptModal(std::function<void(Window&)> script) override;
  void scriptBox(int answer) override;
  void scriptFileDialog(std::optional<std::u16string> path) override;
  void scriptPopup(int command) override;
  const std::vector<BoxRecord>& boxes() const override { return boxes_; }
  int unusedScripts() const override;

  // The backend's files.
  Peer* attach(Window& w, wxWindow* win, PeerKind kind, int id, Window* parent);
  Peer* peer(const Window& w) const { return static_cast<Peer*>(w.peer()); }
  // The layer window of a native window, or of its nearest mapped parent.
  Window* layerOf(wxWindow* win) const;
  Peer* peerOfNative(wxWindow* win) const;
  // The native window is going away on its own (wx destroys it).
  void nativeDestroyed(wxWindow* win);
  // Loads the XRC files of the bundle in force into wx; false without one.
  bool useBundle();
  Bundle* bundle() const;
  // The layer controls of a window made from a template.
  void adoptControls(Window& root, wxWindow* native, int templateId);
  void bindControl(Control& c, wxWindow* win);
  // Left clicks on the window (and on its controls that take none) reach
  // the layer's container.
  void bindMouse(wxWindow* win);
  void layoutFrame(Window& frame);
  // The key chain of a native key event's window; true when swallowed.
  bool dispatchKey(wxWindow* target, const KeyPress& key);
  int runModalOf(Window& w, Peer* p, const std::function<int()>& run,
                 const std::function<void(int)>& end);
  void lastFocus(Window* w) { lastFocus_ = w; }
  // The driver's focus moved to a window; the handle of the edit it left
  // (0: none), which hears kEnKillFocus through tellLeft once the action
  // is handled, as the recording backend tells it.
  uint64_t userFocus(Window* to);
  void tellLeft(uint64_t edit);
  void clickNative(wxWindow* win);
  void pressKeyOn(Window& target, Peer* p, const KeyPress& key);
  bool automated() const { return automated_; }
  void setAutomated(bool on) { automated_ = on; }
  void countUnscripted() { ++unscripted_; }
  int unscripted() const { return unscripted_; }
  void forgetFocus(Window* w);

 private:
  std::unordered_map<wxWindow*, Peer*> byNative_;
  std::vector<std::unique_ptr<Peer>> peers_;
  std::string loadedBundle_;
  std::vector<std::string> loadedFiles_;
  bool busy_ = false;
  bool automated_ = false;
  int unscripted_ = 0;
  int signalFd_ = -1;
  Window* lastFocus_ = nullptr;
  std::unique_ptr<wxGUIEventLoop> idleLoop_;
  std::vector<std::function<void(Window&)>> modalScripts_;
  std::vector<int> boxScripts_;
  std::vector<std::optional<std::u16string>> fileScripts_;
  std::vector<int> popupScripts_;
  std::vector<BoxRecord> boxes_;
  friend struct BackendAccess;
};

WxBackend& theBackend();

// Ids between the layer and wx: wx takes ids below 32767 outside its own
// range 4999 to 5999; a layer id outside that (57665, say) stands for an id
// wx hands out, the same one for the life of the process.
int wxIdOf(int layerId);
int layerIdOf(int wxId);
// Makes the bundle's XRC names of such ids name their wx ids (before the
// files are loaded).
void registerXrcIds(const Bundle& bundle);

// Text between the layer and wx.
wxString toWx(std::u16string_view text);
std::u16string fromWx(const wxString& text);
// A bundle image as wx bitmap (pure green transparent).
wxBitmap toBitmap(const RgbaImage& image);
bool loadBitmap(const std::string& path, wxBitmap* out, bool maskGreen);
// The layer key of a wx key code (Key::kNone for one the layer does not
// name).
KeyPress keyOf(const wxKeyEvent& e);
int wxKeyCodeOf(const KeyPress& key);

// wx_items.cpp: tree and list controls and their XRC handlers.
wxWindow* makeTree(wxWindow* parent, int id, const wxRect& rect);
wxWindow* makeList(wxWindow* parent, int id, const wxRect& rect);
void registerItemHandlers();
void bindTree(TreeCtrl& t, wxTreeCtrl* tree);
void bindList(ListCtrl& l, wxListCtrl* list);

}  // namespace wxui
}  // namespace host::ui

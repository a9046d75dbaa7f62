// The face between the window layer and a window system. The layer's
// classes (Window, the frames, dialogs and controls) call the backend in
// force for everything the window system does; a backend calls back into
// the layer's objects (Window::handleCommand and the like) for what the
// user does. Two backends exist: "wx" (wxWidgets, src/host/ui/wx) and
// "recording" (headless, src/host/ui/recording), which tests drive.
//
// Code above the layer never calls a backend directly, only the layer's
// classes and the test face (driver.h). Every call runs on the GUI thread
// but wake(), which any thread may call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/ui/ui_types.h"

namespace host::ui {

class Application;
class Window;
class FrameWindow;
class MdiFrame;
class MdiChildFrame;
class View;
class Dialog;
class PropertySheet;
class PropertyPage;
class Splitter;
class Control;
class TreeCtrl;
class ListCtrl;
class ImageList;
class ToolBar;
class StatusBar;
class Driver;
struct TreeInsert;
struct ListColumn;
struct FileDialogRequest;

// What a frame is made with (preCreateWindow may change it). -1: the
// window system's choice.
struct CreateParams {
  int x = -1;
  int y = -1;
  int width = -1;
  int height = -1;
  uint32_t style = 0;
};

// Where a dialog bar docks.
enum class BarSide { kTop, kBottom, kLeft, kRight };

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* name() const = 0;

  // The program's run: starts the window system, calls the application's
  // start (Application::handleStart), runs the loop when that answered
  // true, and answers the exit code.
  virtual int run(Application& app, int argc, char** argv) = 0;
  // Ends the main loop.
  virtual void quit() = 0;
  // Whether the window system is up (windows can be made).
  virtual bool ready() = 0;
  // Events or layer messages waiting to be handled.
  virtual bool pending() = 0;
  // Handles one waiting event (nothing when none waits).
  virtual void dispatchOne() = 0;
  // Any thread: the layer's message queue has something for the GUI
  // thread (Application::dispatchQueued).
  virtual void wake() = 0;
  virtual void setBusyCursor(bool on) = 0;
  // The file descriptor the termination-signal handler writes to; the
  // backend calls Application::handleSignals when it is readable.
  virtual void watchSignalPipe(int fd) = 0;
  // The size of the primary screen.
  virtual Size screenSize() = 0;

  // Creating windows. Each makes the window system's window for the
  // object, attaches it (Window::attachPeer) and answers true; false when
  // it cannot (a missing template or menu among them).
  virtual bool createMainFrame(MdiFrame& frame, const CreateParams& params, int resourceId) = 0;
  virtual bool createChildFrame(MdiChildFrame& child, MdiFrame& main, const CreateParams& params,
                                int resourceId) = 0;
  // A dialog from its template, not yet shown.
  virtual bool createDialog(Dialog& dialog, int templateId, Window* parent) = 0;
  // A template's controls as a child window of parent (form views, dialog
  // bars, property pages).
  virtual bool createPanel(Window& panel, int templateId, Window& parent) = 0;
  // A plain child window filling its parent (a view without a template).
  virtual bool createPlainView(Window& view, Window& parent) = 0;
  // A control made by code (not from a template).
  virtual bool createControl(Control& control, int id, Window& parent, const Rect& rect,
                             uint32_t style) = 0;
  virtual bool createDialogBar(Window& bar, FrameWindow& frame, int templateId, BarSide side,
                               int id) = 0;
  virtual bool createSplitter(Splitter& splitter, Window& parent, bool sideBySide, int id) = 0;
  virtual bool createSheet(PropertySheet& sheet, Window* parent) = 0;
  virtual void destroy(Window& window) = 0;

  // Any window.
  virtual void setText(Window& w, std::u16string_view text) = 0;
  virtual std::u16string text(const Window& w) = 0;
  virtual void enable(Window& w, bool on) = 0;
  virtual bool isEnabled(const Window& w) = 0;
  virtual void show(Window& w, int showCommand) = 0;
  virtual ShowState showState(const Window& w) = 0;
  virtual Rect rect(const Window& w) = 0;
  virtual Rect clientRect(const Window& w) = 0;
  virtual void setPos(Window& w, int x, int y, int width, int height, uint32_t flags) = 0;
  virtual void bringToTop(Window& w) = 0;
  virtual void setFocus(Window& w) = 0;
  virtual Window* focus() = 0;
  virtual void invalidate(Window& w) = 0;
  virtual void setFont(Window& w, const Font& font) = 0;
  virtual Font font(const Window& w) = 0;
  // A bundle bitmap painted behind the children (Window::setBackground).
  virtual bool setBackground(Window& w, int bitmapId, bool band) = 0;
  virtual int background(const Window& w, bool* band) = 0;
  virtual void setColors(Window& w, uint32_t text, uint32_t background) = 0;
  virtual void setTimer(Window& w, int timerId, unsigned ms) = 0;
  virtual void killTimer(Window& w, int timerId) = 0;
  // The tab order of the controls below container.
  virtual std::vector<Window*> tabOrder(const Window& container) = 0;
  // Writes a PNG of the window as it is drawn now; false when it cannot.
  virtual bool capture(Window& w, const std::string& pngPath) = 0;

  // Modal runs.
  virtual int runModal(Dialog& dialog) = 0;
  virtual void endModal(Dialog& dialog, int code) = 0;
  virtual int runModalLoop(Window& w) = 0;
  virtual void endModalLoop(Window& w, int code) = 0;
  virtual int messageBox(std::u16string_view text, std::u16string_view caption, BoxKind kind) = 0;
  virtual bool fileDialog(const FileDialogRequest& request, std::u16string* path) = 0;
  virtual bool folderDialog(std::u16string_view title, std::u16string* path) = 0;
  // A popup of a menu resource at a screen point; the chosen command, or 0.
  virtual int trackPopupMenu(int menuId, int subIndex, Point at, Window& owner) = 0;

  // Frames.
  virtual MdiChildFrame* activeChild(MdiFrame& frame) = 0;
  virtual void activateChild(MdiChildFrame& child) = 0;
  virtual void setMaximizedPlacement(MdiChildFrame& child, const Rect& normal) = 0;
  // The frame's menu bar and its popups, addressed by a path of positions
  // (empty: the bar itself).
  virtual int menuCount(FrameWindow& f, const std::vector<int>& path) = 0;
  // The command at a position: 0 a separator, -1 a popup, -2 no such item.
  virtual int menuCommandAt(FrameWindow& f, const std::vector<int>& path, int pos) = 0;
  virtual std::u16string menuTextAt(FrameWindow& f, const std::vector<int>& path, int pos) = 0;
  virtual bool menuEnableAt(FrameWindow& f, const std::vector<int>& path, int pos, bool on) = 0;
  virtual bool menuEnabledAt(FrameWindow& f, const std::vector<int>& path, int pos) = 0;
  virtual bool menuCheckAt(FrameWindow& f, const std::vector<int>& path, int pos, bool on) = 0;
  virtual bool menuCheckedAt(FrameWindow& f, const std::vector<int>& path, int pos) = 0;
  virtual bool menuRemoveAt(FrameWindow& f, const std::vector<int>& path, int pos) = 0;
  virtual bool menuSetTextAt(FrameWindow& f, const std::vector<int>& path, int pos,
                             std::u16string_view text) = 0;
  virtual void drawMenuBar(FrameWindow& f) = 0;
  virtual bool createToolBar(ToolBar& bar, FrameWindow& f, int resourceId,
                             const std::vector<int>& commands) = 0;
  virtual bool toolEnabled(ToolBar& bar, int command) = 0;
  virtual void enableTool(ToolBar& bar, int command, bool on) = 0;
  virtual std::u16string toolTip(ToolBar& bar, int command) = 0;
  virtual bool createStatusBar(StatusBar& bar, FrameWindow& f, int panes) = 0;
  virtual void setPaneText(StatusBar& bar, int pane, std::u16string_view text) = 0;
  virtual std::u16string paneText(StatusBar& bar, int pane) = 0;

  // Splitters.
  virtual void setPanes(Splitter& s, Window& first, Window& second, int position) = 0;
  virtual int sashPosition(Splitter& s) = 0;

  // Property sheets and wizards.
  virtual void addPage(PropertySheet& sheet, PropertyPage& page) = 0;
  // Takes the page at index out of the sheet's tabs (its window is
  // destroyed by the layer next).
  virtual void removePage(PropertySheet& sheet, int index) = 0;
  virtual int runSheet(PropertySheet& sheet) = 0;
  virtual void endSheet(PropertySheet& sheet, int code) = 0;
  virtual void selectPage(PropertySheet& sheet, int index) = 0;
  virtual void setWizardButtons(PropertySheet& sheet, uint32_t flags) = 0;
  virtual void setTabText(PropertySheet& sheet, int index, std::u16string_view text) = 0;
  virtual std::u16string tabText(PropertySheet& sheet, int index) = 0;

  // Check boxes, combo and list boxes, edits, progress bars and spins,
  // pictures.
  virtual void setCheck(Control& c, int state) = 0;
  virtual int check(const Control& c) = 0;
  virtual void resetContent(Control& c) = 0;
  virtual int addString(Control& c, std::u16string_view text) = 0;
  virtual int stringCount(const Control& c) = 0;
  virtual std::u16string stringAt(const Control& c, int index) = 0;
  virtual void setCurSel(Control& c, int index) = 0;
  virtual int curSel(const Control& c) = 0;
  virtual void setLimitText(Control& c, int chars) = 0;
  // An edit's selection (end -1: to the end of the text).
  virtual void setEditSel(Control& c, int start, int end) = 0;
  virtual void editSel(const Control& c, int* start, int* end) = 0;
  virtual void setRange(Control& c, int low, int high) = 0;
  virtual void setValue(Control& c, int value) = 0;
  virtual int value(const Control& c) = 0;
  virtual bool setBitmap(Control& c, int bitmapId) = 0;
  // Buttons drawn from bitmaps of the bundle (normal, pushed, disabled)
  // or with an icon beside or above the text.
  virtual bool setButtonFaces(Control& c, int normal, int pushed, int disabled) = 0;
  virtual bool setButtonIcon(Control& c, int iconId, int alignment) = 0;

  // Tree controls. Items are the backend's handles (0: none).
  virtual uintptr_t treeInsert(TreeCtrl& t, const TreeInsert& item) = 0;
  virtual bool treeDelete(TreeCtrl& t, uintptr_t item) = 0;
  virtual void treeDeleteAll(TreeCtrl& t) = 0;
  virtual std::u16string treeText(TreeCtrl& t, uintptr_t item) = 0;
  virtual bool treeSetText(TreeCtrl& t, uintptr_t item, const std::u16string* text) = 0;
  virtual uint32_t treeState(TreeCtrl& t, uintptr_t item, uint32_t mask) = 0;
  virtual bool treeSetState(TreeCtrl& t, uintptr_t item, uint32_t state, uint32_t mask) = 0;
  virtual bool treeSetImage(TreeCtrl& t, uintptr_t item, int image, int selectedImage) = 0;
  virtual int treeImage(TreeCtrl& t, uintptr_t item) = 0;
  // The overlay image drawn over the item's image, or -1 for none.
  virtual int treeDrawnOverlay(TreeCtrl& t, uintptr_t item) = 0;
  virtual intptr_t treeData(TreeCtrl& t, uintptr_t item) = 0;
  virtual bool treeSetData(TreeCtrl& t, uintptr_t item, intptr_t data) = 0;
  virtual bool treeSetHasChildren(TreeCtrl& t, uintptr_t item, bool on) = 0;
  virtual bool treeHasChildren(TreeCtrl& t, uintptr_t item) = 0;
  virtual uintptr_t treeRelative(TreeCtrl& t, uintptr_t item, int relation) = 0;
  virtual bool treeExpand(TreeCtrl& t, uintptr_t item, int action) = 0;
  virtual bool treeSelect(TreeCtrl& t, uintptr_t item) = 0;
  virtual bool treeEnsureVisible(TreeCtrl& t, uintptr_t item) = 0;
  virtual bool treeSortChildren(TreeCtrl& t, uintptr_t parent) = 0;
  virtual uintptr_t treeHitTest(TreeCtrl& t, Point p, uint32_t* flags) = 0;
  virtual bool treeItemRect(TreeCtrl& t, uintptr_t item, Rect* rect) = 0;
  virtual int treeCount(TreeCtrl& t) = 0;
  virtual void treeRefreshTexts(TreeCtrl& t) = 0;
  virtual void setTreeImageList(TreeCtrl& t, ImageList* list, bool stateList) = 0;

  // List controls in report mode.
  virtual int listInsertColumn(ListCtrl& l, int index, const ListColumn& column) = 0;
  virtual int listColumnCount(ListCtrl& l) = 0;
  virtual int listColumnWidth(ListCtrl& l, int column) = 0;
  virtual bool listDeleteColumn(ListCtrl& l, int column) = 0;
  virtual int listInsert(ListCtrl& l, int index, const std::u16string* text, int image,
                         intptr_t data) = 0;
  virtual bool listSetText(ListCtrl& l, int index, int column, const std::u16string* text) = 0;
  virtual std::u16string listText(ListCtrl& l, int index, int column) = 0;
  virtual bool listDelete(ListCtrl& l, int index) = 0;
  virtual void listDeleteAll(ListCtrl& l) = 0;
  virtual int listCount(ListCtrl& l) = 0;
  // Virtual lists: the number of items, whose texts the parent gives.
  virtual void listSetVirtualCount(ListCtrl& l, int count) = 0;
  virtual uint32_t listState(ListCtrl& l, int index, uint32_t mask) = 0;
  virtual bool listSetState(ListCtrl& l, int index, uint32_t state, uint32_t mask) = 0;
  virtual intptr_t listData(ListCtrl& l, int index) = 0;
  virtual bool listSetData(ListCtrl& l, int index, intptr_t data) = 0;
  virtual bool listSort(ListCtrl& l) = 0;
  virtual int listHitTest(ListCtrl& l, Point p) = 0;
  virtual bool listItemRect(ListCtrl& l, int index, Rect* rect) = 0;
  virtual bool listEnsureVisible(ListCtrl& l, int index) = 0;
  virtual void listRefresh(ListCtrl& l) = 0;
  virtual void setListImageList(ListCtrl& l, ImageList* list, bool stateList) = 0;

  // The test face: the user's actions and the scripted answers.
  virtual Driver& driver() = 0;
};

// The backend in force; a process uses one, set before any window exists.
Backend& backend();
bool hasBackend();
// Not owned; null removes it (tests).
void setBackend(Backend* b);

}  // namespace host::ui

/*
 * Implements the window backend without a screen: each window has a Record of plain data behind
 * its peer pointer, and questions about the window are answered from it. Create methods make
 * records through attach, and destroy removes them with those of the children. Driver methods such
 * as click, typeText and treeClick play the user: they change the record, then call the handlers
 * of the window concerned. Modal windows, message boxes, file dialogs and popup menus take their
 * answers from queues filled beforehand by the script methods. Timers run on a clock that moves
 * only in passTime.
 */
#include "host/ui/recording/recording_backend.h"

#include <poll.h>

#include <algorithm>
#include <map>

#include "host/ui/application.h"
#include "host/ui/bundle.h"
#include "host/ui/call_log.h"
#include "host/ui/common_dialogs.h"
#include "host/ui/controls.h"
#include "host/ui/dialog.h"
#include "host/ui/doc_view.h"
#include "host/ui/frame.h"
#include "host/ui/image_list.h"
#include "host/ui/list_ctrl.h"
#include "host/ui/message_queue.h"
#include "host/ui/png_image.h"
#include "host/ui/property_sheet.h"
#include "host/ui/template_controls.h"
#include "host/ui/tree_ctrl.h"
#include "host/utf.h"

namespace host::ui {
namespace {

// What a record stands for. attach uses it to pick out the top-level windows, and clientRect to
// find the frames that lose height to bars.
enum Kind {
  kMainFrame,
  kChildFrame,
  kDialogWindow,
  kPanel,
  kView,
  kControl,
  kBar,
  kSplitterWindow,
  kSheet,
  kToolBarWindow,
  kStatusBarWindow,
};

// Heights taken off a frame's client area. A main frame 480 high with menu, tool bar and status
// bar keeps 480 - 22 - 26 - 22 = 410.
constexpr int kMenuBarHeight = 22;
constexpr int kToolBarHeight = 26;
constexpr int kStatusBarHeight = 22;
// Id of the string that a new status bar shows in its first pane.
constexpr int kIdleMessage = 57345;

// An entry of a menu. Only popups have children, and menuAt descends only through entries whose
// command is -1.
struct MenuItem {
  int command = 0;  // 0 separator, -1 popup
  std::u16string text;
  bool enabled = true;
  bool checkable = false;
  bool checked = false;
  std::vector<MenuItem> children;
};

// An item of a tree. Its address is the handle callers hold, so it must not move while it lives;
// Record::treeItems owns it through a unique_ptr. parent and kids are plain pointers to items of
// the same tree, or to Record::root.
struct TItem {
  TItem* parent = nullptr;
  std::vector<TItem*> kids;
  bool callback = false;
  std::u16string text;
  int image = -1;
  int selectedImage = -1;
  uint32_t state = 0;  // bold, overlay and state image bits
  bool expanded = false;
  // At 1 the item can be expanded although it has no kids yet, which gives the parent window the
  // chance to add them during the notification.
  int childrenFlag = -1;
  intptr_t data = 0;
};

// A row of a list. texts may be shorter than the number of columns: a column past its end reads as
// empty, while a nullopt inside it is asked from the parent window.
struct LItem {
  std::vector<std::optional<std::u16string>> texts;  // nullopt: callback
  int image = -1;
  uint32_t state = 0;
  intptr_t data = 0;
};

struct Tool {
  int command = 0;
  bool enabled = true;
  std::u16string tip;
};

// next is the moment of the coming shot on the backend's clock, not a remaining time. order
// decides between timers due at the same moment: the one set earlier goes first.
struct Timer {
  unsigned ms = 0;
  uint64_t next = 0;
  uint64_t order = 0;
};

// Turns the children of a menu node into entries, recursing into popups. A node of another class
// is skipped and takes no position, but a separator does take one, so positions passed to the menu
// methods count separators.
std::vector<MenuItem> readMenu(const XmlNode& node) {
  std::vector<MenuItem> items;
  for (const auto& c : node.children) {
    if (c->name != "object") continue;
    std::string cls = c->attribute("class");
    MenuItem item;
    if (cls == "separator") {
      item.command = 0;
    } else if (cls == "wxMenu") {
      item.command = -1;
      item.text = resolveLabel(c->childText("label"));
      item.children = readMenu(*c);
    } else if (cls == "wxMenuItem") {
      item.command = objectId(*c);
      item.text = resolveLabel(c->childText("label"));
      item.enabled = c->childText("enabled") != "0";
      // Radio items are checkable like check items. A checked mark on an item that is neither is
      // ignored.
      item.checkable = c->childText("checkable") == "1" || c->childText("radio") == "1";
      item.checked = item.checkable && c->childText("checked") == "1";
    } else {
      continue;
    }
    items.push_back(std::move(item));
  }
  return items;
}

// A size written "W,H" (pixels; dialog units "d" are taken as pixels).
bool readPair(const std::string& text, int* a, int* b) {
  // Without a comma both outputs stay untouched, so a caller's defaults survive. "120,40d" gives
  // 120 and 40, because atoi stops at the letter.
  size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  *a = std::atoi(text.c_str());
  *b = std::atoi(text.c_str() + comma + 1);
  return true;
}

// The timeout of 0 makes this a question that does not block. A negative descriptor stands for
// none and is not readable.
bool readable(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace

// The state of one window of whatever kind; fields that belong to other kinds keep their defaults.
// records_ owns it through a unique_ptr, so its address stays valid for the window's peer pointer
// while records_ grows or shrinks.
struct RecordingBackend::Record {
  int kind = kControl;
  Window* window = nullptr;
  std::u16string text;
  bool enabled = true;
  ShowState state = ShowState::kHidden;
  // The state a hidden window returns to when it is shown without a particular state, so a
  // maximized window that was hidden comes back maximized.
  ShowState lastShown = ShowState::kNormal;
  Rect rect;
  Rect normalRect;
  Font font;
  std::map<int, Timer> timers;
  // Frames.
  std::vector<MenuItem> menu;
  bool hasMenu = false;
  // Set on a main frame only. dropRecords clears it when that child goes, so it does not point to
  // a dead window.
  MdiChildFrame* active = nullptr;
  // Controls.
  int check = 0;
  std::vector<std::u16string> strings;
  int curSel = -1;
  // 0 means no limit. Only typeText applies it; text set by the program through setText may be
  // longer.
  int limit = 0;
  int selStart = 0;  // edits: the selection
  int selEnd = 0;
  int low = 0;
  int high = 100;
  int value = 0;
  int bitmap = 0;
  int background = 0;  // a bitmap painted behind the children
  bool backgroundBand = false;
  // True on a radio button that starts a group; setCheck finds the ends of a group by it.
  bool radioGroup = false;
  // Trees.
  std::map<TItem*, std::unique_ptr<TItem>> treeItems;
  // Parent of the top-level items. It is not in treeItems, so asItem does not accept its address
  // as a handle.
  TItem root;
  TItem* caret = nullptr;
  // Lists.
  std::vector<ListColumn> columns;
  std::vector<LItem> items;
  // Set by listSetVirtualCount. The texts then come from the parent window, while items still
  // holds the state of each row.
  bool virtualList = false;
  int virtualCount = 0;
  // Bars.
  std::vector<Tool> tools;
  std::vector<std::u16string> panes;
  int sash = 0;
  std::vector<std::u16string> tabs;
  // Modal runs.
  bool modal = false;
  bool ended = false;
  int endCode = 0;
};

RecordingBackend::RecordingBackend() = default;
RecordingBackend::~RecordingBackend() = default;

// Null for a window without a peer. Many methods below use the result unchecked, so they may be
// called only for a window that exists.
RecordingBackend::Record* RecordingBackend::rec(const Window& w) const {
  return static_cast<Record*>(w.peer());
}

// The one place where records are made. The record is in records_ before the window learns of it,
// so it already has its owner. A new top-level window goes to the end of topLevels_, which is also
// where bringToTop moves one.
RecordingBackend::Record* RecordingBackend::attach(Window& w, int kind, int id, Window* parent) {
  auto r = std::make_unique<Record>();
  r->kind = kind;
  r->window = &w;
  Record* raw = r.get();
  records_.push_back(std::move(r));
  w.attachPeer(raw, id, parent);
  if (kind == kMainFrame || kind == kDialogWindow || kind == kSheet) topLevels_.push_back(&w);
  return raw;
}

std::vector<Window*> RecordingBackend::topLevels() const { return topLevels_; }

// A window that does not exist counts as having no timers, so this can be asked after the window
// was destroyed.
int RecordingBackend::timerCount(const Window& w) const {
  Record* r = w.exists() ? rec(w) : nullptr;
  return r != nullptr ? static_cast<int>(r->timers.size()) : 0;
}

// The controls of a template, made as the template names them.
bool RecordingBackend::buildTemplate(Window& root, int templateId, bool dialogWanted) {
  Bundle* bundle = app() != nullptr ? app()->resources() : nullptr;
  const XmlNode* node = bundle != nullptr ? bundle->templateNode(templateId) : nullptr;
  if (node == nullptr) return false;
  if (dialogWanted && node->attribute("class") != "wxDialog") return false;
  // The caller must have attached root already: its title and size are written into that record. A
  // size that is not written W,H becomes 400 x 300.
  Record* r = rec(root);
  r->text = resolveLabel(node->childText("title"));
  int w = 0, h = 0;
  if (readPair(node->childText("size"), &w, &h)) {
    r->rect.width = w;
    r->rect.height = h;
  } else {
    r->rect.width = 400;
    r->rect.height = 300;
  }
  // Neighbouring radio buttons form a group. The first of a run starts it, as does one with the
  // wxRB_GROUP style, and a control of any other kind ends the run. Radio, radio, edit, radio
  // therefore makes two groups.
  bool nextRadioStartsGroup = true;
  forEachControl(*node, [&](const XmlNode& object, int id, ControlKind kind) {
    std::unique_ptr<Control> c = makeControl(kind);
    c->setStyleFlags(styleFlagsOf(object));
    // The window tree takes over the control here; the backend keeps only a plain pointer to it in
    // the record.
    Control* raw = static_cast<Control*>(root.adopt(std::move(c)));
    Record* cr = attach(*raw, kControl, id, &root);
    cr->state = object.childText("hidden") == "1" ? ShowState::kHidden : ShowState::kNormal;
    cr->enabled = object.childText("enabled") != "0";
    std::string label = object.childText("label");
    // Edits and combos start with their value as it is written, other controls with their resolved
    // label.
    if (kind == ControlKind::kEdit || kind == ControlKind::kCombo)
      cr->text = host::toUtf16(object.childText("value"));
    else
      cr->text = resolveLabel(label);
    if (kind == ControlKind::kCheckBox || kind == ControlKind::kRadio)
      cr->check = object.childText("checked") == "1" || object.childText("value") == "1";
    if (kind == ControlKind::kRadio) {
      std::string style = object.childText("style");
      cr->radioGroup = nextRadioStartsGroup || style.find("wxRB_GROUP") != std::string::npos;
      nextRadioStartsGroup = false;
    } else {
      nextRadioStartsGroup = true;
    }
    if (kind == ControlKind::kCombo || kind == ControlKind::kListBox) {
      if (const XmlNode* content = object.child("content")) {
        for (const auto& item : content->children)
          if (item->name == "item") cr->strings.push_back(resolveLabel(item->text));
      }
      std::string sel = object.childText("selection");
      if (!sel.empty()) cr->curSel = std::atoi(sel.c_str());
    }
    if (kind == ControlKind::kProgress) {
      std::string range = object.childText("range");
      cr->high = range.empty() ? 100 : std::atoi(range.c_str());
    }
    if (kind == ControlKind::kSpin) {
      std::string mn = object.childText("min"), mx = object.childText("max");
      // A missing min or max falls back to 0 or 100.
      cr->low = mn.empty() ? 0 : std::atoi(mn.c_str());
      cr->high = mx.empty() ? 100 : std::atoi(mx.c_str());
      cr->value = std::atoi(object.childText("value").c_str());
    }
    if (kind == ControlKind::kEdit) {
      std::string len = object.childText("maxlength");
      if (!len.empty()) cr->limit = std::atoi(len.c_str());
    }
    // readPair leaves these defaults alone when the text has no comma, so a control without pos
    // and size is 80 x 22 at 0,0.
    int x = 0, y = 0, cw = 80, ch = 22;
    readPair(object.childText("pos"), &x, &y);
    readPair(object.childText("size"), &cw, &ch);
    cr->rect = {x, y, cw, ch};
  });
  return true;
}

// There is no event loop: the loop script plays the whole session, and runPending then handles
// what it left in the queue. A start without a script is counted in unscripted_. When handleStart
// refuses, no script runs, but handleExit still gives the exit code.
int RecordingBackend::run(Application& application, int, char**) {
  quit_ = false;
  if (application.handleStart()) {
    if (loopScript_) {
      // The copy lets the script replace loopScript_ while it is running.
      std::function<void()> script = loopScript_;
      script();
    } else {
      ++unscripted_;
    }
    runPending();
  }
  return application.handleExit();
}

bool RecordingBackend::pending() { return !detail::queueEmpty() || readable(signalFd_); }

// A readable signal descriptor goes before queued messages, and one call serves only one of the
// two.
void RecordingBackend::dispatchOne() {
  if (app() == nullptr) return;
  if (readable(signalFd_)) app()->handleSignals();
  else if (!detail::queueEmpty()) app()->dispatchQueued();
}

bool RecordingBackend::createMainFrame(MdiFrame& frame, const CreateParams& params,
                                       int resourceId) {
  Bundle* bundle = app() != nullptr ? app()->resources() : nullptr;
  const XmlNode* menu = bundle != nullptr ? bundle->menuNode(resourceId) : nullptr;
  if (menu == nullptr) return false;
  Record* r = attach(frame, kMainFrame, 0, nullptr);
  r->menu = readMenu(*menu);
  r->hasMenu = true;
  // Negative values ask for a default: position 0,0 and size 640 x 480. The rectangle is set
  // before handleCreate so that code called from there gets a real client area.
  r->rect = {params.x < 0 ? 0 : params.x, params.y < 0 ? 0 : params.y,
             params.width < 0 ? 640 : params.width, params.height < 0 ? 480 : params.height};
  // On -1 the record is freed, so the peer has to be detached as well or the frame would keep a
  // pointer to it.
  if (frame.handleCreate() == -1) {
    destroy(frame);
    frame.detachPeer();
    return false;
  }
  return true;
}

bool RecordingBackend::createChildFrame(MdiChildFrame& child, MdiFrame& main,
                                        const CreateParams& params, int resourceId) {
  Bundle* bundle = app() != nullptr ? app()->resources() : nullptr;
  Record* r = attach(child, kChildFrame, 0, &main);
  // A child frame may do without a menu, whereas createMainFrame fails without one.
  if (const XmlNode* menu = bundle != nullptr ? bundle->menuNode(resourceId) : nullptr) {
    r->menu = readMenu(*menu);
    r->hasMenu = true;
  }
  Rect client = clientRect(main);
  // The default size is three quarters of the main frame's client area: 640 x 410 gives 480 x 307,
  // as the division rounds down.
  r->rect = {params.x < 0 ? 0 : params.x, params.y < 0 ? 0 : params.y,
             params.width < 0 ? client.width * 3 / 4 : params.width,
             params.height < 0 ? client.height * 3 / 4 : params.height};
  if (child.handleCreate() == -1) {
    destroy(child);
    child.detachPeer();
    return false;
  }
  return true;
}

bool RecordingBackend::createDialog(Dialog& dialog, int templateId, Window*) {
  Bundle* bundle = app() != nullptr ? app()->resources() : nullptr;
  const XmlNode* node = bundle != nullptr ? bundle->templateNode(templateId) : nullptr;
  // Checked before attach, so a failure leaves no record behind.
  if (node == nullptr || node->attribute("class") != "wxDialog") return false;
  attach(dialog, kDialogWindow, templateId, nullptr);
  buildTemplate(dialog, templateId, true);
  Record* r = rec(dialog);
  // Centring must follow buildTemplate, which sets the size. A dialog 400 wide on a screen 800
  // wide starts at x = 200.
  r->rect.x = (screen_.width - r->rect.width) / 2;
  r->rect.y = (screen_.height - r->rect.height) / 2;
  return true;
}

bool RecordingBackend::createPanel(Window& panel, int templateId, Window& parent) {
  Bundle* bundle = app() != nullptr ? app()->resources() : nullptr;
  const XmlNode* node = bundle != nullptr ? bundle->templateNode(templateId) : nullptr;
  if (node == nullptr || node->attribute("class") != "wxPanel") return false;
  // The template id becomes the panel's window id, whereas createDialogBar is given a separate id.
  Record* r = attach(panel, kPanel, templateId, &parent);
  buildTemplate(panel, templateId, false);
  r->state = ShowState::kNormal;
  return true;
}

// The view takes the parent's client area as it is at this moment; a later setPos on the parent
// does not resize it.
bool RecordingBackend::createPlainView(Window& view, Window& parent) {
  Record* r = attach(view, kView, 0, &parent);
  Rect c = clientRect(parent);
  r->rect = {0, 0, c.width, c.height};
  r->state = ShowState::kNormal;
  return true;
}

bool RecordingBackend::createControl(Control& control, int id, Window& parent, const Rect& rect,
                                     uint32_t) {
  Record* r = attach(control, kControl, id, &parent);
  r->rect = rect;
  r->state = ShowState::kNormal;
  return true;
}

bool RecordingBackend::createDialogBar(Window& bar, FrameWindow& frame, int templateId, BarSide,
                                       int id) {
  Bundle* bundle = app() != nullptr ? app()->resources() : nullptr;
  const XmlNode* node = bundle != nullptr ? bundle->templateNode(templateId) : nullptr;
  if (node == nullptr || node->attribute("class") != "wxPanel") return false;
  Record* r = attach(bar, kBar, id, &frame);
  buildTemplate(bar, templateId, false);
  r->state = ShowState::kNormal;
  return true;
}

bool RecordingBackend::createSplitter(Splitter& splitter, Window& parent, bool, int id) {
  Record* r = attach(splitter, kSplitterWindow, id, &parent);
  Rect c = clientRect(parent);
  r->rect = {0, 0, c.width, c.height};
  r->state = ShowState::kNormal;
  return true;
}

// The buttons are child controls with the sheet's ids, so click and setWizardButtons find them
// like other controls. The pages come later, through addPage.
bool RecordingBackend::createSheet(PropertySheet& sheet, Window*) {
  Record* r = attach(sheet, kSheet, 0, nullptr);
  r->text = sheet.caption();
  r->rect = {0, 0, 480, 400};
  std::vector<int> buttons;
  if (sheet.wizardMode()) buttons = {kIdWizBack, kIdWizNext, kIdWizFinish, kIdCancel};
  else buttons = {kIdOk, kIdCancel, kIdApplyNow};
  for (int id : buttons) {
    Control* b = static_cast<Control*>(sheet.adopt(std::make_unique<Control>(ControlKind::kButton)));
    Record* br = attach(*b, kControl, id, &sheet);
    br->state = ShowState::kNormal;
  }
  return true;
}

// Removes the records of a window and everything below it. The other places that hold the window
// as a plain pointer, namely the focus, the top-level list and a main frame's active child, are
// cleared before the record goes.
void RecordingBackend::dropRecords(Window& w) {
  for (Window* c : w.children()) dropRecords(*c);
  Record* r = rec(w);
  if (r == nullptr) return;
  if (focus_ == &w) focus_ = nullptr;
  topLevels_.erase(std::remove(topLevels_.begin(), topLevels_.end(), &w), topLevels_.end());
  for (auto& other : records_) {
    if (other->active == &w) other->active = nullptr;
  }
  r->modal = false;
  r->ended = true;
  // Erasing frees the record but leaves the window's peer pointer as it was; the failure paths of
  // the frame methods call detachPeer right after destroy for this reason.
  auto it = std::find_if(records_.begin(), records_.end(),
                         [r](const std::unique_ptr<Record>& p) { return p.get() == r; });
  if (it != records_.end()) records_.erase(it);
}

void RecordingBackend::destroy(Window& window) {
  // The main frame's active child goes to another child when it goes.
  if (auto* child = dynamic_cast<MdiChildFrame*>(&window); child != nullptr && child->mdiFrame()) {
    if (Record* mr = rec(*child->mdiFrame()); mr != nullptr && mr->active == child) {
      mr->active = nullptr;
      // The loop does not stop at the first match, so the last of the other existing children
      // becomes active. With no other child, active stays null.
      for (MdiChildFrame* other : child->mdiFrame()->mdiChildren()) {
        if (other != child && other->exists()) mr->active = other;
      }
    }
  }
  dropRecords(window);
}

void RecordingBackend::setText(Window& w, std::u16string_view text) {
  Record* r = rec(w);
  r->text = text;
  // Offsets into the old text would mean nothing in the new one, so the selection collapses to the
  // start.
  r->selStart = r->selEnd = 0;
}

std::u16string RecordingBackend::text(const Window& w) { return rec(w)->text; }
void RecordingBackend::enable(Window& w, bool on) { rec(w)->enabled = on; }
bool RecordingBackend::isEnabled(const Window& w) { return rec(w)->enabled; }

void RecordingBackend::show(Window& w, int cmd) {
  Record* r = rec(w);
  switch (cmd) {
    case kSwHide:
      // Hiding a window that is already hidden must not store kHidden here, or a later show would
      // bring back nothing.
      if (r->state != ShowState::kHidden) r->lastShown = r->state;
      r->state = ShowState::kHidden;
      break;
    case kSwShowMinimized:
    case kSwMinimize:
      r->state = ShowState::kMinimized;
      break;
    case kSwShowMaximized:
      r->state = ShowState::kMaximized;
      break;
    case kSwShowNormal:
    case kSwRestore:
      r->state = ShowState::kNormal;
      break;
    default:  // kSwShow, kSwShowNoActivate
      // A plain show changes only a hidden window; a minimized or maximized one keeps its state.
      if (r->state == ShowState::kHidden) r->state = r->lastShown;
      break;
  }
}

ShowState RecordingBackend::showState(const Window& w) { return rec(w)->state; }
Rect RecordingBackend::rect(const Window& w) { return rec(w)->rect; }

// Only a main frame loses height to its menu bar, even if a child frame has a menu of its own.
// Other kinds of window get their full size. The result starts at 0,0 and its height does not go
// below 0.
Rect RecordingBackend::clientRect(const Window& w) {
  Record* r = rec(w);
  int h = r->rect.height;
  if (r->kind == kMainFrame || r->kind == kChildFrame) {
    auto* f = dynamic_cast<const FrameWindow*>(&w);
    if (r->hasMenu && r->kind == kMainFrame) h -= kMenuBarHeight;
    if (f != nullptr && f->toolBar() != nullptr) h -= kToolBarHeight;
    if (f != nullptr && f->statusBar() != nullptr) h -= kStatusBarHeight;
  }
  return {0, 0, r->rect.width, h < 0 ? 0 : h};
}

// kPosNoMove and kPosNoSize each keep one half of the rectangle, so a caller can move without
// knowing the size. kPosShowWindow brings a hidden window back in its last visible state.
void RecordingBackend::setPos(Window& w, int x, int y, int width, int height, uint32_t flags) {
  Record* r = rec(w);
  if ((flags & kPosNoMove) == 0) {
    r->rect.x = x;
    r->rect.y = y;
  }
  if ((flags & kPosNoSize) == 0) {
    r->rect.width = width;
    r->rect.height = height;
  }
  if ((flags & kPosShowWindow) != 0 && r->state == ShowState::kHidden) r->state = r->lastShown;
}

// The end of topLevels_ is the top. A window that is not in the list, such as a child frame or a
// panel, is left alone.
void RecordingBackend::bringToTop(Window& w) {
  auto it = std::find(topLevels_.begin(), topLevels_.end(), &w);
  if (it != topLevels_.end()) {
    topLevels_.erase(it);
    topLevels_.push_back(&w);
  }
}

void RecordingBackend::setFocus(Window& w) { focus_ = &w; }
void RecordingBackend::setFont(Window& w, const Font& font) { rec(w)->font = font; }

Font RecordingBackend::font(const Window& w) { return rec(w)->font; }

// Id 0 removes the background and counts as success. An unknown bitmap also removes the old
// background, but answers false.
bool RecordingBackend::setBackground(Window& w, int bitmapId, bool band) {
  Bundle* bundle = app() != nullptr ? app()->resources() : nullptr;
  bool ok = bitmapId != 0 && bundle != nullptr && bundle->hasBitmap(bitmapId);
  rec(w)->background = ok ? bitmapId : 0;
  rec(w)->backgroundBand = ok && band;
  return ok || bitmapId == 0;
}

int RecordingBackend::background(const Window& w, bool* band) {
  if (band != nullptr) *band = rec(w)->backgroundBand;
  return rec(w)->background;
}

// Setting a timer again under the same id replaces it and restarts its period from the current
// clock. A period of 0 becomes 1, because passTime would otherwise find the timer due at the same
// moment again and again.
void RecordingBackend::setTimer(Window& w, int timerId, unsigned ms) {
  static uint64_t order = 0;
  rec(w)->timers[timerId] = {ms == 0 ? 1 : ms, now_ + (ms == 0 ? 1 : ms), ++order};
}

void RecordingBackend::killTimer(Window& w, int timerId) { rec(w)->timers.erase(timerId); }

// Goes through the children in order. A window that is not a control adds the tab order of its own
// children at its place, so controls inside a nested panel fall between their neighbours. Enabled
// and visible state play no part here.
std::vector<Window*> RecordingBackend::tabOrder(const Window& container) {
  std::vector<Window*> out;
  for (Window* c : container.children()) {
    auto* control = dynamic_cast<Control*>(c);
    if (control != nullptr && takesFocus(control->kind())) out.push_back(c);
    else if (control == nullptr) {
      std::vector<Window*> inner = tabOrder(*c);
      out.insert(out.end(), inner.begin(), inner.end());
    }
  }
  return out;
}

// Runs the next modal script in place of a modal loop. The script must end the window, either
// directly or through messages it posts, which runPending delivers once the script returns. If
// neither happens, or no script is queued, unscripted_ goes up and the answer is -1.
int RecordingBackend::runModalRecord(Window& w, Record* r) {
  r->modal = true;
  r->ended = false;
  r->state = ShowState::kNormal;
  // r is freed when the window is destroyed, and the script or a message may do that. From then on
  // only the handle can tell whether r may still be read.
  uint64_t handle = w.handle();
  if (modalScripts_.empty()) {
    ++unscripted_;
    r->modal = false;
    return -1;
  }
  // Taken out of the queue before it runs, so that a second dialog opened by the script gets the
  // next script and not this one again.
  std::function<void(Window&)> script = modalScripts_.front();
  modalScripts_.erase(modalScripts_.begin());
  script(w);
  if (!detail::windowAlive(handle)) return -1;
  if (!r->ended) runPending();
  if (!detail::windowAlive(handle)) return -1;
  r->modal = false;
  if (!r->ended) {
    ++unscripted_;
    return -1;
  }
  return r->endCode;
}

int RecordingBackend::runModal(Dialog& dialog) { return runModalRecord(dialog, rec(dialog)); }

// Only leaves a mark and the code; runModalRecord reads them once the script or the pending
// messages are done.
void RecordingBackend::endModal(Dialog& dialog, int code) {
  Record* r = rec(dialog);
  r->ended = true;
  r->endCode = code;
}

int RecordingBackend::runModalLoop(Window& w) { return runModalRecord(w, rec(w)); }

void RecordingBackend::endModalLoop(Window& w, int code) {
  Record* r = rec(w);
  r->ended = true;
  r->endCode = code;
}

// Without a scripted answer the box is counted in unscripted_ and answers kIdNo for a yes/no
// question, kIdCancel for retry/cancel and kIdOk for the rest. Either way the box is kept in
// boxes_ with the answer it got.
int RecordingBackend::messageBox(std::u16string_view text, std::u16string_view caption,
                                 BoxKind kind) {
  BoxRecord b{std::u16string(text), std::u16string(caption), kind, 0};
  if (!boxScripts_.empty()) {
    b.answer = boxScripts_.front();
    boxScripts_.erase(boxScripts_.begin());
  } else {
    ++unscripted_;
    b.answer = kind == BoxKind::kYesNo ? kIdNo : kind == BoxKind::kRetryCancel ? kIdCancel : kIdOk;
  }
  boxes_.push_back(b);
  return b.answer;
}

bool RecordingBackend::fileDialog(const FileDialogRequest&, std::u16string* path) {
  if (fileScripts_.empty()) {
    ++unscripted_;
    return false;
  }
  std::optional<std::u16string> answer = fileScripts_.front();
  fileScripts_.erase(fileScripts_.begin());
  // A queued nullopt stands for a user who cancels. It is not counted as unscripted, and path
  // stays as it was.
  if (!answer) return false;
  *path = *answer;
  return true;
}

// Takes from the same queue as fileDialog, so answers for both must be queued in the order in
// which the dialogs will open.
bool RecordingBackend::folderDialog(std::u16string_view, std::u16string* path) {
  return fileDialog(FileDialogRequest{}, path);
}

// A missing menu or submenu answers 0 before a script is used up. Otherwise the queued command is
// returned as it is, without being looked up in the menu.
int RecordingBackend::trackPopupMenu(int menuId, int subIndex, Point, Window&) {
  Bundle* bundle = app() != nullptr ? app()->resources() : nullptr;
  const XmlNode* menu = bundle != nullptr ? bundle->menuNode(menuId) : nullptr;
  if (menu == nullptr) return 0;
  std::vector<MenuItem> items = readMenu(*menu);
  if (subIndex < 0 || subIndex >= static_cast<int>(items.size())) return 0;
  if (popupScripts_.empty()) {
    ++unscripted_;
    return 0;
  }
  int command = popupScripts_.front();
  popupScripts_.erase(popupScripts_.begin());
  return command;
}

MdiChildFrame* RecordingBackend::activeChild(MdiFrame& frame) {
  Record* r = rec(frame);
  return r->active != nullptr && r->active->exists() ? r->active : nullptr;
}

void RecordingBackend::activateChild(MdiChildFrame& child) {
  if (child.mdiFrame() == nullptr) return;
  rec(*child.mdiFrame())->active = &child;
  Record* r = rec(child);
  // Activating a hidden child also shows it, in the state it had before it was hidden.
  if (r->state == ShowState::kHidden) r->state = r->lastShown;
}

void RecordingBackend::setMaximizedPlacement(MdiChildFrame& child, const Rect& normal) {
  Record* r = rec(child);
  r->normalRect = normal;
  r->state = ShowState::kMaximized;
}

namespace {

// Follows path down through popups. An empty path is the bar itself, and {1, 0} is the submenu
// that comes first in the bar's second popup. A separator, a plain item or a position out of range
// gives null. The result points into the record's vectors, so erasing an entry can invalidate it.
std::vector<MenuItem>* menuAt(std::vector<MenuItem>* bar, const std::vector<int>& path) {
  std::vector<MenuItem>* items = bar;
  for (int p : path) {
    if (p < 0 || p >= static_cast<int>(items->size()) || (*items)[p].command != -1) return nullptr;
    items = &(*items)[p].children;
  }
  return items;
}

MenuItem* itemAt(std::vector<MenuItem>* bar, const std::vector<int>& path, int pos) {
  std::vector<MenuItem>* items = menuAt(bar, path);
  if (items == nullptr || pos < 0 || pos >= static_cast<int>(items->size())) return nullptr;
  return &(*items)[pos];
}

}  // namespace

int RecordingBackend::menuCount(FrameWindow& f, const std::vector<int>& path) {
  std::vector<MenuItem>* items = menuAt(&rec(f)->menu, path);
  return items != nullptr ? static_cast<int>(items->size()) : 0;
}

// -2 means there is no such entry, since 0 and -1 already stand for a separator and a popup.
int RecordingBackend::menuCommandAt(FrameWindow& f, const std::vector<int>& path, int pos) {
  MenuItem* i = itemAt(&rec(f)->menu, path, pos);
  return i != nullptr ? i->command : -2;
}

std::u16string RecordingBackend::menuTextAt(FrameWindow& f, const std::vector<int>& path,
                                            int pos) {
  MenuItem* i = itemAt(&rec(f)->menu, path, pos);
  return i != nullptr ? i->text : std::u16string();
}

bool RecordingBackend::menuEnableAt(FrameWindow& f, const std::vector<int>& path, int pos,
                                    bool on) {
  MenuItem* i = itemAt(&rec(f)->menu, path, pos);
  // A popup can be disabled like an item; only a separator or a missing entry is refused.
  if (i == nullptr || i->command == 0) return false;
  i->enabled = on;
  return true;
}

bool RecordingBackend::menuEnabledAt(FrameWindow& f, const std::vector<int>& path, int pos) {
  MenuItem* i = itemAt(&rec(f)->menu, path, pos);
  return i != nullptr && i->command != 0 && i->enabled;
}

bool RecordingBackend::menuCheckAt(FrameWindow& f, const std::vector<int>& path, int pos,
                                   bool on) {
  MenuItem* i = itemAt(&rec(f)->menu, path, pos);
  // Checking is stricter than enabling: popups and items not marked checkable or radio in the
  // resource are refused.
  if (i == nullptr || i->command <= 0 || !i->checkable) return false;
  i->checked = on;
  return true;
}

bool RecordingBackend::menuCheckedAt(FrameWindow& f, const std::vector<int>& path, int pos) {
  MenuItem* i = itemAt(&rec(f)->menu, path, pos);
  return i != nullptr && i->command > 0 && i->checked;
}

// Later entries move up by one, so a caller that removes several should work from the highest
// position down. Removing a popup takes its whole submenu with it.
bool RecordingBackend::menuRemoveAt(FrameWindow& f, const std::vector<int>& path, int pos) {
  std::vector<MenuItem>* items = menuAt(&rec(f)->menu, path);
  if (items == nullptr || pos < 0 || pos >= static_cast<int>(items->size())) return false;
  items->erase(items->begin() + pos);
  return true;
}

bool RecordingBackend::menuSetTextAt(FrameWindow& f, const std::vector<int>& path, int pos,
                                     std::u16string_view text) {
  MenuItem* i = itemAt(&rec(f)->menu, path, pos);
  if (i == nullptr || i->command == 0) return false;
  i->text = text;
  return true;
}

bool RecordingBackend::createToolBar(ToolBar& bar, FrameWindow& f, int resourceId,
                                     const std::vector<int>& commands) {
  Bundle* bundle = app() != nullptr ? app()->resources() : nullptr;
  int w = 0, h = 0;
  if (bundle == nullptr || !bundle->hasToolBar(resourceId) ||
      !pngSize(bundle->toolBarPath(resourceId), &w, &h) || h <= 0)
    return false;
  // Buttons are taken as squares as high as the picture, so one of 64 x 16 has room for 64 / 16 =
  // 4. A command of 0 is a separator and needs no picture. The check on h above keeps this
  // division from being by zero.
  int buttons = 0;
  for (int c : commands) buttons += c != 0;
  if (w / h < buttons) return false;
  Record* r = attach(bar, kToolBarWindow, 59392, &f);
  r->state = ShowState::kNormal;
  for (int c : commands) r->tools.push_back({c, true, c != 0 ? bundle->commandTip(c) : u""});
  return true;
}

bool RecordingBackend::toolEnabled(ToolBar& bar, int command) {
  for (const Tool& t : rec(bar)->tools)
    if (t.command == command) return t.enabled;
  return false;
}

// Changes every tool with this command, while toolEnabled answers for the first one.
void RecordingBackend::enableTool(ToolBar& bar, int command, bool on) {
  for (Tool& t : rec(bar)->tools)
    if (t.command == command) t.enabled = on;
}

std::u16string RecordingBackend::toolTip(ToolBar& bar, int command) {
  for (const Tool& t : rec(bar)->tools)
    if (t.command == command) return t.tip;
  return std::u16string();
}

bool RecordingBackend::createStatusBar(StatusBar& bar, FrameWindow& f, int panes) {
  // At least one pane is needed, because the first gets the idle text below.
  if (panes <= 0) return false;
  Record* r = attach(bar, kStatusBarWindow, 59393, &f);
  r->state = ShowState::kNormal;
  r->panes.assign(static_cast<size_t>(panes), std::u16string());
  Bundle* bundle = app() != nullptr ? app()->resources() : nullptr;
  if (bundle != nullptr) r->panes[0] = bundle->string(kIdleMessage);
  return true;
}

void RecordingBackend::setPaneText(StatusBar& bar, int pane, std::u16string_view text) {
  Record* r = rec(bar);
  if (pane >= 0 && pane < static_cast<int>(r->panes.size())) r->panes[pane] = text;
}

std::u16string RecordingBackend::paneText(StatusBar& bar, int pane) {
  Record* r = rec(bar);
  return pane >= 0 && pane < static_cast<int>(r->panes.size()) ? r->panes[pane] : u"";
}

// The two panes divide the splitter's rectangle with no room left for a sash. Side by side at
// width 600 and position 200, the first is 200 wide and the second starts at 200 and is 400 wide.
void RecordingBackend::setPanes(Splitter& s, Window& first, Window& second, int position) {
  Record* r = rec(s);
  r->sash = position;
  Rect c = r->rect;
  if (Record* a = rec(first)) a->rect = s.sideBySide() ? Rect{0, 0, position, c.height}
                                                       : Rect{0, 0, c.width, position};
  if (Record* b = rec(second))
    b->rect = s.sideBySide() ? Rect{position, 0, c.width - position, c.height}
                             : Rect{0, position, c.width, c.height - position};
}

int RecordingBackend::sashPosition(Splitter& s) { return rec(s)->sash; }

// If the template cannot be used, the page stays without a window and no tab is added;
// PropertySheet::doModal notices this by asking the page whether it exists. A new page is hidden
// until selectPage picks it.
void RecordingBackend::addPage(PropertySheet& sheet, PropertyPage& page) {
  if (!createPanel(page, page.templateId(), sheet)) return;
  rec(page)->state = ShowState::kHidden;
  // Tabs stand in the order of the pages, so one index serves for both; removePage has to erase
  // the same position to keep it so.
  rec(sheet)->tabs.push_back(page.caption());
}

void RecordingBackend::removePage(PropertySheet& sheet, int index) {
  Record* r = rec(sheet);
  if (index >= 0 && index < static_cast<int>(r->tabs.size())) r->tabs.erase(r->tabs.begin() + index);
}

int RecordingBackend::runSheet(PropertySheet& sheet) { return runModalRecord(sheet, rec(sheet)); }

void RecordingBackend::endSheet(PropertySheet& sheet, int code) {
  Record* r = rec(sheet);
  r->ended = true;
  r->endCode = code;
}

void RecordingBackend::selectPage(PropertySheet& sheet, int index) {
  for (int i = 0; i < sheet.pageCount(); ++i) {
    if (PropertyPage* p = sheet.page(i); p != nullptr && p->exists())
      rec(*p)->state = i == index ? ShowState::kNormal : ShowState::kHidden;
  }
}

// Finish needs its own flag set and kWizDisabledFinish clear. A sheet with tabs has none of these
// buttons, so item finds nothing and the call has no effect.
void RecordingBackend::setWizardButtons(PropertySheet& sheet, uint32_t flags) {
  auto set = [&](int id, bool on) {
    if (Window* b = sheet.item(id)) rec(*b)->enabled = on;
  };
  set(kIdWizBack, (flags & kWizBack) != 0);
  set(kIdWizNext, (flags & kWizNext) != 0);
  set(kIdWizFinish, (flags & kWizFinish) != 0 && (flags & kWizDisabledFinish) == 0);
}

void RecordingBackend::setTabText(PropertySheet& sheet, int index, std::u16string_view text) {
  Record* r = rec(sheet);
  if (index >= 0 && index < static_cast<int>(r->tabs.size())) r->tabs[index] = text;
}

std::u16string RecordingBackend::tabText(PropertySheet& sheet, int index) {
  Record* r = rec(sheet);
  return index >= 0 && index < static_cast<int>(r->tabs.size()) ? r->tabs[index] : u"";
}

void RecordingBackend::setCheck(Control& c, int state) {
  Record* r = rec(c);
  r->check = state;
  // Checking a radio button unchecks the others of its group.
  if (c.kind() == ControlKind::kRadio && state == 1 && c.parent() != nullptr) {
    const std::vector<Window*>& kids = c.parent()->children();
    auto at = std::find(kids.begin(), kids.end(), &c);
    auto isRadio = [](Window* w) {
      auto* k = dynamic_cast<Control*>(w);
      return k != nullptr && k->kind() == ControlKind::kRadio;
    };
    // Goes back to the button that starts the group, then forward until the next start or a
    // control of another kind. With radios A (start), B and C (start), checking B clears A and
    // leaves C alone.
    auto first = at;
    while (first != kids.begin() && isRadio(*(first - 1)) && !rec(**first)->radioGroup) --first;
    for (auto it = first; it != kids.end() && isRadio(*it); ++it) {
      if (it != first && rec(**it)->radioGroup) break;
      if (*it != &c) rec(**it)->check = 0;
    }
  }
}

int RecordingBackend::check(const Control& c) { return rec(c)->check; }
void RecordingBackend::resetContent(Control& c) {
  rec(c)->strings.clear();
  rec(c)->curSel = -1;
}
int RecordingBackend::addString(Control& c, std::u16string_view text) {
  rec(c)->strings.emplace_back(text);
  return static_cast<int>(rec(c)->strings.size()) - 1;
}
int RecordingBackend::stringCount(const Control& c) {
  return static_cast<int>(rec(c)->strings.size());
}
std::u16string RecordingBackend::stringAt(const Control& c, int index) {
  Record* r = rec(c);
  return index >= 0 && index < static_cast<int>(r->strings.size()) ? r->strings[index] : u"";
}
// An index out of range, such as -1, clears the selection. A combo's text follows its selection; a
// list box's text is left alone.
void RecordingBackend::setCurSel(Control& c, int index) {
  Record* r = rec(c);
  r->curSel = index >= 0 && index < static_cast<int>(r->strings.size()) ? index : -1;
  if (c.kind() == ControlKind::kCombo) r->text = r->curSel >= 0 ? r->strings[r->curSel] : u"";
}
int RecordingBackend::curSel(const Control& c) { return rec(c)->curSel; }
void RecordingBackend::setLimitText(Control& c, int chars) { rec(c)->limit = chars; }
// A negative end means the end of the text, so 0 and -1 select all of it. Both ends are kept
// inside the text and the end is not allowed before the start: 3 and 1 in "hello" become 3 and 3.
void RecordingBackend::setEditSel(Control& c, int start, int end) {
  Record* r = rec(c);
  const int length = static_cast<int>(r->text.size());
  r->selStart = std::clamp(start, 0, length);
  r->selEnd = end < 0 ? length : std::clamp(end, r->selStart, length);
}
void RecordingBackend::editSel(const Control& c, int* start, int* end) {
  *start = rec(c)->selStart;
  *end = rec(c)->selEnd;
}
// The value is pulled into the new range: 80 becomes 50 when the range changes to 0 to 50.
// std::clamp requires low <= high, here and in setValue.
void RecordingBackend::setRange(Control& c, int low, int high) {
  rec(c)->low = low;
  rec(c)->high = high;
  rec(c)->value = std::clamp(rec(c)->value, low, high);
}
void RecordingBackend::setValue(Control& c, int v) {
  Record* r = rec(c);
  r->value = std::clamp(v, r->low, r->high);
}
int RecordingBackend::value(const Control& c) { return rec(c)->value; }
bool RecordingBackend::setBitmap(Control& c, int bitmapId) {
  Bundle* bundle = app() != nullptr ? app()->resources() : nullptr;
  // An unknown bitmap leaves the control with the one it had, unlike setBackground, which clears
  // it.
  if (bundle == nullptr || !bundle->hasBitmap(bitmapId)) return false;
  rec(c)->bitmap = bitmapId;
  return true;
}

// Nothing is stored: the answer only says whether the bundle has all three bitmaps. setButtonIcon
// does the same for its icon.
bool RecordingBackend::setButtonFaces(Control&, int normal, int pushed, int disabled) {
  Bundle* bundle = app() != nullptr ? app()->resources() : nullptr;
  return bundle != nullptr && bundle->hasBitmap(normal) && bundle->hasBitmap(pushed) &&
         bundle->hasBitmap(disabled);
}

bool RecordingBackend::setButtonIcon(Control&, int iconId, int) {
  Bundle* bundle = app() != nullptr ? app()->resources() : nullptr;
  return bundle != nullptr && bundle->hasIcon(iconId);
}

// Trees.
namespace {

TItem* asItem(RecordingBackend::Record* r, uintptr_t h);

// Looks at the direct parent only: an item below an expanded parent counts as shown even if an
// ancestor further up is collapsed.
bool shown(const TItem* parentItem, const TItem* root) {
  return parentItem == root || parentItem->expanded;
}

// Lists the rows from top to bottom with their depth, 0 for top-level items. Kids of a collapsed
// item are left out. treeHitTest and treeItemRect both place row i at i * kRowHeight, so they
// depend on this order.
void visibleRows(TItem* node, std::vector<std::pair<TItem*, int>>* out, int depth) {
  for (TItem* k : node->kids) {
    out->push_back({k, depth});
    if (k->expanded) visibleRows(k, out, depth + 1);
  }
}

}  // namespace

namespace {
// The handle is looked up as a key and is not dereferenced, so one whose item was deleted, or one
// from another tree, gives null instead of a read through a bad pointer.
TItem* asItem(RecordingBackend::Record* r, uintptr_t h) {
  auto* p = reinterpret_cast<TItem*>(h);
  return r->treeItems.count(p) != 0 ? p : nullptr;
}
}  // namespace

// The parent's handler runs before this returns and can answer through n, for example with veto.
// It may also change or delete items, so a caller must look its handles up again before it goes on
// using them.
void RecordingBackend::notify(Window& control, Notification& n) {
  n.controlId = control.id();
  n.control = &control;
  if (Window* parent = control.parent()) parent->handleNotify(n);
}

uintptr_t RecordingBackend::treeInsert(TreeCtrl& t, const TreeInsert& ins) {
  Record* r = rec(t);
  // Both kTreeRoot and 0 stand for the top level. Another handle that is not in this tree makes
  // the insert fail with 0.
  TItem* parent = ins.parent == kTreeRoot || ins.parent == 0 ? &r->root : asItem(r, ins.parent);
  if (parent == nullptr) return 0;
  auto item = std::make_unique<TItem>();
  TItem* it = item.get();
  it->parent = parent;
  it->callback = ins.textCallback;
  it->text = ins.textCallback ? std::u16string() : ins.text;
  it->image = ins.image;
  it->selectedImage = ins.selectedImage < 0 ? ins.image : ins.selectedImage;
  // Expanded and selected are not kept among these bits. They live in expanded and caret, and
  // treeState adds them to its answer.
  it->state = ins.state & ins.stateMask & (kItemBold | kItemOverlayMask | kItemStateImageMask);
  it->childrenFlag = ins.children;
  it->data = ins.data;
  std::vector<TItem*>& kids = parent->kids;
  auto at = kids.end();
  if (ins.after == kTreeFirst) {
    at = kids.begin();
  } else if (ins.after == kTreeSort) {
    // Goes before the first sibling with a greater text, so equal texts keep the order in which
    // they came: "b" put into a, b, d lands just before d. This gives a sorted list only if the
    // siblings were sorted already.
    at = std::find_if(kids.begin(), kids.end(), [&](TItem* k) { return ins.text < k->text; });
  } else if (ins.after != kTreeLast) {
    // An unknown handle, or an item under another parent, is not found among the siblings, and the
    // new item goes to the end.
    TItem* prev = asItem(r, ins.after);
    auto p = std::find(kids.begin(), kids.end(), prev);
    if (p != kids.end()) at = p + 1;
  }
  kids.insert(at, it);
  r->treeItems[it] = std::move(item);
  // The text is asked for now only if the parent is expanded or the root. For an item under a
  // collapsed parent, treeExpand asks when that parent opens.
  if (it->callback && shown(parent, &r->root)) {
    ItemTextRequest req;
    req.controlId = t.id();
    req.item = reinterpret_cast<uintptr_t>(it);
    req.data = it->data;
    if (t.parent() != nullptr && t.parent()->handleItemText(req)) it->text = req.text;
  }
  return reinterpret_cast<uintptr_t>(it);
}

bool RecordingBackend::treeDelete(TreeCtrl& t, uintptr_t h) {
  Record* r = rec(t);
  TItem* it = asItem(r, h);
  if (it == nullptr) return false;
  std::vector<TItem*> doomed{it};
  // The list grows while it is walked, which collects the whole subtree level by level. Indexes
  // are used because growth would invalidate iterators.
  for (size_t i = 0; i < doomed.size(); ++i)
    doomed.insert(doomed.end(), doomed[i]->kids.begin(), doomed[i]->kids.end());
  auto& siblings = it->parent->kids;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), it), siblings.end());
  for (TItem* d : doomed) {
    // The selection goes without a kSelChanged notification when the selected item is among those
    // deleted.
    if (r->caret == d) r->caret = nullptr;
    r->treeItems.erase(d);
  }
  return true;
}

void RecordingBackend::treeDeleteAll(TreeCtrl& t) {
  Record* r = rec(t);
  // kids and caret are plain pointers to items owned by treeItems, so the three must be emptied
  // together.
  r->root.kids.clear();
  r->treeItems.clear();
  r->caret = nullptr;
}

std::u16string RecordingBackend::treeText(TreeCtrl& t, uintptr_t h) {
  TItem* it = asItem(rec(t), h);
  return it != nullptr ? it->text : std::u16string();
}

// A null text hands the item's text over to the parent window. It is asked for at once if the item
// is shown; otherwise the old text stays until the parent item expands or the texts are refreshed.
bool RecordingBackend::treeSetText(TreeCtrl& t, uintptr_t h, const std::u16string* text) {
  Record* r = rec(t);
  TItem* it = asItem(r, h);
  if (it == nullptr) return false;
  it->callback = text == nullptr;
  if (text != nullptr) {
    it->text = *text;
  } else if (shown(it->parent, &r->root)) {
    ItemTextRequest req;
    req.controlId = t.id();
    req.item = h;
    req.data = it->data;
    if (t.parent() != nullptr && t.parent()->handleItemText(req)) it->text = req.text;
  }
  return true;
}

uint32_t RecordingBackend::treeState(TreeCtrl& t, uintptr_t h, uint32_t mask) {
  Record* r = rec(t);
  TItem* it = asItem(r, h);
  if (it == nullptr) return 0;
  uint32_t s = it->state;
  if (it->expanded) s |= kItemExpanded;
  if (r->caret == it) s |= kItemSelected;
  return s & mask;
}

bool RecordingBackend::treeSetState(TreeCtrl& t, uintptr_t h, uint32_t state, uint32_t mask) {
  Record* r = rec(t);
  TItem* it = asItem(r, h);
  if (it == nullptr) return false;
  uint32_t kept = kItemBold | kItemOverlayMask | kItemStateImageMask;
  // Only bits that are both in mask and in kept change. With all bits kept, old state 0101, mask
  // 0011 and new state 0010 give 0110.
  it->state = (it->state & ~(mask & kept)) | (state & mask & kept);
  if ((mask & kItemSelected) != 0) {
    // Selecting goes through treeSelect and so notifies the parent window; deselecting only clears
    // the caret.
    if ((state & kItemSelected) != 0) treeSelect(t, h);
    else if (r->caret == it) r->caret = nullptr;
  }
  return true;
}

bool RecordingBackend::treeSetImage(TreeCtrl& t, uintptr_t h, int image, int selectedImage) {
  TItem* it = asItem(rec(t), h);
  if (it == nullptr) return false;
  it->image = image;
  it->selectedImage = selectedImage;
  return true;
}

int RecordingBackend::treeImage(TreeCtrl& t, uintptr_t h) {
  TItem* it = asItem(rec(t), h);
  return it != nullptr ? it->image : -1;
}

// -1 means that no overlay is drawn: the tree has no image list, the item has no image, or its
// overlay number is 0.
int RecordingBackend::treeDrawnOverlay(TreeCtrl& t, uintptr_t h) {
  TItem* it = asItem(rec(t), h);
  ImageList* list = t.imageList(false);
  if (it == nullptr || list == nullptr || it->image < 0) return -1;
  int overlay = overlayOf(it->state);
  return overlay == 0 ? -1 : list->overlayImage(overlay);
}

intptr_t RecordingBackend::treeData(TreeCtrl& t, uintptr_t h) {
  TItem* it = asItem(rec(t), h);
  return it != nullptr ? it->data : 0;
}

bool RecordingBackend::treeSetData(TreeCtrl& t, uintptr_t h, intptr_t data) {
  TItem* it = asItem(rec(t), h);
  if (it == nullptr) return false;
  it->data = data;
  return true;
}

bool RecordingBackend::treeSetHasChildren(TreeCtrl& t, uintptr_t h, bool on) {
  TItem* it = asItem(rec(t), h);
  if (it == nullptr) return false;
  it->childrenFlag = on ? 1 : 0;
  return true;
}

bool RecordingBackend::treeHasChildren(TreeCtrl& t, uintptr_t h) {
  TItem* it = asItem(rec(t), h);
  // Real kids count whatever the flag says; the flag decides only for an item without any.
  return it != nullptr && (!it->kids.empty() || it->childrenFlag == 1);
}

uintptr_t RecordingBackend::treeRelative(TreeCtrl& t, uintptr_t h, int relation) {
  Record* r = rec(t);
  auto handle = [](TItem* p) { return reinterpret_cast<uintptr_t>(p); };
  // These relations concern the whole tree, so h is ignored and may be 0. The relations further
  // down need a valid item.
  switch (relation) {
    case kTreeGetRoot:
      return r->root.kids.empty() ? 0 : handle(r->root.kids.front());
    case kTreeGetCaret:
      return handle(r->caret);
    case kTreeGetFirstVisible: {
      std::vector<std::pair<TItem*, int>> rows;
      visibleRows(&r->root, &rows, 0);
      return rows.empty() ? 0 : handle(rows.front().first);
    }
    default:
      break;
  }
  TItem* it = asItem(r, h);
  if (it == nullptr) return 0;
  switch (relation) {
    case kTreeGetChild:
      return it->kids.empty() ? 0 : handle(it->kids.front());
    case kTreeGetParent:
      // The root is internal and has no handle, so the parent of a top-level item is 0.
      return it->parent == &r->root ? 0 : handle(it->parent);
    case kTreeGetNext:
    case kTreeGetPrevious: {
      auto& sib = it->parent->kids;
      auto p = std::find(sib.begin(), sib.end(), it);
      if (relation == kTreeGetNext) return p + 1 == sib.end() ? 0 : handle(*(p + 1));
      return p == sib.begin() ? 0 : handle(*(p - 1));
    }
    // An item under a collapsed ancestor is not among the rows, so it has no next visible item,
    // and neither has the last row.
    case kTreeGetNextVisible: {
      std::vector<std::pair<TItem*, int>> rows;
      visibleRows(&r->root, &rows, 0);
      for (size_t i = 0; i + 1 < rows.size(); ++i)
        if (rows[i].first == it) return handle(rows[i + 1].first);
      return 0;
    }
    default:
      return 0;
  }
}

bool RecordingBackend::treeExpand(TreeCtrl& t, uintptr_t h, int action) {
  Record* r = rec(t);
  TItem* it = asItem(r, h);
  if (it == nullptr) return false;
  bool want = action == kTreeExpand ? true : action == kTreeCollapse ? false : !it->expanded;
  // An item already in the wanted state counts as success and sends no notification.
  if (want == it->expanded) return true;
  // An empty item opens only when childrenFlag is 1. The kItemExpanding handler can then insert
  // the kids just in time.
  if (want && it->kids.empty() && it->childrenFlag != 1) return false;
  Notification n;
  n.code = Notify::kItemExpanding;
  n.item = h;
  n.expanding = want;
  notify(t, n);
  // The handler may veto the change or delete the item, so the pointer is fetched again before it
  // is used.
  if (n.veto || (it = asItem(r, h)) == nullptr) return false;
  it->expanded = want;
  if (want) {
    // Asked after the handler has run, so that kids it has just inserted get their texts too, and
    // before kItemExpanded, whose handler can then read them.
    for (TItem* k : it->kids) {
      if (!k->callback) continue;
      ItemTextRequest req;
      req.controlId = t.id();
      req.item = reinterpret_cast<uintptr_t>(k);
      req.data = k->data;
      if (t.parent() != nullptr && t.parent()->handleItemText(req)) k->text = req.text;
    }
  }
  Notification done;
  done.code = Notify::kItemExpanded;
  done.item = h;
  done.expanding = want;
  notify(t, done);
  return true;
}

// 0 clears the selection. The caret is set before the notification so that the handler already
// sees the new selection, and selecting the current item again sends nothing.
bool RecordingBackend::treeSelect(TreeCtrl& t, uintptr_t h) {
  Record* r = rec(t);
  TItem* it = h == 0 ? nullptr : asItem(r, h);
  if (h != 0 && it == nullptr) return false;
  if (r->caret == it) return true;
  r->caret = it;
  Notification n;
  n.code = Notify::kSelChanged;
  n.item = h;
  notify(t, n);
  return true;
}

bool RecordingBackend::treeEnsureVisible(TreeCtrl& t, uintptr_t h) {
  Record* r = rec(t);
  TItem* it = asItem(r, h);
  if (it == nullptr) return false;
  std::vector<TItem*> up;
  // Ancestors are gathered from the item upwards and expanded in reverse. For c inside b inside a,
  // a opens first and then b, each with its own notifications.
  for (TItem* p = it->parent; p != &r->root; p = p->parent) up.push_back(p);
  for (auto p = up.rbegin(); p != up.rend(); ++p)
    if (!(*p)->expanded) treeExpand(t, reinterpret_cast<uintptr_t>(*p), kTreeExpand);
  return true;
}

bool RecordingBackend::treeSortChildren(TreeCtrl& t, uintptr_t parentHandle) {
  Record* r = rec(t);
  TItem* parent = parentHandle == kTreeRoot || parentHandle == 0 ? &r->root
                                                                 : asItem(r, parentHandle);
  if (parent == nullptr) return false;
  // Sorts only the direct kids, by the tree's compareItems on their data and not on their texts.
  // Items that compare equal keep their order.
  std::stable_sort(parent->kids.begin(), parent->kids.end(),
                   [&](TItem* a, TItem* b) { return t.compareItems(a->data, b->data) < 0; });
  return true;
}

uintptr_t RecordingBackend::treeHitTest(TreeCtrl& t, Point p, uint32_t* flags) {
  Record* r = rec(t);
  if (p.x < 0 || p.y < 0 || p.x >= r->rect.width || p.y >= r->rect.height) {
    *flags = p.y >= r->rect.height ? kHitBelow : kHitNowhere;
    return 0;
  }
  std::vector<std::pair<TItem*, int>> rows;
  visibleRows(&r->root, &rows, 0);
  // All rows have the same height and there is no scrolling, so the row number follows from p.y
  // alone.
  size_t row = static_cast<size_t>(p.y / kRowHeight);
  if (row >= rows.size()) {
    *flags = kHitNowhere;
    return 0;
  }
  // From the indent: the state image, the image, then the label (16
  // pixels each image, where the tree has the image list and the item an
  // image of it).
  TItem* item = rows[row].first;
  // The indent is one step more than the depth: kIndent for a top-level item, 3 * kIndent at depth
  // 2.
  int x = (rows[row].second + 1) * kIndent;
  *flags = kHitOnIndent;
  if (p.x < x) return reinterpret_cast<uintptr_t>(item);
  // An item without a state image reserves no room for one, so its image moves left by 16 pixels.
  if (t.imageList(true) != nullptr && stateImageOf(item->state) != 0) {
    if (p.x < x + 16) {
      *flags = kHitOnStateIcon;
      return reinterpret_cast<uintptr_t>(item);
    }
    x += 16;
  }
  if (t.imageList(false) != nullptr && item->image >= 0) {
    if (p.x < x + 16) {
      *flags = kHitOnIcon;
      return reinterpret_cast<uintptr_t>(item);
    }
  }
  *flags = kHitOnLabel;
  return reinterpret_cast<uintptr_t>(item);
}

bool RecordingBackend::treeItemRect(TreeCtrl& t, uintptr_t h, Rect* out) {
  Record* r = rec(t);
  std::vector<std::pair<TItem*, int>> rows;
  visibleRows(&r->root, &rows, 0);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (reinterpret_cast<uintptr_t>(rows[i].first) != h) continue;
    // Uses the same row and indent as treeHitTest; the two must change together. The rectangle
    // begins after the indent, so it covers the images as well as the label.
    int left = (rows[i].second + 1) * kIndent;
    *out = {left, static_cast<int>(i) * kRowHeight, std::max(1, r->rect.width - left), kRowHeight};
    return true;
  }
  return false;
}

int RecordingBackend::treeCount(TreeCtrl& t) { return static_cast<int>(rec(t)->treeItems.size()); }

void RecordingBackend::treeRefreshTexts(TreeCtrl& t) {
  Record* r = rec(t);
  for (auto& [p, owned] : r->treeItems) {
    // Only texts supplied by the parent window are asked for again, and only where the direct
    // parent is open. If the request is not answered, the old text stays.
    if (!p->callback || !shown(p->parent, &r->root)) continue;
    ItemTextRequest req;
    req.controlId = t.id();
    req.item = reinterpret_cast<uintptr_t>(p);
    req.data = p->data;
    if (t.parent() != nullptr && t.parent()->handleItemText(req)) p->text = req.text;
  }
}

// Lists.
namespace {

// The answer is not stored, so a callback text is asked for at each read, unlike a tree item,
// which keeps what it was told.
std::u16string askText(ListCtrl& l, int index, int column, intptr_t data) {
  ItemTextRequest req;
  req.controlId = l.id();
  req.index = index;
  req.column = column;
  req.data = data;
  if (l.parent() != nullptr && l.parent()->handleItemText(req)) return req.text;
  return std::u16string();
}

}  // namespace

int RecordingBackend::listInsertColumn(ListCtrl& l, int index, const ListColumn& column) {
  Record* r = rec(l);
  // A position out of range is moved to the nearest end, so a large index appends. The position
  // really used is returned.
  index = std::clamp(index, 0, static_cast<int>(r->columns.size()));
  r->columns.insert(r->columns.begin() + index, column);
  return index;
}

bool RecordingBackend::listDeleteColumn(ListCtrl& l, int column) {
  Record* r = rec(l);
  if (column < 0 || column >= static_cast<int>(r->columns.size())) return false;
  r->columns.erase(r->columns.begin() + column);
  // Row texts are held by column position, so the column's text is taken out of each row long
  // enough to have one. Otherwise later texts would stand under the wrong heading.
  for (LItem& item : r->items)
    if (column < static_cast<int>(item.texts.size())) item.texts.erase(item.texts.begin() + column);
  return true;
}

int RecordingBackend::listColumnCount(ListCtrl& l) {
  return static_cast<int>(rec(l)->columns.size());
}

int RecordingBackend::listColumnWidth(ListCtrl& l, int column) {
  Record* r = rec(l);
  return column >= 0 && column < static_cast<int>(r->columns.size()) ? r->columns[column].width : 0;
}

int RecordingBackend::listInsert(ListCtrl& l, int index, const std::u16string* text, int image,
                                 intptr_t data) {
  Record* r = rec(l);
  index = std::clamp(index, 0, static_cast<int>(r->items.size()));
  LItem item;
  item.image = image;
  item.data = data;
  // One slot is made even without columns, because the first text is stored there in any case.
  // Slots not yet set are nullopt, so they are asked from the parent window.
  item.texts.resize(std::max<size_t>(1, r->columns.size()));
  item.texts[0] = text != nullptr ? std::optional<std::u16string>(*text) : std::nullopt;
  r->items.insert(r->items.begin() + index, std::move(item));
  return index;
}

bool RecordingBackend::listSetText(ListCtrl& l, int index, int column, const std::u16string* text) {
  Record* r = rec(l);
  if (index < 0 || index >= static_cast<int>(r->items.size()) || column < 0 ||
      column >= std::max(1, static_cast<int>(r->columns.size())))
    return false;
  LItem& item = r->items[index];
  // A row made before the column was added may be too short, and is grown to reach it.
  if (static_cast<int>(item.texts.size()) <= column) item.texts.resize(column + 1);
  item.texts[column] = text != nullptr ? std::optional<std::u16string>(*text) : std::nullopt;
  return true;
}

std::u16string RecordingBackend::listText(ListCtrl& l, int index, int column) {
  Record* r = rec(l);
  // The rows of a virtual list hold no texts or data, so the parent window is asked by index and
  // column, with data 0.
  if (r->virtualList) {
    if (index < 0 || index >= r->virtualCount) return std::u16string();
    return askText(l, index, column, 0);
  }
  if (index < 0 || index >= static_cast<int>(r->items.size()) || column < 0) return u"";
  LItem& item = r->items[index];
  if (column >= static_cast<int>(item.texts.size())) return u"";
  if (!item.texts[column]) return askText(l, index, column, item.data);
  return *item.texts[column];
}

bool RecordingBackend::listDelete(ListCtrl& l, int index) {
  Record* r = rec(l);
  if (index < 0 || index >= static_cast<int>(r->items.size())) return false;
  r->items.erase(r->items.begin() + index);
  return true;
}

void RecordingBackend::listDeleteAll(ListCtrl& l) { rec(l)->items.clear(); }

int RecordingBackend::listCount(ListCtrl& l) {
  Record* r = rec(l);
  return r->virtualList ? r->virtualCount : static_cast<int>(r->items.size());
}

// Puts one blank row in items for each counted row, so that selection and focus can be stored as
// in an ordinary list. Earlier rows and their states are lost, and the list stays virtual from
// then on.
void RecordingBackend::listSetVirtualCount(ListCtrl& l, int count) {
  Record* r = rec(l);
  r->virtualList = true;
  r->virtualCount = count;
  r->items.assign(static_cast<size_t>(count), LItem{});
}

uint32_t RecordingBackend::listState(ListCtrl& l, int index, uint32_t mask) {
  Record* r = rec(l);
  if (index < 0 || index >= static_cast<int>(r->items.size())) return 0;
  return r->items[index].state & mask;
}

// Changes only the masked bits among selection, focus and state image. No notification is sent,
// unlike a selection made through treeSetState.
bool RecordingBackend::listSetState(ListCtrl& l, int index, uint32_t state, uint32_t mask) {
  Record* r = rec(l);
  if (index < 0 || index >= static_cast<int>(r->items.size())) return false;
  uint32_t kept = kItemSelected | kItemFocused | kItemStateImageMask;
  uint32_t& s = r->items[index].state;
  s = (s & ~(mask & kept)) | (state & mask & kept);
  // One item holds the focus.
  if ((mask & state & kItemFocused) != 0) {
    for (int i = 0; i < static_cast<int>(r->items.size()); ++i)
      if (i != index) r->items[i].state &= ~kItemFocused;
  }
  return true;
}

intptr_t RecordingBackend::listData(ListCtrl& l, int index) {
  Record* r = rec(l);
  return index >= 0 && index < static_cast<int>(r->items.size()) ? r->items[index].data : 0;
}

bool RecordingBackend::listSetData(ListCtrl& l, int index, intptr_t data) {
  Record* r = rec(l);
  if (index < 0 || index >= static_cast<int>(r->items.size())) return false;
  r->items[index].data = data;
  return true;
}

bool RecordingBackend::listSort(ListCtrl& l) {
  Record* r = rec(l);
  // Compares the rows' data through the list's compareItems, not their texts. State moves along
  // with its row, but an index held by a caller may name another row afterwards.
  std::stable_sort(r->items.begin(), r->items.end(),
                   [&](const LItem& a, const LItem& b) { return l.compareItems(a.data, b.data) < 0; });
  return true;
}

int RecordingBackend::listHitTest(ListCtrl& l, Point p) {
  Record* r = rec(l);
  // Points in the header belong to no row, so p.y equal to kHeaderHeight is the top of row 0.
  if (p.x < 0 || p.x >= r->rect.width || p.y < kHeaderHeight) return -1;
  int row = (p.y - kHeaderHeight) / kRowHeight;
  return row < listCount(l) ? row : -1;
}

bool RecordingBackend::listItemRect(ListCtrl& l, int index, Rect* out) {
  Record* r = rec(l);
  if (index < 0 || index >= listCount(l)) return false;
  *out = {0, kHeaderHeight + index * kRowHeight, r->rect.width, kRowHeight};
  return true;
}

// Nothing is drawn and callback texts are asked for at each read, so there is nothing to bring up
// to date.
void RecordingBackend::listRefresh(ListCtrl&) {}

// Driver.
uint64_t RecordingBackend::userFocus(Window* to) {
  // Moves the focus and answers the handle of the edit that lost it, or 0 if no edit did. It is a
  // handle and not a pointer because the action that follows may destroy the edit before tellLeft
  // looks for it.
  Window* from = focus_;
  focus_ = to;
  if (from == nullptr || from == to || !from->exists()) return 0;
  auto* edit = dynamic_cast<Control*>(from);
  return edit != nullptr && edit->kind() == ControlKind::kEdit ? edit->handle() : 0;
}

void RecordingBackend::tellLeft(uint64_t edit) {
  // The edit the user left hears of it once the action is handled, as a
  // window system's focus message arrives after the click that moved it.
  Window* w = edit != 0 ? windowFromHandle(edit) : nullptr;
  if (w != nullptr && w->parent() != nullptr) w->parent()->handleCommand(w->id(), kEnKillFocus);
}

// A disabled or invisible control ignores the click. The check state changes before the command is
// sent, so the handler reads the new one. After the command c may be gone, and only the handle in
// left is used.
void RecordingBackend::click(Window& container, int controlId) {
  auto* c = dynamic_cast<Control*>(container.item(controlId));
  if (c == nullptr || !c->isEnabled() || !c->isVisible()) return;
  if (c->kind() == ControlKind::kCheckBox) setCheck(*c, check(*c) == 1 ? 0 : 1);
  if (c->kind() == ControlKind::kRadio) setCheck(*c, 1);
  const uint64_t left = userFocus(c);
  if (Window* owner = c->parent()) owner->handleCommand(controlId, kBnClicked);
  tellLeft(left);
}

// Replaces the whole text, as if the user had overwritten it; typeKeys is the one that appends.
// The new text is in place before kEnChange goes out.
void RecordingBackend::typeText(Window& container, int controlId, std::u16string_view text) {
  Window* c = container.item(controlId);
  if (c == nullptr || !c->isEnabled()) return;
  // Typing stops at the edit's limit.
  Record* r = rec(*c);
  std::u16string typed(text);
  if (r->limit > 0 && static_cast<int>(typed.size()) > r->limit)
    typed.resize(static_cast<size_t>(r->limit));
  const uint64_t left = userFocus(c);
  setText(*c, typed);
  if (Window* owner = c->parent()) owner->handleCommand(controlId, kEnChange);
  tellLeft(left);
}

// Appends and tells whether the text now ends with what was typed. With a limit of 5, typing "def"
// after "abc" leaves "abcde", and the answer is false.
bool RecordingBackend::typeKeys(Window& container, int controlId, std::u16string_view text) {
  Window* c = container.item(controlId);
  if (c == nullptr || !c->isEnabled()) return false;
  typeText(container, controlId, c->text() + std::u16string(text));
  const std::u16string now = c->text();
  return now.size() >= text.size() && now.compare(now.size() - text.size(), text.size(), text) == 0;
}

// The selection is made before kCbnSelChange is sent, so the handler finds the new one. The edit
// that lost the focus is told last, as in click.
void RecordingBackend::choose(Window& container, int controlId, int index) {
  auto* c = dynamic_cast<Control*>(container.item(controlId));
  if (c == nullptr || !c->isEnabled()) return;
  const uint64_t left = userFocus(c);
  setCurSel(*c, index);
  if (Window* owner = c->parent()) owner->handleCommand(controlId, kCbnSelChange);
  tellLeft(left);
}

void RecordingBackend::pressKey(Window& target, const KeyPress& key) {
  const uint64_t left = userFocus(&target);
  pressKeyOn(target, key);
  tellLeft(left);
}

// The target's handleKey has the first say, and only a key it did not take reaches the defaults
// below: Tab moves the focus, and Space clicks a button, check box or radio button.
void RecordingBackend::pressKeyOn(Window& target, const KeyPress& key) {
  if (target.handleKey(key)) return;
  // What the window system does with a key no window took.
  Window* top = target.topLevel();
  if (key.key == Key::kTab) {
    // pressKey has already given target the focus, so if target is an edit, it is the one told
    // here that it was left.
    if (Window* next = top->nextTabItem(&target, key.shift)) tellLeft(userFocus(next));
  } else if (key.key == Key::kSpace) {
    auto* c = dynamic_cast<Control*>(&target);
    if (c != nullptr && (c->kind() == ControlKind::kButton || c->kind() == ControlKind::kCheckBox ||
                         c->kind() == ControlKind::kRadio) && c->parent() != nullptr)
      click(*c->parent(), c->id());
  }
}

void RecordingBackend::clickAt(Window& window, Point at) {
  // A control's click goes to the window it sits in.
  Window* w = &window;
  while (w != nullptr && dynamic_cast<Control*>(w) != nullptr && w->parent() != nullptr) {
    // A control's rectangle is relative to its parent, so each step up adds its position. A click
    // at 5,5 in a control at 100,40 reaches the parent as 105,45.
    Rect r = rec(*w)->rect;
    at.x += r.x;
    at.y += r.y;
    w = w->parent();
  }
  if (w != nullptr && w->exists()) w->handleMouseDown(at);
}

void RecordingBackend::closeBox(Window& window) {
  if (window.exists()) window.handleClose();
}

void RecordingBackend::chooseMenu(FrameWindow& frame, int command) {
  // The item's popup opens first; a greyed item cannot be chosen.
  if (!frame.exists() || !frame.commandEnabled(command)) return;
  frame.handleCommand(command, kCommandFromMenu);
}

void RecordingBackend::pressTool(FrameWindow& frame, int command) {
  // The enabled states are refreshed before toolEnabled reads them, so the press is judged by the
  // current state of the command.
  frame.updateToolBar();
  ToolBar* bar = frame.toolBar();
  if (bar == nullptr || !toolEnabled(*bar, command)) return;
  frame.handleCommand(command, kCommandFromMenu);
}

void RecordingBackend::openMenu(FrameWindow& frame, int position) { frame.updateMenu({position}); }

void RecordingBackend::treeClick(TreeCtrl& tree, uintptr_t item, Notify how) {
  const uint64_t left = userFocus(&tree);
  // A right click leaves the selection where it was. For other clicks the selection comes first,
  // so kSelChanged arrives before the click itself.
  if (how != Notify::kRightClick) treeSelect(tree, item);
  Notification n;
  n.code = how;
  n.item = item;
  notify(tree, n);
  tellLeft(left);
}

void RecordingBackend::treeToggle(TreeCtrl& tree, uintptr_t item) {
  treeExpand(tree, item, kTreeToggle);
}

void RecordingBackend::listClick(ListCtrl& list, int index, Notify how) {
  const uint64_t left = userFocus(&list);
  Record* r = rec(list);
  // A click on a row makes it the only selected and focused one. An index outside the rows, such
  // as -1 for empty space, changes no row, but the parent window is still notified.
  if (index >= 0 && index < static_cast<int>(r->items.size())) {
    for (int i = 0; i < static_cast<int>(r->items.size()); ++i)
      r->items[i].state &= ~(kItemSelected | kItemFocused);
    r->items[index].state |= kItemSelected | kItemFocused;
  }
  Notification n;
  n.code = how;
  n.index = index;
  notify(list, n);
  tellLeft(left);
}

void RecordingBackend::columnClick(ListCtrl& list, int column) {
  Notification n;
  n.code = Notify::kColumnClick;
  n.column = column;
  notify(list, n);
}

void RecordingBackend::idle() {
  if (app() != nullptr) app()->handleIdle();
}

// Goes on until a round finds neither a signal nor a message, because handling one may post
// another. The bound on rounds ends the loop even if messages keep posting new ones. Garbage is
// collected once, after the last round.
void RecordingBackend::runPending() {
  if (app() == nullptr) return;
  for (int round = 0; round < 100000; ++round) {
    bool did = false;
    if (readable(signalFd_)) {
      app()->handleSignals();
      did = true;
    }
    if (!detail::queueEmpty()) {
      app()->dispatchQueued();
      did = true;
    }
    if (!did) break;
  }
  app()->collectGarbage();
}

// Fires due timers one by one, by time and then by the order in which they were set. The search
// starts afresh after each, as a handler may set or kill timers or destroy windows. A 100 ms timer
// set at 0 fires at 100 and 200 during passTime(250); the clock ends at 250 and the next shot is
// at 300.
void RecordingBackend::passTime(unsigned ms) {
  uint64_t end = now_ + ms;
  for (;;) {
    Record* due = nullptr;
    int dueId = 0;
    for (auto& r : records_) {
      for (auto& [id, timer] : r->timers) {
        if (timer.next > end) continue;
        if (due == nullptr || timer.next < due->timers[dueId].next ||
            (timer.next == due->timers[dueId].next && timer.order < due->timers[dueId].order)) {
          due = r.get();
          dueId = id;
        }
      }
    }
    if (due == nullptr) break;
    Timer& timer = due->timers[dueId];
    // The clock stands at the timer's own moment while its handler runs, so a timer set in the
    // handler counts from there and can still fire in this call.
    now_ = timer.next;
    // Booked before the handler is called, because the handler may kill the timer or destroy its
    // window. Neither timer nor due is touched after that.
    timer.next += timer.ms;
    Window* w = due->window;
    w->handleTimer(dueId);
    if (app() != nullptr) app()->collectGarbage();
  }
  now_ = end;
}

// Scripts are used up in the order they were queued, one for each modal window that opens.
void RecordingBackend::scriptModal(std::function<void(Window&)> script) {
  modalScripts_.push_back(std::move(script));
}
void RecordingBackend::scriptBox(int answer) { boxScripts_.push_back(answer); }
void RecordingBackend::scriptFileDialog(std::optional<std::u16string> path) {
  fileScripts_.push_back(std::move(path));
}
void RecordingBackend::scriptPopup(int command) { popupScripts_.push_back(command); }

// Above 0 when answers were queued for windows or menus that did not open; unscripted_ counts the
// opposite case.
int RecordingBackend::unusedScripts() const {
  return static_cast<int>(modalScripts_.size() + boxScripts_.size() + fileScripts_.size() +
                          popupScripts_.size());
}

}  // namespace host::ui

/*
 * Runs the child window of an operation: a dialog bar, a tree and a list side by side in a
 * splitter, and a status pane. createClient builds these parts, and setTreeModel then ties the
 * views to the model and to each other. What the views report arrives in listenToInforms, which
 * handles selection and include-exclude changes here and passes the rest to the controller. Run,
 * estimate and close go ahead only when the model's lock can be taken. Tab circles through bar,
 * tree and list by way of kMsgMoveFocus and moveFocus.
 */
#include "gui/shell/activity_frame.h"

#include <algorithm>

#include "fileio/attrib/attrib.h"
#include "gui/controllers/base_controller.h"
#include "gui/controllers/fs_tree.h"
#include "gui/controllers/inform_ids.h"
#include "gui/controllers/tree_status_text.h"
#include "gui/shell/gui_commands.h"
#include "gui/shell/gui_messages.h"
#include "host/ui/application.h"
#include "host/ui/backend.h"
#include "host/ui/menu.h"

using namespace host::ui;

namespace {

// The main menu's popups an operation window greys while it is open.
constexpr int kGreyedPositions[] = {2, 3, 5};

// Judges a control by its state at the moment of the call, so a button disabled since the last Tab
// is passed over.
bool isTabStop(Window* w) {
  auto* c = dynamic_cast<Control*>(w);
  if (c == nullptr || !c->isEnabled() || !c->isVisible()) return false;
  switch (c->kind()) {
    case ControlKind::kStatic:
    case ControlKind::kPicture:
    case ControlKind::kGroup: return false;
    default: return true;
  }
}

bool isButton(Window* w) {
  auto* c = dynamic_cast<Control*>(w);
  return c != nullptr && c->kind() == ControlKind::kButton;
}

// createClient greys the popups and onDestroy enables them again. A main frame that is null or
// already without a window is skipped, so the callers need no check.
void greyMainMenu(MdiFrame* main, bool grey) {
  if (main == nullptr || !main->exists()) return;
  Menu bar = main->menu();
  for (int position : kGreyedPositions) bar.enablePosition(position, !grey);
  main->drawMenuBar();
}

}  // namespace

// ---- DDummyChildWindow ----

bool DDummyChildWindow::create(Window& parent, Document* doc) {
  if (!backend().createPlainView(*this, parent)) return false;
  setDocument(doc);
  show(kSwHide);
  return true;
}

// The tree view gets this hidden window as its inform target, so what it reports lands in the
// frame's own listenToInforms.
int DDummyChildWindow::listenToInforms(uint32_t inform, intptr_t data) {
  return frame_ != nullptr ? frame_->listenToInforms(inform, data) : 0;
}

// ---- DActivityDialogBar ----

DActivityDialogBar::DActivityDialogBar(Layout layout) : layout_(std::move(layout)) {
  for (const ContextHelpInfo& t : layout_.topics) help_.setHelpId(t.controlId, t.topic);
}

bool DActivityDialogBar::createBar(FrameWindow& frame) {
  if (!create(frame, layout_.templateId, BarSide::kTop, layout_.templateId)) return false;
  // The frame enables the buttons itself: an empty update handler keeps
  // the bar's automatic enabling away from them.
  for (int id : {layout_.options, layout_.run, layout_.estimate, layout_.help})
    if (id != 0) addUpdate(id, [](CommandState&) {});
  return true;
}

// The stops keep the order of children(), which is therefore the Tab order within the bar.
std::vector<Window*> DActivityDialogBar::tabStops() const {
  std::vector<Window*> out;
  for (Window* c : children())
    if (isTabStop(c)) out.push_back(c);
  return out;
}

void DActivityDialogBar::takeFocus(Window* w) {
  if (w == nullptr) return;
  w->setFocus();
  // A button with the focus is the default one; away from the buttons
  // none is.
  defaultButton_ = isButton(w) ? w->id() : 0;
  for (Window* c : children()) {
    auto* b = dynamic_cast<Control*>(c);
    if (b == nullptr || b->kind() != ControlKind::kButton) continue;
    // Each button first loses the default flag and only the one matching defaultButton_ gets it
    // back, so moving the focus shifts the mark and does not leave the old button marked too.
    const uint32_t flags = b->styleFlags() & ~static_cast<uint32_t>(kCtlDefault);
    b->setStyleFlags(b->id() == defaultButton_ ? flags | kCtlDefault : flags);
  }
}

void DActivityDialogBar::focusEnd(bool first) {
  std::vector<Window*> stops = tabStops();
  if (stops.empty()) return;
  takeFocus(first ? stops.front() : stops.back());
}

intptr_t DActivityDialogBar::onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg != kMsgMoveFocus) return DialogBar::onMessage(msg, wParam, lParam);
  // 3 enters the bar at its first stop (Tab coming from the list), 0 at its last (Shift+Tab coming
  // from the tree). Other codes are swallowed.
  if (wParam == 3) focusEnd(true);
  else if (wParam == 0) focusEnd(false);
  return 0;
}

bool DActivityDialogBar::preTranslateKey(const KeyPress& key) {
  if (key.key != Key::kTab) return DialogBar::preTranslateKey(key);
  std::vector<Window*> stops = tabStops();
  Window* focused = nullptr;
  for (Window* w : stops)
    if (w->hasFocus()) focused = w;
  auto at = std::find(stops.begin(), stops.end(), focused);
  // With no stop focused, focused is null and is not found; the key is then reported as unhandled.
  if (at == stops.end()) return false;
  // With stops A, B and C, Tab on B focuses C, and Tab on C leaves the bar: the frame gets 5 and
  // focuses the tree. Shift+Tab on A sends 4, which leads to the list.
  if (!key.shift) {
    if (at + 1 != stops.end()) takeFocus(*(at + 1));
    else if (Window* f = parent()) f->postMessage(kMsgMoveFocus, 5);
  } else {
    if (at != stops.begin()) takeFocus(*(at - 1));
    else if (Window* f = parent()) f->postMessage(kMsgMoveFocus, 4);
  }
  return true;
}

// ---- DActivityFrame ----

DActivityFrame::DActivityFrame() {
  addCommand(CMD_INCLUDE, [this] { includeSelection(); });
  addCommand(CMD_EXCLUDE, [this] { excludeSelection(); });
  addCommand(CMD_SELECT, [this] { selectCommand(3); });
  addCommand(CMD_DESELECT, [this] { selectCommand(0); });
  addUpdate(CMD_INCLUDE, [this](CommandState& s) { s.enabled = includeAllowed_ != 0; });
  addUpdate(CMD_EXCLUDE, [this](CommandState& s) { s.enabled = excludeAllowed_ != 0; });
  addUpdate(CMD_SELECT, [this](CommandState& s) { s.enabled = selectAllowed_ != 0; });
  addUpdate(CMD_DESELECT, [this](CommandState& s) { s.enabled = deselectAllowed_ != 0; });
  for (int id : {CMD_PREFERENCES, CMD_LOGON_AS_ANOTHER}) {
    addCommand(id, [] {});
    addUpdate(id, [](CommandState& s) { s.enabled = false; });
  }
  for (int id : {CMD_ACTIVE_ONLY, CMD_ALL_VERSIONS}) {
    addCommand(id, [] {});
    addUpdate(id, [this](CommandState& s) { s.enabled = inactiveToggle_ != 0; });
  }
  // The sort commands are the list's, whichever pane is active.
  for (int id : {CMD_SORT_BY_NAME, CMD_SORT_BY_SIZE, CMD_SORT_BY_DATE})
    addCommand(id, [this, id] {
      // listView_ is read when the command comes, because the constructor runs before createClient
      // has made the list.
      if (listView_ != nullptr) listView_->routeCommand(id, kCommandFromMenu);
    });
}

DActivityFrame::~DActivityFrame() = default;

void DActivityFrame::preCreateWindow(CreateParams& params) {
  // The title is exactly the window's own; the sizing border and the
  // maximise box stay.
  params.style &= ~kFwsAddToTitle;
}

void DActivityFrame::makeBar(DActivityDialogBar::Layout layout) {
  auto bar = std::make_unique<DActivityDialogBar>(std::move(layout));
  if (!bar->createBar(*this)) return;
  bar_ = static_cast<DActivityDialogBar*>(adopt(std::move(bar)));
  // The layout was moved into the bar, so the ids must be read back from there and not from the
  // parameter. An id of 0 means the bar has no such button and gets no command.
  const DActivityDialogBar::Layout& l = bar_->layout();
  if (l.run != 0) addCommand(l.run, [this] { runOperation(); });
  if (l.estimate != 0) addCommand(l.estimate, [this] { estimateOperation(); });
  if (l.help != 0) addCommand(l.help, [this] { showBarHelp(); });
}

bool DActivityFrame::createClient(View& view, Document* doc) {
  // Only a DActivityTreeView can serve as the left pane; any other view is refused before anything
  // has been built.
  auto* tree = dynamic_cast<DActivityTreeView*>(&view);
  if (tree == nullptr) return false;
  createDialogBar();
  if (bar_ != nullptr) bar_->initControls();
  createStatusBar({IDC_ACTIVITY_STATUS_PANE});
  if (statusBar() != nullptr) statusBar()->setPaneText(0, u"");
  splitter_ = std::make_unique<Splitter>();
  bool ok = splitter_->create(*this, true, kSplitterFirstPane);
  ok = ok && tree->create(*splitter_, doc);
  auto* list = new DActivityListView;
  if (ok && !list->create(*splitter_, doc)) {
    delete list;
    list = nullptr;
    ok = false;
  }
  if (!ok) {
    if (list != nullptr) list->destroy();
    return false;
  }
  // Both members are set only once both windows exist. Methods that can run earlier, such as
  // onSize, test them for null.
  treeView_ = tree;
  listView_ = list;
  // The tree takes 0.85 of half the width.
  const Rect client = clientRect();
  splitter_->setPanes(*tree, *list, static_cast<int>(client.width * 0.425));
  setActiveView(tree);
  relay_ = new DDummyChildWindow(this);
  if (!relay_->create(*this, nullptr)) {
    delete relay_;
    relay_ = nullptr;
  }
  greyMainMenu(mdiFrame(), true);
  list->onInitialUpdate();
  setCaptions();
  return true;
}

void DActivityFrame::minimizeAndHide() {
  show(kSwShowMinimized);
  show(kSwHide);
}

void DActivityFrame::restoreAndRaise() {
  show(kSwRestore);
  bringToTop();
}

void DActivityFrame::bringToTopFrame() { bringToTop(); }

// Null clears the pane.
void DActivityFrame::setStatusText(const qsChar* text) {
  if (statusBar() != nullptr) statusBar()->setPaneText(0, text != nullptr ? text : u"");
}

void DActivityFrame::setTreeModel(DcgFileSystemTree* model) {
  model_ = model;
  modelAttached_ = 1;
  if (model == nullptr || treeView_ == nullptr || listView_ == nullptr) return;
  // The callback is given the controller as it stands now, so the controller must be set before
  // the model is.
  model->cgSetScanCallback(statbarScanCallback, reinterpret_cast<intptr_t>(controller));
  treeView_->setInformTarget(relay_);
  treeView_->setModel(model);
  treeView_->setLinkedList(listView_);
  listView_->setModel(model);
  listView_->setLinkedTree(treeView_);
  // This comes last, when both views have the model and know each other.
  treeView_->showRoot();
}

void DActivityFrame::updateActionButtons() {
  if (bar_ == nullptr || model_ == nullptr) return;
  // The first root alone decides: 0 disables run and estimate, while any other value, a partial
  // selection included, enables them.
  const bool on = model_->cgGetSelection(model_->cgGetFirstRoot()) != 0;
  for (int id : {bar_->layout().run, bar_->layout().estimate})
    if (Window* b = bar_->item(id)) b->enable(on);
}

void DActivityFrame::showNodeStatus() {
  if (treeView_ == nullptr || model_ == nullptr) return;
  DcgTreeLink* node = treeView_->currentNode();
  if (node == nullptr) return;
  const qsChar* text = statbarNodeStatusText(model_, node);
  // The text goes by way of the controller and is not written to the pane here.
  if (controller != nullptr) controller->cgListenToInforms(INFORM_STATUS_TEXT, reinterpret_cast<intptr_t>(text));
}

void DActivityFrame::runOperation() {
  // Without a model, or when the lock cannot be had, the command is dropped silently. Otherwise
  // the lock is held for as long as the controller handles INFORM_RUN.
  if (model_ == nullptr || model_->cgTryLock() == 0) return;
  if (controller != nullptr) controller->cgListenToInforms(INFORM_RUN, reinterpret_cast<intptr_t>(this));
  // The controller may have let the model go meanwhile.
  if (model_ != nullptr) model_->cgUnlock();
}

void DActivityFrame::closeOperation() {
  if (model_ == nullptr || model_->cgTryLock() == 0) return;
  // The lock serves only as a test that the model is free. It is given back before the inform goes
  // out, and nothing of the frame is used after that call, in which the controller may close the
  // window.
  model_->cgUnlock();
  if (controller != nullptr) controller->cgListenToInforms(INFORM_CLOSE, reinterpret_cast<intptr_t>(this));
}

void DActivityFrame::estimateOperation() {
  if (model_ == nullptr || model_->cgTryLock() == 0) return;
  if (controller != nullptr) controller->cgListenToInforms(INFORM_ESTIMATE, reinterpret_cast<intptr_t>(this));
  if (model_ != nullptr) model_->cgUnlock();
}

void DActivityFrame::showBarHelp() {
  uint32_t topic = 0;
  // The topic filed under control id -1 is the one for the bar as a whole.
  if (bar_ == nullptr || bar_->contextHelp().getHelpId(-1, &topic) == 0) return;
  if (app() != nullptr) app()->winHelp(topic, kHelpContext);
}

bool DActivityFrame::onHelp(int controlId) {
  uint32_t topic = 0;
  if (bar_ == nullptr || bar_->contextHelp().getHelpId(controlId, &topic) == 0) return false;
  if (app() != nullptr) app()->winHelp(topic, kHelpContext);
  bar_->bringToTop();
  return true;
}

void DActivityFrame::updateSelectionFlags() {
  if (treeView_ == nullptr || model_ == nullptr) return;
  DcgNodeRecord* r = treeView_->currentNodeRecord();
  DcgTreeLink* node = treeView_->currentNode();
  if (r == nullptr || node == nullptr) return;
  const int kind = model_->cgGetNodeType(node);
  // 0 is unselected, 1 partly selected and anything else fully selected. A partly selected node
  // can go either way, so both commands are offered.
  switch (r->selection) {
    case 0: selectAllowed_ = 1; deselectAllowed_ = 0; break;
    case 1: selectAllowed_ = 1; deselectAllowed_ = 1; break;
    default: selectAllowed_ = 0; deselectAllowed_ = 1; break;
  }
  // Only the local trees of backup (0 or the backup function) and archive
  // take include-exclude statements.
  const int func = model_->cgGetFuncType();
  if ((func != 0 && func != CG_FUNC_BACKUP && func != CG_FUNC_ARCHIVE) ||
      (kind != CG_NODE_DIRECTORY && kind != CG_NODE_FILE))
    return;
  // The low six bits hold two fields of three bits. For a file, attrFlags 0x4A gives status 0x0A,
  // so high is 1 and both commands go off. 0x02 gives high 0 and a low field of 2, which offers
  // Exclude; 0x20 gives high 4 and a low field of 0, which offers Include. A node without
  // attributes counts as included, so Exclude is offered, except for archive directories, which
  // are ruled out before that test.
  const uint32_t status = r->attrib != nullptr ? (r->attrib->attrFlags & 0x3F) : 0;
  const uint32_t high = (status >> 3) & 7;
  if (r->attrib != nullptr && high >= 1 && high <= 3) {
    includeAllowed_ = excludeAllowed_ = 0;
  } else if (func == CG_FUNC_ARCHIVE && kind == CG_NODE_DIRECTORY) {
    includeAllowed_ = excludeAllowed_ = 0;
  } else if (r->attrib == nullptr || (status & 7) != 0) {
    excludeAllowed_ = 1;
    includeAllowed_ = 0;
  } else {
    includeAllowed_ = 1;
    excludeAllowed_ = 0;
  }
}

void DActivityFrame::inclExcl(int mode) {
  if (listView_ == nullptr || treeView_ == nullptr) return;
  // 20 selected entries go through without a question, 21 ask first. Any answer but Yes, or no
  // application to ask with, stops the command.
  if (listView_->selectedCount() > 20) {
    Application* a = app();
    std::u16string text = guiGetMessage(MSG_FRAME_MANY_SELECTED);
    if (a == nullptr || a->messageBox(text, guiGetMessage(MSG_VIEW_CAPTION), BoxKind::kYesNo) != kIdYes) return;
  }
  // The list has precedence: the tree's current node is used only when the list answers 0.
  // selectCommand falls back in the same way.
  if (listView_->inclExclSelected(this, mode) == 0) treeView_->inclExclCurrent(this, mode);
}

// State 0 deselects and any other value selects; the constructor's commands pass 3 and 0.
void DActivityFrame::selectCommand(int state) {
  if (listView_ == nullptr || treeView_ == nullptr) return;
  if ((state == 0 ? listView_->deselectSelected() : listView_->selectSelected()) == 0) {
    if (state == 0) treeView_->deselectCurrent();
    else treeView_->selectCurrent();
  }
  // The flags are set directly from the state just applied, so the opposite command is the only
  // one offered next.
  selectAllowed_ = state == 0 ? 1 : 0;
  deselectAllowed_ = state == 0 ? 0 : 1;
  listenToInforms(INFORM_SELECTION_CHANGED, 0);
}

int DActivityFrame::listenToInforms(uint32_t id, intptr_t data) {
  switch (id) {
    case INFORM_INCLEXCL_REQUEST: {
      // A non-zero answer from the controller ends the request here: no marks are reapplied and
      // the flags stay as they were. The sender gets 0 in either case.
      if (controller != nullptr && controller->cgListenToInforms(id, data) != 0) return 0;
      const auto* req = reinterpret_cast<const DInclExclRequest*>(data);
      // A directory the request excluded loses its selection and its
      // expansion: a tick on what is no longer backed up would mislead.
      if (treeView_ != nullptr)
        treeView_->reapplyInclExclMarks(req != nullptr && req->kind == INCLEXCL_KIND_DIRECTORY ? 1 : 0, 0);
      // The frame calls itself so that buttons, status text and tree are brought up to date by the
      // same branch that serves the views.
      listenToInforms(INFORM_SELECTION_CHANGED, 0);
      updateSelectionFlags();
      return 0;
    }
    case INFORM_SELECTION_FLAGS: updateSelectionFlags(); return 0;
    case INFORM_SELECTION_CHANGED:
      // While the frame's own views are not active, buttons and status text are left alone, but
      // the tree is still told of the state.
      if (ownViewsActive_ != 0) {
        updateActionButtons();
        showNodeStatus();
      }
      if (treeView_ != nullptr) treeView_->setOwnViewsActive(ownViewsActive_);
      return 0;
    default: return controller != nullptr ? controller->cgListenToInforms(id, data) : 0;
  }
}

bool DActivityFrame::onClose() {
  // The answer is false on every path, so the window goes only if the controller destroys it while
  // handling INFORM_CLOSE. Without a model or its lock, the controller is not even asked.
  if (model_ == nullptr || model_->cgTryLock() == 0) return false;
  if (controller != nullptr) controller->cgListenToInforms(INFORM_CLOSE, 0);
  // The flag was taken for the close only: a window the controller keeps
  // must stay usable. A destroyed window has let its model go.
  if (model_ != nullptr) model_->cgUnlock();
  return false;
}

void DActivityFrame::onDestroy() {
  greyMainMenu(mdiFrame(), false);
  // onClose, runOperation and estimateOperation test model_ again after their inform; clearing it
  // here keeps them from unlocking a model the frame has let go.
  model_ = nullptr;
  DBaseChildFrame::onDestroy();
}

void DActivityFrame::onSize(Size size) {
  DBaseChildFrame::onSize(size);
  if (splitter_ == nullptr || treeView_ == nullptr || listView_ == nullptr || size.width <= 0) return;
  // Uses the same share as createClient, so a change of width from 1,000 to 800 moves the sash
  // from 425 to 340. Any other position, a dragged one included, is replaced at the next resize. A
  // width of 0 is ignored and leaves the split as it is.
  const int want = static_cast<int>(size.width * 0.425);
  if (splitter_->sashPosition() != want) splitter_->setPanes(*treeView_, *listView_, want);
}

void DActivityFrame::moveFocus(int where) {
  // The codes come in pairs: 0 and 3 mean the bar (last and first stop), 1 and 4 the list, 2 and 5
  // the tree. For the two views both codes do the same, since each is a single stop.
  switch (where) {
    case 0:
    case 3:
      if (bar_ != nullptr) bar_->focusEnd(where == 3);
      break;
    case 1:
    case 4:
      if (listView_ != nullptr) listView_->listCtrl().setFocus();
      break;
    case 2:
    case 5:
      if (treeView_ != nullptr) treeView_->treeCtrl().setFocus();
      break;
    default: break;
  }
}

intptr_t DActivityFrame::onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg != kMsgMoveFocus) return DBaseChildFrame::onMessage(msg, wParam, lParam);
  moveFocus(static_cast<int>(wParam));
  return 0;
}

bool DActivityFrame::preTranslateKey(const KeyPress& key) {
  if (key.key != Key::kTab) return DBaseChildFrame::preTranslateKey(key);
  const bool back = key.shift;
  // Forwards the circle runs tree, list, bar and back to the tree; Shift+Tab runs it the other
  // way. The bar is entered by a posted code that says at which end.
  if (treeView_ != nullptr && treeView_->treeCtrl().hasFocus()) {
    if (back) {
      if (bar_ != nullptr) bar_->postMessage(kMsgMoveFocus, 0);
    } else {
      moveFocus(1);
    }
  } else if (listView_ != nullptr && listView_->listCtrl().hasFocus()) {
    if (back) moveFocus(2);
    else if (bar_ != nullptr) bar_->postMessage(kMsgMoveFocus, 3);
  } else {
    bool inBar = false;
    if (bar_ != nullptr)
      for (Window* c : bar_->children()) inBar = inBar || c->hasFocus();
    // From a child of the bar, Tab goes on to the tree and Shift+Tab back to the list. With the
    // focus in none of the three, the frame takes it itself.
    if (inBar) moveFocus(back ? 1 : 2);
    else setFocus();
  }
  return true;
}

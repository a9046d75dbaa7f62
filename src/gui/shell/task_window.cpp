/*
 * Shows the progress of running operations as bars stacked in one frame. Each DTaskPane::update()
 * pairs a status block's records with the tasklet panes by position, adds or drops panes, and lets
 * DTaskletPane::showRecord() write the texts. Stop travels the other way: the button only sets a
 * flag, which update() returns as 101. While the window lives, a change in the stack is followed
 * by DTaskWindow::layout(), which fits or hides the frame. The panes are created with auto-delete
 * on, so a pointer must leave its vector when its pane is destroyed.
 */
#include "gui/shell/task_window.h"

#include <algorithm>

#include "common/string/strutils.h"
#include "common/util/fcg_list.h"
#include "common/util/num_text.h"
#include "gui/controllers/base_controller.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_util.h"
#include "gui/shell/template_table.h"
#include "gui/shell/wait_cursor.h"
#include "host/ui/application.h"
#include "host/ui/frame.h"
#include "operation/progress/status_block.h"
#include "platform/gui_hooks.h"

using namespace host::ui;

namespace {

// Sizes of the panes when the window system gives none.
constexpr int kTaskPaneHeight = 64;
constexpr int kTaskletPaneHeight = 72;
constexpr int kPaneWidth = 440;
constexpr int kShortPath = 25;

std::u16string taskMsg(unsigned n) { return std::u16string(guiGetMessage(n)); }

// Kinds 5 and 22 share a caption; a kind without a case of its own gets 15282, so a new kind still
// has a title.
unsigned captionOf(int kind) {
  switch (kind) {
    case 3: return 15010;
    case 4: return 24295;
    case 5: case 22: return 15491;
    case 6: return 15910;
    default: return 15282;
  }
}

bool plainKind(int kind) { return kind == 14 || kind == 15 || kind == 21 || kind == 22; }

// The fallback keeps a bar without a real height from counting as nothing when the stack is added
// up.
int heightOf(const Window& w, int fallback) {
  const int h = w.rect().height;
  return h > 0 ? h : fallback;
}

}  // namespace

// ---- DTaskletPane ----

bool DTaskletPane::createPane(FrameWindow& frame) {
  if (!create(frame, IDD_TASKLET_PANE, BarSide::kTop, IDD_TASKLET_PANE)) return false;
  progress_.attach(control(IDC_TASKLET_PROGRESS));
  // The range matches the percentage that showRecord() passes to the bar.
  if (Control* p = control(IDC_TASKLET_PROGRESS)) p->setRange(0, 100);
  // The controls keep the window system's GUI font; no state icon until a
  // record asks for it.
  if (Window* icon = item(IDC_TASKLET_ICON)) icon->show(kSwHide);
  return true;
}

int DTaskletPane::height() const { return heightOf(*this, kTaskletPaneHeight); }

// Bit 0x100 allows the text at all, 0x100000 asks for the bare name, and both bits of 0xC0 are
// needed for file space and directory. TASKLET_SHOW_ALL (0xFEFFF) thus gives the full path, while
// TASKLET_SHOW_ALL_PLAIN (0x1FEFFF) gives the name unchanged.
std::u16string DTaskletPane::objectText(const DccMiniStat& r, uint32_t flags) {
  if (flags == 0) flags = TASKLET_SHOW_ALL;
  const std::u16string name(r.llName);
  // The names' own delimiter (the object's name starts with it).
  const char16_t sep = !name.empty() && (name[0] == u'/' || name[0] == u'\\') ? name[0] : u'/';
  if ((flags & 0x100) == 0) return std::u16string();
  if (name.empty() || (flags & 0x100000) != 0) return name;
  // Without the path the first character is dropped, as it is taken to be the delimiter.
  if ((flags & 0xC0) != 0xC0) return name.size() > 1 ? name.substr(1) : std::u16string();
  // The directory shortened: the file space, the directory or "\..." when
  // it is still long, then the object.
  std::u16string dir(r.hlName);
  // A writable, terminated copy, because the path is shortened in place.
  std::vector<qsChar> buf(dir.begin(), dir.end());
  buf.push_back(0);
  strShortenPath(buf.data(), kShortPath);
  const std::u16string shortDir(buf.data());
  // The file space as the user knows it (a share of this machine by its
  // drive).
  const qsChar* shown = strDisplayFsName(r.fsName, r.hlName);
  // The name counts twice in the test below. With a directory of 20 characters, a name of 20 gives
  // 60 and the directory stays; a name of 21 gives 62 and it becomes the delimiter and "...".
  std::u16string out(shown != nullptr ? shown : r.fsName);
  if (shortDir.size() > static_cast<size_t>(kShortPath) || 2 * name.size() + shortDir.size() > 60)
    out += std::u16string(1, sep) + u"...";
  else
    out += shortDir;
  out += name;
  return out;
}

// A field whose display bit is off keeps its last text; it is not blanked.
int DTaskletPane::showRecord(const DccMiniStat& r) {
  uint32_t flags = r.displayMask != 0 ? r.displayMask : TASKLET_SHOW_ALL;
  // Writes a control only when its text differs, so repeated updates with the same record leave it
  // alone.
  auto set = [this](int id, const std::u16string& t) {
    if (Window* w = item(id))
      if (w->text() != t) w->setText(t);
  };
  set(IDC_TASKLET_TITLE, std::u16string(r.statusText));
  if ((flags & 0x100) != 0) set(IDC_TASKLET_OBJECT, objectText(r, flags));
  if (r.frozen != 0) {
    set(IDC_TASKLET_SIZE, u"");
    // A frozen record has no usable percentage here: the bar is stepped on each update instead,
    // and the size is blanked.
    progress_.step();
  } else {
    if ((flags & 0x200) != 0) {
      if (r.objectSize == 0) {
        set(IDC_TASKLET_SIZE, u"");
      } else {
        qsChar buf[64] = {};
        // The formatter takes the 64-bit size as low and high halves: 4294967297 goes in as 1 and
        // 1.
        const qsChar* s = numFormatNlsU64W(static_cast<uint32_t>(r.objectSize),
                                           static_cast<uint32_t>(r.objectSize >> 32), buf, 40);
        set(IDC_TASKLET_SIZE, s != nullptr ? std::u16string(s) : std::u16string());
      }
    }
    if ((flags & 0x2000) != 0) progress_.setPercent(r.percentage);
  }
  // The bitmap is compared first, so it is loaded once and not again on every update.
  if (Control* icon = control(IDC_TASKLET_ICON)) {
    // State 1 shows the icon; another state, or an icon that cannot be
    // loaded, none.
    const bool on = r.iconState == 1 && (icon->bitmap() == IDI_TASKLET_STATE || icon->setBitmap(IDI_TASKLET_STATE));
    if (on != icon->isVisible()) icon->show(on ? kSwShow : kSwHide);
  }
  return 140;
}

// ---- DTaskPane ----

DTaskPane::DTaskPane(DTaskWindow* window) : window_(window) {
  help_.setHelpId(IDD_TASK_PANE, 134224);
  help_.setHelpId(IDC_TASK_STOP, 0x80000929);
  help_.setHelpId(IDC_TASK_REPORT, 0x8000092A);
  help_.setHelpId(IDC_TASK_DETAILS, 0x8000092B);
  addCommand(IDC_TASK_STOP, [this] { onStop(); });
  // The pane's own address goes along as the data, so the listener can tell which task's report is
  // wanted.
  addCommand(IDC_TASK_REPORT, [this] {
    if (window_ != nullptr) window_->relayInform(INFORM_SHOW_REPORT, reinterpret_cast<intptr_t>(this));
  });
  addCommand(IDC_TASK_DETAILS, [this] { onDetails(); });
  // Nothing clears stop_ again, so Stop can be used once in the life of a pane.
  addUpdate(IDC_TASK_STOP, [this](CommandState& s) { s.enabled = !stop_; });
}

bool DTaskPane::createPane(FrameWindow& frame, int kind) {
  if (!create(frame, IDD_TASK_PANE, BarSide::kTop, IDD_TASK_PANE)) return false;
  const std::pair<int, unsigned> texts[] = {
      {IDC_TASK_OBJECTS_LABEL, 15166}, {IDC_TASK_REPORT, 15219}, {IDC_TASK_STOP, 15020}, {IDC_TASK_DETAILS, 15258}};
  for (const auto& [id, m] : texts)
    if (Window* w = item(id)) w->setText(taskMsg(m));
  const std::pair<int, int> icons[] = {
      {IDC_TASK_REPORT, IDI_TASK_REPORT}, {IDC_TASK_STOP, IDI_TASK_STOP}, {IDC_TASK_DETAILS, IDI_TASK_DETAILS_SHOWN}};
  for (const auto& [id, icon] : icons)
    if (Control* c = control(id)) c->setIcon(icon, 0);
  if (Window* w = item(IDC_TASK_CAPTION)) w->setText(taskMsg(captionOf(kind)));
  return true;
}

// A record whose number differs from the pane at its position removes that pane and is itself
// skipped. With panes 1, 2, 3 and records 1, 3, record 3 meets pane 2, which goes; pane 3 is then
// at position 1 and is matched on the next update. A null block changes no pane, but messages are
// still pumped and Stop is still reported.
int DTaskPane::update(DccStatusBlock* block) {
  if (block != nullptr && block->miniStats != nullptr) {
    size_t i = 0;
    for (DFcgListNode* node = block->miniStats->head(); node != nullptr; node = node->next) {
      auto* r = static_cast<DccMiniStat*>(node->data);
      if (r == nullptr) continue;
      // Set in the block's own record before showRecord() reads it, so the default for a zero mask
      // does not come into play on this path.
      r->displayMask = plainKind(block->operationCode) ? TASKLET_SHOW_ALL_PLAIN : TASKLET_SHOW_ALL;
      if (i < tasklets_.size()) {
        if (tasklets_[i]->taskletId() == r->taskletNumber) {
          tasklets_[i]->showRecord(*r);
          ++i;
        } else {
          // Its tasklet left: the pane goes; the record waits for the next
          // update.
          DTaskletPane* gone = tasklets_[i];
          tasklets_.erase(tasklets_.begin() + static_cast<long>(i));
          gone->destroy();
          if (window_ != nullptr) window_->layout();
        }
        continue;
      }
      FrameWindow* frame = window_ != nullptr ? window_->parentFrame() : nullptr;
      // Without a frame, or when a pane cannot be made, the remaining records are left for a later
      // update to try again.
      if (frame == nullptr) break;
      auto* pane = new DTaskletPane(r->taskletNumber);
      // From here destroy() also frees the pane, which is why no delete follows it elsewhere. Only
      // a pane whose creation failed is deleted by hand.
      pane->setAutoDelete(true);
      if (!pane->createPane(*frame)) {
        delete pane;
        break;
      }
      tasklets_.push_back(pane);
      // A pane made while the details are hidden starts hidden too, but it still gets its record.
      pane->show(details_ ? kSwRestore : kSwHide);
      setFocus();
      if (window_ != nullptr) window_->layout();
      pane->showRecord(*r);
      ++i;
    }
    // Panes past the block's tasklets have lost theirs.
    if (i < tasklets_.size() && i >= static_cast<size_t>(block->miniStats->count())) {
      // The count in the condition protects panes that were merely not reached: in the example
      // above i is 1 but the block has 2 records, so pane 3 stays. With panes 1, 2 and record 1
      // alone, pane 2 goes.
      while (tasklets_.size() > i) {
        tasklets_.back()->destroy();
        tasklets_.pop_back();
      }
      if (window_ != nullptr) window_->layout();
    }
    qsChar buf[NUM_FIELD_WIDTH + 1] = {};
    const qsChar* n = numFormatFieldW(static_cast<uint32_t>(block->inspected), buf, 20, 0);
    std::u16string t = n != nullptr ? std::u16string(n) : std::u16string();
    // Cuts the leading blanks of the fixed-width number; a field of blanks only becomes an empty
    // text.
    const size_t start = t.find_first_not_of(u' ');
    t = start == std::u16string::npos ? std::u16string() : t.substr(start);
    if (Window* w = item(IDC_TASK_OBJECTS))
      if (w->text() != t) w->setText(t);
  }
  // Pumped before stop_ is read, so a click on Stop handled here counts in this very call. No
  // handler run from here may destroy this pane, since its members are used afterwards.
  psPumpGuiMessages(0);
  return stop_ ? 101 : 140;
}

// Does not end the operation itself; the caller of update() has to act on the 101.
void DTaskPane::onStop() {
  stop_ = true;
  if (Window* b = item(IDC_TASK_STOP)) b->enable(false);
  if (DCursor* c = getWaitCursor()) c->setWaitCursor(1);
}

void DTaskPane::onDetails() {
  details_ = !details_;
  if (Control* b = control(IDC_TASK_DETAILS)) {
    b->setIcon(details_ ? IDI_TASK_DETAILS_SHOWN : IDI_TASK_DETAILS_HIDDEN, 0);
    b->setText(taskMsg(details_ ? 15258 : 15221));
  }
  // Hidden panes stay in the list and go on being updated, so they are current when shown again.
  for (DTaskletPane* p : tasklets_) p->show(details_ ? kSwRestore : kSwHide);
  if (window_ != nullptr) window_->layout();
}

void DTaskPane::destroyPane() {
  for (DTaskletPane* p : tasklets_) p->destroy();
  tasklets_.clear();
  // Must come last: auto-delete may free this object, so no member can be touched after it.
  destroy();
}

// With the fallback heights and two tasklets this is 64 + 2 * 72 = 208, or 64 with the details
// hidden.
int DTaskPane::totalHeight() const {
  int h = heightOf(*this, kTaskPaneHeight);
  if (details_)
    for (const DTaskletPane* p : tasklets_) h += p->height();
  return h;
}

int DTaskPane::width() const {
  const int w = rect().width;
  return w > 0 ? w : kPaneWidth;
}

bool DTaskPane::onHelp(int controlId) {
  uint32_t topic = 0;
  if (help_.getHelpId(controlId, &topic) != 0 && app() != nullptr) app()->winHelp(topic, kHelpContext);
  return true;
}

void DTaskPane::onDestroy() {
  help_.clearHelpIds();
  DialogBar::onDestroy();
}

// ---- DTaskWindow ----

DTaskWindow::DTaskWindow() : DBaseWindow(IDD_TASK_WINDOW) {}

void DTaskWindow::onInitialUpdate() {
  DBaseWindow::onInitialUpdate();
  guiSetFrameTitle(this, guiGetMessage(24294));
  layout();
}

// The window keeps the pane in its list; the caller gives it back through removeTaskPane() and
// must not delete it.
DTaskPane* DTaskWindow::addTaskPane(int kind) {
  FrameWindow* frame = parentFrame();
  if (frame == nullptr) return nullptr;
  auto* pane = new DTaskPane(this);
  pane->setAutoDelete(true);
  if (!pane->createPane(*frame, kind)) {
    delete pane;
    return nullptr;
  }
  panes_.push_back(pane);
  layout();
  return pane;
}

void DTaskWindow::removeTaskPane(DTaskPane* pane) {
  // Only pointers are compared, so null or a pane already removed is ignored without being
  // dereferenced.
  auto it = std::find(panes_.begin(), panes_.end(), pane);
  if (it == panes_.end()) return;
  // Taken out before it is destroyed, so that layout() cannot measure a dead pane.
  panes_.erase(it);
  pane->destroyPane();
  layout();
}

void DTaskWindow::layout() {
  MdiChildFrame* frame = parentFrame();
  if (frame == nullptr || !frame->exists()) return;
  if (panes_.empty()) {
    frame->show(kSwHide);
    return;
  }
  int height = 4, width = 0;
  for (const DTaskPane* p : panes_) {
    height += p->totalHeight();
    width = std::max(width, p->width() + 4);
  }
  const Rect outer = frame->rect();
  const Rect client = frame->clientRect();
  // Outer minus client size is what the borders and title take. A client height of 212 in a frame
  // that needs 30 more gives 242.
  int w = width + (outer.width - client.width);
  int h = height + (outer.height - client.height);
  // Within the main window's client area.
  if (MdiFrame* main = frame->mdiFrame()) {
    const Rect area = main->clientRect();
    if (area.width > 0) w = std::min(w, area.width);
    if (area.height > 0) h = std::min(h, area.height);
  }
  // The zeros are not a position: kPosNoMove leaves the frame where the user put it.
  frame->setPos(0, 0, w, h, kPosNoMove | kPosNoZOrder);
  if (!frame->isVisible()) frame->show(kSwShow);
}

int DTaskWindow::relayInform(uint32_t inform, intptr_t data) {
  if (inform != INFORM_SHOW_REPORT || listener_ == nullptr) return 0;
  return listener_->cgListenToInforms(inform, data);
}

bool DTaskWindow::onHelp(int controlId) {
  uint32_t topic = 0;
  if (help_.getHelpId(controlId, &topic) != 0 && app() != nullptr) app()->winHelp(topic, kHelpContext);
  return true;
}

void DTaskWindow::onDestroy() {
  help_.clearHelpIds();
  std::vector<DTaskPane*> panes;
  // The member list is emptied first, so a removeTaskPane() or layout() reached during the
  // destruction finds no pane to destroy or measure a second time.
  panes.swap(panes_);
  for (DTaskPane* p : panes) p->destroyPane();
  DBaseWindow::onDestroy();
}

DTaskWindow* openTaskWindow() {
  // The predicate recognises a task window among the views; a null result passes through the cast
  // as null.
  View* v = guiOpenWindow(TEMPLATE_TASK_WINDOW, [](View& view) { return dynamic_cast<DTaskWindow*>(&view) != nullptr; });
  return dynamic_cast<DTaskWindow*>(v);
}

/*
 * Opens and feeds the windows that follow a running operation: a backup or restore report filled
 * from a status block, and the list of failed objects. Opening goes through guiOpenWindow, which
 * takes a replaceable opener or the application's templates and reuses a window that has no
 * listener yet. The caller then sets the listener, picks the operation kind and calls
 * updateStatistics with the block as the totals change. Button presses and the end of the list
 * travel back to that listener as informs. An open report keeps part of its owner's menu greyed
 * until it is destroyed.
 */
#include "gui/shell/report_windows.h"

#include <algorithm>

#include "common/util/num_text.h"
#include "gui/controllers/base_controller.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_pointers.h"
#include "gui/shell/gui_util.h"
#include "gui/shell/qel_application.h"
#include "gui/shell/template_table.h"
#include "common/nls/nl_message.h"
#include "host/ui/application.h"
#include "host/utf.h"
#include "host/ui/backend.h"
#include "host/ui/controls.h"
#include "host/ui/menu.h"
#include "operation/progress/status_block.h"
#include "platform/gui_hooks.h"

using namespace host::ui;

namespace {

// The opener lives in a function-local static, so it is built at first use and does not depend on
// the order in which other statics start. The reference lets setGuiWindowOpener replace what
// guiOpenWindow reads.
GuiWindowOpener& reportOpener() {
  static GuiWindowOpener o;
  return o;
}

std::u16string reportMsg(unsigned n) { return std::u16string(guiGetMessage(n)); }

// Formats into a padded field of 20 and strips the leading blanks, so the value sits flush in its
// control. A failed format or an all-blank field gives an empty string.
std::u16string reportCount(int32_t n) {
  qsChar buf[NUM_FIELD_WIDTH + 1] = {};
  const qsChar* s = numFormatFieldW(static_cast<uint32_t>(n), buf, 20, 0);
  std::u16string t = s != nullptr ? std::u16string(s) : std::u16string();
  const size_t start = t.find_first_not_of(u' ');
  return start == std::u16string::npos ? std::u16string() : t.substr(start);
}

// The formatter takes the number as two 32-bit halves: 5368709120 bytes go in as low 1073741824
// and high 1.
std::u16string reportBytes(uint64_t n) {
  qsChar buf[64] = {};
  const qsChar* s = numFormatNlsU64W(static_cast<uint32_t>(n), static_cast<uint32_t>(n >> 32), buf, 40);
  return s != nullptr ? std::u16string(s) : std::u16string();
}

// The rate is n bytes over a time in microseconds. When the formatter gives nothing, the text
// falls back to "0.00 KB/s", so the field is not left with a bare unit.
std::u16string reportRate(uint64_t n, double micros) {
  qsChar buf[NUM_THROUGHPUT_CHARS + 1] = {};
  const qsChar* s =
      numFormatThroughputW(static_cast<uint32_t>(n), static_cast<uint32_t>(n >> 32), micros, buf, sizeof buf / sizeof buf[0]);
  std::u16string t = s != nullptr ? std::u16string(s) : std::u16string();
  const size_t start = t.find_first_not_of(u' ');
  return (start == std::u16string::npos ? std::u16string(u"0.00") : t.substr(start)) + u" KB/s";
}

// A percentage; none below 0 (the engine's figure when nothing was
// compressed).
std::u16string reportPercent(int32_t n) { return host::toUtf16(std::to_string(n < 0 ? 0 : n)) + u"%"; }

// At least two digits per part: 1 hour, 2 minutes and 3 seconds give "01:02:03".
std::u16string reportElapsed(const DccStatusBlock* b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", b->elapsedHours, b->elapsedMinutes, b->elapsedSeconds);
  return host::toUtf16(buf);
}

// The owner's top frame: its first two popups greyed or enabled.
void greyOwnerMenu(Window* owner, bool grey) {
  // The frame is found from the owner's top-level window, so the owner may be a view deep inside
  // it. Without an owner, or when the top window is no existing frame, nothing changes.
  Window* top = owner != nullptr ? owner->topLevel() : nullptr;
  auto* frame = dynamic_cast<FrameWindow*>(top);
  if (frame == nullptr || !frame->exists()) return;
  Menu bar = frame->menu();
  for (int position : {0, 1}) bar.enablePosition(position, !grey);
  // The bar is redrawn here so that the new state of the popups shows at once.
  frame->drawMenuBar();
}

// Values outside 0 to 100 are pulled to the nearer end, and a form that lacks the control is
// skipped.
void setGauge(Window* w, int id, int value) {
  if (auto* c = w->control(id)) {
    c->setRange(0, 100);
    c->setValue(std::clamp(value, 0, 100));
  }
}

}  // namespace

// An empty function sends guiOpenWindow back to the application's templates.
void setGuiWindowOpener(GuiWindowOpener o) { reportOpener() = std::move(o); }

View* guiOpenWindow(int templateIndex, const std::function<bool(View&)>& isKind) {
  // A set opener wins over the application, so windows can be opened with no application object at
  // all.
  if (reportOpener()) return reportOpener()(templateIndex, isKind);
  DQelApplication* a = guiPointers().app;
  if (a == nullptr) return nullptr;
  return a->openView(a->docTemplate(templateIndex), isKind);
}

// ---- DProgressBar ----

void DProgressBar::setPercent(int p) {
  // The bar may have no control attached; the call then does nothing.
  if (control_ == nullptr) return;
  control_->setRange(0, 100);
  control_->setValue(std::clamp(p, 0, 100));
}

// The count runs 5, 10 and so on to 100; the next step makes 105, which wraps to 5. It also
// advances while no control is attached, so a control attached later joins at the current
// position.
void DProgressBar::step() {
  counter_ = static_cast<uint16_t>(counter_ + 5);
  if (counter_ > 100) counter_ = static_cast<uint16_t>(counter_ - 100);
  if (control_ == nullptr) return;
  control_->setRange(0, 100);
  control_->setValue(counter_);
}

void DProgressBar::reset() {
  if (control_ != nullptr) control_->setValue(0);
}

// ---- DReportWindow ----

DReportWindow::DReportWindow(int templateId) : DBaseWindow(templateId) {}

// The base class runs first, then the labels and the disabled button, and last the wiring to the
// frame and the commands.
void DReportWindow::onInitialUpdate() {
  DBaseWindow::onInitialUpdate();
  setLabels();
  enableFailed(false);
  if (Window* h = item(headingControl())) {
    if (guiPointers().app != nullptr) h->setFont(guiPointers().app->boldFont());
    h->invalidate();
  }
  if (auto* f = dynamic_cast<DBaseChildFrame*>(parentFrame())) {
    const bool backup = templateId() == IDD_BACKUP_REPORT;
    // The frame keeps separate places for a backup and a restore report; the one that does not
    // apply is set to null.
    f->setReport(backup ? this : nullptr, backup ? nullptr : this);
    // The listener is looked up when an inform arrives, because openReport returns before the
    // caller can set one. Until then the answer is 0.
    f->setReportListener([](Window* report, uint32_t inform, intptr_t data) {
      auto* r = dynamic_cast<DReportWindow*>(report);
      return r != nullptr && r->listener() != nullptr ? r->listener()->cgListenToInforms(inform, data) : 0;
    });
  }
  addCommand(failedButton(), [this] { showFailedObjects(); });
  // The command state reads the same flag that enableFailed sets, so a command update cannot undo
  // what enableFailed did to the button.
  addUpdate(failedButton(), [this](CommandState& s) { s.enabled = failedEnabled_; });
  // The last message in red.
  for (int id : {IDC_BR_LAST_MESSAGE, IDC_RR_LAST_MESSAGE})
    if (Window* w = item(id)) w->setColors(0xFF0000, kColorTransparent);
}

void DReportWindow::destroyWindowFrame() {
  if (MdiChildFrame* f = parentFrame()) f->destroy();
}

void DReportWindow::showFailedObjects() {
  if (listener_ != nullptr) listener_->cgListenToInforms(INFORM_SHOW_FAILED, reinterpret_cast<intptr_t>(this));
}

// Undoes the greying done by openReport. The owner is held as a plain pointer, so it must still
// exist when the report is destroyed, or be null.
void DReportWindow::onDestroy() {
  greyOwnerMenu(owner_, false);
  help_.clearHelpIds();
  DBaseWindow::onDestroy();
}

bool DReportWindow::onHelp(int) { return true; }

void DReportWindow::label(int id, unsigned m) {
  if (Window* w = item(id)) w->setText(reportMsg(m));
}

// The text is written only when it differs, so repeated status updates leave unchanged fields
// alone.
void DReportWindow::value(int id, const std::u16string& text) {
  if (Window* w = item(id))
    if (w->text() != text) w->setText(text);
}

// Sets the flag and the button together; the flag alone would not change the button until the next
// command update.
void DReportWindow::enableFailed(bool on) {
  failedEnabled_ = on;
  if (Window* b = item(failedButton())) b->enable(on);
}

// ---- DReportBackup ----

DReportBackup::DReportBackup() : DReportWindow(IDD_BACKUP_REPORT) {
  addCommand(IDC_BR_HELP, [this] {
    if (app() != nullptr) app()->winHelp(helpTopic(), kHelpContext);
  });
}

unsigned DReportBackup::helpTopic() const { return kind_ == 3 ? 0x80000762u : 0x8000072Eu; }

// The title and the label of the processed count set here are defaults, which setOperationKind
// replaces for kind 3. The condition line stays hidden until updateCondition has a count to show.
void DReportBackup::setLabels() {
  guiSetFrameTitle(this, guiGetMessage(15170));
  // Pairs of control id and message number. Buttons are in the table too, such as 1269 for the
  // failed objects and 1838 for help.
  static const std::pair<int, unsigned> rows[] = {
      {2344, 24293}, {2443, 24291}, {1259, 24292}, {1252, 24290}, {1838, 15820}, {1269, 15171},
      {1253, 15163}, {1551, 15172}, {1261, 15167}, {1260, 15166}, {1266, 15169}, {1860, 15175},
      {1862, 15176}, {1264, 15168}, {3322, 15315}, {1248, 15161}, {1257, 15165}, {3320, 15314},
      {1255, 15164}, {1268, 15251}, {1590, 15173}, {1592, 15174}};
  for (const auto& [id, m] : rows) label(id, m);
  for (int id : {IDC_BR_CONDITION_LABEL, IDC_BR_CONDITION})
    if (Window* w = item(id)) w->show(kSwHide);
}

void DReportBackup::setOperationKind(int kind, int lanFreeShown) {
  // Stored before the switch, so a kind not listed below still counts for helpTopic, while title,
  // label and the LAN-free fields stay as they were.
  kind_ = kind;
  unsigned title = 0, processed = 0;
  switch (kind) {
    case 0: case 1: case 2: case 14: case 15: case 21: title = 15170; processed = 15167; break;
    case 3: title = 15195; processed = 15194; break;
    default: return;
  }
  guiSetFrameTitle(this, guiGetMessage(title));
  label(IDC_BR_PROCESSED_LABEL, processed);
  for (int id : {IDC_BR_LANFREE_LABEL, IDC_BR_LANFREE_BYTES})
    if (Window* w = item(id)) {
      w->enable(lanFreeShown != 0);
      w->show(lanFreeShown != 0 ? kSwShow : kSwHide);
    }
}

int DReportBackup::updateStatistics(const DccStatusBlock* b) {
  // 140 is the answer with or without a block; a null block leaves the shown values untouched.
  if (b == nullptr) return 140;
  value(IDC_BR_INSPECTED, reportCount(b->inspected));
  value(IDC_BR_EXPIRED, reportCount(b->committed5));
  value(IDC_BR_PROCESSED, reportCount(b->done));
  value(IDC_BR_FAILED, reportCount(b->failed));
  // The button is switched on here but not off again: a later block with no failures leaves it
  // enabled.
  if (b->failed != 0) enableFailed(true);
  value(IDC_BR_REBOUND, reportCount(b->committed8));
  value(IDC_BR_DELETED, reportCount(b->deleted));
  value(IDC_BR_SUBFILES, reportCount(b->subfileCount));
  value(IDC_BR_LAST_MESSAGE, std::u16string(b->displayText1));
  value(IDC_BR_ELAPSED, reportElapsed(b));
  // Both rates use the same byte total. The network rate divides by the transfer time, the
  // aggregate rate by the active elapsed time.
  value(IDC_BR_NETWORK_RATE, reportRate(b->bytesTransferred, b->transferTime));
  value(IDC_BR_AGGREGATE_RATE, reportRate(b->bytesTransferred, b->activeElapsed));
  value(IDC_BR_BYTES, reportBytes(b->bytesTransferred));
  value(IDC_BR_LANFREE_BYTES, reportBytes(b->serverStats[2]));
  value(IDC_BR_COMPRESSION, reportPercent(b->compressionPercent));
  // A negative percentage shows as "0%" and an empty gauge, since reportPercent and setGauge both
  // stop at 0.
  setGauge(this, IDC_BR_COMPRESSION_GAUGE, b->compressionPercent);
  value(IDC_BR_REDUCTION, reportPercent(b->subfileReductionPercent));
  setGauge(this, IDC_BR_REDUCTION_GAUGE, b->subfileReductionPercent);
  setGauge(this, IDC_BR_NETWORK_GAUGE, b->transferRateGauge);
  setGauge(this, IDC_BR_AGGREGATE_GAUGE, b->aggregateRateGauge);
  updateCondition(b);
  psPumpGuiMessages(1);
  return 140;
}

void DReportBackup::updateCondition(const DccStatusBlock* b) {
  // The cache counts: state 2 shows its count, 0 hides the line once.
  struct Pair {
    int32_t count;
    int32_t blockState;
    int* shown;
    unsigned msgNumber;
  };
  // Both counts share one line of the form. When both are in state 2, the second one is written
  // last and its text remains.
  const Pair pairs[] = {{b->cacheExamined, b->cacheExamineState, &examineState_, 2207},
                        {b->cacheAdded, b->cacheAddState, &addState_, 2208}};
  for (const Pair& p : pairs) {
    // The shown marker starts at 0 and becomes 2 once the count has been displayed, or 1 once the
    // line has been hidden. Hiding needs a marker of 0, so it happens at most once for a count.
    if (p.blockState == 2) {
      qsChar* text = nullptr;
      nlMessageLenW(&text, p.msgNumber, reportCount(p.count).c_str());
      // The message text is copied before nlFreeW releases it; a null result becomes an empty
      // string.
      std::u16string t = text != nullptr ? std::u16string(text) : std::u16string();
      if (text != nullptr) nlFreeW(text);
      // Keeps the first line of the message only, without its line feed.
      const size_t lf = t.find(u'\n');
      if (lf != std::u16string::npos) t.resize(lf);
      value(IDC_BR_CONDITION, t);
      for (int id : {IDC_BR_CONDITION_LABEL, IDC_BR_CONDITION})
        if (Window* w = item(id)) w->show(kSwShow);
      *p.shown = 2;
    } else if (p.blockState == 0 && *p.shown == 0) {
      for (int id : {IDC_BR_CONDITION_LABEL, IDC_BR_CONDITION})
        if (Window* w = item(id)) w->show(kSwHide);
      *p.shown = 1;
    }
  }
}

// ---- DReportRestore ----

DReportRestore::DReportRestore() : DReportWindow(IDD_RESTORE_REPORT) {
  addCommand(IDC_RR_HELP, [this] {
    if (app() != nullptr) app()->winHelp(helpTopic(), kHelpContext);
  });
}

// The default also serves a report whose kind has not been set yet (-1).
unsigned DReportRestore::helpTopic() const {
  switch (kind_) {
    case 4: return 0x80000763u;
    case 5: case 22: return 0x80000734u;
    case 36: return 0x80000B3Cu;
    default: return 0x80000761u;
  }
}

// Unlike the backup report, this sets no frame title; that comes with setOperationKind.
void DReportRestore::setLabels() {
  static const std::pair<int, unsigned> rows[] = {
      {2355, 24296}, {1412, 24290}, {2356, 24292}, {1423, 15565}, {1844, 15820}, {1419, 15562},
      {2354, 24291}, {1413, 15558}, {1553, 15566}, {1417, 15561}, {1421, 15563}, {1406, 15556},
      {1415, 15164}, {1401, 15251}, {1597, 15568}, {1594, 15569}};
  for (const auto& [id, m] : rows) label(id, m);
  if (Window* w = item(1594)) w->show(kSwHide);
}

void DReportRestore::setOperationKind(int kind, int lanFreeShown) {
  kind_ = kind;
  unsigned title = 0, processed = 0;
  // Kinds 4, 36 and 41 clear this, which hides the LAN-free fields whatever lanFreeShown says.
  bool lanFreeKind = true;
  switch (kind) {
    case 4: title = 15197; processed = 15196; lanFreeKind = false; break;
    case 5: case 22: title = 15564; processed = 15562; break;
    case 6: title = 15571; processed = 15570; break;
    case 36: case 41: title = 13051; processed = 15196; lanFreeKind = false; break;
    default: return;
  }
  guiSetFrameTitle(this, guiGetMessage(title));
  label(IDC_RR_PROCESSED_LABEL, processed);
  for (int id : {IDC_RR_LANFREE_LABEL, IDC_RR_LANFREE_BYTES})
    if (Window* w = item(id)) {
      const bool on = lanFreeKind && lanFreeShown != 0;
      w->enable(on);
      w->show(on ? kSwShow : kSwHide);
    }
}

int DReportRestore::updateStatistics(const DccStatusBlock* b) {
  if (b == nullptr) return 140;
  value(IDC_RR_INSPECTED, reportCount(b->inspected));
  value(IDC_RR_PROCESSED, reportCount(b->done));
  value(IDC_RR_FAILED, reportCount(b->failed));
  if (b->failed != 0) enableFailed(true);
  value(IDC_RR_LAST_MESSAGE, std::u16string(b->displayText1));
  value(IDC_RR_ELAPSED, reportElapsed(b));
  value(IDC_RR_SECOND_MESSAGE, std::u16string(b->displayText2));
  value(IDC_RR_NETWORK_RATE, reportRate(b->bytesTransferred, b->transferTime));
  value(IDC_RR_AGGREGATE_RATE, reportRate(b->bytesTransferred, b->activeElapsed));
  // The gauges: the rate in KB/s clipped to 0..5000 on a sine scale.
  setGauge(this, IDC_RR_NETWORK_GAUGE, numProgressPercent(numThroughputKBps(b->bytesTransferred, b->transferTime), 5000));
  // These gauges are worked out here from bytes and time, whereas the backup report takes ready
  // gauge values from the block.
  setGauge(this, IDC_RR_AGGREGATE_GAUGE,
           numProgressPercent(numThroughputKBps(b->bytesTransferred, b->activeElapsed), 5000));
  value(IDC_RR_BYTES, reportBytes(b->bytesTransferred));
  // The restore report reads entry 3 of the server statistics, the backup report entry 2.
  value(IDC_RR_LANFREE_BYTES, reportBytes(b->serverStats[3]));
  psPumpGuiMessages(0);
  return 140;
}

// ---- DFailedListView ----

DFailedListView::DFailedListView() : images_(16, 16) {}

bool DFailedListView::create(Window& parent, Document* doc) {
  if (!backend().createPlainView(*this, parent)) return false;
  setDocument(doc);
  const Rect r = clientRect();
  // A view that has no size yet gets a list of 460 by 200; onSize fits it to the view later.
  return list_.create(IDC_FAILED_LIST, *this, {0, 0, r.width > 0 ? r.width : 460, r.height > 0 ? r.height : 200});
}

void DFailedListView::onSize(Size size) {
  // A size message can come before create has made the list, hence the check.
  if (list_.exists()) list_.setPos(0, 0, size.width, size.height, kPosNoZOrder);
}

bool DFailedListView::destroyWindowFrame() {
  MdiChildFrame* f = parentFrame();
  if (f == nullptr) return false;
  f->destroy();
  return true;
}

// Called by both fillList and addFailure, so either may come first; the flag makes the columns
// once.
void DFailedListView::makeColumns() {
  if (columns_) return;
  columns_ = true;
  if (app() != nullptr && app()->resources() != nullptr && images_.count() == 0)
    images_.addStrip(*app()->resources(), IDB_FAILED_IMAGES);
  list_.setImageList(&images_, false);
  // The message column wide enough to read a message's start.
  const std::pair<unsigned, int> cols[] = {{15902, 360}, {15903, 300}};
  int i = 0;
  for (const auto& [m, width] : cols) {
    const std::u16string title = reportMsg(m);
    // About the title's width in the list's font.
    const int titleWidth = static_cast<int>(title.size()) * 7;
    // A column too narrow for its title plus 15 grows to one and a half times the title. A title
    // of 60 characters counts as 420, so 360 becomes 630; one of 20 counts as 140 and 360 stays.
    const int w = width < titleWidth + 15 ? titleWidth * 3 / 2 : width;
    list_.insertColumn(i++, ListColumn{title, w, 0});
  }
}

// Rows are added to those already in the list; nothing is cleared first.
void DFailedListView::fillList(const std::vector<DcgFailureEntry>& entries) {
  makeColumns();
  for (const DcgFailureEntry& e : entries) addFailure(e);
}

void DFailedListView::addFailure(const DcgFailureEntry& e) {
  makeColumns();
  // Works on a copy, so the caller's entry keeps its line feeds.
  std::u16string text = e.text;
  std::replace(text.begin(), text.end(), u'\n', u' ');
  const int at = list_.insertItem(list_.itemCount(), text, 2);
  // If the row could not be inserted there is no index to use, and the entry is dropped from the
  // display.
  if (at < 0) return;
  list_.setItemText(at, 1, e.objectName);
  // The first row takes the focus; later rows do not move it, though the list scrolls to show each
  // new one.
  if (at == 0) list_.setItemState(0, kItemFocused, kItemFocused);
  list_.ensureVisible(at);
}

void DFailedListView::bringToTop() {
  if (MdiChildFrame* f = parentFrame()) {
    // Restoring comes first, so that a minimised frame is open when it is raised.
    f->show(kSwRestore);
    f->bringToTop();
  }
}

// The listener is taken into a local and cleared before the base class runs, then told last. After
// the base call the member is no longer read, and the inform carries just this view's address to
// say which list has gone.
void DFailedListView::onDestroy() {
  DcgBaseController* l = listener_;
  listener_ = nullptr;
  View::onDestroy();
  if (l != nullptr) l->cgListenToInforms(INFORM_FAILED_LIST_GONE, reinterpret_cast<intptr_t>(this));
}

// ---- Opening ----

namespace {

// A report without a listener counts as free and is reused; one with a listener belongs to a task
// and is passed over. The caller must therefore set the listener before opening another report, or
// the same window is handed out twice.
template <typename Report>
Report* openReport(int templateIndex, Window* owner) {
  View* v = guiOpenWindow(templateIndex, [](View& view) {
    auto* r = dynamic_cast<Report*>(&view);
    return r != nullptr && r->listener() == nullptr;
  });
  auto* r = dynamic_cast<Report*>(v);
  // Covers both a failed opening and a view of another type. The owner's menu is greyed after this
  // point, so a failure does not leave it greyed with no report to restore it.
  if (r == nullptr) return nullptr;
  r->setOwner(owner);
  greyOwnerMenu(owner, true);
  return r;
}

}  // namespace

DReportBackup* openBackupReport(Window* owner) { return openReport<DReportBackup>(TEMPLATE_BACKUP_REPORT, owner); }

DReportRestore* openRestoreReport(Window* owner) {
  return openReport<DReportRestore>(TEMPLATE_RESTORE_REPORT, owner);
}

// Follows the same reuse rule as openReport, but takes no owner and greys no menu. The list comes
// back without a listener, which the caller sets, along with any rows.
DFailedListView* showFailedList() {
  View* v = guiOpenWindow(TEMPLATE_FAILED_OBJECTS, [](View& view) {
    auto* l = dynamic_cast<DFailedListView*>(&view);
    return l != nullptr && l->listener() == nullptr;
  });
  auto* l = dynamic_cast<DFailedListView*>(v);
  if (l == nullptr) return nullptr;
  guiSetFrameTitle(l, guiGetMessage(15900));
  return l;
}

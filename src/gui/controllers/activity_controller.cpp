/*
 * Keeps an entry per running or finished operation and ties it to its pane in the task window, its
 * report window and its list of failed objects. Progress and failures arrive with a status block,
 * whose address is the key in tasks_; an unknown block gets a new task on the spot. User actions
 * come back through cgListenToInforms with a window pointer as the key. Windows can vanish on
 * their own, so they are stored with their handles and looked up through live later.
 * cgInitController must run first, as without a task window no task can be added.
 */
#include "gui/controllers/activity_controller.h"

#include <algorithm>

#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "gui/shell/task_window.h"
#include "gui/shell/wait_cursor.h"
#include "host/ui/window.h"
#include "operation/progress/status_block.h"
#include "platform/gui_hooks.h"

using host::ui::Window;

namespace {

// The pointer may be stale, so it is only compared with the window the handle names now, not
// followed. Null means the window is gone.
template <typename T>
T* live(T* w, uint64_t handle) {
  if (w == nullptr || handle == 0) return nullptr;
  return host::ui::windowFromHandle(handle) == w ? w : nullptr;
}

// The restore report also serves the deletes: reportTrace names 4 as an archive delete, and 36 and
// 41 as backup deletes.
bool restoreKind(int kind) {
  switch (kind) {
    case 4: case 5: case 6: case 22: case 36: case 41: return true;
    default: return false;
  }
}

const char* reportTrace(int kind) {
  switch (kind) {
    case 5: case 22: return "Creating restore report/failure window\n";
    case 6: return "Creating retrieve report/failure window\n";
    case 4: return "Creating archive delete report/failure window\n";
    case 36: case 41: return "Creating backup delete report/failure window\n";
    case 3: return "Creating archive report/failure window\n";
    default: return "Creating backup report/failure window\n";
  }
}

std::u16string failureText(int32_t msgNumber, const qsChar* name) {
  const qsChar* object = name != nullptr ? name : u"";
  qsChar* text = nullptr;
  const unsigned m = static_cast<unsigned>(msgNumber);
  // The number decides how many inserts the message gets: the object name comes first, and 1386
  // takes two more, left empty.
  switch (msgNumber) {
    case 1386: nlLogMessageLenW(&text, m, object, u"", u""); break;
    case 1751: case 1753: case 1754: case 1668: nlLogMessageLenW(&text, m, object); break;
    default: nlLogMessageLenW(&text, m); break;
  }
  std::u16string out = text != nullptr ? std::u16string(text) : std::u16string();
  if (text != nullptr) nlFreeW(text);
  return out;
}

}  // namespace

DcgActivityController::DcgActivityController(DcgBaseController* parent) : parent_(parent) {
  TRACE(TR_COMGUI, "DcgActivityController(): Entering\n");
  TRACE(TR_COMGUI, "DcgActivityController(): Exiting\n");
}

DcgActivityController::~DcgActivityController() {
  TRACE(TR_COMGUI, "~DcgActivityController(): Entering\n");
  // Swapped out first, so that an inform arriving while the windows go down finds no task in
  // tasks_.
  std::vector<std::unique_ptr<DcgTaskHandle>> tasks;
  tasks.swap(tasks_);
  for (auto& t : tasks) {
    cgDestroyActivityWindow(t.get());
    cgDeleteTask(t.get());
  }
  if (DTaskWindow* w = liveTaskWindow()) {
    w->destroyWindowFrame();
    if (w->listener() == this) w->setListener(nullptr);
  }
  TRACE(TR_COMGUI, "~DcgActivityController(): Exiting\n");
}

DTaskWindow* DcgActivityController::liveTaskWindow() const { return live(taskWindow_, taskWindowHandle_); }

int DcgActivityController::cgInitController(intptr_t owner, intptr_t supervisor) {
  owner_ = owner;
  supervisor_ = supervisor;
  taskWindow_ = openTaskWindow();
  taskWindowHandle_ = taskWindow_ != nullptr ? taskWindow_->handle() : 0;
  listMade_ = true;
  if (taskWindow_ == nullptr) return RC_NO_MEMORY;
  taskWindow_->setListener(this);
  return 0;
}

DcgTaskHandle* DcgActivityController::cgAddTask(DccStatusBlock* block) {
  DTaskWindow* w = liveTaskWindow();
  if (w == nullptr || block == nullptr) return nullptr;
  // A task window another controller used since is this one's again.
  w->setListener(this);
  DTaskPane* pane = w->addTaskPane(block->operationCode);
  if (pane == nullptr) return nullptr;
  TRACE(TR_COMGUI, "%s", reportTrace(block->operationCode));
  DReportWindow* report = nullptr;
  if (restoreKind(block->operationCode)) report = openRestoreReport(cgGetWindowAsOwner());
  else report = openBackupReport(cgGetWindowAsOwner());
  // The pane is already in the window; without this removal it would stay there with no task
  // behind it.
  if (report == nullptr) {
    w->removeTaskPane(pane);
    return nullptr;
  }
  // Stays hidden until displayReport or the final cgUpdateStatus shows it.
  report->hideWindow();
  report->setOperationKind(block->operationCode, block->lanFree);
  report->setListener(this);
  cgShowActivity();
  auto handle = std::make_unique<DcgTaskHandle>(pane, report, nullptr, block);
  handle->paneHandle = pane->handle();
  handle->reportHandle = report->handle();
  // tasks_ owns the entry through a unique_ptr, so the raw pointer returned stays good when the
  // vector grows.
  tasks_.push_back(std::move(handle));
  return tasks_.back().get();
}

// Removes the pane only. The entry stays in tasks_, because the report outlives the pane and must
// still find its task.
int DcgActivityController::cgDeleteTask(DcgTaskHandle* handle) {
  if (handle == nullptr) return 0;
  DTaskWindow* w = liveTaskWindow();
  DTaskPane* pane = live(handle->pane, handle->paneHandle);
  if (w != nullptr && pane != nullptr) w->removeTaskPane(pane);
  handle->pane = nullptr;
  handle->paneHandle = 0;
  return 0;
}

int DcgActivityController::cgShowActivity() {
  TRACE(TR_COMGUI, "cgHideActivity(): Showing activity window\n");
  if (DTaskWindow* w = liveTaskWindow()) w->showWindow();
  return 0;
}

int DcgActivityController::cgHideActivity() {
  TRACE(TR_COMGUI, "cgHideActivity(): Hiding activity window\n");
  if (DTaskWindow* w = liveTaskWindow()) w->hideWindow();
  return 0;
}

int DcgActivityController::cgDestroyActivityWindow(DcgTaskHandle* handle) {
  TRACE(TR_COMGUI, "cgDestroyActivityWindow(): Destroying activity window\n");
  if (handle == nullptr) return 0;
  if (DReportWindow* r = live(handle->report, handle->reportHandle)) {
    // Cleared first, so that closing the frame sends no inform back here.
    r->setListener(nullptr);
    r->destroyWindowFrame();
    handle->report = nullptr;
    handle->reportHandle = 0;
    if (DFailedListView* l = live(handle->failedList, handle->failedHandle)) {
      l->setListener(nullptr);
      l->destroyWindowFrame();
    }
  }
  handle->report = nullptr;
  handle->reportHandle = 0;
  return 0;
}

int DcgActivityController::cgActionComplete(DccStatusBlock* block) {
  cgUpdateStatus(block, 1);
  if (DCursor* c = getWaitCursor()) c->setWaitCursor(0);
  return 0;
}

int DcgActivityController::cgUpdateStatus(DccStatusBlock* block, int final) {
  DcgTaskHandle* h = findByBlock(block);
  if (h == nullptr) h = cgAddTask(block);
  if (h == nullptr) return RC_NO_MEMORY;
  int result = 0;
  if (final == 1) {
    // The pane must be gone before panes() is tested, or the finished task itself would keep the
    // window open. With two tasks, the first to end leaves one pane and the window stays; the
    // second hides it.
    cgDeleteTask(h);
    // The window goes once no task runs: another task's progress stays.
    DTaskWindow* w = liveTaskWindow();
    if (w == nullptr || w->panes().empty()) cgHideActivity();
    if (DReportWindow* r = live(h->report, h->reportHandle)) r->showWindow();
    h->completed = 1;
  } else if (DTaskPane* pane = live(h->pane, h->paneHandle)) {
    // The pane's answer goes back to the caller; when the pane is gone, RC_GO_ON takes its place.
    result = pane->update(block);
  } else {
    result = RC_GO_ON;
  }
  if (DReportWindow* r = live(h->report, h->reportHandle)) r->updateStatistics(block);
  // Comes last because the handlers run here may close windows; nothing after it touches the task
  // or the block.
  psPumpGuiMessages(1);
  return result;
}

int DcgActivityController::cgAddFailure(DccStatusBlock* block, const DcgFailure* failure) {
  DcgTaskHandle* h = findByBlock(block);
  if (h == nullptr) h = cgAddTask(block);
  if (h == nullptr) return RC_NO_MEMORY;
  if (failure == nullptr) return 0;
  h->failuresMade = true;
  DcgFailureEntry e;
  e.msgNumber = failure->msgNumber;
  e.text = failureText(failure->msgNumber, failure->objectName);
  e.objectName = failure->objectName != nullptr ? failure->objectName : u"";
  h->failures.push_back(e);
  // An open list gets the entry at once; otherwise displayFailedView fills one from the stored
  // failures when asked.
  if (DFailedListView* l = live(h->failedList, h->failedHandle)) l->addFailure(h->failures.back());
  return 0;
}

Window* DcgActivityController::cgGetWindowAsOwner() { return liveTaskWindow(); }

DcgTaskHandle* DcgActivityController::findByBlock(const DccStatusBlock* block) const {
  for (const auto& t : tasks_)
    if (t->block == block) return t.get();
  return nullptr;
}

DcgTaskHandle* DcgActivityController::findByPane(const DTaskPane* pane) const {
  // Finished tasks have a null pane, so a null search has to match nothing or it would return one
  // of them. findByReport and findByFailedList keep the same rule for closed windows.
  for (const auto& t : tasks_)
    if (pane != nullptr && t->pane == pane) return t.get();
  return nullptr;
}

DcgTaskHandle* DcgActivityController::findByReport(const DReportWindow* report) const {
  for (const auto& t : tasks_)
    if (report != nullptr && t->report == report) return t.get();
  return nullptr;
}

DcgTaskHandle* DcgActivityController::findByFailedList(const DFailedListView* list) const {
  for (const auto& t : tasks_)
    if (list != nullptr && t->failedList == list) return t.get();
  return nullptr;
}

int DcgActivityController::cgListenToInforms(uint32_t inform, intptr_t data) {
  TRACE(TR_COMGUI, "cgListenToInforms(): Entering\n");
  int rc = 0;
  // What data points to depends on the inform: the pane for INFORM_SHOW_REPORT, the report window
  // for INFORM_REPORT_CLOSED and INFORM_SHOW_FAILED, the list for INFORM_FAILED_LIST_GONE. Other
  // informs go to the parent, or answer 0 without one.
  switch (inform) {
    case INFORM_SHOW_REPORT: rc = displayReport(data); break;
    case INFORM_REPORT_CLOSED: rc = dismissReport(data); break;
    case INFORM_SHOW_FAILED: rc = displayFailedView(data); break;
    case INFORM_FAILED_LIST_GONE: rc = dismissFailedView(data); break;
    default: rc = parent_ != nullptr ? parent_->cgListenToInforms(inform, data) : 0; break;
  }
  TRACE(TR_COMGUI, "cgListenToInforms(): Exiting with rc = %d\n", rc);
  return rc;
}

int DcgActivityController::displayReport(intptr_t data) {
  TRACE(TR_COMGUI, "cgListenToInforms(): Displaying activity report window\n");
  DcgTaskHandle* h = findByPane(reinterpret_cast<DTaskPane*>(data));
  if (h == nullptr) return 0;
  if (DReportWindow* r = live(h->report, h->reportHandle)) r->showWindow();
  return 0;
}

int DcgActivityController::dismissReport(intptr_t data) {
  TRACE(TR_COMGUI, "cgListenToInforms(): Dismissing activity report window\n");
  DcgTaskHandle* h = findByReport(reinterpret_cast<DReportWindow*>(data));
  if (h == nullptr) return 0;
  // After completion the parent is told, with the task entry as data instead of the window. While
  // the operation still runs, the report is only hidden and the task window shown, from where
  // displayReport can bring it back.
  if (h->completed != 0) {
    return parent_ != nullptr ? parent_->cgListenToInforms(INFORM_REPORT_CLOSED, reinterpret_cast<intptr_t>(h)) : 0;
  }
  if (DReportWindow* r = live(h->report, h->reportHandle)) r->hideWindow();
  cgShowActivity();
  return 0;
}

int DcgActivityController::displayFailedView(intptr_t data) {
  TRACE(TR_COMGUI, "cgListenToInforms(): Displaying activity failed view window\n");
  DcgTaskHandle* h = findByReport(reinterpret_cast<DReportWindow*>(data));
  if (h == nullptr) return 0;
  if (DFailedListView* l = live(h->failedList, h->failedHandle)) {
    l->bringToTop();
    return 0;
  }
  DFailedListView* l = showFailedList();
  if (l == nullptr) return 0;
  h->failedList = l;
  h->failedHandle = l->handle();
  l->setListener(this);
  if (h->failuresMade) l->fillList(h->failures);
  return 0;
}

int DcgActivityController::dismissFailedView(intptr_t data) {
  TRACE(TR_COMGUI, "cgListenToInforms(): Dismissing activity failed view window\n");
  if (DcgTaskHandle* h = findByFailedList(reinterpret_cast<DFailedListView*>(data))) {
    // Forgetting the list lets the next request make a new one.
    h->failedList = nullptr;
    h->failedHandle = 0;
  }
  return 0;
}

void DcgActivityController::cgGetReplaceMode(int replacePrompt, int replace, int replaceAll, uint8_t* mode,
                                             uint8_t* companion) {
  // Only the value 1 counts as set, and the prompt wins. Prompt gives mode 1 with companion 0;
  // replace alone 2 with 1; replace with replaceAll 4 with 2; neither gives 3 with 0, whatever
  // replaceAll holds.
  uint8_t m = 3;
  if (replacePrompt == 1) m = 1;
  else if (replace == 1) m = replaceAll == 1 ? 4 : 2;
  if (mode != nullptr) *mode = m;
  if (companion != nullptr) *companion = m == 2 ? 1 : m == 4 ? 2 : 0;
}

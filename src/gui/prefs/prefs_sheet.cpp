/*
 * Runs the preferences sheet over one shared DGuiData model: it makes the pages, picks those this
 * system shows and carries the sheet's commands to them. pages_ owns the page objects for the life
 * of the sheet, while shown_ holds plain pointers to them in tab order, so another communication
 * page is a swap of pointers and tabs. run() hands shown_ to the framework, and a page becoming
 * active calls initialiseOnce() for the captions. Apply stores the created pages into the model,
 * then writes it. Cancel, Escape and closing turn off the field checks before the base class acts.
 */
#include "gui/prefs/prefs_sheet.h"

#include "gui/prefs/data/gui_data.h"
#include "gui/prefs/prefs_entry.h"
#include "gui/prefs/prefs_general_page.h"
#include "gui/prefs/pages/backup_page.h"
#include "gui/prefs/pages/comm_pages.h"
#include "gui/prefs/pages/diagnostic_page.h"
#include "gui/prefs/pages/image_snapshot_page.h"
#include "gui/prefs/pages/incl_excl_page.h"
#include "gui/prefs/pages/option_pages.h"
#include "gui/prefs/pages/performance_page.h"
#include "gui/prefs/pages/scheduler_page.h"
#include "host/ui/application.h"
#include "platform/client_dirs.h"
#include "platform/os_version.h"
#include "platform/pi_varnik_ba.h"

namespace {

// Captions of the sheet and its buttons.
constexpr unsigned kMsgSheetCaption = 15400;
constexpr unsigned kMsgHelp = 15401;
constexpr unsigned kMsgApply = 15402;
constexpr unsigned kMsgCancel = 15403;
constexpr unsigned kMsgOk = 15404;

// The communication page of a COMMMETHOD index.
constexpr int kCommKindOfMethod[] = {PREFS_COMM_TCPIP, PREFS_COMM_V6TCPIP, PREFS_COMM_NAMEDPIPE,
                                     PREFS_COMM_SHAREDMEM, PREFS_COMM_TCPIP};

// Apply's order of the store steps (the include-exclude page passes its
// values by its own steps).
constexpr PrefsPage kApplyOrder[] = {
    PrefsPage::kGeneral,     PrefsPage::kWebClient,    PrefsPage::kCommandLine,   PrefsPage::kRegional,
    PrefsPage::kScheduler,   PrefsPage::kAuthorization, PrefsPage::kRestore,      PrefsPage::kDiagnostics,
    PrefsPage::kTcpip,       PrefsPage::kV6Tcpip,      PrefsPage::kNamedPipe,     PrefsPage::kBackup,
    PrefsPage::kPerformance, PrefsPage::kUseDirectory, PrefsPage::kSharedMemory,  PrefsPage::kImageSnapshot,
    PrefsPage::kVmBackup,    PrefsPage::kHsm,
};

// The pages whose fields are checked as they lose the focus.
constexpr PrefsPage kCheckingPages[] = {PrefsPage::kGeneral,   PrefsPage::kCommandLine, PrefsPage::kScheduler,
                                        PrefsPage::kWebClient, PrefsPage::kTcpip,       PrefsPage::kImageSnapshot};

// Raises the wait cursor for as long as the object lives. The destructor takes back the
// constructor's +1, so the count balances on every way out of the scope.
class WaitCursor {
 public:
  WaitCursor() {
    if (host::ui::app() != nullptr) host::ui::app()->doWaitCursor(1);
  }
  ~WaitCursor() {
    if (host::ui::app() != nullptr) host::ui::app()->doWaitCursor(-1);
  }
};

}  // namespace

DPreferencesDialog::DPreferencesDialog(DGuiData* model, DGuiDataWriter* writer, host::ui::Window* parent)
    : PropertySheet(prefsText(kMsgSheetCaption), parent), model_(model), writer_(writer) {
  WaitCursor wait;
  // No text of the statement list stays shared with another owner.
  DLinkedList<DString> copies;
  // The copies are gathered in a list of their own because the loop is still walking the list that
  // assign() then replaces.
  for (const DString& s : model_->includeExcludeList.items().items()) copies.append(DString(s.wideStr()));
  model_->includeExcludeList.items().assign(copies);

  // Each page goes into the slot of its enum value, so the order of these lines does not matter to
  // pageOf(). All five communication pages are made although one is shown, which lets
  // switchCommPage() swap them without building anything.
  pages_[static_cast<size_t>(PrefsPage::kGeneral)] = std::make_unique<DPrefsGeneralPage>(model_);
  pages_[static_cast<size_t>(PrefsPage::kWebClient)] = std::make_unique<DPrefsWebClientPage>(model_);
  pages_[static_cast<size_t>(PrefsPage::kCommandLine)] = std::make_unique<DPrefsCmdLinePage>(model_);
  pages_[static_cast<size_t>(PrefsPage::kRegional)] = std::make_unique<DPrefsNlsPage>(model_);
  pages_[static_cast<size_t>(PrefsPage::kScheduler)] = std::make_unique<DPrefsSchedulerPage>(model_);
  pages_[static_cast<size_t>(PrefsPage::kAuthorization)] = std::make_unique<DPrefsAuthorizationPage>(model_);
  pages_[static_cast<size_t>(PrefsPage::kRestore)] = std::make_unique<DPrefsRestorePage>(model_);
  pages_[static_cast<size_t>(PrefsPage::kDiagnostics)] = std::make_unique<DPrefsDiagnosticPage>(model_);
  pages_[static_cast<size_t>(PrefsPage::kTcpip)] = std::make_unique<DPrefsTcpipPage>(model_);
  pages_[static_cast<size_t>(PrefsPage::kNamedPipe)] = std::make_unique<DPrefsNamedPipePage>(model_);
  pages_[static_cast<size_t>(PrefsPage::kV6Tcpip)] = std::make_unique<DPrefsV6TcpipPage>(model_);
  pages_[static_cast<size_t>(PrefsPage::kBackup)] = std::make_unique<DPrefsBackupPage>(model_);
  pages_[static_cast<size_t>(PrefsPage::kInclExcl)] = std::make_unique<DPrefsInclExclPage>(model_);
  pages_[static_cast<size_t>(PrefsPage::kUseDirectory)] = std::make_unique<DPrefsUseDirectoryPage>(model_);
  pages_[static_cast<size_t>(PrefsPage::kSharedMemory)] = std::make_unique<DPrefsShMemPage>(model_);
  pages_[static_cast<size_t>(PrefsPage::kImageSnapshot)] = std::make_unique<DPrefsImageSnapshotPage>(model_);
  pages_[static_cast<size_t>(PrefsPage::kPerformance)] = std::make_unique<DPrefsPerformancePage>(model_);
  pages_[static_cast<size_t>(PrefsPage::kVmBackup)] = std::make_unique<DPrefsVirtualMachineBackupPage>(model_);
  // Without the product this slot stays null, so users of pageOf() and loops over pages_ must test
  // for null.
  if (psIsVarnikInstalled()) pages_[static_cast<size_t>(PrefsPage::kHsm)] = std::make_unique<DPrefsVarnikPage>(model_);

  // COMMMETHOD is checked before it indexes the table. A value of 2 picks the named pipe page; 4,
  // or anything outside 0 to 4, gives the TCP/IP page.
  const int method = static_cast<int>(model_->COMMMETHOD.value());
  commPageKind_ = method >= 0 && method < 5 ? kCommKindOfMethod[method] : PREFS_COMM_TCPIP;
  // Tested after the method because the directory overrides it: with USEDIRECTORY on, the
  // directory page is shown whatever COMMMETHOD says.
  if (model_->USEDIRECTORY.value() != 0 && psIsWin2000OrLater()) commPageKind_ = PREFS_COMM_USEDIRECTORY;
  switchingCommPage_ = 0;

  // The tabs, in their order.
  for (PrefsPage which : {PrefsPage::kGeneral, PrefsPage::kBackup, PrefsPage::kRestore, PrefsPage::kInclExcl,
                          PrefsPage::kScheduler, PrefsPage::kRegional, PrefsPage::kAuthorization,
                          PrefsPage::kWebClient, PrefsPage::kCommandLine, PrefsPage::kDiagnostics,
                          PrefsPage::kPerformance})
    shown_.push_back(pageOf(which));
  if (psIsWin2000OrLater()) shown_.push_back(pageOf(PrefsPage::kImageSnapshot));
  // Exactly one communication page gets a tab, and shown_ must hold the one commPageKind_ names,
  // since switchCommPage() finds the old page by its pointer.
  shown_.push_back(commPage(commPageKind_));
  if (psSupportsVMBackup()) shown_.push_back(pageOf(PrefsPage::kVmBackup));
  if (DPrefsPage* hsm = pageOf(PrefsPage::kHsm)) shown_.push_back(hsm);
}

// The window must go while the pages still exist: pages_ is freed after this body but before the
// base class destructor runs.
DPreferencesDialog::~DPreferencesDialog() {
  if (exists()) destroy();
}

int DPreferencesDialog::run() {
  for (DPrefsPage* p : shown_) addPage(p);
  return doModal();
}

DPrefsPage* DPreferencesDialog::commPage(int kind) const {
  switch (kind) {
    case PREFS_COMM_V6TCPIP:
      return pageOf(PrefsPage::kV6Tcpip);
    case PREFS_COMM_NAMEDPIPE:
      return pageOf(PrefsPage::kNamedPipe);
    case PREFS_COMM_SHAREDMEM:
      return pageOf(PrefsPage::kSharedMemory);
    case PREFS_COMM_USEDIRECTORY:
      return pageOf(PrefsPage::kUseDirectory);
    default:
      return pageOf(PrefsPage::kTcpip);
  }
}

// Works in two ways: before the window exists only the pointer in shown_ changes, for run() to add
// later; afterwards the framework's own pages must be changed too. commPageKind_ is set first in
// both cases, so the old kind has to come from the caller.
void DPreferencesDialog::switchCommPage(int newKind, int oldKind) {
  commPageKind_ = newKind;
  DPrefsPage* incoming = commPage(commPageKind_);
  if (!exists()) {
    for (DPrefsPage*& p : shown_) {
      // The range test matters because commPage() answers the TCP/IP page for an unknown kind.
      // Without it an oldKind of -1 would replace that page.
      if (oldKind >= 0 && oldKind <= 4 && p == commPage(oldKind)) {
        switchingCommPage_ = 1;
        p = incoming;
      }
    }
    switchingCommPage_ = 0;
    return;
  }
  if (oldKind >= 0 && oldKind <= 4) {
    DPrefsPage* outgoing = commPage(oldKind);
    // The search ends at the match, as removing a page changes the page count and the indexes the
    // loop relies on.
    for (int i = 0; i < pageCount(); ++i)
      if (page(i) == outgoing) {
        removePage(i);
        break;
      }
    for (DPrefsPage*& p : shown_)
      if (p == outgoing) p = incoming;
    switchingCommPage_ = 1;
  }
  addPage(incoming);
  // The new page was added last, so its tab is at pageCount() - 1. Its caption is set here because
  // initialiseOnce() does its work a single time.
  setTabText(pageCount() - 1, prefsText(incoming->tabTitle()));
  activatePage(incoming);
  switchingCommPage_ = 0;
}

// A page that is not in the sheet is ignored, and one already active is not activated again.
void DPreferencesDialog::activatePage(host::ui::PropertyPage* page) {
  for (int i = 0; i < pageCount(); ++i)
    if (this->page(i) == page && activeIndex() != i) setActivePage(i);
}

void DPreferencesDialog::initialiseOnce() {
  // The window test comes before the flag is set, so a call made too early does not use up the one
  // run.
  if (initialised_ || !exists()) return;
  initialised_ = true;
  setText(prefsText(kMsgSheetCaption));
  prefsSetCaption(*this, host::ui::kIdOk, kMsgOk);
  prefsSetCaption(*this, host::ui::kIdCancel, kMsgCancel);
  prefsSetCaption(*this, host::ui::kIdApplyNow, kMsgApply);
  prefsSetCaption(*this, host::ui::kIdHelp, kMsgHelp);
  // Apply starts disabled; DPrefsPage::setModified(true) enables it at the first change.
  if (host::ui::Window* apply = item(host::ui::kIdApplyNow)) apply->enable(false);
  for (int i = 0; i < pageCount(); ++i)
    if (auto* p = dynamic_cast<DPrefsPage*>(page(i))) setTabText(i, prefsText(p->tabTitle()));
}

// Having no writer counts as success, so callers see 0 both for nothing to write and for a good
// write.
int DPreferencesDialog::writeGuiData() {
  if (writer_ == nullptr) return 0;
  return prefsWriteGuiData(*writer_, *model_);
}

// Stores the pages in kApplyOrder, writes the model, then clears the modified marks. Without a
// writer nothing is stored or written and only the marks are cleared.
void DPreferencesDialog::apply() {
  if (host::ui::Window* button = item(host::ui::kIdApplyNow)) button->enable(false);
  if (writer_ != nullptr) {
    for (PrefsPage which : kApplyOrder) {
      DPrefsPage* p = pageOf(which);
      // The Performance page stores only while its own flag asks for it.
      if (which == PrefsPage::kPerformance && p != nullptr &&
          !static_cast<DPrefsPerformancePage*>(p)->storeOnApply())
        continue;
      // A page whose onInitPage() has not run has no filled fields to read, so it is skipped and
      // the model keeps its values for that page.
      if (p != nullptr && p->exists() && p->created()) p->storeValues();
    }
    // A failed write keeps the pages modified.
    if (writeGuiData() != 0) return;
  }
  // Goes through pages_ rather than shown_, so a communication page that was swapped out loses its
  // mark as well.
  for (auto& p : pages_)
    if (p != nullptr) p->setModified(false);
}

// Must run before the base class handles the cancel, so that fields losing the focus as the sheet
// goes away are not checked.
void DPreferencesDialog::clearCheckFlags() {
  for (PrefsPage which : kCheckingPages)
    if (DPrefsPage* p = pageOf(which)) p->setCheckOnLeaving(false);
}

// Apply is handled completely here and does not reach the base class. Cancel only drops the checks
// and then goes on; other commands, OK among them, pass through unchanged.
bool DPreferencesDialog::onCommand(int id, int code) {
  if (code == host::ui::kBnClicked && id == host::ui::kIdApplyNow) {
    apply();
    return true;
  }
  if (code == host::ui::kBnClicked && id == host::ui::kIdCancel) clearCheckFlags();
  return PropertySheet::onCommand(id, code);
}

bool DPreferencesDialog::onClose() {
  clearCheckFlags();
  return PropertySheet::onClose();
}

// Plain Escape cancels like the button, so it drops the checks too. With Ctrl or Alt held the
// checks stay on.
bool DPreferencesDialog::defaultKey(const host::ui::KeyPress& key) {
  if (key.key == host::ui::Key::kEscape && !key.ctrl && !key.alt) clearCheckFlags();
  return PropertySheet::defaultKey(key);
}

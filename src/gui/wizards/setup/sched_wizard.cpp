/*
 * Builds the setup wizard's pages and moves values between their controls and one shared
 * DcgServiceParameters block. When a page comes up, ciOnSetActive copies stored slots into its
 * controls; on Next, ciOnWizardNext copies the controls back and sets nextPageId, so the route
 * follows the answers given so far. The page-set bits passed to the constructor decide which pages
 * exist, and the pointers to the others stay null. The chosen task is kept in the controller,
 * where it steers both loadServiceParameters and Finish. The login page has to be validated before
 * Finish, because grantRight works from the account recorded there.
 */
#include "gui/wizards/setup/sched_wizard.h"

#include "common/nls/msg_box.h"
#include "common/nls/nl_message.h"
#include "fileio/ops/fio_ops.h"
#include "gui/admin/account_rights.h"
#include "gui/wizards/service/qlnutil.h"
#include "gui/wizards/service/service_controller.h"
#include "gui/wizards/setup/complete_page.h"
#include "gui/wizards/setup/opt_wizard.h"
#include "gui/wizards/setup/setup_resource_ids.h"
#include "host/file_system.h"
#include "host/ui/application.h"
#include "host/utf.h"
#include "host/volumes.h"

using namespace setupres;

namespace {

// The Windows name of the right to log on as a service. The check on the login page and the grant
// and revoke at Finish share it, so they concern the same right.
constexpr char16_t kLogonRight[] = u"SeServiceLogonRight";
constexpr uint32_t kBackNext = host::ui::kWizBack | host::ui::kWizNext;

void errorBox(unsigned n) { qsMessageBoxMsg(n, QS_BOX_ERROR, nullptr); }

// nlMessageW formats message n into a buffer that is released here after the box closes. If no
// text comes back there is no box, so the caller's return value must still report the failure.
void boxWith(unsigned n, const std::u16string& insert, int kind) {
  qsChar* text = nullptr;
  nlMessageW(&text, n, insert.c_str());
  if (text != nullptr) qsMessageBox(text, kind, nullptr);
  nlFreeW(text);
}

// A control that the page's template lacks is passed over, so a missing id costs just its text.
void put(host::ui::Window& page, int id, int message) {
  if (host::ui::Window* w = page.item(id)) w->setText(dwizMessageText(message));
}

// A missing control reads as empty, so validation built on this treats it like a field left blank.
std::u16string textOf(const host::ui::Window& page, int id) {
  const host::ui::Window* w = page.item(id);
  return w != nullptr ? w->text() : std::u16string();
}

// A limit of 0 means the control's present length limit is left alone, not that the field takes no
// text.
void setField(host::ui::Window& page, int id, const std::u16string& text, int limit) {
  if (host::ui::Control* c = page.control(id)) {
    if (limit != 0) c->setLimitText(limit);
    c->setText(text);
  }
}

// A missing control reads as unchecked. systemAccount() leans on this: without a kLoginThis button
// the page counts as set to the system account.
bool checked(const host::ui::Window& page, int id) {
  const host::ui::Control* c = page.control(id);
  return c != nullptr && c->check() == 1;
}

void check(host::ui::Window& page, int id, bool on) {
  if (host::ui::Control* c = page.control(id)) c->setCheck(on ? 1 : 0);
}

void choose(host::ui::Window& page, int on, int off) {
  check(page, on, true);
  check(page, off, false);
}

std::u16string slot(const DcgServiceParameters* p, int n) { return p->get(n).wideStr(); }

// Reads the leading digits after optional spaces and stops at the first other character: " 1581x"
// gives 1581, while "" and "-5" give 0. Digits are dropped once n reaches 100000000, so
// "1234567890" gives 123456789. The result stays below 1000000000 and cannot overflow a 32-bit
// long.
long decimal(const std::u16string& s) {
  long n = 0;
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  for (; i < s.size() && i < 80 && s[i] >= u'0' && s[i] <= u'9'; ++i)
    if (n < 100000000) n = n * 10 + (s[i] - u'0');
  return n;
}

// A log the service can append to (made when missing).
bool canAppend(const std::u16string& name) {
  std::string path;
  // An empty name, or one with no Linux path, fails before the file system is touched.
  if (name.empty() || host::volumes().toLinux(name, &path) != 0) return false;
  std::unique_ptr<host::File> f;
  // Append mode leaves existing log text alone. The test is a real open, so a log that was missing
  // stays behind, with mode 0600 less the umask, even if the wizard is cancelled later.
  return host::fileSystem().open(path, host::kOpenWrite | host::kOpenCreate | host::kOpenAppend, 0600, &f) == 0;
}

// The position in this array is the choice number. ciOnWizardNext takes 0 as install, 1 as update
// and 2 as remove, so reordering the ids changes what the buttons do.
const int kSchedChoices[3] = {1003, 1004, 1005};

}  // namespace

// --- Pages ---

DSetupSchedTaskPage::DSetupSchedTaskPage(DWizard* wizard) : DWizardPage(kSchedTaskPage) {
  // As the first page it gets no Back button. The next page given here is a starting value that
  // ciOnWizardNext replaces once a task is chosen.
  initPageData(kSchedTaskPage, 24160, wizard, kUpdateListPage, host::ui::kWizNext, 1);
}

DSetupSchedTaskPage::DSetupSchedTaskPage(DWizard* wizard, int templateId, int heading, int next)
    : DWizardPage(templateId) {
  initPageData(templateId, heading, wizard, next, host::ui::kWizNext, 1);
}

void DSetupSchedTaskPage::setPageTexts() {
  DWizardPage::setPageTexts();
  put(*this, 1002, 24161);
  put(*this, kSchedChoices[0], 24162);
  put(*this, kSchedChoices[1], 24163);
  put(*this, kSchedChoices[2], 24164);
}

void DSetupSchedTaskPage::enableChoice(int n) {
  if (n >= 0 && n < 3)
    if (host::ui::Window* w = item(kSchedChoices[n])) w->enable(true);
}

void DSetupSchedTaskPage::disableChoice(int n) {
  if (n >= 0 && n < 3)
    if (host::ui::Window* w = item(kSchedChoices[n])) w->enable(false);
}

// Writes all three buttons in one pass, which keeps them exclusive without help from the template.
// An n outside 0 to 2 leaves all three clear.
void DSetupSchedTaskPage::selectChoice(int n) {
  for (int i = 0; i < 3; ++i) check(*this, kSchedChoices[i], i == n);
}

// The third button is not looked at: 2 is the answer whenever the first two are unchecked, even if
// nothing is selected. ciOnSetActive therefore selects a choice before the user can press Next.
int DSetupSchedTaskPage::getChoice() const {
  if (checked(*this, kSchedChoices[0])) return 0;
  if (checked(*this, kSchedChoices[1])) return 1;
  return 2;
}

bool DSetupSchedTaskPage::onCommand(int id, int code) {
  for (int n = 0; n < 3; ++n)
    if (id == kSchedChoices[n]) {
      selectChoice(n);
      return true;
    }
  return DWizardPage::onCommand(id, code);
}

DSetupServiceNamePage::DSetupServiceNamePage(DWizard* wizard) : DWizardPage(kServiceNamePage) {
  initPageData(kServiceNamePage, 24371, wizard, kOptfilePage, kBackNext, 1);
}

void DSetupServiceNamePage::setPageTexts() {
  DWizardPage::setPageTexts();
  put(*this, 1002, 24321);
  put(*this, 1004, 24322);
  put(*this, kServiceThisMachine, 24323);
  put(*this, kServiceOtherMachine, 24324);
  put(*this, kServiceManaged, 24349);
  // This machine only: the machine choice is not shown.
  choose(*this, kServiceThisMachine, kServiceOtherMachine);
  for (int id : {1004, kServiceThisMachine, kServiceOtherMachine})
    if (host::ui::Window* w = item(id)) w->show(host::ui::kSwHide);
}

int DSetupServiceNamePage::validatePage() {
  if (!getServiceName().empty()) return 1;
  errorBox(24370);
  return 0;
}

void DSetupServiceNamePage::setServiceName(const std::u16string& text, int limit) {
  setField(*this, kServiceName, text, limit);
}
std::u16string DSetupServiceNamePage::getServiceName() const { return textOf(*this, kServiceName); }
void DSetupServiceNamePage::setManagedByAcceptor(bool on) { check(*this, kServiceManaged, on); }
bool DSetupServiceNamePage::isManagedByAcceptor() const { return checked(*this, kServiceManaged); }

DSetupLogFilesPage::DSetupLogFilesPage(DWizard* wizard) : DWizardPage(kLogFilesPage) {
  initPageData(kLogFilesPage, 24331, wizard, kStartNowPage, kBackNext, 1);
}

void DSetupLogFilesPage::setPageTexts() {
  DWizardPage::setPageTexts();
  put(*this, 1002, 24334);
  put(*this, 1005, 24335);
  put(*this, kErrorLogBrowse, 24336);
  put(*this, kScheduleLogBrowse, 24336);
  put(*this, kLogBox, 24333);
}

void DSetupLogFilesPage::setErrorLog(const std::u16string& t, int l) { setField(*this, kErrorLog, t, l); }
std::u16string DSetupLogFilesPage::getErrorLog() const { return textOf(*this, kErrorLog); }
void DSetupLogFilesPage::setScheduleLog(const std::u16string& t, int l) { setField(*this, kScheduleLog, t, l); }
std::u16string DSetupLogFilesPage::getScheduleLog() const { return textOf(*this, kScheduleLog); }
void DSetupLogFilesPage::setLogBox(bool on) { check(*this, kLogBox, on); }
bool DSetupLogFilesPage::getLogBox() const { return checked(*this, kLogBox); }

bool DSetupLogFilesPage::onCommand(int id, int code) {
  // Both Browse buttons share this branch; the button's id decides which of the two edit fields
  // receives the file.
  if (id == kErrorLogBrowse || id == kScheduleLogBrowse) {
    browseForFile(item(id == kErrorLogBrowse ? kErrorLog : kScheduleLog));
    return true;
  }
  return DWizardPage::onCommand(id, code);
}

DSetupServiceLoginPage::DSetupServiceLoginPage(DWizard* wizard) : DWizardPage(kServiceLoginPage) {
  initPageData(kServiceLoginPage, 24343, wizard, kLogFilesPage, kBackNext, 1);
}

void DSetupServiceLoginPage::setPageTexts() {
  DWizardPage::setPageTexts();
  put(*this, kLoginSystem, 24339);
  put(*this, kLoginThis, 24340);
  put(*this, 1005, 24341);
  put(*this, 1007, 24342);
  put(*this, kLoginStartLabel, 24345);
  put(*this, kLoginAutomatic, 24338);
  put(*this, kLoginManual, 24337);
}

bool DSetupServiceLoginPage::systemAccount() const { return !checked(*this, kLoginThis); }

void DSetupServiceLoginPage::enableAccountFields(bool on) {
  for (int id : {kLoginAccount, kLoginPassword, kLoginConfirm})
    if (host::ui::Window* w = item(id)) w->enable(on);
}

// Account type and start type are two independent pairs, each kept exclusive here, so a click in
// one pair leaves the other as it was. An account click also decides whether the three account
// fields accept input.
bool DSetupServiceLoginPage::onCommand(int id, int code) {
  if (id == kLoginSystem || id == kLoginThis) {
    const bool mine = id == kLoginThis;
    choose(*this, mine ? kLoginThis : kLoginSystem, mine ? kLoginSystem : kLoginThis);
    enableAccountFields(mine);
    redrawPage();
    return true;
  }
  if (id == kLoginAutomatic || id == kLoginManual) {
    setManualStart(id == kLoginManual);
    return true;
  }
  return DWizardPage::onCommand(id, code);
}

int DSetupServiceLoginPage::validatePage() {
  // Dropping the earlier result first matters when the user comes back and switches to the system
  // account: otherwise Finish would still grant the right to the account typed before.
  checkedAccount_.clear();
  needsRight_ = false;
  if (systemAccount()) return 1;
  const std::u16string account = textOf(*this, kLoginAccount);
  if (account.empty()) {
    errorBox(24344);
    return 0;
  }
  // Only checked here: the right is granted when Finish sets the service up.
  AccountRights rights;
  int has = 0;
  // A nonzero return means the lookup itself failed, for instance for an account that cannot be
  // resolved, and stops the page. An account that merely lacks the right returns 0 with has == 0
  // and goes on.
  if (rights.hasRight(account, kLogonRight, &has) != 0) {
    boxWith(1277, account, QS_BOX_INFO);
    return 0;
  }
  if (textOf(*this, kLoginPassword) != textOf(*this, kLoginConfirm)) {
    errorBox(24368);
    return 0;
  }
  // Recorded after the last test, so a page that fails validation leaves no account for grantRight
  // to act on.
  checkedAccount_ = account;
  needsRight_ = has == 0;
  return 1;
}

// Empty text and "localsystem" in any ASCII case select the system account. That makes the round
// trip work: getAccountUser returns "LocalSystem", ciOnSetActive passes it back here, and the
// system button is chosen again instead of the name landing in the account field.
void DSetupServiceLoginPage::setAccount(const std::u16string& text, int limit) {
  std::u16string lower = text;
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  const bool system = text.empty() || lower == u"localsystem";
  choose(*this, system ? kLoginSystem : kLoginThis, system ? kLoginThis : kLoginSystem);
  if (!system) setField(*this, kLoginAccount, text, limit);
  enableAccountFields(!system);
}

// The account is split at its first backslash, here and in getAccountDomain: "CORP\ann" gives user
// "ann" and domain "CORP", while plain "ann" gives an empty domain. ciOnSetActive joins the two
// again.
std::u16string DSetupServiceLoginPage::getAccountUser() const {
  if (systemAccount()) return u"LocalSystem";
  const std::u16string a = textOf(*this, kLoginAccount);
  const size_t cut = a.find(u'\\');
  return cut == std::u16string::npos ? a : a.substr(cut + 1);
}

std::u16string DSetupServiceLoginPage::getAccountDomain() const {
  if (systemAccount()) return u"";
  const std::u16string a = textOf(*this, kLoginAccount);
  const size_t cut = a.find(u'\\');
  return cut == std::u16string::npos ? u"" : a.substr(0, cut);
}

std::u16string DSetupServiceLoginPage::getAccountPassword() const {
  return systemAccount() ? std::u16string() : textOf(*this, kLoginPassword);
}

void DSetupServiceLoginPage::setManualStart(bool on) {
  choose(*this, on ? kLoginManual : kLoginAutomatic, on ? kLoginAutomatic : kLoginManual);
}
bool DSetupServiceLoginPage::isManualStart() const { return checked(*this, kLoginManual); }

// The buttons are hidden, not removed, so setManualStart and isManualStart go on working with
// their state.
void DSetupServiceLoginPage::hideStartChoice() {
  for (int id : {kLoginStartLabel, kLoginAutomatic, kLoginManual})
    if (host::ui::Window* w = item(id)) w->show(host::ui::kSwHide);
}

DSetupSchedStartNowPage::DSetupSchedStartNowPage(DWizard* wizard) : DWizardPage(kStartNowPage) {
  initPageData(kStartNowPage, 24501, wizard, kCompletePage, kBackNext, 1);
}

void DSetupSchedStartNowPage::setPageTexts() {
  DWizardPage::setPageTexts();
  put(*this, 1002, 24502);
  put(*this, kStartYes, 15643);
  put(*this, kStartNo, 15644);
}

void DSetupSchedStartNowPage::setStartNow(bool on) {
  choose(*this, on ? kStartYes : kStartNo, on ? kStartNo : kStartYes);
}
bool DSetupSchedStartNowPage::isStartNow() const { return checked(*this, kStartYes); }

DSetupListPage::DSetupListPage(DWizard* wizard, bool update)
    : DWizardPage(update ? kUpdateListPage : kRemoveListPage), update_(update) {
  // The heading is 0 for now because setPageTexts picks the real one.
  initPageData(update ? kUpdateListPage : kRemoveListPage, 0, wizard,
               update ? kOptfilePage : kCompletePage, kBackNext, 1);
  activateOnce = 0;
}

void DSetupListPage::setPageTexts() {
  // The wizard type cannot be asked for in this page's constructor: the page is made inside
  // DSetupSchedulerWizard's constructor, where the virtual ciGetWizardType() would still answer 2
  // for a derived wizard.
  const bool sched = wizard != nullptr && wizard->ciGetWizardType() == 2;
  headingMessage = update_ ? (sched ? 24199 : 24352) : (sched ? 24197 : 24350);
  DWizardPage::setPageTexts();
  put(*this, kListLabel, update_ ? (sched ? 24200 : 24353) : (sched ? 24198 : 24351));
}

int DSetupListPage::validatePage() {
  if (!getSelectedName().empty()) return 1;
  errorBox(24358);
  return 0;
}

void DSetupListPage::addName(const std::u16string& t) {
  if (host::ui::Control* c = control(kList)) c->addString(t);
}

// Selects the first entry that matches exactly, case included. With no match the current selection
// stays.
void DSetupListPage::selectName(const std::u16string& t) {
  if (host::ui::Control* c = control(kList))
    for (int i = 0; i < c->count(); ++i)
      if (c->stringAt(i) == t) {
        c->setCurSel(i);
        return;
      }
}

// No list and no selection both give an empty name, which is what validatePage refuses. Longer
// entries are cut to 1024 characters.
std::u16string DSetupListPage::getSelectedName() const {
  const host::ui::Control* c = control(kList);
  if (c == nullptr || c->curSel() < 0) return u"";
  std::u16string t = c->stringAt(c->curSel());
  if (t.size() > 1024) t.resize(1024);
  return t;
}

void DSetupListPage::clearNames() {
  if (host::ui::Control* c = control(kList)) c->resetContent();
}

DSetupCadNamePage::DSetupCadNamePage(DWizard* wizard) : DWizardPage(kCadNamePage) {
  initPageData(kCadNamePage, 24381, wizard, kOptfilePage, kBackNext, 1);
  activateOnce = 0;
}

void DSetupCadNamePage::setPageTexts() {
  DWizardPage::setPageTexts();
  put(*this, 1002, 24382);
}

int DSetupCadNamePage::validatePage() {
  if (!getName().empty()) return 1;
  errorBox(24370);
  return 0;
}

void DSetupCadNamePage::setName(const std::u16string& t) { setField(*this, kCadName, t, 0); }

std::u16string DSetupCadNamePage::getName() const {
  const host::ui::Control* c = control(kCadName);
  if (c == nullptr) return u"";
  // An entry picked from the list wins over the text field; typed text counts when nothing is
  // selected. This is how the name of an acceptor that is not installed yet can be entered.
  std::u16string t = c->curSel() >= 0 ? c->stringAt(c->curSel()) : c->text();
  if (t.size() > 1024) t.resize(1024);
  return t;
}

void DSetupCadNamePage::addName(const std::u16string& t) {
  if (host::ui::Control* c = control(kCadName)) c->addString(t);
}

void DSetupCadNamePage::resetNames() {
  if (host::ui::Control* c = control(kCadName)) {
    c->resetContent();
    c->setLimitText(254);
  }
}

DSetupCadParamsPage::DSetupCadParamsPage(DWizard* wizard) : DWizardPage(kCadParamsPage) {
  initPageData(kCadParamsPage, 24206, wizard, kAuthPage, kBackNext, 1);
  activateOnce = 0;
}

void DSetupCadParamsPage::setPageTexts() {
  DWizardPage::setPageTexts();
  put(*this, 1002, 24207);
}

// The port is shown as plain decimal text and read back through decimal(), so an empty field comes
// back as 0.
void DSetupCadParamsPage::setPort(long n) { setField(*this, kCadPort, host::toUtf16(std::to_string(n)), 0); }
long DSetupCadParamsPage::getPort() const { return decimal(textOf(*this, kCadPort)); }

// --- The wizard ---

DSetupSchedulerWizard::DSetupSchedulerWizard(DServiceWizardController* controller,
                                             DcgServiceParameters* params, int pageSet)
    : DSetupSchedulerWizard(controller, params, pageSet, nullptr) {}

// Page-set bits: 8 adds the login and start-now pages, 4 the log files page, 1 the service name,
// acceptor name, remove and update pages. Bit 2 is masked out, so 15 is stored as 13. The
// unique_ptr members own the pages; addPage is handed bare pointers to them.
DSetupSchedulerWizard::DSetupSchedulerWizard(DServiceWizardController* controller,
                                             DcgServiceParameters* params, int pageSet,
                                             std::unique_ptr<DWizardPage> firstPage)
    : first_page(std::move(firstPage)), controller_(controller), params_(params), pageSet_(pageSet & ~2) {
  setTitleMessage(5170);
  controller_->task = DCG_TASK_INSTALL;
  complete_page = std::make_unique<DSetupCompletePage>(this);
  optfile_page = std::make_unique<DSetupOptfilePage>(this);
  // With a page supplied by a derived wizard, task_page stays null, and the task-page branches in
  // ciOnSetActive and ciOnWizardNext are not reached.
  if (first_page != nullptr) {
    addPage(first_page.get());
  } else {
    task_page = std::make_unique<DSetupSchedTaskPage>(this);
    addPage(task_page.get());
  }
  addPage(complete_page.get());
  addPage(optfile_page.get());
  auth_page = std::make_unique<DSetupAuthPage>(this);
  // The chain is linked here from the pages that exist. With bits 8 and 4 it runs authorisation,
  // login, log files, start now, completion; with 8 alone the log files page drops out; with 4
  // alone it runs authorisation, log files, completion.
  if (pageSet_ & 8) {
    auth_page->nextPageId = kServiceLoginPage;
    start_page = std::make_unique<DSetupSchedStartNowPage>(this);
    addPage(start_page.get());
    login_page = std::make_unique<DSetupServiceLoginPage>(this);
    if (pageSet_ & 4) {
      log_page = std::make_unique<DSetupLogFilesPage>(this);
      login_page->nextPageId = kLogFilesPage;
      addPage(log_page.get());
    } else {
      // The login page's own default is the log files page, which does not exist in this set.
      login_page->nextPageId = kStartNowPage;
    }
    addPage(login_page.get());
  } else if (pageSet_ & 4) {
    auth_page->nextPageId = kLogFilesPage;
    log_page = std::make_unique<DSetupLogFilesPage>(this);
    // The log files page defaults to the start-now page, which is created only with bit 8, so it
    // has to be pointed at completion here.
    log_page->nextPageId = kCompletePage;
    addPage(log_page.get());
  } else {
    auth_page->nextPageId = kCompletePage;
  }
  addPage(auth_page.get());
  cad_params_page = std::make_unique<DSetupCadParamsPage>(this);
  addPage(cad_params_page.get());
  if (pageSet_ & 1) {
    name_page = std::make_unique<DSetupServiceNamePage>(this);
    cad_name_page = std::make_unique<DSetupCadNamePage>(this);
    remove_page = std::make_unique<DSetupListPage>(this, false);
    update_page = std::make_unique<DSetupListPage>(this, true);
    addPage(name_page.get());
    addPage(remove_page.get());
    addPage(update_page.get());
    addPage(cad_name_page.get());
  }
}

DSetupSchedulerWizard::~DSetupSchedulerWizard() = default;

// An update reads the service named in DCG_SLOT_SERVICE_NAME, so that slot must be filled first.
// Removal and the no-task state load nothing and return 0.
int DSetupSchedulerWizard::loadServiceParameters() {
  if (controller_->task == DCG_TASK_INSTALL) return controller_->prepareInstall(params_);
  if (controller_->task == DCG_TASK_UPDATE)
    return controller_->loadExistingService(params_, params_->get(DCG_SLOT_SERVICE_NAME).wideStr());
  return 0;
}

void DSetupSchedulerWizard::fillServiceList(DSetupListPage* page) {
  // The page can be entered more than once, so the old entries go first; otherwise the names would
  // appear twice.
  page->clearNames();
  std::vector<DString> names;
  int count = 0;
  controller_->listWizardServices(&names, &count);
  for (auto it = names.rbegin(); it != names.rend(); ++it) page->addName(it->wideStr());
}

void DSetupSchedulerWizard::fillAcceptorList(DSetupCadNamePage* page) {
  page->resetNames();
  std::vector<DString> names;
  int count = 0;
  controller_->listServices(&names, &count, 2);
  // A journal or scheduler link is held in a different option of the acceptor, and the wizard type
  // selects which one to read.
  const int linkSlot = ciGetWizardType() == 3 ? DCG_SLOT_AGENT_SERVICE_NAME : DCG_SLOT_MANAGED_SCHEDULER;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    DString stored;
    controller_->readServiceOption(it->wideStr(), linkSlot, &stored);
    // An acceptor whose link option already holds a name is left out of the list, so the user is
    // offered those still free to take on a service.
    if (stored.isEmpty()) page->addName(it->wideStr());
  }
}

// Most slots are copied only when isSet says so; otherwise the control keeps what it shows. A
// pointer for a page outside the page set is null and matches no active page.
void DSetupSchedulerWizard::ciOnSetActive(DWizardPage* page) {
  DcgServiceParameters& p = *params_;
  if (page == task_page.get()) {
    // With nothing installed, updating and removing are disabled and install is preselected. With
    // a service present, update is preselected, and install is disabled unless bit 1 supplies a
    // page for naming another service.
    if (controller_->anyServiceInstalled()) {
      if (!(pageSet_ & 1)) task_page->disableChoice(0);
      task_page->selectChoice(1);
    } else {
      task_page->disableChoice(1);
      task_page->disableChoice(2);
      task_page->selectChoice(0);
    }
  } else if (page == name_page.get()) {
    if (p.isSet(DCG_SLOT_MANAGES_SCHEDULER)) name_page->setManagedByAcceptor(p.isYes(DCG_SLOT_MANAGES_SCHEDULER));
  } else if (page == optfile_page.get()) {
    optfile_page->activateOnce = 0;
    // Option data from an earlier visit is dropped because the user may now pick another file;
    // Next loads it afresh.
    controller_->releaseOptionData();
    // An empty stored path counts as no path and falls back to the controller's default.
    optfile_page->setPath(p.isSet(DCG_SLOT_OPTIONS_FILE) && !p.get(DCG_SLOT_OPTIONS_FILE).isEmpty()
                              ? slot(params_, DCG_SLOT_OPTIONS_FILE)
                              : controller_->getDefaultOptionsFile(),
                          0);
  } else if (page == log_page.get()) {
    log_page->activateOnce = 0;
    if (p.isSet(DCG_SLOT_ERROR_LOG)) log_page->setErrorLog(slot(params_, DCG_SLOT_ERROR_LOG), 0);
    if (p.isSet(DCG_SLOT_SCHEDULE_LOG)) log_page->setScheduleLog(slot(params_, DCG_SLOT_SCHEDULE_LOG), 0);
    log_page->setLogBox((pageSet_ & 8) && p.isSet(DCG_SLOT_LOG_FILES_CHOICE) && p.isYes(DCG_SLOT_LOG_FILES_CHOICE));
  } else if (page == login_page.get()) {
    login_page->activateOnce = 0;
    // Starts from the system account, so a parameter block without a user does not leave an
    // earlier account selected.
    login_page->setAccount(u"", 0);
    if (p.isSet(DCG_SLOT_ACCOUNT_USER)) {
      std::u16string account = slot(params_, DCG_SLOT_ACCOUNT_USER);
      if (p.isSet(DCG_SLOT_ACCOUNT_DOMAIN) && !p.get(DCG_SLOT_ACCOUNT_DOMAIN).isEmpty())
        account = slot(params_, DCG_SLOT_ACCOUNT_DOMAIN) + u"\\" + account;
      login_page->setAccount(account, 0);
    }
    // An install reads back an empty start choice: the machine starts it.
    if (p.isSet(DCG_SLOT_AUTOMATIC_START) && !p.get(DCG_SLOT_AUTOMATIC_START).isEmpty())
      login_page->setManualStart(!p.isYes(DCG_SLOT_AUTOMATIC_START));
    else
      login_page->setManualStart(false);
  } else if (page == auth_page.get()) {
    auth_page->showPasswordControls(true);
    if (p.isSet(DCG_SLOT_NODE_NAME)) auth_page->setNodeText(slot(params_, DCG_SLOT_NODE_NAME), 0);
    // A stored password stays where it is: the field shows none.
    if (p.isSet(DCG_SLOT_NODE_PASSWORD) && slot(params_, DCG_SLOT_NODE_PASSWORD) != kQlnPasswordUnchanged)
      if (host::ui::Control* c = auth_page->control(kAuthPassword)) c->setText(slot(params_, DCG_SLOT_NODE_PASSWORD));
    if (p.isSet(DCG_SLOT_SERVER_INITIATED_ONLY))
      if (host::ui::Control* c = auth_page->control(kAuthServerOnly))
        c->setCheck(p.isYes(DCG_SLOT_SERVER_INITIATED_ONLY) ? 1 : 0);
    auth_page->hideClusterBox();
  } else if (page == remove_page.get()) {
    fillServiceList(remove_page.get());
  } else if (page == update_page.get()) {
    fillServiceList(update_page.get());
    if (p.isSet(DCG_SLOT_SERVICE_NAME)) update_page->selectName(slot(params_, DCG_SLOT_SERVICE_NAME));
  } else if (page == cad_params_page.get()) {
    // 1581 is offered when no port is stored. A stored value passes through decimal(), so stray
    // text after the digits is not shown.
    cad_params_page->setPort(p.isSet(DCG_SLOT_HTTP_PORT) ? decimal(slot(params_, DCG_SLOT_HTTP_PORT)) : 1581);
  } else if (page == cad_name_page.get()) {
    fillAcceptorList(cad_name_page.get());
    if (p.isSet(DCG_SLOT_ACCEPTOR_SERVICE_NAME)) cad_name_page->setName(slot(params_, DCG_SLOT_ACCEPTOR_SERVICE_NAME));
  } else if (page == start_page.get()) {
    // The preset follows the start type just chosen on the login page: automatic start suggests
    // Yes, manual start suggests No.
    start_page->setStartNow(login_page != nullptr && !login_page->isManualStart());
  }
}

// Returning 0 keeps the user on the page and 1 lets the wizard go on to nextPageId. Branches that
// can fail do their checks before they return, with a message where this code reports the problem
// itself.
int DSetupSchedulerWizard::ciOnWizardNext(DWizardPage* page) {
  DcgServiceParameters& p = *params_;
  // Early loading belongs to page sets with bit 8. Without that bit, loading waits until the
  // options file page, which calls loadServiceParameters directly.
  auto load = [&] {
    if (pageSet_ & 8) loadServiceParameters();
  };
  if (page == task_page.get()) {
    controller_->task = DCG_TASK_NONE;
    const int choice = task_page->getChoice();
    if (choice == 0) {
      controller_->task = DCG_TASK_INSTALL;
      task_page->nextPageId = (pageSet_ & 1) ? kServiceNamePage : kOptfilePage;
      load();
    } else if (choice == 1) {
      controller_->task = DCG_TASK_UPDATE;
      if (pageSet_ & 1) {
        // Nothing is loaded yet in this case: the service to update is not known until the update
        // list is left.
        task_page->nextPageId = kUpdateListPage;
      } else {
        task_page->nextPageId = kOptfilePage;
        load();
      }
    } else {
      controller_->task = DCG_TASK_REMOVE;
      // Removal needs just a service name, so it skips the options, authorisation and login pages.
      task_page->nextPageId = (pageSet_ & 1) ? kRemoveListPage : kCompletePage;
    }
  } else if (page == name_page.get()) {
    p.set(DCG_SLOT_SERVICE_NAME, name_page->getServiceName().c_str());
    p.set(DCG_SLOT_ON_THIS_MACHINE, u"YES");
    if (name_page->isManagedByAcceptor()) {
      p.set(DCG_SLOT_MANAGES_SCHEDULER, u"YES");
      name_page->nextPageId = kCadNamePage;
    } else {
      p.set(DCG_SLOT_MANAGES_SCHEDULER, u"NO");
      name_page->nextPageId = kOptfilePage;
    }
  } else if (page == cad_name_page.get()) {
    p.set(DCG_SLOT_ACCEPTOR_SERVICE_NAME, cad_name_page->getName().c_str());
    // A new acceptor needs its own settings, so the route becomes options file, then port, then
    // authorisation. For an installed one, with bit 4, the wizard goes straight to the log files
    // page.
    if (!controller_->isAcceptorInstalled(cad_name_page->getName().c_str())) {
      cad_name_page->nextPageId = kOptfilePage;
      optfile_page->nextPageId = kCadParamsPage;
    } else if (pageSet_ & 4) {
      cad_name_page->nextPageId = kLogFilesPage;
    }
  } else if (page == cad_params_page.get()) {
    // The text is normalised through a number on its way to the slot: "1581 " is stored as "1581"
    // and an empty field as "0".
    p.set(DCG_SLOT_HTTP_PORT, host::toUtf16(std::to_string(cad_params_page->getPort())).c_str());
  } else if (page == optfile_page.get()) {
    const std::u16string path = optfile_page->getPath();
    uint32_t err = 0;
    if (!fioFileExists(path.c_str(), &err)) {
      qsChar* text = nullptr;
      nlMessageW(&text, static_cast<unsigned>(wizRcMessage(406)), path.c_str());
      if (text != nullptr) qsMessageBox(text, QS_BOX_ERROR, nullptr);
      nlFreeW(text);
      return 0;
    }
    p.set(DCG_SLOT_OPTIONS_FILE, path.c_str());
    if (!controller_->loadOptionData(path.c_str())) {
      // A failed load is released at once, so no partly read options remain while the user
      // corrects the path.
      controller_->releaseOptionData();
      return 0;
    }
    loadServiceParameters();
    // Set a second time because loadServiceParameters works on the same parameter block; whatever
    // it wrote to this slot, the path the user picked is the one that stands.
    p.set(DCG_SLOT_OPTIONS_FILE, path.c_str());
  } else if (page == auth_page.get()) {
    p.set(DCG_SLOT_NODE_NAME, auth_page->getNodeText().c_str());
    std::u16string password;
    if (host::ui::Control* c = auth_page->control(kAuthPassword)) password = c->text();
    // An empty field keeps the stored password.
    if (!(password.empty() && slot(params_, DCG_SLOT_NODE_PASSWORD) == kQlnPasswordUnchanged))
      p.set(DCG_SLOT_NODE_PASSWORD, password.c_str());
    p.setFlag(DCG_SLOT_SERVER_INITIATED_ONLY, auth_page->control(kAuthServerOnly) != nullptr &&
                                                  auth_page->control(kAuthServerOnly)->check() == 1);
    // Marks the password slot too when the step above left the stored password in place.
    for (int n : {DCG_SLOT_NODE_NAME, DCG_SLOT_NODE_PASSWORD, DCG_SLOT_SERVER_INITIATED_ONLY}) p.markSet(n);
    if (pageSet_ & 8) p.setFlag(DCG_SLOT_CLUSTER_NODE, 0);
  } else if (page == login_page.get()) {
    // For the system account these getters give "LocalSystem" with an empty domain and password,
    // so a domain and password stored for an earlier choice are overwritten.
    p.set(DCG_SLOT_ACCOUNT_USER, login_page->getAccountUser().c_str());
    p.set(DCG_SLOT_ACCOUNT_DOMAIN, login_page->getAccountDomain().c_str());
    p.set(DCG_SLOT_ACCOUNT_PASSWORD, login_page->getAccountPassword().c_str());
    p.setFlag(DCG_SLOT_AUTOMATIC_START, !login_page->isManualStart());
  } else if (page == log_page.get()) {
    const std::u16string errorLog = log_page->getErrorLog(), schedLog = log_page->getScheduleLog();
    // Both logs are tested before either slot is written, so a failure on the second does not
    // leave the first one half applied.
    for (const std::u16string& log : {errorLog, schedLog})
      if (!canAppend(log)) {
        qsChar* text = nullptr;
        nlMessageW(&text, 9100, host::toUtf8(log).c_str());
        if (text != nullptr) qsMessageBox(text, QS_BOX_ERROR, nullptr);
        nlFreeW(text);
        return 0;
      }
    p.set(DCG_SLOT_ERROR_LOG, errorLog.c_str());
    p.set(DCG_SLOT_SCHEDULE_LOG, schedLog.c_str());
    if (pageSet_ & 8) p.setFlag(DCG_SLOT_LOG_FILES_CHOICE, log_page->getLogBox());
    // With an acceptor already installed, the login and start-now pages are skipped, so the log
    // files page leads directly to completion.
    if ((pageSet_ & 4) && controller_->isAcceptorInstalled(p.get(DCG_SLOT_ACCEPTOR_SERVICE_NAME).wideStr()))
      log_page->nextPageId = kCompletePage;
  } else if (page == start_page.get()) {
    p.setFlag(DCG_SLOT_START_NOW, start_page->isStartNow());
  } else if (page == remove_page.get()) {
    p.set(DCG_SLOT_SERVICE_NAME, remove_page->getSelectedName().c_str());
  } else if (page == update_page.get()) {
    p.set(DCG_SLOT_SERVICE_NAME, update_page->getSelectedName().c_str());
    // The acceptors are searched for one whose managed-scheduler option equals the chosen service
    // name. If acceptor "A" stores "S" and the user picked "S", the slots become YES and "A". The
    // search starts at the end of the list and stops at the first match.
    if (controller_->wizardKind == DCG_WIZARD_SCHEDULER) {
      std::vector<DString> acceptors;
      int count = 0;
      controller_->listServices(&acceptors, &count, 2);
      for (auto it = acceptors.rbegin(); it != acceptors.rend(); ++it) {
        DString managed;
        controller_->readServiceOption(it->wideStr(), DCG_SLOT_MANAGED_SCHEDULER, &managed);
        if (std::u16string(managed.wideStr()) == slot(params_, DCG_SLOT_SERVICE_NAME)) {
          p.set(DCG_SLOT_MANAGES_SCHEDULER, u"YES");
          p.set(DCG_SLOT_ACCEPTOR_SERVICE_NAME, it->wideStr());
          break;
        }
      }
    }
    // Comes after the name has been stored, since loading an existing service looks it up by that
    // slot.
    load();
  } else if (page != complete_page.get()) {
    // A page unknown here, such as a derived wizard's first_page, is refused, so a derived
    // ciOnWizardNext has to handle its own page before calling this one.
    return 0;
  }
  return 1;
}

void DSetupSchedulerWizard::ciOnHelp(DWizardPage* page) {
  // Help topics are numbered from the page id: a page with id 120 would open topic 1202. A new
  // page needs a topic under that number.
  if (host::ui::Application* a = host::ui::app())
    a->winHelp(static_cast<uint32_t>(page->pageId * 10 + 2), host::ui::kHelpContext);
}

// True also covers the cases with nothing to grant: no login page, the system account, or an
// account that already has the right.
bool DSetupSchedulerWizard::grantRight() {
  granted_ = false;
  if (login_page == nullptr || !login_page->needsRight() || login_page->checkedAccount().empty()) return true;
  AccountRights rights;
  if (rights.setRight(login_page->checkedAccount(), kLogonRight, 1) != 0) {
    boxWith(1277, login_page->checkedAccount(), QS_BOX_INFO);
    return false;
  }
  boxWith(1276, login_page->checkedAccount(), QS_BOX_INFO);
  // Set only after the grant succeeded, so revokeRight takes back what this Finish gave and leaves
  // a right the account held beforehand.
  granted_ = true;
  return true;
}

void DSetupSchedulerWizard::revokeRight() {
  // This test also protects the login_page access below: granted_ becomes true only after
  // grantRight has found that page present.
  if (!granted_) return;
  AccountRights rights;
  rights.setRight(login_page->checkedAccount(), kLogonRight, 0);
  granted_ = false;
}

// Returns 1-style success from the controller, or 0 when no task is set, the grant fails or the
// controller call fails. The wait cursor is raised once and lowered once, so a new early return
// between the two would leave it on.
int DSetupSchedulerWizard::ciOnWizardFinish() {
  host::ui::Application* a = host::ui::app();
  if (a != nullptr) a->doWaitCursor(1);
  int ok = 0;
  unsigned done = 0;
  if (controller_->task == DCG_TASK_INSTALL || controller_->task == DCG_TASK_UPDATE) {
    // The right is granted before the service is set up to run under that account; if this fails,
    // the controller is not called.
    if (grantRight()) {
      const bool install = controller_->task == DCG_TASK_INSTALL;
      ok = install ? controller_->installService(params_) : controller_->updateService(params_);
      if (!ok) revokeRight();
      done = install ? 24373 : 24374;
    }
  } else if (controller_->task == DCG_TASK_REMOVE) {
    ok = controller_->removeService(params_->get(DCG_SLOT_SERVICE_NAME).wideStr());
    done = 24375;
  }
  if (a != nullptr) a->doWaitCursor(-1);
  if (ok) qsMessageBoxMsg(done, QS_BOX_INFO, nullptr);
  return ok;
}

int runSchedulerWizard(optStruct* options, DcgServiceParameters* params) {
  DServiceWizardController controller(DCG_WIZARD_SCHEDULER, options);
  controller.setApplication(host::ui::app());
  DcgPasswordScope wipe(params);
  // Declared last, so the wizard is destroyed first, then the password scope, then the controller;
  // the wizard and its pages hold pointers into the other objects. All page-set bits are passed,
  // and the constructor drops bit 2.
  DSetupSchedulerWizard wizard(&controller, params, 15);
  return wizard.runWizard() == kWizardFinished ? 0 : kWizardCancelled;
}

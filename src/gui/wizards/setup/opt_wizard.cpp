/*
 * Leads the user through creating, updating or importing a client options file and writes the
 * result. The wizard object owns the pages and one option model: ciOnSetActive fills a page from
 * the model, and ciOnWizardNext stores the page back and picks the following page where the route
 * branches. The task page decides how the model is first loaded, and where it empties or
 * overwrites the file on disk, backup_ takes the old bytes beforehand. Going back to the task page
 * or cancelling restores them. Finish writes the model and then restarts the session through the
 * application state set beforehand with setupSetAppState.
 */
#include "gui/wizards/setup/opt_wizard.h"

#include "common/nls/msg_box.h"
#include "common/nls/nl_message.h"
#include "fileio/ops/fio_ops.h"
#include "gui/prefs/data/gui_data_lists.h"
#include "gui/prefs/data/gui_data_writer.h"
#include "gui/prefs/data/option_file.h"
#include "gui/prefs/prefs_error_dialog.h"
#include "gui/wizards/service/service_controller.h"
#include "gui/wizards/setup/complete_page.h"
#include "gui/wizards/setup/ie_statements.h"
#include "gui/wizards/setup/setup_resource_ids.h"
#include "host/ui/application.h"
#include "host/ui/list_ctrl.h"
#include "host/utf.h"
#include "options/opt_file.h"
#include "options/opt_struct.h"

using namespace setupres;

namespace {

// Borrowed and shared by all runs of the wizard. While it is null, Finish ends with code 109 after
// writing the options.
DPrefsAppState* gAppState = nullptr;

constexpr int kTitle = 24117;
constexpr int kFieldChars = 8192;

void errorBox(unsigned n) { qsMessageBoxMsg(n, QS_BOX_ERROR, nullptr); }

void rcBox(int rc, const qsChar* insert) {
  qsChar* text = nullptr;
  nlMessageW(&text, static_cast<unsigned>(wizRcMessage(rc)), insert != nullptr ? insert : u"");
  if (text != nullptr) qsMessageBox(text, QS_BOX_ERROR, nullptr);
  nlFreeW(text);
}

std::u16string textOf(const host::ui::Window& page, int id) {
  const host::ui::Window* w = page.item(id);
  std::u16string t = w != nullptr ? w->text() : std::u16string();
  // Caps what a page hands on, whatever limit the control itself has. A missing control reads as
  // an empty text.
  if (t.size() > static_cast<size_t>(kFieldChars)) t.resize(kFieldChars);
  return t;
}

void setField(host::ui::Window& page, int id, const std::u16string& text, int limit) {
  if (host::ui::Control* c = page.control(id)) {
    // A limit of 0 means the control's present limit is left alone. Otherwise the limit is set
    // before the text.
    if (limit != 0) c->setLimitText(limit);
    c->setText(text);
  }
}

void put(host::ui::Window& page, int id, int message) {
  if (host::ui::Window* w = page.item(id)) w->setText(dwizMessageText(message));
}

// A field the user must correct: the focus on it, its text selected, the
// page's message.
int refuse(host::ui::Window& page, int id, unsigned message) {
  if (host::ui::Control* c = page.control(id)) {
    c->setFocus();
    c->setSel(0, -1);
  }
  errorBox(message);
  return 0;
}

// An empty string counts as blank too.
bool blankOnly(const std::u16string& s) {
  for (char16_t c : s)
    if (c != u' ' && c != u'\t') return false;
  return true;
}

// 1 to max characters, printable, without white space.
bool printableName(const std::u16string& s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (char16_t c : s)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

// atoi's rules: leading digits, 0 without any.
long leadingNumber(const std::u16string& s) {
  // Leading blanks are skipped but a sign is not understood, so "-5" gives 0 and "1500abc" gives
  // 1500.
  size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
  long n = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
    if (n < 100000000) n = n * 10 + (s[i] - u'0');
  return n;
}

// An index that matches no button, such as -1, clears the whole group.
void checkOnly(host::ui::Window& page, const int* ids, int count, int chosen) {
  for (int i = 0; i < count; ++i)
    if (host::ui::Control* c = page.control(ids[i])) c->setCheck(i == chosen ? 1 : 0);
}

bool checked(const host::ui::Window& page, int id) {
  const host::ui::Control* c = page.control(id);
  return c != nullptr && c->check() == 1;
}

// The position in this table is the task number used in task_: 0 new file, 1 update, 2 import.
const int kTaskIds[3] = {kTaskChoice0, kTaskChoice1, kTaskChoice2};
// The first four positions are the values of COMMMETHOD and also index the table of next pages in
// ciOnWizardNext. The directory button is a fifth choice outside that numbering.
const int kCommIds[5] = {kCommTcp, kCommTcp + 1, kCommTcp + 2, kCommTcp + 3, kCommDirectory};

}  // namespace

void setupSetAppState(DPrefsAppState* state) { gAppState = state; }
DPrefsAppState* setupAppState() { return gAppState; }

// --- Task page ---

DSetupOptTaskPage::DSetupOptTaskPage(DWizard* wizard) : DWizardPage(kOptTaskPage) {
  // The next page given here is a default; ciOnWizardNext sets it again from the chosen task.
  initPageData(kOptTaskPage, 24246, wizard, kAuthPage, host::ui::kWizNext, 1);
}

void DSetupOptTaskPage::setPageTexts() {
  DWizardPage::setPageTexts();
  put(*this, 1002, 24247);
  put(*this, kTaskChoice0, 24248);
  put(*this, kTaskChoice1, 24250);
  put(*this, kTaskChoice2, 24249);
}

void DSetupOptTaskPage::enableChoice(int n) {
  if (n >= 0 && n < 3)
    if (host::ui::Window* w = item(kTaskIds[n])) w->enable(true);
}

void DSetupOptTaskPage::disableChoice(int n) {
  if (n >= 0 && n < 3)
    if (host::ui::Window* w = item(kTaskIds[n])) w->enable(false);
}

void DSetupOptTaskPage::selectChoice(int n) { checkOnly(*this, kTaskIds, 3, n); }

// Import is the fallback, returned also when no button is checked.
int DSetupOptTaskPage::getChoice() const {
  if (checked(*this, kTaskChoice0)) return 0;
  if (checked(*this, kTaskChoice1)) return 1;
  return 2;
}

bool DSetupOptTaskPage::onCommand(int id, int code) {
  for (int n = 0; n < 3; ++n)
    if (id == kTaskIds[n]) {
      selectChoice(n);
      return true;
    }
  return DWizardPage::onCommand(id, code);
}

// --- Options-file page ---

DSetupOptfilePage::DSetupOptfilePage(DWizard* wizard) : DWizardPage(kOptfilePage) {
  initPageData(kOptfilePage, 24123, wizard, kAuthPage, host::ui::kWizBack | host::ui::kWizNext, 1);
}

void DSetupOptfilePage::setPageTexts() {
  DWizardPage::setPageTexts();
  put(*this, 1002, 24124);
  put(*this, kOptfileBrowse, 24125);
}

void DSetupOptfilePage::setPath(const std::u16string& text, int limit) { setField(*this, kOptfilePath, text, limit); }
std::u16string DSetupOptfilePage::getPath() const { return textOf(*this, kOptfilePath); }

bool DSetupOptfilePage::onCommand(int id, int code) {
  if (id == kOptfileBrowse) {
    browseForFile(item(kOptfilePath));
    return true;
  }
  return DWizardPage::onCommand(id, code);
}

// --- Authorisation page ---

DSetupAuthPage::DSetupAuthPage(DWizard* wizard) : DWizardPage(kAuthPage) {
  initPageData(kAuthPage, 24346, wizard, kCommPage, host::ui::kWizBack | host::ui::kWizNext, 1);
}

void DSetupAuthPage::setPageTexts() {
  DWizardPage::setPageTexts();
  put(*this, kAuthNodeLabel, 24347);
  put(*this, kAuthPasswordLabel, 24348);
  put(*this, kAuthServerOnly, 24600);
}

void DSetupAuthPage::notifyActivated() {
  if (host::ui::Control* c = control(kAuthNode)) c->setLimitText(64);
  if (host::ui::Control* c = control(kAuthPassword)) c->setLimitText(64);
  DWizardPage::notifyActivated();
}

// The node name must be 1 to 64 characters without white space. On refusal the focus goes back to
// the field and the result is 0.
int DSetupAuthPage::validatePage() {
  return printableName(getNodeText(), 64) ? 1 : refuse(*this, kAuthNode, 24359);
}

void DSetupAuthPage::setNodeText(const std::u16string& text, int limit) { setField(*this, kAuthNode, text, limit); }
std::u16string DSetupAuthPage::getNodeText() const { return textOf(*this, kAuthNode); }

void DSetupAuthPage::showPasswordControls(bool on) {
  for (int id : {kAuthPasswordLabel, kAuthPassword, kAuthServerOnly})
    if (host::ui::Window* w = item(id)) w->show(on ? host::ui::kSwShow : host::ui::kSwHide);
}

// Unchecked as well as hidden, so that a box the user cannot see does not remain set.
void DSetupAuthPage::hideClusterBox() {
  if (host::ui::Control* c = control(kAuthCluster)) {
    c->setCheck(0);
    c->show(host::ui::kSwHide);
  }
}

// --- Communication page ---

DSetupCommPage::DSetupCommPage(DWizard* wizard) : DWizardPage(kCommPage) {
  initPageData(kCommPage, 24126, wizard, kTcpPage, host::ui::kWizBack | host::ui::kWizNext, 1);
}

void DSetupCommPage::setPageTexts() {
  DWizardPage::setPageTexts();
  put(*this, 1002, 24127);
  put(*this, kCommIds[0], 24128);
  put(*this, kCommIds[1], 15385);
  put(*this, kCommIds[2], 24131);
  put(*this, kCommIds[3], 24132);
  put(*this, kCommDirectory, 24133);
  // No directory of servers is reachable here.
  if (host::ui::Window* w = item(kCommDirectory)) w->enable(false);
}

// Exactly one of the five buttons must be checked. That is not certain by itself, because
// selectMethod leaves the directory button alone and chooseDirectory leaves the other four.
int DSetupCommPage::validatePage() {
  int n = 0;
  for (int id : kCommIds) n += checked(*this, id) ? 1 : 0;
  return n == 1 ? 1 : refuse(*this, kCommIds[0], 24360);
}

void DSetupCommPage::selectMethod(int n) {
  for (int i = 0; i < 4; ++i)
    if (host::ui::Control* c = control(kCommIds[i])) c->setCheck(i == n ? 1 : 0);
}

// Has a side effect: it raises the wait cursor and does not lower it. fillFileSpaceList on the
// domain page brings the count back to zero.
int DSetupCommPage::getMethod() const {
  if (host::ui::Application* a = host::ui::app()) a->doWaitCursor(1);
  for (int i = 0; i < 4; ++i)
    if (checked(*this, kCommIds[i])) return i;
  return 0;
}

bool DSetupCommPage::directoryChosen() const { return checked(*this, kCommDirectory); }

void DSetupCommPage::chooseDirectory(bool on) {
  if (host::ui::Control* c = control(kCommDirectory)) c->setCheck(on ? 1 : 0);
}

bool DSetupCommPage::onCommand(int id, int code) {
  for (int n = 0; n < 5; ++n)
    if (id == kCommIds[n]) {
      checkOnly(*this, kCommIds, 5, n);
      return true;
    }
  return DWizardPage::onCommand(id, code);
}

// --- TCP/IP pages ---

DSetupTcpPage::DSetupTcpPage(DWizard* wizard, bool v6)
    : DWizardPage(v6 ? kV6TcpPage : kTcpPage), v6_(v6) {
  // The two variants differ in page id and title. Their checks and following page are the same,
  // and the wizard stores both into the same address and port options.
  initPageData(v6 ? kV6TcpPage : kTcpPage, v6 ? 24142 : 24137, wizard, kIeRcmdPage,
               host::ui::kWizBack | host::ui::kWizNext, 1);
}

void DSetupTcpPage::setPageTexts() {
  DWizardPage::setPageTexts();
  put(*this, 1002, 24136);
  put(*this, 1003, 24135);
  put(*this, 1005, 24134);
  put(*this, kTcpBrowse, 24278);
  if (host::ui::Window* w = item(kTcpBrowse)) w->enable(false);
}

// The port is checked before the address, so with both wrong the user hears of the port first.
// Text such as "abc" becomes 0 and falls below the range; 32767 is the highest port accepted.
int DSetupTcpPage::validatePage() {
  const long port = getPort();
  if (port < 1 || port > 32767) return refuse(*this, kTcpPort, 24369);
  const std::u16string address = getAddress();
  if (blankOnly(address) || !printableName(address, 64)) return refuse(*this, kTcpAddress, 24364);
  return 1;
}

void DSetupTcpPage::setAddress(const std::u16string& text, int limit) { setField(*this, kTcpAddress, text, limit); }
std::u16string DSetupTcpPage::getAddress() const { return textOf(*this, kTcpAddress); }
void DSetupTcpPage::setPort(long n) { setField(*this, kTcpPort, host::toUtf16(std::to_string(n)), 0); }
long DSetupTcpPage::getPort() const { return leadingNumber(textOf(*this, kTcpPort)); }

// --- Named pipes, shared memory ---

DSetupNamedPipesPage::DSetupNamedPipesPage(DWizard* wizard) : DWizardPage(kPipesPage) {
  initPageData(kPipesPage, 24159, wizard, kIeRcmdPage, host::ui::kWizBack | host::ui::kWizNext, 1);
}

void DSetupNamedPipesPage::setPageTexts() {
  DWizardPage::setPageTexts();
  put(*this, 1002, 24158);
  put(*this, 1003, 24157);
  put(*this, kPipeBrowse, 24278);
  if (host::ui::Window* w = item(kPipeBrowse)) w->enable(false);
}

int DSetupNamedPipesPage::validatePage() {
  const std::u16string name = getPipeName();
  // Inner spaces are allowed here, unlike in node names and addresses; only an empty, blank or
  // over-long name is refused.
  if (name.empty() || name.size() > 256 || blankOnly(name)) return refuse(*this, kPipeName, 24363);
  return 1;
}

void DSetupNamedPipesPage::setPipeName(const std::u16string& text, int limit) {
  setField(*this, kPipeName, text, limit);
}
std::u16string DSetupNamedPipesPage::getPipeName() const { return textOf(*this, kPipeName); }

DSetupShmPage::DSetupShmPage(DWizard* wizard) : DWizardPage(kShmPage) {
  initPageData(kShmPage, 24183, wizard, kIeRcmdPage, host::ui::kWizBack | host::ui::kWizNext, 1);
}

void DSetupShmPage::setPageTexts() {
  DWizardPage::setPageTexts();
  put(*this, 1002, 24182);
  put(*this, 1003, 24181);
}

int DSetupShmPage::validatePage() {
  const long port = getPort();
  return port >= 1 && port <= 32767 ? 1 : refuse(*this, kShmPort, 24369);
}

void DSetupShmPage::setPort(long n) { setField(*this, kShmPort, host::toUtf16(std::to_string(n)), 0); }
long DSetupShmPage::getPort() const { return leadingNumber(textOf(*this, kShmPort)); }

// --- The include-exclude pages ---

DSetupIeListPage::DSetupIeListPage(DWizard* wizard, bool common)
    : DWizardPage(common ? kIeCommonPage : kIeRcmdPage), common_(common) {
  // The recommended list leads to the common file types, and these lead to the domain page.
  initPageData(common ? kIeCommonPage : kIeRcmdPage, common ? 10017 : 10015, wizard,
               common ? kDomainPage : kIeCommonPage, host::ui::kWizBack | host::ui::kWizNext, 1);
}

void DSetupIeListPage::setPageTexts() {
  DWizardPage::setPageTexts();
  put(*this, 1002, common_ ? 10018 : 10016);
  put(*this, kIeSelectAll, 10013);
  put(*this, kIeClearAll, 10014);
}

// Null when the control is missing or is not a list, so callers test the result.
host::ui::ListCtrl* DSetupIeListPage::list() const { return dynamic_cast<host::ui::ListCtrl*>(item(kIeList)); }

void DSetupIeListPage::notifyActivated() {
  host::ui::ListCtrl* l = list();
  // Filled once per page object. Filling again would add the columns and rows a second time and
  // lose the user's selection.
  if (l != nullptr && !filled_) {
    filled_ = true;
    candidates_.clear();
    selectable_.clear();
    if (common_) {
      l->insertColumn(0, {dwizMessageText(10011), 100, 0});
      l->insertColumn(1, {dwizMessageText(10012), 400, 0});
      std::vector<SetupFileType> types;
      GetFileTypes(&types);
      for (const SetupFileType& t : types) {
        const int row = l->insertItem(l->itemCount(), t.extension);
        l->setItemText(row, 1, t.description);
        // Rows, candidates_ and selectable_ run in parallel: entry i of both vectors describes row
        // i. Whoever adds or drops a row must do the same in both.
        candidates_.push_back(setupCommonCandidate(t.extension));
        selectable_.push_back(true);
      }
    } else {
      l->insertColumn(0, {u"", 520, 0});
      for (const std::u16string& line : setupRecommendedLines()) {
        l->insertItem(l->itemCount(), line);
        candidates_.push_back(setupRecommendedCandidate(line));
        // An empty line keeps its row, and with it the numbering, but can never be selected.
        selectable_.push_back(!line.empty());
      }
    }
  }
  DWizardPage::notifyActivated();
}

// Sized by the candidates and not by the control, so without a list the answer is all false, one
// entry per candidate.
std::vector<bool> DSetupIeListPage::selection() {
  std::vector<bool> out(candidates_.size(), false);
  if (host::ui::ListCtrl* l = list())
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = selectable_[i] && (l->itemState(static_cast<int>(i), host::ui::kItemSelected) &
                                  host::ui::kItemSelected) != 0;
  return out;
}

void DSetupIeListPage::selectFromModel(const DGuiData& model) {
  std::vector<bool> want = setupSelectFromModel(model.includeExcludeList, candidates_);
  // Outside an update, the recommended page starts with every selectable row selected, whatever
  // the model holds. The common page follows the model in all cases.
  if (!common_ && !update) want = selectable_;
  if (host::ui::ListCtrl* l = list())
    for (size_t i = 0; i < want.size(); ++i)
      l->setItemState(static_cast<int>(i), want[i] && selectable_[i] ? host::ui::kItemSelected : 0,
                      host::ui::kItemSelected);
}

void DSetupIeListPage::mergeIntoModel(DGuiData* model) {
  // Passes the unselected candidates too, with false at their positions, so the merge sees the
  // full set this page answers for.
  setupMergeIntoModel(&model->includeExcludeList, candidates_, selection());
}

bool DSetupIeListPage::onCommand(int id, int code) {
  if (id == kIeSelectAll || id == kIeClearAll) {
    if (host::ui::ListCtrl* l = list()) {
      for (size_t i = 0; i < candidates_.size(); ++i)
        l->setItemState(static_cast<int>(i),
                        id == kIeSelectAll && selectable_[i] ? host::ui::kItemSelected : 0,
                        host::ui::kItemSelected);
      if (id == kIeSelectAll) l->setFocus();
    }
    return true;
  }
  return DWizardPage::onCommand(id, code);
}

// --- Domain page ---

DSetupDomainPage::DSetupDomainPage(DWizard* wizard) : DWizardPage(kDomainPage) {
  initPageData(kDomainPage, 24046, wizard, kCompletePage, host::ui::kWizBack | host::ui::kWizNext, 1);
}

void DSetupDomainPage::setPageTexts() {
  DWizardPage::setPageTexts();
  put(*this, 1003, 24047);
  put(*this, kDomainAllLocal, 24048);
  put(*this, 1006, 24050);
}

host::ui::ListCtrl* DSetupDomainPage::list() const {
  return dynamic_cast<host::ui::ListCtrl*>(item(kDomainList));
}

bool DSetupDomainPage::allLocal() const { return checked(*this, kDomainAllLocal); }

void DSetupDomainPage::setAllLocal(bool on) {
  if (host::ui::Control* c = control(kDomainAllLocal)) c->setCheck(on ? 1 : 0);
}

bool DSetupDomainPage::imageView() const {
  const host::ui::Control* c = control(kDomainView);
  // Position 1 is the image view because initFromModel adds the two names in that order.
  return c != nullptr && c->curSel() == 1;
}

std::vector<std::u16string> DSetupDomainPage::lines() const {
  std::vector<std::u16string> out;
  if (host::ui::ListCtrl* l = list())
    for (int i = 0; i < l->itemCount(); ++i) out.push_back(l->itemText(i, 0));
  return out;
}

void DSetupDomainPage::initFromModel(const DGuiData& model) {
  if (host::ui::Control* c = control(kDomainView)) {
    c->resetContent();
    c->addString(dwizMessageText(15001));
    c->addString(dwizMessageText(15009));
    // Each initialisation starts in the first view, the one for DOMAIN.
    c->setCurSel(0);
  }
  if (host::ui::ListCtrl* l = list())
    if (l->columnCount() == 0) l->insertColumn(0, {u"", 420, 0});
  // Switching views stores into this working copy, so the wizard's model stays as it was until
  // Next.
  working_.domainAllLocal = model.domainAllLocal;
  working_.DOMAIN.items().assign(model.DOMAIN.items());
  working_.DOMAIN_IMAGE.items().assign(model.DOMAIN_IMAGE.items());
  fillFileSpaceList();
  selectFromModel();
}

// Rebuilds the drive lists and then the rows for the current view. It drops the selection, so
// callers follow it with selectFromModel.
void DSetupDomainPage::fillFileSpaceList() {
  host::ui::Application* a = host::ui::app();
  if (a != nullptr) a->doWaitCursor(1);
  guiBuildFileSpaceList(&working_.localDrives, GUI_FS_LOCAL);
  guiBuildFileSpaceList(&working_.networkDrives, GUI_FS_NETWORK);
  guiBuildFileSpaceList(&working_.removableDrives, GUI_FS_REMOVABLE);
  working_.otherDrives.items().clear();
  host::ui::ListCtrl* l = list();
  if (l != nullptr) {
    l->deleteAllItems();
    if (imageView()) {
      for (const DString& e : working_.localDrives.items()) {
        const std::u16string t = e.wideStr();
        // The image view offers local drives alone, without the two system entries, which are no
        // volumes.
        if (t != u"SYSTEMSTATE" && t != u"SYSTEMOBJECT") l->insertItem(l->itemCount(), t);
      }
    } else {
      for (const DOptList* src : {&working_.localDrives, &working_.networkDrives,
                                  &working_.removableDrives, &working_.otherDrives})
        for (const DString& e : src->items()) l->insertItem(l->itemCount(), e.wideStr());
      for (const DString& e : working_.DOMAIN.items()) {
        bool shown = false;
        // A configured entry that no row contains gets a row of its own, so a file space absent at
        // the moment can still be shown selected and is stored again. The rows are read anew for
        // each entry, so a duplicate in DOMAIN finds the row just added and is not added twice.
        for (const std::u16string& line : lines()) shown = shown || line.find(e.wideStr()) != std::u16string::npos;
        if (!shown) l->insertItem(l->itemCount(), e.wideStr());
      }
    }
  }
  // The wait cursor the method pages left on goes off here too.
  if (a != nullptr) {
    a->doWaitCursor(-1);
    while (a->waitCursorCount() > 0) a->doWaitCursor(-1);
  }
}

void DSetupDomainPage::selectLocal(bool on) {
  host::ui::ListCtrl* l = list();
  if (l == nullptr) return;
  const std::vector<std::u16string> ls = lines();
  for (size_t i = 0; i < ls.size(); ++i)
    for (const DString& e : working_.localDrives.items())
      if (ls[i].find(e.wideStr()) != std::u16string::npos) {
        l->setItemState(static_cast<int>(i), on ? host::ui::kItemSelected : 0, host::ui::kItemSelected);
        break;
      }
}

void DSetupDomainPage::selectFromModel() {
  host::ui::ListCtrl* l = list();
  if (l == nullptr) return;
  if (allLocal()) selectLocal(true);
  const std::vector<std::u16string> ls = lines();
  auto selectFirst = [&](const std::u16string& entry, bool on) {
    for (size_t i = 0; i < ls.size(); ++i)
      if (ls[i].find(entry) != std::u16string::npos) {
        l->setItemState(static_cast<int>(i), on ? host::ui::kItemSelected : 0, host::ui::kItemSelected);
        return;
      }
  };
  host::ui::Window* box = item(kDomainAllLocal);
  if (imageView()) {
    // The all-local box applies to DOMAIN alone and is locked in the image view.
    if (box != nullptr) box->enable(false);
    for (const DString& e : working_.DOMAIN_IMAGE.items()) selectFirst(e.wideStr(), true);
    return;
  }
  if (box != nullptr) box->enable(true);
  setAllLocal(working_.domainAllLocal != 0);
  if (working_.domainAllLocal) selectLocal(true);
  for (const DString& e : working_.DOMAIN.items()) selectFirst(e.wideStr(), true);
  // Exclusions come last so that they can take back what the all-local setting or a DOMAIN entry
  // selected.
  for (const DString& e : working_.domainExcluded.items()) selectFirst(e.wideStr(), false);
  updateAllLocalBox();
}

// Recomputes the box from the rows: it is checked when each local drive has a selected row
// containing its name. With C: and D: local and only C: selected, it is cleared. Without local
// drives, or in the image view, it keeps its state.
void DSetupDomainPage::updateAllLocalBox() {
  host::ui::ListCtrl* l = list();
  if (l == nullptr || working_.localDrives.items().size() == 0 || imageView()) return;
  const std::vector<std::u16string> ls = lines();
  bool all = true;
  for (const DString& e : working_.localDrives.items()) {
    bool covered = false;
    for (size_t i = 0; i < ls.size() && !covered; ++i)
      covered = (l->itemState(static_cast<int>(i), host::ui::kItemSelected) & host::ui::kItemSelected) != 0 &&
                ls[i].find(e.wideStr()) != std::u16string::npos;
    all = all && covered;
  }
  setAllLocal(all);
}

// Turns the selected rows into tokens and replaces the target list with them. The view in force
// when it is called decides the target: the image view always stores to DOMAIN_IMAGE, and toImage
// forces that list from the other view as well.
void DSetupDomainPage::storeSelection(bool toImage, DGuiData* model) {
  host::ui::ListCtrl* l = list();
  if (l == nullptr) return;
  const std::vector<std::u16string> ls = lines();
  bool any = false;
  for (size_t i = 0; i < ls.size(); ++i)
    any = any || (l->itemState(static_cast<int>(i), host::ui::kItemSelected) & host::ui::kItemSelected) != 0;
  // An empty selection is not stored as such: the user is told, and the page falls back to all
  // local drives.
  if (!any && !allLocal()) {
    qsMessageBoxMsg(24297, QS_BOX_INFO, nullptr);
    setAllLocal(true);
    selectLocal(true);
  }
  const bool local = allLocal();
  std::vector<std::u16string> tokens;
  // Goes from the last row to the first, so the list is stored in reverse: rows 0 and 2 selected
  // give row 2's token, then row 0's.
  for (size_t k = ls.size(); k-- > 0;) {
    if ((l->itemState(static_cast<int>(k), host::ui::kItemSelected) & host::ui::kItemSelected) == 0) continue;
    bool isLocal = false;
    for (const DString& e : working_.localDrives.items())
      isLocal = isLocal || ls[k].find(e.wideStr()) != std::u16string::npos;
    // Local rows are covered by the all-local setting and are not named again. With C:, D: and
    // \\srv\data selected, the first two local and the box checked, DOMAIN receives one token, for
    // \\srv\data.
    if (local && isLocal && !imageView()) continue;
    tokens.push_back(makeDomainToken(ls[k]));
  }
  DOptList& target = !toImage && !imageView() ? model->DOMAIN : model->DOMAIN_IMAGE;
  target.items().clear();
  for (const std::u16string& t : tokens) target.items().append(DString(t.c_str()));
  if (!toImage && !imageView()) model->domainAllLocal = local ? 1 : 0;
}

bool DSetupDomainPage::onCommand(int id, int code) {
  if (id == kDomainAllLocal) {
    // Reads the box after the click has changed it, so checking selects the local rows and
    // clearing deselects them.
    selectLocal(allLocal());
    return true;
  }
  if (id == kDomainView) {
    // The view left keeps its selection in the working copy.
    host::ui::Control* c = control(kDomainView);
    const int now = c != nullptr ? c->curSel() : 0;
    // The control already shows the new view while the rows are still those of the old one. The
    // index is turned back for the length of storeSelection, which asks imageView() for its
    // target, and then set to the new view before the rows are rebuilt.
    if (c != nullptr) c->setCurSel(now == 1 ? 0 : 1);
    storeSelection(false, &working_);
    if (c != nullptr) c->setCurSel(now);
    fillFileSpaceList();
    selectFromModel();
    updateAllLocalBox();
    return true;
  }
  return DWizardPage::onCommand(id, code);
}

// --- The wizard ---

DSetupOptWizard::DSetupOptWizard(DGuiDataWriter* writer)
    : task_page(this),
      optfile_page(this),
      comm_page(this),
      tcp_page(this, false),
      v6tcp_page(this, true),
      shm_page(this),
      pipes_page(this),
      auth_page(this),
      ie_rcmd_page(this, false),
      ie_common_page(this, true),
      domain_page(this),
      complete_page(std::make_unique<DSetupCompletePage>(this)),
      writer_(writer) {
  setTitleMessage(kTitle);
  for (DWizardPage* p : std::initializer_list<DWizardPage*>{
           &task_page, &optfile_page, &comm_page, &tcp_page, &v6tcp_page, &shm_page, &pipes_page,
           &auth_page, &ie_rcmd_page, &ie_common_page, &domain_page, complete_page.get()})
    addPage(p);
  task_page.activateOnce = 0;  // refreshed each time it is shown
}

DSetupOptWizard::~DSetupOptWizard() = default;

std::u16string DSetupOptWizard::optionsPath() const {
  DOptionFile* f = writer_->userFile();
  return f != nullptr ? std::u16string(f->fileName().wideStr()) : std::u16string();
}

// Reloads the whole model from the option files. A failure has been shown to the user by the time
// 0 is returned, as far as the writer has an error object.
int DSetupOptWizard::readOptions() {
  if (writer_->readGuiData(&model_)) return 1;
  optErrObj* err = writer_->errors();
  if (err != nullptr && err->rc == 406) rcBox(406, err->fileName);
  else if (err != nullptr) showOptionErrorDialog(err);
  return 0;
}

int DSetupOptWizard::startNewFile() {
  // The old bytes must be in the backup before the file is emptied. Reading the options afterwards
  // gives the model the state of an empty user file.
  if (backup_.setPath(optionsPath()) != 0) return 0;
  if (!backup_.createEmpty()) return 0;
  return readOptions();
}

void DSetupOptWizard::ciOnSetActive(DWizardPage* page) {
  if (page == &task_page) {
    // Undoes an import or new file from an earlier pass, and must come before the existence test:
    // a file that the wizard itself made is removed first, so "new file" is offered again.
    backup_.restore();
    task_page.selectChoice(task_);
    uint32_t err = 0;
    const std::u16string path = optionsPath();
    if (!path.empty() && fioFileExists(path.c_str(), &err)) {
      task_page.disableChoice(0);
      task_page.enableChoice(1);
      // The remembered task may have become impossible, so the selection moves to its counterpart:
      // new file when none exists, update when one does.
      if (task_ == 0) task_page.selectChoice(1);
    } else {
      task_page.enableChoice(0);
      task_page.disableChoice(1);
      if (task_ == 1) task_page.selectChoice(0);
    }
    task_page.enableChoice(2);
  } else if (page == &optfile_page) {
    optfile_page.setPath(optionsPath(), 0);
  } else if (page == &auth_page) {
    auth_page.setNodeText(model_.NODENAME.text().wideStr(), 64);
    auth_page.hideClusterBox();
    auth_page.showPasswordControls(false);
  } else if (page == &comm_page) {
    if (model_.USEDIRECTORY.value()) {
      comm_page.chooseDirectory(true);
    } else {
      const int m = static_cast<int>(model_.COMMMETHOD.value());
      // A value outside the four buttons falls back to the first one, so the page does not open
      // without a choice.
      comm_page.selectMethod(m >= 0 && m <= 3 ? m : 0);
    }
  } else if (page == &tcp_page || page == &v6tcp_page) {
    DSetupTcpPage& t = page == &tcp_page ? tcp_page : v6tcp_page;
    t.setAddress(model_.TCPSERVERADDRESS.text().wideStr(), 64);
    t.setPort(model_.TCPPORT.value());
  } else if (page == &pipes_page) {
    pipes_page.setPipeName(model_.NAMEDPIPENAME.text().wideStr(), 256);
  } else if (page == &shm_page) {
    shm_page.setPort(model_.SHMPORT.value());
  } else if (page == &ie_rcmd_page) {
    // Must be set before selectFromModel, which preselects the recommended rows unless this is an
    // update.
    ie_rcmd_page.update = task_ == 1;
    ie_rcmd_page.selectFromModel(model_);
  } else if (page == &ie_common_page) {
    ie_common_page.selectFromModel(model_);
  } else if (page == &domain_page) {
    domain_page.initFromModel(model_);
  }
}

// Returning 0 marks a step that failed; 1 lets the wizard go on to the page's nextPageId.
int DSetupOptWizard::ciOnWizardNext(DWizardPage* page) {
  if (page == &task_page) {
    int choice = task_page.getChoice();
    if (choice == 0) {
      if (!startNewFile()) return 0;
    } else if (choice == 1) {
      // An existing file that cannot be read may be replaced if the user agrees. The task then
      // becomes 0, so the rest of the run, Finish included, treats the file as new.
      if (!readOptions()) {
        if (!qsMessageBoxMsg(24911, QS_BOX_YES_NO, nullptr)) return 0;
        task_page.selectChoice(0);
        choice = 0;
        if (!startNewFile()) return 0;
      }
    } else {
      // importFrom on the next page needs the path taken here, and restore() needs the bytes. An
      // update takes no backup, since it does not touch the file before Finish.
      if (backup_.setPath(optionsPath()) != 0) return 0;
    }
    // Stored after the work above has succeeded, so a failed attempt leaves the former task in
    // force.
    task_ = choice;
    task_page.nextPageId = choice == 2 ? kOptfilePage : kAuthPage;
  } else if (page == &optfile_page) {
    // The import overwrites the user options file at once, and the model is then read from the new
    // content. If that read fails, the copied bytes stay until restore() runs.
    if (!backup_.importFrom(optfile_page.getPath())) return 0;
    if (!readOptions()) return 0;
  } else if (page == &auth_page) {
    model_.NODENAME = DString(auth_page.getNodeText().c_str());
  } else if (page == &comm_page) {
    if (comm_page.directoryChosen()) {
      model_.USEDIRECTORY = 1;
      // With a directory there is no server address to ask for, so the method pages are skipped.
      // COMMMETHOD keeps its value.
      comm_page.nextPageId = kIeRcmdPage;
    } else {
      model_.USEDIRECTORY = 0;
      const int m = comm_page.getMethod();
      model_.COMMMETHOD = static_cast<optCommMethod_e>(m);
      // Indexed by the method number, in the order of kCommIds. getMethod returns 0 to 3, which
      // keeps the index inside the table.
      const int next[4] = {kTcpPage, kV6TcpPage, kPipesPage, kShmPage};
      comm_page.nextPageId = next[m];
    }
  } else if (page == &tcp_page || page == &v6tcp_page) {
    DSetupTcpPage& t = page == &tcp_page ? tcp_page : v6tcp_page;
    model_.TCPSERVERADDRESS = DString(t.getAddress().c_str());
    model_.TCPPORT = t.getPort();
  } else if (page == &pipes_page) {
    model_.NAMEDPIPENAME = DString(pipes_page.getPipeName().c_str());
  } else if (page == &shm_page) {
    model_.SHMPORT = shm_page.getPort();
  } else if (page == &ie_rcmd_page) {
    ie_rcmd_page.mergeIntoModel(&model_);
  } else if (page == &ie_common_page) {
    ie_common_page.mergeIntoModel(&model_);
  } else if (page == &domain_page) {
    // Stores the view on display at this moment, since storeSelection takes its target from the
    // view.
    domain_page.storeSelection(false, &model_);
  }
  return 1;
}

void DSetupOptWizard::ciOnHelp(DWizardPage* page) {
  if (host::ui::Application* a = host::ui::app())
    a->winHelp(static_cast<uint32_t>(page->pageId * 10 + 1), host::ui::kHelpContext);
}

// Puts the file back as it was first found. When the wizard has changed nothing through the
// backup, this does nothing.
void DSetupOptWizard::ciOnCancel() { backup_.restore(); }

int DSetupOptWizard::ciOnWizardFinish() {
  host::ui::Application* a = host::ui::app();
  if (a != nullptr) a->doWaitCursor(1);
  // Set for a new file alone; updated and imported files keep the value they were read with.
  if (task_ == 0) model_.PASSWORDACCESS = 1;
  int rc = writer_->write(&model_) ? 0 : 400;
  if (rc == 0) {
    writer_->setAppState(gAppState);
    // The session is restarted after a successful write, so it can take up the new options. A
    // failure here returns 0 although the file has already been written.
    rc = gAppState != nullptr ? writer_->restartSession() : 109;
  }
  if (a != nullptr) a->doWaitCursor(-1);
  if (rc != 0) {
    errorBox(5195);
    rcBox(rc, nullptr);
    return 0;
  }
  return 1;
}

int runOptWizard(int systemFile, optStruct* options) {
  DGuiDataWriter writer;
  int result = kWizardCancelled;
  // The same checks as a precondition of the whole run: a writable user file, and a writable
  // system file if there is one. Otherwise the cancelled result is returned without any page being
  // shown.
  if (writer.open(systemFile, options, 1) && writer.userFile() != nullptr && writer.userFile()->canWrite() &&
      (writer.systemFile() == nullptr || writer.systemFile()->canWrite())) {
    DSetupOptWizard wizard(&writer);
    result = wizard.runWizard() == kWizardFinished ? 0 : kWizardCancelled;
  }
  // Runs on every path, a failed open included, and after the wizard that borrowed the writer has
  // been destroyed.
  writer.close();
  return result;
}

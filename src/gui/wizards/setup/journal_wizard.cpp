/*
 * Runs the setup of the journal service on top of the scheduler wizard, adding pages for file
 * systems, directory, notifications and sizes. Leaving the task page reads the settings file into
 * settings_; each journal page is filled from that object when activated and writes back to it on
 * Next. An installation visits all four added pages, an update goes from the file systems directly
 * to the sizes, and a removal jumps to the completion page. The size page is one page shown once
 * per chosen file system, with sizeIndex_ as the position. Nothing is written to the file or done
 * to the service before Finish.
 */
#include "gui/wizards/setup/journal_wizard.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/nls/msg_box.h"
#include "common/nls/nl_message.h"
#include "gui/prefs/data/gui_data_lists.h"
#include "gui/prefs/data/gui_opt_values.h"
#include "gui/wizards/service/service_controller.h"
#include "gui/wizards/setup/complete_page.h"
#include "gui/wizards/setup/setup_resource_ids.h"
#include "host/file_system.h"
#include "host/host_root.h"
#include "host/ui/application.h"
#include "host/ui/list_ctrl.h"
#include "host/utf.h"
#include "host/volumes.h"

using namespace setupres;

namespace {

constexpr uint32_t kBackNext = host::ui::kWizBack | host::ui::kWizNext;
// Used both as the entry limit of the directory fields and as the cut-off when their text is read.
constexpr size_t kDirChars = 8192;

void put(host::ui::Window& page, int id, int message) {
  if (host::ui::Window* w = page.item(id)) w->setText(dwizMessageText(message));
}

bool checked(const host::ui::Window& page, int id) {
  const host::ui::Control* c = page.control(id);
  return c != nullptr && c->check() == 1;
}

void check(host::ui::Window& page, int id, bool on) {
  if (host::ui::Control* c = page.control(id)) c->setCheck(on ? 1 : 0);
}

std::u16string textOf(const host::ui::Window& page, int id) {
  const host::ui::Window* w = page.item(id);
  return w != nullptr ? w->text() : std::u16string();
}

// Gives an empty string when the message yields no text; the text is copied before its buffer is
// freed.
std::u16string formatted(unsigned n, const std::u16string& insert) {
  qsChar* text = nullptr;
  nlMessageW(&text, n, insert.c_str());
  std::u16string t = text != nullptr ? text : u"";
  nlFreeW(text);
  return t;
}

// A page with the texts of a template and nothing of its own.
class JournalPage : public DWizardPage {
 public:
  // texts pairs a control id with the number of the message it shows.
  JournalPage(DWizard* wizard, int id, int heading, int next, std::vector<std::pair<int, int>> texts)
      : DWizardPage(id), texts_(std::move(texts)) {
    initPageData(id, heading, wizard, next, kBackNext, 1);
    activateOnce = 0;  // told on every activation
  }
  void setPageTexts() override {
    DWizardPage::setPageTexts();
    for (const auto& [id, msg] : texts_) put(*this, id, msg);
  }

 protected:
  std::vector<std::pair<int, int>> texts_;
};

class FsPage : public JournalPage {
 public:
  explicit FsPage(DWizard* w)
      : JournalPage(w, kJournalFsPage, 24449, kJournalDirPage, {{1002, 24450}, {kJournalFsAll, 24451}, {1005, 24452}}) {}
  host::ui::ListCtrl* list() const { return dynamic_cast<host::ui::ListCtrl*>(item(kJournalFsList)); }
  bool selected(int i) const {
    return (list()->itemState(i, host::ui::kItemSelected) & host::ui::kItemSelected) != 0;
  }
  void updateAll() {
    host::ui::ListCtrl* l = list();
    // Starting from the item count keeps the box clear for an empty list, where the loop alone
    // would report that all rows are selected.
    bool all = l->itemCount() > 0;
    for (int i = 0; i < l->itemCount(); ++i) all = all && selected(i);
    check(*this, kJournalFsAll, all);
  }

 protected:
  bool onCommand(int id, int code) override {
    if (id == kJournalFsAll) {
      host::ui::ListCtrl* l = list();
      // The box is read once before the loop, so the rows get the same state even if the box
      // changes while they are being set.
      const bool on = checked(*this, kJournalFsAll);
      for (int i = 0; i < l->itemCount(); ++i)
        l->setItemState(i, on ? host::ui::kItemSelected : 0, host::ui::kItemSelected);
      return true;
    }
    if (id == kJournalFsList) {
      // A change in the list feeds back to the box: deselecting one row clears it, selecting the
      // last missing one sets it.
      updateAll();
      return true;
    }
    return JournalPage::onCommand(id, code);
  }
};

class DirPage : public JournalPage {
 public:
  explicit DirPage(DWizard* w)
      : JournalPage(w, kJournalDirPage, 24454, kJournalNotifyPage,
                    {{kJournalDirLocal, 24455}, {kJournalDirBrowse, 24125}, {kJournalDirNetwork, 24467}}) {}
  // Sets both buttons and enables just the controls of the chosen side, so the two fields are not
  // editable together. Text in the disabled field stays.
  void choose(bool network) {
    check(*this, kJournalDirLocal, !network);
    check(*this, kJournalDirNetwork, network);
    for (int id : {kJournalDirField, kJournalDirBrowse})
      if (host::ui::Window* c = item(id)) c->enable(!network);
    if (host::ui::Window* c = item(kJournalDirField2)) c->enable(network);
  }

 protected:
  bool onCommand(int id, int code) override {
    if (id == kJournalDirLocal || id == kJournalDirNetwork) {
      choose(id == kJournalDirNetwork);
      return true;
    }
    if (id == kJournalDirBrowse) {
      browseForFolder(item(kJournalDirField));
      return true;
    }
    return JournalPage::onCommand(id, code);
  }
};

class SizePage : public JournalPage {
 public:
  SizePage(DSetupJournalWizard* w)
      : JournalPage(w, kJournalSizePage, 24456, kServiceLoginPage, {{kJournalSizeLabel, 24459}}), journal_(w) {}
  void applyBox() {
    // With the default box set, the number field and its label are disabled.
    const bool own = !checked(*this, kJournalSizeDefault);
    for (int id : {kJournalSizeField, kJournalSizeLabel})
      if (host::ui::Window* c = item(id)) c->enable(own);
  }
  int backTarget() override {
    // Naming this page as its own Back target lets Back walk through the file systems; at the
    // first one the normal target applies.
    if (journal_->backOneEntry()) return pageId;
    return JournalPage::backTarget();
  }

 protected:
  bool onCommand(int id, int code) override {
    if (id == kJournalSizeDefault) {
      applyBox();
      return true;
    }
    return JournalPage::onCommand(id, code);
  }

 private:
  DSetupJournalWizard* journal_;
};

class JournalTaskPage : public DSetupSchedTaskPage {
 public:
  explicit JournalTaskPage(DWizard* w) : DSetupSchedTaskPage(w, kJournalTaskPage, 24444, kJournalFsPage) {}
  void setPageTexts() override {
    // Calls the base of the scheduler task page directly, bypassing that page's own texts, and
    // then puts the journal texts in.
    DWizardPage::setPageTexts();
    put(*this, 1002, 24445);
    put(*this, 1003, 24446);
    put(*this, 1004, 24447);
    put(*this, 1005, 24448);
  }
};

// A journal task page on the task template of the journal wizard.
std::unique_ptr<DWizardPage> makeTaskPage(DWizard* w) {
  // The constructor calls this for a base class argument, when the wizard is not yet constructed,
  // so w may only be passed on here.
  auto page = std::make_unique<JournalTaskPage>(w);
  page->activateOnce = 0;
  return page;
}

bool directoryExists(const std::u16string& dir) {
  std::string path;
  // The length test turns away anything shorter than a drive root such as C:\, so an empty field
  // or a bare C: counts as not existing.
  if (dir.size() < 3 || host::volumes().toLinux(dir, &path) != 0) return false;
  struct stat st;
  return host::fileSystem().stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectory(const std::u16string& dir) {
  std::string path;
  return host::volumes().toLinux(dir, &path) == 0 && host::makeDirs(path, 0755) == 0;
}

}  // namespace

DSetupJournalWizard::DSetupJournalWizard(DServiceWizardController* controller,
                                         DcgServiceParameters* params, const std::string& settingsPath)
    : DSetupSchedulerWizard(controller, params, 8, makeTaskPage(this)), settingsPath_(settingsPath) {
  setTitleMessage(24036);
  fs_ = std::make_unique<FsPage>(this);
  dir_ = std::make_unique<DirPage>(this);
  notify_ = std::make_unique<JournalPage>(
      this, kJournalNotifyPage, 24472, kJournalSizePage,
      std::vector<std::pair<int, int>>{{1002, 24473}, {1003, 24474}, {1004, 24475}, {1005, 24477},
                                       {1006, 24476}, {1007, 24478}, {1008, 24479}});
  size_ = std::make_unique<SizePage>(this);
  // The members keep ownership of the pages; addPage gets plain pointers.
  for (DWizardPage* p : {fs_.get(), dir_.get(), notify_.get(), size_.get()}) addPage(p);
  params->set(DCG_SLOT_SERVICE_NAME, kJournalServiceName);
}

DSetupJournalWizard::~DSetupJournalWizard() = default;

DSetupSchedTaskPage* DSetupJournalWizard::journalTaskPage() const {
  return static_cast<DSetupSchedTaskPage*>(first_page.get());
}

bool DSetupJournalWizard::readSettings() {
  if (!settings_.read(settingsPath_)) {
    qsMessageBox(formatted(24469, host::toUtf16(settings_.path())).c_str(), QS_BOX_ERROR, nullptr);
    return false;
  }
  // Going back to the task page and on again runs this a second time, so the old names must go
  // first.
  offered_.clear();
  DOptList local(0);
  guiBuildFileSpaceList(&local, GUI_FS_LOCAL);
  for (const DString& e : local.items()) {
    std::u16string t = e.wideStr();
    for (char16_t& c : t)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (t.find(u"SYSTEM") != std::u16string::npos) continue;
    // A share is named by the letter before its last "$", a drive by its
    // letter: "X:" either way.
    std::u16string name;
    const size_t dollar = t.rfind(u'$');
    if (t.size() >= 2 && t[1] == u':') name = t.substr(0, 2);
    else if (dollar != std::u16string::npos && dollar > 0) name = std::u16string(1, t[dollar - 1]) + u":";
    else name = u"?:";
    // A drive C: and a share ending in C$ both reduce to C:, which is offered once.
    if (std::find(offered_.begin(), offered_.end(), name) == offered_.end()) offered_.push_back(name);
  }
  return true;
}

void DSetupJournalWizard::showSizeEntry() {
  if (entries_.empty()) return;
  const DcgJournalSizeEntry& e = entries_[static_cast<size_t>(sizeIndex_)];
  if (host::ui::Window* t = size_->item(kJournalSizeText)) t->setText(formatted(24457, e.name));
  check(*size_, kJournalSizeDefault, e.megabytes == 0);
  // Zero megabytes stands for the default size, which is then shown converted from bytes, although
  // the field is disabled.
  const uint32_t mb = e.megabytes == 0 ? settings_.defaultSize / kJnlBytesPerMb : static_cast<uint32_t>(e.megabytes);
  if (host::ui::Control* f = size_->control(kJournalSizeField)) {
    f->setLimitText(3);
    f->setText(host::toUtf16(std::to_string(mb)));
  }
  static_cast<SizePage*>(size_.get())->applyBox();
}

bool DSetupJournalWizard::storeSizeEntry() {
  // Without entries there is nothing to store, and Next must not be held up.
  if (entries_.empty()) return true;
  DcgJournalSizeEntry& e = entries_[static_cast<size_t>(sizeIndex_)];
  if (checked(*size_, kJournalSizeDefault)) {
    e.megabytes = 0;
    return true;
  }
  // A negative result means the text was refused; the entry keeps its former value and the caller
  // learns of it by false.
  const int mb = DcgJournalSettings::sizeFromField(textOf(*size_, kJournalSizeField));
  if (mb < 0) {
    qsMessageBoxMsg(24369, QS_BOX_ERROR, nullptr);
    return false;
  }
  e.megabytes = mb;
  return true;
}

bool DSetupJournalWizard::backOneEntry() {
  if (sizeIndex_ == 0) return false;
  // The result is not looked at: a refused size shows its box, but the step back still happens and
  // the entry stays as it was.
  storeSizeEntry();
  --sizeIndex_;
  showSizeEntry();
  return true;
}

void DSetupJournalWizard::ciOnSetActive(DWizardPage* page) {
  DSetupSchedTaskPage* task = journalTaskPage();
  if (page == task) {
    // Coming back to this page drops the earlier choice until Next sets it anew.
    controller_->task = DCG_TASK_NONE;
    // Choice 0 installs, 1 updates and 2 removes, so an installed service rules out the first, and
    // a missing one the other two.
    if (controller_->anyServiceInstalled()) {
      task->disableChoice(0);
      task->selectChoice(1);
    } else {
      task->disableChoice(1);
      task->disableChoice(2);
      task->selectChoice(0);
    }
  } else if (page == fs_.get()) {
    auto* fs = static_cast<FsPage*>(fs_.get());
    host::ui::ListCtrl* l = fs->list();
    // The page can be activated repeatedly, and the column must be added just once, while the rows
    // are rebuilt each time.
    if (l->columnCount() == 0) l->insertColumn(0, {u"", 400, 0});
    l->deleteAllItems();
    for (const std::u16string& n : offered_)
      if (n.find(u"SYSTEM OBJECT") == std::u16string::npos) l->insertItem(l->itemCount(), n);
    for (std::u16string n : settings_.journaled()) {
      if (!n.empty() && n.back() == u'\\') n.pop_back();
      for (int i = 0; i < l->itemCount(); ++i)
        if (l->itemText(i, 0).find(n) != std::u16string::npos) {
          l->setItemState(i, host::ui::kItemSelected, host::ui::kItemSelected);
          break;
        }
    }
    fs->updateAll();
  } else if (page == dir_.get()) {
    auto* d = static_cast<DirPage*>(dir_.get());
    // A leading backslash marks a network directory; this decides which field receives the stored
    // path and which button is set.
    const bool network = !settings_.journalDir.empty() && settings_.journalDir[0] == u'\\';
    for (int id : {kJournalDirField, kJournalDirField2})
      if (host::ui::Control* c = d->control(id)) c->setLimitText(static_cast<int>(kDirChars));
    if (host::ui::Control* c = d->control(network ? kJournalDirField2 : kJournalDirField))
      c->setText(settings_.journalDir);
    d->choose(network);
  } else if (page == notify_.get()) {
    bool boxes[JNL_BOX_COUNT];
    DcgJournalSettings::boxesOf(settings_.notifyFilter, boxes);
    // The boxes must have consecutive control ids from kJournalNotifyFirst on, in the order of the
    // boxes array.
    for (int i = 0; i < JNL_BOX_COUNT; ++i) check(*notify_, kJournalNotifyFirst + i, boxes[i]);
  } else if (page == size_.get()) {
    showSizeEntry();
  } else {
    DSetupSchedulerWizard::ciOnSetActive(page);
    // This comes after the base has prepared the login page, so its start choice ends up hidden
    // and manual start off.
    if (page == login_page.get()) {
      login_page->setManualStart(false);
      login_page->hideStartChoice();
    }
  }
}

// Returns 1 to move on to the page's nextPageId and 0 to stay. Each branch checks its input before
// changing settings_, so a refused page leaves the earlier values in place.
int DSetupJournalWizard::ciOnWizardNext(DWizardPage* page) {
  DSetupSchedTaskPage* task = journalTaskPage();
  if (page == task) {
    controller_->task = DCG_TASK_NONE;
    const int choice = task->getChoice();
    if (choice == 2) {
      controller_->task = DCG_TASK_REMOVE;
      // A removal needs neither the settings nor an account, so it bypasses reading them.
      task->nextPageId = kCompletePage;
      return 1;
    }
    controller_->task = choice == 0 ? DCG_TASK_INSTALL : DCG_TASK_UPDATE;
    install_ = choice == 0;
    // Set again each time, because an earlier choice of removal may have left the completion page
    // as the target.
    task->nextPageId = kJournalFsPage;
    if (!readSettings()) return 0;
    loadServiceParameters();
    return 1;
  }
  if (page == fs_.get()) {
    auto* fs = static_cast<FsPage*>(fs_.get());
    host::ui::ListCtrl* l = fs->list();
    const bool all = checked(*fs, kJournalFsAll);
    std::vector<std::u16string> names;
    for (int i = 0; i < l->itemCount(); ++i)
      if (all || fs->selected(i)) names.push_back(l->itemText(i, 0));
    if (names.empty()) {
      qsMessageBoxMsg(24453, QS_BOX_ERROR, nullptr);
      return 0;
    }
    settings_.setJournaled(names);
    // The size entries are derived from the file systems just stored, so this must follow
    // setJournaled, and the position restarts at the first entry.
    entries_ = settings_.sizeEntries();
    sizeIndex_ = 0;
    // An update leaves the journal directory and the notification filter as they were read from
    // the file.
    fs_->nextPageId = install_ ? kJournalDirPage : kJournalSizePage;
    return 1;
  }
  if (page == dir_.get()) {
    const bool network = checked(*dir_, kJournalDirNetwork);
    std::u16string d = textOf(*dir_, network ? kJournalDirField2 : kJournalDirField);
    if (d.size() > kDirChars) d.resize(kDirChars);
    if (d.size() > 3 && (d.back() == u'\\' || d.back() == u'/')) d.pop_back();
    // Paths starting with a backslash are taken as entered; others must exist or be created now.
    // Answering no, or a failed creation, keeps the user on the page.
    if (!(d.size() >= 1 && d[0] == u'\\') && !directoryExists(d)) {
      if (!qsMessageBox(formatted(24470, d).c_str(), QS_BOX_YES_NO, nullptr)) return 0;
      if (!makeDirectory(d)) {
        qsMessageBox(formatted(24471, d).c_str(), QS_BOX_ERROR, nullptr);
        return 0;
      }
    }
    settings_.journalDir = d;
    return 1;
  }
  if (page == notify_.get()) {
    bool boxes[JNL_BOX_COUNT];
    // At least one box must be set, or the stored filter stays unchanged and the page remains.
    bool any = false;
    for (int i = 0; i < JNL_BOX_COUNT; ++i) {
      boxes[i] = checked(*notify_, kJournalNotifyFirst + i);
      any = any || boxes[i];
    }
    if (!any) {
      qsMessageBoxMsg(24422, QS_BOX_ERROR, nullptr);
      return 0;
    }
    settings_.notifyFilter = DcgJournalSettings::filterOf(boxes);
    return 1;
  }
  if (page == size_.get()) {
    if (!storeSizeEntry()) return 0;
    settings_.setSizeEntries(entries_);
    // With three file systems, Next returns 0 at index 0 and 1, each time showing the following
    // entry, and 1 at index 2. The entries are handed to settings_ at each step, not just at the
    // last.
    if (sizeIndex_ + 1 < static_cast<int>(entries_.size())) {
      ++sizeIndex_;
      showSizeEntry();
      return 0;  // the same page, the next file system
    }
    return 1;
  }
  return DSetupSchedulerWizard::ciOnWizardNext(page);
}

int DSetupJournalWizard::ciOnWizardFinish() {
  host::ui::Application* a = host::ui::app();
  if (a != nullptr) a->doWaitCursor(1);
  int ok = 0;
  unsigned done = 0;
  if (controller_->task == DCG_TASK_INSTALL || controller_->task == DCG_TASK_UPDATE) {
    const bool install = controller_->task == DCG_TASK_INSTALL;
    // The order matters: the right is granted only once the settings are written, and the service
    // is touched only after both succeeded. If the service step fails, the right is taken back,
    // while the written settings remain.
    if (settings_.write() && grantRight()) {
      ok = install ? controller_->installService(params_) : controller_->updateService(params_);
      if (!ok) revokeRight();
    }
    done = install ? 24460 : 24461;
  } else if (controller_->task == DCG_TASK_REMOVE) {
    ok = controller_->removeService(kJournalServiceName);
    done = 24462;
  }
  // Balances the earlier call, so the wait cursor is released before the message box waits for the
  // user.
  if (a != nullptr) a->doWaitCursor(-1);
  // Success alone is reported here; with no task chosen ok stays 0 and no message appears.
  if (ok) qsMessageBoxMsg(done, QS_BOX_INFO, nullptr);
  return ok;
}

int runJournalWizard(optStruct* options, DcgServiceParameters* params) {
  // Locals are destroyed in reverse order: the wizard goes first, while the controller and
  // parameters it points to still exist, and the password scope ends after it.
  DServiceWizardController controller(DCG_WIZARD_JOURNAL, options);
  controller.setApplication(host::ui::app());
  DcgPasswordScope wipe(params);
  DSetupJournalWizard wizard(&controller, params);
  // Any result other than kWizardFinished is reported to the caller as a cancellation.
  return wizard.runWizard() == kWizardFinished ? 0 : kWizardCancelled;
}

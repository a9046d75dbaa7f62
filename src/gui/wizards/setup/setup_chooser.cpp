/*
 * Runs a one-page wizard whose choice is held in the controls themselves; the two tables below,
 * indexed by the Choice enum, tie a choice to its control and its label. The constructor settles
 * whether the options file exists, setPageTexts and notifyActivated shape the controls from that
 * and from the administrator check, onCommand keeps one choice checked, and nextTarget reads it
 * back and runs the matching wizard. nextTarget answers -1 in every case and ends the chooser
 * itself when the wizard it ran returned 0.
 */
#include "gui/wizards/setup/setup_chooser.h"

#include <cstdlib>

#include "fileio/ops/fio_ops.h"
#include "gui/wizards/setup/lvsa_wizard.h"
#include "gui/wizards/setup/opt_wizard.h"
#include "gui/wizards/setup/journal_wizard.h"
#include "gui/wizards/setup/sched_wizard.h"
#include "gui/wizards/setup/web_wizard.h"
#include "gui/wizards/setup/setup_resource_ids.h"
#include "host/ui/application.h"
#include "options/opt_struct.h"
#include "platform/client_dirs.h"
#include "platform/os_util.h"

using namespace setupres;

namespace {

constexpr int kMsgTitle = 5172;
constexpr int kMsgHeading = 24117;
// selected() casts an index of this table to Choice and nextTarget indexes it with a Choice, so
// the order must stay that of the enum. kChoiceTexts runs parallel: index 1, the web client, takes
// text 24120.
constexpr int kChoiceIds[6] = {kIntroOptionsFile, kIntroWebClient, kIntroScheduler,
                               kIntroJournal, kIntroSnapImage, kIntroSnapOfs};
constexpr int kChoiceTexts[6] = {24119, 24120, 24121, 24443, 24495, 24492};
// The chooser's own help topic.
constexpr uint32_t kHelpTopic = 47010;

}  // namespace

DSetupIntroPage::DSetupIntroPage(DWizard* wizard, optStruct* options)
    : DWizardPage(kIntroPage), options_(options), params_(std::make_unique<DcgServiceParameters>()) {
  uint32_t err = 0;
  exists_ = options_ != nullptr && options_->optionsFilePath[0] != 0 &&
            fioFileExists(options_->optionsFilePath, &err);
  // With an options file the page starts without a Next button, because notifyActivated leaves
  // nothing checked. Without one the options-file choice is checked beforehand, so Next can be
  // there from the start.
  initPageData(kIntroPage, kMsgHeading, wizard, -1, exists_ ? 0u : uint32_t{host::ui::kWizNext}, 0);
  if (options_ != nullptr) {
    qsChar clientDir[OPT_PATH_CHARS] = {};
    if (std::getenv("QEL_DIR") != nullptr && psGetClientDir(clientDir, OPT_PATH_CHARS) == 0)
      params_->set(DCG_SLOT_CLIENT_DIRECTORY, clientDir);
    if (std::getenv("QEL_CONFIG") != nullptr)
      params_->set(DCG_SLOT_OPTIONS_FILE, options_->optionsFilePath);
  }
}

DSetupIntroPage::~DSetupIntroPage() = default;

void DSetupIntroPage::setPageTexts() {
  DWizardPage::setPageTexts();
  if (host::ui::Window* t = item(kIntroText1)) t->setText(dwizMessageText(24116));
  if (host::ui::Window* t = item(kIntroText2)) t->setText(dwizMessageText(24118));
  const bool admin = psIsAdminGroupMember() != 0;
  for (int i = 0; i < 6; ++i) {
    host::ui::Window* c = item(kChoiceIds[i]);
    if (c == nullptr) continue;
    c->setText(dwizMessageText(kChoiceTexts[i]));
    // The options-file choice stays enabled for a user who is no administrator; the others are
    // disabled but keep their texts.
    if (i != kOptionsFile && !admin) c->enable(false);
  }
}

// The first display; the wizard is not told.
void DSetupIntroPage::notifyActivated() {
  host::ui::Control* optionsFile = control(kIntroOptionsFile);
  if (optionsFile != nullptr) optionsFile->setCheck(exists_ ? 0 : 1);
  if (!exists_) {
    if (host::ui::Window* t = item(kIntroText1)) t->show(host::ui::kSwHide);
    for (int id : kChoiceIds)
      if (host::ui::Window* c = item(id)) c->show(host::ui::kSwHide);
  }
  for (int i = 1; i < 6; ++i)
    if (host::ui::Control* c = control(kChoiceIds[i])) c->setCheck(0);
}

DSetupIntroPage::Choice DSetupIntroPage::selected() const {
  for (int i = 0; i < 6; ++i) {
    const host::ui::Control* c = control(kChoiceIds[i]);
    if (c != nullptr && c->check() == 1) return static_cast<Choice>(i);
  }
  return kNone;
}

void DSetupIntroPage::updateChoiceButtons() {
  if (wizard != nullptr) wizard->setWizardButtons(selected() != kNone ? uint32_t{host::ui::kWizNext} : 0u);
}

bool DSetupIntroPage::onCommand(int id, int code) {
  for (int i = 0; i < 6; ++i) {
    if (id != kChoiceIds[i]) continue;
    // Each click rewrites all six checks, so selected() finds the one just clicked whatever was
    // checked before.
    for (int j = 0; j < 6; ++j)
      if (host::ui::Control* c = control(kChoiceIds[j])) c->setCheck(j == i ? 1 : 0);
    updateChoiceButtons();
    return true;
  }
  return DWizardPage::onCommand(id, code);
}

int DSetupIntroPage::nextTarget() {
  const Choice choice = selected();
  int rc = -1;
  switch (choice) {
    case kOptionsFile: rc = runOptWizard(0, options_); break;
    case kWebClient: rc = runWebWizard(options_, params_.get()); break;
    case kScheduler: rc = runSchedulerWizard(options_, params_.get()); break;
    case kJournal: rc = runJournalWizard(options_, params_.get()); break;
    case kSnapImage: rc = runLvsaWizard(0, options_, 1); break;
    case kSnapOfs: rc = runLvsaWizard(0, options_, 0); break;
    case kNone: return -1;
  }
  if (rc != 0) return -1;
  if (host::ui::Control* c = control(kChoiceIds[choice])) c->setCheck(0);
  // Only the wizards that were handed params_ need its marks cleared. A cancelled one has returned
  // above, so its entries remain for another try.
  if (choice == kWebClient || choice == kScheduler || choice == kJournal) params_->clearSet();
  if (wizard != nullptr) wizard->endWizard(kWizardFinished);
  return -1;
}

void DSetupIntroPage::showPageHelp() {
  if (host::ui::Application* a = host::ui::app()) a->winHelp(kHelpTopic, host::ui::kHelpContext);
}

int runSetupWizardChooser(optStruct* options, void*, void*) {
  DWizard wizard;
  wizard.setTitleMessage(kMsgTitle);
  wizard.setBitmaps(0, 0);
  DSetupIntroPage page(&wizard, options);
  wizard.addPage(&page);
  return wizard.runWizard();
}

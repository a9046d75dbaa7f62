/*
 * Builds the web-client wizard by adding pages to the scheduler wizard and relinking them through
 * nextPageId. ciOnSetActive fills a page from the shared parameter slots, ciOnWizardNext stores
 * the user's entries back in them and picks the next page, and ciOnWizardFinish hands the slots to
 * the controller for the task chosen on the first page. Pages not handled here fall through to the
 * scheduler wizard's own methods. The right links depend on the task and on whether the acceptor
 * is already installed, so they are set again while the user moves on.
 */
#include "gui/wizards/setup/web_wizard.h"

#include "common/nls/msg_box.h"
#include "gui/wizards/service/service_controller.h"
#include "gui/wizards/setup/complete_page.h"
#include "gui/wizards/setup/opt_wizard.h"
#include "gui/wizards/setup/setup_resource_ids.h"
#include "host/ui/application.h"
#include "host/utf.h"

using namespace setupres;

namespace {

constexpr uint32_t kBackNext = host::ui::kWizBack | host::ui::kWizNext;

// A control the template lacks is skipped, so the rest of the page still gets its texts.
void put(host::ui::Window& page, int id, int message) {
  if (host::ui::Window* w = page.item(id)) w->setText(dwizMessageText(message));
}

class WebTaskPage : public DSetupSchedTaskPage {
 public:
  // kCadNamePage is only the starting link, the one for an install; ciOnWizardNext replaces it
  // once the choice is known.
  explicit WebTaskPage(DWizard* w) : DSetupSchedTaskPage(w, kWebTaskPage, 24201, kCadNamePage) {
    activateOnce = 0;
  }
  void setPageTexts() override {
    DWizardPage::setPageTexts();
    put(*this, 1002, 24202);
    put(*this, 1003, 24203);
    put(*this, 1004, 24204);
    put(*this, 1005, 24205);
  }
};

class AgentNamePage : public DWizardPage {
 public:
  explicit AgentNamePage(DWizard* w) : DWizardPage(kAgentNamePage) {
    initPageData(kAgentNamePage, 24381, w, kAgentParamsPage, kBackNext, 1);
    activateOnce = 0;
  }
  void setPageTexts() override {
    DWizardPage::setPageTexts();
    put(*this, 1002, 24383);
  }
  int validatePage() override {
    // An absent field is refused like an empty one, with the same message.
    const host::ui::Window* f = item(kAgentName);
    if (f != nullptr && !f->text().empty()) return 1;
    qsMessageBoxMsg(24370, QS_BOX_ERROR, nullptr);
    return 0;
  }
};

class AgentParamsPage : public DWizardPage {
 public:
  AgentParamsPage(DWizard* w, int next) : DWizardPage(kAgentParamsPage) {
    initPageData(kAgentParamsPage, 24206, w, next, kBackNext, 1);
    activateOnce = 0;
  }
  void setPageTexts() override {
    DWizardPage::setPageTexts();
    put(*this, 1002, 24208);
    put(*this, kAgentRevoke, 24328);
    put(*this, kAgentAllow, 24329);
  }
  // Checks one control and clears the other in the same call, which is why isRevoke needs to look
  // at only one of them.
  void setRevoke(bool on) {
    if (host::ui::Control* c = control(kAgentRevoke)) c->setCheck(on ? 1 : 0);
    if (host::ui::Control* c = control(kAgentAllow)) c->setCheck(on ? 0 : 1);
  }
  bool isRevoke() const {
    const host::ui::Control* c = control(kAgentRevoke);
    return c != nullptr && c->check() == 1;
  }

 protected:
  bool onCommand(int id, int code) override {
    if (id == kAgentRevoke || id == kAgentAllow) {
      setRevoke(id == kAgentRevoke);
      return true;
    }
    return DWizardPage::onCommand(id, code);
  }
};

// Reads the leading digits and stops at the first other character: "1581" gives 1581, "15x" gives
// 15 and an empty text 0.
long decimal(const std::u16string& s) {
  long n = 0;
  // The test on n keeps the result at nine digits or fewer: 99999999 may still grow to 999999999,
  // after which further digits are passed over, so n fits a 32-bit long.
  for (size_t i = 0; i < s.size() && i < 80 && s[i] >= u'0' && s[i] <= u'9'; ++i)
    if (n < 100000000) n = n * 10 + (s[i] - u'0');
  return n;
}

}  // namespace

DSetupWebWizard::DSetupWebWizard(DServiceWizardController* controller, DcgServiceParameters* params)
    : DSetupSchedulerWizard(controller, params, 9, std::make_unique<WebTaskPage>(this)) {
  setTitleMessage(5171);
  agent_name_ = std::make_unique<AgentNamePage>(this);
  addPage(agent_name_.get());
  agent_params_ = std::make_unique<AgentParamsPage>(this, (pageSet_ & 8) ? kStartNowPage : kCompletePage);
  addPage(agent_params_.get());
  // The login link starts as the one for an update, past the agent-name page. The acceptor-name
  // step points it at kAgentNamePage for a new acceptor.
  optfile_page->nextPageId = kCadParamsPage;
  if (login_page != nullptr) login_page->nextPageId = kAgentParamsPage;
  else auth_page->nextPageId = kAgentParamsPage;
}

DSetupWebWizard::~DSetupWebWizard() = default;

DSetupSchedTaskPage* DSetupWebWizard::webTaskPage() const {
  return static_cast<DSetupSchedTaskPage*>(first_page.get());
}

void DSetupWebWizard::fillAgentAcceptorList(DSetupListPage* page) {
  page->clearNames();
  std::vector<DString> names;
  int count = 0;
  controller_->listWizardServices(&names, &count);
  // The walk runs backwards: installed services a, b, c are offered as c, b, a.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    DString agent;
    controller_->readServiceOption(it->wideStr(), DCG_SLOT_AGENT_SERVICE_NAME, &agent);
    // A service without a stored agent name has no agent to act on and is left out of the list.
    if (!agent.isEmpty()) page->addName(it->wideStr());
  }
}

void DSetupWebWizard::ciOnSetActive(DWizardPage* page) {
  DcgServiceParameters& p = *params_;
  DSetupSchedTaskPage* task = webTaskPage();
  if (page == task) {
    // With something installed, update is preselected and the names start empty. With nothing
    // installed, update and remove have no object, so only install stays open and the default
    // names are offered.
    if (controller_->anyServiceInstalled()) {
      task->selectChoice(1);
      p.set(DCG_SLOT_ACCEPTOR_SERVICE_NAME, u"");
      p.set(DCG_SLOT_AGENT_SERVICE_NAME, u"");
    } else {
      task->disableChoice(1);
      task->disableChoice(2);
      task->selectChoice(0);
      p.set(DCG_SLOT_ACCEPTOR_SERVICE_NAME, kDefaultAcceptorName);
      p.set(DCG_SLOT_AGENT_SERVICE_NAME, kDefaultAgentName);
    }
  } else if (page == remove_page.get() || page == update_page.get()) {
    auto* list = static_cast<DSetupListPage*>(page);
    fillAgentAcceptorList(list);
    // Coming back to the update list finds the service chosen before selected again.
    if (page == update_page.get() && p.isSet(DCG_SLOT_SERVICE_NAME))
      list->selectName(p.get(DCG_SLOT_SERVICE_NAME).wideStr());
  } else if (page == cad_params_page.get()) {
    // The default goes in first, so the field holds a port even when the slot was not set.
    cad_params_page->setPort(kDefaultAcceptorPort);
    if (p.isSet(DCG_SLOT_HTTP_PORT)) cad_params_page->setPort(decimal(p.get(DCG_SLOT_HTTP_PORT).wideStr()));
  } else if (page == agent_name_.get()) {
    if (p.isSet(DCG_SLOT_AGENT_SERVICE_NAME))
      if (host::ui::Control* c = page->control(kAgentName)) {
        c->setLimitText(40);
        c->setText(p.get(DCG_SLOT_AGENT_SERVICE_NAME).wideStr());
      }
  } else if (page == agent_params_.get()) {
    auto* a = static_cast<AgentParamsPage*>(page);
    a->setRevoke(false);
    if (p.isSet(DCG_SLOT_REVOKE_REMOTE_ACCESS)) a->setRevoke(p.isYes(DCG_SLOT_REVOKE_REMOTE_ACCESS));
  } else {
    DSetupSchedulerWizard::ciOnSetActive(page);
  }
}

int DSetupWebWizard::ciOnWizardNext(DWizardPage* page) {
  DcgServiceParameters& p = *params_;
  DSetupSchedTaskPage* task = webTaskPage();
  if (page == task) {
    const int choice = task->getChoice();
    controller_->task = choice == 0 ? DCG_TASK_INSTALL : choice == 1 ? DCG_TASK_UPDATE : DCG_TASK_REMOVE;
    task->nextPageId = choice == 0 ? kCadNamePage : choice == 1 ? kUpdateListPage : kRemoveListPage;
    // A removal works from the service name alone, so the parameters are loaded only for install
    // and update.
    if (choice != 2) loadServiceParameters();
    return 1;
  }
  if (page == cad_name_page.get()) {
    const std::u16string name = cad_name_page->getName();
    p.set(DCG_SLOT_ACCEPTOR_SERVICE_NAME, name.c_str());
    p.set(DCG_SLOT_SERVICE_NAME, name.c_str());
    // When the acceptor exists, only its agent is left to describe, so the options-file, port and
    // login pages are skipped. Otherwise the full chain is linked, ending at the agent's name.
    if (controller_->isAcceptorInstalled(name.c_str())) {
      cad_name_page->nextPageId = kAgentNamePage;
    } else {
      cad_name_page->nextPageId = kOptfilePage;
      optfile_page->nextPageId = kCadParamsPage;
      if (login_page != nullptr) login_page->nextPageId = kAgentNamePage;
      else auth_page->nextPageId = kAgentNamePage;
    }
    return 1;
  }
  if (page == cad_params_page.get()) {
    cad_params_page->nextPageId = kAuthPage;
    p.set(DCG_SLOT_HTTP_PORT, host::toUtf16(std::to_string(cad_params_page->getPort())).c_str());
    return 1;
  }
  if (page == agent_name_.get()) {
    p.set(DCG_SLOT_AGENT_SERVICE_NAME, page->item(kAgentName)->text().c_str());
    p.markSet(DCG_SLOT_AGENT_SERVICE_NAME);
    return 1;
  }
  if (page == agent_params_.get()) {
    p.setFlag(DCG_SLOT_REVOKE_REMOTE_ACCESS, static_cast<AgentParamsPage*>(page)->isRevoke());
    agent_params_->nextPageId = controller_->isAcceptorInstalled(p.get(DCG_SLOT_ACCEPTOR_SERVICE_NAME).wideStr())
                                    ? kCompletePage
                                    : ((pageSet_ & 8) ? kStartNowPage : kCompletePage);
    return 1;
  }
  const int rc = DSetupSchedulerWizard::ciOnWizardNext(page);
  // Done after the base call, so this link replaces the one the scheduler wizard may have set.
  if (rc && page == login_page.get())
    login_page->nextPageId = controller_->task == DCG_TASK_INSTALL ? kAgentNamePage : kAgentParamsPage;
  return rc;
}

int DSetupWebWizard::ciOnWizardFinish() {
  host::ui::Application* a = host::ui::app();
  if (a != nullptr) a->doWaitCursor(1);
  int ok = 0;
  unsigned done = 0;
  DcgServiceParameters& p = *params_;
  if (controller_->task == DCG_TASK_INSTALL) {
    // The right is granted first and taken back when the installation fails. If granting fails,
    // nothing is installed and ok stays 0.
    if (grantRight()) {
      ok = controller_->installService(params_);
      if (!ok) revokeRight();
    }
    done = 24376;
  } else if (controller_->task == DCG_TASK_REMOVE) {
    ok = controller_->removeService(p.get(DCG_SLOT_SERVICE_NAME).wideStr());
    done = 24372;
  } else if (controller_->task == DCG_TASK_UPDATE) {
    if (grantRight()) {
      p.markSet(DCG_SLOT_AGENT_SERVICE_NAME);
      // The first pass goes to the acceptor; only when it succeeds are the names exchanged for the
      // agent's pass. With service A and agent B, the second call sees B as the service name and A
      // as the agent name.
      p.webTarget = 0;
      ok = controller_->updateService(params_);
      if (ok) {
        p.swap(DCG_SLOT_SERVICE_NAME, DCG_SLOT_AGENT_SERVICE_NAME);
        p.webTarget = 1;
        ok = controller_->updateService(params_);
      }
      if (!ok) revokeRight();
    }
    done = 24377;
  }
  // Balances the call with 1 above; no branch returns early, so the wait cursor is released on
  // failure too.
  if (a != nullptr) a->doWaitCursor(-1);
  if (ok) qsMessageBoxMsg(done, QS_BOX_INFO, nullptr);
  return ok;
}

int runWebWizard(optStruct* options, DcgServiceParameters* params) {
  DServiceWizardController controller(DCG_WIZARD_WEB_CLIENT, options);
  controller.setApplication(host::ui::app());
  // Declared before the wizard and so destroyed after it, when no page uses the parameters any
  // longer.
  DcgPasswordScope wipe(params);
  DSetupWebWizard wizard(&controller, params);
  return wizard.runWizard() == kWizardFinished ? 0 : kWizardCancelled;
}

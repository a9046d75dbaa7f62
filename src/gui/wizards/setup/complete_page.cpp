/*
 * Puts the texts on a setup wizard's last page and controls its one check box. The heading is
 * built from the wizard's own title message, so different wizards can share the page. The box is
 * hidden at each activation, and the accessors tolerate a template without it.
 */
#include "gui/wizards/setup/complete_page.h"

#include "common/nls/nl_message.h"
#include "gui/wizards/setup/setup_resource_ids.h"
#include "host/ui/window.h"

using namespace setupres;

namespace {
constexpr int kMsgHeading = 24138;
constexpr int kMsgText = 24139;
constexpr int kMsgCheck = 24140;
}  // namespace

DSetupCompletePage::DSetupCompletePage(DWizard* wizard) : DWizardPage(kCompletePage) {
  initPageData(kCompletePage, 0, wizard, -1, host::ui::kWizBack | host::ui::kWizFinish, 1);
}

void DSetupCompletePage::setPageTexts() {
  DWizardPage::setPageTexts();
  // The heading names the wizard: message 24138 with its title inserted.
  const std::u16string title = dwizMessageText(wizard->getTitleMessage());
  qsChar* text = nullptr;
  nlMessageW(&text, kMsgHeading, title.c_str());
  // The text is copied before nlFreeW releases the buffer; without a message the bare title serves
  // as heading.
  std::u16string heading = text != nullptr ? text : title;
  nlFreeW(text);
  while (!heading.empty() && heading.back() == u'\n') heading.pop_back();
  if (host::ui::Window* h = headingControl()) h->setText(heading);
  if (host::ui::Window* t = item(kCompleteText)) t->setText(dwizMessageText(kMsgText));
  if (host::ui::Window* c = item(kCompleteCheck)) c->setText(dwizMessageText(kMsgCheck));
}

void DSetupCompletePage::notifyActivated() {
  // Hiding comes before the base call, so a wizard that shows the box while handling the
  // activation is not overruled.
  showCheckBox(false);
  DWizardPage::notifyActivated();
}

void DSetupCompletePage::showCheckBox(bool on) {
  if (host::ui::Window* c = item(kCompleteCheck)) c->show(on ? host::ui::kSwShow : host::ui::kSwHide);
}

void DSetupCompletePage::setCheckBox(bool on) {
  if (host::ui::Control* c = control(kCompleteCheck)) c->setCheck(on ? 1 : 0);
}

bool DSetupCompletePage::isCheckBoxChecked() const {
  const host::ui::Control* c = control(kCompleteCheck);
  // A missing control counts as not checked.
  return c != nullptr && c->check() == 1;
}

// The setup wizards' completion page (DSetupCompletePage): a text, a check
// box and the heading "Completing the <wizard's title>"; Back and Finish.
// Activation hides the check box before it tells the wizard.
#pragma once

#include "gui/wizards/frame/wizard.h"

class DSetupCompletePage : public DWizardPage {
 public:
  explicit DSetupCompletePage(DWizard* wizard);

  void setPageTexts() override;
  void notifyActivated() override;

  void showCheckBox(bool on);
  void setCheckBox(bool on);
  bool isCheckBoxChecked() const;
};

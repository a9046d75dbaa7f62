// The setup wizard chooser: a one-page wizard whose page (DSetupIntroPage)
// offers the options-file, web-client, scheduler, journal and the two
// snapshot-driver wizards and runs the chosen one on Next. It closes with
// 0 once a chosen wizard finished and stays (the choice kept) while they
// are cancelled. Without an options file only the options-file wizard can
// be chosen, and so it is for a user who is no administrator
// (psIsAdminGroupMember). The page owns the service parameters the
// service wizards share. GUI thread only.
#pragma once

#include <memory>

#include "gui/wizards/frame/service_parameters.h"
#include "gui/wizards/frame/wizard.h"

struct optStruct;

// The chosen wizards' runners (0 when the wizard finished): runOptWizard
// (opt_wizard.h), runWebWizard (web_wizard.h), runSchedulerWizard
// (sched_wizard.h), runJournalWizard (journal_wizard.h), runLvsaWizard
// (lvsa_wizard.h).

class DSetupIntroPage : public DWizardPage {
 public:
  enum Choice { kOptionsFile, kWebClient, kScheduler, kJournal, kSnapImage, kSnapOfs, kNone };

  DSetupIntroPage(DWizard* wizard, optStruct* options);
  ~DSetupIntroPage() override;

  void setPageTexts() override;
  void notifyActivated() override;
  int nextTarget() override;
  void showPageHelp() override;
  // Next when a choice is selected, no button otherwise.
  virtual void updateChoiceButtons();

  Choice selected() const;
  bool optionsFileExists() const { return exists_; }
  DcgServiceParameters& parameters() { return *params_; }

 protected:
  bool onCommand(int id, int code) override;

 private:
  optStruct* options_;
  std::unique_ptr<DcgServiceParameters> params_;
  bool exists_ = false;
};

// Runs the chooser on the client's option block (the other arguments are
// not used): 0 after a chosen wizard finished, 101 when the user cancelled.
int runSetupWizardChooser(optStruct* options, void* unused1, void* unused2);

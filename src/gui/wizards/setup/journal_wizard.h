// The journal service wizard (DSetupJournalWizard): installs, updates or
// removes the journal service ("QLN Journal Service") and writes its
// settings file (qlnjbbd.ini, DcgJournalSettings): the journaled file
// systems, the journal directory, the change filter and each file system's
// database size. Built on the scheduler wizard's service-login, start-now
// and completion pages (page set 8); the service always starts with the
// machine. GUI thread only.
//
// Routes: install: task, file systems, directory, changes, sizes (one pass
// per file system), service login, start now, completion; update: task,
// file systems, sizes, service login, start now, completion; remove: task,
// completion. Finish writes the settings (install, update) before the
// service call; remove writes nothing.
#pragma once

#include <string>
#include <vector>

#include "gui/wizards/journal/journal_settings.h"
#include "gui/wizards/setup/sched_wizard.h"

namespace host::ui {
class ListCtrl;
}

class DSetupJournalWizard : public DSetupSchedulerWizard {
 public:
  DSetupJournalWizard(DServiceWizardController* controller, DcgServiceParameters* params,
                      const std::string& settingsPath = "");
  ~DSetupJournalWizard() override;

  int ciGetWizardType() override { return 4; }
  void ciOnSetActive(DWizardPage* page) override;
  int ciOnWizardNext(DWizardPage* page) override;
  int ciOnWizardFinish() override;

  DSetupSchedTaskPage* journalTaskPage() const;
  DWizardPage* fsPage() const { return fs_.get(); }
  DWizardPage* dirPage() const { return dir_.get(); }
  DWizardPage* notifyPage() const { return notify_.get(); }
  DWizardPage* sizePage() const { return size_.get(); }
  DcgJournalSettings& settings() { return settings_; }
  // The size page's pass: the entry shown.
  int sizeIndex() const { return sizeIndex_; }
  std::vector<DcgJournalSizeEntry>& sizeEntries() { return entries_; }

  // The size page's Back on an entry after the first: the previous one.
  bool backOneEntry();

 private:
  void showSizeEntry();
  // Stores the shown entry: false when its size is refused.
  bool storeSizeEntry();
  bool readSettings();

  std::unique_ptr<DWizardPage> fs_, dir_, notify_, size_;
  DcgJournalSettings settings_;
  std::string settingsPath_;
  std::vector<std::u16string> offered_;
  std::vector<DcgJournalSizeEntry> entries_;
  int sizeIndex_ = 0;
  bool install_ = true;
};

// Runs the journal wizard: 0 when it finished, 101 otherwise.
int runJournalWizard(optStruct* options, DcgServiceParameters* params);

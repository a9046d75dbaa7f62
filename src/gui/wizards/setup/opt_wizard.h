// The options-file wizard (DSetupOptWizard): creates, updates or imports the
// client's user options file: the node name, the communication method and
// its parameters, the recommended include-exclude statements, common file
// types to exclude and the backup domain, on a copy of the option model,
// written through the option data writer only by Finish, which then opens a
// session on the new options. Cancel, and the task page shown again, undo
// what the wizard did to the file before Finish (DSetupOptBackup).
//
// Pages and their templates (setup_resource_ids.h): task, options file to
// import, authorisation, communication, TCP/IP, TCP/IP version 6, named
// pipes, shared memory, recommended statements, common file types, domain,
// completion. No directory of servers is reachable here, so the directory
// choice and the look-up buttons are disabled. GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gui/prefs/data/gui_data.h"
#include "gui/wizards/frame/wizard.h"
#include "gui/wizards/setup/opt_backup.h"

class DGuiDataWriter;
class DPrefsAppState;
class DSetupCompletePage;
struct optStruct;
namespace host::ui {
class ListCtrl;
}

// The application state whose session Finish replaces by one on the new
// options (set by the GUI; null: Finish cannot sign on and fails).
void setupSetAppState(DPrefsAppState* state);
DPrefsAppState* setupAppState();

// A page with three exclusive choices (the task pages of the wizards).
class DSetupOptTaskPage : public DWizardPage {
 public:
  explicit DSetupOptTaskPage(DWizard* wizard);
  void setPageTexts() override;
  void enableChoice(int n);
  void disableChoice(int n);
  void selectChoice(int n);
  // 0 when the first button is checked, else 1 when the second is, else 2.
  int getChoice() const;

 protected:
  bool onCommand(int id, int code) override;
};

class DSetupOptfilePage : public DWizardPage {
 public:
  explicit DSetupOptfilePage(DWizard* wizard);
  void setPageTexts() override;
  void setPath(const std::u16string& text, int limit);
  std::u16string getPath() const;

 protected:
  bool onCommand(int id, int code) override;
};

class DSetupAuthPage : public DWizardPage {
 public:
  explicit DSetupAuthPage(DWizard* wizard);
  void setPageTexts() override;
  void notifyActivated() override;
  // 1..64 characters, printable, no white space; else 24359.
  int validatePage() override;
  void setNodeText(const std::u16string& text, int limit);
  std::u16string getNodeText() const;
  void showPasswordControls(bool on);
  void hideClusterBox();
};

class DSetupCommPage : public DWizardPage {
 public:
  explicit DSetupCommPage(DWizard* wizard);
  void setPageTexts() override;
  // Exactly one of the five buttons; else 24360.
  int validatePage() override;
  void selectMethod(int n);
  int getMethod() const;
  bool directoryChosen() const;
  void chooseDirectory(bool on);

 protected:
  bool onCommand(int id, int code) override;
};

// The TCP/IP page and, on its own template, the version 6 page.
class DSetupTcpPage : public DWizardPage {
 public:
  DSetupTcpPage(DWizard* wizard, bool v6);
  void setPageTexts() override;
  // The port 1..32767 (24369), the address 1..64 characters without white
  // space (24364).
  int validatePage() override;
  void setAddress(const std::u16string& text, int limit);
  std::u16string getAddress() const;
  void setPort(long n);
  long getPort() const;

 private:
  bool v6_;
};

class DSetupNamedPipesPage : public DWizardPage {
 public:
  explicit DSetupNamedPipesPage(DWizard* wizard);
  void setPageTexts() override;
  int validatePage() override;  // 1..256 characters, not only blanks (24363)
  void setPipeName(const std::u16string& text, int limit);
  std::u16string getPipeName() const;
};

class DSetupShmPage : public DWizardPage {
 public:
  explicit DSetupShmPage(DWizard* wizard);
  void setPageTexts() override;
  int validatePage() override;  // 1..32767 (24369)
  void setPort(long n);
  long getPort() const;
};

// The recommended statements page and the common file types page: a list
// of candidates, select-all and clear-all.
class DSetupIeListPage : public DWizardPage {
 public:
  DSetupIeListPage(DWizard* wizard, bool common);
  void setPageTexts() override;
  void notifyActivated() override;
  // The update flag: select what the model holds (else, on the recommended
  // page, every line).
  bool update = false;
  void selectFromModel(const DGuiData& model);
  void mergeIntoModel(DGuiData* model);
  const std::vector<std::u16string>& candidates() const { return candidates_; }
  std::vector<bool> selection();
  host::ui::ListCtrl* list() const;

 protected:
  bool onCommand(int id, int code) override;

 private:
  bool common_;
  bool filled_ = false;
  std::vector<std::u16string> candidates_;
  std::vector<bool> selectable_;
};

class DSetupDomainPage : public DWizardPage {
 public:
  explicit DSetupDomainPage(DWizard* wizard);
  void setPageTexts() override;
  void initFromModel(const DGuiData& model);
  // The page's Next: the selection into the model's DOMAIN (and its
  // all-local flag) or DOMAIN.IMAGE.
  void storeSelection(bool toImage, DGuiData* model);
  host::ui::ListCtrl* list() const;
  bool allLocal() const;
  void setAllLocal(bool on);

 protected:
  bool onCommand(int id, int code) override;

 private:
  void fillFileSpaceList();
  void selectFromModel();
  void updateAllLocalBox();
  void selectLocal(bool on);
  bool imageView() const;
  std::vector<std::u16string> lines() const;

  DGuiData working_;
};

class DSetupOptWizard : public DWizard {
 public:
  explicit DSetupOptWizard(DGuiDataWriter* writer);
  ~DSetupOptWizard() override;

  int ciGetWizardType() override { return 1; }
  void ciOnSetActive(DWizardPage* page) override;
  int ciOnWizardNext(DWizardPage* page) override;
  void ciOnHelp(DWizardPage* page) override;
  void ciOnCancel() override;
  int ciOnWizardFinish() override;

  int task() const { return task_; }
  DGuiData& model() { return model_; }
  DSetupOptBackup& backup() { return backup_; }

  DSetupOptTaskPage task_page;
  DSetupOptfilePage optfile_page;
  DSetupCommPage comm_page;
  DSetupTcpPage tcp_page;
  DSetupTcpPage v6tcp_page;
  DSetupShmPage shm_page;
  DSetupNamedPipesPage pipes_page;
  DSetupAuthPage auth_page;
  DSetupIeListPage ie_rcmd_page;
  DSetupIeListPage ie_common_page;
  DSetupDomainPage domain_page;
  std::unique_ptr<DSetupCompletePage> complete_page;

 private:
  // Reads the options files into the model: 1, or 0 after the messages.
  int readOptions();
  // The file made empty and read anew (the create task): 1 or 0.
  int startNewFile();
  std::u16string optionsPath() const;

  DGuiDataWriter* writer_;
  DGuiData model_;
  DSetupOptBackup backup_;
  int task_ = 1;
};

// Runs the wizard on the client's options (systemFile 1: the system
// options file too): 0 after Finish, 101 otherwise (also when the files
// cannot be opened or written; nothing is shown then).
int runOptWizard(int systemFile, optStruct* options);

// The scheduler wizard (DSetupSchedulerWizard): installs, updates or
// removes the client's scheduler service, optionally managed by a client
// acceptor, through the service wizard controller; the base of the
// web-client and journal wizards (page sets). Its pages: task, service
// name, client acceptor name and port, options file, log files,
// authorisation, service login, start now, remove and update lists,
// completion.
//
// Only this machine's services can be set up here, so the remote page is
// never offered (page-set bit 2 is ignored and the service-name page shows
// no machine choice).
//
// The service account's right to log on as a service is checked when the
// service-login page is left and granted only when Finish installs or
// updates (a grant that fails, 1277, stops Finish); it is taken back when
// the install or update then fails, and Cancel leaves the rights as they
// were. No field shows a stored password: the node password field stays
// empty while slot 5 holds the stored one's mark, and an empty field
// keeps it. GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "gui/wizards/frame/service_parameters.h"
#include "gui/wizards/frame/wizard.h"

class DServiceWizardController;
class DSetupAuthPage;
class DSetupCompletePage;
class DSetupOptfilePage;
struct optStruct;

// A page of three exclusive choices (the service wizards' task pages).
class DSetupSchedTaskPage : public DWizardPage {
 public:
  explicit DSetupSchedTaskPage(DWizard* wizard);
  // The task page of another wizard, on its own template.
  DSetupSchedTaskPage(DWizard* wizard, int templateId, int heading, int next);
  void setPageTexts() override;
  void enableChoice(int n);
  void disableChoice(int n);
  void selectChoice(int n);
  int getChoice() const;

 protected:
  bool onCommand(int id, int code) override;
};

class DSetupServiceNamePage : public DWizardPage {
 public:
  explicit DSetupServiceNamePage(DWizard* wizard);
  void setPageTexts() override;
  int validatePage() override;  // a name (24370)
  void setServiceName(const std::u16string& text, int limit);
  std::u16string getServiceName() const;
  void setManagedByAcceptor(bool on);
  bool isManagedByAcceptor() const;
};

class DSetupLogFilesPage : public DWizardPage {
 public:
  explicit DSetupLogFilesPage(DWizard* wizard);
  void setPageTexts() override;
  void setErrorLog(const std::u16string& text, int limit);
  std::u16string getErrorLog() const;
  void setScheduleLog(const std::u16string& text, int limit);
  std::u16string getScheduleLog() const;
  void setLogBox(bool on);
  bool getLogBox() const;

 protected:
  bool onCommand(int id, int code) override;
};

class DSetupServiceLoginPage : public DWizardPage {
 public:
  explicit DSetupServiceLoginPage(DWizard* wizard);
  void setPageTexts() override;
  // The system account passes; this account needs a name (24344), a right
  // to log on as a service that can be had (checked here, 1277 when it
  // cannot be), and the same password twice (24368).
  int validatePage() override;
  void setAccount(const std::u16string& text, int limit);
  std::u16string getAccountUser() const;
  std::u16string getAccountDomain() const;
  std::u16string getAccountPassword() const;
  void setManualStart(bool on);
  bool isManualStart() const;
  void hideStartChoice();
  // After validation: the account as typed, and whether it lacks the right.
  const std::u16string& checkedAccount() const { return checkedAccount_; }
  bool needsRight() const { return needsRight_; }

 protected:
  bool onCommand(int id, int code) override;

 private:
  bool systemAccount() const;
  void enableAccountFields(bool on);
  std::u16string checkedAccount_;
  bool needsRight_ = false;
};

class DSetupSchedStartNowPage : public DWizardPage {
 public:
  explicit DSetupSchedStartNowPage(DWizard* wizard);
  void setPageTexts() override;
  void setStartNow(bool on);
  bool isStartNow() const;
};

// The remove and update lists.
class DSetupListPage : public DWizardPage {
 public:
  DSetupListPage(DWizard* wizard, bool update);
  void setPageTexts() override;
  int validatePage() override;  // an entry selected (24358)
  void addName(const std::u16string& text);
  void selectName(const std::u16string& text);
  std::u16string getSelectedName() const;
  void clearNames();

 private:
  bool update_;
};

class DSetupCadNamePage : public DWizardPage {
 public:
  explicit DSetupCadNamePage(DWizard* wizard);
  void setPageTexts() override;
  int validatePage() override;  // a name (24370)
  void setName(const std::u16string& text);
  std::u16string getName() const;
  void addName(const std::u16string& text);
  void resetNames();
};

class DSetupCadParamsPage : public DWizardPage {
 public:
  explicit DSetupCadParamsPage(DWizard* wizard);
  void setPageTexts() override;
  void setPort(long n);
  long getPort() const;
};

class DSetupSchedulerWizard : public DWizard {
 public:
  // The controller and the parameters stay the caller's.
  DSetupSchedulerWizard(DServiceWizardController* controller, DcgServiceParameters* params,
                        int pageSet);
  // For the wizards built on this one: firstPage (owned from here on) is
  // shown first in place of the scheduler's task page.
  DSetupSchedulerWizard(DServiceWizardController* controller, DcgServiceParameters* params,
                        int pageSet, std::unique_ptr<DWizardPage> firstPage);
  ~DSetupSchedulerWizard() override;

  int ciGetWizardType() override { return 2; }
  void ciOnSetActive(DWizardPage* page) override;
  int ciOnWizardNext(DWizardPage* page) override;
  void ciOnHelp(DWizardPage* page) override;
  int ciOnWizardFinish() override;
  virtual int loadServiceParameters();

  std::unique_ptr<DSetupSchedTaskPage> task_page;
  std::unique_ptr<DSetupServiceNamePage> name_page;
  std::unique_ptr<DSetupCadNamePage> cad_name_page;
  std::unique_ptr<DSetupCadParamsPage> cad_params_page;
  std::unique_ptr<DSetupOptfilePage> optfile_page;
  std::unique_ptr<DSetupLogFilesPage> log_page;
  std::unique_ptr<DSetupAuthPage> auth_page;
  std::unique_ptr<DSetupServiceLoginPage> login_page;
  std::unique_ptr<DSetupSchedStartNowPage> start_page;
  std::unique_ptr<DSetupListPage> remove_page;
  std::unique_ptr<DSetupListPage> update_page;
  std::unique_ptr<DSetupCompletePage> complete_page;
  std::unique_ptr<DWizardPage> first_page;

 protected:
  void fillServiceList(DSetupListPage* page);
  void fillAcceptorList(DSetupCadNamePage* page);
  // Grants the service-login page's account its right when it lacked it:
  // true, or false after 1277.
  bool grantRight();
  void revokeRight();

  DServiceWizardController* controller_;
  DcgServiceParameters* params_;
  int pageSet_;
  bool granted_ = false;
};

// Runs the scheduler wizard on the client's option block and the chooser's
// parameters: 0 when it finished, 101 otherwise.
int runSchedulerWizard(optStruct* options, DcgServiceParameters* params);

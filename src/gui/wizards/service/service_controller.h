// The service wizard controllers: DcgServiceWizardController, the base that
// owns the wizard option data of the options file a service wizard works
// on, and DServiceWizardController, which installs, updates and removes the
// scheduler, web-client (client acceptor and remote client agent) and
// journal services through the utility wrapper and writes the related
// client options back into the options file.
//
// A failed install of a second service undoes the first (the scheduler when
// its acceptor fails, the acceptor when its agent fails, the new scheduler
// or agent when its link to the existing acceptor fails), and so does a
// failed write of the options file after a fresh install: the services
// installed by that Finish are removed again. A service that does not start
// leaves the result a success. Used on the GUI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/string/dstring.h"
#include "common/string/qschar.h"
#include "gui/wizards/frame/service_parameters.h"
#include "gui/wizards/options/gui_data.h"

struct optStruct;
class optionCommonClass;
class QELUtilWrapper;
namespace host::ui {
class Application;
}

// The journal service's fixed name.
inline constexpr char16_t kJournalServiceName[] = u"QLN Journal Service";

// The message number of a return code, for the controllers' boxes (the
// GUI's map once the GUI sets it; the core's, DccRCMap::ccMap, until then).
using wizRcMessageFn = int (*)(int rc);
void wizSetRcMessageMap(wizRcMessageFn map);
int wizRcMessage(int rc);

class DcgServiceWizardController {
 public:
  DcgServiceWizardController(int wizardKind, optStruct* clientBlock);
  virtual ~DcgServiceWizardController();
  DcgServiceWizardController(const DcgServiceWizardController&) = delete;
  DcgServiceWizardController& operator=(const DcgServiceWizardController&) = delete;

  virtual int installService(DcgServiceParameters* params) = 0;
  virtual int removeService(const qsChar* name) = 0;
  virtual int updateService(DcgServiceParameters* params) = 0;
  virtual int loadExistingService(DcgServiceParameters* params, const qsChar* name) = 0;
  virtual void listServices(std::vector<DString>* names, int* count, int wizardKind);
  virtual void listWizardServices(std::vector<DString>* names, int* count) = 0;
  virtual int prepareInstall(DcgServiceParameters* params) = 0;
  // Reads the options file at path (empty: the default user options file)
  // into option data: 1 when ready or without an option block, 0 after an
  // error box (102 no memory, 406 not found, the option error dialog, 405
  // no TCPSERVERADDRESS); then the controller holds neither data nor holder.
  virtual int loadOptionData(const qsChar* path);
  // Frees the option data and gives the block its options-file name back.
  virtual void releaseOptionData();
  virtual int anyServiceInstalled() = 0;
  virtual int findClusterName() { return 0; }
  virtual int isAcceptorInstalled(const qsChar*) { return 0; }
  virtual int loadServiceIntoParameters(DcgServiceParameters*, const qsChar*) { return 0; }
  virtual int readServiceOption(const qsChar*, int, DString*) { return 0; }

  // The options-file name of the block at construction.
  const std::u16string& getDefaultOptionsFile() const { return defaultOptionsFile_; }
  commonGuiData* optionData() const { return optionData_.get(); }
  optionCommonClass* holder() const { return holder_.get(); }
  optStruct* clientBlock() const { return clientBlock_; }
  // The application whose wait cursor the steps switch (may be null).
  void setApplication(host::ui::Application* app) { app_ = app; }

  int task = DCG_TASK_INSTALL;
  const int wizardKind;

 protected:
  void waitCursor(int code);

  optStruct* clientBlock_;
  std::u16string defaultOptionsFile_;
  std::unique_ptr<commonGuiData> optionData_;
  std::unique_ptr<optionCommonClass> holder_;
  int holderFlag_ = 0;
  host::ui::Application* app_ = nullptr;
};

class DServiceWizardController : public DcgServiceWizardController {
 public:
  DServiceWizardController(int wizardKind, optStruct* clientBlock);
  ~DServiceWizardController() override;

  int installService(DcgServiceParameters* params) override;
  int removeService(const qsChar* name) override;
  int updateService(DcgServiceParameters* params) override;
  int loadExistingService(DcgServiceParameters* params, const qsChar* name) override;
  void listServices(std::vector<DString>* names, int* count, int wizardKind) override;
  void listWizardServices(std::vector<DString>* names, int* count) override;
  int prepareInstall(DcgServiceParameters* params) override;
  int anyServiceInstalled() override;
  int findClusterName() override;
  int isAcceptorInstalled(const qsChar* name) override;
  int loadServiceIntoParameters(DcgServiceParameters* params, const qsChar* name) override;
  int readServiceOption(const qsChar* name, int slot, DString* out) override;

  // The controller's own steps.
  void fillParameters(DcgServiceParameters* params);
  int selectAndApply(const qsChar* name, int kind, DcgServiceParameters* params);
  int linkSchedulerToAcceptor(DcgServiceParameters* params, const qsChar* acceptor,
                              const qsChar* scheduler);
  int linkAgentToAcceptor(DcgServiceParameters* params, const qsChar* acceptor,
                          const qsChar* agent);

  QELUtilWrapper& wrapper() { return *wrapper_; }

 private:
  // The option data of the options file of the existing acceptor whose
  // settings were just loaded (slot 2; empty: the default user options
  // file), which the new service shares with it.
  int reloadAcceptorOptions(DcgServiceParameters* params);
  // Installs name as kind after selectAndApply; remembers it for the undo.
  int installOne(const std::u16string& name, int kind, DcgServiceParameters* params);
  // Removes what this Finish installed, newest first, and the acceptor
  // link it stored.
  void undoInstall();
  void startAfter(DcgServiceParameters* params, bool update);

  std::unique_ptr<QELUtilWrapper> wrapper_;
  int anyInstalled_ = -1;
  std::vector<std::u16string> installedNow_;
  std::u16string linkedAcceptor_;  // an acceptor this Finish linked
  int linkedSlot_ = -1;            // DCG_SLOT_MANAGED_SCHEDULER or DCG_SLOT_AGENT_SERVICE_NAME
};

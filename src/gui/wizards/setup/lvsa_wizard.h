// The snapshot-driver wizard (DSetupLvsaWizard): the snapshot provider of
// one feature, open file support (mode 0, SNAPSHOTPROVIDERFS) or online
// image backup (mode 1, SNAPSHOTPROVIDERIMAGE): VSS, the client's own
// driver (LVSA, an optional feature of the installation) or none; the
// driver configured through the installer when it is chosen and missing,
// or removed when asked; the option written into the user options file.
//
// On Linux the installer configures no package (host::installer answers
// 1605), so choosing LVSA where the driver is not installed fails and
// leaves the option as it was. GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "gui/prefs/data/gui_data.h"
#include "gui/wizards/frame/wizard.h"

class DGuiDataWriter;
class DSetupCompletePage;
class DSetupSnapshotProviderTaskPage;
struct optStruct;

// The installer's product code of the client's package (chosen once).
inline constexpr char16_t kQelProductCode[] = u"{6F1C3A52-8B0E-4D27-9C41-2E5B7A90D3F8}";
// The installer's log in the client directory.
inline constexpr char16_t kLvsaInstallLog[] = u"MSILVSA.log";

// The installer's command line for action 0 (install the driver) or 2
// (remove it): 0 with *out set; -1 for another action or an installation
// directory holding a double quote (it would end the value early and add
// properties of its own).
int lvsaCommandLine(int action, const std::u16string& installDir, std::u16string* out);

// Whether the snapshot plug-in is registered and the driver installed, and
// which features use it: 1, or 0 after information message 3009 (no
// plug-in) or 3010 (the plug-in or a query failed).
int DetermineFeaturesInstalled(int* installed, int* ofsUses, int* imageUses);

// Configures the driver: action 0 installs, 2 removes; 0 done, 661 done
// and the machine must restart, 102 no memory, -1 failed (1605: the
// product is not installed). Any other action configures nothing (0).
int InstallRemoveLvsa(int action);

class DSetupLvsaWizard : public DWizard {
 public:
  // Loads the option model through writer (borrowed) and adds the pages
  // unless the driver's state cannot be had.
  DSetupLvsaWizard(DGuiDataWriter* writer, int mode);
  ~DSetupLvsaWizard() override;

  int ciGetWizardType() override { return 5; }
  void ciOnSetActive(DWizardPage* page) override;
  int ciOnWizardNext(DWizardPage* page) override;
  void ciOnHelp(DWizardPage* page) override;
  int ciOnWizardFinish() override;

  bool hasPages() const { return pages_; }
  int mode() const { return mode_; }
  int choice() const { return choice_; }
  DGuiData& model() { return model_; }
  DSetupSnapshotProviderTaskPage* providerPage() { return provider_.get(); }
  DSetupCompletePage* completePage() { return complete_.get(); }

 private:
  DOpt<optSnapshotProvider_e>& featureOption();
  DOpt<optSnapshotProvider_e>& otherOption();
  // The done or restart message of the mode for an installer result; false
  // for a failure (after 3010).
  bool tellResult(int rc);

  DGuiDataWriter* writer_;
  const int mode_;
  DGuiData model_;
  int choice_ = 0;
  int removeDriver_ = 0;
  bool pages_ = false;
  std::unique_ptr<DSetupSnapshotProviderTaskPage> provider_;
  std::unique_ptr<DSetupCompletePage> complete_;
};

class DSetupSnapshotProviderTaskPage : public DWizardPage {
 public:
  DSetupSnapshotProviderTaskPage(DWizard* wizard, int mode, int removable, int next);

  void setPageTexts() override;
  virtual void enableChoice(int n);
  virtual void disableChoice(int n);
  // Checks choice n's button and unchecks the others; n 2 also checks the
  // box.
  virtual void selectChoice(int n);
  virtual int selectedChoice() const;
  virtual void setBox(bool on);
  virtual bool boxState() const;
  virtual void enableBox();
  virtual void disableBox();

  int removable() const { return removable_; }

 protected:
  bool onCommand(int id, int code) override;

 private:
  const int mode_;
  const int removable_;
};

// Runs the wizard on the user options file of options (systemFile 1: the
// system options file too): 0 finished, 101 otherwise (also when a file
// cannot be written or the wizard got no pages; nothing is shown then).
int runLvsaWizard(int systemFile, optStruct* options, int mode);

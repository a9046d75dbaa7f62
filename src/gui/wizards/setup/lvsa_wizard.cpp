/*
 * Drives the wizard that picks one feature's snapshot provider and brings the optional LVSA driver
 * into line with that choice. runLvsaWizard opens the option files and constructs the wizard,
 * whose constructor reads the option model and asks DetermineFeaturesInstalled about the driver
 * before it adds its pages. Next copies the provider page's buttons into choice_ and
 * removeDriver_, and Finish acts on these two fields rather than on the controls. Where the driver
 * must be added or removed, InstallRemoveLvsa runs first and the option changes after it succeeds,
 * so a failed installer run leaves the option at its old value. The model is then written through
 * the borrowed writer.
 */
#include "gui/wizards/setup/lvsa_wizard.h"

#include <vector>

#include "common/nls/msg_box.h"
#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "gui/prefs/data/gui_data_writer.h"
#include "gui/prefs/data/option_file.h"
#include "gui/prefs/prefs_error_dialog.h"
#include "gui/wizards/service/service_controller.h"
#include "gui/wizards/setup/complete_page.h"
#include "gui/wizards/setup/setup_resource_ids.h"
#include "host/services/installer.h"
#include "host/ui/application.h"
#include "options/opt_file.h"
#include "platform/client_dirs.h"
#include "platform/os_version.h"
#include "platform/pi_registry.h"
#include "snapshot/snap_provider.h"

using namespace setupres;

namespace {

// The values are also indexes into kChoiceIds, so both must keep the same order.
constexpr int kChoiceVss = 0, kChoiceLvsa = 1, kChoiceNone = 2;
// InstallRemoveLvsa's own result for a success that waits for a restart; tellResult counts it as
// done.
constexpr int kRcRestart = 661;
constexpr size_t kDirChars = 2050;

const int kChoiceIds[3] = {kSnapChoiceVss, kSnapChoiceLvsa, kSnapChoiceNone};

void infoBox(unsigned n) { qsMessageBoxMsg(n, QS_BOX_INFO, nullptr); }

// The message text is allocated by nlMessageW and must go back through nlFreeW. A text that stays
// null shows no box.
void rcBox(int rc, const qsChar* insert) {
  qsChar* text = nullptr;
  nlMessageW(&text, static_cast<unsigned>(wizRcMessage(rc)), insert != nullptr ? insert : u"");
  if (text != nullptr) qsMessageBox(text, QS_BOX_ERROR, nullptr);
  nlFreeW(text);
}

// Scoped because Finish has several returns: the destructor takes back the one count the
// constructor added on whichever path is left.
class WaitCursor {
 public:
  WaitCursor() {
    if (host::ui::Application* a = host::ui::app()) a->doWaitCursor(1);
  }
  ~WaitCursor() {
    if (host::ui::Application* a = host::ui::app()) a->doWaitCursor(-1);
  }
};

}  // namespace

int lvsaCommandLine(int action, const std::u16string& installDir, std::u16string* out) {
  if (action != 0 && action != 2) return -1;
  // The directory is placed between double quotes below, so a quote inside it cannot be
  // represented. For action 0 and C:\qln the line ends in INSTALLDIR="C:\qln" ADDLOCAL="LVSA"; for
  // action 2 it ends in REMOVE="LVSA" instead.
  if (installDir.find(u'"') != std::u16string::npos) return -1;
  *out = u"RebootYesNo=\"No\" REBOOT=\"Suppress\" ALLUSERS=1 INSTALLDIR=\"" + installDir + u"\" " +
         (action == 0 ? u"ADDLOCAL=\"LVSA\"" : u"REMOVE=\"LVSA\"");
  return 0;
}

int DetermineFeaturesInstalled(int* installed, int* ofsUses, int* imageUses) {
  *installed = *ofsUses = *imageUses = 0;
  // The plug-ins are loaded before the registry is fetched, since the count and the lookup by type
  // below work on its entries.
  PiLoadPlugins();
  PiRegistry* reg = PiGetRegistry();
  size_t registered = 0;
  if (reg != nullptr)
    for (const PiEntry* e = reg->entries; e != nullptr; e = e->next) ++registered;
  // One slot for every registered entry is enough for whatever the lookup by type matches, and the
  // extra one keeps the array non-empty when nothing is registered.
  std::vector<uint16_t> handles(registered + 1);
  const int found = reg != nullptr ? PiGetHandlesByType(reg, 0, PI_TYPE_SNAPSHOT, handles.data()) : 0;
  if (found <= 0) {
    TRACE(TR_GENERAL, "DSetupLvsaWizard::DetermineFeaturesInstalled(): LVSA plugin not found.\n");
    infoBox(3009);
    return 0;
  }
  int rc = 0;
  // The first snapshot handle is used. The object's creation serves as a test that the plug-in can
  // be had, and the object is kept until both queries are over.
  PiObj* plugin = new_PiObj(reg, handles[0], nullptr, nullptr, &rc);
  if (plugin == nullptr) {
    infoBox(3010);
    return 0;
  }
  int ofs = 0, image = 0;
  const int a = psQuerySnapshotProviderForFeature(SNAP_FEATURE_OFS, SNAP_PROVIDER_LVSA, &ofs, nullptr, nullptr);
  // The second query is skipped when the first failed; -1 then stands in for its result, so the
  // common test below covers both. The three outputs were zeroed on entry and stay 0 on every
  // failure.
  const int b = a == 0 ? psQuerySnapshotProviderForFeature(SNAP_FEATURE_IMAGE, SNAP_PROVIDER_LVSA, &image,
                                                           nullptr, nullptr)
                       : -1;
  delete_PiObj(plugin);
  if (a != 0 || b != 0) {
    infoBox(3010);
    return 0;
  }
  *ofsUses = ofs == SNAP_PROVIDER_LVSA ? 1 : 0;
  *imageUses = image == SNAP_PROVIDER_LVSA ? 1 : 0;
  *installed = *ofsUses || *imageUses ? 1 : 0;
  // The installed flag is derived from the two answers and is no separate test: if open file
  // support answers LVSA and image another provider, the outputs are installed 1, ofsUses 1,
  // imageUses 0.
  return 1;
}

int InstallRemoveLvsa(int action) {
  // One character more than the length passed on, and zero-filled, so a result of full length is
  // still terminated.
  qsChar dir[kDirChars + 1] = {};
  if (psGetQLNDir(dir, kDirChars) != 0) return -1;
  qsChar clientDir[kDirChars + 1] = {};
  if (psGetClientDir(clientDir, kDirChars) != 0) return -1;
  const std::u16string log = std::u16string(clientDir) + kLvsaInstallLog;
  host::Installer& msi = host::installer();
  int previous = 0;
  // The UI level belongs to the installer object and not to this call, so the old level is saved
  // here and put back at the end. Both early returns lie above this line, and every path below it
  // must run through the restore.
  msi.setUiLevel(2, &previous);
  msi.enableLog(0x1000, log, 1);
  int result = 0;
  if (action == 0 || action == 2) {
    std::u16string commandLine;
    if (lvsaCommandLine(action, dir, &commandLine) != 0) {
      result = -1;
    } else {
      // Three outcomes are told apart: 0 is done, a required restart is a success with its own
      // code, and anything else, an unknown product included, becomes -1. The installer's own code
      // survives in the trace line alone.
      const uint32_t rc = msi.configureProduct(kQelProductCode, 0, 5, commandLine);
      if (rc == 0) {
        result = 0;
      } else if (rc == host::kErrSuccessRebootRequired) {
        result = kRcRestart;
      } else if (rc == host::kErrUnknownProduct) {
        TRACE(TR_GENERAL, "DSetupLvsaWizard::InstallRemoveLvsa():    Base product not installed yet.\n");
        result = -1;
      } else {
        TRACE(TR_GENERAL, "DSetupLvsaWizard::InstallRemoveLvsa(): MsiConfigureProductEx returned %d.\n",
              static_cast<int>(rc));
        result = -1;
      }
    }
  }
  msi.setUiLevel(previous, nullptr);
  // An empty log name ends the logging begun above, so later installer work does not go to this
  // log.
  msi.enableLog(0x1000, u"", 1);
  return result;
}

// --- The provider page ---

DSetupSnapshotProviderTaskPage::DSetupSnapshotProviderTaskPage(DWizard* wizard, int mode,
                                                               int removable, int next)
    : DWizardPage(kSnapProviderPage), mode_(mode), removable_(removable) {
  initPageData(kSnapProviderPage, mode == 1 ? 24503 : 24504, wizard, next, host::ui::kWizNext, 1);
  activateOnce = 0;  // filled on every activation
}

void DSetupSnapshotProviderTaskPage::setPageTexts() {
  DWizardPage::setPageTexts();
  auto put = [this](int id, int n) {
    if (host::ui::Window* w = item(id)) w->setText(dwizMessageText(n));
  };
  put(kSnapText, 24505);
  put(kSnapChoiceVss, 24506);
  put(kSnapChoiceLvsa, 24507);
  // The text for "none" depends on the mode, as the title does.
  put(kSnapChoiceNone, mode_ == 1 ? 24508 : 24523);
  put(kSnapRemoveDriver, 24522);
}

void DSetupSnapshotProviderTaskPage::enableChoice(int n) {
  if (n >= 0 && n < 3)
    if (host::ui::Window* w = item(kChoiceIds[n])) w->enable(true);
}

void DSetupSnapshotProviderTaskPage::disableChoice(int n) {
  if (n >= 0 && n < 3)
    if (host::ui::Window* w = item(kChoiceIds[n])) w->enable(false);
}

// Sets the three buttons by hand, so an n outside 0 to 2 leaves them all unchecked. Because choice
// 2 also checks the removal box, a caller that wants the box clear must call setBox(false)
// afterwards, as ciOnSetActive does.
void DSetupSnapshotProviderTaskPage::selectChoice(int n) {
  for (int i = 0; i < 3; ++i)
    if (host::ui::Control* c = control(kChoiceIds[i])) c->setCheck(i == n ? 1 : 0);
  if (n == kChoiceNone) setBox(true);
}

// "None" is the fallback: it is also the answer when no button is checked or the controls are
// absent.
int DSetupSnapshotProviderTaskPage::selectedChoice() const {
  const host::ui::Control* vss = control(kSnapChoiceVss);
  const host::ui::Control* lvsa = control(kSnapChoiceLvsa);
  if (vss != nullptr && vss->check() == 1) return kChoiceVss;
  if (lvsa != nullptr && lvsa->check() == 1) return kChoiceLvsa;
  return kChoiceNone;
}

void DSetupSnapshotProviderTaskPage::setBox(bool on) {
  if (host::ui::Control* c = control(kSnapRemoveDriver)) c->setCheck(on ? 1 : 0);
}

bool DSetupSnapshotProviderTaskPage::boxState() const {
  const host::ui::Control* c = control(kSnapRemoveDriver);
  return c != nullptr && c->check() == 1;
}

void DSetupSnapshotProviderTaskPage::enableBox() {
  if (host::ui::Window* w = item(kSnapRemoveDriver)) w->enable(true);
}

void DSetupSnapshotProviderTaskPage::disableBox() {
  if (host::ui::Window* w = item(kSnapRemoveDriver)) w->enable(false);
}

// A click moves the check mark and then adjusts the removal box. The box opens for "none" alone,
// and then only if the constructor was told the driver is removable. Choosing a provider clears
// the box as well as disabling it, so an earlier tick does not come back when the user returns to
// "none".
bool DSetupSnapshotProviderTaskPage::onCommand(int id, int code) {
  for (int n = 0; n < 3; ++n) {
    if (id != kChoiceIds[n]) continue;
    for (int i = 0; i < 3; ++i)
      if (host::ui::Control* c = control(kChoiceIds[i])) c->setCheck(i == n ? 1 : 0);
    if (n == kChoiceNone && removable_) {
      enableBox();
    } else {
      if (n != kChoiceNone) setBox(false);
      disableBox();
    }
    return true;
  }
  return DWizardPage::onCommand(id, code);
}

// --- The wizard ---

DSetupLvsaWizard::DSetupLvsaWizard(DGuiDataWriter* writer, int mode)
    : writer_(writer), mode_(mode) {
  setTitleMessage(mode == 1 ? 24496 : 24497);
  // A failed read is reported but does not end the construction. Error 406 gets a message with the
  // file name, other errors the general option dialog.
  if (!writer_->readGuiData(&model_)) {
    optErrObj* err = writer_->errors();
    if (err != nullptr && err->rc == 406) rcBox(406, err->fileName);
    else if (err != nullptr) showOptionErrorDialog(err);
  }
  int installed = 0, ofs = 0, image = 0;
  // Returning here leaves pages_ false, which runLvsaWizard checks through hasPages() before it
  // runs the wizard.
  if (!DetermineFeaturesInstalled(&installed, &ofs, &image)) return;
  // Both features share one driver, so removal is offered when this feature uses it and the other
  // one is not set to it. In mode 1 with image 1, a SNAPSHOTPROVIDERFS of GUI_SNAP_LVSA still
  // gives 0.
  const int removable = installed && (mode == 1 ? image : ofs) && otherOption().value() != GUI_SNAP_LVSA;
  complete_ = std::make_unique<DSetupCompletePage>(this);
  provider_ = std::make_unique<DSetupSnapshotProviderTaskPage>(this, mode, removable ? 1 : 0, kCompletePage);
  addPage(provider_.get());
  addPage(complete_.get());
  pages_ = true;
}

DSetupLvsaWizard::~DSetupLvsaWizard() = default;

// Returns a reference into model_, so assigning to the result changes what Finish writes.
DOpt<optSnapshotProvider_e>& DSetupLvsaWizard::featureOption() {
  return mode_ == 1 ? model_.SNAPSHOTPROVIDERIMAGE : model_.SNAPSHOTPROVIDERFS;
}

DOpt<optSnapshotProvider_e>& DSetupLvsaWizard::otherOption() {
  return mode_ == 1 ? model_.SNAPSHOTPROVIDERFS : model_.SNAPSHOTPROVIDERIMAGE;
}

// Runs on every activation of the provider page (activateOnce is 0) and sets the buttons from the
// model again, not from the last click.
void DSetupLvsaWizard::ciOnSetActive(DWizardPage* page) {
  if (page != provider_.get()) return;
  DSetupSnapshotProviderTaskPage& p = *provider_;
  if (!psIsDotNETOrLater()) p.disableChoice(kChoiceVss);
  const optSnapshotProvider_e v = featureOption().value();
  if (v == GUI_SNAP_VSS || v == GUI_SNAP_LVSA) {
    p.selectChoice(v == GUI_SNAP_VSS ? kChoiceVss : kChoiceLvsa);
    p.setBox(false);
    p.disableBox();
    return;
  }
  int installed = 0, ofs = 0, image = 0;
  if (!DetermineFeaturesInstalled(&installed, &ofs, &image)) return;
  p.selectChoice(kChoiceNone);
  // Needed after selectChoice, which has just checked the box for "none"; removal has to be asked
  // for by the user.
  p.setBox(false);
  if (installed && otherOption().value() != GUI_SNAP_LVSA) p.enableBox();
  else p.disableBox();
}

int DSetupLvsaWizard::ciOnWizardNext(DWizardPage* page) {
  if (page == provider_.get()) {
    choice_ = provider_->selectedChoice();
    // The field keeps its old value for the other choices, which does no harm because Finish reads
    // it in the "none" branch alone.
    if (choice_ == kChoiceNone) removeDriver_ = provider_->boxState() ? 1 : 0;
  }
  return 1;
}

void DSetupLvsaWizard::ciOnHelp(DWizardPage* page) {
  // The help context joins page and mode in one number: page id 7 in mode 1 gives 71.
  if (host::ui::Application* a = host::ui::app())
    a->winHelp(static_cast<uint32_t>(page->pageId * 10 + mode_), host::ui::kHelpContext);
}

bool DSetupLvsaWizard::tellResult(int rc) {
  if (rc == 0) {
    infoBox(mode_ == 1 ? 24500 : 24493);
    return true;
  }
  // A pending restart returns true, so Finish still stores the new option value.
  if (rc == kRcRestart) {
    infoBox(mode_ == 1 ? 24489 : 24487);
    return true;
  }
  infoBox(3010);
  return false;
}

int DSetupLvsaWizard::ciOnWizardFinish() {
  WaitCursor wait;
  bool ok = true;
  const unsigned done = mode_ == 1 ? 24500 : 24493;
  if (choice_ == kChoiceVss) {
    featureOption() = GUI_SNAP_VSS;
    infoBox(done);
  } else if (choice_ == kChoiceLvsa) {
    int installed = 0, ofs = 0, image = 0;
    // Asked again at Finish because the pages hold no driver state. On failure nothing is written.
    if (!DetermineFeaturesInstalled(&installed, &ofs, &image)) return 0;
    // With the driver already in place the installer is not run, and the done message is shown at
    // once.
    if (installed) infoBox(done);
    else ok = tellResult(InstallRemoveLvsa(0));
    if (ok) featureOption() = GUI_SNAP_LVSA;
  } else {
    if (removeDriver_) ok = tellResult(InstallRemoveLvsa(2));
    else infoBox(done);
    if (ok) featureOption() = GUI_SNAP_NONE;
  }
  // This is reached after a failed installer run too. The feature's option is then unchanged in
  // the model, and the final return still reports the failure with 0.
  if (!writer_->write(&model_)) {
    qsMessageBoxMsg(5195, QS_BOX_ERROR, nullptr);
    rcBox(400, nullptr);
    return 0;
  }
  return ok ? 1 : 0;
}

int runLvsaWizard(int systemFile, optStruct* options, int mode) {
  DGuiDataWriter writer;
  int result = kWizardCancelled;
  // Write access to the files is checked before the wizard exists, so the user does not walk
  // through pages whose result could not be saved. A missing system file is accepted, a missing
  // user file is not.
  if (writer.open(systemFile, options, 1) && writer.userFile() != nullptr &&
      writer.userFile()->canWrite() &&
      (writer.systemFile() == nullptr || writer.systemFile()->canWrite())) {
    // The wizard borrows the writer, so it lives in this inner block and is gone before close()
    // below.
    DSetupLvsaWizard wizard(&writer, mode);
    if (wizard.hasPages()) result = wizard.runWizard() == kWizardFinished ? 0 : kWizardCancelled;
  }
  writer.close();
  return result;
}

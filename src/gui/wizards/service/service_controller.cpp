/*
 * Carries the slots of a DcgServiceParameters between the wizard, the service wrapper and the
 * option data of one options file. loadOptionData comes first, because prepareInstall reports
 * success only when option data is held. prepareInstall or loadExistingService then fills the
 * slots through fillParameters. installService and updateService send them back through
 * selectAndApply, and the holder writes the option data once the services are done. wizardKind
 * picks the services and task decides which values are read and passed on, so task must be set
 * before any of these steps. Results are 1 for success and 0 for failure.
 */
#include "gui/wizards/service/service_controller.h"

#include <algorithm>
#include <cstring>

#include "common/nls/msg_box.h"
#include "common/nls/nl_message.h"
#include "common/nls/rc_map.h"
#include "gui/prefs/prefs_error_dialog.h"
#include "gui/wizards/options/option_common.h"
#include "gui/wizards/service/util_wrapper.h"
#include "host/ui/application.h"
#include "options/opt_file.h"
#include "options/opt_struct.h"

namespace {

wizRcMessageFn gRcMessage = nullptr;

// Shows the message of a return code and releases the text after the box has closed. If no text
// comes back, no box appears and the caller still returns its own failure.
void rcBox(int rc, const qsChar* insert = nullptr) {
  qsChar* text = nullptr;
  nlMessageW(&text, static_cast<unsigned>(wizRcMessage(rc)), insert != nullptr ? insert : u"");
  if (text != nullptr) qsMessageBox(text, QS_BOX_ERROR, nullptr);
  nlFreeW(text);
}

// dest must have room for OPT_PATH_CHARS characters. A longer name is cut to OPT_PATH_CHARS - 1
// characters so that the closing zero still fits.
void copyName(qsChar* dest, const std::u16string& name) {
  const size_t n = std::min(name.size(), OPT_PATH_CHARS - 1);
  std::copy_n(name.begin(), n, dest);
  dest[n] = 0;
}

// Returns a copy, so a name taken here survives later set, swap and fillParameters calls on the
// same parameters. installService depends on that.
std::u16string slot(const DcgServiceParameters* p, int n) { return p->get(n).wideStr(); }

// A web-client wizard counts as its acceptor here; the agent has to be asked for separately. An
// unknown wizard gives 0, a mask that matches no service, so a listing made with it comes back
// empty.
int serviceKindOf(int wizardKind) {
  switch (wizardKind) {
    case DCG_WIZARD_SCHEDULER: return DCG_SERVICE_SCHEDULER;
    case DCG_WIZARD_WEB_CLIENT: return DCG_SERVICE_CLIENT_ACCEPTOR;
    case DCG_WIZARD_JOURNAL: return DCG_SERVICE_JOURNAL;
  }
  return 0;
}

// Reads the leading digits and ignores the rest: "1581x" gives 1581, while an empty text or "x1"
// gives 0.
int64_t decimal(const std::u16string& s) {
  int64_t n = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') break;
    n = n * 10 + (c - u'0');
    // Stops the number from growing without bound. "12345678901" ends as 123456789, because the
    // ninth digit takes n past the limit.
    if (n > 99999999) break;
  }
  return n;
}

}  // namespace

// The map is shared by all controllers in the process. Setting null brings the core's map back.
void wizSetRcMessageMap(wizRcMessageFn map) { gRcMessage = map; }
int wizRcMessage(int rc) { return gRcMessage != nullptr ? gRcMessage(rc) : DccRCMap::ccMap(rc); }

// --- DcgServiceWizardController ---

DcgServiceWizardController::DcgServiceWizardController(int kind, optStruct* clientBlock)
    : wizardKind(kind), clientBlock_(clientBlock) {
  // Taken before loadOptionData can overwrite the block's path, so releaseOptionData has the
  // starting name to restore.
  if (clientBlock_ != nullptr) defaultOptionsFile_ = clientBlock_->optionsFilePath;
}

// Writes the default file name back into the block, so the block must outlive the controller.
// During destruction the base version of releaseOptionData runs, whatever a derived class
// overrides.
DcgServiceWizardController::~DcgServiceWizardController() { releaseOptionData(); }

void DcgServiceWizardController::listServices(std::vector<DString>* names, int* count, int) {
  names->clear();
  *count = 0;
}

// Steps pass 1 before slow work and -1 after it. Without an application the call does nothing.
void DcgServiceWizardController::waitCursor(int code) {
  if (app_ != nullptr) app_->doWaitCursor(code);
}

// Puts the path into the block, builds a holder on that block and lets it read the file. On
// success both data and holder stay, since the later write goes through the same holder. A failed
// load leaves the tried path in the block until releaseOptionData restores the default.
int DcgServiceWizardController::loadOptionData(const qsChar* path) {
  if (clientBlock_ == nullptr) return 1;
  optErrObj* err = new_OptErrObj();
  if (err == nullptr) {
    rcBox(102);
    return 0;
  }
  // The holder is given only the block and no path, so the name has to be in place before the
  // holder is built. A null path counts as empty.
  copyName(clientBlock_->optionsFilePath, path != nullptr ? path : u"");
  holder_ = std::make_unique<optionCommonClass>(holderFlag_, clientBlock_, 0);
  optionData_ = holder_->getCommonGuiData(err);
  waitCursor(-1);
  if (optionData_ == nullptr) {
    // Code 406 has its own message, with the file name as insert; other codes go to the dialog,
    // which needs the whole error object. That is why err is deleted only after this choice.
    if (err->rc == 406) rcBox(406, err->fileName);
    else showOptionErrorDialog(err);
    holder_.reset();
    delete_OptErrObj(err);
    return 0;
  }
  delete_OptErrObj(err);
  // A file that reads without error is still refused when it names no server. The error object is
  // already gone here, so the code is given directly.
  if (optionData_->serverAddress.value.empty()) {
    rcBox(405);
    optionData_.reset();
    holder_.reset();
    return 0;
  }
  return 1;
}

// Also runs when nothing is loaded; then it only puts the default file name back. A second call
// changes nothing more.
void DcgServiceWizardController::releaseOptionData() {
  if (clientBlock_ != nullptr) copyName(clientBlock_->optionsFilePath, defaultOptionsFile_);
  optionData_.reset();
  holder_.reset();
}

// --- DServiceWizardController ---

DServiceWizardController::DServiceWizardController(int kind, optStruct* clientBlock)
    : DcgServiceWizardController(kind, clientBlock), wrapper_(std::make_unique<QELUtilWrapper>()) {}

// Defined here rather than in the header because the header only declares QELUtilWrapper, and
// deleting it through the unique_ptr needs the full type.
DServiceWizardController::~DServiceWizardController() = default;

// Uses the kind passed in, not the controller's own wizardKind as listWizardServices does. Values
// other than 1, 2 and 3 give an empty list.
void DServiceWizardController::listServices(std::vector<DString>* names, int* count, int kind) {
  const int serviceKind = kind == 1 ? DCG_SERVICE_SCHEDULER
                          : kind == 2 ? DCG_SERVICE_CLIENT_ACCEPTOR
                          : kind == 3 ? DCG_SERVICE_JOURNAL
                                      : 0;
  // The wrapper clears the outputs itself, but it is not reached on this path, so they are cleared
  // here.
  if (serviceKind == 0) {
    names->clear();
    *count = 0;
    return;
  }
  wrapper_->listInstalledServices(names, count, serviceKind);
}

void DServiceWizardController::listWizardServices(std::vector<DString>* names, int* count) {
  wrapper_->listInstalledServices(names, count, serviceKindOf(wizardKind));
}

// Asks the wrapper once and keeps the answer, with -1 standing for not asked yet. Later calls
// return the kept value without listing the services again.
int DServiceWizardController::anyServiceInstalled() {
  if (anyInstalled_ >= 0) return anyInstalled_;
  std::vector<DString> names;
  int count = 0;
  // A web client needs both of its services: one acceptor and no agent gives 0.
  if (wizardKind == DCG_WIZARD_WEB_CLIENT) {
    int agents = 0;
    wrapper_->listInstalledServices(&names, &count, DCG_SERVICE_CLIENT_ACCEPTOR);
    // This call replaces the names of the first listing; only the two counts are used.
    wrapper_->listInstalledServices(&names, &agents, DCG_SERVICE_REMOTE_AGENT);
    anyInstalled_ = count > 0 && agents > 0 ? 1 : 0;
  } else {
    wrapper_->listInstalledServices(&names, &count, serviceKindOf(wizardKind));
    anyInstalled_ = count > 0 ? 1 : 0;
  }
  return anyInstalled_;
}

// The comparison is exact, including upper and lower case. A null name is compared as an empty
// one.
int DServiceWizardController::isAcceptorInstalled(const qsChar* name) {
  std::vector<DString> names;
  int count = 0;
  wrapper_->listInstalledServices(&names, &count, DCG_SERVICE_CLIENT_ACCEPTOR);
  const std::u16string wanted = name != nullptr ? name : u"";
  for (const DString& n : names)
    if (wanted == n.wideStr()) return 1;
  return 0;
}

int DServiceWizardController::findClusterName() { return wrapper_->findClusterName(); }

int DServiceWizardController::loadServiceIntoParameters(DcgServiceParameters* params,
                                                        const qsChar* name) {
  return wrapper_->loadServiceIntoParameters(name, params);
}

int DServiceWizardController::readServiceOption(const qsChar* name, int n, DString* out) {
  return wrapper_->readServiceOption(name, n, out);
}

// Needs option data from an earlier loadOptionData. When the target connects but no data is held,
// the slots are still filled and the result is 0.
int DServiceWizardController::prepareInstall(DcgServiceParameters* params) {
  // Comes before connectTarget, which consults the set marks when it chooses between this machine
  // and a remote one.
  if (task != DCG_TASK_INSTALL) params->clearSet();
  if (!wrapper_->connectTarget(params)) return 0;
  fillParameters(params);
  return optionData_ != nullptr ? 1 : 0;
}

int DServiceWizardController::loadExistingService(DcgServiceParameters* params,
                                                  const qsChar* name) {
  // The journal service has a fixed name, so the name passed in is ignored for it.
  const qsChar* which = wizardKind == DCG_WIZARD_JOURNAL ? kJournalServiceName : name;
  // The wrapper loads the service into the library's options and not into params. fillParameters
  // then moves the values into the slots.
  if (!wrapper_->loadServiceConfiguration(which, params)) return 0;
  fillParameters(params);
  return 1;
}

// Fills the slots in layers: first the library's values, then those of the options file, and last
// the defaults for slots that are still empty. The order matters, since the option data overwrites
// what the library gave for the port and the flags.
void DServiceWizardController::fillParameters(DcgServiceParameters* params) {
  if (task != DCG_TASK_INSTALL) params->clearSet();
  if (task == DCG_TASK_INSTALL || task == DCG_TASK_REMOVE || task == DCG_TASK_UPDATE)
    wrapper_->readBackParameters(task, params, clientBlock_);
  const commonGuiData* d = optionData_.get();
  if (d != nullptr) {
    params->set(DCG_SLOT_HTTP_PORT, DString(std::to_string(d->httpPort.value).c_str()));
    params->setFlag(DCG_SLOT_REVOKE_REMOTE_ACCESS, d->revokeRemoteAccess.value == 1);
    if (wizardKind == DCG_WIZARD_WEB_CLIENT) {
      // cadMode holds two flags: 1 for the scheduler and 2 for the web client, so 3 means both.
      // selectAndApply builds the number back the same way.
      params->setFlag(DCG_SLOT_MANAGES_SCHEDULER, (d->cadMode.value & 1) != 0);
      params->setFlag(DCG_SLOT_MANAGES_WEB_CLIENT, (d->cadMode.value & 2) != 0);
    }
  }
  // selectServiceOptions chooses slots by their changed bits. Resetting them here makes the values
  // read so far the starting point rather than edits.
  params->clearChanged();
  if (task == DCG_TASK_INSTALL && d != nullptr) {
    // The file's node name wins unless it is empty while the slot has one. File "B" and slot "A"
    // give "B"; an empty file value and slot "A" keep "A". For the two logs below it is the other
    // way round, and a filled slot wins.
    if (!(d->nodeName.value.empty() && !params->get(DCG_SLOT_NODE_NAME).isEmpty()))
      params->set(DCG_SLOT_NODE_NAME, d->nodeName.value.c_str());
    if (params->get(DCG_SLOT_SCHEDULE_LOG).isEmpty())
      params->set(DCG_SLOT_SCHEDULE_LOG, d->schedLog.path.value.c_str());
    if (params->get(DCG_SLOT_ERROR_LOG).isEmpty())
      params->set(DCG_SLOT_ERROR_LOG, d->errorLog.path.value.c_str());
  }
  if (params->get(DCG_SLOT_LOG_FILES_CHOICE).isEmpty()) params->set(DCG_SLOT_LOG_FILES_CHOICE, u"YES");
  if (params->get(DCG_SLOT_REVOKE_REMOTE_ACCESS).isEmpty()) params->set(DCG_SLOT_REVOKE_REMOTE_ACCESS, u"NO");
  if (params->get(DCG_SLOT_MANAGES_SCHEDULER).isEmpty()) params->set(DCG_SLOT_MANAGES_SCHEDULER, u"NO");
  if (params->get(DCG_SLOT_MANAGES_WEB_CLIENT).isEmpty()) params->set(DCG_SLOT_MANAGES_WEB_CLIENT, u"YES");
  if (!params->isSet(DCG_SLOT_CLIENT_DIRECTORY)) params->set(DCG_SLOT_CLIENT_DIRECTORY, u"");
  if (!params->isSet(DCG_SLOT_OPTIONS_FILE)) params->set(DCG_SLOT_OPTIONS_FILE, u"");
  // An install passes on a slot that is marked as set even if it was not changed, so these marks
  // get the defaults above through to the library.
  for (int n : {DCG_SLOT_CLIENT_DIRECTORY, DCG_SLOT_OPTIONS_FILE, DCG_SLOT_LOG_FILES_CHOICE,
                DCG_SLOT_REVOKE_REMOTE_ACCESS, DCG_SLOT_MANAGES_SCHEDULER, DCG_SLOT_MANAGES_WEB_CLIENT})
    params->markSet(n);
}

// Hands the slots to the wrapper and mirrors the shared ones into the option data, which the
// holder writes later. For a task other than install, remove and update nothing is selected and
// the result stays 1. The option data is updated whatever the selection returned.
int DServiceWizardController::selectAndApply(const qsChar* name, int kind,
                                             DcgServiceParameters* params) {
  int rc = 1;
  if (task == DCG_TASK_INSTALL || task == DCG_TASK_REMOVE || task == DCG_TASK_UPDATE)
    rc = wrapper_->selectServiceOptions(name, kind, task, params);
  if (commonGuiData* d = optionData_.get()) {
    d->passwordAccess.value = 1;
    d->revokeRemoteAccess.value = params->isYes(DCG_SLOT_REVOKE_REMOTE_ACCESS) ? 1 : 0;
    d->httpPort.value = decimal(slot(params, DCG_SLOT_HTTP_PORT));
    // The reverse of fillParameters: scheduler yes and web client no gives 1, both yes gives 3.
    d->cadMode.value = (params->isYes(DCG_SLOT_MANAGES_SCHEDULER) ? 1 : 0) |
                       (params->isYes(DCG_SLOT_MANAGES_WEB_CLIENT) ? 2 : 0);
  }
  return rc;
}

// connectTarget resets the library's options left from the scheduler's install before the
// acceptor's link is written. If it fails, the link is not attempted.
int DServiceWizardController::linkSchedulerToAcceptor(DcgServiceParameters* params,
                                                      const qsChar* acceptor,
                                                      const qsChar* scheduler) {
  return wrapper_->connectTarget(params) && wrapper_->setAcceptorScheduler(acceptor, scheduler) ? 1 : 0;
}

int DServiceWizardController::linkAgentToAcceptor(DcgServiceParameters* params,
                                                  const qsChar* acceptor, const qsChar* agent) {
  return wrapper_->connectTarget(params) && wrapper_->setAcceptorAgent(acceptor, agent) ? 1 : 0;
}

int DServiceWizardController::installOne(const std::u16string& name, int kind,
                                         DcgServiceParameters* params) {
  // Must come before the install: the wrapper's installService ignores the name it is given and
  // works from the options selected here.
  if (!selectAndApply(name.c_str(), kind, params)) return 0;
  if (!wrapper_->installService(name.c_str(), kind, params)) return 0;
  // Recorded only after success, so undoInstall does not try to remove a service whose install was
  // reported as failed.
  installedNow_.push_back(name);
  return 1;
}

void DServiceWizardController::undoInstall() {
  for (auto it = installedNow_.rbegin(); it != installedNow_.rend(); ++it)
    wrapper_->removeService(it->c_str());
  installedNow_.clear();
  if (!linkedAcceptor_.empty()) {
    DString ignored;
    // The value is not needed. The read makes the acceptor the library's selected service, and
    // deleteServiceParameter acts on the selected service, not on the name it is given.
    wrapper_->readServiceOption(linkedAcceptor_.c_str(), linkedSlot_, &ignored);
    wrapper_->deleteServiceParameter(linkedAcceptor_.c_str(), linkedSlot_);
    linkedAcceptor_.clear();
  }
}

// Replaces the option data held so far, so the caller must run fillParameters again to bring the
// slots in line with it.
int DServiceWizardController::reloadAcceptorOptions(DcgServiceParameters* params) {
  const std::u16string file = slot(params, DCG_SLOT_OPTIONS_FILE);
  releaseOptionData();
  return loadOptionData(file.c_str());
}

// Installs one or two services depending on the wizard, links them when the acceptor already
// exists, and writes the options file last. Every failure after the first install attempt goes
// through failed, which undoes this run. An unknown wizard kind returns 0.
int DServiceWizardController::installService(DcgServiceParameters* params) {
  // Drops records of an earlier run, so that an undo touches only what this call installs or
  // links.
  installedNow_.clear();
  linkedAcceptor_.clear();
  auto failed = [this] {
    undoInstall();
    return 0;
  };
  if (wizardKind == DCG_WIZARD_SCHEDULER && params->isYes(DCG_SLOT_MANAGES_SCHEDULER)) {
    // A newly installed acceptor gets its managed scheduler from this slot, in
    // selectServiceOptions.
    params->set(DCG_SLOT_MANAGED_SCHEDULER, params->get(DCG_SLOT_SERVICE_NAME));
    // Both names are copied now because loading the acceptor and refilling the slots below can
    // overwrite them.
    const std::u16string scheduler = slot(params, DCG_SLOT_SERVICE_NAME);
    const std::u16string acceptor = slot(params, DCG_SLOT_ACCEPTOR_SERVICE_NAME);
    if (isAcceptorInstalled(acceptor.c_str())) {
      loadServiceIntoParameters(params, acceptor.c_str());
      // Nothing has been installed yet, so there is nothing to undo.
      if (!reloadAcceptorOptions(params)) return 0;
      fillParameters(params);
      if (!installOne(scheduler, DCG_SERVICE_SCHEDULER, params)) return failed();
      if (!linkSchedulerToAcceptor(params, acceptor.c_str(), scheduler.c_str())) return failed();
      // Recorded once the link is stored; from here on an undo also deletes it from the acceptor.
      linkedAcceptor_ = acceptor;
      linkedSlot_ = DCG_SLOT_MANAGED_SCHEDULER;
      // The slots were refilled from the acceptor, so the scheduler's own name is put back for
      // startAfter and the caller.
      params->set(DCG_SLOT_SERVICE_NAME, scheduler.c_str());
    } else {
      if (!installOne(scheduler, DCG_SERVICE_SCHEDULER, params)) return failed();
      // The acceptor created here serves the scheduler alone, so no agent name may be passed on to
      // it.
      params->set(DCG_SLOT_AGENT_SERVICE_NAME, u"");
      if (!installOne(acceptor, DCG_SERVICE_CLIENT_ACCEPTOR, params)) return failed();
    }
  } else if (wizardKind == DCG_WIZARD_SCHEDULER) {
    if (!installOne(slot(params, DCG_SLOT_SERVICE_NAME), DCG_SERVICE_SCHEDULER, params)) return failed();
  } else if (wizardKind == DCG_WIZARD_WEB_CLIENT) {
    const std::u16string acceptor = slot(params, DCG_SLOT_SERVICE_NAME);
    if (isAcceptorInstalled(acceptor.c_str())) {
      loadServiceIntoParameters(params, acceptor.c_str());
      if (!reloadAcceptorOptions(params)) return 0;
      fillParameters(params);
      // The agent is installed next, so its name has to become the service name. With service "A"
      // and agent "B" the slots end as service "B" and agent "A".
      params->swap(DCG_SLOT_SERVICE_NAME, DCG_SLOT_AGENT_SERVICE_NAME);
      params->markSet(DCG_SLOT_AGENT_SERVICE_NAME);
      const std::u16string agent = slot(params, DCG_SLOT_SERVICE_NAME);
      if (!installOne(agent, DCG_SERVICE_REMOTE_AGENT, params)) return failed();
      const std::u16string linkTo = slot(params, DCG_SLOT_ACCEPTOR_SERVICE_NAME);
      if (!linkAgentToAcceptor(params, linkTo.c_str(), agent.c_str())) return failed();
      linkedAcceptor_ = linkTo;
      linkedSlot_ = DCG_SLOT_AGENT_SERVICE_NAME;
    } else {
      // The acceptor goes in before the swap, while the service slot still holds its name and the
      // agent slot still holds the agent's.
      if (!installOne(acceptor, DCG_SERVICE_CLIENT_ACCEPTOR, params)) return failed();
      params->swap(DCG_SLOT_SERVICE_NAME, DCG_SLOT_AGENT_SERVICE_NAME);
      if (!installOne(slot(params, DCG_SLOT_SERVICE_NAME), DCG_SERVICE_REMOTE_AGENT, params))
        return failed();
    }
  } else if (wizardKind == DCG_WIZARD_JOURNAL) {
    if (!installOne(kJournalServiceName, DCG_SERVICE_JOURNAL, params)) return failed();
  } else {
    return 0;
  }
  // Written after the services, so a failed write can still take them back through the undo.
  // Without option data or a holder there is nothing to write.
  if (optionData_ != nullptr && holder_ != nullptr && !holder_->setCommonGuiData(optionData_.get()))
    return failed();
  // From here the install is kept, and nothing after this point undoes it.
  installedNow_.clear();
  linkedAcceptor_.clear();
  startAfter(params, false);
  return 1;
}

// Picks the service to start. A scheduler installed under an acceptor is reached by starting the
// acceptor, while an update starts the scheduler itself. A web-client install reads the acceptor
// slot because the service slot holds the agent after the swap. Updating only the agent gives an
// empty name, so nothing is started.
void DServiceWizardController::startAfter(DcgServiceParameters* params, bool update) {
  if (!params->isYes(DCG_SLOT_START_NOW)) return;
  std::u16string name;
  if (wizardKind == DCG_WIZARD_SCHEDULER)
    name = params->isYes(DCG_SLOT_MANAGES_SCHEDULER) && !update
               ? slot(params, DCG_SLOT_ACCEPTOR_SERVICE_NAME)
               : slot(params, DCG_SLOT_SERVICE_NAME);
  else if (wizardKind == DCG_WIZARD_WEB_CLIENT)
    name = update ? (params->webTarget == 0 ? slot(params, DCG_SLOT_SERVICE_NAME) : u"")
                  : slot(params, DCG_SLOT_ACCEPTOR_SERVICE_NAME);
  else
    name = kJournalServiceName;
  if (name.empty()) return;
  waitCursor(1);
  wrapper_->startService(name.c_str());
  waitCursor(-1);
}

int DServiceWizardController::updateService(DcgServiceParameters* params) {
  int kind;
  std::u16string name = slot(params, DCG_SLOT_SERVICE_NAME);
  if (wizardKind == DCG_WIZARD_SCHEDULER) {
    kind = DCG_SERVICE_SCHEDULER;
  } else if (wizardKind == DCG_WIZARD_WEB_CLIENT) {
    // webTarget tells which of the two web-client services is edited: 0 the acceptor, 1 the agent.
    // Other values end the update before anything is changed.
    if (params->webTarget == 0) kind = DCG_SERVICE_CLIENT_ACCEPTOR;
    else if (params->webTarget == 1) kind = DCG_SERVICE_REMOTE_AGENT;
    else return 0;
  } else if (wizardKind == DCG_WIZARD_JOURNAL) {
    kind = DCG_SERVICE_JOURNAL;
    name = kJournalServiceName;
  } else {
    return 0;
  }
  selectAndApply(name.c_str(), kind, params);
  if (!wrapper_->updateService(name.c_str(), kind, params)) return 0;
  if (optionData_ != nullptr) {
    // Hands the include-exclude list on unedited: the output list is taken straight from the input
    // list before the data is written.
    optionData_->inclExclOutList = optionData_->inclExclInList;
    // An update has no undo. When this write fails, the service keeps its new settings and the
    // result is 0.
    if (holder_ == nullptr || !holder_->setCommonGuiData(optionData_.get())) return 0;
  }
  startAfter(params, true);
  return 1;
}

// Removes links along with services, so that no acceptor keeps naming a scheduler or agent that is
// gone. A wizard kind without a branch returns 0.
int DServiceWizardController::removeService(const qsChar* name) {
  int rc = 0;
  if (wizardKind == DCG_WIZARD_SCHEDULER) {
    std::vector<DString> acceptors;
    int count = 0;
    wrapper_->listInstalledServices(&acceptors, &count, DCG_SERVICE_CLIENT_ACCEPTOR);
    const std::u16string scheduler = name != nullptr ? name : u"";
    for (const DString& a : acceptors) {
      DString managed;
      // The read selects the acceptor in the library, which the delete below depends on. Only
      // acceptors that name exactly this scheduler lose their link.
      if (wrapper_->readServiceOption(a.wideStr(), DCG_SLOT_MANAGED_SCHEDULER, &managed) &&
          scheduler == managed.wideStr())
        wrapper_->deleteServiceParameter(a.wideStr(), DCG_SLOT_MANAGED_SCHEDULER);
    }
    rc = wrapper_->deleteServiceEntry(name, DCG_SERVICE_SCHEDULER);
    rc = wrapper_->removeService(name);
  } else if (wizardKind == DCG_WIZARD_WEB_CLIENT) {
    DString agent;
    wrapper_->readServiceOption(name, DCG_SLOT_AGENT_SERVICE_NAME, &agent);
    if (!agent.isEmpty()) {
      wrapper_->deleteServiceEntry(agent.wideStr(), DCG_SERVICE_REMOTE_AGENT);
      // The agent goes first. If it cannot be removed, the acceptor stays as it is.
      if (!wrapper_->removeService(agent.wideStr())) return 0;
    }
    DString managed;
    // Besides fetching the value, this read selects the acceptor again after the agent's steps
    // selected the agent. The delete in the else branch needs that.
    wrapper_->readServiceOption(name, DCG_SLOT_MANAGED_SCHEDULER, &managed);
    // An acceptor that still manages a scheduler is kept and loses only its agent link; one
    // without a scheduler is removed completely.
    if (managed.isEmpty()) {
      wrapper_->deleteServiceEntry(name, DCG_SERVICE_CLIENT_ACCEPTOR);
      rc = wrapper_->removeService(name);
    } else {
      rc = wrapper_->deleteServiceParameter(name, DCG_SLOT_AGENT_SERVICE_NAME);
    }
  } else if (wizardKind == DCG_WIZARD_JOURNAL) {
    wrapper_->deleteServiceEntry(kJournalServiceName, DCG_SERVICE_JOURNAL);
    rc = wrapper_->removeService(kJournalServiceName);
  }
  return rc;
}

/*
 * Translates wizard slots into the options of the service library, runs its actions on the
 * services and their registry entries, and reads stored values back. The library keeps one shared
 * set of selected options and many of its actions take no service name, so name, type and values
 * must be selected before an action runs. Reading or deleting an entry therefore also changes
 * which service is selected, and callers rely on that. params_ and settings_ point at the
 * library's own state and are tested for null because the first connection may fail. The library
 * reports back through utilProgress, which builds the text and may show a box.
 */
#include "gui/wizards/service/util_wrapper.h"

#include <algorithm>
#include <cstring>

#include "common/nls/msg_box.h"
#include "common/nls/nl_message.h"
#include "common/string/char_funcs.h"
#include "host/byte_order.h"
#include "host/random_bytes.h"
#include "options/opt_struct.h"

namespace {

// A message's text with up to three wide inserts (empty when missing).
std::u16string msg(unsigned number, const qsChar* a = nullptr, const qsChar* b = nullptr,
                   const qsChar* c = nullptr) {
  // The text is copied before the message buffer is freed, so callers have nothing to release.
  qsChar* out = nullptr;
  nlMessageW(&out, number, a != nullptr ? a : u"", b != nullptr ? b : u"", c != nullptr ? c : u"");
  std::u16string t = out != nullptr ? out : u"";
  nlFreeW(out);
  return t;
}

// Turns a decimal text into a number: "43" gives 43. Null, empty, a sign or any other non-digit
// gives -1, which utilErrorText answers with its general message.
int codeOf(const qsChar* a) {
  if (a == nullptr) return -1;
  int n = 0;
  bool any = false;
  for (const qsChar* p = a; *p != 0; ++p) {
    // The size is tested before the multiplication, so n stays near one million at most and cannot
    // overflow an int.
    if (*p < u'0' || *p > u'9' || n > 100000) return -1;
    n = n * 10 + (*p - u'0');
    any = true;
  }
  return any ? n : -1;
}

// Takes the length in characters, as the library's fields are measured, and converts it to the
// bytes that secureWipe expects.
void wipe(char16_t* field, size_t chars) { host::secureWipe(field, chars * sizeof(char16_t)); }

// Slot 13 as the account the library takes.
std::u16string accountOf(const DcgServiceParameters& p, const std::u16string& domain) {
  const std::u16string user = p.get(DCG_SLOT_ACCOUNT_USER).wideStr();
  // The built-in account is passed without a domain. Others get one: domain "lab" and user "op1"
  // give "LAB\op1", and without a domain the result is ".\op1", which means the local machine.
  if (user == u"LocalSystem") return user;
  if (!domain.empty()) {
    std::u16string upper = domain;
    for (char16_t& ch : upper) ch = CharToUpper(static_cast<qsChar>(ch));
    return upper + u"\\" + user;
  }
  return u".\\" + user;
}

}  // namespace

// Expects exactly one kind. The kinds are used as bits elsewhere, but a combined mask matches no
// case here and gives -1.
int utilServiceType(int kind) {
  switch (kind) {
    case DCG_SERVICE_SCHEDULER: return QLN_TYPE_SCHEDULER;
    case DCG_SERVICE_CLIENT_ACCEPTOR: return QLN_TYPE_ACCEPTOR;
    case DCG_SERVICE_REMOTE_AGENT: return QLN_TYPE_AGENT;
    case DCG_SERVICE_JOURNAL: return QLN_TYPE_JOURNAL;
  }
  return -1;
}

// When the registry cannot be opened, the handles are not fetched and the API is not loaded. The
// object still exists, and its methods then work with empty machine names or skip the library's
// state.
QELUtilWrapper::QELUtilWrapper() {
  resetOptions();
  if (connectToRegistry(nullptr, nullptr)) {
    params_ = getServiceParametersHandle();
    settings_ = getServiceSettingsHandle();
    LoadQlnApi();
  }
}

QELUtilWrapper::~QELUtilWrapper() {
  // The passwords lie in the library's own memory, so they are wiped before the options are reset
  // and the API is unloaded.
  if (params_ != nullptr) {
    wipe(params_->password1, kQlnPasswordChars);
    wipe(params_->password2, kQlnPasswordChars);
  }
  resetOptions();
  closeRegistryKeys();
  // The handle serves as the sign that the constructor got as far as LoadQlnApi, which keeps load
  // and unload paired.
  if (params_ != nullptr) UnloadQlnApi();
}

// An unset machine slot counts as this machine; only a slot that is set and not yes selects the
// remote one. Without settings nothing happens.
void QELUtilWrapper::targetMachine(DcgServiceParameters* params) {
  if (settings_ == nullptr) return;
  if (params->isSet(DCG_SLOT_ON_THIS_MACHINE) && !params->isYes(DCG_SLOT_ON_THIS_MACHINE)) {
    settings_->local = 0;
    const DString machine = params->get(DCG_SLOT_REMOTE_MACHINE);
    selectOptionValue(QLN_SET_REMOTE_MACHINE, machine.wideStr());
    // Longer names are cut to kQlnMessageChars characters.
    settings_->machineName = std::u16string(machine.wideStr()).substr(0, kQlnMessageChars);
  } else {
    settings_->local = 1;
  }
}

int QELUtilWrapper::connectTarget(DcgServiceParameters* params) {
  // The reset drops options left by an earlier service. The target is then put into the settings
  // before the connect, which is given no machine name here.
  resetOptions();
  targetMachine(params);
  return connectToRegistry(nullptr, nullptr) ? 1 : 0;
}

// Selects the slots that apply to this kind and task, then adds the values that must override
// them. The result tells only whether the service name was accepted; the results of the other
// selections are not looked at.
int QELUtilWrapper::selectServiceOptions(const qsChar* name, int kind, int task,
                                         DcgServiceParameters* params) {
  // Given to an acceptor even when the slot is unchanged or empty, so a scheduler name from an
  // earlier selection does not stay in force.
  if (kind == DCG_SERVICE_CLIENT_ACCEPTOR)
    selectOptionValue(QLN_SET_MANAGED_SCHEDULER, params->get(DCG_SLOT_MANAGED_SCHEDULER).wideStr());
  connectToRegistry(nullptr, nullptr);
  setQELMServiceType(utilServiceType(kind));
  const bool install = task == DCG_TASK_INSTALL;
  for (int slot = 1; slot <= 20; ++slot) {
    const DcgSlotInfo* info = dcgSlotInfo(slot);
    if (info == nullptr || info->option < 0) continue;
    // kinds and tasks are bit masks, so one slot can serve several services and tasks.
    if ((info->kinds & kind) == 0 || (info->tasks & task) == 0) continue;
    const uint32_t bit = 1u << slot;
    // An update or removal passes on only changed slots. An install also passes on those marked as
    // set, which is how unchanged defaults reach a new service.
    if ((params->changedMask() & bit) == 0 && !(install && (params->setMask() & bit) != 0)) continue;
    // A switch is turned on by being selected, with no value. A no is expressed by not selecting
    // it at all.
    if (info->passing == DcgSlotPassing::kSwitch) {
      if (params->isYes(slot)) selectOptionValue(info->option, u"");
      continue;
    }
    selectOptionValue(info->option, params->get(slot).wideStr());
  }
  targetMachine(params);
  // Comes after the loop so that it overrides the start setting from the slot: an agent, or a
  // scheduler run under an acceptor, is set to not start by itself.
  if (kind == DCG_SERVICE_REMOTE_AGENT ||
      (kind == DCG_SERVICE_SCHEDULER && params->isYes(DCG_SLOT_MANAGES_SCHEDULER)))
    selectOptionValue(QLN_SET_AUTOMATIC_START, u"NO");
  else if (install && !params->isSet(DCG_SLOT_AUTOMATIC_START))
    // Not what the service installed before this one in the same Finish
    // was given (a managed scheduler's "NO").
    selectOptionValue(QLN_SET_AUTOMATIC_START, u"YES");
  // Selected after the loop so that the name argument wins over the service name slot, which can
  // hold the partner's name while two services are installed in one go.
  const int accepted = selectOptionValue(QLN_SET_SERVICE_NAME, name);
  selectOptionValue(QLN_SET_SERVER_ONLY, params->get(DCG_SLOT_SERVER_INITIATED_ONLY).wideStr());
  selectOptionValue(QLN_SET_VALIDATE, u"YES");
  return accepted;
}

// Name and parameters are unused, because the library works from what selectServiceOptions
// selected. The registry entries are written only after the service itself was created.
int QELUtilWrapper::installService(const qsChar*, int kind, DcgServiceParameters*) {
  if (!InstallQLNService(&utilProgress)) return 0;
  return InstallServiceRegistryEntries(utilServiceType(kind), &utilProgress) ? 1 : 0;
}

int QELUtilWrapper::updateService(const qsChar*, int kind, DcgServiceParameters* params) {
  const uint32_t accountBits = (1u << DCG_SLOT_ACCOUNT_USER) | (1u << DCG_SLOT_ACCOUNT_PASSWORD);
  // The account is touched only when the user or the password was changed. A change of just one of
  // them still sends both.
  if ((params->changedMask() & accountBits) != 0) {
    const std::u16string account =
        accountOf(*params, params_ != nullptr ? params_->domain : std::u16string());
    int status = 0;
    const DString password = params->get(DCG_SLOT_ACCOUNT_PASSWORD);
    // A refused account ends the update here, before any registry entry is written.
    if (!UpdateServiceAccount(params_ != nullptr ? params_->machine.c_str() : u"", params_,
                              account.c_str(), password.wideStr(), message_, &status)) {
      qsMessageBoxMsg(7420, QS_BOX_ERROR, nullptr);
      return 0;
    }
    qsMessageBoxMsg(7419, QS_BOX_INFO, nullptr);
  }
  // The journal service is left out, so for it an update covers only the account.
  if (kind != DCG_SERVICE_JOURNAL) UpdateServiceRegistryEntries(utilServiceType(kind), &utilProgress);
  return 1;
}

int QELUtilWrapper::removeService(const qsChar* name) {
  const qsChar* machine = params_ != nullptr ? params_->machine.c_str() : u"";
  int status = 0;
  // A running service is stopped first. The outcome of the stop is not used; the removal is tried
  // either way and alone decides the result.
  if (IsServiceStarted(machine, name, message_, &status))
    StopSvc(machine, name, nullptr, message_, &status);
  return RemoveService(machine, name, message_, &status) ? 1 : 0;
}

int QELUtilWrapper::startService(const qsChar* name) {
  const qsChar* machine = params_ != nullptr ? params_->machine.c_str() : u"";
  int status = 0;
  // A service that is already running counts as started, and no message appears.
  if (IsServiceStarted(machine, name, message_, &status)) return 1;
  const int started = StartSvc(machine, name, nullptr, message_, &status);
  if (!started) qsMessageBoxMsg(24466, QS_BOX_ERROR, nullptr);
  return started;
}

// kinds is a mask, so one call can list several kinds. The outputs are replaced, not appended to,
// and an empty mask gives an empty list.
void QELUtilWrapper::listInstalledServices(std::vector<DString>* names, int* count, int kinds) {
  names->clear();
  *count = 0;
  uint8_t* list = nullptr;
  int n = 0;
  GetInstalledServices(settings_ != nullptr ? settings_->target : 0, &list, &n, message_);
  for (int i = 0; i < n; ++i) {
    // The list is a packed run of fixed-size records with little-endian fields, read by offset
    // rather than through a struct. Record 2 starts at twice the record size.
    const uint8_t* r = list + static_cast<size_t>(i) * kQlnServiceRecordSize;
    const int type = static_cast<int>(getU32LE(r + kQlnRecordTypeOffset));
    bool wanted = false;
    for (int kind : {DCG_SERVICE_SCHEDULER, DCG_SERVICE_CLIENT_ACCEPTOR, DCG_SERVICE_REMOTE_AGENT,
                     DCG_SERVICE_JOURNAL})
      if ((kinds & kind) != 0 && utilServiceType(kind) == type) wanted = true;
    if (!wanted) continue;
    std::u16string name;
    // Stops at the first zero and reads at most kQlnRecordNameChars - 1 characters, so a name
    // without a closing zero does not run past its field.
    for (size_t c = 0; c + 1 < kQlnRecordNameChars; ++c) {
      const char16_t ch = static_cast<char16_t>(getU16LE(r + kQlnRecordNameOffset + 2 * c));
      if (ch == 0) break;
      name += ch;
    }
    names->emplace_back(name.c_str());
  }
  *count = static_cast<int>(names->size());
  // The names were copied out above, so the library's list can be released now.
  FreeServicesList(list);
}

// Leaves the parameters alone and loads only the library's options; a caller that wants slots has
// to read them back. A missing service or an unreadable configuration returns 0 before anything is
// selected.
int QELUtilWrapper::loadServiceConfiguration(const qsChar* name, DcgServiceParameters*) {
  int type = 0;
  if (!serviceExists(name, &type, message_)) return 0;
  int startType = 0;
  qsChar account[512] = {};
  qsChar program[1024] = {};
  if (!GetServiceConfig(u"", name, &startType, account, program, message_)) return 0;
  // Windows uses start type 2 for automatic start. Manual and disabled services both become NO.
  selectOptionValue(QLN_SET_AUTOMATIC_START, startType == 2 ? u"YES" : u"NO");
  // Must come before the entries are loaded, since that call takes the type but no name.
  selectOptionValue(QLN_SET_SERVICE_NAME, name);
  LoadServiceRegistryEntries(1, type, &utilProgress);
  const std::u16string a = account;
  // Splits at the last backslash: "LAB\op1" gives domain "LAB" and user "op1". A text without one,
  // such as "LocalSystem", is the user as a whole.
  const size_t cut = a.rfind(u'\\');
  if (cut != std::u16string::npos) {
    selectOptionValue(QLN_SET_ACCOUNT_DOMAIN, a.substr(0, cut).c_str());
    selectOptionValue(QLN_SET_ACCOUNT_USER, a.substr(cut + 1).c_str());
  } else {
    selectOptionValue(QLN_SET_ACCOUNT_USER, a.c_str());
  }
  if (params_ != nullptr) {
    std::u16string path = params_->servicePath;
    // Reduces the program path to its directory. A quoted path "C:\QLN\svc.exe" becomes C:\QLN:
    // the closing quote goes with the file name, and the opening one is erased separately.
    const size_t last = path.rfind(u'\\');
    if (last != std::u16string::npos) {
      path.erase(last);
      if (!path.empty() && path.front() == u'"' && last > 3) path.erase(0, 1);
    }
    params_->servicePath = path.substr(0, kQlnMessageChars);
  }
  return 1;
}

// Goes further than loadServiceConfiguration by filling the slots for the options file and the
// stored password. These steps also run after a failed load, and the result still reports that
// load.
int QELUtilWrapper::loadServiceIntoParameters(const qsChar* name, DcgServiceParameters* params) {
  const int loaded = loadServiceConfiguration(name, params);
  if (params_ != nullptr) {
    selectOptionValue(QLN_SET_OPTIONS_FILE, params_->optionsFile.c_str());
    // The controller reads this slot to find out which options file the service uses.
    params->set(DCG_SLOT_OPTIONS_FILE, params_->optionsFile.c_str());
    selectOptionValue(QLN_SET_NODE_NAME, params_->nodeName.c_str());
  }
  char stored[kQlnNodePasswordChars + 1] = {};
  const bool found = GetRegistryPassword(&utilProgress, stored) != 0;
  // Only the presence of a password matters. The buffer is wiped right after the call, and the
  // slot gets a placeholder instead of the password.
  host::secureWipe(stored, sizeof stored);
  if (found) params->set(DCG_SLOT_NODE_PASSWORD, kQlnPasswordUnchanged);
  return loaded;
}

// Copies the library's options into the slots so that the wizard shows them. Slots without a
// library option are passed over.
void QELUtilWrapper::readBackParameters(int task, DcgServiceParameters* params,
                                        const optStruct* clientBlock) {
  qsChar value[kQlnMessageChars + 1];
  for (int slot = 0; slot <= 20; ++slot) {
    const DcgSlotInfo* info = dcgSlotInfo(slot);
    if (info == nullptr || info->option < 0) continue;
    // A slot that is already set keeps its value unless the library has that option selected; a
    // selected option replaces it.
    if (!isOptionSelected(info->option) && params->isSet(slot)) continue;
    // A password is never read back: the library holds none to give.
    if (slot == DCG_SLOT_NODE_PASSWORD || slot == DCG_SLOT_ACCOUNT_PASSWORD) {
      if (!params->isSet(slot)) params->set(slot, u"");
      continue;
    }
    getOptionValue(info->option, value);
    params->set(slot, value);
  }
  // This flag comes from the client options rather than the library. Without a block it is false.
  params->setFlag(DCG_SLOT_SERVER_INITIATED_ONLY,
                  clientBlock != nullptr && clientBlock->v.sessioninitiation == 2);
  if (task == DCG_TASK_UPDATE) {
    char stored[kQlnNodePasswordChars + 1] = {};
    const bool found = GetRegistryPassword(&utilProgress, stored) != 0;
    host::secureWipe(stored, sizeof stored);
    // Comes after the loop, which may have set the slot to empty, so that an update shows that a
    // password is stored.
    if (found) params->set(DCG_SLOT_NODE_PASSWORD, kQlnPasswordUnchanged);
  }
}

// Loads the service's entries and hands out one value. The service stays selected afterwards,
// which deleteServiceParameter needs. When the service cannot be read, the result is 0 and out is
// not touched; a slot without a library option gives 1 and an empty text.
int QELUtilWrapper::readServiceOption(const qsChar* name, int slot, DString* out) {
  int type = 0;
  int startType = 0;
  qsChar account[512] = {};
  qsChar program[1024] = {};
  if (!serviceExists(name, &type, message_)) return 0;
  if (!GetServiceConfig(u"", name, &startType, account, program, message_)) return 0;
  selectOptionValue(QLN_SET_SERVICE_NAME, name);
  // Cleared before loading so that values of a service read earlier do not show up for one that
  // has none.
  if (params_ != nullptr) {
    params_->extra1.clear();
    params_->extra2.clear();
  }
  LoadServiceRegistryEntries(1, type, &utilProgress);
  const DcgSlotInfo* info = dcgSlotInfo(slot);
  qsChar value[kQlnMessageChars + 1] = {};
  if (info != nullptr && info->option >= 0) getOptionValue(info->option, value);
  *out = DString(value);
  return 1;
}

// name is used only to check that the service exists and can be read. The delete acts on the
// service selected in the library, so it must be selected first, for example by readServiceOption.
int QELUtilWrapper::deleteServiceParameter(const qsChar* name, int slot) {
  int type = 0;
  int startType = 0;
  qsChar account[512] = {};
  qsChar program[1024] = {};
  if (!serviceExists(name, &type, message_)) return 0;
  if (!GetServiceConfig(u"", name, &startType, account, program, message_)) return 0;
  const DcgSlotInfo* info = dcgSlotInfo(slot);
  if (info == nullptr || info->option < 0) return 0;
  return DeleteServiceRegistryParameter(info->option, &utilProgress);
}

// Leaves this service selected, so work on another one has to select that one again.
int QELUtilWrapper::deleteServiceEntry(const qsChar* name, int kind) {
  selectOptionValue(QLN_SET_SERVICE_NAME, name);
  return DeleteSchedNameEntry(utilServiceType(kind), &utilProgress);
}

// Writes the link into the acceptor's registry entries. Type and name are set first so that the
// update does not go to the service handled before; if the value is refused, nothing is written.
int QELUtilWrapper::setAcceptorLink(const qsChar* acceptor, int setting, const qsChar* other) {
  setQELMServiceType(QLN_TYPE_ACCEPTOR);
  selectOptionValue(QLN_SET_SERVICE_NAME, acceptor);
  if (!selectOptionValue(setting, other)) return 0;
  return UpdateServiceRegistryEntries(QLN_TYPE_ACCEPTOR, &utilProgress);
}

int QELUtilWrapper::setAcceptorScheduler(const qsChar* acceptor, const qsChar* scheduler) {
  return setAcceptorLink(acceptor, QLN_SET_MANAGED_SCHEDULER, scheduler);
}

int QELUtilWrapper::setAcceptorAgent(const qsChar* acceptor, const qsChar* agent) {
  return setAcceptorLink(acceptor, QLN_SET_REMOTE_AGENT, agent);
}

// Looks nothing up: it clears the cluster fields and reports 0.
int QELUtilWrapper::findClusterName() {
  if (params_ != nullptr) {
    params_->clusterName.clear();
    params_->clusterFlag = 0;
  }
  return 0;
}

// The text lives in a static string, so the pointer holds only until the next call.
// utilProgressText copies it at once.
const qsChar* utilErrorText(int code) {
  static std::u16string text;
  unsigned number;
  // The low codes follow the message numbers in order: 5 gives 17069. The later ones are only
  // partly in sequence and are mapped one by one or in short runs: 40 gives 17103 and 50 gives
  // 17111. Codes outside the list, such as -1 or 33, get 17113.
  if (code >= 0 && code <= 32) number = 17064 + static_cast<unsigned>(code);
  else if (code == 47) number = 17095;
  else if (code == 34) number = 17097;
  else if (code == 35) number = 17098;
  else if (code == 36) number = 17100;
  else if (code == 37) number = 17101;
  else if (code == 38) number = 17099;
  else if (code >= 39 && code <= 44) number = 17102 + static_cast<unsigned>(code - 39);
  else if (code == 45 || code == 46) number = 17108;
  else if (code >= 48 && code <= 51) number = 17109 + static_cast<unsigned>(code - 48);
  else if (code == 52) number = 1396;
  else number = 17113;
  // Message 1396 is the only one here that takes an insert, the name of the log file.
  text = number == 1396 ? msg(1396, u"qxierror.log") : msg(number);
  return text.c_str();
}

// Builds the text of one library event. What the inserts mean depends on the event; for failures
// the first one carries the error code as digits.
std::u16string utilProgressText(int event, int show, const qsChar* a, const qsChar* b,
                                const qsChar* c, const qsChar* d, const qsChar* e) {
  // Used only by events whose first insert is an error code. A text that is not a number ends up
  // as the general message.
  auto error = [&] { return std::u16string(utilErrorText(codeOf(a))); };
  switch (event) {
    case 0: return msg(show != 0 ? 17115 : 17114, a);
    case 1: return msg(17114, a) + msg(17114, b) + msg(17114, c);
    case 2: return msg(17116);
    case 3: return show != 0 ? msg(17118, u"0", a) : msg(17117, a, b);
    case 4: return msg(17119, a);
    case 7: return msg(17120) + msg(17121, a);
    case 8: return msg(17122, a);
    case 9: return msg(17123, a);
    case 10: return msg(17124) + u"...\n";
    case 11: return msg(17124) + msg(17125, a) + u"...\n";
    // Code 43 has a message of its own; other codes get a lead-in followed by their error text.
    case 12: return codeOf(a) == 43 ? msg(17126) : msg(17127, u"") + error();
    case 13:
      return u"\n\nInstalling QLN Client Service:\n\n" + msg(17128, a) + msg(17129, b) +
             msg(17130, c) + msg(17131, d) + msg(17132, e);
    case 14: return msg(17133);
    case 15: return msg(17134, a, u"") + error() + msg(17135);
    case 16: return msg(17136, a);
    case 17: return msg(17137, a, b, c);
    case 18: return msg(17138);
    case 19: return msg(17139, a);
    case 20: return msg(17140, a, b) + u"...\n\n";
    case 21: return msg(17140, a, b) + msg(17141, c) + u"...\n\n";
    case 22: return msg(17142, a, u"") + error();
    case 25: return msg(17145, a, u"") + error();
    case 28: return msg(17148, a, u"") + error();
    case 30: return msg(17150, a, u"") + error();
    case 23: return msg(17143, a);
    case 29: return msg(17149, a);
    case 24: return msg(17144);
    case 26: return msg(17146);
    case 27: return msg(17147);
  }
  // Reached by events without a case, such as 5 and 6.
  return msg(17151);
}

int utilProgress(int event, int show, const qsChar* a, const qsChar* b, const qsChar* c,
                 const qsChar* d, const qsChar* e) {
  const std::u16string text = utilProgressText(event, show, a, b, c, d, e);
  // Only the low 16 bits decide about the box: 1 shows an error, 2 an information, and anything
  // else shows nothing. A show of 0x10002 therefore opens an information box, while the text was
  // chosen with the full value. The library gets 0 back in every case.
  const uint16_t how = static_cast<uint16_t>(show);
  if (how == 1 || how == 2) qsMessageBox(text.c_str(), how == 1 ? QS_BOX_ERROR : QS_BOX_INFO, nullptr);
  return 0;
}

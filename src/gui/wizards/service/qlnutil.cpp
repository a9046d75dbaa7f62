/*
 * Installs, configures, controls, lists and removes services, holding each as a systemd unit plus
 * a registry key that describes it. Callers first select numbered settings into one process-wide
 * Library object, and the calls that create or configure a service read its name and values from
 * there. Installing writes the unit and then the key; storing settings comes after that, because
 * it refuses a service whose key is not there yet. Starting, stopping, querying and removing take
 * the name as an argument and find the unit through the key. The parameter and settings blocks are
 * shared with callers by pointer, so their edits reach the next call.
 */
#include "gui/wizards/service/qlnutil.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "comm/crypt/pswd_store.h"
#include "host/account_rights.h"
#include "host/byte_order.h"
#include "host/random_bytes.h"
#include "host/registry.h"
#include "host/services/service_manager.h"
#include "host/win_error.h"
#include "host/utf.h"
#include "platform/os_util.h"

namespace {

using host::RegHive;

// The optional tells a setting that was not selected from one selected as empty: storing skips the
// first and writes the second as an empty text.
struct Library {
  std::array<std::optional<std::u16string>, QLN_SETTING_COUNT> selected;
  qlnServiceParameters params;
  qlnServiceSettings settings;
  int type = QLN_TYPE_SCHEDULER;
  int apiLoads = 0;
};

// Built on first use and kept for the life of the process, so the pointers handed out by the two
// handle getters stay valid.
Library& lib() {
  static Library l;
  return l;
}

// Guards the index into the selected array. Numbers 0 to 34 pass, including those without a named
// setting, such as 6.
bool knownSetting(int n) { return n >= 0 && n < QLN_SETTING_COUNT; }

// Gives an empty text for an unselected and for an unknown setting alike; code that must tell
// these from a selected empty value tests the optional itself.
std::u16string selected(int n) {
  return knownSetting(n) && lib().selected[n] ? *lib().selected[n] : std::u16string();
}

// A string cannot be built from a null pointer, so null becomes empty here and then fails the name
// checks like an empty name.
std::u16string text(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

void say(qsChar* message, const char16_t* what) {
  if (message == nullptr) return;
  const std::u16string t(what);
  const size_t n = std::min(t.size(), kQlnMessageChars);
  std::copy_n(t.begin(), n, message);
  message[n] = 0;
}

// The limit leaves out the terminator, so the buffer needs room for one character more: a limit of
// 511 takes a buffer of 512.
void copyOut(const std::u16string& s, qsChar* out, size_t chars) {
  if (out == nullptr) return;
  const size_t n = std::min(s.size(), chars);
  std::copy_n(s.begin(), n, out);
  out[n] = 0;
}

// An error event (shown): the library's code as the first insert.
void fail(qlnProgressFn progress, int event, int code, const std::u16string& name = u"") {
  if (progress == nullptr) return;
  // This text ends with the function, so a callback that wants to keep an insert has to copy it.
  const std::u16string c = host::toUtf16(std::to_string(code));
  progress(event, 1, c.c_str(), name.c_str(), nullptr, nullptr, nullptr);
}

// The name becomes one component of a registry path, so a backslash would reach into another key,
// and an empty name would point at the parent of the services. The length counts UTF-16 units.
bool validName(const std::u16string& name) {
  if (name.empty() || name.size() > 255) return false;
  for (char16_t c : name)
    if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\') return false;
  return true;
}

// Joins without checking; the name must already have passed validName, directly or through
// installed.
std::u16string serviceKey(const std::u16string& name) {
  return std::u16string(host::kServiceSettingsKey) + u"\\" + name;
}
std::u16string parametersKey(const std::u16string& name) { return serviceKey(name) + u"\\Parameters"; }

// A service counts as installed when its key holds a readable ServiceType; a bare key does not.
// The type is written on success alone, so a caller's preset survives a failure.
bool installed(const std::u16string& name, uint32_t* type) {
  if (!validName(name)) return false;
  uint32_t t = 0;
  if (host::regGetDword(RegHive::LocalMachine, serviceKey(name), u"ServiceType", &t) != 0)
    return false;
  if (type != nullptr) *type = t;
  return true;
}

// A value that cannot be read comes back empty, the same as one stored empty.
std::u16string value(const std::u16string& key, const char16_t* name) {
  std::u16string v;
  if (host::regGetString(RegHive::LocalMachine, key, name, &v) != 0) v.clear();
  return v;
}

// Null for a number without a program, such as 3; InstallQLNService then reports that no program
// is set.
const char16_t* programValue(int type) {
  switch (type) {
    case QLN_TYPE_SCHEDULER: return u"SchedulerProgram";
    case QLN_TYPE_ACCEPTOR: return u"AcceptorProgram";
    case QLN_TYPE_AGENT: return u"AgentProgram";
    case QLN_TYPE_JOURNAL: return u"JournalProgram";
  }
  return nullptr;
}

// Takes copies because it lowers them in place. Only A to Z are folded, so other letters must
// match exactly.
bool equalsIgnoringCase(std::u16string a, std::u16string b) {
  auto lower = [](std::u16string& s) {
    for (char16_t& c : s)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  };
  lower(a);
  lower(b);
  return a == b;
}

// The unit's user of an account: "LocalSystem" (or none) is root; another
// user must be one of this machine's, of no domain, ".", or this machine.
bool unitUser(const std::u16string& domain, const std::u16string& user, std::string* out) {
  // Tested before the domain, so a domain given along with LocalSystem is ignored.
  if (user.empty() || user == u"LocalSystem") {
    *out = "root";
    return true;
  }
  if (!domain.empty() && domain != u".") {
    qsChar computer[16] = {};
    psGetComputerName(computer);
    if (!equalsIgnoringCase(domain, computer)) return false;
  }
  // The domain has done its work by now: a unit names a local user, so the account is looked up
  // and handed on without it.
  if (host::lookupAccount(user) != 0) return false;
  *out = host::toUtf8(user);
  return true;
}

// The stored form of an account: user "backup" without a domain becomes ".\backup", while
// LocalSystem stands alone. splitAccount takes this form apart again.
std::u16string accountText(const std::u16string& domain, const std::u16string& user) {
  if (user.empty() || user == u"LocalSystem") return u"LocalSystem";
  return (domain.empty() ? std::u16string(u".") : domain) + u"\\" + user;
}

// Cuts at the last backslash: "HOST\backup" gives "HOST" and "backup". Without a backslash the
// whole text is the user, which is how LocalSystem comes through.
void splitAccount(const std::u16string& account, std::u16string* domain, std::u16string* user) {
  const size_t at = account.rfind(u'\\');
  if (at == std::u16string::npos) {
    domain->clear();
    *user = account;
  } else {
    *domain = account.substr(0, at);
    *user = account.substr(at + 1);
  }
}

// The program as the wizards see it: the client directory, "\" and the
// program's file name; without a directory the program's path in
// backslashes.
std::u16string imagePath(const std::u16string& clientDir, const std::string& program) {
  const std::u16string p = host::toUtf16(program);
  if (!clientDir.empty()) {
    // Trailing backslashes go first so that the joined path has a single one before the file name.
    std::u16string dir = clientDir;
    while (!dir.empty() && dir.back() == u'\\') dir.pop_back();
    // With directory "C:\client\" and program "/opt/client/bin/sched" the result is
    // "C:\client\sched". A program without a slash is taken whole, because rfind's npos plus 1
    // wraps to 0.
    return dir + u"\\" + p.substr(p.rfind(u'/') + 1);
  }
  std::u16string out = p;
  std::replace(out.begin(), out.end(), u'/', u'\\');
  return out;
}

// Builds the unit text, writes the file and reloads the manager, stopping at the first error.
// *unitName is set before the file is written, so after a failed write or reload the caller knows
// what to clean up; it stays untouched if the text could not be built.
uint32_t writeUnit(const std::u16string& name, const std::string& program, const std::string& user,
                   std::string* unitName) {
  host::ServiceUnit unit;
  unit.serviceName = name;
  unit.program = program;
  unit.arguments = {"--service", host::toUtf8(name)};
  unit.user = user;
  std::string textOfUnit;
  if (uint32_t rc = host::serviceUnitText(unit, &textOfUnit)) return rc;
  *unitName = host::serviceUnitName(name);
  host::ServiceManager& m = host::serviceManager();
  if (uint32_t rc = m.writeUnit(*unitName, textOfUnit)) return rc;
  // systemd works from the units it has loaded, so without the reload a later start could use the
  // earlier definition.
  return m.reload();
}

// The unit name recorded at installation wins over the computed one, which serves only when the
// key holds none.
std::string unitOf(const std::u16string& name) {
  const std::u16string u = value(serviceKey(name), u"Unit");
  return u.empty() ? host::serviceUnitName(name) : host::toUtf8(u);
}

// Read afresh by each call, since callers can change the flag through getServiceSettingsHandle at
// any time.
bool local() { return lib().settings.local != 0; }

// The node password: the unchanged mark and an empty text store nothing.
bool storeNodePassword(const std::u16string& node, const std::u16string& password) {
  if (password.empty() || password == kQlnPasswordUnchanged) return true;
  std::string mb = host::toUtf8(password);
  // The limit applies to the UTF-8 bytes, not the characters: a password of accented letters takes
  // two bytes for each. A node name is required because the record's key is made from it.
  bool ok = !node.empty() && mb.size() <= PSWD_MAX_CHARS;
  if (ok) {
    char key[PSWD_KEY_TEXT_CHARS + 1] = {};
    psMakePswdKey(key, node.c_str());
    ok = psWritePswdFile(PSWD_KIND_NODE, nullptr, key, mb.c_str(), node.c_str(), u"", nullptr) == 0;
    host::secureWipe(key, sizeof key);
  }
  // Reached on success and failure alike, so the converted copy does not stay in memory. The
  // caller's own text is left as it is.
  host::secureWipe(mb.data(), mb.size());
  return ok;
}

// The client acceptor's own settings are stored with acceptors only (a
// scheduler installed after an acceptor's settings were loaded does not
// take them).
bool storedFor(int setting, int type) {
  // Setting 30 with type 0 is skipped and with type 1 stored; setting 2 is stored with either.
  const bool acceptorOnly = setting == QLN_SET_REMOTE_AGENT || setting == QLN_SET_MANAGED_SCHEDULER ||
                            setting == QLN_SET_HTTP_PORT;
  return !acceptorOnly || type == QLN_TYPE_ACCEPTOR;
}

// Shared by the install and update calls. Each failure reports event 15 and returns 0 through the
// comma expression. Values written before a failure stay in the key, and a repeated call writes
// them again.
int storeSettings(bool update, int type, qlnProgressFn progress) {
  Library& l = lib();
  const std::u16string name = selected(QLN_SET_SERVICE_NAME);
  if (!local()) return fail(progress, 15, QLN_ERR_REMOTE, name), 0;
  if (!installed(name, nullptr)) return fail(progress, 15, QLN_ERR_NO_SERVICE, name), 0;
  const std::u16string key = parametersKey(name);
  if (host::registry().createKey(RegHive::LocalMachine, key) != 0)
    return fail(progress, 15, QLN_ERR_REGISTRY, name), 0;
  for (const QlnStoredSetting& s : kQlnStoredSettings) {
    // An unselected setting keeps whatever the key already holds; it is not cleared.
    if (!l.selected[s.setting] || !storedFor(s.setting, type)) continue;
    if (host::regSetString(RegHive::LocalMachine, key, s.valueName, *l.selected[s.setting]) != 0)
      return fail(progress, 15, QLN_ERR_REGISTRY, name), 0;
  }
  // The node password is not in the table of stored settings, so the loop passes it by. Its record
  // belongs to a node, named by the selection or else by the value stored earlier.
  if (l.selected[QLN_SET_NODE_PASSWORD]) {
    const std::u16string node = l.selected[QLN_SET_NODE_NAME] ? *l.selected[QLN_SET_NODE_NAME]
                                                              : value(key, u"NodeName");
    if (!storeNodePassword(node, *l.selected[QLN_SET_NODE_PASSWORD]))
      return fail(progress, 15, QLN_ERR_PASSWORD, name), 0;
  }
  if (update && l.selected[QLN_SET_AUTOMATIC_START]) {
    // Only the exact text "NO" means manual; "no" or an empty value means automatic.
    const bool automatic = *l.selected[QLN_SET_AUTOMATIC_START] != u"NO";
    const std::string unit = unitOf(name);
    host::ServiceManager& m = host::serviceManager();
    if ((automatic ? m.enable(unit) : m.disable(unit)) != 0)
      return fail(progress, 15, QLN_ERR_MANAGER, name), 0;
    // Recorded after the manager has agreed, so a refused change does not alter the stored start
    // type.
    host::regSetDword(RegHive::LocalMachine, serviceKey(name), u"StartType", automatic ? 2 : 3);
  }
  if (progress != nullptr) progress(16, 0, name.c_str(), nullptr, nullptr, nullptr, nullptr);
  return 1;
}

}  // namespace

void resetOptions() {
  for (auto& s : lib().selected) {
    // Overwrites the characters before the string is released, because freeing memory does not
    // clear it and the selection can hold passwords.
    if (s) host::secureWipe(s->data(), s->size() * sizeof(char16_t));
    s.reset();
  }
}

// Opens nothing and calls neither callback; it only reports the local flag, which is why
// closeRegistryKeys has nothing to do.
int connectToRegistry(qlnRegistryFn, qlnRegistryFn) { return local() ? 1 : 0; }
void closeRegistryKeys() {}
qlnServiceParameters* getServiceParametersHandle() { return &lib().params; }
qlnServiceSettings* getServiceSettingsHandle() { return &lib().settings; }
int LoadQlnApi() { return ++lib().apiLoads; }
void UnloadQlnApi() {
  // Stops at zero, so a surplus unload does not upset the count for the next load.
  if (lib().apiLoads > 0) --lib().apiLoads;
}
// Accepts any number; an unsupported type comes to light in InstallQLNService. The calls that
// store settings use their own type argument instead.
void setQELMServiceType(int type) { lib().type = type; }

// A refused value leaves the earlier selection in place. A null value selects an empty text,
// except for the service name, where empty is refused.
int selectOptionValue(int setting, const qsChar* value) {
  if (!knownSetting(setting)) return 0;
  std::u16string t = text(value);
  if (setting == QLN_SET_SERVICE_NAME && !validName(t)) return 0;
  // The same limit as in getOptionValue, so an accepted value is read back uncut.
  if (t.size() > kQlnMessageChars) return 0;
  lib().selected[setting] = std::move(t);
  return 1;
}

// A setting selected as empty counts as selected.
int isOptionSelected(int setting) { return knownSetting(setting) && lib().selected[setting] ? 1 : 0; }

void getOptionValue(int setting, qsChar* buffer) { copyOut(selected(setting), buffer, kQlnMessageChars); }

int serviceExists(const qsChar* name, int* type, qsChar* message) {
  uint32_t t = 0;
  if (!local() || !installed(text(name), &t)) {
    say(message, u"The service does not exist.");
    return 0;
  }
  if (type != nullptr) *type = static_cast<int>(t);
  return 1;
}

int GetServiceConfig(const qsChar*, const qsChar* name, int* startType, qsChar* account,
                     qsChar* program, qsChar* message) {
  const std::u16string n = text(name);
  if (!local() || !installed(n, nullptr)) {
    say(message, u"The service does not exist.");
    return 0;
  }
  // Preset to on demand for a key whose start type cannot be read; the result of the read is not
  // checked.
  uint32_t start = 3;
  host::regGetDword(RegHive::LocalMachine, serviceKey(n), u"StartType", &start);
  if (startType != nullptr) *startType = static_cast<int>(start);
  copyOut(value(serviceKey(n), u"Account"), account, 511);
  const std::u16string image = value(serviceKey(n), u"ImagePath");
  copyOut(image, program, 1023);
  // Takes the full path, even where the caller's buffer received only the first 1,023 characters.
  lib().params.servicePath = image;
  return 1;
}

// Replaces the selection with what the service has stored. The passwords, the account and the
// automatic start are not in the table, so their selections stay as they were.
int LoadServiceRegistryEntries(int, int, qlnProgressFn progress) {
  Library& l = lib();
  const std::u16string name = selected(QLN_SET_SERVICE_NAME);
  if (!local() || !installed(name, nullptr)) return fail(progress, 12, QLN_ERR_NO_SERVICE, name), 0;
  const std::u16string key = parametersKey(name);
  std::vector<std::u16string> names;
  // The list of value names is what tells a setting stored as empty from one not stored, since
  // value() answers both with an empty text.
  host::registry().listValues(RegHive::LocalMachine, key, &names);
  // Only this service's settings: one it does not store is not selected,
  // whatever an earlier service left.
  for (const QlnStoredSetting& s : kQlnStoredSettings) {
    if (std::find(names.begin(), names.end(), s.valueName) != names.end())
      l.selected[s.setting] = value(key, s.valueName);
    else
      l.selected[s.setting].reset();
  }
  l.params.optionsFile = selected(QLN_SET_OPTIONS_FILE);
  l.params.nodeName = selected(QLN_SET_NODE_NAME);
  l.params.servicePath = value(serviceKey(name), u"ImagePath");
  std::u16string domain, user;
  splitAccount(value(serviceKey(name), u"Account"), &domain, &user);
  // The local machine's "." is shown as no domain; LocalSystem gives an empty domain as well,
  // having no backslash.
  l.params.domain = domain == u"." ? std::u16string() : domain;
  return 1;
}

// The checks come first and change nothing. Then the unit is written and enabled, and the key is
// stored last, so that a service is listed only once the manager has accepted it.
int InstallQLNService(qlnProgressFn progress) {
  Library& l = lib();
  const std::u16string name = selected(QLN_SET_SERVICE_NAME);
  if (!local()) return fail(progress, 12, QLN_ERR_REMOTE, name), 0;
  if (!validName(name)) return fail(progress, 12, QLN_ERR_NAME, name), 0;
  if (installed(name, nullptr)) return fail(progress, 12, QLN_ERR_EXISTS, name), 0;
  const char16_t* programName = programValue(l.type);
  const std::string program =
      programName != nullptr ? host::toUtf8(value(host::kServiceSettingsKey, programName)) : "";
  // The empty test must come first, as front() needs at least one character. A relative path is
  // refused too.
  if (program.empty() || program.front() != '/') return fail(progress, 12, QLN_ERR_NO_PROGRAM, name), 0;
  const std::u16string domain = selected(QLN_SET_ACCOUNT_DOMAIN), user = selected(QLN_SET_ACCOUNT_USER);
  std::string unixUser;
  if (!unitUser(domain, user, &unixUser)) return fail(progress, 12, QLN_ERR_ACCOUNT, name), 0;
  // An unselected setting reads as empty, which differs from "NO", so automatic is the default.
  const bool automatic = selected(QLN_SET_AUTOMATIC_START) != u"NO";
  const std::u16string account = accountText(domain, user);
  const std::u16string image = imagePath(selected(QLN_SET_CLIENT_DIRECTORY), program);
  // Event 13 announces the service before anything is changed. The converted type number is a
  // temporary that lasts until the callback returns.
  if (progress != nullptr)
    progress(13, 0, name.c_str(), host::toUtf16(std::to_string(l.type)).c_str(), image.c_str(),
             account.c_str(), automatic ? u"automatic" : u"manual");

  std::string unit;
  // unit stays empty when its text could not be built; the cleanup below relies on that.
  uint32_t rc = writeUnit(name, program, unixUser, &unit);
  host::ServiceManager& m = host::serviceManager();
  if (rc == 0 && automatic) rc = m.enable(unit);
  const std::u16string key = serviceKey(name);
  bool stored = rc == 0 && host::registry().createKey(RegHive::LocalMachine, key) == 0;
  // The chain stops at the first write that fails, and the cleanup then deletes the key with
  // whatever it holds.
  stored = stored &&
           host::regSetDword(RegHive::LocalMachine, key, u"ServiceType", static_cast<uint32_t>(l.type)) == 0 &&
           host::regSetDword(RegHive::LocalMachine, key, u"StartType", automatic ? 2 : 3) == 0 &&
           host::regSetString(RegHive::LocalMachine, key, u"Account", account) == 0 &&
           host::regSetString(RegHive::LocalMachine, key, u"Program", host::toUtf16(program)) == 0 &&
           host::regSetString(RegHive::LocalMachine, key, u"ImagePath", image) == 0 &&
           host::regSetString(RegHive::LocalMachine, key, u"Unit", host::toUtf16(unit)) == 0;
  // Undoes the steps in reverse without checking results, since the failure may have come before
  // the unit was enabled or the key created.
  if (!stored) {
    if (!unit.empty()) {
      m.disable(unit);
      m.removeUnit(unit);
      m.reload();
    }
    host::registry().deleteKey(RegHive::LocalMachine, key);
    // rc is zero when the unit steps succeeded, so a failure with rc zero came from the registry.
    return fail(progress, 12, rc != 0 ? QLN_ERR_MANAGER : QLN_ERR_REGISTRY, name), 0;
  }
  if (progress != nullptr) progress(14, 0, name.c_str(), nullptr, nullptr, nullptr, nullptr);
  return 1;
}

// Needs the service installed first, and leaves the start type alone because InstallQLNService has
// already set it.
int InstallServiceRegistryEntries(int type, qlnProgressFn progress) {
  return storeSettings(false, type, progress);
}
int UpdateServiceRegistryEntries(int type, qlnProgressFn progress) {
  return storeSettings(true, type, progress);
}

// Rewrites the whole unit with the same program and the new user, then reloads the manager.
// Nothing is restarted, so a running service keeps its old user until its next start.
int UpdateServiceAccount(const qsChar*, qlnServiceParameters*, const qsChar* account,
                         const qsChar*, qsChar* message, int* status) {
  const std::u16string name = selected(QLN_SET_SERVICE_NAME);
  // Fills the status and the message together and returns 0, so that each check can leave in one
  // statement.
  auto failed = [&](int code, const char16_t* why) {
    if (status != nullptr) *status = code;
    say(message, why);
    return 0;
  };
  if (!local()) return failed(QLN_ERR_REMOTE, u"Remote machines cannot be managed.");
  if (!installed(name, nullptr)) return failed(QLN_ERR_NO_SERVICE, u"The service does not exist.");
  std::u16string domain, user;
  splitAccount(text(account), &domain, &user);
  std::string unixUser;
  if (!unitUser(domain, user, &unixUser)) return failed(QLN_ERR_ACCOUNT, u"The account is unknown.");
  // Program is the path the unit runs; ImagePath is only the form shown to the wizards and would
  // not do here.
  const std::string program = host::toUtf8(value(serviceKey(name), u"Program"));
  std::string unit;
  if (writeUnit(name, program, unixUser, &unit) != 0)
    return failed(QLN_ERR_UNIT, u"The service's unit could not be written.");
  // Comes after the unit, so a failed unit write leaves the earlier account on record.
  if (host::regSetString(RegHive::LocalMachine, serviceKey(name), u"Account",
                         accountText(domain, user)) != 0)
    return failed(QLN_ERR_REGISTRY, u"The account could not be stored.");
  if (status != nullptr) *status = 0;
  return 1;
}

int IsServiceStarted(const qsChar*, const qsChar* name, qsChar* message, int* status) {
  const std::u16string n = text(name);
  if (!local() || !installed(n, nullptr)) {
    if (status != nullptr) *status = QLN_ERR_NO_SERVICE;
    say(message, u"The service does not exist.");
    return 0;
  }
  bool active = false;
  const uint32_t rc = host::serviceManager().isActive(unitOf(n), &active);
  if (status != nullptr) *status = static_cast<int>(rc);
  // 0 means either stopped or failed to ask; the status tells them apart, being 0 for a service
  // that is merely stopped.
  return rc == 0 && active ? 1 : 0;
}

namespace {
// Common body of StartSvc and StopSvc. The status holds a library code when the service is not
// installed, but the service manager's own code once the manager has been asked.
int control(bool starting, const qsChar* name, qsChar* message, int* status) {
  const std::u16string n = text(name);
  if (!local() || !installed(n, nullptr)) {
    if (status != nullptr) *status = QLN_ERR_NO_SERVICE;
    say(message, u"The service does not exist.");
    return 0;
  }
  host::ServiceManager& m = host::serviceManager();
  const uint32_t rc = starting ? m.start(unitOf(n)) : m.stop(unitOf(n));
  if (status != nullptr) *status = static_cast<int>(rc);
  if (rc != 0) say(message, starting ? u"The service did not start." : u"The service did not stop.");
  return rc == 0 ? 1 : 0;
}
}  // namespace

int StartSvc(const qsChar*, const qsChar* name, qlnProgressFn, qsChar* message, int* status) {
  return control(true, name, message, status);
}
int StopSvc(const qsChar*, const qsChar* name, qlnProgressFn, qsChar* message, int* status) {
  return control(false, name, message, status);
}

int RemoveService(const qsChar*, const qsChar* name, qsChar* message, int* status) {
  const std::u16string n = text(name);
  if (!local() || !installed(n, nullptr)) {
    if (status != nullptr) *status = QLN_ERR_NO_SERVICE;
    say(message, u"The service does not exist.");
    return 0;
  }
  // Must be read before the key is deleted, because the unit's name is stored there.
  const std::string unit = unitOf(n);
  host::ServiceManager& m = host::serviceManager();
  uint32_t rc = m.disable(unit);
  if (rc == host::kErrServiceDoesNotExist) rc = 0;  // no file left to disable
  if (rc == 0) rc = m.removeUnit(unit);
  if (rc == 0) rc = m.reload();
  // The key goes last: if an earlier step fails, the service is still listed and its removal can
  // be tried again. Any registry failure is reported as access denied.
  if (rc == 0 && host::registry().deleteKey(RegHive::LocalMachine, serviceKey(n)) != 0)
    rc = host::kErrAccessDenied;
  if (status != nullptr) *status = static_cast<int>(rc);
  if (rc != 0) say(message, u"The service could not be removed.");
  return rc == 0 ? 1 : 0;
}

int GetInstalledServices(int, uint8_t** list, int* count, qsChar* message) {
  *list = nullptr;
  *count = 0;
  if (!local()) {
    say(message, u"Remote machines cannot be managed.");
    return 0;
  }
  std::vector<std::u16string> names;
  host::registry().listSubkeys(RegHive::LocalMachine, host::kServiceSettingsKey, &names);
  std::vector<std::pair<std::u16string, uint32_t>> services;
  for (const std::u16string& n : names) {
    uint32_t type = 0;
    // A record has room for (1228 - 204) / 2 = 512 characters, so a name must be shorter to leave
    // space for its terminator. Subkeys that are not installed services are dropped here.
    if (n.size() < kQlnRecordNameChars && installed(n, &type)) services.emplace_back(n, type);
  }
  if (services.empty()) return 1;
  // The parentheses zero the whole block. The unused bytes and the end of each name rely on this,
  // as no terminator is written below.
  auto* records = new uint8_t[services.size() * kQlnServiceRecordSize]();
  for (size_t i = 0; i < services.size(); ++i) {
    uint8_t* r = records + i * kQlnServiceRecordSize;
    uint32_t start = 3;
    host::regGetDword(RegHive::LocalMachine, serviceKey(services[i].first), u"StartType", &start);
    putU32LE(r + kQlnRecordTypeOffset, services[i].second);
    putU32LE(r + kQlnRecordStartOffset, start);
    const std::u16string& n = services[i].first;
    // Character c lands at 204 + 2c within its record. For the third record, which starts at 2 *
    // 1228 = 2456, the name begins at 2660.
    for (size_t c = 0; c < n.size(); ++c) putU16LE(r + kQlnRecordNameOffset + 2 * c, n[c]);
  }
  *list = records;
  *count = static_cast<int>(services.size());
  return 1;
}

// Matches the new[] in GetInstalledServices; the null list of an empty result may be passed as
// well.
void FreeServicesList(uint8_t* list) { delete[] list; }

int GetRegistryPassword(qlnProgressFn, char* buffer) {
  // Cleared first, so every early return leaves an empty text. The buffer must not be null.
  buffer[0] = 0;
  if (!local()) return 0;
  std::u16string node = selected(QLN_SET_NODE_NAME);
  if (node.empty()) node = lib().params.nodeName;
  if (node.empty()) return 0;
  char key[PSWD_KEY_TEXT_CHARS + 1] = {};
  psMakePswdKey(key, node.c_str());
  char password[PSWD_MAX_CHARS + 1] = {};
  const int rc = psReadPswdFile(PSWD_KIND_NODE, nullptr, key, password, nullptr, node.c_str(), u"",
                                nullptr, 0);
  host::secureWipe(key, sizeof key);
  // A stored but empty password counts as not found.
  const bool found = rc == 0 && password[0] != 0;
  if (found) std::strncpy(buffer, password, kQlnNodePasswordChars);
  // strncpy writes no terminator when the password fills all 255 bytes. This line also runs when
  // nothing was found, so the buffer needs 256 bytes in either case.
  buffer[kQlnNodePasswordChars] = 0;
  host::secureWipe(password, sizeof password);
  return found ? 1 : 0;
}

// Removes the stored value but not the selection, so a later store call writes the setting back if
// it is still selected. A number outside the table, such as 5, returns 0 without an event.
int DeleteServiceRegistryParameter(int setting, qlnProgressFn progress) {
  const std::u16string name = selected(QLN_SET_SERVICE_NAME);
  if (!local() || !installed(name, nullptr)) return fail(progress, 22, QLN_ERR_NO_SERVICE, name), 0;
  for (const QlnStoredSetting& s : kQlnStoredSettings)
    if (s.setting == setting) {
      const uint32_t rc = host::registry().deleteValue(RegHive::LocalMachine, parametersKey(name), s.valueName);
      return rc == 0 || rc == 2 ? 1 : 0;
    }
  return 0;
}

// Deletes the Parameters key alone: the service stays installed with its unit, and storeSettings
// creates the key again when needed.
int DeleteSchedNameEntry(int, qlnProgressFn progress) {
  const std::u16string name = selected(QLN_SET_SERVICE_NAME);
  if (!local() || !installed(name, nullptr)) return fail(progress, 25, QLN_ERR_NO_SERVICE, name), 0;
  const uint32_t rc = host::registry().deleteKey(RegHive::LocalMachine, parametersKey(name));
  return rc == 0 || rc == 2 ? 1 : 0;
}

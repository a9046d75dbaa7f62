/*
 * Stores rights as one multi-string value per account, under the registry key built by keyOf. Each
 * operation first checks the name against the system's users and groups in lookupAccount, so a
 * name that is neither gets 1332 and nothing is written. Adding and removing read the whole list
 * through accountRights, change it in memory and write it back with store, skipping the write when
 * the list already fits.
 */
#include "host/account_rights.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include "host/registry.h"
#include "host/utf.h"
#include "host/win_error.h"

namespace host {

namespace {

std::u16string keyOf(std::u16string_view name) {
  return std::u16string(kAccountRightsKey) + u"\\" + std::u16string(name);
}

bool knownUser(const std::string& name) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  return getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) == 0 &&
         found != nullptr;
}

bool knownGroup(const std::string& name) {
  struct group gr;
  struct group* found = nullptr;
  std::vector<char> buffer(65536);
  return getgrnam_r(name.c_str(), &gr, buffer.data(), buffer.size(), &found) == 0 &&
         found != nullptr;
}

uint32_t store(std::u16string_view name, const std::vector<std::u16string>& rights) {
  const std::u16string key = keyOf(name);
  if (uint32_t rc = registry().createKey(RegHive::LocalMachine, key)) return rc;
  return registry().setValue(RegHive::LocalMachine, key, u"Rights", regMultiStringValue(rights));
}

}  // namespace

uint32_t lookupAccount(std::u16string_view name) {
  const std::string n = toUtf8(name);
  // The name becomes one level of a registry path, where a backslash would open a further level;
  // an embedded NUL would cut it short in c_str().
  if (n.empty() || n.find('\0') != std::string::npos || n.find('\\') != std::string::npos)
    return kErrNoneMapped;
  return knownUser(n) || knownGroup(n) ? 0u : uint32_t{kErrNoneMapped};
}

uint32_t accountRights(std::u16string_view name, std::vector<std::u16string>* rights) {
  rights->clear();
  if (uint32_t rc = lookupAccount(name)) return rc;
  const uint32_t rc = regGetMultiString(RegHive::LocalMachine, keyOf(name), u"Rights", rights);
  // No stored value means that no right was granted yet, which is an empty answer and not an
  // error.
  return rc == kErrFileNotFound ? 0 : rc;
}

uint32_t addAccountRight(std::u16string_view name, std::u16string_view right) {
  std::vector<std::u16string> rights;
  if (uint32_t rc = accountRights(name, &rights)) return rc;
  if (std::find(rights.begin(), rights.end(), right) != rights.end()) return 0;
  rights.emplace_back(right);
  return store(name, rights);
}

uint32_t removeAccountRight(std::u16string_view name, std::u16string_view right) {
  std::vector<std::u16string> rights;
  if (uint32_t rc = accountRights(name, &rights)) return rc;
  auto it = std::find(rights.begin(), rights.end(), right);
  if (it == rights.end()) return 0;
  rights.erase(it);
  return store(name, rights);
}

}  // namespace host

/*
 * Keeps services as plain files under the host root: a unit exists when its unit file does, and is
 * enabled or active when a marker file of that kind exists. Calls that change something pass
 * through enter() first, which logs them and may hand back a scripted error before a file is
 * touched; then hasUnit() and mark() do the work. mutex_ guards the log and the scripted errors
 * only.
 */
#include "host/services/host_root_service_manager.h"

#include <sys/stat.h>

#include "host/file_system.h"
#include "host/host_root.h"
#include "host/win_error.h"

namespace host {

std::string HostRootServiceManager::unitDirectory() { return hostRoot() + "/services/units"; }

std::string HostRootServiceManager::stateDir() { return hostRoot() + "/services/state"; }

uint32_t HostRootServiceManager::enter(const std::string& verb, const std::string& unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Logged before the lookup, so a call scripted to fail shows in calls() too.
  calls_.push_back(unit.empty() ? verb : verb + " " + unit);
  auto it = failures_.find(verb);
  if (it == failures_.end()) return 0;
  const uint32_t code = it->second;
  // Erased on use, so one failNext() fails one call; the code is copied out first because erasing
  // invalidates the iterator.
  failures_.erase(it);
  return code;
}

bool HostRootServiceManager::hasUnit(const std::string& unit) {
  struct stat st;
  return fileSystem().stat(unitDirectory() + "/" + unit, &st) == 0;
}

uint32_t HostRootServiceManager::mark(const std::string& unit, const char* kind, bool on) {
  const std::string path = stateDir() + "/" + unit + "." + kind;
  if (!on) {
    const uint32_t rc = fileSystem().remove(path);
    // Clearing a marker that is not there is success, so disable and stop can be repeated.
    return rc == kErrFileNotFound ? 0 : rc;
  }
  const uint32_t rc = makeDirs(stateDir());
  return rc != 0 ? rc : replaceFileContents(path, "");
}

bool HostRootServiceManager::marked(const std::string& unit, const char* kind) {
  struct stat st;
  return fileSystem().stat(stateDir() + "/" + unit + "." + kind, &st) == 0;
}

// Markers are left alone, so rewriting an enabled unit keeps it enabled.
uint32_t HostRootServiceManager::writeUnit(const std::string& unit, const std::string& text) {
  if (uint32_t rc = enter("write", unit)) return rc;
  const uint32_t rc = makeDirs(unitDirectory(), 0755);
  return rc != 0 ? rc : writeUnitFile(unitDirectory(), unit, text);
}

uint32_t HostRootServiceManager::removeUnit(const std::string& unit) {
  if (uint32_t rc = enter("remove", unit)) return rc;
  // Without this, a unit written later under the same name would come back enabled or active.
  mark(unit, "enabled", false);
  mark(unit, "active", false);
  const uint32_t rc = fileSystem().remove(unitDirectory() + "/" + unit);
  return rc == kErrFileNotFound ? 0 : rc;
}

uint32_t HostRootServiceManager::readUnit(const std::string& unit, std::string* text) {
  return readFile(unitDirectory() + "/" + unit, text);
}

uint32_t HostRootServiceManager::reload() { return enter("reload", ""); }

uint32_t HostRootServiceManager::enable(const std::string& unit) {
  if (uint32_t rc = enter("enable", unit)) return rc;
  return hasUnit(unit) ? mark(unit, "enabled", true) : kErrServiceDoesNotExist;
}

uint32_t HostRootServiceManager::disable(const std::string& unit) {
  if (uint32_t rc = enter("disable", unit)) return rc;
  return hasUnit(unit) ? mark(unit, "enabled", false) : kErrServiceDoesNotExist;
}

uint32_t HostRootServiceManager::start(const std::string& unit) {
  if (uint32_t rc = enter("start", unit)) return rc;
  return hasUnit(unit) ? mark(unit, "active", true) : kErrServiceDoesNotExist;
}

uint32_t HostRootServiceManager::stop(const std::string& unit) {
  if (uint32_t rc = enter("stop", unit)) return rc;
  return hasUnit(unit) ? mark(unit, "active", false) : kErrServiceDoesNotExist;
}

// Bypasses enter(): the query is not logged and cannot be scripted to fail.
uint32_t HostRootServiceManager::isActive(const std::string& unit, bool* active) {
  *active = hasUnit(unit) && marked(unit, "active");
  return 0;
}

bool HostRootServiceManager::isEnabled(const std::string& unit) {
  return hasUnit(unit) && marked(unit, "enabled");
}

void HostRootServiceManager::failNext(const std::string& verb, uint32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second script for the same verb replaces the first; they do not queue.
  failures_[verb] = code;
}

std::vector<std::string> HostRootServiceManager::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// Forgets the log only; scripted failures still wait.
void HostRootServiceManager::clearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

}  // namespace host

// The service manager of the host root: a stand-in for systemd that keeps
// the unit files in hostRoot()/services/units and each unit's state in
// marker files beside them (services/state/<unit>.enabled and .active),
// so a test's units live and die with its host root. It writes the units
// as the real manager does (whole, mode 0644), refuses to enable, start or
// stop a unit without a file (1060), and records every call in order
// ("reload", "enable <unit>", "start <unit>", ...). A scripted failure
// makes the next call of a verb answer the code given.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/services/service_manager.h"

namespace host {

class HostRootServiceManager : public ServiceManager {
 public:
  std::string unitDirectory() override;
  uint32_t writeUnit(const std::string& unit, const std::string& text) override;
  uint32_t removeUnit(const std::string& unit) override;
  uint32_t readUnit(const std::string& unit, std::string* text) override;
  uint32_t reload() override;
  uint32_t enable(const std::string& unit) override;
  uint32_t disable(const std::string& unit) override;
  uint32_t start(const std::string& unit) override;
  uint32_t stop(const std::string& unit) override;
  uint32_t isActive(const std::string& unit, bool* active) override;

  // The next call of verb ("write", "remove", "reload", "enable",
  // "disable", "start", "stop") answers code and changes nothing.
  void failNext(const std::string& verb, uint32_t code);
  // The calls so far, and forgetting them.
  std::vector<std::string> calls() const;
  void clearCalls();
  // Whether the unit is enabled (starts with the machine).
  bool isEnabled(const std::string& unit);

 private:
  std::string stateDir();
  // Records the call; a scripted code when one waits for the verb, else 0.
  uint32_t enter(const std::string& verb, const std::string& unit);
  bool hasUnit(const std::string& unit);
  uint32_t mark(const std::string& unit, const char* kind, bool on);
  bool marked(const std::string& unit, const char* kind);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, uint32_t> failures_;
};

}  // namespace host

// An installer that records its calls in place of host::installer() for
// its lifetime: the UI level and log calls and each configure call's
// product code, level, state and command line. A configure call answers
// the scripted code (0 unless set); one answering 0 or 3010 with
// ADDLOCAL="LVSA" registers the snapshot driver as the installed feature
// would ("LVSAProvider" = "LVSA" in the snapshot provider key), one with
// REMOVE="LVSA" takes it away.
#pragma once

#include <string>
#include <vector>

#include "host/registry.h"
#include "host/services/installer.h"
#include "snapshot/snap_provider.h"

namespace qeltest {

class FakeInstaller : public host::Installer {
 public:
  FakeInstaller() { host::setInstaller(this); }
  ~FakeInstaller() override { host::setInstaller(nullptr); }
  FakeInstaller(const FakeInstaller&) = delete;
  FakeInstaller& operator=(const FakeInstaller&) = delete;

  void setUiLevel(int level, int* previous) override {
    calls.push_back("ui " + std::to_string(level));
    if (previous != nullptr) *previous = level_;
    level_ = level;
  }
  uint32_t enableLog(uint32_t mode, const std::u16string& path, uint32_t attributes) override {
    calls.push_back("log " + std::to_string(mode) + " " + std::string(path.begin(), path.end()) + " " +
                    std::to_string(attributes));
    return 0;
  }
  uint32_t configureProduct(const std::u16string& productCode, int installLevel, int installState,
                            const std::u16string& commandLine) override {
    calls.push_back("configure " + std::string(productCode.begin(), productCode.end()) + " " +
                    std::to_string(installLevel) + " " + std::to_string(installState));
    commandLines.push_back(commandLine);
    if (answer == 0 || answer == host::kErrSuccessRebootRequired) {
      const host::RegHive hklm = host::RegHive::LocalMachine;
      if (commandLine.find(u"ADDLOCAL=\"LVSA\"") != std::u16string::npos) {
        host::registry().createKey(hklm, kSnapshotProviderKey);
        host::regSetString(hklm, kSnapshotProviderKey, u"LVSAProvider", u"LVSA");
      } else if (commandLine.find(u"REMOVE=\"LVSA\"") != std::u16string::npos) {
        host::registry().deleteValue(hklm, kSnapshotProviderKey, u"LVSAProvider");
      }
    }
    return answer;
  }

  uint32_t answer = 0;
  int level_ = 5;
  std::vector<std::string> calls;
  std::vector<std::u16string> commandLines;
};

}  // namespace qeltest

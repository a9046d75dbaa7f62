// A stand-in for systemd's manager on one end of a socket pair, served by
// sd-bus vtables as the real one serves them: the Manager interface's
// Reload, Subscribe, EnableUnitFiles, DisableUnitFiles, StartUnit,
// StopUnit and GetUnit, and each unit's ActiveState. The client takes the
// other end (takeClientFd) for host::peerServiceManager.
//
// A unit exists when its file is in the unit directory given; starting,
// stopping or enabling one without a file answers
// org.freedesktop.systemd1.NoSuchUnit. A start or stop answers a job
// object and then sends JobRemoved with the job's result ("done" unless
// scripted). Every call is recorded in order ("Reload", "StartUnit <unit>
// replace", "ActiveState <unit>", ...).
//
// One thread serves the connection; the destructor ends it. Thread-safe.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>


namespace qeltest {

class FakeSystemdManager {
 public:
  explicit FakeSystemdManager(std::string unitDirectory);
  ~FakeSystemdManager();
  FakeSystemdManager(const FakeSystemdManager&) = delete;
  FakeSystemdManager& operator=(const FakeSystemdManager&) = delete;

  // The client's end of the connection (once; -1 after).
  int takeClientFd();

  // The next call of method answers the D-Bus error named.
  void refuseNext(const std::string& method, const std::string& errorName);
  // The next job of method ("StartUnit", "StopUnit") ends with result.
  void endNextJob(const std::string& method, const std::string& result);

  std::vector<std::string> calls() const;
  bool isEnabled(const std::string& unit) const;
  bool isActive(const std::string& unit) const;

 private:
  static int onMethod(sd_bus_message* m, void* self, sd_bus_error* e);
  static int onActiveState(sd_bus* bus, const char* path, const char* interface,
                           const char* property, sd_bus_message* reply, void* self,
                           sd_bus_error* e);
  int method(sd_bus_message* m, sd_bus_error* e);
  bool hasFile(const std::string& unit) const;
  void serve();

  const std::string unitDirectory_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* managerSlot_ = nullptr;
  sd_bus_slot* unitSlot_ = nullptr;
  int clientFd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, std::string> refusals_;  // method -> error name
  std::map<std::string, std::string> results_;   // method -> job result
  std::set<std::string> enabled_, active_;
  unsigned nextJob_ = 1;
};

}  // namespace qeltest

/*
 * Drives systemd over one D-Bus connection, opened on demand and used under mutex_; writing,
 * reading and removing unit files goes to the disk without it. Reload, enable and disable are one
 * call and its answer. Start and stop only queue a job, so job() first subscribes to JobRemoved,
 * then sends the request and pumps the connection until onJobRemoved() has stored that job's
 * result in finished_. errorOf() and jobResult() turn bus errors and job results into Win32 codes.
 */
#include "host/services/sdbus_service_manager.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "host/clock.h"
#include "host/file_system.h"
#include "host/win_error.h"

namespace host {

namespace {

constexpr char kDestination[] = "org.freedesktop.systemd1";
constexpr char kPath[] = "/org/freedesktop/systemd1";
constexpr char kManager[] = "org.freedesktop.systemd1.Manager";
constexpr char kUnit[] = "org.freedesktop.systemd1.Unit";

// A named bus error decides first; r counts only when none is set, as when opening the connection
// fails and e is null. An unlisted name becomes kErrServiceCannotAccept, an unlisted errno
// kErrServerUnavailable.
uint32_t errorOf(const sd_bus_error* e, int r) {
  if (e != nullptr && sd_bus_error_is_set(e)) {
    if (sd_bus_error_has_names(e, "org.freedesktop.systemd1.NoSuchUnit",
                               "org.freedesktop.DBus.Error.FileNotFound"))
      return kErrServiceDoesNotExist;
    if (sd_bus_error_has_name(e, "org.freedesktop.systemd1.UnitMasked"))
      return kErrServiceDisabled;
    if (sd_bus_error_has_names(e, "org.freedesktop.DBus.Error.AccessDenied",
                               "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"))
      return kErrAccessDenied;
    if (sd_bus_error_has_names(e, "org.freedesktop.DBus.Error.NoReply",
                               "org.freedesktop.DBus.Error.Timeout"))
      return kErrServiceRequestTimeout;
    return kErrServiceCannotAccept;
  }
  if (r == -ETIMEDOUT) return kErrServiceRequestTimeout;
  if (r == -ENOMEM) return kErrNotEnoughMemory;
  return kErrServerUnavailable;
}

uint32_t jobResult(const std::string& result, bool stopping) {
  // The direction matters for "skipped": success for a stop, but kErrServiceProcessAborted for a
  // start.
  if (result == "done" || (stopping && result == "skipped")) return 0;
  if (result == "timeout" || result == "canceled") return kErrServiceRequestTimeout;
  if (result == "dependency") return kErrServiceDependencyFail;
  return kErrServiceProcessAborted;
}

class SdBusServiceManager : public ServiceManager {
 public:
  SdBusServiceManager(int fd, uint64_t jobWaitMicros)
      : fd_(fd), jobWait_(jobWaitMicros), peer_(fd >= 0) {}
  ~SdBusServiceManager() override {
    // The slot is released before the connection it belongs to. fd_ is still this object's to
    // close only while no connection has taken it.
    sd_bus_slot_unref(jobSlot_);
    if (bus_ != nullptr) sd_bus_close_unref(bus_);
    else if (fd_ >= 0) ::close(fd_);
  }

  std::string unitDirectory() override { return configuredUnitDirectory(); }

  uint32_t writeUnit(const std::string& unit, const std::string& text) override {
    return writeUnitFile(unitDirectory(), unit, text);
  }

  uint32_t removeUnit(const std::string& unit) override {
    const std::string dir = unitDirectory();
    // The directory is empty when the configured value is not an absolute path; going on would
    // build a path from the root.
    if (dir.empty()) return kErrPathNotFound;
    if (unit.empty() || unit.find('/') != std::string::npos) return kErrInvalidName;
    const uint32_t rc = fileSystem().remove(dir + "/" + unit);
    return rc == kErrFileNotFound ? 0 : rc;
  }

  uint32_t readUnit(const std::string& unit, std::string* text) override {
    const std::string dir = unitDirectory();
    if (dir.empty()) return kErrPathNotFound;
    if (unit.empty() || unit.find('/') != std::string::npos) return kErrInvalidName;
    return readFile(dir + "/" + unit, text);
  }

  uint32_t reload() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uint32_t rc = connect()) return rc;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus_, kDestination, kPath, kManager, "Reload", &e, nullptr, "");
    return finish(r, &e);
  }

  uint32_t enable(const std::string& unit) override { return unitFiles("EnableUnitFiles", unit); }
  uint32_t disable(const std::string& unit) override { return unitFiles("DisableUnitFiles", unit); }
  uint32_t start(const std::string& unit) override { return job("StartUnit", unit, false); }
  uint32_t stop(const std::string& unit) override { return job("StopUnit", unit, true); }

  uint32_t isActive(const std::string& unit, bool* active) override {
    *active = false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (uint32_t rc = connect()) return rc;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, kDestination, kPath, kManager, "GetUnit", &e, &reply, "s",
                               unit.c_str());
    if (r < 0) {
      // The code is worked out before the error is freed, because errorOf() reads its name.
      const uint32_t rc = errorOf(&e, r);
      sd_bus_error_free(&e);
      // A unit the manager has not loaded does not run.
      return rc == kErrServiceDoesNotExist ? 0 : rc;
    }
    const char* path = nullptr;
    r = sd_bus_message_read(reply, "o", &path);
    // path points into the reply, so it is copied before the reply is released.
    std::string object = r >= 0 && path != nullptr ? path : "";
    sd_bus_message_unref(reply);
    if (object.empty()) return kErrInvalidData;
    char* state = nullptr;
    // On success state is a new string that this method must free; on failure there is none.
    r = sd_bus_get_property_string(bus_, kDestination, object.c_str(), kUnit, "ActiveState", &e,
                                   &state);
    if (r < 0) return finish(r, &e);
    *active = std::strcmp(state, "active") == 0 || std::strcmp(state, "reloading") == 0;
    free(state);
    return 0;
  }

 private:
  // Opens the connection once. A lost one to the system bus is opened again
  // at the next call; a peer's cannot be.
  uint32_t connect() {
    // sd_bus_is_open() answers a negative errno on failure, so only a positive value counts as
    // open.
    if (bus_ != nullptr && sd_bus_is_open(bus_) > 0) return 0;
    if (bus_ != nullptr) {
      // The old connection's slot and results go with it, since its job paths mean nothing on the
      // next one. The unref calls return null, which resets the fields.
      jobSlot_ = sd_bus_slot_unref(jobSlot_);
      bus_ = sd_bus_close_unref(bus_);
      finished_.clear();
    }
    // A peer's socket is used up by its first connection, so nothing is left to open again.
    if (peer_ && fd_ < 0) return kErrServerUnavailable;
    sd_bus* bus = nullptr;
    int r;
    if (peer_) {
      r = sd_bus_new(&bus);
      if (r >= 0) r = sd_bus_set_fd(bus, fd_, fd_);
      if (r >= 0) {
        fd_ = -1;  // the connection owns it now
        r = sd_bus_start(bus);
      }
    } else {
      r = sd_bus_open_system(&bus);
    }
    if (r < 0) {
      // Releases a half-made connection, along with the peer's descriptor if it was already handed
      // over; bus_ stays null.
      sd_bus_unref(bus);
      return errorOf(nullptr, r);
    }
    bus_ = bus;
    // The signal match and the subscription belong to one connection, so the next job must set
    // them up again.
    subscribed_ = false;
    return 0;
  }

  // Stores the manager's answer; the call's error when it failed.
  uint32_t finish(int r, sd_bus_error* e) {
    const uint32_t rc = r < 0 ? errorOf(e, r) : 0;
    sd_bus_error_free(e);
    return rc;
  }

  uint32_t unitFiles(const char* method, const std::string& unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uint32_t rc = connect()) return rc;
    sd_bus_message* m = nullptr;
    // Each step runs only if the ones before it succeeded; m and e start out null, so the cleanup
    // at the end holds on every path.
    int r = sd_bus_message_new_method_call(bus_, &m, kDestination, kPath, kManager, method);
    if (r >= 0) r = sd_bus_message_append(m, "as", 1, unit.c_str());
    // The flags must match the method's signature: two booleans for enabling, one for disabling.
    if (r >= 0) r = std::strcmp(method, "EnableUnitFiles") == 0
                        ? sd_bus_message_append(m, "bb", 0, 0)
                        : sd_bus_message_append(m, "b", 0);
    sd_bus_error e = SD_BUS_ERROR_NULL;
    if (r >= 0) r = sd_bus_call(bus_, m, 0, &e, nullptr);
    sd_bus_message_unref(m);
    return finish(r, &e);
  }

  // Runs while job() pumps the connection with mutex_ held, so it must not lock again. Results of
  // jobs started by others are stored too, keyed by their paths.
  static int onJobRemoved(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SdBusServiceManager*>(userdata);
    uint32_t id = 0;
    const char* path = nullptr;
    const char* unit = nullptr;
    const char* result = nullptr;
    if (sd_bus_message_read(m, "uoss", &id, &path, &unit, &result) >= 0 && path != nullptr &&
        result != nullptr)
      self->finished_[path] = result;
    return 0;
  }

  uint32_t subscribe() {
    if (subscribed_) return 0;
    // A direct connection's messages carry no sender to match.
    int r = sd_bus_match_signal(bus_, &jobSlot_, peer_ ? nullptr : kDestination, kPath, kManager,
                                "JobRemoved", &SdBusServiceManager::onJobRemoved, this);
    if (r < 0) return errorOf(nullptr, r);
    sd_bus_error e = SD_BUS_ERROR_NULL;
    r = sd_bus_call_method(bus_, kDestination, kPath, kManager, "Subscribe", &e, nullptr, "");
    if (r < 0) return finish(r, &e);
    subscribed_ = true;
    return 0;
  }

  uint32_t job(const char* method, const std::string& unit, bool stopping) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uint32_t rc = connect()) return rc;
    // Comes before the request, because a quick job could otherwise end before anyone listens for
    // its signal.
    if (uint32_t rc = subscribe()) return rc;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, kDestination, kPath, kManager, method, &e, &reply, "ss",
                               unit.c_str(), "replace");
    if (r < 0) return finish(r, &e);
    const char* path = nullptr;
    r = sd_bus_message_read(reply, "o", &path);
    const std::string jobPath = r >= 0 && path != nullptr ? path : "";
    sd_bus_message_unref(reply);
    if (jobPath.empty()) return kErrInvalidData;
    const uint64_t deadline = steadyMicros() + jobWait_;
    for (;;) {
      auto it = finished_.find(jobPath);
      if (it != finished_.end()) {
        // Copied because clear() destroys the entry. The whole map can go: mutex_ lets one job
        // wait at a time, so the rest belongs to jobs nobody waits for.
        const std::string result = it->second;
        finished_.clear();
        return jobResult(result, stopping);
      }
      r = sd_bus_process(bus_, nullptr);
      if (r < 0) return errorOf(nullptr, r);
      // Something was handled, perhaps the awaited signal, so look in finished_ again before
      // sleeping.
      if (r > 0) continue;
      const uint64_t now = steadyMicros();
      // Checked before the unsigned subtraction below, which would wrap past the deadline. With a
      // wait of 90,000,000 and 30,000,000 gone, sd_bus_wait() gets 60,000,000 microseconds. Giving
      // up does not cancel the job.
      if (now >= deadline) return kErrServiceRequestTimeout;
      r = sd_bus_wait(bus_, deadline - now);
      if (r < 0) return errorOf(nullptr, r);
    }
  }

  std::mutex mutex_;
  int fd_;
  const uint64_t jobWait_;
  const bool peer_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* jobSlot_ = nullptr;
  bool subscribed_ = false;
  std::map<std::string, std::string> finished_;  // job object -> result
};

}  // namespace

// The -1 selects the system bus, as peer_ follows from the sign of fd.
ServiceManager* systemBusServiceManager() { return new SdBusServiceManager(-1, 90'000'000); }

ServiceManager* peerServiceManager(int fd, uint64_t jobWaitMicros) {
  return new SdBusServiceManager(fd, jobWaitMicros);
}

}  // namespace host

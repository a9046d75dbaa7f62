/*
 * Runs a D-Bus server on one end of a socket pair and hands the other end to the code under test.
 * The constructor registers the object tables and then starts one thread, which lets sd-bus read
 * requests and call back into this object. Each method call is decoded, written to the call
 * record, checked against a scripted refusal and then answered from the sets of enabled and active
 * units. Those sets, the record and the scripts are shared with the test's thread under one mutex.
 * The destructor joins the thread before it releases the bus.
 */
#include "support/peers/fake_systemd_manager.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qeltest {

namespace {

constexpr char kPath[] = "/org/freedesktop/systemd1";
constexpr char kUnitPrefix[] = "/org/freedesktop/systemd1/unit";
constexpr char kManager[] = "org.freedesktop.systemd1.Manager";
constexpr char kUnit[] = "org.freedesktop.systemd1.Unit";

// sd-bus calls report failure as a negative errno, so -r gives the text: a return of -EINVAL
// becomes "sd_bus_new: Invalid argument".
void check(int r, const char* what) {
  if (r < 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(-r));
}

}  // namespace

FakeSystemdManager::FakeSystemdManager(std::string unitDirectory)
    : unitDirectory_(std::move(unitDirectory)) {
  // sd-bus keeps a pointer to the table instead of copying it, so both tables are static and
  // outlive every slot. The signature strings must match what method() reads and appends.
  static const sd_bus_vtable managerVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Reload", "", "", &FakeSystemdManager::onMethod, 0),
      SD_BUS_METHOD("Subscribe", "", "", &FakeSystemdManager::onMethod, 0),
      SD_BUS_METHOD("EnableUnitFiles", "asbb", "ba(sss)", &FakeSystemdManager::onMethod, 0),
      SD_BUS_METHOD("DisableUnitFiles", "asb", "a(sss)", &FakeSystemdManager::onMethod, 0),
      SD_BUS_METHOD("StartUnit", "ss", "o", &FakeSystemdManager::onMethod, 0),
      SD_BUS_METHOD("StopUnit", "ss", "o", &FakeSystemdManager::onMethod, 0),
      SD_BUS_METHOD("GetUnit", "s", "o", &FakeSystemdManager::onMethod, 0),
      SD_BUS_SIGNAL("JobRemoved", "uoss", 0),
      SD_BUS_VTABLE_END,
  };
  static const sd_bus_vtable unitVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("ActiveState", "s", &FakeSystemdManager::onActiveState, 0, 0),
      SD_BUS_VTABLE_END,
  };
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw std::runtime_error("socketpair");
  // The bus takes over fds[0] below; fds[1] stays ours until takeClientFd() gives it away.
  clientFd_ = fds[1];
  check(sd_bus_new(&bus_), "sd_bus_new");
  check(sd_bus_set_fd(bus_, fds[0], fds[0]), "sd_bus_set_fd");
  sd_id128_t id;
  check(sd_id128_randomize(&id), "sd_id128_randomize");
  // Server mode needs an id for the authentication handshake and must be set before
  // sd_bus_start().
  check(sd_bus_set_server(bus_, 1, id), "sd_bus_set_server");
  check(sd_bus_add_object_vtable(bus_, &managerSlot_, kPath, kManager, managerVtable, this),
        "manager vtable");
  // With no find callback, the fallback table answers for any path below the unit prefix. That is
  // why onActiveState() has to work out the unit from the path itself.
  check(sd_bus_add_fallback_vtable(bus_, &unitSlot_, kUnitPrefix, kUnit, unitVtable, nullptr,
                                   this),
        "unit vtable");
  check(sd_bus_start(bus_), "sd_bus_start");
  // The thread starts last, when the tables are in place; from here on the bus is used by that
  // thread alone until the destructor has joined it.
  thread_ = std::thread([this] { serve(); });
}

FakeSystemdManager::~FakeSystemdManager() {
  stop_ = true;
  // serve() uses the bus until it returns, so the join has to come before the slots and the bus
  // are released.
  if (thread_.joinable()) thread_.join();
  sd_bus_slot_unref(managerSlot_);
  sd_bus_slot_unref(unitSlot_);
  sd_bus_close_unref(bus_);
  if (clientFd_ >= 0) ::close(clientFd_);
}

int FakeSystemdManager::takeClientFd() {
  const int fd = clientFd_;
  // Ownership passes to the caller: with -1 stored, the destructor no longer closes the
  // descriptor.
  clientFd_ = -1;
  return fd;
}

void FakeSystemdManager::refuseNext(const std::string& method, const std::string& errorName) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One refusal is held per method name, so a second call before the method runs replaces the
  // first instead of queueing behind it.
  refusals_[method] = errorName;
}

void FakeSystemdManager::endNextJob(const std::string& method, const std::string& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  results_[method] = result;
}

std::vector<std::string> FakeSystemdManager::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

bool FakeSystemdManager::isEnabled(const std::string& unit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_.count(unit) != 0;
}

bool FakeSystemdManager::isActive(const std::string& unit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_.count(unit) != 0;
}

bool FakeSystemdManager::hasFile(const std::string& unit) const {
  struct stat st;
  // A name with a slash counts as having no file, which keeps the lookup inside the unit
  // directory. No lock is taken here, so method() can call this while it holds mutex_.
  return unit.find('/') == std::string::npos &&
         ::stat((unitDirectory_ + "/" + unit).c_str(), &st) == 0;
}

// The connection is served until the destructor; the wait is bounded so
// that the thread sees the stop.
void FakeSystemdManager::serve() {
  while (!stop_) {
    const int r = sd_bus_process(bus_, nullptr);
    // A positive result means that something was processed and more may be queued, so the bus is
    // asked again before any wait.
    if (r > 0) continue;
    if (r < 0) {  // the client went away
      while (!stop_) ::poll(nullptr, 0, 10);
      return;
    }
    // The timeout is in microseconds: 10'000 is 10 ms, the longest an idle connection delays the
    // check of stop_.
    sd_bus_wait(bus_, 10'000);
  }
}

int FakeSystemdManager::onMethod(sd_bus_message* m, void* self, sd_bus_error* e) {
  return static_cast<FakeSystemdManager*>(self)->method(m, e);
}

int FakeSystemdManager::method(sd_bus_message* m, sd_bus_error* e) {
  // One handler serves all the methods in the table. It reads the arguments by member name, and a
  // negative return makes sd-bus send an error reply.
  const std::string name = sd_bus_message_get_member(m);
  std::vector<std::string> units;
  std::string unit, mode;
  int runtime = 0, force = 0;
  int r = 0;
  if (name == "EnableUnitFiles" || name == "DisableUnitFiles") {
    char** strv = nullptr;
    // The array and each string in it are allocated for the caller, so the loop copies and frees
    // the strings and the array is freed after it.
    r = sd_bus_message_read_strv(m, &strv);
    for (char** s = strv; s != nullptr && *s != nullptr; ++s) {
      units.emplace_back(*s);
      free(*s);
    }
    free(strv);
    if (r >= 0) r = name == "EnableUnitFiles" ? sd_bus_message_read(m, "bb", &runtime, &force)
                                             : sd_bus_message_read(m, "b", &runtime);
  } else if (name == "StartUnit" || name == "StopUnit") {
    const char* u = nullptr;
    const char* md = nullptr;
    r = sd_bus_message_read(m, "ss", &u, &md);
    // u and md point into the message, so they are copied into strings here.
    if (r >= 0) unit = u, mode = md;
  } else if (name == "GetUnit") {
    const char* u = nullptr;
    r = sd_bus_message_read(m, "s", &u);
    if (r >= 0) unit = u;
  }
  if (r < 0) return r;

  // The record is the method name and its arguments joined by spaces. Enabling a.service with
  // runtime 0 and force 1 gives "EnableUnitFiles a.service force".
  std::string call = name;
  for (const std::string& u : units) call += " " + u;
  if (name == "EnableUnitFiles") call += std::string(runtime ? " runtime" : "") + (force ? " force" : "");
  if (name == "DisableUnitFiles" && runtime) call += " runtime";
  if (!unit.empty()) call += " " + unit;
  if (!mode.empty()) call += " " + mode;

  std::unique_lock<std::mutex> lock(mutex_);
  // Recorded before the refusal is looked up, so a refused call shows in calls() too.
  calls_.push_back(call);
  auto refusal = refusals_.find(name);
  if (refusal != refusals_.end()) {
    // Copied first, because erasing the entry destroys the string. The erase makes the refusal
    // work once only.
    const std::string error = refusal->second;
    refusals_.erase(refusal);
    return sd_bus_error_set(e, error.c_str(), "refused by the test");
  }

  if (name == "Reload" || name == "Subscribe") return sd_bus_reply_method_return(m, "");

  if (name == "EnableUnitFiles" || name == "DisableUnitFiles") {
    const bool enable = name == "EnableUnitFiles";
    // Every file is checked before anything changes: if one of two units has no file, neither is
    // enabled. Disabling needs no file.
    for (const std::string& u : units)
      if (enable && !hasFile(u))
        return sd_bus_error_setf(e, "org.freedesktop.DBus.Error.FileNotFound",
                                 "Unit file %s does not exist.", u.c_str());
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    // Only the enable reply starts with a boolean, as its signature "ba(sss)" says; the disable
    // reply is the array alone.
    if (r >= 0 && enable) r = sd_bus_message_append(reply, "b", 1);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(sss)");
    for (const std::string& u : units) {
      const std::string link = "/etc/systemd/system/multi-user.target.wants/" + u;
      const bool had = enabled_.count(u) != 0;
      // A unit already in the wanted state adds no entry, so enabling it again, or naming it twice
      // in one call, reports one change at most.
      if (enable ? had : !had) continue;
      if (enable) enabled_.insert(u);
      else enabled_.erase(u);
      if (r >= 0)
        r = enable ? sd_bus_message_append(reply, "(sss)", "symlink", link.c_str(),
                                           (unitDirectory_ + "/" + u).c_str())
                   : sd_bus_message_append(reply, "(sss)", "unlink", link.c_str(), "");
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    // With a null bus, sd-bus sends the reply on the connection the message belongs to.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
  }

  if (name == "GetUnit") {
    // A unit still marked active is found even when its file has since been removed.
    if (!hasFile(unit) && active_.count(unit) == 0)
      return sd_bus_error_setf(e, "org.freedesktop.systemd1.NoSuchUnit",
                               "Unit %s not loaded.", unit.c_str());
    char* path = nullptr;
    // Encoding escapes characters that an object path may not hold: a.service becomes
    // .../unit/a_2eservice. The path is allocated and freed after the reply.
    r = sd_bus_path_encode(kUnitPrefix, unit.c_str(), &path);
    if (r < 0) return r;
    r = sd_bus_reply_method_return(m, "o", path);
    free(path);
    return r;
  }

  // StartUnit, StopUnit: a job, then its end.
  const bool starting = name == "StartUnit";
  if (!hasFile(unit))
    return sd_bus_error_setf(e, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found.",
                             unit.c_str());
  std::string result = "done";
  auto scripted = results_.find(name);
  if (scripted != results_.end()) {
    result = scripted->second;
    results_.erase(scripted);
  }
  // Only a job that ends "done" changes the active set; after a scripted "failed", a started unit
  // stays as it was.
  if (result == "done") {
    if (starting) active_.insert(unit);
    else active_.erase(unit);
  }
  const unsigned id = nextJob_++;
  // What follows uses only local values, so the lock is not held while the bus sends.
  lock.unlock();
  const std::string job = std::string(kPath) + "/job/" + std::to_string(id);
  // The reply goes out before the signal, so the client knows the job's path, such as
  // /org/freedesktop/systemd1/job/1, when JobRemoved names it.
  r = sd_bus_reply_method_return(m, "o", job.c_str());
  if (r < 0) return r;
  r = sd_bus_emit_signal(sd_bus_message_get_bus(m), kPath, kManager, "JobRemoved", "uoss", id,
                         job.c_str(), unit.c_str(), result.c_str());
  return r < 0 ? r : 1;
}

int FakeSystemdManager::onActiveState(sd_bus*, const char* path, const char*, const char*,
                                      sd_bus_message* reply, void* self, sd_bus_error*) {
  auto* me = static_cast<FakeSystemdManager*>(self);
  char* unit = nullptr;
  int r = sd_bus_path_decode(path, kUnitPrefix, &unit);
  // Zero means that the path is not below the unit prefix, and nothing was allocated then.
  if (r <= 0) return r < 0 ? r : -ENOENT;
  std::string name = unit;
  free(unit);
  std::lock_guard<std::mutex> lock(me->mutex_);
  // Property reads go into the same record as method calls, so a test can see where a client
  // polled between them. A unit never started reads as "inactive".
  me->calls_.push_back("ActiveState " + name);
  return sd_bus_message_append(reply, "s", me->active_.count(name) ? "active" : "inactive");
}

}  // namespace qeltest

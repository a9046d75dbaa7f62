/*
 * Answers volume, mount, hold and connection calls from maps and sets in memory, so a test can set
 * up a state, run the code under test and look at what changed. Each overridden operation takes
 * mutex_ and then goes through scripted(), which logs and counts the call and may answer it with a
 * scripted error before any state is touched. Only when no failure applies does the operation
 * check and change the state. The set-up and observation methods take the same lock but are
 * neither logged nor counted.
 */
#include "support/fake_volume_service.h"

#include "host/utf.h"
#include "host/win_error.h"

namespace qeltest {

void FakeVolumeService::addVolume(const std::string& device, const std::string& mountPoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  volumes_.insert(device);
  if (!mountPoint.empty()) mounts_[mountPoint] = device;
}

void FakeVolumeService::fail(const std::string& op, uint32_t error, int nth) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A nonzero nth is kept as an absolute call number: after 2 calls of op, nth 1 is stored as 3,
  // which the next call reaches. A second failure for the same op replaces the first.
  failures_[op] = {error, nth == 0 ? 0 : calls_[op] + nth};
}

void FakeVolumeService::setInUse(const std::string& mountPoint, bool inUse) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (inUse) inUse_.insert(mountPoint);
  else inUse_.erase(mountPoint);
}

void FakeVolumeService::addConnectionAt(const std::string& localDir) {
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.insert(localDir);
}

std::vector<std::string> FakeVolumeService::log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

uint32_t FakeVolumeService::flagsOf(const std::string& device) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = flags_.find(device);
  return it == flags_.end() ? 0 : it->second;
}

std::string FakeVolumeService::mountedAt(const std::string& mountPoint) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = mounts_.find(mountPoint);
  return it == mounts_.end() ? "" : it->second;
}

bool FakeVolumeService::connected(const std::string& localDir) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.count(localDir) != 0;
}

// The caller must already hold mutex_, which is not recursive, so it is not locked again here.
// Calls that fail by script are counted too.
bool FakeVolumeService::scripted(const std::string& op, const std::string& args, uint32_t* error) {
  log_.push_back(op + " " + args);
  int n = ++calls_[op];
  auto it = failures_.find(op);
  // n is at least 1 here, so a stored nth of 0 can't be a call number and is free to mean every
  // call.
  if (it == failures_.end() || (it->second.nth != 0 && it->second.nth != n)) return false;
  *error = it->second.error;
  log_.back() += " -> " + std::to_string(*error);
  return true;
}

uint32_t FakeVolumeService::findVolume(const std::string& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t e = 0;
  if (scripted("find", device, &e)) return e;
  return volumes_.count(device) != 0 ? 0u : static_cast<uint32_t>(host::kErrFileNotFound);
}

uint32_t FakeVolumeService::setFlags(const std::string& device, uint32_t flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t e = 0;
  if (scripted("set", device + " " + std::to_string(flags), &e)) return e;
  // Flags add up: setting 1 and then 4 leaves 5, and clearing 1 after that leaves 4. The device
  // need not have been given to addVolume.
  flags_[device] |= flags;
  return 0;
}

uint32_t FakeVolumeService::clearFlags(const std::string& device, uint32_t flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t e = 0;
  if (scripted("clear", device + " " + std::to_string(flags), &e)) return e;
  flags_[device] &= ~flags;
  return 0;
}

uint32_t FakeVolumeService::getFlags(const std::string& device, uint32_t* flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t e = 0;
  if (scripted("get", device, &e)) return e;
  *flags = flags_[device];
  return 0;
}

uint32_t FakeVolumeService::dismount(const std::string& mountPoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t e = 0;
  if (scripted("dismount", mountPoint, &e)) return e;
  // This test comes first, so a point with nothing mounted answers not ready even while it is
  // marked in use.
  if (mounts_.count(mountPoint) == 0) return host::kErrNotReady;
  if (inUse_.count(mountPoint) != 0) return host::kErrBusy;
  mounts_.erase(mountPoint);
  return 0;
}

uint32_t FakeVolumeService::mount(const std::string& device, const std::string& mountPoint,
                                  const std::string& fsType) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t e = 0;
  if (scripted("mount", device + " " + mountPoint + " " + fsType, &e)) return e;
  auto it = mounts_.find(mountPoint);
  // Mounting the same device again succeeds and changes nothing. Any other device finds the point
  // busy, even one that is not a known volume.
  if (it != mounts_.end()) return it->second == device ? 0u : static_cast<uint32_t>(host::kErrBusy);
  if (volumes_.count(device) == 0) return host::kErrFileNotFound;
  mounts_[mountPoint] = device;
  return 0;
}

uint32_t FakeVolumeService::hold(const std::string& device, const std::string& mountPoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t e = 0;
  if (scripted("hold", device + " " + mountPoint, &e)) return e;
  // insert answers false in second when the device is already held. Holds go by device alone; the
  // mount point is only logged.
  if (!held_.insert(device).second) return host::kErrBusy;
  return 0;
}

uint32_t FakeVolumeService::release(const std::string& device, const std::string& mountPoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t e = 0;
  if (scripted("release", device + " " + mountPoint, &e)) return e;
  return held_.erase(device) != 0 ? 0u : static_cast<uint32_t>(host::kErrInvalidHandle);
}

uint32_t FakeVolumeService::rescanDisks() {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t e = 0;
  // The args are empty, so the log entry is "rescan" followed by a blank.
  if (scripted("rescan", "", &e)) return e;
  return 0;
}

uint32_t FakeVolumeService::addConnection(const std::string& localDir,
                                          const std::u16string& remote) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t e = 0;
  if (scripted("connect", localDir + " " + host::toUtf8(remote), &e)) return e;
  connections_.insert(localDir);
  return 0;
}

uint32_t FakeVolumeService::cancelConnection(const std::string& localDir) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t e = 0;
  if (scripted("disconnect", localDir, &e)) return e;
  return connections_.erase(localDir) != 0 ? 0u : host::kErrNotConnected;
}

}  // namespace qeltest

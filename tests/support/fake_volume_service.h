// A volume service that keeps its state in memory and logs each call, with
// scripted failures, for the mapper's disk and volume controls.
//
// Volumes are the devices given to addVolume, each mounted at a point or
// not; flags, mounts, holds and connections change as the calls ask. A
// scripted failure answers an operation's next calls (or its nth) with an
// error instead of doing anything.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/volume_service.h"

namespace qeltest {

class FakeVolumeService final : public host::VolumeService {
 public:
  void addVolume(const std::string& device, const std::string& mountPoint);
  // The nth call of op (1 the next; 0 every call from now on) answers error.
  void fail(const std::string& op, uint32_t error, int nth = 0);
  // A file kept open on the volume at mountPoint: dismount answers busy.
  void setInUse(const std::string& mountPoint, bool inUse);
  void addConnectionAt(const std::string& localDir);

  std::vector<std::string> log() const;
  uint32_t flagsOf(const std::string& device) const;
  std::string mountedAt(const std::string& mountPoint) const;  // device, "" when none
  bool connected(const std::string& localDir) const;

  uint32_t findVolume(const std::string& device) override;
  uint32_t setFlags(const std::string& device, uint32_t flags) override;
  uint32_t clearFlags(const std::string& device, uint32_t flags) override;
  uint32_t getFlags(const std::string& device, uint32_t* flags) override;
  uint32_t dismount(const std::string& mountPoint) override;
  uint32_t mount(const std::string& device, const std::string& mountPoint,
                 const std::string& fsType) override;
  uint32_t hold(const std::string& device, const std::string& mountPoint) override;
  uint32_t release(const std::string& device, const std::string& mountPoint) override;
  uint32_t rescanDisks() override;
  uint32_t addConnection(const std::string& localDir, const std::u16string& remote) override;
  uint32_t cancelConnection(const std::string& localDir) override;

 private:
  // Logs the call; true (with *error) when a scripted failure answers it.
  bool scripted(const std::string& op, const std::string& args, uint32_t* error);

  struct Failure {
    uint32_t error;
    int nth;
  };
  mutable std::mutex mutex_;
  std::map<std::string, uint32_t> flags_;
  std::map<std::string, std::string> mounts_;  // point -> device
  std::set<std::string> inUse_, held_, connections_;
  std::set<std::string> volumes_;
  std::map<std::string, Failure> failures_;
  std::map<std::string, int> calls_;
  std::vector<std::string> log_;
};

}  // namespace qeltest

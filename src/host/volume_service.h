// The volume service: the controls a snapshot restore and the network-share
// code need on volumes, disks and connections. The system's service mounts
// with mount(2), unmounts with umount2, sets a device read-only with
// BLKROSET, holds a volume by freezing its file system (FIFREEZE) or, when
// it is not mounted, by an exclusive open, rescans disks through sysfs and
// BLKRRPART, and connects shares with mount.cifs run by argument vector.
// The hidden, shadow-copy and no-default-drive-letter flags have no Linux
// counterpart: the service keeps them for the process, per device.
//
// Devices are "/dev/..." paths, mount points and drive directories Linux
// directories. Every operation answers 0 or a Win32 error; 170 (busy)
// when a volume is in use. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Volume flags, as the mapper sets and clears them.
enum : uint32_t {
  kVolumeFlagReadOnly = 0x8,
  kVolumeFlagHidden = 0x10,
  kVolumeFlagShadowCopy = 0x20000,
  kVolumeFlagNoDefaultDriveLetter = 0x100000,
};

// The connection of a drive did not exist (ERROR_NOT_CONNECTED).
constexpr uint32_t kErrNotConnected = 2250;

class VolumeService {
 public:
  virtual ~VolumeService() = default;

  // 0 when the service has the volume of that device, 2 when not.
  virtual uint32_t findVolume(const std::string& device) = 0;
  // Sets or clears flags of the volume (any of the four above).
  virtual uint32_t setFlags(const std::string& device, uint32_t flags) = 0;
  virtual uint32_t clearFlags(const std::string& device, uint32_t flags) = 0;
  virtual uint32_t getFlags(const std::string& device, uint32_t* flags) = 0;

  // Unmounts the file system at mountPoint; 170 while it is in use (no
  // lazy detach: a volume in use stays mounted).
  virtual uint32_t dismount(const std::string& mountPoint) = 0;
  // Mounts device at mountPoint as fsType, read-only when the device is
  // read-only; 0 at once when device is already mounted there.
  virtual uint32_t mount(const std::string& device, const std::string& mountPoint,
                         const std::string& fsType) = 0;

  // Holds the volume against changes (its file system frozen when mounted
  // at mountPoint, else the device opened exclusively) until release, which
  // ends only a hold of this service (6, invalid handle, for another's
  // freeze or none). A hold ends with the process too: a frozen file
  // system has a guard process that thaws it when the process ends before
  // the release (killed, crashed); no freeze is made without its guard.
  virtual uint32_t hold(const std::string& device, const std::string& mountPoint) = 0;
  virtual uint32_t release(const std::string& device, const std::string& mountPoint) = 0;

  // Has the kernel look for new and changed disks.
  virtual uint32_t rescanDisks() = 0;

  // Connects the share remote ("\\host\share") at the drive directory
  // localDir; cancels the connection at localDir (2250 when there is none,
  // also when what is mounted there is no network file system: that is
  // left mounted).
  virtual uint32_t addConnection(const std::string& localDir, const std::u16string& remote) = 0;
  virtual uint32_t cancelConnection(const std::string& localDir) = 0;
};

// The process's service: the system's, or the one set (the caller keeps
// ownership; null returns to the system's).
VolumeService& volumeService();
void setVolumeService(VolumeService* replacement);

}  // namespace host

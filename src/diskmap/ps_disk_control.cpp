// Disk and volume control: disk signatures, snapshot attributes, mounting
// and unmounting the entity's volume, network connections, the instant
// restore's hold on a volume and the volume's flags.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/trace/trace.h"
#include "common/trace/trace_file.h"
#include "common/util/rc.h"
#include "diskmap/ps_disk_mapper.h"
#include "host/block_layer.h"
#include "host/clock.h"
#include "host/utf.h"
#include "host/volume_service.h"
#include "host/volumes.h"
#include "host/win_error.h"

namespace {

// Volume flag groups of the property vector.
constexpr uint32_t kPropSetReadOnly = 0x1;
constexpr uint32_t kPropClearReadOnly = 0x2;
constexpr uint32_t kPropAllFlags = 0x10;
// The flags that bit 4 of the property vector sets and clears as one group.
constexpr uint32_t kFourFlags = host::kVolumeFlagReadOnly | host::kVolumeFlagHidden |
                                host::kVolumeFlagShadowCopy |
                                host::kVolumeFlagNoDefaultDriveLetter;
// Stops the build if one of the host constants changes, since the group would then have another
// value.
static_assert(kFourFlags == 0x120018);

// Ten tries with a wait between them, but none after the last, give at most nine seconds of
// waiting.
constexpr int kHoldTries = 10;
constexpr uint64_t kHoldRetryMs = 1000;
constexpr uint64_t kResetSettleMs = 500;

// A null pointer becomes an empty string, because building a std::u16string from null is
// undefined.
std::string narrow(const qsChar* s) { return s != nullptr ? host::toUtf8(std::u16string(s)) : ""; }

bool empty(const qsChar* s) { return s == nullptr || s[0] == 0; }

// For formats that take one string and perhaps a number. The line traced is the one in this
// helper, so callers with more values use trPrintf directly.
void trace(const char* fmt, const std::string& a, uint32_t n = 0) {
  if (TR_ON(TR_DISKMAP)) trPrintf(__FILE__, __LINE__, fmt, a.c_str(), n);
}

// The directory standing for a drive name ("x:", "X:\"); "" when none.
std::string driveDirectory(const qsChar* drive) {
  // Only the first character counts, and it is raised to upper case, so the two spellings of a
  // drive lead to the same directory.
  if (empty(drive)) return "";
  char16_t letter = drive[0];
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  return host::volumes().driveDir(letter);
}

}  // namespace

// Writes the recorded signatures back to their disks. A disk that fails does not stop the others;
// the code returned is that of the last failure, and a later success does not clear it.
int PsDiskMapper::dmConfigureDisks(dmDiskInfo_t* disks, uint32_t detectNew) {
  if (int rc = dmCheckInit()) return rc;
  char msg[256];
  if (disks == nullptr) {
    setLastError(RC_DM_INVALID_PARM, "ANS13411E dmConfigureDisks: invalid parameter");
    return RC_DM_INVALID_PARM;
  }
  if (TR_ON(TR_DISKMAP))
    trPrintf(__FILE__, __LINE__, "dmConfigureDisks: detect new disks %u\n", detectNew);
  host::BlockLayer& bl = host::blockLayer();
  int result = RC_OK;
  for (dmDiskInfo_t* d = disks; d != nullptr; d = d->next) {
    uint32_t number = static_cast<uint32_t>(d->diskNumber);
    host::DiskFacts facts;
    // Opening the disk comes first because the partition style decides whether there is a
    // signature to write at all.
    if (uint32_t e = bl.diskFacts(number, &facts)) {
      std::snprintf(msg, sizeof msg, "ANS13402E Harddisk%u: CreateFile failed: error %u", number,
                    e);
      setLastErrorText(msg);
      result = dmTranslateWin32Error(e);
      continue;
    }
    if (facts.partitionStyle != 0) {
      // A GPT or raw disk: the record carries no signature to write.
      trace("dmConfigureDisks: %s has no MBR table; left as it is\n", narrow(d->name));
      continue;
    }
    // Disk numbers change as disks come and go (the rescan after a revert):
    // the signature goes only to the disk the record was made of, known by
    // its serial, never to whatever disk has the number now.
    dmDiskInfo_t now{};
    // Asks for the serial of the disk that has this number at present. The record starts zeroed,
    // so it is empty if no serial is filled in.
    serialAndLun(number, &now);
    // A record without a serial is refused too. Otherwise an empty serial would equal the empty
    // serial of some other disk, and that disk would get the signature.
    if (d->serial[0] == 0 || std::u16string(now.serial) != std::u16string(d->serial)) {
      // Names the disk by its serial where there is one, and otherwise by its number.
      const std::string which = d->serial[0] != 0 ? narrow(d->serial) : "Harddisk" + std::to_string(number);
      std::snprintf(msg, sizeof msg, "ANS13413E %s DISK serial not found", which.c_str());
      setLastErrorText(msg);
      if (TR_ON(TR_DISKMAP))
        trPrintf(__FILE__, __LINE__, "dmConfigureDisks: Harddisk%u is not the disk recorded (%s); its signature is not written\n",
                 number, which.c_str());
      result = RC_DM_DISK_NOT_FOUND;
      continue;
    }
    if (uint32_t e = bl.setDiskSignature(number, d->signature)) {
      std::snprintf(msg, sizeof msg,
                    "ANS13402E Harddisk%u: IOCTL:IOCTL_DISK_SET_DRIVE_LAYOUT_EX failed: error %u",
                    number, e);
      setLastErrorText(msg);
      result = dmTranslateWin32Error(e);
    }
  }
  // Set once at the end so that the stored code agrees with the returned one; the messages in the
  // loop were stored as text alone.
  lastError_.rc = static_cast<uint32_t>(result);
  return result;
}

int PsDiskMapper::dmResetSnapFlag(dmDiskInfo_t* disks) {
  int rc = dmCheckInit();
  lastError_.rc = static_cast<uint32_t>(rc);
  if (rc != RC_OK) return rc;
  if (disks == nullptr) {
    setLastError(RC_DM_INVALID_PARM, "ANS13411E dmResetSnapFlag: invalid parameter");
    return RC_DM_INVALID_PARM;
  }
  uint32_t reset = 0;
  for (dmDiskInfo_t* d = disks; d != nullptr; d = d->next) {
    // Disks without a cluster resource name are passed over and do not add to the wait below.
    if (d->clusterResourceName[0] == 0) {
      trace("dmResetSnapFlag: %s is no cluster disk; skipped\n", narrow(d->name));
      continue;
    }
    host::DiskFacts facts;
    // Unlike dmConfigureDisks, the first disk that cannot be opened ends the call.
    if (uint32_t e = host::blockLayer().diskFacts(static_cast<uint32_t>(d->diskNumber), &facts)) {
      char msg[256];
      std::snprintf(msg, sizeof msg,
                    "ANS13402E Harddisk%llu: CreateFile OPEN DISK DEVICE error '0x%08x'",
                    static_cast<unsigned long long>(d->diskNumber), e);
      setLastError(static_cast<uint32_t>(dmTranslateWin32Error(e)), msg);
      return dmTranslateWin32Error(e);
    }
    ++reset;
  }
  // The wait grows with the number of cluster disks: three give 1500 ms, none gives no wait.
  host::sleepMs(kResetSettleMs * reset);
  return RC_OK;
}

// Dismounts whatever volume the object was made for. Volume facts are collected when missing,
// since the trace line takes the path name from them if no name was passed.
int PsDiskMapper::dmUnmount(const qsChar* fsName) {
  // The volume is always the entity's: a name is needed only to trace.
  if (empty(fsName) && volInfo_ == nullptr && entityName_[0] == 0) {
    setLastError(RC_DM_INVALID_PARM, "ANS13411E dmUnmount: invalid parameter");
    return RC_DM_INVALID_PARM;
  }
  if (int rc = dmCheckInit()) return rc;
  if (volInfo_ == nullptr)
    if (int rc = dmCollectVolumeInfo(0)) return rc;
  trace("dmUnmount: %s\n", empty(fsName) ? narrow(volInfo_->pathName) : narrow(fsName));
  if (mountPoint_.empty()) return RC_OK;  // not mounted: nothing to do
  uint32_t e = host::volumeService().dismount(mountPoint_);
  // A busy volume has its own return code, so a caller can tell it from other failures and ask for
  // the volume to be let go.
  if (e == host::kErrBusy) {
    std::string msg = "ANS13416E " + narrow(entityName_) + ": the volume is in use";
    setLastError(RC_DM_VOLUME_IN_USE, msg.c_str());
    return RC_DM_VOLUME_IN_USE;
  }
  // Other errors are translated for the caller, while the original number stays in the message.
  if (e != 0) {
    char msg[1400];
    std::snprintf(msg, sizeof msg,
                  "ANS13402E %s: DeviceIoControl - FSCTL_DISMOUNT_VOLUME failed: error %u",
                  mountPoint_.c_str(), e);
    setLastError(static_cast<uint32_t>(dmTranslateWin32Error(e)), msg);
    return dmTranslateWin32Error(e);
  }
  return RC_OK;
}

// Counterpart of dmUnmount, using the stored device, mount point and file system type.
int PsDiskMapper::dmMount(const qsChar* fsName, uint32_t) {
  // Tested from left to right: with volume facts present nothing is collected, and without an
  // entity name no attempt is made. A failed collection is reported as an invalid parameter.
  if (volInfo_ == nullptr && (entityName_[0] == 0 || dmCollectVolumeInfo(0) != RC_OK)) {
    setLastError(RC_DM_INVALID_PARM, "ANS13411E dmMount: invalid parameter");
    return RC_DM_INVALID_PARM;
  }
  trace("dmMount: %s\n", empty(fsName) ? narrow(volInfo_->pathName) : narrow(fsName));
  // Without a mount point or file system type the service is not called. The substitute error then
  // takes the same path as a real one.
  uint32_t e = mountPoint_.empty() || fsTypeName_.empty()
                   ? static_cast<uint32_t>(host::kErrNotSupported)
                   : host::volumeService().mount(device_, mountPoint_, fsTypeName_);
  // Each failure gives the same return code; the cause is found in the message.
  if (e != 0) {
    char msg[1400];
    std::snprintf(msg, sizeof msg, "ANS13402E %s: GetLogicalDrivesMounting volume failed: error %u",
                  device_.c_str(), e);
    setLastError(RC_DM_SYSTEM_CALL, msg);
    return RC_DM_SYSTEM_CALL;
  }
  return RC_OK;
}

// Connects a network resource to the directory that stands for the local drive. Parameters are
// tested before anything is done, so a refused call changes nothing.
int PsDiskMapper::dmRemoteMount(const qsChar* remote, const qsChar* name1, const qsChar* name2,
                                const qsChar* local, uint32_t) {
  if (int rc = dmCheckInit()) return rc;
  if (empty(remote) || empty(name1) || empty(name2) || empty(local)) {
    setLastError(RC_DM_INVALID_PARM, "ANS13411E dmRemoteMount: invalid parameter");
    return RC_DM_INVALID_PARM;
  }
  std::string dir = driveDirectory(local);
  // A drive that has no directory is treated as an invalid drive and the service is not called.
  uint32_t e = dir.empty() ? static_cast<uint32_t>(host::kErrInvalidDrive)
                           : host::volumeService().addConnection(dir, remote);
  if (e != 0) {
    char msg[1400];
    std::snprintf(msg, sizeof msg, "ANS13402E dmRemoteMount: WNetAddConnection2 failed: error %u",
                  e);
    setLastError(RC_DM_SYSTEM_CALL, msg);
    return RC_DM_SYSTEM_CALL;
  }
  return RC_OK;
}

// Ends in success when there is no connection to cancel, so it may be called twice, or after a
// dmRemoteMount that failed.
int PsDiskMapper::dmRemoteUnmount(const qsChar* fsName, const qsChar* localDrive) {
  if (int rc = dmCheckInit()) return rc;
  if (empty(fsName) || empty(localDrive)) {
    // The two parameters share a return code, but the text depends on which of them is missing.
    setLastError(RC_DM_INVALID_PARM, empty(fsName) ? "ANS13411E dmUnmount: invalid parameter"
                                                   : "ANS13411E dmRemoteUnmount: invalid parameter");
    return RC_DM_INVALID_PARM;
  }
  std::string dir = driveDirectory(localDrive);
  // Having no directory is taken as not being connected, which the test below accepts as success.
  uint32_t e = dir.empty() ? static_cast<uint32_t>(host::kErrNotConnected)
                           : host::volumeService().cancelConnection(dir);
  if (e != 0 && e != host::kErrNotConnected) {
    char msg[1400];
    std::snprintf(msg, sizeof msg,
                  "ANS13402E dmRemoteUnmount: WNetCancelConnection2 failed: error %u", e);
    setLastError(RC_DM_SYSTEM_CALL, msg);
    return RC_DM_SYSTEM_CALL;
  }
  return RC_OK;
}

// Holds the volume, refreshes the disk records and signatures, and lets the volume go. What comes
// between hold and release must not write to the volume, and each return after trHoldOutput must
// be preceded by trReleaseOutput.
int PsDiskMapper::dmDoInstantRestore() {
  if (int rc = dmCheckInit()) return rc;
  if (volInfo_ == nullptr)
    if (int rc = dmCollectVolumeInfo(0)) return rc;
  host::VolumeService& vs = host::volumeService();
  bool held = false;
  // While the volume is held its file system is frozen: nothing may be
  // written to it, the trace (which may live there) included, or this
  // thread would wait for itself. The trace keeps its lines until the
  // volume is let go.
  trHoldOutput();
  // Another user of the volume may let go of it within a short time, so a failed hold is repeated.
  // The last error is traced but not returned.
  for (int tryNo = 1; tryNo <= kHoldTries && !held; ++tryNo) {
    uint32_t e = vs.hold(device_, mountPoint_);
    if (e == 0) {
      held = true;
      // This line is kept back until the trace is released, as the volume is already frozen here.
      trace("dmDoInstantRestore: Successfully locked volume: %s\n", device_);
      break;
    }
    if (TR_ON(TR_DISKMAP))
      trPrintf(__FILE__, __LINE__, "dmDoInstantRestore: Error locking volume: %s, try = %d, rc = %u\n",
               device_.c_str(), tryNo, e);
    if (tryNo < kHoldTries) host::sleepMs(kHoldRetryMs);
  }
  if (!held) {
    // Released before returning, or the trace would keep its lines for good.
    trReleaseOutput();
    std::string msg = "ANS13402E " + device_ + ": Unable to lock volume";
    setLastError(RC_DM_SYSTEM_CALL, msg.c_str());
    return RC_DM_SYSTEM_CALL;
  }
  // The outcome does not depend on these: each records its own failure.
  dmGetDiskInfo(&volInfo_->disks);
  dmConfigureDisks(volInfo_->disks, 0);
  // Read again because writing signatures may have changed what the records say about the disks.
  dmGetDiskInfo(&volInfo_->disks);
  // The volume is released before the trace: in the opposite order the waiting lines could be
  // written to a volume that is still frozen.
  const uint32_t released = vs.release(device_, mountPoint_);
  trReleaseOutput();
  // A failed release is traced after the output is free again, and does not change the result.
  if (released != 0) trace("dmDoInstantRestore: Error closing the volume: %s, rc = %u\n", device_, released);
  return RC_OK;
}

// Makes sure the volume is known to the volume service before any flag is touched. Zero asks for
// no change and returns at once, even before the initialization check.
int PsDiskMapper::dmUpdateVolProp(uint32_t properties) {
  if (properties == 0) return RC_OK;
  if (int rc = dmCheckInit()) return rc;
  if (volInfo_ == nullptr)
    if (int rc = dmCollectVolumeInfo(0)) return rc;
  if (host::volumeService().findVolume(device_) != 0) {
    std::string msg = "ANS13402E vdsFindVolume: no volume " + device_;
    setLastError(RC_DM_VOLUME_NOT_FOUND, msg.c_str());
    return RC_DM_VOLUME_NOT_FOUND;
  }
  return vdsUpdateVolProp(properties);
}

// Works in two phases: the flags are changed first, then a mounted volume is dismounted and
// mounted again so that it comes up with them. An error in the second phase does not undo the
// first.
int PsDiskMapper::vdsUpdateVolProp(uint32_t properties) {
  host::VolumeService& vs = host::volumeService();
  char msg[1400];
  // Bit 0 asks to set read-only and bit 1 to clear it; bit 4 sets and
  // clears all four flags.
  auto mask = [&](uint32_t readOnlyBit) -> uint32_t {
    // The read-only bit of a step goes before bit 4. For properties 0x1 the set step gets the
    // read-only flag alone, and the clear step is not wanted.
    if (properties & readOnlyBit) return host::kVolumeFlagReadOnly;
    return (properties & kPropAllFlags) ? kFourFlags : 0;
  };
  struct Step {
    bool wanted;
    uint32_t flags;
    bool set;
    const char* call;
  } steps[] = {
      {(properties & (kPropSetReadOnly | kPropAllFlags)) != 0, mask(kPropSetReadOnly), true,
       "SetFlags"},
      {(properties & (kPropClearReadOnly | kPropAllFlags)) != 0, mask(kPropClearReadOnly), false,
       "ClearFlags"},
  };
  // Set runs before clear. If the first call fails the second is not made, and the volume is not
  // remounted.
  for (const Step& s : steps) {
    if (!s.wanted) continue;
    uint32_t e = s.set ? vs.setFlags(device_, s.flags) : vs.clearFlags(device_, s.flags);
    if (e != 0) {
      std::snprintf(msg, sizeof msg, "ANS13402E vdsUpdateVolProp: %s failed: error %u", s.call, e);
      setLastError(RC_DM_SYSTEM_CALL, msg);
      return RC_DM_SYSTEM_CALL;
    }
  }
  if (mountPoint_.empty()) return RC_OK;  // nothing mounted to remount
  uint32_t e = vs.dismount(mountPoint_);
  // The flags are already changed at this point; a caller that gets this code still has the volume
  // mounted from before.
  if (e == host::kErrBusy) {
    std::string text = "ANS13416E " + narrow(entityName_) + ": the volume is in use";
    setLastError(RC_DM_VOLUME_IN_USE, text.c_str());
    return RC_DM_VOLUME_IN_USE;
  }
  if (e != 0) {
    std::snprintf(msg, sizeof msg, "ANS13402E vdsUpdateVolProp(): Dismount failed for vol %s: error %u",
                  device_.c_str(), e);
    setLastError(RC_DM_SYSTEM_CALL, msg);
    return RC_DM_SYSTEM_CALL;
  }
  // A volume that does not come back is a failure, whatever the reason.
  e = vs.mount(device_, mountPoint_, fsTypeName_);
  // Unlike a failed dismount, this leaves the volume unmounted, with its new flags in place.
  if (e != 0) {
    std::snprintf(msg, sizeof msg, "ANS13402E vdsUpdateVolProp: Mount failed for vol %s: error %u",
                  device_.c_str(), e);
    setLastError(RC_DM_SYSTEM_CALL, msg);
    return RC_DM_SYSTEM_CALL;
  }
  return RC_OK;
}

/*
 * Builds drive names and device paths from a psDriveSpec or a path string and reads a raw volume's
 * size from its device. GetLVAttrib runs the main chain: psGetDevIoDriveString makes the device
 * path, using psGetFsDriveName for the drive form, GetDevIoVolInfo opens it through
 * psGetDevIoHandle and reads the length, and the rest of the record is filled in last. The first
 * failure ends the chain; host errors go through TransWin32RC, apart from an unanswered length
 * query. psGetUniversalPath stands apart and works on byte strings.
 */
#include "platform/drive_names.h"

#include <cstring>
#include <string>

#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "common/util/u64.h"
#include "host/devices.h"
#include "host/system_facts.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "platform/os_version.h"
#include "platform/win32_rc.h"

namespace {

// Folds a to z only; other characters stay as they are, whatever the locale.
qsChar upper(qsChar c) { return (c >= u'a' && c <= u'z') ? static_cast<qsChar>(c - 32) : c; }
char upperA(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char lowerA(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::u16string text(const qsChar* s) { return s ? std::u16string(s) : std::u16string(); }

// Refuses instead of cutting: a shortened device path would name something else. dest is untouched
// on false.
bool copyOut(const std::u16string& s, qsChar* dest, size_t cap) {
  if (s.size() + 1 > cap) return false;
  std::memcpy(dest, s.data(), s.size() * sizeof(qsChar));
  dest[s.size()] = 0;
  return true;
}

// The Linux device behind a device path.
uint32_t deviceFor(const std::u16string& path, std::string* device) {
  // Exactly six characters, such as \\.\C: with no trailing backslash, are taken as a drive.
  if (path.size() == 6 && path.compare(0, 4, u"\\\\.\\") == 0 && path[5] == u':') {
    std::string dir = host::volumes().driveDir(path[4]);
    if (dir.empty()) return host::kErrInvalidDrive;
    return host::volumeDevice(dir, device);
  }
  const std::u16string prefix = u"\\\\?\\Volume{";
  // The braces hold the Linux device itself, so no look-up is needed: \\?\Volume{/dev/sda1} has an
  // 11-character prefix and yields /dev/sda1.
  if (path.compare(0, prefix.size(), prefix) == 0 && path.back() == u'}') {
    *device = host::toUtf8(path.substr(prefix.size(), path.size() - prefix.size() - 1));
    return host::kErrSuccess;
  }
  return host::kErrInvalidName;
}

}  // namespace

qsChar* psGetFsDriveName(const psDriveSpec* spec) {
  if (!spec) return nullptr;
  qsChar letter = spec->aliasFlag ? spec->aliasDriveLetter : spec->driveLetter;
  if (!psRunningWin2000() || !spec->isMountPoint) {
    auto* out = static_cast<qsChar*>(mpAlloc(spec->pool, 3 * sizeof(qsChar)));
    if (!out) return nullptr;
    out[0] = upper(letter);
    out[1] = u':';
    out[2] = 0;
    return out;
  }
  std::u16string name = text(spec->aliasFlag ? spec->aliasName : spec->fsName);
  size_t dollar = name.find(u'$');
  // A $ at the start has no letter before it, and dollar - 1 would wrap. In \\host\c$\mnt the $ is
  // at index 8, so the form starts at 7.
  if (dollar == std::u16string::npos || dollar == 0) return nullptr;
  std::u16string form = name.substr(dollar - 1);
  form[1] = u':';
  for (auto& c : form) c = upper(c);
  return mpStrDup(spec->pool, form.c_str());
}

int psGetUniversalPath(const char* path, char* dest, size_t destSize) {
  if (!path || !dest || destSize == 0) return PS_MALFORMED_PATH;
  std::string p = path;
  std::string out;
  if (p.size() < 2 || p[1] != ':') {
    // A UNC path: "\" at its first or second place, a "\" after its third
    // character that is not its last (a server name alone is refused).
    if (p.empty() || (p[0] != '\\' && (p.size() < 2 || p[1] != '\\'))) return PS_MALFORMED_PATH;
    size_t sep = p.size() > 3 ? p.find('\\', 3) : std::string::npos;
    if (sep == std::string::npos || sep + 1 >= p.size()) return PS_MALFORMED_PATH;
    out = p;
  } else {
    if (p.size() > 2 && (p[2] != '\\' || p.size() == 3)) return PS_MALFORMED_PATH;
    std::string rest = p.size() > 2 ? p.substr(2) : std::string();
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a
    // different char16_t.
    if (!host::volumes().driveDir(static_cast<char16_t>(static_cast<unsigned char>(p[0]))).empty()) {
      // A fixed drive: its administrative share on this computer. Its
      // directory is a Linux one, whose names differ by case: the path
      // keeps its case (folded, it would name another path, or none).
      out = "\\\\" + host::toUtf8(host::computerName()) + "\\" + std::string(1, lowerA(p[0])) + "$" + rest;
    } else {
      for (auto& c : rest) c = upperA(c);
      out = std::string(1, upperA(p[0])) + ":" + rest;
    }
  }
  if (out.size() + 1 > destSize) return PS_MALFORMED_PATH;
  std::memcpy(dest, out.c_str(), out.size() + 1);
  return 0;
}

int psGetDevIoDriveString(const psDriveSpec* spec, qsChar* dest) {
  if (!spec || !dest) return RC_NO_MEMORY;
  std::u16string name;
  // Only a volume with neither a letter nor a mount point takes its name from volumeName, where c$
  // becomes c:.
  if (spec->driveLetter || spec->isMountPoint) {
    qsChar* drive = psGetFsDriveName(spec);
    if (!drive) return RC_NO_MEMORY;
    name = drive;
  } else {
    name = text(spec->volumeName);
    for (auto& c : name) {
      if (c == u'$') c = u':';
    }
  }
  if (spec->isMountPoint) {
    std::string dir, device;
    uint32_t rc = host::volumes().toLinux(name + u"\\", &dir);
    if (rc == 0) rc = host::volumeDevice(dir, &device);
    if (rc != 0) {
      return TransWin32RC(rc, u"psGetDevIoDriveString(): from call to GetVolumeNameForVolumeMountPoint()", 0);
    }
    std::u16string volume = u"\\\\?\\Volume{" + host::toUtf16(device) + u"}";
    // The limit covers the whole path. The wrapper takes 12 characters, which leaves 116 for the
    // device name.
    if (volume.size() > 128 || !copyOut(volume, dest, PS_DEVICE_PATH_CHARS)) {
      return TransWin32RC(host::kErrFilenameExceedRange,
                          u"psGetDevIoDriveString(): from call to GetVolumeNameForVolumeMountPoint()", 0);
    }
    return 0;
  }
  if (!copyOut(u"\\\\.\\" + name, dest, PS_DEVICE_PATH_CHARS)) return RC_NAME_TOO_LONG;
  return 0;
}

// On success the caller owns the descriptor and must close it with host::deviceClose. 0 is a valid
// descriptor, so test for a negative value. err is left unset when an argument is null.
intptr_t psGetDevIoHandle(const qsChar* devicePath, int /*refresh*/, uint32_t* err) {
  if (!devicePath || !err) return -1;
  std::string device;
  uint32_t rc = deviceFor(devicePath, &device);
  int fd = -1;
  if (rc == 0) rc = host::deviceOpen(device, &fd);
  *err = rc;
  return rc == 0 ? fd : -1;
}

int GetDevIoVolInfo(psRawVolumeStats* stats, const qsChar* devicePath) {
  if (!stats || !devicePath) return RC_NO_MEMORY;
  uint32_t err = 0;
  std::string shown = host::toUtf8(devicePath);
  intptr_t fd = psGetDevIoHandle(devicePath, 0, &err);
  if (fd < 0) {
    std::u16string what = u"GetDevIoVolInfo(): from call to psGetDevIoHandle() for volume '" +
                          std::u16string(devicePath) + u"'";
    return TransWin32RC(err, what.c_str(), 0);
  }
  uint64_t length = 0;
  err = host::deviceLength(static_cast<int>(fd), &length);
  // Closed before err is examined, so the error returns below do not leak the descriptor.
  host::deviceClose(static_cast<int>(fd));
  if (err == host::kErrInvalidFunction) {
    TRACE(TR_FSPS, "GetDevIoVolInfo(): Unable to perform IOCTL for volume information for volume '%s'\n",
          shown.c_str());
    return RC_SYSTEM_ERROR;
  }
  if (err != 0) {
    std::u16string what = u"GetDevIoVolInfo(): from call to DeviceIoControl() for volume '" +
                          std::u16string(devicePath) + u"'";
    return TransWin32RC(err, what.c_str(), 0);
  }
  // With no file system to say what is in use, the whole device counts as occupied. The 0.5 is
  // added to a double and not truncated: 1048576 bytes give a capacityKB of 1024.5.
  stats->capacity = length;
  stats->occupancy = length;
  stats->blockSize = 512;
  stats->percentUsed = u64Percent(length, length);
  stats->capacityKB = length ? static_cast<double>(length) / 1024.0 + 0.5 : 0;
  return 0;
}

int GetLVAttrib(const psDriveSpec* spec, psRawVolumeStats* stats) {
  if (!spec || !stats) return RC_NO_MEMORY;
  // Clearing first means a failure below leaves zeros, not old figures, in the caller's record.
  std::memset(stats, 0, sizeof *stats);
  qsChar device[PS_DEVICE_PATH_CHARS];
  if (int rc = psGetDevIoDriveString(spec, device)) return rc;
  if (int rc = GetDevIoVolInfo(stats, device)) return rc;
  copyOut(u"RAW", stats->fsType, 16);
  stats->delimiter = u'\\';
  stats->driveLetter = spec->driveLetter;
  stats->isMountPoint = spec->isMountPoint;
  stats->isRemote = 0;
  stats->isRemovable = 0;
  if (TR_GENERAL || TR_FSPS) {
    trPrintf(__FILE__, __LINE__,
             "GetLVAttrib for %-32s, FS Type:%6s fsCapacity:%8d MB, fsOccupancy:%8d MB, fsPercntUsed:%3d, "
             "Remote: %s, Removable: %s\n",
             host::toUtf8(text(spec->fsName)).c_str(), "RAW", static_cast<int>(stats->capacity >> 20),
             static_cast<int>(stats->occupancy >> 20), static_cast<int>(stats->percentUsed), "FALSE", "FALSE");
  }
  return 0;
}

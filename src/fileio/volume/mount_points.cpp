/*
 * Lists the volumes mounted under a volume by a depth-first walk, and answers two questions about
 * a single directory: its volume's name and whether a mount sits on it. QueryVolMountPoints turns
 * a volume path into a host directory, asks the host for the mounts there, and calls itself for a
 * mounted volume that supports reparse points. The list it builds is also its memory:
 * IsNewMountLoop reads it to decide when to stop, so one list and one rootVolumeName have to serve
 * the whole walk.
 */
#include "fileio/volume/mount_points.h"

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/fs_facts.h"
#include "host/mount_table.h"
#include "host/utf.h"
#include "host/volume_info.h"
#include "host/volume_mount_points.h"
#include "host/win_error.h"
#include "platform/uc_file.h"

namespace {

std::string utf8(const std::u16string& s) { return host::toUtf8(s); }

std::u16string backslashed(const std::string& rel) {
  std::u16string w = host::toUtf16(rel);
  for (char16_t& c : w) {
    if (c == u'/') c = u'\\';
  }
  return w;
}

}  // namespace

bool IsNewMountLoop(const std::u16string& rootVolumeName, const std::u16string& mountPath,
                    const std::vector<mountEntry>& list, const std::u16string& mountVolumeName) {
  if (StriCmp(rootVolumeName.c_str(), mountVolumeName.c_str()) == 0) {
    TRACE(TR_FS, "IsNewMountLoop(): New mount point %s mapped to the root drive. End querying.\n",
          utf8(mountPath).c_str());
    return true;
  }
  for (const mountEntry& e : list) {
    if (mountPath.find(e.path) != std::u16string::npos &&
        StriCmp(e.volumeName.c_str(), mountVolumeName.c_str()) == 0) {
      TRACE(TR_FS, "IsNewMountLoop(): New mount point %s mapped to a nested root. End querying.\n",
            utf8(mountPath).c_str());
      return true;
    }
  }
  return false;
}

void QueryVolMountPoints(std::vector<mountEntry>* list, const qsChar* volume,
                         const std::u16string& rootVolumeName) {
  const std::u16string vol = volume != nullptr ? volume : u"";
  TRACE(TR_FS, "Entering QueryVolMountPoints()\n");
  TRACE(TR_FS, "   vol         = <%s>\n", utf8(vol).c_str());
  TRACE(TR_FS, "   rootVolGUID = <%s>\n", utf8(rootVolumeName).c_str());
  std::string dir;
  std::vector<std::string> names;
  uint32_t err = ucLinuxPath(vol.c_str(), &dir);
  if (err == 0) err = host::volumeMountPointsOf(dir, &names);
  // Running out of entries is a normal end of the listing, so it is not logged as a failure.
  if (err != 0 && err != host::kErrNoMoreFiles) {
    TRACE(TR_FS, "QueryVolMountPoints(%s): FindFirstVolumeMountPoint() Win32 RC = %lu\n",
          utf8(vol).c_str(), static_cast<unsigned long>(err));
    TRLOG(TR_FS, "Mount points of %s cannot be listed: Win32 RC = %lu (message 1996)\n",
          utf8(vol).c_str(), static_cast<unsigned long>(err));
  }
  for (const std::string& name : names) {
    const std::u16string mountPath = vol + backslashed(name);
    TRACE(TR_FS, "tempVol = <%s>\n", utf8(mountPath).c_str());
    if (mountPath.size() > MOUNT_PATH_MAX) {
      TRLOG(TR_FS, "QueryVolMountPoints(): mount point %s is longer than %u characters, skipped\n",
            utf8(mountPath).c_str(), static_cast<unsigned>(MOUNT_PATH_MAX));
      continue;
    }
    std::u16string volumeName;
    std::string mountDir;
    err = ucLinuxPath(mountPath.c_str(), &mountDir);
    if (err == 0) err = host::volumeNameOf(mountDir, &volumeName);
    if (err != 0) {
      TRLOG(TR_FS, "GetVolumeNameForVolumeMountPoint() returned false, Win32 RC = %lu\n",
            static_cast<unsigned long>(err));
      // Ends this volume's walk only; after a nested call the caller goes on with its next mount
      // point.
      break;
    }
    if (IsNewMountLoop(rootVolumeName, mountPath, *list, volumeName)) {
      TRACE(TR_FS, "IsNewMountLoop() returned true\n");
      break;
    }
    list->insert(list->begin(), mountEntry{mountPath, volumeName});
    host::VolumeInformation info;
    if (host::volumeInformation(mountPath, &info) == 0 &&
        (info.flags & host::kFsSupportsReparsePoints)) {
      QueryVolMountPoints(list, mountPath.c_str(), rootVolumeName);
    }
  }
  TRACE(TR_FS, "Exiting QueryVolMountPoints()\n");
}

int fioVolumeNameOf(const qsChar* dir, std::u16string* name) {
  std::string path;
  uint32_t err = dir != nullptr ? ucLinuxPath(dir, &path) : host::kErrInvalidParameter;
  if (err == 0) err = host::volumeNameOf(path, name);
  return static_cast<int>(err);
}

int fioIsVolumeMountPoint(const qsChar* dir, bool* isMount) {
  *isMount = false;
  std::string path;
  uint32_t err = dir != nullptr ? ucLinuxPath(dir, &path) : host::kErrInvalidParameter;
  std::vector<host::MountEntry> table;
  if (err == 0) err = host::currentMounts(&table);
  if (err != 0) return static_cast<int>(err);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are gone by now, so the holding mount's point equals path only when the
  // directory is itself mounted on: /mnt/d/ matches a mount at /mnt/d, but /mnt/d/x below it does
  // not. The root directory does not count.
  const host::MountEntry* m = host::mountHolding(table, path);
  *isMount = m != nullptr && m->point == path && path != "/";
  return RC_OK;
}

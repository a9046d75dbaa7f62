/*
 * Decides which mounts count as volume mount points and converts between device numbers and volume
 * names. The directory calls strip trailing slashes, look up the mount holding the directory and
 * compare it with the mount holding the directory above, which tells a mount point from a
 * directory merely inside a volume. Naming and parsing are a pair: parseVolumeGuidName accepts
 * what volumeGuidName writes, so a change to the form must be made in both. No state is kept
 * between calls.
 */
#include "host/volume_mount_points.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "host/file_system.h"
#include "host/mount_table.h"
#include "host/utf.h"
#include "host/win_error.h"

namespace host {

namespace {

std::string stripSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

bool below(const std::string& path, const std::string& dir) {
  if (dir == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

bool isVolume(const MountEntry& e) {
  return !e.source.empty() && e.source[0] == '/' && !isPseudoFsType(e.fsType) &&
         !isNetworkFsType(e.fsType) && !isMemoryFsType(e.fsType);
}

// "/mnt/disk" gives "/mnt"; "/mnt" gives "/", because a cut at 0 would leave an empty path.
std::string parentOf(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  return cut == 0 || cut == std::string::npos ? "/" : path.substr(0, cut);
}

}  // namespace

uint32_t volumeMountPointsOf(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  std::vector<MountEntry> table;
  if (uint32_t rc = currentMounts(&table)) return rc;
  const std::string d = stripSlash(dir);
  const MountEntry* holder = mountHolding(table, d);
  if (holder == nullptr) return kErrPathNotFound;
  for (const MountEntry& e : table) {
    // The holder is recognised by its address, so holder and e must come from the same table; a
    // second copy would never match.
    if (&e == holder || !isVolume(e) || !below(e.point, d)) continue;
    // With mounts at "/", "/mnt" and "/mnt/disk", a call for "/" lists "mnt/" but not "mnt/disk/",
    // whose parent is held by the mount at "/mnt".
    if (mountHolding(table, parentOf(e.point)) != holder) continue;  // on another volume
    struct stat st;
    if (fileSystem().stat(e.point, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // For d "/data" and the point "/data/mnt/disk", substr(6) leaves "mnt/disk", and the slash is
    // added. The root needs 1, as it already ends in the separator.
    const std::string rest = e.point.substr(d == "/" ? 1 : d.size() + 1) + "/";
    bool seen = false;
    for (const auto& n : *names) seen = seen || n == rest;
    if (!seen) names->push_back(rest);
  }
  // An empty list is an error code here, so a caller must not take every nonzero result as a
  // failure to read the table.
  return names->empty() ? kErrNoMoreFiles : kErrSuccess;
}

bool isVolumeMountPoint(const std::string& dir) {
  // Holding the shared pointer keeps the table alive while m and above point into it.
  std::shared_ptr<const std::vector<MountEntry>> table;
  if (currentMountTable(&table) != kErrSuccess) return false;
  const std::string d = stripSlash(dir);
  // "/" has no directory above it to compare with.
  if (d == "/") return false;
  const MountEntry* m = mountHolding(*table, d);
  // A directory inside a volume is held by a mount whose point is higher up, so the points differ.
  if (m == nullptr || m->point != d || !isVolume(*m)) return false;
  const MountEntry* above = mountHolding(*table, parentOf(d));
  // A bind mount of the volume above has the same device number and is no mount point of another
  // volume.
  return above == nullptr || above->major != m->major || above->minor != m->minor;
}

bool isWalkBoundary(const std::string& dir) {
  if (isVolumeMountPoint(dir)) return true;
  std::shared_ptr<const std::vector<MountEntry>> table;
  if (currentMountTable(&table) != kErrSuccess) return false;
  const std::string d = stripSlash(dir);
  if (d == "/") return false;
  const MountEntry* m = mountHolding(*table, d);
  // Reached when dir is no volume mount point. A tmpfs passes neither test, so the walk goes on
  // into it.
  return m != nullptr && m->point == d && (isPseudoFsType(m->fsType) || isNetworkFsType(m->fsType));
}

uint32_t volumeNameOf(const std::string& dir, std::u16string* name) {
  name->clear();
  std::vector<MountEntry> table;
  if (uint32_t rc = currentMounts(&table)) return rc;
  const MountEntry* m = mountHolding(table, stripSlash(dir));
  if (m == nullptr) return kErrPathNotFound;
  *name = volumeGuidName(m->major, m->minor);
  return kErrSuccess;
}

std::u16string volumeGuidName(uint32_t major, uint32_t minor) {
  char text[64];
  // Device 8:1 gives "\\?\Volume{00000008-0000-0000-0000-000000000001}\". That is 49 characters
  // whatever the numbers, so the buffer cannot cut it.
  std::snprintf(text, sizeof text, "\\\\?\\Volume{%08x-0000-0000-0000-%012x}\\", major, minor);
  return toUtf16(text);
}

bool parseVolumeGuidName(std::u16string_view name, uint32_t* major, uint32_t* minor) {
  constexpr std::u16string_view prefix = u"\\\\?\\Volume{";
  constexpr std::u16string_view middle = u"-0000-0000-0000-";
  if (!name.empty() && name.back() == u'\\') name.remove_suffix(1);
  // With the final backslash gone the form has exactly 48 characters: 11 + 8 + 16 + 12 + 1. This
  // test comes first because the substr calls below rely on the length.
  if (name.size() != prefix.size() + 8 + middle.size() + 12 + 1) return false;
  if (name.substr(0, prefix.size()) != prefix || name.back() != u'}') return false;
  // Takes at most 12 digits here, 48 bits, so the shift cannot overflow v.
  auto hex = [](std::u16string_view digits, uint64_t* out) {
    uint64_t v = 0;
    for (char16_t c : digits) {
      int d = c >= u'0' && c <= u'9' ? c - u'0'
              : c >= u'a' && c <= u'f' ? c - u'a' + 10
              : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
      if (d < 0) return false;
      v = v << 4 | static_cast<uint64_t>(d);
    }
    *out = v;
    return true;
  };
  uint64_t hi = 0, lo = 0;
  if (!hex(name.substr(prefix.size(), 8), &hi)) return false;
  if (name.substr(prefix.size() + 8, middle.size()) != middle) return false;
  // Twelve digits can hold more than 32 bits; such a number is refused instead of being cut to a
  // wrong minor. The outputs are written only after all tests have passed.
  if (!hex(name.substr(prefix.size() + 8 + middle.size(), 12), &lo) || lo > UINT32_MAX) return false;
  *major = static_cast<uint32_t>(hi);
  *minor = static_cast<uint32_t>(lo);
  return true;
}

}  // namespace host

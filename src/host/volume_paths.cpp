/*
 * Translates between Windows names, volume names and the paths that reach a volume. A name is
 * split into its drive or share root and mapped to Linux, then the longest mount point holding it
 * is turned back into a Windows path under that root. In the other direction a volume name is
 * parsed to a device number, which is matched against the mount table and the drives' directories.
 * Device numbers are compared as "major:minor" text, so both places that build it must use the
 * same form.
 */
#include "host/volume_paths.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>


#include "host/file_system.h"
#include "host/mount_table.h"
#include "host/utf.h"
#include "host/volume_mount_points.h"
#include "host/volumes.h"
#include "host/win_error.h"

namespace host {

namespace {

struct Mount {
  std::string point;
  std::string devno;  // "major:minor"
};

std::string devnoOf(const struct stat& st) {
  return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
}

// An unreadable table gives an empty list, not an error: volumePathOf then answers with the drive
// or share root, and volumePathNames with kErrFileNotFound.
std::vector<Mount> mounts() {
  std::vector<Mount> out;
  std::shared_ptr<const std::vector<MountEntry>> table;
  if (currentMountTable(&table) != kErrSuccess) return out;
  for (const MountEntry& e : *table) {
    out.push_back(Mount{e.point, std::to_string(e.major) + ":" + std::to_string(e.minor)});
  }
  return out;
}

// Unlike a strict "below", this also accepts dir itself; the slash test keeps "/mnt/data2" out of
// "/mnt/data".
bool inside(const std::string& path, const std::string& dir) {
  if (dir == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

std::string stripSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The drive or share root of a Windows name and its Linux directory.
uint32_t rootOf(std::u16string_view name, std::u16string* root, std::string* rootDir) {
  std::u16string n(name);
  if (n.compare(0, 4, u"\\\\?\\") == 0) {
    n.erase(0, 4);
    // "\\?\UNC\server\share\x" has become "UNC\server\share\x" by now and turns into
    // "\\server\share\x", so one branch below serves both spellings.
    if (n.compare(0, 4, u"UNC\\") == 0) n = u"\\\\" + n.substr(4);
  }
  if (n.size() >= 2 && n[1] == u':') {
    *root = n.substr(0, 2) + u"\\";
  } else if (n.size() >= 2 && n[0] == u'\\' && n[1] == u'\\') {
    // The search starts behind the two leading backslashes. "\\server" without a share is refused,
    // while "\\server\share" needs no closing backslash.
    size_t server = n.find(u'\\', 2);
    if (server == std::u16string::npos) return kErrInvalidName;
    size_t share = n.find(u'\\', server + 1);
    *root = (share == std::u16string::npos ? n : n.substr(0, share)) + u"\\";
  } else {
    return kErrInvalidName;
  }
  if (uint32_t rc = volumes().toLinux(*root, rootDir)) return rc;
  *rootDir = stripSlash(*rootDir);
  return kErrSuccess;
}

}  // namespace

uint32_t volumePathOf(std::u16string_view name, std::u16string* volumePath) {
  std::u16string root;
  std::string rootDir, path;
  if (uint32_t rc = rootOf(name, &root, &rootDir)) return rc;
  if (uint32_t rc = volumes().toLinux(name, &path)) return rc;
  path = stripSlash(path);
  struct stat st;
  // The name must exist; its stat result is otherwise unused.
  if (uint32_t rc = fileSystem().stat(path, &st)) return rc;
  std::string best;
  for (const Mount& m : mounts()) {
    // The longest mount point that holds the path is the deepest one, whatever the order of the
    // table.
    if (inside(path, m.point) && m.point.size() > best.size()) best = m.point;
  }
  // A mount at or above the root's directory cannot be expressed as a path under the root, so the
  // root is the answer: with C: at "/srv/c" on the mount "/", "C:\a" gives "C:\".
  if (best.empty() || !inside(best, rootDir) || best == rootDir) {
    *volumePath = root;
    return kErrSuccess;
  }
  // With C: at "/srv/c" and a mount at "/srv/c/mnt/vol", substr(7) leaves "mnt/vol" and the result
  // is "C:\mnt\vol\".
  std::u16string rest = toUtf16(best.substr(rootDir == "/" ? 1 : rootDir.size() + 1));
  for (auto& c : rest) {
    if (c == u'/') c = u'\\';
  }
  *volumePath = root + rest + u"\\";
  return kErrSuccess;
}

uint32_t volumeNameOf(std::u16string_view volumePath, std::u16string* volumeName) {
  std::string path;
  if (uint32_t rc = volumes().toLinux(volumePath, &path)) return rc;
  struct stat st;
  // The device number comes from stat, not the mount table, so any existing path on the volume
  // will do, not just its mount point.
  if (uint32_t rc = fileSystem().stat(path, &st)) return rc;
  *volumeName = volumeGuidName(major(st.st_dev), minor(st.st_dev));
  return kErrSuccess;
}

uint32_t volumePathNames(std::u16string_view volumeName, std::vector<std::u16string>* paths) {
  paths->clear();
  uint32_t maj = 0, min = 0;
  if (!parseVolumeGuidName(volumeName, &maj, &min)) return kErrInvalidName;
  const std::string device = std::to_string(maj) + ":" + std::to_string(min);
  std::vector<std::string> devnos, points;
  for (const Mount& m : mounts()) {
    if (m.devno != device) continue;
    devnos.push_back(m.devno);
    points.push_back(m.point);
  }
  // A well-formed name that matches no mount is kErrFileNotFound; text of another form was
  // kErrInvalidName above.
  if (devnos.empty()) return kErrFileNotFound;
  // Puts names in one form, with a final backslash, before looking for duplicates, so a drive root
  // found both ways is listed once. Empty names are dropped, so the call can succeed with an empty
  // list.
  auto add = [&](std::u16string name) {
    if (name.empty()) return;
    if (name.back() != u'\\') name.push_back(u'\\');
    for (const auto& p : *paths) {
      if (p == name) return;
    }
    paths->push_back(name);
  };
  // The drives whose directory lies on the volume, then its mount points.
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    std::string dir = volumes().driveDir(letter);
    struct stat st;
    if (dir.empty() || fileSystem().stat(dir, &st) != 0) continue;
    for (const auto& d : devnos) {
      // The drive's directory need only lie on the device: D: at "/srv/d" on the volume mounted at
      // "/" adds "D:\" for that volume.
      if (d == devnoOf(st)) {
        add(std::u16string{letter, u':'});
        break;
      }
    }
  }
  for (const auto& point : points) add(volumes().toWindows(point));
  return kErrSuccess;
}

}  // namespace host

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
    if (&e == holder || !isVolume(e) || !below(e.point, d)) continue;
    if (mountHolding(table, parentOf(e.point)) != holder) continue;  // on another volume
    struct stat st;
    if (fileSystem().stat(e.point, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string rest = e.point.substr(d == "/" ? 1 : d.size() + 1) + "/";
    bool seen = false;
    for (const auto& n : *names) seen = seen || n == rest;
    if (!seen) names->push_back(rest);
  }
  return names->empty() ? kErrNoMoreFiles : kErrSuccess;
}

bool isVolumeMountPoint(const std::string& dir) {
  std::shared_ptr<const std::vector<MountEntry>> table;
  if (currentMountTable(&table) != kErrSuccess) return false;
  const std::string d = stripSlash(dir);
  if (d == "/") return false;
  const MountEntry* m = mountHolding(*table, d);
  if (m == nullptr || m->point != d || !isVolume(*m)) return false;
  const MountEntry* above = mountHolding(*table, parentOf(d));
  return above == nullptr || above->major != m->major || above->minor != m->minor;
}

uint32_t volumeNameOf(const std::string& dir, std::u16string* name) {
  name->clear();
  std::vector<MountEntry> table;
  if (uint32_t rc = currentMounts(&table)) return rc;
  const MountEntry* m = mountHolding(table, stripSlash(dir));
  if (m == nullptr) return kErrPathNotFound;
  char text[64];
  std::snprintf(text, sizeof text, "\\\\?\\Volume{%08x-0000-0000-0000-%012x}\\", m->major, m->minor);
  *name = toUtf16(text);
  return kErrSuccess;
}

}  // namespace host

// The mounts of the process's namespace, from /proc/self/mountinfo.
#pragma once

#include <string>
#include <vector>

namespace linuxsnap {

struct MountEntry {
  unsigned major = 0, minor = 0;  // the mounted device
  std::string mountPoint;         // escapes (\040 ...) undone
  std::string fsType;
  std::string source;
};

// Every mount, in the table's order (a later mount on the same point hides
// an earlier one). Empty when the table cannot be read.
std::vector<MountEntry> readMounts();
// The same of a table's text: a line per mount, "id parent major:minor
// root mount-point options [optional fields] - type source
// super-options"; lines of another form are passed over.
std::vector<MountEntry> parseMounts(const std::string& table);

// The last mount whose mount point is exactly path (no trailing "/"), or
// null.
const MountEntry* mountAt(const std::vector<MountEntry>& mounts, const std::string& path);

// True when a directory named path exists.
bool isDirectory(const std::string& path);

// path without trailing "/" ("/" stays).
std::string trimSlashes(std::string path);

// A snapshot location as the mount table and the tools name it: the
// absolute path of an existing directory with its links, "." and ".."
// resolved. False, with the reason, for a relative path (which would also
// reach a tool as an option when it starts with '-') or one that does not
// resolve.
bool resolveLocation(const std::string& location, std::string* resolved, std::string* error);

}  // namespace linuxsnap

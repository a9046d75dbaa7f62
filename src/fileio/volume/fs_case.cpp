#include "fileio/volume/fs_case.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/trace/trace.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/file_system.h"
#include "host/fs_facts.h"
#include "host/mount_table.h"
#include "platform/uc_file.h"

namespace {

// The last directory a thread asked about, the mount table then and the
// answer: a walk asks for every entry of one directory in turn.
thread_local std::string tLastDir;
thread_local std::shared_ptr<const std::vector<host::MountEntry>> tLastTable;
thread_local bool tLastAnswer = false;

}  // namespace

int fioNameIsCaseSensitive(const qsChar* name) {
  if (TF_CASESENSITIVE.set) return 1;
  if (name == nullptr || name[0] == 0) return 0;
  std::string path;
  if (ucLinuxPath(name, &path) != 0 || path.empty()) return 0;
  // The directory that holds the object decides.
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::shared_ptr<const std::vector<host::MountEntry>> table;
  if (host::currentMountTable(&table) != 0) table.reset();
  if (table != nullptr && table == tLastTable && dir == tLastDir) return tLastAnswer ? 1 : 0;
  const std::string asked = dir;
  struct stat st;
  while (host::fileSystem().stat(dir, &st) != 0) {
    slash = dir.find_last_of('/');
    if (slash == std::string::npos || dir == "/") return 0;
    dir = slash == 0 ? "/" : dir.substr(0, slash);
  }
  // The file system's own rule: a case-folding directory somewhere in it
  // does not make the whole volume fold.
  std::string type;
  const bool exact = host::fileSystemTypeName(dir, &type) == 0 && !host::fileSystemFoldsCase(type);
  tLastDir = asked;
  tLastTable = table;
  tLastAnswer = exact;
  return exact ? 1 : 0;
}

int fioVolumeIsCaseSensitive(fileSpec* spec) {
  if (TF_CASESENSITIVE.set) return 1;
  if (spec == nullptr) return 0;
  int16_t type = 0;
  uint32_t flags = 0;
  if (FioGetFsType(spec, &type, &flags) != 0) return 0;
  return (flags & host::kFsCaseSensitiveSearch) != 0 ? 1 : 0;
}

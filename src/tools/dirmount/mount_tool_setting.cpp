/*
 * Takes the mount tool's path from the environment, else from the registry, and puts both sources
 * through the same two checks.
 */
#include "tools/dirmount/mount_tool_setting.h"

#include <cstdlib>

#include "host/registry.h"
#include "host/utf.h"
#include "host/win_error.h"

namespace dirmount {

uint32_t mountToolPath(std::string* path) {
  path->clear();
  if (const char* env = std::getenv(kMountToolEnv); env != nullptr && *env != '\0') {
    *path = env;
  } else {
    std::u16string value;
    if (uint32_t rc = host::regGetString(host::RegHive::LocalMachine, kMountToolKey,
                                         kMountToolValue, &value)) {
      return rc;
    }
    *path = host::toUtf8(value);
  }
  if (path->empty()) return host::kErrFileNotFound;
  // *path still holds the rejected name here, so callers must check the answer first.
  if ((*path)[0] != '/') return host::kErrInvalidName;
  return host::kErrSuccess;
}

}  // namespace dirmount

/*
 * Chooses the host's data directory, with an override ahead of the environment, and creates
 * directory chains. The override is shared by all threads under gRootMutex, and hostRoot looks the
 * environment up anew on each call.
 */
#include "host/host_root.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "host/win_error.h"

namespace host {

namespace {
std::mutex gRootMutex;
std::string gRootOverride;
}  // namespace

std::string hostRoot() {
  {
    std::lock_guard<std::mutex> lock(gRootMutex);
    if (!gRootOverride.empty()) return gRootOverride;
  }
  if (const char* env = std::getenv("QEL_HOST_ROOT"); env && *env) return env;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    return std::string(xdg) + "/qel/host";
  }
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/qel/host";
}

void setHostRoot(const std::string& dir) {
  std::lock_guard<std::mutex> lock(gRootMutex);
  gRootOverride = dir;
}

uint32_t makeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return kErrInvalidParameter;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading slash: "/a/b" yields "/a", then "/a/b" once find
    // returns npos.
    pos = dir.find('/', pos + 1);
    std::string part = dir.substr(0, pos);
    if (part.empty()) continue;
    // EEXIST is also reported for a plain file, so the stat after the loop checks that the result
    // is a directory.
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return win32FromLastErrno();
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return win32FromLastErrno();
  return S_ISDIR(st.st_mode) ? kErrSuccess : kErrPathNotFound;
}

}  // namespace host

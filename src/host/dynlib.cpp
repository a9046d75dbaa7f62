/*
 * Turns a client's library name into the path of a shared object and opens it with dlopen.
 * loadLibrary picks the search by the form of the name; its handle then serves libraryEntry until
 * freeLibrary. The directory list is the shared state: it is copied out under the mutex, so no
 * library is loaded while the lock is held.
 */
#include "host/dynlib.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>

#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"

namespace host {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_dirs;  // empty: the default

std::string programDir() {
  char path[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string p(path, static_cast<size_t>(n));
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

bool isWindowsAbsolute(std::u16string_view name) {
  // Takes "C:..." and "\\server..." as Windows names. A single leading backslash does not count.
  return (name.size() >= 2 && name[1] == u':') ||
         (name.size() >= 2 && name[0] == u'\\' && name[1] == u'\\');
}

std::string soName(std::string name) {
  const size_t n = name.size();
  // Setting bit 0x20 lowers an ASCII letter, so "x.DLL" and "x.Dll" both become "x.so".
  if (n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'd' &&
      (name[n - 2] | 0x20) == 'l' && (name[n - 1] | 0x20) == 'l') {
    name.replace(n - 4, 4, ".so");
  }
  return name;
}

// True when a "/"-separated relative name has a ".." component.
bool climbs(const std::string& rel) {
  size_t start = 0;
  // Compares whole components: "a/../b" climbs, "a..b" does not. With <= an empty rest is still
  // looked at, and start then passes the end.
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (rel.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

void* openPath(const std::string& path) {
  // A missing file and a failed dlopen both give null, so the caller moves on to the next
  // directory.
  if (access(path.c_str(), F_OK) != 0) return nullptr;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

void setLibraryDirs(std::vector<std::string> dirs) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_dirs = std::move(dirs);
}

std::vector<std::string> libraryDirs() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_dirs.empty()) return g_dirs;
  }
  std::string dir = programDir();
  if (dir.empty()) return {};
  return {dir};
}

uint32_t loadLibrary(std::u16string_view name, void** handle) {
  *handle = nullptr;
  if (name.empty()) return kErrModNotFound;
  void* h = nullptr;
  if (isWindowsAbsolute(name)) {
    std::string path;
    const uint32_t err = volumes().toLinux(name, &path);
    if (err != 0) return err;
    h = openPath(soName(path));
  } else if (name[0] == u'/') {
    h = openPath(soName(toUtf8(name)));
  } else {
    std::string rel = soName(toUtf8(name));
    // Must come before climbs, which splits at "/" alone; otherwise "..\x.dll" would pass as one
    // component.
    for (char& c : rel) {
      if (c == '\\') c = '/';
    }
    if (climbs(rel)) return kErrModNotFound;
    for (const std::string& dir : libraryDirs()) {
      h = openPath(dir + "/" + rel);
      if (h != nullptr) break;
    }
    // The system's search: a name without '/' is never taken from the
    // current directory.
    if (h == nullptr && rel.find('/') == std::string::npos) {
      h = dlopen(rel.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  if (h == nullptr) return kErrModNotFound;
  *handle = h;
  return kErrSuccess;
}

uint32_t libraryEntry(void* handle, const char* name, void** address) {
  *address = nullptr;
  if (handle == nullptr) return kErrInvalidHandle;
  if (name == nullptr) return kErrProcNotFound;
  dlerror();
  void* a = dlsym(handle, name);
  // A symbol whose address is null is also reported as not found.
  if (a == nullptr) return kErrProcNotFound;
  *address = a;
  return kErrSuccess;
}

void freeLibrary(void* handle) {
  if (handle != nullptr) dlclose(handle);
}

}  // namespace host

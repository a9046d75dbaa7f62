// Loaded libraries: the shared objects that stand for the DLLs the client
// loads by name, with dlopen.
//
// A name is looked for only where the installation put libraries, never in
// the current directory:
//   - an absolute name ("/usr/lib/x.so", or a Windows name "C:\dir\x.dll"
//     through the volume table) is loaded as it stands;
//   - a relative name ("x.dll", "plugins\x.dll") is looked for in each of the
//     library directories in turn (setLibraryDirs; by default the directory
//     of the running program), and a name without a directory part last
//     through the system's own library search.
// A final ".dll" (any case) becomes ".so". Errors are Win32 numbers.
//
// Thread-safe; setLibraryDirs is meant for start-up and tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

inline constexpr uint32_t kErrModNotFound = 126;
inline constexpr uint32_t kErrProcNotFound = 127;

// Replaces the library directories (Linux paths). An empty list restores
// the default.
void setLibraryDirs(std::vector<std::string> dirs);
std::vector<std::string> libraryDirs();

// Loads the library named (UTF-16 as the client names it) and stores its
// handle. 0, or kErrModNotFound (handle null), or the volume table's error
// for an unmapped Windows name.
uint32_t loadLibrary(std::u16string_view name, void** handle);

// The address of an entry point of a loaded library. 0, or
// kErrProcNotFound (address null) when the library has none of that name,
// kErrInvalidHandle for a null handle.
uint32_t libraryEntry(void* handle, const char* name, void** address);

// Unloads a library loaded here; null is ignored.
void freeLibrary(void* handle);

}  // namespace host

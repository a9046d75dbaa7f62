// The host root: the directory under which the host keeps what Windows
// keeps in the system (registry, volume tables, named-object state).
#pragma once

#include <string>

namespace host {

// The root in force: the one set by setHostRoot, else $QEL_HOST_ROOT, else
// $XDG_DATA_HOME/qel/host, else $HOME/.local/share/qel/host. Thread-safe.
std::string hostRoot();

// Overrides the root for this process (tests give each their own); an empty
// text returns to the environment's choice.
void setHostRoot(const std::string& dir);

// A mount table in the host root (the kernel's mountinfo form) stands for
// the kernel's: a test describes the file systems of its machine there,
// which the programs it runs then see (mount_table.h).
inline constexpr const char* kHostMountTableFile = "mountinfo";

// Creates dir and its missing parents with the given mode. 0 or a Win32 error.
uint32_t makeDirs(const std::string& dir, unsigned mode = 0700);

}  // namespace host

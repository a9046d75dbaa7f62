// Whether a file or directory that the client loads code from can be
// trusted: owned by root or by the user the process runs as, and writable
// by nobody else.
#pragma once

#include <sys/stat.h>

namespace host {

// True when st (from lstat) is a directory (wantDirectory) or a regular
// file (not a symbolic link), owned by root or the process's effective
// user, with neither the group's nor the others' write bit.
bool trustedInstallEntry(const struct stat& st, bool wantDirectory);

}  // namespace host

// Include-exclude patterns written as Linux paths. The client's names are
// Windows names ("C:\home\ann\f"), and a user gives the options the paths
// of this machine ("/home/ann/.../*"), as the operands of the drivers take
// them: such a pattern is turned into the client's form before it is
// compiled, through the volume table that names the drive of each
// directory (host/volumes.h). The pattern language stays the same: "*",
// "?", "[...]" classes and the directory wildcard "..." keep their
// meaning, with "/" as the directory separator.
//
//   "/home/ann/.../*"  is "C:\home\ann\...\*" where C: is "/";
//   "/mnt/data/*.db"   is "D:\*.db" where D: is "/mnt/data";
//   "/home/ann/"       is "C:\home\ann" (a trailing separator goes);
//   "build/*.o"        is "build\*.o" (a relative pattern, which the
//                      compiler widens to any drive and any directory).
// The drive is the one whose directory holds the path, its directory matched
// as written: a pattern reaches no drive whose directory lies below a
// wildcard of it ("/mnt/*/x" stays on the drive of "/mnt"). Patterns that
// name a drive or a UNC server ("C:\...", "\\srv\...", "//srv/..."), those
// without "/", and relative ones that hold a "\" stand as written; so does
// a path no drive holds.
#pragma once

#include <string>

#include "common/string/qschar.h"

// The client's form of pattern into *out: true when pattern is written as
// a Linux path and has been turned, false (and *out untouched) when it
// stands as written.
bool mxLinuxPatternToClient(const qsChar* pattern, std::u16string* out);

// A directory only the process's user may use: the staging directories that
// hold documents from the server and that are later removed with their
// contents.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Makes dir (a Linux path; its parent must exist) with mode 0700, or
// accepts an existing one that is a real directory owned by the process's
// effective user, whose mode it then narrows to 0700. 0; 5 (access
// denied) for a directory of another user; 267 (kErrDirectory) for a
// symbolic link or anything that is no directory; the file system's errors.
// Goes through fileSystem().
uint32_t ensurePrivateDir(const std::string& dir);

// Whether dir may be used as the process's own: 0 when it is missing or a
// real directory owned by the process's effective user; 267 for a link or
// anything else; 5 for another user's.
uint32_t checkOwnDir(const std::string& dir);

}  // namespace host

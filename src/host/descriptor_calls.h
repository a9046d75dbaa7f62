// Inside the host layer only: the pieces of the real file system that the
// calls working beneath a root share with it (file_system.cpp).
#pragma once

#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/file_system.h"

namespace host::internal {

// A File over an open descriptor, which it owns from now on.
std::unique_ptr<File> fileOfDescriptor(int fd);
// The open(2) flags of FileSystem's OpenFlags.
int openFlagsOf(uint32_t flags);
// Nanoseconds since 1970 as a timespec (negative ones rounded down).
timespec timespecOfNs(int64_t ns);
// Extended attributes by path (a link as the last name is followed), with
// the errors FileSystem's calls give.
uint32_t getXattrOf(const std::string& path, const std::string& name, std::string* value);
uint32_t setXattrOf(const std::string& path, const std::string& name, const std::string& value);
uint32_t removeXattrOf(const std::string& path, const std::string& name);
uint32_t listXattrOf(const std::string& path, std::vector<std::string>* names);
// readlinkat of any length.
uint32_t readLinkOf(int dirfd, const char* name, std::string* target);
// A change this thread makes: what its open look (OneLook) knew may be out
// of date, so the look forgets it. Every changing call of the file system
// and its handles makes it before the change.
void lookSeesChange();

}  // namespace host::internal

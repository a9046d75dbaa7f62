// The temporary names a restore writes a file under before it is whole,
// and what a later restore recognises of them: ".<name>.qelrst<pid>_<n>"
// in the file's directory, with "l" behind it for a hard link made beside
// the name. The file's name is cut (at a character) where the whole would
// pass 254 bytes, so that any name the file system takes (up to 255 bytes)
// has a temporary name that fits it too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/beneath_dir.h"

// The temporary name of the n-th file process pid restores, for a file
// named name (its name alone, without delimiter): at most
// FIO_RESTORE_TEMP_NAME_MAX bytes in UTF-8.
constexpr size_t FIO_RESTORE_TEMP_NAME_MAX = 254;
std::u16string fioRestoreTempName(std::u16string_view name, uint32_t pid, uint32_t n);

// Whether name (a Linux name) has the form above; *pid the process that
// made it.
bool fioParseRestoreTempName(std::string_view name, uint32_t* pid);

// Removes from the directory dir (its names read through listPath, the
// same directory by its Linux path; dir may be null, then by path) the
// temporary files that restores left behind when they ended without
// finishing them: a regular file or a link whose name has the form above
// and whose process no longer runs. A file of a running restore, this
// process's own included, and anything else of the directory, are left
// alone. Returns how many were removed.
int fioRemoveDeadRestoreTemps(host::BeneathDir* dir, const std::string& listPath);

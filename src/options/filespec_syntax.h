// The drive-syntax check of file specs, run on every
// include-exclude pattern before it is compiled.
#pragma once

#include <cstddef>

#include "common/string/qschar.h"
#include "options/mx_pattern.h"

// Checks the drive part of a wide pattern and may rewrite it.
//   0    the pattern stands as written (also: no drive separator within the
//        first three characters of a non-UNC name); a leading "*:" has been
//        turned into "?:" in place;
//   135  a wildcard stands before the drive separator;
//   149  a drive separator is not followed by the directory separator;
//   n>0  (any other value) the length of a rewritten name written into out
//        (outSize characters), which the caller copies over its pattern.
// Only the UNC lead characters, the directory separator and the drive
// separator are read from matchChars.
//
// This host has no mapped network drives, and shares of local disks are not
// published under the machine's name, so no name is rewritten here yet: the
// file-system layer's volume table takes over that part.
int psCheckFileSpecSyntax(qsChar* pattern, qsChar* out, size_t outSize,
                          const mxMatchChars& matchChars);

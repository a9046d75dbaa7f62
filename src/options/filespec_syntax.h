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
// The rewrite of a drive share of this machine to its drive, and of a
// network drive to its universal name, is the file layer's
// (optFsServices::convertFileSpecDrive); until it registers, names stand.
int psCheckFileSpecSyntax(qsChar* pattern, qsChar* out, size_t outSize,
                          const mxMatchChars& matchChars);

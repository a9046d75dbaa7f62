// The plug-in registry's one helper that needs the file layer: a `fileSpec`
// record for the UNC name of a path (the platform layer lies below
// the file layer, so the helper lives here).
#pragma once

#include "common/string/qschar.h"

struct fileSpec;

// A `fileSpec` whose file space is the UNC name (psGetUncName) of
// the lower-cased path, with empty directory and file parts; delete it with
// fmDeleteFileSpec. Null for a path without a UNC form, or without memory.
fileSpec* psNewUncFileSpec(const qsChar* path);

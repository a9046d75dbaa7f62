// The operating system's product-activation store: files a backup walk
// passes over, as the system state carries them.
#pragma once

#include "common/string/qschar.h"

// 1 when the path, lower-cased, holds one of the activation store's four
// file names; only the first 1,024 characters are looked at. 0 otherwise,
// for null, and always while the test flag DISABLESKIPWPAFILES is set.
int psIsWpaFile(const qsChar* path);

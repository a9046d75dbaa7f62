// The machine's local file spaces as the options' DOMAIN ALL-LOCAL takes
// them (options/opt_domain.h), from a client correspondence table loaded
// for the fixed local file systems: the drives of the volume table and the
// volumes mounted on their directories (fileio/volume/fs_enum.h: a mounted
// file system on a block device or image; not a network, pseudo or memory
// file system, and a volume mounted again elsewhere only once). Remote and
// removable file systems are not local. qsRegisterServiceTables installs
// it as the options' source.
#pragma once

#include <vector>

#include "options/opt_domain.h"

// The local file spaces, each by its file-space name and type, in the
// table's order. False when the table cannot be made or loaded (nothing is
// then added to the domain).
bool qsLocalFileSpaces(std::vector<optLocalFileSpace>* out);

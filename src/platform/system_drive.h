// The drive that holds the system.
#pragma once

#include "common/string/qschar.h"

// The upper-cased first letter of the system directory ('C' here).
qsChar psGetSystemDrive();

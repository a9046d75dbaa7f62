// Trace and error-log lines of the tree, under the BTREEDB flag.
#pragma once

#include "common/trace/trace.h"

#define BT_TRACE(...) TRACE(TR_BTREEDB, __VA_ARGS__)
#define BT_DIAG(...) trDiagPrintf(__FILE__, __LINE__, TR_BTREEDB, __VA_ARGS__)

// The communication methods this build does not have yet (stubs.cpp).
#pragma once

#include <cstdint>

#include "comm/core/comm_obj.h"

// The built-in binding of a method number, or null when the method is not
// built (commLoad then answers RC_NOT_BUILT).
const commMethodDef* commNotBuiltMethod(uint16_t method);
// The virtual server's start while none is registered: RC_NOT_BUILT.
int vsStartServerNotBuilt();

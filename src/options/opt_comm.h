// The communication-method tables of COMMMETHOD and LANFREECOMMMETHOD.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct optCommMethod {
  int32_t index;
  uint32_t platformMask;
  const char* keyword;
  int32_t minAbbrev;
  int32_t method;  // 1 TCP/IP, 6 V6TCP/IP, 2 named pipes, 3 shared memory, 5 QLNEM
  const qsChar* displayName;
};

// The first row whose keyword the upper-case token abbreviates, or null.
// lanFree picks the LAN-free table.
const optCommMethod* optFindCommMethod(bool lanFree, const char* token);
// The display name of a method number; "INVALID" when none.
const qsChar* optCommMethodName(bool lanFree, int32_t method);

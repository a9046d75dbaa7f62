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

// The rows of COMMMETHOD by the editor's index (0 TCPIP, 1 V6TCPIP, 2
// NAMEDPIPES, 3 SHAREDMEM, 4 the in-process method); row 5 is the invalid
// entry (no keyword, method 0, no client type).
extern const optCommMethod optCommMethodTable[6];

// The first row whose keyword the upper-case token abbreviates, or null.
// lanFree picks the LAN-free table.
const optCommMethod* optFindCommMethod(bool lanFree, const char* token);
// The display name of a method number; "INVALID" when none.
const qsChar* optCommMethodName(bool lanFree, int32_t method);

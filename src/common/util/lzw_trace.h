// Trace and error-log calls of the LZW stream, in one place.
#pragma once

#include <cstdint>

// Until the trace library is linked into every build, these compile the
// calls (so the formats are checked) without running them.
#define CM_TRACE_DETAIL(...)              \
  do {                                    \
    if (false) std::printf(__VA_ARGS__);  \
  } while (0)
#define CM_TRACE_ERROR(...) CM_TRACE_DETAIL(__VA_ARGS__)
#define CM_LOG(...) CM_TRACE_DETAIL(__VA_ARGS__)

#include <cstdio>

inline bool cmExpansionRetryLimitSet() { return false; }
inline int32_t cmExpansionRetryLimit() { return 0; }

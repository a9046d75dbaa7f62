// Trace and error-log calls of the LZW stream, in one place.
#pragma once

#include <cstdint>

#include "common/trace/trace.h"

// Step traces (COMPRESS_DETAIL); a flag test only while the flag is off.
#define CM_TRACE_DETAIL(...) TRACE(TR_COMPRESS_DETAIL, __VA_ARGS__)
// Errors to the error log (and the trace with COMPRESS or ERROR on).
#define CM_TRACE_ERROR(...) TRLOG(TR_COMPRESS, __VA_ARGS__)
#define CM_LOG(...) TRLOG(TR_COMPRESS, __VA_ARGS__)

// The test flag EXPANSIONRETRYLIMIT: how many out-of-sequence codes a
// process may meet in one stream before the stream counts as corrupt.
inline bool cmExpansionRetryLimitSet() { return TF_EXPANSIONRETRYLIMIT.set != 0; }
inline int32_t cmExpansionRetryLimit() { return TF_EXPANSIONRETRYLIMIT.value; }

// Connects the tracked allocator to the client's trace and error log:
// allocation traces under the MEMORY flag through trPrintf, damage and
// failure reports through trLogPrintf with the MEMORY flag (error log
// always, trace when ERROR or MEMORY is on).
//
// Called once by client initialisation, after the trace state exists and
// before other threads run. Until then the allocator reports to stderr.
#pragma once

void memUseTrace();

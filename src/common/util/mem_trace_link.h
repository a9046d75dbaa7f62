// Connects the tracked allocator to the client's trace and error log:
// allocation traces under the MEMORY flag through trPrintf, damage and
// failure reports through trLogPrintf with the MEMORY flag (error log
// always, trace when ERROR or MEMORY is on).
//
// Registered by client initialisation (memSetReportHooks, in
// src/client/client_modules.cpp) before other threads run. Until then the
// allocator reports to stderr.
#pragma once

struct MemReportHooks;

const MemReportHooks* memTraceReportHooks();

// The names under which the requestor traces and reports VSS values: the
// backup types, the writer states and the results of VSS calls, and the
// mapping of a result to the client's return code.
//
// The name functions write into the caller's buffer (cut to its size, which
// must be at least 1) and answer it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/com.h"

// The capacity of a requestor's name buffer, in characters.
inline constexpr size_t kVssNameBufferChars = 8959;

// "Undefined", "Full", "Incremental", "Differential", "Log", "Copy",
// "Other" for 0 to 6; "Unknown '%d'" for others.
const char* vssBackupTypeName(int32_t type, char* buffer, size_t size);

// "VSS_WS_STABLE" ... "VSS_WS_FAILED_AT_BACKUPSHUTDOWN" for 1 to 15;
// "Unknown '%#8.8x'" for others.
const char* vssWriterStateName(int32_t state, char* buffer, size_t size);

// The symbolic name of a result ("no error" for 0, "VSS_E_BAD_STATE", ...);
// "unknown error %d(dec) %#8.8x" for one the table lacks.
const char* vssHresultName(host::HRESULT hr, char* buffer, size_t size);

// The symbolic name, or null when the table lacks the result.
const char* vssKnownHresultName(host::HRESULT hr);

// 0 for 0; 4352 for a retryable result (the provider's veto or time-outs,
// a writer not responding, ...), 4343 for any other. A failure is written to
// the error log with the operation's and the call's names and the result's
// name.
int vssMapResult(host::HRESULT hr, const char* operation, const char* call);

// Whether the result is one vssMapResult answers 4352 for.
bool vssIsRetryableResult(host::HRESULT hr);

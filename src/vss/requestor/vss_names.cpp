/*
 * Turns VSS numbers into text for logs and reduces an HRESULT to success, retryable or not
 * retryable. Names are written to the caller's buffer, so the functions share only constant
 * tables. vssMapResult ties the parts together: it fetches the name, asks whether the result is
 * retryable, logs the failure and picks the return code. Naming and retrying use separate tables,
 * so an entry in one has no effect on the other.
 */
#include "vss/requestor/vss_names.h"

#include <cstdio>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/vss/vss_api.h"

namespace {

using host::HRESULT;

// Copies through "%s" so that the name is never read as a format; a name too long for size is cut
// and still terminated, provided size is not 0.
const char* copyName(const char* name, char* buffer, size_t size) {
  std::snprintf(buffer, size, "%s", name);
  return buffer;
}

struct ResultName {
  HRESULT hr;
  const char* name;
};

// Searched from the top by exact value, so the order of rows matters only if two had the same
// value. Success codes such as VSS_S_ASYNC_PENDING are named here too.
constexpr ResultName kResultNames[] = {
    {0, "no error"},
    {host::kVSS_S_ASYNC_PENDING, "VSS_S_ASYNC_PENDING"},
    {host::kVSS_S_ASYNC_FINISHED, "VSS_S_ASYNC_FINISHED"},
    {host::kVSS_S_ASYNC_CANCELLED, "VSS_S_ASYNC_CANCELLED"},
    {host::kE_UNEXPECTED, "E_UNEXPECTED"},
    {host::kRPC_E_TOO_LATE, "RPC_E_TOO_LATE"},
    {host::kRPC_E_NO_GOOD_SECURITY_PACKAGES, "RPC_E_NO_GOOD_SECURITY_PACKAGES"},
    {host::kVSS_E_BAD_STATE, "VSS_E_BAD_STATE"},
    {host::kVSS_E_PROVIDER_ALREADY_REGISTERED, "VSS_E_PROVIDER_ALREADY_REGISTERED"},
    {host::kVSS_E_PROVIDER_NOT_REGISTERED, "VSS_E_PROVIDER_NOT_REGISTERED"},
    {host::kVSS_E_PROVIDER_VETO, "VSS_E_PROVIDER_VETO"},
    {host::kVSS_E_PROVIDER_IN_USE, "VSS_E_PROVIDER_IN_USE"},
    {host::kVSS_E_OBJECT_NOT_FOUND, "VSS_E_OBJECT_NOT_FOUND"},
    {host::kVSS_E_VOLUME_NOT_SUPPORTED, "VSS_E_VOLUME_NOT_SUPPORTED"},
    {host::kVSS_E_OBJECT_ALREADY_EXISTS, "VSS_E_OBJECT_ALREADY_EXISTS"},
    {host::kVSS_E_VOLUME_NOT_SUPPORTED_BY_PROVIDER, "VSS_E_VOLUME_NOT_SUPPORTED_BY_PROVIDER"},
    {host::kVSS_E_UNEXPECTED_PROVIDER_ERROR, "VSS_E_UNEXPECTED_PROVIDER_ERROR"},
    {host::kVSS_E_CORRUPT_XML_DOCUMENT, "VSS_E_CORRUPT_XML_DOCUMENT"},
    {host::kVSS_E_INVALID_XML_DOCUMENT, "VSS_E_INVALID_XML_DOCUMENT"},
    {host::kVSS_E_MAXIMUM_NUMBER_OF_VOLUMES_REACHED, "VSS_E_MAXIMUM_NUMBER_OF_VOLUMES_REACHED"},
    {host::kVSS_E_FLUSH_WRITES_TIMEOUT, "VSS_E_FLUSH_WRITES_TIMEOUT"},
    {host::kVSS_E_HOLD_WRITES_TIMEOUT, "VSS_E_HOLD_WRITES_TIMEOUT"},
    {host::kVSS_E_UNEXPECTED_WRITER_ERROR, "VSS_E_UNEXPECTED_WRITER_ERROR"},
    {host::kVSS_E_SNAPSHOT_SET_IN_PROGRESS, "VSS_E_SNAPSHOT_SET_IN_PROGRESS"},
    {host::kVSS_E_MAXIMUM_NUMBER_OF_SNAPSHOTS_REACHED, "VSS_E_MAXIMUM_NUMBER_OF_SNAPSHOTS_REACHED"},
    {host::kVSS_E_WRITER_INFRASTRUCTURE, "VSS_E_WRITER_INFRASTRUCTURE"},
    {host::kVSS_E_WRITER_NOT_RESPONDING, "VSS_E_WRITER_NOT_RESPONDING"},
    {host::kVSS_E_WRITER_ALREADY_SUBSCRIBED, "VSS_E_WRITER_ALREADY_SUBSCRIBED"},
    {host::kVSS_E_INSUFFICIENT_STORAGE, "VSS_E_INSUFFICIENT_STORAGE"},
    {host::kVSS_E_WRITERERROR_INCONSISTENTSNAPSHOT, "VSS_E_WRITERERROR_INCONSISTENTSNAPSHOT"},
    {host::kVSS_E_WRITERERROR_OUTOFRESOURCES, "VSS_E_WRITERERROR_OUTOFRESOURCES"},
    {host::kVSS_E_WRITERERROR_TIMEOUT, "VSS_E_WRITERERROR_TIMEOUT"},
    {host::kVSS_E_WRITERERROR_RETRYABLE, "VSS_E_WRITERERROR_RETRYABLE"},
    {host::kVSS_E_WRITERERROR_NONRETRYABLE, "VSS_E_WRITERERROR_NONRETRYABLE"},
    {host::kE_ACCESSDENIED, "E_ACCESSDENIED"},
    {host::kE_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {host::kE_INVALIDARG, "E_INVALIDARG"},
};

// A result counts as retryable only when listed here; E_OUTOFMEMORY and E_ACCESSDENIED, for
// instance, are not, and so map to RC_VSS_NOT_RETRYABLE. Adding a row changes the return code that
// callers of vssMapResult see.
constexpr HRESULT kRetryableResults[] = {
    host::kE_UNEXPECTED,
    host::kVSS_E_PROVIDER_VETO,
    host::kVSS_E_PROVIDER_IN_USE,
    host::kVSS_E_UNEXPECTED_PROVIDER_ERROR,
    host::kVSS_E_MAXIMUM_NUMBER_OF_VOLUMES_REACHED,
    host::kVSS_E_FLUSH_WRITES_TIMEOUT,
    host::kVSS_E_HOLD_WRITES_TIMEOUT,
    host::kVSS_E_SNAPSHOT_SET_IN_PROGRESS,
    host::kVSS_E_MAXIMUM_NUMBER_OF_SNAPSHOTS_REACHED,
    host::kVSS_E_WRITER_NOT_RESPONDING,
    host::kVSS_E_VOLUME_IN_USE,
    host::kVSS_E_WRITERERROR_OUTOFRESOURCES,
    host::kVSS_E_WRITERERROR_TIMEOUT,
    host::kVSS_E_WRITERERROR_RETRYABLE,
};

}  // namespace

// The type is the index into kNames, so the order of the names is fixed: 3 gives "Differential", 7
// gives "Unknown '7'". The bound 7 must change together with the array, and the test for negatives
// must precede the indexing.
const char* vssBackupTypeName(int32_t type, char* buffer, size_t size) {
  static const char* const kNames[] = {"Undefined", "Full", "Incremental", "Differential",
                                       "Log", "Copy", "Other"};
  if (type >= 0 && type < 7) return copyName(kNames[type], buffer, size);
  std::snprintf(buffer, size, "Unknown '%d'", type);
  return buffer;
}

const char* vssWriterStateName(int32_t state, char* buffer, size_t size) {
  static const char* const kNames[] = {
      "VSS_WS_STABLE",
      "VSS_WS_WAITING_FOR_FREEZE",
      "VSS_WS_WAITING_FOR_THAW",
      "VSS_WS_WAITING_FOR_POST_SNAPSHOT",
      "VSS_WS_WAITING_FOR_BACKUP_COMPLETE",
      "VSS_WS_FAILED_AT_IDENTIFY",
      "VSS_WS_FAILED_AT_PREPARE_BACKUP",
      "VSS_WS_FAILED_AT_PREPARE_SNAPSHOT",
      "VSS_WS_FAILED_AT_FREEZE",
      "VSS_WS_FAILED_AT_THAW",
      "VSS_WS_FAILED_AT_POST_SNAPSHOT",
      "VSS_WS_FAILED_AT_BACKUP_COMPLETE",
      "VSS_WS_FAILED_AT_PRE_RESTORE",
      "VSS_WS_FAILED_AT_POST_RESTORE",
      "VSS_WS_FAILED_AT_BACKUPSHUTDOWN",
  };
  // States count from 1 and the array from 0: state 5 reads kNames[4],
  // "VSS_WS_WAITING_FOR_BACKUP_COMPLETE". States 0 and 16 fall through to the text below.
  if (state >= 1 && state <= 15) return copyName(kNames[state - 1], buffer, size);
  // Eight hex digits are printed, with the prefix except for zero: 16 gives "0x00000010", 0 gives
  // "00000000".
  std::snprintf(buffer, size, "Unknown '%#8.8x'", static_cast<unsigned>(state));
  return buffer;
}

// Returns the table's own constant text, which needs no buffer and stays valid; null tells the
// caller that the value has no name.
const char* vssKnownHresultName(HRESULT hr) {
  for (const ResultName& r : kResultNames) {
    if (r.hr == hr) return r.name;
  }
  return nullptr;
}

const char* vssHresultName(HRESULT hr, char* buffer, size_t size) {
  if (const char* name = vssKnownHresultName(hr)) return copyName(name, buffer, size);
  // Both forms are given because failure codes are negative as signed numbers: 0x80004005, which
  // has no row, reads "unknown error -2147467259(dec) 0x80004005".
  std::snprintf(buffer, size, "unknown error %d(dec) %#8.8x", hr, static_cast<unsigned>(hr));
  return buffer;
}

bool vssIsRetryableResult(HRESULT hr) {
  for (HRESULT r : kRetryableResults) {
    if (r == hr) return true;
  }
  return false;
}

// Only 0 is success here. A non-zero success code such as VSS_S_ASYNC_FINISHED would be logged as
// a failure and answered with RC_VSS_NOT_RETRYABLE, so asynchronous states have to be sorted out
// before the call.
int vssMapResult(HRESULT hr, const char* operation, const char* call) {
  if (hr == 0) return 0;
  // Ample for either form: the table's names and the unknown text each stay below 50 characters.
  char name[96];
  vssHresultName(hr, name, sizeof name);
  if (vssIsRetryableResult(hr)) {
    trLogPrintf(__FILE__, __LINE__, TR_VSS, "%s: %s failed with hr=%s\n", operation, call, name);
    TRACE(TR_VSS, "it's retryable error\n");
    return RC_VSS_RETRYABLE;
  }
  trLogPrintf(__FILE__, __LINE__, TR_VSS, "%s: %s() failed with hr=%s\n", operation, call, name);
  return RC_VSS_NOT_RETRYABLE;
}

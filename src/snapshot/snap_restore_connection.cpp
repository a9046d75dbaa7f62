// The storage system's connection data for the snapshot plug-in, from the
// hardware provider's settings.
#include <algorithm>
#include <string>

#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "platform/pi_registry.h"
#include "snapshot/snap_provider.h"
#include "snapshot/snap_restore.h"

namespace {

// Null becomes an empty string, so the trace at the end can pass every field to %s.
std::string u8(const qsChar* s) { return s != nullptr ? host::toUtf8(std::u16string(s)) : ""; }

void logFailure(const char* fn, const char* text, int rc) {
  trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, 5250, fn, text, rc, __FILE__, __LINE__);
}

std::string providerName(uint8_t code) { return PiGetSnapProviderName(code); }

}  // namespace

int SetProviderConnectionInfo(uint8_t providerCode, RestObj*, RestoreSpec*, HWSnapProvider_t* hw) {
  const char* fn = "SetProviderConnectionInfo";
  if (hw == nullptr) return RC_INVALID_PARM;
  // Codes other than 7 and 10 take nothing from these settings: hw stays untouched and the call
  // succeeds.
  if (providerCode != 7 && providerCode != 10) return RC_OK;
  psOmbrantInfo settings;
  const int rc = psGetOziOmbrantInfo(&settings);
  if (rc != 0) {
    // The settings hold a password, so they are wiped on this way out as well as after the copy
    // below.
    psWipeOmbrantInfo(&settings);
    logFailure(fn, "psGetOziOmbrantInfo() failed", rc);
    return rc;
  }
  // The guard above leaves two codes: 7 gives kind 3, 10 gives kind 6.
  hw->providerKind = providerCode == 7 ? 3 : 6;
  // Copies at most cap - 1 characters and terminates; a longer value is cut without an error. With
  // cap 8 and 10 characters, n is 7 and dst[7] gets the terminator. cap must be at least 1, or cap
  // - 1 wraps around.
  auto put = [](char16_t* dst, size_t cap, const std::u16string& s) {
    const size_t n = std::min(s.size(), cap - 1);
    s.copy(dst, n);
    dst[n] = 0;
  };
  put(hw->userName, kHwShortChars, settings.username);
  put(hw->password, kHwShortChars, settings.password);
  // One host setting fills all three server names.
  put(hw->serverName, kHwLongChars, settings.cimomHost);
  put(hw->serverName2, kHwLongChars, settings.cimomHost);
  put(hw->serverName3, kHwLongChars, settings.cimomHost);
  put(hw->port, kHwLongChars, host::toUtf16(std::to_string(settings.cimomPort)));
  hw->timeout = 30;
  // A copy rate of 0 counts as not set and gives the default.
  hw->copyRate = settings.copyRate != 0 ? settings.copyRate : PS_OMBRANT_DEFAULT_COPY_RATE;
  // Must follow the last read of settings. hw keeps its own copy of the password, which the trace
  // below leaves out.
  psWipeOmbrantInfo(&settings);
  TRACE(TR_RESTORE, "%s HW Provider Information: \nHW Provider   : <%s> HW Server Name: <%s> User Name: <%s>\n",
        fn, providerName(providerCode).c_str(), u8(hw->serverName).c_str(), u8(hw->userName).c_str());
  return RC_OK;
}


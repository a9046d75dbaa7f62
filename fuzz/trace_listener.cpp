// The verbs a trace-control listener receives from a controller: the
// header's checks, then every reader over the bytes as one verb (sign-on,
// the flag strings of ENABLE and QUERY with their parsing, and the
// responses a controller reads).
#include <cstdint>
#include <string>
#include <vector>

#include "common/trace/trace_listener_verbs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tlHeader h;
  int rc = tlReadHeader(data, size, &h);
  // The listener reads a body only for a well-formed length; the verb is
  // then exactly total bytes (a shorter input stands for a short read).
  size_t verbSize = size;
  if (rc == TL_OK && h.total < verbSize) verbSize = h.total;
  tlSignOn so;
  tlReadSignOn(data, verbSize, &so);
  std::vector<std::string> strings;
  if (tlReadFlagStrings(data, verbSize, &strings) == TL_OK) {
    tfFlags flags;
    std::string failing;
    tlParseEnable(strings, nullptr, &flags, &failing);
    int mode = 0;
    tlParseQueryMode(strings, &mode, &failing);
    tlCommasToBlanks(&flags.traceFlags);
  }
  uint8_t severity = 0;
  std::string text, type;
  tlReadCmdResp(data, verbSize, &severity, &text);
  tlReadSignOnResp(data, verbSize, &severity, &type, &text);
  return 0;
}

// The security descriptor parser: bytes of a security block from the
// server (or an extended attribute) parsed, and what parses built again,
// parsed again (it must give the same value) and folded onto a file's
// Linux security.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/file_security.h"
#include "host/security_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::SecurityDescriptor sd;
  size_t length = 0;
  if (host::parseSecurityDescriptor(data, size, &sd, &length) != 0) return 0;
  if (length < 20 || length > size) std::abort();
  const std::string built = host::buildSecurityDescriptor(sd);
  if (!built.empty()) {
    host::SecurityDescriptor again;
    size_t againLength = 0;
    if (host::parseSecurityDescriptor(built.data(), built.size(), &again, &againLength) != 0 ||
        !(again == sd) || againLength != built.size()) {
      std::abort();
    }
  }
  for (bool directory : {false, true}) {
    host::PosixSecurity s;
    s.uid = 1000;
    s.gid = 100;
    s.mode = 0640;
    s.isDirectory = directory;
    host::foldSecurityDescriptor(sd, 15, &s);
    if (s.mode > 07777) std::abort();
    host::buildSecurityDescriptor(host::describePosixSecurity(s));
  }
  return 0;
}

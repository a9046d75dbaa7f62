// Kernel random bytes and secret wiping.

#include "host/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace host {

uint32_t randomBytes(void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    const ssize_t got = getrandom(p + done, length - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      secureWipe(buffer, length);
      return 31;
    }
    done += static_cast<size_t>(got);
  }
  return 0;
}

uint32_t randomBelow(uint32_t bound, uint32_t* out) {
  *out = 0;
  if (bound == 0) return 87;
  // The largest multiple of bound that fits in 32 bits: values at or above
  // it would make the low residues more likely.
  const uint64_t span = uint64_t{1} << 32;
  const uint64_t limit = span - span % bound;
  for (;;) {
    uint32_t v = 0;
    if (uint32_t rc = randomBytes(&v, sizeof v)) return rc;
    if (v < limit) {
      *out = v % bound;
      return 0;
    }
  }
}

void secureWipe(void* buffer, size_t length) {
  if (buffer != nullptr && length != 0) explicit_bzero(buffer, length);
}

}  // namespace host

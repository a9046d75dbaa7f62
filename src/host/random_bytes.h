// Random bytes from the kernel and the wiping of secrets.
//
// randomBytes draws from getrandom(2) (the kernel's cryptographic generator,
// blocking only until it is first seeded at boot); it never falls back to a
// weaker source. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// Fills length bytes; 0, or a Win32 error (31, general failure) when the
// kernel refuses, in which case the buffer is zeroed.
uint32_t randomBytes(void* buffer, size_t length);

// A number below bound (bound 1 to 2^32 - 1), uniform: drawn bytes that would
// bias the result are rejected and drawn again. 0 or the error of randomBytes.
uint32_t randomBelow(uint32_t bound, uint32_t* out);

// Overwrites length bytes with zeros in a way the compiler keeps.
void secureWipe(void* buffer, size_t length);

}  // namespace host

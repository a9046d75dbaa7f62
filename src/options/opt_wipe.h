// Wiping secrets from memory.
#pragma once

#include <cstddef>

// Overwrites `bytes` bytes at p with zeros in a way the compiler keeps even
// when the memory is freed or never read again.
void optWipe(void* p, size_t bytes);

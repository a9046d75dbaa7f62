/*
 * Prints a failed check to stderr, flushes it and aborts, so control never returns.
 */
#include "common/string/class_assert.h"

#include <cstdio>
#include <cstdlib>

namespace qstr {

void ClassAssertFailed(const char* expr, const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace qstr

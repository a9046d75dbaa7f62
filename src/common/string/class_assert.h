// Invariant checks of the buffer classes: a failed check is misuse of the
// classes, reported with its text, source and line before the program stops.
#pragma once

namespace qstr {

[[noreturn]] void ClassAssertFailed(const char* expr, const char* file, int line);

}  // namespace qstr

#define QSTR_CLASS_ASSERT(cond, text, file, line) \
  ((cond) ? (void)0 : ::qstr::ClassAssertFailed(text, file, line))

/*
 * Turns numbers into decimal wide text and looks for pattern characters in wide text.
 */
#include "common/util/wide_helpers.h"

qsChar* qsUlToWStr(qsChar* buffer, unsigned long value) {
  qsChar digits[kUlTextMax];
  int n = 0;
  // Runs at least once, so 0 still gives one digit; 407 gathers 7, 0, 4.
  do {
    digits[n++] = static_cast<qsChar>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i) buffer[i] = digits[n - 1 - i];
  buffer[n] = u'\0';
  return buffer;
}

bool qsHasWildcard(const qsChar* text) {
  if (text == nullptr) return false;
  for (; *text != u'\0'; ++text) {
    if (*text == u'*' || *text == u'?' || *text == 0x18 || *text == 0x19) {
      return true;
    }
  }
  return false;
}

/*
 * Zeroes memory through a volatile pointer, which makes every store count.
 */
#include "options/opt_wipe.h"

void optWipe(void* p, size_t bytes) {
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  while (bytes-- > 0) *q++ = 0;
}

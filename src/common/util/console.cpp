// Console helpers.

#include "common/util/console.h"

#include "host/clock.h"
#include "host/console_input.h"

int psKeyPressed(char* key) {
  char c = 0;
  if (!host::consoleKeyWaiting(&c)) return 0;
  if (key) *key = c;
  return 1;
}

// The product is formed in 64 bits; in 32 bits it would wrap from 4294968 seconds.
void psSleepSeconds(uint32_t seconds) { host::sleepMs(uint64_t{seconds} * 1000); }

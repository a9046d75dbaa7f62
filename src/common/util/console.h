// Console helpers: a key poll and a sleep in seconds.
#pragma once

#include <cstdint>

// Non-zero when a key was waiting on the console; it is then read without
// echo into *key. 0 when none was waiting or there is no console.
int psKeyPressed(char* key);

// Waits that many seconds (host::clock()'s sleep, which tests swap).
void psSleepSeconds(uint32_t seconds);

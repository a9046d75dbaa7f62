// Console helpers.

#include "common/util/console.h"

#include <chrono>
#include <thread>

#include "host/console_input.h"

namespace {

void realSleep(uint32_t seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

void (*sleeper)(uint32_t) = realSleep;

}  // namespace

int psKeyPressed(char* key) {
  char c = 0;
  if (!host::consoleKeyWaiting(&c)) return 0;
  if (key) *key = c;
  return 1;
}

void psSleepSeconds(uint32_t seconds) { sleeper(seconds); }

void psSetSleeper(void (*sleepSeconds)(uint32_t)) { sleeper = sleepSeconds ? sleepSeconds : realSleep; }

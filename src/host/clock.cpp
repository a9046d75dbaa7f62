#include "host/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace host {

namespace {

const std::chrono::steady_clock::time_point gProcessStart = std::chrono::steady_clock::now();
std::atomic<Clock*> gReplacement{nullptr};

}  // namespace

uint64_t SystemClock::steadyMicros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - gProcessStart)
                                   .count());
}

int64_t SystemClock::wallMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SystemClock::sleepMicros(uint64_t micros) {
  std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

Clock& clock() {
  // Never destroyed: a thread still running while the process exits (a
  // server's acceptor, a worker the program did not stop) may read the
  // time after the static objects' destructors have run.
  static SystemClock* const systemClock = new SystemClock;
  Clock* c = gReplacement.load();
  return c != nullptr ? *c : *systemClock;
}

void setClock(Clock* replacement) { gReplacement.store(replacement); }

int64_t wallMs() {
  int64_t us = clock().wallMicros();
  return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

}  // namespace host

#include "platform/gui_hooks.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

uint64_t steadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::mutex g_lock;  // guards the registration below
PsGuiPumpFn g_pump = nullptr;
std::thread::id g_guiThread;
bool g_pumpedOnce = false;
uint64_t g_lastPumpMs = 0;
std::atomic<PsGuiPumpClock> g_clock{nullptr};

uint64_t nowMs() {
  PsGuiPumpClock clock = g_clock.load();
  return clock ? clock() : steadyMs();
}

}  // namespace

void psRegisterGuiPump(PsGuiPumpFn pump) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_pump = pump;
  g_guiThread = std::this_thread::get_id();
  g_pumpedOnce = false;
  g_lastPumpMs = 0;
}

void psPumpGuiMessages(int force) {
  PsGuiPumpFn pump;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_pump == nullptr || std::this_thread::get_id() != g_guiThread) return;
    uint64_t now = nowMs();
    if (force != 1 && g_pumpedOnce && now - g_lastPumpMs < kGuiPumpIntervalMs) return;
    pump = g_pump;
  }
  // The pump runs unlocked: a dispatched message may well call back in here.
  pump();
  std::lock_guard<std::mutex> guard(g_lock);
  g_pumpedOnce = true;
  g_lastPumpMs = nowMs();
}

void psSetGuiPumpClock(PsGuiPumpClock clock) { g_clock.store(clock); }

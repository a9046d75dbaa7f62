#include "platform/gui_hooks.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "host/clock.h"

namespace {

std::mutex g_lock;  // guards the registration below
PsGuiPumpFn g_pump = nullptr;
std::atomic<bool> g_registered{false};  // g_pump is set: lets the calls of a walk without a GUI pass unlocked
std::thread::id g_guiThread;
bool g_pumpedOnce = false;  // the first pump is never held back
uint64_t g_lastPumpMs = 0;  // steady time of the last pump

uint64_t nowMs() { return host::steadyMs(); }

}  // namespace

void psRegisterGuiPump(PsGuiPumpFn pump) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_pump = pump;
  g_registered.store(pump != nullptr);
  g_guiThread = std::this_thread::get_id();
  g_pumpedOnce = false;
  g_lastPumpMs = 0;
}

void psPumpGuiMessages(int force) {
  if (!g_registered.load()) return;
  PsGuiPumpFn pump;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_pump == nullptr || std::this_thread::get_id() != g_guiThread) return;
    uint64_t now = nowMs();
    if (force != 1 && g_pumpedOnce && now <= g_lastPumpMs + kGuiPumpIntervalMs) return;
    pump = g_pump;
  }
  // The pump runs unlocked: a dispatched message may well call back in here.
  pump();
  std::lock_guard<std::mutex> guard(g_lock);
  g_pumpedOnce = true;
  g_lastPumpMs = nowMs();
}

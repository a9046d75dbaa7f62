// The GUI's message pump, as seen from the layers below the GUI.
//
// Long parsing and sorting loops call psPumpGuiMessages(0) now and then so
// that the windows stay responsive. The GUI registers the function that
// dispatches its queued window messages (and restores the wait cursor); a
// process without a GUI registers nothing and the pump does nothing.
//
// Thread-safety: every function may be called from any thread. The pump
// only runs on the thread that registered it (the GUI thread); on any other
// thread it returns at once.
#pragma once

#include <cstdint>

// Least time between two unforced pumps. One second keeps the windows alive
// without the pump showing up in the cost of the loops that call it.
constexpr uint32_t kGuiPumpIntervalMs = 1000;

// Dispatches every queued window message of the GUI thread.
using PsGuiPumpFn = void (*)();

// Registers pump as the GUI's pump, run on the calling thread; null removes
// it. The time of the last pump is forgotten.
void psRegisterGuiPump(PsGuiPumpFn pump);

// Unless force is 1, returns at once when no more than kGuiPumpIntervalMs
// have passed since the last pump (on host::clock()'s steady time; the
// first pump after a registration is never held back: that time counts
// from the process's start, where the tick count the throttle was made
// for counts from the machine's). Otherwise runs the
// registered pump (on the GUI thread only) and records the time after it.
// No-op without a registered pump. An early return keeps the recorded time.
void psPumpGuiMessages(int force);


// The tests' watchdog: every test of a binary that links tests/support runs
// under a deadline (QEL_TEST_WATCHDOG_MS milliseconds, 300,000 unless set).
// A test still running at its deadline is ended: the watchdog prints its
// name, the process's threads (the thread manager names the managed
// ones) and the queues a fixture lists to stderr and the process exits with kWatchdogExitCode, so a hung
// threaded or networked test fails with a trace instead of holding the
// suite.
//
// It installs itself when the test program starts; nothing to call.
#pragma once

#include <string>

namespace qeltest {

constexpr int kWatchdogExitCode = 124;

// The managed threads as text, one a line. A fixture that makes a thread
// manager names its lister (ThreadManagerEnv does) and takes it back with
// null; without one the watchdog prints the kernel's thread names only.
using WatchdogLister = std::string (*)();
void setWatchdogLister(WatchdogLister lister);
// The queues of the engine under test with their counts, one a line,
// printed after the threads; a fixture names its lister and takes it back
// with null.
void setWatchdogQueueLister(WatchdogLister lister);

}  // namespace qeltest

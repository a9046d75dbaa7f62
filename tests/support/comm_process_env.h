// The process state that every test over a communication object sets up
// and undoes: locking on, the tracked allocator, the trace facility started
// for a GUI client, a fresh method table and the dispatch mutex.
#pragma once

#include "comm/core/comm_obj.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "platform/ps_thread.h"

namespace qeltest {

inline void commProcessSetUp() {
  psThreadInit(1);
  mpInit();
  trTerm();
  trInit(ctGUIBackup, psThreadSelf(), nullptr);
  commMethodTableInit();
  commDispatchMutexInit();
}

// After the test's own objects are gone.
inline void commProcessTearDown() {
  commDispatchMutexTerm();
  trClose(0);
  trTerm();
}

}  // namespace qeltest

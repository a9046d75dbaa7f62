// The live threads of a thread manager as text, for a watchdog or a crash
// report looking at a process that may be stuck.
#pragma once

#include <string>

#include "platform/thread_manager.h"

// One line per live managed thread, "thread N \"name\" id T parent P\n",
// read without the manager's lock, which a stuck thread may hold (a thread
// that starts or ends meanwhile may be missed). Empty for a null manager.
std::string thrdMgrListThreads(thrdMgr* m);

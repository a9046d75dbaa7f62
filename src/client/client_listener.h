// The trace-control listener as client initialisation and termination see
// it: started last (when QELTRACELISTEN is on) and stopped first.
#pragma once

struct thrdMgr;

// 1 when the listener runs, 0 otherwise.
int qsStartTraceListener(thrdMgr* manager);
// Stops the listener when it runs; 1 when it was stopped, 0 when none ran.
int qsStopTraceListener();

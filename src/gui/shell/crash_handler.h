// The GUI's crash handler. A fault is reported by the client's own crash
// handler (the report to standard error and the crash log, with calls that
// are safe in a signal handler); no window code runs in the handler, so no
// message box shows the report. A failure to arm or remove the handler is
// told in a message box and the crash log.
#pragma once

// Arms the handler (the application object's constructor).
void psInitGuiCrashHandler();
// Removes it (the application object's destructor).
void psEndGuiCrashHandler();

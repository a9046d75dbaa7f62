// The GUI's message pump, as the client core calls it during long work
// (psPumpGuiMessages, platform/gui_hooks.h): every waiting window event and
// message is handled, and the wait cursor, when it is on, is shown again.
#pragma once

// Registers the pump for the calling thread (the GUI thread); null state
// unregisters.
void guiRegisterPump();
void guiUnregisterPump();
// What the registered pump runs.
void guiPumpWaiting();

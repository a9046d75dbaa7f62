// The GUI's client initialisation and termination, and the hooks the
// core's initialisation calls back into the GUI.
//
// qsGuiInit runs the core's initialisation behind the splash, makes the
// GUI's session and signs it on. Fatal conditions end the process inside
// it (appExit): a session that cannot be made or a sign-on the user does
// not want to go on after ends it with -1, memory that runs out with 102,
// a failed initialisation with its code.
//
// GUI thread only.
#pragma once

#include "common/string/qschar.h"

struct optErrObj;

// Results of qsGuiInit besides 0 and the sign-on's own codes (101, 136,
// 137, with which the GUI goes on).
enum : int {
  GUI_INIT_SETUP = 406,         // no usable options file: the setup wizard runs
  GUI_INIT_OPTIONS_ERROR = 400, // the options are in error: the preferences editor runs
};

int qsGuiInit(int argc, char** argv, const qsChar* optionsFile);
// Ends the session, the core and the GUI's state. 0.
int qsGuiTerm();
// Tells the user of the code (but for those the core told itself: 400,
// 610 to 612, -303, 4600 to 4606) and ends the process with it.
[[noreturn]] void qsGuiInitFail(int rc);

// The hooks.
// Shows an options-file error (the error box or the preferences editor's
// error dialog by the record's return code).
void qsGuiShowOptionError(optErrObj* err);
// The allocator's question when memory runs out: 2 to give up (the program
// ends with 102), 1 to go on (the allocation fails).
int qsGuiLowMemoryQuery();
// The allocator's end: appExit with 102.
[[noreturn]] void qsGuiOutOfMemory();
// The core could not allocate its first objects: a box, then appExit 102.
[[noreturn]] void qsGuiMemoryExit();

// The memory texts, as the boxes show them.
extern const char16_t kGuiLowMemoryQuestion[];
extern const char16_t kGuiMemoryExitText[];
extern const char16_t kGuiMemoryCaption[];

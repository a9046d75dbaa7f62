// Renaming a file over another name, and making the administrators the
// owner of a file.
//
// A rename the system refuses for access fails: it never widens the
// file's access list nor takes its ownership to force its way (the
// original platform's helper granted the process's user full control of
// the source, and under a test flag took its ownership, to rename it).
//
// Re-entrant; no state.
#pragma once

#include "common/string/qschar.h"

// Moves source to target; with removeTarget the target is removed first
// (a missing target is no error). 0; the removal's code when the target
// cannot be removed; 106 when the move is refused for access; 164 when it
// fails otherwise.
int psFileRenameEx(const qsChar* source, const qsChar* target, int removeTarget);

// Makes the built-in administrators (here: the superuser, uid 0) the owner
// of path, the link itself for a symbolic link. 1 when they own it
// afterwards; 0 without the privilege of taking ownership, or when the
// change fails.
int TakeOwnership(const qsChar* path);

// The lists the option model takes from outside the option block: the
// machine's file spaces, the image volumes the server holds and the
// management classes of the session's policy set.
#pragma once

#include <cstdint>

#include "common/string/dstring.h"
#include "gui/prefs/data/gui_opt_values.h"

struct Sess;

// Kinds of guiBuildFileSpaceList.
enum : uint16_t {
  GUI_FS_LOCAL = 1,
  GUI_FS_NETWORK = 2,
  GUI_FS_REMOVABLE = 4,
};

// Empties list and fills it with the file spaces of the kinds asked:
// "X:" or "name (X:)" for a drive, "SYSTEMSTATE" for the system state,
// the file-space name otherwise. 1, or 0 when no enumerator could be made.
int guiBuildFileSpaceList(DOptList* list, uint16_t kinds);
// The volumes of the node's image backups (the image plug-in asked through
// the session); 0 and the list unchanged when there is no plug-in or no
// session, 1 when listed.
int guiBuildImageVolumeList(Sess* session, DOptList* list);
// The management class names of the session's active policy set, in the
// locale's order, and its default class (cleared when there is none). 0
// and the list unchanged without a session or a policy set, else 1.
int guiBuildManagementClassList(Sess* session, DOptList* list, DString* defaultClass);

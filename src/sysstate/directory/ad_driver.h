// The directory object restores of the restore engine: psADRestore
// (function 20) restores the request's DNs, each with its subtree, from a
// snapshot of the directory database into the live directory;
// psTombstoneRestore (function 19) brings deleted objects back from their
// tombstones, deleted parents first. Each object's outcome goes to the
// restore object's status callback (events 44, 51, 52, and 88 from the
// restore of one object); the answers to event 51 decide what becomes of an
// object that exists.
#pragma once

#include "restore/kinds/directory_restore.h"

int psADRestore(RestObj* obj, RestoreSpec* spec);
int psTombstoneRestore(RestObj* obj, RestoreSpec* spec);

// The table the client registers.
rsDirectoryServices adDirectoryServices();

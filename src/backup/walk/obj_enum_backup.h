// Request type 36: the backup of objects an object enumeration lists (the
// VSS writers' components and the system state's objects). The request's
// object list (objEnumList) holds one group record (baEnumGroup) per
// object set; each set's members are enumerated (obj_enum.h) and queued
// on the request's list as files and directories of the group, after the
// group test when the record asks for it (obj_enum_group.h).
//
// Thread-safety: the producer thread of the request context.
#pragma once

#include "common/nls/msg_numbers.h"

struct backupSpec;
struct baRequestCtx;

// The list set up as the request's group, every set enumerated and queued,
// the list ended. 0 (also after a failure, which is reported against the
// request's object: the list is ended with what was queued); the list's
// set-up failure.
int BaObjEnum(backupSpec* request, baRequestCtx* ctx);

// Step by step over the request's sets: 0 or the first failure that
// stops (a member of a set that allows no errors that cannot be read ends
// with 104 or 920; one that allows errors is passed over).
int PrivObjEnumBack(baRequestCtx* ctx, backupSpec* request);

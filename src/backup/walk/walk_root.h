// The single objects a walk of a request never meets itself, handled before
// it: the file-space root object (an empty hl and the delimiter as ll), the
// ".Schema" object of directory-service file spaces, and the request's base
// directory when the request takes the whole content of a directory. Each
// is sent, archived, expired or skipped by the comparison's rules.
//
// Vanished or inaccessible roots and ".Schema" objects (104, 106) are
// passed over without a report; every other failure is returned to the
// driver.
#pragma once

#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"

struct backupSpec;
struct baRequestCtx;
struct fileSpec;

// The root's low-level names of name modes 2 and 4 on the server.
extern const qsChar BA_ROOT_LL_SLASH[];  // "/"
extern const qsChar BA_ROOT_LL_COLON[];  // ":"

// The file-space root object of spec for the request type.
int ProcRoot(const qsDate* lastIncrDate, const qsChar* archDescription, baRequestCtx* ctx,
             backupSpec* request, fileSpec* spec, int32_t requestType);
// The ".Schema" object of a spec of target-service type 6 (nothing for
// others).
int baProcSchemaObject(baRequestCtx* ctx, backupSpec* request, int32_t requestType,
                       const qsChar* archDescription, fileSpec* spec);
// The request's base directory: the comparison's side code (1 when there
// was nothing to compare) and its result; 105 for a base that is not a
// directory.
int ProcBase(int* side, baRequestCtx* ctx, backupSpec* request, const qsDate* lastIncrDate);
// The binding kind of a base directory of the request type.
int baBaseBindingKind(int32_t requestType);

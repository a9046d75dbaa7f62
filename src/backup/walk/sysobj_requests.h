// The requests that send system objects without a walk: one object sent
// as it is (request type 7) and the files a system-file scan names
// (request type 18); the binding of a request's system-object record, and
// the reset of the members a system-object run filled before the front
// end reuses a request record.
//
// Thread-safety: the producer thread of the request context.
#pragma once

#include <cstdint>

struct Attrib;
struct backupSpec;
struct baRequestCtx;
struct fileSpec;
struct PolicySetObj;
struct Sess;

// A failure of one object that the request reports and counts instead of
// failing (its list is thrown away, the request ends with 0).
constexpr int BA_SYSOBJ_OBJECT_REFUSED = 110;
// The request's system-file scan could not start.
constexpr int BA_SYSOBJ_SCAN_NOT_STARTED = -1;

// Request type 7: the request's object (its file spec, with default
// attributes bound as a file) queued as one file. 0 (also when the object
// was refused with 110: reported and counted); the list's failure (the
// list thrown away).
int baObjectSend(baRequestCtx* ctx, backupSpec* request);
int baSendOneObject(backupSpec* request, baRequestCtx* ctx);

// Request type 18: each file the scan of the request's scan type (the
// first of its member-scan bytes, enumObjId) names, read and bound as a
// file, queued. 0; -1 when the scan cannot start; RC_NOT_BUILT while no
// system-file scanners are registered; the first failure (the list thrown
// away).
int baSysObjFilesSend(baRequestCtx* ctx, backupSpec* request);
int PrivPSObjEnumBack(backupSpec* request, baRequestCtx* ctx);

// The request's system-object attribute record bound as a file under the
// system object's full name: with enumKind set after it is filled with a
// plain file's defaults, else only for a group's re-drive (request type
// 33 whose system-object file spec carries its group flag). 0 (also when
// there is nothing to bind), 109, or the attribute layer's code.
int baBindSysObjAttrib(backupSpec* request, Sess* sess);

// The request's system-object type: its object type when that is a
// system-object kind or the whole system state, else 0.
uint32_t baSysObjType(const backupSpec* request);

// The object goes to the server in the request's file space: spec takes
// its name (the name spec was parsed with stays the one it is read
// through) and its id. 0, 109, 102.
int baTakeRequestFileSpace(fileSpec* spec, const fileSpec* requestSpec);

// Binds the record as the rules bind a file of the name (spec's full
// name) for the binding kind and system-object type: its class, copy
// group and binding state.
void baBindAsFile(PolicySetObj* policySet, fileSpec* spec, Attrib* attrib, int kind, uint32_t sysObjType);

// Clears what a VSS or system-object run filled in the record (its VSS
// objects, snapshot volume list, object-enumeration and hard-link members,
// priority, operation object); an owned hard-links root is freed. 0.
int baResetRequestExtras(backupSpec* request);

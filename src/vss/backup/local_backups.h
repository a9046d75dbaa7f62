// The VSS side of local snapshot backups: the local policy manager made
// with the VSS callbacks, the staging root it keeps its repository under,
// and the reconcile of that repository with the server.
//
// Every function that touches the policy manager answers 0 at once while
// local snapshot management is off (vssSkipLocalPolicy()).
#pragma once

#include <cstdint>
#include <string>

struct Sess;
class CLocalPolicyManager;
class VssRequestor;
class ctObject;

// Whether local snapshot management is off: the test flag SKIPLPM, or a
// system-state backup earlier in this process (vssSetSkipLocalPolicy).
// The VSS layer's own switch: setting it leaves the test flag alone.
bool vssSkipLocalPolicy();
void vssSetSkipLocalPolicy(bool skip);

// The VSS staging root: VSSALTSTAGINGDIR's directory with
// "\qelm.sys\vss_staging" when the option is set and the directory can be
// made (else message 5253 and the default), otherwise the system drive's
// "X:\qelm.sys\vss_staging".
void vssGetStagingDir(Sess* sess, std::u16string* dir);

// A policy manager initialised for VSS (policy 1, metadata 1, application
// 1, the staging root, the VSS callbacks); null with message 5250.
CLocalPolicyManager* vssCreateLPM(Sess* sess);

// Expires on the server the backups a full backup superseded: for each
// file specification of the requestor's expire list (its file-space id
// from corr when the space is known there), the active leader
// (vssFindBackup) is deleted, again and again until none is found, the
// search fails or the same leader comes back twice in a row. The
// specifications keep their names. 0 or the last code of a delete or its
// transaction's end (a vote other than commit: the server's reason).
int vssExpireBackup(Sess* sess, VssRequestor* requestor, ctObject* corr);

// Reconciles the local repository with the server once a session: force
// clears the session's mark first. 0; 109 for a null session; 115 when no
// policy manager can be made; the reconcile's code.
int vssRequestLPMReconcile(Sess* sess, int force);

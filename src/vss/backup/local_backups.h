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

// Reconciles the local repository with the server once a session: force
// clears the session's mark first. 0; 109 for a null session; 115 when no
// policy manager can be made; the reconcile's code.
int vssRequestLPMReconcile(Sess* sess, int force);

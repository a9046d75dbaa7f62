// The VSS side of local snapshot backups: the local policy manager made
// with the VSS callbacks, the staging root it keeps its repository under,
// and the reconcile of that repository with the server.
//
// Every function that touches the policy manager answers 0 at once while
// local snapshot management is off (vssSkipLocalPolicy()).
#pragma once

#include <cstdint>
#include <string>

#include "common/string/qschar.h"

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
// name record (fileSpec) of the requestor's expire list (its file-space id
// from corr when the space is known there), the active leader
// (vssFindBackup) is deleted, again and again until none is found, the
// search fails or the same leader comes back twice in a row. The
// records keep their names. 0 or the last code of a delete or its
// transaction's end (a vote other than commit: the server's reason).
int vssExpireBackup(Sess* sess, VssRequestor* requestor, ctObject* corr);

// The provider ids the provider-type map knows beside the system's own:
// fixed settings of this build naming the outside hardware providers.
inline constexpr char16_t kVssSystemProviderId[] = u"{b5946137-7b9f-4925-af80-51abd60b20d5}";
inline constexpr char16_t kVssFirstHwProviderId[] = u"{3d2f6a51-1c0e-4b7a-9e4d-8a61c2f0b101}";
inline constexpr char16_t kVssMakerHwProviderId[] = u"{3d2f6a51-1c0e-4b7a-9e4d-8a61c2f0b102}";
inline constexpr char16_t kVssSecondHwProviderId[] = u"{3d2f6a51-1c0e-4b7a-9e4d-8a61c2f0b103}";
// The user's map of further providers, in the system drive's root.
inline constexpr char16_t kVssProviderMapFile[] = u"\\vssprovider.txt";

// The client's provider type of a VSS provider id (compared without
// regard to case): 3 the system's provider, 8 and 12 the two hardware
// providers, the disk mapping's type of the volume for the maker's; any
// other from the user's map "<type>=<id>" lines (a line beginning "#" or
// without "=" passed over, the last line whose text after "=" begins with
// the id wins, 255 characters a line), read only when the file is a
// trusted one (host::trustedInstallEntry: a regular file owned by root or
// this user that no one else may write); else 0. Always 0.
int vssGetSnapProviderType(const qsChar* volume, const qsChar* providerId, uint8_t* type);

// Reconciles the local repository with the server once a session: force
// clears the session's mark first. 0; 109 for a null session; 115 when no
// policy manager can be made; the reconcile's code.
int vssRequestLPMReconcile(Sess* sess, int force);

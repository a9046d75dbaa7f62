// The local policy manager as the file-system snapshot backup and restore
// use it: made for the repository on the system drive, and the room made
// for a new local snapshot backup before its snapshot is taken.
#pragma once

#include <cstdint>
#include <string>

#include "common/string/qschar.h"

class CLocalPolicyManager;
struct Sess;
struct fileSpec;

// The local snapshot repository of file-system snapshots: the system
// drive's "qelm.sys\fssnapshots".
std::u16string psLocalSnapshotRepositoryPath();

// The local versions a file space keeps of its local snapshot backups.
inline constexpr uint16_t kLocalSnapshotVersions = 3;

// A new policy manager (version policy, metadata on the server,
// file-system snapshots, no callbacks; the kept snapshots of the versions
// it lets go deleted through snapDeleteKeptSnapshot) over
// psLocalSnapshotRepositoryPath();
// the caller deletes it. Null for a null session (109), without memory
// (102) or when it cannot be initialised (its code), each issued as
// message 5250.
CLocalPolicyManager* CreateLocalPolicyManager(Sess* sess);

// Makes room for one new local version of the file space that spec names,
// for the backup destination mask (bit 1 local, bit 2 the server): find
// space with "Full" and 3 versions. 0; 109 for a null argument; 115 when
// no policy manager can be made; the policy manager's code.
int CreateSpaceForSnapshot(Sess* sess, fileSpec* spec, uint8_t backupDest);

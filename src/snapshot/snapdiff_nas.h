// The snapshot-difference snapshot of a NAS filer volume (request type 44):
// instead of walking the file system, the filer takes a new snapshot and
// the snapshot plug-in lists what changed since the base snapshot the last
// backup registered, as a change database (snapdiff_db.h). The first
// backup of a file space has no base: the plug-in creates one and the file
// space is backed up by a full incremental walk of it. Every successful run
// registers the snapshot it read as the base of the next.
//
// Thread-safety: one producer thread per request; the snapshot object's
// recursive mutex is held from the filer's connection to the change log.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct Sess;
struct snapBackupOp;
struct backupSpec;
struct baRequestCtx;

// The snapshot provider of a volume read through the filer's snapshot
// directory.
inline constexpr uint8_t SNAP_VOLUME_NAS_SNAPDIR = 11;
// File-system kind of a CIFS share.
inline constexpr uint32_t SNAP_FS_KIND_CIFS = 27;
// The plug-in's answer for a filer too old for the difference.
inline constexpr int SNAP_RC_FILER_UNSUPPORTED = 681;

// Reasons recorded for a refused snapshot difference.
extern const qsChar SNAPDIFF_REASON_NO_PASSWORD[];
extern const qsChar SNAPDIFF_REASON_FILER_VERSION[];
extern const qsChar SNAPDIFF_REASON_QTREE[];
extern const qsChar SNAPDIFF_REASON_NOT_FILER[];
extern const qsChar SNAPDIFF_REASON_NOT_SUPPORTED[];
extern const qsChar SNAPDIFF_REASON_VFILER[];

// The plug-in's set-up answer for a volume of a vFiler.
inline constexpr int SNAP_RC_VFILER = 683;

// User id and password of a filer, buffers of 65 characters each. Wiped
// when it goes, and never traced.
struct snapFilerCredentials {
  static constexpr size_t kChars = 65;
  qsChar user[kChars] = {};
  qsChar password[kChars] = {};
  snapFilerCredentials() = default;
  snapFilerCredentials(const snapFilerCredentials&) = delete;
  snapFilerCredentials& operator=(const snapFilerCredentials&) = delete;
  ~snapFilerCredentials() { wipe(); }
  void wipe();
};

// The stored user id and password of the filer (upper-cased for the
// lookup): 0; -1 when none is stored (message 2837, the refusal flag and
// its reason set); 102.
int BaGetFilerUidPwd(const qsChar* filer, backupSpec* request, Sess* sess, snapFilerCredentials* out);

// The snapshot-difference side of a request's snapshot preparation
// (snap_backup.h), before the snapshot decision: a type-44 request must be
// on a whole filer volume reached over NFS or CIFS (its client
// correspondence entry remote, with filer and volume), which makes its
// provider byte NAS. 0 (also for every other request); -1 when the
// snapshot difference is refused (refusal flag set, reason recorded:
// a qtree, not a filer's volume, or no NAS volume at all).
int baSnapDiffPreProcess(backupSpec* request, Sess* sess);

// A failed plug-in set-up (code rc) of a request being prepared: a
// snapshot-difference request on a vFiler's volume (683) is refused
// (message 1784, refusal flag, reason recorded) and gives -1; anything
// else gives rc back.
int baSnapDiffSetUpFailed(backupSpec* request, int rc);

// The backup engine's performSnapDiff (backup/walk/snapdiff_backup.h): the
// operation's snapshot object of the producer's list and its session
// handed to baPerformSnapDiff. 0 with *db the request's change database
// (null when none, or when the request was turned into an incremental),
// the server correspondence table that holds the new base and the base it
// replaced left in the request's FuncSpecInfo for updateBase;
// a request that reaches it without its snapshot prepared fails (109),
// as every failure of baPerformSnapDiff does, the database it made then
// deleted.
int baSnapDiffPerform(baRequestCtx* ctx, backupSpec* request, void** db);

// The backup engine's updateBase (backup/walk/snapdiff_backup.h): table is a
// server correspondence table (ctObject; null: the session's own),
// replaced the base record baSnapDiffPerform kept. Sent in the file
// space's information as update 4. 0, 109 for a file space the table does
// not hold, or the update's code.
struct fileSpec;
int baSnapDiffUpdateBase(Sess* sess, void* table, const fileSpec* spec, void* replaced, int failed);

// Takes the request's snapshot difference (or its base snapshot) through
// the operation's snapshot object (snap_backup.h; its coordination state 1
// while snapshots are required, the volume's control added) and points the
// request at the snapshot: 0 when the snapshot is ready (or none is
// needed); -1 when the snapshot difference is refused (refusal
// flag set, reason recorded) or the plug-in gave no snapshot; 109 for
// inconsistent input; 115 for a CIFS share that is not a whole filer
// volume; 102; or the failing step's code. The file space's server entry
// comes from the session's correspondence tables; the change database, when
// the plug-in made one, is the request's (snapDiffDb, snapDiffDbPending)
// and the change log is written under SNAPDIFFCHANGELOG.
int baPerformSnapDiff(baRequestCtx* ctx, backupSpec* request, snapBackupOp* op, Sess* sess);

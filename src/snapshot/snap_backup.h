// Backups read from snapshots: the operation's snapshot object, the
// decision per request and its preparation (baHandleSnapshotPreProcess),
// the snapshots of the operation taken once by the first producer that
// needs them (baHandleSnapshot), file specs pointed at the
// snapshot (baMapFileToSnapshot) and the end of a request's use of it
// (CleanUpSnapshot). The backup engine reaches these through its service
// table (backup/control/backup_services.h); snapBackupServices() fills the entries.
//
// The snapshot object the backup controller holds is a snapBackupOp: the
// plug-in driver (DccPISnapshot) and the operation's coordination record,
// whose lock lets exactly one producer run the start sequence. Its state:
// 0 no snapshot required, 1 required (set by the preparation), 2 taken,
// 3 failed (every later request then gets 650).
//
// On this platform the product's own snapshot driver and the volume
// manager's snapshots (provider bytes 1 and 3) are the Linux snapshot
// plug-in, which publishes provider code 2 and takes volumes by their
// Linux path: a volume goes to the plug-in as the Linux directory its
// client name stands for, and the snapshot's Linux path comes back as the
// client name of the drive that holds it (host/volumes.h).
//
// The snapshots of a local-only request (its versions stay on this machine)
// are the local backup: their controls ask the plug-in to keep them (the
// options' kSnapTypeKeep bit; only a plug-in publishing kSnapFunctionKeep
// is taken for such a request), the local policy manager registers them,
// and its version policy deletes them through the plug-in when their
// version goes. One that no local backup registered is cancelled, so a
// failed backup keeps no snapshot.
//
// Pre- and post-snapshot commands reach the plug-in only when they come
// from this machine's own options: a command that a server option set
// gave runs only when the local setting kSnapAllowServerCommandsValue
// (snap_backup_feature.h) is 1 (off when missing); otherwise it is left out, and that is traced and
// written to the error log.
//
// Thread-safety: the preparation runs on the controller's thread, one
// request at a time; baHandleSnapshot, baMapFileToSnapshot and
// CleanUpSnapshot run on any producer or consumer thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/string/qschar.h"
#include "snapshot/pi_snapshot.h"

class DccTaskStatus;
class ctClientObject;
struct clientCorrEntry;
struct backupSpec;
struct baRequestCtx;
struct baServices;
struct fileSpec;
struct optStruct;
struct Sess;

// The request's snapshot provider byte (backupSpec::snapshotKind).
enum : uint8_t {
  BA_SNAP_NONE = 0,
  BA_SNAP_LVSA = 1,
  BA_SNAP_VSS = 2,
  BA_SNAP_LINUX_LVM = 3,
  BA_SNAP_VEMTRA = 4,
  BA_SNAP_NAS = 5,
};

// Coordination states.
enum : int {
  BA_SNAP_STATE_NONE = 0,
  BA_SNAP_STATE_REQUIRED = 1,
  BA_SNAP_STATE_TAKEN = 2,
  BA_SNAP_STATE_FAILED = 3,
};

// One volume of a request's snapshot volume list.
struct snapBackupVol {
  std::u16string source;       // the volume's client name
  std::u16string target;       // the name the snapshot is read through
  std::u16string name2, name3, providerId;
  uint8_t volumeType = 0;      // the volume's snapshot provider code
  std::u16string requestInfo;
};
struct snapBackupVolList {
  std::vector<snapBackupVol> volumes;
};

// The copy and free functions of a request's snapshot volume list.
struct baSnapVolListOps;
const baSnapVolListOps* snapBackupVolListOps();

// The operation's snapshot object.
struct snapBackupOp {
  DccPISnapshot pi;
  std::mutex coordLock;  // the coordination record's lock
  int coordState = BA_SNAP_STATE_NONE;
  // The client tables whose entries the operation pointed at its
  // snapshots: dropped again when the operation ends.
  std::mutex tablesLock;
  std::vector<ctClientObject*> markedTables;
};

// Records that the operation's snapshot reads entry's file space (through
// name, handle): in the session's client table, under its lock. 0 or 102.
int snapMarkCorrEntry(snapBackupOp* op, ctClientObject* table, clientCorrEntry* entry, uint32_t handle,
                      const qsChar* name);

// The NAS connection record handed to the plug-in loader: 99,350 bytes,
// little-endian, wide texts inline (UTF-16 units, zero-filled).
inline constexpr size_t kNasConnRecordBytes = 99350;
inline constexpr size_t kNasUserOffset = 2, kNasPasswordOffset = 514;
inline constexpr size_t kNasFilerOffsets[3] = {1026, 17412, 33798};
inline constexpr size_t kNasTailOffset = 99342;
inline constexpr size_t kNasUserChars = 256, kNasNameChars = 8193;
// Builds the record (version 8, user, password, the filer three times,
// three empty names, 30 and 50) into out, which holds kNasConnRecordBytes.
// Texts longer than their field are cut to leave its terminator.
void BaBuildNasConnRecord(uint8_t* out, const qsChar* user, const qsChar* password,
                          const qsChar* filer);

// Loads and initialises the plug-in of entry with the connection record
// (null for none) and then wipes the record's size bytes whole, whatever
// the outcome: 0 or the plug-in set-up's code.
int snapInitPlugin(snapBackupOp* op, const piTypeEntry_t* entry, uint8_t* record, size_t size);

// The operation's snapshot object bound to the task status: 0 and *out;
// 102 without memory.
int snapBackupCreate(DccTaskStatus* taskStatus, void** out);
// Forced shutdown of every snapshot left (the operation's end), and the
// client tables' entries no longer point at the operation's snapshots
// (also when the object is deleted). 0 or the driver's code.
int snapBackupShutdown(void* op);
void snapBackupDelete(void* op);

// The decision and preparation of one request before it is queued. 0 (also
// when it goes without snapshot; provider byte 0), -1 for a refused
// snapshot-difference request (reason recorded), 109, 665, 102, or the
// code of a failing step.
int baHandleSnapshotPreProcess(snapBackupOp* op, backupSpec* request, Sess* session);
// 1 when the request may and can use a snapshot (its provider byte set);
// else 0 (the byte cleared where the volume does not allow snapshots).
int baAllowSnapshot(backupSpec* request, snapBackupOp* op, Sess* session);
// The request's snapshot volume list for a file list: the list file's own
// file space first, then each other file space a line names, once, in the
// order of the lines. 0, 102, 104 (the list cannot be read).
int BuildSnapListForFileList(backupSpec* request, Sess* session);
// The plug-in provider code for the request's provider byte and, once per
// operation, the plug-in found, loaded and initialised. 0, 665, 109, 102,
// -1 (NAS connection data missing) or the failing step's code.
int BaInitSnapshotProvider(backupSpec* request, Sess* session, snapBackupOp* op, uint32_t* piProvider);
// The snapshot options of the options in force: 0, 109. Commands a server
// set are left out unless the local setting allows them (see above).
int BaPrepareSnapshotOptions(snapOptions_t* options, const optStruct* opt, uint32_t piProvider);

// Takes the snapshots when still required and maps the request onto them.
// 0, 650 (the operation's snapshot failed), 109, or the failing code.
int baHandleSnapshot(baRequestCtx* ctx, backupSpec* request, snapBackupOp* op, Sess* session);
// The start sequence, once per operation. 0 (also when already attempted),
// 109, or the failing code.
int BaStartSnapshot(baRequestCtx* ctx, backupSpec* request, snapBackupOp* op);
// Points the request at the snapshots of its volumes. 0, 109, 115, 650, 102.
int BaAccessSnapshot(baRequestCtx* ctx, backupSpec* request, snapBackupOp* op);
// Points the request's file spec and the list's current one at
// the snapshot recorded for its file space. 0 or 115.
int baMapFileToSnapshot(baRequestCtx* ctx, backupSpec* request, snapBackupOp* op);
// Points one file spec at a snapshot: its name stays the file
// space's own, every access goes through accessName. 0 or 102.
int snapPointSpecAtSnapshot(fileSpec* spec, uint32_t handle, const qsChar* accessName);
// One request's use of a snapshot ends. Handle 0: 0. -1 for an unknown
// handle; the monitoring thread's failure; else the shutdown's result.
int CleanUpSnapshot(snapBackupOp* op, uint32_t handle, uint32_t failed);

// A local snapshot backup of the request: its snapshot volume list goes to
// the local policy manager (a local-only version), and each volume of a
// local snapshot type (7, 10, 12) gets its volume map at
// snapVolumeMapPath(snapshot id). Every volume of the list must have been
// read from its snapshot (a backup of a snapshot that failed keeps
// nothing). Room is made first, as before the snapshot (a later request of
// the operation made none there). 0, 109, 102, 115 (no policy manager), 650
// (a volume has no snapshot), or the volume map's or the registration's
// code (message 5250 each).
int fsCreateSnapshotBackup(Sess* session, backupSpec* request);
// The engine's step for a local-only request (its snapshotLocalBackup
// service): fsCreateSnapshotBackup, after which the request's snapshots are
// kept (their controls marked) or, when it failed, cancelled at once, so
// that a failed local backup leaves no snapshot behind. A request of the
// operation's snapshot object (not a filer's) one of whose snapshots the
// plug-in was not asked to keep (taken for an earlier request of the
// volume that keeps none), or whose plug-in publishes no kSnapFunctionKeep
// (loaded for an earlier request of the operation that keeps none),
// registers nothing: 650. Snapshots whose
// controls ask to keep them (the options' kSnapTypeKeep bit, set for the
// controls of local-only requests) and that no local backup registered are
// cancelled when their last request ends (CleanUpSnapshot) and at the end
// of the operation (snapBackupShutdown, snapBackupDelete).
int snapCreateLocalBackup(baRequestCtx* ctx, backupSpec* request);
// The local policy manager's deleter of kept snapshots
// (lpmDeleteFsSnapshotFn): a plug-in of the provider that keeps snapshots
// (kSnapFunctionKeep) deletes the snapshot of the volume (its client
// name, given to the plug-in as its system path) through a handle of type
// kSnapTypeDelete. 0 (also when the snapshot is gone already); 109; 665 no
// such plug-in; the plug-in's code (its text in message 5250).
int snapDeleteKeptSnapshot(const std::u16string& volume, const std::u16string& snapshot, uint8_t provider);
// A user's view of the local snapshot backups of a file space (the file
// spec's file space): its versions, oldest first, and the delete of one of
// them by its container id, its snapshots with it (lpmQueryLocalBackups,
// lpmDeleteLocalBackup). 0, 109, 115, or the policy manager's code.
struct lpmLocalBackup;
int fsQuerySnapshotBackups(Sess* session, fileSpec* spec, std::vector<lpmLocalBackup>* out);
int fsDeleteSnapshotBackup(Sess* session, fileSpec* spec, const std::u16string& id);
// The same for an incremental request (0 for a remote request or another
// type). 0, 109 or fsCreateSnapshotBackup's code.
int baCreateLocalBackup(baRequestCtx* ctx, backupSpec* request);
// The volume map file of a local snapshot backup: the local snapshot
// repository's "volMap_<snapshot id>".
std::u16string snapVolumeMapPath(const qsChar* snapId);

// The client correspondence entry of the file space of spec in the
// session's table (entered when the table has none yet), or null.
struct clientCorrEntry;
clientCorrEntry* snapCorrEntryOf(Sess* session, fileSpec* spec);
// The entry of a volume by its file-space name (or local name), or null.
clientCorrEntry* snapCorrEntryOfVolume(Sess* session, const qsChar* volume);
// Message 5250 for a failed step, to the error log.
void snapLogFailure(const char* function, const char* text, int rc, const char* file, int line);

// The file space's INCLUDE.FS statement over the options: its commands
// (a blanked one removes the command; one a server set and the machine
// does not allow is left out, the options' command staying), cache
// location and size, idle wait and retries. 0 or 109.
struct ieOptValues;
int BaGetSnapshotIncl(snapOptions_t* options, const ieOptValues* statement);

// The key of a volume's control (DccPISnapshotVolNameCompare): the source
// as the plug-in names it.
std::u16string snapControlKey(const std::u16string& source);

// The service entries the backup engine calls (backup_services.h).
void snapBackupServices(baServices* out);

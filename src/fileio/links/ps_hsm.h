// The client's decisions about the stubs the HSM client leaves in place of
// migrated files (a sparse, offline file carrying the HSM client's reparse
// tag 0x13). On backup: skip a stub, send it as a stub, or send its full
// contents fetched through the HSM client's plug-in (platform/pi_varnik_ba.h)
// into a staging file, never recalling the stub in place. On restore: bring
// a delta stub back as a stub or rebuild it resident from its base.
//
// The backup and restore engines call these; the records they pass are
// theirs, reduced here to the fields the decisions read and write. With the
// test flag DISABLEVARNIKINTEGRATION set every call returns at once with
// its neutral answer (stubs are ordinary files).
//
// Thread-safe: no state besides the atomic retrieval counter; callers on
// different threads pass different records.
#pragma once

#include <cstdint>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/string/qschar.h"
#include "common/util/rc.h"
#include "platform/uc_file.h"

struct Attrib;
struct fileSpec;
struct optStruct;
struct Sess;

// Object types of the subfile backup a stub travels as.
enum : uint8_t {
  OBJ_DELTA = 9,  // the stub
  OBJ_BASE = 10,  // the contents it is based on
};

// Server function bit that lets a stub travel as a delta object.
inline constexpr int FUNC_DELTA_STUBS = 40;
// The staging subdirectory of retrieved contents.
inline constexpr const char16_t* kVarnikRetrieveDir = u"varnikretrieve";
// ---- The staging directory (the backup engine's) ----

// Stores in *dir the staging directory for the subdirectory `sub`, created
// when needed, ending in a separator. 0 or a code.
using psHsmStagingDirFn = int (*)(const qsChar* sub, int flag, std::u16string* dir);
// Registers (null: unregisters) the backup engine's staging directory; until
// it does, a retrieval fails with RC_NOT_BUILT.
void psHsmRegisterStagingDirectory(psHsmStagingDirFn fn);
// The staging directory in force (null when none).
psHsmStagingDirFn psHsmStagingDirectoryInForce();

// ---- Tests ----

// migrState is FIO_MIGRSTATE_MIGRATED.
bool psIsVarnikStubFile(const Attrib* attrib);
// A stub under SKIPMIGRATED yes (incremental and selective backups skip it).
bool psVarnikSkipMigratedFile(const Attrib* attrib, const optStruct* options);
// A stub (an incremental-by-date backup skips it).
bool psVarnikSkipMigratedPartInc(const Attrib* attrib);
// The reparse-point, offline and sparse bits are all set.
bool psHasVarnikFileAttribs(const Attrib* attrib);
// Clears the offline bit.
void psClearOfflineAttrib(Attrib* attrib);
// The server offers delta stubs (function 40) and DISABLEBYPASSRECOGTOKEN
// is not set; false for a null session.
bool psVarnikDeltaStubsSupported(Sess* session);

// ---- Backup ----

// After fioCmpAttribs for an object on both sides (backup type 0 only):
// may clear the client record's offline bit (the request to send the
// stub's contents) and turn the result into ATTRIBS_BACKUP, as the server
// copy (delta stub, resident, or a stub backed up the old way) requires.
void psVarnikCmpIncRecallCheck(int* resultP, int contentChanged, Attrib* clientAttrib,
                               const Attrib* serverAttrib, Sess* session, int backupType);
// For an object on the client only (backup type 0): a stub's offline bit
// is cleared, so its contents are sent.
void psVarnikCmpIncTriggerRecall(Attrib* clientAttrib, int backupType);
// Before the consumer sends an object: retrieves the contents of a stub
// that is to go resident, or marks it for the old way. 0, or the failed
// retrieval's code (the consumer then skips the object). Operation types:
// 0 incremental; 2, 4, 31, 32 archive and selective. Entry kind 1: the
// consumer's entry for a stub that would go as a delta.
int psVarnikSendItRecallCheck(fileSpec* spec, Attrib* attrib, int operationType, Sess* session,
                              int entryKind, std::u16string* retrievePath);
// Fetches the stub's contents into "<staging>\XXXXXXXX.bin" through the
// plug-in and names that file as the object's substitute data (size in
// substWords); the record then describes a resident file. 0, 946 for a
// null name, the staging directory's code, or the plug-in's (-1 unbound).
// On failure the substitute file is cleared and *retrievePath is empty.
int psVarnikRetrieveStubContent(const qsChar* fullName, std::u16string* retrievePath,
                                Attrib* attrib, fileSpec* spec);
// After the object was sent: deletes the retrieved file (a failure is only
// traced), empties *retrievePath and clears the substitute file and words.
void psVarnikStubRetrieveCleanupCheck(std::u16string* retrievePath, fileSpec* spec);
// The data sender: an object sent from retrieved contents (a substitute
// file of non-zero size, substitute kind 0, none of the three stub bits)
// whose file still carries the HSM tag gets the stub bits and
// FIO_MIGRSTATE_MIGRATED back in the record that goes to the server.
void markMigratedStub(fileSpec* spec, Attrib* clientAttrib, const qsChar* fullName);
// The insert verb builder, for an object without a recognition token: a
// delta object (type 9) sets the verb's bypass-recognition-token flag.
void psVarnikBypassRecogCheck(uint8_t* bypassRecogTokenFlag, bool emptyToken,
                              uint8_t objectType);

// ---- Restore ----

// The classic restore's list item, as far as the decision changes it.
struct psVarnikListItem {
  int32_t bActive;        // the version restored is the active one
  uint64_t baseObjectId;  // the base object's reference; 0 for a plain file
  int32_t bPlainFile;     // the item restores a plain file
};

// Outputs of the decisions: *isDeltaStubP 1 for a delta stub (else nothing
// is decided and the others stay 0); *mustResidentP 1 when the pair is
// restored and the file rebuilt resident; *skipBaseP 1 when the base at
// hand is not needed (the stub comes back as a stub without a check).
// A doubtful case restores resident. Destinations are the restore's
// target (null or hasDestination 0: where the object came from).
//
// No-query restore, per object header verb: insertBypassFlag points at
// the enhanced insert verb's bypass-recognition-token flag, or is null for
// another header. skipBaseP may be null.
void psVarnikDeltaBaseCheckNQR(const uint8_t* insertBypassFlag, uint8_t objectType,
                               fileSpec* source, fileSpec* destination,
                               const Attrib* serverAttrib, const optStruct* options,
                               int ntPlatform, int* isDeltaStubP, int* mustResidentP,
                               int* skipBaseP);
// Classic restore of one file.
void psVarnikDeltaBaseCheckOneFile(fileSpec* source, fileSpec* destination, int hasDestination,
                                   const optStruct* options, const Attrib* serverAttrib,
                                   psVarnikListItem* listItem, int* isDeltaStubP,
                                   int* mustResidentP);
// Classic restore, per query result: sourceHl is the result's directory;
// wildcarded 1 for a wildcarded restore (the file name then does not
// count).
void psVarnikDeltaBaseCheckClassic(fileSpec* source, fileSpec* destination, int hasDestination,
                                   const qsChar* sourceHl, int wildcarded,
                                   const optStruct* options, const Attrib* serverAttrib,
                                   psVarnikListItem* listItem, int* isDeltaStubP,
                                   int* mustResidentP);

// A restored delta/base pair of the pair list.
struct psVarnikPairItem {
  int32_t bMustResident;      // from the decision
  int32_t bRawEncrypted;      // restore in the raw encrypted form
  int32_t bKeepRawEncrypted;  // the pair list's further flag
  std::u16string stubPath;    // the restored stub (the delta)
  std::u16string basePath;    // the restored base file; emptied once deleted
};
// The pair list and its reconstruction operation, which removes the
// reparse point, rebuilds the stub resident from the base and deletes the
// base. A null operation answers RC_NOT_BUILT.
struct psVarnikRestoreCtx {
  void* pairList;
  int (*reconstruct)(void* pairList, psVarnikPairItem* item);
};
// After the pair was received: rebuilds the file resident (the decision
// said so, or the plug-in says the stub can not be read) and returns the
// reconstruction's rc; otherwise keeps the stub, deletes the base file (a
// failure is only traced) and returns 0. The no-query form checks access
// when the plug-in is bound and RESTORECHECKSTUBACCESS is yes, and keeps
// the stub only then; the RP form checks when both RESTOREMIGSTATE and
// RESTORECHECKSTUBACCESS are yes.
int psProcessVarnikDeltaBaseNQR(psVarnikRestoreCtx* ctx, psVarnikPairItem* item,
                                const optStruct* options, const qsChar* volume);
int psProcessVarnikDeltaBaseRP(psVarnikRestoreCtx* ctx, psVarnikPairItem* item,
                               const optStruct* options, const qsChar* volume);

// For a restored NTFS object with migrState 0, the three stub bits and the
// HSM tag: reports an orphan stub (message 9857) when the bound plug-in can
// not read it, or when no plug-in is bound and the HSM client is not
// installed. True when an orphan was reported.
bool psVarnikOldStubAccessCheck(const qsChar* fullName, const qsChar* volume,
                                const Attrib* attrib);

// Removes the HSM client's reparse point from a file rebuilt resident.
// Win32 status: 0 (also when the file system keeps no reparse points or the
// file has none), the open's error, 4394 when the file carries another tag.
uint32_t psRemoveVarnikReparsePoint1(const qsChar* path);
uint32_t psRemoveVarnikReparsePoint2(ucHandle handle, const qsChar* path);

// The 24-byte removal request: tag u32 0x13, data length u16 0, reserved
// u16 0, the HSM client's GUID {F204BE2D-AEEB-4728-A31C-C7F4E9BEA758} (in
// its Windows byte layout: three little-endian fields, then eight bytes).
void psVarnikRemovalRequest(uint8_t out[24]);

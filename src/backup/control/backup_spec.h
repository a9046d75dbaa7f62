// backupSpec: one backup or archive request, as the front end, the VSS
// backup and the transaction consumer fill it and the backup controller
// queues it for a producer thread.
//
// The record is a plain structure (no constructor, no virtual table). The
// caller fills one with baInitBackupSpec, adjusts it and hands it to the
// controller, which queues a deep copy (baCopyBackupSpec): the copy owns a
// duplicate of every owned member, so a record may be queued any number of
// times and each copy is freed on its own (baDeleteBackupSpec). The
// caller's record keeps its own members and frees them with
// baFreeBackupSpecMembers when it is done with it.
//
// Owned members (duplicated by the copy, freed by the free): fileSpecP,
// sysObjFileSpecP, sysObjAttribP and the wide string pointers marked
// "owned" below. Every other pointer is borrowed state of the walk (disk
// cache, statistics object, lists) or the controller's, copied as it is.
//
// Members the walk and the transaction builder add later go in the areas
// marked for them; they are zero after baInitBackupSpec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"

struct fileSpec;
struct Attrib;
struct qsLinkedList;
class DccBackupController;
class baCache;

// Request types (requestType).
enum : int32_t {
  BA_REQ_INCREMENTAL = 0,         // journal-capable
  BA_REQ_INCR_BY_DATE = 1,        // journal-capable
  BA_REQ_SELECTIVE = 2,
  BA_REQ_IMAGE = 3,
  BA_REQ_ARCHIVE = 4,
  BA_REQ_SYSOBJ_SINGLE = 7,       // one system object sent as a single object
  BA_REQ_INCR_BY_IMAGE_DATE = 10,
  BA_REQ_SYSOBJ_FILES = 18,       // the files of a system object
  BA_REQ_NAS_23 = 23,
  BA_REQ_NAS_24 = 24,
  BA_REQ_PROCESS_WATCH = 26,      // server-side process watch
  BA_REQ_IMAGE_28 = 28,
  BA_REQ_SELECTIVE_31 = 31,
  BA_REQ_INCR_NO_JOURNAL = 32,
  BA_REQ_SELECTIVE_33 = 33,       // queued by the transaction consumer
  BA_REQ_GROUPWARE = 34,
  BA_REQ_DATABASE = 35,
  BA_REQ_OBJ_ENUM = 36,           // object enumeration (VSS and system state)
  BA_REQ_SNAPDIFF = 44,           // snapshot-difference backup
};

// objectType values besides the system-object bits.
enum : uint32_t {
  BA_OBJ_FILE = 1,
  BA_OBJ_DIRECTORY = 2,
  BA_OBJ_FILESPACE = 4,
  BA_OBJ_SYSTEM_STATE = 2048,
  BA_SYSOBJ_ALL_KINDS = 0x27FBE0,  // every system-object bit
};

constexpr size_t BA_GROUP_NAME_CHARS = 8192 + 1;
constexpr size_t BA_SYSOBJ_NAME_CHARS = 256;
constexpr size_t BA_DISK_CACHE_LOCATION_CHARS = 1280;
constexpr size_t BA_TXN_TEXT_CHARS = 1025;

// The group settings handed whole to the transaction list.
struct baGroupBlock {
  uint8_t kind;  // 2 by default
  int32_t value1;
  qsChar name[BA_GROUP_NAME_CHARS];
  int32_t value2;
};

// How the snapshot layer copies and frees the snapshot volume list it keeps
// in a request (snapVolList).
struct baSnapVolListOps {
  void* (*copy)(const void* list);  // null without memory
  void (*free)(void* list);
};

struct backupSpec {
  fileSpec* fileSpecP;         // owned: the object or file space of the request
  int32_t requestType;         // BA_REQ_*
  uint32_t objectType;         // BA_OBJ_* or a system-object bit
  int32_t isFullyWildcarded;   // takes the whole content of its directory
  int32_t isWildcarded;        // the low-level name selects by wildcard
  int32_t isSubdirsIncluded;   // the walk recurses
  int32_t walkFlag;            // the walk processes the file-space root object
  int32_t dirsOnly;
  int32_t filesOnly;
  int32_t jnlDirSpec;          // queued by the journal-based backup for one directory
  int32_t useJournal;          // 1: the journal may be used
  int32_t jnlIntegral;         // 1: the file space's journal is integral
  int32_t jnlNotIntegral;      // the reason it is not, 0 when it is
  int32_t jnlState;            // 0 valid, 1 invalid-active, 2 inactive
  int32_t jnlSavedFullFs;      // isEntireFilespace before a journal-based backup
  int32_t tlMode;              // sparse-tree flag of the transaction list
  qsChar* archDescription;     // owned: archive description, or null
  int32_t useArchDescription;
  int32_t requestEndMark;      // set by the paths that finish or skip the request
  int32_t isEntireFilespace;
  int32_t fullFsSelected;      // set by the front end for a whole file space
  uint8_t filesInTreeState;    // 1 whole file space loaded before the walk, 2 per directory
  int32_t priority;            // non-zero: processed at once by the producer
  int32_t enumGroupId;
  int32_t enumObjId;
  int32_t enumCount;
  int32_t enumKind;
  fileSpec* sysObjFileSpecP;   // owned: the system object's own file spec
  Attrib* sysObjAttribP;       // owned: the system object's attribute record
  qsChar sysObjName1[BA_SYSOBJ_NAME_CHARS];
  qsChar sysObjName2[BA_SYSOBJ_NAME_CHARS];
  qsDate lastIncrDate;         // the file space's last-incremental date
  baGroupBlock groupBlock;
  uint8_t compression;         // COMPRESSION at initialisation
  int32_t compressAlways;      // COMPRESSALWAYS at initialisation
  uint8_t v2Archive;           // archive sends only files
  DccBackupController* controllerP;  // the controller that queued the copy
  int32_t jnlCountsSpec;       // counted in the controller's outstanding requests
  void* vssRequestorP;         // borrowed: the VSS requestor of a VSS-based request
  uint8_t txnMark;             // 255 by default; read by the transaction builder
  int32_t resetArchiveAttr;    // RESETARCHIVEATTRIBUTE at initialisation
  int32_t traverse;            // include-exclude preview of the selection
  uint8_t filter;              // what the preview lists
  qsChar* previewFileName;     // owned: the file the preview writes
  qsLinkedList* objEnumList;   // borrowed: object-enumeration entries
  qsChar* objEnumText;         // owned
  void* objEnumVolList;        // borrowed: snapshot volume list
  uint8_t snapshotKind;        // 0 none; else objects map onto the snapshot
  int32_t snapDiffFailReport;
  qsChar* snapText1;           // owned
  qsChar* snapText2;           // owned
  uint8_t nasLocalOnly;
  int32_t remoteRequest;
  void* operationObjectP;      // borrowed: the NAS object, groupware driver or process token of an operation request
  void* remoteSpecP;           // borrowed: the remote part of a request marked remote (baRemoteSpec)
  qsChar txnText[BA_TXN_TEXT_CHARS];  // passed to the transaction list by address
  int32_t fullFsFlag;          // isEntireFilespace for request types 0 and 1
  int32_t notSysObj;           // zero for system objects
  baCache* diskCacheP;         // borrowed: the walk's backup disk cache
  int32_t useDiskCache;        // the disk-cache method (request type 0 only)
  int32_t diskCacheState;
  qsChar diskCacheLocation[BA_DISK_CACHE_LOCATION_CHARS];
  void* fsStatsP;              // borrowed: the file-space statistics object
  qsChar* fsStatsText;         // owned
  qsLinkedList* hardLinksList; // borrowed
  int32_t hardLinksWanted;
  qsChar* hardLinksRoot;       // owned: the name prefix skipped when hard links are tracked
  int32_t snapDiffDbPending;
  int32_t preProcessRc;        // snapshot pre-processing result given back to the caller
  qsChar* snapDiffReason;      // owned: why snapshot-difference backup cannot be used
  // The name limits the server takes (set by the request's preparation; 0
  // while not set): longest low-level name and longest path, in characters.
  uint16_t maxNameChars;
  uint16_t maxPathChars;
  // The journal saw only an attribute change of the object: a new object
  // of the comparison becomes an attribute update, not a backup.
  int32_t jnlAttribChange;
  // Queued for a directory the journal listed as expired (gone from the
  // disk): once its request is done without a failure, the journal takes
  // the directory off its list.
  int32_t jnlExpiredDir;
  // The request's snapshot volume list, owned through snapVolListOps (the
  // snapshot preparation makes it; a copy of the request copies it).
  void* snapVolList;
  const baSnapVolListOps* snapVolListOps;
  // 1 once a reason was recorded why a snapshot difference cannot be used.
  uint32_t snapDiffRefused;
  // The snapshot-difference step's facts of the request.
  int32_t snapDiffUseLatest;   // use the filer's latest snapshot instead of a new one
  int32_t snapDiffOlderBase;   // an older snapshot served as the base
  void* snapDiffDb;            // borrowed: the change database the incremental reads
};

// A record for the file spec and request type: zeros, then the
// defaults (objectType 1, useJournal 1, jnlIntegral 1, jnlState 2, tlMode 1,
// filesInTreeState 2, group kind 2, txnMark 255) and the COMPRESSION,
// COMPRESSALWAYS and RESETARCHIVEATTRIBUTE values of the process option
// block (zero without one). Request type 0 also takes the disk-cache
// method and a non-empty DISKCACHELOCATION. The record takes fileSpecP as
// given (it owns it from here on).
backupSpec baInitBackupSpec(fileSpec* spec, int32_t requestType);

// Prepares an initialised record for one system-object kind: 109 for a
// null record; RC_SYSOBJ_KIND_UNKNOWN (nothing changed) for a kind that is
// neither a single bit of the kind table, 2048, nor the whole mask
// BA_SYSOBJ_ALL_KINDS; 102 when the system object's records cannot be made
// (nothing changed). 0 otherwise.
int baSetSysObjSpecType(backupSpec* spec, uint32_t kind);

// A heap copy (tracked allocator) with its own duplicate of every owned
// member, so the copy lives on after the source is freed. Null on a null
// source or without memory (nothing left allocated).
backupSpec* baCopyBackupSpec(const backupSpec* src);
// Frees the owned members of a record (not the record) and clears them.
void baFreeBackupSpecMembers(backupSpec* spec);
// Frees a copy made by baCopyBackupSpec with its members; null is ignored.
void baDeleteBackupSpec(backupSpec* spec);

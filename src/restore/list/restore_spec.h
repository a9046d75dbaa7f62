// Restore requests (RestoreSpec): one request of a restore-type
// operation - what to act on, where to put it, which operation, and the
// options that shape the server's queries and the writing - and the
// preparation of a consumer's restore object for it.
//
// A request lives in a memory pool with every string and file spec it
// points to: new_RestoreSpec(-1) makes a pool of its own
// (freed by rsFreeSpecExtras), a given pool is never destroyed here. It is
// built on the GUI thread and then belongs to the consumer that takes it.
#pragma once

#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"

struct Sess;
struct fileSpec;
struct RestObj;
struct qsLinkedList;
struct Attrib;
struct rpGroupListSource;
class CLocalPolicyManager;

// Operation codes (RestoreSpec::func).
enum : uint32_t {
  RS_FUNC_RESTORE = 0,
  RS_FUNC_RETRIEVE = 1,
  RS_FUNC_ARCHIVE_DELETE = 2,
  RS_FUNC_IMAGE = 3,
  RS_FUNC_OBJSET_NQR = 4,
  RS_FUNC_SYSOBJ = 5,
  RS_FUNC_REFUSED_6 = 6,
  RS_FUNC_RESTORE_NO_FS_PREP = 7,
  RS_FUNC_BACKUP_EXPIRE = 8,
  RS_FUNC_NAS = 9,
  RS_FUNC_NAS_2 = 10,
  RS_FUNC_GROUP_DELETE = 11,
  RS_FUNC_RETENTION_EVENT = 12,
  RS_FUNC_BACKUP_DELETE = 13,
  RS_FUNC_GROUPWARE = 14,
  RS_FUNC_IMAGE_DELETE = 15,
  RS_FUNC_NONE = 16,
  RS_FUNC_VSS = 17,
  RS_FUNC_REFUSED_18 = 18,
  RS_FUNC_TOMBSTONE = 19,
  RS_FUNC_DIR_OBJECT = 20,
};

// Selection types (RestoreSpec::specType).
enum : uint32_t {
  RS_SEL_OBJECT = 1,
  RS_SEL_DIR_FILES = 2,
  RS_SEL_DIR_TREE = 4,
  RS_SEL_OBJSET = 8,
  RS_SEL_IMAGE = 16,
  RS_SEL_SYSOBJ_FIRST = 32,
};

// How much of the source path the destination keeps.
enum : uint32_t {
  RS_PRESERVE_NONE = 0,
  RS_PRESERVE_PARTIAL = 1,
  RS_PRESERVE_COMPLETE = 2,
  RS_PRESERVE_NO_BASE = 3,
};

struct RestoreSpec;
using rsInitSpecFn = int (*)(RestoreSpec* spec, Sess* sess, const fileSpec* src, const fileSpec* dest,
                             uint32_t func, int copyKind);
using rsSetWideFn = int (*)(RestoreSpec* spec, const qsChar* text);
using rsSetNarrowFn = int (*)(RestoreSpec* spec, const char* text);
using rsCopyFromFn = void (*)(RestoreSpec* spec, const RestoreSpec* other);

// The three name limits a consumer sets (the first is not used here).
struct rsNameLimits {
  uint16_t reserved;
  uint16_t maxHl;    // the longest high-level name
  uint16_t maxPath;  // the longest full path
};

struct RestoreSpec {
  rsInitSpecFn initSpec;
  rsSetWideFn setObjSetName;
  rsSetNarrowFn setExtraName1;
  rsSetNarrowFn setExtraName2;
  rsSetWideFn setExtraName3;
  rsCopyFromFn copyFrom;
  fileSpec* srcSpec;
  fileSpec* destSpec;
  uint32_t func;
  uint32_t specType;
  uint32_t procSubDirs;
  uint32_t subDirs;
  uint32_t rootDir;
  uint32_t confirm;
  uint32_t skipDirObjects;
  uint32_t allVersions;
  uint32_t noQuery;
  uint32_t pickInactive;
  uint32_t filesOnly;
  uint32_t dirsOnly;
  uint32_t restoreIfNewer;
  uint32_t restartRestore;
  uint32_t followSymbolic;
  uint32_t dirFlagA, dirFlagB;
  uint32_t fromDateSet, toDateSet;
  uint32_t pitSet;
  qsDate fromDate, toDate;
  qsDate pitDate;
  uint32_t groupLeaders;
  uint32_t objId[2];
  uint32_t preservePath;
  uint32_t objectsFound;
  uint32_t singleObject;
  uint32_t useDirTree;
  uint32_t existingPathLen;
  qsChar* descr;
  qsChar* nodeName;
  qsChar* owner;
  qsChar* serverFsName;
  uint8_t objSetType;
  qsChar* objSetName;
  Attrib* ext;
  void* extObj1;
  void* extObj2;
  void* backupSet;
  uint32_t backupSetToken;
  void* jnlHandle;
  uint32_t opWords[9];
  qsChar* extraName1;
  qsChar* extraName2;
  qsChar* extraName3;
  uint32_t replaceOnReboot;
  uint32_t sysObjValue;
  uint32_t subRequest;
  uint8_t processLAN;
  qsDate startDate;
  int32_t pool;
  // VSS and system-state group.
  void* groupwareObj;
  qsLinkedList* vssComponents;
  void* vssRequestor;
  void* protectedFiles;
  uint32_t sysStateFlags;
  uint32_t vssStaging;  // the VSS staging word
  qsLinkedList* vssLists[2];
  // What a VSS or grouped request asks for beside its names (the group
  // id, the group file-space filter, the staging directory, the file-level
  // copy flag, the components): null for any other request. Not owned: it
  // stays with whoever queued the request until the request has ended.
  const rpGroupListSource* groupSource;
  uint8_t retentionEvent;
  qsChar* msgName;
  uint8_t snapKind;
  // Snapshot group.
  uint32_t bLocalFileCopy;
  uint32_t snapWords[4];
  void* snapBuffer;
  uint32_t delVersions;
  uint32_t backDelWords[2];
  uint32_t* poolOwnedP;
  rsNameLimits* nameLimits;
  void* snapPtr;
  uint32_t snapWord;
  // A restore from a local snapshot backup (snapshot/snap_restore.h): its
  // volumes (snapVolEntry_t*, in the request's pool), the object sets its
  // file copy walks (objEnumSet*, owned), the backup's volume-map file and
  // the local policy manager (borrowed).
  qsLinkedList* snapVolList;
  qsLinkedList* restFileLists;
  qsChar* volMapFile;
  CLocalPolicyManager* lpm;
  void* extraBuffers[2];
  // A directory object restore (functions 19 and 20): the DNs to restore
  // (qsChar*, owned by whoever queued the request) and the directory
  // database to mount (function 20); null for any other request.
  qsLinkedList* dirNames;
  const qsChar* dirDbPath;
};

// A new request in the pool (-1: a pool of its own, owned by the
// request). Null when memory runs out (an own pool is destroyed).
RestoreSpec* new_RestoreSpec(int32_t pool);
// Fills the request (see the slot comment of the record); 0 or 102.
int rsInitSpec(RestoreSpec* spec, Sess* sess, const fileSpec* src, const fileSpec* dest,
               uint32_t func, int copyKind);
void rsCopyFrom(RestoreSpec* spec, const RestoreSpec* other);
// Sets the selection type and the flags it implies (types 1, 2 and 4);
// 2 and 4 turn the source's low-level name into the delimiter and "*".
int rsSetSpecType(RestoreSpec* spec, uint32_t type);
// Copies each non-null file spec into the request's pool. 0 or 102.
int rsSetFileSpecs(RestoreSpec* spec, const fileSpec* src, const fileSpec* dest);
// A system-object kind as the selection type. 0 or 102.
int rsSetSysObjSpecType(RestoreSpec* spec, uint32_t kind, int withExtension);
// Releases what a VSS or snapshot request allocated, and an own pool.
void rsFreeSpecExtras(RestoreSpec* spec);
// The request-list kind of an operation code.
int getRestListType(uint32_t func);
// The longest existing leading part of the destination path (the source's
// without a destination): 1 when the whole path exists, else 0 with
// *outLen the found length (0 when nothing of it was found).
int rsFindExistingParent(const fileSpec* dest, uint32_t* outLen, const fileSpec* src);

struct RestObj;
// The last step of a request's set-up, before it is processed: the
// journal connection kept or dropped, the source's file space resolved,
// the restore object's object state and type from the request's version,
// selection and group flags, FOLLOWSYMBOLIC, the restore object's
// directory tree, and the longest existing leading part of the target path
// (existingPathLen). 0; 102 when the tree cannot be made, 991 when no
// directory tree is registered in this build.
int rsPrepareRestObj(RestObj* obj, RestoreSpec* spec);


// Server correspondence tables: the client's list of the file spaces the
// server holds for one node (or one backup set): id, name, type,
// delimiter, code page, the dates of the last backups and of the deletion,
// and the file-space information record, with the local access name.
//
// Every table is a ctObject, a table of operation slots over private data.
// Two flavours fill the same slots: the stand-alone table (new_CorrSTable)
// and the pool (new_CorrSTablePool), which keeps one table per pair
// (table-of-contents token, table type) and shows the current one through
// the slots. The slot order is fixed (0 to 35): never insert, remove or
// reorder a slot.
//
// Locks: each table has one recursive pkMutex (a pool one for all its
// tables). Loads, empties, check-adds and the setters that take it hold it
// for their whole run; a load holds the session lock (sessLock GETLOCK ...
// FREELOCK) while it talks to the server, always after the table's mutex.
// The accessors and the iteration slots take no lock: a caller that walks
// a table while another thread may load it brackets the walk with slots
// 28 and 29.
//
// Return codes: 0; RC_NOT_FOUND (2); RC_BACKUPSET_NOT_FOUND (42); 102;
// RC_SYSTEM_ERROR (131, no status output for a volume prompt);
// RC_FS_NOT_REGISTERED (162); RC_TOC_LOAD_ABORTED (244);
// RC_NO_CURRENT_TABLE (432); RC_NOT_SUPPORTED (906); RC_ENTRY_EXISTS
// (992); the codes of the session, the verbs and fsCheckAdd pass through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "fileio/volume/fs_info.h"

struct Sess;
struct fileSpec;
struct qsListNode;
class DccBStatusOutput;

// Table types.
enum : uint8_t {
  CT_TYPE_NORMAL = 0,          // the node's file spaces (file-space query)
  CT_TYPE_SERVER_BACKUPSET = 1,  // a backup set held on the server (object-set query)
  CT_TYPE_LOCAL_BACKUPSET = 2,   // a backup set read on this machine
};

// Results of ctFsCheckFSIntegrity.
enum : int {
  CT_FS_INTEGRAL = 0,    // "is_integral"
  CT_FS_MISSING = 1,     // "no_fs"
  CT_FS_NO_INCR = 2,     // "incr_date": the last incremental's dates are not set
  CT_FS_DELETED = 3,     // "del_date": deleted after the last backup started
  CT_FS_POLICY = 4,      // "pol_date": the policy set changed after it started
};

// Capacities of the reply fields, terminators included.
constexpr size_t CT_FSNAME_CHARS = 1025;   // longer names are cut to 1,025 characters
constexpr size_t CT_FSTYPE_CHARS = 31;
constexpr size_t CT_FSINFO_BYTES = 513;
// The code page of a Unicode file space.
constexpr uint16_t CT_CODEPAGE_UNICODE = 0x7000;
// The signed-on node of a NAS file server's file spaces (delimiter 0).
inline constexpr char16_t kCtNasNode[] = u"QLNNAS";

// One file space of a table.
struct corrEntry {
  qsListNode* listNode;   // the entry's node in the table's list
  uint32_t fsID;
  qsChar* fsName;
  qsChar* accessName;     // fsName itself, or "X:" from the drive-letter number
  qsChar* fsType;
  qsChar dirDelimiter;
  uint16_t codePage;
  int32_t caseSensitive;  // the names inside the file space compare by case
  int32_t exactFsName;    // the file space's own name does (test setting, table flag)
  qsDate backStartDate;
  qsDate backCompleteDate;
  qsDate incrImageDate;
  qsDate deletionDate;
  fsInfo info;            // its extension owned by the entry
  uint8_t fsRenameState;
  uint32_t auxValue1, auxValue2, auxValue3;  // 0 after every load
  uint32_t maxPathLength;
  uint32_t objectCount;
};

// The file-space record the loaders fill from one reply and fsCheckAdd
// fills when it registers a file space; zeroed, with the name terminated,
// before each use.
struct fsQryRec {
  qsChar* fsName;         // buffer of CT_FSNAME_CHARS
  uint8_t reserved;
  uint32_t fsID;
  qsChar* fsType;         // buffer of CT_FSTYPE_CHARS
  uint8_t* fsInfo;        // buffer of CT_FSINFO_BYTES
  uint16_t fsInfoLength;
  qsDate backStartDate;
  qsDate backCompleteDate;
  qsChar dirDelimiter;
  uint16_t codePage;
  uint32_t updated;       // 1: fsCheckAdd added the file space or changed it
  qsDate incrImageDate;
  uint8_t fsRenameState;
  qsDate deletionDate;
  void* scratch;
  uint32_t maxPathLength;
  uint32_t objectCount;
};

// The record's buffers, on the caller's stack.
struct fsQryRecBuffers {
  qsChar name[CT_FSNAME_CHARS];
  qsChar type[CT_FSTYPE_CHARS];
  uint8_t info[CT_FSINFO_BYTES];
};
// Zeroes both and points the record at the buffers.
void ctInitQryRec(fsQryRec* rec, fsQryRecBuffers* buffers);

// A correspondence table. Slots in their fixed order; "entry" arguments
// must be entries of this table (the current table of a pool), and those
// that accept none say so.
class ctObject {
 public:
  // 0: loads the table from the server (a stand-alone table is emptied
  // first; a pool loads its current table).
  virtual int ctGetTable(Sess* sess) = 0;
  // 1: the same for the table of contents of token.
  virtual int ctGetTableForToken(Sess* sess, uint32_t token) = 0;
  // 2: removes every entry (906 in a pool).
  virtual int ctEmptyTable() = 0;
  // 3: registers the file space through fsCheckAdd and brings the table
  // in line; *fsID (may be null) gets the server's id, also on failure.
  virtual int ctCheckAddFileSpace(Sess* sess, const qsChar* fsName, qsChar driveLetter,
                                  uint32_t* fsID, fileSpec* spec) = 0;
  // 4: CT_FS_INTEGRAL .. CT_FS_POLICY.
  virtual int ctFsCheckFSIntegrity(Sess* sess, const qsChar* fsName);
  // 5
  virtual uint32_t ctGetEntryCount() = 0;
  // 6: the entry after entry, the first for null, null at the end.
  virtual corrEntry* ctGetNextEntry(corrEntry* entry) = 0;
  // 7: by id when fsID is non-zero, else by name (by the entry's case rule).
  virtual corrEntry* ctFindItem(uint32_t fsID, const qsChar* fsName) = 0;
  // 8 to 14: 0 (or null) for a null entry.
  virtual uint32_t ctGetfsID(corrEntry* entry);
  virtual qsChar* ctGetFsName(corrEntry* entry);
  virtual uint32_t ctGetAuxValue2(corrEntry* entry);
  virtual uint32_t ctGetAuxValue3(corrEntry* entry);
  virtual int32_t ctGetCaseSensitive(corrEntry* entry);
  virtual qsChar* ctGetAccessName(corrEntry* entry);
  virtual qsChar* ctGetFsType(corrEntry* entry);
  // 15: "X:" into buffer (3 characters).
  virtual void ctGetDriveName(corrEntry* entry, qsChar* buffer);
  // 16, 17
  virtual qsDate ctGetBackStartDate(corrEntry* entry);
  virtual qsDate ctGetBackCompleteDate(corrEntry* entry);
  // 18: a new array (MEM_ALLOC, the caller frees it) of the entries by
  // fsName in character-code order; null without memory.
  virtual corrEntry** ctGetSortedEntries();
  // 19 to 24
  virtual qsDate ctGetIncrImageDate(corrEntry* entry);
  virtual uint32_t ctGetMaxPathLength(corrEntry* entry);
  virtual uint32_t ctGetObjectCount(corrEntry* entry);
  virtual qsDate ctGetDeletionDate(corrEntry* entry);
  virtual bool ctIsUnicode(corrEntry* entry);
  virtual uint8_t ctGetRenameState(corrEntry* entry);
  // 25: table type, volume type and backup-set volume name, under the lock.
  virtual int ctSetObjSetSettings(uint8_t tableType, uint8_t volumeType,
                                  const qsChar* backupSetVolumeName) = 0;
  // 26: 1 for 1, 2 for 2, else 0.
  virtual void ctSetTableType(uint8_t type) = 0;
  // 27
  virtual void ctSetCaseSensitivityFlag(uint32_t flag) = 0;
  // 28, 29: the table's (pool's) mutex; the lock's code.
  virtual int ctLock() = 0;
  virtual int ctUnlock() = 0;
  // 30, 31 (906 in a pool)
  virtual uint32_t ctGetToken() = 0;
  virtual int ctSetToken(uint32_t token) = 0;
  // 32: 0 or 102.
  virtual int ctSetBackupSetNames(const qsChar* names) = 0;
  // 33, 34
  virtual void ctSetDataType(uint8_t dataType) = 0;
  virtual void ctSetStatusOutput(DccBStatusOutput* output) = 0;
  // 35: the entry's information record (null in a pool).
  virtual fsInfo* ctGetFsInfo(corrEntry* entry);

  // Behind the slots; deletion goes through delete_CorrSTable or
  // delete_CorrSTablePool.
  virtual ~ctObject();
};

// A stand-alone table of the node (strings copied; null stays null), type
// 2 when LOCALBACKUPSET is 1, else 0. Null when an allocation fails.
ctObject* new_CorrSTable(const qsChar* node, const qsChar* backupSetNames, uint32_t tocSetToken,
                         uint8_t dataType, const qsChar* backupSetVolumeName, uint8_t volumeType);
// Null is ignored.
void delete_CorrSTable(ctObject* table);
// Under the table's mutex, the node the next load of a stand-alone table
// queries (null: none).
void ctSetFsQueryFilter(ctObject* table, const qsChar* node);

// A pool with a current table for (tocSetToken, its type). Null on failure.
ctObject* new_CorrSTablePool(const qsChar* fromNode, const qsChar* backupSetNames,
                             uint32_t tocSetToken, uint8_t dataType,
                             const qsChar* backupSetVolumeName, uint8_t volumeType);
void delete_CorrSTablePool(ctObject* table);
// How many tables a pool keeps (for tests and traces); 0 for a
// stand-alone table.
int ctPoolTableCount(ctObject* table);

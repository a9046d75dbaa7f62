// fileSpec: the record that names every object the client
// backs up, restores, archives, queries or scans, as file space (fs),
// high-level name (hl, the directory part) and low-level name (ll, the
// object's own name), with the delimiters, volume, server and drive facts
// of the file space and lazily built full, path and access names.
//
// Memory: the record and every string it points to live in one memory pool.
// fmNewFileSpec and fmFileSpecDup create a pool of their own, freed by
// fmDeleteFileSpec; fmMPNewFileSpec and fmMPCopyFileSpec put the record in
// the caller's pool, which the caller destroys. A setter never keeps a
// caller's pointer. fs, hl and ll are never null after construction.
//
// Secrets: the encryption key text is wiped whenever it is replaced and
// when the record is deleted, and a pool that ever held one is zeroed
// before its memory goes back to the system (copies included).
//
// Return codes: 0, 102 (pool exhausted), 109 (invalid argument), 119 (a
// name longer than FM_MAX_NAME_CHARS); builders answer null without memory.
//
// A record is used by one thread at a time; nothing here locks. Copies for
// another thread go into a pool that thread owns (fmFileSpecDup or
// fmMPCopyFileSpec).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/linked_list.h"
#include "common/util/service_table.h"

// Longest name a setter stores: what fits a buffer of 8,960 characters
// with its terminator.
constexpr size_t FM_MAX_NAME_CHARS = 8959;

// The increment of a record's own pool, in kilobytes.
constexpr int32_t FM_POOL_KB = 4;

// Target-service types (tsaType).
enum : int16_t {
  FM_TSA_FILESYSTEM = 0,  // file system of a target service
  FM_TSA_NDS = 6,         // directory-service objects ("NDS:")
  FM_TSA_SERVER_INFO = 8, // server-specific information
  FM_TSA_NONE = 9,        // ordinary file spaces
};

// Name types (nameType) this module gives meaning to.
enum : int32_t {
  FM_NAMETYPE_NATIVE = 0,
  FM_NAMETYPE_COLON = 1,     // ':' delimiter, "::" drive delimiter
  FM_NAMETYPE_SLASH_CASE = 2, // '/' delimiter, names compare by case
  FM_NAMETYPE_WINDOWS = 5,   // the platform's native name type
  FM_NAMETYPE_DOTTED = 8,    // '.' delimiter, escaped delimiters, reversed components
};

// Parts of fmAppendToName.
enum : int {
  FM_PART_FS = 0,
  FM_PART_HL = 1,
  FM_PART_LL = 2,
  FM_PART_ALT_HL = 5,
  FM_PART_ALT_LL = 6,
  FM_PART_SERVER_PREFIX = 7,
};

// System-object kinds (systemObjectType) whose private data a record copies.
enum : int32_t {
  FM_SYSOBJ_NTDS = 512,
  FM_SYSOBJ_SYSVOL = 8192,
  FM_SYSOBJ_CERTSRV = 0x10000,
  FM_SYSOBJ_WMI = 0x200000,
  FM_SYSOBJ_VSS_METADATA = 0x4000000,
};

struct fileSpec {
  int32_t memPool;
  uint32_t fsID;
  qsChar* extName;
  qsChar* fs;
  qsChar* hl;
  qsChar* ll;
  qsChar dirDelim;
  qsChar driveDelimStr[3];
  qsChar dirDelimStr[2];
  qsChar serverDelim;
  qsChar serverDelimStr[2];
  qsChar* volume;
  qsChar* serverName;
  qsChar* targetService;
  int32_t connection;
  int16_t tsaType;
  int32_t nameType;
  qsChar* fullNameCache;
  qsChar* extNameCache;
  qsChar* pathNameCache;
  int32_t fullNameValid;
  int32_t pathNameValid;
  int32_t extNameValid;
  int32_t bDestOperand;
  int32_t bEscapedDelims;
  int32_t workWords2[4];
  uint8_t substKind;
  qsChar* substFileName;
  int32_t substWords[3];
  qsChar* altFullName;
  int32_t substWords2[2];
  int32_t auxValue0;
  void* fsEntry;
  int32_t auxValue2;
  qsChar driveLetter;
  int32_t bUncForm;
  int32_t bLocalFs;
  int32_t bIsRoot;
  int32_t workWord3;
  int32_t nameMode;
  int32_t auxValue3;
  qsChar* altHl;
  qsChar* altLl;
  int32_t workWords4[3];
  qsChar* workName1;
  qsChar* workName2;
  int32_t origNameType;
  int32_t bNoResolve;
  void* sysObjPrivData;
  int32_t bMountPoint;
  int32_t dfsKind;
  int32_t parseWord;
  int32_t workWord5;
  int32_t fsBasicType;
  int32_t systemObjectType;
  uint8_t groupFlag;
  qsChar escapeChar;
  int32_t workWords6[7];
  qsChar* macHfsFsName;
  int32_t bIsMacHfsFS;
  int32_t bIsFSCaseSensitive;
  int32_t workWords7[3];
  int32_t aliasSnapHandle;
  int32_t bUseVolAlias;
  qsChar* origFsName;
  qsChar* aliasFsName;
  qsChar aliasDriveLetter;
  qsChar* aliasVolume;
  qsChar* accessPathCache;
  qsChar* accessFullNameCache;
  int32_t workWord8;
  uint8_t workByte1;
  int32_t workWords9[2];
  qsChar* groupFsName;
  int32_t workWords10[5];
  uint8_t workByte2;
  qsChar* auxName;
  qsChar* encKeyText;
  qsChar* workName3;
  qsLinkedList* nameList;
  int32_t workWords11[2];
  qsChar* workName4;
  // The group leader object id the object belongs to (0: none), and the
  // rename flag: the object is renamed to its alternate names (altHl,
  // altLl) after the insert.
  uint32_t groupIdHi;
  uint32_t groupIdLo;
  int32_t bForceRename;
};

// ---- Construction, copies, deletion ----

// A record in a new pool of its own, names given (null: empty). Null when
// the pool or the record cannot be made (message 1075 on standard error
// for a pool that cannot be created; the caller reports 102).
fileSpec* fmNewFileSpec(const qsChar* fs, const qsChar* hl, const qsChar* ll);
fileSpec* fmNewFileSpec(const char* fs, const char* hl, const char* ll);
// A record in the caller's pool; null on allocation failure.
fileSpec* fmMPNewFileSpec(int pool, const qsChar* extName, const qsChar* fs, const qsChar* hl,
                          const qsChar* ll);
// Every field to its default (strings empty or null), then traced.
void InitFileSpec(fileSpec* spec);
// Wipes the key text and destroys the record's pool, and with it every
// record copied into it. Only for records that own their pool. Null: 0.
int fmDeleteFileSpec(fileSpec* spec);

// A copy in the source's pool (dies with it); null for null or no memory.
fileSpec* fmCopyFileSpec(const fileSpec* src);
// A copy in the given pool, strings duplicated, cached names only while
// current, alias fields only while the alias is in use, access caches
// never; the system object's private data copied deeply. Null for a null
// source, pool -1, or no memory.
fileSpec* fmMPCopyFileSpec(int pool, const fileSpec* src);
// A copy in a new pool of its own, every field and cached name as it is,
// the access caches cleared. The system object's private data is copied
// deeply too, so the copy outlives its source.
fileSpec* fmFileSpecDup(const fileSpec* src);

// Traces the record (only when the FS trace flag is on).
void fmPrintFileSpec(const fileSpec* spec);

// ---- Setters (0, 102, 109 or 119 as the file header says) ----

int fmSetFs(fileSpec* spec, const qsChar* fs);
int fmSetFs(fileSpec* spec, const char* fs);
int fmSetHl(fileSpec* spec, const qsChar* hl);
int fmSetHl(fileSpec* spec, const char* hl);
// Keeps the cached path name (it does not depend on ll).
int fmSetLl(fileSpec* spec, const qsChar* ll);
int fmSetLlA(fileSpec* spec, const char* ll);
// Exactly count characters of chars (null: empty).
int fmSetLlCounted(fileSpec* spec, const qsChar* chars, size_t count);
int fmSetFsID(fileSpec* spec, uint32_t fsID);
// A trailing ':' is dropped unless tsaType is 6.
int fmSetVolume(fileSpec* spec, const qsChar* volume);
// A leading '/' is dropped.
int fmSetServerName(fileSpec* spec, const qsChar* name);
int fmSetTargetService(fileSpec* spec, const qsChar* name);
int fmSetConnection(fileSpec* spec, int32_t connection);
int fmSetTsaType(fileSpec* spec, int16_t tsaType);
int fmSetNameType(fileSpec* spec, int32_t nameType);
int fmSetOrigNameType(fileSpec* spec, int32_t nameType);
int fmSetDriveLetter(fileSpec* spec, qsChar letter);  // upper-cased
int fmSetParseFlag1(fileSpec* spec, int32_t uncForm);
int fmSetParseFlag2(fileSpec* spec, int32_t localFs);
int fmSetUsesVolumeName(fileSpec* spec, int32_t mountPoint);
int fmSetRootFlag(fileSpec* spec, int32_t isRoot);
int fmSetNameMode(fileSpec* spec, int32_t mode);
int fmSetAuxValue0(fileSpec* spec, int32_t value);
int fmSetAuxValue1(fileSpec* spec, void* fsEntry);
int fmSetAuxValue2(fileSpec* spec, int32_t value);
int fmSetAuxValue3(fileSpec* spec, int32_t value);
int fmSetWorkFlag1(fileSpec* spec, int32_t value);
int fmSetWorkFlag3(fileSpec* spec, int32_t value);
int fmSetAltHl(fileSpec* spec, const qsChar* hl);
int fmSetAltLl(fileSpec* spec, const qsChar* ll);
int fmSetWorkName1(fileSpec* spec, const qsChar* name);
int fmSetWorkName2(fileSpec* spec, const qsChar* name);
// 109 for a null record or name.
int fmSetSubstFileName(fileSpec* spec, const qsChar* name);
int fmSetAltFullName(fileSpec* spec, const qsChar* name);
int fmSetParseWord(fileSpec* spec, int32_t value);
int fmSetDfsKind(fileSpec* spec, int32_t kind);
// A null record is only traced.
int fmSetFsBasicType(fileSpec* spec, int32_t type);
int fmSetSystemObjectType(fileSpec* spec, int32_t type);
// Copies data into the pool as the private data of the record's system
// object type (through the service the system-object layer registers;
// RC_NOT_BUILT while none is). Null data stores null; other types store
// nothing.
int fmSetSysObjPrivData(fileSpec* spec, const void* data);
// A null record is ignored; answers the record.
fileSpec* fmSetGroupFlag(fileSpec* spec, uint8_t flag);
int fmSetGroupFsName(fileSpec* spec, const qsChar* name);
// An empty name stores null.
int fmSetMacHfsFsName(fileSpec* spec, const qsChar* name);
int fmSetIsMacHfsFS(fileSpec* spec, int32_t flag);
int fmSetAuxName(fileSpec* spec, const qsChar* name);
// The previous key text is wiped before the new one is stored.
int fmSetEncKeyText(fileSpec* spec, const qsChar* text);
// 102 for a null record.
int fmSetAliasFlag(fileSpec* spec, int32_t snapHandle);
int fmSetOrigFsName(fileSpec* spec, const qsChar* name);
int fmSetAliasFsName(fileSpec* spec, const qsChar* name);
// Upper-cased, 0 stays 0; 109 for a null record.
int fmSetAliasDriveLetter(fileSpec* spec, qsChar letter);
// A trailing ':' is dropped; 109 for a null record.
int fmSetAliasVolume(fileSpec* spec, const qsChar* volume);

// The case sensitivity of a file-space record (the correspondence table's
// entry), or when none is given of the file system itself (fioStatFS).
struct fmFsCaseSource {
  int32_t bIsFSCaseSensitive;
};
int fmSetFSCaseSensitivity(fileSpec* spec, const fmFsCaseSource* fsRecord);
int fmSetFSCaseSensitivity(fileSpec* spec, int32_t caseSensitive);

// Appends text to a part (FM_PART_*); FM_PART_SERVER_PREFIX puts
// dirDelimStr, serverName and serverDelimStr in front of fs. 102 without
// room, 109 for a null record.
int fmAppendToName(fileSpec* spec, const qsChar* text, int part);

// ---- Names ----

// The full name (prefix, hl, ll), the path name (prefix, hl), and their
// access forms (through the volume alias while it is in use); strings in
// the record's pool, null without memory. Full and path names are cached
// until a setter changes what they are built of.
qsChar* fmGetFullName(fileSpec* spec);
// How many characters of fmGetFullName's name are its file-space part
// ("Q:" for a drive, the file space itself for a share; 0 where the name
// begins with the high-level name).
size_t fmGetFullNameRootLength(const fileSpec* spec);
qsChar* fmGetPathName(fileSpec* spec);
qsChar* fmGetAccessFullName(fileSpec* spec);
qsChar* fmGetAccessPathName(fileSpec* spec);
// aliasFsName while the alias is in use, volume for tsaType 6, else fs.
const qsChar* fmGetAccessFsName(const fileSpec* spec);
// "X:" or, for a volume mounted on a directory, its drive path
// ("C:\MNT\VOL"), upper-cased, in the pool; null on failure.
qsChar* fmGetFsDriveName(fileSpec* spec);
int32_t fmGetbIsCaseSensitive(const fileSpec* spec);
int32_t fmIsNameCaseSensitive(const fileSpec* spec);

// Delimiters of a name type (nothing for tsaType 9).
int fmSetDelimiters(fileSpec* spec, int32_t nameType);
// Fills volume, server, drive and flags from the parse of fs.
int fmResolveFsName(fileSpec* spec);
// Switches access through the volume alias on or off.
int fmSetUseVolAlias(fileSpec* spec, int32_t on);
// Moves the last component of hl into ll.
int fmSplitHlLl(fileSpec* spec);
// Exchanges hl/ll with altHl/altLl.
int fmSwapAltNames(fileSpec* spec);

// Unescaped occurrences of delim in name (an occurrence is escaped when
// the character before it is escape and the one before that is not).
int fmCountDelims(const qsChar* name, qsChar delim, qsChar escape);
// The n-th unescaped occurrence (0: the first, escaped or not); null
// when there are fewer.
const qsChar* fmFindNthDelim(const qsChar* name, int n, qsChar delim, qsChar escape);
// Kept for the restore engine: 0 for any record; null gives -1 and 1.
int fmCheckSpecA(const fileSpec* spec);
int fmCheckSpecB(const fileSpec* spec);
void fmReplaceChar(qsChar* chars, size_t count, qsChar from, qsChar to);
// Upper-cases the letters of hl and ll whose case maps round trip.
void fmFoldNameCase(fileSpec* spec);

// ---- Services the system-object layer registers ----

// Copies a system object's private-data record into the record's pool.
struct fmSysObjServices {
  int (*copyPrivData)(fileSpec* spec, const void* data, void** copy);

  template <class F>
  static void forEachMember(F&& f) {
    f("copyPrivData", &fmSysObjServices::copyPrivData);
  }
};
// Takes the table's non-null members (copied); the others stay as they
// are. Null unregisters every member (tests).
void fmRegisterSysObjServices(const fmSysObjServices* services);
// The members in force (null: not registered).
const fmSysObjServices& fmSysObjServicesInForce();

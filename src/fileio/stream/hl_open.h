// Opening and closing objects for backup and restore.
//
// HlOpen prepares the open-object record of one object when its data
// stream opens (it decides how the object is opened, without opening it);
// the file-contents mechanism (FileOpen, FileRead, FileWrite, FileClose)
// opens, reads or writes and closes the object's unnamed data through it;
// the other mechanisms park what they receive in its slots; HlClose
// finishes a restored object in a fixed order (times, attribute bits,
// security, hard links) and frees the record.
//
// Every file call goes through host::FileSystem. A file created or
// replaced by a restore is its owner's alone (mode 0600) until HlClose has
// applied its security (or found none to apply), then gets the mode of the
// file it replaced or a new file's; when the security cannot be applied it
// stays owner-only, and HlClose reports the failure. A directory's mode is
// left as it is.
//
// Each record belongs to one thread at a time; the sequence counters only
// number traces.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_extras.h"

struct fileSpec;
struct fioRestoreTarget;
struct optStruct;

// Open types.
enum : uint16_t {
  FIO_OPEN_BACKUP = 1,           // read; others may read and write
  FIO_OPEN_RESTORE_REPLACE = 2,  // write, replacing the object
  FIO_OPEN_RESTORE_NEW = 4,      // write, never replacing
  FIO_OPEN_BACKUP_READONLY = 8,  // read; others may only read
};

// A backup open (read for backup, either sharing mode), as against a restore.
inline bool fioIsBackupOpen(uint16_t t) { return t == FIO_OPEN_BACKUP || t == FIO_OPEN_BACKUP_READONLY; }

// Access values of the checks.
enum : int {
  FIO_ACCESS_EXIST = 0,
  FIO_ACCESS_EXECUTE = 1,
  FIO_ACCESS_WRITE = 2,
  FIO_ACCESS_READ = 4,
  FIO_ACCESS_READWRITE = 6,
  FIO_ACCESS_ISDIR = 8,
  FIO_ACCESS_DIRACCESS = 16,
};

constexpr uint32_t HL_MAGIC = 0x11112222u;
constexpr uint32_t FILE_STREAM_MAGIC = 0x34395450u;
constexpr uint32_t HL_MAGIC_CLOSED = 0xFFFFFFFFu;

// Pre-allocation of restored files from this size on (bytes).
constexpr uint64_t FIO_PREALLOC_THRESHOLD = 10485760;

// The open-object record.
struct hlObject {
  uint32_t magic;
  uint32_t seqNum;
  intptr_t handle;  // the object's open file (FileOpen), -1 until then
  uint16_t openType;
  Attrib attrib;    // the record given to HlOpen
  uint32_t flags;
  int16_t fsType;
  int32_t bIsDir;
  uint32_t access, share, disposition, flagsAndAttributes;
  int32_t bNtfsOnNT, bNtfsOnNT2;
  int32_t bNT;
  int32_t bIsRoot;
  int32_t bNTBackupFormat;
  int32_t bRawEncrypted;
  uint32_t fsFlags;
  uint32_t savedErrorMode;
  int32_t bHasData;
  int32_t bHasNamedStreams;
  uint32_t priorMode;  // mode of the file a restore replaced, 0 when new
  int32_t bRestoreOpened;  // a restore's FileOpen created or emptied the file
  int32_t bFreshName;      // a restore's name made for this object alone: nothing has it
  int32_t bFreshFile;      // the file was created by this restore (it keeps nothing of before)
  uint64_t aclWritesAtCreate;  // host::defaultAclWrites() just before it was created
  fileSpec* spec;
  NtSecurityInfo* security;         // parked security
  fioAllocRangeList* sparse;        // parked allocated ranges
  uint32_t sparsePos;               // next allocated range while writing
  fioReparseRecord* reparse;
  fioDfsRecord* dfs;
  fioHardLinkRecord* hardLinks;
  const optStruct* options;
};

// The file-contents stream.
struct fileStream {
  uint32_t magic;
  uint32_t seqNum;
  uint16_t openType;
  uint64_t position;
  Attrib attrib;
  hlObject* hl;
  uint32_t flags;  // bit 0: no attribute record was given
  int16_t fsType;
  int32_t bSparse;  // the file was marked sparse for restore
  int32_t bFromSubstitute;
  qsChar* substName;  // the substitute file read instead (tracked allocator)
};

// What the caller of a restore's open knows of the object.
struct hlOpenHints {
  // The name was made for this object alone (a temporary name of the
  // restore's own): nothing is looked for under it, and the file is
  // created there exclusively.
  bool freshName = false;
};

// Prepares the record. 0; 109 for an unknown type or a backup without an
// attribute record; 104 when a restored object's directory is missing; the
// file-system type's error; 102. *size (may be null) is the bytes a backup
// will read. hints may be null (nothing known).
//
// A restored regular file stays open from FileOpen to HlClose, which
// finishes it through that open file (times, attribute bits, security):
// the steps reach the file that was written, whatever its name meanwhile.
int HlOpen(fileSpec* spec, const Attrib* attrib, uint16_t openType, const hlOpenHints* hints,
           uint64_t* size, hlObject** out);
// Finishes and frees the record: the last failure of the finishing steps,
// else 0; 110 for a bad magic (nothing freed). The parked hard links are
// made last, and only when every step before succeeded: a name is never
// given to a file that is not whole.
int HlClose(hlObject* hl);
// The restored file of hl made under t (its directory and name) by a
// mechanism other than the contents' (the first named stream of a file
// that has no data): a name made for the object alone is created
// exclusively, owner-only, and held open in the record for HlClose, as
// FileOpen's file is. 0 also when the record holds its file already;
// else the system error.
uint32_t HlMakeRestoredFile(hlObject* hl, const fioRestoreTarget& t);
// Frees the record of an object whose restore cannot be finished: none of
// the finishing steps run; the file is removed when this restore created
// or emptied it (FileOpen), and otherwise left as it was. 0, 110 for a bad
// magic (nothing freed), or the translated error of the removal.
int HlAbandon(hlObject* hl);

// The mechanism's Open: *stream is null (result 0) when there is nothing
// to read. 0, 109, 153 or 933 for a busy file, 102, or a translated error.
int FileOpen(fileSpec* spec, const Attrib* attrib, uint16_t openType, uint64_t* size,
             fileStream** stream, hlObject* hl);
// 110 bad magic, 106 wrong direction, 152 for a damaged read, or the
// translated error. *count the bytes read (0 at the end).
int FileRead(fileStream* stream, void* buffer, uint32_t size, uint32_t* count);
// 110, 106, 111 for a short write (disk full), 165, or the translated
// error. With parked allocated ranges the holes between them stay holes.
int FileWrite(fileStream* stream, const void* buffer, uint32_t size, uint32_t* count);
// Sets the end of a restored file at the position (where it can differ:
// a file that was not emptied or created by the open, holes at its end)
// and frees; a restored file stays open for HlClose, a read one is closed.
// 110, else the last failure.
int FileClose(fileStream* stream);

// Access checks before a restore: 0, or 104 (missing), 106 (refused), 126
// (not a directory), 933 (in use), 993 (only the case of the name matches).
int fioCheckFileAccess(fileSpec* spec, int access);
int fioCheckObjAccess(const qsChar* path, int isRoot, int access);
// The check itself: 0, or -1 with errno 2 (not found), 13 (refused) or 20
// (not a directory) and the system error in *sysErr; 993 as above.
int NTObjAccess(const qsChar* path, uint32_t* sysErr, int isRoot, int access);

// Writes a parked security record on the object. 0 or a system error.
int SetFileSecurityInfo(const qsChar* path, const NtSecurityInfo* info, uint32_t attributes);

// The bVolMountPoint of the object a backup operand names; 0 when the
// operand cannot be parsed or read.
uint32_t fioIsVolMountPointName(const qsChar* text);

// The attribute record of one file-system object (Attrib): size, kind,
// times, Windows attribute bits, a summary of its security and the sizes of
// the extra data blocks that travel with it. One is read from the disk for
// every object a backup looks at (fioGetAttrib), one comes back from the
// server, and fioCmpAttribs decides between them whether the object is sent
// again, only its attributes are updated, or nothing happens.
//
// The record is a plain value: copied whole, owning nothing (its one pointer,
// the class record a query reply bound it to, belongs to the policy set). Its
// stored form (249 bytes, packed, little-endian) is in attrib_format.h; the
// dependent part's wire form in attrib_wire_format.h.
//
// Times are FILETIMEs: 100-nanosecond ticks since 1601-01-01 UTC.
//
// Thread-safety: no function keeps state or takes a lock; callers on
// different threads use different records.
#pragma once

#include <cstdint>

#include "common/nls/dates.h"

struct fileSpec;
struct psMgmtClass;

// The Windows-dependent part.
struct AttribDep {
  uint8_t attribVersion;  // 8 in records this client builds
  uint32_t securityCRC;
  uint32_t legacyCRC;  // never sent
  uint32_t dwOwnerSidSize;
  uint32_t dwGroupSidSize;
  uint32_t dwDaclSize;
  uint32_t dwSaclSize;
  uint32_t dwSDSize;
  uint32_t dwFileAttributes;
  uint64_t ftCreationTime;
  uint64_t ftLastAccessTime;
  uint64_t ftLastWriteTime;
  uint16_t DOW_wr_time;  // local time, DOS form
  uint16_t DOW_wr_date;
  uint64_t qwDataForkSize;
  uint32_t dwAfpResourceSize;
  uint32_t dwAfpAfpInfoSize;
  uint32_t dwAfpInfoSize;
  uint32_t dwAfpIndIndexSize;
  uint32_t dwAfpDesktopSize;
  uint32_t bInUTF8;
  uint32_t bDblByteChars;
  uint32_t shareCRC;
  uint32_t dwMachNameLen;  // 0xFFFFFFFF: the directory-level share form
  uint32_t dwShrNameLen;
  uint32_t dwShrBuffLen;
  uint32_t sparseSDBSize;  // allocated-range list bytes + 6, 0 when none
  uint32_t bVolMountPoint;
  uint16_t repasrseSDBSize;  // reparse data length + 4, 0 when none
  uint16_t MSDfsSDBSize;     // DFS data length + 4, 0 when none
  uint32_t bMSDfsJunction;
  uint32_t bNTBackupFormat;
  uint32_t bContainsSecurity;
  uint64_t totalBackupStreamSize;
  uint16_t numberOfNamedStreams;
  uint64_t totalNamedStreamSize;
  uint8_t objFileType;
  uint8_t objDrive;
  char cAlternateFileName[14];  // multibyte, NUL-terminated when shorter
  uint8_t extVersion6[36];      // carried only by dependent version 6
  // This platform's part (the Linux part behind a version-8 block): 0 when
  // the record has none (a block of an older client, a default record),
  // else its layout version. Neither in the stored image nor compared by
  // fioIsChangedSince's reserved bytes.
  uint8_t linuxVersion;
  uint8_t linuxFlags;     // ATTRIB_LINUX_*
  int64_t changeTimeNs;   // status-change time, ns since 1970 (ATTRIB_LINUX_CHANGE_TIME)
};

// What the statements say of sending an object: for encryption,
// compression and subfile delta each the MODE_IE of the first statement of
// its kind that matches the object's name (1 include, 2 exclude), 0 when
// none does; decided 0 while they are not matched yet.
struct AttribSendRules {
  uint8_t decided;
  uint8_t encrypt;
  uint8_t compress;
  uint8_t subfile;
};

struct Attrib {
  uint8_t os;      // 22 for this client
  uint8_t fs;      // file-system type code of the file space
  uint8_t client;  // 1
  uint64_t fileSize;
  uint16_t type;  // low three bits: 1 file, 2 directory, 4 other
  uint8_t reserved[19];
  uint32_t attrFlags;
  uint8_t build;
  uint8_t mod;  // low seven bits
  uint32_t attrOnly;
  AttribDep dep;
  // What a query reply says of the stored version (set by the session's
  // readers; neither stored nor sent).
  const psMgmtClass* mcEntry;  // class record of the policy set, not owned
  uint32_t mcNum;
  uint32_t cgNum;
  qsDate backupDate;
  // What a read that looked at the object without its extended attributes
  // left to be filled (ATTRIB_PENDING_*; neither stored nor sent): see
  // fioCompleteAttrib.
  uint8_t pending;
  // The include-exclude answers sending the object takes, matched once
  // where it entered the backup (neither stored nor sent): see
  // fileio/attrib/send_rules.h.
  AttribSendRules sendRules;
};

// ---- Constants ----

enum : uint8_t {
  ATTRIB_OS_THIS_CLIENT = 22,
  ATTRIB_CLIENT_THIS = 1,
  ATTRIB_BUILD_THIS = 34,
  ATTRIB_MOD_THIS = 0,
  ATTRIB_FS_DEFAULT = 30,  // what fioInitAttrib puts in fs
};

// Object type words fioGetAttrib writes, and the kinds (type AND 7).
enum : uint16_t {
  ATTRIB_TYPE_FILE = 0x249,
  ATTRIB_TYPE_DIR = 0x24A,
  ATTRIB_TYPE_NOT_FOUND = 0x86,
  ATTRIB_TYPE_DEVICE = 6,
  ATTRIB_KIND_MASK = 7,
  ATTRIB_KIND_FILE = 1,
  ATTRIB_KIND_DIR = 2,
};

// attrFlags bits this layer reads or writes.
enum : uint32_t {
  ATTRIB_FLAG_OLD_LAYOUT = 0x40,  // the server's record was in an older layout
  ATTRIB_FLAG_SPARSE_DATA = 0x400,
  ATTRIB_FLAG_MIGR_MASK = 0x1800,
  FIO_MIGRSTATE_MIGRATED = 0x1000,
};

// Dependent-part versions.
enum : uint8_t {
  ATTRIB_DEP_VERSION = 8,
  ATTRIB_DEP_JETDB = 101,
  ATTRIB_DEP_GROUP_LEADER = 200,
  ATTRIB_DEP_SHORT = 201,
  ATTRIB_DEP_UNKNOWN = 255,
};

// Windows attribute bits.
enum : uint32_t {
  FILE_ATTR_READONLY = 0x1,
  FILE_ATTR_HIDDEN = 0x2,
  FILE_ATTR_SYSTEM = 0x4,
  FILE_ATTR_DIRECTORY = 0x10,
  FILE_ATTR_ARCHIVE = 0x20,
  FILE_ATTR_NORMAL = 0x80,
  FILE_ATTR_SPARSE = 0x200,
  FILE_ATTR_REPARSE = 0x400,
  FILE_ATTR_COMPRESSED = 0x800,
  FILE_ATTR_OFFLINE = 0x1000,
  FILE_ATTR_ENCRYPTED = 0x4000,
};

// Flags of this platform's part.
enum : uint8_t {
  ATTRIB_LINUX_CHANGE_TIME = 0x01,    // changeTimeNs holds
  ATTRIB_LINUX_CREATION_KEPT = 0x02,  // the object keeps its creation time beside it
};

// What a record's read left to be filled (Attrib::pending).
enum : uint8_t {
  // Everything the object's extended attributes give: the attribute
  // word's own bits, the kept creation time, the short name, the security
  // summary and the named streams.
  ATTRIB_PENDING_XATTRS = 0x01,
};

// Results of fioCmpAttribs.
enum : int {
  ATTRIBS_UPDATE = -1,
  ATTRIBS_EQUAL = 0,
  ATTRIBS_BACKUP = 1,
  ATTRIBS_ACL_INCOMPAT = 2,
};

// Dates fioGetAttribDate reads.
enum : int { ATTRIB_DATE_WRITE = 1, ATTRIB_DATE_CREATION = 2, ATTRIB_DATE_ACCESS = 3 };

// ---- Building and copying ----

// The defaults of a plain file: all zero, then os 22, fs 30, client 1,
// type 0x249, build 34, mod 0, attribVersion 8. 0 (109 for a null record).
int fioInitAttrib(const fileSpec* spec, Attrib* attrib);
// The whole record; 109 when either pointer is null.
int fioCopyAttrib(Attrib* to, const Attrib* from);
// The hook for system-object file spaces; changes nothing here. 0.
int fioInitSpecialAttrib(const fileSpec* spec, Attrib* attrib);

// Reads the object the fileSpec record names. 0, or: 102, the FAILEDRC
// value under error injection, 105 or 162 for a root that cannot be read,
// 286 for a directory where a file was expected, 993 for a name that
// differs only in case from the one on disk, the file-system type's
// error, a failed security read's code (267 unless the system said access
// denied, sharing violation or privilege not held), or the translation of
// the search's error. A failed search leaves type 0x86 in the record.
int fioGetAttrib(fileSpec* spec, Attrib* attrib);

// The security summary in the legacy form into legacyCRC and the four
// legacy sizes.
int fioGetLegacyAcl(fileSpec* spec, Attrib* attrib);

// Fills what a read that did not look at the object's extended attributes
// left (attrib->pending, set by a scan with bDeferXattrs; nothing to do
// for 0). known, the server's record of the object or null, stands for
// those parts when it carries the status-change time and that time, the
// size, the write time, the kind, the attribute bits the object's own
// facts give and the read's settings are the record's: nothing of the
// object can have changed since it was made (the kernel moves the time
// with every change of data, mode, owner, access list, extended attribute
// or link count), and no file call is made. Otherwise spec's object is
// read again whole (fioGetAttrib), the record taking its dependent part,
// size and flags and keeping its binding. 0, or the read's code (the
// record then stays as the scan made it, pending cleared).
int fioCompleteAttrib(fileSpec* spec, const Attrib* known, Attrib* attrib);

// ---- Comparing ----

// old: the server's record; now: the record just read from the disk.
// ATTRIBS_EQUAL, ATTRIBS_BACKUP, ATTRIBS_UPDATE (now then carries attrOnly
// 1 and old's build and mod) or ATTRIBS_ACL_INCOMPAT (compute the legacy
// summary of now and compare again). Where both records carry the
// status-change time, a moved one gives ATTRIBS_BACKUP whatever else
// compares equal; records without it compare as they always have. A given contentChanged is set to 0 on
// entry and to 1 with ATTRIBS_BACKUP when size, time, encryption, named
// streams or DFS data changed.
int fioCmpAttribs(const Attrib* old, Attrib* now, int* contentChanged);
// Marks now as an attribute-only update made by old's build.
void fioUpdateAttrBuildMod(const Attrib* old, Attrib* now);
// Without a date: the four reserved bytes from the fifth differ or the
// comparison is not ATTRIBS_EQUAL. With one: now's last write time (DOS
// precision, local) is later than date.
bool fioIsChangedSince(const Attrib* old, Attrib* now, const qsDate* date);
// a's last write time is later than b's.
bool fioIsModifiedLater(const Attrib* a, const Attrib* b);

// ---- Dates ----

// which: ATTRIB_DATE_*; any other value writes nothing. exact 1 keeps the
// seconds, otherwise DOS precision (two-second steps). 0.
int fioGetAttribDate(const Attrib* attrib, qsDate* date, int which, int exact);
// UTC FILETIME to local qsDate fields (year written big-endian into
// year[2], then month, day, hour, minute, second).
void fioFileTimeToDate(uint64_t fileTime, uint8_t* year, uint8_t* month, uint8_t* day,
                       uint8_t* hour, uint8_t* minute, uint8_t* second, int exact);
// The DOS date and time words of a UTC FILETIME in local time; false (both
// 0) for a time outside 1980-2107.
bool fioFileTimeToDosDateTime(uint64_t fileTime, uint16_t* dosDate, uint16_t* dosTime);
// The UTC FILETIME of DOS date and time words read as local time; false
// for words that name no valid time.
bool fioDosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, uint64_t* fileTime);

// ---- Accessors ----

uint8_t fioGetObjDrive(const Attrib* attrib);
uint32_t fioIsVolMountPoint(const Attrib* attrib);  // 0 for null
uint32_t fioIsMSDfsJunction(const Attrib* attrib);  // 0 for null
uint32_t fioIsEncrypted(const Attrib* attrib);      // dwFileAttributes AND 0x4000
bool fioIsFilesizeSupported();

// The bytes the object's data stream will carry (0 when nothing).
uint64_t fioGetObjectSize(const Attrib* attrib);

// Attribute bits for traces, as pairs of characters ("D N A H S R XCXSXRXE"
// with hyphens for absent bits); text holds 25 characters.
void fioAttribString(char* text, uint32_t attributes);

// ---- Setting on restore ----

// The creation time a restore keeps beside the object for the record
// (Linux sets no birth time): null where the record's Linux part says the
// object kept none of its own (its creation time was the file system's,
// so nothing is added), else the record's.
const uint64_t* fioRestoredCreationTime(const Attrib* attrib);
// Sets dwFileAttributes on the object (nothing for the root of a file
// space). 0 or the translated error.
int fioSetAttrib(fileSpec* spec, AttribDep dep);
// Sets FILE_ATTRIBUTE_NORMAL.
int fioSetNormalAttrib(fileSpec* spec);
// A directory's three times, then its attribute bits.
int fioSetDirAttrib(fileSpec* spec, const Attrib* attrib);
// fioSetAttrib for kind 1, fioSetDirAttrib otherwise; traces a failure.
// Always 0.
int FIOChgAttrib(fileSpec* spec, const Attrib* attrib);
// Clears the archive bit of a backed-up file. Always 0 (a failure raises
// the process return code to 7421).
int fioResetArchiveAttribute(const Attrib* attrib, fileSpec* spec);
// Puts the recorded last-access time back; false on failure.
bool fioResetBackupDate(const Attrib* attrib, fileSpec* spec);

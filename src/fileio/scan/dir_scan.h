// The directory scan: every walk of the file system (backup, archive,
// preview, the GUI's trees) reads a directory through it. fioScanBegin sets
// a scan up, each fioScanDirEntry returns one entry with its name and its
// attribute record filled, fioScanEnd closes it. The scan passes over "."
// and "..", and over the kinds the caller did not ask for; it returns with
// a "skip" result the entries whose name or path is too long (119), cannot
// be represented or are excluded (196). Entries come in the order the
// system delivers them: the lists of dir_read.h sort them.
//
// On this platform a scan reads its directory through one descriptor
// (host::DirHandle): one look and one listing of extended attributes per
// entry (no listing where the caller leaves them to fioCompleteAttrib:
// bDeferXattrs), no path rebuilt. Every entry also carries its device and inode
// (hard links and loops are found by them). A directory entry that is the
// scanned directory itself or one of its ancestors (a bind mount, or a
// link, looping back) is returned with 118, so that no walk goes round it.
//
// A scan is used by one thread at a time; different scans are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/string/qschar.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_fill.h"
#include "common/util/service_table.h"

class fioEntriesAhead;
struct fileSpec;
struct ucEntryFacts;

namespace host {
class DirHandle;
}

// Longest name an entry stores, and the entry's name field.
constexpr size_t FIO_SCAN_NAME_MAX = 255;
constexpr size_t FIO_DIR_ENTRY_NAME_CHARS = 257;
// The caller's path buffers: a directory path of up to 8,192 characters,
// the search pattern or a delimiter and a name of up to 255 after it.
constexpr size_t FIO_SCAN_PATH_CHARS = 8452;
// Longest high-level name, delimiter and name of a directory, and of any
// other object.
constexpr size_t FIO_SCAN_DIR_PATH_MAX = 8192;
constexpr size_t FIO_SCAN_OBJ_PATH_MAX = 8447;

// wantedKinds.
enum : uint8_t {
  FIO_SCAN_DIRS = 1,
  FIO_SCAN_OBJECTS = 2,
  FIO_SCAN_SYMLINK_AS_FILE = 4,  // symbolic links count as files
};

// Bits of an entry's attribute type word the scan sets.
enum : uint16_t {
  FIO_SCAN_TYPE_DIR_TOO_LONG = 0x128A,   // type of a directory whose name check failed
  FIO_SCAN_TYPE_FILE_TOO_LONG = 0x1289,  // of any other object
  FIO_SCAN_TYPE_NOT_MAPPABLE = 0x2000,   // its name cannot be represented
};

// One entry. The scan fills attrib, delim, name, device, inode and
// linkCount; next and entryFlags are the list code's (dir_read.h).
struct fioDirEntry {
  fioDirEntry* next;    // the link word: the list code chains copies through it
  Attrib attrib;
  uint32_t entryFlags;  // bit 0 not accessible, bit 1 damaged
  uint64_t device;      // st_dev and st_ino of the object itself
  uint64_t inode;
  uint32_t linkCount;
  qsChar delim;         // the fileSpec record's dirDelim
  qsChar name[FIO_DIR_ENTRY_NAME_CHARS];  // NUL-terminated, at most 255 characters
};

// The bytes of an entry up to its name's terminator: what fioScanDirEntry
// reports as the entry's length and what a list copies.
size_t fioDirEntryLength(const fioDirEntry* entry);

// Name limits of the caller, in bytes of UTF-8: the longest low-level and
// high-level names the server takes.
struct fioNameLimits {
  uint16_t maxLl;
  uint16_t maxHl;
};

// The VSS backup's exclude cache: full live paths (upper-cased) of objects
// the snapshot writers exclude. A scan asks it with the entry's live path
// (fioScan::path; a file space named as this computer's administrative
// share "\\<computer>\x$" in its drive form "X:"), also when it reads
// through a volume alias or snapshot.
// Attached for the process with fioSetScanExcludeCache; null: none.
// contains() may be called from several scans' threads at once.
class fioExcludeCache {
 public:
  virtual ~fioExcludeCache() = default;
  virtual bool contains(const std::u16string& upperCasedPath) const = 0;
};
void fioSetScanExcludeCache(const fioExcludeCache* cache);
const fioExcludeCache* fioGetScanExcludeCache();

// The scan record (one per open scan).
struct fioScan {
  qsChar* path;        // the caller's buffer (FIO_SCAN_PATH_CHARS): the directory path
  uint16_t pathLen;    // its length in characters (where appending starts)
  qsChar* accessPath;  // the same directory through the volume alias or snapshot
  uint16_t accessPathLen;
  uint8_t wantedKinds;
  int32_t bWholeDir;   // 1: every entry; 0: the one object named by the fileSpec's ll
  int32_t bFirstCall;
  int16_t fsType;
  int32_t bSystemDir;
  int32_t bSfpCatDir;
  int32_t bBootDir;
  int32_t bOnSystemDrive;
  int32_t bDllCacheDir;
  int32_t bFilterSysFiles;
  int32_t bExcludeDir;
  int32_t bMbNamesOnly;
  const fioExcludeCache* excludeCache;
  std::u16string excludeKeyDir;  // the directory as the cache's keys name it (upper-cased)
  std::u16string excludeKey;     // the key of the entry in hand
  // The options the entries' attribute records depend on: the active
  // options' at fioScanBegin; a caller with options of its own sets them
  // before the first entry.
  fioAttribOptions attribOptions;
  // The entries' extended attributes are left to fioCompleteAttrib: no
  // attribute is listed or read, and each record says what is missing
  // (Attrib::pending). Set by the caller before the first entry.
  bool bDeferXattrs = false;

  // This platform's search: the open directory and what the scan keeps.
  std::unique_ptr<host::DirHandle> dir;
  std::unique_ptr<fioEntriesAhead> ahead;  // the whole directory's entries looked at ahead (see dir_scan_ahead.h)
  bool bUseAccess;           // the access path names the directory
  bool bSearchDone;          // the single object was returned
  std::string linuxDir;      // the directory's Linux path
  std::vector<std::pair<uint64_t, uint64_t>> ancestors;  // (dev, ino) of the directory and up
  bool bAncestorsRead;
  fileSpec* entrySpec;       // a copy naming the current entry, for the extra-data modules
  int32_t callerWord;
  // The current entry: its system name and facts, kept so that their
  // buffers serve the next entry too.
  std::string rawName;
  std::unique_ptr<ucEntryFacts> facts;
  int8_t pathSurrogates = -1;  // the directory's path holds UTF-16 surrogates (-1: not looked at)
  // The current entry's security descriptor, and the last one summarised
  // with its length and CRC (most entries of a directory share one).
  std::string security;
  std::string summarised;
  uint32_t summarisedSize = 0, summarisedCrc = 0;
  int64_t summarisedOffset = -1;  // the CRC offset setting it was made with (-1: none made)
};

// Sets a scan up (opens nothing yet). path and accessPath are the caller's
// buffers of FIO_SCAN_PATH_CHARS characters holding the directory's path
// (pathLen and accessPathLen characters; accessPath may equal path); they
// must outlive the scan and hold each entry's full path after it. 0, or 102
// without memory (*scanOut null).
int fioScanBegin(fileSpec* spec, int bWholeDir, qsChar* path, uint16_t pathLen,
                 uint8_t wantedKinds, int32_t callerWord, fioScan** scanOut, int unfiltered,
                 qsChar* accessPath, uint16_t accessPathLen);
// The next entry into *entry (which the caller cleared) and its length
// into *entryLength. 0 for an entry; 121 at the end; 106 for an unreadable
// directory or entry; 118 for a directory that loops back; 119 for a name
// or path too long (the entry filled, its type marked); 196 for an excluded
// one; 199 for a corrupted one; 281 for a corrupted disk; 935 for an
// invalid directory name; another code of a failed search. limits may be
// null.
int fioScanDirEntry(fileSpec* spec, fioDirEntry* entry, uint32_t* entryLength, fioScan* scan,
                    const fioNameLimits* limits, int32_t callerWord);
// Closes the scan and frees the record; null does nothing.
void fioScanEnd(fioScan* scan);

// The system-object file scans: start one of kind 1 to 15 (null for any
// other kind or when the kind's scanner is not there), take its next file
// (1) or the end (0), end it. They dispatch by the kind to the scanners of
// the system-state layer, which sits above this one and registers them.
enum fioSysFileFamily : int {
  FIO_SYSFILES_PROTECTED = 1,  // kinds 1 to 6, started with the category 0 to 5
  FIO_SYSFILES_NTDS,           // kinds 7, 8 (started with the kind)
  FIO_SYSFILES_FRS,            // kind 9
  FIO_SYSFILES_CERTSRV,        // kinds 10, 11, 15 (the kind)
  FIO_SYSFILES_SYSVOL,         // kind 12
  FIO_SYSFILES_LEGACY_SERVICES,  // kind 13 (the kind)
  FIO_SYSFILES_VSS,            // kind 14
};
struct fioSystemFileScanners {
  // Starts a family's scan with its argument (0 when it takes none); null
  // when it cannot.
  void* (*start)(fioSysFileFamily family, int argument);
  // Protected files: 1 with the file's flag and its wide path (up to 8,192
  // characters and the terminator), 0 at the end.
  int (*nextProtected)(void* scan, uint8_t* flag, qsChar* path);
  // The other families fill the caller's record themselves; 1 or 0.
  int (*next)(fioSysFileFamily family, void* scan, void* record, int kind);
  void (*end)(fioSysFileFamily family, void* scan, int kind);

  template <class F>
  static void forEachMember(F&& f) {
    f("start", &fioSystemFileScanners::start);
    f("nextProtected", &fioSystemFileScanners::nextProtected);
    f("next", &fioSystemFileScanners::next);
    f("end", &fioSystemFileScanners::end);
  }
};
// Takes the table's non-null members (copied); the others stay as they
// are. Null unregisters every member (tests).
void fioRegisterSystemFileScanners(const fioSystemFileScanners* scanners);
// The members in force (null: not registered).
const fioSystemFileScanners& fioSystemFileScannersInForce();
// The record GetNextSystemFile fills for kinds 1 to 6.
struct fioProtectedFileRecord {
  uint8_t flag;
  qsChar path[8193];
};
void* fioObjScanBegin(int kind);
int GetNextSystemFile(void* scan, void* entry, int kind);
void EndSystemFileScan(void* scan, int kind);

// Reading one directory for a walk (backup, archive, preview, the GUI's
// trees): into lists of entries, or entry by entry, on top of the scan
// (dir_scan.h), with the checks the walk needs: excluded directories,
// names that differ only in case, damaged entries, directories that loop
// back. Also the exclude-directory test and the question whether a
// directory has subdirectories.
//
// Entries put into a list are copies of the scan's entry (the bytes up to
// the name's terminator, fioDirEntryLength) allocated in the list's memory
// pool and chained through their first word; the caller destroys the pools.
// A read is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "common/string/qschar.h"
#include "fileio/scan/dir_scan.h"

struct fileSpec;
struct ieListSet;
class DEventCollector;

// Operation kinds the reading tells apart.
enum : int32_t {
  FIO_OP_ARCHIVE = 3,
  FIO_OP_UNBOUND = 33,  // entries are not bound to include-exclude statements
};

// Entry flags (fioDirEntry::entryFlags).
enum : uint32_t {
  FIO_ENTRY_NOT_ACCESSIBLE = 0x1,
  FIO_ENTRY_DAMAGED = 0x2,
};

// Type-word bits the reading sets.
enum : uint16_t {
  FIO_ENTRY_TYPE_LOOPED = 0x30,      // a directory that loops back
  FIO_ENTRY_TYPE_TOO_LONG = 0x1000,  // name too long for the server
  FIO_ENTRY_TYPE_BIND_MARK = 0x600,  // set before binding when the fileSpec record asks for it
  FIO_ENTRY_TYPE_UNREADABLE = 0x4000,
  FIO_ENTRY_TYPE_UNWRITABLE = 0x8000,
};

// The include-exclude object of the operation: its statements and the
// binding of entries to them (the option layer's pbBindDirObject and
// pbFileBind, which the engine supplies).
class fioIeObject {
 public:
  virtual ~fioIeObject() = default;
  // The statement lists (exclude-directory statements: dirExList, the
  // alternative list dirExList2); null when there are none.
  virtual ieListSet* statements() = 0;
  // Bind an entry (its full name) to its include-exclude state: the low
  // three bits of attrib->attrFlags, 0 when no statement binds it.
  virtual void bindDir(const qsChar* path, Attrib* attrib, int32_t operationKind,
                       int32_t systemObjectType) = 0;
  virtual void bindFile(const qsChar* path, Attrib* attrib, int32_t operationKind,
                        int32_t systemObjectType) = 0;
  // The same for an entry of a directory whose entries' case rule the read
  // asked once (fioNameIsCaseSensitive of its first entry: 0 or 1); an
  // object that would ask again for each name takes it from here.
  virtual void bindFileOfDir(const qsChar* path, int caseFlag, Attrib* attrib, int32_t operationKind,
                             int32_t systemObjectType) {
    (void)caseFlag;
    bindFile(path, attrib, operationKind, systemObjectType);
  }
  // Decide, for a bound entry, what the statements say of sending it
  // (attrib->sendRules, fileio/attrib/send_rules.h): name is its full name
  // as its sending knows it, caseFlag its file space's case rule. An
  // operation that sends nothing leaves them undecided.
  virtual void decideSend(const qsChar* /*name*/, int /*caseFlag*/, Attrib* /*attrib*/) {}
  // The level of the statements in force; above 3 an unbound file is
  // reported to the audit log.
  virtual int level() = 0;
};

// Statistics of an operation.
struct fioDirStats {
  uint32_t longestPath;  // characters of the longest access path seen
  uint32_t directories;
  uint32_t files;
};

// Modes.
enum : int32_t {
  FIO_READ_LISTS = 1,   // collect entries into the lists
  FIO_READ_EACH = 2,    // hand object entries to the caller one at a time
};

struct fioDirReadState;  // what a read keeps between entries (names seen)

// The context of reading one directory.
struct fioDirData {
  fioIeObject* ieObject;  // may be null: nothing excluded, nothing bound
  int memPoolDir;         // pool of the directory list's entries
  int memPoolObj;         // pool of the object list's entries
  fileSpec* spec;         // the directory (hl) and, for a single object, its name (ll)
  fioDirEntry** dirList;  // null: no directory list
  fioDirEntry** objList;  // null: no object list; may be dirList
  int32_t operationKind;
  int32_t bWholeDir;
  const fioNameLimits* nameLimits;  // may be null
  int32_t bSortObjects;
  int32_t bSortDirs;
  int32_t callerWord;
  int32_t unfiltered;     // also switches the exclude-directory test off
  DEventCollector* collector;  // events for the server; may be null
  void* callerData;
  // What the fileSpec record asks of the reading.
  int32_t bKeepExcludedDirs;  // list excluded directories (their binding bits cleared)
  int32_t bMarkBindType;      // set FIO_ENTRY_TYPE_BIND_MARK before binding files
  fioDirStats* stats;         // may be null
  // The entries' extended attributes are not looked at: each record says
  // what it lacks (Attrib::pending) for fioCompleteAttrib (dir_scan.h).
  int32_t bDeferXattrs;

  // Kept by the reading.
  uint8_t scanFlags;          // wantedKinds of the scan
  int32_t mode;
  int32_t bForCaller;         // out: the current entry is for the caller
  fioDirEntry* entry;         // the current entry
  qsChar* path;               // FIO_SCAN_PATH_CHARS each, each followed by the entry's name
  qsChar* accessPath;
  uint16_t pathLen;
  uint16_t accessPathLen;
  fioDirEntry* lastDir;
  fioDirEntry* lastObj;
  uint32_t entryLength;
  fioScan* scan;
  fioDirReadState* state;
};

// Starts a read (fields up to stats filled by the caller, mode set) and
// processes the first entry; *rcP is the scan's result for it, 121 at the
// end. 0, 102 without memory (*rcP 121), or the failure that ended it.
int fioGetFirstDirEntry(fioDirData* data, int* rcP);
// Clears the entry, scans the next one and processes it.
int fioGetNextDirEntry(fioDirData* data, int* rcP);
// Processes the entry just scanned (its result in *rcP) or ends the read:
// the scan closed, the lists sorted as asked, *rcP 121.
int fioGetDirEntries2(fioDirData* data, int* rcP);
// Reads the whole directory into the lists (mode 1). The last result.
int fioGetDirEntries(fioDirData* request);
// A request for the whole directory of spec's hl with both lists sorted:
// directories into dirs from dirPool, other objects into objs from
// objPool; the caller sets what else it wants before the read.
fioDirData fioWholeDirRequest(fileSpec* spec, int dirPool, int objPool, fioDirEntry** dirs,
                              fioDirEntry** objs);

// 0 when an exclude-directory statement matches path (its flag word into
// *flagP), 3 otherwise; only system object types 0, 32 and 64 are tested.
// The statements are the set's dirExList, or its dirExList2 for type code
// 7 when the system information's isSystemSupported or isAfsSupported is
// set.
int fioCheckDirEclude(fioIeObject* ieObject, const qsChar* path, int fsType,
                      int32_t systemObjectType, uint32_t* flagP);
// 1 when the directory holds at least one entry of the kind asked (mode 1:
// any object, else directories), else 0.
int fioDoSubdirsExist(fileSpec* spec, int mode, int32_t operationKind,
                      const fioNameLimits* limits, int unfiltered);

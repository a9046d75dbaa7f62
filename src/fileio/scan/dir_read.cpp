// Reading one directory for a walk (dir_read.h).
#include "fileio/scan/dir_read.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/string/char_funcs.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/event_collector.h"
#include "common/util/global_rc.h"
#include "common/util/list_merge_sort.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_messages.h"
#include "fileio/volume/fs_case.h"
#include "fileio/volume/fs_state.h"
#include "host/utf.h"
#include "options/ie_list.h"
#include "options/mx_pattern.h"
#include "platform/gui_hooks.h"
#include "platform/sys_info.h"

// Names seen in the directory so far, folded to upper case: the first
// name of each folded form.
struct fioDirReadState {
  std::unordered_map<std::u16string, std::u16string> seen;
  // The case rule of the directory's entries, asked at its first file
  // bound (-1 until then): every entry lies in the one directory read.
  int entryCase = -1;
};

namespace {

// Operation kinds that skip the exclude-directory test.
bool skipsDirExclude(int32_t kind) {
  switch (kind) {
    case 3: case 7: case 8: case 25: case 26: case 27: case 33:
      return true;
    default:
      return false;
  }
}

std::u16string folded(const qsChar* name) {
  std::u16string f(name);
  for (auto& c : f) c = CharToUpper(c);
  return f;
}

uint16_t kindOf(const fioDirEntry* e) { return e->attrib.type & ATTRIB_KIND_MASK; }
uint16_t subtypeOf(const fioDirEntry* e) { return (e->attrib.type >> 3) & 7; }

void freeBuffers(fioDirData* d) {
  delete d->entry;
  d->entry = nullptr;
  delete[] d->path;
  delete[] d->accessPath;
  d->path = d->accessPath = nullptr;
  delete d->state;
  d->state = nullptr;
}

// compareDirEntryNames: by name, telling case apart only when the file
// system is taken as case-sensitive (decided once per sort).
int compareNamesExact(const fioDirEntry* a, const fioDirEntry* b) { return StrCmp(a->name, b->name); }
int compareNamesFolded(const fioDirEntry* a, const fioDirEntry* b) { return StriCmp(a->name, b->name); }

// An entry with the first eight characters of its name (folded to upper
// case where the sort ignores case) packed into two words, each character
// in 16 bits, those after the name's end 0: comparing the words compares
// the names as far as they go, and most pairs of names differ before the
// eighth character.
struct SortKey {
  uint64_t first;   // characters 0-3
  uint64_t second;  // characters 4-7
  fioDirEntry* entry;
};
constexpr int kKeyChars = 8;

inline qsChar foldedUnit(qsChar c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<qsChar>(c - 32) : c;
  return CharToUpper(c);
}

template <bool Folded>
SortKey sortKey(fioDirEntry* e) {
  uint64_t words[2] = {0, 0};
  const qsChar* n = e->name;
  for (int i = 0; i < kKeyChars && n[i] != 0; ++i) {
    const uint64_t c = Folded ? foldedUnit(n[i]) : n[i];
    words[i / 4] |= c << (48 - 16 * (i % 4));
  }
  return SortKey{words[0], words[1], e};
}

// The order of compareNamesFolded (Folded) or compareNamesExact.
template <bool Folded>
bool keyBefore(const SortKey& a, const SortKey& b) {
  psPumpGuiMessages(0);
  if (a.first != b.first) return a.first < b.first;
  if (a.second != b.second) return a.second < b.second;
  // The same eight characters: equal if the names end there (within them
  // both end at the same place), else the rest decides.
  if ((a.second & 0xFFFF) == 0) return false;
  const qsChar* x = a.entry->name + kKeyChars;
  const qsChar* y = b.entry->name + kKeyChars;
  return (Folded ? StriCmp(x, y) : StrCmp(x, y)) < 0;
}

// Sorts the list by name (by case when exact, the file space's rule), ties
// in their order. The keys are made once per entry; without memory for
// them the list is merge-sorted in place.
void sortList(fioDirEntry** head, fioDirEntry** last, bool exact) {
  if (head == nullptr || *head == nullptr) return;
  std::vector<SortKey> keys;
  try {
    size_t count = 0;
    for (const fioDirEntry* e = *head; e != nullptr; e = e->next) ++count;
    keys.reserve(count);
    for (fioDirEntry* e = *head; e != nullptr; e = e->next) {
      keys.push_back(exact ? sortKey<false>(e) : sortKey<true>(e));
    }
    if (exact) {
      std::stable_sort(keys.begin(), keys.end(),
                       [](const SortKey& a, const SortKey& b) { return keyBefore<false>(a, b); });
    } else {
      std::stable_sort(keys.begin(), keys.end(),
                       [](const SortKey& a, const SortKey& b) { return keyBefore<true>(a, b); });
    }
  } catch (const std::bad_alloc&) {
    *head = listMergeSort(*head, last, exact ? compareNamesExact : compareNamesFolded,
                          [] { psPumpGuiMessages(0); });
    return;
  }
  for (size_t i = 0; i + 1 < keys.size(); ++i) keys[i].entry->next = keys[i + 1].entry;
  keys.back().entry->next = nullptr;
  *head = keys.front().entry;
  if (last != nullptr) *last = keys.back().entry;
}

// The end of a read: the scan closed, the lists sorted, the buffers freed.
void endRead(fioDirData* d, int* rcP) {
  fioScanEnd(d->scan);
  d->scan = nullptr;
  const bool oneList = d->dirList != nullptr && d->dirList == d->objList;
  const bool exact = fioFsIsCaseSensitive() || (d->spec != nullptr && fmGetbIsCaseSensitive(d->spec) == 1);
  if (d->objList != nullptr && d->bSortObjects) sortList(d->objList, &d->lastObj, exact);
  if (d->dirList != nullptr && d->bSortDirs && !(oneList && d->bSortObjects)) {
    sortList(d->dirList, &d->lastDir, exact);
  }
  freeBuffers(d);
  *rcP = RC_FINISHED;
}

// A copy of the current entry behind the list's last one. 0 or 102.
int append(fioDirData* d, int pool, fioDirEntry** head, fioDirEntry** last) {
  if (pool < 0) return RC_NO_MEMORY;
  const size_t length = fioDirEntryLength(d->entry);
  auto* copy = static_cast<fioDirEntry*>(mpAlloc(pool, static_cast<int32_t>(length)));
  if (copy == nullptr) return RC_NO_MEMORY;
  std::memcpy(static_cast<void*>(copy), d->entry, length);
  copy->next = nullptr;
  if (*head == nullptr || *last == nullptr) {
    *head = copy;
  } else {
    (*last)->next = copy;
  }
  *last = copy;
  return RC_OK;
}

int appendObj(fioDirData* d) { return append(d, d->memPoolObj, d->objList, &d->lastObj); }
int appendDir(fioDirData* d) {
  if (d->dirList == d->objList) return appendObj(d);
  return append(d, d->memPoolDir, d->dirList, &d->lastDir);
}

int failAppend(fioDirData* d, int* rcP) {
  fioScanEnd(d->scan);
  d->scan = nullptr;
  freeBuffers(d);
  *rcP = RC_FINISHED;
  return RC_NO_MEMORY;
}

void record(unsigned msgNum) { GlobalrC::instance()->set(msgNum); }

void report(fioDirData* d, int event, const qsChar* a, const qsChar* b, const qsChar* c) {
  if (d->collector == nullptr) {
    TRACE(TR_FS, "Unable to log this event to the server. No message collector is available.\n");
    return;
  }
  d->collector->add(event, a, b, c);
}

// The current entry's full name as its sending knows it (the access form
// under a volume alias, as psGetFileSpecName gives it); null when the
// read's buffer could not take the entry's name.
const qsChar* sendName(const fioDirData* d) {
  const bool access = d->spec->bUseVolAlias == 1;
  const qsChar* full = access ? d->accessPath : d->path;
  const size_t base = access ? d->accessPathLen : d->pathLen;
  const size_t n = StrLen(d->entry->name);
  if (StrLen(full) != base + 1 + n || StrCmp(full + base + 1, d->entry->name) != 0) return nullptr;
  return full;
}

// The file-space and high-level names of the read's directory.
const qsChar* fsOf(const fioDirData* d) { return d->spec->fs; }
const qsChar* hlOf(const fioDirData* d) { return d->spec->hl; }

// Step f: a name that equals an earlier one but for case.
bool caseConflict(fioDirData* d) {
  if (!fioIsCaseConflictCheck()) return false;
  auto [it, fresh] = d->state->seen.emplace(folded(d->entry->name), d->entry->name);
  if (fresh) return false;
  TRACEW(TR_DIROPS, u"fioGetDirEntries2(): Found case sensitive match in '%s' and '%s' in directory '%s'\n",
         it->second.c_str(), d->entry->name, hlOf(d));
  if (d->collector != nullptr) {
    d->collector->add(MSG_FS_CASE_CONFLICT, it->second.c_str(), d->entry->name, hlOf(d));
  } else {
    TRACE(TR_FS, "Unable to log this event to the server. No message collector is available.\n");
  }
  record(MSG_FS_CASE_CONFLICT);
  return true;
}

}  // namespace

int fioGetFirstDirEntry(fioDirData* d, int* rcP) {
  if (d == nullptr || rcP == nullptr || d->spec == nullptr) return RC_INVALID_PARM;
  *rcP = RC_FINISHED;
  d->scanFlags = 0;
  if (d->dirList != nullptr) {
    if (d->memPoolDir < 0) return RC_INVALID_PARM;
    d->scanFlags |= FIO_SCAN_DIRS;
    *d->dirList = nullptr;
  }
  if (d->objList != nullptr) {
    if (d->memPoolObj < 0) return RC_INVALID_PARM;
    d->scanFlags |= FIO_SCAN_OBJECTS;
    *d->objList = nullptr;
  }
  if (d->mode == FIO_READ_EACH) d->scanFlags |= FIO_SCAN_OBJECTS;
  // ARCHSYMLINKASFILE is not among this client's options: links stay links.
  d->lastDir = d->lastObj = nullptr;
  d->bForCaller = 0;
  fmResolveFsName(d->spec);

  d->path = new (std::nothrow) qsChar[FIO_SCAN_PATH_CHARS]();
  d->accessPath = new (std::nothrow) qsChar[FIO_SCAN_PATH_CHARS]();
  d->entry = new (std::nothrow) fioDirEntry{};
  d->state = new (std::nothrow) fioDirReadState;
  if (d->path == nullptr || d->accessPath == nullptr || d->entry == nullptr || d->state == nullptr) {
    freeBuffers(d);
    return RC_NO_MEMORY;
  }
  const qsChar* path = fmGetPathName(d->spec);
  const qsChar* access = fmGetAccessPathName(d->spec);
  if (path == nullptr || access == nullptr) {
    freeBuffers(d);
    return RC_NO_MEMORY;
  }
  const size_t pathLen = StrLen(path), accessLen = StrLen(access);
  if (pathLen > FIO_SCAN_DIR_PATH_MAX || accessLen > FIO_SCAN_DIR_PATH_MAX) {
    freeBuffers(d);
    return RC_NAME_TOO_LONG;
  }
  std::memcpy(d->path, path, (pathLen + 1) * sizeof(qsChar));
  std::memcpy(d->accessPath, access, (accessLen + 1) * sizeof(qsChar));
  d->pathLen = static_cast<uint16_t>(pathLen);
  d->accessPathLen = static_cast<uint16_t>(accessLen);

  if (int rc = fioScanBegin(d->spec, d->bWholeDir, d->path, d->pathLen, d->scanFlags, d->callerWord,
                            &d->scan, d->unfiltered, d->accessPath, d->accessPathLen)) {
    freeBuffers(d);
    return rc;
  }
  d->scan->bDeferXattrs = d->bDeferXattrs != 0;
  int rc = fioScanDirEntry(d->spec, d->entry, &d->entryLength, d->scan, d->nameLimits, d->unfiltered);
  TRACEW(TR_DIROPS, u"fioGetFirstDirEntry(): fioScanDirEntry returns rc(%d) for fullpath(%s)\n", rc,
         d->path);
  if (rc == RC_FILE_NOT_FOUND || rc == RC_ACCESS_DENIED || rc == RC_CORRUPT_OBJECT) {
    if (d->entry->name[0] == 0) {
      TRACE(TR_DIROPS, "fioGetFirstDirEntry(): stop scanning upon rc(%d)\n", rc);
      endRead(d, rcP);
      return rc;
    }
    TRACEW(TR_DIROPS, u"fioGetFirstDirEntry(): continue upon rc(%d), name(%s)\n", rc, d->entry->name);
  }
  *rcP = rc;
  return fioGetDirEntries2(d, rcP);
}

int fioGetNextDirEntry(fioDirData* d, int* rcP) {
  if (d == nullptr || rcP == nullptr) return RC_INVALID_PARM;
  if (d->scan == nullptr || d->entry == nullptr) {
    *rcP = RC_FINISHED;
    return RC_OK;
  }
  std::memset(static_cast<void*>(d->entry), 0, sizeof *d->entry);
  d->bForCaller = 0;
  *rcP = fioScanDirEntry(d->spec, d->entry, &d->entryLength, d->scan, d->nameLimits, d->unfiltered);
  return fioGetDirEntries2(d, rcP);
}

int fioGetDirEntries2(fioDirData* d, int* rcP) {
  if (d == nullptr || rcP == nullptr) return RC_INVALID_PARM;
  int rc = *rcP;
  d->bForCaller = 0;
  switch (rc) {
    case RC_OK: case RC_FILE_NOT_FOUND: case RC_ACCESS_DENIED: case RC_LOOPED_SYM_LINK: case RC_NAME_TOO_LONG:
    case RC_SKIPPED: case RC_FILE_TOO_LARGE: case RC_EXCLUDED: case RC_CORRUPT_OBJECT:
    case RC_NAME_NOT_MAPPABLE: case RC_UNREADABLE_DATA: case RC_UNWRITABLE_DATA:
      break;
    default: {
      if (d->scan != nullptr || d->entry != nullptr) endRead(d, rcP);
      *rcP = RC_FINISHED;
      return (rc == RC_FINISHED || rc == 205 || rc == 206) ? RC_OK : rc;
    }
  }
  fioDirEntry* e = d->entry;
  Attrib& a = e->attrib;

  // a. The type word can say what the result does not.
  if (((a.type >> 12) & 0xF) == 2) rc = RC_INVALID_NAME;
  if (rc == RC_SKIPPED) rc = RC_ACCESS_DENIED;
  if (rc == RC_NAME_NOT_MAPPABLE) {
    record(MSG_FS_NAME_NOT_MAPPABLE);
    report(d, MSG_FS_NAME_NOT_MAPPABLE, hlOf(d), e->name, e->name);
  }

  // b, c. The entry's access path, the GUI's turn and the statistics.
  {
    const size_t n = StrLen(e->name);
    if (d->accessPathLen + n + 2 <= FIO_SCAN_PATH_CHARS) {
      d->accessPath[d->accessPathLen] = e->delim != 0 ? e->delim : d->spec->dirDelim;
      std::memcpy(d->accessPath + d->accessPathLen + 1, e->name, (n + 1) * sizeof(qsChar));
    }
  }
  psPumpGuiMessages(0);
  if (d->stats != nullptr) {
    const uint32_t len = static_cast<uint32_t>(StrLen(d->accessPath));
    if (len > d->stats->longestPath) d->stats->longestPath = len;
    if (kindOf(e) == ATTRIB_KIND_DIR) {
      ++d->stats->directories;
    } else {
      ++d->stats->files;
    }
  }

  bool dropped = false;
  // d. Excluded directories.
  if (kindOf(e) == ATTRIB_KIND_DIR && !skipsDirExclude(d->operationKind) && !d->unfiltered &&
      rc != RC_EXCLUDED) {
    uint32_t flag = 0;
    if (fioCheckDirEclude(d->ieObject, d->accessPath, a.fs, d->spec->systemObjectType, &flag) == 0 &&
        !d->bKeepExcludedDirs) {
      TRACEW(TR_INCLEXCL, u"fioGetDirEntries2(): directory '%s' excluded\n", d->accessPath);
      dropped = true;
    }
  }

  // e. Too large and corrupted objects.
  if (!dropped && rc == RC_FILE_TOO_LARGE) {
    trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_OBJECT_TOO_LARGE, fsOf(d), hlOf(d), e->name, ">2GB");
    dropped = true;
  }
  if (rc == RC_CORRUPT_OBJECT) {
    TRACEW(TR_DIROPS, u"fioGetDirEntries2(): The object '%s%s%s' is corrupted.\n", fsOf(d), hlOf(d), e->name);
    e->entryFlags |= FIO_ENTRY_DAMAGED;
    endRead(d, rcP);
    return rc;
  }

  // f. Names that differ only in case.
  if (!dropped && rc != RC_EXCLUDED && e->name[0] != 0 && caseConflict(d)) rc = RC_EXCLUDED;

  // g. Excluded, too long, dropped.
  if (rc == RC_EXCLUDED) return rc;
  if (dropped) return rc;
  // A name or path too long for the server is listed with its mark, so
  // that the walk reports the object (and what lies below a directory)
  // as not backed up rather than leave it out unseen.
  if (rc == RC_NAME_TOO_LONG) {
    a.type |= FIO_ENTRY_TYPE_TOO_LONG;
    record(MSG_FS_NAME_TOO_LONG_FOR_SERVER);
    report(d, MSG_FS_NAME_TOO_LONG_FOR_SERVER, fsOf(d), hlOf(d), e->name);
    rc = RC_OK;
  }

  // h. Entries that cannot be read are listed so that the walk reports them.
  if (rc == RC_FILE_NOT_FOUND || rc == RC_ACCESS_DENIED) {
    e->entryFlags |= FIO_ENTRY_NOT_ACCESSIBLE;
    int result = rc;
    if (d->operationKind != FIO_OP_ARCHIVE && d->objList != nullptr) {
      if (d->mode == FIO_READ_EACH) {
        d->bForCaller = 1;
      } else if (appendObj(d) != RC_OK) {
        return failAppend(d, rcP);
      }
      result = RC_OK;
    }
    if (d->dirList != nullptr && d->dirList != d->objList && e->name[0] != 0) {
      if (append(d, d->memPoolDir, d->dirList, &d->lastDir) != RC_OK) return failAppend(d, rcP);
      result = RC_OK;
    }
    return result;
  }

  // i. Kept with a mark.
  if (rc == RC_LOOPED_SYM_LINK) {
    a.type |= FIO_ENTRY_TYPE_LOOPED;
    TRACEW(TR_FILEOPS, u"fioGetDirEntries2(): '%s' loops back\n", d->path);
    trNlLogPrintf(__FILE__, __LINE__, TR_FILEOPS, MSG_FS_LOOPED_DIRECTORY, d->path);
    record(MSG_FS_LOOPED_DIRECTORY);
  } else if (rc == RC_UNREADABLE_DATA) {
    record(MSG_FS_UNREADABLE_DATA);
    a.type |= FIO_ENTRY_TYPE_UNREADABLE;
  } else if (rc == RC_UNWRITABLE_DATA) {
    record(MSG_FS_UNWRITABLE_DATA);
    a.type |= FIO_ENTRY_TYPE_UNWRITABLE;
  } else if (rc == RC_INVALID_NAME) {
    record(MSG_FS_INVALID_DIR_NAME);
  }

  // j. Listed or handed over.
  e->entryFlags &= ~FIO_ENTRY_NOT_ACCESSIBLE;
  if (kindOf(e) == ATTRIB_KIND_DIR && subtypeOf(e) == 1) {
    d->bForCaller = 1;
    if (d->dirList != nullptr) {
      if (d->ieObject != nullptr) {
        d->ieObject->bindDir(d->path, &a, d->operationKind, d->spec->systemObjectType);
        d->ieObject->decideSend(sendName(d), fmGetbIsCaseSensitive(d->spec), &a);
      }
      // Only where step d tests: an archive keeps EXCLUDE.DIR's directories.
      if (d->bKeepExcludedDirs && !skipsDirExclude(d->operationKind) && !d->unfiltered) {
        uint32_t flag = 0;
        if (fioCheckDirEclude(d->ieObject, d->accessPath, a.fs, d->spec->systemObjectType, &flag) == 0) {
          a.attrFlags &= ~7u;
        }
      }
      if (appendDir(d) != RC_OK) return failAppend(d, rcP);
    }
    return rc;
  }
  if (subtypeOf(e) == 3 || subtypeOf(e) == 4) return rc;
  if (d->objList == nullptr && d->mode != FIO_READ_EACH) return rc;
  if (d->operationKind != FIO_OP_UNBOUND && d->ieObject != nullptr) {
    if (d->bMarkBindType) a.type |= FIO_ENTRY_TYPE_BIND_MARK;
    if (d->state->entryCase < 0) d->state->entryCase = fioNameIsCaseSensitive(d->path) != 0 ? 1 : 0;
    d->ieObject->bindFileOfDir(d->path, d->state->entryCase, &a, d->operationKind, d->spec->systemObjectType);
    d->ieObject->decideSend(sendName(d), fmGetbIsCaseSensitive(d->spec), &a);
    if ((a.attrFlags & 7u) == 0 && d->ieObject->level() > 3) {
      trNlLogPrintf(__FILE__, __LINE__, TR_INCLEXCL, MSG_FS_NOT_BOUND, fsOf(d), hlOf(d), e->name);
    }
  }
  if (d->mode == FIO_READ_EACH) {
    d->bForCaller = 1;
  } else if (appendObj(d) != RC_OK) {
    return failAppend(d, rcP);
  }
  return rc;
}

fioDirData fioWholeDirRequest(fileSpec* spec, int dirPool, int objPool, fioDirEntry** dirs,
                              fioDirEntry** objs) {
  fioDirData d{};
  d.memPoolDir = dirPool;
  d.memPoolObj = objPool;
  d.spec = spec;
  d.dirList = dirs;
  d.objList = objs;
  d.bWholeDir = 1;
  d.bSortObjects = 1;
  d.bSortDirs = 1;
  return d;
}

int fioGetDirEntries(fioDirData* request) {
  if (request == nullptr) return RC_INVALID_PARM;
  request->mode = FIO_READ_LISTS;
  int rcScan = RC_FINISHED;
  int rc = fioGetFirstDirEntry(request, &rcScan);
  while (rcScan != RC_FINISHED) rc = fioGetNextDirEntry(request, &rcScan);
  return rc;
}

int fioCheckDirEclude(fioIeObject* ieObject, const qsChar* path, int fsType,
                      int32_t systemObjectType, uint32_t* flagP) {
  if (systemObjectType != 0 && systemObjectType != 32 && systemObjectType != 64) return 3;
  if (ieObject == nullptr || path == nullptr) return 3;
  ieListSet* set = ieObject->statements();
  if (set == nullptr) return 3;
  // Entries of file-system type 7 take the second list where the system
  // information says so (no file system of this platform has that code).
  const psSysInfo* info = psGetSysInfo();
  const bool second = fsType == 7 && (info->isSystemSupported != 0 || info->isAfsSupported != 0);
  TRACE(TR_INCLEXCL, "fioCheckDirEclude() calls fioFsIsCaseSensitive()\n");
  const int caseFlag = fioNameIsCaseSensitive(path) ? 1 : 0;
  const size_t length = StrLen(path);
  for (const DirExclEntry* s = second ? set->dirExList2 : set->dirExList; s != nullptr; s = s->next) {
    if (ieMatchPattern(s->pattern, s->prepared, path, length, set->matchChars, caseFlag) == 1) {
      if (flagP != nullptr) *flagP = s->sourceByte;
      return 0;
    }
  }
  return 3;
}

int fioDoSubdirsExist(fileSpec* spec, int mode, int32_t operationKind, const fioNameLimits* limits,
                      int unfiltered) {
  (void)operationKind;  // symbolic links as files: not an option of this client
  if (spec == nullptr) return 0;
  const uint8_t flags = mode == 1 ? (FIO_SCAN_DIRS | FIO_SCAN_OBJECTS) : FIO_SCAN_DIRS;
  fileSpec* copy = fmFileSpecDup(spec);
  if (copy == nullptr) return 0;
  fmSetLl(copy, u"");
  const qsChar* path = fmGetPathName(copy);
  const qsChar* access = fmGetAccessPathName(copy);
  auto* buffers = new (std::nothrow) qsChar[2 * FIO_SCAN_PATH_CHARS]();
  auto* entry = new (std::nothrow) fioDirEntry{};
  int answer = 0;
  if (path != nullptr && access != nullptr && buffers != nullptr && entry != nullptr &&
      StrLen(path) <= FIO_SCAN_DIR_PATH_MAX && StrLen(access) <= FIO_SCAN_DIR_PATH_MAX) {
    qsChar* p = buffers;
    qsChar* ap = buffers + FIO_SCAN_PATH_CHARS;
    const size_t n = StrLen(path), an = StrLen(access);
    std::memcpy(p, path, (n + 1) * sizeof(qsChar));
    std::memcpy(ap, access, (an + 1) * sizeof(qsChar));
    fioScan* scan = nullptr;
    if (fioScanBegin(copy, 1, p, static_cast<uint16_t>(n), flags, 0, &scan, unfiltered, ap,
                     static_cast<uint16_t>(an)) == RC_OK) {
      int rc;
      for (;;) {
        std::memset(static_cast<void*>(entry), 0, sizeof *entry);
        rc = fioScanDirEntry(copy, entry, nullptr, scan, limits, unfiltered);
        if (rc == RC_LOOPED_SYM_LINK) TRACE(TR_DIROPS, "fioDoSubdirsExist: fioScanDirEntry: RC_LOOPED_SYM_LINK\n");
        if (rc != RC_LOOPED_SYM_LINK && rc != RC_NAME_TOO_LONG && rc != RC_EXCLUDED) break;
      }
      answer = rc == RC_OK ? 1 : 0;
      fioScanEnd(scan);
    }
  }
  delete entry;
  delete[] buffers;
  fmDeleteFileSpec(copy);
  return answer;
}

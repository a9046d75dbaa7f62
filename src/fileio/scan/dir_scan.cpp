// The directory scan (dir_scan.h).
#include "fileio/scan/dir_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "common/string/char_funcs.h"
#include "common/string/code_pages.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib_extras.h"
#include "fileio/attrib/attrib_fill.h"
#include "fileio/names/file_spec.h"
#include "fileio/ops/ps_file_helpers.h"
#include "fileio/scan/dir_scan_ahead.h"
#include "fileio/volume/fs_messages.h"
#include "fileio/volume/fs_stat.h"
#include "fileio/volume/fs_state.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/file_security.h"
#include "host/file_system.h"
#include "host/named_streams.h"
#include "host/security_descriptor_format.h"
#include "host/name_mapping.h"
#include "host/utf.h"
#include "host/volume_mount_points.h"
#include "host/win_error.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/os_version.h"
#include "platform/sys_info.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

namespace {

std::atomic<const fioExcludeCache*> gExcludeCache{nullptr};

// Boot files a volume backup of the boot drive's root leaves out.
const char16_t* const kBootFiles[] = {u"boot.ini", u"NTDETECT.COM", u"ntldr",
                                      u"BOOTSECT.DOS", u"Ntbootdd.sys", u"bootmgr"};

std::string utf8(const qsChar* s, size_t n) { return host::toUtf8(std::u16string_view(s, n)); }
std::string utf8(const qsChar* s) { return s ? host::toUtf8(s) : std::string(); }

bool startsWithNoCase(const qsChar* s, const qsChar* prefix) {
  const size_t n = StrLen(prefix);
  return n != 0 && StrniCmp(s, prefix, n) == 0;
}

// The alias flag of the error translations.
int aliasFlag(const fileSpec* spec) { return spec->bUseVolAlias && !spec->workWords7[1] ? 1 : 0; }

// The path judged and searched: the access path while the alias or a
// snapshot root is in use.
bool usesAccess(const fileSpec* spec) { return spec->bUseVolAlias || spec->workWords7[1] != 0; }

// Appends text at position at of a path buffer, keeping the terminator;
// false when it does not fit.
bool putAt(qsChar* buffer, size_t at, const qsChar* text, size_t n) {
  if (at + n + 1 > FIO_SCAN_PATH_CHARS) return false;
  std::memcpy(buffer + at, text, n * sizeof(qsChar));
  buffer[at + n] = 0;
  return true;
}

// Appends the delimiter and the n characters of name at position at of a
// path buffer, keeping the terminator; false when they do not fit.
bool putEntryAt(qsChar* buffer, size_t at, qsChar delim, const qsChar* name, size_t n) {
  if (at + 1 + n + 1 > FIO_SCAN_PATH_CHARS) return false;
  buffer[at] = delim;
  std::memcpy(buffer + at + 1, name, n * sizeof(qsChar));
  buffer[at + 1 + n] = 0;
  return true;
}

bool hasSurrogates(const qsChar* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (s[i] >= 0xD800 && s[i] <= 0xDFFF) return true;
  }
  return false;
}

bool isAscii(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Whether the system's name reads back from its UTF-16 form unchanged
// (bytes that are no UTF-8 do not).
bool readsBack(const std::u16string& name, const std::string& raw) {
  return isAscii(raw) || host::clientToLinuxName(name) == raw;
}

// Whether the scan's path, the entry's (stored chars of it) appended,
// converts to the local multibyte code page: the conversion fails only
// on a surrogate without its partner, so a path without any surrogate
// needs no conversion.
bool entryPathConvertible(fioScan* scan, size_t stored, bool appended) {
  if (scan->pathSurrogates < 0) scan->pathSurrogates = hasSurrogates(scan->path, scan->pathLen) ? 1 : 0;
  if (appended && scan->pathSurrogates == 0 &&
      !hasSurrogates(scan->path + scan->pathLen + 1, stored)) {
    return true;
  }
  return psIsMbConvertible(scan->path);
}

bool isBootFile(const qsChar* name) {
  for (const char16_t* b : kBootFiles) {
    if (StriCmp(name, b) == 0) return true;
  }
  return false;
}

// This platform has no protected operating-system files and no
// performance-counter data files for the filter to find.
bool isPerfCounterFile(const qsChar*) { return false; }
bool isProtectedSystemFile(const qsChar*) { return false; }

// The (device, inode) of the scanned directory and of every directory up
// to the root of its path, read the first time an entry could loop.
void readAncestors(fioScan* scan) {
  scan->bAncestorsRead = true;
  std::string p = scan->linuxDir;
  while (!p.empty()) {
    struct stat st;
    if (host::fileSystem().stat(p, &st) == 0) {
      scan->ancestors.emplace_back(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
    }
    if (p == "/") break;
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) break;
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
}

// A directory entry that is its own directory or one above it.
bool loopsBack(fioScan* scan, const struct stat& st) {
  if (!scan->bAncestorsRead) readAncestors(scan);
  const std::pair<uint64_t, uint64_t> id{static_cast<uint64_t>(st.st_dev),
                                         static_cast<uint64_t>(st.st_ino)};
  return std::find(scan->ancestors.begin(), scan->ancestors.end(), id) != scan->ancestors.end();
}

// The fileSpec record naming the current entry, for the modules of the
// extra data (reparse points, sparse ranges, streams).
fileSpec* entrySpecOf(fioScan* scan, fileSpec* spec, const qsChar* name) {
  if (scan->entrySpec == nullptr) scan->entrySpec = fmFileSpecDup(spec);
  if (scan->entrySpec == nullptr) return nullptr;
  std::u16string ll;
  ll.push_back(spec->dirDelim);
  ll += name;
  if (fmSetLl(scan->entrySpec, ll.c_str()) != RC_OK) return nullptr;
  return scan->entrySpec;
}

bool hasStreamNames(const std::vector<std::string>& names) {
  for (const std::string& x : names) {
    if (host::isStreamXattr(x)) return true;
  }
  return false;
}

// Step 7: the attribute record from the entry's facts, as fioGetAttrib
// fills it from find data.
void fillAttrib(fioScan* scan, fileSpec* spec, const std::string& rawName,
                const ucEntryFacts& facts, const qsChar* fullAccess, Attrib* a) {
  const bool nt = psRunningWinNT() != 0;
  const bool ntfs = scan->fsType == FS_TYPE_NTFS && nt;
  const uint32_t ntBackupFormat = fioGetFsState()->bNTBackupFormat ? 1 : 0;
  const fioAttribOptions& options = scan->attribOptions;
  fioAttribFromFind(facts.find, scan->fsType, ntBackupFormat, a);
  if (!options.changeTime) a->dep.linuxFlags &= ~ATTRIB_LINUX_CHANGE_TIME;
  a->dep.bContainsSecurity = fioAttribContainsSecurity(spec, scan->fsType, options);
  // Without the extended attributes the word is the one of an object that
  // keeps none: its own bits, the creation time kept, the short name, the
  // security summary and the streams are left to fioCompleteAttrib.
  const bool xattrs = facts.xattrsRead;
  if (!xattrs) a->pending |= ATTRIB_PENDING_XATTRS;
  fioAttribShortName(facts.find, a, options);
  a->dep.objDrive = fioAttribObjDrive(scan->bUseAccess ? scan->accessPath : scan->path);
  // Devices, pipes and sockets are no files to read.
  const mode_t mode = facts.st.st_mode;
  if (!S_ISREG(mode) && !S_ISDIR(mode) && !S_ISLNK(mode)) a->type = ATTRIB_TYPE_DEVICE;

  if (xattrs && ntfs && !ntBackupFormat && a->dep.bContainsSecurity && !TF_SKIPNTSECURITYCHANGES.set) {
    int rc = RC_OK;
    if (TF_LEGACYNTSECURITY.set) {
      uint32_t sysErr = 0;
      rc = getFileSecurityInfo(fullAccess, a, &a->dep.securityCRC, &sysErr);
    } else {
      std::string& sd = scan->security;
      const uint32_t requested = host::SECINFO_OWNER | host::SECINFO_GROUP | host::SECINFO_DACL;
      uint32_t err = host::getEntrySecurityDescriptor(*scan->dir, rawName, facts.st,
                                                      facts.xattrNames, requested, &sd);
      // The summary of the same bytes again is the one made before.
      const int64_t offset =
          TF_CRCOFFSET.set && TF_CRCOFFSET.value >= 0 ? static_cast<int64_t>(TF_CRCOFFSET.value) + 1 : 0;
      if (err != 0) {
        rc = static_cast<int>(err);
      } else if (offset == scan->summarisedOffset && sd == scan->summarised) {
        a->dep.dwSDSize = scan->summarisedSize;
        a->dep.securityCRC = scan->summarisedCrc;
      } else {
        rc = fioAttribSecuritySummary(reinterpret_cast<const uint8_t*>(sd.data()),
                                      static_cast<uint32_t>(sd.size()), a);
        scan->summarisedOffset = -1;
        if (rc == RC_OK) {
          scan->summarised = sd;
          scan->summarisedSize = a->dep.dwSDSize;
          scan->summarisedCrc = a->dep.securityCRC;
          scan->summarisedOffset = offset;
        }
      }
    }
    if (rc != RC_OK) {
      TRACEW(TR_FIOATTRIBS,
             u"fioScanDirEntry(): Error accessing file security information for NTFS object '%s%s%s'\n",
             spec->fs, spec->hl, facts.find.name);
      a->dep.dwSDSize = 0;
      a->dep.securityCRC = 0;
    }
  }

  const bool stub = fioAttribIsHsmStub(facts.find, options);
  if ((a->dep.dwFileAttributes & FILE_ATTR_SPARSE) && !ntBackupFormat && !stub) {
    fioAllocRangeList ranges{};
    fileSpec* es = entrySpecOf(scan, spec, facts.find.name);
    int rc = es != nullptr ? fioGetAllocatedRanges(es, &ranges) : RC_NO_MEMORY;
    // As fioGetAttrib: a file that is all hole stays sparse.
    if (rc == RC_OK && (ranges.count > 0 || a->fileSize > 0)) {
      a->attrFlags |= ATTRIB_FLAG_SPARSE_DATA;
      a->dep.sparseSDBSize = ranges.count * 16u + 6u;
    } else {
      if (rc == static_cast<int>(host::kErrNotSupported)) {
        trNlLogPrintf(__FILE__, __LINE__, TR_FIOATTRIBS, MSG_FS_SPARSE_NOT_SUPPORTED,
                      utf8(fullAccess).c_str());
      }
      a->attrFlags &= ~ATTRIB_FLAG_SPARSE_DATA;
      a->dep.dwFileAttributes &= ~FILE_ATTR_SPARSE;
    }
    fioFreeAllocRanges(&ranges);
  }

  if (a->dep.dwFileAttributes & FILE_ATTR_REPARSE) {
    uint32_t length = 0, mountPoint = 0;
    fileSpec* es = entrySpecOf(scan, spec, facts.find.name);
    if (es != nullptr && GetReparsePoint(es, &length, &mountPoint) == RC_OK && !ntBackupFormat) {
      a->dep.repasrseSDBSize = static_cast<uint16_t>(length + 4);
    }
    a->dep.bVolMountPoint = mountPoint;
  }

  // A local volume mounted on the directory is a file space of its own:
  // its mount point is what Windows calls a volume mount point, backed up
  // as the directory and not entered. So is a pseudo or network file
  // system mounted there: nothing of it belongs to the local file space.
  if (S_ISDIR(mode) && facts.mountRoot &&
      host::isWalkBoundary(scan->linuxDir + (scan->linuxDir == "/" ? "" : "/") + rawName))
    a->dep.bVolMountPoint = 1;

  const qsChar* full = scan->path;
  if (psIsWin2000OrLater() && (facts.find.attributes & FILE_ATTR_DIRECTORY) && full[0] == u'\\' &&
      full[1] == u'\\' && !spec->bUseVolAlias && options.dfsBackupMountPoint) {
    uint32_t size = 0;
    fileSpec* es = entrySpecOf(scan, spec, facts.find.name);
    if (es != nullptr && getDfsSDBSize(es, &size) == RC_OK && !ntBackupFormat) {
      a->dep.MSDfsSDBSize = static_cast<uint16_t>(size + 4);
      a->dep.bMSDfsJunction = 1;
    }
  }

  if (!TF_DISABLEVARNIKINTEGRATION.set &&
      (a->dep.dwFileAttributes & (FILE_ATTR_SPARSE | FILE_ATTR_OFFLINE)) ==
          (FILE_ATTR_SPARSE | FILE_ATTR_OFFLINE) &&
      (ntfs || ntBackupFormat) && HasFindDataVarnikReparseTag(&facts.find)) {
    a->attrFlags = (a->attrFlags & ~ATTRIB_FLAG_MIGR_MASK) | FIO_MIGRSTATE_MIGRATED;
    TRACEW(TR_SM,
           u"Varnik - fioScanDirEntry: Varnik stub, setting migrState to FIO_MIGRSTATE_MIGRATED for %s.\n",
           full);
  }

  // Streams: an object whose attributes hold no named stream has none to
  // walk (the backup-stream form counts the data stream too).
  if (xattrs && (ntfs || ntBackupFormat) && !stub && (ntBackupFormat || hasStreamNames(facts.xattrNames))) {
    fileSpec* es = entrySpecOf(scan, spec, facts.find.name);
    int rc = es != nullptr ? GetBackupStreamInfo(es, a, 0,
                                                 (a->dep.dwFileAttributes & FILE_ATTR_ENCRYPTED) != 0)
                           : RC_NO_MEMORY;
    if (rc == 280) {
      a->type = ATTRIB_TYPE_DEVICE;
    } else if (rc == RC_NOT_BUILT) {
      TRACE(TR_FIOATTRIBS, "fioScanDirEntry(): GetBackupStreamInfo is not built; no streams recorded\n");
    } else if (rc != RC_OK) {
      TransWin32RC(static_cast<uint32_t>(rc), u"fioScanDirEntry(): GetBackupStreamInfo", aliasFlag(spec));
    }
  }
}

// The directory part of the exclude cache's keys: the live directory
// upper-cased, in its drive form where it is named as this computer's
// administrative share (a snapshot backup names its file space so, while
// the writers name drives).
std::u16string excludeKeyDirOf(const qsChar* path, size_t pathLen) {
  std::u16string dir(path, pathLen);
  if (dir.size() > 2 && dir[0] == u'\\' && dir[1] == u'\\') {
    std::u16string local;
    if (psGetFullPath(dir.c_str(), &local) == RC_OK && !local.empty()) {
      if (local.size() == 3 && local[2] == u'\\') local.pop_back();
      dir = local;
    }
  }
  for (auto& c : dir) c = CharToUpper(c);
  return dir;
}

// The first search: opens the directory (or finds the one object).
int firstSearch(fioScan* scan, fileSpec* spec, std::string* singleName) {
  scan->bFirstCall = 0;
  const qsChar* searched = scan->bUseAccess ? scan->accessPath : scan->path;
  const size_t searchedLen = scan->bUseAccess ? scan->accessPathLen : scan->pathLen;
  // The pattern the search is shown with.
  std::u16string pattern;
  if (scan->bWholeDir) {
    pattern.push_back(spec->dirDelim);
    pattern.push_back(u'*');
  } else {
    const qsChar* ll = spec->ll;
    if (ll[0] != spec->dirDelim) pattern.push_back(spec->dirDelim);
    pattern += ll;
  }
  if (!putAt(scan->path, scan->pathLen, pattern.data(), pattern.size())) return RC_FINISHED;
  if (scan->bUseAccess && !putAt(scan->accessPath, scan->accessPathLen, pattern.data(), pattern.size())) {
    return RC_FINISHED;
  }

  int16_t type = 0;
  uint32_t flags = 0;
  if (int rc = FioGetFsType(spec, &type, &flags)) {
    TRACE(TR_FS, "fioScanDirEntry(): FioGetFsType failed, , rc = %d\n", rc);
    return rc;
  }
  scan->fsType = type;

  if (scan->bMbNamesOnly && !psIsMbConvertible(searched)) {
    TRLOG(TR_FS, "fioScanDirEntry(): Can't map object '%s' into the local ANSI codepage, skipping ...\n",
          utf8(searched).c_str());
    return RC_FINISHED;
  }

  std::u16string dirName(searched, searchedLen);
  if (dirName.empty() || (dirName.size() == 2 && dirName[1] == u':')) dirName.push_back(u'\\');
  uint32_t err = ucLinuxPath(dirName.c_str(), &scan->linuxDir);
  if (err == 0) err = host::fileSystem().openDirHandle(scan->linuxDir, &scan->dir);
  if (err == 0 && scan->bWholeDir && scan->dir->concurrentLooks()) {
    scan->ahead.reset(new (std::nothrow) fioEntriesAhead(scan->dir.get(), !scan->bDeferXattrs));
  }
  if (err == 0 && !scan->bWholeDir) {
    const qsChar* ll = spec->ll[0] == spec->dirDelim ? spec->ll + 1 : spec->ll;
    *singleName = host::clientToLinuxName(ll);
    host::EntryStat st;
    err = scan->dir->statEntry(*singleName, false, &st);
  }
  if (err == 0) return RC_OK;

  const std::string shown = utf8(scan->path, scan->pathLen);
  switch (err) {
    case host::kErrFileNotFound:
    case host::kErrPathNotFound:
    case host::kErrFilenameExceedRange:
      return RC_FINISHED;
    case host::kErrDirectory:
      TRLOG(TR_FS, "fioScanDirEntry(): *** Skipping unreadable directory: '%s%s'\n", shown.c_str(),
            utf8(pattern.data(), pattern.size()).c_str());
      return RC_ACCESS_DENIED;
    case host::kErrFileCorrupt:
      TRLOG(TR_FS, "fioScanDirEntry(): *** Skipping corrupted file/directory: '%s%s'\n", shown.c_str(),
            utf8(pattern.data(), pattern.size()).c_str());
      return RC_CORRUPT_OBJECT;
    default:
      break;
  }
  if (scan->bWholeDir && err == host::kErrInvalidName) {
    TRLOG(TR_FS, "fioScanDirEntry(): *** Skipping unreadable directory: '%s%s'\n", shown.c_str(),
          utf8(pattern.data(), pattern.size()).c_str());
    return RC_INVALID_NAME;
  }
  return TransWin32RC(err, u"fioScanDirEntry(): FindFirstFile", aliasFlag(spec));
}

// Whether an entry of this kind is returned.
bool wanted(const fioScan* scan, const ucEntryFacts& facts) {
  const bool isDir = (facts.find.attributes & FILE_ATTR_DIRECTORY) != 0;
  const bool linkAsFile = (scan->wantedKinds & FIO_SCAN_SYMLINK_AS_FILE) && S_ISLNK(facts.st.st_mode);
  if (isDir && !linkAsFile) return (scan->wantedKinds & FIO_SCAN_DIRS) != 0;
  return (scan->wantedKinds & FIO_SCAN_OBJECTS) != 0;
}

// The length of text in UTF-8, as host::toUtf8 writes it (a surrogate
// without its partner as U+FFFD).
size_t utf8Length(std::u16string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      n += 1;
    } else if (c < 0x800) {
      n += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      n += 4;
      ++i;
    } else {
      n += 3;
    }
  }
  return n;
}
size_t utf8Length(const qsChar* text) { return text != nullptr ? utf8Length(std::u16string_view(text)) : 0; }

// Step 3: the name checks; each failure gives 119.
int checkName(fileSpec* spec, const std::u16string& name, bool isDir, const fioNameLimits* limits) {
  int result = RC_OK;
  if (name.size() > FIO_SCAN_NAME_MAX) {
    TRACE(TR_FS, "fioScanDirEntry(): The name of the object '%s' is too long. Skipping object ...\n",
          host::toUtf8(name).c_str());
    result = RC_NAME_TOO_LONG;
  }
  const size_t pathChars = StrLen(spec->hl) + StrLen(spec->dirDelimStr) + name.size();
  if (pathChars > (isDir ? FIO_SCAN_DIR_PATH_MAX : FIO_SCAN_OBJ_PATH_MAX)) {
    TRACE(TR_FS, "fioScanDirEntry(): The path for '%s%s\\%s' is too long. Skipping object ...\n",
          utf8(spec->fs).c_str(), utf8(spec->hl).c_str(), host::toUtf8(name).c_str());
    result = RC_NAME_TOO_LONG;
  }
  if (limits != nullptr) {
    const size_t L = utf8Length(name), H = utf8Length(spec->hl), D = utf8Length(spec->dirDelimStr);
    const size_t maxHl = limits->maxHl, maxLl = limits->maxLl;
    const bool tooLong = (isDir ? D + H + L + 8 > maxHl : D + H + L + 8 > maxHl + maxLl) ||
                         L + 8 > maxLl || H + 8 > maxHl;
    if (tooLong) {
      TRLOG(TR_FS, "fioScanDirEntry(): The filename for '%s%s\\%s'  is too long (hl=%d ll=%d).  Skipping file.",
            utf8(spec->fs).c_str(), utf8(spec->hl).c_str(), host::toUtf8(name).c_str(),
            static_cast<int>(H + 8), static_cast<int>(L + 8));
      result = RC_NAME_TOO_LONG;
    }
  }
  return result;
}

}  // namespace

size_t fioDirEntryLength(const fioDirEntry* entry) {
  size_t n = 0;
  while (n < FIO_SCAN_NAME_MAX && entry->name[n] != 0) ++n;
  return offsetof(fioDirEntry, name) + (n + 1) * sizeof(qsChar);
}

void fioSetScanExcludeCache(const fioExcludeCache* cache) { gExcludeCache.store(cache); }
const fioExcludeCache* fioGetScanExcludeCache() { return gExcludeCache.load(); }

int fioScanBegin(fileSpec* spec, int bWholeDir, qsChar* path, uint16_t pathLen,
                 uint8_t wantedKinds, int32_t callerWord, fioScan** scanOut, int unfiltered,
                 qsChar* accessPath, uint16_t accessPathLen) {
  if (scanOut == nullptr) return RC_INVALID_PARM;
  *scanOut = nullptr;
  if (spec == nullptr || path == nullptr) return RC_INVALID_PARM;
  auto* scan = new (std::nothrow) fioScan{};
  if (scan == nullptr) return RC_NO_MEMORY;
  scan->path = path;
  scan->pathLen = pathLen;
  scan->accessPath = accessPath != nullptr ? accessPath : path;
  scan->accessPathLen = accessPath != nullptr ? accessPathLen : pathLen;
  scan->wantedKinds = wantedKinds;
  scan->bWholeDir = bWholeDir ? 1 : 0;
  scan->bFirstCall = 1;
  scan->callerWord = callerWord;
  scan->bFilterSysFiles = fioGetFsState()->bExcludeSystemFiles && !TF_DISABLESYSFILEFILTER.set;
  scan->excludeCache = fioGetScanExcludeCache();
  if (scan->excludeCache != nullptr) scan->excludeKeyDir = excludeKeyDirOf(path, pathLen);
  scan->attribOptions = fioAttribOptionsOf(optGetActiveOptions());
  scan->bUseAccess = usesAccess(spec) && scan->accessPath != scan->path;

  const FileSubsysState* state = fioGetFsState();
  const qsChar* judged = usesAccess(spec) ? scan->accessPath : scan->path;
  scan->bOnSystemDrive = state->systemDriveLetter != 0 &&
                         CharToUpper(judged[0]) == CharToUpper(state->systemDriveLetter);
  if (psIsWin2000OrLater() && scan->bFilterSysFiles) {
    scan->bBootDir = state->bootDriveLetter != 0 &&
                     CharToUpper(judged[0]) == CharToUpper(state->bootDriveLetter) && spec->bIsRoot;
    const psSysInfo* info = psGetSysInfo();
    const std::u16string dir(judged, usesAccess(spec) ? scan->accessPathLen : scan->pathLen);
    if (scan->bOnSystemDrive) {
      if (info->szSystemDir[0] != 0 && StriCmp(dir.c_str(), info->szSystemDir) == 0) {
        scan->bSystemDir = 1;
        TRACEW(TR_WIN2K, u"fioScanBegin(): SystemDir == bTrue for: %s\n", dir.c_str());
      } else if (info->szDllCacheDir[0] != 0 && StriCmp(dir.c_str(), info->szDllCacheDir) == 0) {
        scan->bDllCacheDir = 1;
        TRACEW(TR_WIN2K, u"fioScanBegin(): DllCacheDir == bTrue for: %s\n", dir.c_str());
      } else if (startsWithNoCase(dir.c_str(), info->szSfpCatRootDir)) {
        scan->bSfpCatDir = 1;
        TRACEW(TR_WIN2K, u"fioScanBegin(): bSfpCatDir == bTrue for: %s\n", dir.c_str());
      }
    }
    if (scan->bSfpCatDir) scan->bExcludeDir = 1;
    if (scan->bDllCacheDir) {
      if (psIsDotNETOrLater()) {
        TRACEW(TR_INCLEXCL, u"fioScanBegin(): (W2k3) bExcludeDir == bFalse for: %s\n", dir.c_str());
      } else {
        scan->bExcludeDir = 1;
      }
    }
    if (scan->bExcludeDir) TRACEW(TR_INCLEXCL, u"fioScanBegin(): bExcludeDir == bTrue for: %s\n", dir.c_str());
  }
  scan->bMbNamesOnly = !(unfiltered || spec->groupFlag == 1);
  *scanOut = scan;
  return RC_OK;
}

int fioScanDirEntry(fileSpec* spec, fioDirEntry* entry, uint32_t* entryLength, fioScan* scan,
                    const fioNameLimits* limits, int32_t callerWord) {
  (void)callerWord;
  if (spec == nullptr || entry == nullptr || scan == nullptr) return RC_INVALID_PARM;
  if (entryLength != nullptr) *entryLength = 0;

  if (!scan->facts) {
    scan->facts.reset(new (std::nothrow) ucEntryFacts{});
    if (!scan->facts) return RC_NO_MEMORY;
  }
  std::string& rawName = scan->rawName;
  rawName.clear();
  ucEntryFacts& facts = *scan->facts;
  bool corrupt = false;
  if (scan->bFirstCall) {
    std::string single;
    if (int rc = firstSearch(scan, spec, &single)) return rc;
    if (!scan->bWholeDir) {
      rawName = single;
      uint32_t err = ucGetEntryFacts(*scan->dir, rawName, &facts, !scan->bDeferXattrs);
      if (err != 0) return err == host::kErrFileNotFound ? RC_FINISHED
                                                           : TransWin32RC(err, u"fioScanDirEntry(): FindFirstFile", aliasFlag(spec));
      scan->bSearchDone = true;
      if (!wanted(scan, facts)) return RC_FINISHED;
    }
  } else if (!scan->bWholeDir || scan->dir == nullptr) {
    return RC_FINISHED;
  }

  if (scan->bWholeDir && rawName.empty()) {
    for (;;) {
      uint32_t factsErr = 0;
      uint32_t err = scan->ahead ? scan->ahead->next(&rawName, &facts, &factsErr) : scan->dir->next(&rawName);
      if (err == host::kErrNoMoreFiles) return RC_FINISHED;
      if (err == 0) err = scan->ahead ? factsErr : ucGetEntryFacts(*scan->dir, rawName, &facts, !scan->bDeferXattrs);
      if (err == host::kErrFileNotFound) continue;  // gone since it was listed
      if (err == host::kErrFileCorrupt) {
        corrupt = true;
        facts = ucEntryFacts{};
        rawName.clear();
        break;
      }
      if (err == host::kErrPathNotFound || err == host::kErrDirectory) {
        TRLOG(TR_FS, "fioScanDirEntry(): *** Skipping unreadable file/directory: '%s'\n",
              utf8(scan->path, scan->pathLen).c_str());
        return RC_ACCESS_DENIED;
      }
      if (err != 0) return TransWin32RC(err, u"FioGetOneDirEntry(): FindNextFile", aliasFlag(spec));
      if (wanted(scan, facts)) break;
    }
  }

  // Step 3: the name checks.
  const std::u16string& name = facts.wideName;
  const bool isDir = (facts.find.attributes & FILE_ATTR_DIRECTORY) != 0;
  int result = corrupt ? RC_OK : checkName(spec, name, isDir, limits);

  // Step 4: the entry and the paths.
  const size_t stored = std::min(name.size(), FIO_SCAN_NAME_MAX);
  entry->delim = spec->dirDelim;
  std::memcpy(entry->name, name.data(), stored * sizeof(qsChar));
  entry->name[stored] = 0;
  entry->device = static_cast<uint64_t>(facts.st.st_dev);
  entry->inode = static_cast<uint64_t>(facts.st.st_ino);
  entry->linkCount = static_cast<uint32_t>(facts.st.st_nlink);
  if (entryLength != nullptr) *entryLength = static_cast<uint32_t>(fioDirEntryLength(entry));
  const bool appended = putEntryAt(scan->path, scan->pathLen, spec->dirDelim, entry->name, stored);
  if (!appended) result = RC_NAME_TOO_LONG;
  if (scan->bUseAccess &&
      !putEntryAt(scan->accessPath, scan->accessPathLen, spec->dirDelim, entry->name, stored)) {
    result = RC_NAME_TOO_LONG;
  }
  const qsChar* fullAccess = scan->bUseAccess ? scan->accessPath : scan->path;

  if (corrupt) {
    fioAttribFromFind(facts.find, scan->fsType, fioGetFsState()->bNTBackupFormat ? 1 : 0, &entry->attrib);
    return RC_CORRUPT_OBJECT;
  }

  // Step 5: a name the multibyte code page cannot carry (here: bytes that
  // are no UTF-8, which no name of the client can reach again).
  if (scan->bMbNamesOnly && (!readsBack(name, rawName) || !entryPathConvertible(scan, stored, appended))) {
    TRLOG(TR_FS, "fioScanDirEntry(): Can't map object '%s' into the local ANSI codepage, skipping ...\n",
          utf8(scan->path).c_str());
    fioAttribFromFind(facts.find, scan->fsType, 0, &entry->attrib);
    entry->attrib.type |= FIO_SCAN_TYPE_NOT_MAPPABLE;
    return RC_EXCLUDED;
  }

  // Step 6: the exclude cache. Its keys are the live names the writers
  // give, so it is asked with the live path, not the path through the
  // volume alias or snapshot the entry is read from.
  if (scan->excludeCache != nullptr) {
    std::u16string& upper = scan->excludeKey;
    upper.assign(scan->excludeKeyDir);
    for (const qsChar* c = scan->path + scan->pathLen; *c != 0; ++c) upper.push_back(CharToUpper(*c));
    if (scan->excludeCache->contains(upper)) {
      TRACEW(TR_EXCLUDECACHE, u"fioScanDirEntry(): '%s' found in exclude cache,returning RC_OBJ_EXCLUDED.\n",
             scan->path);
      return RC_EXCLUDED;
    }
  }

  // Step 7: the attribute record.
  fillAttrib(scan, spec, rawName, facts, fullAccess, &entry->attrib);
  if (result == RC_NAME_TOO_LONG) {
    entry->attrib.type = isDir ? FIO_SCAN_TYPE_DIR_TOO_LONG : FIO_SCAN_TYPE_FILE_TOO_LONG;
    return RC_NAME_TOO_LONG;
  }

  // Step 8: protected operating-system files.
  if (psIsWin2000OrLater() && scan->bFilterSysFiles && !isDir) {
    if (scan->bExcludeDir) {
      TRACEW(TR_INCLEXCL, u"fioScanDirEntry(): EXCL bExcludeDir=bTrue: %s\n", fullAccess);
      return RC_EXCLUDED;
    }
    uint16_t major = 0, minor = 0;
    psGetOsVersion(&major, &minor);
    if (scan->bBootDir && isBootFile(entry->name) && major <= 5) {
      TRACEW(TR_INCLEXCL, u"fioScanDirEntry(): EXCL BootDir=bTrue && BootFile=bTrue: %s\n", fullAccess);
      return RC_EXCLUDED;
    }
    if (scan->bSystemDir) {
      if (isPerfCounterFile(entry->name)) {
        TRACEW(TR_INCLEXCL, u"fioScanDirEntry(): EXCL SysDir=bTrue && PerfCtrFile=bTrue: %s\n", fullAccess);
        return RC_EXCLUDED;
      }
      if (isProtectedSystemFile(fullAccess)) {
        TRACEW(TR_INCLEXCL, u"fioScanDirEntry(): SysDir=bTrue && SpfFile=bTrue: %s\n", fullAccess);
        if (!psIsDotNETOrLater()) {
          TRACE(TR_INCLEXCL, "fioScanDirEntry(): WinXP. Exclude file from volume backup.\n");
          return RC_EXCLUDED;
        }
        if (TF_ENABLEWFPTEST.set) {
          TRACE(TR_INCLEXCL, "fioScanDirEntry(): ENABLEWFPTEST is ON. Exclude file from volume backup\n");
          return RC_EXCLUDED;
        }
        TRACE(TR_INCLEXCL, "fioScanDirEntry(): Include file in volume backup.\n");
        trNlLogPrintf(__FILE__, __LINE__, TR_INCLEXCL, MSG_FS_PROTECTED_FILE_INCLUDED,
                      utf8(fullAccess).c_str());
      }
    }
  }

  // A directory that is the scanned directory or one above it.
  if (isDir) {
    host::EntryStat target;
    const struct stat* id = &facts.st;
    if (S_ISLNK(facts.st.st_mode) && scan->dir->statEntry(rawName, true, &target) == 0) id = &target.st;
    if ((facts.mountRoot || S_ISLNK(facts.st.st_mode)) && loopsBack(scan, *id)) {
      TRACEW(TR_FILEOPS, u"fioScanDirEntry(): '%s' leads back to a directory above it\n", fullAccess);
      return RC_LOOPED_SYM_LINK;
    }
  }

  // Step 9: a directory whose creation and last access times are the same
  // is looked at once more (NTFS updates the access time late).
  if (isDir && scan->fsType == FS_TYPE_NTFS && psRunningWinNT() &&
      facts.find.creationTime == facts.find.lastAccessTime) {
    ucEntryFacts again{};
    if (ucGetEntryFacts(*scan->dir, rawName, &again, !scan->bDeferXattrs) == 0) {
      AttribDep& d = entry->attrib.dep;
      d.ftCreationTime = again.find.creationTime;
      d.ftLastAccessTime = again.find.lastAccessTime;
      d.ftLastWriteTime = again.find.lastWriteTime;
      fioFileTimeToDosDateTime(again.find.lastWriteTime, &d.DOW_wr_date, &d.DOW_wr_time);
    }
  }
  return result;
}

void fioScanEnd(fioScan* scan) {
  if (scan == nullptr) return;
  if (scan->entrySpec != nullptr) fmDeleteFileSpec(scan->entrySpec);
  delete scan;
}

// ---- System-object file scans ----

namespace {

fioSystemFileScanners gOwnedScanners{};
std::atomic<const fioSystemFileScanners*> gScanners{nullptr};

// The family of a kind and the argument its start takes; false for a kind
// without one.
bool familyOf(int kind, fioSysFileFamily* family, int* argument) {
  *argument = 0;
  if (kind >= 1 && kind <= 6) {
    *family = FIO_SYSFILES_PROTECTED;
    *argument = kind - 1;
  } else if (kind == 7 || kind == 8) {
    *family = FIO_SYSFILES_NTDS;
    *argument = kind;
  } else if (kind == 9) {
    *family = FIO_SYSFILES_FRS;
  } else if (kind == 10 || kind == 11 || kind == 15) {
    *family = FIO_SYSFILES_CERTSRV;
    *argument = kind;
  } else if (kind == 12) {
    *family = FIO_SYSFILES_SYSVOL;
  } else if (kind == 13) {
    *family = FIO_SYSFILES_LEGACY_SERVICES;
    *argument = kind;
  } else if (kind == 14) {
    *family = FIO_SYSFILES_VSS;
  } else {
    return false;
  }
  return true;
}

}  // namespace

void fioRegisterSystemFileScanners(const fioSystemFileScanners* scanners) {
  if (scanners == nullptr) {
    gScanners.store(nullptr);
    gOwnedScanners = fioSystemFileScanners{};
    return;
  }
  svcMerge(&gOwnedScanners, *scanners);
  gScanners.store(&gOwnedScanners);
}

const fioSystemFileScanners& fioSystemFileScannersInForce() { return gOwnedScanners; }

void* fioObjScanBegin(int kind) {
  fioSysFileFamily family;
  int argument = 0;
  const fioSystemFileScanners* s = gScanners.load();
  if (!familyOf(kind, &family, &argument) || s == nullptr || s->start == nullptr) return nullptr;
  return s->start(family, argument);
}

int GetNextSystemFile(void* scan, void* entry, int kind) {
  fioSysFileFamily family;
  int argument = 0;
  const fioSystemFileScanners* s = gScanners.load();
  if (scan == nullptr || entry == nullptr || !familyOf(kind, &family, &argument) || s == nullptr) return 0;
  if (family == FIO_SYSFILES_PROTECTED) {
    if (s->nextProtected == nullptr) return 0;
    auto* record = static_cast<fioProtectedFileRecord*>(entry);
    record->path[0] = 0;
    int got = s->nextProtected(scan, &record->flag, record->path);
    record->path[8192] = 0;
    return got == 1 ? 1 : 0;
  }
  return s->next != nullptr && s->next(family, scan, entry, kind) == 1 ? 1 : 0;
}

void EndSystemFileScan(void* scan, int kind) {
  fioSysFileFamily family;
  int argument = 0;
  const fioSystemFileScanners* s = gScanners.load();
  if (scan == nullptr || !familyOf(kind, &family, &argument) || s == nullptr || s->end == nullptr) return;
  s->end(family, scan, kind);
}

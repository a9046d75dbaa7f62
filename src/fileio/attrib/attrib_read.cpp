// fioGetAttrib: one object's attribute record from the disk, and the
// security summaries it takes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/string/char_funcs.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/crc32.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_extras.h"
#include "fileio/attrib/attrib_fill.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_name_parts.h"
#include "fileio/volume/fs_stat.h"
#include "fileio/volume/fs_state.h"
#include "fileio/volume/fs_case.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/byte_order.h"
#include "host/security_descriptor_format.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/os_version.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

namespace {

constexpr uint32_t kErrDirectoryName = 267;  // a directory where a file was expected
// Compared with the return code of GetBackupStreamInfo, not with a search error: fioGetAttribWith
// then records the object as a device.
constexpr uint32_t kErrNotDiskFile = 280;
// Size of the first try only; securitySummary takes a larger buffer when the system reports that
// more is needed.
constexpr uint32_t kSecurityBuffer = 1024;
// Tested in the flags FioGetFsType returns, so that a volume of another type than NTFS still has
// its streams looked at.
constexpr uint32_t kFsNamedStreams = 0x40000;
// System objects whose security is not read.
constexpr int32_t kSysObjNoSecurityA = 0x20;
constexpr int32_t kSysObjNoSecurityB = 0x20000;

bool isEmpty(const qsChar* s) { return s == nullptr || s[0] == 0; }

// 1 when the object is reached through its volume alias.
int aliasFlag(const fileSpec* spec) { return spec->bUseVolAlias ? 1 : 0; }

// A null name becomes an empty string, so callers can pass the result to a %s format without a
// check of their own.
std::string utf8(const qsChar* s) { return s ? host::toUtf8(s) : std::string(); }

// The low-level name without its leading delimiter.
const qsChar* bareLl(const fileSpec* spec) {
  // The result points into the spec and lives no longer than it. The test against 0 keeps an empty
  // name with a zero delimiter from being stepped over its terminator. With the delimiter '\',
  // "\a.txt" gives "a.txt".
  const qsChar* ll = spec->ll;
  return (ll[0] == spec->dirDelim && ll[0] != 0) ? ll + 1 : ll;
}

// Makes a chosen object fail for a test: both trace settings must be on, and the name is compared
// without its directory, so objects of that name fail wherever they lie. *rc is written only when
// the answer is true.
bool injectedFailure(const fileSpec* spec, int* rc) {
  if (!TF_FAILEDFILE.set || !TF_FAILEDRC.set || TF_FAILEDFILE.text == nullptr) return false;
  if (StriCmp(bareLl(spec), TF_FAILEDFILE.text) != 0) return false;
  const std::string name = utf8(spec->ll);
  TRACE(TR_FIOATTRIBS, "fioGetAttrib(%s): Inject error <%d>\n", name.c_str(), TF_FAILEDRC.value);
  *rc = TF_FAILEDRC.value;
  return true;
}

// The root of a file space through the attribute query.
int getRootAttrib(const qsChar* root, ucFindData* data) {
  // A Win32 directory search does not return a root itself, hence the attribute query. Its answer
  // is copied into a find record so that the rest of fioGetAttribWith need not tell the two
  // sources apart.
  ucFileAttributeData a;
  uint32_t err = uc_GetFileAttributesEx(root, &a);
  // Only these two errors mean that the root is gone. Any other is answered with
  // RC_FS_UNAVAILABLE, so a volume that merely fails to respond is not taken for a missing one.
  if (err == host::kErrFileNotFound || err == host::kErrPathNotFound) {
    TRLOGW(TR_FIOATTRIBS, u"GetRootAttrib(): Root directory %s not found\n", root);
    return RC_PATH_NOT_FOUND;
  }
  if (err != 0) {
    const char* why = err == host::kErrNotReady ? "volume not ready" : "volume unavailable";
    TRLOGW(TR_FIOATTRIBS, u"GetRootAttrib(): %hs: %s, system error %d\n", why, root,
           static_cast<int>(err));
    return RC_FS_UNAVAILABLE;
  }
  // Fields the copy below does not set stay zero; with an empty alternateName, for one,
  // fioAttribShortName records no short name for a root.
  std::memset(data, 0, sizeof *data);
  data->attributes = a.attributes;
  data->creationTime = a.creationTime;
  data->lastAccessTime = a.lastAccessTime;
  data->lastWriteTime = a.lastWriteTime;
  data->sizeHigh = a.sizeHigh;
  data->sizeLow = a.sizeLow;
  data->changeTimeNs = a.changeTimeNs;
  data->creationKept = a.creationKept;
  return RC_OK;
}

// Searches the object by its name. The name as written comes first: on a
// file system that tells case apart, its upper-cased form may be another
// object. The upper-cased form is tried when the name is not found.
// *found is the name the object was found under.
uint32_t findObject(fileSpec* spec, const std::u16string& name, ucFindData* data, bool* upperUsed,
                    std::u16string* found) {
  *upperUsed = false;
  *found = name;
  uint32_t err = 0;
  ucHandle h = uc_FindFirstFile(name.c_str(), data, &err);
  if (h != UC_INVALID_HANDLE) {
    // The first match is all that is needed, so the search is closed at once.
    uc_FindClose(h);
    return 0;
  }
  // Another spelling can only help when the name was not found; an error such as a denied access
  // is returned as it is.
  if (err != host::kErrFileNotFound && err != host::kErrPathNotFound) return err;
  // On a volume whose names compare by case the upper-cased name is
  // another object.
  if (fmGetbIsCaseSensitive(spec) == 1 || fioVolumeIsCaseSensitive(spec) == 1) return err;
  // Only the object's own name: the directories on the way were found as
  // written.
  std::u16string upper = name;
  // For "C:\Dir\a.txt" the loop starts behind the last backslash and gives "C:\Dir\A.TXT"; a name
  // without a backslash is converted from its first character.
  const size_t last = upper.find_last_of(u'\\');
  for (size_t i = last == std::u16string::npos ? 0 : last + 1; i < upper.size(); ++i) {
    upper[i] = CharToUpper(upper[i]);
  }
  // The name was upper-cased already, and a second search would only repeat the first.
  if (upper == name) return err;
  uint32_t err2 = 0;
  h = uc_FindFirstFile(upper.c_str(), data, &err2);
  // The first search's error is returned rather than err2, because the caller reports on the name
  // as it was written.
  if (h == UC_INVALID_HANDLE) return err;
  uc_FindClose(h);
  *upperUsed = true;
  *found = upper;
  return 0;
}

// Turns a search error into a client return code. A missing object is translated without the
// failure line in the trace; the directory error has a code of its own and leaves before the
// general translation.
int translateSearch(uint32_t err, const fileSpec* spec, const qsChar* full) {
  if (err != host::kErrFileNotFound && err != host::kErrPathNotFound) {
    TRLOGW(TR_FIOATTRIBS, u"fioGetAttrib(%s) failed.\n", full);
  }
  if (err == kErrDirectoryName) return RC_DIR_NOT_FILE;
  // Must come before TransWin32RC, so that the caller gets the code that belongs to a name too
  // long and not the one for more data.
  if (err == host::kErrMoreData) {
    TRLOG(TR_FIOATTRIBS, "fioGetAttrib(): FindFirst: Win32 API Bug, remapping rc=%d to rc=%d\n",
          static_cast<int>(err), static_cast<int>(host::kErrFilenameExceedRange));
    err = host::kErrFilenameExceedRange;
  }
  if (err == host::kErrBadNetName) {
    TRLOGW(TR_FIOATTRIBS, u"fioGetAttrib(): FindFirst: Share path name %s is no longer exists\n",
           full);
  }
  return TransWin32RC(err, u"fioGetAttrib():FindFirstFile", aliasFlag(spec));
}

// Also called for the second search at the end of fioGetAttribWith, so it touches the attribute
// word and the times only; size, flags and type keep what earlier steps gave them. The DOS date
// and time derive from the last write and are set along with it.
void fillFromFind(const ucFindData& f, Attrib* a) {
  a->dep.dwFileAttributes = f.attributes;
  a->dep.ftCreationTime = f.creationTime;
  a->dep.ftLastAccessTime = f.lastAccessTime;
  a->dep.ftLastWriteTime = f.lastWriteTime;
  fioFileTimeToDosDateTime(f.lastWriteTime, &a->dep.DOW_wr_date, &a->dep.DOW_wr_time);
}

// The current form's summary: the descriptor's length and CRC.
int securitySummary(const qsChar* name, Attrib* a, uint32_t* sysErr) {
  *sysErr = 0;
  // Success without a summary: the length and CRC keep the zeros of the cleared record.
  if (TF_SKIPNTSECURITYCHANGES.set) return RC_OK;
  uint32_t size = TF_SECINFOSIZE.set && TF_SECINFOSIZE.value > 0
                      ? static_cast<uint32_t>(TF_SECINFOSIZE.value)
                      : kSecurityBuffer;
  // The nothrow form turns a lack of memory into RC_NO_MEMORY instead of an exception; the larger
  // buffer below is handled alike.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
  if (!buffer) {
    TRLOG(TR_FIOATTRIBS, "No memory to allocate security buffer\n");
    return RC_NO_MEMORY;
  }
  uint32_t needed = 0, err = 0;
  const uint32_t requested = 7;  // owner, group, DACL
  // With 1024 bytes given and 3000 needed, the buffer is replaced by one of 3000 and the query
  // repeated. There is one repeat only; whatever error stands in err after it is reported below.
  if (!uc_GetFileSecurity(name, requested, buffer.get(), size, &needed, &err) &&
      err == host::kErrInsufficientBuffer && needed > size) {
    size = needed;
    buffer.reset(new (std::nothrow) uint8_t[size]);
    if (!buffer) {
      TRLOG(TR_FIOATTRIBS, "No memory to allocate security buffer\n");
      return RC_NO_MEMORY;
    }
    uc_GetFileSecurity(name, requested, buffer.get(), size, &needed, &err);
  }
  // The system error is handed out beside the return code, because securityFailure chooses the
  // final code by it.
  if (err != 0) {
    *sysErr = err;
    char text[160];
    std::snprintf(text, sizeof text, "GetKernelObjectSeucurity() returned '%d' for file '%s'; sInfo=%#8.8x",
                  static_cast<int>(err), utf8(name).c_str(), requested);
    int rc = TransWin32RC(err, u"GetFileSecurityInfo", 0);
    trNlLogPrintf(__FILE__, __LINE__, TR_FIOATTRIBS, 5250, "GetFileSecurityInfo", text, rc,
                  __FILE__, __LINE__);
    return rc;
  }
  // A length beyond the buffer would let the CRC run past its end. It is made 0, which
  // fioAttribSecuritySummary refuses.
  uint32_t length = needed;
  if (length > size) length = 0;
  int rc = fioAttribSecuritySummary(buffer.get(), length, a);
  if (rc != RC_OK) TRLOGW(TR_FIOATTRIBS, u"IsValidSecurityDescriptor() failed. File: '%s'.", name);
  return rc;
}

// Three system errors keep a translation of their own, so the caller can tell a denied or locked
// object from a broken one. A lack of memory passes through, and the rest, the refusal of an empty
// descriptor included, becomes RC_SECURITY_READ.
int securityFailure(int rc, uint32_t sysErr) {
  if (sysErr == host::kErrAccessDenied || sysErr == host::kErrSharingViolation ||
      sysErr == host::kErrPrivilegeNotHeld) {
    return TransWin32RC(sysErr, u"NtSecurityRead(): getSecurityDescriptor() for SACL SD", 0);
  }
  return rc == RC_NO_MEMORY ? rc : RC_SECURITY_READ;
}

}  // namespace

int fioGetAttrib(fileSpec* spec, Attrib* a) {
  return fioGetAttribWith(spec, a, fioAttribOptionsOf(optGetActiveOptions()));
}

// Reduces the client's options to those that shape an attribute record. Without an option block
// the result is a default-constructed fioAttribOptions.
fioAttribOptions fioAttribOptionsOf(const optStruct* opt) {
  fioAttribOptions o;
  if (opt == nullptr) return o;
  o.hsmReparseTag = opt->v.hsmreparsetag != 0;
  o.skipNtPermissions = opt->v.skipntpermissions != 0;
  o.shortNames = opt->v.enable8dot3namesupport;
  o.dfsBackupMountPoint = opt->v.dfsbackupmntpnt == 1;
  // Resetting the last-access time or the archive bit after a backup writes to the object and so
  // moves its status-change time. With either option on, that time would tell of the client's own
  // work, so it is not relied on.
  o.changeTime = opt->v.preservelastaccessdate == 0 && opt->v.resetarchiveattribute == 0;
  return o;
}

// Fills the record in stages: find the object, copy what the search gave, then add security,
// shares, sparse ranges, reparse data and streams. Later stages test bits that earlier ones set or
// clear, so their order matters. The record is cleared first; a failure can leave it partly
// filled, and only the return code tells.
int fioGetAttribWith(fileSpec* spec, Attrib* a, const fioAttribOptions& options) {
  if (spec == nullptr || a == nullptr) return RC_INVALID_PARM;
  *a = Attrib{};
  a->client = ATTRIB_CLIENT_THIS;
  // Not fatal: the name is then used as given, and the search below decides whether it leads to an
  // object.
  if (int rc = fmResolveFsName(spec)) {
    TRACE(TR_FIOATTRIBS, "fioGetAttrib(): fmResolveFsName answered %d; the name is used as given\n", rc);
  }
  // Two names for one object: full serves messages and the DFS test, accessName is the one handed
  // to the system.
  const qsChar* full = fmGetFullName(spec);
  const qsChar* accessName = fmGetAccessFullName(spec);
  if (full == nullptr || accessName == nullptr) return RC_NO_MEMORY;
  // The name the object is reached under from here on.
  std::u16string object = accessName;
  const qsChar* access = object.c_str();

  int injected = 0;
  // Asked before the disk is touched, so the injected code comes back whether or not the object
  // exists.
  if (injectedFailure(spec, &injected)) return injected;

  const bool nt = psRunningWinNT() != 0;
  ucFindData f{};
  bool upperUsed = false;
  if (spec->bIsRoot) {
    if (int rc = getRootAttrib(access, &f)) return rc;
  } else {
    std::u16string found;
    if (uint32_t err = findObject(spec, accessName, &f, &upperUsed, &found)) {
      // Set for whatever error the search gives, not just for a missing object; the return code
      // holds the difference.
      a->type = ATTRIB_TYPE_NOT_FOUND;
      return translateSearch(err, spec, full);
    }
    // With neither check on, a match under the upper-cased name is accepted and reading goes on
    // under that name.
    if (upperUsed && (fioIsCaseConflictCheck() || TF_CASESENSITIVE.set)) {
      // The object found is not the one named: only its case is the same.
      if (!TF_CASESENSITIVE.set) {
        TRLOGW(TR_FIOATTRIBS, u"fioGetAttrib(): Case sensitive naming conflict: '%s' and '%s'\n",
               f.name, bareLl(spec));
        return RC_CASE_CONFLICT;
      }
      // With TF_CASESENSITIVE set the match counts as none: the caller gets the same type and a
      // translated not-found error, as for an object that does not exist.
      a->type = ATTRIB_TYPE_NOT_FOUND;
      return TransWin32RC(host::kErrFileNotFound, u"fioGetAttrib(): FindNextFile", aliasFlag(spec));
    }
    // The assignment may move the string's storage, so access has to be taken from it again; the
    // old pointer must not be used past this point.
    object = found;
    access = object.c_str();
  }

  if (TF_ENABLEGETFILSIZE.set && spec->bNoResolve == 0) {
    ucFileAttributeData x;
    if (uint32_t err = uc_GetFileAttributesEx(access, &x)) {
      TRACE(TR_FIOATTRIBS, "fioGetFileAttr() failed with rc = %d.\n", static_cast<int>(err));
      return TransWin32RC(err, u"fioGetFileAttr(): GetFileAttributesEx", aliasFlag(spec));
    }
    // The query's values replace those of the search. The names in the find record stay, as
    // nothing here writes them.
    f.attributes = x.attributes;
    f.creationTime = x.creationTime;
    f.lastAccessTime = x.lastAccessTime;
    f.lastWriteTime = x.lastWriteTime;
    f.sizeHigh = x.sizeHigh;
    f.sizeLow = x.sizeLow;
    f.changeTimeNs = x.changeTimeNs;
    f.creationKept = x.creationKept;
  }

  int16_t fsType = 0;
  uint32_t fsFlags = 0;
  if (int rc = FioGetFsType(spec, &fsType, &fsFlags)) {
    TRACE(TR_FIOATTRIBS, "FioGetAttrib(): FioGetFsType failed, rc = %d\n", rc);
    return rc;
  }
  const bool ntfs = fsType == FS_TYPE_NTFS && nt;
  const bool isDir = (f.attributes & FILE_ATTR_DIRECTORY) != 0;
  const uint32_t ntBackupFormat = fioGetFsState()->bNTBackupFormat ? 1 : 0;
  // Clears the whole record before filling it, so anything that must last has to be set after this
  // call.
  fioAttribFromFind(f, fsType, ntBackupFormat, a);
  if (!options.changeTime) a->dep.linuxFlags &= ~ATTRIB_LINUX_CHANGE_TIME;
  a->dep.bContainsSecurity = fioAttribContainsSecurity(spec, fsType, options);

  // Decided here from the times of the first search but acted on at the very end, after the calls
  // that look into the directory. A root is left out since it was not found by a search.
  const bool searchAgain = isDir && ntfs && f.creationTime == f.lastAccessTime && !spec->bIsRoot;

  fioAttribShortName(f, a, options);
  a->dep.objDrive = fioAttribObjDrive(access);

  // The security summary.
  if (ntfs && !ntBackupFormat && a->dep.bContainsSecurity) {
    uint32_t sysErr = 0;
    int rc;
    if (TF_LEGACYNTSECURITY.set) {
      rc = getFileSecurityInfo(access, a, &a->dep.securityCRC, &sysErr);
    } else {
      rc = securitySummary(access, a, &sysErr);
    }
    if (rc != RC_OK) {
      TRACEW(TR_FIOATTRIBS, u"fioGetAttrib(): getFileSecurityInfo(%s%s%s) failed\n", spec->fs,
             spec->hl, spec->ll);
      // A failed security read ends the whole call, unlike the share query below, whose failure is
      // traced and passed over.
      return securityFailure(rc, sysErr);
    }
  }

  // Shares of a file-space root.
  if (spec->bIsRoot && nt) {
    if (spec->bLocalFs == 1) {
      if (int rc = GetFileShareInfo(spec, a)) {
        TRACEW(TR_FIOATTRIBS, u"fioGetAttrib(): NTGetFileShareInfo(%s%s%s) failed. RC=%d, ignored\n",
               spec->fs, spec->hl, spec->ll, rc);
      }
    } else {
      // For a root that is not local only a length and a CRC are at hand. When the CRC is not 0
      // both name lengths are set to all ones; otherwise they stay 0.
      uint32_t length = 0, crc = 0;
      if (NTShareGetDirLevelShareInfo(spec, &length, &crc)) {
        a->dep.dwShrBuffLen = length;
        a->dep.shareCRC = crc;
        if (crc != 0) {
          a->dep.dwMachNameLen = 0xFFFFFFFFu;
          a->dep.dwShrNameLen = 0xFFFFFFFFu;
        }
      }
    }
  }

  // Worked out once, before the two steps that leave stubs alone: the query of allocated ranges
  // and that of the streams.
  const bool stub = fioAttribIsHsmStub(f, options);
  // Sparse data: the allocated ranges decide.
  if ((a->dep.dwFileAttributes & FILE_ATTR_SPARSE) && !ntBackupFormat && !stub) {
    fioAllocRangeList ranges{};
    int rc = fioGetAllocatedRanges(spec, &ranges);
    // A file that is all hole has no range but stays sparse: restored
    // without its block it would be written out in full.
    if (rc == RC_OK && (ranges.count > 0 || a->fileSize > 0)) {
      a->attrFlags |= ATTRIB_FLAG_SPARSE_DATA;
      // Sixteen bytes for each range and six more: 3 ranges give 54, and a file that is all hole
      // gives 6.
      a->dep.sparseSDBSize = ranges.count * 16u + 6u;
    } else {
      // When the ranges cannot be read, or the file is empty, both the flag and the attribute bit
      // go, so that later steps see an ordinary file.
      a->attrFlags &= ~ATTRIB_FLAG_SPARSE_DATA;
      a->dep.dwFileAttributes &= ~FILE_ATTR_SPARSE;
    }
    // Reached on success and failure alike, which is why the list starts out zeroed.
    fioFreeAllocRanges(&ranges);
  }

  // Reparse point.
  if (a->dep.dwFileAttributes & FILE_ATTR_REPARSE) {
    uint32_t length = 0, mountPoint = 0;
    if (GetReparsePoint(spec, &length, &mountPoint) == RC_OK && !ntBackupFormat) {
      // The recorded size is the data's length plus 4, so 120 bytes are recorded as 124. It stays
      // 0 in the NT backup format.
      a->dep.repasrseSDBSize = static_cast<uint16_t>(length + 4);
    }
    // Stored whatever the query answered; mountPoint starts at 0, so an object whose query sets
    // nothing is recorded as no mount point.
    a->dep.bVolMountPoint = mountPoint;
  }

  // DFS junction.
  if (psIsWin2000OrLater() && isDir && full[0] == u'\\' && full[1] == u'\\' && !spec->bUseVolAlias &&
      options.dfsBackupMountPoint) {
    // Only a directory reached by a name with two leading backslashes gets here. The junction flag
    // is set together with the size, never without it.
    uint32_t size = 0;
    if (getDfsSDBSize(spec, &size) == RC_OK && !ntBackupFormat) {
      a->dep.MSDfsSDBSize = static_cast<uint16_t>(size + 4);
      a->dep.bMSDfsJunction = 1;
    }
  }

  // Migration state of an HSM client's stub.
  if (!TF_DISABLEVARNIKINTEGRATION.set &&
      (a->dep.dwFileAttributes & (FILE_ATTR_SPARSE | FILE_ATTR_OFFLINE)) ==
          (FILE_ATTR_SPARSE | FILE_ATTR_OFFLINE) &&
      (ntfs || ntBackupFormat) && HasFindDataVarnikReparseTag(&f)) {
    // Only the migration bits are exchanged. The test above looks at the record's attribute word,
    // so it must follow the sparse step, which may have taken the sparse bit away.
    a->attrFlags = (a->attrFlags & ~ATTRIB_FLAG_MIGR_MASK) | FIO_MIGRSTATE_MIGRATED;
    TRACEW(TR_SM, u"Varnik - fioGetAttrib: Varnik stub, setting migrState to FIO_MIGRSTATE_MIGRATED for %s.\n",
           full);
  }

  // Streams: on NTFS, and on any volume that keeps named streams.
  if ((ntfs || ntBackupFormat || (fsFlags & kFsNamedStreams)) && !stub) {
    // For these two system objects the record ends here: no streams are counted, and the second
    // search below is left out as well.
    if (spec->systemObjectType == FM_SYSOBJ_NTDS || spec->systemObjectType == FM_SYSOBJ_CERTSRV) {
      return RC_OK;
    }
    int rc = GetBackupStreamInfo(spec, a, spec->bIsRoot,
                                 (a->dep.dwFileAttributes & FILE_ATTR_ENCRYPTED) != 0);
    // Just this one answer changes the record. Other codes of the stream query are not passed on,
    // so they do not fail the call.
    if (rc == static_cast<int>(kErrNotDiskFile)) a->type = ATTRIB_TYPE_DEVICE;
  }

  // Searches under the name the object was found by, and renews the attribute word and the times.
  // If the search fails, the first values stand.
  if (searchAgain) {
    ucFindData again{};
    bool upper = false;
    std::u16string found;
    if (findObject(spec, object, &again, &upper, &found) == 0) fillFromFind(again, a);
  }
  return RC_OK;
}

// Fills the part of a record that a find record alone can give, without opening the object.
void fioAttribFromFind(const ucFindData& f, int16_t fsType, uint32_t ntBackupFormat, Attrib* a) {
  *a = Attrib{};
  a->client = ATTRIB_CLIENT_THIS;
  a->fs = static_cast<uint8_t>(fsType);
  a->os = ATTRIB_OS_THIS_CLIENT;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined. A
  // high part of 1 and a low part of 0 give 4294967296.
  a->fileSize = (static_cast<uint64_t>(f.sizeHigh) << 32) | f.sizeLow;
  a->dep.attribVersion = ATTRIB_DEP_VERSION;
  fillFromFind(f, a);
  a->build = ATTRIB_BUILD_THIS;
  a->mod = ATTRIB_MOD_THIS;
  a->type = (f.attributes & FILE_ATTR_DIRECTORY) != 0 ? ATTRIB_TYPE_DIR : ATTRIB_TYPE_FILE;
  a->dep.bNTBackupFormat = ntBackupFormat;
  // This platform's part. The status-change time is recorded on the
  // native Linux file systems alone, where the kernel moves it with every
  // change of data, mode, owner, access list, attribute or link count.
  a->dep.linuxVersion = 1;
  a->dep.linuxFlags = f.creationKept ? ATTRIB_LINUX_CREATION_KEPT : 0;
  if (fsType == FS_TYPE_NTFS) {
    a->dep.linuxFlags |= ATTRIB_LINUX_CHANGE_TIME;
    a->dep.changeTimeNs = f.changeTimeNs;
  }
}

// The answer is stored in the record and compared by standsFor, so a record taken under another
// permissions setting is not reused.
bool fioAttribContainsSecurity(const fileSpec* spec, int16_t fsType,
                               const fioAttribOptions& options) {
  return !options.skipNtPermissions && spec->systemObjectType != kSysObjNoSecurityA &&
         spec->systemObjectType != kSysObjNoSecurityB && fsType == FS_TYPE_NTFS &&
         psRunningWinNT() != 0;
}

// Takes one ASCII character: 'C' from "C:\x", and for a name with two leading backslashes the
// first character after the next backslash, so 'c' from "\\srv\c$\x". A null or empty name, a
// missing share or a character beyond ASCII gives 0.
uint8_t fioAttribObjDrive(const qsChar* access) {
  if (isEmpty(access)) return 0;
  if (access[0] == u'\\' && access[1] == u'\\') {
    const qsChar* p = access + 2;
    while (*p && *p != u'\\') ++p;
    return (*p && p[1] && p[1] < 0x80) ? static_cast<uint8_t>(p[1]) : 0;
  }
  return access[0] < 0x80 ? static_cast<uint8_t>(access[0]) : 0;
}

bool fioAttribIsHsmStub(const ucFindData& f, const fioAttribOptions& options) {
  if (TF_DISABLEHSMSTUBFILESSUPP.set) return false;
  return options.hsmReparseTag && HasFindDataHsmReparseTag(&f);
}

void fioAttribShortName(const ucFindData& f, Attrib* a, const fioAttribOptions& options) {
  // The value 2 means that no short name is recorded; standsFor relies on the same value.
  if (options.shortNames != 2 && f.alternateName[0] != 0) {
    // NUL-terminated only when shorter than the field.
    std::string mb = host::toUtf8(f.alternateName);
    char* field = a->dep.cAlternateFileName;
    const size_t cap = sizeof a->dep.cAlternateFileName;
    std::memset(field, 0, cap);
    std::memcpy(field, mb.data(), std::min(mb.size(), cap));
  }
}

int fioAttribSecuritySummary(const uint8_t* descriptor, uint32_t length, Attrib* a) {
  if (length == 0 || descriptor == nullptr) return 13;
  a->dep.dwSDSize = length;
  // In a descriptor whose first byte is 1, the first four bytes (revision, control byte, control
  // word) are left out, so a changed control flag alone does not alter the CRC. Of 100 bytes, 96
  // are counted.
  uint32_t start = descriptor[0] == 1 ? 4 : 0;
  if (TF_CRCOFFSET.set && TF_CRCOFFSET.value >= 0) start = static_cast<uint32_t>(TF_CRCOFFSET.value);
  uint32_t crc = 0;
  // An offset at or beyond the length leaves the CRC at 0 instead of reading outside the
  // descriptor.
  if (start < length) qsCrc32Update(descriptor + start, length - start, &crc, 0);
  // The resource-manager control byte lies in the header the CRC leaves
  // out; where the descriptor marks it valid it holds a Linux object's
  // set-id and sticky bits, so it is counted after the rest. A descriptor
  // without it keeps the CRC it always had.
  if (descriptor[0] == 1 && length >= 4 &&
      (getU16LE(descriptor + 2) & host::SE_RM_CONTROL_VALID) != 0) {
    // Goes on from the CRC so far. The length test above covers the read of the control word in
    // bytes 2 and 3.
    qsCrc32Update(descriptor + 1, 1, &crc, 0);
  }
  a->dep.securityCRC = crc;
  return RC_OK;
}

int fioGetLegacyAcl(fileSpec* spec, Attrib* a) {
  if (spec == nullptr || a == nullptr) return RC_INVALID_PARM;
  // Cleared before the read, so that no sizes or CRC of an earlier call are left behind when it
  // fails.
  a->dep.legacyCRC = 0;
  a->dep.dwOwnerSidSize = a->dep.dwGroupSidSize = a->dep.dwDaclSize = a->dep.dwSaclSize = 0;
  const qsChar* access = fmGetAccessFullName(spec);
  if (access == nullptr) return RC_NO_MEMORY;
  std::u16string name = access;
  if (spec->bNoResolve) {
    std::unique_ptr<qsChar[]> local(new qsChar[FM_CANONICAL_CHARS]());
    int sub = 0, same = 1;
    // The buffer's size is passed in bytes, not characters. If no local form of the name is found,
    // the access name stays in use.
    if (psGetNonUncName(spec->fs, local.get(), FM_CANONICAL_CHARS * sizeof(qsChar), &sub, &same) ==
        RC_OK) {
      name = std::u16string(local.get()) + spec->hl + spec->ll;
    }
  }
  uint32_t sysErr = 0;
  // The CRC goes to legacyCRC and leaves securityCRC alone. A record with a legacyCRC other than 0
  // is turned down by standsFor.
  int rc = getFileSecurityInfo(name.c_str(), a, &a->dep.legacyCRC, &sysErr);
  return rc == RC_OK ? RC_OK : securityFailure(rc, sysErr);
}

namespace {

// The bits of the attribute word an object's own facts give (attributesOf
// in the host calls): the rest is kept in its extended attributes.
constexpr uint32_t kWordFromFacts =
    FILE_ATTR_DIRECTORY | FILE_ATTR_READONLY | FILE_ATTR_SPARSE | FILE_ATTR_REPARSE;
// Bits whose objects need a look at them whatever their record says.
constexpr uint32_t kWordLooked = FILE_ATTR_ENCRYPTED | FILE_ATTR_OFFLINE;

// Decides whether a known record can supply what has not been read yet. It rests on the
// status-change time: the kernel moves it with every change to an extended attribute, so an equal
// time, marked as recorded on both sides, means that those values are unchanged.
bool standsFor(const Attrib& known, const Attrib& a, const fioAttribOptions& options) {
  const AttribDep& k = known.dep;
  const AttribDep& d = a.dep;
  const uint8_t both = k.linuxFlags & d.linuxFlags;
  if (known.os != ATTRIB_OS_THIS_CLIENT || k.attribVersion != ATTRIB_DEP_VERSION ||
      (known.attrFlags & ATTRIB_FLAG_OLD_LAYOUT) != 0 || k.linuxVersion == 0 ||
      (both & ATTRIB_LINUX_CHANGE_TIME) == 0 || k.changeTimeNs != d.changeTimeNs)
    return false;
  // These facts are at hand without reading the extended attributes; a difference in one of them
  // rules the known record out.
  if (known.fs != a.fs || known.fileSize != a.fileSize || k.ftLastWriteTime != d.ftLastWriteTime ||
      (known.type & ATTRIB_KIND_MASK) != (a.type & ATTRIB_KIND_MASK) ||
      k.bContainsSecurity != d.bContainsSecurity || k.bNTBackupFormat != d.bNTBackupFormat)
    return false;
  // A reparse point that is no link, encryption and migration are read
  // from the object itself; so is a short name the options ask for.
  if ((k.dwFileAttributes & kWordFromFacts) != (d.dwFileAttributes & kWordFromFacts) ||
      (k.dwFileAttributes & kWordLooked) != 0 || (known.attrFlags & ATTRIB_FLAG_MIGR_MASK) != 0 ||
      options.shortNames != 2 || k.legacyCRC != 0)
    return false;
  return true;
}

}  // namespace

// Finishes a record whose extended attributes are still pending, either by copying them from a
// known record that standsFor accepts or by reading the object again. A record with nothing
// pending is returned untouched, so a repeated call costs nothing.
int fioCompleteAttrib(fileSpec* spec, const Attrib* known, Attrib* a) {
  if (a == nullptr) return RC_INVALID_PARM;
  if ((a->pending & ATTRIB_PENDING_XATTRS) == 0) return RC_OK;
  const fioAttribOptions options = fioAttribOptionsOf(optGetActiveOptions());
  if (known != nullptr && standsFor(*known, *a, options)) {
    const AttribDep& k = known->dep;
    AttribDep& d = a->dep;
    d.dwFileAttributes = k.dwFileAttributes;
    d.ftCreationTime = k.ftCreationTime;
    d.securityCRC = k.securityCRC;
    d.dwSDSize = k.dwSDSize;
    d.dwOwnerSidSize = k.dwOwnerSidSize;
    d.dwGroupSidSize = k.dwGroupSidSize;
    d.dwDaclSize = k.dwDaclSize;
    d.dwSaclSize = k.dwSaclSize;
    d.totalBackupStreamSize = k.totalBackupStreamSize;
    d.numberOfNamedStreams = k.numberOfNamedStreams;
    d.totalNamedStreamSize = k.totalNamedStreamSize;
    std::memcpy(d.cAlternateFileName, k.cAlternateFileName, sizeof d.cAlternateFileName);
    // The mark travels with the creation time copied above, since fioRestoredCreationTime goes by
    // it. The other bits stay the object's own.
    d.linuxFlags = (d.linuxFlags & ~ATTRIB_LINUX_CREATION_KEPT) | (k.linuxFlags & ATTRIB_LINUX_CREATION_KEPT);
    a->pending &= ~ATTRIB_PENDING_XATTRS;
    return RC_OK;
  }
  // Cleared before the read, so a failed read is not repeated: the next call returns RC_OK at
  // once, and the caller must heed the code of this one.
  a->pending &= ~ATTRIB_PENDING_XATTRS;
  if (spec == nullptr) return RC_INVALID_PARM;
  // Read into a record of its own, so that a failure leaves the caller's values as they were.
  Attrib full{};
  if (const int rc = fioGetAttribWith(spec, &full, options); rc != RC_OK) {
    TRACEW(TR_FIOATTRIBS, u"fioCompleteAttrib(): %s%s%s read again: rc %d\n", spec->fs, spec->hl,
           spec->ll, rc);
    return rc;
  }
  a->dep = full.dep;
  a->fileSize = full.fileSize;
  constexpr uint32_t kRead = ATTRIB_FLAG_SPARSE_DATA | ATTRIB_FLAG_MIGR_MASK;
  // Only the flags that the full read determines are taken over; the others in the caller's record
  // are kept.
  a->attrFlags = (a->attrFlags & ~kRead) | (full.attrFlags & kRead);
  // Of the type, only the finding that the object is a device is taken over, and only in the kind
  // bits.
  if ((full.type & ATTRIB_KIND_MASK) == (ATTRIB_TYPE_DEVICE & ATTRIB_KIND_MASK))
    a->type = static_cast<uint16_t>((a->type & ~ATTRIB_KIND_MASK) | (full.type & ATTRIB_KIND_MASK));
  return RC_OK;
}

bool fioIsDepAttribInvalid(const Attrib* attrib) {
  // A null record does not count as invalid, nor does one whose client is 2, whatever its version
  // says.
  return attrib != nullptr && attrib->client != 2 && attrib->dep.attribVersion == ATTRIB_DEP_UNKNOWN;
}

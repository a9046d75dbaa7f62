#include "common/nls/msg_numbers.h"
#include "fileio/stream/hl_open.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "common/string/char_funcs.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/links/reparse_point.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "fileio/ops/fio_ops.h"
#include "fileio/stream/restore_target.h"
#include "fileio/volume/fs_stat.h"
#include "fileio/volume/fs_state.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/beneath_dir.h"
#include "host/file_security.h"
#include "host/file_system.h"
#include "host/open_file_changes.h"
#include "host/posix_acl.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/os_version.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

namespace {

// Numbers only for traces; taken without a lock.
std::atomic<uint32_t> gObjectSeq{0};
std::atomic<uint32_t> gStreamSeq{0};

constexpr uint32_t kErrNotLocked = 1224;  // the user-mapped section is open
constexpr uint32_t kErrCrcData = 164;

// Volume flags.
constexpr uint32_t kFsPersistentAcls = 0x8;
constexpr uint32_t kFsSparseFiles = 0x40;
constexpr uint32_t kFsReparsePoints = 0x80;

// Access rights beyond read and write.
constexpr uint32_t kReadControl = 0x00020000u;
constexpr uint32_t kWriteDac = 0x00040000u;
constexpr uint32_t kWriteOwner = 0x00080000u;
constexpr uint32_t kPosixSemantics = 0x01000000u;

// Mode of a file a restore creates, until its security is applied.
constexpr unsigned kOwnerOnly = 0600;

bool isRestore(uint16_t type) {
  return type == FIO_OPEN_RESTORE_REPLACE || type == FIO_OPEN_RESTORE_NEW;
}
bool isDirRecord(const Attrib& a) { return (a.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR; }
int aliasFlag(const fileSpec* spec) { return spec->bUseVolAlias ? 1 : 0; }
std::string utf8(const qsChar* s) { return s ? host::toUtf8(s) : std::string(); }

host::File* fileOf(intptr_t handle) {
  return handle == UC_INVALID_HANDLE ? nullptr : reinterpret_cast<host::File*>(handle);
}

// The privilege bits of the process: bit 0 system ACLs may be read, bit 1
// written. This platform grants neither.
uint32_t privilegeBits() { return 0; }

// The Linux path of a client name.
uint32_t linuxPathOf(const qsChar* name, std::string* path) { return ucLinuxPath(name, path); }

// Opens the object's data for a backup.
uint32_t openData(const qsChar* name, intptr_t* handle) {
  std::string path;
  if (uint32_t rc = linuxPathOf(name, &path)) return rc;
  std::unique_ptr<host::File> file;
  if (uint32_t rc = host::fileSystem().open(path, host::kOpenRead | host::kOpenNoFollow, 0, &file)) {
    return rc;
  }
  *handle = reinterpret_cast<intptr_t>(file.release());
  return 0;
}

// Opens t.name with flags (a new file with the owner's bits alone) and
// leaves it open to its owner only: through the open file (ownFile) or by
// its name in the directory. The handle's file, or the open's code.
uint32_t openOwnerOnly(const fioRestoreTarget& t, uint32_t flags, bool ownFile, intptr_t* handle) {
  std::unique_ptr<host::File> file;
  uint32_t rc = t.dir->openEntry(t.name, flags, kOwnerOnly, &file);
  if (rc == host::kErrAlreadyExists) rc = host::kErrFileExists;
  if (rc != 0) return rc;
  struct stat st;
  if (file->stat(&st) == 0 && (st.st_mode & 07777) != kOwnerOnly) {
    const uint32_t c =
        ownFile ? host::setOpenFileMode(file.get(), kOwnerOnly) : t.dir->chmodEntry(t.name, kOwnerOnly);
    if (c != 0) return c;
  }
  *handle = reinterpret_cast<intptr_t>(file.release());
  return 0;
}

// Creates (or empties) the object's file for a restore, in its directory;
// a name made for the object alone is created exclusively (*fresh).
uint32_t openRestoreData(const fioRestoreTarget& t, uint16_t type, bool freshName, intptr_t* handle,
                         bool* fresh) {
  host::BeneathDir& dir = *t.dir;
  uint32_t flags = host::kOpenReadWrite | host::kOpenCreate | host::kOpenExclusive;
  *fresh = false;
  if (freshName) {
    // Created with the owner's bits alone unless the process's mask took
    // some of them.
    if (uint32_t rc = openOwnerOnly(t, flags, true, handle)) return rc;
    *fresh = true;
    return 0;
  }
  if (type == FIO_OPEN_RESTORE_REPLACE) {
    flags = host::kOpenReadWrite | host::kOpenCreate | host::kOpenTruncate;
    // A link in the object's place is replaced, never written through.
    struct stat st;
    if (dir.statEntry(t.name, &st) == 0 && S_ISLNK(st.st_mode)) {
      if (uint32_t rc = dir.removeEntry(t.name)) return rc;
    }
  }
  // A file that existed keeps its mode through the truncation: close it
  // to others before any data arrives.
  return openOwnerOnly(t, flags, false, handle);
}

uint32_t closeHandle(intptr_t* handle) {
  host::File* f = fileOf(*handle);
  *handle = UC_INVALID_HANDLE;
  if (f == nullptr) return 0;
  uint32_t rc = f->close();
  delete f;
  return rc;
}

// The mode a restored file gets once its security is in place: the mode
// of the file it replaced, or what a new file of the process gets; less
// the write bits of a read-only one.
unsigned restoredMode(uint32_t priorMode, uint32_t attributes) {
  unsigned mode = priorMode != 0 ? priorMode : (0666u & ~host::creationMask());
  if (attributes & FILE_ATTR_READONLY) {
    mode &= ~0222u;
  } else {
    mode |= 0200u;
  }
  return mode;
}

int translate(uint32_t err, const qsChar* context, const fileSpec* spec) {
  return TransWin32RC(err, context, spec ? aliasFlag(spec) : 0);
}

// Applies the parts of the parked security its record holds through set
// (the parts' word, answering a Win32 error); a failure is logged with
// path. 0 or the error.
int applySecurityInfo(const qsChar* path, const NtSecurityInfo* info,
                      const std::function<uint32_t(uint32_t)>& set);

}  // namespace

// ---- The open-object record ----

int HlOpen(fileSpec* spec, const Attrib* attrib, uint16_t openType, const hlOpenHints* hints,
           uint64_t* size, hlObject** out) {
  if (out != nullptr) *out = nullptr;
  if (spec == nullptr || out == nullptr) return RC_INVALID_PARM;
  if (!fioIsBackupOpen(openType) && !isRestore(openType)) return RC_INVALID_PARM;
  if (fioIsBackupOpen(openType) && attrib == nullptr) return RC_INVALID_PARM;
  const bool nt = psRunningWinNT() != 0;
  FileSubsysState* state = fioGetFsState();
  const qsChar* full = fmGetFullName(spec);
  const qsChar* access = fmGetAccessFullName(spec);
  if (full == nullptr || access == nullptr) return RC_NO_MEMORY;
  const optStruct* opt = optGetActiveOptions();

  Attrib copy{};
  if (attrib != nullptr) copy = *attrib;
  int32_t rawEncrypted = 0;
  int32_t hasData = 1, hasStreams = 0;
  uint32_t replacedMode = 0;
  const int32_t ntBackupFormat =
      fioIsBackupOpen(openType) ? (state->bNTBackupFormat ? 1 : 0) : (copy.dep.bNTBackupFormat ? 1 : 0);

  if (fioIsBackupOpen(openType)) {
    if (size != nullptr) {
      *size = state->bNTBackupFormat ? copy.dep.totalBackupStreamSize : copy.fileSize;
    }
    if (nt && !state->bNTBackupFormat && (copy.dep.dwFileAttributes & FILE_ATTR_ENCRYPTED) &&
        !isDirRecord(copy)) {
      rawEncrypted = 1;
      if (!(spec->bNoResolve && spec->systemObjectType == FM_SYSOBJ_NTDS)) {
        GetBackupStreamInfo(spec, &copy, spec->bIsRoot, 1);
      }
    }
    TRACEW(TR_FILEOPS,
           openType == FIO_OPEN_BACKUP
               ? u"HlOpen(): Opening file '%s' in Shared R/W Mode for Reading\n"
               : u"HlOpen(): Opening file '%s' in Shared Read-Only Mode for Reading\n",
           full);
  } else {
    // The directory the object goes into must be there: it is when the
    // restore holds it open.
    host::BeneathDir* held = nullptr;
    std::string heldLeaf;
    if (!fioHeldTargetOf(spec->fs, access, &held, &heldLeaf)) {
      fileSpec* parent = fmFileSpecDup(spec);
      if (parent == nullptr) return RC_NO_MEMORY;
      int rc = fmSetLl(parent, u"");
      if (rc == RC_OK) rc = fioCheckFileAccess(parent, FIO_ACCESS_EXIST);
      fmDeleteFileSpec(parent);
      if (rc != RC_OK) return RC_FILE_NOT_FOUND;
    }
    // A restore never writes through a symbolic link: the object's
    // directory is reached beneath the file space's root without one.
    fioRestoreTarget target;
    if (int rc = fioOpenRestoreTarget(spec, access, &target)) return rc;
    if (attrib != nullptr) {
      hasData = copy.fileSize != 0;
      hasStreams = copy.dep.numberOfNamedStreams != 0;
    }
    uint32_t priorMode = 0;
    struct stat before;
    // A name made for this object alone holds nothing to look at.
    const bool fresh = hints != nullptr && hints->freshName;
    const uint32_t looked = openType != FIO_OPEN_RESTORE_REPLACE ? 0
                            : fresh ? uint32_t{host::kErrFileNotFound}
                                    : target.dir->statEntry(target.name, &before);
    if (openType == FIO_OPEN_RESTORE_REPLACE && looked == 0 && S_ISREG(before.st_mode)) {
      priorMode = before.st_mode & 07777;
    }
    replacedMode = priorMode;
    // Nothing in its place: no attributes to reset.
    if (openType == FIO_OPEN_RESTORE_REPLACE && looked != host::kErrFileNotFound) {
      uint32_t err = 0;
      uint32_t now = uc_GetFileAttributes(access, &err);
      if (now == UC_INVALID_FILE_ATTRIBUTES) {
        if (err != host::kErrFileNotFound && err != host::kErrPathNotFound) {
          return translate(err, u"HlOpen(): GetFileAttributes", spec);
        }
      } else if (now & (FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM)) {
        TRACEW(TR_FILEOPS, u"HlOpen(): Resetting file attributes on file '%s'\n", full);
        if ((err = ucSetEntryFileAttributes(*target.dir, target.name, FILE_ATTR_NORMAL))) {
          return translate(err, u"HlOpen(): SetFileAttributes", spec);
        }
      }
    }
  }

  int16_t fsType = 0;
  uint32_t fsFlags = 0;
  if (int rc = FioGetFsType(spec, &fsType, &fsFlags)) {
    TRACE(TR_FILEOPS, "HlOpen(): FioGetFsType failed,, rc = %d\n", rc);
    return rc;
  }

  uint32_t accessWord = UC_GENERIC_READ;
  uint32_t share = UC_FILE_SHARE_READ | UC_FILE_SHARE_WRITE;
  uint32_t disposition = UC_OPEN_EXISTING;
  const bool dir = attrib != nullptr && isDirRecord(copy);
  if (openType == FIO_OPEN_BACKUP_READONLY) share = UC_FILE_SHARE_READ;
  if (isRestore(openType)) {
    accessWord |= UC_GENERIC_WRITE;
    share = 0;
    disposition = dir ? UC_OPEN_EXISTING
                      : openType == FIO_OPEN_RESTORE_REPLACE ? UC_CREATE_ALWAYS : UC_CREATE_NEW;
  }
  uint32_t flagsAndAttributes = uint32_t{UC_FILE_FLAG_BACKUP_SEMANTICS} | uint32_t{FILE_ATTR_NORMAL};
  if (TF_CASESENSITIVE.set) flagsAndAttributes |= kPosixSemantics;
  if (nt) flagsAndAttributes |= UC_FILE_FLAG_SEQUENTIAL_SCAN;
  const bool skipPermissions = opt != nullptr && opt->v.skipntpermissions != 0;
  if (nt && (fsFlags & kFsPersistentAcls) && !skipPermissions && spec->systemObjectType != 0x20 &&
      spec->systemObjectType != 0x20000) {
    const bool sacl = privilegeBits() & 1;
    if (TF_ENABLEOLDACCESSRIGHTS.set) {
      accessWord |= sacl ? (kWriteOwner | kWriteDac | UC_ACCESS_SYSTEM_SECURITY) : kReadControl;
    } else {
      TRACE(TR_FILEOPS, "HlOpen(): TEST_ENABLEOLDACCESSRIGHTS is not enabled\n");
      if (sacl) accessWord |= UC_ACCESS_SYSTEM_SECURITY;
      if (isRestore(openType)) accessWord |= kWriteOwner | kWriteDac;
    }
  }
  TRACE(TR_FILEOPS, "HlOpen(): fdwAccess = %#X\n", accessWord);

  auto* hl = static_cast<hlObject*>(MEM_CALLOC(1, sizeof(hlObject)));
  if (hl == nullptr) return RC_NO_MEMORY;
  hl->magic = HL_MAGIC;
  hl->seqNum = ++gObjectSeq;
  hl->handle = UC_INVALID_HANDLE;
  hl->openType = openType;
  hl->attrib = copy;
  hl->fsType = fsType;
  hl->bIsDir = dir;
  hl->access = accessWord;
  hl->share = share;
  hl->disposition = disposition;
  hl->flagsAndAttributes = flagsAndAttributes;
  hl->bNtfsOnNT = hl->bNtfsOnNT2 = fsType == FS_TYPE_NTFS && nt;
  hl->bNT = nt;
  hl->bIsRoot = spec->bIsRoot;
  hl->bNTBackupFormat = ntBackupFormat;
  hl->bRawEncrypted = rawEncrypted;
  hl->fsFlags = fsFlags;
  hl->bHasData = hasData;
  hl->bHasNamedStreams = hasStreams;
  hl->priorMode = replacedMode;
  hl->bFreshName = isRestore(openType) && hints != nullptr && hints->freshName ? 1 : 0;
  hl->spec = spec;
  hl->options = opt;
  TRACE(TR_FILEOPS, "HlOpen(): File successfully openened, seqNum: %ld\n",
        static_cast<long>(hl->seqNum));
  *out = hl;
  return RC_OK;
}

namespace {

// The write time a record gives: its file time, or for a record of a file
// system that keeps local DOS times, those. False when they are no time.
bool recordedWriteTime(const hlObject* hl, uint64_t* written) {
  const Attrib& a = hl->attrib;
  *written = a.dep.ftLastWriteTime;
  if (!((a.fs == FS_TYPE_NTFS && hl->bNT) || a.client == 2)) {
    return fioDosDateTimeToFileTime(a.dep.DOW_wr_date, a.dep.DOW_wr_time, written);
  }
  return true;
}

// Step 2 for a file under a name of its own, through the open file: the
// file made first when it has no data (nothing was written to make it).
int restoreOpenTimes(hlObject* hl, const fioRestoreTarget& t) {
  const Attrib& a = hl->attrib;
  uint32_t err = HlMakeRestoredFile(hl, t);
  uint64_t written = 0;
  if (err == 0 && !recordedWriteTime(hl, &written)) err = host::kErrInvalidParameter;
  if (err == 0) {
    err = ucSetOpenFileTime(fileOf(hl->handle), fioRestoredCreationTime(&a), &a.dep.ftLastAccessTime,
                            &written);
  }
  if (err != 0) {
    TRACE(TR_FILEOPS, "HlClose(): Unable to reset original date/time. rc=%d\n", static_cast<int>(err));
    return translate(err, u"HlClose(): SetFileTime", hl->spec);
  }
  TRACE(TR_FILEOPS, "HlClose(): Original date/time reset.\n");
  return RC_OK;
}

// Step 2 of the close: the three times, the file made where it has no data.
int restoreTimes(hlObject* hl, const fioRestoreTarget& t) {
  const Attrib& a = hl->attrib;
  host::BeneathDir& dir = *t.dir;
  uint32_t err = 0;
  struct stat st;
  if (dir.statEntry(t.name, &st) == 0 && S_ISLNK(st.st_mode)) {
    // A link (restored before under this name) is neither opened nor
    // given times here: the reparse step makes it again and sets its own.
    TRACE(TR_FILEOPS, "HlClose(): the object is a symbolic link; its times follow its reparse point.\n");
    return RC_OK;
  }
  // A file this restore's FileOpen created is there: only one without data
  // of its own is made or emptied here.
  if (!hl->bIsDir && !hl->bRestoreOpened) {
    uint32_t flags = host::kOpenReadWrite;
    // Contents written by this restore are kept, even for a record of size 0.
    if (hl->bHasData || hl->bRestoreOpened) {
      flags |= host::kOpenCreate;  // OPEN_ALWAYS
    } else if (hl->bHasNamedStreams) {
      flags |= host::kOpenTruncate;  // TRUNCATE_EXISTING
    } else {
      flags |= host::kOpenCreate | host::kOpenTruncate;  // CREATE_ALWAYS
    }
    std::unique_ptr<host::File> file;
    err = dir.openEntry(t.name, flags, kOwnerOnly, &file);
    if (err == 0) err = file->close();
  }
  uint64_t written = 0;
  if (err == 0 && !recordedWriteTime(hl, &written)) err = host::kErrInvalidParameter;
  if (err == 0) {
    err = ucSetEntryFileTime(dir, t.name, fioRestoredCreationTime(&a), &a.dep.ftLastAccessTime, &written);
  }
  if (err != 0) {
    TRACE(TR_FILEOPS, "HlClose(): Unable to reset original date/time. rc=%d\n",
          static_cast<int>(err));
    return translate(err, u"HlClose(): SetFileTime", hl->spec);
  }
  TRACE(TR_FILEOPS, "HlClose(): Original date/time reset.\n");
  return RC_OK;
}

// Whether the file has no access list of its own: this restore made it in
// its directory, which had no default list then (nothing of this process
// gave it one since the file was made, and the directory has none now).
bool madeWithoutAccessList(const hlObject* hl, const fioRestoreTarget& t) {
  return hl->bFreshFile != 0 && hl->aclWritesAtCreate == host::defaultAclWrites() && fioHeldDirHasNoDefaultAcl(t);
}

// Step 5: the parked security, then the object's mode; file: the object
// held open (a regular file of a name of its own), else null; known: its
// status as the step before left it (null: looked at again).
int restoreSecurity(hlObject* hl, const fioRestoreTarget& t, const qsChar* access, host::File* file,
                    const struct stat* known = nullptr) {
  uint32_t err = 0;
  if (hl->security != nullptr) {
    err = static_cast<uint32_t>(applySecurityInfo(access, hl->security, [&](uint32_t information) {
      if (file != nullptr) {
        return host::setOpenFileSecurityDescriptor(file, *t.dir, t.name, information,
                                                   hl->security->descriptor, hl->security->length,
                                                   hl->bFreshFile != 0, known, madeWithoutAccessList(hl, t));
      }
      return host::setEntrySecurityDescriptor(*t.dir, t.name, information, hl->security->descriptor,
                                              hl->security->length);
    }));
    if (err != 0) {
      const char* why = err == host::kErrAccessDenied      ? "access denied"
                        : err == host::kErrPrivilegeNotHeld ? "privilege not held"
                                                            : "system error";
      TRACE(TR_FILEOPS, "HlClose(): SetFileSecurityInfo() failed: %s (%d)\n", why,
            static_cast<int>(err));
      const std::string name = utf8(access);
      trNlLogPrintf(__FILE__, __LINE__, TR_FILEOPS, MSG_SECURITY_NOT_SET, name.c_str(),
                    static_cast<int>(err), why);
      TRACE(TR_FILEOPS, "HlClose(): Default NTFS Security Attributes have been set. \n");
      // The object stays its owner's alone: it never gets wider access
      // than the security that could not be applied.
      return translate(err, u"HlClose(): SetFileSecurityInfo", hl->spec);
    }
  }
  // A directory keeps the mode it has: this close did not create it.
  // Applied security has given the object its owner, group and mode.
  if (err == 0 && !hl->bIsDir && hl->security == nullptr) {
    const unsigned mode = restoredMode(hl->priorMode, hl->attrib.dep.dwFileAttributes);
    err = file != nullptr ? host::setOpenFileMode(file, mode) : t.dir->chmodEntry(t.name, mode);
  }
  return err == 0 ? RC_OK : translate(err, u"HlClose(): SetFileSecurityInfo", hl->spec);
}

bool isLinkNow(const fioRestoreTarget& t) {
  struct stat st;
  return t.dir->statEntry(t.name, &st) == 0 && S_ISLNK(st.st_mode);
}

// Step 3: the parked reparse buffer set on the object. A link made in the
// object's place gets the object's times; an HSM stub's file its full size.
int restoreReparsePoint(hlObject* hl, const fioRestoreTarget& t, const qsChar* access) {
  bool placed = false;
  const fioReparseRecord* r = hl->reparse;
  uint32_t err = fioSetEntryReparsePoint(*t.dir, t.name, r->data, r->length, hl->bIsDir != 0, &placed);
  if (err != 0) {
    TRLOGW(TR_FILEOPS, u"HlClose(): Setting reparse point for '%s' failed, DeviceIoControl: Win32 RC=%lu .\n",
           access, static_cast<unsigned long>(err));
    return translate(err, u"HlClose(): DeviceIoControl", hl->spec);
  }
  TRACEW(TR_FILEOPS, u"HlClose(): '%s' is set as a reparse point.\n", access);
  const Attrib& a = hl->attrib;
  if (placed) {
    uint32_t e = ucSetEntryFileTime(*t.dir, t.name, nullptr, &a.dep.ftLastAccessTime,
                                    &a.dep.ftLastWriteTime);
    return e == 0 ? RC_OK : translate(e, u"HlClose(): SetFileTime", hl->spec);
  }
  const optStruct* opt = hl->options;
  if (!TF_DISABLEHSMSTUBFILESSUPP.set &&
      IsHsmReparseBuffer(r->data, r->length, opt != nullptr ? opt->v.hsmreparsetag : 0) &&
      (a.dep.dwFileAttributes & FILE_ATTR_SPARSE) && (hl->fsFlags & kFsSparseFiles) && !hl->bIsDir) {
    std::unique_ptr<host::File> file;
    uint32_t e = t.dir->openEntry(t.name, host::kOpenWrite, 0, &file);
    if (e == 0) e = file->truncate(a.fileSize);
    if (e == 0) e = file->close();
    if (e != 0) return translate(e, u"HlClose(): SetEndOfFile", hl->spec);
  }
  return RC_OK;
}

// The record's handle and parked records, then the record itself.
void freeRecord(hlObject* hl) {
  if (hl->handle != UC_INVALID_HANDLE) closeHandle(&hl->handle);
  if (hl->security != nullptr) fioFreeSecurityInfo(hl->security);
  if (hl->hardLinks != nullptr) fioFreeHardLinkRecord(hl->hardLinks);
  if (hl->sparse != nullptr) {
    fioFreeAllocRanges(hl->sparse);
    MEM_FREE(hl->sparse);
  }
  if (hl->reparse != nullptr) fioFreeReparseRecord(hl->reparse);
  if (hl->dfs != nullptr) fioFreeDfsRecord(hl->dfs);
  hl->magic = HL_MAGIC_CLOSED;
  MEM_FREE(hl);
}

}  // namespace

uint32_t HlMakeRestoredFile(hlObject* hl, const fioRestoreTarget& t) {
  if (fileOf(hl->handle) != nullptr) return 0;
  intptr_t handle = UC_INVALID_HANDLE;
  const uint64_t aclWrites = host::defaultAclWrites();
  if (uint32_t err = openOwnerOnly(t, host::kOpenReadWrite | host::kOpenCreate | host::kOpenExclusive, true,
                                   &handle)) {
    return err;
  }
  hl->handle = handle;
  hl->bRestoreOpened = 1;
  hl->bFreshFile = 1;
  hl->aclWritesAtCreate = aclWrites;
  return 0;
}

int HlClose(hlObject* hl) {
  if (hl == nullptr || hl->magic != HL_MAGIC) return 110;
  int result = RC_OK;
  fileSpec* spec = hl->spec;
  if (isRestore(hl->openType) && spec != nullptr) {
    const qsChar* access = fmGetAccessFullName(spec);
    fioRestoreTarget target;
    if (access == nullptr) {
      result = RC_NO_MEMORY;
    } else if (int rc = fioOpenRestoreTarget(spec, access, &target)) {
      result = rc;
    } else if (hl->bFreshName && !hl->bIsDir && !hl->bIsRoot && hl->reparse == nullptr) {
      // A file under a name of its own (no reparse point to place): every
      // step through the file itself.
      if (int rc = restoreOpenTimes(hl, target)) result = rc;
      host::File* file = fileOf(hl->handle);
      if (file != nullptr) {
        struct stat now;
        const uint32_t set = ucSetOpenFileAttributes(file, hl->attrib.dep.dwFileAttributes, hl->bFreshFile != 0, &now);
        if (set != 0) result = translate(set, u"HlClose(): SetFileAttributes", spec);
        if (int rc = restoreSecurity(hl, target, access, file, set == 0 ? &now : nullptr)) result = rc;
        if (uint32_t err = closeHandle(&hl->handle)) result = translate(err, u"FileClose(): CloseHandle", spec);
      }
      // Other names are given only to a file that is whole.
      if (hl->hardLinks != nullptr && result == RC_OK) {
        if (int rc = fioCreateParkedHardLinks(spec, hl->hardLinks, &hl->attrib)) result = rc;
      }
    } else {
      // 1. Directory encryption: not on this platform's file systems.
      // 2. Times.
      if (!hl->bIsRoot) {
        if (int rc = restoreTimes(hl, target)) result = rc;
      }
      // 3. The reparse point, when one is parked.
      if (hl->reparse != nullptr && (hl->attrib.dep.dwFileAttributes & FILE_ATTR_REPARSE) &&
          (hl->fsFlags & kFsReparsePoints) && !hl->bNTBackupFormat) {
        if (isSisReparseTag(hl->reparse)) {
          TRACEW(TR_FILEOPS, u"HlClose(): '%s' is not set as a reparse point, because it is SIS link.\n",
                 access);
        } else if (int rc = restoreReparsePoint(hl, target, access)) {
          result = rc;
        }
      }
      // A link (placed just now, or restored before under this name) is
      // finished: the steps below would reach its target.
      if (isLinkNow(target)) {
        TRACEW(TR_FILEOPS, u"HlClose(): '%s' is a symbolic link; its target is left alone.\n", access);
      } else {
      // 4. Attribute bits.
      if (!hl->bIsRoot) {
        if (uint32_t err = ucSetEntryFileAttributes(*target.dir, target.name,
                                                    hl->attrib.dep.dwFileAttributes)) {
          result = translate(err, u"HlClose(): SetFileAttributes", spec);
        }
      }
      // 5. Security.
      if (!hl->bIsRoot) {
        if (int rc = restoreSecurity(hl, target, access, nullptr)) result = rc;
      }
      }
      // 6. Hard links, to an object that is whole.
      if (hl->hardLinks != nullptr && result == RC_OK) {
        if (int rc = fioCreateParkedHardLinks(spec, hl->hardLinks, &hl->attrib)) result = rc;
      }
    }
  }
  freeRecord(hl);
  return result;
}

int HlAbandon(hlObject* hl) {
  if (hl == nullptr || hl->magic != HL_MAGIC) return 110;
  int result = RC_OK;
  if (hl->handle != UC_INVALID_HANDLE) closeHandle(&hl->handle);
  fileSpec* spec = hl->spec;
  if (isRestore(hl->openType) && hl->bRestoreOpened && !hl->bIsDir && spec != nullptr) {
    const qsChar* access = fmGetAccessFullName(spec);
    fioRestoreTarget target;
    if (access == nullptr) {
      result = RC_NO_MEMORY;
    } else if (int rc = fioOpenRestoreTarget(spec, access, &target)) {
      result = rc;
    } else {
      struct stat st;
      if (target.dir->statEntry(target.name, &st) == 0 && S_ISREG(st.st_mode)) {
        TRACEW(TR_FILEOPS, u"HlAbandon(): removing the unfinished file '%s'\n", access);
        if (uint32_t err = target.dir->removeEntry(target.name)) {
          result = translate(err, u"HlAbandon(): DeleteFile", spec);
        }
      }
    }
  }
  freeRecord(hl);
  return result;
}

// ---- The file-contents mechanism ----

int FileOpen(fileSpec* spec, const Attrib* attrib, uint16_t openType, uint64_t* size,
             fileStream** stream, hlObject* hl) {
  if (stream != nullptr) *stream = nullptr;
  if (spec == nullptr || stream == nullptr) return RC_INVALID_PARM;
  if (hl == nullptr) {
    TRACE(TR_FILEOPS, "FileOpen(): NULL attrib pointer\n");
    return RC_INVALID_PARM;
  }
  const Attrib& a = hl->attrib;
  const bool dir = hl->bIsDir != 0;
  const bool fromSubst = spec->substKind == 1 && !dir && spec->substFileName != nullptr;
  const qsChar* name = fromSubst ? spec->substFileName : fmGetAccessFullName(spec);
  if (name == nullptr) return RC_NO_MEMORY;

  uint64_t toRead = a.fileSize;
  if (fioIsBackupOpen(openType)) {
    const optStruct* opt = hl->options;
    if (!TF_DISABLEHSMSTUBFILESSUPP.set && opt != nullptr && opt->v.hsmreparsetag != 0 &&
        HasFileHsmReparseTag(spec)) {
      if (!fromSubst || (a.dep.dwFileAttributes &
                         (FILE_ATTR_REPARSE | FILE_ATTR_OFFLINE | FILE_ATTR_SPARSE))) {
        TRACEW(TR_FILEOPS, u"FileOpen(): The objects '%s' contains reparse point, skipping.\n",
               name);
        return RC_OK;
      }
    }
    if (fromSubst) {
      TRACEW(TR_FILEOPS, u"Varnik - FileOpen(): Redirect to retrieved content: '%s'\n", name);
      std::string path;
      struct stat st;
      if (linuxPathOf(name, &path) == 0 && host::fileSystem().stat(path, &st) == 0) {
        toRead = static_cast<uint64_t>(st.st_size);
      }
    }
  }
  if (size != nullptr) *size = toRead;
  if (hl->bNTBackupFormat) return RC_OK;
  if (fioIsBackupOpen(openType) && ((hl->bRawEncrypted && !fromSubst) || toRead == 0)) return RC_OK;

  intptr_t handle = UC_INVALID_HANDLE;
  if (!dir) {
    fioRestoreTarget target;
    if (isRestore(openType)) {
      if (int rc = fioOpenRestoreTarget(spec, name, &target)) return rc;
    }
    bool fresh = false;
    const uint64_t aclWrites = host::defaultAclWrites();
    if (uint32_t err = isRestore(openType)
                           ? openRestoreData(target, openType, hl->bFreshName != 0, &handle, &fresh)
                           : openData(name, &handle)) {
      if (err == host::kErrSharingViolation || err == kErrNotLocked) {
        TRACEW(TR_FILEOPS, u"FileOpen(): File '%s' is in use by another process.\n", name);
        return openType == FIO_OPEN_BACKUP_READONLY ? RC_BUSY_READ_ONLY : RC_FILE_IN_USE;
      }
      return translate(err, u"FileOpen(): CreateFile", spec);
    }
    hl->handle = handle;
    if (isRestore(openType)) hl->bRestoreOpened = 1;
    if (fresh) {
      hl->bFreshFile = 1;
      hl->aclWritesAtCreate = aclWrites;
    }
  }

  int32_t sparse = 0;
  if (isRestore(openType) && !dir) {
    // Compression has no counterpart here; sparse files need no marking,
    // holes are what is not written.
    if (a.dep.dwFileAttributes & FILE_ATTR_SPARSE) {
      if ((a.dep.dwFileAttributes & FILE_ATTR_REPARSE) && isSisReparseTag(hl->reparse)) {
        TRACEW(TR_FILEOPS, u"FileOpen(): File '%s' is SIS link. Don't set SPARSE bit\n", name);
      } else if (hl->fsFlags & kFsSparseFiles) {
        sparse = 1;
      }
    }
    if (hl->bNtfsOnNT && !TF_NTFSDISABLEPREALLOC.set) {
      uint64_t threshold = FIO_PREALLOC_THRESHOLD;
      if (TF_NTFSPREALLOCTHRESHOLD.set && TF_NTFSPREALLOCTHRESHOLD.value >= 0) {
        threshold = static_cast<uint64_t>(TF_NTFSPREALLOCTHRESHOLD.value) * 1024;
      }
      if (a.fileSize >= threshold && a.fileSize > 0) {
        host::File* f = fileOf(hl->handle);
        uint32_t err = f->truncate(a.fileSize);
        if (err == 0) err = f->seek(0, host::SeekFrom::kBegin, nullptr);
        if (err != 0) {
          closeHandle(&hl->handle);
          return translate(err, u"FileOpen(): SetEndOfFile", spec);
        }
        TRACEW(TR_FILEOPS, u"FileOpen(): Pre-allocated %s with %lu bytes\n", name,
               static_cast<unsigned long>(a.fileSize));
      }
    }
  }

  if (spec->bNoResolve == 1 &&
      (spec->systemObjectType == FM_SYSOBJ_NTDS || spec->systemObjectType == FM_SYSOBJ_CERTSRV)) {
    closeHandle(&hl->handle);
    return RC_NOT_BUILT;
  }

  auto* s = static_cast<fileStream*>(MEM_CALLOC(1, sizeof(fileStream)));
  if (s == nullptr) {
    closeHandle(&hl->handle);
    return RC_NO_MEMORY;
  }
  s->magic = FILE_STREAM_MAGIC;
  s->seqNum = ++gStreamSeq;
  s->openType = openType;
  s->attrib = a;
  s->hl = hl;
  s->flags = attrib == nullptr ? 1 : 0;
  s->fsType = hl->fsType;
  s->bSparse = sparse;
  s->bFromSubstitute = fromSubst && fioIsBackupOpen(openType);
  if (s->bFromSubstitute) {
    const size_t n = StrLen(name) + 1;
    s->substName = static_cast<qsChar*>(MEM_ALLOC(n * sizeof(qsChar)));
    if (s->substName != nullptr) std::memcpy(s->substName, name, n * sizeof(qsChar));
  }
  TRACE(TR_FILEOPS, "FileOpen(): Open Successful, seqNum: %ld.%ld\n",
        static_cast<long>(hl->seqNum), static_cast<long>(s->seqNum));
  *stream = s;
  return RC_OK;
}

int FileRead(fileStream* s, void* buffer, uint32_t size, uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (s == nullptr || s->magic != FILE_STREAM_MAGIC) return 110;
  if (!fioIsBackupOpen(s->openType)) return RC_ACCESS_DENIED;
  if (TF_RETURNRC.set) return TF_RETURNRC.value;
  hlObject* hl = s->hl;
  if (hl->bIsRoot) return RC_OK;
  host::File* f = fileOf(hl->handle);
  if (f == nullptr) return 110;
  size_t got = 0;
  if (uint32_t err = f->read(buffer, size, &got)) {
    fileSpec* spec = hl->spec;
    qsChar context[600];
    std::u16string text = u"FileRead(): ReadFile '" + std::u16string(spec->fs) + spec->hl +
                          spec->ll + u"'";
    StrnCpy(context, text.c_str(), 599);
    context[599] = 0;
    int rc = translate(err, context, spec);
    return err == kErrCrcData || rc == 164 ? RC_READ_FAILED : rc;
  }
  s->position += got;
  if (count != nullptr) *count = static_cast<uint32_t>(got);
  return RC_OK;
}

namespace {

// Writes the whole piece at the file's position, carrying on after a
// short write; a write that makes no progress is a full disk (111).
int writePiece(fileStream* s, host::File* f, const uint8_t* data, size_t size) {
  if (uint32_t err = f->writeAll(data, size)) {
    fileSpec* spec = s->hl->spec;
    if (err == kErrCrcData) {
      TRLOGW(TR_FILEOPS, u"File IO Error on file '%s%s%s' from WriteFile\n", spec->fs, spec->hl,
             spec->ll);
      return RC_WRITE_FAILED;
    }
    if (err == host::kErrDiskFull) return RC_DISK_FULL;
    return translate(err, u"FileWrite(): WriteFile", spec);
  }
  return RC_OK;
}

}  // namespace

int FileWrite(fileStream* s, const void* buffer, uint32_t size, uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (s == nullptr || s->magic != FILE_STREAM_MAGIC) return 110;
  if (!isRestore(s->openType)) return RC_ACCESS_DENIED;
  hlObject* hl = s->hl;
  host::File* f = fileOf(hl->handle);
  if (f == nullptr) return 110;
  const auto* data = static_cast<const uint8_t*>(buffer);
  const fioAllocRangeList* ranges = hl->sparse;
  if (!s->bSparse || ranges == nullptr) {
    if (int rc = writePiece(s, f, data, size)) return rc;
  } else {
    // Only what falls in an allocated range is written; the file position
    // moves over the rest, which stays a hole.
    const uint64_t begin = s->position, end = begin + size;
    uint32_t i = hl->sparsePos;
    while (i > 0 && ranges->ranges[i - 1].offset + ranges->ranges[i - 1].length > begin) --i;
    for (; i < ranges->count; ++i) {
      const fioAllocRange& r = ranges->ranges[i];
      const uint64_t from = r.offset > begin ? r.offset : begin;
      const uint64_t to = r.offset + r.length < end ? r.offset + r.length : end;
      if (r.offset >= end) break;
      if (from >= to) continue;
      if (uint32_t err = f->seek(static_cast<int64_t>(from), host::SeekFrom::kBegin, nullptr)) {
        return translate(err, u"FileWrite(): SetFilePointer", hl->spec);
      }
      if (int rc = writePiece(s, f, data + (from - begin), to - from)) return rc;
      if (to < r.offset + r.length) break;  // the range goes on in the next buffer
    }
    hl->sparsePos = i;
    if (uint32_t err = f->seek(static_cast<int64_t>(end), host::SeekFrom::kBegin, nullptr)) {
      return translate(err, u"FileWrite(): SetFilePointer", hl->spec);
    }
  }
  s->position += size;
  if (count != nullptr) *count = size;
  return RC_OK;
}

int FileClose(fileStream* s) {
  if (s == nullptr || s->magic != FILE_STREAM_MAGIC) return 110;
  hlObject* hl = s->hl;
  int result = RC_OK;
  if (!hl->bIsDir) {
    host::File* f = fileOf(hl->handle);
    // A file this open created or emptied ends where its data did, unless
    // holes were left at its end.
    const bool endsThere = hl->bFreshFile && !s->bSparse;
    if (f != nullptr && isRestore(s->openType) && !endsThere) {
      if (uint32_t err = f->truncate(s->position)) {
        result = translate(err, u"FileClose(): SetEndOfFile", hl->spec);
      }
    }
    // A restored file under a name of its own is finished through its
    // open file (HlClose).
    if (!isRestore(s->openType) || f == nullptr || !hl->bFreshName) {
      if (uint32_t err = closeHandle(&hl->handle)) {
        result = translate(err, u"FileClose(): CloseHandle", hl->spec);
      }
    }
  }
  if (s->substName != nullptr) {
    if (!TF_SAVEDELTAFILE.set) {
      uint32_t err = 0;
      uc_DeleteFile(s->substName, &err);
    }
    MEM_FREE(s->substName);
  }
  s->magic = HL_MAGIC_CLOSED;
  MEM_FREE(s);
  return result;
}

// ---- Access checks ----

namespace {

// Whether a check for this access finds a name that differs only in case
// a conflict (993).
bool caseConflictChecked(int access) {
  return (access == FIO_ACCESS_READ || access == FIO_ACCESS_READWRITE) && fioIsCaseConflictCheck() &&
         !TF_CASESENSITIVE.set;
}

}  // namespace

int NTObjAccess(const qsChar* path, uint32_t* sysErr, int isRoot, int access) {
  uint32_t dummy = 0;
  if (sysErr == nullptr) sysErr = &dummy;
  *sysErr = 0;
  if (path == nullptr) {
    errno = 2;
    return -1;
  }
  if (access == FIO_ACCESS_EXIST) {
    if (fioFileExists(path, sysErr)) return 0;
    TRACEW(TR_FILEOPS, u"NTObjAccess(): Object '%s' doesn't exist.\n", path);
    errno = 2;
    return -1;
  }
  uint32_t attrs = UC_INVALID_FILE_ATTRIBUTES;
  uint32_t err = 0;
  std::u16string object = path;
  if (isRoot || access == FIO_ACCESS_DIRACCESS) {
    attrs = uc_GetFileAttributes(path, &err);
  } else {
    // Not there is "not found" whether or not its directory is there (both
    // give error number 2): the name alone is looked at. Reading needs only
    // that it is there: one look, its attribute word (the extended
    // attributes) not read.
    const auto look = [access](const qsChar* name, uint32_t* e) {
      if (access != FIO_ACCESS_READ) return ucGetObjectAttributes(name, e);
      return ucObjectThere(name, e) ? uint32_t{FILE_ATTR_NORMAL} : UC_INVALID_FILE_ATTRIBUTES;
    };
    attrs = look(path, &err);
    if (attrs == UC_INVALID_FILE_ATTRIBUTES && (err == host::kErrFileNotFound || err == host::kErrPathNotFound) &&
        caseConflictChecked(access)) {
      // The upper-cased name, as a search without regard to case finds it:
      // another object that differs only in case is a conflict. Where the
      // conflict is not checked, such a name is another object on this
      // system, never an answer for this one.
      const size_t last = object.find_last_of(u'\\');
      for (size_t i = last == std::u16string::npos ? 0 : last + 1; i < object.size(); ++i) {
        object[i] = CharToUpper(object[i]);
      }
      uint32_t err2 = 0;
      if (object != path && look(object.c_str(), &err2) != UC_INVALID_FILE_ATTRIBUTES) {
        return RC_CASE_CONFLICT;
      }
    }
  }
  if (attrs == UC_INVALID_FILE_ATTRIBUTES) {
    *sysErr = err;
    errno = (err == host::kErrFileNotFound || err == host::kErrPathNotFound || err == 53) ? 2 : 13;
    return -1;
  }
  const bool dir = (attrs & FILE_ATTR_DIRECTORY) != 0;
  if (access == FIO_ACCESS_WRITE || access == FIO_ACCESS_READWRITE) {
    if (attrs & FILE_ATTR_READONLY) {
      errno = 13;
      return -1;
    }
    std::string linux;
    struct stat there {};
    // A symbolic link is replaced, never opened: the open would reach (or
    // miss) what it points to, which the restore leaves alone.
    const bool link = !dir && linuxPathOf(object.c_str(), &linux) == 0 &&
                      host::fileSystem().lstat(linux, &there) == 0 && S_ISLNK(there.st_mode);
    if (!dir && !link) {
      // Opened for reading and writing and closed again, nothing changed.
      ucHandle h = uc_CreateFile(object.c_str(), UC_GENERIC_READ | UC_GENERIC_WRITE, 0, nullptr,
                                 UC_OPEN_EXISTING, UC_FILE_FLAG_BACKUP_SEMANTICS, UC_INVALID_HANDLE,
                                 &err);
      if (h == UC_INVALID_HANDLE) {
        if (err == kErrNotLocked) err = host::kErrSharingViolation;
        if (err == host::kErrSharingViolation) {
          TRACEW(TR_FILEOPS, u"NTObjAccess(): File '%s' is in use by another process.\n", path);
        }
        *sysErr = err;
        errno = 13;
        return -1;
      }
      ucCloseHandle(h);
    }
  }
  if ((access == FIO_ACCESS_ISDIR || access == FIO_ACCESS_DIRACCESS) && !dir) {
    errno = 20;
    return -1;
  }
  return 0;
}

int fioCheckObjAccess(const qsChar* path, int isRoot, int access) {
  uint32_t sysErr = 0;
  int rc = NTObjAccess(path, &sysErr, isRoot, access);
  if (rc != -1) return rc;
  const int e = errno;
  const char* why = e == 13 ? "Requested Access Denied"
                    : e == 20 ? "Object is not a directory"
                    : e == 2  ? "Object doesn't exist"
                              : "Unknown errno value";
  // An object that is not there is an answer (a restore asks before it
  // creates each object), not an error for the log.
  if (e == 2)
    TRACEW(TR_FILEOPS, u"fioCheckObjAccess(): Access to Object '%s' failed: %hs .\n", path, why);
  else
    TRLOGW(TR_FILEOPS, u"fioCheckObjAccess(): Access to Object '%s' failed: %hs .\n", path, why);
  if (e == 13) return sysErr == host::kErrSharingViolation ? RC_FILE_IN_USE : RC_ACCESS_DENIED;
  if (e == 20) return RC_NOT_DIRECTORY;
  return RC_FILE_NOT_FOUND;
}

namespace {

// Whether the object is not there, as the check would find, answered from
// the directory the restore holds open: neither its name nor (for the
// checks that look for it too) its upper-cased name is an entry there.
// False when that cannot be told so (not held, an entry there, another
// error): the check itself then runs.
bool absentFromHeldDir(const fileSpec* spec, const qsChar* name, int access) {
  if (spec->bIsRoot || access == FIO_ACCESS_DIRACCESS) return false;
  host::BeneathDir* dir = nullptr;
  std::string leaf;
  if (!fioHeldTargetOf(spec->fs, name, &dir, &leaf)) return false;
  struct stat st;
  if (dir->statEntry(leaf, &st) != host::kErrFileNotFound) return false;
  fioNoteHeldAbsent(dir, leaf);
  if (!caseConflictChecked(access)) return true;
  std::u16string upper = name;
  const size_t last = upper.find_last_of(u'\\');
  for (size_t i = last == std::u16string::npos ? 0 : last + 1; i < upper.size(); ++i) {
    upper[i] = CharToUpper(upper[i]);
  }
  if (upper == name) return true;
  std::string upperLeaf;
  host::BeneathDir* same = nullptr;
  if (!fioHeldTargetOf(spec->fs, upper.c_str(), &same, &upperLeaf) || same != dir) return false;
  return dir->statEntry(upperLeaf, &st) == host::kErrFileNotFound;
}

}  // namespace

int fioCheckFileAccess(fileSpec* spec, int access) {
  if (spec == nullptr) return RC_INVALID_PARM;
  fmResolveFsName(spec);
  const qsChar* name = fmGetAccessFullName(spec);
  if (name == nullptr) return RC_NO_MEMORY;
  if (absentFromHeldDir(spec, name, access)) {
    TRACEW(TR_FILEOPS, u"fioCheckObjAccess(): Access to Object '%s' failed: %hs .\n", name,
           "Object doesn't exist");
    return RC_FILE_NOT_FOUND;
  }
  return fioCheckObjAccess(name, spec->bIsRoot, access);
}

// ---- Security ----

int SetFileSecurityInfo(const qsChar* path, const NtSecurityInfo* info, uint32_t /*attributes*/) {
  if (path == nullptr || info == nullptr) return static_cast<int>(host::kErrInvalidParameter);
  return applySecurityInfo(path, info, [&](uint32_t information) {
    uint32_t err = 0;
    uc_SetFileSecurity(path, information, info->descriptor, info->length, &err);
    return err;
  });
}

namespace {

int applySecurityInfo(const qsChar* path, const NtSecurityInfo* info,
                      const std::function<uint32_t(uint32_t)>& set) {
  if (info->bLegacy) {
    // The four legacy descriptors are merged by the security module.
    TRACE(TR_FILEOPS, "SetFileSecurityInfo(): the legacy form is not built yet\n");
    return static_cast<int>(host::kErrNotSupported);
  }
  uint32_t information = 3;  // owner and group
  if (info->bHasDacl) information |= 4;
  if (info->bHasSacl) information |= 8;
  if (uint32_t err = set(information)) {
    char text[160];
    std::snprintf(text, sizeof text, "SetKernelObjectSecurity() returned '%d' for file '%s'",
                  static_cast<int>(err), utf8(path).c_str());
    trNlLogPrintf(__FILE__, __LINE__, TR_FILEOPS, 5250, "SetFileSecurityInfo", text,
                  static_cast<int>(err), __FILE__, __LINE__);
    return static_cast<int>(err);
  }
  return 0;
}

}  // namespace

uint32_t fioIsVolMountPointName(const qsChar* text) {
  if (text == nullptr) return 0;
  int rc = 0;
  fileSpec* spec = parseBackOperand(text, &rc, 0);
  if (spec == nullptr) return 0;
  Attrib a{};
  uint32_t mountPoint = 0;
  if (fioGetAttrib(spec, &a) == RC_OK) mountPoint = a.dep.bVolMountPoint;
  fmDeleteFileSpec(spec);
  return mountPoint;
}

// Putting an attribute record's bits and times back on an object, and the
// after-backup resets of the archive bit and the last-access time.
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/stream/restore_target.h"
#include "fileio/volume/fs_stat.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "platform/os_version.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

namespace {

// System objects whose archive bit is left alone.
constexpr int32_t kSysObjKeepArchive = 0x27FBE0;

std::string utf8(const qsChar* s) { return s ? host::toUtf8(s) : std::string(); }

}  // namespace

// Of the record passed in, only the attribute word is used; no times are set here. For a root
// nothing is done and success is returned.
int fioSetAttrib(fileSpec* spec, AttribDep dep) {
  if (spec == nullptr) return RC_INVALID_PARM;
  if (spec->bIsRoot) return RC_OK;
  const qsChar* access = fmGetAccessFullName(spec);
  if (access == nullptr) return RC_NO_MEMORY;
  // On the object itself, reached beneath its file space's root.
  fioRestoreTarget t;
  if (int rc = fioOpenRestoreTarget(spec, access, &t)) return rc;
  if (uint32_t err = ucSetEntryFileAttributes(*t.dir, t.name, dep.dwFileAttributes)) {
    TRACE(TR_FILEOPS || TR_DIROPS, "fioSetAttrib(): SetFileAttributes: RC=%d\n",
          static_cast<int>(err));
    return TransWin32RC(err, u"fioSetAttrib(): SetFileAttributes", spec->bUseVolAlias ? 1 : 0);
  }
  return RC_OK;
}

int fioSetNormalAttrib(fileSpec* spec) {
  AttribDep dep{};
  // The word replaces the object's former one, so bits such as read-only are asked to go and not
  // merely left out.
  dep.dwFileAttributes = FILE_ATTR_NORMAL;
  return fioSetAttrib(spec, dep);
}

// Sets the times first and the attribute word last, because a read-only bit could stand in the way
// of a change of times; fioResetBackupDate lifts that bit before its own.
int fioSetDirAttrib(fileSpec* spec, const Attrib* a) {
  if (spec == nullptr || a == nullptr) return RC_INVALID_PARM;
  if (spec->bIsRoot) return RC_OK;
  const qsChar* access = fmGetAccessFullName(spec);
  if (access == nullptr) return RC_NO_MEMORY;
  const int alias = spec->bUseVolAlias ? 1 : 0;
  if (psRunningWinNT()) {
    ucHandle dir = UC_INVALID_HANDLE;
    if (uint32_t err = getDirectoryHandle(access, &dir)) {
      return TransWin32RC(err, u"fioSetDirAttrib(): getDirectoryHandle()", alias);
    }
    // The handle serves only to find out whether the directory can be opened; the times are set
    // through the restore target below.
    ucCloseHandle(dir);
    uint64_t written = a->dep.ftLastWriteTime;
    // A record from another file system than NTFS has its last write taken from the DOS date and
    // time, which count in steps of two seconds. Values that cannot be converted end the call
    // before anything is changed.
    if (a->fs != FS_TYPE_NTFS &&
        !fioDosDateTimeToFileTime(a->dep.DOW_wr_date, a->dep.DOW_wr_time, &written)) {
      return TransWin32RC(host::kErrInvalidParameter, u"fioSetDirAttrib(): DosDateTimeToFileTime",
                          alias);
    }
    fioRestoreTarget t;
    if (int rc = fioOpenRestoreTarget(spec, access, &t)) return rc;
    if (uint32_t err = ucSetEntryFileTime(*t.dir, t.name, fioRestoredCreationTime(a),
                                          &a->dep.ftLastAccessTime, &written)) {
      return TransWin32RC(err, u"fioSetDirAttrib(): SetFileTime", alias);
    }
  }
  return fioSetAttrib(spec, a->dep);
}

// Returns a pointer into the record, valid only as long as the record is. It is null when a record
// with a Linux part does not mark its creation time as kept; a record without that part
// (linuxVersion 0) gives its time as it stands.
const uint64_t* fioRestoredCreationTime(const Attrib* a) {
  if (a == nullptr) return nullptr;
  if (a->dep.linuxVersion != 0 && (a->dep.linuxFlags & ATTRIB_LINUX_CREATION_KEPT) == 0) return nullptr;
  return &a->dep.ftCreationTime;
}

int FIOChgAttrib(fileSpec* spec, const Attrib* a) {
  if (a == nullptr) return RC_OK;
  // Whatever is not a plain file, devices included, takes the directory path, which also sets
  // times.
  int rc = (a->type & ATTRIB_KIND_MASK) == ATTRIB_KIND_FILE ? fioSetAttrib(spec, a->dep)
                                                            : fioSetDirAttrib(spec, a);
  if (rc != RC_OK) TRACE(TR_FILEOPS, "FIOChgAttrib(): setting the attributes failed, rc=%d\n", rc);
  // A failure is only traced, so callers cannot learn of it from the return code.
  return RC_OK;
}

// Returns RC_OK on every path: a bit that could not be cleared is logged and does not fail the
// backup.
int fioResetArchiveAttribute(const Attrib* a, fileSpec* spec) {
  if (a == nullptr || spec == nullptr) return RC_OK;
  const std::string name = utf8(fmGetFullName(spec));
  // One common bit with the mask is enough to leave the object alone.
  if (spec->systemObjectType & kSysObjKeepArchive) {
    TRACE(TR_FILEOPS, "fioResetArchiveAttribute: object %s is a system object - skipping.\n",
          name.c_str());
    return RC_OK;
  }
  if ((a->type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR) {
    TRACE(TR_FILEOPS, "fioResetArchiveAttribute: object %s is a directory - skipping.\n",
          name.c_str());
    return RC_OK;
  }
  // The record's word is used, not one read afresh, so bits changed since the record was taken are
  // written back to their old state. A word of 0x21 becomes 0x01.
  const uint32_t from = a->dep.dwFileAttributes;
  if ((from & FILE_ATTR_ARCHIVE) == 0) {
    TRACE(TR_FILEOPS, "fioResetArchiveAttribute: archive attribute for file %s is already OFF.\n",
          name.c_str());
    return RC_OK;
  }
  const qsChar* access = fmGetAccessFullName(spec);
  if (access == nullptr) return RC_OK;
  const uint32_t to = from & ~FILE_ATTR_ARCHIVE;
  uint32_t err = 0;
  if (!uc_SetFileAttributes(access, to, &err)) {
    // A file that vanished after its backup is only traced; other errors also give a logged
    // message.
    if (err == host::kErrFileNotFound || err == host::kErrPathNotFound) {
      TRACE(TR_FILEOPS, "fioResetArchiveAttribute: file %s no longer exists.\n", name.c_str());
    } else {
      trNlLogPrintf(__FILE__, __LINE__, TR_FILEOPS, MSG_ATTRIB_ARCHIVE_RESET, name.c_str(),
                    static_cast<int>(err));
      TRACE(TR_FILEOPS,
            "fioResetArchiveAttribute: Error %d from SetFileAttributes() setting attributes from "
            "%#8.8x to %#8.8x for file %s\n",
            static_cast<int>(err), from, to, name.c_str());
    }
  }
  return RC_OK;
}

// Puts the last-access time back to the value in the record, which must therefore have been taken
// before the object's data was read. True means the time was set or the reset was skipped for a
// volume alias.
bool fioResetBackupDate(const Attrib* a, fileSpec* spec) {
  if (a == nullptr || spec == nullptr) return false;
  if (spec->bUseVolAlias) {
    TRACE(TR_FILEOPS,
          "fioResetBackupDate(): bSpecUsingVolAlias OR bSnapshotRoot is enabled; skipping reset of "
          "last access date/timestamp. bSpecUsingVolAlias(%s), bSnapshotRoot(%s)\n",
          "TRUE", "FALSE");
    return true;
  }
  const qsChar* access = fmGetAccessFullName(spec);
  if (access == nullptr) return false;
  const std::string name = utf8(access);
  uint32_t err = 0;
  uint32_t attrs = uc_GetFileAttributes(access, &err);
  if (attrs == UC_INVALID_FILE_ATTRIBUTES) {
    trNlLogPrintf(__FILE__, __LINE__, TR_FILEOPS, MSG_ATTRIB_ACCESS_RESET, name.c_str(), "FindFirstFile",
                  static_cast<int>(err));
    return false;
  }
  if (attrs & FILE_ATTR_READONLY) {
    // Unless forced, a read-only object is reported and left untouched.
    if (!TF_FORCEDATERESET.set) {
      trNlLogPrintf(__FILE__, __LINE__, TR_FILEOPS, MSG_ATTRIB_READ_ONLY_NOT_RESET, name.c_str());
      return false;
    }
    TRACE(TR_FILEOPS, "Calling SetFileAttributesw() to write-enable the file.\n");
    if (!uc_SetFileAttributes(access, attrs & ~FILE_ATTR_READONLY, &err)) {
      trNlLogPrintf(__FILE__, __LINE__, TR_FILEOPS, MSG_ATTRIB_ACCESS_RESET, name.c_str(),
                    "SetFileAttributes", static_cast<int>(err));
      return false;
    }
  }
  // The two null times leave creation and last write unchanged, so the object does not look
  // modified to the next backup.
  if (!uc_SetFileTime(access, nullptr, &a->dep.ftLastAccessTime, nullptr, &err)) {
    trNlLogPrintf(__FILE__, __LINE__, TR_FILEOPS, MSG_ATTRIB_ACCESS_RESET, name.c_str(), "SetFileTime",
                  static_cast<int>(err));
    return false;
  }
  return true;
}

/*
 * Moves a file to a new name, on request removing the target first, and separately hands a file to
 * the superuser. The two functions share no state and do not call each other: a refused move is
 * reported, never retried with changed ownership. Their results differ in sense, a client return
 * code for the move, 1 or 0 for the ownership change.
 */
#include "fileio/ops/file_rename.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/ops/ps_file_helpers.h"
#include "fileio/volume/fs_startup.h"
#include "host/file_system.h"
#include "host/win_error.h"
#include "platform/uc_file.h"

namespace {
}  // namespace

int psFileRenameEx(const qsChar* source, const qsChar* target, int removeTarget) {
  if (source == nullptr || target == nullptr) return RC_INVALID_PARM;
  TRACEW(TR_ENTER, u"psFileRenameEx: source=%s, target=%s, delete=%hs\n", source, target,
         removeTarget ? "TRUE" : "FALSE");
  if (removeTarget) {
    // A failed removal ends the call before the move. A removal that succeeded is not undone if
    // the move then fails.
    if (int rc = psFileRemove(target, nullptr)) {
      TRACEW(TR_FILEOPS,
             u"psFileRenameEx: error %d trying to remove target file %s before the rename.\n", rc,
             target);
      return rc;
    }
  }
  uint32_t err = 0;
  if (uc_MoveFile(source, target, &err)) return RC_OK;
  TRACE(TR_FILEOPS, "psFileRenameEx: MoveFile() failed; rc=%d\n", static_cast<int>(err));
  if (err == host::kErrAccessDenied) {
    // The file's protection stays as it is: no rights are granted and no
    // ownership is taken to force the move.
    TRACE(TR_FILEOPS, "psFileRenameEx(): access denied, the file is left as it is.\n");
    return RC_ACCESS_DENIED;
  }
  // Other causes share this code; the system's own error is only in the trace.
  return RC_RENAME_FAILED;
}

int TakeOwnership(const qsChar* path) {
  static const qsChar kPrivilege[] = u"SeTakeOwnershipPrivilege";
  if (path == nullptr) return 0;
  if (!SetPrivilege(1, kPrivilege, nullptr)) {
    TRACE(TR_ERROR,
          "TakeOwnership:  SetPrivilege failed; need to be a part of Administrators group.\n");
    return 0;
  }
  std::string linuxPath;
  uint32_t err = ucLinuxPath(path, &linuxPath);
  // The built-in administrators stand as the superuser.
  if (err == 0) err = host::fileSystem().chown(linuxPath, 0, -1, false);
  if (err != 0) {
    TRACE(TR_ERROR, "TakeOwnership:  SetNamedSecurityInfo failed; rc=%d\n", static_cast<int>(err));
    // The privilege is switched off on this path too, so it does not outlast the call.
    SetPrivilege(0, kPrivilege, nullptr);
    return 0;
  }
  // The owner has changed by now, so 0 from here does not mean the file is untouched.
  if (!SetPrivilege(0, kPrivilege, nullptr)) {
    TRACE(TR_ERROR,
          "TakeOwnership:  SetPrivilege failed; need to be a part of Administrators group.\n");
    return 0;
  }
  return 1;
}

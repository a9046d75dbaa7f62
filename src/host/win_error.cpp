/*
 * Translates between errno values and Win32 numbers by scanning one table in row order, and
 * separately keeps a last-error number per thread. Several errnos share a Win32 number, so the
 * trip back can change the value: EPERM becomes 5, which returns as EACCES because that row stands
 * first. The conversions don't touch the stored last error; a caller that wants it set passes the
 * result to setLastError.
 */
#include "host/win_error.h"

#include <cerrno>

namespace host {

namespace {

struct ErrnoRow {
  int err;
  uint32_t win32;
};

// One row per errno the file, registry and process calls can answer.
constexpr ErrnoRow kErrnoTable[] = {
    {0, kErrSuccess},
    {ENOENT, kErrFileNotFound},
    {ENOTDIR, kErrPathNotFound},
    {EACCES, kErrAccessDenied},
    {EPERM, kErrAccessDenied},
    {EISDIR, kErrAccessDenied},
    {EEXIST, kErrAlreadyExists},
    {ENOSPC, kErrDiskFull},
    {EDQUOT, kErrDiskFull},
    {ENAMETOOLONG, kErrFilenameExceedRange},
    {EMFILE, kErrTooManyOpenFiles},
    {ENFILE, kErrTooManyOpenFiles},
    {EBADF, kErrInvalidHandle},
    {ENOMEM, kErrNotEnoughMemory},
    {EROFS, kErrWriteProtect},
    {EBUSY, kErrBusy},
    {ETXTBSY, kErrSharingViolation},
    {EAGAIN, kErrLockViolation},
    {EINVAL, kErrInvalidParameter},
    {ENOTEMPTY, kErrDirNotEmpty},
    {EIO, kErrIoDevice},
    {EUCLEAN, kErrFileCorrupt},
    {ELOOP, kErrCantResolveFilename},
    {EPIPE, kErrNoData},
    {ENOSYS, kErrNotSupported},
    {EOPNOTSUPP, kErrNotSupported},
    {ENXIO, kErrNotReady},
    {ENODEV, kErrInvalidDrive},
    {ECONNRESET, kErrNetNameDeleted},
    {EINTR, kErrOperationAborted},
    {EFBIG, kErrFileTooLarge},
    {ESPIPE, kErrNegativeSeek},
    {ERANGE, kErrInsufficientBuffer},
};

thread_local uint32_t tLastError = 0;

}  // namespace

uint32_t win32FromErrno(int err) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.err == err) return row.win32;
  }
  return kErrInternalError;
}

// Call it right after the failing call, since a later library call may overwrite errno.
uint32_t win32FromLastErrno() { return win32FromErrno(errno); }

int errnoFromWin32(uint32_t code) {
  // No row yields this number, as EDQUOT maps to kErrDiskFull; without this check it would answer
  // EIO.
  if (code == kErrDiskQuotaExceeded) return EDQUOT;
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.win32 == code) return row.err;
  }
  return EIO;
}

uint32_t lastError() { return tLastError; }
void setLastError(uint32_t code) { tLastError = code; }

}  // namespace host

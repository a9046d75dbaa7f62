// Win32 error numbers, and the one table that turns an errno into one.
//
// Everything the host layer reports comes back as one of these numbers, so
// the client's own translation of Win32 errors applies unchanged above it.
#pragma once

#include <cstdint>

namespace host {

enum : uint32_t {
  kErrSuccess = 0,
  kErrInvalidFunction = 1,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNotEnoughMemory = 8,
  kErrInvalidData = 13,
  kErrInvalidDrive = 15,
  kErrNoMoreFiles = 18,
  kErrHandleEof = 38,   // reached the end of the file
  kErrWriteProtect = 19,
  kErrNotReady = 21,
  kErrSharingViolation = 32,
  kErrLockViolation = 33,
  kErrNotSupported = 50,
  kErrNetNameDeleted = 64,
  kErrBadNetName = 67,
  kErrFileExists = 80,
  kErrInvalidParameter = 87,
  kErrBrokenPipe = 109,
  kErrDiskFull = 112,
  kErrSemTimeout = 121,  // a wait for a busy pipe ran out
  kErrInsufficientBuffer = 122,
  kErrInvalidName = 123,
  kErrNegativeSeek = 131,
  kErrDirNotEmpty = 145,
  kErrBusy = 170,
  kErrAlreadyExists = 183,
  kErrFilenameExceedRange = 206,
  kErrFileTooLarge = 223,
  kErrPipeBusy = 231,
  kErrNoData = 232,
  kErrPipeNotConnected = 233,
  kErrMoreData = 234,
  kErrWaitTimeout = 258,
  kErrNoMoreItems = 259,
  kErrDirectory = 267,  // a directory name that is no directory
  kErrStillActive = 259,  // exit code of a process that still runs
  kErrPipeConnected = 535,
  kErrOperationAborted = 995,
  kErrBadDatabase = 1009,  // the registry store is damaged
  kErrKeyDeleted = 1018,
  kErrIoDevice = 1117,
  kErrDiskQuotaExceeded = 1295,
  kErrPrivilegeNotHeld = 1314,
  kErrInternalError = 1359,
  kErrFileCorrupt = 1392,  // the file or directory is corrupted and unreadable
  kErrDatatypeMismatch = 1629,
  kErrCantResolveFilename = 1921,
};

// The Win32 number of an errno value. Every errno without a counterpart
// answers kErrInternalError, which the client reports as a system error.
uint32_t win32FromErrno(int err);

// The Win32 number of the calling thread's current errno.
uint32_t win32FromLastErrno();

// The errno for a Win32 number, for callers that report errno texts: the
// table's first errno of that number, EIO for one without.
int errnoFromWin32(uint32_t code);

// The thread's last error, as the Win32 calls keep it.
uint32_t lastError();
void setLastError(uint32_t code);

}  // namespace host

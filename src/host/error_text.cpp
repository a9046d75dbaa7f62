/*
 * Looks an error number up in a fixed table of English texts and returns a copy of the text found.
 * The table is constant, so calls from several threads need no lock.
 */
#include "host/error_text.h"

#include "host/win_error.h"

namespace host {

namespace {
// Pairs a number with its text. The text is a string literal, so a row owns nothing and the
// pointer stays valid for the life of the program.
struct TextRow {
  uint32_t code;
  const char16_t* text;
};

// Rows are found by code and not by position, so a new one may stand anywhere. Were a code listed
// twice, the earlier row would win. Texts carry no line feed, as the header promises, so a new one
// must not end in one either.
constexpr TextRow kTexts[] = {
    {kErrSuccess, u"The operation completed successfully."},
    {kErrInvalidFunction, u"Incorrect function."},
    {kErrFileNotFound, u"The system cannot find the file specified."},
    {kErrPathNotFound, u"The system cannot find the path specified."},
    {kErrTooManyOpenFiles, u"The system cannot open the file."},
    {kErrAccessDenied, u"Access is denied."},
    {kErrInvalidHandle, u"The handle is invalid."},
    {kErrNotEnoughMemory, u"Not enough storage is available to process this command."},
    {kErrInvalidDrive, u"The system cannot find the drive specified."},
    {kErrNoMoreFiles, u"There are no more files."},
    {kErrWriteProtect, u"The media is write protected."},
    {kErrNotReady, u"The device is not ready."},
    {kErrSharingViolation,
     u"The process cannot access the file because it is being used by another process."},
    {kErrLockViolation,
     u"The process cannot access the file because another process has locked a portion of the file."},
    {kErrNotSupported, u"The request is not supported."},
    {kErrNetNameDeleted, u"The specified network name is no longer available."},
    {kErrBadNetName, u"The network name cannot be found."},
    {kErrFileExists, u"The file exists."},
    {kErrInvalidParameter, u"The parameter is incorrect."},
    {kErrBrokenPipe, u"The pipe has been ended."},
    {kErrDiskFull, u"There is not enough space on the disk."},
    {kErrInsufficientBuffer, u"The data area passed to a system call is too small."},
    {kErrInvalidName, u"The filename, directory name, or volume label syntax is incorrect."},
    {kErrNegativeSeek, u"An attempt was made to move the file pointer before the beginning of the file."},
    {kErrDirNotEmpty, u"The directory is not empty."},
    {kErrBusy, u"The requested resource is in use."},
    {kErrAlreadyExists, u"Cannot create a file when that file already exists."},
    {kErrFilenameExceedRange, u"The filename or extension is too long."},
    {kErrFileTooLarge, u"The file size exceeds the limit allowed and cannot be saved."},
    {kErrNoData, u"The pipe is being closed."},
    {kErrMoreData, u"More data is available."},
    {kErrNoMoreItems, u"No more data is available."},
    {kErrOperationAborted, u"The I/O operation has been aborted because of either a thread exit or an application request."},
    {kErrBadDatabase, u"The configuration registry database is corrupt."},
    {kErrIoDevice, u"The request could not be performed because of an I/O device error."},
    {kErrDiskQuotaExceeded, u"Insufficient quota to complete the requested service."},
    {kErrPrivilegeNotHeld, u"A required privilege is not held by the client."},
    {kErrInternalError, u"An internal error occurred."},
    {kErrDatatypeMismatch, u"The data is of the wrong type."},
    {kErrCantResolveFilename, u"The name of the file cannot be resolved by the system."},
};
}  // namespace

std::u16string win32ErrorText(uint32_t code) {
  // A plain scan from the top: code 2 passes the rows for 0 and 1 and stops at the third, "The
  // system cannot find the file specified."
  for (const TextRow& row : kTexts) {
    // Success has a row too, so code 0 gives a text and not an empty string. The literal is copied
    // into the returned string, which the caller owns.
    if (row.code == code) return row.text;
  }
  // An unlisted number is no failure here; a caller that needs some text must test for the empty
  // string.
  return u"";
}

}  // namespace host

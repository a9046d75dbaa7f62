// psFileBackupCopy: a copy of a file with what a backup of it carries.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/rc.h"
#include "fileio/ops/ps_file_helpers.h"
#include "fileio/volume/fs_messages.h"
#include "host/byte_order.h"
#include "host/file_security.h"
#include "host/file_system.h"
#include "host/named_streams.h"
#include "host/security_descriptor_format.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "host/xattr_names.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

namespace {

constexpr const char* kFn = "psFileBackupCopy";
// Bytes asked for per read. With full reads, a file of 100,000 bytes goes in three pieces of
// 32,768 and one of 1,696.
constexpr size_t kPiece = 32768;

// Null gives an empty string, which lets psFileBackupCopy trace its arguments before it checks
// them.
std::string utf8(const qsChar* s) { return s != nullptr ? host::toUtf8(s) : std::string(); }

int failed(uint32_t err, const char16_t* context) { return TransWin32RC(err, context, 0); }

// Everything but the times, from the source onto the temporary file.
uint32_t copyMetadata(const std::string& from, const std::string& to) {
  host::FileSystem& fs = host::fileSystem();
  std::string sd;
  // Owner, group and DACL only, with the same mask for reading and writing; the audit part of a
  // descriptor is not asked for.
  const uint32_t parts = host::SECINFO_OWNER | host::SECINFO_GROUP | host::SECINFO_DACL;
  if (uint32_t err = host::getFileSecurityDescriptor(from, parts, &sd)) return err;
  if (uint32_t err = host::setFileSecurityDescriptor(to, parts, sd.data(), sd.size())) return err;
  for (const char* kept : {host::kXattrAttrib, host::kXattrCreationTime}) {
    std::string value;
    const uint32_t err = fs.getXattr(from, kept, &value);
    // An attribute the source lacks, or a file system without them, is no error. A failed write
    // is: if the source has the value and the target cannot store it, the copy fails.
    if (err == host::kErrNotFoundAttr || err == host::kErrNotSupported) continue;
    if (err != 0) return err;
    if (uint32_t werr = fs.setXattr(to, kept, value)) return werr;
  }
  std::vector<host::NamedStreamInfo> streams;
  uint32_t err = host::listNamedStreams(from, &streams);
  // Streams are the last step, so returning here skips nothing else.
  if (err == host::kErrNotSupported) return 0;
  if (err != 0) return err;
  for (const host::NamedStreamInfo& s : streams) {
    std::string bytes;
    // Each stream is held whole in memory between read and write, unlike the main data, which goes
    // in pieces.
    if ((err = host::readNamedStream(from, s.name, &bytes)) != 0) return err;
    if ((err = host::writeNamedStream(to, s.name, bytes)) != 0) return err;
  }
  return 0;
}

}  // namespace

// Data and metadata are written to a temporary file, and commit comes after both, so every error
// return before it leaves without having committed. The times follow the commit and cannot fail
// the copy.
int psFileBackupCopy(const qsChar* source, const qsChar* destination, int copyTimes) {
  TRACE(TR_FILEOPS, "%s(): copy file '%s' to '%s'\n", kFn, utf8(source).c_str(),
        utf8(destination).c_str());
  if (source == nullptr || destination == nullptr) return RC_INVALID_PARM;
  std::string from, to;
  if (uint32_t err = ucLinuxPath(source, &from)) return failed(err, u"psFileBackupCopy(): CreateFile");
  if (uint32_t err = ucLinuxPath(destination, &to)) return failed(err, u"psFileBackupCopy(): CreateFile");
  host::FileSystem& fs = host::fileSystem();

  std::unique_ptr<host::File> in;
  // A link as the last name is not followed, so the copy never takes a link's target in place of
  // the link.
  uint32_t err = fs.open(from, host::kOpenRead | host::kOpenNoFollow, 0, &in);
  struct stat st {};
  // Asked of the open file, so type, mode, owner and times belong to the very object being read.
  // Taken before the first read, st also holds the access time as it was before this copy touched
  // the file.
  if (err == 0) err = in->stat(&st);
  // Directories, devices and pipes are turned away with the same code as a refused open.
  if (err == 0 && !S_ISREG(st.st_mode)) err = host::kErrAccessDenied;
  if (err != 0) {
    TRACE(TR_FILEOPS, "%s(): CreateFile() for source file '%s' failed with error '%d'\n", kFn,
          from.c_str(), static_cast<int>(err));
    return failed(err, u"psFileBackupCopy(): CreateFile");
  }

  host::AtomicReplace out(to);
  if ((err = out.begin()) != 0) {
    TRACE(TR_FILEOPS, "%s(): CreateFile() for destination file '%s' failed with error '%d'\n", kFn,
          to.c_str(), static_cast<int>(err));
    return failed(err, u"psFileBackupCopy(): CreateFile");
  }
  std::string buffer(kPiece, '\0');
  for (;;) {
    size_t got = 0;
    if ((err = in->read(buffer.data(), buffer.size(), &got)) != 0) {
      TRACE(TR_FILEOPS, "%s(): BackupRead() failed with error '%d'\n", kFn, static_cast<int>(err));
      return failed(err, u"psFileBackupCopy(): BackupRead");
    }
    // A read of zero bytes is the end of the file; an empty source gets here at once and still
    // yields an empty copy with its metadata.
    if (got == 0) break;
    if ((err = out.file()->writeAll(buffer.data(), got)) != 0) {
      TRACE(TR_FILEOPS, "%s(): BackupWrite() failed with error '%d'\n", kFn, static_cast<int>(err));
      return failed(err, u"psFileBackupCopy(): BackupWrite");
    }
  }
  // The copy takes the source's mode and owner, not those of the file it
  // replaces.
  out.setCommitMode(st.st_mode & 07777, st.st_uid, st.st_gid);
  // The short circuit matters: commit runs only when all metadata is on the temporary file. A
  // failure of either is reported as a write error.
  if ((err = copyMetadata(from, out.tempPath())) != 0 || (err = out.commit()) != 0) {
    TRACE(TR_FILEOPS, "%s(): BackupWrite() failed with error '%d'\n", kFn, static_cast<int>(err));
    return failed(err, u"psFileBackupCopy(): BackupWrite");
  }

  if (copyTimes) {
    // Nanoseconds since the epoch, widened to 64 bits before multiplying: 2 s and 5 ns give
    // 2,000,000,005.
    auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
    // Set last, as writing the data would move the modification time again. By now the copy is in
    // place, so a failure is only logged and the result stays RC_OK.
    if ((err = fs.setTimes(to, ns(st.st_atim), ns(st.st_mtim), false)) != 0) {
      trNlLogPrintf(__FILE__, __LINE__, TR_FILEOPS, MSG_ATTRIB_ACCESS_RESET, from.c_str(), "SetFileTime",
                    static_cast<int>(err));
    }
  }
  return RC_OK;
}

/*
 * Turns an object into one framed stream of typed blocks on backup and rebuilds the object from it
 * on restore. The rows of the environment's table supply the open, read, write and close functions
 * for each block type: reading walks the rows in order, writing finds the row by the type byte of
 * each block header. The handle keeps the position between calls, so a stream may be cut at any
 * byte, and a running CRC-32 that the stream's last block carries. An open is followed by reads or
 * writes and then by one closing or abandoning call, which frees the handle.
 */
#include "fileio/stream/fio_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/trace/trace.h"
#include "common/util/crc32.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/uc_file.h"

namespace {

// The file-space basic type whose objects keep no last-access reset.
constexpr int32_t kFsBasicTypeNoAccessReset = 57;

// Wider than fioIsBackupOpen: the HSM read and read-only opens may call fioRead too, but
// closeStream resets the last-access date only for the opens fioIsBackupOpen accepts.
bool isBackupType(uint16_t t) {
  return fioIsBackupOpen(t) || t == FIO_OPEN_HSM_READ ||
         t == FIO_OPEN_READ_ONLY;
}
// FIO_OPEN_FORCED is absent because fioOpenWith turns it into FIO_OPEN_RESTORE_REPLACE before the
// handle is made, so no handle carries it.
bool isRestoreType(uint16_t t) {
  return t == FIO_OPEN_RESTORE_REPLACE || t == FIO_OPEN_RESTORE_NEW || t == FIO_OPEN_HSM_WRITE ||
         t == FIO_OPEN_WRITE_ONLY;
}

uint16_t kindOf(const Attrib& a) { return a.type & ATTRIB_KIND_MASK; }
bool isFileOrOther(const Attrib& a) { return kindOf(a) == 1 || kindOf(a) == 4; }

// Mechanisms get null for an object opened without attributes, not the zeroed record in the
// handle, which would look like real values.
Attrib* attribFor(fioHandle* h) { return (h->flags & FIOH_NO_ATTRIB) ? nullptr : &h->attrib; }

bool isSystemObject(const fileSpec* spec) {
  return spec != nullptr && (spec->systemObjectType == FM_SYSOBJ_NTDS ||
                             spec->systemObjectType == FM_SYSOBJ_CERTSRV);
}

// Makes the error stick: later fioRead and fioWrite calls return failedRc at once. closeStream
// reads failedRc as well, and RC_CRC_FAILED there leads to the object being abandoned and not
// closed. The code is returned so that callers can fail and return in one expression.
int fail(fioHandle* h, int rc) {
  h->flags |= FIOH_FAILED;
  h->failedRc = rc;
  return rc;
}

// Makes the gather buffer hold at least size bytes (at least 256 KiB).
int ensureGather(fioHandle* h, uint64_t size) {
  // Growing frees the old buffer and allocates a new one without copying, so this may be called
  // only while no gathered bytes are still needed, that is before the first byte of a block.
  // Without memory the buffer is null and its size 0, which keeps the two in step.
  size_t want = static_cast<size_t>(std::max<uint64_t>(size, SDB_GATHER_BUFFER_SIZE));
  if (h->gatherBuf != nullptr && h->gatherSize >= want) return 0;
  std::free(h->gatherBuf);
  h->gatherBuf = static_cast<uint8_t*>(std::malloc(want));
  h->gatherSize = h->gatherBuf != nullptr ? want : 0;
  return h->gatherBuf != nullptr ? 0 : RC_NO_MEMORY;
}

// Whether a row applies to the object on backup.
bool rowApplies(const fioHandle* h, const sdbVectorEntry& row) {
  const fileSpec* spec = h->spec;
  if (spec != nullptr && (spec->systemObjectType == FM_SYSOBJ_NTDS ||
                          spec->systemObjectType == FM_SYSOBJ_CERTSRV)) {
    // A system object of these two kinds is sent as its own block type alone; the other rows, file
    // data included, do not apply to it.
    uint32_t only = spec->systemObjectType == FM_SYSOBJ_NTDS ? BLOCK_NTDS : BLOCK_CERTSRV;
    if (row.blockType != only) return false;
    if (row.objectKinds != SDB_OBJ_SYSTEM || row.readOpType == SDB_OP_DONT_PERFORM) {
      TRACE(TR_SDB, "fioRead(): Operation type set to DONT PERFORM\n");
      return false;
    }
    return true;
  }
  if (row.readOpType == SDB_OP_DONT_PERFORM) return false;
  // An object without attributes counts as a file and never as a directory. Rows for system
  // objects fall to the default and are left out for ordinary objects.
  switch (row.objectKinds) {
    case SDB_OBJ_ALL: return true;
    case SDB_OBJ_FILES: return (h->flags & FIOH_NO_ATTRIB) || isFileOrOther(h->attrib);
    case SDB_OBJ_DIRS: return !(h->flags & FIOH_NO_ATTRIB) && kindOf(h->attrib) == 2;
    default: return false;
  }
}

void traceProgress(const fioHandle* h) {
  // The 64-bit counts are traced as high and low halves with a point between them, not as a
  // decimal fraction: 4294967301 bytes appear as 1.5.
  TRACE(TR_FILEOPS || TR_SDB,
        "fioRead(): Mechanism for block type %d processed %lu.%lu byte(s) of data with %lu.%lu "
        "bytes remaining.\n",
        h->blockType, static_cast<unsigned long>(h->processed >> 32),
        static_cast<unsigned long>(h->processed & 0xFFFFFFFF),
        static_cast<unsigned long>(h->remaining >> 32),
        static_cast<unsigned long>(h->remaining & 0xFFFFFFFF));
}

// Closes the current row's mechanism on backup and moves to the next row.
int finishRow(fioHandle* h, const sdbVectorEntry& row) {
  // The handle and its flags are cleared before the close result is looked at, so that closeStream
  // does not close the same mechanism a second time. After a failed close vectorPos stays on this
  // row.
  TRACE(TR_SDB, "fioRead(): Calling close mechanism for blocktype %d\n\n", h->blockType);
  int rc = row.close != nullptr ? row.close(h->mechHandle) : 0;
  h->mechHandle = nullptr;
  h->flags &= ~(FIOH_MECH_OPEN | FIOH_BLOCK | FIOH_CHUNK_SPANS);
  h->remaining = 0;
  if (rc != 0) return rc;
  h->vectorPos++;
  return 0;
}

// Only traces the code and gives it back; the caller passes it to fail to make it stick.
int mechanismError(fioHandle* h, int rc) {
  TRACE(TR_FILEOPS || TR_GENERAL, "fioRead(): mechanism for block type %d failed, rc = %d\n",
        h->blockType, rc);
  return rc;
}

}  // namespace

// ---- Opening and closing ----

int fioOpenWith(const fioStreamEnv* env, fileSpec* spec, Attrib* attrib, uint16_t openType,
                int32_t value, fioHandle** handleP) {
  if (handleP == nullptr || env == nullptr) return RC_INVALID_PARM;
  // A handle passed in means the object is already open and its data stream follows. Only the
  // header markers are reset; the row position and the running check go on, and nothing is opened
  // again.
  if (*handleP != nullptr) {
    TRACE(TR_SDB, "fioOpen(%s) process DATA stream, \n", "");
    fioResetHandleMarkers(*handleP);
    return 0;
  }
  TRACE(TR_SDB, "fioOpen()\n----S t a r t  S D B  T r a c e ----\n\n");
  Attrib fetched{};
  Attrib old{};
  bool attribsChanged = false;
  uint16_t type = openType;
  switch (openType) {
    case FIO_OPEN_BACKUP:
    case FIO_OPEN_BACKUP_READONLY: {
      // A backup fetches missing attributes itself, so its handle does not get FIOH_NO_ATTRIB. The
      // local record may be pointed to here because it is copied into the handle before this
      // function returns.
      if (attrib == nullptr) {
        if (int rc = env->getAttrib(spec, &fetched)) return rc;
        attrib = &fetched;
      }
      if (int rc = env->checkAccess(spec, FIO_ACCESS_READ)) return rc;
      break;
    }
    case FIO_OPEN_RESTORE_REPLACE:
      // Only a denial or a file in use ends the open here. Other codes, such as that of a file
      // that does not exist yet, are left for objOpen to settle. Directories and fresh names are
      // not tested.
      if (attrib != nullptr && isFileOrOther(*attrib) && !(value & FIO_OPEN_VALUE_FRESH_NAME)) {
        int rc = env->checkAccess(spec, FIO_ACCESS_WRITE);
        if (rc == RC_ACCESS_DENIED || rc == RC_ACCESS_DENIED_ALT) return RC_ACCESS_DENIED;
        if (rc == RC_FILE_IN_USE) return rc;
      }
      break;
    case FIO_OPEN_RESTORE_NEW:
      if (spec != nullptr) spec->nameType = FM_NAMETYPE_WINDOWS;
      // The access test returning 0 means the file is there, which a restore under a new name must
      // not overwrite. Directories pass, as their kind is not tested.
      if (attrib != nullptr && isFileOrOther(*attrib) &&
          env->checkAccess(spec, FIO_ACCESS_EXIST) == 0) {
        return RC_FILE_EXISTS;
      }
      break;
    case FIO_OPEN_FORCED:
      type = FIO_OPEN_RESTORE_REPLACE;
      if (attrib != nullptr && isFileOrOther(*attrib)) {
        int rc = env->checkAccess(spec, FIO_ACCESS_WRITE);
        if (rc == RC_FILE_IN_USE) return rc;
        // A denied file has its attributes saved in old and set to normal before the second try.
        // attribsChanged remembers that, so that a failing open can put them back. The second
        // check looks only for a file in use; anything else shows when the object is opened.
        if (rc == RC_ACCESS_DENIED) {
          if (env->getAttrib(spec, &old) != 0 || env->setNormalAttrib(spec) != 0) {
            return RC_ACCESS_DENIED;
          }
          attribsChanged = true;
          if (env->checkAccess(spec, FIO_ACCESS_WRITE) == RC_FILE_IN_USE) {
            env->chgAttrib(spec, &old);
            return RC_FILE_IN_USE;
          }
        }
      }
      break;
    default:
      break;
  }
  auto* h = new (std::nothrow) fioHandle{};
  if (h == nullptr) return RC_NO_MEMORY;
  h->magic = FIO_HANDLE_MAGIC;
  h->openType = type;
  h->env = env;
  h->spec = spec;
  h->streamTyping = 1;
  h->crc = SDB_CHECK_START;
  if (attrib != nullptr) {
    h->attrib = *attrib;
  } else {
    h->flags |= FIOH_NO_ATTRIB;
  }
  // A restore stream may bring no block that creates the file. The flag stays up until a block
  // does so, and closeStream makes an empty file if it is still set.
  if (isRestoreType(type)) h->flags |= FIOH_EMPTY_PENDING;
  int rc = env->objOpen(spec, attribFor(h), type, value, &h->remaining, &h->objHandle);
  // A missing file on restore can mean a missing parent directory, so the path is made and the
  // open tried once more. A forced open comes here too, its type having been changed above.
  if (rc == RC_FILE_NOT_FOUND && (type == FIO_OPEN_RESTORE_REPLACE || type == FIO_OPEN_RESTORE_NEW)) {
    rc = env->makeParentPath(spec);
    if (rc == 0) rc = env->objOpen(spec, attribFor(h), type, value, &h->remaining, &h->objHandle);
    if (rc == 0) h->remaining = 0;
  } else if (rc != 0 && attribsChanged) {
    env->chgAttrib(spec, &old);
  }
  // objOpen's size went here only because it needs somewhere to put it. The rows set their own
  // sizes, and a value left over would be taken for bytes still due in a block.
  h->remaining = 0;
  if (rc != 0) {
    h->magic = FIO_HANDLE_DEAD;
    delete h;
    *handleP = nullptr;
    return rc;
  }
  h->flags |= FIOH_OBJ_OPEN;
  *handleP = h;
  return 0;
}

// Binds the handle to the default environment. fioParksHardLinks and fioCloseUnchanged recognise
// it by its objOpen, which is how they know what objHandle points to.
int fioOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, int32_t value,
            fioHandle** handleP) {
  return fioOpenWith(&fioDefaultStreamEnv(), spec, attrib, openType, value, handleP);
}

void fioResetHandleMarkers(fioHandle* h) {
  if (h == nullptr) {
    TRACE(TR_SDB, "fioResetHandleMarkers(): wrong parameter passed!\n");
    return;
  }
  // With the main header flag down, the next read writes a version byte first and the next write
  // expects one. Half-gathered headers are dropped. The CRC is left alone, so one check covers the
  // streams before and after the reset.
  h->flags &= ~(FIOH_MAIN_HEADER | FIOH_BLOCK);
  h->dbPos = 0;
  h->SDHPos = 0;
}

// Opens and closes the file-data mechanism without writing to it, which leaves a file with no
// contents. It uses a mechanism handle of its own, so h->mechHandle is not disturbed, but the
// object must still be open because objHandle is passed on.
int MakeEmptyFile(fioHandle* h) {
  TRACE(TR_SDB, "=========> Entering MakeEmptyFile()\n");
  if (h == nullptr || h->magic != FIO_HANDLE_MAGIC) return RC_BAD_HANDLE;
  int row = sdbFindRow(h->env->rows, h->env->rowCount, BLOCK_FILE_DATA);
  if (row < 0) return RC_UNKNOWN_BLOCK;
  const sdbVectorEntry& r = h->env->rows[row];
  void* mech = nullptr;
  int rc = r.open(h->spec, attribFor(h), h->openType, nullptr, &mech, h->objHandle);
  if (rc == 0 && r.close != nullptr) rc = r.close(mech);
  return rc;
}

namespace {

// Past the handle check the handle is freed on every path, whatever code comes back. The order
// matters: the mechanism closes first, then an empty file is made if one is due, then the stream
// is judged whole or not, and only then is the object closed or abandoned, because that choice
// depends on the verdict.
int closeStream(fioHandle* h, fioHardLinkRecord** links) {
  if (h == nullptr || h->magic != FIO_HANDLE_MAGIC) {
    TRACE(TR_FILEOPS || TR_GENERAL, "fioClose(): invalid handle (message 20532)\n");
    return RC_BAD_HANDLE;
  }
  const fioStreamEnv* env = h->env;
  // The last mechanism's close can still fail (a stream that could not be
  // created, the contents' end): the object then failed.
  int mechRc = 0;
  if (h->flags & FIOH_MECH_OPEN) {
    const sdbVectorEntry& row = env->rows[h->vectorPos];
    if (row.close != nullptr) mechRc = row.close(h->mechHandle);
    h->flags &= ~FIOH_MECH_OPEN;
    h->mechHandle = nullptr;
  }
  TRACE(TR_SDB, "fioClose()----E n d  S D B  T r a c e---- \n\n");
  // A file whose record gives it a size gets its contents from the stream
  // (a reparse point's file, an HSM stub, may have none): a stream that
  // ended before them leaves no file made of what did arrive.
  const bool contentsMissing =
      isRestoreType(h->openType) && !(h->flags & (FIOH_FAILED | FIOH_NO_ATTRIB | FIOH_CONTENTS)) &&
      kindOf(h->attrib) == ATTRIB_KIND_FILE && h->attrib.fileSize != 0 && !h->attrib.attrOnly &&
      !(h->attrib.dep.dwFileAttributes & FILE_ATTR_REPARSE);
  int emptyRc = 0;
  // HSM and write-only opens get no empty file. Nor does a file whose announced contents never
  // came, since an empty file would then pass for a restored one.
  if ((h->openType == FIO_OPEN_RESTORE_REPLACE || h->openType == FIO_OPEN_RESTORE_NEW) &&
      !contentsMissing && (h->flags & FIOH_EMPTY_PENDING) &&
      ((h->flags & FIOH_NO_ATTRIB) || isFileOrOther(h->attrib))) {
    emptyRc = MakeEmptyFile(h);
    h->flags &= ~FIOH_EMPTY_PENDING;
  }
  // A restore stream that stopped inside a header or a block left the
  // object short of data it announced.
  int truncatedRc = 0;
  // dbPos and SDHPos between zero and the full length mean a header was cut: beginBlock sets dbPos
  // back to 0 once a header is whole. A cut check counts as well, as its remaining count drops to
  // 0 only when its last byte is in. BLOCK_EOF is exempt because its block flag is never cleared.
  if (isRestoreType(h->openType) && !(h->flags & FIOH_FAILED) &&
      (((h->flags & FIOH_BLOCK) && h->remaining > 0 && h->blockType != BLOCK_EOF) ||
       h->dbPos > 0 || (h->SDHPos > 0 && h->SDHPos < h->sdhLen))) {
    TRLOG(TR_FILEOPS, "fioClose(): the object's data stream ended inside a block\n");
    truncatedRc = RC_READ_FAILED;
  } else if (contentsMissing) {
    TRLOG(TR_FILEOPS,
          "fioClose(): the object's data stream ended before the contents of its %llu bytes\n",
          static_cast<unsigned long long>(h->attrib.fileSize));
    truncatedRc = RC_READ_FAILED;
  }
  // A stream due to end with its check that ended without it may be cut
  // anywhere: nothing of it is finished.
  const bool checkMissing = isRestoreType(h->openType) && truncatedRc == 0 &&
                            (h->flags & (FIOH_CHECK_DUE | FIOH_STREAM_BYTES | FIOH_FAILED | FIOH_CHECK_DONE)) ==
                                (FIOH_CHECK_DUE | FIOH_STREAM_BYTES);
  // Of the four flags tested, exactly two must be set: the check is due and bytes arrived. A
  // stream without a single byte is therefore not reported here, and one that already failed keeps
  // its own code.
  if (checkMissing) {
    TRLOG(TR_FILEOPS, "fioClose(): the object's data stream ended without its check\n");
    truncatedRc = RC_CRC_FAILED;
  }
  // Every mechanism is closed: the parked hard-link record is the
  // object's alone. It leaves with the caller, or is dropped when the
  // stream did not arrive whole: other names are given only to a whole file.
  if (isRestoreType(h->openType) && fioParksHardLinks(h)) {
    // On a plain fioClose of a whole stream neither branch runs, and the record stays on the
    // object for its close to deal with.
    const bool whole = !(h->flags & FIOH_FAILED) && truncatedRc == 0;
    auto* hl = static_cast<hlObject*>(h->objHandle);
    if (links != nullptr && whole) {
      *links = hl->hardLinks;
      // The record now belongs to the caller; clearing the pointer keeps the object's close from
      // using or freeing it as well.
      hl->hardLinks = nullptr;
    } else if (!whole) {
      fioFreeHardLinkRecord(hl->hardLinks);
      hl->hardLinks = nullptr;
    }
  }
  int closeRc = 0;
  if (h->flags & FIOH_OBJ_OPEN) {
    // A stream that failed its check is not finished either (deferred
    // security, dates): none of it may be what was sent.
    const bool damaged = (h->flags & FIOH_FAILED) && h->failedRc == RC_CRC_FAILED;
    // An environment without objAbandon falls back to an ordinary close.
    closeRc = (contentsMissing || checkMissing || damaged) && env->objAbandon != nullptr
                  ? env->objAbandon(h->objHandle)
                  : env->objClose(h->objHandle);
  }
  h->magic = FIO_HANDLE_DEAD;
  // A backed-up file keeps the last-access date it had before the backup.
  if (fioIsBackupOpen(h->openType) &&
      !(h->flags & FIOH_NO_ATTRIB) && kindOf(h->attrib) == ATTRIB_KIND_FILE && h->spec != nullptr &&
      h->spec->fsBasicType != kFsBasicTypeNoAccessReset) {
    // Done after the object is closed, so that no read through this handle can move the date
    // again.
    const optStruct* opt = optGetActiveOptions();
    if (opt != nullptr && opt->v.preservelastaccessdate != 0) {
      fioResetBackupDate(&h->attrib, h->spec);
    }
  }
  std::free(h->gatherBuf);
  delete h;
  // The first cause wins: a cut or unchecked stream explains the later errors, so its code goes
  // before those of the mechanism, the empty file and the object's close.
  if (truncatedRc != 0) return truncatedRc;
  if (mechRc != 0) return mechRc;
  return emptyRc != 0 ? emptyRc : closeRc;
}

}  // namespace

int fioClose(fioHandle* h) { return closeStream(h, nullptr); }

int fioCloseKeepingHardLinks(fioHandle* h, fioHardLinkRecord** links) {
  // This return leaves the handle open and still the caller's; past this point it is freed.
  if (links == nullptr) return RC_INVALID_PARM;
  *links = nullptr;
  return closeStream(h, links);
}

// Ends the object without judging the stream: no empty file is made, no missing check is reported,
// no date is reset and the mechanism's close result is dropped. The handle is freed even when the
// returned code is not 0.
int fioAbandon(fioHandle* h) {
  if (h == nullptr || h->magic != FIO_HANDLE_MAGIC) return RC_BAD_HANDLE;
  const fioStreamEnv* env = h->env;
  if (h->flags & FIOH_MECH_OPEN) {
    const sdbVectorEntry& row = env->rows[h->vectorPos];
    if (row.close != nullptr) (void)row.close(h->mechHandle);
    h->flags &= ~FIOH_MECH_OPEN;
    h->mechHandle = nullptr;
  }
  int rc = 0;
  if (h->flags & FIOH_OBJ_OPEN) {
    rc = env->objAbandon != nullptr ? env->objAbandon(h->objHandle) : env->objClose(h->objHandle);
  }
  h->magic = FIO_HANDLE_DEAD;
  std::free(h->gatherBuf);
  delete h;
  return rc;
}

// Must be called before the close, where a stream that brought bytes but no check then ends in
// RC_CRC_FAILED. Handles not opened for restore are passed over silently, and fioPrepareForPFR
// takes the demand back.
void fioRequireCheck(fioHandle* h) {
  if (h != nullptr && h->magic == FIO_HANDLE_MAGIC && isRestoreType(h->openType)) h->flags |= FIOH_CHECK_DUE;
}

// Comparing objOpen comes before the cast: under another environment objHandle need not be an
// hlObject, and reading hardLinks from it would be meaningless.
bool fioParksHardLinks(const fioHandle* h) {
  if (h == nullptr || h->magic != FIO_HANDLE_MAGIC || !(h->flags & FIOH_OBJ_OPEN) || h->env == nullptr ||
      h->env->objOpen != fioDefaultStreamEnv().objOpen || h->objHandle == nullptr)
    return false;
  return static_cast<const hlObject*>(h->objHandle)->hardLinks != nullptr;
}

// Tells whether the file still has the change time and size of the scan once its backup is over.
// *unchanged stays false in every doubtful case: a failed close, no recorded change time, a
// substitute file, or a path that cannot be made or read.
int fioCloseUnchanged(fioHandle* h, const Attrib* scanned, bool* unchanged) {
  *unchanged = false;
  std::string path;
  const AttribDep* d = scanned != nullptr ? &scanned->dep : nullptr;
  bool look = h != nullptr && d != nullptr && h->magic == FIO_HANDLE_MAGIC && fioIsBackupOpen(h->openType) &&
              !(h->flags & FIOH_FAILED) && h->env != nullptr && h->env->objOpen == fioDefaultStreamEnv().objOpen &&
              (scanned->type & ATTRIB_KIND_MASK) == ATTRIB_KIND_FILE && d->linuxVersion != 0 &&
              (d->linuxFlags & ATTRIB_LINUX_CHANGE_TIME) != 0;
  if (look) {
    // Read from a substitute, the file read is not the object.
    fileSpec* spec = h->spec;
    const qsChar* name = spec != nullptr ? fmGetAccessFullName(spec) : nullptr;
    look = name != nullptr && !(spec->substKind == 1 && spec->substFileName != nullptr) &&
           ucLinuxPath(name, &path) == 0 && !path.empty();
  }
  // The path had to be worked out before this call, as the handle is gone after it. The file is
  // looked at only now so that changes made during the whole backup are noticed.
  const int rc = fioClose(h);
  struct stat st;
  // lstat judges the name itself, so a symbolic link put in the file's place is not followed and
  // fails the regular-file test.
  if (rc != 0 || !look || host::fileSystem().lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return rc;
  // Both sides are nanoseconds in one 64-bit number: 2 seconds and 5 nanoseconds give 2000000005.
  const int64_t changed = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  *unchanged = changed == d->changeTimeNs && static_cast<uint64_t>(st.st_size) == scanned->fileSize;
  return rc;
}

// Closes and reopens the object so that the next fioRead gives the stream again from its first
// byte, with the check started afresh. When this fails the handle stays valid and must still be
// closed by the caller.
int fioRewind(fioHandle* h) {
  if (h == nullptr || h->magic != FIO_HANDLE_MAGIC) {
    TRACE(TR_FILEOPS || TR_GENERAL, "fioRewind(): invalid handle (message 20530)\n");
    return RC_BAD_HANDLE;
  }
  const fioStreamEnv* env = h->env;
  if (h->flags & FIOH_MECH_OPEN) {
    const sdbVectorEntry& row = env->rows[h->vectorPos];
    if (row.close != nullptr) row.close(h->mechHandle);
    h->flags &= ~FIOH_MECH_OPEN;
  }
  if (h->flags & FIOH_OBJ_OPEN) {
    // Cleared before the close, so that if it or the reopen fails, the later fioClose does not
    // close the object a second time.
    h->flags &= ~FIOH_OBJ_OPEN;
    if (int rc = env->objClose(h->objHandle)) return rc;
  }
  uint64_t size = 0;
  h->objHandle = nullptr;
  if (int rc = env->objOpen(h->spec, attribFor(h), h->openType, 0, &size, &h->objHandle)) {
    return rc;
  }
  h->vectorPos = 0;
  h->mechHandle = nullptr;
  h->flags &= ~(FIOH_MECH_OPEN | FIOH_MAIN_HEADER | FIOH_BLOCK | FIOH_FAILED | FIOH_CHUNK_SPANS |
                FIOH_STREAM_BYTES | FIOH_CHECK_BLOCK | FIOH_CHECK_DONE);
  h->flags |= FIOH_OBJ_OPEN;
  h->crc = SDB_CHECK_START;
  h->checkPos = 0;
  h->dbPos = 0;
  h->remaining = 0;
  h->failedRc = 0;
  std::free(h->gatherBuf);
  h->gatherBuf = nullptr;
  h->gatherSize = 0;
  return 0;
}

// Puts the handle into the state fioWrite has after reading a main header and a file-data block
// header, so the first byte written is taken as contents. It has to come before the first
// fioWrite.
void fioPrepareForPFR(fioHandle* h, uint32_t sizeLow, uint32_t sizeHigh) {
  if (h == nullptr || h->magic != FIO_HANDLE_MAGIC) return;
  int row = sdbFindRow(h->env->rows, h->env->rowCount, BLOCK_FILE_DATA);
  // Raw contents have no check block: a part of a file is not checked.
  h->flags |= FIOH_MAIN_HEADER | FIOH_BLOCK | FIOH_CONTENTS;
  h->flags &= ~FIOH_CHECK_DUE;
  h->dbPos = 0;
  // A header length of 0 marks raw contents: fioWrite refuses bytes beyond the announced size and
  // does not look for another block header.
  h->dbHdrLen = 0;
  h->vectorPos = row < 0 ? 0 : static_cast<uint32_t>(row);
  // The halves join to 64 bits: high 2 and low 16 give 8589934608 bytes.
  h->remaining = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
  h->processed = 0;
  h->blockType = BLOCK_FILE_DATA;
  h->dbHdr[0] = BLOCK_FILE_DATA;
}

// ---- Reading (backup) ----

int fioRead(fioHandle* h, uint8_t* buffer, uint32_t bufferLen, uint32_t* bytesReadP,
            fioStreamInfo* info) {
  // Each pass of the loop below opens a row, writes a block header with data, or ends the stream,
  // until the buffer cannot take another header. The buffer must hold at least
  // SDB_BLOCK_HEADER_SIZE bytes, or calls give 0 bytes without moving on. The end is a call of its
  // own: RC_FINISHED comes with no bytes, after the last bytes were returned with 0.
  if (h == nullptr || h->magic != FIO_HANDLE_MAGIC) {
    TRACE(TR_FILEOPS || TR_GENERAL, "fioRead(): invalid handle (message 20524)\n");
    return RC_BAD_HANDLE;
  }
  if (!isBackupType(h->openType)) return RC_ACCESS_DENIED;
  if (bytesReadP == nullptr || buffer == nullptr) return RC_INVALID_PARM;
  *bytesReadP = 0;
  if (h->flags & FIOH_FAILED) return h->failedRc;
  const fioStreamEnv* env = h->env;
  uint32_t pos = 0;
  // The bytes placed from here on are not counted into the check yet.
  uint32_t crcFrom = 0;
  auto room = [&] { return bufferLen - pos; };
  // Counts the bytes from crcFrom up to pos into the check. Once the check block has begun, bytes
  // are passed over uncounted, as a check cannot cover its own value.
  auto absorb = [&] {
    if (!(h->flags & FIOH_CHECK_BLOCK) && pos > crcFrom)
      qsCrc32Update(buffer + crcFrom, pos - crcFrom, &h->crc, h->crc);
    crcFrom = pos;
  };
  // The returns from here on go through this, because it counts the last bytes, reports their
  // number and notes a block that goes on into the next call.
  auto done = [&](int rc) {
    absorb();
    *bytesReadP = pos;
    if (pos > 0) h->flags |= FIOH_STREAM_BYTES;
    if (h->flags & FIOH_BLOCK) h->flags |= FIOH_CHUNK_SPANS;
    return rc;
  };
  // The stream's last block: its check, once the stream has a byte. 0 when
  // it is written whole (or there is none), else 1 (the rest goes in the
  // next call).
  auto putCheck = [&] {
    if ((h->flags & FIOH_CHECK_DONE) || (pos == 0 && !(h->flags & FIOH_STREAM_BYTES))) return 0;
    // The header needs room that is not tested here; the loop's room test comes before the first
    // call.
    if (!(h->flags & FIOH_CHECK_BLOCK)) {
      sdbPutBlockHeader(buffer + pos, BLOCK_STREAM_CHECK, SDB_CHECK_SIZE);
      pos += SDB_BLOCK_HEADER_SIZE;
      // The check's header is counted before the flag stops the counting. fioWrite does it in the
      // same order, and both sides must agree or no stream would pass.
      absorb();
      h->flags |= FIOH_CHECK_BLOCK;
      putU32BE(h->check, ~h->crc);
      h->checkPos = 0;
    }
    // With 3 bytes of room, 3 of the check's 4 bytes go out now and the last one in the next call,
    // from checkPos on.
    const uint32_t n = std::min(room(), SDB_CHECK_SIZE - h->checkPos);
    std::memcpy(buffer + pos, h->check + h->checkPos, n);
    pos += n;
    h->checkPos += n;
    if (h->checkPos < SDB_CHECK_SIZE) return 1;
    h->flags |= FIOH_CHECK_DONE;
    return 0;
  };
  auto putMainHeader = [&] {
    buffer[pos++] = SDB_VERSION_WRITTEN;
    h->flags |= FIOH_MAIN_HEADER;
  };
  for (;;) {
    if (h->flags & FIOH_CHECK_BLOCK) {  // the check's rest
      if (pos == 0 && (h->flags & FIOH_CHECK_DONE)) return done(RC_FINISHED);
      putCheck();
      return done(0);
    }
    if (room() < SDB_BLOCK_HEADER_SIZE) return done(0);
    // An end row is looked at only while no mechanism is open, so the current row is always
    // completed first.
    if (h->vectorPos >= env->rowCount || (!(h->flags & FIOH_MECH_OPEN) &&
                                          env->rows[h->vectorPos].readOpType == SDB_OP_END)) {
      putCheck();
      return done(pos > 0 ? 0 : RC_FINISHED);
    }
    const sdbVectorEntry& row = env->rows[h->vectorPos];
    if (!(h->flags & FIOH_MECH_OPEN)) {
      if (!rowApplies(h, row)) {
        // The end of the metadata is no row to read but a marker for callers that send metadata
        // and data apart. With nothing in the buffer it is only noted in info; otherwise an empty
        // block is written and the call returns, so that the metadata leaves by itself.
        if (row.blockType == BLOCK_METADATA_END && info != nullptr && info->StreamProtocol) {
          if (pos == 0) {
            info->bHasMetadata = 0;
            info->bMetadataEndSeen = 1;
            h->vectorPos++;
            continue;
          }
          if (!(h->flags & FIOH_MAIN_HEADER)) putMainHeader();
          if (room() < SDB_BLOCK_HEADER_SIZE) return done(0);
          sdbPutBlockHeader(buffer + pos, BLOCK_METADATA_END, 0);
          pos += SDB_BLOCK_HEADER_SIZE;
          info->bHasMetadata = 1;
          info->MetadataMarker = 1;
          info->bMetadataEndSeen = 1;
          // The data that follows begins a stream part with a main header of its own.
          h->flags &= ~FIOH_MAIN_HEADER;
          if (room() == 0) {
            TRACE(TR_SDB, "fioRead(): Read buffer is full, returning\n");
            return done(0);
          }
          h->vectorPos++;
          TRACE(TR_SDB,
                "fioRead(): all metadata streams done FORCE VERB SEND\nreturning block type is "
                "BLOCK_METADATA_END\n");
          return done(0);
        }
        h->vectorPos++;
        continue;
      }
      h->remaining = 0;
      h->mechHandle = nullptr;
      h->blockType = static_cast<uint8_t>(row.blockType);
      // The mechanism puts the size of its data into remaining, and 0 means the object has nothing
      // of this type, so no header is written for it.
      int rc = row.open(h->spec, attribFor(h), h->openType, &h->remaining, &h->mechHandle,
                        h->objHandle);
      // An open error does not mark the handle as failed and leaves the row current, so a further
      // call opens the same row again.
      if (rc != 0) {
        h->mechHandle = nullptr;
        return done(rc);
      }
      if (h->remaining == 0) {
        // Nothing to send; a handle the mechanism made anyway is released.
        if (h->mechHandle != nullptr && row.close != nullptr) row.close(h->mechHandle);
        h->mechHandle = nullptr;
        h->vectorPos++;
        continue;
      }
      h->flags |= FIOH_MECH_OPEN;
      h->flags &= ~(FIOH_BLOCK | FIOH_CHUNK_SPANS);
      h->lastReadDone = false;
      bool data = h->streamTyping && row.streamType == STREAM_DATA;
      if (data && info != nullptr) info->bHasData = 1;
      if (!(h->flags & FIOH_MAIN_HEADER)) {
        putMainHeader();
        if (data && info != nullptr) info->DataMarker = 1;
      }
      continue;  // the room check comes first
    }

    bool finished = false;
    if (row.readOpType == SDB_OP_STREAMED) {
      if (!(h->flags & FIOH_BLOCK)) {
        // The header goes out before any data is read, so the size the mechanism gave at its open
        // is a promise it must keep exactly.
        sdbPutBlockHeader(buffer + pos, h->blockType, h->remaining);
        pos += SDB_BLOCK_HEADER_SIZE;
        h->flags |= FIOH_BLOCK;
        h->processed = 0;
        if (room() == 0) {
          TRACE(TR_SDB, "fioRead(): Read buffer is full, returning\n");
          return done(0);
        }
      }
      uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(room(), h->remaining));
      uint32_t got = 0;
      int rc = row.read(h->mechHandle, buffer + pos, want, &got);
      if (rc != 0 && rc != RC_FINISHED) return done(fail(h, mechanismError(h, rc)));
      if (got > want) return done(fail(h, RC_SYSTEM_ERROR));
      pos += got;
      h->remaining -= got;
      h->processed += got;
      traceProgress(h);
      // A read that gives nothing ends the row even with bytes outstanding; without that test the
      // loop would call the mechanism forever.
      finished = h->remaining == 0 || got == 0 || rc == RC_FINISHED;
      if (finished && h->remaining != 0) {
        // The header announced more than the object gave: the stream would
        // be misframed from here on, so the object fails.
        TRACE(TR_SDB, "fioRead(): closed mechanism (%d) with %lu.%lu bytes remaining.\n",
              h->blockType, static_cast<unsigned long>(h->remaining >> 32),
              static_cast<unsigned long>(h->remaining & 0xFFFFFFFF));
        // The mechanism is closed first, while the row is still current; its close result is
        // dropped in favour of the read failure.
        finishRow(h, row);
        return done(fail(h, RC_READ_FAILED));
      }
    } else {  // buffered
      if (!(h->flags & FIOH_BLOCK)) {
        // A buffered mechanism is read before its header is written, so the header carries the
        // size really obtained. If 1000 bytes were announced, the read may still take as many as
        // SDB_GATHER_BUFFER_SIZE.
        uint64_t readSize = std::max<uint64_t>(h->remaining, SDB_GATHER_BUFFER_SIZE);
        if (readSize > UINT32_MAX) return done(fail(h, RC_NO_MEMORY));
        if (readSize > SDB_GATHER_BUFFER_SIZE) {
          std::free(h->gatherBuf);
          h->gatherBuf = nullptr;
          h->gatherSize = 0;
        }
        if (ensureGather(h, readSize) != 0) return done(fail(h, RC_NO_MEMORY));
        uint32_t got = 0;
        int rc = row.read(h->mechHandle, h->gatherBuf, static_cast<uint32_t>(readSize), &got);
        if (rc != 0 && rc != RC_FINISHED) return done(fail(h, mechanismError(h, rc)));
        if (got > readSize) return done(fail(h, RC_SYSTEM_ERROR));
        h->lastReadDone = rc == RC_FINISHED;
        h->remaining = got;
        h->flags &= ~FIOH_CHUNK_SPANS;
        // No data means no header either, so the end of a row leaves no empty block in the stream.
        if (got == 0) {
          finished = true;
        } else {
          sdbPutBlockHeader(buffer + pos, h->blockType, got);
          pos += SDB_BLOCK_HEADER_SIZE;
          h->flags |= FIOH_BLOCK;
          h->gatherOffset = 0;
          h->processed = 0;
          if (room() == 0) {
            TRACE(TR_SDB, "fioRead(): Read buffer is full, returning\n");
            return done(0);
          }
        }
      }
      if (!finished) {
        // The gathered block is handed out piece by piece over as many calls as needed;
        // gatherOffset and remaining keep the place between them.
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(room(), h->remaining));
        std::memcpy(buffer + pos, h->gatherBuf + h->gatherOffset, n);
        pos += n;
        h->gatherOffset += n;
        h->remaining -= n;
        h->processed += n;
        traceProgress(h);
        if (h->remaining == 0) {
          bool spans = (h->flags & FIOH_CHUNK_SPANS) != 0;
          h->flags &= ~(FIOH_BLOCK | FIOH_CHUNK_SPANS);
          if (h->lastReadDone || spans) finished = true;
        }
      }
    }
    if (finished) {
      if (int rc = finishRow(h, row)) return done(rc);
    }
  }
}

// ---- Writing (restore) ----

namespace {

int writeFailed(fioHandle* h, int rc) {
  TRACE(TR_FILEOPS || TR_GENERAL, "fioWrite(): mechanism write failed, rc = %d (message 20529)\n",
        rc);
  return fail(h, rc);
}

bool knownVersion(uint8_t v) { return v >= SDB_VERSION_MIN && v <= SDB_VERSION_MAX; }

// The version decides how long a block header is. Before SDB_VERSION_TYPED there is no data
// sender's header, and a sdhLen of 0 stops fioWrite from looking for one.
void takeVersion(fioHandle* h, uint8_t v) {
  h->sdbVersion = v;
  h->dbHdrLen = static_cast<uint32_t>(sdbBlockHeaderSize(v));
  if (v >= SDB_VERSION_TYPED) {
    h->streamTyping = 1;
    h->sdhLen = SDB_STREAM_DATA_HEADER_SIZE;
  } else {
    h->sdhLen = 0;
  }
}

// A completed block header: the row, the size, the mechanism of another row closed.
int beginBlock(fioHandle* h) {
  const fioStreamEnv* env = h->env;
  uint8_t type = h->dbHdr[0];
  // For a system object the type byte is overridden, and its blocks go to the file-data mechanism.
  if (isSystemObject(h->spec)) type = BLOCK_FILE_DATA;
  int row = sdbFindRow(env->rows, env->rowCount, type);
  if (row < 0) {
    TRACE(TR_SDB, "fioWrite(): Unknown block type\n");
    TRLOG(TR_FILEOPS, "fioWrite(): block type %d of the object's stream is unknown (message 20527)\n",
          type);
    return fail(h, RC_UNKNOWN_BLOCK);
  }
  uint64_t size = sdbBlockSize(h->dbHdr, h->sdbVersion);
  const sdbVectorEntry& r = env->rows[row];
  // A buffered block is held in memory whole, so its announced size is tested before ensureGather
  // allocates for it. Streamed blocks pass through and need no such limit.
  if (r.writeOpType == SDB_OP_BUFFERED && size > sdbBufferedBlockCap(type)) {
    TRLOG(TR_FILEOPS,
          "fioWrite(): a block of type %d announces %llu bytes, more than such a block holds "
          "(message 20527)\n",
          type, static_cast<unsigned long long>(size));
    return fail(h, RC_UNKNOWN_BLOCK);
  }
  // Tells closeStream that contents have begun to arrive; without it a file with a recorded size
  // counts as having lost them.
  if (type == BLOCK_FILE_DATA || type == BLOCK_BACKUP_FORMAT || type == BLOCK_RAW_EFS) {
    h->flags |= FIOH_CONTENTS;
  }
  if (type == BLOCK_RAW_EFS && h->spec != nullptr) {
    h->spec->substWords2[0] = 1;
    h->spec->substWords2[1] = 0;
  }
  // Blocks of one type in a row share a single mechanism, which is left open between them. It is
  // closed only when a block of another row begins.
  if ((h->flags & FIOH_MECH_OPEN) && h->vectorPos != static_cast<uint32_t>(row)) {
    const sdbVectorEntry& open = env->rows[h->vectorPos];
    int rc = open.close != nullptr ? open.close(h->mechHandle) : 0;
    // Cleared before the result is tested, so that closeStream does not close the mechanism again
    // after a failure.
    h->flags &= ~FIOH_MECH_OPEN;
    h->mechHandle = nullptr;
    if (rc != 0) {
      TRACE(TR_FILEOPS || TR_GENERAL, "fioWrite(): close of the mechanism failed (message 20528)\n");
      return fail(h, rc);
    }
  }
  h->vectorPos = static_cast<uint32_t>(row);
  h->blockType = type;
  h->remaining = size;
  h->processed = 0;
  h->dbPos = 0;
  h->gatherOffset = 0;
  h->flags |= FIOH_BLOCK;
  TRACE(TR_SDB,
        "fioWrite(): Finished processing data block header\n\n    Data Block Size     = %lu.%lu\n\n",
        static_cast<unsigned long>(size >> 32), static_cast<unsigned long>(size & 0xFFFFFFFF));
  // Space for the whole block is set up here once. fioWrite limits each copy by remaining, so the
  // copies end exactly at this size.
  if (r.writeOpType == SDB_OP_BUFFERED) {
    if (ensureGather(h, size) != 0) return fail(h, RC_NO_MEMORY);
  }
  return 0;
}

// A completed header of the check block: the open mechanism closed (its
// block is over), the four bytes of the check to gather.
int beginCheck(fioHandle* h) {
  // A wrong size is reported as a failed check, not as an unknown block, so that closeStream
  // abandons the object.
  const uint64_t size = sdbBlockSize(h->dbHdr, h->sdbVersion);
  if (size != SDB_CHECK_SIZE) {
    TRLOG(TR_FILEOPS, "fioWrite(): the check of the object's data stream announces %llu bytes\n",
          static_cast<unsigned long long>(size));
    return fail(h, RC_CRC_FAILED);
  }
  // Unlike beginBlock this closes whatever mechanism is open, because no further data may follow
  // the check.
  if (h->flags & FIOH_MECH_OPEN) {
    const sdbVectorEntry& open = h->env->rows[h->vectorPos];
    int rc = open.close != nullptr ? open.close(h->mechHandle) : 0;
    h->flags &= ~FIOH_MECH_OPEN;
    h->mechHandle = nullptr;
    if (rc != 0) {
      TRACE(TR_FILEOPS || TR_GENERAL, "fioWrite(): close of the mechanism failed (message 20528)\n");
      return fail(h, rc);
    }
  }
  h->blockType = BLOCK_STREAM_CHECK;
  h->remaining = SDB_CHECK_SIZE;
  h->processed = 0;
  h->dbPos = 0;
  h->checkPos = 0;
  h->flags |= FIOH_BLOCK;
  return 0;
}

// Called only once a block of the row has begun. The size pointer is null on restore unless the
// test flag is set, and what is put into scratch is ignored.
int openForWrite(fioHandle* h, const sdbVectorEntry& row) {
  uint64_t scratch = 0;
  uint64_t* sizeP = nullptr;
  if (TF_IC73552SKIPSDBSIZE.set) {
    TRACE(TR_SDB, "fioWrite(): SKIPSDBSIZE testflag set\n");
    sizeP = &scratch;
  }
  h->mechHandle = nullptr;
  TRACE(TR_SDB, "fioWrite(): Calling open mechanism for blocktype %d ...\n", h->blockType);
  int rc = row.open(h->spec, attribFor(h), h->openType, sizeP, &h->mechHandle, h->objHandle);
  if (rc != 0) {
    h->mechHandle = nullptr;
    return fail(h, rc);
  }
  h->flags |= FIOH_MECH_OPEN;
  return 0;
}

}  // namespace

int fioWrite(fioHandle* h, const uint8_t* buffer, uint32_t len, uint32_t* bytesWrittenP) {
  // Takes the stream in pieces of any length. Each pass of the loop below either gathers header
  // bytes or hands on the bytes of the current block, and a return of 0 means the whole piece was
  // taken. On an error *bytesWrittenP holds the count up to the failing step, and the handle
  // refuses further data with the same code.
  if (h == nullptr) {
    TRACE(TR_SDB, "fioWrite(): handleP == NULL.\n");
    return RC_BAD_HANDLE;
  }
  if (h->magic != FIO_HANDLE_MAGIC) {
    TRACE(TR_FILEOPS || TR_GENERAL, "fioWrite(): invalid handle (message 20526)\n");
    return RC_BAD_HANDLE;
  }
  if (!isRestoreType(h->openType)) return RC_ACCESS_DENIED;
  if (bytesWrittenP != nullptr) *bytesWrittenP = 0;
  if (h->flags & FIOH_FAILED) return h->failedRc;
  if (len > 0 && buffer == nullptr) return RC_INVALID_PARM;
  const fioStreamEnv* env = h->env;
  uint32_t pos = 0;
  // The bytes taken from here on are not counted into the check yet.
  uint32_t crcFrom = 0;
  auto absorb = [&] {
    if (!(h->flags & FIOH_CHECK_BLOCK) && pos > crcFrom)
      qsCrc32Update(buffer + crcFrom, pos - crcFrom, &h->crc, h->crc);
    crcFrom = pos;
  };
  auto result = [&](int rc) {
    absorb();
    if (pos > 0) h->flags |= FIOH_STREAM_BYTES;
    if (bytesWrittenP != nullptr) *bytesWrittenP = pos;
    return rc;
  };

  if (!(h->flags & FIOH_MAIN_HEADER)) {
    if (len == 0) return result(0);
    uint8_t v = buffer[pos++];
    TRACE(TR_SDB,
          "fioWrite(): Obtained Data Main Header\n\n   SDB Version = '%02x' \n\n", v);
    if (!knownVersion(v)) {
      TRLOG(TR_FILEOPS, "fioWrite(): unknown stream version %d (message 20527)\n", v);
      return result(fail(h, RC_UNKNOWN_BLOCK));
    }
    takeVersion(h, v);
    std::memset(h->dbHdr, 0, sizeof h->dbHdr);
    h->flags |= FIOH_MAIN_HEADER;
  }

  for (;;) {
    // The check must be the last thing in the stream, so even one more byte turns an object that
    // had passed into a failed one.
    if (h->flags & FIOH_CHECK_DONE) {
      if (pos == len) return result(0);
      TRLOG(TR_FILEOPS, "fioWrite(): %u byte(s) after the check of the object's data stream\n", len - pos);
      return result(fail(h, RC_CRC_FAILED));
    }
    if (!(h->flags & FIOH_BLOCK)) {
      if (pos == len) return result(0);
      if (h->dbHdrLen == 0) {
        // Raw contents of a partial file restore are complete.
        TRLOG(TR_FILEOPS, "fioWrite(): %u byte(s) beyond the file's contents\n", len - pos);
        return result(fail(h, RC_SYSTEM_ERROR));
      }
      // The sender's header is recognised only at a block boundary with nothing gathered, or
      // continued when it was cut. SDHPos then stays at the full length, so a second one is not
      // looked for until fioResetHandleMarkers sets it back to 0.
      bool sdhPartial = h->SDHPos > 0 && h->SDHPos < h->sdhLen;
      if (h->sdhLen > 0 &&
          ((h->dbPos == 0 && h->SDHPos == 0 && buffer[pos] == SDB_DATA_HEADER_MARK) ||
           sdhPartial)) {
        // The data sender's header is not the stream's: only the main
        // header behind it is counted.
        absorb();
        uint32_t n = std::min(h->sdhLen - h->SDHPos, len - pos);
        std::memcpy(h->sdhBuf + h->SDHPos, buffer + pos, n);
        h->SDHPos += n;
        pos += n;
        // Moves past the header bytes so that absorb does not count them.
        crcFrom = pos;
        if (h->SDHPos == h->sdhLen) {
          // Counted only when the header is whole, since it may arrive over several calls. What
          // lies behind the first SDB_DATA_HEADER_SIZE bytes is the main header, the one part of
          // it that fioRead had counted when it made the stream.
          qsCrc32Update(h->sdhBuf + SDB_DATA_HEADER_SIZE, h->sdhLen - SDB_DATA_HEADER_SIZE, &h->crc,
                        h->crc);
        }
        if (h->SDHPos < h->sdhLen) {
          TRACE(TR_SDB,
                "fioWrite(): Write buffer is full, Stream Data block header is incomplete, %d "
                "byte(s) left to process, returning\n",
                static_cast<int>(h->sdhLen - h->SDHPos));
          return result(0);
        }
        sdbDataHeader d = sdbGetDataHeader(h->sdhBuf);
        TRACE(TR_SDB,
              "fioWrite(): on DATA Restore fdb: vers: %d, build: %d, mod: %d, comp: %#2.2x, "
              "encr: %#2.2x, checksum: %#8.8x DataMainHdr %d\n",
              d.version, d.build, d.mod, d.compression, d.encryption, d.checksum, d.mainHeader);
        if (!knownVersion(d.mainHeader)) {
          TRLOG(TR_FILEOPS, "fioWrite(): unknown stream version %d (message 20527)\n",
                d.mainHeader);
          return result(fail(h, RC_UNKNOWN_BLOCK));
        }
        // The data part may have another version than the metadata before it, so the length of the
        // block headers is set anew.
        takeVersion(h, d.mainHeader);
        continue;
      }
      // A header may be cut by the end of the buffer; dbPos keeps how much is there and the next
      // call goes on from it.
      uint32_t n = std::min(h->dbHdrLen - h->dbPos, len - pos);
      std::memcpy(h->dbHdr + h->dbPos, buffer + pos, n);
      h->dbPos += n;
      pos += n;
      TRACE(TR_SDB, "fioWrite(): Copied %d DataBlock header byte(s) into the write buffer\n",
            static_cast<int>(n));
      if (h->dbPos < h->dbHdrLen) {
        TRACE(TR_SDB,
              "fioWrite(): Write buffer is full, Datablock header is incomplete, %d byte(s) left "
              "to process, returning\n",
              static_cast<int>(h->dbHdrLen - h->dbPos));
        return result(0);
      }
      // Tested before beginBlock, which looks the type up in the table and, for a system object,
      // would replace it by file data.
      if (h->dbHdr[0] == BLOCK_STREAM_CHECK) {
        if (int rc = beginCheck(h)) return result(rc);
        absorb();  // the check's header is the last byte counted
        h->flags |= FIOH_CHECK_BLOCK;
      } else if (int rc = beginBlock(h)) {
        return result(rc);
      }
    }

    // Inside a block.
    if (h->blockType == BLOCK_STREAM_CHECK) {
      const uint32_t n = std::min(len - pos, SDB_CHECK_SIZE - h->checkPos);
      std::memcpy(h->check + h->checkPos, buffer + pos, n);
      h->checkPos += n;
      pos += n;
      if (h->checkPos < SDB_CHECK_SIZE) return result(0);
      h->flags &= ~FIOH_BLOCK;
      h->remaining = 0;
      // The running value is complemented for the comparison just as fioRead complemented it
      // before sending, and the bytes are big-endian on both sides.
      const uint32_t want = getU32BE(h->check), got = ~h->crc;
      if (want != got) {
        TRLOG(TR_FILEOPS,
              "fioWrite(): the object's data stream fails its check (CRC-32 %#8.8x, received "
              "%#8.8x)\n",
              got, want);
        return result(fail(h, RC_CRC_FAILED));
      }
      TRACE(TR_SDB, "fioWrite(): the object's data stream passed its check (%#8.8x)\n", got);
      h->flags |= FIOH_CHECK_DONE;
      continue;
    }
    const sdbVectorEntry& row = env->rows[h->vectorPos];
    if (h->blockType == BLOCK_EOF) {
      // This block is never finished: its flag stays set, so a later call with bytes fails here as
      // well, while an empty call returns 0.
      if (pos < len) {
        TRLOG(TR_GENERAL,
              "fioWrite(): Unrecoverable error: %d Bytes left in receive buffer with a BLOCK_EOF "
              "sdb type.\n\n",
              static_cast<int>(len - pos));
        return result(fail(h, RC_SYSTEM_ERROR));
      }
      return result(0);
    }
    // These types clear the flag without an empty file being made. The two end markers leave it as
    // it is, and the other types need the file to exist first, so it is made empty before their
    // mechanism opens.
    if (h->blockType == BLOCK_FILE_DATA || h->blockType == BLOCK_NT_SECURITY ||
        h->blockType == BLOCK_NT_SECURITY_V2) {
      h->flags &= ~FIOH_EMPTY_PENDING;
    } else if (h->blockType != BLOCK_LOOKUP_END && h->blockType != BLOCK_METADATA_END &&
               (h->flags & FIOH_EMPTY_PENDING) &&
               ((h->flags & FIOH_NO_ATTRIB) || kindOf(h->attrib) == 1)) {
      // Cleared first, so that closeStream does not try again if making the file fails.
      h->flags &= ~FIOH_EMPTY_PENDING;
      if (int rc = MakeEmptyFile(h)) return result(fail(h, rc));
    }
    // With 100 bytes due and 60 given, all 60 are taken and 40 remain. If the next call brings 50,
    // 40 end the block and the other 10 are read as the next header.
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(len - pos, h->remaining));
    switch (row.writeOpType) {
      case SDB_OP_STREAMED: {
        // The mechanism is opened even for a block of size 0, so an empty file-data block still
        // creates its file.
        if (!(h->flags & FIOH_MECH_OPEN)) {
          if (int rc = openForWrite(h, row)) return result(rc);
        }
        uint32_t off = 0;
        while (off < n) {
          uint32_t took = 0;
          int rc = row.write(h->mechHandle, buffer + pos + off, n - off, &took);
          // pos has not moved yet, so the count given back leaves out this whole piece, even where
          // the mechanism took part of it.
          if (rc != 0) return result(writeFailed(h, rc));
          // A mechanism may take less than offered and is called again for the rest, but one that
          // takes nothing would keep this loop running forever, so that counts as a full disk.
          if (took == 0 || took > n - off) return result(writeFailed(h, RC_DISK_FULL));
          off += took;
        }
        break;
      }
      case SDB_OP_BUFFERED: {
        if (!(h->flags & FIOH_MECH_OPEN)) {
          if (int rc = openForWrite(h, row)) return result(rc);
        }
        std::memcpy(h->gatherBuf + h->gatherOffset, buffer + pos, n);
        h->gatherOffset += n;
        // The mechanism is written to once for each block, when its last byte is in. A block of
        // size 0 comes here at once and gives one write of 0 bytes.
        if (h->remaining == n) {
          uint32_t took = 0;
          uint32_t total = static_cast<uint32_t>(h->gatherOffset);
          int rc = row.write(h->mechHandle, h->gatherBuf, total, &took);
          if (rc == 197) {
            TRLOG(TR_GENERAL, "fioWrite(): restore of the object's block failed (message 2048)\n");
          } else if (rc == 288) {
            TRLOG(TR_GENERAL, "fioWrite(): restore of the object's block failed (message 2628)\n");
          }
          if (rc != 0) return result(writeFailed(h, rc));
          // A buffered write is not repeated for a rest: the mechanism must take the block whole.
          if (took < total) return result(fail(h, RC_DISK_FULL));
          h->gatherOffset = 0;
        }
        break;
      }
      default:  // nothing to do with these bytes
        // The bytes are dropped, but pos and remaining still move on below, so the next block
        // header is found in its place.
        if (row.writeOpType == SDB_OP_DONT_PERFORM) {
          TRACE(TR_SDB,
                "fioWrite(): Op type is DONT_PERFORM, discarding %d byte(s) from the write "
                "buffer\n",
                static_cast<int>(n));
        }
        if (h->flags & FIOH_MECH_OPEN) {
          if (row.close != nullptr) row.close(h->mechHandle);
          h->mechHandle = nullptr;
        }
        h->flags &= ~FIOH_MECH_OPEN;
        break;
    }
    pos += n;
    h->remaining -= n;
    h->processed += n;
    if (h->remaining == 0) h->flags &= ~FIOH_BLOCK;
    // A piece that ends together with its block goes round once more and returns at the block
    // boundary above, with no header begun.
    if (pos == len && (h->flags & FIOH_BLOCK)) return result(0);
  }
}

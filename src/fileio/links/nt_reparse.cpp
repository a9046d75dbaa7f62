/*
 * Moves an object's reparse buffer between the file and the object data stream as one block. Open
 * gives a null handle when the object is no reparse point or is a stub sent with its contents.
 * With a handle, Read fetches the buffer by the object's full name and sends it in one call, while
 * Write parses the block and leaves the record on the open object without touching the file.
 * Handle and object then share that record, and Close compares the two to trace that it is still
 * waiting.
 */
#include "fileio/links/nt_reparse.h"

#include <atomic>
#include <cstring>
#include <string>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/ops/fio_ops.h"
#include "fileio/stream/block_mechanism.h"
#include "fileio/stream/hl_open.h"
#include "fileio/links/reparse_format.h"
#include "fileio/links/reparse_point.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"

namespace {

std::atomic<uint32_t> gSeq{0};  // numbers traces only

using NtReparseHandle = fioBlockHandle<fioReparseRecord>;

NtReparseHandle* handleOf(void* mech) { return fioBlockHandleOf<fioReparseRecord>(mech, NT_REPARSE_MAGIC); }

// A stub whose retrieved contents are being backed up: its reparse point
// would make the restored copy a stub again.
bool stubBeingRetrieved(fileSpec* spec, const Attrib* attrib) {
  const optStruct* opt = optGetActiveOptions();
  // The cheap tests on the spec and the attributes come first; the file's tag is looked up when
  // they leave the question open.
  if (TF_DISABLEVARNIKINTEGRATION.set || spec == nullptr || spec->substKind != 1) return false;
  if (attrib->dep.dwFileAttributes & (FILE_ATTR_OFFLINE | FILE_ATTR_REPARSE | FILE_ATTR_SPARSE)) {
    return false;
  }
  (void)opt;
  return HasFileHsmReparseTag(spec);
}

void freeRecord(fioReparseRecord* r) { fioFreeReparseRecord(r); }

}  // namespace

int NTReparseOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                  void** mechHandleP, void* objHandle) {
  *mechHandleP = nullptr;
  if (sizeP != nullptr) *sizeP = 0;
  auto* obj = static_cast<hlObject*>(objHandle);
  if (obj != nullptr && obj->bNTBackupFormat) return RC_OK;
  if (fioIsBackupOpen(openType) && attrib == nullptr) {
    TRLOG(TR_FILEOPS, "NTReparseOpen(): NULL attrib pointer\n");
    return RC_INVALID_PARM;
  }
  // Read and Write work on the open object, so its attributes decide when there is one; the passed
  // ones serve an open without an object.
  const Attrib* a = obj != nullptr ? &obj->attrib : attrib;
  if (a == nullptr || !(a->dep.dwFileAttributes & FILE_ATTR_REPARSE)) return RC_OK;
  // This can hold only if the object's attributes have the reparse bit and the passed ones have
  // lost it, as happens once the stub's contents were retrieved. Without an object both are the
  // same record, and stubBeingRetrieved answers false.
  if (fioIsBackupOpen(openType) && stubBeingRetrieved(spec, attrib)) {
    TRACE(TR_FILEOPS,
          "NTReparseOpen(): VARNIK - Skip reparse point of stub being backed up retrieving its "
          "content '%s'.\n",
          "");
    return RC_OK;
  }
  auto* h = fioNewBlockHandle<fioReparseRecord>(NT_REPARSE_MAGIC, &gSeq, obj);
  if (h == nullptr) return RC_NO_MEMORY;
  // The passed attributes are known to be there: a backup open without them was refused above.
  if (fioIsBackupOpen(openType) && sizeP != nullptr) *sizeP = attrib->dep.repasrseSDBSize;
  TRACE(TR_FILEOPS, "NTReparseOpen(): Opening '%s%s%s' to %s Reparse Point Data, seqNum: %ld.%ld\n",
        "", "", "", fioIsBackupOpen(openType) ? "read" : "write",
        static_cast<long>(obj != nullptr ? obj->seqNum : 0), static_cast<long>(h->seqNum));
  *mechHandleP = h;
  return RC_OK;
}

int NTReparseRead(void* mech, uint8_t* buffer, uint32_t len, uint32_t* gotP) {
  int startRc = RC_OK;
  NtReparseHandle* h =
      fioBlockStart<fioReparseRecord>(mech, NT_REPARSE_MAGIC, false, len, gotP, &startRc);
  if (h == nullptr) return startRc;
  if (h->done) return RC_OK;
  // Set before the work, so the block is tried once; a later call returns RC_OK and sends nothing.
  h->done = 1;
  qsChar* name = nullptr;
  if (fioBuildFullName(h->obj->spec, &name) != 0) return RC_NO_MEMORY;
  uint8_t* data = nullptr;
  uint16_t size = 0;
  int rc = GetReparsePoint(name, &data, &size, nullptr);
  MEM_FREE(name);
  // The file may have changed since Open saw the reparse bit, so a failed read is passed over;
  // lack of memory is still reported.
  if (rc != RC_OK || data == nullptr) {
    // Gone or no longer a reparse point: nothing to send, no error.
    if (data != nullptr) MEM_FREE(data);
    return rc == RC_NO_MEMORY ? rc : RC_OK;
  }
  const std::string block = fioBuildReparseBlock(data, size);
  MEM_FREE(data);
  if (block.size() > len) return RC_OK;  // more than announced: not sent
  std::memcpy(buffer, block.data(), block.size());
  *gotP = static_cast<uint32_t>(block.size());
  TRACE(TR_FILEOPS, "NTReparseRead(): Created a %d byte Reparse SDB\n", static_cast<int>(block.size()));
  return RC_OK;
}

int NTReparseWrite(void* mech, const uint8_t* buffer, uint32_t len, uint32_t* doneP) {
  int startRc = RC_OK;
  NtReparseHandle* h =
      fioBlockStart<fioReparseRecord>(mech, NT_REPARSE_MAGIC, true, len, doneP, &startRc);
  if (h == nullptr) return startRc;
  auto* record = static_cast<fioReparseRecord*>(MEM_CALLOC(1, sizeof(fioReparseRecord)));
  if (record == nullptr) return RC_NO_MEMORY;
  // Parsed into a fresh record, so that a refused block leaves the one already parked on the
  // object in place.
  if (int rc = fioParseReparseBlock(buffer, len, record)) {
    MEM_FREE(record);
    return rc;
  }
  // A second block for the same object replaces the first, which is freed here because the object
  // held it.
  if (h->obj->reparse != nullptr) freeRecord(h->obj->reparse);
  h->obj->reparse = record;
  h->record = record;
  TRACE(TR_FILEOPS, "NTReparseWrite(): Extracted a %d byte from reparse point SDB\n",
        static_cast<int>(len));
  *doneP = len;
  return RC_OK;
}

int NTReparseClose(void* mech) {
  if (mech == nullptr) return RC_OK;
  NtReparseHandle* h = handleOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  // Both pointers are equal until the object's record is replaced or taken away.
  if (h->record != nullptr && h->obj != nullptr && h->obj->reparse == h->record) {
    TRACE(TR_FILEOPS, "NTReparseClose(): Reparse Point Information Write Pending.\n");
  }
  fioFreeBlockHandle(h);
  return RC_OK;
}

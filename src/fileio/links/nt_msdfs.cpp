/*
 * Carries a directory's DFS data through the object data stream as one block. Open gives a null
 * handle when there is nothing to carry; otherwise the handle goes to Read on backup or to Write
 * on restore, and to Close at the end. Read builds the data afresh from the object's full name and
 * sends it in one call. Write parses the block, parks the result on the open object and then
 * applies it, so the parked record is there even when applying fails.
 */
#include "fileio/links/nt_msdfs.h"

#include <atomic>
#include <cstring>
#include <string>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_extras.h"
#include "fileio/links/dfs.h"
#include "fileio/ops/fio_ops.h"
#include "fileio/stream/block_mechanism.h"
#include "fileio/stream/hl_open.h"
#include "platform/os_version.h"

namespace {

std::atomic<uint32_t> gSeq{0};  // numbers traces only

using NtMsDfsHandle = fioBlockHandle<fioDfsRecord>;

NtMsDfsHandle* handleOf(void* mech) { return fioBlockHandleOf<fioDfsRecord>(mech, NT_MSDFS_MAGIC); }

}  // namespace

// Accepts null, and a record without data; the data goes first because the record holds the only
// pointer to it.
void fioFreeDfsRecord(fioDfsRecord* record) {
  if (record == nullptr) return;
  if (record->data != nullptr) MEM_FREE(record->data);
  MEM_FREE(record);
}

int NTMSDfsOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                void** mechHandleP, void* objHandle) {
  (void)spec;
  *mechHandleP = nullptr;
  if (sizeP != nullptr) *sizeP = 0;
  auto* obj = static_cast<hlObject*>(objHandle);
  // RC_OK with a null handle means that this object has no such block, which is not an error.
  if ((obj != nullptr && obj->bNTBackupFormat) || !psRunningWinNT()) return RC_OK;
  if (fioIsBackupOpen(openType) && attrib == nullptr) {
    TRLOG(TR_FILEOPS, "NTMSDfs pointer\n");
    return RC_INVALID_PARM;
  }
  // An open object's own attributes take precedence over the passed ones.
  const Attrib* a = obj != nullptr ? &obj->attrib : attrib;
  if (a == nullptr || a->dep.MSDfsSDBSize == 0) return RC_OK;
  auto* h = fioNewBlockHandle<fioDfsRecord>(NT_MSDFS_MAGIC, &gSeq, obj);
  if (h == nullptr) return RC_NO_MEMORY;
  if (fioIsBackupOpen(openType) && sizeP != nullptr) *sizeP = a->dep.MSDfsSDBSize;
  TRACE(TR_FILEOPS, "NTMSDfsOpen(): Opening to %s MS Dfs Data on seqNum: %ld.%ld\n",
        fioIsBackupOpen(openType) ? "read" : "write", static_cast<long>(obj != nullptr ? obj->seqNum : 0),
        static_cast<long>(h->seqNum));
  *mechHandleP = h;
  return RC_OK;
}

int NTMSDfsRead(void* mech, uint8_t* buffer, uint32_t len, uint32_t* gotP) {
  int startRc = RC_OK;
  NtMsDfsHandle* h =
      fioBlockStart<fioDfsRecord>(mech, NT_MSDFS_MAGIC, false, len, gotP, &startRc);
  if (h == nullptr) return startRc;
  // The flag is set before any work, so a second call returns RC_OK without a block even if the
  // first one failed.
  if (h->done) return RC_OK;
  h->done = 1;
  qsChar* name = nullptr;
  if (fioBuildFullName(h->obj->spec, &name) != 0) return RC_NO_MEMORY;
  std::string data;
  const int rc = buildDfsData(name, &data);
  MEM_FREE(name);
  if (rc != 0) return rc == RC_NO_MEMORY ? rc : RC_OK;  // no DFS data: nothing to send
  const std::string block = fioBuildDfsBlock(data);
  if (block.size() > len) return RC_OK;
  h->obj->attrib.dep.bMSDfsJunction = 1;
  std::memcpy(buffer, block.data(), block.size());
  *gotP = static_cast<uint32_t>(block.size());
  TRACE(TR_FILEOPS, "NTMSDfsRead(): Created a %d byte MS Dfs SDB\n", static_cast<int>(block.size()));
  return RC_OK;
}

int NTMSDfsWrite(void* mech, const uint8_t* buffer, uint32_t len, uint32_t* doneP) {
  int startRc = RC_OK;
  NtMsDfsHandle* h =
      fioBlockStart<fioDfsRecord>(mech, NT_MSDFS_MAGIC, true, len, doneP, &startRc);
  if (h == nullptr) return startRc;
  uint16_t version = 0;
  std::string data;
  // Parsing comes before anything is replaced: a refused block leaves the object's earlier record
  // alone.
  if (int rc = fioParseDfsBlock(buffer, len, &version, &data)) return rc;
  auto* record = static_cast<fioDfsRecord*>(MEM_CALLOC(1, sizeof(fioDfsRecord)));
  // At least one byte is requested, so a null result means that memory ran out even when the data
  // is empty.
  uint8_t* copy = static_cast<uint8_t*>(MEM_ALLOC(data.empty() ? 1 : data.size()));
  if (record == nullptr || copy == nullptr) {
    if (record != nullptr) MEM_FREE(record);
    if (copy != nullptr) MEM_FREE(copy);
    return RC_NO_MEMORY;
  }
  std::memcpy(copy, data.data(), data.size());
  record->version = version;
  record->length = static_cast<uint16_t>(data.size());
  record->data = copy;
  if (h->obj->dfs != nullptr) fioFreeDfsRecord(h->obj->dfs);
  h->obj->dfs = record;
  h->record = record;
  qsChar* name = nullptr;
  if (fioBuildFullName(h->obj->spec, &name) != 0) return RC_NO_MEMORY;
  int rc = restoreDfsData(name, record->data, record->length, version);
  MEM_FREE(name);
  // A result of -1 stands for data that does not parse and gets the block's own code; other
  // failures pass through unchanged.
  if (rc == -1) return RC_CORRUPT_BLOCK;
  if (rc != 0) return rc;
  *doneP = len;
  return RC_OK;
}

int NTMSDfsClose(void* mech) {
  if (mech == nullptr) return RC_OK;
  NtMsDfsHandle* h = handleOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  // Compares pointers without reading the record: the write is pending while the object still
  // holds the one this handle parked.
  if (h->record != nullptr && h->obj != nullptr && h->obj->dfs == h->record) {
    TRACE(TR_FILEOPS, "MSDfsClose(): MS Dfs Information Write Pending.\n");
  }
  fioFreeBlockHandle(h);
  return RC_OK;
}

/*
 * Saves and restores the map of a sparse file, meaning the list of ranges that hold data. On
 * backup NTSparseOpen queries the ranges from the file, and NTSparseRead delivers them as one
 * block behind a header. On restore NTSparseWrite parses and checks the block and puts the list on
 * the open object, which owns it from then on. Objects without the sparse flag get a null handle,
 * which read, write and close all accept. Byte order and layout are handled only by the build and
 * parse functions, which fioGetAllocatedRanges uses as well.
 */
#include "fileio/stream/nt_sparse.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_extras.h"
#include "fileio/ops/fio_ops.h"
#include "fileio/stream/hl_open.h"
#include "fileio/stream/sparse_format.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "host/win_error.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

namespace {

std::atomic<uint32_t> gSeq{0};  // numbers traces only

struct NtSparseHandle {
  uint32_t magic;
  uint32_t seqNum;
  uint32_t done;
  fioAllocRangeList* record;  // the parsed or the backed-up ranges
  uint8_t* ranges;            // backup: the list as the query gave it
  uint32_t bytes;
  hlObject* obj;
};


// Null stands for a missing handle and for a wrong magic alike, so callers that accept a null
// handle test for it beforehand.
NtSparseHandle* handleOf(void* mech) {
  auto* h = static_cast<NtSparseHandle*>(mech);
  return h != nullptr && h->magic == NT_SPARSE_MAGIC ? h : nullptr;
}

// Rule 6 of the table: a stub's sparse data is not read on backup.
bool isHsmStub(fileSpec* spec) {
  // The check applies only when the test flag is off and the options name a reparse tag; otherwise
  // the file is treated as an ordinary one.
  const optStruct* opt = optGetActiveOptions();
  return !TF_DISABLEHSMSTUBFILESSUPP.set && opt != nullptr && opt->v.hsmreparsetag != 0 &&
         HasFileHsmReparseTag(spec);
}

}  // namespace

// Walks the file by seeking in turn to the next data and to the hole after it. In a file of 12288
// bytes with data only from 4096 to 8192, the first round finds 4096 and 8192 and stores offset
// 4096, length 4096. The second starts at 8192, finds no more data and stops.
uint32_t fioAllocatedRangesOf(host::File* file, uint64_t size, std::vector<fioAllocRange>* out) {
  out->clear();
  for (uint64_t at = 0; at < size;) {
    uint64_t data = 0, hole = 0;
    uint32_t err = file->seek(static_cast<int64_t>(at), host::SeekFrom::kData, &data);
    if (err == host::kErrHandleEof) break;  // only a hole from here on
    if (err == 0) err = file->seek(static_cast<int64_t>(data), host::SeekFrom::kHole, &hole);
    if (err != 0) return err;
    // A file that grew after its size was taken can report a hole beyond size; the list must not
    // reach past it.
    if (hole > size) hole = size;
    // After the cut above this also catches data that starts at or after size. It ensures that
    // stored ranges are not empty and that each round moves forward.
    if (data >= hole) break;
    out->push_back({data, hole - data});
    at = hole;
  }
  return 0;
}

// Gives the ranges as a byte list in the block's layout, which the caller frees with MEM_FREE. An
// empty list leaves the pointer null with 0 bytes and is still a success. Either output pointer
// may be null when it is not wanted.
int QueryAllocatedRanges(const qsChar* name, uint8_t** rangesP, uint32_t* bytesP) {
  if (rangesP != nullptr) *rangesP = nullptr;
  if (bytesP != nullptr) *bytesP = 0;
  if (name == nullptr) return RC_INVALID_PARM;
  std::string path;
  uint32_t err = ucLinuxPath(name, &path);
  std::unique_ptr<host::File> file;
  if (err == 0) err = host::fileSystem().open(path, host::kOpenRead | host::kOpenNoFollow, 0, &file);
  // A file that is gone counts as having no ranges, not as an error.
  if (err == host::kErrFileNotFound || err == host::kErrPathNotFound) {
    TRACEW(TR_FILEOPS, u"QueryAllocatedRanges(): File '%s' not found.\n", name);
    return RC_OK;
  }
  if (err != 0) return TransWin32RC(err, u"QueryAllocatedRanges(): CreateFile", 0);
  struct stat st;
  if ((err = file->stat(&st)) != 0) {
    return TransWin32RC(err, u"QueryAllocatedRanges(): GetFileSize", 0);
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::vector<fioAllocRange> ranges;
  if ((err = fioAllocatedRangesOf(file.get(), size, &ranges)) != 0) {
    TRACE(TR_FILEOPS, "QueryAllocatedRanges(): DeviceIoControl: Win32 RC=%d.\n", static_cast<int>(err));
    return static_cast<int>(err);
  }
  // Keeps the byte count below within 32 bits.
  if (ranges.size() > UINT32_MAX / SPARSE_RANGE_SIZE) return RC_NO_MEMORY;
  std::vector<uint8_t> list(ranges.size() * SPARSE_RANGE_SIZE);
  for (size_t i = 0; i < ranges.size(); ++i) {
    // Each range is written as two 64-bit little-endian numbers, offset first, whatever the
    // machine's own byte order.
    putU64LE(list.data() + SPARSE_RANGE_SIZE * i, ranges[i].offset);
    putU64LE(list.data() + SPARSE_RANGE_SIZE * i + 8, ranges[i].length);
  }
  file->close();
  const uint32_t bytes = static_cast<uint32_t>(list.size());
  if (bytesP != nullptr) *bytesP = bytes;
  if (rangesP != nullptr && bytes != 0) {
    auto* copy = static_cast<uint8_t*>(MEM_ALLOC(bytes));
    if (copy == nullptr) return RC_NO_MEMORY;
    std::memcpy(copy, list.data(), bytes);
    *rangesP = copy;
  }
  TRACE(TR_FILEOPS, "QueryAllocatedRanges(): Exiting with dwRC=%lu, dwBuffSize=%lu", 0ul,
        static_cast<unsigned long>(bytes));
  return RC_OK;
}

int fioGetAllocatedRanges(fileSpec* spec, fioAllocRangeList* list) {
  if (list == nullptr) return RC_INVALID_PARM;
  *list = fioAllocRangeList{};
  qsChar* name = nullptr;
  if (spec == nullptr || fioBuildFullName(spec, &name) != 0) return RC_NO_MEMORY;
  uint8_t* ranges = nullptr;
  uint32_t bytes = 0;
  int rc = QueryAllocatedRanges(name, &ranges, &bytes);
  MEM_FREE(name);
  if (rc != RC_OK) return rc;
  if (bytes != 0) {
    // Going through the block form reuses the parser's conversion and its checks on order and
    // overflow. With no ranges the list stays empty, as set above.
    std::string block = fioBuildSparseBlock(ranges, bytes);
    rc = fioParseSparseBlock(reinterpret_cast<const uint8_t*>(block.data()), block.size(), list);
  }
  if (ranges != nullptr) MEM_FREE(ranges);
  return rc;
}

// Lays out a 16-bit version, a 32-bit count of ranges, both little-endian, and then the ranges as
// they are. The input must consist of whole ranges, since the count comes from a division.
std::string fioBuildSparseBlock(const uint8_t* ranges, uint32_t bytes) {
  std::string block(SPARSE_BLOCK_HEADER_V1 + bytes, '\0');
  putU16LE(block.data(), SPARSE_BLOCK_VERSION);
  putU32LE(block.data() + 2, bytes / SPARSE_RANGE_SIZE);
  if (bytes != 0) std::memcpy(block.data() + SPARSE_BLOCK_HEADER_V1, ranges, bytes);
  return block;
}

// Checks the complete block before allocating, so on failure the list is empty and there is
// nothing for the caller to free in it.
int fioParseSparseBlock(const uint8_t* block, size_t length, fioAllocRangeList* list) {
  *list = fioAllocRangeList{};
  if (block == nullptr || length < 1) return RC_CORRUPT_BLOCK;
  size_t header = 0;
  uint64_t n = 0;
  // The first byte tells the two layouts apart. Below 2 it is the low byte of a 16-bit
  // little-endian version; otherwise it stands alone and a big-endian count follows directly.
  if (block[0] < 2) {
    if (length < SPARSE_BLOCK_HEADER_V1) return RC_CORRUPT_BLOCK;
    if (getU16LE(block) != SPARSE_BLOCK_VERSION) {
      TRACE(TR_FILEOPS, "NTSparseWrite(): unknown block version %u\n", getU16LE(block));
      return RC_BAD_VERSION;
    }
    header = SPARSE_BLOCK_HEADER_V1;
    n = getU32LE(block + 2);
  } else {
    if (length < SPARSE_BLOCK_HEADER_V2) return RC_CORRUPT_BLOCK;
    header = SPARSE_BLOCK_HEADER_V2;
    n = getU32BE(block + 1);
  }
  // The count must fill the block exactly. The product is made in 64 bits, so a huge count cannot
  // wrap into a match, and the length checks above keep the subtraction from going below zero.
  if (n * SPARSE_RANGE_SIZE != length - header) {
    TRACE(TR_FILEOPS, "NTSparseWrite(): %llu ranges do not fill a block of %lu bytes\n",
          static_cast<unsigned long long>(n), static_cast<unsigned long>(length));
    return RC_CORRUPT_BLOCK;
  }
  const uint8_t* p = block + header;
  uint64_t end = 0;
  for (uint64_t i = 0; i < n; ++i, p += SPARSE_RANGE_SIZE) {
    const uint64_t offset = getU64LE(p), len = getU64LE(p + 8);
    // Ranges must ascend without overlapping, though they may touch: after offset 0, length 4096,
    // the next may start at 4096 but not at 4095. The second test keeps the sum below from
    // wrapping.
    if (offset < end || len > UINT64_MAX - offset) {
      TRACE(TR_FILEOPS, "NTSparseWrite(): range %llu runs backwards or past the end\n",
            static_cast<unsigned long long>(i));
      return RC_CORRUPT_BLOCK;
    }
    end = offset + len;
  }
  if (n == 0) return RC_OK;
  auto* ranges = static_cast<fioAllocRange*>(MEM_ALLOC(n * sizeof(fioAllocRange)));
  if (ranges == nullptr) return RC_NO_MEMORY;
  p = block + header;
  for (uint64_t i = 0; i < n; ++i, p += SPARSE_RANGE_SIZE) {
    ranges[i].offset = getU64LE(p);
    ranges[i].length = getU64LE(p + 8);
  }
  list->count = static_cast<uint32_t>(n);
  list->ranges = ranges;
  return RC_OK;
}

int NTSparseOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                 void** mechHandleP, void* objHandle) {
  *mechHandleP = nullptr;
  if (sizeP != nullptr) *sizeP = 0;
  auto* obj = static_cast<hlObject*>(objHandle);
  if (obj != nullptr && obj->bNTBackupFormat) return RC_OK;
  if (fioIsBackupOpen(openType) && attrib == nullptr) {
    TRACE(TR_FILEOPS, "NTSparseOpen(): NULL attrib pointer\n");
    return RC_INVALID_PARM;
  }
  // The open object's attributes take precedence over the ones passed in.
  const Attrib* a = obj != nullptr ? &obj->attrib : attrib;
  if (a == nullptr || !(a->attrFlags & ATTRIB_FLAG_SPARSE_DATA)) return RC_OK;
  uint8_t* ranges = nullptr;
  uint32_t bytes = 0;
  if (fioIsBackupOpen(openType)) {
    if (isHsmStub(spec)) {
      TRACE(TR_FILEOPS, "NTSparseOpen(): The objects '%s' contains reparse point, skipping.\n", "");
      return RC_OK;
    }
    qsChar* name = nullptr;
    if (spec == nullptr || fioBuildFullName(spec, &name) != 0) return RC_NO_MEMORY;
    // The ranges are fixed at open, so the size announced here is exactly what NTSparseRead
    // delivers later.
    int rc = QueryAllocatedRanges(name, &ranges, &bytes);
    MEM_FREE(name);
    if (rc != RC_OK) return rc;
    if (sizeP != nullptr) *sizeP = uint64_t{bytes} + SPARSE_BLOCK_HEADER_V1;
  }
  // The zeroed memory supplies the starting state: not done, and no parsed list.
  auto* h = static_cast<NtSparseHandle*>(MEM_CALLOC(1, sizeof(NtSparseHandle)));
  if (h == nullptr) {
    if (ranges != nullptr) MEM_FREE(ranges);
    return RC_NO_MEMORY;
  }
  h->magic = NT_SPARSE_MAGIC;
  h->seqNum = ++gSeq;
  h->ranges = ranges;
  h->bytes = bytes;
  h->obj = obj;
  *mechHandleP = h;
  return RC_OK;
}

int NTSparseRead(void* mech, uint8_t* buffer, uint32_t len, uint32_t* gotP) {
  *gotP = 0;
  if (mech == nullptr) return RC_OK;
  NtSparseHandle* h = handleOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  if (h->obj != nullptr && !fioIsBackupOpen(h->obj->openType)) return RC_ACCESS_DENIED;
  if (h->done) return RC_OK;
  const std::string block = fioBuildSparseBlock(h->ranges, h->bytes);
  // The block goes out in one piece. With a short buffer nothing is copied and done stays 0.
  if (block.size() > len) return RC_INVALID_PARM;
  std::memcpy(buffer, block.data(), block.size());
  *gotP = static_cast<uint32_t>(block.size());
  h->done = 1;
  TRACE(TR_FILEOPS, "NTSparseRead(): Created a %d byte Sparse SDB\n", static_cast<int>(block.size()));
  return RC_OK;
}

int NTSparseWrite(void* mech, const uint8_t* buffer, uint32_t len, uint32_t* doneP) {
  *doneP = 0;
  if (mech == nullptr) {
    *doneP = len;
    return RC_OK;
  }
  NtSparseHandle* h = handleOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  // An object is required here, because the parsed list is stored on it.
  if (h->obj == nullptr || fioIsBackupOpen(h->obj->openType)) return RC_ACCESS_DENIED;
  auto* list = static_cast<fioAllocRangeList*>(MEM_CALLOC(1, sizeof(fioAllocRangeList)));
  if (list == nullptr) return RC_NO_MEMORY;
  // Parsing comes before any replacement, so a corrupt block leaves the object's present list
  // alone.
  if (int rc = fioParseSparseBlock(buffer, len, list)) {
    MEM_FREE(list);
    return rc;
  }
  // A second block of the object replaces the first.
  if (h->obj->sparse != nullptr) {
    fioFreeAllocRanges(h->obj->sparse);
    MEM_FREE(h->obj->sparse);
  }
  // When the two pointers are equal, the list was already freed just above, and freeing it again
  // would corrupt the heap. Only the pointers are compared.
  if (h->record != nullptr && h->record != h->obj->sparse) {
    fioFreeAllocRanges(h->record);
    MEM_FREE(h->record);
  }
  h->obj->sparse = list;
  // The position belongs to the old list and has to start over with the new one.
  h->obj->sparsePos = 0;
  h->record = list;
  TRACE(TR_FILEOPS, "NTSparseWrite(): Extracted a %d byte from sparse file SDB\n",
        static_cast<int>(len));
  *doneP = len;
  return RC_OK;
}

int NTSparseClose(void* mech) {
  if (mech == nullptr) return RC_OK;
  NtSparseHandle* h = handleOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  // While the object still points to the list, the object owns it and it must survive the handle.
  if (h->record != nullptr && h->obj != nullptr && h->obj->sparse == h->record) {
    TRACE(TR_FILEOPS, "NTSparseClose(): Sparse File Information Write Pending.\n");
  } else if (h->record != nullptr) {
    fioFreeAllocRanges(h->record);
    MEM_FREE(h->record);
  }
  if (h->ranges != nullptr) MEM_FREE(h->ranges);
  h->magic = 0xFFFFFFFFu;
  MEM_FREE(h);
  return RC_OK;
}

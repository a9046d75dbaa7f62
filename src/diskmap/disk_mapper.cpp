// The mapper's platform-independent state and default bodies.
#include "diskmap/disk_mapper.h"

#include <cstring>

#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/utf.h"

void dmFreeExtentMap(dmExtentMap_t* map) {
  while (map != nullptr) {
    // The link is read before its element is freed; afterwards it would be gone.
    dmExtentMap_t* next = map->next;
    MEM_FREE(map);
    map = next;
  }
}

void dmFreeDiskChain(dmDiskInfo_t* disks) {
  while (disks != nullptr) {
    dmDiskInfo_t* next = disks->next;
    MEM_FREE(disks);
    disks = next;
  }
}

void dmFreeUsedRuns(dmUsedBlockRun_t* runs) {
  while (runs != nullptr) {
    dmUsedBlockRun_t* next = runs->next;
    MEM_FREE(runs);
    runs = next;
  }
}

// The disk chain goes with the record. Extent maps point into that chain without owning it, so
// their disk pointers dangle after this call.
void dmFreeVolumeInfo(dmVolumeInfo_t* info) {
  if (info == nullptr) return;
  if (info->uniqueVolumeName != nullptr) MEM_FREE(info->uniqueVolumeName);
  if (info->kernelDeviceName != nullptr) MEM_FREE(info->kernelDeviceName);
  if (info->pathName != nullptr) MEM_FREE(info->pathName);
  dmFreeDiskChain(info->disks);
  MEM_FREE(info);
}

// In Win32, 2 and 3 mean file and path not found, and 8 means not enough memory.
int dmTranslateWin32Error(uint32_t error) {
  switch (error) {
    case 0: return RC_OK;
    case 2: case 3: return RC_DM_NOT_FOUND;
    case 8: return RC_DM_NO_MEMORY;
    default: return RC_DM_SYSTEM_CALL;
  }
}

dmDiskInfo_t* findDisk(dmDiskInfo_t* chain, uint64_t diskNumber) {
  for (; chain != nullptr; chain = chain->next)
    if (chain->diskNumber == diskNumber) return chain;
  return nullptr;
}

DiskMapper::DiskMapper(ClientUtil* cu) : cu_(cu) {
  // If this allocation fails the mapper still works: setLastErrorText then does nothing, and only
  // the code of an error is kept.
  lastError_.text =
      static_cast<qsChar*>(MEM_CALLOC(kDmErrorTextChars, sizeof(qsChar)));
}

DiskMapper::~DiskMapper() {
  if (lastError_.text != nullptr) MEM_FREE(lastError_.text);
  dmFreeVolumeInfo(volInfo_);
  dmFreeUsedRuns(usedRuns_);
  dmFreeDiskChain(systemDisks_);
}

void DiskMapper::setLastErrorText(const char* text) {
  if (lastError_.text == nullptr) return;
  std::u16string w = host::toUtf16(text);
  // Leaves room for the terminator: at most 8959 of the 8960 characters are text, and the rest is
  // cut.
  size_t n = w.size() < kDmErrorTextChars - 1 ? w.size() : kDmErrorTextChars - 1;
  std::memcpy(lastError_.text, w.data(), n * sizeof(qsChar));
  lastError_.text[n] = 0;
}

void DiskMapper::setLastError(uint32_t rc, const char* text) {
  lastError_.rc = rc;
  setLastErrorText(text);
}

int DiskMapper::dmCheckInit() {
  // Clearing comes first, so an error left by an earlier operation is not taken for one of this
  // call. Without a platform layer the code is set but the text stays empty.
  setLastError(0, "");
  if (cu_ == nullptr) {
    lastError_.rc = RC_DM_NO_PLATFORM;
    return RC_DM_NO_PLATFORM;
  }
  return dmCheckPltfrmInit();
}

int DiskMapper::dmSetEntityName(const qsChar* name, uint32_t stripeKb) {
  if (int rc = dmCheckInit()) return rc;
  size_t len = 0;
  if (name != nullptr)
    while (name[len] != 0) ++len;
  // A name of 1023 characters fits, one of 1024 does not. The refusal comes before any member of
  // the task changes, so the previous entity and its volume record stay in place.
  if (len >= static_cast<size_t>(kDmEntityChars)) return RC_DM_INVALID_PARM;
  if (len > 0) std::memcpy(entityName_, name, len * sizeof(qsChar));
  // A null name arrives here with length 0 and becomes the empty name.
  entityName_[len] = 0;
  entityType_ = DM_ENTITY_UNKNOWN;
  extentsOrdered_ = 0;
  fileSize_ = 0;
  dmFreeVolumeInfo(volInfo_);
  // Reset to null because dmGetVolConfig takes a non-null record as already collected; it would
  // hand out freed memory otherwise. systemDisks_ is not touched and outlives the task.
  volInfo_ = nullptr;
  dmFreeUsedRuns(usedRuns_);
  usedRuns_ = nullptr;
  stripeKb_ = stripeKb;
  return RC_OK;
}

int DiskMapper::dmGetVolConfig(dmVolumeInfo_t** info, uint32_t) {
  if (int rc = dmCheckInit()) return rc;
  if (info == nullptr) return RC_DM_INVALID_PARM;
  // The record is collected on the first call of a task and reused by later ones. When a step
  // fails, *info is left unwritten.
  if (volInfo_ == nullptr)
    if (int rc = dmCollectVolumeInfo(0)) return rc;
  *info = volInfo_;
  return RC_OK;
}

// Points into the mapper, and the next dmCheckInit clears it, so the caller must read or copy the
// error before starting another operation.
dmLastError* DiskMapper::dmGetLastError() { return &lastError_; }

// The default bodies from here on leave the last error and their output parameters untouched, so
// the return code is the only sign that an operation is not supported.
int DiskMapper::dmCollectVolumeInfo(uint32_t) { return RC_DM_NOT_IMPLEMENTED; }
int DiskMapper::dmGenerateBlockMap(uint32_t, dmExtentMap_t**) { return RC_DM_NOT_IMPLEMENTED; }
int DiskMapper::dmCollectUsedBlkInfo(uint32_t) { return RC_DM_NOT_IMPLEMENTED; }
int DiskMapper::dmGenLogicalExtMap(uint32_t, uint64_t, uint64_t, dmExtentMap_t**) {
  return RC_DM_NOT_IMPLEMENTED;
}
int DiskMapper::dmGetDiskInfo(dmDiskInfo_t**) { return RC_DM_NOT_IMPLEMENTED; }
int DiskMapper::dmGetDisksInSystem(dmDiskInfo_t**) { return RC_DM_NOT_IMPLEMENTED; }
int DiskMapper::dmConfigureDisks(dmDiskInfo_t*, uint32_t) { return RC_DM_NOT_IMPLEMENTED; }
int DiskMapper::dmResetSnapFlag(dmDiskInfo_t*) { return RC_DM_NOT_IMPLEMENTED; }
int DiskMapper::dmReserved1(void*, void*) { return RC_DM_NOT_IMPLEMENTED; }
int DiskMapper::dmRemoteMount(const qsChar*, const qsChar*, const qsChar*, const qsChar*,
                              uint32_t) {
  return RC_DM_NOT_IMPLEMENTED;
}
int DiskMapper::dmMount(const qsChar*, uint32_t) { return RC_DM_NOT_IMPLEMENTED; }
int DiskMapper::dmUnmount(const qsChar*) { return RC_DM_NOT_IMPLEMENTED; }
int DiskMapper::dmRemoteUnmount(const qsChar*, const qsChar*) { return RC_DM_NOT_IMPLEMENTED; }
int DiskMapper::dmDoInstantRestore() { return RC_DM_NOT_IMPLEMENTED; }
int DiskMapper::dmUpdateVolProp(uint32_t) { return RC_DM_NOT_IMPLEMENTED; }
int DiskMapper::dmMapNasVolume(dmNasVolumeInfo_t*) { return RC_DM_NOT_IMPLEMENTED; }
int DiskMapper::dmTerminate() { return RC_DM_NOT_IMPLEMENTED; }

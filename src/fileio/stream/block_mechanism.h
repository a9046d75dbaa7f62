// What the mechanisms of one buffered block (the reparse point, the DFS
// data) share: the handle that carries the parsed record from Open to
// Close, the magic check every operation makes, and the direction test.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/stream/hl_open.h"

template <typename Record>
struct fioBlockHandle {
  uint32_t magic;
  uint32_t seqNum;  // numbers traces only
  uint32_t done;    // the block was read
  Record* record;   // parked on the open-object record once written
  hlObject* obj;
};

// A zeroed handle (tracked allocator), null without memory.
template <typename Record>
fioBlockHandle<Record>* fioNewBlockHandle(uint32_t magic, std::atomic<uint32_t>* seq, hlObject* obj) {
  auto* h = static_cast<fioBlockHandle<Record>*>(MEM_CALLOC(1, sizeof(fioBlockHandle<Record>)));
  if (h != nullptr) {
    h->magic = magic;
    h->seqNum = ++*seq;
    h->obj = obj;
  }
  return h;
}

// The handle behind mech when its magic is right, else null.
template <typename Record>
fioBlockHandle<Record>* fioBlockHandleOf(void* mech, uint32_t magic) {
  auto* h = static_cast<fioBlockHandle<Record>*>(mech);
  return h != nullptr && h->magic == magic ? h : nullptr;
}

// The steps a read or a write of the block begins with. Without a handle
// (the block is not wanted on this object) a read gives nothing and a
// write takes the whole block unseen; a handle of another kind is 110; a
// read of an object not opened for backup, or a write of one that is, is
// refused. Returns the handle to go on with, or null with the answer in *rc.
template <typename Record>
fioBlockHandle<Record>* fioBlockStart(void* mech, uint32_t magic, bool write, uint32_t len,
                                      uint32_t* countP, int* rc) {
  *countP = 0;
  *rc = RC_OK;
  if (mech == nullptr) {
    if (write) *countP = len;
    return nullptr;
  }
  fioBlockHandle<Record>* h = fioBlockHandleOf<Record>(mech, magic);
  if (h == nullptr) {
    *rc = 110;
  } else if (h->obj == nullptr || fioIsBackupOpen(h->obj->openType) == write) {
    *rc = RC_ACCESS_DENIED;
    h = nullptr;
  }
  return h;
}

template <typename Record>
void fioFreeBlockHandle(fioBlockHandle<Record>* h) {
  h->magic = 0xFFFFFFFFu;
  MEM_FREE(h);
}

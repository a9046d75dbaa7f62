/*
 * Allocates, measures and frees the byte storage behind a verb buffer, keeping the owned block
 * apart from the public data pointer.
 */
#include "vserver/fcc_buffer.h"

#include <new>

#include "common/trace/trace.h"
#include "common/util/mem.h"

DFccBuffer::DFccBuffer(int size) {
  if (size > 0) {
    data = static_cast<uint8_t*>(memAlloc(static_cast<size_t>(size), __FILE__, __LINE__));
    if (data == nullptr) {
      TRLOG(TR_ERROR, "new_BufferObj: Error: Insufficient memory to allocate %d byte buffer.\n",
            size);
    } else {
      capacity = size;
      owned_ = data;
    }
  }
  // Null when there is no storage.
  cursor = data;
}

DFccBuffer::~DFccBuffer() {
  // Frees owned_, not data, since a user may have pointed data at other memory.
  if (owned_ != nullptr) memFree(owned_, __FILE__, __LINE__);
  owned_ = nullptr;
  data = nullptr;
}

int DFccBuffer::getDataRemaining() const { return static_cast<int>(data + length - cursor); }
int DFccBuffer::getSpaceRemaining() const { return static_cast<int>(data + capacity - cursor); }

void DFccBuffer::reset() {
  cursor = data;
  length = 0;
}

DFccBuffer* new_BufferObj(int size) { return new (std::nothrow) DFccBuffer(size); }

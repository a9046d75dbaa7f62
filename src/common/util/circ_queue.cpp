// circQ (source "circq.cpp").

#include "common/util/circ_queue.h"

#include <cstring>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "platform/pk_thread.h"

namespace {

// Keeps pointers in a ring that grows on demand: insert adds at the bottom, push puts an entry in
// front, and pop and peek take from the top. top_ is the index of the front entry and bottom_ that
// of the next free slot. One slot stays free, because bottom meeting top would make a full ring
// look empty. init must succeed before any other call; from then on the operations hold the mutex
// while they touch the indexes.
constexpr const char* kSource = "circq.cpp";

// Releases the mutex on every way out of a scope, early returns included.
class RingLock {
 public:
  explicit RingLock(pkMutex* m) : m_(m) { pkAcquireMutex(m_); }
  ~RingLock() { pkReleaseMutex(m_); }
  RingLock(const RingLock&) = delete;
  RingLock& operator=(const RingLock&) = delete;

 private:
  pkMutex* m_;
};

// Cuts the pointer to the width %x expects, so with 64-bit pointers just the low half is shown.
unsigned hexOf(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

circQ::~circQ() {
  if (TR_ENTER && TR_DEBUG) trPrintf(__FILE__, __LINE__, "Entering --> ~circQ\n");
  pkDestroyMutex(mutex_);
  // Frees the slot array alone; entries still queued are left to their owners.
  if (slots_) memFree(slots_, kSource, __LINE__);
}

int circQ::init(int32_t capacity) {
  // With one slot always free, two is the smallest ring that can hold an entry.
  if (capacity < 2) capacity = 2;
  mutex_ = pkCreateMutex();
  if (mutex_ == nullptr) return -1;
  slots_ = static_cast<void**>(memCalloc(static_cast<size_t>(capacity), sizeof(void*), kSource, __LINE__));
  if (slots_ == nullptr) return RC_NO_MEMORY;
  count_ = 0;
  last_ = capacity - 1;
  top_ = bottom_ = 0;
  return RC_OK;
}

// Adds CIRCQ_GROW_SLOTS slots; entries keep their order from top to bottom.
// The lock is held.
int circQ::grow() {
  const int32_t oldSlots = last_ + 1;
  const int32_t newSlots = oldSlots + CIRCQ_GROW_SLOTS;
  auto* grown = static_cast<void**>(
      memRealloc(slots_, sizeof(void*) * static_cast<size_t>(newSlots), kSource, __LINE__));
  if (grown == nullptr) return RC_NO_MEMORY;
  slots_ = grown;
  // Example with 4 slots, top 3 and bottom 2: the entry in slot 3 moves up by CIRCQ_GROW_SLOTS and
  // top_ follows, while slots 0 and 1 stay. The new free slots thus open up between bottom and
  // top.
  if (count_ > 0 && bottom_ <= top_) {
    // Wrapped: the part from top to the old last slot moves to the end.
    std::memmove(slots_ + top_ + CIRCQ_GROW_SLOTS, slots_ + top_,
                 sizeof(void*) * static_cast<size_t>(oldSlots - top_));
    top_ += CIRCQ_GROW_SLOTS;
  }
  last_ = newSlots - 1;
  return RC_OK;
}

int circQ::insert(void* entry, uint32_t limit) {
  RingLock lock(mutex_);
  if (static_cast<uint32_t>(count_) > limit) return RC_QUEUE_FULL;
  // Grow before the insertion would make bottom meet top.
  const int32_t next = bottom_ == last_ ? 0 : bottom_ + 1;
  if (next == top_) {
    const int rc = grow();
    if (rc != RC_OK) return rc;
  }
  slots_[bottom_] = entry;
  // Computed afresh, since grow may have changed last_: with 4 slots, top 0 and bottom 3, next was
  // 0, but after growing bottom moves on to 4.
  bottom_ = bottom_ == last_ ? 0 : bottom_ + 1;
  count_++;
  return RC_OK;
}

int circQ::push(void* entry) {
  RingLock lock(mutex_);
  int32_t front = top_ == 0 ? last_ : top_ - 1;
  if (front == bottom_) {
    const int rc = grow();
    if (rc != RC_OK) return rc;
    // Growing changes top_ or the last slot, so the earlier front index no longer holds.
    front = top_ == 0 ? last_ : top_ - 1;
  }
  slots_[front] = entry;
  top_ = front;
  count_++;
  if (TR_FIFO) {
    trPrintf(__FILE__, __LINE__, " Q %x, push  %x, count %d, top index %d - %x, bot index %d - %x\n",
             hexOf(this), hexOf(entry), count_, top_, hexOf(slots_[top_]), bottom_,
             hexOf(slots_[bottom_]));
  }
  return RC_OK;
}

int circQ::pop(void** entry) {
  RingLock lock(mutex_);
  // An empty queue is no error: the caller gets RC_OK and must test the entry for null.
  if (count_ == 0) {
    *entry = nullptr;
    return RC_OK;
  }
  *entry = slots_[top_];
  top_ = top_ == last_ ? 0 : top_ + 1;
  count_--;
  if (TR_FIFO) {
    trPrintf(__FILE__, __LINE__, "Q %x, poped %x, count %d, top index %d - %x, bot index %d - %x\n",
             hexOf(this), hexOf(*entry), count_, top_, hexOf(slots_[top_]), bottom_,
             hexOf(slots_[bottom_]));
  }
  return RC_OK;
}

int circQ::peek(void** entry) {
  RingLock lock(mutex_);
  *entry = count_ ? slots_[top_] : nullptr;
  return RC_OK;
}

int circQ::circQInsertB4DT(void* entry) {
  RingLock lock(mutex_);
  if (TR_ENTER && TR_DEBUG) {
    trPrintf(__FILE__, __LINE__, "Entering --> circQInsertB4DT, count %d\n", count_);
  }
  // The new entry takes the slot of the first death token, and the token is inserted again at the
  // bottom, behind everything queued. Without a token the entry itself goes to the bottom.
  for (int32_t i = top_, n = 0; n < count_; ++n, i = i == last_ ? 0 : i + 1) {
    if (slots_[i] == FIFO_DEATH_TOKEN) {
      slots_[i] = entry;
      entry = FIFO_DEATH_TOKEN;
      break;
    }
  }
  // This limit is the largest count possible, so the insertion is never refused as full.
  return insert(entry, 0x7FFFFFFF);
}

void circQ::circQDump() {
  RingLock lock(mutex_);
  if (TR_ENTER && TR_DEBUG) trPrintf(__FILE__, __LINE__, "Entering --> circQDump, count %d\n", count_);
  if (!TR_FIFO) return;
  for (int32_t i = top_, n = 0; n < count_; ++n, i = i == last_ ? 0 : i + 1) {
    trPrintf(__FILE__, __LINE__, "Ptr %x, Index %d\n", hexOf(slots_[i]), i);
  }
}

int32_t circQ::count() {
  RingLock lock(mutex_);
  return count_;
}

int32_t circQ::capacity() {
  RingLock lock(mutex_);
  // Counts every slot, including the one kept free, so it is one more than fits without growing.
  return last_ + 1;
}

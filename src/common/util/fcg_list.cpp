// DFcgLinkedList and its iterator.

#include "common/util/fcg_list.h"

#include <new>

#include "common/util/list_merge_sort.h"
#include "platform/pk_thread.h"

namespace {

// Whether this thread holds m (read without the trace of pkMutexHeldByMe).
bool heldByMe(pkMutex* m) { return m->owner.load() == psThreadSelf(); }

// Holds the list's mutex for a scope unless this thread holds it already
// (an iterator of its own): the mutex is taken without counting, so a
// nested take and release would drop the iterator's hold.
class ListLock {
 public:
  // took_ remembers whether this scope did the acquiring, so the destructor releases only what it
  // took itself.
  explicit ListLock(pkMutex* m) : m_(m), took_(m != nullptr && !heldByMe(m)) {
    if (took_) pkAcquireMutexNoCount(m_);
  }
  ~ListLock() {
    if (took_) pkReleaseMutexNoCount(m_);
  }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  pkMutex* m_;
  bool took_;
};

// Turns the compare object's 0/1/2 answer into the signed order the sort callback returns: 2
// becomes -1, and any value other than 1 or 2 counts as equal.
int orderOf(DFccAbstractCompare* cmp, const void* a, const void* b) {
  switch (cmp->compare(a, b)) {
    case 1:
      return 1;
    case 2:
      return -1;
    default:
      return 0;
  }
}

}  // namespace

int DFccAbstractCompare::compare(const void* a, const void* b) {
  const auto x = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a));
  const auto y = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b));
  if (x == y) return 0;
  return x > y ? 1 : 2;
}

DFcgAbstractList::DFcgAbstractList(DFcgFreeFn freeFn) : freeFn_(freeFn), mutex_(pkCreateMutex()) {}

DFcgAbstractList::~DFcgAbstractList() { pkDestroyMutex(mutex_); }

DFcgLinkedList::DFcgLinkedList(DFcgFreeFn freeFn) : DFcgAbstractList(freeFn) {}

// The nodes must go here, while the mutex still exists: the base destructor, which destroys it,
// runs afterwards.
DFcgLinkedList::~DFcgLinkedList() { removeAll(); }

DFcgListNode* DFcgLinkedList::nodeAt(int32_t index) {
  ListLock lock(mutex_);
  // With three nodes, indexes 0 to 2 pass; the walk below then cannot run off the end.
  if (index < 0 || count_ <= index) return nullptr;
  DFcgListNode* n = head_;
  for (int32_t i = 0; i < index; ++i) n = n->next;
  return n;
}

DFcgListNode* DFcgLinkedList::addFirst(void* item) {
  ListLock lock(mutex_);
  auto* n = new (std::nothrow) DFcgListNode{item, head_};
  if (n == nullptr) return nullptr;
  head_ = n;
  // Only an empty list has no tail; its first node becomes both ends.
  if (tail_ == nullptr) tail_ = n;
  count_++;
  return n;
}

DFcgListNode* DFcgLinkedList::addLast(void* item) {
  ListLock lock(mutex_);
  auto* n = new (std::nothrow) DFcgListNode{item, nullptr};
  if (n == nullptr) return nullptr;
  if (tail_) {
    tail_->next = n;
  } else {
    head_ = n;
  }
  tail_ = n;
  count_++;
  return n;
}

bool DFcgLinkedList::remove(DFcgListNode* node) {
  ListLock lock(mutex_);
  if (node == nullptr) return false;
  DFcgListNode* prev = nullptr;
  for (DFcgListNode* n = head_; n; prev = n, n = n->next) {
    // Nodes are matched by address, so a node that is not in this list is never dereferenced and
    // gives false.
    if (n != node) continue;
    if (prev) {
      prev->next = n->next;
    } else {
      head_ = n->next;
    }
    // Removing the last node moves the tail back to its predecessor, or to null when there was
    // none.
    if (tail_ == n) tail_ = prev;
    count_--;
    if (count_ == 0) head_ = tail_ = nullptr;
    // The node is already unlinked and the count lowered when the callback runs, still under the
    // list's lock.
    if (freeFn_) freeFn_(n->data);
    delete n;
    return true;
  }
  return false;
}

void DFcgLinkedList::removeAll() {
  ListLock lock(mutex_);
  for (DFcgListNode* n = head_; n;) {
    // Read before the node is deleted. Head, tail and count are reset only after the loop, so the
    // callback must not use the list.
    DFcgListNode* next = n->next;
    if (freeFn_) freeFn_(n->data);
    delete n;
    n = next;
  }
  head_ = tail_ = nullptr;
  count_ = 0;
}

DFcgListNode* DFcgLinkedList::find(const void* key, DFccAbstractCompare* cmp) {
  ListLock lock(mutex_);
  if (cmp == nullptr) return nullptr;
  for (DFcgListNode* n = head_; n; n = n->next) {
    if (cmp->compare(n->data, key) == 0) return n;
  }
  return nullptr;
}

DFcgListNode* DFcgLinkedList::sort(DFccAbstractCompare* cmp) {
  ListLock lock(mutex_);
  // Without a compare object the order stays as it is.
  if (cmp == nullptr) return head_;
  head_ = listMergeSort(
      head_, &tail_,
      [cmp](const DFcgListNode* a, const DFcgListNode* b) { return orderOf(cmp, a->data, b->data); },
      [] {});
  return head_;
}

// An iterator made while this thread already holds the lock neither takes nor releases it, so the
// outer holder must outlive it. No node is current until first() is called.
DFcgLinkedListIterator::DFcgLinkedListIterator(DFcgLinkedList* list)
    : list_(list), locked_(list->mutex() != nullptr && !heldByMe(list->mutex())) {
  if (locked_) pkAcquireMutexNoCount(list_->mutex());
}

DFcgLinkedListIterator::~DFcgLinkedListIterator() {
  if (locked_) pkReleaseMutexNoCount(list_->mutex());
}

void DFcgLinkedListIterator::first() {
  current_ = list_->head();
  position_ = 1;
}

void DFcgLinkedListIterator::next() {
  if (current_) current_ = current_->next;
  position_++;
}

// Goes by position, not by node: with two items first() gives 1 and two next() calls give 3, which
// is done; an empty list is done right after first().
bool DFcgLinkedListIterator::isDone() { return position_ > list_->count(); }

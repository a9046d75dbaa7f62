// DFcgLinkedList: the list class of the object-oriented parts, with an
// iterator that locks the list while it lives and a comparison interface
// for finding and sorting.
//
// Locking: every operation that walks or changes the nodes (nodeAt,
// addFirst, addLast, remove, removeAll, find, sort) holds the list's
// pkMutex for its duration, except on a thread that holds it already (an
// iterator of its own), which goes on under that lock. count, isEmpty and
// item take no lock. An iterator holds the lock from construction to
// destruction, so other threads cannot change the list meanwhile.
#pragma once

#include <cstdint>

struct pkMutex;

using DFcgFreeFn = void (*)(void* item);

// Ordering of two items: 0 equal, 1 when a sorts after b, 2 when a sorts
// before b. The base compares the pointers as unsigned 32-bit numbers.
class DFccAbstractCompare {
 public:
  virtual ~DFccAbstractCompare() = default;
  virtual int compare(const void* a, const void* b);
};

struct DFcgListNode {
  void* data;
  DFcgListNode* next;
};

class DFcgAbstractList {
 public:
  explicit DFcgAbstractList(DFcgFreeFn freeFn);
  virtual ~DFcgAbstractList();
  virtual int32_t count() { return count_; }
  virtual bool isEmpty() { return count_ == 0; }
  virtual void* item(DFcgListNode* node) { return node ? node->data : nullptr; }
  virtual DFcgListNode* nodeAt(int32_t index) = 0;
  virtual DFcgListNode* addFirst(void* item) = 0;
  virtual DFcgListNode* addLast(void* item) = 0;
  virtual bool remove(DFcgListNode* node) = 0;
  virtual void removeAll() = 0;
  virtual DFcgListNode* find(const void* key, DFccAbstractCompare* cmp) = 0;

  pkMutex* mutex() { return mutex_; }

 protected:
  int32_t count_ = 0;
  DFcgFreeFn freeFn_;
  pkMutex* mutex_;
};

class DFcgLinkedList : public DFcgAbstractList {
 public:
  explicit DFcgLinkedList(DFcgFreeFn freeFn = nullptr);
  ~DFcgLinkedList() override;
  // The node at the 0-based index, null when the count is not above it.
  DFcgListNode* nodeAt(int32_t index) override;
  // New node at the head / behind the tail; null when memory runs out.
  DFcgListNode* addFirst(void* item) override;
  DFcgListNode* addLast(void* item) override;
  // Unlinks and deletes the node after the free callback; whether found.
  bool remove(DFcgListNode* node) override;
  void removeAll() override;
  // First node whose item compares 0 with key (cmp->compare(item, key)).
  DFcgListNode* find(const void* key, DFccAbstractCompare* cmp) override;
  // Stable merge sort through the compare object; the new head.
  virtual DFcgListNode* sort(DFccAbstractCompare* cmp);

  DFcgListNode* head() { return head_; }
  DFcgListNode* tail() { return tail_; }

 private:
  DFcgListNode* head_ = nullptr;
  DFcgListNode* tail_ = nullptr;
};

class DFcgAbstractListIterator {
 public:
  virtual ~DFcgAbstractListIterator() = default;
  virtual void first() = 0;
  virtual void next() = 0;
  virtual bool isDone() = 0;
  virtual DFcgListNode* currentNode() = 0;
  virtual void* currentItem() = 0;
};

class DFcgLinkedListIterator : public DFcgAbstractListIterator {
 public:
  // Locks the list until destruction.
  explicit DFcgLinkedListIterator(DFcgLinkedList* list);
  ~DFcgLinkedListIterator() override;
  void first() override;
  void next() override;
  bool isDone() override;
  DFcgListNode* currentNode() override { return current_; }
  void* currentItem() override { return list_->item(current_); }

 private:
  DFcgLinkedList* list_;
  DFcgListNode* current_ = nullptr;
  int32_t position_ = 0;
  bool locked_ = false;
};

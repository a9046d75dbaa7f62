// qsLinkedList (source "dslnklst.cpp").

#include "common/util/linked_list.h"

#include "common/util/list_merge_sort.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "platform/gui_hooks.h"

namespace {

constexpr const char* kSource = "dslnklst.cpp";

// With a null cursor, opGetAt starts from the head.
void resetCursor(qsLinkedList* l) {
  l->cursor = nullptr;
  l->cursorIndex = 0;
}

// A pool of 0 means the heap; freeNode makes the same choice.
qsListNode* newNode(qsLinkedList* l, void* data) {
  auto* n = static_cast<qsListNode*>(
      l->pool ? mpAlloc(l->pool, sizeof(qsListNode)) : memAlloc(sizeof(qsListNode), kSource, __LINE__));
  if (n == nullptr) return nullptr;
  n->next = nullptr;
  n->data = data;
  return n;
}

// The data goes to freeFn in either case, but a pooled node is not freed by itself and its memory
// stays with the pool.
void freeNode(qsLinkedList* l, qsListNode* n) {
  if (l->freeFn) l->freeFn(n->data);
  if (l->pool == 0) memFree(n, kSource, __LINE__);
}

int opIsEmpty(qsLinkedList* l) { return l->nodeCount == 0; }

qsListNode* opAddFirst(qsLinkedList* l, void* data) {
  qsListNode* n = newNode(l, data);
  if (n == nullptr) return nullptr;
  n->next = l->head;
  l->head = n;
  if (l->tail == nullptr) l->tail = n;
  l->nodeCount++;
  // Every index has moved up by one. opAddLast moves none and so keeps the cursor.
  resetCursor(l);
  return n;
}

qsListNode* opAddLast(qsLinkedList* l, void* data) {
  qsListNode* n = newNode(l, data);
  if (n == nullptr) return nullptr;
  if (l->tail) {
    l->tail->next = n;
  } else {
    l->head = n;
  }
  l->tail = n;
  l->nodeCount++;
  return n;
}

// Finds the node by address from the head, which also yields the predecessor a single link lacks.
// Returns 1 when removed, 0 when the node is null or not in this list.
int opRemove(qsLinkedList* l, qsListNode* node) {
  if (node == nullptr) return 0;
  qsListNode* prev = nullptr;
  int32_t pos = 0;
  for (qsListNode* n = l->head; n; prev = n, n = n->next, ++pos) {
    if (n != node) continue;
    if (prev) {
      prev->next = n->next;
    } else {
      l->head = n->next;
    }
    if (l->tail == n) l->tail = prev;
    l->nodeCount--;
    // A cursor before the removed position stays valid: at index 2 it survives the removal of 5,
    // but not that of 2 or 1.
    if (l->cursor && l->cursorIndex >= pos) resetCursor(l);
    freeNode(l, n);
    return 1;
  }
  return 0;
}

void opRemoveAll(qsLinkedList* l) {
  for (qsListNode* n = l->head; n;) {
    // Read first, because freeNode may release the node.
    qsListNode* next = n->next;
    freeNode(l, n);
    n = next;
  }
  l->head = l->tail = nullptr;
  l->nodeCount = 0;
  resetCursor(l);
}

// match answers 0 for a hit, in the manner of strcmp.
qsListNode* opFind(qsLinkedList* l, const void* key, qsListFindFn match) {
  if (match == nullptr) return nullptr;
  for (qsListNode* n = l->head; n; n = n->next) {
    if (match(n->data, key) == 0) return n;
  }
  return nullptr;
}

int32_t opCount(qsLinkedList* l) { return l->nodeCount; }

void* opGetData(qsLinkedList*, qsListNode* node) { return node ? node->data : nullptr; }

// Null starts a walk at the head, and the last node gives null. A loop must stop there, as passing
// that null back in starts over.
qsListNode* opGetNext(qsLinkedList* l, qsListNode* node) { return node ? node->next : l->head; }

qsListNode* opGetAt(qsLinkedList* l, int32_t index) {
  if (index < 0 || index >= l->nodeCount) return nullptr;
  qsListNode* n;
  int32_t at;
  // After opGetAt(10), index 12 takes two steps from the cursor, while index 9 walks from the
  // head.
  if (l->cursor && index >= l->cursorIndex) {
    n = l->cursor;
    at = l->cursorIndex;
  } else {
    n = l->head;
    at = 0;
  }
  for (; at < index; ++at) n = n->next;
  l->cursor = n;
  l->cursorIndex = index;
  return n;
}

qsListNode* opSort(qsLinkedList* l, qsListCompareFn compare, void* user) {
  if (compare == nullptr) return l->head;
  // The sort relinks the nodes, so it must hand back both the new head and the new tail.
  l->head = qsListMergeSort(l->head, &l->tail, compare, user);
  // The remembered index may now belong to another node.
  resetCursor(l);
  return l->head;
}

int opGetPool(qsLinkedList* l) { return l->pool; }

}  // namespace

// Compares the nodes' data and gives the shared merge sort a callback that pumps GUI messages.
qsListNode* qsListMergeSort(qsListNode* head, qsListNode** tail, qsListCompareFn compare,
                            void* user) {
  return listMergeSort(
      head, tail,
      [&](const qsListNode* a, const qsListNode* b) { return compare(a->data, b->data, user); },
      [] { psPumpGuiMessages(0); });
}

// With a non-zero pool the list header itself comes from that pool, like its nodes.
qsLinkedList* qsListCreate(qsListFreeFn freeFn, int pool) {
  auto* l = static_cast<qsLinkedList*>(pool ? mpAlloc(pool, sizeof(qsLinkedList))
                                            : memAlloc(sizeof(qsLinkedList), kSource, __LINE__));
  if (l == nullptr) return nullptr;
  l->isEmpty = opIsEmpty;
  l->addFirst = opAddFirst;
  l->addLast = opAddLast;
  l->remove = opRemove;
  l->removeAll = opRemoveAll;
  l->find = opFind;
  l->count = opCount;
  l->getData = opGetData;
  l->getNext = opGetNext;
  l->getAt = opGetAt;
  l->sort = opSort;
  l->getPool = opGetPool;
  l->head = l->tail = nullptr;
  resetCursor(l);
  l->nodeCount = 0;
  l->pool = pool;
  l->freeFn = freeFn;
  return l;
}

void qsListDestroy(qsLinkedList* l) {
  // A pooled list is left as it is, and freeFn is not run. If its data needs freeing, call
  // removeAll before the pool goes.
  if (l == nullptr || l->pool != 0) return;
  opRemoveAll(l);
  memFree(l, kSource, __LINE__);
}

// qsLinkedList: the singly linked list of the client core, a record that
// carries its own table of operations. Nodes come from the tracked
// allocator, or from a memory pool when the list is made with one (they are
// then freed with the pool, never one by one).
//
// No lock: the list's owner serialises access.
#pragma once

#include <cstdint>

struct qsListNode {
  qsListNode* next;
  void* data;
};

struct qsLinkedList;

// Called with a node's data when the node is removed (may be null).
using qsListFreeFn = void (*)(void* data);
// find: 0 when data matches key.
using qsListFindFn = int (*)(const void* data, const void* key);
// sort: <0, 0, >0 as a sorts before, with or after b.
using qsListCompareFn = int (*)(const void* a, const void* b, void* user);

struct qsLinkedList {
  // Operations; every one takes the list first.
  int (*isEmpty)(qsLinkedList* l);
  // New node at the head (resets the cursor) / behind the tail; null when
  // memory runs out.
  qsListNode* (*addFirst)(qsLinkedList* l, void* data);
  qsListNode* (*addLast)(qsLinkedList* l, void* data);
  // Unlinks the node, calls the free callback with its data, frees the node
  // (not in a pool-backed list). 1 when the node was in the list, else 0.
  int (*remove)(qsLinkedList* l, qsListNode* node);
  // remove for every node; head, tail, cursor and count cleared.
  void (*removeAll)(qsLinkedList* l);
  // First node whose data matches key; null when none.
  qsListNode* (*find)(qsLinkedList* l, const void* key, qsListFindFn match);
  int32_t (*count)(qsLinkedList* l);
  void* (*getData)(qsLinkedList* l, qsListNode* node);
  // The node after node; for null the head.
  qsListNode* (*getNext)(qsLinkedList* l, qsListNode* node);
  // The node at the 0-based index, null when out of range. Rising indexes
  // walk on from the last node found.
  qsListNode* (*getAt)(qsLinkedList* l, int32_t index);
  // Stable merge sort (listMergeSort), pumping GUI messages on the way;
  // resets the cursor and answers the new head.
  qsListNode* (*sort)(qsLinkedList* l, qsListCompareFn compare, void* user);
  int (*getPool)(qsLinkedList* l);

  qsListNode* head;
  qsListNode* tail;
  qsListNode* cursor;
  int32_t cursorIndex;
  int32_t nodeCount;
  int pool;  // 0: nodes from the tracked allocator
  qsListFreeFn freeFn;
};

// A new empty list (from the pool when pool is not 0); null on failure.
qsLinkedList* qsListCreate(qsListFreeFn freeFn, int pool);
// Removes every node and frees the list; nothing for null or a pool-backed
// list (its pool frees it).
void qsListDestroy(qsLinkedList* l);

// Sorts the chain from head; answers the new head and sets *tail.
qsListNode* qsListMergeSort(qsListNode* head, qsListNode** tail, qsListCompareFn compare,
                            void* user);

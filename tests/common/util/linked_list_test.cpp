/*
 * Tests two linked lists: qsLinkedList, a struct of function pointers that take the list as their
 * first argument, and DFcgLinkedList, a class whose iterator keeps other threads out while it
 * lives. Both hold bare pointers to items that the tests own, so the items must outlive the list.
 * Sorting is checked for stability through seq, which records where an item stood before. The
 * comparison conventions differ: the first list sorts with negative, zero and positive results,
 * the second with 0 for equal, 1 for greater and 2 for smaller.
 */
#include "common/util/linked_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "common/util/fcg_list.h"
#include "common/util/mem_pool.h"
#include "platform/ps_thread.h"

namespace {

struct Item {
  int key;
  int seq;  // position before sorting
};

int byKey(const void* a, const void* b, void*) {
  const int x = static_cast<const Item*>(a)->key, y = static_cast<const Item*>(b)->key;
  // Comparing instead of subtracting avoids overflow for keys far apart.
  return x < y ? -1 : x > y ? 1 : 0;
}

// Zero means a match, as with strcmp. The stored item comes first and the key searched for second.
int keyMatches(const void* data, const void* key) {
  return static_cast<const Item*>(data)->key == *static_cast<const int*>(key) ? 0 : 1;
}

std::vector<int> keysOf(qsLinkedList* l) {
  std::vector<int> keys;
  // getNext with a null node gives the first one, so the same call starts and continues the walk.
  for (qsListNode* n = l->getNext(l, nullptr); n; n = l->getNext(l, n)) {
    keys.push_back(static_cast<Item*>(l->getData(l, n))->key);
  }
  return keys;
}

// The callback receives only the item and has no place for a context, so it counts in a global
// that a test resets before use. It frees nothing, because the items belong to the test.
int freed = 0;
void countFree(void*) { ++freed; }

TEST(QsLinkedList, AddRemoveFindAndCursor) {
  std::vector<Item> items(6);
  for (int i = 0; i < 6; ++i) items[i] = {i, i};
  freed = 0;
  qsLinkedList* l = qsListCreate(countFree, 0);
  ASSERT_NE(l, nullptr);
  EXPECT_TRUE(l->isEmpty(l));
  for (int i = 1; i < 6; ++i) l->addLast(l, &items[i]);
  l->addFirst(l, &items[0]);
  EXPECT_EQ(l->count(l), 6);
  EXPECT_EQ(keysOf(l), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  const int three = 3, nine = 9;
  qsListNode* n3 = l->find(l, &three, keyMatches);
  ASSERT_NE(n3, nullptr);
  EXPECT_EQ(l->find(l, &nine, keyMatches), nullptr);
  // getAt walks on from its cursor; an index equal to the count is null.
  EXPECT_EQ(l->getAt(l, 2), l->getNext(l, l->getNext(l, l->head)));
  EXPECT_EQ(l->getAt(l, 3), n3);
  EXPECT_EQ(l->cursorIndex, 3);
  EXPECT_EQ(l->getAt(l, 5), l->tail);
  EXPECT_EQ(l->getAt(l, 6), nullptr);
  EXPECT_EQ(l->getAt(l, -1), nullptr);
  EXPECT_EQ(l->getAt(l, 1)->data, &items[1]);  // below the cursor: from the head
  // Removing at or before the cursor resets it.
  EXPECT_EQ(l->getAt(l, 4)->data, &items[4]);
  EXPECT_EQ(l->remove(l, n3), 1);
  EXPECT_EQ(l->cursor, nullptr);
  EXPECT_EQ(freed, 1);
  // A node that has already left the list is refused with 0, and the callback does not run a
  // second time.
  EXPECT_EQ(l->remove(l, n3), 0);
  // With key 3 gone, index 3 now holds the item with key 4.
  EXPECT_EQ(l->getAt(l, 3)->data, &items[4]);
  EXPECT_EQ(l->remove(l, l->tail), 1);
  EXPECT_EQ(static_cast<Item*>(l->tail->data)->key, 4);
  l->addLast(l, &items[5]);
  EXPECT_EQ(keysOf(l), (std::vector<int>{0, 1, 2, 4, 5}));
  l->removeAll(l);
  // One call for n3, one for the old tail and five for the items 0, 1, 2, 4 and 5 make 7.
  EXPECT_EQ(freed, 7);
  EXPECT_EQ(l->head, nullptr);
  EXPECT_EQ(l->tail, nullptr);
  EXPECT_EQ(l->count(l), 0);
  qsListDestroy(l);
  qsListDestroy(nullptr);
}

TEST(QsLinkedList, SortThreeOneTwoAndTailAfterSort) {
  Item a{3, 0}, b{1, 1}, c{2, 2}, d{7, 3};
  qsLinkedList* l = qsListCreate(nullptr, 0);
  l->addLast(l, &a);
  l->addLast(l, &b);
  l->addLast(l, &c);
  qsListNode* head = l->sort(l, byKey, nullptr);
  EXPECT_EQ(head, l->head);
  EXPECT_EQ(keysOf(l), (std::vector<int>{1, 2, 3}));
  // Sorting has to set the tail anew: item a was first and is now last. A stale tail or a leftover
  // next link there would make the following addLast lose entries or close a loop.
  EXPECT_EQ(l->tail->data, &a);
  EXPECT_EQ(l->tail->next, nullptr);
  l->addLast(l, &d);  // appends at the end after sorting
  EXPECT_EQ(keysOf(l), (std::vector<int>{1, 2, 3, 7}));
  qsListDestroy(l);
}

TEST(QsLinkedList, MergeSortIsStableAndCorrectOnManyItems) {
  std::mt19937 rng(5);
  for (int pattern = 0; pattern < 4; ++pattern) {
    const int n = 100000;
    std::vector<Item> items(n);
    for (int i = 0; i < n; ++i) {
      int key;
      switch (pattern) {
        // 100,000 items share 1,000 keys, about 100 each, so an unstable sort would show up in
        // seq.
        case 0: key = static_cast<int>(rng() % 1000); break;  // many ties
        case 1: key = n - i; break;                             // descending
        case 2: key = i; break;                                 // sorted
        // Nearly sorted: i / 3 rises in groups of three equal keys, and every hundredth item is
        // thrown back to a key below 50.
        default: key = (i % 100 == 0) ? static_cast<int>(rng() % 50) : i / 3; break;
      }
      items[i] = {key, i};
    }
    qsLinkedList* l = qsListCreate(nullptr, 0);
    for (auto& it : items) l->addLast(l, &it);
    l->sort(l, byKey, nullptr);
    // The list sorts its nodes and leaves the array alone, so the array is still in insertion
    // order and can be copied here as input for std::stable_sort.
    std::vector<Item> expected = items;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Item& x, const Item& y) { return x.key < y.key; });
    int i = 0;
    for (qsListNode* node = l->head; node; node = node->next, ++i) {
      const Item* it = static_cast<Item*>(node->data);
      ASSERT_EQ(it->key, expected[i].key) << pattern << " at " << i;
      ASSERT_EQ(it->seq, expected[i].seq) << pattern << " at " << i;
    }
    EXPECT_EQ(i, n);
    // The tail must be the node reached by index n - 1, not merely some node without a successor.
    EXPECT_EQ(l->tail->data, l->getAt(l, n - 1)->data);
    qsListDestroy(l);
  }
}

TEST(QsLinkedList, PoolBackedListFreesNothingItself) {
  mpInit();
  const int pool = MP_CREATE(4);
  freed = 0;
  Item a{1, 0}, b{2, 1};
  qsLinkedList* l = qsListCreate(countFree, pool);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->getPool(l), pool);
  qsListNode* na = l->addLast(l, &a);
  l->addLast(l, &b);
  EXPECT_EQ(l->remove(l, na), 1);  // callback, unlinked, not freed
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(l->count(l), 1);
  // The list goes before its pool, since its memory belongs to the pool and is gone after
  // MP_DESTROY.
  qsListDestroy(l);  // nothing: the pool frees it
  MP_DESTROY(pool);
  mpTerm();
}

// ---------------------------------------------------------------------------

struct ByKey : DFccAbstractCompare {
  // Smaller is 2, not a negative number: keys 1 and 2 give 2, keys 2 and 1 give 1. A comparer
  // written in the strcmp manner would not fit here.
  int compare(const void* a, const void* b) override {
    const int x = static_cast<const Item*>(a)->key, y = static_cast<const Item*>(b)->key;
    return x == y ? 0 : x > y ? 1 : 2;
  }
};

struct KeyEquals : DFccAbstractCompare {
  // Tells only equal from unequal, which is enough for find but gives no order to sort by.
  int compare(const void* item, const void* key) override {
    return static_cast<const Item*>(item)->key == *static_cast<const int*>(key) ? 0 : 1;
  }
};

class FcgListTest : public testing::Test {
 protected:
  void SetUp() override { psThreadInit(1); }
};

TEST_F(FcgListTest, BaseCompareAndBasicOperations) {
  DFccAbstractCompare base;
  // The base class compares the addresses themselves, so these made-up pointers are never
  // dereferenced.
  EXPECT_EQ(base.compare(reinterpret_cast<void*>(5), reinterpret_cast<void*>(7)), 2);
  EXPECT_EQ(base.compare(reinterpret_cast<void*>(7), reinterpret_cast<void*>(5)), 1);
  EXPECT_EQ(base.compare(reinterpret_cast<void*>(7), reinterpret_cast<void*>(7)), 0);

  freed = 0;
  DFcgLinkedList list(countFree);
  {
    DFcgLinkedListIterator it(&list);
    it.first();
    EXPECT_TRUE(it.isDone());  // position 1 exceeds count 0
  }
  Item items[5] = {{4, 0}, {2, 1}, {4, 2}, {1, 3}, {2, 4}};
  for (auto& i : items) list.addLast(&i);
  EXPECT_EQ(list.count(), 5);
  // nodeAt counts from 0, so an index equal to the count is already past the end.
  EXPECT_EQ(list.nodeAt(5), nullptr);
  EXPECT_EQ(list.item(list.nodeAt(1)), &items[1]);
  const int four = 4;
  KeyEquals eq;
  EXPECT_EQ(list.item(list.find(&four, &eq)), &items[0]);
  ByKey byKey;
  list.sort(&byKey);
  std::vector<int> seqs;
  {
    DFcgLinkedListIterator it(&list);
    for (it.first(); !it.isDone(); it.next()) seqs.push_back(static_cast<Item*>(it.currentItem())->seq);
  }
  // The keys in order of insertion are 4, 2, 4, 1, 2. Sorted they are 1, 2, 2, 4, 4, and equal
  // keys keep their order: seq 1 before 4, and 0 before 2.
  EXPECT_EQ(seqs, (std::vector<int>{3, 1, 4, 0, 2}));  // stable
  EXPECT_EQ(list.tail()->data, &items[2]);
  EXPECT_TRUE(list.remove(list.nodeAt(0)));
  EXPECT_EQ(freed, 1);
  list.removeAll();
  // One from the single remove and four from removeAll.
  EXPECT_EQ(freed, 5);
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(list.head(), nullptr);
}

TEST_F(FcgListTest, IteratorHoldsOffOtherThreadsAndFindRunsInsideIt) {
  DFcgLinkedList list;
  Item items[3] = {{1, 0}, {2, 1}, {3, 2}};
  for (auto& i : items) list.addLast(&i);
  std::atomic<bool> added{false};
  // Declared outside the block because it must be joined after the iterator is gone; a join inside
  // would wait for a thread that is itself waiting for the iterator.
  std::thread other;
  {
    DFcgLinkedListIterator it(&list);
    it.first();
    // find and sort on the iterating thread go on under its hold.
    const int two = 2;
    KeyEquals eq;
    EXPECT_EQ(list.item(list.find(&two, &eq)), &items[1]);
    ByKey byKey;
    list.sort(&byKey);
    other = std::thread([&] {
      list.addLast(&items[0]);
      added = true;
    });
    // Leaves the other thread time to start and reach addLast, so that the check below means
    // something.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(added.load());  // held back by the iterator
  }
  other.join();
  EXPECT_TRUE(added.load());
  EXPECT_EQ(list.count(), 4);
  // The lock was released: another thread can take it again.
  std::thread again([&] { EXPECT_EQ(list.find(&items[0], nullptr), nullptr); });
  again.join();
}

TEST_F(FcgListTest, FindWaitsForAWriterOnAnotherThread) {
  DFcgLinkedList list;
  std::vector<Item> items(2000);
  // Filled before the writer starts and not changed afterwards, so the list is all that the two
  // threads share while both run.
  for (int i = 0; i < 2000; ++i) items[i] = {i, i};
  std::thread writer([&] {
    for (auto& i : items) list.addLast(&i);
  });
  KeyEquals eq;
  int found = 0;
  // The look-ups run while the writer is still appending, and each is repeated until its key has
  // arrived. A key never added would keep the loop going for good.
  for (int k = 0; k < 2000; k += 7) {
    while (list.find(&k, &eq) == nullptr) std::this_thread::yield();
    ++found;
  }
  writer.join();
  // The keys run 0, 7, 14 up to 1995, which is 285 steps of 7 and the start: 286.
  EXPECT_EQ(found, 286);
}

}  // namespace

// The natural merge sort shared by the client's singly linked lists.
//
// Each pass splits the list into its runs (maximal non-decreasing stretches)
// and merges neighbouring runs two by two; a pass that finds one run ends
// the sort. Ties keep their order (the earlier run wins), so the sort is
// stable. `compare(a, b)` answers <0, 0 or >0 for two nodes; `step()` runs
// before every merge step (the GUI pump of long sorts).
#pragma once

template <typename Node, typename Compare, typename Step>
Node* listMergeSort(Node* head, Node** tail, Compare compare, Step step) {
  if (head == nullptr || head->next == nullptr) {
    if (tail) *tail = head;
    return head;
  }
  for (;;) {
    Node* out = nullptr;
    Node** link = &out;
    Node* last = nullptr;
    Node* rest = head;
    int runs = 0;
    while (rest != nullptr) {
      Node* a = rest;
      Node* aEnd = a;
      while (aEnd->next && compare(aEnd, aEnd->next) <= 0) aEnd = aEnd->next;
      Node* b = aEnd->next;
      aEnd->next = nullptr;
      ++runs;
      if (b == nullptr) {
        *link = a;
        last = aEnd;
        break;
      }
      Node* bEnd = b;
      while (bEnd->next && compare(bEnd, bEnd->next) <= 0) bEnd = bEnd->next;
      rest = bEnd->next;
      bEnd->next = nullptr;
      ++runs;
      while (a && b) {
        step();
        if (compare(b, a) < 0) {
          *link = b;
          b = b->next;
        } else {
          *link = a;
          a = a->next;
        }
        last = *link;
        link = &last->next;
      }
      *link = a ? a : b;
      last = a ? aEnd : bEnd;
      link = &last->next;
    }
    head = out;
    if (runs <= 1) {
      if (tail) *tail = last;
      return head;
    }
  }
}

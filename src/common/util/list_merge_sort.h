// The natural merge sort shared by the client's singly linked lists.
//
// The list is split once into its runs (maximal non-decreasing stretches);
// the runs are merged as they come in the way of a binary counter (slot k
// holds the merge of 2^k runs), then the slots are merged into one list.
// Ties keep their order (the earlier run wins), so the sort is stable.
// `compare(a, b)` answers <0, 0 or >0 for two nodes; `step()` runs before
// every merge step (the GUI pump of long sorts). No memory is allocated.
#pragma once

namespace list_merge_sort_detail {

template <typename Node>
struct Run {
  Node* head = nullptr;
  Node* tail = nullptr;
};

// Merges run b into run a, which comes first in the list.
template <typename Node, typename Compare, typename Step>
Run<Node> merge(Run<Node> a, Run<Node> b, Compare& compare, Step& step) {
  Node* out = nullptr;
  Node** link = &out;
  Node* x = a.head;
  Node* y = b.head;
  while (x && y) {
    step();
    if (compare(y, x) < 0) {
      *link = y;
      link = &y->next;
      y = y->next;
    } else {
      *link = x;
      link = &x->next;
      x = x->next;
    }
  }
  *link = x ? x : y;
  return Run<Node>{out, x ? a.tail : b.tail};
}

}  // namespace list_merge_sort_detail

template <typename Node, typename Compare, typename Step>
Node* listMergeSort(Node* head, Node** tail, Compare compare, Step step) {
  using list_merge_sort_detail::merge;
  using Run = list_merge_sort_detail::Run<Node>;
  if (head == nullptr || head->next == nullptr) {
    if (tail) *tail = head;
    return head;
  }
  constexpr int kSlots = 64;
  Run slots[kSlots];
  Node* rest = head;
  while (rest != nullptr) {
    Run run{rest, rest};
    while (run.tail->next && compare(run.tail, run.tail->next) <= 0) run.tail = run.tail->next;
    rest = run.tail->next;
    run.tail->next = nullptr;
    // Slots hold earlier runs than the one at hand; higher slots earlier still.
    int k = 0;
    while (k < kSlots - 1 && slots[k].head != nullptr) {
      run = merge(slots[k], run, compare, step);
      slots[k] = Run{};
      ++k;
    }
    slots[k] = slots[k].head != nullptr ? merge(slots[k], run, compare, step) : run;
  }
  Run sorted;
  for (int k = 0; k < kSlots; ++k) {
    if (slots[k].head == nullptr) continue;
    sorted = sorted.head != nullptr ? merge(slots[k], sorted, compare, step) : slots[k];
  }
  if (tail) *tail = sorted.tail;
  return sorted.head;
}

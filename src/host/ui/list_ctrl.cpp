/*
 * Passes the list's operations to the backend, which holds the columns, items, texts and states.
 * Kept here are the virtual flag, the image list pointers and, while a sort runs, its comparison.
 * Before the control exists a call answers with 0, -1, false or an empty text. Stepping and
 * finding are loops over the item count, states and texts, with no separate case for virtual
 * lists.
 */
#include "host/ui/list_ctrl.h"

#include <unicode/uchar.h>

#include "host/ui/backend.h"

namespace host::ui {
namespace {

// Case-folded equality of the first n units (UTF-16 units folded one by
// one: enough for the names a list shows).
bool foldedEqual(std::u16string_view a, std::u16string_view b, size_t n) {
  // Keeps the loop inside both texts. With n = 0 the answer is true, so a partial search for an
  // empty text matches the first item it tries.
  if (a.size() < n || b.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (u_foldCase(a[i], U_FOLD_CASE_DEFAULT) != u_foldCase(b[i], U_FOLD_CASE_DEFAULT))
      return false;
  }
  return true;
}

}  // namespace

int ListCtrl::insertColumn(int index, const ListColumn& column) {
  return exists() ? backend().listInsertColumn(*this, index, column) : -1;
}

bool ListCtrl::deleteColumn(int column) { return exists() && backend().listDeleteColumn(*this, column); }
int ListCtrl::columnCount() { return exists() ? backend().listColumnCount(*this) : 0; }
int ListCtrl::columnWidth(int column) {
  return exists() ? backend().listColumnWidth(*this, column) : 0;
}

int ListCtrl::insertItem(int index, std::u16string_view text, int image, intptr_t data) {
  std::u16string t(text);
  return exists() && !virtual_ ? backend().listInsert(*this, index, &t, image, data) : -1;
}
int ListCtrl::insertCallbackItem(int index, int image, intptr_t data) {
  // The null text marks a text to be asked of the parent; an empty string would be a text of its
  // own.
  return exists() && !virtual_ ? backend().listInsert(*this, index, nullptr, image, data) : -1;
}
bool ListCtrl::setItemText(int index, int column, std::u16string_view text) {
  std::u16string t(text);
  return exists() && !virtual_ && backend().listSetText(*this, index, column, &t);
}
bool ListCtrl::setItemTextCallback(int index, int column) {
  return exists() && !virtual_ && backend().listSetText(*this, index, column, nullptr);
}
std::u16string ListCtrl::itemText(int index, int column) {
  return exists() ? backend().listText(*this, index, column) : std::u16string();
}
bool ListCtrl::deleteItem(int index) { return exists() && !virtual_ && backend().listDelete(*this, index); }
void ListCtrl::deleteAllItems() {
  if (!exists()) return;
  // A virtual list has only a count to clear, and it stays virtual afterwards.
  if (virtual_) backend().listSetVirtualCount(*this, 0);
  else backend().listDeleteAll(*this);
}
int ListCtrl::itemCount() { return exists() ? backend().listCount(*this) : 0; }

void ListCtrl::setVirtualCount(int count) {
  if (!exists()) return;
  // Nothing clears this flag again: from here on inserting, setting texts, deleting single items
  // and sorting are refused.
  virtual_ = true;
  backend().listSetVirtualCount(*this, count < 0 ? 0 : count);
}

uint32_t ListCtrl::itemState(int index, uint32_t mask) {
  return exists() ? backend().listState(*this, index, mask) : 0;
}
bool ListCtrl::setItemState(int index, uint32_t state, uint32_t mask) {
  return exists() && backend().listSetState(*this, index, state, mask);
}
intptr_t ListCtrl::itemData(int index) { return exists() ? backend().listData(*this, index) : 0; }
bool ListCtrl::setItemData(int index, intptr_t data) {
  return exists() && backend().listSetData(*this, index, data);
}

int ListCtrl::nextItem(int start, uint32_t flags) {
  int n = itemCount();
  // The start item itself is skipped, so passing each answer back in walks all matches. Stop at
  // -1, because passing that in begins again at item 0.
  for (int i = start < 0 ? 0 : start + 1; i < n; ++i) {
    if (flags == kNextAll) return i;
    uint32_t want = ((flags & kNextSelected) != 0 ? kItemSelected : 0) |
                    ((flags & kNextFocused) != 0 ? kItemFocused : 0);
    // With both flags given, one item must have both states.
    if ((itemState(i, want) & want) == want) return i;
  }
  return -1;
}

int ListCtrl::findItem(std::u16string_view text, uint32_t flags, int start) {
  int n = itemCount();
  if (n == 0) return -1;
  bool partial = (flags & kFindPartial) != 0;
  int first = start < 0 ? 0 : start + 1;
  // With 5 items and start 2, first is 3: without wrapping 2 steps try items 3 and 4; with it 5
  // steps try 3, 4, 0, 1, 2, the start item last.
  int steps = (flags & kFindWrap) != 0 ? n : n - first;
  for (int k = 0; k < steps; ++k) {
    int i = (first + k) % n;
    std::u16string t = itemText(i, 0);
    bool match = partial ? foldedEqual(t, text, text.size())
                         : t.size() == text.size() && foldedEqual(t, text, text.size());
    if (match) return i;
  }
  return -1;
}

bool ListCtrl::sortItems(Compare compare, intptr_t sortData) {
  if (!exists() || !compare || virtual_) return false;
  // The comparison is held only while listSort runs, for the backend to reach through
  // compareItems. Outside a sort compare_ is empty and calling it throws, so a backend must finish
  // sorting before listSort returns.
  compare_ = std::move(compare);
  sortData_ = sortData;
  bool ok = backend().listSort(*this);
  compare_ = nullptr;
  return ok;
}

int ListCtrl::hitTest(Point p) { return exists() ? backend().listHitTest(*this, p) : -1; }
bool ListCtrl::itemRect(int index, Rect* rect) {
  return exists() && backend().listItemRect(*this, index, rect);
}
bool ListCtrl::ensureVisible(int index) {
  return exists() && backend().listEnsureVisible(*this, index);
}
void ListCtrl::refresh() {
  if (exists()) backend().listRefresh(*this);
}

// The pointer is stored even before the control exists, but the backend is told only once it does.
// The list is not owned here.
void ListCtrl::setImageList(ImageList* list, bool stateList) {
  (stateList ? stateImages_ : images_) = list;
  if (exists()) backend().setListImageList(*this, list, stateList);
}

}  // namespace host::ui

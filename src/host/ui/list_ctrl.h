// The list control in report mode: columns, items with texts per column
// (given, or asked of the parent: kTextCallback), images, state images and
// data; virtual lists whose items exist only as a count and whose texts
// the parent gives; finding an item by its text; sorting by a callback.
//
// Item states use the bits of ui_types.h (selected, focused, the state
// image index << 12).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/ui/controls.h"

namespace host::ui {

class ImageList;

struct ListColumn {
  std::u16string text;
  int width = 100;
  int align = 0;  // 0 left, 1 right, 2 centre
};

// Flags of findItem.
enum : uint32_t {
  kFindString = 0x0002,   // the whole text, without regard to case
  kFindPartial = 0x0008,  // the text begins with the string
  kFindWrap = 0x0020,     // from the start again after the last item
};

// Flags of nextItem.
enum : uint32_t { kNextAll = 0, kNextSelected = 0x0002, kNextFocused = 0x0001 };

class ListCtrl : public Control {
 public:
  ListCtrl() : Control(ControlKind::kList) {}

  int insertColumn(int index, const ListColumn& column);
  int columnCount();
  int columnWidth(int column);
  // Removes a column (the texts behind it move left); false for none.
  bool deleteColumn(int column);

  // The index of the new item, or -1.
  int insertItem(int index, std::u16string_view text, int image = -1, intptr_t data = 0);
  int insertCallbackItem(int index, int image = -1, intptr_t data = 0);
  bool setItemText(int index, int column, std::u16string_view text);
  bool setItemTextCallback(int index, int column);
  std::u16string itemText(int index, int column);
  bool deleteItem(int index);
  void deleteAllItems();
  int itemCount();

  // A virtual list: count items whose texts the parent gives.
  void setVirtualCount(int count);
  bool isVirtual() const { return virtual_; }

  uint32_t itemState(int index, uint32_t mask);
  bool setItemState(int index, uint32_t state, uint32_t mask);
  intptr_t itemData(int index);
  bool setItemData(int index, intptr_t data);
  // The next item after start (-1: from the first) with the flags' state.
  int nextItem(int start, uint32_t flags);

  // The first item from start + 1 (-1: from the first) whose column-0 text
  // matches: kFindString the whole text, with kFindPartial its start,
  // both without regard to case; kFindWrap goes on from the top. -1 when
  // none matches.
  int findItem(std::u16string_view text, uint32_t flags, int start = -1);

  using Compare = std::function<int(intptr_t a, intptr_t b, intptr_t sortData)>;
  bool sortItems(Compare compare, intptr_t sortData);
  int compareItems(intptr_t a, intptr_t b) const { return compare_(a, b, sortData_); }

  int hitTest(Point p);
  bool itemRect(int index, Rect* rect);
  bool ensureVisible(int index);
  // Shows the callback texts anew.
  void refresh();

  void setImageList(ImageList* list, bool stateList);
  ImageList* imageList(bool stateList) const { return stateList ? stateImages_ : images_; }

 private:
  bool virtual_ = false;
  Compare compare_;
  intptr_t sortData_ = 0;
  ImageList* images_ = nullptr;
  ImageList* stateImages_ = nullptr;
};

}  // namespace host::ui

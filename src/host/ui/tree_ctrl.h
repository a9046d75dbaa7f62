// The tree control: items with texts (given, or asked of the parent when
// shown: kTextCallback), normal and state images, overlays, data, a
// children flag that shows the expander before the children exist,
// sorting by a callback and hit tests.
//
// Item states use the bits of ui_types.h: selected, expanded, bold, the
// overlay index in bits 8 to 11 and the state image index in bits 12 to 15
// (stateImageBits(i) == i << 12; 0 shows no state image). An overlay is
// drawn when the normal image list maps its index to an image
// (ImageList::setOverlayImage); an index it does not map draws nothing.
//
// A text given by callback is asked for when the item is inserted under a
// shown parent, when its parent is expanded and on refreshTexts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/ui/controls.h"

namespace host::ui {

class ImageList;

using TreeItem = uintptr_t;
// Insert positions and the root as parent.
constexpr TreeItem kTreeRoot = static_cast<TreeItem>(-0x10000);
constexpr TreeItem kTreeFirst = static_cast<TreeItem>(-0x0FFFF);
constexpr TreeItem kTreeLast = static_cast<TreeItem>(-0x0FFFE);
constexpr TreeItem kTreeSort = static_cast<TreeItem>(-0x0FFFD);

// Relations of TreeCtrl::relative.
enum : int {
  kTreeGetRoot = 0,
  kTreeGetNext = 1,
  kTreeGetPrevious = 2,
  kTreeGetParent = 3,
  kTreeGetChild = 4,
  kTreeGetFirstVisible = 5,
  kTreeGetNextVisible = 6,
  kTreeGetCaret = 9,
};

// Expand actions.
enum : int { kTreeCollapse = 1, kTreeExpand = 2, kTreeToggle = 3 };

// Hit-test flags.
enum : uint32_t {
  kHitNowhere = 0x0001,
  kHitOnIcon = 0x0002,
  kHitOnLabel = 0x0004,
  kHitOnIndent = 0x0008,
  kHitOnButton = 0x0010,
  kHitOnRight = 0x0020,
  kHitOnStateIcon = 0x0040,
  kHitBelow = 0x0200,
};

struct TreeInsert {
  TreeItem parent = kTreeRoot;
  TreeItem after = kTreeLast;
  bool textCallback = false;  // the parent gives the text (onItemText)
  std::u16string text;
  int image = -1;
  int selectedImage = -1;
  uint32_t state = 0;
  uint32_t stateMask = 0;
  int children = -1;  // 1: shows the expander, 0: none, -1: as the children are
  intptr_t data = 0;
};

class TreeCtrl : public Control {
 public:
  TreeCtrl() : Control(ControlKind::kTree) {}

  TreeItem insertItem(const TreeInsert& item);
  TreeItem insertItem(std::u16string_view text, TreeItem parent = kTreeRoot,
                      TreeItem after = kTreeLast);
  bool deleteItem(TreeItem item);
  void deleteAllItems();
  int count();

  // The text shown (for a callback item, what the parent last gave).
  std::u16string itemText(TreeItem item);
  bool setItemText(TreeItem item, std::u16string_view text);
  // The item takes its text from the parent from now on.
  bool setItemTextCallback(TreeItem item);
  void refreshTexts();

  uint32_t itemState(TreeItem item, uint32_t mask);
  bool setItemState(TreeItem item, uint32_t state, uint32_t mask);
  bool setItemImage(TreeItem item, int image, int selectedImage);
  int itemImage(TreeItem item);
  // The overlay image drawn over the item's image, or -1.
  int drawnOverlay(TreeItem item);
  intptr_t itemData(TreeItem item);
  bool setItemData(TreeItem item, intptr_t data);
  bool setHasChildren(TreeItem item, bool on);
  bool hasChildren(TreeItem item);

  TreeItem relative(TreeItem item, int relation);
  TreeItem root() { return relative(0, kTreeGetRoot); }
  TreeItem child(TreeItem item) { return relative(item, kTreeGetChild); }
  TreeItem nextSibling(TreeItem item) { return relative(item, kTreeGetNext); }
  TreeItem parentItem(TreeItem item) { return relative(item, kTreeGetParent); }
  TreeItem selectedItem() { return relative(0, kTreeGetCaret); }

  // Expanding sends kItemExpanding (which may veto) and kItemExpanded.
  bool expand(TreeItem item, int action);
  bool selectItem(TreeItem item);
  bool ensureVisible(TreeItem item);

  // Sorts the children of parent (kTreeRoot: the top items) by compare,
  // given the two items' data and sortData; < 0 puts the first before.
  using Compare = std::function<int(intptr_t a, intptr_t b, intptr_t sortData)>;
  bool sortChildren(TreeItem parent, Compare compare, intptr_t sortData);
  int compareItems(intptr_t a, intptr_t b) const { return compare_(a, b, sortData_); }

  TreeItem hitTest(Point p, uint32_t* flags);
  bool itemRect(TreeItem item, Rect* rect);

  // The normal images, or with stateList the state images; not owned,
  // kept while the tree uses it.
  void setImageList(ImageList* list, bool stateList);
  ImageList* imageList(bool stateList) const { return stateList ? stateImages_ : images_; }

 private:
  Compare compare_;
  intptr_t sortData_ = 0;
  ImageList* images_ = nullptr;
  ImageList* stateImages_ = nullptr;
};

}  // namespace host::ui

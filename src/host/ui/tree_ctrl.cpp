/*
 * Passes each tree operation to the backend together with the control itself, and answers with a
 * neutral value (0, -1, false or an empty text) when exists() is false. Such calls are dropped,
 * not queued, so items and states have to be set while the window exists. The object itself holds
 * only the image list pointers and, for the length of a sort, the comparison that compareItems
 * runs.
 */
#include "host/ui/tree_ctrl.h"

#include "host/ui/backend.h"

namespace host::ui {

TreeItem TreeCtrl::insertItem(const TreeInsert& item) {
  return exists() ? backend().treeInsert(*this, item) : 0;
}

// Whatever is not set here keeps the TreeInsert defaults: no images, no data, and an expander that
// follows the actual children.
TreeItem TreeCtrl::insertItem(std::u16string_view text, TreeItem parent, TreeItem after) {
  TreeInsert ins;
  ins.parent = parent;
  ins.after = after;
  ins.text = text;
  return insertItem(ins);
}

bool TreeCtrl::deleteItem(TreeItem item) { return exists() && backend().treeDelete(*this, item); }
void TreeCtrl::deleteAllItems() {
  if (exists()) backend().treeDeleteAll(*this);
}
int TreeCtrl::count() { return exists() ? backend().treeCount(*this) : 0; }

std::u16string TreeCtrl::itemText(TreeItem item) {
  return exists() ? backend().treeText(*this, item) : std::u16string();
}
bool TreeCtrl::setItemText(TreeItem item, std::u16string_view text) {
  // The backend takes a pointer because null means a callback text, so an empty string still sets
  // an empty text.
  std::u16string t(text);
  return exists() && backend().treeSetText(*this, item, &t);
}
bool TreeCtrl::setItemTextCallback(TreeItem item) {
  return exists() && backend().treeSetText(*this, item, nullptr);
}
void TreeCtrl::refreshTexts() {
  if (exists()) backend().treeRefreshTexts(*this);
}

uint32_t TreeCtrl::itemState(TreeItem item, uint32_t mask) {
  return exists() ? backend().treeState(*this, item, mask) : 0;
}
bool TreeCtrl::setItemState(TreeItem item, uint32_t state, uint32_t mask) {
  return exists() && backend().treeSetState(*this, item, state, mask);
}
bool TreeCtrl::setItemImage(TreeItem item, int image, int selectedImage) {
  return exists() && backend().treeSetImage(*this, item, image, selectedImage);
}
// The fallback is -1 because 0 is a usable image index.
int TreeCtrl::itemImage(TreeItem item) { return exists() ? backend().treeImage(*this, item) : -1; }
int TreeCtrl::drawnOverlay(TreeItem item) {
  return exists() ? backend().treeDrawnOverlay(*this, item) : -1;
}
intptr_t TreeCtrl::itemData(TreeItem item) {
  return exists() ? backend().treeData(*this, item) : 0;
}
bool TreeCtrl::setItemData(TreeItem item, intptr_t data) {
  return exists() && backend().treeSetData(*this, item, data);
}
bool TreeCtrl::setHasChildren(TreeItem item, bool on) {
  return exists() && backend().treeSetHasChildren(*this, item, on);
}
bool TreeCtrl::hasChildren(TreeItem item) {
  return exists() && backend().treeHasChildren(*this, item);
}

TreeItem TreeCtrl::relative(TreeItem item, int relation) {
  return exists() ? backend().treeRelative(*this, item, relation) : 0;
}

bool TreeCtrl::expand(TreeItem item, int action) {
  return exists() && backend().treeExpand(*this, item, action);
}
bool TreeCtrl::selectItem(TreeItem item) { return exists() && backend().treeSelect(*this, item); }
bool TreeCtrl::ensureVisible(TreeItem item) {
  return exists() && backend().treeEnsureVisible(*this, item);
}

// The backend call takes no comparison, so it has to be stored first for compareItems to find.
// With item data 5 and 3 and a compare returning a - b, the result is 2, which puts the item with
// 3 first.
bool TreeCtrl::sortChildren(TreeItem parent, Compare compare, intptr_t sortData) {
  if (!exists() || !compare) return false;
  compare_ = std::move(compare);
  sortData_ = sortData;
  bool ok = backend().treeSortChildren(*this, parent);
  // Releases what the callback captured; compareItems must not be called after this, as an empty
  // std::function throws.
  compare_ = nullptr;
  return ok;
}

TreeItem TreeCtrl::hitTest(Point p, uint32_t* flags) {
  // Set beforehand so that the caller gets a defined flag without a window too; the backend is
  // handed a valid pointer even if flags is null.
  uint32_t f = kHitNowhere;
  TreeItem item = exists() ? backend().treeHitTest(*this, p, &f) : 0;
  if (flags != nullptr) *flags = f;
  return item;
}

bool TreeCtrl::itemRect(TreeItem item, Rect* rect) {
  return exists() && backend().treeItemRect(*this, item, rect);
}

// The pointer is stored even without a window, so imageList returns it, but the backend hears of
// it only if the window exists at this call.
void TreeCtrl::setImageList(ImageList* list, bool stateList) {
  (stateList ? stateImages_ : images_) = list;
  if (exists()) backend().setTreeImageList(*this, list, stateList);
}

}  // namespace host::ui

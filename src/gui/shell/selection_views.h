// The selection views of the operation windows: the tree pane, which shows
// the containers of a tree model (categories, file spaces, directories,
// system objects) with a state box per node and reads children only when a
// node is expanded, and the list pane, which shows the files of the
// container chosen in the tree, sortable by name, size and time.
//
// The views never own the model: an item's data is the node's link, and
// texts, images and states are given when the control asks for them. The
// list is virtual: it holds the nodes of its items itself, sorts them
// itself and answers every text and image on demand, so that filling it
// with the 100,000 files of one directory costs one entry per file.
//
// Selection states 0 (none), 1 (partly), 2 (every child), 3 (ticked) show
// the cells 3, 2, 4 and 1 of bitmap 157; overlay 1 (cell 3 of bitmap 173)
// marks an excluded object, overlay 2 (cell 4) an inactive server version;
// both together (index 3) show none.
//
// The views send their informs to the inform target (the frame's relay
// window), and those the frame itself takes (3212, 3213, 3700) to their
// frame when they sit in an operation window (activity_frame.h).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/string/qschar.h"
#include "host/ui/doc_view.h"
#include "host/ui/image_list.h"
#include "host/ui/list_ctrl.h"
#include "host/ui/tree_ctrl.h"

class DBaseWindow;
class DcgFileSystemTree;
class DActivityFrame;
class DListArrayView;
struct DcgNodeRecord;
struct DcgTreeLink;

enum : int {
  IDB_SELECTION_STATES = 157,
  IDB_NODE_IMAGES = 173,
  IDR_LIST_CONTEXT_MENU = 3087,
  IDC_SELECTION_TREE = 100,
  IDC_SELECTION_LIST = 101,
  // Timer of the tree's caret rest.
  kCaretTimer = 1,
  kCaretRestMs = 500,
};

// Informs of the views.
enum : uint32_t {
  INFORM_INCLEXCL_REQUEST = 3212,
  INFORM_SELECTION_FLAGS = 3213,
  INFORM_RERUN_FIND = 3614,
  INFORM_SELECTION_CHANGED = 3700,
};

// Messages the views show.
enum : unsigned {
  MSG_VIEW_NO_MEMORY = 1752,
  MSG_VIEW_PATTERN_WIDER = 15904,
  MSG_VIEW_CAPTION = 15640,
};

// The include/exclude request record a view hands to its frame (inform
// 3212, the record as data word): the path, the drive-letter form of a
// network path, the mode (1 include, 2 exclude) and the kind (2 archive
// file, 3 backup file, 6 directory).
constexpr int kInclExclPathChars = 8497;
struct DInclExclRequest {
  qsChar path[kInclExclPathChars];
  qsChar path2[kInclExclPathChars];
  uint8_t mode;
  uint8_t kind;
};
enum : uint8_t {
  INCLEXCL_INCLUDE = 1,
  INCLEXCL_EXCLUDE = 2,
  INCLEXCL_KIND_ARCHIVE_FILE = 2,
  INCLEXCL_KIND_BACKUP_FILE = 3,
  INCLEXCL_KIND_DIRECTORY = 6,
};

// The image of a node type in bitmap 173 (trees: a directory shows 1 when
// expanded in the view).
int selectionNodeImage(int nodeType, bool viewExpanded);
// Rewrites path in place to its drive-letter form: over an administrative
// share's "$" (and the character before it, or letter), else with a letter
// over the two characters that end the file-space name in the path; the
// position where the drive-letter form starts. Unchanged without "$" and
// letter.
qsChar* selectionDriveLetterPath(qsChar* path, qsChar letter, const qsChar* fileSpaceName);
// The low three bits of a node's include-exclude status (no record: -1).
int selectionInclExclStatus(const DcgNodeRecord* record);

// The base of the tree pane: a view with a tree control filling it, that
// knows its model, a context value and its inform target.
class DArrayView : public host::ui::View {
 public:
  DArrayView();
  ~DArrayView() override;
  bool create(host::ui::Window& parent, host::ui::Document* doc) override;

  virtual void setModel(DcgFileSystemTree* model) { model_ = model; }
  virtual void setContext(uint32_t low, uint32_t high) {
    context_[0] = low;
    context_[1] = high;
  }
  virtual void setInformTarget(DBaseWindow* target) { informTarget_ = target; }
  DcgFileSystemTree* model() const { return model_; }
  DBaseWindow* informTarget() const { return informTarget_; }
  host::ui::TreeCtrl& treeCtrl() { return tree_; }

 protected:
  void onSize(host::ui::Size size) override;
  void inform(uint32_t id, intptr_t data);

  DcgFileSystemTree* model_ = nullptr;
  uint32_t context_[2] = {0, 0};
  DBaseWindow* informTarget_ = nullptr;
  host::ui::TreeCtrl tree_;
};

// The generic selection tree.
class DHierArrayView : public DArrayView {
 public:
  DHierArrayView();

  void setLinkedList(DListArrayView* list) { linkedList_ = list; }
  void setLinkedFindList(DListArrayView* list) { linkedFindList_ = list; }
  DListArrayView* linkedList() const { return linkedList_; }
  DListArrayView* linkedFindList() const { return linkedFindList_; }
  void setOwnViewsActive(int on) { ownViewsActive_ = on; }
  int ownViewsActive() const { return ownViewsActive_; }

  // The model's first top-level node as the first item (state box 3 until
  // its state is read), filled again where the model says it was expanded.
  virtual void showRoot();
  virtual void deselectCurrent() { setCurrentState(0); }
  virtual void selectCurrent() { setCurrentState(3); }
  // States 0 and 3 only: the item and every item below show the state; the
  // list is filled again where it shows one of them.
  virtual void setItemStateImage(host::ui::TreeItem item, int state);
  // The item and its ancestors show their nodes' states.
  virtual void refreshAncestorImages(host::ui::TreeItem item);
  // The record and node the selection commands work on: the caret's when
  // the tree has the focus, else the list's first selected item's, else
  // the caret's; null when none.
  virtual DcgNodeRecord* currentNodeRecord();
  virtual DcgTreeLink* currentNode();
  // Sends the node's status text (null: the last node's) as inform 3603.
  virtual void showStatusFor(DcgTreeLink* node);
  virtual void deleteAllItems();
  virtual void fillChildren(DcgTreeLink* node, host::ui::TreeItem item);
  // The include-exclude marks after a request: from the first top-level
  // item down (its siblings are not visited).
  virtual void reapplyInclExclMarks(int isDirectoryRequest, int keepSelection);
  virtual void reapplyInclExclFrom(host::ui::TreeItem item, int isDirectoryRequest, int keepSelection);
  // The overlays of the node's files in the list, where the re-evaluation
  // changed them.
  virtual void refreshListOverlays(DcgTreeLink* node);
  // part 1 the state box (toggles), 2 the label or image (shows the files).
  virtual void clickItem(host::ui::TreeItem item, int part);
  virtual void showFilesOfCaret();
  // The request for the node (types 2 and 3) to the frame as inform 3212.
  virtual void buildInclExclRequest(DActivityFrame* frame, DcgTreeLink* node, int mode);
  virtual int inclExclCurrent(DActivityFrame* frame, int mode);
  virtual int setCurrentState(int state);
  virtual int collapse(host::ui::TreeItem item, DcgTreeLink* node);
  virtual int expand(host::ui::TreeItem item, DcgTreeLink* node);
  virtual void onItemExpanding(host::ui::TreeItem item, bool expanding);
  // stateGiven 0: 0 from a ticked node, else 3.
  virtual void toggleState(host::ui::TreeItem item, DcgTreeLink* node, int state, int stateGiven);
  virtual void removeChildItems(DcgTreeLink* node, host::ui::TreeItem item);
  virtual int showFilesInList(DcgTreeLink* node, host::ui::TreeItem item);
  // The state image bits (index << 12) of a selection state.
  static uint32_t stateImageFor(int selectionState);
  virtual void setExpansion(host::ui::TreeItem item, int action);

  // The node of an item; null for none.
  DcgTreeLink* nodeOf(host::ui::TreeItem item);
  // The item of a node among the items made so far; 0 for none.
  host::ui::TreeItem itemOf(DcgTreeLink* node);
  // The text an item shows (the on-demand text).
  std::u16string nodeText(DcgTreeLink* node);

 protected:
  bool onItemText(host::ui::ItemTextRequest& request) override;
  void onNotify(host::ui::Notification& n) override;
  void onMouseDown(host::ui::Point at) override;
  // Reports a collapse's or expansion's code: 0 and 2 are silent.
  void reportResult(int rc);
  host::ui::TreeItem findItem(host::ui::TreeItem from, DcgTreeLink* node);

  DListArrayView* linkedList_ = nullptr;
  DListArrayView* linkedFindList_ = nullptr;
  int32_t ownViewsActive_ = 1;
  DcgTreeLink* rememberedNode_ = nullptr;
  DcgTreeLink* statusNode_ = nullptr;
  host::ui::TreeItem stopItem_ = 0;
};

// The tree pane of the operation windows: the image lists of bitmaps 157
// and 173, Space to toggle, the list refreshed when the caret rests, and
// the frame told of clicks.
class DActivityTreeView : public DHierArrayView {
 public:
  DActivityTreeView();
  void onInitialUpdate() override;
  void toggleState(host::ui::TreeItem item, DcgTreeLink* node, int state, int stateGiven) override;

 protected:
  bool preTranslateKey(const host::ui::KeyPress& key) override;
  void onTimer(int timerId) override;
  void onMouseDown(host::ui::Point at) override;
  void onNotify(host::ui::Notification& n) override;

 private:
  host::ui::ImageList states_;
  host::ui::ImageList images_;
};

// The generic list over a tree model: the file children of one container.
class DListArrayView : public host::ui::View {
 public:
  DListArrayView();
  ~DListArrayView() override;
  bool create(host::ui::Window& parent, host::ui::Document* doc) override;

  void setModel(DcgFileSystemTree* model) { model_ = model; }
  void setLinkedTree(DHierArrayView* tree) { linkedTree_ = tree; }
  void setLinkedList(DListArrayView* list) { linkedList_ = list; }
  void setFullPath(int on) { fullPath_ = on; }
  DcgFileSystemTree* model() const { return model_; }
  host::ui::ListCtrl& listCtrl() { return list_; }

  // The node's visible files, sorted by name; item becomes the listed item.
  virtual void fillFiles(DcgTreeLink* node, host::ui::TreeItem item);
  virtual void deleteAllItems();
  virtual int itemCount() const { return static_cast<int>(nodes_.size()); }
  // Items whose node the model no longer has go; changed ones show their
  // include-exclude overlay anew.
  virtual void refreshStates();
  virtual void selectItem(int index);
  host::ui::TreeItem listedItem() const { return listedItem_; }
  DListArrayView* linkedList() const { return linkedList_; }
  virtual int selectSelected() { return setSelectedState(3); }
  virtual int deselectSelected() { return setSelectedState(0); }
  virtual int toggleState(int index, DcgTreeLink* node, int state, int stateGiven);
  // Requests for the selected files that fit the mode; 0 when the list has
  // not the focus or nothing selected.
  virtual int inclExclSelected(DActivityFrame* frame, int mode);
  virtual void buildInclExclRequest(DActivityFrame* frame, DcgTreeLink* node, int mode);
  // Menu 3087 at a screen point, when the last right click hit an item.
  virtual void showContextMenu(host::ui::Point at);
  virtual void refreshTreeImages();
  // Every selected item to the state; 0 when the list has not the focus or
  // nothing selected.
  virtual int setSelectedState(int state);
  // The state image bits of a selection state (the tree's cells).
  static uint32_t stateImageFor(int selectionState);
  static int isSelectedState(int state) { return state >= 1 && state <= 3 ? 1 : 0; }

  // Sorting by column 0 (name), 1 (size) or 2 (modification time); others
  // compare equal.
  virtual void sortBy(int key);
  int sortKey() const { return sortKey_; }
  // The node of an item; null outside the list.
  DcgTreeLink* nodeAt(int index) const;
  int indexOf(DcgTreeLink* node) const;
  // The overlay index of an item (0 none, 1 excluded, 2 inactive, 3 both).
  int overlayAt(int index) const;
  int selectedCount();
  int firstSelected();
  // The text of a logical column of an item.
  virtual std::u16string columnText(int index, int column);

 protected:
  bool onItemText(host::ui::ItemTextRequest& request) override;
  void onNotify(host::ui::Notification& n) override;
  void onSize(host::ui::Size size) override;
  // A click on an item's state box toggles it.
  void onMouseDown(host::ui::Point at) override;
  // Whether a point of the list lies on the item's state box.
  bool onStateBox(int index, host::ui::Point at);
  // The logical column of a shown position (the base shows every column
  // at its position).
  virtual int columnAt(int position) const { return position; }
  // The order of two nodes by the key: < 0, 0 or > 0.
  virtual int compareNodes(DcgTreeLink* a, DcgTreeLink* b, int key);
  // Overlays from the node's records.
  int computeOverlay(DcgTreeLink* node);
  void checkSortMenu(int key);
  // Sorts the rows by key 0 (name), 1 (size) or 2 (modification time).
  void sortRows(int key);
  DActivityFrame* activityFrame();

  DHierArrayView* linkedTree_ = nullptr;
  DListArrayView* linkedList_ = nullptr;
  DcgFileSystemTree* model_ = nullptr;
  int32_t fullPath_ = 0;
  host::ui::TreeItem listedItem_ = 0;
  int32_t sortKey_ = 0;
  int32_t hitFlag_ = 0;
  std::vector<DcgTreeLink*> nodes_;
  std::vector<uint8_t> overlays_;
  host::ui::ListCtrl list_;
};

// The list pane of the operation windows: seven columns (name, size,
// modified, created, backed up, archived, management class), of which each
// window removes those it does not use; the image lists, Space, the right
// click and its menu.
class DActivityListView : public DListArrayView {
 public:
  DActivityListView();
  void onInitialUpdate() override;
  // Removes a logical column (0 to 6); false when it is not shown.
  bool removeColumn(int column);
  int columnPosition(int column) const { return column >= 0 && column < 7 ? position_[column] : -1; }
  int columnAt(int position) const override {
    return position >= 0 && position < 7 ? columnOf_[position] : -1;
  }
  std::u16string columnText(int index, int column) override;
  void sortBy(int key) override;
  // The base's toggle, then the frame hears of the change (run and
  // estimate follow the selection whichever pane changed it).
  int toggleState(int index, DcgTreeLink* node, int state, int stateGiven) override;

 protected:
  bool preTranslateKey(const host::ui::KeyPress& key) override;
  void onNotify(host::ui::Notification& n) override;
  void onMouseDown(host::ui::Point at) override;
  int compareNodes(DcgTreeLink* a, DcgTreeLink* b, int key) override;

 private:
  void rightClick(int index);
  host::ui::ImageList states_;
  host::ui::ImageList images_;
  int position_[7] = {0, 1, 2, 3, 4, 5, 6};
  int columnOf_[7] = {0, 1, 2, 3, 4, 5, 6};
};

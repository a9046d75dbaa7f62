// The wx backend's tree and list controls: wx's controls with the layer's
// callbacks (texts asked of the parent, sorting by the layer's compare),
// their XRC handlers, and the images with overlays drawn in.
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/treectrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <map>

#include "host/ui/image_list.h"
#include "host/ui/list_ctrl.h"
#include "host/ui/tree_ctrl.h"
#include "host/ui/wx/wx_peer.h"

namespace host::ui {
namespace wxui {
namespace {

// What a tree item keeps besides wx's own: the layer's data, whether the
// parent gives its text, its base images and overlay index.
class ItemData : public wxTreeItemData {
 public:
  intptr_t data = 0;
  // While set, askText fetches the text from the parent; treeSetText with a text clears it.
  bool callback = false;
  int image = -1;
  // A negative value means no selected image of its own: applyImages then shows image for both
  // states.
  int selectedImage = -1;
  int overlay = 0;
};

// The tree control behind TreeCtrl. The root is added at once and stays hidden: the items a
// program sees as top level are its children, and since the root has no ItemData, helpers that
// meet it get null. Sorting comes back here through OnCompareItems, which wx calls for the pairs
// it compares.
class QelTree : public wxTreeCtrl {
 public:
  QelTree(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style)
      : wxTreeCtrl(parent, id, pos, size, style | wxTR_HIDE_ROOT) {
    AddRoot(wxEmptyString);
  }

 protected:
  int OnCompareItems(const wxTreeItemId& a, const wxTreeItemId& b) override {
    auto* t = dynamic_cast<TreeCtrl*>(theBackend().layerOf(this));
    auto* da = static_cast<ItemData*>(GetItemData(a));
    auto* db = static_cast<ItemData*>(GetItemData(b));
    if (t == nullptr || da == nullptr || db == nullptr) return 0;
    return t->compareItems(da->data, db->data);
  }
};

// What a list item keeps: the layer's data and state image, and which
// columns the parent gives.
struct ListData {
  intptr_t data = 0;
  uint32_t stateImage = 0;
  // One flag per column, true where the parent gives the text. It may be shorter than the column
  // count when columns were added after the item; listSetText grows it.
  std::vector<bool> callback;
};

// The list control behind ListCtrl, in two modes. A plain list holds its texts in wx and a
// ListData per item; a virtual one holds neither, and wx calls the OnGet methods when it needs an
// item. wx stores only a pointer to a ListData, so the list owns them in owned_ and frees them
// itself.
class QelList : public wxListCtrl {
 public:
  QelList(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style)
      : wxListCtrl(parent, id, pos, size, style) {}

  // A virtual list's images: the parent gives each item's image, state
  // image and overlay with its first column's text; they are drawn as one
  // picture, the state image left of the image with its overlay.
  const ImageList* layerImages = nullptr;
  const ImageList* layerStates = nullptr;
  wxImageList* shown = nullptr;  // owned by the control
  // Maps a packed image, state and overlay to an index in shown; it must be cleared whenever shown
  // is replaced, as the indices belong to that list. Mutable because it fills during const calls
  // from wx.
  mutable std::map<uint64_t, int> composites;
  ~QelList() override {
    for (ListData* d : owned_) delete d;
  }

  ListData* newData() {
    auto* d = new ListData;
    owned_.push_back(d);
    return d;
  }
  void freeData(ListData* d) {
    owned_.erase(std::remove(owned_.begin(), owned_.end(), d), owned_.end());
    delete d;
  }
  // To be called only once no item refers to the data any more: both callers empty the list first.
  void freeAll() {
    for (ListData* d : owned_) delete d;
    owned_.clear();
  }

 protected:
  wxString OnGetItemText(long item, long column) const override {
    auto* l = dynamic_cast<ListCtrl*>(theBackend().layerOf(const_cast<QelList*>(this)));
    if (l == nullptr || l->parent() == nullptr) return wxEmptyString;
    ItemTextRequest r;
    r.controlId = l->id();
    r.index = static_cast<int>(item);
    r.column = static_cast<int>(column);
    return l->parent()->handleItemText(r) ? toWx(r.text) : wxString();
  }

  // The parent is asked for column 0 again here, since wx wants text and picture in separate
  // calls; -1 tells wx to draw no picture.
  int OnGetItemImage(long item) const override {
    auto* l = dynamic_cast<ListCtrl*>(theBackend().layerOf(const_cast<QelList*>(this)));
    if (l == nullptr || l->parent() == nullptr || shown == nullptr) return -1;
    ItemTextRequest r;
    r.controlId = l->id();
    r.index = static_cast<int>(item);
    r.column = 0;
    if (!l->parent()->handleItemText(r)) return -1;
    return composite(r.image, stateImageOf(r.state), overlayOf(r.state));
  }
  int OnGetItemColumnImage(long item, long column) const override {
    return column == 0 ? OnGetItemImage(item) : -1;
  }

 private:
  // The picture of an image, a state image (0: none) and an overlay (0:
  // none; one the image list does not map draws nothing).
  int composite(int image, int state, int overlay) const {
    const ImageList* images = layerImages;
    const ImageList* states = layerStates;
    const int sw = states != nullptr ? states->imageSize().width : 0;
    const int iw = images != nullptr ? images->imageSize().width : 0;
    const int h = std::max(states != nullptr ? states->imageSize().height : 0,
                           images != nullptr ? images->imageSize().height : 0);
    if (sw + iw == 0 || h == 0) return -1;
    // Image 5, state 2 and overlay 1 pack to 0x050201. The image goes through uint32_t first, so
    // that -1 becomes 0xFFFFFFFF and its sign bits do not spread over the top of the key; state
    // and overlay get eight bits each.
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(image)) << 16) |
                         (static_cast<uint64_t>(state & 0xFF) << 8) | static_cast<uint64_t>(overlay & 0xFF);
    if (auto it = composites.find(key); it != composites.end()) return it->second;
    RgbaImage out;
    out.width = sw + iw;
    out.height = h;
    out.pixels.assign(static_cast<size_t>(out.width) * h * 4, 0);
    auto draw = [&](const ImageList* from, int index, int left) {
      // A missing list or an index outside it draws nothing, so an image of -1 leaves its part
      // transparent.
      if (from == nullptr || index < 0 || index >= from->count()) return;
      const RgbaImage& src = from->image(index);
      for (int y = 0; y < src.height && y < h; ++y)
        for (int x = 0; x < src.width && left + x < out.width; ++x) {
          const uint8_t* sp = src.at(x, y);
          uint8_t* dp = out.at(left + x, y);
          const int a = sp[3];
          if (a == 0) continue;
          for (int k = 0; k < 3; ++k) dp[k] = static_cast<uint8_t>((sp[k] * a + dp[k] * (255 - a)) / 255);
          dp[3] = static_cast<uint8_t>(std::max<int>(dp[3], a));
        }
    };
    if (state > 0) draw(states, state, 0);
    draw(images, image, sw);
    if (overlay != 0 && images != nullptr) draw(images, images->overlayImage(overlay), sw);
    const int index = shown->Add(toBitmap(out));
    composites[key] = index;
    return index;
  }

 public:

 private:
  std::vector<ListData*> owned_;
};

// Builds a QelTree where an XRC file has a wxTreeCtrl, so that treeOf finds its own class behind
// loaded templates. The styles added are the names a node's style may use.
class TreeXmlHandler : public wxXmlResourceHandler {
 public:
  TreeXmlHandler() {
    XRC_ADD_STYLE(wxTR_EDIT_LABELS);
    XRC_ADD_STYLE(wxTR_NO_BUTTONS);
    XRC_ADD_STYLE(wxTR_HAS_BUTTONS);
    XRC_ADD_STYLE(wxTR_TWIST_BUTTONS);
    XRC_ADD_STYLE(wxTR_NO_LINES);
    XRC_ADD_STYLE(wxTR_FULL_ROW_HIGHLIGHT);
    XRC_ADD_STYLE(wxTR_LINES_AT_ROOT);
    XRC_ADD_STYLE(wxTR_HIDE_ROOT);
    XRC_ADD_STYLE(wxTR_ROW_LINES);
    XRC_ADD_STYLE(wxTR_HAS_VARIABLE_ROW_HEIGHT);
    XRC_ADD_STYLE(wxTR_SINGLE);
    XRC_ADD_STYLE(wxTR_MULTIPLE);
    XRC_ADD_STYLE(wxTR_DEFAULT_STYLE);
    AddWindowStyles();
  }
  wxObject* DoCreateResource() override {
    auto* tree = new QelTree(m_parentAsWindow, GetID(), GetPosition(), GetSize(),
                             GetStyle("style", wxTR_DEFAULT_STYLE));
    tree->SetName(GetName());
    SetupWindow(tree);
    return tree;
  }
  bool CanHandle(wxXmlNode* node) override { return IsOfClass(node, "wxTreeCtrl"); }
};

// Does the same for wxListCtrl. wxLC_VIRTUAL is among the names, so a template can make a list
// virtual from the start, and code working on a list must ask IsVirtual instead of assuming a
// mode.
class ListXmlHandler : public wxXmlResourceHandler {
 public:
  ListXmlHandler() {
    XRC_ADD_STYLE(wxLC_LIST);
    XRC_ADD_STYLE(wxLC_REPORT);
    XRC_ADD_STYLE(wxLC_ICON);
    XRC_ADD_STYLE(wxLC_SMALL_ICON);
    XRC_ADD_STYLE(wxLC_ALIGN_TOP);
    XRC_ADD_STYLE(wxLC_ALIGN_LEFT);
    XRC_ADD_STYLE(wxLC_AUTOARRANGE);
    XRC_ADD_STYLE(wxLC_USER_TEXT);
    XRC_ADD_STYLE(wxLC_EDIT_LABELS);
    XRC_ADD_STYLE(wxLC_NO_HEADER);
    XRC_ADD_STYLE(wxLC_SINGLE_SEL);
    XRC_ADD_STYLE(wxLC_SORT_ASCENDING);
    XRC_ADD_STYLE(wxLC_SORT_DESCENDING);
    XRC_ADD_STYLE(wxLC_VIRTUAL);
    XRC_ADD_STYLE(wxLC_HRULES);
    XRC_ADD_STYLE(wxLC_VRULES);
    XRC_ADD_STYLE(wxLC_NO_SORT_HEADER);
    AddWindowStyles();
  }
  wxObject* DoCreateResource() override {
    auto* list = new QelList(m_parentAsWindow, GetID(), GetPosition(), GetSize(),
                             GetStyle("style", wxLC_REPORT));
    list->SetName(GetName());
    SetupWindow(list);
    return list;
  }
  bool CanHandle(wxXmlNode* node) override { return IsOfClass(node, "wxListCtrl"); }
};

// The tree must have a peer with a native window. The dynamic_cast checks for a wxTreeCtrl; that
// it is a QelTree rests on makeTree and TreeXmlHandler, which make no other class.
QelTree* treeOf(TreeCtrl& t) {
  return static_cast<QelTree*>(dynamic_cast<wxTreeCtrl*>(theBackend().peer(t)->win));
}
QelList* listOf(ListCtrl& l) {
  return static_cast<QelList*>(dynamic_cast<wxListCtrl*>(theBackend().peer(l)->win));
}

wxTreeItemId idOf(uintptr_t h) { return wxTreeItemId(reinterpret_cast<void*>(h)); }
// A handle is wx's item pointer as a number, with 0 for no item; it means nothing once the item is
// deleted, which is why itemOf checks it first.
uintptr_t handleOf(const wxTreeItemId& id) {
  return id.IsOk() ? reinterpret_cast<uintptr_t>(id.GetID()) : 0;
}

// An item of the tree; invalid for 0, the root or a handle the tree no
// longer holds.
wxTreeItemId itemOf(QelTree* tree, uintptr_t h) {
  if (h == 0 || h == kTreeRoot) return wxTreeItemId();
  auto* t = dynamic_cast<TreeCtrl*>(theBackend().layerOf(tree));
  Peer* p = t != nullptr ? theBackend().peer(*t) : nullptr;
  // The handle is looked up in the set before it is turned into an id: a stale one would point at
  // freed memory.
  if (p == nullptr || p->treeItems.count(h) == 0) return wxTreeItemId();
  return idOf(h);
}

ItemData* dataOf(QelTree* tree, const wxTreeItemId& id) {
  return static_cast<ItemData*>(tree->GetItemData(id));
}

// Stores the parent's answer in wx, where it stays until the next question: on insertion, on
// expanding, in treeSetText or in treeRefreshTexts. Items with a text of their own are left alone,
// and a parent that declines leaves the old text.
void askText(TreeCtrl& t, QelTree* tree, const wxTreeItemId& id) {
  ItemData* d = dataOf(tree, id);
  if (d == nullptr || !d->callback || t.parent() == nullptr) return;
  ItemTextRequest r;
  r.controlId = t.id();
  r.item = handleOf(id);
  r.data = d->data;
  if (t.parent()->handleItemText(r)) tree->SetItemText(id, toWx(r.text));
}

// Only the direct parent is tested, not those above it. The hidden root counts as open, so
// top-level items take their texts at once.
bool shownParent(QelTree* tree, const wxTreeItemId& parent) {
  return parent == tree->GetRootItem() || tree->IsExpanded(parent);
}

// The image shown for a base image with the item's overlay drawn in.
int shownImage(TreeCtrl& t, Peer* p, int base, int overlay) {
  ImageList* images = t.imageList(false);
  if (base < 0 || images == nullptr || p->treeImages == nullptr) return base;
  // The overlay is a number the image list maps to one of its images, and the cache key holds that
  // image's index. With 50 base images, base 3 and overlay 1 mapped to image 40 give the key (3,
  // 40), and the first composite made gets index 50, behind the copied images.
  int over = overlay != 0 ? images->overlayImage(overlay) : -1;
  if (over < 0) return base;
  auto key = std::make_pair(base, over);
  if (auto it = p->composites.find(key); it != p->composites.end()) return it->second;
  RgbaImage composed = images->image(base);
  const RgbaImage& top = images->image(over);
  for (int y = 0; y < composed.height && y < top.height; ++y) {
    for (int x = 0; x < composed.width && x < top.width; ++x) {
      const uint8_t* s = top.at(x, y);
      uint8_t* d = composed.at(x, y);
      if (s[3] == 0) continue;
      int a = s[3];
      // Each channel mixes by the overlay's alpha: 200 at alpha 128 over 100 gives (200*128 +
      // 100*127) / 255 = 150. The larger alpha is kept.
      for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((s[k] * a + d[k] * (255 - a)) / 255);
      d[3] = static_cast<uint8_t>(std::max<int>(d[3], a));
    }
  }
  int index = p->treeImages->Add(toBitmap(composed));
  p->composites[key] = index;
  return index;
}

void applyImages(TreeCtrl& t, QelTree* tree, const wxTreeItemId& id) {
  ItemData* d = dataOf(tree, id);
  Peer* p = theBackend().peer(t);
  if (d == nullptr) return;
  tree->SetItemImage(id, shownImage(t, p, d->image, d->overlay), wxTreeItemIcon_Normal);
  int sel = d->selectedImage < 0 ? d->image : d->selectedImage;
  tree->SetItemImage(id, shownImage(t, p, sel, d->overlay), wxTreeItemIcon_Selected);
}

// Fills in the sender and hands n to the parent within the same call; an answer such as veto comes
// back in n, which is why it is not const. A control without a parent tells nobody.
void notifyParent(Window& control, Notification& n) {
  n.controlId = control.id();
  n.control = &control;
  if (Window* parent = control.parent()) parent->handleNotify(n);
}

// Images are added in order, so a layer index also holds in the wx list. The caller owns the
// result and passes it on with one of the Assign calls.
wxImageList* toWxList(const ImageList& list) {
  Size s = list.imageSize();
  auto* out = new wxImageList(s.width, s.height, true, list.count());
  for (int i = 0; i < list.count(); ++i) out->Add(toBitmap(list.image(i)));
  return out;
}

}  // namespace

wxWindow* makeTree(wxWindow* parent, int id, const wxRect& rect) {
  return new QelTree(parent, id, rect.GetPosition(), rect.GetSize(),
                     wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE);
}

wxWindow* makeList(wxWindow* parent, int id, const wxRect& rect) {
  return new QelList(parent, id, rect.GetPosition(), rect.GetSize(), wxLC_REPORT);
}

// Must run before a template with these controls is loaded. InsertHandler puts these ahead of
// handlers already there, so they win over wx's own for the same class names; wx owns and deletes
// them.
void registerItemHandlers() {
  wxXmlResource::Get()->InsertHandler(new TreeXmlHandler);
  wxXmlResource::Get()->InsertHandler(new ListXmlHandler);
}

void bindParentMouse(uint64_t handle, wxWindow* win);

// Turns wx tree events into notifications to the parent. The handlers keep the window's handle and
// look the TreeCtrl up at each event, so an event that arrives after the layer's window is gone
// tells nobody.
void bindTree(TreeCtrl& t, wxTreeCtrl* native) {
  uint64_t handle = t.handle();
  bindParentMouse(handle, native);
  // Keeps treeItems equal to the items that exist, which itemOf relies on. wx sends this event for
  // each item that goes, also for the children of a deleted branch, so the delete methods need no
  // bookkeeping of their own.
  native->Bind(wxEVT_TREE_DELETE_ITEM, [handle, native](wxTreeEvent& e) {
    // A tree destroyed with its window deletes its items after its peer
    // went: nothing is kept for it then.
    if (theBackend().peerOfNative(native) != nullptr)
      if (Window* w = windowFromHandle(handle))
        if (Peer* p = theBackend().peer(*w)) p->treeItems.erase(handleOf(e.GetItem()));
    e.Skip();
  });
  auto tell = [handle](Notify code, const wxTreeItemId& item, bool expanding) {
    auto* tc = dynamic_cast<TreeCtrl*>(windowFromHandle(handle));
    if (tc == nullptr) return false;
    Notification n;
    n.code = code;
    n.item = handleOf(item);
    n.expanding = expanding;
    notifyParent(*tc, n);
    return n.veto;
  };
  // Order matters here: the parent is told first and may add children or veto, and only then are
  // the texts asked. wx has not expanded the item yet, so shownParent would still be false for it
  // and askText is called without that test.
  native->Bind(wxEVT_TREE_ITEM_EXPANDING, [tell, handle](wxTreeEvent& e) {
    if (tell(Notify::kItemExpanding, e.GetItem(), true)) {
      e.Veto();
      return;
    }
    // The children the parent just made, and those there before, take
    // their texts now that they are shown.
    auto* tc = dynamic_cast<TreeCtrl*>(windowFromHandle(handle));
    // The parent's handler may have destroyed the tree.
    if (tc == nullptr) return;
    QelTree* tree = treeOf(*tc);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(e.GetItem(), cookie); c.IsOk();
         c = tree->GetNextChild(e.GetItem(), cookie))
      askText(*tc, tree, c);
  });
  native->Bind(wxEVT_TREE_ITEM_EXPANDED,
               [tell](wxTreeEvent& e) { tell(Notify::kItemExpanded, e.GetItem(), true); });
  native->Bind(wxEVT_TREE_ITEM_COLLAPSING, [tell](wxTreeEvent& e) {
    if (tell(Notify::kItemExpanding, e.GetItem(), false)) e.Veto();
  });
  native->Bind(wxEVT_TREE_ITEM_COLLAPSED,
               [tell](wxTreeEvent& e) { tell(Notify::kItemExpanded, e.GetItem(), false); });
  native->Bind(wxEVT_TREE_SEL_CHANGED,
               [tell](wxTreeEvent& e) { tell(Notify::kSelChanged, e.GetItem(), true); });
  native->Bind(wxEVT_TREE_ITEM_ACTIVATED,
               [tell](wxTreeEvent& e) { tell(Notify::kDoubleClick, e.GetItem(), true); });
  native->Bind(wxEVT_TREE_ITEM_RIGHT_CLICK,
               [tell](wxTreeEvent& e) { tell(Notify::kRightClick, e.GetItem(), true); });
  native->Bind(wxEVT_TREE_KEY_DOWN, [handle](wxTreeEvent& e) {
    auto* tc = dynamic_cast<TreeCtrl*>(windowFromHandle(handle));
    if (tc == nullptr) return;
    Notification n;
    n.code = Notify::kKeyDown;
    n.key = keyOf(e.GetKeyEvent()).key;
    notifyParent(*tc, n);
  });
}

// Works as bindTree does, but no answer is read back: a list notification carries an index or a
// column, with -1 for the one that does not apply.
void bindList(ListCtrl& l, wxListCtrl* native) {
  uint64_t handle = l.handle();
  auto tell = [handle](Notify code, int index, int column) {
    auto* lc = dynamic_cast<ListCtrl*>(windowFromHandle(handle));
    if (lc == nullptr) return;
    Notification n;
    n.code = code;
    n.index = index;
    n.column = column;
    notifyParent(*lc, n);
  };
  native->Bind(wxEVT_LIST_ITEM_SELECTED,
               [tell](wxListEvent& e) { tell(Notify::kSelChanged, static_cast<int>(e.GetIndex()), -1); });
  native->Bind(wxEVT_LIST_ITEM_ACTIVATED,
               [tell](wxListEvent& e) { tell(Notify::kDoubleClick, static_cast<int>(e.GetIndex()), -1); });
  native->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK,
               [tell](wxListEvent& e) { tell(Notify::kRightClick, static_cast<int>(e.GetIndex()), -1); });
  native->Bind(wxEVT_LIST_COL_CLICK,
               [tell](wxListEvent& e) { tell(Notify::kColumnClick, -1, e.GetColumn()); });
  // A click among the items reaches the list's parent (its own window
  // below the header takes the mouse).
  for (wxWindow* items : native->GetChildren()) bindParentMouse(handle, items);
}

// Skip comes first so that the control still handles the click itself. The point goes from win to
// the screen and from there to the parent's client area: with win at (50, 40) in the parent, a
// click at (3, 4) is told as (53, 44).
void bindParentMouse(uint64_t handle, wxWindow* win) {
  win->Bind(wxEVT_LEFT_DOWN, [handle, win](wxMouseEvent& e) {
    e.Skip();
    Window* control = windowFromHandle(handle);
    Window* w = control != nullptr ? control->parent() : nullptr;
    Peer* p = w != nullptr ? theBackend().peer(*w) : nullptr;
    if (p == nullptr || p->win == nullptr) return;
    wxPoint at = p->win->ScreenToClient(win->ClientToScreen(e.GetPosition()));
    w->handleMouseDown({at.x, at.y});
  });
}

// Trees.

uintptr_t WxBackend::treeInsert(TreeCtrl& t, const TreeInsert& ins) {
  QelTree* tree = treeOf(t);
  wxTreeItemId parent = ins.parent == kTreeRoot || ins.parent == 0 ? tree->GetRootItem()
                                                                   : itemOf(tree, ins.parent);
  if (!parent.IsOk()) return 0;
  // wx takes over d with the item and deletes it with the item.
  auto* d = new ItemData;
  d->data = ins.data;
  d->callback = ins.textCallback;
  d->image = ins.image;
  d->selectedImage = ins.selectedImage;
  d->overlay = overlayOf(ins.state & ins.stateMask);
  wxString text = ins.textCallback ? wxString() : toWx(ins.text);
  wxTreeItemId item;
  if (ins.after == kTreeFirst) {
    item = tree->PrependItem(parent, text, -1, -1, d);
  } else if (ins.after == kTreeSort) {
    // Finds the first child whose text sorts after the new one; equal texts stay ahead. Inserting
    // "b" among a, b and c stops at c with at 2; when no child sorts later, at ends as the child
    // count and the item goes last.
    size_t at = 0;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk();
         c = tree->GetNextChild(parent, cookie), ++at)
      if (toWx(ins.text) < tree->GetItemText(c)) break;
    item = tree->InsertItem(parent, at, text, -1, -1, d);
  } else if (ins.after == kTreeLast) {
    item = tree->AppendItem(parent, text, -1, -1, d);
  } else {
    wxTreeItemId prev = itemOf(tree, ins.after);
    // A sibling that is gone or sits under another parent cannot place the item, so it goes to the
    // end.
    item = prev.IsOk() && tree->GetItemParent(prev) == parent
               ? tree->InsertItem(parent, prev, text, -1, -1, d)
               : tree->AppendItem(parent, text, -1, -1, d);
  }
  uint32_t state = ins.state & ins.stateMask;
  if ((state & kItemBold) != 0) tree->SetItemBold(item, true);
  if (int s = stateImageOf(state); s != 0) tree->SetItemState(item, s);
  // Gives the item an expand button before it has children, so the parent can make them when
  // kItemExpanding arrives.
  if (ins.children == 1) tree->SetItemHasChildren(item, true);
  // Recorded before the text is asked, since the parent may use the new handle while it answers
  // and itemOf accepts only handles in the set.
  peer(t)->treeItems.insert(handleOf(item));
  applyImages(t, tree, item);
  if (d->callback && shownParent(tree, parent)) askText(t, tree, item);
  return handleOf(item);
}

bool WxBackend::treeDelete(TreeCtrl& t, uintptr_t h) {
  QelTree* tree = treeOf(t);
  wxTreeItemId id = itemOf(tree, h);
  if (!id.IsOk()) return false;
  // The delete event bound in bindTree takes the handles of the item and its children out of
  // treeItems.
  tree->Delete(id);
  return true;
}

void WxBackend::treeDeleteAll(TreeCtrl& t) {
  QelTree* tree = treeOf(t);
  // The root stays, as later top-level items need it for their parent.
  tree->DeleteChildren(tree->GetRootItem());
}

std::u16string WxBackend::treeText(TreeCtrl& t, uintptr_t h) {
  QelTree* tree = treeOf(t);
  wxTreeItemId id = itemOf(tree, h);
  return id.IsOk() ? fromWx(tree->GetItemText(id)) : std::u16string();
}

// A null text hands the text over to the parent. It is asked at once where the item's parent is
// open; otherwise the old text stays in wx until the branch expands or treeRefreshTexts reaches
// it.
bool WxBackend::treeSetText(TreeCtrl& t, uintptr_t h, const std::u16string* text) {
  QelTree* tree = treeOf(t);
  wxTreeItemId id = itemOf(tree, h);
  if (!id.IsOk()) return false;
  ItemData* d = dataOf(tree, id);
  d->callback = text == nullptr;
  if (text != nullptr) tree->SetItemText(id, toWx(*text));
  else if (shownParent(tree, tree->GetItemParent(id))) askText(t, tree, id);
  return true;
}

// Puts the state together from two places: wx knows bold, expanded, selected and the state image,
// while the overlay is only in ItemData, because wx sees just a composed picture.
uint32_t WxBackend::treeState(TreeCtrl& t, uintptr_t h, uint32_t mask) {
  QelTree* tree = treeOf(t);
  wxTreeItemId id = itemOf(tree, h);
  if (!id.IsOk()) return 0;
  uint32_t s = 0;
  if (tree->IsBold(id)) s |= kItemBold;
  if (tree->IsExpanded(id)) s |= kItemExpanded;
  wxTreeItemId sel = tree->GetSelection();
  if (sel.IsOk() && sel == id) s |= kItemSelected;
  int image = tree->GetItemState(id);
  if (image > 0) s |= stateImageBits(image);
  s |= overlayBits(dataOf(tree, id)->overlay);
  return s & mask;
}

bool WxBackend::treeSetState(TreeCtrl& t, uintptr_t h, uint32_t state, uint32_t mask) {
  QelTree* tree = treeOf(t);
  wxTreeItemId id = itemOf(tree, h);
  if (!id.IsOk()) return false;
  if ((mask & kItemBold) != 0) tree->SetItemBold(id, (state & kItemBold) != 0);
  if ((mask & kItemStateImageMask) != 0) {
    int s = stateImageOf(state);
    // State image 0 means none in the layer, while wx counts 0 as the first picture and has a
    // value of its own for none.
    tree->SetItemState(id, s == 0 ? wxTREE_ITEMSTATE_NONE : s);
  }
  if ((mask & kItemOverlayMask) != 0) {
    dataOf(tree, id)->overlay = overlayOf(state);
    applyImages(t, tree, id);
  }
  if ((mask & kItemSelected) != 0) {
    // Clearing the bit on an item that is not selected must not drop another item's selection.
    if ((state & kItemSelected) != 0) tree->SelectItem(id);
    else if (tree->GetSelection() == id) tree->Unselect();
  }
  return true;
}

bool WxBackend::treeSetImage(TreeCtrl& t, uintptr_t h, int image, int selectedImage) {
  QelTree* tree = treeOf(t);
  wxTreeItemId id = itemOf(tree, h);
  if (!id.IsOk()) return false;
  ItemData* d = dataOf(tree, id);
  d->image = image;
  d->selectedImage = selectedImage;
  applyImages(t, tree, id);
  return true;
}

// Gives the base image as it was set, not the index of a composite wx may be showing.
int WxBackend::treeImage(TreeCtrl& t, uintptr_t h) {
  QelTree* tree = treeOf(t);
  wxTreeItemId id = itemOf(tree, h);
  return id.IsOk() ? dataOf(tree, id)->image : -1;
}

int WxBackend::treeDrawnOverlay(TreeCtrl& t, uintptr_t h) {
  QelTree* tree = treeOf(t);
  wxTreeItemId id = itemOf(tree, h);
  if (!id.IsOk()) return -1;
  // What the tree shows: a composite image names the overlay drawn in.
  int shown = tree->GetItemImage(id, wxTreeItemIcon_Normal);
  // Composite indices lie behind the base images, so a plain image matches none of them and gives
  // -1. The result is the overlay's image index in the list, not the number of the overlay.
  for (const auto& [key, index] : peer(t)->composites)
    if (index == shown) return key.second;
  return -1;
}

intptr_t WxBackend::treeData(TreeCtrl& t, uintptr_t h) {
  QelTree* tree = treeOf(t);
  wxTreeItemId id = itemOf(tree, h);
  return id.IsOk() ? dataOf(tree, id)->data : 0;
}

bool WxBackend::treeSetData(TreeCtrl& t, uintptr_t h, intptr_t data) {
  QelTree* tree = treeOf(t);
  wxTreeItemId id = itemOf(tree, h);
  if (!id.IsOk()) return false;
  dataOf(tree, id)->data = data;
  return true;
}

bool WxBackend::treeSetHasChildren(TreeCtrl& t, uintptr_t h, bool on) {
  QelTree* tree = treeOf(t);
  wxTreeItemId id = itemOf(tree, h);
  if (!id.IsOk()) return false;
  tree->SetItemHasChildren(id, on);
  return true;
}

bool WxBackend::treeHasChildren(TreeCtrl& t, uintptr_t h) {
  QelTree* tree = treeOf(t);
  wxTreeItemId id = itemOf(tree, h);
  return id.IsOk() && tree->ItemHasChildren(id);
}

// The root, caret and first visible item need no starting item, so they are answered before h is
// checked; h may be 0 for them.
uintptr_t WxBackend::treeRelative(TreeCtrl& t, uintptr_t h, int relation) {
  QelTree* tree = treeOf(t);
  wxTreeItemIdValue cookie;
  switch (relation) {
    case kTreeGetRoot:
      return handleOf(tree->GetFirstChild(tree->GetRootItem(), cookie));
    case kTreeGetCaret:
      return handleOf(tree->GetSelection());
    case kTreeGetFirstVisible:
      return handleOf(tree->GetFirstVisibleItem());
    default:
      break;
  }
  wxTreeItemId id = itemOf(tree, h);
  if (!id.IsOk()) return 0;
  switch (relation) {
    case kTreeGetChild: return handleOf(tree->GetFirstChild(id, cookie));
    case kTreeGetNext: return handleOf(tree->GetNextSibling(id));
    case kTreeGetPrevious: return handleOf(tree->GetPrevSibling(id));
    case kTreeGetParent: {
      wxTreeItemId p = tree->GetItemParent(id);
      // A top-level item has no parent for the caller; the hidden root must not get out as a
      // handle.
      return p == tree->GetRootItem() ? 0 : handleOf(p);
    }
    case kTreeGetNextVisible: return handleOf(tree->GetNextVisible(id));
    default: return 0;
  }
}

bool WxBackend::treeExpand(TreeCtrl& t, uintptr_t h, int action) {
  QelTree* tree = treeOf(t);
  wxTreeItemId id = itemOf(tree, h);
  if (!id.IsOk()) return false;
  bool want = action == kTreeExpand ? true : action == kTreeCollapse ? false : !tree->IsExpanded(id);
  if (want == tree->IsExpanded(id)) return true;
  uint64_t handle = t.handle();
  if (want) tree->Expand(id);
  else tree->Collapse(id);
  // Expand and Collapse call the parent's handler, which may destroy the tree, delete the item or
  // veto. So the window and the item are looked up again, and a veto shows as false because the
  // state did not change.
  if (windowFromHandle(handle) == nullptr) return false;
  id = itemOf(tree, h);
  return id.IsOk() && tree->IsExpanded(id) == want;
}

bool WxBackend::treeSelect(TreeCtrl& t, uintptr_t h) {
  QelTree* tree = treeOf(t);
  if (h == 0) {
    tree->Unselect();
    return true;
  }
  wxTreeItemId id = itemOf(tree, h);
  if (!id.IsOk()) return false;
  if (tree->GetSelection() != id) tree->SelectItem(id);
  return true;
}

bool WxBackend::treeEnsureVisible(TreeCtrl& t, uintptr_t h) {
  QelTree* tree = treeOf(t);
  wxTreeItemId id = itemOf(tree, h);
  if (!id.IsOk()) return false;
  tree->EnsureVisible(id);
  return true;
}

// Sorts the direct children only; the pairs go through QelTree::OnCompareItems to the layer's
// compareItems.
bool WxBackend::treeSortChildren(TreeCtrl& t, uintptr_t parent) {
  QelTree* tree = treeOf(t);
  wxTreeItemId id = parent == kTreeRoot || parent == 0 ? tree->GetRootItem() : itemOf(tree, parent);
  if (!id.IsOk()) return false;
  tree->SortChildren(id);
  return true;
}

// The point is in the tree's client coordinates. Several wx flags may be set at once and each maps
// to its own bit; a result with no known flag counts as nowhere, and the hidden root as no item.
uintptr_t WxBackend::treeHitTest(TreeCtrl& t, Point p, uint32_t* flags) {
  QelTree* tree = treeOf(t);
  int wxFlags = 0;
  wxTreeItemId id = tree->HitTest(wxPoint(p.x, p.y), wxFlags);
  uint32_t f = 0;
  if (wxFlags & wxTREE_HITTEST_NOWHERE) f |= kHitNowhere;
  if (wxFlags & wxTREE_HITTEST_ONITEMICON) f |= kHitOnIcon;
  if (wxFlags & wxTREE_HITTEST_ONITEMLABEL) f |= kHitOnLabel;
  if (wxFlags & wxTREE_HITTEST_ONITEMINDENT) f |= kHitOnIndent;
  if (wxFlags & wxTREE_HITTEST_ONITEMBUTTON) f |= kHitOnButton;
  if (wxFlags & wxTREE_HITTEST_ONITEMRIGHT) f |= kHitOnRight;
  if (wxFlags & wxTREE_HITTEST_ONITEMSTATEICON) f |= kHitOnStateIcon;
  if (wxFlags & wxTREE_HITTEST_BELOW) f |= kHitBelow;
  if (f == 0) f = kHitNowhere;
  *flags = f;
  return id.IsOk() && id != tree->GetRootItem() ? handleOf(id) : 0;
}

bool WxBackend::treeItemRect(TreeCtrl& t, uintptr_t h, Rect* rect) {
  QelTree* tree = treeOf(t);
  wxTreeItemId id = itemOf(tree, h);
  wxRect r;
  if (!id.IsOk() || !tree->GetBoundingRect(id, r, true)) return false;
  *rect = {r.x, r.y, r.width, r.height};
  return true;
}

int WxBackend::treeCount(TreeCtrl& t) { return static_cast<int>(treeOf(t)->GetCount()); }

void WxBackend::treeRefreshTexts(TreeCtrl& t) {
  QelTree* tree = treeOf(t);
  // Walks down through open items only, without recursion: texts under a collapsed item are asked
  // when it expands.
  std::vector<wxTreeItemId> stack{tree->GetRootItem()};
  while (!stack.empty()) {
    wxTreeItemId at = stack.back();
    stack.pop_back();
    if (!shownParent(tree, at)) continue;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(at, cookie); c.IsOk();
         c = tree->GetNextChild(at, cookie)) {
      askText(t, tree, c);
      stack.push_back(c);
    }
  }
}

// Composites index into the old list, so they are dropped with it. Assign gives the new list to
// the tree, which deletes it; p->treeImages only points at it, to add composites later, and has to
// be null once the list is gone. State images get no overlays and need none of this.
void WxBackend::setTreeImageList(TreeCtrl& t, ImageList* list, bool stateList) {
  QelTree* tree = treeOf(t);
  Peer* p = peer(t);
  if (stateList) {
    if (list == nullptr) tree->SetStateImageList(nullptr);
    else tree->AssignStateImageList(toWxList(*list));
    return;
  }
  p->composites.clear();
  if (list == nullptr) {
    tree->SetImageList(nullptr);
    p->treeImages = nullptr;
    return;
  }
  p->treeImages = toWxList(*list);
  p->baseImages = list->count();
  tree->AssignImageList(p->treeImages);
}

// Lists.

int WxBackend::listInsertColumn(ListCtrl& l, int index, const ListColumn& c) {
  int format = c.align == 1 ? wxLIST_FORMAT_RIGHT : c.align == 2 ? wxLIST_FORMAT_CENTRE
                                                                  : wxLIST_FORMAT_LEFT;
  return static_cast<int>(listOf(l)->InsertColumn(index, toWx(c.text), format, c.width));
}

int WxBackend::listColumnCount(ListCtrl& l) { return listOf(l)->GetColumnCount(); }
int WxBackend::listColumnWidth(ListCtrl& l, int column) { return listOf(l)->GetColumnWidth(column); }

namespace {

// Only for a list that is not virtual: the item data is the pointer listInsert stored.
ListData* listDataOf(QelList* list, int index) {
  return reinterpret_cast<ListData*>(list->GetItemData(index));
}

// Needs the ListData to be attached already, as the request carries its data. The answer is stored
// in wx; a parent that declines leaves the old text.
void askListText(ListCtrl& l, QelList* list, int index, int column) {
  ListData* d = listDataOf(list, index);
  if (d == nullptr || l.parent() == nullptr) return;
  ItemTextRequest r;
  r.controlId = l.id();
  r.index = index;
  r.column = column;
  r.data = d->data;
  if (l.parent()->handleItemText(r)) list->SetItem(index, column, toWx(r.text));
}

}  // namespace

bool WxBackend::listDeleteColumn(ListCtrl& l, int column) {
  QelList* list = listOf(l);
  if (column < 0 || column >= list->GetColumnCount()) return false;
  // The flags move with their columns: {false, true, false} without column 0 becomes {true,
  // false}, so the text the parent gives is now in column 0.
  if (!list->IsVirtual())
    for (int i = 0; i < list->GetItemCount(); ++i)
      if (ListData* d = listDataOf(list, i); d != nullptr && column < static_cast<int>(d->callback.size()))
        d->callback.erase(d->callback.begin() + column);
  return list->DeleteColumn(column);
}

int WxBackend::listInsert(ListCtrl& l, int index, const std::u16string* text, int image,
                          intptr_t data) {
  QelList* list = listOf(l);
  long at = list->InsertItem(index, text != nullptr ? toWx(*text) : wxString(), image);
  if (at < 0) return -1;
  ListData* d = list->newData();
  d->data = data;
  // At least one flag, even before a column exists, because callback[0] is written next.
  d->callback.assign(static_cast<size_t>(std::max(1, list->GetColumnCount())), false);
  d->callback[0] = text == nullptr;
  list->SetItemPtrData(at, reinterpret_cast<wxUIntPtr>(d));
  if (text == nullptr) askListText(l, list, static_cast<int>(at), 0);
  return static_cast<int>(at);
}

bool WxBackend::listSetText(ListCtrl& l, int index, int column, const std::u16string* text) {
  QelList* list = listOf(l);
  if (index < 0 || index >= list->GetItemCount() || column < 0 ||
      column >= std::max(1, list->GetColumnCount()))
    return false;
  ListData* d = listDataOf(list, index);
  if (d != nullptr) {
    if (static_cast<int>(d->callback.size()) <= column) d->callback.resize(column + 1, false);
    d->callback[column] = text == nullptr;
  }
  if (text != nullptr) list->SetItem(index, column, toWx(*text));
  else askListText(l, list, index, column);
  return true;
}

std::u16string WxBackend::listText(ListCtrl& l, int index, int column) {
  QelList* list = listOf(l);
  if (index < 0 || index >= list->GetItemCount() || column < 0) return std::u16string();
  return fromWx(list->GetItemText(index, column));
}

bool WxBackend::listDelete(ListCtrl& l, int index) {
  QelList* list = listOf(l);
  if (index < 0 || index >= list->GetItemCount()) return false;
  // Read while the index still means this item, and freed only after wx has let go of it.
  ListData* d = listDataOf(list, index);
  list->DeleteItem(index);
  if (d != nullptr) list->freeData(d);
  return true;
}

void WxBackend::listDeleteAll(ListCtrl& l) {
  QelList* list = listOf(l);
  list->DeleteAllItems();
  list->freeAll();
}

int WxBackend::listCount(ListCtrl& l) { return listOf(l)->GetItemCount(); }

// The first call turns a plain list virtual, and nothing here turns it back. Items and their
// ListData go before the style changes, since a virtual list keeps no items; later calls only set
// the count and repaint.
void WxBackend::listSetVirtualCount(ListCtrl& l, int count) {
  QelList* list = listOf(l);
  if (!list->IsVirtual()) {
    list->DeleteAllItems();
    list->freeAll();
    list->SetWindowStyleFlag(list->GetWindowStyleFlag() | wxLC_VIRTUAL);
  }
  list->SetItemCount(count);
  list->Refresh();
}

// Selection and focus are wx's; the state image is kept in ListData as ready-made state bits, so
// it is added as it is. A virtual list has no ListData and reports no state image.
uint32_t WxBackend::listState(ListCtrl& l, int index, uint32_t mask) {
  QelList* list = listOf(l);
  if (index < 0 || index >= list->GetItemCount()) return 0;
  long s = list->GetItemState(index, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  uint32_t out = 0;
  if (s & wxLIST_STATE_SELECTED) out |= kItemSelected;
  if (s & wxLIST_STATE_FOCUSED) out |= kItemFocused;
  if (!list->IsVirtual())
    if (ListData* d = listDataOf(list, index)) out |= d->stateImage;
  return out & mask;
}

bool WxBackend::listSetState(ListCtrl& l, int index, uint32_t state, uint32_t mask) {
  QelList* list = listOf(l);
  if (index < 0 || index >= list->GetItemCount()) return false;
  // wxMask collects which states to touch and wxState their new values, so the focus survives a
  // change of selection alone.
  long wxMask = 0, wxState = 0;
  if (mask & kItemSelected) {
    wxMask |= wxLIST_STATE_SELECTED;
    if (state & kItemSelected) wxState |= wxLIST_STATE_SELECTED;
  }
  if (mask & kItemFocused) {
    wxMask |= wxLIST_STATE_FOCUSED;
    if (state & kItemFocused) wxState |= wxLIST_STATE_FOCUSED;
  }
  if (wxMask != 0) list->SetItemState(index, wxState, wxMask);
  if ((mask & kItemStateImageMask) != 0 && !list->IsVirtual())
    if (ListData* d = listDataOf(list, index)) d->stateImage = state & mask & kItemStateImageMask;
  return true;
}

intptr_t WxBackend::listData(ListCtrl& l, int index) {
  QelList* list = listOf(l);
  if (index < 0 || index >= list->GetItemCount() || list->IsVirtual()) return 0;
  ListData* d = listDataOf(list, index);
  return d != nullptr ? d->data : 0;
}

bool WxBackend::listSetData(ListCtrl& l, int index, intptr_t data) {
  QelList* list = listOf(l);
  if (index < 0 || index >= list->GetItemCount() || list->IsVirtual()) return false;
  if (ListData* d = listDataOf(list, index)) d->data = data;
  return true;
}

namespace {

// The first two arguments are the items' ListData pointers, as wx passes item data and not
// indices. sortData is the ListCtrl given by listSort, which stays valid because SortItems returns
// only when the sort is done.
int wxCALLBACK compareListItems(wxIntPtr a, wxIntPtr b, wxIntPtr sortData) {
  auto* l = reinterpret_cast<ListCtrl*>(sortData);
  auto* da = reinterpret_cast<ListData*>(a);
  auto* db = reinterpret_cast<ListData*>(b);
  if (da == nullptr || db == nullptr) return 0;
  return l->compareItems(da->data, db->data);
}

}  // namespace

bool WxBackend::listSort(ListCtrl& l) {
  return listOf(l)->SortItems(compareListItems, reinterpret_cast<wxIntPtr>(&l));
}

int WxBackend::listHitTest(ListCtrl& l, Point p) {
  QelList* list = listOf(l);
  // The items' own window lies below the header: the point is moved there.
  // (the tallest of the list's own windows; the other is the header).
  wxWindow* items = list;
  // The first child is taken whatever its size, then a taller one replaces it; without children
  // the list itself is used. With a header 24 high and no border, (10, 30) in the list becomes
  // (10, 6) in the items.
  for (wxWindow* c : list->GetChildren())
    if (items == list || c->GetSize().y > items->GetSize().y) items = c;
  wxPoint at = items->ScreenToClient(list->ClientToScreen(wxPoint(p.x, p.y)));
  int flags = 0;
  long index = list->HitTest(at, flags);
  return index == wxNOT_FOUND ? -1 : static_cast<int>(index);
}

bool WxBackend::listItemRect(ListCtrl& l, int index, Rect* rect) {
  QelList* list = listOf(l);
  wxRect r;
  if (index < 0 || index >= list->GetItemCount() || !list->GetItemRect(index, r)) return false;
  *rect = {r.x, r.y, r.width, r.height};
  return true;
}

bool WxBackend::listEnsureVisible(ListCtrl& l, int index) { return listOf(l)->EnsureVisible(index); }

void WxBackend::listRefresh(ListCtrl& l) {
  QelList* list = listOf(l);
  // A virtual list asks for its texts as it paints, so a repaint is enough; a plain list has them
  // stored and needs each callback column asked again.
  if (!list->IsVirtual()) {
    for (int i = 0; i < list->GetItemCount(); ++i) {
      ListData* d = listDataOf(list, i);
      if (d == nullptr) continue;
      for (size_t c = 0; c < d->callback.size(); ++c)
        if (d->callback[c]) askListText(l, list, i, static_cast<int>(c));
    }
  }
  list->Refresh();
}

// For a virtual list the two layer lists are only pointed at, so they must outlive that use;
// composite draws from them on demand. With states 16x16 and images 32x32, shown gets cells of
// 48x32. A plain list gets copies, which wx owns. The mode at the time of the call decides which
// way is taken.
void WxBackend::setListImageList(ListCtrl& l, ImageList* images, bool stateList) {
  QelList* list = listOf(l);
  if (list->IsVirtual()) {
    (stateList ? list->layerStates : list->layerImages) = images;
    list->composites.clear();
    const int sw = list->layerStates != nullptr ? list->layerStates->imageSize().width : 0;
    const int iw = list->layerImages != nullptr ? list->layerImages->imageSize().width : 0;
    const int h = std::max(list->layerStates != nullptr ? list->layerStates->imageSize().height : 0,
                           list->layerImages != nullptr ? list->layerImages->imageSize().height : 0);
    if (sw + iw == 0 || h == 0) {
      list->shown = nullptr;
      list->SetImageList(nullptr, wxIMAGE_LIST_SMALL);
      return;
    }
    list->shown = new wxImageList(sw + iw, h, true);
    list->AssignImageList(list->shown, wxIMAGE_LIST_SMALL);
    list->Refresh();
    return;
  }
  int which = stateList ? wxIMAGE_LIST_STATE : wxIMAGE_LIST_SMALL;
  if (images == nullptr) list->SetImageList(nullptr, which);
  else list->AssignImageList(toWxList(*images), which);
}

// The driver's tree and list clicks.

void WxBackend::treeClick(TreeCtrl& t, uintptr_t item, Notify how) {
  QelTree* tree = treeOf(t);
  wxTreeItemId id = itemOf(tree, item);
  if (!id.IsOk()) return;
  lastFocus(&t);
  uint64_t handle = t.handle();
  // A right click leaves the selection as it is. SelectItem can run the parent's handler, which
  // may destroy the tree, so the handle is checked before the tree is used again.
  if (how != Notify::kRightClick && tree->GetSelection() != id) tree->SelectItem(id);
  if (windowFromHandle(handle) == nullptr) return;
  // A plain click has no tree event bound in bindTree and is told directly; the other two go as wx
  // events through the handlers there.
  if (how == Notify::kClick) {
    Notification n;
    n.code = Notify::kClick;
    n.item = item;
    notifyParent(t, n);
    return;
  }
  wxTreeEvent e(how == Notify::kDoubleClick ? wxEVT_TREE_ITEM_ACTIVATED : wxEVT_TREE_ITEM_RIGHT_CLICK,
                tree, id);
  tree->ProcessWindowEvent(e);
}

void WxBackend::treeToggle(TreeCtrl& t, uintptr_t item) { treeExpand(t, item, kTreeToggle); }

// An index outside the list changes no selection but is still told to the parent. Otherwise old
// selections are cleared first, and since changing states may run the parent's handler, the handle
// is checked before the list is used again.
void WxBackend::listClick(ListCtrl& l, int index, Notify how) {
  QelList* list = listOf(l);
  lastFocus(&l);
  uint64_t handle = l.handle();
  if (index >= 0 && index < list->GetItemCount() && how != Notify::kRightClick) {
    for (long i = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
         i = list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
      if (i != index) list->SetItemState(i, 0, wxLIST_STATE_SELECTED);
    list->SetItemState(index, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                       wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  }
  if (windowFromHandle(handle) == nullptr) return;
  Notification n;
  n.code = how;
  n.index = index;
  notifyParent(l, n);
}

// Sent as a wx event, so it takes the same way through bindList as a real header click.
void WxBackend::columnClick(ListCtrl& l, int column) {
  QelList* list = listOf(l);
  wxListEvent e(wxEVT_LIST_COL_CLICK, list->GetId());
  e.SetEventObject(list);
  e.m_col = column;
  list->ProcessWindowEvent(e);
}

}  // namespace wxui
}  // namespace host::ui

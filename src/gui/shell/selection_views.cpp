/*
 * Shows the nodes of a file tree model in a tree control and a linked list control, and lets the
 * user tick, expand, sort, include and exclude them. Tree items carry their node pointer as item
 * data, while list rows are indexes into the parallel vectors nodes_ and overlays_, whose text is
 * fetched when the control asks for it. A change goes into the model first and the views then
 * repaint from it: a tree item fills the linked list with its files, and a ticked row updates the
 * images up the tree. Tree clicks, expansions and sort commands hold the model's lock while they
 * work and are dropped when it is already taken. The DArray and DHierArray classes hold the
 * mechanics; the DActivity classes add images, keys and notices to the DActivityFrame.
 */
#include "gui/shell/selection_views.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/nls/dates.h"
#include "common/nls/nl_message.h"
#include "common/util/num_text.h"
#include "fileio/attrib/attrib.h"
#include "gui/controllers/fs_tree.h"
#include "gui/controllers/gui_rc_map.h"
#include "gui/controllers/inform_ids.h"
#include "gui/controllers/tree_status_text.h"
#include "gui/shell/activity_frame.h"
#include "gui/shell/base_windows.h"
#include "gui/shell/gui_commands.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/wait_cursor.h"
#include "host/ui/application.h"
#include "host/ui/frame.h"
#include "host/ui/menu.h"
#include "operation/inventory/corr_client_table.h"
#include "options/pb_bind.h"
#include "options/policy_set.h"
#include "session/verbs/cu_query_resp.h"

using namespace host::ui;

namespace {

// cgGetFullPath is handed no buffer length, so each buffer passed to it here has this size.
constexpr int kFullPathChars = CG_FS_NAME_CHARS + CG_DIR_PATH_CHARS + 2;

size_t textLen(const qsChar* s) {
  size_t n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return n;
}

std::u16string textOf(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

// Case-blind comparison of two names (a missing one first).
int compareNamesNoCase(const qsChar* a, const qsChar* b) {
  // Two missing names are equal; a single missing one sorts before any text, even an empty one.
  if (a == nullptr || b == nullptr) return a == b ? 0 : a == nullptr ? -1 : 1;
  for (;; ++a, ++b) {
    qsChar ca = *a, cb = *b;
    // Only the letters A to Z are folded, other characters compare by their code. "B" (66) becomes
    // 98 and so sorts after "a" (97), where the raw codes would put it first.
    if (ca >= u'A' && ca <= u'Z') ca = static_cast<qsChar>(ca + 32);
    if (cb >= u'A' && cb <= u'Z') cb = static_cast<qsChar>(cb + 32);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

// The name shown: without the leading backslash of directories and files.
const qsChar* shownName(const qsChar* name) {
  // The result is either a literal or a pointer into the caller's string, so nothing is freed and
  // it lives no longer than that string.
  if (name == nullptr) return u"";
  return name[0] == u'\\' ? name + 1 : name;
}

// Without an application the answer is kIdNo, so a caller that goes on only for kIdYes treats a
// box that could not be shown as a refusal. The formatted text is allocated by nlMessageW and is
// copied before it is given back with nlFreeW.
int boxAnswer(unsigned msg, const qsChar* insert, BoxKind kind) {
  Application* a = app();
  if (a == nullptr) return kIdNo;
  std::u16string text;
  if (insert != nullptr) {
    qsChar* formatted = nullptr;
    nlMessageW(&formatted, msg, insert);
    if (formatted != nullptr) {
      text = formatted;
      nlFreeW(formatted);
    }
  } else {
    text = guiGetMessage(msg);
  }
  while (!text.empty() && text.back() == u'\n') text.pop_back();
  return a->messageBox(text, guiGetMessage(MSG_VIEW_CAPTION), kind);
}

bool loadStrip(ImageList& list, int bitmapId) {
  Application* a = app();
  // False covers a missing application, missing resources and a strip that added no image; the
  // callers set overlay images only after true.
  return a != nullptr && a->resources() != nullptr && list.addStrip(*a->resources(), bitmapId) > 0;
}

// The time of a FILETIME as the lists show it; "-" for zero.
std::u16string timeText(uint64_t fileTime) {
  if (fileTime == 0) return u"-";
  qsDate d{};
  uint8_t year[2] = {0, 0};
  fioFileTimeToDate(fileTime, year, &d.mon, &d.day, &d.hour, &d.min, &d.sec, 1);
  // The year comes back as two bytes, high byte first: {0x07, 0xEA} gives 7 * 256 + 234 = 2026.
  qsDateSetYear(&d, static_cast<uint16_t>((year[0] << 8) | year[1]));
  char buf[kQsDateStringMax] = {0};
  qsDateToString(&d, buf);
  std::u16string out;
  // The cast through unsigned char keeps a byte above 127 from being sign-extended into a wrong
  // 16-bit character.
  for (const char* p = buf; *p != 0; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out.empty() ? u"-" : out;
}

std::u16string serverDateText(const ServerAttrib* s) {
  if (s == nullptr) return u"-";
  qsDate d{};
  static_assert(sizeof(d) >= 7);
  // The seven bytes of the server's date are laid straight over the start of qsDate, so its first
  // seven bytes must keep the same order as insDate. The assertion above checks just the size.
  std::memcpy(&d, s->insDate, 7);
  char buf[kQsDateStringMax] = {0};
  qsDateToString(&d, buf);
  std::u16string out;
  for (const char* p = buf; *p != 0; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out.empty() ? u"-" : out;
}

}  // namespace

// Maps a node type to its index in the node image strip. Type 2 is the one whose image depends on
// viewExpanded: 1 when open, 0 when closed. The first test takes 0, 3, 38 and everything from 50
// up before the switch; a type named in neither, such as 10, gets 17.
int selectionNodeImage(int t, bool viewExpanded) {
  if (t == 0 || t == 3 || t == 38 || t >= 50) return 2;
  switch (t) {
    case 1: case 4: case 5: case 18: case 44: return 5;
    case 2: return viewExpanded ? 1 : 0;
    case 6: case 37: return 6;
    case 7: return 7;
    case 8: case 27: case 45: return 8;
    case 9: return 10;
    case 12: case 19: case 20: case 21: return 18;
    case 13: case 39: case 41: case 42: case 46: case 47: return 14;
    case 16: case 43: return 13;
    case 22: return 12;
    case 23: return 11;
    case 32: return 19;
    default: return 17;
  }
}

// Rewrites the path in place and returns a pointer into the same buffer, usually past its start,
// so the caller must use the result and keep the buffer alive. With a "$", the character before it
// becomes the drive: "\\srv\c$\data" gives "C:\data", or "D:\data" when letter is 'd'. Without
// one, the last two characters of the file space name are overwritten: name "\\srv\share" (11
// characters), path "\\srv\share\dir" and letter 'z' write at index 9 and give "Z:\dir".
qsChar* selectionDriveLetterPath(qsChar* path, qsChar letter, const qsChar* fileSpaceName) {
  if (path == nullptr) return path;
  auto upper = [](qsChar c) { return c >= u'a' && c <= u'z' ? static_cast<qsChar>(c - 32) : c; };
  qsChar* dollar = nullptr;
  for (qsChar* p = path; *p != 0; ++p)
    if (*p == u'$') {
      dollar = p;
      break;
    }
  if (dollar != nullptr) {
    if (dollar == path) {
      if (letter == 0) return path;
      dollar[0] = u':';
      // No character before the "$": the letter cannot be written.
      return dollar;
    }
    qsChar* at = dollar - 1;
    // A given letter wins over the one in the path; with letter 0 the path's own character is kept
    // and raised to upper case.
    at[0] = upper(letter != 0 ? letter : at[0]);
    at[1] = u':';
    return at;
  }
  if (letter == 0) return path;
  const size_t n = textLen(fileSpaceName);
  // These lengths keep the write inside the path: a name under two characters would put it before
  // the start, a path shorter than the name past the end. The text itself is not compared, so the
  // caller must pass a path that begins with this name.
  if (n < 2 || textLen(path) < n) return path;
  qsChar* at = path + n - 2;
  at[0] = upper(letter);
  at[1] = u':';
  return at;
}

// A node without record or attributes gives -1. The callers test for non-zero, so such a node is
// handled like one with a state set: it can be excluded but not included.
int selectionInclExclStatus(const DcgNodeRecord* r) {
  if (r == nullptr || r->attrib == nullptr) return -1;
  return static_cast<int>(r->attrib->attrFlags & PB_STATE_MASK);
}

// ---- DArrayView ----

DArrayView::DArrayView() = default;
DArrayView::~DArrayView() = default;

bool DArrayView::create(Window& parent, Document* doc) {
  if (!backend().createPlainView(*this, parent)) return false;
  setDocument(doc);
  const Rect r = clientRect();
  // The client area may still be empty at this point, so a size of 10 stands in until onSize()
  // fits the tree to the view.
  return tree_.create(IDC_SELECTION_TREE, *this, {0, 0, r.width > 0 ? r.width : 10, r.height > 0 ? r.height : 10});
}

void DArrayView::onSize(Size size) {
  if (tree_.exists()) tree_.setPos(0, 0, size.width, size.height, kPosNoZOrder);
}

void DArrayView::inform(uint32_t id, intptr_t data) {
  if (informTarget_ != nullptr) informTarget_->listenToInforms(id, data);
}

// ---- DHierArrayView ----

DHierArrayView::DHierArrayView() {
  // The branch commands change the selected item and its flag in the model; the two "all" commands
  // below go through setExpansion(), which walks down the items under it as well.
  addCommand(CMD_COLLAPSE_BRANCH, [this] {
    TreeItem caret = tree_.selectedItem();
    if (caret == 0) return;
    tree_.expand(caret, kTreeCollapse);
    if (model_ != nullptr) model_->cgSetViewExpanded(nodeOf(caret), 0);
  });
  addCommand(CMD_EXPAND_BRANCH, [this] {
    TreeItem caret = tree_.selectedItem();
    if (caret == 0) return;
    tree_.expand(caret, kTreeExpand);
    if (model_ != nullptr) model_->cgSetViewExpanded(nodeOf(caret), 1);
  });
  addCommand(CMD_EXPAND_ALL, [this] {
    TreeItem caret = tree_.selectedItem();
    if (caret == 0) return;
    tree_.expand(caret, kTreeExpand);
    setExpansion(caret, kTreeExpand);
  });
  addCommand(CMD_COLLAPSE_ALL, [this] {
    TreeItem caret = tree_.selectedItem();
    if (caret == 0) return;
    tree_.expand(caret, kTreeCollapse);
    setExpansion(caret, kTreeCollapse);
  });
}

// The item data was set to the node's address when the item was inserted, so an item must be
// removed before its node is freed.
DcgTreeLink* DHierArrayView::nodeOf(TreeItem item) {
  return item != 0 && tree_.exists() ? reinterpret_cast<DcgTreeLink*>(tree_.itemData(item)) : nullptr;
}

// Searches depth first through the given item, its subtree and its following siblings. Nothing is
// indexed, so a lookup costs time in proportion to the items in the tree.
TreeItem DHierArrayView::findItem(TreeItem from, DcgTreeLink* node) {
  for (TreeItem i = from; i != 0; i = tree_.nextSibling(i)) {
    if (nodeOf(i) == node) return i;
    if (TreeItem c = tree_.child(i))
      if (TreeItem found = findItem(c, node)) return found;
  }
  return 0;
}

TreeItem DHierArrayView::itemOf(DcgTreeLink* node) {
  return node != nullptr && tree_.exists() ? findItem(tree_.root(), node) : 0;
}

// Turns a selection state into the index of a check box image: 1 to 2, 2 to 4, 3 to 1, and 0 or
// anything else to 3. The list views use the same mapping, so both controls need state strips in
// the same order.
uint32_t DHierArrayView::stateImageFor(int s) {
  switch (s) {
    case 1: return stateImageBits(2);
    case 2: return stateImageBits(4);
    case 3: return stateImageBits(1);
    default: return stateImageBits(3);
  }
}

void DHierArrayView::showRoot() {
  if (model_ == nullptr || !tree_.exists()) return;
  DcgTreeLink* root = model_->cgGetFirstRoot();
  if (root == nullptr) return;
  TreeInsert ins;
  ins.parent = kTreeRoot;
  ins.after = kTreeFirst;
  ins.textCallback = true;
  const int image = selectionNodeImage(model_->cgGetNodeType(root), false);
  ins.image = image;
  ins.selectedImage = image;
  ins.state = stateImageFor(model_->cgGetSelection(root));
  ins.stateMask = kItemStateImageMask;
  // The root is announced as having children before anything has been read, so it gets an expand
  // button and can be opened to start the read.
  ins.children = 1;
  ins.data = reinterpret_cast<intptr_t>(root);
  TreeItem item = tree_.insertItem(ins);
  if (item == 0) return;
  // The children go in first so that there is something to open. The flag is cleared before the
  // expand call; an expansion notice can then set it again through expand().
  if (model_->cgIsViewExpanded(root) != 0) {
    fillChildren(root, item);
    model_->cgSetViewExpanded(root, 0);
    tree_.expand(item, kTreeExpand);
    tree_.selectItem(item);
  }
}

// Paints the item and its whole subtree, so only the uniform states 0 and 3 are accepted; the
// others say nothing about the children. An item that already shows the state ends the walk, and
// its descendants are not visited.
void DHierArrayView::setItemStateImage(TreeItem item, int state) {
  if (item == 0 || (state != 0 && state != 3)) return;
  const uint32_t bits = stateImageFor(state);
  if (tree_.itemState(item, kItemStateImageMask) == bits) return;
  tree_.setItemState(item, bits, kItemStateImageMask);
  // When the list shows this item's files it is filled anew, which also puts it back into name
  // order and clears its selection.
  if (linkedList_ != nullptr && linkedList_->listedItem() == item) {
    DcgTreeLink* node = nodeOf(item);
    linkedList_->fillFiles(node, item);
  }
  for (TreeItem c = tree_.child(item); c != 0; c = tree_.nextSibling(c)) setItemStateImage(c, state);
}

// Walks from the item itself up to the root and takes each state from the model, so cgSetSelection
// must have run before. Nodes in between that have no node pointer are passed over without ending
// the walk.
void DHierArrayView::refreshAncestorImages(TreeItem item) {
  for (TreeItem i = item; i != 0; i = tree_.parentItem(i)) {
    DcgTreeLink* node = nodeOf(i);
    if (model_ == nullptr || node == nullptr) continue;
    const int state = model_->cgGetSelection(node);
    // Outside a restore, a system state node hands its state down to its items. This has to come
    // before the node's own image is set below, because setItemStateImage() stops at an item whose
    // image already matches.
    if (model_->cgGetFuncType() != CG_FUNC_RESTORE && model_->cgGetNodeType(node) == CG_NODE_SYSTEM_STATE)
      setItemStateImage(i, state);
    tree_.setItemState(i, stateImageFor(state), kItemStateImageMask);
  }
}

DcgNodeRecord* DHierArrayView::currentNodeRecord() {
  DcgTreeLink* node = currentNode();
  return node != nullptr && model_ != nullptr ? model_->cgGetRecord(node) : nullptr;
}

// The focused control decides. With the focus in the tree it is the caret's node; otherwise the
// first selected list row comes first, and the caret is the fallback when no row is selected.
DcgTreeLink* DHierArrayView::currentNode() {
  if (!tree_.exists()) return nullptr;
  if (tree_.hasFocus()) return nodeOf(tree_.selectedItem());
  if (linkedList_ != nullptr) {
    const int first = linkedList_->firstSelected();
    if (first >= 0) return linkedList_->nodeAt(first);
  }
  return nodeOf(tree_.selectedItem());
}

void DHierArrayView::showStatusFor(DcgTreeLink* node) {
  // The last node is kept so that a call with null can show its status again, for example after
  // its selection has changed.
  if (node != nullptr) statusNode_ = node;
  else node = statusNode_;
  if (node == nullptr || model_ == nullptr) return;
  const qsChar* text = statbarNodeStatusText(model_, node);
  // The text travels as an address inside the data value, so a listener has to cast it back to
  // const qsChar*.
  inform(INFORM_STATUS_TEXT, reinterpret_cast<intptr_t>(text));
}

void DHierArrayView::deleteAllItems() {
  if (tree_.exists()) tree_.deleteAllItems();
  // Both remembered nodes go with the items, otherwise a later showStatusFor(nullptr) would ask
  // the model about a node that may be gone.
  statusNode_ = nullptr;
  rememberedNode_ = nullptr;
}

// Inserts an item for each visible child that has a record, then sorts that level. It appends and
// never looks for existing items, so a caller that fills an item again has to delete its children
// first, as expand() does.
void DHierArrayView::fillChildren(DcgTreeLink* node, TreeItem item) {
  if (model_ == nullptr || node == nullptr) return;
  if (model_->cgIsExpandable(node) == 0) {
    tree_.setHasChildren(item, false);
    model_->cgSetViewExpanded(node, 0);
  }
  const int func = model_->cgGetFuncType();
  for (DcgTreeLink* c = model_->cgGetFirstChild(node); c != nullptr; c = model_->cgGetNextSibling(c)) {
    if (model_->cgIsVisible(c) == 0) continue;
    DcgNodeRecord* r = model_->cgGetRecord(c);
    if (r == nullptr) continue;
    TreeInsert ins;
    ins.parent = item;
    ins.after = kTreeLast;
    ins.textCallback = true;
    const int image = selectionNodeImage(r->kind, model_->cgIsViewExpanded(c) != 0);
    ins.image = image;
    ins.selectedImage = image;
    ins.data = reinterpret_cast<intptr_t>(c);
    ins.children = model_->cgIsExpandable(c) != 0 ? 1 : 0;
    // The overlay is a set of two bits: 1 for a directory that the policy excludes for the current
    // function, 2 for a server record whose objState is 2.
    int overlay = 0;
    if (r->kind == CG_NODE_DIRECTORY && r->attrib != nullptr) {
      // The policy check needs just these three values of the bind entry, and the rest stays zero.
      // The const_cast is there because the entry's field takes a non-const class pointer.
      pbBindEntry e{};
      e.fsType = r->attrib->fs;
      e.state = r->attrib->attrFlags & PB_STATE_MASK;
      e.attr.mc = const_cast<psMgmtClass*>(r->attrib->mcEntry);
      if (pbIsObjExcluded(&e, func) != 0) overlay |= 1;
    }
    if ((r->kind == CG_NODE_DIRECTORY || r->kind == 22 || r->kind == 47) && r->serverRecord != nullptr &&
        r->serverRecord->objState == 2)
      overlay |= 2;
    ins.state = stateImageFor(r->selection) | overlayBits(overlay);
    ins.stateMask = kItemStateImageMask | kItemOverlayMask;
    TreeItem child = tree_.insertItem(ins);
    // A child marked as open gets its own children at once, as deep as the flags reach, so the
    // items exist before the control opens the branch.
    if (child != 0 && model_->cgIsViewExpanded(c) != 0) fillChildren(c, child);
  }
  DWaitCursor wait;
  // The control passes the item data of two siblings, which are node pointers here. Only the
  // direct children of this item are sorted, since each recursive call has sorted its own level.
  tree_.sortChildren(item, [this](intptr_t a, intptr_t b, intptr_t) {
    return compareNamesNoCase(model_->cgGetName(reinterpret_cast<DcgTreeLink*>(a)),
                              model_->cgGetName(reinterpret_cast<DcgTreeLink*>(b)));
  }, 0);
}

// Builds the text of a tree item. A file space shows its name and, in brackets, what its entry
// adds: drive letter D with label "Data" gives "name (D: Data)", the letter alone "name (D:)", the
// label alone "name (Data)". If callerValue1 is 1, the two caller texts take that place and
// neither letter nor label is shown.
std::u16string DHierArrayView::nodeText(DcgTreeLink* node) {
  if (model_ == nullptr || node == nullptr) return u"";
  const int kind = model_->cgGetNodeType(node);
  const qsChar* name = model_->cgGetName(node);
  if (kind == CG_NODE_FILESPACE) {
    DcgFsNode* r = DcgFileSystemTree::fsRecord(node);
    auto* e = r != nullptr ? static_cast<clientCorrEntry*>(r->fsInfo) : nullptr;
    // The name in the entry is preferred; the model's name serves when there is no entry or the
    // entry has none.
    std::u16string fs = textOf(e != nullptr && e->fsName != nullptr ? e->fsName : name);
    if (e == nullptr) return fs;
    if (e->callerValue1 == 1) {
      if (textLen(e->callerText1) > 0 && textLen(e->callerText2) > 0)
        return fs + u" (" + textOf(e->callerText1) + u" " + textOf(e->callerText2) + u")";
      if (textLen(e->callerText1) > 0) return fs + u" (" + textOf(e->callerText1) + u")";
      return fs;
    }
    const std::u16string desc = textOf(e->volumeLabel);
    if (e->driveLetter != 0) {
      std::u16string d(1, e->driveLetter);
      return desc.empty() ? fs + u" (" + d + u":)" : fs + u" (" + d + u": " + desc + u")";
    }
    return desc.empty() ? fs : fs + u" (" + desc + u")";
  }
  if (name == nullptr || name[0] == 0) return u"";
  // A directory name begins with its separator, which is dropped: "\data" is shown as "data". The
  // empty name was handled above, so name + 1 stays within the string.
  if (kind == CG_NODE_DIRECTORY) return textOf(name + 1);
  return textOf(name);
}

bool DHierArrayView::onItemText(ItemTextRequest& request) {
  if (request.controlId != IDC_SELECTION_TREE) return View::onItemText(request);
  // Items are inserted with a text callback, so the text is built from the model whenever the
  // control asks and no copy has to be kept up to date.
  request.text = nodeText(reinterpret_cast<DcgTreeLink*>(request.data));
  return true;
}

void DHierArrayView::onNotify(Notification& n) {
  if (n.controlId != IDC_SELECTION_TREE && n.control != &tree_) return View::onNotify(n);
  if (n.code == Notify::kItemExpanding) onItemExpanding(n.item, n.expanding);
}

void DHierArrayView::reportResult(int rc) {
  // 0 is success and 2 is what expand() returns for a read the user cancelled; neither needs a
  // box.
  if (rc == 0 || rc == 2) return;
  Application* a = app();
  if (a == nullptr) return;
  // 919 has its own message for lack of memory; any other code goes through the return code map.
  const unsigned msg = rc == 919 ? MSG_VIEW_NO_MEMORY : static_cast<unsigned>(DcgRCMap::cgMap(rc));
  std::u16string text = guiGetMessage(msg);
  while (!text.empty() && text.back() == u'\n') text.pop_back();
  a->messageBox(text, guiGetMessage(MSG_VIEW_CAPTION), BoxKind::kError);
}

void DHierArrayView::onItemExpanding(TreeItem item, bool expanding) {
  // An expansion that arrives while the model is locked is ignored, since the running operation
  // may be changing the nodes.
  if (model_ == nullptr || model_->cgTryLock() == 0) return;
  int rc = 0;
  DcgTreeLink* node = nodeOf(item);
  {
    DWaitCursor wait;
    // The control's direction decides: after a read cut short the item is
    // open while its node is not marked so.
    rc = !expanding ? collapse(item, node) : expand(item, node);
  }
  showStatusFor(node);
  model_->cgUnlock();
  // The box comes after the unlock, so the model is not held while the user reads it.
  reportResult(rc);
}

int DHierArrayView::collapse(TreeItem item, DcgTreeLink* node) {
  model_->cgSetViewExpanded(node, 0);
  tree_.setItemImage(item, selectionNodeImage(model_->cgGetNodeType(node), false),
                     selectionNodeImage(model_->cgGetNodeType(node), false));
  // Closing a branch also puts its own files into the list, so the result can be an error from
  // reading them.
  return showFilesInList(node, item);
}

// A node that was open before still has its items and just gets its flag back. Otherwise it is
// read and its items are built new. The flag and the open image are set on a full read, so a
// failed or cancelled one leaves the closed image in place.
int DHierArrayView::expand(TreeItem item, DcgTreeLink* node) {
  if (model_->cgEverViewExpanded(node) != 0) {
    model_->cgSetViewExpanded(node, 1);
  } else {
    const int rc = model_->cgExpand(node, 1, 0);
    // A scan cut short shows what it read, the node stays unread.
    if (rc != 0 && rc != 2 && rc != RC_ABORT_BY_CLIENT) return rc;
    if (rc == 0) model_->cgSetViewExpanded(node, 1);
    // The items of an earlier read cut short go: the model has them all.
    while (TreeItem c = tree_.child(item)) tree_.deleteItem(c);
    fillChildren(node, item);
    // A cancel becomes 2 so that reportResult() stays silent, though the items read so far are
    // already shown.
    if (rc != 0) return rc == RC_ABORT_BY_CLIENT ? 2 : rc;
  }
  const int image = selectionNodeImage(model_->cgGetNodeType(node), true);
  tree_.setItemImage(item, image, image);
  return 0;
}

// The model's children serve as a count here: each visible child removes whatever item is first at
// that moment, and the next one moves up into its place. The walk ends early once no items are
// left.
void DHierArrayView::removeChildItems(DcgTreeLink* node, TreeItem item) {
  if (model_ == nullptr) return;
  for (DcgTreeLink* c = model_->cgGetFirstChild(node); c != nullptr; c = model_->cgGetNextSibling(c)) {
    if (model_->cgIsVisible(c) == 0) continue;
    TreeItem first = tree_.child(item);
    if (first == 0) return;
    if (model_->cgIsViewExpanded(c) != 0) removeChildItems(c, first);
    tree_.deleteItem(first);
  }
}

// Puts the node's files into the linked list, reading the node first if neither its files nor its
// children are loaded. After a failed read the list is still filled with what the model has, and
// the code goes back to the caller.
int DHierArrayView::showFilesInList(DcgTreeLink* node, TreeItem item) {
  if (linkedList_ == nullptr || model_ == nullptr || node == nullptr) return 0;
  DcgNodeRecord* r = model_->cgGetRecord(node);
  int rc = 0;
  if (r != nullptr && r->filesRead == 0 && r->childrenLoaded == 0) rc = model_->cgExpand(node, 1, 0);
  const bool changed = model_->cgIsChanged(node) != 0;
  // The list is left alone when it already shows this item and nothing has changed, which keeps
  // the user's sort order and row selection.
  if (linkedList_->listedItem() != item || changed) {
    linkedList_->deleteAllItems();
    linkedList_->fillFiles(node, item);
  }
  if (changed && r != nullptr) {
    // refreshStates() recomputes the overlays of rows whose record number is 1, so this must run
    // before the node's own number is cleared, in case a list holds the node itself.
    refreshListOverlays(node);
    r->number = 0;
    model_->cgSetRecord(node, r);
  }
  return rc;
}

void DHierArrayView::refreshListOverlays(DcgTreeLink* node) {
  if (linkedList_ != nullptr && model_ != nullptr) linkedList_->refreshStates();
  (void)node;
  if (linkedFindList_ != nullptr) linkedFindList_->refreshStates();
}

// Part 1 is the check box and toggles the selection, part 2 is the icon or label and shows the
// files and the status. The click is refused while the model is locked, and an error is reported
// after the unlock.
void DHierArrayView::clickItem(TreeItem item, int part) {
  if (item == 0 || model_ == nullptr || model_->cgIsLocked() != 0) return;
  DcgTreeLink* node = nodeOf(item);
  int rc = 0;
  {
    DWaitCursor wait;
    model_->cgTryLock();
    if (part == 1) {
      toggleState(item, node, 0, 0);
    } else if (part == 2) {
      rc = showFilesInList(node, item);
      showStatusFor(node);
    }
    model_->cgUnlock();
  }
  reportResult(rc);
}

void DHierArrayView::showFilesOfCaret() {
  TreeItem caret = tree_.selectedItem();
  if (caret == 0) return;
  showFilesInList(nodeOf(caret), caret);
  inform(INFORM_SELECTION_CHANGED, 0);
}

// With stateGiven 0 the passed state is ignored and the current one flipped: 3 becomes 0, while 0,
// 1 and 2 become 3, so a partly selected node is first selected in full. The order matters: the
// model is set first, then the item and its subtree are painted, then the ancestors, whose states
// are read back from the model.
void DHierArrayView::toggleState(TreeItem item, DcgTreeLink* node, int state, int stateGiven) {
  if (model_ == nullptr || node == nullptr) return;
  if (stateGiven == 0) state = model_->cgGetSelection(node) == 3 ? 0 : 3;
  if (model_->cgIsValidSelection(node) == 0) return;
  model_->cgSetSelection(node, state, 1);
  setItemStateImage(item, state);
  refreshAncestorImages(item);
  if (linkedFindList_ != nullptr) linkedFindList_->refreshStates();
  // List rows ask the model for their state when they are drawn, so a repaint is enough.
  if (linkedList_ != nullptr) linkedList_->listCtrl().refresh();
}

// Returns 1 when there was a caret item to act on, even if the model refused the selection, and 0
// when there was none.
int DHierArrayView::setCurrentState(int state) {
  TreeItem caret = tree_.exists() ? tree_.selectedItem() : 0;
  if (caret == 0) return 0;
  toggleState(caret, nodeOf(caret), state, 1);
  return 1;
}

void DHierArrayView::setExpansion(TreeItem item, int action) {
  tree_.expand(item, action);
  // The children are looked up after the expand call because an expansion notice can insert them.
  // An item without children ends the walk and keeps its flag unchanged.
  if (tree_.child(item) == 0) return;
  if (model_ != nullptr) model_->cgSetViewExpanded(nodeOf(item), action == kTreeExpand ? 1 : 0);
  for (TreeItem c = tree_.child(item); c != 0; c = tree_.nextSibling(c)) setExpansion(c, action);
}

void DHierArrayView::onMouseDown(Point at) {
  uint32_t flags = 0;
  TreeItem item = tree_.hitTest(at, &flags);
  int part = 0;
  // The hit flags are bits. A hit on the check box wins, and a click on the expand button or on
  // empty space leaves part at 0 and does nothing here.
  if ((flags & kHitOnStateIcon) != 0) part = 1;
  else if ((flags & (kHitOnIcon | kHitOnLabel)) != 0) part = 2;
  if (part != 0) clickItem(item, part);
}

// Asks for an include or exclude of the selected directory or file. Returns 1 as soon as there is
// a caret item, whether or not a request was sent.
int DHierArrayView::inclExclCurrent(DActivityFrame* frame, int mode) {
  TreeItem caret = tree_.exists() ? tree_.selectedItem() : 0;
  if (caret == 0) return 0;
  DcgTreeLink* node = nodeOf(caret);
  DcgNodeRecord* r = model_ != nullptr ? model_->cgGetRecord(node) : nullptr;
  if (r != nullptr && (r->kind == CG_NODE_DIRECTORY || r->kind == CG_NODE_FILE)) {
    const int status = selectionInclExclStatus(r);
    // Status 0 fits an include and any other status an exclude, so a request for what already
    // holds is dropped.
    const int fits = status != 0 ? INCLEXCL_EXCLUDE : INCLEXCL_INCLUDE;
    if (mode == fits) buildInclExclRequest(frame, node, mode);
  }
  return 1;
}

namespace {

// The two paths of a request for the node: the full path in the form of
// its category (local drives: the drive-letter form; network drives: the
// path with the drive-letter form beside it). False when a path does not
// fit the record (a cut path would name another object).
bool requestPaths(DcgFileSystemTree* model, DcgTreeLink* node, DInclExclRequest* req) {
  std::vector<qsChar> work(kFullPathChars, 0);
  std::vector<qsChar> second(kFullPathChars, 0);
  if (model->cgGetFullPath(node, work.data()) != 0) return false;
  // Climbs from the node to its file space, whose parent is the category that decides the form of
  // the paths. Without a file space the kind is 0 and both paths stay empty.
  DcgTreeLink* fs = node;
  while (fs != nullptr && model->cgGetNodeType(fs) != CG_NODE_FILESPACE) fs = model->cgGetParent(fs);
  DcgTreeLink* category = fs != nullptr ? model->cgGetParent(fs) : nullptr;
  const int kind = category != nullptr ? model->cgGetNodeType(category) : 0;
  const qsChar* first = u"";
  const qsChar* other = u"";
  DcgFsNode* fr = DcgFileSystemTree::fsRecord(fs);
  auto* e = fr != nullptr ? static_cast<clientCorrEntry*>(fr->fsInfo) : nullptr;
  const qsChar letter = e != nullptr ? e->driveLetter : 0;
  const qsChar* fsName = fs != nullptr ? model->cgGetName(fs) : u"";
  if (kind == CG_NODE_LOCAL_DRIVES) {
    first = selectionDriveLetterPath(work.data(), letter, fsName);
  } else if (kind == CG_NODE_NETWORK_DRIVES) {
    // The path is copied first because selectionDriveLetterPath() rewrites its buffer, which would
    // spoil the network form that first points to.
    std::copy(work.begin(), work.end(), second.begin());
    first = work.data();
    other = selectionDriveLetterPath(second.data(), letter, fsName);
  }
  // The comparison is >= because the copy below includes the terminating zero: a path of
  // kInclExclPathChars characters would already be one too long.
  if (textLen(first) >= static_cast<size_t>(kInclExclPathChars) ||
      textLen(other) >= static_cast<size_t>(kInclExclPathChars))
    return false;
  std::copy(first, first + textLen(first) + 1, req->path);
  std::copy(other, other + textLen(other) + 1, req->path2);
  return true;
}

// Appends the name as it stands and adds no separator, so the name must bring its own backslash.
// If the result with its zero does not fit, it returns false and leaves the path unchanged: with a
// limit of 10, 4 + 5 characters fit and 4 + 6 do not.
bool appendName(qsChar* path, const qsChar* name) {
  const size_t n = textLen(path), m = textLen(name);
  if (n + m >= static_cast<size_t>(kInclExclPathChars)) return false;
  std::copy(name, name + m + 1, path + n);
  return true;
}

// The caller still owns the request and frees it on return, so the frame has to finish with it or
// copy it during this call.
void sendRequest(DActivityFrame* frame, DInclExclRequest* req) {
  if (frame != nullptr) frame->listenToInforms(INFORM_INCLEXCL_REQUEST, reinterpret_cast<intptr_t>(req));
}

// The pattern of a statement's text ('EXCLUDE.DIR "c:\data\t*"'): the
// first word after the keyword that names a path (a backslash in it), else
// the word after the keyword, its quotes taken off.
std::u16string statementPattern(const qsChar* text) {
  std::vector<std::u16string> words;
  std::u16string word;
  // any records that a word has begun, which is not the same as word being non-empty: a pair of
  // quotes gives an empty word, while several spaces in a row give none.
  bool quoted = false, any = false;
  for (const qsChar* p = text; p != nullptr && *p != 0; ++p) {
    if (*p == u'"' || *p == u'\'') {
      // Blanks inside quotes stay in the word: EXCLUDE.DIR "c:\my data\t*" splits into two words,
      // and the second is returned for its backslash.
      quoted = !quoted;
      any = true;
    } else if (*p == u' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word.push_back(*p);
      any = true;
    }
  }
  if (any) words.push_back(word);
  for (size_t i = 1; i < words.size(); ++i)
    if (words[i].find(u'\\') != std::u16string::npos) return words[i];
  // A text of a single word has no pattern after a keyword and is returned whole.
  return words.size() > 1 ? words[1] : std::u16string(textOf(text));
}

bool hasWildcard(const qsChar* s) {
  for (; s != nullptr && *s != 0; ++s) {
    if (*s == u'*' || *s == u'?' || *s == u'[' || *s == u']') return true;
    // Three dots in a row count as a wildcard as well. Looking ahead stays within the string,
    // because the first character that is not a dot, the ending zero included, stops the test.
    if (s[0] == u'.' && s[1] == u'.' && s[2] == u'.') return true;
  }
  return false;
}

}  // namespace

// Builds the request for a directory or a file and sends it to the frame. It gives up without
// sending when a path does not fit or the user declines a wider pattern.
void DHierArrayView::buildInclExclRequest(DActivityFrame* frame, DcgTreeLink* node, int mode) {
  if (model_ == nullptr || node == nullptr) return;
  const int kind = model_->cgGetNodeType(node);
  if (kind != CG_NODE_DIRECTORY && kind != CG_NODE_FILE) return;
  auto req = std::make_unique<DInclExclRequest>();
  req->path[0] = req->path2[0] = 0;
  if (!requestPaths(model_, node, req.get())) return;
  req->mode = static_cast<uint8_t>(mode);
  if (kind == CG_NODE_DIRECTORY) {
    req->kind = INCLEXCL_KIND_DIRECTORY;
    if (mode == INCLEXCL_INCLUDE) {
      DcgNodeRecord* r = model_->cgGetRecord(node);
      std::vector<qsChar> pattern(kInclExclPathChars, 0);
      const Attrib* a = r != nullptr ? r->attrib : nullptr;
      uint32_t source = 0;
      // For an include the directory's own path is not enough, since the statement that excludes
      // it may name a pattern. A result of 1 replaces the path with that statement's pattern; with
      // any other result the directory's own path is kept.
      if (pbGetIEDirPattern(model_->cgGetPolicySet(), req->path, model_->cgGetFuncType(),
                            a != nullptr ? a->fs : 0, a != nullptr ? static_cast<uint16_t>(a->attrFlags) : 0,
                            pattern.data(), pattern.size(), &source) == 1) {
        // The binding gives the deciding statement; the request carries
        // its pattern.
        const std::u16string p = statementPattern(pattern.data());
        // A wildcard pattern can cover more than the chosen directory, so the user has to agree
        // first. Anything but a yes drops the whole request.
        if (hasWildcard(p.c_str()) && boxAnswer(MSG_VIEW_PATTERN_WIDER, p.c_str(), BoxKind::kYesNo) != kIdYes)
          return;
        if (p.size() >= static_cast<size_t>(kInclExclPathChars)) return;
        std::copy(p.begin(), p.end(), req->path);
        req->path[p.size()] = 0;
      }
    }
  } else {
    req->kind = model_->cgGetFuncType() == CG_FUNC_ARCHIVE ? INCLEXCL_KIND_ARCHIVE_FILE
                                                           : INCLEXCL_KIND_BACKUP_FILE;
    const qsChar* name = model_->cgGetName(node);
    // The full path of a file node ends at its directory, so the name is added here. The second
    // path is extended only if it was set, otherwise it would hold a bare name.
    if (!appendName(req->path, name)) return;
    if (req->path2[0] != 0 && !appendName(req->path2, name)) return;
  }
  sendRequest(frame, req.get());
}

// Walks the tree after a change to the include-exclude statements and brings marks and lists up to
// date. The caret's node is remembered first, because the walk refreshes the lists when it comes
// to that node.
void DHierArrayView::reapplyInclExclMarks(int isDirectoryRequest, int keepSelection) {
  if (!tree_.exists()) return;
  rememberedNode_ = nodeOf(tree_.selectedItem());
  TreeItem first = tree_.root();
  if (first == 0) return;
  // The first root item is the stop item, so the walk covers its subtree and does not go on to its
  // siblings.
  stopItem_ = first;
  reapplyInclExclFrom(first, isDirectoryRequest, keepSelection);
  stopItem_ = 0;
}

// Handles the item, its following siblings and, by recursion, their children. For a file request
// the expanded directories and file spaces match; for a directory request it is the directories
// whose record number is 1. Items that do not match are just passed through on the way to their
// children.
void DHierArrayView::reapplyInclExclFrom(TreeItem item, int isDirectoryRequest, int keepSelection) {
  bool skip = false;
  for (TreeItem i = item; i != 0;) {
    DcgTreeLink* node = nodeOf(i);
    DcgNodeRecord* r = model_ != nullptr ? model_->cgGetRecord(node) : nullptr;
    // Without a model or record the kind is -1, which matches in neither mode, so the branches
    // below can use model_ and r without another test.
    const int kind = r != nullptr ? r->kind : -1;
    bool matches = false;
    if (isDirectoryRequest == 0)
      matches = (kind == CG_NODE_DIRECTORY || kind == CG_NODE_FILESPACE) && model_->cgIsExpanded(node) != 0;
    else
      matches = kind == CG_NODE_DIRECTORY && r->number == 1;
    const TreeItem next = i == stopItem_ ? 0 : tree_.nextSibling(i);
    if (!matches) {
      // skip is set by an excluded directory and stays set for the siblings after it: one that
      // does not match is not searched below until a matching item clears the flag.
      if (!skip)
        if (TreeItem c = tree_.child(i)) reapplyInclExclFrom(c, isDirectoryRequest, keepSelection);
    } else if (isDirectoryRequest == 0) {
      if (node == rememberedNode_) {
        if (ownViewsActive_ != 0) refreshListOverlays(node);
        else if (linkedFindList_ != nullptr) linkedFindList_->refreshStates();
      }
      skip = false;
      if (TreeItem c = tree_.child(i)) reapplyInclExclFrom(c, isDirectoryRequest, keepSelection);
    } else if (model_->cgIsExcludedObject(node) != 0) {
      // The directory is now excluded. Its flags are cleared through setExpansion() before the
      // items are deleted, because that function leaves the flag alone on an item without
      // children.
      if (keepSelection == 0) {
        toggleState(i, node, 0, 1);
        setExpansion(i, kTreeCollapse);
      }
      if (linkedList_ != nullptr) linkedList_->deleteAllItems();
      if (linkedFindList_ != nullptr) linkedFindList_->refreshStates();
      while (TreeItem c = tree_.child(i)) tree_.deleteItem(c);
      tree_.setHasChildren(i, false);
      tree_.setItemState(i, overlayBits(1), kItemOverlayMask);
      // With the number at 0 the directory no longer matches on the next walk.
      r->number = 0;
      r->loaded = 0;
      model_->cgSetRecord(node, r);
      skip = true;
    } else {
      // The directory is included again. This call reads it if necessary, so the test for a first
      // child below has to come after it.
      showFilesInList(node, i);
      if (linkedFindList_ != nullptr) {
        // The find results may now be incomplete, so they are dropped and the listener is asked to
        // run the search again.
        linkedFindList_->deleteAllItems();
        inform(INFORM_RERUN_FIND, 0);
      }
      if (model_->cgGetFirstChild(node) != nullptr) tree_.setHasChildren(i, true);
      tree_.setItemState(i, 0, kItemOverlayMask);
      skip = false;
      if (TreeItem c = tree_.child(i)) reapplyInclExclFrom(c, isDirectoryRequest, keepSelection);
    }
    i = next;
  }
}

// ---- DActivityTreeView ----

DActivityTreeView::DActivityTreeView() : states_(16, 16), images_(16, 16) {}

void DActivityTreeView::onInitialUpdate() {
  DHierArrayView::onInitialUpdate();
  // The count tests keep a second call from adding the same strips twice.
  if (states_.count() == 0) loadStrip(states_, IDB_SELECTION_STATES);
  if (images_.count() == 0 && loadStrip(images_, IDB_NODE_IMAGES)) {
    // Image 3 serves as overlay 1 and image 4 as overlay 2, which matches the bits set in
    // fillChildren(): excluded and objState 2.
    images_.setOverlayImage(3, 1);
    images_.setOverlayImage(4, 2);
  }
  tree_.setImageList(&states_, true);
  tree_.setImageList(&images_, false);
}

void DActivityTreeView::toggleState(TreeItem item, DcgTreeLink* node, int state, int stateGiven) {
  // The base class changes the model first, so the frame sees the new selection when it is
  // informed.
  DHierArrayView::toggleState(item, node, state, stateGiven);
  if (DActivityFrame* f = dynamic_cast<DActivityFrame*>(parentFrame()))
    f->listenToInforms(INFORM_SELECTION_CHANGED, 0);
}

bool DActivityTreeView::preTranslateKey(const KeyPress& key) {
  if (!tree_.hasFocus()) return View::preTranslateKey(key);
  // Space acts like a click on the check box and is consumed. Up and Down only start the timer and
  // go on to the tree, so the files are read after the caret has rested and not for each item
  // passed.
  if (key.key == Key::kSpace) {
    clickItem(tree_.selectedItem(), 1);
    return true;
  }
  if (key.key == Key::kUp || key.key == Key::kDown) setTimer(kCaretTimer, kCaretRestMs);
  return View::preTranslateKey(key);
}

void DActivityTreeView::onTimer(int timerId) {
  if (timerId != kCaretTimer) return View::onTimer(timerId);
  // Stopping the timer makes it fire once per rest. The caret is looked up now, as it has moved
  // since the key was pressed.
  killTimer(kCaretTimer);
  clickItem(tree_.selectedItem(), 2);
}

void DActivityTreeView::onNotify(Notification& n) {
  // The caret moved by keys: the list follows once it rests.
  if ((n.controlId == IDC_SELECTION_TREE || n.control == &tree_) && n.code == Notify::kSelChanged &&
      !tree_.hasFocus())
    return;
  DHierArrayView::onNotify(n);
}

void DActivityTreeView::onMouseDown(Point at) {
  // The click is handled before the frame is told, so the frame works with the new selection. A
  // frame without a model is just told that its own views are active.
  DHierArrayView::onMouseDown(at);
  DActivityFrame* f = dynamic_cast<DActivityFrame*>(parentFrame());
  if (f == nullptr) return;
  f->setOwnViewsActive(1);
  if (f->modelAttached()) {
    f->listenToInforms(INFORM_SELECTION_FLAGS, 0);
    f->listenToInforms(INFORM_SELECTION_CHANGED, 0);
  }
}

// ---- DListArrayView ----

DListArrayView::DListArrayView() {
  // Each command keeps its own copy of this lambda, so it stays valid after the constructor ends.
  // A sort asked for while the model is locked is dropped.
  auto sortCommand = [this](int key) {
    if (model_ == nullptr || model_->cgTryLock() == 0) return;
    sortBy(key);
    model_->cgUnlock();
  };
  addCommand(CMD_SORT_BY_NAME, [sortCommand] { sortCommand(0); });
  addCommand(CMD_SORT_BY_SIZE, [sortCommand] { sortCommand(1); });
  addCommand(CMD_SORT_BY_DATE, [sortCommand] { sortCommand(2); });
}

DListArrayView::~DListArrayView() = default;

bool DListArrayView::create(Window& parent, Document* doc) {
  if (!backend().createPlainView(*this, parent)) return false;
  setDocument(doc);
  const Rect r = clientRect();
  if (!list_.create(IDC_SELECTION_LIST, *this, {0, 0, r.width > 0 ? r.width : 10, r.height > 0 ? r.height : 10}))
    return false;
  // The control stores no rows. It is told a count and asks for texts and images through
  // onItemText(), so the count has to follow nodes_ whenever that vector changes its length.
  list_.setVirtualCount(0);
  return true;
}

void DListArrayView::onSize(Size size) {
  if (list_.exists()) list_.setPos(0, 0, size.width, size.height, kPosNoZOrder);
}

DActivityFrame* DListArrayView::activityFrame() { return dynamic_cast<DActivityFrame*>(parentFrame()); }

uint32_t DListArrayView::stateImageFor(int s) { return DHierArrayView::stateImageFor(s); }

DcgTreeLink* DListArrayView::nodeAt(int index) const {
  // An index out of range, such as the -1 of a missed hit test, gives null, and callers pass that
  // on as "no node".
  return index >= 0 && index < static_cast<int>(nodes_.size()) ? nodes_[static_cast<size_t>(index)] : nullptr;
}

int DListArrayView::indexOf(DcgTreeLink* node) const {
  auto it = std::find(nodes_.begin(), nodes_.end(), node);
  return it == nodes_.end() ? -1 : static_cast<int>(it - nodes_.begin());
}

int DListArrayView::overlayAt(int index) const {
  return index >= 0 && index < static_cast<int>(overlays_.size()) ? overlays_[static_cast<size_t>(index)] : 0;
}

int DListArrayView::computeOverlay(DcgTreeLink* node) {
  DcgNodeRecord* r = model_ != nullptr ? model_->cgGetRecord(node) : nullptr;
  if (r == nullptr) return 0;
  const int k = r->kind;
  // Just these node types can carry an overlay in a list; the others return 0 without a policy
  // check.
  const bool object = k == 3 || k == 11 || k == 14 || k == 15 || (k >= 28 && k <= 31) || (k >= 33 && k <= 36) ||
                      k == 40 || k == 41 || k == 49;
  if (!object) return 0;
  int overlay = 0;
  if (r->attrib != nullptr) {
    pbBindEntry e{};
    e.fsType = r->attrib->fs;
    e.state = r->attrib->attrFlags & PB_STATE_MASK;
    e.attr.mc = const_cast<psMgmtClass*>(r->attrib->mcEntry);
    if (pbIsObjExcluded(&e, model_->cgGetFuncType()) != 0) overlay |= 1;
  }
  if (r->serverRecord != nullptr && r->serverRecord->objState == 2) overlay |= 2;
  return overlay;
}

// Replaces the rows with the visible files of the node and remembers the tree item they belong to,
// even when there is no model or node and the list ends up empty.
void DListArrayView::fillFiles(DcgTreeLink* node, TreeItem item) {
  nodes_.clear();
  overlays_.clear();
  if (model_ != nullptr && node != nullptr) {
    for (DcgTreeLink* f = model_->cgGetFirstFileChild(node); f != nullptr; f = model_->cgGetNextSibling(f)) {
      if (model_->cgIsVisible(f) == 0) continue;
      nodes_.push_back(f);
    }
  }
  listedItem_ = item;
  sortKey_ = 0;
  // The overlays must be complete before the sort, because sortRows() moves both vectors by the
  // same index.
  overlays_.reserve(nodes_.size());
  for (DcgTreeLink* f : nodes_) overlays_.push_back(static_cast<uint8_t>(computeOverlay(f)));
  {
    DWaitCursor wait;
    sortRows(0);
  }
  if (!list_.exists()) return;
  list_.setVirtualCount(static_cast<int>(nodes_.size()));
  // The control keeps its selection by row number, so an old selection would now point at other
  // files.
  for (int i = list_.nextItem(-1, kNextSelected); i >= 0; i = list_.nextItem(i, kNextSelected))
    list_.setItemState(i, 0, kItemSelected);
  if (!nodes_.empty()) list_.setItemState(0, kItemFocused, kItemFocused);
  list_.refresh();
}

void DListArrayView::deleteAllItems() {
  nodes_.clear();
  overlays_.clear();
  // With no listed item, the next showFilesInList() fills the list again even for the item shown
  // before.
  listedItem_ = 0;
  if (list_.exists()) list_.setVirtualCount(0);
}

// Drops rows whose record is gone and recomputes the overlay where the record number is 1; the
// others keep the one they have. The order of the rows does not change, so no new sort is needed.
void DListArrayView::refreshStates() {
  if (model_ == nullptr) return;
  std::vector<DcgTreeLink*> keep;
  std::vector<uint8_t> overlays;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    DcgNodeRecord* r = model_->cgGetRecord(nodes_[i]);
    if (r == nullptr) continue;
    keep.push_back(nodes_[i]);
    overlays.push_back(r->number == 1 ? static_cast<uint8_t>(computeOverlay(nodes_[i])) : overlays_[i]);
  }
  const bool gone = keep.size() != nodes_.size();
  nodes_.swap(keep);
  overlays_.swap(overlays);
  if (!list_.exists()) return;
  if (gone) list_.setVirtualCount(static_cast<int>(nodes_.size()));
  list_.refresh();
}

void DListArrayView::selectItem(int index) {
  if (index >= 0 && list_.exists()) list_.setItemState(index, kItemSelected, kItemSelected);
}

int DListArrayView::selectedCount() {
  int n = 0;
  if (list_.exists())
    for (int i = list_.nextItem(-1, kNextSelected); i >= 0; i = list_.nextItem(i, kNextSelected)) ++n;
  return n;
}

int DListArrayView::firstSelected() { return list_.exists() ? list_.nextItem(-1, kNextSelected) : -1; }

// Sets the node's selection in the model and repaints the views that show it: this list, the
// branch above the listed item, the linked list and the linked tree. The state is chosen as in the
// tree, with 3 going to 0 and anything else to 3. The result is always 0, so it does not tell
// whether the model accepted the change.
int DListArrayView::toggleState(int index, DcgTreeLink* node, int state, int stateGiven) {
  if (model_ == nullptr || node == nullptr) return 0;
  if (stateGiven == 0) state = model_->cgGetSelection(node) == 3 ? 0 : 3;
  if (model_->cgIsValidSelection(node) == 0) return 0;
  model_->cgSetSelection(node, state, 1);
  (void)index;
  if (list_.exists()) list_.refresh();
  refreshTreeImages();
  if (linkedList_ != nullptr) linkedList_->listCtrl().refresh();
  if (linkedTree_ != nullptr) {
    TreeCtrl& t = linkedTree_->treeCtrl();
    // Repaints the check boxes of the items the tree counts as visible. The listed item and its
    // ancestors were already done by refreshTreeImages(), wherever they are.
    for (TreeItem i = t.relative(0, kTreeGetFirstVisible); i != 0; i = t.relative(i, kTreeGetNextVisible)) {
      DcgTreeLink* n = linkedTree_->nodeOf(i);
      if (n != nullptr) t.setItemState(i, DHierArrayView::stateImageFor(model_->cgGetSelection(n)), kItemStateImageMask);
    }
  }
  return 0;
}

bool DListArrayView::onStateBox(int index, Point at) {
  Rect r;
  if (!list_.exists() || !list_.itemRect(index, &r)) return false;
  // The box is 16 pixels wide with 4 added as margin: in a row that starts at x = 0, positions 0
  // to 19 hit it and 20 does not. Measuring from the row's own left edge keeps this right when the
  // list is scrolled sideways.
  return at.x >= r.x && at.x < r.x + 16 + 4;
}

void DListArrayView::onMouseDown(Point at) {
  const int index = list_.exists() ? list_.hitTest(at) : -1;
  if (index >= 0 && onStateBox(index, at)) toggleState(index, nodeAt(index), 0, 0);
}

void DListArrayView::refreshTreeImages() {
  if (linkedTree_ != nullptr && listedItem_ != 0) linkedTree_->refreshAncestorImages(listedItem_);
}

// Returns 0 without the focus or a selected row, which tells the caller that the list did not
// handle the command.
int DListArrayView::setSelectedState(int state) {
  if (!list_.exists() || !list_.hasFocus() || firstSelected() < 0) return 0;
  DWaitCursor wait;
  for (int i = list_.nextItem(-1, kNextSelected); i >= 0; i = list_.nextItem(i, kNextSelected))
    toggleState(i, nodeAt(i), state, 1);
  return 1;
}

int DListArrayView::inclExclSelected(DActivityFrame* frame, int mode) {
  if (!list_.exists() || !list_.hasFocus() || firstSelected() < 0) return 0;
  DWaitCursor wait;
  for (int i = list_.nextItem(-1, kNextSelected); i >= 0; i = list_.nextItem(i, kNextSelected)) {
    DcgTreeLink* node = nodeAt(i);
    DcgNodeRecord* r = model_ != nullptr ? model_->cgGetRecord(node) : nullptr;
    if (r == nullptr || (r->kind != CG_NODE_DIRECTORY && r->kind != CG_NODE_FILE)) continue;
    const int fits = selectionInclExclStatus(r) != 0 ? INCLEXCL_EXCLUDE : INCLEXCL_INCLUDE;
    // Each selected row is judged alone and sends its own request, so a mixed selection yields
    // requests just for the rows that fit the mode.
    if (mode == fits) buildInclExclRequest(frame, node, mode);
  }
  return 1;
}

// Unlike the tree's version this one takes files only, so the path needs no lookup of a deciding
// statement.
void DListArrayView::buildInclExclRequest(DActivityFrame* frame, DcgTreeLink* node, int mode) {
  if (model_ == nullptr || node == nullptr || model_->cgGetNodeType(node) != CG_NODE_FILE) return;
  auto req = std::make_unique<DInclExclRequest>();
  req->path[0] = req->path2[0] = 0;
  if (!requestPaths(model_, node, req.get())) return;
  req->mode = static_cast<uint8_t>(mode);
  req->kind = model_->cgGetFuncType() == CG_FUNC_ARCHIVE ? INCLEXCL_KIND_ARCHIVE_FILE : INCLEXCL_KIND_BACKUP_FILE;
  const qsChar* name = model_->cgGetName(node);
  if (!appendName(req->path, name)) return;
  if (req->path2[0] != 0 && !appendName(req->path2, name)) return;
  sendRequest(frame, req.get());
}

void DListArrayView::showContextMenu(Point at) {
  // The flag is set by a right click on a row and cleared by one beside the rows, where no menu is
  // shown.
  if (hitFlag_ == 0) return;
  Application* a = app();
  Window* owner = a != nullptr && a->mainWindow() != nullptr ? static_cast<Window*>(a->mainWindow()) : this;
  trackPopupMenu(IDR_LIST_CONTEXT_MENU, 0, at, *owner);
}

// Returns a value whose sign gives the order. Missing records or attributes count as equal, and
// the 64-bit values are compared, not subtracted, as a difference would not fit an int.
int DListArrayView::compareNodes(DcgTreeLink* a, DcgTreeLink* b, int key) {
  DcgNodeRecord* ra = model_->cgGetRecord(a);
  DcgNodeRecord* rb = model_->cgGetRecord(b);
  if (ra == nullptr || rb == nullptr) return 0;
  switch (key) {
    case 0: return compareNamesNoCase(shownName(ra->label), shownName(rb->label));
    case 1: {
      if (ra->attrib == nullptr || rb->attrib == nullptr) return 0;
      const uint64_t x = ra->attrib->fileSize, y = rb->attrib->fileSize;
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case 2: {
      if (ra->attrib == nullptr || rb->attrib == nullptr) return 0;
      const uint64_t x = ra->attrib->dep.ftLastWriteTime, y = rb->attrib->dep.ftLastWriteTime;
      return x < y ? -1 : x > y ? 1 : 0;
    }
    default: return 0;
  }
}

// A key outside 0 to 2 clears the marks of all sort commands, which is what callers want with -1
// for a column that has no menu entry.
void DListArrayView::checkSortMenu(int key) {
  Application* a = app();
  auto* main = a != nullptr ? dynamic_cast<FrameWindow*>(a->mainWindow()) : nullptr;
  if (main == nullptr) return;
  Menu bar = main->menu();
  bar.checkCommand(CMD_SORT_BY_NAME, key == 0);
  bar.checkCommand(CMD_SORT_BY_SIZE, key == 1);
  bar.checkCommand(CMD_SORT_BY_DATE, key == 2);
  bar.checkCommand(CMD_SORT_BY_PATH, false);
}

void DListArrayView::sortRows(int key) {
  // The keys are read once per row, then compared in place: a sort of a
  // large directory makes no calls into the model per comparison.
  struct Row {
    const qsChar* name;
    uint64_t value;
    bool known;
    uint32_t index;
  };
  std::vector<Row> rows(nodes_.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    DcgNodeRecord* r = model_ != nullptr ? model_->cgGetRecord(nodes_[i]) : nullptr;
    Row& row = rows[i];
    row.index = static_cast<uint32_t>(i);
    // Sorting by name needs the record alone; size and date need its attributes too.
    row.known = r != nullptr && (key == 0 || r->attrib != nullptr);
    row.name = r != nullptr ? shownName(r->label) : u"";
    row.value = !row.known || key == 0 ? 0 : key == 1 ? r->attrib->fileSize : r->attrib->dep.ftLastWriteTime;
  }
  // A row without its record compares equal to every other.
  std::stable_sort(rows.begin(), rows.end(), [key](const Row& a, const Row& b) {
    if (!a.known || !b.known) return false;
    if (key == 0) return compareNamesNoCase(a.name, b.name) < 0;
    return a.value < b.value;
  });
  // Both vectors are rebuilt from the same indexes, so each overlay stays with its node: if rows 0
  // and 1 change places, the indexes are 1, 0 and the new row 0 takes node and overlay from the
  // old row 1. The sort is stable, so files of equal size keep the order they had before.
  std::vector<DcgTreeLink*> nodes(nodes_.size());
  std::vector<uint8_t> overlays(nodes_.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    nodes[i] = nodes_[rows[i].index];
    overlays[i] = overlays_[rows[i].index];
  }
  nodes_.swap(nodes);
  overlays_.swap(overlays);
}

void DListArrayView::sortBy(int key) {
  // The menu is set before the range test, so a key out of range still clears the marks but leaves
  // the rows alone.
  checkSortMenu(key);
  if (key < 0 || key > 2) return;
  sortKey_ = key;
  DWaitCursor wait;
  sortRows(key);
  if (list_.exists()) list_.refresh();
}

std::u16string DListArrayView::columnText(int index, int column) {
  DcgTreeLink* node = nodeAt(index);
  DcgNodeRecord* r = model_ != nullptr ? model_->cgGetRecord(node) : nullptr;
  if (r == nullptr) return u"";
  switch (column) {
    case 0: {
      std::u16string name = shownName(r->label);
      if (fullPath_ == 0) return name;
      std::vector<qsChar> full(kFullPathChars, 0);
      model_->cgGetFullPath(node, full.data());
      // The full path lacks the file's name and shownName() has removed the backslash, so both are
      // added here.
      return std::u16string(full.data()) + u"\\" + name;
    }
    case 1: {
      if (r->attrib == nullptr) return u"";
      qsChar size[64] = {0};
      // The 64-bit size goes in as its low and high halves: 5368709120 bytes are 0x40000000 and 1.
      // Leading blanks in the result are skipped below.
      numFormatNlsU64W(static_cast<uint32_t>(r->attrib->fileSize), static_cast<uint32_t>(r->attrib->fileSize >> 32),
                       size, 19);
      const qsChar* s = size;
      while (*s == u' ') ++s;
      return s;
    }
    case 2: return r->attrib != nullptr ? timeText(r->attrib->dep.ftLastWriteTime) : u"-";
    default: return u"";
  }
}

bool DListArrayView::onItemText(ItemTextRequest& request) {
  if (request.controlId != IDC_SELECTION_LIST) return View::onItemText(request);
  // The request names a position on screen, which differs from the logical column once a column
  // has been removed. Image and state belong to position 0, whatever column is shown there.
  const int column = columnAt(request.column);
  request.text = columnText(request.index, column);
  if (request.column == 0) {
    DcgTreeLink* node = nodeAt(request.index);
    request.image = model_ != nullptr && model_->cgGetNodeType(node) == 48 ? 17 : 2;
    const int state = model_ != nullptr && node != nullptr ? model_->cgGetSelection(node) : 0;
    request.state = stateImageFor(state) | overlayBits(overlayAt(request.index));
  }
  return true;
}

void DListArrayView::onNotify(Notification& n) {
  if (n.controlId != IDC_SELECTION_LIST && n.control != &list_) return View::onNotify(n);
  if (n.code == Notify::kColumnClick) {
    if (columnAt(n.column) >= 0 && columnAt(n.column) <= 2) sortBy(columnAt(n.column));
    else checkSortMenu(-1);
  }
}

// ---- DActivityListView ----

namespace {

// The title is a message number and the width is in pixels. The rows of the table below are in
// logical column order, the same numbers that columnText() and compareNodes() switch on, so these
// must change together.
struct ColumnRow {
  unsigned title;
  int width;
};
// The times need about 140 pixels ("12/28/2026 12:00:00" in the list's
// font): their columns take that much.
constexpr ColumnRow kColumns[7] = {{15101, 175}, {15102, 80}, {15103, 140}, {15104, 140},
                                   {15108, 140}, {15107, 140}, {15105, 130}};

}  // namespace

DActivityListView::DActivityListView() : states_(16, 16), images_(16, 16) {}

void DActivityListView::onInitialUpdate() {
  DListArrayView::onInitialUpdate();
  if (states_.count() == 0) loadStrip(states_, IDB_SELECTION_STATES);
  if (images_.count() == 0 && loadStrip(images_, IDB_NODE_IMAGES)) {
    images_.setOverlayImage(3, 1);
    images_.setOverlayImage(4, 2);
  }
  list_.setImageList(&states_, true);
  list_.setImageList(&images_, false);
  // Columns that already exist are kept, so a second initial update does not add them again.
  if (list_.columnCount() > 0) return;
  for (int c = 0; c < 7; ++c) {
    std::u16string title = guiGetMessage(kColumns[c].title);
    // A column narrower than its title (about 7 pixels a character, 15 of
    // margin) gets one and a half times the title's width.
    const int textWidth = static_cast<int>(title.size()) * 7;
    // A title of 20 characters counts as 140 pixels; a width of 80 is below 155, so the column
    // gets 210.
    const int width = kColumns[c].width < textWidth + 15 ? textWidth * 3 / 2 : kColumns[c].width;
    if (list_.insertColumn(c, {title, width, c == 1 ? 1 : 0}) < 0) break;
  }
}

// position_ leads from a logical column to its place on screen and columnOf_ leads back, with -1
// for none. Removing column 2 from the plain order gives position_ 0, 1, -1, 2, 3, 4, 5 and
// columnOf_ 0, 1, 3, 4, 5, 6, -1. The control's column goes first, so a failure there leaves both
// maps as they were.
bool DActivityListView::removeColumn(int column) {
  if (column < 0 || column >= 7 || position_[column] < 0) return false;
  const int at = position_[column];
  if (!list_.deleteColumn(at)) return false;
  position_[column] = -1;
  for (int c = 0; c < 7; ++c)
    if (position_[c] > at) --position_[c];
  for (int p = 0; p < 7; ++p) columnOf_[p] = -1;
  for (int c = 0; c < 7; ++c)
    if (position_[c] >= 0) columnOf_[position_[c]] = c;
  return true;
}

std::u16string DActivityListView::columnText(int index, int column) {
  if (column <= 2) return DListArrayView::columnText(index, column);
  DcgTreeLink* node = nodeAt(index);
  DcgNodeRecord* r = model_ != nullptr ? model_->cgGetRecord(node) : nullptr;
  if (r == nullptr) return u"";
  switch (column) {
    case 3: return r->attrib != nullptr ? timeText(r->attrib->dep.ftCreationTime) : u"-";
    case 4:
    case 5: return serverDateText(r->serverRecord);
    case 6: {
      // A node of a backup set or object set (its token in the reserved
      // word) names no class.
      if (r->groupToken != 0 || r->attrib == nullptr || r->attrib->mcEntry == nullptr ||
          r->attrib->mcEntry->name == nullptr)
        return u"-";
      return r->attrib->mcEntry->name;
    }
    default: return u"";
  }
}

int DActivityListView::compareNodes(DcgTreeLink* a, DcgTreeLink* b, int key) {
  if (key <= 2) return DListArrayView::compareNodes(a, b, key);
  DcgNodeRecord* ra = model_->cgGetRecord(a);
  DcgNodeRecord* rb = model_->cgGetRecord(b);
  if (ra == nullptr || rb == nullptr) return 0;
  if (key == 3) {
    if (ra->attrib == nullptr || rb->attrib == nullptr) return 0;
    const uint64_t x = ra->attrib->dep.ftCreationTime, y = rb->attrib->dep.ftCreationTime;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (key == 4 || key == 5) {
    if (ra->serverRecord == nullptr || rb->serverRecord == nullptr) return 0;
    // A byte comparison gives the order in time as long as the date's bytes run from the year down
    // to the second.
    return std::memcmp(ra->serverRecord->insDate, rb->serverRecord->insDate, 7);
  }
  if (key == 6) {
    auto name = [](DcgNodeRecord* r) -> const qsChar* {
      return r->attrib != nullptr && r->attrib->mcEntry != nullptr ? r->attrib->mcEntry->name : nullptr;
    };
    // A node without a class name has a null name here and sorts before the named ones.
    return compareNamesNoCase(name(ra), name(rb));
  }
  return 0;
}

// Keys 0 to 2 go to the base class. The others sort a list of indexes with compareNodes(), which
// asks the model for records at each comparison, and then move nodes and overlays together.
void DActivityListView::sortBy(int key) {
  if (key <= 2) return DListArrayView::sortBy(key);
  sortKey_ = key;
  DWaitCursor wait;
  std::vector<size_t> order(nodes_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t x, size_t y) { return compareNodes(nodes_[x], nodes_[y], key) < 0; });
  std::vector<DcgTreeLink*> nodes(nodes_.size());
  std::vector<uint8_t> overlays(nodes_.size());
  for (size_t i = 0; i < order.size(); ++i) {
    nodes[i] = nodes_[order[i]];
    overlays[i] = overlays_[order[i]];
  }
  nodes_.swap(nodes);
  overlays_.swap(overlays);
  if (list_.exists()) list_.refresh();
}

bool DActivityListView::preTranslateKey(const KeyPress& key) {
  if (!list_.hasFocus() || key.key != Key::kSpace) return DListArrayView::preTranslateKey(key);
  const int first = firstSelected();
  // Space toggles the first selected row only, and the key is consumed even when no row is
  // selected.
  if (first >= 0) toggleState(first, nodeAt(first), 0, 0);
  return true;
}

int DActivityListView::toggleState(int index, DcgTreeLink* node, int state, int stateGiven) {
  const int rc = DListArrayView::toggleState(index, node, state, stateGiven);
  if (DActivityFrame* f = activityFrame()) f->listenToInforms(INFORM_SELECTION_CHANGED, 0);
  return rc;
}

void DActivityListView::onMouseDown(Point at) {
  DListArrayView::onMouseDown(at);
  DActivityFrame* f = activityFrame();
  if (f == nullptr) return;
  f->setOwnViewsActive(1);
  if (f->modelAttached()) {
    f->listenToInforms(INFORM_SELECTION_FLAGS, 0);
    f->listenToInforms(INFORM_SELECTION_CHANGED, 0);
  }
}

void DActivityListView::rightClick(int index) {
  // A click beside the rows clears the flag, so that showContextMenu() stays closed.
  if (index < 0) {
    hitFlag_ = 0;
    return;
  }
  hitFlag_ = 1;
  // The item clicked becomes the selection unless it is part of it.
  if (list_.itemState(index, kItemSelected | kItemFocused) == 0) {
    for (int i = list_.nextItem(-1, kNextSelected); i >= 0; i = list_.nextItem(i, kNextSelected))
      list_.setItemState(i, 0, kItemSelected);
    list_.setItemState(index, kItemSelected | kItemFocused, kItemSelected | kItemFocused);
  }
  if (DActivityFrame* f = activityFrame()) {
    f->setOwnViewsActive(1);
    f->listenToInforms(INFORM_SELECTION_FLAGS, 0);
    f->listenToInforms(INFORM_SELECTION_CHANGED, 0);
  }
  Rect r;
  Point at{0, 0};
  // The menu opens just below the row, half a row height in from its left edge: a row at (0, 40)
  // of height 16 gives (8, 56).
  if (list_.itemRect(index, &r)) at = {r.x + r.height / 2, r.y + r.height};
  showContextMenu(at);
}

void DActivityListView::onNotify(Notification& n) {
  if (n.controlId != IDC_SELECTION_LIST && n.control != &list_) return DListArrayView::onNotify(n);
  switch (n.code) {
    case Notify::kColumnClick: {
      // The lock is held over the sort and released on the one path out; a click while the model
      // is busy is ignored.
      if (model_ == nullptr || model_->cgTryLock() == 0) return;
      const int column = columnAt(n.column);
      // Columns from 3 up are sorted here. The base class then sorts columns 0 to 2, or clears the
      // menu marks for the rest, so one click never sorts twice.
      if (column >= 3) sortBy(column);
      DListArrayView::onNotify(n);
      model_->cgUnlock();
      return;
    }
    case Notify::kRightClick: rightClick(n.index); return;
    case Notify::kClick:
    case Notify::kSelChanged:
      if (DActivityFrame* f = activityFrame()) {
        f->setOwnViewsActive(1);
        if (f->modelAttached()) {
          f->listenToInforms(INFORM_SELECTION_FLAGS, 0);
          f->listenToInforms(INFORM_SELECTION_CHANGED, 0);
        }
      }
      return;
    default: DListArrayView::onNotify(n);
  }
}

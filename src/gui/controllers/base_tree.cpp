/*
 * Holds a tree of linked nodes and answers questions about them from the record on each link.
 * DcgHierTreeLinks makes the links and chains them into lists of roots, containers and leaves;
 * DcgBaseTree forwards the building to it and adds flags, handlers, recursion and freeing. The
 * read accessors take a null node and answer 0 or null, so loops and chained calls need no checks.
 * Load, expand and collapse walk container children only. Records must be freed while the links
 * still reach them, which fixes the order in the destructor.
 */
#include "gui/controllers/base_tree.h"

#include <new>

#include "common/util/rc.h"

// A deque keeps its elements in place when it grows at the end, so the address handed out stays
// good. On null the record was not attached and is still the caller's.
DcgTreeLink* DcgHierTreeLinks::newLink(DcgNodeRecord* record) {
  try {
    links_.emplace_back();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  DcgTreeLink* link = &links_.back();
  link->record = record;
  return link;
}

DcgTreeLink* DcgHierTreeLinks::cgAddChild(DcgTreeLink* parent, DcgNodeRecord* record) {
  if (parent == nullptr) return cgAddSibling(nullptr, record);
  DcgTreeLink* link = newLink(record);
  if (link == nullptr) return nullptr;
  link->parent = parent;
  link->level = static_cast<uint16_t>(parent->level + 1);
  // The old head must go into nextSibling before firstChild is overwritten, or the rest of the
  // list is lost. Adding A and then B gives B, A.
  link->nextSibling = parent->firstChild;
  parent->firstChild = link;
  return link;
}

DcgTreeLink* DcgHierTreeLinks::cgAddSibling(DcgTreeLink* after, DcgNodeRecord* record) {
  DcgTreeLink* link = newLink(record);
  if (link == nullptr) return nullptr;
  if (after == nullptr) {
    link->level = 1;
    link->nextSibling = firstRoot_;
    firstRoot_ = link;
    return link;
  }
  link->parent = after->parent;
  link->level = after->level;
  link->nextSibling = after->nextSibling;
  after->nextSibling = link;
  return link;
}

DcgTreeLink* DcgHierTreeLinks::cgAddFileChild(DcgTreeLink* parent, DcgNodeRecord* record) {
  if (parent == nullptr) return nullptr;
  DcgTreeLink* link = newLink(record);
  if (link == nullptr) return nullptr;
  link->parent = parent;
  link->level = static_cast<uint16_t>(parent->level + 1);
  link->nextSibling = parent->firstLeafChild;
  parent->firstLeafChild = link;
  return link;
}

// Records below must be freed before this call, because cgFreeSubtree finds them through these two
// lists alone.
void DcgHierTreeLinks::cgClearChildLists(DcgTreeLink* link) {
  if (link == nullptr) return;
  link->firstChild = nullptr;
  link->firstLeafChild = nullptr;
}

// Only the first link is checked; the others must be non-null and share its parent. Links left out
// of the array drop out of the list. With {C, A, B} the head becomes C, followed by A and B, and B
// ends the list.
bool DcgHierTreeLinks::cgRelinkChildren(DcgTreeLink** links, int count, int list) {
  if (links == nullptr || count < 1 || links[0] == nullptr || links[0]->parent == nullptr) return false;
  DcgTreeLink* parent = links[0]->parent;
  (list == 1 ? parent->firstChild : parent->firstLeafChild) = links[0];
  for (int i = 0; i < count; ++i) links[i]->nextSibling = i + 1 < count ? links[i + 1] : nullptr;
  return true;
}

DcgBaseTree::DcgBaseTree(int funcType) : links_(new DcgHierTreeLinks), funcType_(funcType) {}

DcgBaseTree::~DcgBaseTree() {
  // Must run before links_ is deleted, since it walks the links. Inside a destructor the call
  // reaches this class's version, not a derived tree's override.
  cgFreeAllNodes();
  delete links_;
  for (DcgNodeHandler* h : handlers_) delete h;
  delete defaultHandler_;
}

int DcgBaseTree::cgCanSelectNode(DcgTreeLink*) { return 1; }

DcgNodeHandler* DcgBaseTree::cgGetNodeHandler(const DcgNodeRecord* record) {
  if (record == nullptr) return defaultHandler_;
  return cgGetHandler(record->kind);
}

DcgNodeHandler* DcgBaseTree::cgGetHandler(int kind) {
  // 261 becomes 5, and -1 becomes 255, which lies beyond the table, so no negative index arises.
  // The answer is null when no default handler was set.
  kind &= 0xFF;
  if (kind >= CG_HANDLER_KINDS || handlers_[kind] == nullptr) return defaultHandler_;
  return handlers_[kind];
}

DcgFilterEngine* DcgBaseTree::cgGetFilterEngine() { return filterEngine_; }
void DcgBaseTree::cgMarkFromRoot(int) {}
void DcgBaseTree::cgMarkSiblings(DcgTreeLink*, int) {}
int DcgBaseTree::cgIncludeNode(DcgTreeLink*) { return 0; }
bool DcgBaseTree::cgExcludeNode(DcgTreeLink*) { return false; }

// Handing in the handler already stored must not delete it, hence the comparison. A null handler
// empties the slot and cgGetHandler falls back to the default. One object may fill one slot only,
// since the destructor deletes slot by slot.
int DcgBaseTree::cgSetHandler(int kind, DcgNodeHandler* handler) {
  kind &= 0xFF;
  if (kind >= CG_HANDLER_KINDS) return -1;
  if (handlers_[kind] != handler) delete handlers_[kind];
  handlers_[kind] = handler;
  return kind;
}

void DcgBaseTree::cgSetDefaultHandler(DcgNodeHandler* handler) {
  if (defaultHandler_ != handler) delete defaultHandler_;
  defaultHandler_ = handler;
}

DcgTreeLink* DcgBaseTree::cgAddChild(DcgTreeLink* parent, DcgNodeRecord* record) {
  return links_->cgAddChild(parent, record);
}
DcgTreeLink* DcgBaseTree::cgAddSibling(DcgTreeLink* node, DcgNodeRecord* record) {
  return links_->cgAddSibling(node, record);
}
DcgTreeLink* DcgBaseTree::cgAddLeafChild(DcgTreeLink* parent, DcgNodeRecord* record) {
  return links_->cgAddFileChild(parent, record);
}
DcgNodeRecord* DcgBaseTree::cgGetNodeData(DcgTreeLink* node) { return node ? node->record : nullptr; }
DcgTreeLink* DcgBaseTree::cgSetNodeData(DcgTreeLink* node, DcgNodeRecord* record) {
  if (node != nullptr) node->record = record;
  return node;
}
DcgTreeLink* DcgBaseTree::cgGetRoot() { return links_->firstRoot(); }
DcgTreeLink* DcgBaseTree::cgGetFirstChild(DcgTreeLink* node) { return node ? node->firstChild : nullptr; }
DcgTreeLink* DcgBaseTree::cgGetNextSibling(DcgTreeLink* node) { return node ? node->nextSibling : nullptr; }
DcgTreeLink* DcgBaseTree::cgGetParent(DcgTreeLink* node) { return node ? node->parent : nullptr; }
DcgTreeLink* DcgBaseTree::cgGetFirstLeafChild(DcgTreeLink* node) {
  return node ? node->firstLeafChild : nullptr;
}
uint16_t DcgBaseTree::cgGetLevel(DcgTreeLink* node) { return node ? node->level : 0; }

namespace {
// Reads of a node without a record answer as a new node's would not: 0.
inline DcgNodeRecord* baseTreeRecordOf(DcgTreeLink* node) { return node ? node->record : nullptr; }
}  // namespace

int DcgBaseTree::cgGetNodeKind(DcgTreeLink* node) {
  DcgNodeRecord* r = baseTreeRecordOf(node);
  return r ? r->kind : 0;
}
const qsChar* DcgBaseTree::cgGetNodeLabel(DcgTreeLink* node) {
  DcgNodeRecord* r = baseTreeRecordOf(node);
  return r ? r->label : nullptr;
}
int DcgBaseTree::cgGetNodeName(DcgTreeLink*, qsChar* out) {
  if (out != nullptr) out[0] = 0;
  return 0;
}

int DcgBaseTree::cgGetFullName(DcgTreeLink*, qsChar* fsText, qsChar* pathText) {
  if (fsText != nullptr) fsText[0] = 0;
  if (pathText != nullptr) pathText[0] = 0;
  return 0;
}

// cgPropagateDown and cgPropagateUp are empty in this class, so propagate 1 has an effect only in
// a tree that overrides them. The parent passed up is null for a root.
void DcgBaseTree::cgSetSelection(DcgTreeLink* node, int state, int propagate) {
  if (propagate == 1) {
    cgPropagateDown(node, state);
    cgPropagateUp(cgGetParent(node), state);
    return;
  }
  if (DcgNodeRecord* r = baseTreeRecordOf(node)) r->selection = state;
}
int DcgBaseTree::cgGetSelection(DcgTreeLink* node) {
  DcgNodeRecord* r = baseTreeRecordOf(node);
  return r ? r->selection : 0;
}
void DcgBaseTree::cgClearChildren(DcgTreeLink* node) { links_->cgClearChildLists(node); }

// The getters reduce a field to 0 or 1, while the setters store the value as given.
#define CG_FLAG_GET(name, field)                 \
  int DcgBaseTree::name(DcgTreeLink* node) {     \
    DcgNodeRecord* r = baseTreeRecordOf(node);           \
    return r != nullptr && r->field != 0 ? 1 : 0; \
  }
#define CG_FLAG_SET(name, field)                          \
  void DcgBaseTree::name(DcgTreeLink* node, int value) {  \
    if (DcgNodeRecord* r = baseTreeRecordOf(node)) r->field = value; \
  }
CG_FLAG_GET(cgIsExpanded, expanded)
CG_FLAG_GET(cgIsFirstFlag, firstFlag)
CG_FLAG_GET(cgIsChildrenLoaded, childrenLoaded)
CG_FLAG_GET(cgIsSecondFlag, secondFlag)
CG_FLAG_GET(cgIsThirdFlag, thirdFlag)
CG_FLAG_GET(cgIsLoaded, loaded)
CG_FLAG_SET(cgSetSecondFlag, secondFlag)
CG_FLAG_SET(cgSetThirdFlag, thirdFlag)
CG_FLAG_SET(cgSetFirstFlag, firstFlag)
#undef CG_FLAG_GET
#undef CG_FLAG_SET

int DcgBaseTree::cgGetNumber(DcgTreeLink* node) {
  DcgNodeRecord* r = baseTreeRecordOf(node);
  return r ? r->number : 0;
}

void DcgBaseTree::cgSetExpanded(DcgTreeLink* node, int value) {
  DcgNodeRecord* r = baseTreeRecordOf(node);
  if (r == nullptr) return;
  r->expanded = value;
  // Any other non-zero value counts as expanded in cgIsExpanded but leaves loaded alone, and
  // collapsing keeps loaded set.
  if (value == 1) r->loaded = 1;
}

int DcgBaseTree::cgLoadChildren(DcgTreeLink*, int, int) { return RC_SYSTEM_ERROR; }

// The node's own load comes first because it creates the list the loop walks. An error ends the
// descent and leaves what was loaded so far in place. The recursion goes one call deeper per
// container level.
int DcgBaseTree::cgLoadAll(DcgTreeLink* node, int mode) {
  if (node == nullptr) return 0;
  if (cgIsChildrenLoaded(node) == 0) {
    int rc = cgLoadChildren(node, mode, 0);
    if (rc != 0) return rc;
  }
  for (DcgTreeLink* c = cgGetFirstChild(node); c != nullptr; c = cgGetNextSibling(c)) {
    int rc = cgLoadAll(c, mode);
    if (rc != 0) return rc;
  }
  return 0;
}

int DcgBaseTree::cgSelectAll(DcgTreeLink* node) {
  if (node == nullptr) return 0;
  if (cgIsChildrenLoaded(node) == 0) {
    int rc = cgLoadChildren(node, 1, 0);
    if (rc != 0) return rc;
  }
  if (cgIsExpanded(node) == 0) cgSetExpanded(node, 1);
  for (DcgTreeLink* c = cgGetFirstChild(node); c != nullptr; c = cgGetNextSibling(c)) {
    int rc = cgSelectAll(c);
    if (rc != 0) return rc;
  }
  return 0;
}

// A node whose children are unread ends the descent there and keeps its own expanded flag.
int DcgBaseTree::cgDeselectAll(DcgTreeLink* node) {
  if (node == nullptr || cgIsChildrenLoaded(node) == 0) return 0;
  if (cgIsExpanded(node) != 0) cgSetExpanded(node, 0);
  for (DcgTreeLink* c = cgGetFirstChild(node); c != nullptr; c = cgGetNextSibling(c)) {
    int rc = cgDeselectAll(c);
    if (rc != 0) return rc;
  }
  return 0;
}

bool DcgBaseTree::cgRelinkChildren(DcgTreeLink** links, int count, int list) {
  return links_->cgRelinkChildren(links, count, list);
}

// There is no nesting count: a single cgClearBusy ends the busy state, so that call belongs to the
// caller that got 1.
int DcgBaseTree::cgTrySetBusy() {
  if (busy_ != 0) return 0;
  busy_ = 1;
  return 1;
}
void DcgBaseTree::cgClearBusy() { busy_ = 0; }
int DcgBaseTree::cgIsBusy() { return busy_; }

void DcgBaseTree::cgFreeSubtree(DcgTreeLink* node, int freeSelf) {
  if (node == nullptr) return;
  // Each record pointer is nulled after its delete, so freeing a subtree again, as when the
  // destructor follows an earlier call, does nothing. Leaves are freed directly; lists below them
  // are not walked.
  for (DcgTreeLink* f = node->firstLeafChild; f != nullptr; f = f->nextSibling) {
    delete f->record;
    f->record = nullptr;
  }
  for (DcgTreeLink* c = node->firstChild; c != nullptr; c = c->nextSibling) cgFreeSubtree(c, 1);
  if (freeSelf == 1) {
    delete node->record;
    node->record = nullptr;
  }
}

void DcgBaseTree::cgFreeAllNodes() {
  for (DcgTreeLink* r = cgGetRoot(); r != nullptr; r = r->nextSibling) cgFreeSubtree(r, 1);
}

void DcgBaseTree::cgPropagateDown(DcgTreeLink*, int) {}
void DcgBaseTree::cgPropagateUp(DcgTreeLink*, int) {}

// A node without a record is in no group, not even for token 0.
bool DcgBaseTree::cgIsInGroup(DcgTreeLink* node, int32_t token) {
  DcgNodeRecord* r = baseTreeRecordOf(node);
  return r != nullptr && r->groupToken == token;
}

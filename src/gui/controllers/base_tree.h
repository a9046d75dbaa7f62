// DcgBaseTree: the base of every tree model of the operation windows (the
// local file-system tree, the server trees, the archive tree). It keeps the
// links of the hierarchy (DcgHierTreeLinks), a table of per-kind handlers,
// the function type the tree is built for and a busy flag, and it declares
// the operations the views, the controllers and the derived trees use:
// navigation, node flags, selection, loading children and freeing records.
// It knows nothing of file systems; the derived trees read the children
// (cgLoadChildren) and build paths (cgGetNodePath).
//
// A node is addressed by its link (null: no node). Each link carries one
// node record, made by the derived tree and owned by the tree; a record
// begins with the fields of DcgNodeRecord and goes on with its kind's own.
//
// Two sets of names. The model's code uses the names declared first in each
// group below; the windows know several operations and record fields by a
// second name, given beside the first (see model_names.h):
//
//   cgCanSelectNode   cgIsValidSelection     cgGetNodeHandler  cgGetHandlerFor
//   cgAddLeafChild    cgAddFileChild         cgGetNodeData     cgGetRecord
//   cgSetNodeData     cgSetRecord            cgGetRoot         cgGetFirstRoot
//   cgGetFirstLeafChild cgGetFirstFileChild  cgClearChildren   cgClearChildLists
//   cgGetNodeKind     cgGetNodeType          cgGetNodeLabel    cgGetName
//   cgTrySetBusy      cgTryLock              cgClearBusy       cgUnlock
//   cgIsBusy          cgIsLocked             cgFreeAllNodes    cgFreeAll
//   cgLoadChildren    cgExpand               cgLoadAll         cgExpandAll
//   cgSelectAll       cgViewExpandSubtree    cgDeselectAll     cgViewCollapseSubtree
//   cgPropagateDown   cgPropagateSelectionDown  cgPropagateUp  cgPropagateSelectionUp
//   loaded            everViewExpanded       firstFlag         expandable
//   expanded          viewExpanded           childrenLoaded    (both lists read)
//   dirsRead          containersRead         secondFlag        visible
//   thirdFlag         found                  number            changed
//   word1             caseSensitive          word2             extraValue
//   groupToken        reserved (the backup-set or object-set token)
//
// GUI thread only; the busy flag is a plain flag, not a lock.
#pragma once

#include <cstdint>
#include <deque>

#include "common/string/qschar.h"

class DcgFilterEngine;
struct Attrib;
struct ServerAttrib;

// The common head of every node record. The defaults are a new node's.
struct DcgNodeRecord {
  DcgNodeRecord() = default;
  virtual ~DcgNodeRecord() = default;
  DcgNodeRecord(const DcgNodeRecord&) = delete;
  DcgNodeRecord& operator=(const DcgNodeRecord&) = delete;

  uint8_t kind = 0;            // index into the handler table
  const qsChar* label = nullptr;  // display name, owned by the tree's pool
  int32_t loaded = 0;          // set whenever expanded is set to 1, never cleared
  int32_t firstFlag = 1;       // the node may have children (expand button)
  int32_t expanded = 0;        // expanded in the view
  int32_t childrenLoaded = 0;  // both child lists have been read
  int32_t dirsRead = 0;        // the container list has been read
  int32_t filesRead = 0;       // the file list has been read
  int32_t secondFlag = 1;      // shown in the views (the view filter clears it)
  int32_t thirdFlag = 0;       // a hit of the search, or on the way to one
  int32_t number = 0;          // the include-exclude re-evaluation changed it
  int32_t word1 = 0;           // the file space compares names with case
  int32_t selection = 0;       // 0 none, 1 partly, 2 selected, 3 whole, children unread
  int32_t word2 = 0;           // a kind's extra value
  int32_t groupToken = 0;      // backup-set or object-set token, 0 for server data
  // The tail words that every kind with an object uses (in the tree's
  // pool, not owned by the record): its attribute record and, in the
  // server trees, the version's server record.
  const Attrib* attrib = nullptr;
  const ServerAttrib* serverRecord = nullptr;
};

// What the views register per node kind; the tree owns and deletes it.
class DcgNodeHandler {
 public:
  virtual ~DcgNodeHandler() = default;
};

struct DcgTreeLink {
  DcgTreeLink* parent = nullptr;
  DcgTreeLink* nextSibling = nullptr;
  DcgTreeLink* firstChild = nullptr;      // containers: file spaces, directories, ...
  DcgTreeLink* firstLeafChild = nullptr;  // files and other leaves
  uint16_t level = 0;                     // roots 1
  DcgNodeRecord* record = nullptr;
};

// The links of one tree. A link lives as long as the store; a new link
// starts with both child lists empty. Children are added at the head of
// their list: a scan that keeps its source's order adds the first entry
// as a child and each further one as a sibling after the previous.
class DcgHierTreeLinks {
 public:
  DcgHierTreeLinks() = default;
  virtual ~DcgHierTreeLinks() = default;
  DcgHierTreeLinks(const DcgHierTreeLinks&) = delete;
  DcgHierTreeLinks& operator=(const DcgHierTreeLinks&) = delete;

  // At the head of the parent's container list; a null parent adds a root
  // (as cgAddSibling without a link).
  virtual DcgTreeLink* cgAddChild(DcgTreeLink* parent, DcgNodeRecord* record);
  // Right after the link, with its parent and level; a null link adds a
  // root at the head of the root list.
  virtual DcgTreeLink* cgAddSibling(DcgTreeLink* link, DcgNodeRecord* record);
  // At the head of the parent's file list; null for a null parent.
  virtual DcgTreeLink* cgAddFileChild(DcgTreeLink* parent, DcgNodeRecord* record);
  // Both lists emptied; their links stay in the store.
  virtual void cgClearChildLists(DcgTreeLink* link);
  // The links (count at least 1, all of one parent) become the whole
  // container list (list 1) or file list (any other value) of the first
  // link's parent, in array order. false when the first link has no parent.
  virtual bool cgRelinkChildren(DcgTreeLink** links, int count, int list);

  DcgTreeLink* firstRoot() const { return firstRoot_; }

 private:
  DcgTreeLink* newLink(DcgNodeRecord* record);

  DcgTreeLink* firstRoot_ = nullptr;
  std::deque<DcgTreeLink> links_;
};

// Function types of a tree.
enum : int {
  CG_FUNC_BACKUP = 1,
  CG_FUNC_ARCHIVE = 3,
  CG_FUNC_ARCHIVE_DELETE = 4,
  CG_FUNC_RESTORE = 5,
  CG_FUNC_RETRIEVE = 6,
  CG_FUNC_FS_DELETE = 13,
  CG_FUNC_BACKUP_SET = 22,
  CG_FUNC_ACCESS_BACKUP = 30,
  CG_FUNC_ACCESS_ARCHIVE = 31,
  CG_FUNC_PREVIEW = 32,
  CG_FUNC_BACKUP_DELETE = 36,
};

// The texts of cgGetFullName hold this many characters with the terminator.
constexpr int CG_NAME_CHARS = 8192;

// The handler table covers the kinds 0 to 30.
constexpr int CG_HANDLER_KINDS = 31;

class DcgBaseTree {
 public:
  explicit DcgBaseTree(int funcType);
  DcgBaseTree(const DcgBaseTree&) = delete;
  DcgBaseTree& operator=(const DcgBaseTree&) = delete;

  // 1: the base accepts every selection.
  virtual int cgCanSelectNode(DcgTreeLink* node);
  // Frees every record, then the links, then the handlers.
  virtual ~DcgBaseTree();
  // The handler of the record's kind, else the default handler (also for
  // a kind beyond the table).
  virtual DcgNodeHandler* cgGetNodeHandler(const DcgNodeRecord* record);
  // The handler of the kind (low eight bits); the default handler for a
  // kind beyond the table.
  virtual DcgNodeHandler* cgGetHandler(int kind);
  virtual DcgFilterEngine* cgGetFilterEngine();
  // Not owned by the base (the file-system tree owns its own).
  void cgSetFilterEngine(DcgFilterEngine* engine) { filterEngine_ = engine; }
  // The include-exclude preview's marks; nothing in the base.
  virtual void cgMarkFromRoot(int arg);
  virtual void cgMarkSiblings(DcgTreeLink* node, int flag);
  virtual int cgIncludeNode(DcgTreeLink* node);
  virtual bool cgExcludeNode(DcgTreeLink* node);
  // Stores the handler for the kind (low eight bits), deleting the one it
  // replaces, and answers the kind. A kind beyond the table is refused
  // with -1: nothing is stored and the caller keeps the handler.
  virtual int cgSetHandler(int kind, DcgNodeHandler* handler);
  virtual void cgSetDefaultHandler(DcgNodeHandler* handler);
  // The link store's; null when the link cannot be made. cgAddChild with a
  // null parent adds a root.
  virtual DcgTreeLink* cgAddChild(DcgTreeLink* parent, DcgNodeRecord* record);
  virtual DcgTreeLink* cgAddSibling(DcgTreeLink* node, DcgNodeRecord* record);
  virtual DcgTreeLink* cgAddLeafChild(DcgTreeLink* parent, DcgNodeRecord* record);
  virtual DcgNodeRecord* cgGetNodeData(DcgTreeLink* node);
  virtual DcgTreeLink* cgSetNodeData(DcgTreeLink* node, DcgNodeRecord* record);
  virtual DcgTreeLink* cgGetRoot();
  virtual DcgTreeLink* cgGetFirstChild(DcgTreeLink* node);
  virtual DcgTreeLink* cgGetNextSibling(DcgTreeLink* node);
  virtual DcgTreeLink* cgGetParent(DcgTreeLink* node);
  virtual DcgTreeLink* cgGetFirstLeafChild(DcgTreeLink* node);
  virtual uint16_t cgGetLevel(DcgTreeLink* node);
  virtual int cgGetNodeKind(DcgTreeLink* node);
  virtual const qsChar* cgGetNodeLabel(DcgTreeLink* node);
  // The node's full name; the base gives an empty text and 0.
  virtual int cgGetNodeName(DcgTreeLink* node, qsChar* out);
  // The node's file-space text and path text (each CG_NAME_CHARS); the
  // base gives two empty texts and 0.
  virtual int cgGetFullName(DcgTreeLink* node, qsChar* fsText, qsChar* pathText);
  // propagate 1: cgPropagateDown (node, state), then cgPropagateUp (parent,
  // state), and the base stores nothing; otherwise the state is stored.
  virtual void cgSetSelection(DcgTreeLink* node, int state, int propagate);
  virtual int cgGetSelection(DcgTreeLink* node);
  virtual void cgClearChildren(DcgTreeLink* node);
  virtual int cgIsExpanded(DcgTreeLink* node);
  virtual int cgIsFirstFlag(DcgTreeLink* node);
  virtual int cgIsChildrenLoaded(DcgTreeLink* node);
  virtual int cgGetNumber(DcgTreeLink* node);
  virtual int cgIsSecondFlag(DcgTreeLink* node);
  virtual void cgSetSecondFlag(DcgTreeLink* node, int value);
  virtual int cgIsThirdFlag(DcgTreeLink* node);
  virtual void cgSetThirdFlag(DcgTreeLink* node, int value);
  virtual int cgIsLoaded(DcgTreeLink* node);
  // Value 1 also sets the loaded flag.
  virtual void cgSetExpanded(DcgTreeLink* node, int value);
  virtual void cgSetFirstFlag(DcgTreeLink* node, int value);
  // Reads the node's children; the base cannot: RC_SYSTEM_ERROR (131).
  virtual int cgLoadChildren(DcgTreeLink* node, int mode, int arg);
  // Loads the node's children unless loaded, then each container child's
  // in order; the first non-zero result. 0 for a null node.
  virtual int cgLoadAll(DcgTreeLink* node, int mode);
  // As cgLoadAll with mode 1, setting each node expanded on the way down.
  virtual int cgSelectAll(DcgTreeLink* node);
  // Collapses the loaded subtree.
  virtual int cgDeselectAll(DcgTreeLink* node);
  virtual int cgGetNodePath(DcgTreeLink* node, int word, qsChar* text) = 0;
  virtual bool cgRelinkChildren(DcgTreeLink** links, int count, int list);
  // 0 when already busy, else sets the flag and answers 1.
  virtual int cgTrySetBusy();
  virtual void cgClearBusy();
  virtual int cgIsBusy();
  // Frees the records of the node's files and of its container subtree, and
  // the node's own with freeSelf 1; the links stay without records.
  virtual void cgFreeSubtree(DcgTreeLink* node, int freeSelf);
  virtual void cgFreeAllNodes();
  virtual void cgPropagateDown(DcgTreeLink* node, int state);
  virtual void cgPropagateUp(DcgTreeLink* node, int state);

  void cgSetValue(int32_t value) { value_ = value; }
  int32_t cgGetValue() const { return value_; }
  void cgSetFuncType(int funcType) { funcType_ = funcType; }
  int cgGetFuncType() const { return funcType_; }
  // True when the node's group token equals token.
  bool cgIsInGroup(DcgTreeLink* node, int32_t token);

  // The windows' names of the same operations.
  int cgIsValidSelection(DcgTreeLink* node) { return cgCanSelectNode(node); }
  DcgNodeHandler* cgGetHandlerFor(const DcgNodeRecord* record) { return cgGetNodeHandler(record); }
  DcgTreeLink* cgAddFileChild(DcgTreeLink* parent, DcgNodeRecord* record) {
    return cgAddLeafChild(parent, record);
  }
  DcgNodeRecord* cgGetRecord(DcgTreeLink* node) { return cgGetNodeData(node); }
  DcgTreeLink* cgSetRecord(DcgTreeLink* node, DcgNodeRecord* record) {
    return cgSetNodeData(node, record);
  }
  DcgTreeLink* cgGetFirstRoot() { return cgGetRoot(); }
  DcgTreeLink* cgGetFirstFileChild(DcgTreeLink* node) { return cgGetFirstLeafChild(node); }
  int cgGetNodeType(DcgTreeLink* node) { return cgGetNodeKind(node); }
  const qsChar* cgGetName(DcgTreeLink* node) { return cgGetNodeLabel(node); }
  void cgClearChildLists(DcgTreeLink* node) { cgClearChildren(node); }
  int cgIsViewExpanded(DcgTreeLink* node) { return cgIsExpanded(node); }
  int cgIsExpandable(DcgTreeLink* node) { return cgIsFirstFlag(node); }
  void cgSetExpandable(DcgTreeLink* node, int value) { cgSetFirstFlag(node, value); }
  int cgEverViewExpanded(DcgTreeLink* node) { return cgIsLoaded(node); }
  void cgSetViewExpanded(DcgTreeLink* node, int value) { cgSetExpanded(node, value); }
  int cgIsChanged(DcgTreeLink* node) { return cgGetNumber(node); }
  int cgIsVisible(DcgTreeLink* node) { return cgIsSecondFlag(node); }
  void cgSetVisible(DcgTreeLink* node, int value) { cgSetSecondFlag(node, value); }
  int cgIsFound(DcgTreeLink* node) { return cgIsThirdFlag(node); }
  void cgSetFound(DcgTreeLink* node, int value) { cgSetThirdFlag(node, value); }
  int cgExpand(DcgTreeLink* node, int mode, int arg) { return cgLoadChildren(node, mode, arg); }
  int cgExpandAll(DcgTreeLink* node, int mode) { return cgLoadAll(node, mode); }
  int cgViewExpandSubtree(DcgTreeLink* node) { return cgSelectAll(node); }
  int cgViewCollapseSubtree(DcgTreeLink* node) { return cgDeselectAll(node); }
  int cgTryLock() { return cgTrySetBusy(); }
  void cgUnlock() { cgClearBusy(); }
  int cgIsLocked() { return cgIsBusy(); }
  void cgFreeAll() { cgFreeAllNodes(); }
  void cgPropagateSelectionDown(DcgTreeLink* node, int state) { cgPropagateDown(node, state); }
  void cgPropagateSelectionUp(DcgTreeLink* node, int state) { cgPropagateUp(node, state); }

 protected:
  DcgHierTreeLinks* links_;
  DcgFilterEngine* filterEngine_ = nullptr;  // the file-system tree's, owned there

 private:
  DcgNodeHandler* handlers_[CG_HANDLER_KINDS] = {};
  DcgNodeHandler* defaultHandler_ = nullptr;
  int32_t value_ = 0;
  int funcType_;
  int32_t busy_ = 0;
};

// The tree model base over a small tree whose loads are counted: the link
// order, the handler table (kinds beyond it), the walks that load and
// expand, selection without propagation in the base, and freeing.
#include "gui/controllers/base_tree.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "gui/controllers/model_names.h"

namespace {

// Loads answer from a table of children per label; every load is counted.
class CountingTree : public DcgBaseTree {
 public:
  CountingTree() : DcgBaseTree(CG_FUNC_RESTORE) {}
  int cgGetNodePath(DcgTreeLink*, int, qsChar* text) override {
    text[0] = 0;
    return 0;
  }
  int cgLoadChildren(DcgTreeLink* node, int mode, int) override {
    loads.push_back(label(node));
    modes.push_back(mode);
    if (failOn == label(node)) return RC_NO_MEMORY;
    DcgTreeLink* prev = nullptr;
    for (const std::u16string& c : children[label(node)]) {
      DcgNodeRecord* r = newRecord(c);
      prev = prev == nullptr ? cgAddChild(node, r) : cgAddSibling(prev, r);
    }
    node->record->childrenLoaded = 1;
    return 0;
  }
  DcgNodeRecord* newRecord(const std::u16string& name) {
    labels.push_back(name);
    auto* r = new DcgNodeRecord;
    r->label = labels.back().c_str();
    r->kind = 2;
    return r;
  }
  static std::u16string label(DcgTreeLink* n) { return n->record->label; }
  std::vector<std::u16string> childLabels(DcgTreeLink* n) {
    std::vector<std::u16string> out;
    for (DcgTreeLink* c = cgGetFirstChild(n); c != nullptr; c = cgGetNextSibling(c)) out.push_back(label(c));
    return out;
  }

  std::map<std::u16string, std::vector<std::u16string>> children;
  std::vector<std::u16string> loads;
  std::vector<int> modes;
  std::u16string failOn;
  std::deque<std::u16string> labels;
};

class CountedHandler : public DcgNodeHandler {
 public:
  explicit CountedHandler(int* deaths) : deaths_(deaths) {}
  ~CountedHandler() override { ++*deaths_; }

 private:
  int* deaths_;
};

TEST(BaseTree, LinksKeepTheirOrderAndLevels) {
  CountingTree t;
  DcgTreeLink* root = t.cgAddChild(nullptr, t.newRecord(u"root"));
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(root, t.cgGetRoot());
  EXPECT_EQ(1, t.cgGetLevel(root));
  // All added as first child: reverse order; first then each after the
  // previous: source order.
  for (const char16_t* n : {u"a", u"b", u"c"}) t.cgAddChild(root, t.newRecord(n));
  EXPECT_EQ((std::vector<std::u16string>{u"c", u"b", u"a"}), t.childLabels(root));
  DcgTreeLink* dir = t.cgGetFirstChild(root);
  DcgTreeLink* prev = t.cgAddChild(dir, t.newRecord(u"x"));
  prev = t.cgAddSibling(prev, t.newRecord(u"y"));
  t.cgAddSibling(prev, t.newRecord(u"z"));
  EXPECT_EQ((std::vector<std::u16string>{u"x", u"y", u"z"}), t.childLabels(dir));
  EXPECT_EQ(3, t.cgGetLevel(prev));
  EXPECT_EQ(dir, t.cgGetParent(prev));
  // Files go to the second list; a null parent has none.
  DcgTreeLink* file = t.cgAddFileChild(dir, t.newRecord(u"f"));
  EXPECT_EQ(file, t.cgGetFirstLeafChild(dir));
  EXPECT_EQ(nullptr, t.cgGetFirstLeafChild(nullptr));
  EXPECT_EQ(nullptr, t.cgAddLeafChild(nullptr, nullptr));
  // Relinking makes the array the whole list in its order.
  std::vector<DcgTreeLink*> order;
  for (DcgTreeLink* c = t.cgGetFirstChild(dir); c != nullptr; c = t.cgGetNextSibling(c)) order.insert(order.begin(), c);
  ASSERT_TRUE(t.cgRelinkChildren(order.data(), 3, 1));
  EXPECT_EQ((std::vector<std::u16string>{u"z", u"y", u"x"}), t.childLabels(dir));
  EXPECT_FALSE(t.cgRelinkChildren(&root, 1, 1));  // a root has no parent list
  // Clearing the lists leaves the children allocated with their records.
  std::vector<DcgTreeLink*> removed = order;
  removed.push_back(file);
  t.cgClearChildLists(dir);
  EXPECT_EQ(nullptr, t.cgGetFirstChild(dir));
  EXPECT_EQ(nullptr, t.cgGetFirstFileChild(dir));
  EXPECT_EQ(u"z", CountingTree::label(removed[0]));
  // Ours again: the tree no longer reaches them.
  for (DcgTreeLink* l : removed) {
    delete t.cgGetRecord(l);
    t.cgSetRecord(l, nullptr);
  }
}

TEST(BaseTree, HandlerTableCoversKindsUpToThirtyOnly) {
  int deaths = 0;
  CountedHandler beyond(&deaths);
  {
    CountingTree t;
    auto* fallback = new CountedHandler(&deaths);
    auto* dirs = new CountedHandler(&deaths);
    t.cgSetDefaultHandler(fallback);
    EXPECT_EQ(2, t.cgSetHandler(2, dirs));
    EXPECT_EQ(30, t.cgSetHandler(0x100 + 30, new CountedHandler(&deaths)));  // low eight bits
    // The trees use kinds up to 49: beyond the table the default answers,
    // and a handler for such a kind is refused, the caller keeping it.
    EXPECT_EQ(-1, t.cgSetHandler(31, &beyond));
    EXPECT_EQ(-1, t.cgSetHandler(49, &beyond));
    for (int kind : {31, 40, 49, 255}) EXPECT_EQ(fallback, t.cgGetHandler(kind)) << kind;
    DcgNodeRecord rec;
    for (int kind : {0, 3, 29, 31, 49}) {
      rec.kind = static_cast<uint8_t>(kind);
      EXPECT_EQ(fallback, t.cgGetNodeHandler(&rec)) << kind;
    }
    rec.kind = 2;
    EXPECT_EQ(dirs, t.cgGetHandlerFor(&rec));
    // A replaced handler is deleted: the tree owns what it holds.
    t.cgSetHandler(2, new CountedHandler(&deaths));
    EXPECT_EQ(1, deaths);
  }
  EXPECT_EQ(1 + 3, deaths);  // default, kind 2, kind 30 at destruction; "beyond" still ours
}

TEST(BaseTree, LoadAllLoadsOnlyWhatIsMissingButDescendsEverywhere) {
  CountingTree t;
  t.children = {{u"root", {u"a", u"b"}}, {u"a", {u"a1"}}, {u"b", {}}, {u"a1", {}}};
  DcgTreeLink* root = t.cgAddChild(nullptr, t.newRecord(u"root"));
  ASSERT_EQ(0, t.cgLoadAll(root, 7));
  EXPECT_EQ((std::vector<std::u16string>{u"root", u"a", u"a1", u"b"}), t.loads);
  EXPECT_EQ((std::vector<int>(4, 7)), t.modes);
  // Loaded already: nothing reloads, but the walk still reaches every child
  // (one unloaded grandchild shows it).
  t.loads.clear();
  DcgTreeLink* b = t.cgGetNextSibling(t.cgGetFirstChild(root));
  t.cgAddChild(b, t.newRecord(u"late"));
  EXPECT_EQ(0, t.cgLoadAll(root, 1));
  EXPECT_EQ((std::vector<std::u16string>{u"late"}), t.loads);
  EXPECT_EQ(0, t.cgLoadAll(nullptr, 1));
}

TEST(BaseTree, SelectAllExpandsAndStopsAtTheFirstFailure) {
  CountingTree t;
  t.children = {{u"root", {u"a", u"b"}}, {u"a", {}}, {u"b", {}}};
  t.failOn = u"a";
  DcgTreeLink* root = t.cgAddChild(nullptr, t.newRecord(u"root"));
  EXPECT_EQ(RC_NO_MEMORY, t.cgViewExpandSubtree(root));
  EXPECT_EQ((std::vector<std::u16string>{u"root", u"a"}), t.loads);  // b never reached
  EXPECT_EQ((std::vector<int>{1, 1}), t.modes);
  EXPECT_EQ(1, t.cgIsExpanded(root));
  EXPECT_EQ(1, t.cgEverViewExpanded(root));  // expanding sets the loaded flag
  t.failOn.clear();
  ASSERT_EQ(0, t.cgSelectAll(root));
  for (DcgTreeLink* c = t.cgGetFirstChild(root); c != nullptr; c = t.cgGetNextSibling(c)) EXPECT_EQ(1, t.cgIsViewExpanded(c));
  ASSERT_EQ(0, t.cgDeselectAll(root));
  EXPECT_EQ(0, t.cgIsExpanded(root));
  EXPECT_EQ(1, t.cgIsLoaded(root));  // never cleared
  for (DcgTreeLink* c = t.cgGetFirstChild(root); c != nullptr; c = t.cgGetNextSibling(c)) EXPECT_EQ(0, t.cgIsExpanded(c));
  // The base cannot read children.
  class Plain : public DcgBaseTree {
   public:
    Plain() : DcgBaseTree(1) {}
    int cgGetNodePath(DcgTreeLink*, int, qsChar*) override { return 0; }
  } plain;
  EXPECT_EQ(RC_SYSTEM_ERROR, plain.cgLoadChildren(nullptr, 1, 0));
}

TEST(BaseTree, FlagsSelectionBusyAndFreeing) {
  CountingTree t;
  DcgTreeLink* root = t.cgAddChild(nullptr, t.newRecord(u"root"));
  DcgTreeLink* dir = t.cgAddChild(root, t.newRecord(u"d"));
  DcgTreeLink* file = t.cgAddLeafChild(dir, t.newRecord(u"f"));
  // A new record: shown, not found, expandable, no selection, no token.
  EXPECT_EQ(1, t.cgIsVisible(file));
  EXPECT_EQ(0, t.cgIsFound(file));
  EXPECT_EQ(1, t.cgIsExpandable(file));
  EXPECT_EQ(0, t.cgGetSelection(file));
  t.cgSetVisible(file, 0);
  t.cgSetFound(file, 1);
  EXPECT_EQ(0, t.cgGetNodeData(file)->secondFlag);
  EXPECT_EQ(1, t.cgGetNodeData(file)->thirdFlag);
  // Propagation is the derived tree's: the base stores nothing then.
  t.cgSetSelection(file, 2, 1);
  EXPECT_EQ(0, t.cgGetSelection(file));
  t.cgSetSelection(file, 2, 0);
  EXPECT_EQ(2, t.cgGetSelection(file));
  t.cgGetNodeData(dir)->groupToken = 77;
  EXPECT_TRUE(t.cgIsInGroup(dir, 77));
  EXPECT_FALSE(t.cgIsInGroup(file, 77));
  EXPECT_EQ(77, cgGetReservedWord(t.cgGetRecord(dir)));
  EXPECT_EQ(1, t.cgTryLock());
  EXPECT_EQ(0, t.cgTrySetBusy());
  EXPECT_EQ(1, t.cgIsBusy());
  t.cgUnlock();
  EXPECT_EQ(0, t.cgIsLocked());
  // Freeing takes the records and leaves every link.
  t.cgFreeSubtree(root, 0);
  EXPECT_NE(nullptr, t.cgGetNodeData(root));
  EXPECT_EQ(nullptr, t.cgGetNodeData(dir));
  EXPECT_EQ(nullptr, t.cgGetNodeData(file));
  EXPECT_EQ(dir, t.cgGetFirstChild(root));
  EXPECT_EQ(file, t.cgGetFirstLeafChild(dir));
  t.cgFreeAll();
  EXPECT_EQ(nullptr, t.cgGetNodeData(root));
  EXPECT_EQ(root, t.cgGetFirstRoot());
  EXPECT_EQ(0, t.cgGetSelection(file));  // a node without a record reads as 0
}

}  // namespace

// The file-system tree model over an in-memory source: factories, paths
// and their limits, look-up by path, expansion on demand (order, cancel,
// re-entry, the expand button), the selection states against a plain
// rescanning reference, and the selection walk.
#include "gui/controllers/fs_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "gui/controllers/filter_engine.h"

namespace {

// Converts unit by unit with a plain cast, so it holds for ASCII names such as the ones used here;
// a character above 0xFF would lose its high byte.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Directories by path ("C:", "C:\a"): their subdirectories and files, read
// on demand; every read counted. A read calls hook (when set) after its
// first child.
class MemTree : public DcgFileSystemTree {
 public:
  struct Dir {
    std::vector<std::string> dirs;
    std::vector<std::string> files;
  };
  explicit MemTree(int funcType = CG_FUNC_BACKUP) : DcgFileSystemTree(funcType) {}

  std::map<std::string, Dir> source;
  // Keyed by the full node path. A test that expects no read asks with count(), because the []
  // operator would itself insert an entry for that path.
  std::map<std::string, int> reads;
  // Runs in the middle of a scan, which lets a test call back into the tree while an expansion is
  // still in progress.
  std::function<void()> hook;
  int caseSensitive = 0;

  // Bit 1 of mask asks for the subdirectories and bit 2 for the files, so one call may bring
  // either list or both. The read is counted before the source is looked up; a path with no entry
  // there still counts and succeeds with no children.
  int cgScanChildren(DcgTreeLink* node, uint8_t mask) override {
    qsChar path[CG_NODE_PATH_CHARS + 1];
    if (cgGetNodePath(node, 0, path) != 0) return RC_FULL_NAME_TOO_LONG;
    const std::string key = narrow(path);
    ++reads[key];
    auto it = source.find(key);
    if (it == source.end()) return 0;
    // The parent's state goes to the factories, which keep a 3 and turn 1 or 2 into 0. Children
    // read below a ticked directory are therefore ticked, and those below a partly ticked one
    // start unticked.
    const int state = cgGetSelection(node);
    int32_t count = 0;
    // A call with count 0, before any child exists, gives the callback the chance to cancel an
    // expansion that has added nothing yet.
    if (scanProgress(path, 0) == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
    DcgTreeLink* prev = nullptr;
    if (mask & 1)
      for (const std::string& d : it->second.dirs) {
        DcgFsNode* r = cgNewDirectoryNode(wide("\\" + d).c_str(), nullptr, 1, state, caseSensitive);
        // The first directory is hung below the node and later ones after their predecessor, which
        // keeps the order of the source list.
        prev = prev == nullptr ? cgAddChild(node, r) : cgAddSibling(prev, r);
        // count is still 0 here although the first directory is already attached, so the hook runs
        // once per scan of directories and can reach that child through cgGetFirstChild.
        if (hook && count == 0) hook();
        // The child is attached before its number is reported. A cancel at count 2 therefore
        // leaves two children in the tree, not one.
        if (scanProgress(path, ++count) == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
      }
    // Files form a list of their own. Without this reset the first file would be chained behind
    // the last directory instead of starting the leaf list.
    prev = nullptr;
    if (mask & 2)
      for (const std::string& f : it->second.files) {
        DcgFsNode* r = cgNewFileNode(wide("\\" + f).c_str(), nullptr, nullptr, state, caseSensitive);
        prev = prev == nullptr ? cgAddLeafChild(node, r) : cgAddSibling(prev, r);
        if (scanProgress(path, ++count) == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
      }
    return 0;
  }

  // A root with one local-drives category holding the file space C:.
  DcgTreeLink* build() {
    // Builds the fixed top of the tree by hand, in parent-before-child order, and keeps the three
    // links for the tests. The file space is left unread, so its content comes from source at the
    // first load.
    root = cgAddChild(nullptr, cgNewRootNode(u"Machine", 0));
    local = cgAddChild(root, cgNewLocalDrivesNode(u"Local", 0));
    // The root and the category get their children here and have no entry in source. Marking their
    // lists as read means there is nothing left to scan; a scan of either would show up in reads
    // under the empty path.
    cgGetNodeData(root)->dirsRead = cgGetNodeData(root)->filesRead = cgGetNodeData(root)->childrenLoaded = 1;
    categoryCount_ = 1;
    DcgFsNode* c = cgNewFilespaceNode(u"C:", 0);
    // Gives the file space the same case rule that the scan passes to the nodes below it. It is
    // taken at this moment, so a test sets caseSensitive before it calls build.
    c->word1 = caseSensitive;
    fs = cgAddChild(local, c);
    DcgNodeRecord* l = cgGetNodeData(local);
    l->dirsRead = l->filesRead = l->childrenLoaded = 1;
    return fs;
  }
  DcgTreeLink* root = nullptr;
  DcgTreeLink* local = nullptr;
  DcgTreeLink* fs = nullptr;
};

// Starts at the given link and follows the siblings, so the same helper serves the container list
// and the leaf list. A null start gives an empty vector, and the labels keep their leading
// backslash.
std::vector<std::string> labels(DcgBaseTree& t, DcgTreeLink* first) {
  std::vector<std::string> out;
  for (DcgTreeLink* n = first; n != nullptr; n = t.cgGetNextSibling(n)) out.push_back(narrow(t.cgGetNodeLabel(n)));
  return out;
}

// For nodes whose path is expected to fit; a refusal is reported as a test failure here, so the
// limit tests call cgGetNodePath themselves.
std::string pathOf(DcgFileSystemTree& t, DcgTreeLink* n) {
  qsChar path[CG_NODE_PATH_CHARS + 1];
  EXPECT_EQ(t.cgGetNodePath(n, 0, path), 0);
  return narrow(path);
}

TEST(FsTreeFactories, NamesStatesAndMountPoints) {
  MemTree t;
  // A bare separator has no name after it, and the factory answers with null instead of a nameless
  // node.
  EXPECT_EQ(t.cgNewDirectoryNode(u"\\", nullptr, 1, 0, 0), nullptr);
  // The state of a new node: a tick is inherited, a computed state is not.
  const struct { int given, stored; } kStates[] = {{0, 0}, {1, 0}, {2, 0}, {3, 3}};
  for (const auto& c : kStates) {
    DcgFsNode* d = t.cgNewDirectoryNode(u"\\d", nullptr, 1, c.given, 0);
    DcgFsNode* f = t.cgNewFileNode(u"\\f", nullptr, nullptr, c.given, 0);
    EXPECT_EQ(d->selection, c.stored) << c.given;
    EXPECT_EQ(f->selection, c.stored) << c.given;
    // Neither node was attached to a tree, so the test still owns both and frees them. The
    // mount-point node further down is attached and must not be deleted here.
    delete d;
    delete f;
  }
  Attrib mount{};
  mount.type = ATTRIB_TYPE_DIR;
  mount.dep.bVolMountPoint = 1;
  DcgFsNode* m = t.cgNewDirectoryNode(u"\\mnt", &mount, 1, 0, 0);
  ASSERT_NE(m, nullptr);
  // No expand button and children already marked as loaded: together these make the later
  // cgLoadChildren succeed without reaching cgScanChildren.
  EXPECT_EQ(m->firstFlag, 0);
  EXPECT_EQ(m->childrenLoaded, 1);
  EXPECT_NE(m->attrib, &mount);  // the tree's own copy
  DcgTreeLink* root = t.cgAddChild(nullptr, t.cgNewRootNode(u"R", 0));
  DcgTreeLink* ml = t.cgAddChild(root, m);
  EXPECT_EQ(t.cgLoadChildren(ml, 1, 0), 0);
  EXPECT_TRUE(t.reads.empty());  // a mount point is never read
}

TEST(FsTreeNames, PathsAndTheirLimits) {
  MemTree t;
  DcgTreeLink* c = t.build();
  DcgTreeLink* a = t.cgAddChild(c, t.cgNewDirectoryNode(u"\\a", nullptr, 1, 0, 0));
  DcgTreeLink* b = t.cgAddChild(a, t.cgNewDirectoryNode(u"\\b", nullptr, 1, 0, 0));
  DcgTreeLink* f = t.cgAddLeafChild(b, t.cgNewFileNode(u"\\f.txt", nullptr, nullptr, 0, 0));
  EXPECT_EQ(pathOf(t, b), "C:\\a\\b");
  EXPECT_EQ(pathOf(t, f), "C:\\a\\b\\f.txt");
  EXPECT_EQ(pathOf(t, t.local), "");  // a category adds nothing

  qsChar fsName[CG_FS_NAME_CHARS + 1], dir[CG_DIR_PATH_CHARS + 1], file[CG_NODE_PATH_CHARS + 1] = {0};
  // The same path split three ways: the file space, the directories joined with their separators,
  // and the last name with its own leading separator.
  ASSERT_EQ(t.cgGetNames(f, 0, fsName, dir, file, nullptr), 0);
  EXPECT_EQ(narrow(fsName), "C:");
  EXPECT_EQ(narrow(dir), "\\a\\b");
  EXPECT_EQ(narrow(file), "\\f.txt");
  fileSpec* spec = fmNewFileSpec(u"", u"", u"");
  int type = 0;
  ASSERT_EQ(t.cgFillFileSpec(f, spec, &type, nullptr), 0);
  EXPECT_EQ(type, CG_NODE_FILE);
  EXPECT_EQ(narrow(spec->fs), "C:");
  EXPECT_EQ(narrow(spec->hl), "\\a\\b");
  EXPECT_EQ(narrow(spec->ll), "\\f.txt");
  DcgTreeLink* ss = t.cgAddChild(t.root, t.cgNewSystemStateNode(u"System state", 0, u"SystemState", nullptr));
  DcgTreeLink* comp = t.cgAddChild(ss, t.cgNewSystemStateComponentNode(u"Writer", 0, 0, u"cap", nullptr));
  // A marker value: the component has no directory part, so filling the spec must replace the
  // file-space name and leave this text as it was.
  fmSetHl(spec, u"\\untouched");
  ASSERT_EQ(t.cgFillFileSpec(comp, spec, &type, nullptr), 0);
  // The component was made without a file-space name; this one comes from the system-state node
  // above it.
  EXPECT_EQ(narrow(spec->fs), "SystemState");
  EXPECT_EQ(narrow(spec->hl), "\\untouched");
  fmDeleteFileSpec(spec);

  // The node path takes a name while path plus name plus 4 stay within
  // 8,705 characters: 8,701 in all fit, 8,702 do not.
  const struct { size_t total; int rc; } kLimits[] = {{8701, 0}, {8702, RC_FULL_NAME_TOO_LONG}};
  for (const auto& l : kLimits) {
    // C: (2) + \a (2) + \b (2) + "\" and the rest.
    std::u16string name = u"\\" + std::u16string(l.total - 7, u'x');
    // For a total of 8,701 the name is a backslash and 8,694 x's, 8,695 characters on top of the 6
    // of C:\a\b. With the 4 spare ones that makes exactly 8,705; one more x is refused.
    DcgTreeLink* longOne = t.cgAddLeafChild(b, t.cgNewFileNode(name.c_str(), nullptr, nullptr, 0, 0));
    qsChar path[CG_NODE_PATH_CHARS + 1];
    EXPECT_EQ(t.cgGetNodePath(longOne, 0, path), l.rc) << l.total;
  }
  // A file-space name over 512 characters is refused, and so every name
  // below it.
  DcgTreeLink* big = t.cgAddChild(t.local, t.cgNewFilespaceNode(std::u16string(513, u'Z').c_str(), 0));
  // The child's own name is short. It is refused because building its names passes through the
  // 513-character file space above it.
  DcgTreeLink* under = t.cgAddChild(big, t.cgNewDirectoryNode(u"\\x", nullptr, 1, 0, 0));
  EXPECT_EQ(t.cgGetNames(big, 0, fsName, dir, file, nullptr), RC_FULL_NAME_TOO_LONG);
  EXPECT_EQ(t.cgGetNames(under, 0, fsName, dir, file, nullptr), RC_FULL_NAME_TOO_LONG);
  // A file name longer than its buffer is refused, not copied.
  DcgTreeLink* huge = t.cgAddLeafChild(b, t.cgNewFileNode((u"\\" + std::u16string(9000, u'h')).c_str(), nullptr,
                                                          nullptr, 0, 0));
  file[0] = 0;
  EXPECT_EQ(t.cgGetNames(huge, 0, fsName, dir, file, nullptr), RC_FULL_NAME_TOO_LONG);
  // The directory path stops at 8,193 with its 4 spare characters.
  std::u16string deep = u"\\" + std::u16string(8188, u'd');
  // The name has 8,189 characters and with the 4 spare ones reaches exactly 8,193, which still
  // fits. The file-space name is not part of this sum, or the two characters of C: would already
  // break it.
  DcgTreeLink* d1 = t.cgAddChild(c, t.cgNewDirectoryNode(deep.c_str(), nullptr, 1, 0, 0));
  // Two more characters bring the directory path to 8,191, and 8,191 plus 4 is 8,195, over the
  // limit.
  DcgTreeLink* d2 = t.cgAddChild(d1, t.cgNewDirectoryNode(u"\\e", nullptr, 1, 0, 0));
  EXPECT_EQ(t.cgGetNames(d1, 0, fsName, dir, file, nullptr), 0);
  EXPECT_EQ(t.cgGetNames(d2, 0, fsName, dir, file, nullptr), RC_FULL_NAME_TOO_LONG);
}

TEST(FsTreeFactories, SystemObjectPartMasksByName) {
  MemTree t;
  DcgTreeLink* root = t.cgAddChild(nullptr, t.cgNewRootNode(u"R", 0));
  // The empty name is the delicate case: compared with messages that have no text it would equal
  // them, and the node would wrongly get a part mask.
  DcgTreeLink* unnamed = t.cgAddChild(root, t.cgNewContainerNode(25, u"", 0));
  DcgTreeLink* other = t.cgAddChild(root, t.cgNewContainerNode(25, u"Something else", 0));
  // A name matches only a message that has a text (here none has one).
  EXPECT_EQ(t.cgGetSystemObjectPartMask(unnamed), 0u);
  EXPECT_EQ(t.cgGetLogPartMask(unnamed), 0u);
  EXPECT_EQ(t.cgGetSystemObjectPartMask(other), 0u);
  // A name that matches no part is not an error: the call succeeds and adds no children, as the
  // next check confirms.
  EXPECT_EQ(t.cgAddSystemObjectParts(other), 0);
  EXPECT_EQ(t.cgGetFirstChild(other), nullptr);
  // With null for both names the node falls back to the label ASR. It has no expand button, and
  // since it is not attached the test frees it below.
  DcgFsNode* asr = t.cgNewAsrNode(nullptr, nullptr, 3, 0);
  ASSERT_NE(asr, nullptr);
  EXPECT_EQ(asr->kind, 41);
  EXPECT_EQ(asr->firstFlag, 0);
  EXPECT_EQ(narrow(asr->label), "ASR");
  delete asr;
}

TEST(FsTreeNames, FindAndAddPaths) {
  for (int caseSensitive : {0, 1}) {
    SCOPED_TRACE(caseSensitive);
    // A fresh tree for both settings, because a look-up leaves the nodes it read in the tree and
    // would change what the second pass meets.
    MemTree t;
    t.caseSensitive = caseSensitive;
    t.source["C:"] = {{"Data", "tmp"}, {"top.txt"}};
    t.source["C:\\Data"] = {{"Sub"}, {"x.doc"}};
    t.source["C:\\Data\\Sub"] = {{}, {}};
    DcgTreeLink* c = t.build();
    // The root and the category are found by their label, although they contribute nothing to a
    // path.
    EXPECT_EQ(t.cgFindNodeByPath(u"Local", nullptr), t.local);
    EXPECT_EQ(t.cgFindNodeByPath(u"Machine", nullptr), t.root);
    EXPECT_EQ(t.cgFindNodeByPath(u"C:", nullptr), c);
    // No directory has been loaded at this point. The look-up has to expand C: and then Data on
    // its way down to reach Sub.
    DcgTreeLink* sub = t.cgFindNodeByPath(u"C:\\Data\\Sub", nullptr);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(pathOf(t, sub), "C:\\Data\\Sub");
    // Another case finds the node only where the file system ignores case.
    DcgTreeLink* other = t.cgFindNodeByPath(u"C:\\DATA\\sub", nullptr);
    EXPECT_EQ(other, caseSensitive ? nullptr : sub);
    // The parent exists and is read, so this is a miss on the last component; the answer is null
    // and not the deepest node that was found.
    EXPECT_EQ(t.cgFindNodeByPath(u"C:\\Data\\missing", nullptr), nullptr);

    // Adding a path whose components all exist adds nothing.
    int added = -1;
    EXPECT_EQ(t.cgAddPath(c, u"\\Data\\Sub", &added, 0, caseSensitive), sub);
    EXPECT_EQ(added, 0);
    // Neither new nor deeper is in source, so two nodes are made, yet added becomes 1: it tells
    // whether something was added, not how many nodes.
    DcgTreeLink* n = t.cgAddPath(c, u"\\Data\\Sub\\new\\deeper", &added, 1, caseSensitive);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(pathOf(t, n), "C:\\Data\\Sub\\new\\deeper");
    EXPECT_EQ(t.cgIsChildrenLoaded(n), 1);
    // The same call again returns the node made before, so adding a path twice creates no
    // duplicate.
    EXPECT_EQ(t.cgAddPath(c, u"\\Data\\Sub\\new\\deeper", &added, 1, caseSensitive), n);
    EXPECT_EQ(added, 0);
  }
}

// A file space known by its volume label and a UNC share that stands for a
// drive.
class LabelTree : public MemTree {
 public:
  // The look-up below finds BACKUPS when asked for {backups}, which relies on *cs being 0. Nodes
  // other than the file space C: have no label.
  const qsChar* cgGetVolumeLabel(DcgTreeLink* node, int* cs) override {
    *cs = 0;
    return node == fs ? u"BACKUPS" : nullptr;
  }
  // Compares with share, so the test must set that link before it looks up a path by drive letter.
  qsChar cgGetDriveLetter(DcgTreeLink* node) override { return node == share ? u'D' : 0; }
  DcgTreeLink* share = nullptr;
};

TEST(FsTreeNames, FindByLabelAndByDrive) {
  LabelTree t;
  t.source["C:"] = {{"a"}, {}};
  t.source["\\\\host\\d$"] = {{"x"}, {}};
  t.source["\\\\host\\d$\\x"] = {{"y"}, {}};
  t.build();
  t.share = t.cgAddSibling(t.fs, t.cgNewFilespaceNode(u"\\\\host\\d$", 0));
  // A name in braces before the colon is taken as a volume label, and the rest is followed from
  // the file space that carries it.
  DcgTreeLink* a = t.cgFindNodeByPath(u"{backups}:\\a", nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pathOf(t, a), "C:\\a");
  DcgTreeLink* y = t.cgFindNodeByPath(u"D:\\x\\y", nullptr);
  ASSERT_NE(y, nullptr);
  // The path comes back under the share's own name; the drive letter serves to find the node and
  // does not become part of it.
  EXPECT_EQ(pathOf(t, y), "\\\\host\\d$\\x\\y");
}

TEST(FsTreeExpansion, OrderReadsAndTheExpandButton) {
  MemTree t;
  t.source["C:"] = {{"z", "a", "m"}, {"3", "1", "2"}};
  t.source["C:\\z"] = {{}, {"only-file"}};
  DcgTreeLink* c = t.build();
  // Containers only, then the files: each list is read once.
  ASSERT_EQ(t.cgLoadChildren(c, 1, 1), 0);
  // The order is that of the source, not sorted.
  EXPECT_EQ(labels(t, t.cgGetFirstChild(c)), (std::vector<std::string>{"\\z", "\\a", "\\m"}));
  EXPECT_EQ(t.cgGetFirstLeafChild(c), nullptr);
  // With the files still outstanding the node does not count as loaded, which is what lets the
  // next call fetch the missing list.
  EXPECT_EQ(t.cgIsChildrenLoaded(c), 0);
  ASSERT_EQ(t.cgLoadChildren(c, 1, 0), 0);
  EXPECT_EQ(labels(t, t.cgGetFirstLeafChild(c)), (std::vector<std::string>{"\\3", "\\1", "\\2"}));
  EXPECT_EQ(labels(t, t.cgGetFirstChild(c)).size(), 3u);
  EXPECT_EQ(t.cgIsChildrenLoaded(c), 1);
  ASSERT_EQ(t.cgLoadChildren(c, 1, 0), 0);
  // Two reads for three calls: one for the directories, one for the files, and none for the last
  // call, which finds both lists present. A repeated read would also have doubled the three
  // directories checked above.
  EXPECT_EQ(t.reads["C:"], 2);

  // A directory with files only loses its button, unless files count.
  DcgTreeLink* z = t.cgGetFirstChild(c);
  ASSERT_EQ(t.cgLoadChildren(z, 1, 0), 0);
  // The button is dropped after the read, since until then the tree can't know that z has no
  // subdirectories.
  EXPECT_EQ(t.cgIsFirstFlag(z), 0);
  MemTree t2;
  t2.source = t.source;
  t2.cgSetTreeOptions(CG_OPT_FILES_COUNT);
  // A second tree is needed because the option must be in force before z is read. Adding the path
  // finds \z in the source of C: and so returns the existing directory.
  DcgTreeLink* z2 = t2.cgAddPath(t2.build(), u"\\z", nullptr, 0, 0);
  ASSERT_EQ(t2.cgLoadChildren(z2, 1, 0), 0);
  EXPECT_EQ(t2.cgIsFirstFlag(z2), 1);
}

// The callback's data is the child count at which to stop. A scan also reports 0 before its first
// child, so data 0 would cancel before anything is added.
int cancelAt(const qsChar*, int32_t count, intptr_t data) {
  return count == static_cast<int32_t>(data) ? RC_ABORT_BY_CLIENT : 0;
}

TEST(FsTreeExpansion, CancelAndReentry) {
  MemTree t;
  t.source["C:"] = {{"a", "b", "c"}, {}};
  DcgTreeLink* c = t.build();
  // Cancels at the second child: a is reported as 1, b as 2, and c is not reached.
  t.cgSetScanCallback(cancelAt, 2);
  EXPECT_EQ(t.cgLoadChildren(c, 1, 0), RC_ABORT_BY_CLIENT);
  EXPECT_EQ(labels(t, t.cgGetFirstChild(c)), (std::vector<std::string>{"\\a", "\\b"}));
  // The cancelled node keeps its button and stays unloaded, so the user can expand it again.
  EXPECT_EQ(t.cgIsChildrenLoaded(c), 0);
  EXPECT_EQ(t.cgIsFirstFlag(c), 1);

  // An expansion asked for while one runs is refused and reads nothing.
  MemTree r;
  r.source["C:"] = {{"a"}, {}};
  r.source["C:\\a"] = {{"b"}, {}};
  DcgTreeLink* rc = r.build();
  int nested = -1;
  // The first child can be passed on because the scan runs the hook after attaching it. nested
  // starts at -1 to tell a refused call from a hook that did not run.
  r.hook = [&] { nested = r.cgLoadChildren(r.cgGetFirstChild(rc), 1, 0); };
  EXPECT_EQ(r.cgLoadChildren(rc, 1, 0), 0);
  EXPECT_EQ(nested, RC_TREE_EXPANDING);
  EXPECT_EQ(r.reads.count("C:\\a"), 0u);
  // Must be cleared before the next load: \a has a child of its own, so its scan would run the
  // hook again and ask for a nested expansion.
  r.hook = nullptr;
  EXPECT_EQ(r.cgLoadChildren(r.cgGetFirstChild(rc), 1, 0), 0);
  EXPECT_EQ(r.reads["C:\\a"], 1);
}

// The upward rule as it reads: each ancestor looks at all its children.
class RescanTree : public MemTree {
 public:
  // node is the first ancestor to update and state the new state of the child below it. The
  // computed state of one ancestor becomes the input for the next, up to the root.
  void cgPropagateUp(DcgTreeLink* node, int state) override {
    while (node != nullptr) {
      // A partly selected child makes its parent partly selected whatever the siblings are, so
      // both loops below are skipped.
      bool mixed = state == 1;
      // Hidden children are not left out: one that is unticked still keeps its parent from
      // becoming fully selected.
      for (DcgTreeLink* c = cgGetFirstChild(node); c != nullptr && !mixed; c = cgGetNextSibling(c)) {
        const int s = cgGetSelection(c);
        // After a child was cleared, any container that is not 0 makes the parent mixed. After a
        // tick it takes one that is 0 or 1. With children 3, 3 and 0 and the state 3, the last one
        // decides and the parent gets 1.
        mixed = state == 0 ? s != 0 : (s == 0 || s == 1);
      }
      for (DcgTreeLink* f = cgGetFirstLeafChild(node); f != nullptr && !mixed; f = cgGetNextSibling(f)) {
        const int s = cgGetSelection(f);
        mixed = state == 0 ? (s == 2 || s == 3) : s == 0;
      }
      const int kind = cgGetNodeKind(node);
      const bool restore = cgGetFuncType() == CG_FUNC_RESTORE;
      // Outside a restore, kinds 39 and 40 have no partial state and go to 3 where others take 1.
      // When the children agree on a tick, a parent normally shows the computed 2; four kinds take
      // the real tick 3.
      int next = mixed ? ((kind == 39 || kind == 40) && !restore ? 3 : 1)
                       : state == 0 ? 0 : (kind == 18 || kind == 21 || kind == 40 || kind == 49 ? 3 : 2);
      cgSetSelection(node, next, 0);
      // The topmost node ends the walk before the step below, so that step applies to nodes that
      // have a parent.
      if (cgGetParent(node) == nullptr) return;
      if (!restore && (kind == 39 || kind == 40 || kind == 49)) {
        // Outside a restore these kinds are selected as a whole: the child's state is pushed to
        // everything below, replaces the value computed above and is what travels on to the next
        // ancestor.
        cgPropagateDown(node, state);
        cgSetSelection(node, state, 0);
        next = state;
      }
      node = cgGetParent(node);
      state = next;
    }
  }
};

// Two directories of files and a subdirectory each, some hidden, some
// found; the same random ticks on both trees give the same states.
template <class T>
std::vector<DcgTreeLink*> fillForTicks(T& t) {
  DcgTreeLink* c = t.build();
  // Filled in the order of creation, which is the same for both trees, so one index names the same
  // node in each.
  std::vector<DcgTreeLink*> all{c};
  for (int d = 0; d < 3; ++d) {
    // Three directories below C:, each with its own \sub.
    DcgTreeLink* dir = t.cgAddChild(c, t.cgNewDirectoryNode(wide("\\d" + std::to_string(d)).c_str(), nullptr, 1, 0, 0));
    all.push_back(dir);
    DcgTreeLink* sub = t.cgAddChild(dir, t.cgNewDirectoryNode(u"\\sub", nullptr, 1, 0, 0));
    all.push_back(sub);
    for (int f = 0; f < 6; ++f) {
      // Even numbers go to the directory and odd ones to its \sub, so the hidden f4 lies in the
      // directory and the find hit f5 one level deeper.
      DcgFsNode* r = t.cgNewFileNode(wide("\\f" + std::to_string(f)).c_str(), nullptr, nullptr, 0, 0);
      if (f == 4) r->secondFlag = 0;  // hidden
      if (f == 5) {                   // hidden, a find hit
        r->secondFlag = 0;
        r->thirdFlag = 1;
      }
      all.push_back(t.cgAddLeafChild(f % 2 ? sub : dir, r));
    }
    if (d == 2) t.cgSetSecondFlag(sub, 0);  // a hidden container
  }
  return all;
}

TEST(FsTreeSelection, CountsAgreeWithRescanning) {
  MemTree fast;
  RescanTree plain;
  std::vector<DcgTreeLink*> a = fillForTicks(fast);
  std::vector<DcgTreeLink*> b = fillForTicks(plain);
  ASSERT_EQ(a.size(), b.size());
  // A fixed seed gives the same sequence of ticks in each run, so a reported step can be
  // reproduced.
  std::mt19937 rng(7);
  for (int step = 0; step < 3000; ++step) {
    const size_t i = rng() % a.size();
    // Ticks use 3 and 0, the states a user can give; 1 and 2 arise from the children.
    const int state = rng() % 2 ? 3 : 0;
    fast.cgSetSelection(a[i], state, 1);
    plain.cgSetSelection(b[i], state, 1);
    // Comparing the whole list after each tick makes the test stop at the first step where the two
    // rules part, before later ticks can cover the difference.
    for (size_t k = 0; k < a.size(); ++k)
      ASSERT_EQ(fast.cgGetSelection(a[k]), plain.cgGetSelection(b[k])) << "step " << step << " node " << k;
    // The root is not in the list, which starts at C:, so it is compared on its own.
    ASSERT_EQ(fast.cgGetSelection(fast.root), plain.cgGetSelection(plain.root));
  }
}

TEST(FsTreeSelection, PropagationTable) {
  struct Case {
    const char* what;
    uint8_t parentKind;
    int funcType;
    std::vector<int> ticks;  // children ticked (of three)
    int parent, others;      // the parent's state; the unticked siblings'
  };
  const Case kCases[] = {
      {"all siblings ticked", CG_NODE_DIRECTORY, CG_FUNC_BACKUP, {0, 1, 2}, 2, 3},
      {"one of three", CG_NODE_DIRECTORY, CG_FUNC_BACKUP, {1}, 1, 0},
      {"file level, all", CG_NODE_FILE_LEVEL, CG_FUNC_RESTORE, {0, 1, 2}, 3, 3},
      {"system state as a whole", CG_NODE_SYSTEM_STATE, CG_FUNC_BACKUP, {1}, 3, 3},
      {"system state in restore", CG_NODE_SYSTEM_STATE, CG_FUNC_RESTORE, {1}, 1, 0},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    MemTree t(k.funcType);
    // The parent under test hangs below a root, because the plain rule above treats a node without
    // a parent differently and stops there.
    DcgTreeLink* root = t.cgAddChild(nullptr, t.cgNewRootNode(u"R", 0));
    DcgFsNode* pr = k.parentKind == CG_NODE_SYSTEM_STATE
                        ? t.cgNewSystemStateNode(u"SS", 0, u"SystemState", nullptr)
                        : k.parentKind == CG_NODE_FILE_LEVEL ? t.cgNewFileLevelNode(u"FL", 0)
                                                             : t.cgNewDirectoryNode(u"\\p", nullptr, 1, 0, 0);
    DcgTreeLink* p = t.cgAddChild(root, pr);
    std::vector<DcgTreeLink*> kids;
    for (int i = 0; i < 3; ++i) {
      DcgFsNode* r = k.parentKind == CG_NODE_SYSTEM_STATE
                         ? t.cgNewSystemStateComponentNode(u"W", 0, 0, u"c", nullptr)
                         : t.cgNewDirectoryNode(u"\\k", nullptr, 1, 0, 0);
      kids.push_back(t.cgAddChild(p, r));
    }
    for (int i : k.ticks) t.cgSetSelection(kids[i], 3, 1);
    EXPECT_EQ(t.cgGetSelection(p), k.parent);
    for (int i = 0; i < 3; ++i)
      if (std::find(k.ticks.begin(), k.ticks.end(), i) == k.ticks.end()) {
        // Reached for siblings that were not ticked. The rows that tick all three have none, so
        // their others value is not compared.
        EXPECT_EQ(t.cgGetSelection(kids[i]), k.others) << i;
      }
  }

  // Hidden children keep their state when the parent is ticked; a hidden
  // find hit follows it.
  MemTree t;
  DcgTreeLink* c = t.build();
  DcgTreeLink* hiddenDir = t.cgAddChild(c, t.cgNewDirectoryNode(u"\\h", nullptr, 1, 0, 0));
  t.cgSetSecondFlag(hiddenDir, 0);
  DcgTreeLink* hiddenFile = t.cgAddLeafChild(c, t.cgNewFileNode(u"\\hf", nullptr, nullptr, 0, 0));
  t.cgSetSecondFlag(hiddenFile, 0);
  DcgTreeLink* hit = t.cgAddLeafChild(c, t.cgNewFileNode(u"\\hit", nullptr, nullptr, 0, 0));
  t.cgSetSecondFlag(hit, 0);
  t.cgSetThirdFlag(hit, 1);
  // Ticks the parent itself, so its state is the given 3 and not one computed from the hidden
  // children that stay at 0.
  t.cgSetSelection(c, 3, 1);
  EXPECT_EQ(t.cgGetSelection(c), 3);
  EXPECT_EQ(t.cgGetSelection(hiddenDir), 0);
  EXPECT_EQ(t.cgGetSelection(hiddenFile), 0);
  EXPECT_EQ(t.cgGetSelection(hit), 3);
  // The category has C: as its single child, and that child is fully ticked, so the computed state
  // is 2 and not 3.
  EXPECT_EQ(t.cgGetSelection(t.local), 2);
  // Unticking the only ticked child clears its parent.
  t.cgSetSelection(c, 0, 1);
  EXPECT_EQ(t.cgGetSelection(t.local), 0);
  EXPECT_EQ(t.cgGetSelection(t.root), 0);
}

TEST(FsTreeSelection, TickingManyFilesOneByOne) {
  MemTree t;
  DcgTreeLink* c = t.build();
  DcgTreeLink* dir = t.cgAddChild(c, t.cgNewDirectoryNode(u"\\big", nullptr, 1, 0, 0));
  std::vector<DcgTreeLink*> files;
  DcgTreeLink* prev = nullptr;
  for (int i = 0; i < 20000; ++i) {
    DcgFsNode* r = t.cgNewFileNode(wide("\\f" + std::to_string(i)).c_str(), nullptr, nullptr, 0, 0);
    // Each file is appended behind the one before it, so the tree gets a direct link to the end of
    // the list and keeps the order.
    prev = prev == nullptr ? t.cgAddLeafChild(dir, r) : t.cgAddSibling(prev, r);
    files.push_back(prev);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    // The files are ticked in list order. A rule that rescanned the siblings up to the first
    // unticked one would make about 200 million visits in total here.
    t.cgSetSelection(files[i], 3, 1);
    // Samples the state at 0, 4999, 9998, 14997 and 19996; until the last file is ticked the
    // directory has to stay partly selected.
    if (i + 1 < files.size() && i % 4999 == 0) {
      ASSERT_EQ(t.cgGetSelection(dir), 1) << i;
    }
  }
  EXPECT_EQ(t.cgGetSelection(dir), 2);
  // One cleared file among 20,000 takes the directory from 2 back to 1, and C: above it follows.
  t.cgSetSelection(files[123], 0, 1);
  EXPECT_EQ(t.cgGetSelection(dir), 1);
  EXPECT_EQ(t.cgGetSelection(c), 1);
}

// What cgGetNextSelection gives, as paths, from the start.
std::vector<std::string> walk(MemTree& t, int descend = 0) {
  std::vector<std::string> out;
  // A null node starts the walk, and the call then moves n from one selection to the next. The cap
  // of 100 ends the loop if the walk should fail to finish.
  DcgTreeLink* n = nullptr;
  while (t.cgGetNextSelection(&n, descend) == 1 && out.size() < 100) out.push_back(pathOf(t, n));
  return out;
}

TEST(FsTreeSelection, WalkGivesFileSpecs) {
  MemTree t;
  t.source["C:"] = {{"ticked", "part"}, {"top.txt"}};
  t.source["C:\\ticked"] = {{"in"}, {"t1", "t2"}};
  t.source["C:\\ticked\\in"] = {{}, {"deep"}};
  t.source["C:\\part"] = {{"s"}, {"p1", "p2", "p3"}};
  t.source["C:\\part\\s"] = {{}, {"s1"}};
  DcgTreeLink* c = t.build();
  EXPECT_TRUE(walk(t).empty());  // nothing ticked: nothing read
  EXPECT_TRUE(t.reads.empty());
  ASSERT_EQ(t.cgLoadChildren(c, 1, 0), 0);
  DcgTreeLink* ticked = t.cgFindChild(c, u"\\ticked");
  DcgTreeLink* part = t.cgFindChild(c, u"\\part");
  t.cgSetSelection(ticked, 3, 1);
  // The children must be loaded before they can be ticked singly. They arrive unticked, because
  // part itself is not ticked.
  ASSERT_EQ(t.cgLoadChildren(part, 1, 0), 0);
  t.cgSetSelection(t.cgGetNextSibling(t.cgGetFirstLeafChild(part)), 3, 1);  // p2
  t.cgSetSelection(t.cgGetFirstChild(part), 3, 1);                         // s
  // p1 and p3 stay clear, so part is mixed although its one subdirectory is ticked.
  EXPECT_EQ(t.cgGetSelection(part), 1);
  EXPECT_EQ(t.cgGetSelection(c), 1);

  // The ticked directory is one selection and stays unread; the partly
  // ticked one is searched: its file, then its ticked subdirectory.
  EXPECT_EQ(walk(t), (std::vector<std::string>{"C:\\ticked", "C:\\part\\p2", "C:\\part\\s"}));
  EXPECT_EQ(t.reads.count("C:\\ticked"), 0u);
  // Descending, every selected file comes singly.
  EXPECT_EQ(walk(t, 1), (std::vector<std::string>{"C:\\ticked\\t1", "C:\\ticked\\t2", "C:\\ticked\\in\\deep",
                                                   "C:\\part\\p2", "C:\\part\\s\\s1"}));
  // So does a restricting filter (a name criterion every file passes).
  t.cgGetFilterEngine()->cgSetNameCriterion(u"*", CG_NAME_WILDCARD);
  // The five are t1, t2, deep, p2 and s1; top.txt passes the filter too but is not ticked.
  EXPECT_EQ(walk(t).size(), 5u);
  // The criterion has to be lifted first, or the tick of the root would also be given out file by
  // file.
  t.cgGetFilterEngine()->cgSetNameCriterion(u"", CG_NAME_ANY);
  // The top-level tick: one selection.
  t.cgSetSelection(t.root, 3, 1);
  // The root adds nothing to a path, so the one selection reads as an empty string; that differs
  // from the empty list of a walk without selections.
  EXPECT_EQ(walk(t), (std::vector<std::string>{""}));
}

}  // namespace

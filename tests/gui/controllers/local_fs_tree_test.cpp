// The local tree over a temporary drive C: with hard and symbolic links,
// odd names, a mounted volume and include-exclude statements: the root's
// categories, reading on demand through the file layer, ticking and the
// selection walk, re-evaluation after EXCLUDE.DIR and INCLUDE changes, a
// repeated read after a cancelled one, and the pump during a long read.
#include "gui/controllers/local_fs_tree.h"

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_state.h"
#include "gui/controllers/filter_engine.h"
#include "gui/controllers/object_information.h"
#include "gui/shell/gui_messages.h"
#include "host/file_system.h"
#include "host/mount_table.h"
#include "host/volumes.h"
#include "operation/inventory/corr_client_table.h"
#include "options/ie_list.h"
#include "options/opt_fs_services.h"
#include "options/opt_manager.h"
#include "options/pb_bind.h"
#include "options/ps_fixture.h"
#include "platform/gui_hooks.h"
#include "support/manual_clock.h"
#include "support/mount_namespace.h"
#include "support/temp_dir.h"

namespace {

using pstest::Class;
using pstest::Header;

// Runs the client tree against real files in a temporary directory that the volume table presents
// as drive C:. SetUp installs the process-wide state (file layer, volumes, options, policy set)
// before a tree exists; makeTree then builds one and reads its root. Tests reach a node with find,
// load its children, tick or re-evaluate, and compare plain strings. Those strings come from u8,
// which keeps ASCII and writes any other UTF-16 unit as four hex digits in angle brackets, so odd
// names stay readable in a failure. Scan and pump callbacks are plain functions and share state
// with their test through globals.
std::string u8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char buf[16];
      snprintf(buf, sizeof buf, "<%04X>", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

// Follows the sibling links from the given node, so the result keeps the tree's own order; a null
// first node gives an empty list, which is how an unread or empty directory compares.
std::vector<std::string> names(DcgBaseTree& t, DcgTreeLink* first) {
  std::vector<std::string> out;
  for (DcgTreeLink* n = first; n != nullptr; n = t.cgGetNextSibling(n)) out.push_back(u8(t.cgGetNodeLabel(n)));
  return out;
}

// Keeps each status as one string of state, message number and path, for example "4 15784 "
// followed by the path, so a test can search for the numbers and the path separately.
struct Recorder : DcgTreeStatusListener {
  void statbarUpdateStatus(int state, int32_t message, const qsChar* path) override {
    statuses.push_back(std::to_string(state) + " " + std::to_string(message) + " " + u8(path));
  }
  void showError(int32_t message) override { errors.push_back(message); }
  std::vector<std::string> statuses;
  std::vector<int32_t> errors;
};

class LocalTreeTest : public pstest::PolicySetTestBase {
 protected:
  void SetUp() override {
    PolicySetTestBase::SetUp();
    ASSERT_EQ(fioInitFsState(), 0);
    // The statements name drives; the tree's names are the file layer's.
    optRegisterFsServices(fioOptionServices());
    volumes_.clear();
    volumes_.setDrive(u'C', disk_.path());
    host::setVolumes(&volumes_);
    // The global options pointer is swapped for the fixture's own options; the old one is kept so
    // that TearDown can put it back before the fixture goes away.
    saved_ = optGetGlobalOptions();
    optSetGlobalOptions(opt);
    std::u16string path = u"C:\\qel\\qel.opt";
    // std::copy moves the characters without a terminator, so the next line has to write the zero.
    // This path is what the object information later shows as the source of a statement.
    std::copy(path.begin(), path.end(), opt->optionsFilePath);
    opt->optionsFilePath[path.size()] = 0;
    // This statement is in force for each test here, and data/old.bak is the file it catches.
    ASSERT_EQ(Stmt("EXCLUDE c:\\data\\...\\*.bak"), 0);
    ps->bind(ps, opt);
    // The scripted reply must be in place before psQueryPolicySet below asks for the policy set.
    script.replies = {Header().sub(3000, Class("STANDARD", 1, 30, 10)).sub(3000, Class("DIRMC", 3, 365, 30)).b};
    ASSERT_EQ(psQueryPolicySet(ps, nullptr, nullptr), 0);

    // Parents stand before their children in the list, because each call makes one directory
    // level.
    for (const char* d : {"data", "data/sub", "data/sub/deep", "data/tmp", "data/empty", "mnt"}) Mkdir(d);
    Write("data/hard1", 10);
    // hard2 becomes a second name for the same file, so the tree has to list two entries for one
    // set of data.
    ASSERT_EQ(::link(file("data/hard1").c_str(), file("data/hard2").c_str()), 0);
    // Both link targets are relative, so they resolve inside data wherever the temporary directory
    // lies.
    ASSERT_EQ(::symlink("hard1", file("data/link").c_str()), 0);
    ASSERT_EQ(::symlink("sub", file("data/dirlink").c_str()), 0);
    Write("data/b\\s", 1);            // a backslash in a Linux name
    Write("data/sp ace \xE2\x98\x83", 2);  // a space and a snowman
    Write("data/old.bak", 3);
    Write("data/sub/deep/f", 4);
    Write("data/tmp/t.txt", 5);
  }
  void TearDown() override {
    optResetFsServices();
    fioTermFsState();
    optSetGlobalOptions(saved_);
    // The global table pointer refers to a member of this fixture, so it is cleared before that
    // member is destroyed.
    host::setVolumes(nullptr);
    PolicySetTestBase::TearDown();
  }
  std::string file(const std::string& rel) { return disk_.path() + "/" + rel; }
  // ASSERT macros need a function that returns void. A failure leaves only this helper, and the
  // caller runs on with the failure recorded.
  void Mkdir(const std::string& rel) { ASSERT_EQ(host::fileSystem().mkdir(file(rel), 0755), 0u); }
  void Write(const std::string& rel, size_t size) {
    ASSERT_EQ(host::replaceFileContents(file(rel), std::string(size, 'x')), 0u);
  }

  // The tree with its root read; tree_->cgFindNodeByPath finds C:'s nodes.
  void makeTree(int funcType = CG_FUNC_BACKUP, bool withPolicySet = true) {
    // Replaces any earlier tree. The policy set and the listener are attached before the root is
    // read, so they are in place for the first load.
    tree_ = std::make_unique<DcgClientFileSystemTree>(funcType, nullptr);
    tree_->cgSetPolicySet(withPolicySet ? ps : nullptr);
    tree_->cgSetStatusListener(&recorder_);
    root_ = tree_->cgAddChild(nullptr, tree_->cgNewRootNode(u"This machine", 0));
    ASSERT_EQ(tree_->cgLoadChildren(root_, 1, 0), 0);
  }
  // Reads the levels above the wanted node as needed but not the node itself, so a test still has
  // to load the children of what it gets. The result is null when a part of the path does not
  // match.
  DcgTreeLink* find(const std::u16string& path) { return tree_->cgFindNodeByPath(path.c_str(), nullptr); }
  std::string pathOf(DcgTreeLink* n) {
    qsChar path[CG_NODE_PATH_CHARS + 1];
    EXPECT_EQ(tree_->cgGetNodePath(n, 0, path), 0);
    return u8(path);
  }
  // Looks only through the leaf children already in the tree: the directory must have been loaded,
  // and a subdirectory is not found here but with cgFindChild.
  DcgTreeLink* fileNamed(DcgTreeLink* dir, const std::string& name) {
    for (DcgTreeLink* f = tree_->cgGetFirstLeafChild(dir); f != nullptr; f = tree_->cgGetNextSibling(f))
      if (u8(tree_->cgGetNodeLabel(f)) == name) return f;
    return nullptr;
  }
  // The selections the walk gives, each as "fs|hl|ll".
  std::vector<std::string> walk(int descend = 0) {
    std::vector<std::string> out;
    // A null node starts the walk; each call then moves n on to the next selection and returns 1
    // while there is one.
    DcgTreeLink* n = nullptr;
    // The limit of 50 ends the loop even if the walk never finishes, so a broken walk shows up as
    // a wrong list and not as a hang.
    while (tree_->cgGetNextSelection(&n, descend) == 1 && out.size() < 50) {
      fileSpec* spec = fmNewFileSpec(u"", u"", u"");
      int type = 0;
      EXPECT_EQ(tree_->cgFillFileSpec(n, spec, &type, nullptr), 0);
      // Only hl and ll are joined. A directory taken whole has an empty ll and reads "\data\sub|",
      // a file reads "\data|\hard2", and a whole file space is just "|".
      out.push_back(u8(spec->hl) + "|" + u8(spec->ll));
      fmDeleteFileSpec(spec);
    }
    return out;
  }

  qeltest::TempDir disk_;  // drive C:
  // SetUp hands out the address of this table globally, so it has to live as long as that pointer
  // is set.
  host::VolumeTable volumes_;
  optStruct* saved_ = nullptr;
  Recorder recorder_;
  std::unique_ptr<DcgClientFileSystemTree> tree_;
  // Points into the tree that tree_ owns, so it is valid only until makeTree replaces that tree.
  DcgTreeLink* root_ = nullptr;
};

TEST_F(LocalTreeTest, TheRootHasTheDriveCategoriesInOrder) {
  makeTree();
  // The capability check refuses DFS roots, image volumes, system objects
  // and system state here.
  EXPECT_EQ(names(*tree_, tree_->cgGetFirstChild(root_)),
            (std::vector<std::string>{"Local", "Removable Volumes", "Network"}));
  EXPECT_EQ(tree_->cgGetCategoryCount(), 3);
  DcgTreeLink* local = tree_->cgGetFirstChild(root_);
  // The drives hang below their category and not below the root, so Local needs a load of its own
  // before C: can be seen.
  ASSERT_EQ(tree_->cgLoadChildren(local, 1, 0), 0);
  DcgTreeLink* c = tree_->cgGetFirstChild(local);
  ASSERT_NE(c, nullptr);
  // The file space information comes back untyped; for a drive of the local tree it is a
  // clientCorrEntry.
  auto* entry = static_cast<clientCorrEntry*>(tree_->cgGetFilespaceInfo(c));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->driveLetter, u'C');
  // The drive offers an expand button although its own children have not been read yet.
  EXPECT_EQ(tree_->cgIsFirstFlag(c), 1);
}

TEST_F(LocalTreeTest, ReadsOnDemandAsTheFileLayerGivesIt) {
  makeTree();
  DcgTreeLink* data = find(u"C:\\data");
  ASSERT_NE(data, nullptr);
  // find had to read the levels down to C: to reach data, but left data itself unread.
  EXPECT_EQ(tree_->cgIsChildrenLoaded(data), 0);
  ASSERT_EQ(tree_->cgLoadChildren(data, 1, 0), 0);
  // The file layer's order and lists, kept: a symbolic link to a
  // directory comes with the directories; both hard links are there.
  EXPECT_EQ(names(*tree_, tree_->cgGetFirstChild(data)),
            (std::vector<std::string>{"\\dirlink", "\\empty", "\\sub", "\\tmp"}));
  // The backslash inside b\s arrives as U+F05C, because a plain one separates path parts. The
  // UTF-8 bytes E2 98 83 arrive as the single character U+2603.
  EXPECT_EQ(names(*tree_, tree_->cgGetFirstLeafChild(data)),
            (std::vector<std::string>{"\\b<F05C>s", "\\hard1", "\\hard2", "\\link", "\\old.bak",
                                      "\\sp ace <2603>"}));
  // Expand buttons from the subdirectory probe.
  const struct { const char16_t* dir; int expandable; } kButtons[] = {
      {u"\\empty", 0}, {u"\\sub", 1}, {u"\\tmp", 0}};
  // Only sub contains a directory. tmp holds just a file, and files alone give no expand button.
  for (const auto& b : kButtons)
    EXPECT_EQ(tree_->cgIsFirstFlag(tree_->cgFindChild(data, b.dir)), b.expandable) << u8(b.dir);
  // The excluded file is marked; the included ones are not.
  EXPECT_EQ(tree_->cgIsExcludedObject(fileNamed(data, "\\old.bak")), 1);
  EXPECT_EQ(tree_->cgIsExcludedObject(fileNamed(data, "\\hard1")), 0);
  // The status texts of the read.
  ASSERT_GE(recorder_.statuses.size(), 2u);
  // The size check above keeps this index from wrapping below zero. The space after the number
  // prevents a match with a longer message number.
  EXPECT_NE(recorder_.statuses[recorder_.statuses.size() - 2].find("4 15784 "), std::string::npos);
  EXPECT_NE(recorder_.statuses.back().find("3 15785 "), std::string::npos);
  EXPECT_NE(recorder_.statuses.back().find("\\data"), std::string::npos);

  // A path through the category by the file system's case rules: ext4
  // compares with case.
  EXPECT_NE(find(u"C:\\data\\sub\\deep"), nullptr);
  // Only the case of one part differs from a path that exists, so the null result comes from the
  // comparison and not from a missing directory.
  EXPECT_EQ(find(u"C:\\DATA\\sub"), nullptr);
}

TEST_F(LocalTreeTest, WithoutAPolicySetEverythingCountsAsIncluded) {
  makeTree(CG_FUNC_BACKUP, false);
  DcgTreeLink* data = find(u"C:\\data");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(tree_->cgLoadChildren(data, 1, 0), 0);
  DcgTreeLink* sub = tree_->cgFindChild(data, u"\\sub");
  EXPECT_EQ(tree_->cgIsExcludedObject(sub), 0);
  // The fixture's EXCLUDE statement still matches this file, but without a policy set it has no
  // effect on the node.
  EXPECT_EQ(tree_->cgIsExcludedObject(fileNamed(data, "\\old.bak")), 0);
  ASSERT_EQ(tree_->cgLoadChildren(sub, 1, 0), 0);
  EXPECT_EQ(names(*tree_, tree_->cgGetFirstChild(sub)), (std::vector<std::string>{"\\deep"}));
}

// Expands a second node from inside the first one's read.
DcgClientFileSystemTree* gNestedTree = nullptr;
DcgTreeLink* gNestedNode = nullptr;
// The value -1 means the nested call has not been made yet; nestedExpand tests it so that it calls
// into the tree only once.
int gNestedRc = -1;
// Runs as the scan callback of the outer read and calls cgLoadChildren again at the first entry.
// It returns 0 whatever the inner call gave, so the outer read goes on.
int nestedExpand(const qsChar*, int32_t count, intptr_t) {
  if (count == 1 && gNestedRc == -1) gNestedRc = gNestedTree->cgLoadChildren(gNestedNode, 1, 0);
  return 0;
}
// A nonzero return stops the read, and cgLoadChildren passes that same code back to its caller.
int cancelSecond(const qsChar*, int32_t count, intptr_t) { return count == 2 ? RC_ABORT_BY_CLIENT : 0; }

TEST_F(LocalTreeTest, NestedExpansionAndARepeatedRead) {
  makeTree();
  DcgTreeLink* data = find(u"C:\\data");
  ASSERT_NE(data, nullptr);
  tree_->cgSetScanCallback(cancelSecond, 0);
  EXPECT_EQ(tree_->cgLoadChildren(data, 1, 0), RC_ABORT_BY_CLIENT);
  // The callback aborted at count 2, and the two directories reached by then stay in the tree.
  EXPECT_EQ(names(*tree_, tree_->cgGetFirstChild(data)), (std::vector<std::string>{"\\dirlink", "\\empty"}));
  // An aborted read must not count as loaded, or the next cgLoadChildren would have no reason to
  // read the directory again.
  EXPECT_EQ(tree_->cgIsChildrenLoaded(data), 0);
  // The second read adds what the first missed, once.
  gNestedTree = tree_.get();
  gNestedNode = tree_->cgFindChild(data, u"\\sub");
  tree_->cgSetScanCallback(nestedExpand, 0);
  ASSERT_EQ(tree_->cgLoadChildren(data, 1, 0), 0);
  // While one read is running the tree refuses another with RC_TREE_EXPANDING, and the outer read
  // still completes with 0.
  EXPECT_EQ(gNestedRc, RC_TREE_EXPANDING);
  EXPECT_EQ(names(*tree_, tree_->cgGetFirstChild(data)),
            (std::vector<std::string>{"\\dirlink", "\\empty", "\\sub", "\\tmp"}));
  EXPECT_EQ(names(*tree_, tree_->cgGetFirstLeafChild(data)).size(), 6u);
  EXPECT_EQ(tree_->cgIsChildrenLoaded(gNestedNode), 0);
}

TEST_F(LocalTreeTest, TickAndWalk) {
  makeTree();
  DcgTreeLink* data = find(u"C:\\data");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(tree_->cgLoadChildren(data, 1, 0), 0);
  DcgTreeLink* sub = tree_->cgFindChild(data, u"\\sub");
  DcgTreeLink* tmp = tree_->cgFindChild(data, u"\\tmp");
  DcgTreeLink* hard2 = fileNamed(data, "\\hard2");
  ASSERT_NE(hard2, nullptr);

  // The ticks are functions because they must run after the previous row's selection has been
  // cleared, not while the table is being built.
  struct Case {
    const char* what;
    std::function<void()> tick;
    int descend;
    std::vector<std::string> specs;
  };
  const std::vector<Case> kCases = {
      {"a ticked directory is one selection", [&] { tree_->cgSetSelection(sub, 3, 1); }, 0, {"\\data\\sub|"}},
      {"a partly ticked one is read and searched",
       [&] {
         // With only hard2 and tmp ticked, data is partly selected. The walk therefore goes into
         // it and gives the single file first, then tmp as a whole directory.
         tree_->cgSetSelection(hard2, 3, 1);
         tree_->cgSetSelection(tmp, 3, 1);
       },
       0, {"\\data|\\hard2", "\\data\\tmp|"}},
      {"descending gives the files singly",
       [&] {
         // With descend set, the directories themselves are not given: sub leads through deep to
         // f, and tmp to t.txt.
         tree_->cgSetSelection(sub, 3, 1);
         tree_->cgSetSelection(tmp, 3, 1);
       },
       1, {"\\data\\sub\\deep|\\f", "\\data\\tmp|\\t.txt"}},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    // Clearing from the root takes away the ticks of the row before, which would otherwise show up
    // in this row's walk.
    tree_->cgSetSelection(root_, 0, 1);
    k.tick();
    EXPECT_EQ(walk(k.descend), k.specs);
  }
  // A restricting filter gives the files one by one, as it lets them pass.
  tree_->cgSetSelection(root_, 0, 1);
  // Without a filter this tick would come back as the one selection "\data|".
  tree_->cgSetSelection(data, 3, 1);
  DcgFilterEngine* engine = tree_->cgGetFilterEngine();
  engine->cgSetNameCriterion(u"h*", CG_NAME_WILDCARD);
  // The criterion h* matches hard1 and hard2 and nothing else below data, so the walk has to name
  // these two and may not give data as a whole.
  engine->cgSetStartNode(data);
  ASSERT_EQ(engine->cgFilterTree(data), 0);
  EXPECT_EQ(walk(), (std::vector<std::string>{"\\data|\\hard1", "\\data|\\hard2"}));
}

TEST_F(LocalTreeTest, ATickedRootIsReplacedByItsTickedChildren) {
  makeTree();
  tree_->cgSetSelection(root_, 3, 1);
  // The tick moves down two levels: the root and the Local category go from fully selected (3) to
  // partly selected (2), and drive C: carries the 3.
  ASSERT_EQ(tree_->cgExpandSelectedSystemObjects(), 0);
  EXPECT_EQ(tree_->cgGetSelection(root_), 2);
  DcgTreeLink* local = tree_->cgGetFirstChild(root_);
  EXPECT_EQ(tree_->cgGetSelection(local), 2);
  DcgTreeLink* c = tree_->cgGetFirstChild(local);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(tree_->cgGetSelection(c), 3);
  // The walk gives the file spaces, each as one selection, unread.
  std::vector<std::string> specs = walk();
  // This must hold before the first element is read. That element is the drive itself, with both
  // hl and ll empty.
  ASSERT_FALSE(specs.empty());
  EXPECT_EQ(specs[0], "|");
  // A fully ticked drive is given as it stands, so the walk had no need to read its directories.
  EXPECT_EQ(tree_->cgIsChildrenLoaded(c), 0);
}

TEST_F(LocalTreeTest, ReEvaluationAfterStatementChanges) {
  makeTree();
  DcgTreeLink* data = find(u"C:\\data");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(tree_->cgLoadChildren(data, 1, 0), 0);
  // Re-evaluation may remove the children of this node but keeps the node, so the pointer stays
  // usable through the whole test.
  DcgTreeLink* sub = tree_->cgFindChild(data, u"\\sub");
  ASSERT_EQ(tree_->cgLoadChildren(sub, 1, 0), 0);
  ASSERT_NE(tree_->cgGetFirstChild(sub), nullptr);
  tree_->cgSetExpanded(sub, 1);

  // EXCLUDE.DIR empties the directory and takes its button.
  ASSERT_EQ(Stmt("EXCLUDE.DIR c:\\data\\sub"), 0);
  tree_->cgReapplyInclExcl(1);
  EXPECT_EQ(tree_->cgGetFirstChild(sub), nullptr);
  EXPECT_EQ(tree_->cgIsFirstFlag(sub), 0);
  EXPECT_EQ(tree_->cgIsChanged(sub), 1);
  EXPECT_EQ(tree_->cgIsExcludedObject(sub), 1);
  // Loading an excluded directory is no error: it returns 0 and adds nothing.
  EXPECT_EQ(tree_->cgLoadChildren(sub, 1, 0), 0);
  EXPECT_EQ(tree_->cgGetFirstChild(sub), nullptr);  // an excluded directory is not read

  // Without the statement it is expandable again and read anew.
  uint32_t id = 0;
  ASSERT_EQ(mxRemoveExcludeEntry(&id, opt, u"c:\\data\\sub", 1), 0);
  tree_->cgReapplyInclExcl(1);
  EXPECT_EQ(tree_->cgIsFirstFlag(sub), 1);
  EXPECT_EQ(tree_->cgIsExcludedObject(sub), 0);
  // The earlier children were dropped when the directory was excluded, so getting the button back
  // is not enough and deep appears only after a new load.
  ASSERT_EQ(tree_->cgLoadChildren(sub, 1, 0), 0);
  EXPECT_EQ(names(*tree_, tree_->cgGetFirstChild(sub)), (std::vector<std::string>{"\\deep"}));

  // An INCLUDE after the EXCLUDE includes the excluded file.
  DcgTreeLink* bak = fileNamed(data, "\\old.bak");
  ASSERT_NE(bak, nullptr);
  EXPECT_EQ(tree_->cgIsExcludedObject(bak), 1);
  // Both statements now match old.bak, the wildcard EXCLUDE from SetUp and this later INCLUDE, and
  // the later one decides.
  ASSERT_EQ(Stmt("INCLUDE c:\\data\\old.bak", OPT_SRC_FILE, 2), 0);
  tree_->cgReapplyInclExcl(0);
  EXPECT_EQ(tree_->cgIsExcludedObject(bak), 0);
  EXPECT_EQ(tree_->cgIsChanged(bak), 1);
}

TEST_F(LocalTreeTest, AMountedVolumeIsShownAndNeverRead) {
  const std::string mnt = file("mnt");
  // Each step that can fail returns its own letter, so a wrong verdict tells where it stopped: w
  // for a write, f for a node not found, e for an expand button, r for a read. Only y is a pass.
  const char verdict = qeltest::inOwnMountNamespace([&] {
    // A refused mount says nothing about the tree, so k leads to a skipped test and not to a
    // failure.
    if (mount("none", mnt.c_str(), "tmpfs", 0, nullptr) != 0) return 'k';
    // The file gives a read something to find; without it, an empty result further down would
    // prove nothing.
    if (host::replaceFileContents(mnt + "/inside.txt", "x") != 0) return 'w';
    // The mount is real (a mount root); the table says it is a disk's.
    if (host::replaceFileContents(file("mountinfo"), "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                      "2 1 8:17 / " + mnt + " rw - ext4 /dev/sdb1 rw\n") != 0)
      return 'w';
    // The table has to be switched before makeTree, so that the tree already sees /mnt as the root
    // of a second disk when it reads C:.
    host::setMountTablePath(file("mountinfo"));
    makeTree();
    DcgTreeLink* m = find(u"C:\\mnt");
    if (m == nullptr) return 'f';
    if (tree_->cgIsFirstFlag(m) != 0) return 'e';
    // The load succeeds but gives no files, although inside.txt is there: the mounted volume was
    // left alone.
    if (tree_->cgLoadChildren(m, 1, 0) != 0 || tree_->cgGetFirstLeafChild(m) != nullptr) return 'r';
    return 'y';
  });
  if (verdict == 'k') GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(verdict, 'y');
}

TEST_F(LocalTreeTest, ObjectInformationTexts) {
  makeTree();
  DcgTreeLink* data = find(u"C:\\data");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(tree_->cgLoadChildren(data, 1, 0), 0);
  // data is already loaded at this point, so tmp learns of the new statement only through the
  // re-evaluation on the next line.
  ASSERT_EQ(Stmt("EXCLUDE.DIR c:\\data\\tmp", OPT_SRC_FILE, 2), 0);
  tree_->cgReapplyInclExcl(1);
  // The expected texts use "-" where the object has nothing to show, such as the size of a
  // directory or the statement for an included file.
  struct Case {
    DcgTreeLink* node;
    std::string type, size, included, statement, source;
  };
  const std::string optFile = "C:\\qel\\qel.opt";
  const Case kCases[] = {
      {fileNamed(data, "\\old.bak"), "File", "3 B", "Excluded", "EXCLUDE", optFile},
      {fileNamed(data, "\\hard1"), "File", "10 B", "Included", "-", "-"},
      {tree_->cgFindChild(data, u"\\tmp"), "Directory", "-", "Excluded", "EXCLUDE.DIR", optFile},
      {tree_->cgFindChild(data, u"\\sub"), "Directory", "-", "Included", "-", "-"},
      {tree_->cgGetFirstChild(root_), "Local file spaces", "-", "-", "-", "-"},
  };
  for (const Case& k : kCases) {
    ASSERT_NE(k.node, nullptr);
    // 99 is a marker: it must survive when no statement applies, and becomes 0 when one does.
    uint32_t source = 99;
    DcgObjectInformation info(nullptr, k.node, tree_.get(), &source);
    SCOPED_TRACE(u8(info.name));
    EXPECT_EQ(info.funcType, CG_FUNC_BACKUP);
    EXPECT_EQ(u8(info.typeText), k.type);
    EXPECT_EQ(u8(info.sizeText), k.size);
    EXPECT_EQ(u8(info.includedText), k.included);
    // Only the beginning is compared, cut to the expected length: for EXCLUDE the first 7
    // characters, whatever pattern follows.
    EXPECT_EQ(u8(info.statement).substr(0, k.statement.size()), k.statement);
    EXPECT_EQ(u8(info.statementSource), k.source);
    EXPECT_EQ(source, k.statement == "-" ? 99u : 0u);
    // Files and directories carry dates; the category node is only a heading in the tree, so its
    // path and date are "-".
    if (k.type == "File" || k.type == "Directory") {
      EXPECT_NE(info.dates[1], "-");
    } else {
      EXPECT_EQ(u8(info.path), "-");
      EXPECT_EQ(info.dates[1], "-");
    }
  }
  DcgTreeLink* c = tree_->cgGetFirstChild(tree_->cgGetFirstChild(root_));
  DcgObjectInformation fs(nullptr, c, tree_.get(), nullptr);
  // "File space (" is exactly 12 characters long; what follows in the brackets depends on the
  // machine and is not compared.
  EXPECT_EQ(u8(fs.typeText).substr(0, 12), "File space (");
  EXPECT_NE(u8(fs.sizeText).find("in use"), std::string::npos);
  // Without a tree: function type 33 and no statement texts.
  DcgObjectInformation bare(tree_->cgGetNodeData(fileNamed(data, "\\old.bak")), nullptr, nullptr, nullptr);
  EXPECT_EQ(bare.funcType, 33);
  EXPECT_EQ(u8(bare.name), "\\old.bak");
  EXPECT_EQ(u8(bare.includedText), "-");
  EXPECT_EQ(u8(bare.statement), "-");
}

TEST_F(LocalTreeTest, PartMasksByTheMessagesNames) {
  DcgFileSystemTree t(CG_FUNC_BACKUP);
  // The node is named with the text of the message itself, so the test holds for whatever wording
  // the message has. An empty text would make the match meaningless, hence the check below.
  const std::u16string registry = guiGetMessage(15061);
  ASSERT_FALSE(registry.empty());
  DcgTreeLink* root = t.cgAddChild(nullptr, t.cgNewRootNode(u"R", 0));
  DcgTreeLink* r = t.cgAddChild(root, t.cgNewContainerNode(17, registry.c_str(), 0));
  // 0x0FC00000 has the six bits 22 to 27 set. The same node gives 0 for the log parts, so the two
  // masks do not mix.
  EXPECT_EQ(t.cgGetSystemObjectPartMask(r), 0x0FC00000u);
  EXPECT_EQ(t.cgGetLogPartMask(r), 0u);
}

// A tree whose capability check allows image volumes, over a session that
// answers as told.
class ImageTree : public DcgClientFileSystemTree {
 public:
  using DcgClientFileSystemTree::DcgClientFileSystemTree;
  // Returns 0 for the image volumes alone. Local, Removable Volumes and Network still appear in
  // the test below, so those do not depend on this check.
  int cgCheckNodeType(int kind) override { return kind == CG_NODE_IMAGE_VOLUMES ? 0 : RC_NOT_BUILT; }
  int cgCheckSession() override { return sessionRc; }
  // Set by the test between calls, so that the tree can be built first and the session made to
  // fail afterwards.
  int sessionRc = 0;
};

TEST_F(LocalTreeTest, TheImageVolumesSayWhyTheSessionFailed) {
  ImageTree t(CG_FUNC_BACKUP, nullptr);
  DcgTreeLink* root = t.cgAddChild(nullptr, t.cgNewRootNode(u"This machine", 0));
  ASSERT_EQ(t.cgLoadChildren(root, 1, 0), 0);
  EXPECT_EQ(names(t, t.cgGetFirstChild(root)),
            (std::vector<std::string>{"Local", "Removable Volumes", "Network", "Image Volumes"}));
  EXPECT_EQ(t.cgGetCategoryCount(), 4);
  DcgTreeLink* images = t.cgFindNodeByPath(u"Image Volumes", nullptr);
  ASSERT_NE(images, nullptr);
  // The session check's own code comes back, and the node stays unread.
  t.sessionRc = RC_TCP_FAILED;
  EXPECT_EQ(t.cgLoadChildren(images, 1, 0), RC_TCP_FAILED);
  // Because the failed load leaves the node unread, a later attempt can try the session again.
  EXPECT_EQ(t.cgIsChildrenLoaded(images), 0);
}

// The pump during a long read: the scan moves the manual clock a little
// for every entry, and a window event posted early is handled while the
// read is still going on.
struct PumpProbe {
  qeltest::ManualClock* clock = nullptr;
  int pumps = 0;
  int posted = 0;
  // Holds the entry count at which the posted event was first handled; -1 means it has not been
  // handled yet.
  int32_t handledAt = -1;
  int32_t count = 0;
};
// The pump takes no arguments, so it can reach the probe only through this pointer, which must be
// set while the pump is registered.
PumpProbe* gProbe = nullptr;
void probePump() {
  ++gProbe->pumps;
  // Stands in for a window handling its event: the first pump after the posting stores how far the
  // scan had come, and later pumps leave the value as it is.
  if (gProbe->posted != 0 && gProbe->handledAt < 0) gProbe->handledAt = gProbe->count;
}
int probeScan(const qsChar*, int32_t count, intptr_t) {
  if (count < 0) return 0;
  gProbe->count = count;
  // One millisecond for each entry makes 100000 entries last 100 seconds on the manual clock,
  // without any real waiting.
  gProbe->clock->advanceMs(1);
  if (count == 10) gProbe->posted = 1;
  return 0;
}

TEST_F(LocalTreeTest, ALargeDirectoryKeepsTheWindowsAlive) {
  constexpr int kFiles = 100000;
  Mkdir("big");
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    snprintf(name, sizeof name, "big/f%06d", i);
    FILE* f = fopen(file(name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  qeltest::ManualClock clock;
  PumpProbe probe;
  probe.clock = &clock;
  gProbe = &probe;
  // Registered only after gProbe is set, and removed again before gProbe is cleared, because
  // probePump uses the pointer unchecked.
  psRegisterGuiPump(probePump);
  makeTree();
  DcgTreeLink* big = find(u"C:\\big");
  ASSERT_NE(big, nullptr);
  // Set after find, so the counts and the clock steps belong to the read of big alone.
  tree_->cgSetScanCallback(probeScan, 0);
  ASSERT_EQ(tree_->cgLoadChildren(big, 1, 0), 0);
  psRegisterGuiPump(nullptr);
  gProbe = nullptr;
  EXPECT_EQ(probe.count, kFiles);
  EXPECT_GE(probe.pumps, 50);  // about one a second of the 100 s the read took
  EXPECT_GT(probe.handledAt, 0);
  // The event was posted at entry 10, so a value below 100000 shows that it was handled in the
  // middle of the read and not after it.
  EXPECT_LT(probe.handledAt, kFiles);
  // Ticking every file one by one.
  int n = 0;
  for (DcgTreeLink* f = tree_->cgGetFirstLeafChild(big); f != nullptr; f = tree_->cgGetNextSibling(f), ++n) {
    tree_->cgSetSelection(f, 3, 1);
  }
  EXPECT_EQ(n, kFiles);
  // Even with each of its files ticked the directory stays at 2, partly selected: ticking the
  // children one by one does not turn it into a whole selection.
  EXPECT_EQ(tree_->cgGetSelection(big), 2);
}

}  // namespace

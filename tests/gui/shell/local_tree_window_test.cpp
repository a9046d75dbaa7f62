// The backup window over this machine's tree on the recording backend: a
// temporary drive C: with hard and symbolic links and include-exclude
// statements, read through the file layer as the user opens it; a tick
// through the window gives the selection walk its name to back up; an
// include request for a directory that a wildcard statement excludes asks
// first and sends the statement's pattern.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_state.h"
#include "gui/controllers/local_fs_tree.h"
#include "gui/shell/by_tree_windows.h"
#include "gui/shell/gui_messages.h"
#include "host/file_system.h"
#include "host/ui/application.h"
#include "host/ui/bundle.h"
#include "host/ui/doc_view.h"
#include "host/ui/recording/recording_backend.h"
#include "host/volumes.h"
#include "options/opt_fs_services.h"
#include "options/opt_manager.h"
#include "options/pb_bind.h"
#include "options/ps_fixture.h"
#include "support/temp_dir.h"
#include "views_fixture.h"

namespace {

using host::ui::TreeItem;
using pstest::Class;
using pstest::Header;

// Builds a whole backup window over a temporary directory that plays drive C:, then works it as a
// user would, by expanding, clicking and ticking. SetUp goes from the bottom up: file layer and
// options, policy set, files on disk, user interface, and last the tree model that is attached to
// the frame. The tests then look at three results: what the tree and list show, what walk() gets
// from the model's selection, and which requests reach the controller. TearDown undoes this with
// the window first, because the frame was given a bare pointer to the tree that the fixture owns.
class LocalTreeWindow : public pstest::PolicySetTestBase {
 protected:
  void SetUp() override {
    PolicySetTestBase::SetUp();
    ASSERT_EQ(fioInitFsState(), 0);
    optRegisterFsServices(fioOptionServices());
    // From here on a path such as C:\data names the directory data below the temporary one.
    volumes_.setDrive(u'C', disk_.path());
    host::setVolumes(&volumes_);
    // The global options are shared by the whole process, so the previous ones are kept for
    // TearDown to put back.
    saved_ = optGetGlobalOptions();
    optSetGlobalOptions(opt);
    const std::u16string path = u"C:\\qel\\qel.opt";
    std::copy(path.begin(), path.end(), opt->optionsFilePath);
    // The copy above brings no terminator along, so it is set by hand.
    opt->optionsFilePath[path.size()] = 0;
    // The first statement hits data/old.bak, since "..." also matches no directory at all in
    // between. The second hits the directory data/tmp by its first letter and leaves data/sub
    // alone.
    ASSERT_EQ(Stmt("EXCLUDE c:\\data\\...\\*.bak"), 0);
    ASSERT_EQ(Stmt("EXCLUDE.DIR c:\\data\\t*"), 0);
    ps->bind(ps, opt);
    // The reply has to be in the script before the query below asks for it.
    script.replies = {Header().sub(3000, Class("STANDARD", 1, 30, 10)).b};
    ASSERT_EQ(psQueryPolicySet(ps, nullptr, nullptr), 0);
    // Parents come first, as mkdir makes a single level at a time.
    for (const char* d : {"data", "data/sub", "data/tmp"}) Mkdir(d);
    Write("data/hard1", 10);
    // hard1 and hard2 are two names of one file, while link is a symbolic link whose target is
    // relative to its own directory.
    ASSERT_EQ(::link(file("data/hard1").c_str(), file("data/hard2").c_str()), 0);
    ASSERT_EQ(::symlink("hard1", file("data/link").c_str()), 0);
    Write("data/old.bak", 3);
    Write("data/sub/f", 4);
    Write("data/tmp/t.txt", 5);

    host::ui::setBackend(&backend_);
    nlsCreateObject(nullptr, 0);
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit,
                               (viewstest::buildDir() + "/generated").c_str(), nullptr),
              0);
    app_ = std::make_unique<host::ui::Application>();
    std::string error;
    auto bundle = host::ui::Bundle::open(viewstest::buildDir() + "/bin", "enu", &error);
    ASSERT_NE(bundle, nullptr) << error;
    app_->setResources(std::move(bundle));
    host::ui::setTextResolver([](unsigned msg) { return std::u16string(guiGetMessage(msg)); });
    main_ = new host::ui::MdiFrame;
    ASSERT_TRUE(main_->loadFrame(108, 0x00CF0000));
    app_->setMainWindow(main_);
    template_ = std::make_unique<host::ui::DocTemplate>(
        152, [] { return std::make_unique<DBackupByTree>(); },
        [] { return std::make_unique<DActivityTreeView>(); });

    // The model gets its policy set and its root node before the frame sees it; attaching comes
    // last.
    tree_ = std::make_unique<DcgClientFileSystemTree>(CG_FUNC_BACKUP, nullptr);
    tree_->cgSetPolicySet(ps);
    tree_->cgAddChild(nullptr, tree_->cgNewRootNode(u"This machine", 0));
    host::ui::View* v = host::ui::openView(*template_, *template_->newDocument(), *main_,
                                           [](host::ui::View&) { return false; });
    ASSERT_NE(nullptr, v);
    frame_ = dynamic_cast<DBackupByTree*>(v->parentFrame());
    ASSERT_NE(nullptr, frame_);
    frame_->controller = &controller_;
    controller_.window = frame_;
    frame_->attachTreeModel(tree_.get());
  }
  void TearDown() override {
    // main_ is still null when an earlier assertion ended SetUp, and TearDown runs all the same.
    if (main_ != nullptr && main_->exists()) main_->destroy();
    // Handles what destroying the window left pending, while the tree, the application and the
    // backend still exist.
    backend_.runPending();
    template_.reset();
    tree_.reset();
    host::ui::setTextResolver(nullptr);
    app_.reset();
    nlsTerm();
    nlsFreeObject();
    nlsCreateObject(nullptr, 0);
    host::ui::setBackend(nullptr);
    optResetFsServices();
    fioTermFsState();
    optSetGlobalOptions(saved_);
    host::setVolumes(nullptr);
    PolicySetTestBase::TearDown();
  }
  std::string file(const std::string& rel) { return disk_.path() + "/" + rel; }
  // A failed assertion in this helper or the next returns from the helper alone; the calling SetUp
  // goes on.
  void Mkdir(const std::string& rel) { ASSERT_EQ(host::fileSystem().mkdir(file(rel), 0755), 0u); }
  void Write(const std::string& rel, size_t size) {
    ASSERT_EQ(host::replaceFileContents(file(rel), std::string(size, 'x')), 0u);
  }

  host::ui::TreeCtrl& treeCtrl() { return frame_->treeView()->treeCtrl(); }
  // The child item of parent showing text, expanded first.
  TreeItem open(TreeItem parent, const std::u16string& text) {
    // Children are read when their parent is expanded, so without this the loop could find
    // nothing. The answer is 0 when no child shows the text.
    treeCtrl().expand(parent, host::ui::kTreeExpand);
    for (TreeItem i = treeCtrl().child(parent); i != 0; i = treeCtrl().nextSibling(i))
      if (treeCtrl().itemText(i) == text) return i;
    return 0;
  }
  // The item of C:\data, the tree opened down to it.
  TreeItem data() {
    TreeItem root = treeCtrl().root();
    TreeItem local = treeCtrl().expand(root, host::ui::kTreeExpand) ? treeCtrl().child(root) : 0;
    if (local == 0) return 0;
    treeCtrl().expand(local, host::ui::kTreeExpand);
    // The file space shows its name and drive letter ("\\host\c$ (C:)").
    for (TreeItem fs = treeCtrl().child(local); fs != 0; fs = treeCtrl().nextSibling(fs)) {
      const std::u16string text = treeCtrl().itemText(fs);
      // The suffix " (C:)" is five characters long. The size test comes first because size() - 5
      // would wrap around for a shorter text and compare would throw.
      if (text.size() > 5 && text.compare(text.size() - 5, 5, u" (C:)") == 0) return open(fs, u"data");
    }
    return 0;
  }
  // dx counts from the item's left edge: the tests use 8 to hit the tick box and 40 to hit the
  // item itself.
  void clickAt(TreeItem item, int dx) {
    host::ui::Rect r;
    ASSERT_TRUE(treeCtrl().itemRect(item, &r));
    backend_.clickAt(treeCtrl(), {r.x + dx, r.y + r.height / 2});
  }
  // Lists the selection as "directory|name" strings in the order of the walk. The node starts as
  // null and carries the position from call to call; the limit of 50 ends a walk that would not
  // finish.
  std::vector<std::string> walk() {
    std::vector<std::string> out;
    DcgTreeLink* n = nullptr;
    while (tree_->cgGetNextSelection(&n, 0) == 1 && out.size() < 50) {
      fileSpec* spec = fmNewFileSpec(u"", u"", u"");
      int type = 0;
      EXPECT_EQ(tree_->cgFillFileSpec(n, spec, &type, nullptr), 0);
      out.push_back(viewstest::narrow(spec->hl) + "|" + viewstest::narrow(spec->ll));
      // Each round allocates its own file specification and must free it.
      fmDeleteFileSpec(spec);
    }
    return out;
  }

  // Declared first and so destroyed last, after the members that work on its files.
  qeltest::TempDir disk_;
  host::VolumeTable volumes_;
  optStruct* saved_ = nullptr;
  host::ui::RecordingBackend backend_;
  std::unique_ptr<host::ui::Application> app_;
  host::ui::MdiFrame* main_ = nullptr;
  std::unique_ptr<host::ui::DocTemplate> template_;
  std::unique_ptr<DcgClientFileSystemTree> tree_;
  DBackupByTree* frame_ = nullptr;
  viewstest::TestController controller_;
};

TEST_F(LocalTreeWindow, TheUserOpensTicksAndTheWalkGivesTheTickedName) {
  const TreeItem d = data();
  ASSERT_NE(0u, d);
  treeCtrl().expand(d, host::ui::kTreeExpand);
  std::vector<std::u16string> dirs;
  // The tree shows directories only; the four files of data turn up in the list further down.
  for (TreeItem i = treeCtrl().child(d); i != 0; i = treeCtrl().nextSibling(i)) dirs.push_back(treeCtrl().itemText(i));
  EXPECT_EQ((std::vector<std::u16string>{u"sub", u"tmp"}), dirs);
  // The second child, which the comparison above has just shown to be tmp.
  const TreeItem tmp = treeCtrl().nextSibling(treeCtrl().child(d));
  EXPECT_EQ(host::ui::overlayBits(1), treeCtrl().itemState(tmp, host::ui::kItemOverlayMask)) << "excluded";
  EXPECT_FALSE(treeCtrl().hasChildren(tmp)) << "an excluded directory is not read";
  // Its files in the list, the excluded one marked.
  clickAt(d, 40);
  DListArrayView* list = frame_->listView();
  std::vector<std::u16string> files;
  for (int i = 0; i < list->itemCount(); ++i) files.push_back(list->listCtrl().itemText(i, 0));
  EXPECT_EQ((std::vector<std::u16string>{u"hard1", u"hard2", u"link", u"old.bak"}), files);
  // Row 3 is old.bak, hit by the *.bak statement; row 0 is hard1, which no statement touches.
  EXPECT_EQ(1, list->overlayAt(3));
  EXPECT_EQ(0, list->overlayAt(0));
  // One file ticked, then the whole directory.
  list->toggleState(0, list->nodeAt(0), 3, 1);
  // hard2 is the same file under another name, yet ticking hard1 does not select it.
  EXPECT_EQ((std::vector<std::string>{"\\data|\\hard1"}), walk());
  clickAt(d, 8);
  // The name after the bar is empty now, and hard1 no longer appears by itself although it was
  // ticked before.
  EXPECT_EQ((std::vector<std::string>{"\\data|"}), walk()) << "a ticked directory is one selection";
  EXPECT_TRUE(frame_->dialogBar()->item(1200)->isEnabled());
}

TEST_F(LocalTreeWindow, IncludingADirectoryAWildcardExcludesAsksFirst) {
  const TreeItem d = data();
  ASSERT_NE(0u, d);
  const TreeItem tmp = open(d, u"tmp");
  ASSERT_NE(0u, tmp);
  std::vector<DInclExclRequest> requests;
  // Keeps a copy of each include or exclude request, so the test can tell "asked but not sent"
  // from "sent".
  controller_.onInform = [&](uint32_t id, intptr_t data) {
    if (id == INFORM_INCLEXCL_REQUEST) requests.push_back(*reinterpret_cast<const DInclExclRequest*>(data));
  };
  controller_.answers[INFORM_INCLEXCL_REQUEST] = 1;
  treeCtrl().selectItem(tmp);
  treeCtrl().setFocus();
  frame_->excludeSelection();
  EXPECT_TRUE(requests.empty()) << "an excluded directory takes no exclude request";
  // The answer is scripted before the call, because the box is answered while includeSelection()
  // is still running.
  backend_.scriptBox(host::ui::kIdNo);
  frame_->includeSelection();
  ASSERT_EQ(1u, backend_.boxes().size());
  EXPECT_NE(std::u16string::npos, backend_.boxes()[0].text.find(u"c:\\data\\t*")) << "the pattern is named";
  EXPECT_TRUE(requests.empty()) << "no: nothing is sent";
  backend_.scriptBox(host::ui::kIdYes);
  frame_->includeSelection();
  ASSERT_EQ(1u, requests.size());
  // The request names the statement's pattern and not c:\data\tmp, so it concerns any directory
  // below data that begins with t.
  EXPECT_EQ(u"c:\\data\\t*", std::u16string(requests[0].path));
  EXPECT_EQ(INCLEXCL_INCLUDE, requests[0].mode);
  EXPECT_EQ(INCLEXCL_KIND_DIRECTORY, requests[0].kind);
}

}  // namespace

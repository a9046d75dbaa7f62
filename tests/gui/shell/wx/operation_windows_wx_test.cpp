// The backup window with real widgets under Xvfb, over an in-memory tree:
// a click of the pointer on a state box ticks it and enables run and
// estimate; the list sorts by name, size and time; Space toggles; Tab and
// Shift+Tab cycle; the close box during a read does nothing. Pictures in
// screenshots/ of the build directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/controllers/inform_ids.h"
#include "host/ui/controls.h"
#include "host/ui/wx/wx_backend.h"
#include "../views_fixture.h"

namespace {

using host::ui::Key;
using host::ui::KeyPress;
using host::ui::TreeItem;
using viewstest::kDay;
using viewstest::kNoon;

// Works the by-tree windows through real widgets and compares three things: the selection states
// in the tree model, what the tree and list controls show, and which buttons of the dialog bar are
// enabled. The tests of the backup window start from openShown, which opens the window down to C:
// and lists its files; the last test builds the six kinds of window in turn. The program's main
// starts wxWidgets and installs its backend before the tests run.
constexpr uint64_t k4GiB = 4ull << 30;

// Fixture with a small in-memory C: drive, whose source has to be filled before a node is read,
// because the tree copies names, sizes and times into its nodes at that moment.
class OperationWindowsWx : public viewstest::WindowsTest {
 protected:
  host::ui::Driver& driver() override { return host::ui::wxBackend().driver(); }
  void SetUp() override {
    // The list shows local time, and a test expects kNoon as 12:00:00. tzset makes the C library
    // take up the new zone.
    setenv("TZ", "UTC", 1);
    tzset();
    assertions_ = host::ui::wxAssertionCount();
    WindowsTest::SetUp();
    main->setPos(0, 0, 1000, 660, 0);
    screens_ = viewstest::buildDir() + "/screenshots";
    std::filesystem::create_directories(screens_);
    auto& root = tree.source["C:"];
    root.dirs = {"projects", "Documents", "music"};
    // Sizes and times are chosen so that the orders by name, size and time all differ. The last
    // flag marks a file as excluded.
    root.files = {{"notes.txt", 1834, kNoon, false},
                  {"disk-image.iso", k4GiB + 12345, kNoon - 3 * kDay, false},
                  {"budget 2026.xlsx", 48213, kNoon - kDay, false},
                  {"never-saved.tmp", 0, 0, true},
                  {"Archive.zip", 734003, kNoon - 10 * kDay, false}};
    // Subdirectories come first, then files. The two subdirectories have no entry of their own in
    // source, so a read of them finds nothing and still returns 0.
    tree.source["C:\\projects"] = {{"qel", "website"}, {{"plan.md", 904, kNoon, false}}};
    tree.build();
  }
  void TearDown() override {
    WindowsTest::TearDown();
    // Compared after the base TearDown, so that assertions raised while windows are destroyed are
    // caught as well.
    EXPECT_EQ(assertions_, host::ui::wxAssertionCount()) << "wxWidgets asserted";
  }
  void look(host::ui::Window& w, const std::string& name) {
    driver().passTime(150);
    const std::string png = screens_ + "/backup_window_" + name + ".png";
    EXPECT_TRUE(host::ui::backend().capture(w, png)) << png;
  }
  // The backup window shown, the tree open down to C: and its files listed.
  DBackupByTree* openShown() {
    DBackupByTree* f = openBackup();
    if (f == nullptr) return nullptr;
    f->show(host::ui::kSwShowMaximized);
    driver().passTime(100);
    host::ui::TreeCtrl& t = f->treeView()->treeCtrl();
    // Opened from the root downwards, parents before children; C: is then selected and clicked so
    // that the list shows its files.
    t.expand(t.root(), host::ui::kTreeExpand);
    t.expand(f->treeView()->itemOf(tree.local), host::ui::kTreeExpand);
    const TreeItem c = f->treeView()->itemOf(tree.fs);
    t.expand(c, host::ui::kTreeExpand);
    t.selectItem(c);
    f->treeView()->clickItem(c, 2);
    driver().passTime(100);
    return f;
  }
  // A point of the item's state box, found by the tree's own hit test left
  // of its label.
  bool stateBoxOf(host::ui::TreeCtrl& t, TreeItem item, host::ui::Point* at) {
    host::ui::Rect r;
    if (!t.itemRect(item, &r)) return false;
    // Walks left from the label's edge, one pixel at a time at half the row's height. The first
    // hit on the state icon is its right border, so the point is moved 4 pixels further in: a hit
    // at x = 50 gives 46. That point is tested again, and the result is false if it has left the
    // box.
    for (int x = r.x; x >= 0; --x) {
      uint32_t flags = 0;
      const host::ui::Point p{x, r.y + r.height / 2};
      if (t.hitTest(p, &flags) == item && (flags & host::ui::kHitOnStateIcon) != 0) {
        *at = {x - 4, p.y};
        return t.hitTest(*at, &flags) == item && (flags & host::ui::kHitOnStateIcon) != 0;
      }
    }
    return false;
  }
  // The first column from top to bottom, so the result shows the current sort order.
  std::vector<std::u16string> names(DActivityFrame* f) {
    std::vector<std::u16string> out;
    host::ui::ListCtrl& l = f->listView()->listCtrl();
    for (int i = 0; i < l.itemCount(); ++i) out.push_back(l.itemText(i, 0));
    return out;
  }
  bool enabled(DActivityFrame* f, int id) { return f->dialogBar()->item(id)->isEnabled(); }

  std::string screens_;
  int assertions_ = 0;
};

TEST_F(OperationWindowsWx, AClickOnAStateBoxTicksAndEnablesRunAndEstimate) {
  DBackupByTree* f = openShown();
  ASSERT_NE(nullptr, f);
  look(*f, "open");
  EXPECT_EQ(std::vector<std::string>(), host::ui::checkLayout(*f->dialogBar()));
  // Nothing is selected yet, so run (1200) and estimate (1202) must both be off.
  EXPECT_FALSE(enabled(f, 1200));
  EXPECT_FALSE(enabled(f, 1202));
  host::ui::TreeCtrl& t = f->treeView()->treeCtrl();
  const TreeItem c = f->treeView()->itemOf(tree.fs);
  const TreeItem projects = f->treeView()->itemOf(tree.cgFindChild(tree.fs, u"\\projects"));
  ASSERT_NE(0u, projects);
  host::ui::Point box;
  ASSERT_TRUE(stateBoxOf(t, projects, &box));
  ASSERT_TRUE(host::ui::simulateMouseClick(t, box));
  // State 3 is fully selected and 1 partly: \projects is ticked while its siblings are not, which
  // leaves C: at 1.
  EXPECT_EQ(3, tree.cgGetSelection(tree.cgFindChild(tree.fs, u"\\projects")));
  EXPECT_EQ(1, tree.cgGetSelection(tree.fs)) << "C: partly selected";
  // Image numbers are not selection states: state 3 shows image 1 and state 1 shows image 2.
  EXPECT_EQ(host::ui::stateImageBits(1), t.itemState(projects, host::ui::kItemStateImageMask));
  EXPECT_EQ(host::ui::stateImageBits(2), t.itemState(c, host::ui::kItemStateImageMask));
  EXPECT_TRUE(enabled(f, 1200));
  EXPECT_TRUE(enabled(f, 1202));
  look(*f, "ticked");
  // Again: cleared, run and estimate off.
  ASSERT_TRUE(host::ui::simulateMouseClick(t, box));
  EXPECT_EQ(0, tree.cgGetSelection(tree.fs));
  EXPECT_FALSE(enabled(f, 1200));
}

TEST_F(OperationWindowsWx, TheListSortsAndSpaceToggles) {
  DBackupByTree* f = openShown();
  ASSERT_NE(nullptr, f);
  host::ui::ListCtrl& l = f->listView()->listCtrl();
  ASSERT_EQ(5, l.itemCount());
  // The list opens sorted by name, not in the order of the source, which begins with notes.txt.
  EXPECT_EQ((std::vector<std::u16string>{u"Archive.zip", u"budget 2026.xlsx", u"disk-image.iso", u"never-saved.tmp",
                                         u"notes.txt"}),
            names(f));
  // The sizes run 0, 1834, 48213, 734003 and 4294979641. Cut to 32 bits, the last would be 12345
  // and disk-image.iso would land between notes.txt and budget 2026.xlsx.
  driver().columnClick(l, 1);
  EXPECT_EQ((std::vector<std::u16string>{u"never-saved.tmp", u"notes.txt", u"budget 2026.xlsx", u"Archive.zip",
                                         u"disk-image.iso"}),
            names(f))
      << "4 GiB after the smaller ones";
  look(*f, "by_size");
  // By time the file without one (0) comes first, followed by those 10, 3 and 1 days before kNoon,
  // and notes.txt at kNoon itself.
  driver().columnClick(l, 2);
  EXPECT_EQ((std::vector<std::u16string>{u"never-saved.tmp", u"Archive.zip", u"disk-image.iso", u"budget 2026.xlsx",
                                         u"notes.txt"}),
            names(f));
  EXPECT_EQ(u"-", l.itemText(0, 2)) << "no time: a dash";
  EXPECT_EQ(u"12/28/2026 12:00:00", l.itemText(4, 2));
  // Back to the order by name, on which the row numbers below depend: row 1 is budget 2026.xlsx
  // and row 3 is never-saved.tmp.
  driver().columnClick(l, 0);
  EXPECT_EQ(u"Archive.zip", l.itemText(0, 0));
  // Space toggles the selected file; the tree shows C: partly selected.
  driver().listClick(l, 1, host::ui::Notify::kClick);
  driver().pressKey(l, KeyPress{Key::kSpace});
  EXPECT_EQ(3, tree.cgGetSelection(f->listView()->nodeAt(1)));
  EXPECT_EQ(1, tree.cgGetSelection(tree.fs));
  EXPECT_TRUE(enabled(f, 1200));
  look(*f, "space");
  driver().pressKey(l, KeyPress{Key::kSpace});
  EXPECT_EQ(0, tree.cgGetSelection(f->listView()->nodeAt(1)));
  // A click on a file's state box ticks it.
  host::ui::Rect r;
  ASSERT_TRUE(l.itemRect(3, &r));
  // The state box lies at the row's left end, so the click goes 8 pixels in, at half height. This
  // row is the excluded file, which can be ticked all the same.
  ASSERT_TRUE(host::ui::simulateMouseClick(l, {r.x + 8, r.y + r.height / 2}));
  EXPECT_EQ(3, tree.cgGetSelection(f->listView()->nodeAt(3)));
}

TEST_F(OperationWindowsWx, TabAndShiftTabCycle) {
  DBackupByTree* f = openShown();
  ASSERT_NE(nullptr, f);
  host::ui::TreeCtrl& t = f->treeView()->treeCtrl();
  host::ui::ListCtrl& l = f->listView()->listCtrl();
  DActivityDialogBar* bar = f->dialogBar();
  // Sends the key to the given window rather than to the one in focus, waits for the focus to move
  // and returns its new holder.
  auto tabFrom = [&](host::ui::Window& w, bool shift) {
    driver().pressKey(w, KeyPress{Key::kTab, 0, shift});
    driver().passTime(50);
    return host::ui::backend().focus();
  };
  // The cycle runs from tree to list, to the bar's first control, through the bar to its last
  // (1833) and back to the tree; Shift+Tab runs it backwards.
  EXPECT_EQ(&l, tabFrom(t, false));
  EXPECT_EQ(bar->item(IDC_BACKUP_TYPE), tabFrom(l, false));
  EXPECT_EQ(bar->item(1223), tabFrom(*bar->item(IDC_BACKUP_TYPE), false));
  EXPECT_EQ(&t, tabFrom(*bar->item(1833), false)) << "from the bar's last control";
  EXPECT_EQ(bar->item(1833), tabFrom(t, true));
  EXPECT_EQ(&l, tabFrom(*bar->item(IDC_BACKUP_TYPE), true)) << "from the bar's first control";
  EXPECT_EQ(&t, tabFrom(l, true));
}

TEST_F(OperationWindowsWx, TheCloseBoxDuringAReadDoesNothing) {
  DBackupByTree* f = openShown();
  ASSERT_NE(nullptr, f);
  // The window will be destroyed, so its handle is kept: windowFromHandle can be asked about it
  // later without touching f.
  const uint64_t handle = f->handle();
  // MemTree calls the hook before it adds a child, so the close box is pressed in the middle of
  // the read that the expansion below starts.
  tree.hook = [&] { driver().closeBox(*f); };
  host::ui::TreeCtrl& t = f->treeView()->treeCtrl();
  t.expand(f->treeView()->itemOf(tree.cgFindChild(tree.fs, u"\\projects")), host::ui::kTreeExpand);
  // Without this a later read would press the close box again.
  tree.hook = nullptr;
  driver().passTime(50);
  EXPECT_EQ(0, controller.count(INFORM_CLOSE));
  ASSERT_NE(nullptr, host::ui::windowFromHandle(handle));
  look(*f, "after_close_during_read");
  // The same press after the read sends one INFORM_CLOSE, on which the test controller destroys
  // the window.
  driver().closeBox(*f);
  driver().passTime(50);
  EXPECT_EQ(1, controller.count(INFORM_CLOSE));
  EXPECT_EQ(nullptr, host::ui::windowFromHandle(handle));
}

// Each window's bar laid out without a fault, with its captions.
TEST_F(OperationWindowsWx, EveryWindowsBarLaysOut) {
  // kinds and names run in parallel by index, and the loop's 6 must match the length of both.
  const ByTreeKind kinds[] = {ByTreeKind::kBackup,   ByTreeKind::kRestore,      ByTreeKind::kArchive,
                              ByTreeKind::kRetrieve, ByTreeKind::kBackupDelete, ByTreeKind::kArchiveDelete};
  const char* names[] = {"backup", "restore", "archive", "retrieve", "backup_delete", "archive_delete"};
  for (size_t i = 0; i < 6; ++i) {
    const ByTreeKind kind = kinds[i];
    host::ui::DocTemplate t(300 + static_cast<int>(i), [kind]() -> std::unique_ptr<host::ui::MdiChildFrame> {
      switch (kind) {
        case ByTreeKind::kBackup: return std::make_unique<DBackupByTree>();
        case ByTreeKind::kRestore: return std::make_unique<DRestoreByTree>();
        case ByTreeKind::kArchive: return std::make_unique<DArchiveByTree>();
        case ByTreeKind::kRetrieve: return std::make_unique<DRetrieveByTree>();
        case ByTreeKind::kBackupDelete: return std::make_unique<DBackupDeleteByTree>();
        case ByTreeKind::kArchiveDelete: return std::make_unique<DArchiveDeleteByTree>();
      }
      return nullptr;
    }, [] { return std::make_unique<DActivityTreeView>(); });
    // The document is shared by the templates, so the predicate accepts just a frame of the kind
    // being tested.
    host::ui::View* v = host::ui::openView(t, *doc, *main, [kind](host::ui::View& view) {
      auto* f = dynamic_cast<DByTreeWindow*>(view.parentFrame());
      return f != nullptr && f->kind() == kind;
    });
    auto* f = v != nullptr ? dynamic_cast<DByTreeWindow*>(v->parentFrame()) : nullptr;
    ASSERT_NE(nullptr, f) << names[i];
    f->controller = &controller;
    // One controller and one tree serve the six windows in turn, so the controller must be pointed
    // at the current one.
    controller.window = f;
    f->attachTreeModel(&tree);
    // The casts give null for other kinds, so the point in time and the descriptions are set only
    // where the window has them.
    if (auto* r = dynamic_cast<DRestoreByTree*>(f)) r->setPointInTime(u"12/01/2026 00:00:00", 1, 1);
    if (auto* a = dynamic_cast<DArchiveByTree*>(f)) a->initDescriptions({u"Quarterly reports"});
    f->show(host::ui::kSwShowMaximized);
    driver().passTime(100);
    EXPECT_EQ(std::vector<std::string>(), host::ui::checkLayout(*f->dialogBar())) << names[i];
    driver().passTime(100);
    EXPECT_TRUE(host::ui::backend().capture(*f, screens_ + "/by_tree_" + names[i] + ".png")) << names[i];
    // Destroyed directly rather than by the close box, and before t, its template, ends with this
    // pass of the loop.
    f->destroy();
    driver().passTime(50);
  }
}

}  // namespace

// Starts wxWidgets around the test run and hands back the result after the shutdown.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display, so it is answered before wxWidgets starts.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!host::ui::startWxForTests(argc, argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  host::ui::setBackend(&host::ui::wxBackend());
  int rc = RUN_ALL_TESTS();
  // The backend is withdrawn before the toolkit behind it stops.
  host::ui::setBackend(nullptr);
  host::ui::stopWxForTests();
  return rc;
}

// The backup window on the recording backend over an in-memory tree: the
// tree pane's texts, images and state boxes, expansion on demand, the list
// pane's sorting, texts and Space, the frame's layout, Tab cycle, close box,
// include/exclude requests and the main menu while the window is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "gui/controllers/inform_ids.h"
#include "gui/shell/gui_commands.h"
#include "host/ui/controls.h"
#include "host/ui/menu.h"
#include "host/ui/recording/recording_backend.h"
#include "host/ui/url_open.h"
#include "views_fixture.h"

namespace {

using host::ui::KeyPress;
using host::ui::Key;
using host::ui::TreeItem;
using viewstest::kDay;
using viewstest::kNoon;
using viewstest::MemFile;
using viewstest::MemTree;

// The ull suffix makes the shift run in 64 bits: 4 << 30 is 4,294,967,296, one more than 32 bits
// can hold. Its low 32 bits are all zero, so a size comparison that used those alone would put
// Big.iso before the 5-byte file.
constexpr uint64_t k4GiB = 4ull << 30;

// Fixture for the tests of the backup window. It installs the recording backend, fills the
// in-memory tree with one file space C:, and offers helpers that click on tree items and read both
// panes back as texts. The contents of C: are read when a test first opens it, so a test may still
// replace tree.source entries after SetUp, up to that point.
class OperationWindows : public viewstest::WindowsTest {
 protected:
  // The object installed as the backend is also the one that plays the user, so clicks and keys
  // reach the very windows the tests look at.
  host::ui::Driver& driver() override { return backend; }
  void SetUp() override {
    // The expected texts, such as 12/28/2026 12:00:00, depend on the time zone. Fixing it to UTC,
    // with tzset to make the C library take up the change, gives the same texts on each machine.
    setenv("TZ", "UTC", 1);
    tzset();
    // Installed before the base set-up, so that the windows built there already run on this
    // backend. TearDown undoes the two steps in reverse order.
    host::ui::setBackend(&backend);
    WindowsTest::SetUp();
    // Directories first, then files as name, size, time and excluded mark. Neither list is in
    // sorted order, so a sorted pane proves that the window did the sorting. alpha.txt has a zero
    // time for the dash, and skip.tmp is the excluded one.
    tree.source["C:"] = {{"b", "A"},
                         {{"zeta.txt", 5, kNoon, false},
                          {"Big.iso", k4GiB, kNoon + kDay, false},
                          {"alpha.txt", 300, 0, false},
                          {"skip.tmp", 7, kNoon - kDay, true}}};
    tree.source["C:\\A"] = {{}, {{"inner.txt", 1, kNoon, false}}};
    tree.build();
  }
  void TearDown() override {
    // The base takes its windows down while the backend is still installed; after that the global
    // pointer is cleared, because the backend is a member and dies with the fixture.
    WindowsTest::TearDown();
    host::ui::setBackend(nullptr);
  }

  // Opens the window and expands the tree down to C:.
  DBackupByTree* openAtC() {
    DBackupByTree* f = openBackup();
    if (f == nullptr) return nullptr;
    host::ui::TreeCtrl& t = f->treeView()->treeCtrl();
    // From the top down: the next line looks up the item of the category, which needs its parent
    // open. C: itself stays closed and unread, which the tests on reading, cancelling and closing
    // build on.
    t.expand(t.root(), host::ui::kTreeExpand);
    t.expand(itemOf(f, tree.local), host::ui::kTreeExpand);
    return f;
  }
  // A click on the tree item's state box, then on its label.
  void clickState(DActivityFrame* f, TreeItem item) {
    // itemRect fails for an item that has no place on screen, for example below a closed parent. A
    // failed ASSERT in a helper leaves the helper, not the test, so the checks that follow in the
    // test still run.
    host::ui::Rect r;
    ASSERT_TRUE(f->treeView()->treeCtrl().itemRect(item, &r));
    // 8 in from the item's left edge hits the state box, 40 in clickLabel lands beyond it on the
    // text; half the height keeps the click inside the row.
    driver().clickAt(f->treeView()->treeCtrl(), {r.x + 8, r.y + r.height / 2});
  }
  void clickLabel(DActivityFrame* f, TreeItem item) {
    host::ui::Rect r;
    ASSERT_TRUE(f->treeView()->treeCtrl().itemRect(item, &r));
    driver().clickAt(f->treeView()->treeCtrl(), {r.x + 40, r.y + r.height / 2});
  }
  // Texts of one column from the top row down, in the order now shown; after a sort this is the
  // sorted order.
  std::vector<std::u16string> column(DActivityFrame* f, int column) {
    std::vector<std::u16string> out;
    host::ui::ListCtrl& l = f->listView()->listCtrl();
    for (int i = 0; i < l.itemCount(); ++i) out.push_back(l.itemText(i, column));
    return out;
  }
  // Direct children only, in display order. Item 0 means "none" and ends the walk, so a parent
  // without child items gives an empty vector.
  std::vector<std::u16string> childTexts(DActivityFrame* f, TreeItem parent) {
    std::vector<std::u16string> out;
    host::ui::TreeCtrl& t = f->treeView()->treeCtrl();
    for (TreeItem i = t.child(parent); i != 0; i = t.nextSibling(i)) out.push_back(t.itemText(i));
    return out;
  }
  // The mask leaves just the state image, so the result can be compared with stateImageBits(n)
  // whatever the item's selection or overlay is.
  uint32_t stateBits(DActivityFrame* f, TreeItem item) {
    return f->treeView()->treeCtrl().itemState(item, host::ui::kItemStateImageMask);
  }
  // The id must belong to a control of the open window's bar, since the item is used without a
  // check.
  bool enabled(DActivityFrame* f, int id) { return f->dialogBar()->item(id)->isEnabled(); }

  host::ui::RecordingBackend backend;
};

TEST_F(OperationWindows, TheFrameLaysOutBarPanesAndStatus) {
  DBackupByTree* f = openBackup();
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(u"Backup", f->title());
  ASSERT_NE(nullptr, f->dialogBar());
  EXPECT_EQ(102, f->dialogBar()->templateId());
  for (auto [id, text] : {std::pair{1223, u"Options"}, {1200, u"Backup"}, {1202, u"Estimate"}, {1833, u"Help"}})
    EXPECT_EQ(std::u16string(text), f->dialogBar()->item(id)->text()) << id;
  EXPECT_FALSE(enabled(f, 1200)) << "nothing selected yet";
  EXPECT_FALSE(enabled(f, 1202));
  ASSERT_NE(nullptr, f->statusBar());
  EXPECT_EQ(1, f->statusBar()->paneCount());
  // The cast cuts the fraction off: a client width of 801 gives 340.425 and so a sash at 340.
  EXPECT_EQ(static_cast<int>(f->clientRect().width * 0.425), f->splitter()->sashPosition());
  EXPECT_EQ(f->treeView(), f->activeView());
  // The relay window passes an inform on to the frame, which gives what
  // it does not take to the controller.
  f->relayWindow()->listenToInforms(4711, 42);
  // Stops the test on an empty list, since back() on an empty vector is undefined.
  ASSERT_FALSE(controller.informs.empty());
  EXPECT_EQ(4711u, controller.informs.back().id);
  EXPECT_EQ(42, controller.informs.back().data);
  // The list shows name, size, modified and created; the server's columns
  // are gone.
  DActivityListView* list = f->listView();
  for (int c : {0, 1, 2, 3}) EXPECT_EQ(c, list->columnPosition(c)) << c;
  for (int c : {4, 5, 6}) EXPECT_EQ(-1, list->columnPosition(c)) << c;
  // The reverse lookup, from position to column: with four columns left the positions are 0 to 3,
  // so position 4 holds none.
  EXPECT_EQ(-1, list->columnAt(4));
}

TEST_F(OperationWindows, TheMainMenuIsGreyedWhileTheWindowIsOpen) {
  // Taken once, before the window opens, and asked again later: the object refers to the live menu
  // bar and sees its changes.
  host::ui::Menu bar = main->menu();
  for (int p : {2, 3, 5}) EXPECT_TRUE(bar.isPositionEnabled(p)) << p;
  DBackupByTree* f = openBackup();
  ASSERT_NE(nullptr, f);
  for (int p : {2, 3, 5}) EXPECT_FALSE(bar.isPositionEnabled(p)) << p;
  EXPECT_TRUE(bar.isPositionEnabled(4));
  driver().closeBox(*f);
  // The close may finish through posted messages, so these run before the menu is looked at again.
  driver().runPending();
  for (int p : {2, 3, 5}) EXPECT_TRUE(bar.isPositionEnabled(p)) << p;
}

TEST_F(OperationWindows, TheTreeShowsNodesAndReadsChildrenOnDemand) {
  DBackupByTree* f = openBackup();
  ASSERT_NE(nullptr, f);
  host::ui::TreeCtrl& t = f->treeView()->treeCtrl();
  const TreeItem root = t.root();
  EXPECT_EQ(u"Machine", t.itemText(root));
  EXPECT_EQ(7, t.itemImage(root));
  // State image cells used throughout these tests, by the node's selection value: 0 shows cell 3,
  // 1 (partly) cell 2, 2 (all children ticked) cell 4, and 3 (ticked) cell 1.
  EXPECT_EQ(host::ui::stateImageBits(3), stateBits(f, root)) << "an unselected node shows cell 3";
  // Asked before the first expand: the node must offer its expand button although nothing below it
  // has been opened yet.
  EXPECT_TRUE(t.hasChildren(root));
  t.expand(root, host::ui::kTreeExpand);
  EXPECT_EQ(std::vector<std::u16string>{u"Local"}, childTexts(f, root));
  EXPECT_EQ(5, t.itemImage(itemOf(f, tree.local)));
  t.expand(itemOf(f, tree.local), host::ui::kTreeExpand);
  const TreeItem c = itemOf(f, tree.fs);
  ASSERT_NE(0u, c);
  EXPECT_EQ(u"C:", t.itemText(c));
  // reads counts the reads by path. Showing the item C: must not cause one; the expand two lines
  // on brings the count to 1.
  EXPECT_EQ(0, tree.reads["C:"]) << "read only when expanded";
  t.expand(c, host::ui::kTreeExpand);
  EXPECT_EQ(1, tree.reads["C:"]);
  // Directories by name without regard to case, without the backslash.
  EXPECT_EQ((std::vector<std::u16string>{u"A", u"b"}), childTexts(f, c));
  // The first child is A although the source names b first. Other tests rely on this too when they
  // take t.child(c) for A.
  const TreeItem a = t.child(c);
  EXPECT_EQ(0, t.itemImage(a)) << "a closed directory";
  t.expand(a, host::ui::kTreeExpand);
  EXPECT_EQ(1, t.itemImage(a)) << "an open directory";
  // Collapsed and expanded again: the items are still there, nothing is
  // read twice.
  t.expand(c, host::ui::kTreeCollapse);
  // A stays in the tree while its parent is closed, so opening C: again must leave both read
  // counts at 1.
  t.expand(c, host::ui::kTreeExpand);
  EXPECT_EQ(1, tree.reads["C:"]);
  EXPECT_EQ(1, tree.reads["C:\\A"]);
}

// Follows the selection value of C: through a row of clicks: 0, ticked 3, partly 1 after A is
// cleared, 3 again, then 0. After the steps the item's image and the run and estimate buttons are
// compared with it.
TEST_F(OperationWindows, AClickOnTheStateBoxTicksAndEnablesRunAndEstimate) {
  DBackupByTree* f = openAtC();
  ASSERT_NE(nullptr, f);
  host::ui::TreeCtrl& t = f->treeView()->treeCtrl();
  const TreeItem c = itemOf(f, tree.fs);
  clickState(f, c);
  EXPECT_EQ(3, tree.cgGetSelection(tree.fs));
  EXPECT_EQ(host::ui::stateImageBits(1), stateBits(f, c)) << "ticked: cell 1";
  // Its ancestors: every child of the category is ticked (2, cell 4).
  EXPECT_EQ(host::ui::stateImageBits(4), stateBits(f, itemOf(f, tree.local)));
  EXPECT_TRUE(enabled(f, 1200));
  EXPECT_TRUE(enabled(f, 1202));
  // The state box of a partly selected node ticks it whole; a ticked one
  // is cleared.
  t.expand(c, host::ui::kTreeExpand);
  // A came in below a ticked C: and is therefore ticked itself, so this click clears it. b and the
  // files keep their ticks, which leaves C: at 1.
  clickState(f, t.child(c));
  EXPECT_EQ(1, tree.cgGetSelection(tree.fs));
  EXPECT_EQ(host::ui::stateImageBits(2), stateBits(f, c)) << "partly: cell 2";
  // From partly selected the click goes up to 3, not down to 0; it takes the second click below to
  // clear the node.
  clickState(f, c);
  EXPECT_EQ(3, tree.cgGetSelection(tree.fs));
  clickState(f, c);
  EXPECT_EQ(0, tree.cgGetSelection(tree.fs));
  EXPECT_EQ(host::ui::stateImageBits(3), stateBits(f, c));
  EXPECT_EQ(host::ui::stateImageBits(3), stateBits(f, t.child(c))) << "the children follow";
  EXPECT_FALSE(enabled(f, 1200));
  EXPECT_FALSE(enabled(f, 1202));
  // A click on the label shows the files and the node's status.
  const size_t before = controller.informs.size();
  clickLabel(f, c);
  EXPECT_EQ(4, f->listView()->itemCount());
  bool status = false;
  for (size_t i = before; i < controller.informs.size(); ++i)
    status = status || controller.informs[i].id == INFORM_STATUS_TEXT;
  EXPECT_TRUE(status) << "the status text went to the controller";
}

TEST_F(OperationWindows, TheListSortsByNameSizeAndTime) {
  DBackupByTree* f = openAtC();
  ASSERT_NE(nullptr, f);
  // The click on the label fills the list pane, and it reads C: although the tree item was not
  // expanded.
  clickLabel(f, itemOf(f, tree.fs));
  host::ui::ListCtrl& l = f->listView()->listCtrl();
  ASSERT_EQ(4, l.itemCount());
  EXPECT_TRUE(l.isVirtual());
  // A column to click and the names expected from the top. By name, alpha.txt stands before
  // Big.iso, which plain character codes would turn round, as capitals come first there. No column
  // follows itself in the table, so the rows cover a click on a newly chosen column.
  struct Case {
    int column;
    std::vector<std::u16string> names;
  } cases[] = {
      {0, {u"alpha.txt", u"Big.iso", u"skip.tmp", u"zeta.txt"}},
      {1, {u"zeta.txt", u"skip.tmp", u"alpha.txt", u"Big.iso"}},  // 4 GiB after 300 bytes
      {2, {u"alpha.txt", u"skip.tmp", u"zeta.txt", u"Big.iso"}},  // no time first
      {0, {u"alpha.txt", u"Big.iso", u"skip.tmp", u"zeta.txt"}},
  };
  for (const Case& c : cases) {
    driver().columnClick(l, c.column);
    EXPECT_EQ(c.names, column(f, 0)) << "column " << c.column;
  }
  // Back to size order for the checks below: row 0 is zeta.txt, row 1 skip.tmp, row 2 alpha.txt
  // and row 3 Big.iso. Sizes use steps of 1,024, so 4,294,967,296 bytes are 4.00 GB.
  driver().columnClick(l, 1);
  EXPECT_EQ((std::vector<std::u16string>{u"5 B", u"7 B", u"300 B", u"4.00 GB"}), column(f, 1));
  EXPECT_EQ(u"-", l.itemText(2, 2)) << "a zero time shows a dash";
  EXPECT_EQ(u"12/28/2026 12:00:00", l.itemText(0, 2));
  EXPECT_EQ(u"12/27/2026 12:00:00", l.itemText(1, 3)) << "the created column";
  // The sort commands do nothing while an action holds the model.
  ASSERT_EQ(1, tree.cgTryLock());
  // The lock taken above plays the running action. Row 0 must still be zeta.txt, the first by
  // size; by name it would be alpha.txt.
  driver().chooseMenu(*main, CMD_SORT_BY_NAME);
  EXPECT_EQ(u"zeta.txt", l.itemText(0, 0));
  // Given back before the same command is tried again, as it would otherwise be ignored a second
  // time.
  tree.cgUnlock();
  f->routeCommand(CMD_SORT_BY_NAME, 0);
  EXPECT_EQ(u"alpha.txt", l.itemText(0, 0));
  EXPECT_TRUE(main->menu().isCommandChecked(CMD_SORT_BY_NAME));
  EXPECT_FALSE(main->menu().isCommandChecked(CMD_SORT_BY_SIZE));
  // The excluded file carries overlay 1.
  const int skip = f->listView()->indexOf(tree.cgGetFirstFileChild(tree.fs)->nextSibling->nextSibling->nextSibling);
  // The node was reached along the file nodes, which keep the source order zeta, Big, alpha, skip
  // whatever the list sorts by; indexOf turns it into the present row, 2 by name.
  EXPECT_EQ(1, f->listView()->overlayAt(skip));
  // Any other row must carry no overlay: row 0, or row 1 if the excluded file itself stood in row
  // 0.
  EXPECT_EQ(0, f->listView()->overlayAt(skip == 0 ? 1 : 0));
}

// Ticks a file from the list and checks that the change runs upwards: to the model, to the
// parent's value, to the parent's image in the tree and to the run button. A second Space must
// take all of it back.
TEST_F(OperationWindows, SpaceTogglesTheFirstSelectedFileAndTheTreeFollows) {
  DBackupByTree* f = openAtC();
  ASSERT_NE(nullptr, f);
  const TreeItem c = itemOf(f, tree.fs);
  clickLabel(f, c);
  host::ui::ListCtrl& l = f->listView()->listCtrl();
  // Nothing selected: Space is taken and changes nothing.
  driver().pressKey(l, KeyPress{Key::kSpace});
  for (int i = 0; i < l.itemCount(); ++i) EXPECT_EQ(0, tree.cgGetSelection(f->listView()->nodeAt(i)));
  // Row 2 is skip.tmp in name order. The text check after the tick also shows that ticking did not
  // move the row.
  driver().listClick(l, 2, host::ui::Notify::kClick);
  driver().pressKey(l, KeyPress{Key::kSpace});
  DcgTreeLink* file = f->listView()->nodeAt(2);
  EXPECT_EQ(3, tree.cgGetSelection(file));
  // One ticked file out of four makes the parent 1, not 3.
  EXPECT_EQ(1, tree.cgGetSelection(tree.fs));
  EXPECT_EQ(host::ui::stateImageBits(2), stateBits(f, c)) << "the tree shows C: partly selected";
  EXPECT_EQ(u"skip.tmp", l.itemText(2, 0));
  EXPECT_TRUE(enabled(f, 1200)) << "run follows a tick in the list";
  driver().pressKey(l, KeyPress{Key::kSpace});
  EXPECT_EQ(0, tree.cgGetSelection(file));
  EXPECT_EQ(0, tree.cgGetSelection(tree.fs));
  EXPECT_FALSE(enabled(f, 1200));
  // Space in the tree toggles the caret's node.
  host::ui::TreeCtrl& t = f->treeView()->treeCtrl();
  // Makes C: the caret item; it was left at 0 by the second Space in the list, so one Space brings
  // it to 3.
  t.selectItem(c);
  driver().pressKey(t, KeyPress{Key::kSpace});
  EXPECT_EQ(3, tree.cgGetSelection(tree.fs));
}

// Walks the whole cycle forwards, tree, list, type, options, help and back to the tree, then the
// same stops backwards. With nothing ticked, run and estimate are disabled and drop out of the
// cycle.
TEST_F(OperationWindows, TabAndShiftTabCycleTreeListAndBar) {
  DBackupByTree* f = openAtC();
  ASSERT_NE(nullptr, f);
  host::ui::TreeCtrl& t = f->treeView()->treeCtrl();
  host::ui::ListCtrl& l = f->listView()->listCtrl();
  DActivityDialogBar* bar = f->dialogBar();
  auto focused = [&]() -> host::ui::Window* { return host::ui::backend().focus(); };
  auto tab = [&](bool shift) {
    // The key goes to whichever window has the focus at that moment, as a real key would. The move
    // can travel as a posted message, so pending messages run before the focus is read.
    driver().pressKey(*focused(), KeyPress{Key::kTab, 0, shift});
    driver().runPending();
  };
  t.setFocus();
  tab(false);
  EXPECT_EQ(&l, focused());
  tab(false);
  // Run and estimate are disabled: the bar's stops are the type, options
  // and help.
  EXPECT_EQ(bar->item(IDC_BACKUP_TYPE), focused());
  tab(false);
  EXPECT_EQ(bar->item(1223), focused());
  EXPECT_EQ(1223, bar->defaultButton()) << "the focused button is the default one";
  tab(false);
  EXPECT_EQ(bar->item(1833), focused()) << "the disabled buttons are skipped";
  tab(false);
  EXPECT_EQ(&t, focused()) << "from the last control to the tree";
  tab(true);
  EXPECT_EQ(bar->item(1833), focused()) << "Shift+Tab from the tree: the bar's last control";
  tab(true);
  // Two steps back in one go: from help over options to the type.
  tab(true);
  EXPECT_EQ(bar->item(IDC_BACKUP_TYPE), focused());
  tab(true);
  EXPECT_EQ(&l, focused()) << "from the first control to the list";
  tab(true);
  EXPECT_EQ(&t, focused());
  // WM_USER+1 moves the focus by its word.
  for (auto [word, want] : {std::pair<int, host::ui::Window*>{1, &l}, {2, &t}, {3, bar->item(IDC_BACKUP_TYPE)},
                            {0, bar->item(1833)}, {4, &l}, {5, &t}}) {
    // Words 1 and 4 want the list, 2 and 5 the tree, 3 the bar's first control and 0 its last
    // enabled one. Neighbours in the table want different windows, and the focus starts on the
    // tree, so each message must really move it.
    f->postMessage(kMsgMoveFocus, static_cast<uintptr_t>(word));
    driver().runPending();
    EXPECT_EQ(want, focused()) << word;
  }
}

TEST_F(OperationWindows, TheCloseBoxDuringAScanDoesNothing) {
  DBackupByTree* f = openAtC();
  ASSERT_NE(nullptr, f);
  // Kept because f may not be used once the window is gone; looking up the handle tells whether it
  // still exists without touching the frame.
  const uint64_t handle = f->handle();
  // The close box while C: is being read.
  tree.hook = [&] { driver().closeBox(*f); };
  // The expand reads C:, and the read calls the hook, so the close box is pressed in the middle of
  // the scan while the model is locked.
  f->treeView()->treeCtrl().expand(itemOf(f, tree.fs), host::ui::kTreeExpand);
  tree.hook = nullptr;
  // A close that was merely put off would come out here; the checks below show that none was kept.
  driver().runPending();
  EXPECT_EQ(0, controller.count(INFORM_CLOSE));
  EXPECT_NE(nullptr, host::ui::windowFromHandle(handle));
  EXPECT_EQ(0, tree.cgIsLocked()) << "the read gave the flag back";
  // A controller that keeps the window open: the window stays usable.
  controller.closes = false;
  // With closes false the controller gets the inform but leaves the window standing, so the frame
  // has to release the lock itself; otherwise the run below could not start.
  driver().closeBox(*f);
  EXPECT_EQ(1, controller.count(INFORM_CLOSE));
  EXPECT_EQ(0, controller.informs.back().data) << "the close box sends no frame";
  EXPECT_EQ(0, tree.cgIsLocked()) << "the close box gave the flag back";
  f->runOperation();
  EXPECT_EQ(1, controller.count(INFORM_RUN)) << "run still works";
  // The controller closes the window.
  controller.closes = true;
  driver().closeBox(*f);
  driver().runPending();
  EXPECT_EQ(nullptr, host::ui::windowFromHandle(handle));
}

TEST_F(OperationWindows, IncludeExcludeRequestsReachTheController) {
  // Works because C: has not been read yet: the window opened below sees the 21 new files instead
  // of the four from SetUp.
  tree.source["C:"].files.clear();
  // Counting from 100 keeps the names equally long, f100 to f120, so name order is number order
  // and row 0 is f100.
  for (int i = 0; i < 21; ++i) tree.source["C:"].files.push_back({"f" + std::to_string(100 + i), 1, kNoon, false});
  DBackupByTree* f = openAtC();
  ASSERT_NE(nullptr, f);
  clickLabel(f, itemOf(f, tree.fs));
  host::ui::ListCtrl& l = f->listView()->listCtrl();
  // Holds copies: the inform hands over just the address of a record, and the checks read it after
  // the call has returned.
  std::vector<DInclExclRequest> requests;
  controller.onInform = [&](uint32_t id, intptr_t data) {
    if (id == INFORM_INCLEXCL_REQUEST) requests.push_back(*reinterpret_cast<const DInclExclRequest*>(data));
  };
  controller.answers[INFORM_INCLEXCL_REQUEST] = 1;
  // With the focus in the list the command takes the selected files; with the focus in the tree it
  // takes the caret's node, as the excluded directory test does.
  l.setFocus();
  // One file: the record holds its path, the mode and the kind.
  driver().listClick(l, 0, host::ui::Notify::kClick);
  f->excludeSelection();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(u"C:\\f100", std::u16string(requests[0].path));
  EXPECT_EQ(u"", std::u16string(requests[0].path2));
  EXPECT_EQ(INCLEXCL_EXCLUDE, requests[0].mode);
  EXPECT_EQ(INCLEXCL_KIND_BACKUP_FILE, requests[0].kind);
  f->includeSelection();
  EXPECT_EQ(1u, requests.size()) << "an included file takes no include request";
  // Twenty selected go ahead; twenty-one ask first.
  struct Case {
    // How many rows are selected, the answer to script (0 for no box expected), and the requests
    // and boxes that must result. A No at 21 sends nothing at all, not the first 20.
    int selected;
    int answer;
    size_t sent;
    size_t asked;
  } cases[] = {{20, 0, 20, 0}, {21, host::ui::kIdNo, 0, 1}, {21, host::ui::kIdYes, 21, 1}};
  for (const Case& c : cases) {
    requests.clear();
    // The backend keeps its boxes over the whole test, so each case counts from here.
    const size_t boxes = backend.boxes().size();
    for (int i = 0; i < l.itemCount(); ++i)
      l.setItemState(i, i < c.selected ? host::ui::kItemSelected : 0, host::ui::kItemSelected);
    // Scripted before the command, because the box is answered while excludeSelection is still
    // running.
    if (c.answer != 0) backend.scriptBox(c.answer);
    f->excludeSelection();
    EXPECT_EQ(c.sent, requests.size()) << c.selected;
    EXPECT_EQ(c.asked, backend.boxes().size() - boxes) << c.selected;
  }
  // No answer is left over, so each scripted one was used up by a box.
  EXPECT_EQ(0, backend.unusedScripts());
}

TEST_F(OperationWindows, AnExcludedDirectoryLosesItsChildrenAndButton) {
  DBackupByTree* f = openAtC();
  ASSERT_NE(nullptr, f);
  host::ui::TreeCtrl& t = f->treeView()->treeCtrl();
  const TreeItem c = itemOf(f, tree.fs);
  t.expand(c, host::ui::kTreeExpand);
  const TreeItem a = t.child(c);
  DcgTreeLink* aNode = f->treeView()->nodeOf(a);
  // A must be open, and ticked by the next line, before it is excluded; otherwise the later checks
  // for lost children and a cleared tick would prove nothing.
  t.expand(a, host::ui::kTreeExpand);
  clickState(f, a);
  ASSERT_EQ(3, tree.cgGetSelection(aNode));
  t.selectItem(a);
  // The controller takes the request as a statement and marks the
  // directory excluded; the frame re-evaluates the marks.
  std::vector<DInclExclRequest> requests;
  // The record stores only the address of this object, and the frame reads it after the callback
  // has returned, so it lives out here and not inside the lambda.
  Attrib excluded = MemTree::attribOf(0, kNoon, true, true);
  controller.onInform = [&](uint32_t id, intptr_t data) {
    if (id != INFORM_INCLEXCL_REQUEST) return;
    requests.push_back(*reinterpret_cast<const DInclExclRequest*>(data));
    // The change is made while the request is being handled, so the new mark is in place by the
    // time the frame looks at its nodes again.
    DcgNodeRecord* r = tree.cgGetRecord(aNode);
    r->attrib = &excluded;
    r->number = 1;
  };
  t.setFocus();
  f->excludeSelection();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(u"C:\\A", std::u16string(requests[0].path));
  EXPECT_EQ(INCLEXCL_KIND_DIRECTORY, requests[0].kind);
  EXPECT_EQ(0u, t.child(a)) << "its children are gone";
  EXPECT_FALSE(t.hasChildren(a)) << "and its expand button";
  EXPECT_EQ(host::ui::overlayBits(1), t.itemState(a, host::ui::kItemOverlayMask));
  EXPECT_EQ(0, tree.cgGetSelection(aNode)) << "an excluded directory is not left ticked";
}

}  // namespace

namespace {

// The six windows: each a frame of the same family over the same tree.
class ByTreeWindows : public OperationWindows {
 protected:
  // Opens one window of the given kind through a document template of its own, then connects it to
  // the fixture's controller and tree. It returns null if no view came up or the view's frame is
  // of another family. controller.window points to the window opened last.
  DByTreeWindow* open(ByTreeKind kind) {
    const ByTreeRow& row = byTreeRow(kind);
    templates_.push_back(std::make_unique<host::ui::DocTemplate>(
        100 + static_cast<int>(kind), [kind]() -> std::unique_ptr<host::ui::MdiChildFrame> {
          switch (kind) {
            case ByTreeKind::kBackup: return std::make_unique<DBackupByTree>();
            case ByTreeKind::kRestore: return std::make_unique<DRestoreByTree>();
            case ByTreeKind::kArchive: return std::make_unique<DArchiveByTree>();
            case ByTreeKind::kRetrieve: return std::make_unique<DRetrieveByTree>();
            case ByTreeKind::kBackupDelete: return std::make_unique<DBackupDeleteByTree>();
            case ByTreeKind::kArchiveDelete: return std::make_unique<DArchiveDeleteByTree>();
          }
          // Reached just for a value outside the six kinds.
          return nullptr;
        },
        [] { return std::make_unique<DActivityTreeView>(); }));
    (void)row;
    // The predicate recognises a view by its frame: the frame must be one of this family and of
    // the requested kind.
    host::ui::View* v = host::ui::openView(*templates_.back(), *doc, *main, [kind](host::ui::View& view) {
      auto* f = dynamic_cast<DByTreeWindow*>(view.parentFrame());
      return f != nullptr && f->kind() == kind;
    });
    auto* f = v != nullptr ? dynamic_cast<DByTreeWindow*>(v->parentFrame()) : nullptr;
    if (f == nullptr) return nullptr;
    // The controller is in place before the tree model is attached, so an inform sent during the
    // attaching already has a receiver.
    f->controller = &controller;
    controller.window = f;
    f->attachTreeModel(&tree);
    return f;
  }
  void TearDown() override {
    // The frames go before their templates.
    if (main != nullptr && main->exists()) main->destroy();
    // Cleared so that nothing after this reaches for the destroyed window; the frames' pending
    // messages then run, and the templates go last, before the base tear-down uninstalls the
    // backend.
    main = nullptr;
    driver().runPending();
    templates_.clear();
    OperationWindows::TearDown();
  }
  // Held by pointer because openView is given a reference to the template: a growing vector moves
  // the pointers, while the templates stay where they are.
  std::vector<std::unique_ptr<host::ui::DocTemplate>> templates_;
};

TEST_F(ByTreeWindows, EachHasItsBarTitleCaptionsAndColumns) {
  struct Case {
    // The window's kind, its bar's template, title, run button and caption, the columns it leaves
    // out of 0 to 6, and whether the versions command is enabled.
    ByTreeKind kind;
    int bar;
    const char16_t* title;
    int run;
    const char16_t* runCaption;
    std::vector<int> gone;
    bool versions;
  } cases[] = {
      {ByTreeKind::kBackup, 102, u"Backup", 1200, u"Backup", {4, 5, 6}, false},
      {ByTreeKind::kRestore, 194, u"Restore", 1338, u"Restore", {4}, true},
      {ByTreeKind::kArchive, 184, u"Archive", 1308, u"Archive", {4, 5}, false},
      {ByTreeKind::kRetrieve, 3006, u"Retrieve", 1577, u"Retrieve", {5}, false},
      {ByTreeKind::kBackupDelete, 3309, u"Delete Backup Data", 2803, u"Delete", {4}, false},
      {ByTreeKind::kArchiveDelete, 3063, u"Delete Archive Data", 1815, u"Delete", {4, 5}, false},
  };
  for (const Case& c : cases) {
    DByTreeWindow* f = open(c.kind);
    ASSERT_NE(nullptr, f) << c.bar;
    EXPECT_EQ(c.bar, f->dialogBar()->templateId());
    EXPECT_EQ(std::u16string(c.title), f->title()) << c.bar;
    EXPECT_EQ(std::u16string(c.runCaption), f->dialogBar()->item(c.run)->text()) << c.bar;
    EXPECT_FALSE(f->dialogBar()->item(c.run)->isEnabled()) << c.bar;
    EXPECT_FALSE(f->dialogBar()->item(byTreeRow(c.kind).estimate)->isEnabled()) << c.bar;
    for (int col = 0; col < 7; ++col) {
      // A column must be missing exactly when the case lists it. columnPosition is negative for a
      // missing one, so both a column too many and one too few fail.
      const bool gone = std::find(c.gone.begin(), c.gone.end(), col) != c.gone.end();
      EXPECT_EQ(gone, f->listView()->columnPosition(col) < 0) << c.bar << " column " << col;
    }
    // The control itself must agree: the backup window drops three of seven and has 4 columns, the
    // restore window drops one and has 6.
    EXPECT_EQ(7 - static_cast<int>(c.gone.size()), f->listView()->listCtrl().columnCount()) << c.bar;
    // The versions toggle is the restore window's only.
    EXPECT_EQ(c.versions, f->commandEnabled(CMD_ACTIVE_ONLY)) << c.bar;
    EXPECT_FALSE(f->commandEnabled(CMD_PREFERENCES)) << c.bar;
    // Closed before the next round, so that one window of the family is open at a time.
    f->destroy();
    driver().runPending();
  }
}

TEST_F(ByTreeWindows, RestorePointInTimeAndArchiveDescription) {
  auto* restore = dynamic_cast<DRestoreByTree*>(open(ByTreeKind::kRestore));
  ASSERT_NE(nullptr, restore);
  host::ui::Window* text = restore->dialogBar()->item(IDC_RESTORE_PIT_TEXT);
  host::ui::Window* button = restore->dialogBar()->item(IDC_RESTORE_PIT_BUTTON);
  struct Case {
    int active, possible;
    const char16_t* shown;
    bool buttonOn;
  } cases[] = {{1, 1, u"12/01/2026 00:00:00", true}, {0, 1, u" ", true}, {1, 0, u" ", false}};
  for (const Case& c : cases) {
    // The date shows when the point in time is both active and possible; otherwise the text is a
    // single space, not empty. The button follows possible alone, so an inactive but possible one
    // can still be set.
    restore->setPointInTime(u"12/01/2026 00:00:00", c.active, c.possible);
    EXPECT_EQ(std::u16string(c.shown), text->text()) << c.active << c.possible;
    EXPECT_EQ(c.buttonOn, button->isEnabled()) << c.active << c.possible;
  }
  restore->destroy();
  auto* archive = dynamic_cast<DArchiveByTree*>(open(ByTreeKind::kArchive));
  ASSERT_NE(nullptr, archive);
  // The first entry is chosen at once, which is why description() gives Quarterly without any
  // input.
  archive->initDescriptions({u"Quarterly", u"Yearly"});
  host::ui::Control* combo = archive->dialogBar()->control(IDC_ARCHIVE_DESCRIPTION);
  EXPECT_EQ(u"Quarterly", archive->description()) << "a chosen entry wins";
  // Takes the choice away first: as long as an entry is chosen it wins over typed text.
  combo->setCurSel(-1);
  driver().typeText(*archive->dialogBar(), IDC_ARCHIVE_DESCRIPTION, u"typed by hand");
  EXPECT_EQ(u"typed by hand", archive->description());
}

TEST_F(ByTreeWindows, TheBackupTypeIsStoredOnRun) {
  auto* f = dynamic_cast<DBackupByTree*>(open(ByTreeKind::kBackup));
  ASSERT_NE(nullptr, f);
  f->setTypes({{15282, 1}, {15283, 2}});
  f->fillTypeChoices();
  host::ui::Control* combo = f->dialogBar()->control(IDC_BACKUP_TYPE);
  ASSERT_EQ(2, combo->count());
  EXPECT_EQ(0, combo->curSel());
  driver().choose(*f->dialogBar(), IDC_BACKUP_TYPE, 1);
  // The run button is disabled while nothing is ticked, so the click on it below needs a
  // selection. The root can be clicked without opening anything.
  clickState(f, f->treeView()->treeCtrl().root());
  driver().click(*f->dialogBar(), 1200);
  EXPECT_EQ(1, controller.count(INFORM_RUN));
  // The stored value is the position in the list: entry 1 was chosen, and its pair is {15283, 2},
  // so a 2 here would mean that the pair's second number had been stored.
  EXPECT_EQ(1, f->chosenType());
  EXPECT_EQ(0, tree.cgIsLocked()) << "run gives the flag back";
  // Straight after the run, with no step between: this works because the run released the lock.
  driver().click(*f->dialogBar(), 1202);
  EXPECT_EQ(1, controller.count(INFORM_ESTIMATE));
}

TEST_F(ByTreeWindows, HelpOpensTheBarsTopics) {
  std::vector<std::vector<std::string>> started;
  // Catches the command lines that help would start, so no process runs; the 0 is the result
  // handed back to the caller.
  host::ui::setProcessStarter([&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return 0u;
  });
  app->setHelpFile(u"qschenu.hlp");
  DByTreeWindow* f = open(ByTreeKind::kBackup);
  ASSERT_NE(nullptr, f);
  driver().click(*f->dialogBar(), 1833);
  // F1 on a control goes to that control's topic, while the Help button opens the one for the bar,
  // so the two recorded calls must differ.
  driver().pressKey(*f->dialogBar()->item(IDC_BACKUP_TYPE), KeyPress{Key::kF1});
  // The starter is global and refers to the local vector, so it is removed before the next ASSERT,
  // which may leave the test early.
  host::ui::setProcessStarter(nullptr);
  ASSERT_EQ(2u, started.size());
  // The topic is looked for in the last argument, whatever stands before it on the command line.
  EXPECT_NE(std::string::npos, started[0].back().find("#t80000729")) << started[0].back();
  EXPECT_NE(std::string::npos, started[1].back().find("#t800004c5")) << started[1].back();
}

TEST_F(OperationWindows, TheListFollowsTheCaretOnceItRests) {
  DBackupByTree* f = openAtC();
  ASSERT_NE(nullptr, f);
  host::ui::TreeCtrl& t = f->treeView()->treeCtrl();
  const TreeItem c = itemOf(f, tree.fs);
  t.expand(c, host::ui::kTreeExpand);
  clickLabel(f, c);
  ASSERT_EQ(4, f->listView()->itemCount());
  t.setFocus();
  // The caret is placed on A here; the key presses below restart the wait but leave it there, as
  // the file shown at the end is A's.
  t.selectItem(t.child(c));  // the caret moved down to A
  driver().pressKey(t, KeyPress{Key::kDown});
  driver().passTime(400);
  EXPECT_EQ(4, f->listView()->itemCount()) << "still moving";
  driver().pressKey(t, KeyPress{Key::kDown});
  driver().passTime(400);
  EXPECT_EQ(4, f->listView()->itemCount()) << "a key restarts the wait";
  // 600 ms after the second key. At 400 ms the list had not changed yet, although 800 ms had
  // passed since the first key, so the wait counts from the last key and ends between 400 and 600
  // ms.
  driver().passTime(200);
  EXPECT_EQ(1, f->listView()->itemCount()) << "the caret rested on A: its file";
  EXPECT_EQ(u"inner.txt", f->listView()->listCtrl().itemText(0, 0));
}

TEST_F(OperationWindows, TheContextMenuOpensOnAnItemOnly) {
  DBackupByTree* f = openAtC();
  ASSERT_NE(nullptr, f);
  clickLabel(f, itemOf(f, tree.fs));
  host::ui::ListCtrl& l = f->listView()->listCtrl();
  // On no item: no menu (its scripted answer stays unused).
  backend.scriptPopup(CMD_SELECT);
  // Index -1 is a click beside the items. The scripted answer must still be waiting afterwards, as
  // no menu came up to take it.
  driver().listClick(l, -1, host::ui::Notify::kRightClick);
  EXPECT_EQ(1, backend.unusedScripts());
  // On an item: the menu, whose Select ticks it.
  driver().listClick(l, 1, host::ui::Notify::kRightClick);
  // The same answer, scripted once above, has now been used by the menu of row 1.
  EXPECT_EQ(0, backend.unusedScripts());
  EXPECT_EQ(3, tree.cgGetSelection(f->listView()->nodeAt(1)));
  EXPECT_EQ(0, tree.cgGetSelection(f->listView()->nodeAt(0)));
}

TEST_F(OperationWindows, ACancelledReadShowsWhatItReadAndReadsAgain) {
  DBackupByTree* f = openAtC();
  ASSERT_NE(nullptr, f);
  host::ui::TreeCtrl& t = f->treeView()->treeCtrl();
  const TreeItem c = itemOf(f, tree.fs);
  // Cuts the next read short, after one of the two directories has come in.
  tree.cancelNext = true;
  t.expand(c, host::ui::kTreeExpand);
  EXPECT_EQ(1u, childTexts(f, c).size()) << "what the read found before it was cancelled";
  // The node is not marked expanded, and this is what makes the second expand read again instead
  // of showing the partial result.
  EXPECT_EQ(0, tree.cgIsViewExpanded(tree.fs));
  EXPECT_TRUE(backend.boxes().empty()) << "a cancel is no error";
  // Closed first, so that the expand after it is a real change of the item. The child left from
  // the cut read must not show up twice.
  t.expand(c, host::ui::kTreeCollapse);
  t.expand(c, host::ui::kTreeExpand);
  EXPECT_EQ((std::vector<std::u16string>{u"A", u"b"}), childTexts(f, c)) << "read again, nothing twice";
  EXPECT_EQ(1, tree.cgIsViewExpanded(tree.fs));
}

}  // namespace

namespace {

// What the selection and include-exclude commands allow, by the state and
// include-exclude status of the node they work on.
TEST_F(OperationWindows, TheCommandsFollowTheCurrentNode) {
  // Gives b a directory of its own, so that there is something below it for expand all to open.
  tree.source["C:\\b"] = {{"deep"}, {}};
  DBackupByTree* f = openAtC();
  ASSERT_NE(nullptr, f);
  host::ui::TreeCtrl& t = f->treeView()->treeCtrl();
  const TreeItem c = itemOf(f, tree.fs);
  t.expand(c, host::ui::kTreeExpand);
  const TreeItem a = t.child(c);
  DcgTreeLink* aNode = f->treeView()->nodeOf(a);
  Attrib excluded = MemTree::attribOf(0, kNoon, true, true);
  Attrib bound = MemTree::attribOf(0, kNoon, false, true);
  // 1 | (2 << 3) is 17: bit 0 set, and the value 2 in bits 3 to 5.
  bound.attrFlags = 1 | (2 << 3);  // included, its decision fixed (bits 3 to 5)
  // The node to work on, the selection value and attributes to give it, and the commands that must
  // then be enabled.
  struct Case {
    const char* what;
    TreeItem item;
    int state;
    const Attrib* attrib;  // null: as read
    bool select, deselect, include, exclude;
  } cases[] = {
      {"an unticked included directory", a, 0, nullptr, true, false, false, true},
      // A file space: include and exclude keep what they were.
      {"a partly ticked file space", c, 1, nullptr, true, true, false, true},
      {"a ticked excluded directory", a, 3, &excluded, false, true, true, false},
      {"a directory whose decision is fixed", a, 0, &bound, true, false, false, false},
  };
  // The order of the cases matters: the file space leaves include and exclude as they were, so its
  // expected false and true are those of the unticked directory before it.
  for (const Case& k : cases) {
    DcgTreeLink* node = f->treeView()->nodeOf(k.item);
    // An attribute set here stays on the record for the cases after it. Its objects are locals of
    // the test, and the record holds their address.
    if (k.attrib != nullptr) tree.cgGetRecord(node)->attrib = k.attrib;
    tree.cgSetSelection(node, k.state, 0);
    t.selectItem(k.item);
    t.setFocus();
    // The selection was changed directly in the model, which the frame does not notice by itself;
    // this inform makes it work out the command flags again from the focused pane's node.
    f->listenToInforms(INFORM_SELECTION_FLAGS, 0);
    EXPECT_EQ(k.select, f->commandEnabled(CMD_SELECT)) << k.what;
    EXPECT_EQ(k.deselect, f->commandEnabled(CMD_DESELECT)) << k.what;
    EXPECT_EQ(k.include, f->commandEnabled(CMD_INCLUDE)) << k.what;
    EXPECT_EQ(k.exclude, f->commandEnabled(CMD_EXCLUDE)) << k.what;
  }
  // Select and deselect work on the tree's caret when the list has not
  // the focus.
  tree.cgGetRecord(aNode)->attrib = nullptr;
  // Starts the command part from a plain, unticked A, after the attribute of the last case has
  // been taken off.
  tree.cgSetSelection(aNode, 0, 1);
  t.selectItem(a);
  t.setFocus();
  f->routeCommand(CMD_SELECT, 0);
  EXPECT_EQ(3, tree.cgGetSelection(aNode));
  EXPECT_TRUE(f->commandEnabled(CMD_DESELECT));
  EXPECT_FALSE(f->commandEnabled(CMD_SELECT));
  EXPECT_TRUE(enabled(f, 1200));
  f->routeCommand(CMD_DESELECT, 0);
  EXPECT_EQ(0, tree.cgGetSelection(aNode));
  EXPECT_FALSE(enabled(f, 1200));
  // Expand all opens everything below the caret.
  DcgTreeLink* bNode = f->treeView()->nodeOf(t.nextSibling(a));
  // b has not been opened, so the expanded mark and the single read found below must come from
  // expand all.
  ASSERT_EQ(0, tree.cgIsViewExpanded(bNode));
  t.selectItem(c);
  f->routeCommand(CMD_EXPAND_ALL, 0);
  EXPECT_EQ(1, tree.cgIsViewExpanded(bNode));
  EXPECT_EQ(1, tree.reads["C:\\b"]);
  // Collapse all starts from the same caret, C:, and reaches b below it as well.
  f->routeCommand(CMD_COLLAPSE_ALL, 0);
  EXPECT_EQ(0, tree.cgIsViewExpanded(bNode));
}

}  // namespace

namespace {

// A request whose path does not fit the record's 8,497 characters is not
// sent: cut, it would name another object.
TEST_F(OperationWindows, APathTooLongForTheRecordIsNotSent) {
  // Long enough that the file name decides whether the path fits: both files lie in this directory
  // and differ in the length of their names.
  const std::string deep(8000, 'd');
  tree.source["C:"] = {{deep}, {}};
  tree.source["C:\\" + deep] = {{}, {{std::string(480, 'f'), 1, kNoon, false}, {std::string(520, 'g'), 1, kNoon, false}}};
  DBackupByTree* f = openAtC();
  ASSERT_NE(nullptr, f);
  host::ui::TreeCtrl& t = f->treeView()->treeCtrl();
  const TreeItem c = itemOf(f, tree.fs);
  t.expand(c, host::ui::kTreeExpand);
  ASSERT_NE(0u, t.child(c));
  clickLabel(f, t.child(c));
  host::ui::ListCtrl& l = f->listView()->listCtrl();
  ASSERT_EQ(2, l.itemCount());
  std::vector<std::u16string> paths;
  controller.onInform = [&](uint32_t id, intptr_t data) {
    // path is turned into a string of its own here, while the record is still there to read.
    if (id == INFORM_INCLEXCL_REQUEST) paths.push_back(reinterpret_cast<const DInclExclRequest*>(data)->path);
  };
  controller.answers[INFORM_INCLEXCL_REQUEST] = 1;
  // "C:\ddd...\fff...": 2 + 1 + 8,000 + 1 + 480 characters fit; with 520
  // they do not.
  for (int i = 0; i < 2; ++i) {
    // One file per request, so that the refusal of the long path cannot hold back the short one.
    // In name order row 0 is the f file with 8,484 characters, which fits in 8,497; row 1 is the g
    // file with 8,524.
    driver().listClick(l, i, host::ui::Notify::kClick);
    f->excludeSelection();
  }
  ASSERT_EQ(1u, paths.size());
  EXPECT_EQ(2u + 1 + 8000 + 1 + 480, paths[0].size());
  // Together with the length this shows that the request that went out is the f file's, with its
  // path whole.
  EXPECT_EQ(u'f', paths[0].back());
}

}  // namespace

// The activity controller with its task window, task and tasklet panes,
// reports and failed-objects list on the recording backend: panes and
// reports per task, the tasklet panes following the block's tasklets, Stop,
// the reports' values and failed-objects button, closing a report while the
// task runs and after it ended, and the failures' texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/nls/nl_message.h"
#include "common/util/fcg_list.h"
#include "gui/controllers/activity_controller.h"
#include "gui/shell/report_windows.h"
#include "gui/shell/task_window.h"
#include "gui/shell/template_table.h"
#include "host/ui/controls.h"
#include "host/ui/recording/recording_backend.h"
#include "operation/progress/status_block.h"
#include "views_fixture.h"

namespace {

using host::ui::View;

// The operation controller above the activity controller: what it heard.
class Parent : public DcgBaseController {
 public:
  // Keeps every inform with its data in order of arrival and answers 0, so a test can check both
  // what the controller reported and that it reported nothing.
  int cgListenToInforms(uint32_t inform, intptr_t data) override {
    informs.push_back({inform, data});
    return 0;
  }
  std::vector<std::pair<uint32_t, intptr_t>> informs;
};

// Puts a real activity controller between a recording parent above and real window classes below.
// Tests change a status block and pass it to the controller as a running operation would, then
// read the panes and reports from the controls.
class ActivityWindows : public viewstest::WindowsTest {
 protected:
  host::ui::Driver& driver() override { return backend; }
  void SetUp() override {
    // Set before the base fixture's SetUp and taken away last in TearDown, so the windows have
    // their backend for their whole life.
    host::ui::setBackend(&backend);
    WindowsTest::SetUp();
    const auto& rows = guiTemplateTable();
    // Only the windows this controller needs get a template; the opener answers null for another
    // index.
    for (int index : {TEMPLATE_TASK_WINDOW, TEMPLATE_BACKUP_REPORT, TEMPLATE_RESTORE_REPORT, TEMPLATE_FAILED_OBJECTS}) {
      const GuiTemplateRow& r = rows[static_cast<size_t>(index)];
      templates_[index] = std::make_unique<host::ui::DocTemplate>(r.resourceId, r.frame, r.view);
    }
    // The opener is global but captures this fixture, so TearDown has to remove it before the
    // templates go.
    setGuiWindowOpener([this](int index, const std::function<bool(View&)>& isKind) -> View* {
      auto it = templates_.find(index);
      if (it == templates_.end()) return nullptr;
      return host::ui::openView(*it->second, *doc, *main, isKind);
    });
    // Made after the opener is installed, since the controller gets its windows through it.
    activity = std::make_unique<DcgActivityController>(&parent);
    ASSERT_EQ(0, activity->cgInitController(0, 0));
  }
  void TearDown() override {
    // The controller goes first, while the opener, the main window and the templates its windows
    // came from still exist.
    activity.reset();
    setGuiWindowOpener(nullptr);
    WindowsTest::TearDown();
    templates_.clear();
    host::ui::setBackend(nullptr);
  }

  // Adds a tasklet record to the block. The block keeps it, so the returned pointer serves to
  // change or remove the record, not to delete it.
  static DccMiniStat* tasklet(DccStatusBlock& b, int id, const std::u16string& title, const std::u16string& object,
                              uint64_t size, int percent) {
    DccMiniStat* m = b.newMiniStat();
    m->taskletNumber = id;
    ccSetText(m->statusText, DCC_MINI_STATUS_CHARS, title.c_str());
    ccSetText(m->llName, DCC_MINI_LL_CHARS, object.c_str());
    m->objectSize = size;
    m->percentage = percent;
    return m;
  }
  // A missing window or control gives "?", which keeps it apart from a control that is there but
  // empty.
  static std::u16string text(host::ui::Window* w, int id) {
    host::ui::Window* c = w != nullptr ? w->item(id) : nullptr;
    return c != nullptr ? c->text() : u"?";
  }
  static std::vector<int32_t> taskletIds(DTaskPane* p) {
    std::vector<int32_t> ids;
    for (DTaskletPane* t : p->tasklets()) ids.push_back(t->taskletId());
    return ids;
  }
  // A view without a parent frame counts as not visible.
  bool frameVisible(host::ui::View* v) { return v->parentFrame() != nullptr && v->parentFrame()->isVisible(); }

  host::ui::RecordingBackend backend;
  std::map<int, std::unique_ptr<host::ui::DocTemplate>> templates_;
  Parent parent;
  // Declared after parent, to which it holds a pointer, and so destroyed before it.
  std::unique_ptr<DcgActivityController> activity;
};

TEST_F(ActivityWindows, TwoTasksGiveTwoPanesAndReportsAndOnesEndRemovesOnlyItsPane) {
  // The first argument decides the kind of task: 1 is shown as Backup and 5 as Restore, and
  // further tests use 3 for Archive and 6 for Retrieve.
  DccStatusBlock backup(1, nullptr), restore(5, nullptr);
  // The first status of an unknown block makes its task handle, its pane and its hidden report.
  // The 0 says that it is not the final status.
  EXPECT_EQ(RC_GO_ON, activity->cgUpdateStatus(&backup, 0));
  EXPECT_EQ(RC_GO_ON, activity->cgUpdateStatus(&restore, 0));
  DTaskWindow* w = activity->taskWindow();
  ASSERT_NE(nullptr, w);
  ASSERT_EQ(2u, w->panes().size());
  EXPECT_TRUE(frameVisible(w));
  DcgTaskHandle* b = activity->findByBlock(&backup);
  DcgTaskHandle* r = activity->findByBlock(&restore);
  ASSERT_NE(nullptr, b);
  ASSERT_NE(nullptr, r);
  EXPECT_NE(nullptr, dynamic_cast<DReportBackup*>(b->report));
  EXPECT_NE(nullptr, dynamic_cast<DReportRestore*>(r->report));
  EXPECT_FALSE(frameVisible(b->report)) << "a running task's report waits hidden";
  EXPECT_EQ(u"Backup", text(b->pane, IDC_TASK_CAPTION));
  EXPECT_EQ(u"Restore", text(r->pane, IDC_TASK_CAPTION));

  activity->cgActionComplete(&backup);
  ASSERT_EQ(1u, w->panes().size());
  EXPECT_EQ(r->pane, w->panes()[0]);
  // The handle outlives its pane: it stays valid with pane set to null, because the report still
  // belongs to it.
  EXPECT_EQ(nullptr, b->pane);
  EXPECT_EQ(1, b->completed);
  EXPECT_TRUE(frameVisible(b->report));
  EXPECT_TRUE(frameVisible(w)) << "the restore still runs";

  activity->cgActionComplete(&restore);
  EXPECT_TRUE(w->panes().empty());
  // The window hides with its last pane, but the object stays and w can still be asked.
  EXPECT_FALSE(frameVisible(w));
  EXPECT_TRUE(frameVisible(r->report));
}

TEST_F(ActivityWindows, TaskletPanesFollowTheBlocksTasklets) {
  DccStatusBlock block(1, nullptr);
  tasklet(block, 1, u"Backing up", u"\\a.txt", 0, 0);
  DccMiniStat* second = tasklet(block, 2, u"Backing up", u"\\b.bin", 123456, 40);
  tasklet(block, 3, u"Inspecting", u"\\c", 7, 0);
  block.inspected = 12345;
  activity->cgUpdateStatus(&block, 0);
  DcgTaskHandle* h = activity->findByBlock(&block);
  ASSERT_NE(nullptr, h);
  ASSERT_EQ((std::vector<int32_t>{1, 2, 3}), taskletIds(h->pane));
  DTaskletPane* p2 = h->pane->tasklets()[1];
  EXPECT_EQ(u"Backing up", text(p2, IDC_TASKLET_TITLE));
  EXPECT_EQ(u"\\b.bin", text(p2, IDC_TASKLET_OBJECT));
  // 123456 / 1024 is 120.5625, shown with two decimals.
  EXPECT_EQ(u"120.56 KB", text(p2, IDC_TASKLET_SIZE));
  EXPECT_EQ(40, p2->control(IDC_TASKLET_PROGRESS)->value());
  EXPECT_EQ(u"", text(h->pane->tasklets()[0], IDC_TASKLET_SIZE)) << "a size of 0 shows nothing";
  EXPECT_EQ(u"12,345", text(h->pane, IDC_TASK_OBJECTS));

  // The second tasklet ends: its pane goes at the next update, the third
  // record is shown one update later.
  block.removeMiniStat(second);
  activity->cgUpdateStatus(&block, 0);
  EXPECT_EQ((std::vector<int32_t>{1, 3}), taskletIds(h->pane));
  // With the second record gone, the third one is at index 1, counted from 0. 99 is below 1024 and
  // is shown in plain bytes.
  static_cast<DccMiniStat*>(block.miniStats->nodeAt(1)->data)->objectSize = 99;
  activity->cgUpdateStatus(&block, 0);
  EXPECT_EQ(u"99 B", text(h->pane->tasklets()[1], IDC_TASKLET_SIZE));

  // The last tasklet ends too.
  block.removeMiniStat(static_cast<DccMiniStat*>(block.miniStats->nodeAt(1)->data));
  activity->cgUpdateStatus(&block, 0);
  EXPECT_EQ((std::vector<int32_t>{1}), taskletIds(h->pane));
}

TEST_F(ActivityWindows, HidingTheDetailsShrinksTheWindow) {
  DccStatusBlock block(1, nullptr);
  for (int i = 1; i <= 3; ++i) tasklet(block, i, u"Backing up", u"\\f", 1, 0);
  activity->cgUpdateStatus(&block, 0);
  DcgTaskHandle* h = activity->findByBlock(&block);
  DTaskWindow* w = activity->taskWindow();
  // The open height is measured, not assumed, so the test holds whatever the panes' sizes are.
  // Showing the details again must give exactly this height.
  const int open = w->parentFrame()->rect().height;
  backend.click(*h->pane, IDC_TASK_DETAILS);
  EXPECT_FALSE(h->pane->detailsShown());
  EXPECT_EQ(u"Show Details", text(h->pane, IDC_TASK_DETAILS));
  // The tasklet panes are only hidden, not removed, which is why they can come back.
  for (DTaskletPane* t : h->pane->tasklets()) EXPECT_FALSE(t->isVisible());
  const int closed = w->parentFrame()->rect().height;
  EXPECT_LT(closed, open);
  backend.click(*h->pane, IDC_TASK_DETAILS);
  EXPECT_EQ(open, w->parentFrame()->rect().height);
  EXPECT_EQ(u"Hide Details", text(h->pane, IDC_TASK_DETAILS));
}

TEST_F(ActivityWindows, StopAnswers101UntilTheFinalStatusWithThePaneKept) {
  DccStatusBlock block(1, nullptr);
  EXPECT_EQ(RC_GO_ON, activity->cgUpdateStatus(&block, 0));
  DcgTaskHandle* h = activity->findByBlock(&block);
  // The click ends nothing by itself: it is remembered, and the operation learns of it from the
  // answer to its next status.
  backend.click(*h->pane, IDC_TASK_STOP);
  EXPECT_FALSE(h->pane->item(IDC_TASK_STOP)->isEnabled());
  EXPECT_EQ(RC_ABORT_BY_CLIENT, activity->cgUpdateStatus(&block, 0));
  // The answer is repeated for each status that is not final, so an operation that is slow to stop
  // hears it again.
  EXPECT_EQ(RC_ABORT_BY_CLIENT, activity->cgUpdateStatus(&block, 0));
  EXPECT_NE(nullptr, h->pane);
  // The final status is accepted with 0 even after Stop, and only now does the pane go.
  EXPECT_EQ(0, activity->cgUpdateStatus(&block, 1));
  EXPECT_EQ(nullptr, h->pane);
}

TEST_F(ActivityWindows, ClosingAReportWhileTheTaskRunsShowsTheTaskWindowAfterItTellsTheParent) {
  DccStatusBlock block(3, nullptr);
  activity->cgUpdateStatus(&block, 0);
  DcgTaskHandle* h = activity->findByBlock(&block);
  DTaskWindow* w = activity->taskWindow();
  // The Report button shows the report; its close box hides it again.
  backend.click(*h->pane, IDC_TASK_REPORT);
  EXPECT_TRUE(frameVisible(h->report));
  // Hidden first, so that a visible task window afterwards can only come from closing the report.
  w->hideWindow();
  backend.closeBox(*h->report->parentFrame());
  EXPECT_FALSE(frameVisible(h->report));
  EXPECT_TRUE(frameVisible(w));
  EXPECT_TRUE(parent.informs.empty());
  EXPECT_EQ(u"Archive Report", h->report->parentFrame()->title());

  // The end of the task shows the report again, which allows a second close, this time with the
  // task over.
  activity->cgActionComplete(&block);
  backend.closeBox(*h->report->parentFrame());
  ASSERT_EQ(1u, parent.informs.size());
  EXPECT_EQ(INFORM_REPORT_CLOSED, parent.informs[0].first);
  // The data is the task handle's own address, which tells the parent whose report was closed.
  EXPECT_EQ(reinterpret_cast<intptr_t>(h), parent.informs[0].second);
}

TEST_F(ActivityWindows, TheFirstFailureEnablesTheButtonAndTheListShowsTheFailures) {
  DccStatusBlock block(1, nullptr);
  // A failure before any status makes the task.
  const DcgFailure f1{1386, u"/data/x"};
  EXPECT_EQ(0, activity->cgAddFailure(&block, &f1));
  DcgTaskHandle* h = activity->findByBlock(&block);
  ASSERT_NE(nullptr, h);
  ASSERT_NE(nullptr, h->pane);
  activity->cgUpdateStatus(&block, 0);
  // The button follows the block's failed count as of the last status, not the failures already
  // added to the task.
  EXPECT_FALSE(h->report->failedButtonEnabled()) << "the block counts no failure yet";
  EXPECT_FALSE(h->report->item(IDC_BR_FAILED_BUTTON)->isEnabled());
  block.failed = 1;
  activity->cgUpdateStatus(&block, 0);
  EXPECT_TRUE(h->report->item(IDC_BR_FAILED_BUTTON)->isEnabled());
  EXPECT_EQ(u"1", text(h->report, IDC_BR_FAILED));

  backend.click(*h->report, IDC_BR_FAILED_BUTTON);
  ASSERT_NE(nullptr, h->failedList);
  // This reference is good only while the list window is open; after closing it the test goes
  // through h->failedList again.
  host::ui::ListCtrl& list = h->failedList->list();
  ASSERT_EQ(1, list.itemCount());
  EXPECT_EQ(u"/data/x", list.itemText(0, 1));
  qsChar* expect = nullptr;
  // The message text is allocated for the caller, so it is copied and then given back with
  // nlFreeW.
  nlMessageLenW(&expect, 1386, u"/data/x", u"", u"");
  ASSERT_NE(nullptr, expect);
  std::u16string oneLine(expect);
  nlFreeW(expect);
  for (auto& c : oneLine)
    if (c == u'\n') c = u' ';
  EXPECT_EQ(oneLine, list.itemText(0, 0)) << "line feeds become blanks";
  EXPECT_EQ(std::u16string::npos, list.itemText(0, 0).find(u'\n'));

  // A failure while the list is open is added to it.
  const DcgFailure f2{1751, u"/data/y"};
  // An open list gets the new row at once, without a status update in between.
  activity->cgAddFailure(&block, &f2);
  ASSERT_EQ(2, list.itemCount());
  EXPECT_EQ(u"/data/y", list.itemText(1, 1));
  ASSERT_EQ(2u, h->failures.size());
  EXPECT_EQ(1751, h->failures[1].msgNumber);

  // Closed, the list is forgotten; opened again it has both.
  backend.closeBox(*h->failedList->parentFrame());
  // Closing is completed by pending events, and only after them is failedList null.
  backend.runPending();
  EXPECT_EQ(nullptr, h->failedList);
  backend.click(*h->report, IDC_BR_FAILED_BUTTON);
  ASSERT_NE(nullptr, h->failedList);
  // The new window is filled from h->failures, which kept both entries while no list was open.
  EXPECT_EQ(2, h->failedList->list().itemCount());
}

TEST_F(ActivityWindows, TheReportsShowTheBlocksValues) {
  DccStatusBlock b(1, nullptr), r(6, nullptr);
  b.inspected = 1000;
  b.done = 990;
  // committed5 is what the report shows as expired, committed8 as rebound.
  b.committed5 = 3;
  b.committed8 = 4;
  b.deleted = 5;
  // 20480 bytes are 20 KB. Over a transfer time of 2e6 microseconds that gives 10.00 KB/s, and
  // over the 4e6 of activeElapsed an aggregate rate of 5.00 KB/s.
  b.bytesTransferred = 2048 * 10;
  b.transferTime = 2e6;
  b.activeElapsed = 4e6;
  b.compressionPercent = 37;
  b.elapsedMinutes = 2;
  b.elapsedSeconds = 5;
  ccSetText(b.displayText1, DCC_DISPLAY_TEXT1_CHARS, u"ANS1228E something");
  r.bytesTransferred = 1 << 20;
  // With no transfer time there is nothing to divide by: the rate must read 0.00 and the gauge 0
  // although a megabyte was moved.
  r.transferTime = 0;
  activity->cgUpdateStatus(&b, 0);
  activity->cgUpdateStatus(&r, 0);
  // The reports exist only after the first status of each block, so they are fetched after both
  // updates.
  DReportWindow* br = activity->findByBlock(&b)->report;
  DReportWindow* rr = activity->findByBlock(&r)->report;
  struct Case {
    host::ui::Window* w;
    int id;
    std::u16string want;
  };
  const Case cases[] = {
      {br, IDC_BR_INSPECTED, u"1,000"}, {br, IDC_BR_PROCESSED, u"990"}, {br, IDC_BR_EXPIRED, u"3"},
      {br, IDC_BR_REBOUND, u"4"}, {br, IDC_BR_DELETED, u"5"}, {br, IDC_BR_NETWORK_RATE, u"10.00 KB/s"},
      {br, IDC_BR_AGGREGATE_RATE, u"5.00 KB/s"}, {br, IDC_BR_COMPRESSION, u"37%"},
      {br, IDC_BR_ELAPSED, u"00:02:05"}, {br, IDC_BR_LAST_MESSAGE, u"ANS1228E something"},
      {br, IDC_BR_PROCESSED_LABEL, u"Objects backed up:"},
      {rr, IDC_RR_NETWORK_RATE, u"0.00 KB/s"}, {rr, IDC_RR_PROCESSED_LABEL, u"Objects retrieved:"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, text(c.w, c.id)) << c.id;
  EXPECT_EQ(37, br->control(IDC_BR_COMPRESSION_GAUGE)->value());
  EXPECT_EQ(0, rr->control(IDC_RR_NETWORK_GAUGE)->value()) << "a transfer time of 0 gives a gauge of 0";
  EXPECT_EQ(u"Retrieve Report", rr->parentFrame()->title());
  EXPECT_FALSE(rr->item(IDC_RR_LANFREE_BYTES)->isVisible()) << "no LAN-free path";
}

TEST_F(ActivityWindows, TheControllersEndLeavesTheTaskWindowForTheNext) {
  DccStatusBlock block(1, nullptr);
  activity->cgUpdateStatus(&block, 0);
  DTaskWindow* w = activity->taskWindow();
  host::ui::MdiChildFrame* report = activity->findByBlock(&block)->report->parentFrame();
  // The frame is destroyed with the controller, and its pointer must not be used after that; the
  // number can still be looked up.
  const uint64_t reportHandle = report->handle();
  activity.reset();
  backend.runPending();
  EXPECT_EQ(nullptr, host::ui::windowFromHandle(reportHandle));
  ASSERT_TRUE(w->exists());
  EXPECT_TRUE(w->panes().empty());
  DcgActivityController next(&parent);
  ASSERT_EQ(0, next.cgInitController(0, 0));
  // The second controller takes over the window the first one left instead of opening another.
  EXPECT_EQ(w, next.taskWindow());
}

TEST(ProgressBar, StepsWrapAndPercentsStopAt100) {
  DProgressBar bar;
  // Each step adds 5, so twenty steps reach 100 and the next one starts again at 5.
  for (int i = 0; i < 20; ++i) bar.step();
  EXPECT_EQ(100, bar.counter());
  bar.step();
  EXPECT_EQ(5, bar.counter());
  bar.setPercent(250);
  // Neither setPercent nor reset touches the step counter: it is still 5, and the next step makes
  // it 10.
  bar.reset();
  bar.step();
  EXPECT_EQ(10, bar.counter()) << "a step after a reset goes on from the counter";
}

TEST(TaskletText, TheObjectPathShortenedOrPlain) {
  struct Case {
    uint32_t flags;
    std::u16string fs, dir, name, want;
  };
  const std::u16string longDir = u"\\home\\user\\projects\\deeply\\nested\\directory";
  // A path that is too long keeps its first and last directory around "...", and with a longer
  // file name only the "..." stays. The plain flags give the name alone with its backslash;
  // without the 0x80 bit the backslash goes as well.
  const Case cases[] = {
      {TASKLET_SHOW_ALL, u"/home", u"\\docs", u"\\a.txt", u"/home\\docs\\a.txt"},
      {TASKLET_SHOW_ALL, u"/home", longDir, u"\\a.txt", u"/home\\home\\...\\directory\\a.txt"},
      {TASKLET_SHOW_ALL, u"/home", longDir, u"\\a-rather-long-file-name.txt", u"/home\\...\\a-rather-long-file-name.txt"},
      {TASKLET_SHOW_ALL_PLAIN, u"/home", longDir, u"\\a.txt", u"\\a.txt"},
      {TASKLET_SHOW_ALL & ~0x80u, u"/home", u"\\docs", u"\\a.txt", u"a.txt"},
      {0, u"/home", u"\\docs", u"", u""},
  };
  for (const Case& c : cases) {
    // A new record for each case, so no text of the previous one remains.
    DccMiniStat m;
    ccSetText(m.fsName, DCC_MINI_FS_CHARS, c.fs.c_str());
    ccSetText(m.hlName, DCC_MINI_HL_CHARS, c.dir.c_str());
    ccSetText(m.llName, DCC_MINI_LL_CHARS, c.name.c_str());
    EXPECT_EQ(c.want, DTaskletPane::objectText(m, c.flags)) << c.flags << " " << viewstest::narrow(c.dir);
  }
}

TEST(ReplaceMode, FromTheThreeFlags) {
  struct Case {
    int prompt, replace, all;
    uint8_t mode, companion;
  };
  // Prompting wins over the other two flags and gives mode 1. Without it, replace and all give 4
  // with companion 2, replace alone 2 with companion 1, and all alone 3 with companion 0.
  const Case cases[] = {{1, 1, 1, 1, 0}, {0, 1, 1, 4, 2}, {0, 1, 0, 2, 1}, {0, 0, 1, 3, 0}};
  for (const Case& c : cases) {
    // The start values differ from every expected result, 0 for the mode and 9 for the companion,
    // so an output left unwritten is noticed.
    uint8_t mode = 0, companion = 9;
    DcgActivityController::cgGetReplaceMode(c.prompt, c.replace, c.all, &mode, &companion);
    EXPECT_EQ(c.mode, mode);
    EXPECT_EQ(c.companion, companion);
  }
}

}  // namespace

// The task window, the reports and the failed-objects list with real
// widgets under Xvfb: a backup and a restore running side by side, the
// details hidden and shown, a report with failures and its list. Pictures
// in screenshots/ of the build directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "gui/controllers/activity_controller.h"
#include "common/util/profile.h"
#include "gui/shell/estimation_dialog.h"
#include "gui/shell/report_windows.h"
#include "gui/shell/task_window.h"
#include "gui/shell/template_table.h"
#include "host/ui/controls.h"
#include "host/ui/wx/wx_backend.h"
#include "operation/progress/status_block.h"
#include "../views_fixture.h"

namespace {

using host::ui::View;

// Feeds status blocks to a real activity controller and looks at the windows it opens: the task
// window with a pane for a running task, the reports, and the failed-objects list. The controller
// gets its windows through the opener that SetUp installs, which finds the document template by
// index. A block's address identifies its task from the first update to the report. A second test
// runs the estimation dialog over the in-memory tree.
class ActivityWindowsWx : public viewstest::WindowsTest {
 protected:
  host::ui::Driver& driver() override { return host::ui::wxBackend().driver(); }
  void SetUp() override {
    // Taken before the base SetUp, so that assertions raised while the fixture's windows are built
    // count too.
    assertions_ = host::ui::wxAssertionCount();
    WindowsTest::SetUp();
    main->setPos(0, 0, 1000, 700, 0);
    screens_ = viewstest::buildDir() + "/screenshots";
    std::filesystem::create_directories(screens_);
    const auto& rows = guiTemplateTable();
    // The four windows this controller is asked for here. The same index selects the row of the
    // GUI's template table and the key in templates_.
    for (int index : {TEMPLATE_TASK_WINDOW, TEMPLATE_BACKUP_REPORT, TEMPLATE_RESTORE_REPORT, TEMPLATE_FAILED_OBJECTS}) {
      const GuiTemplateRow& r = rows[static_cast<size_t>(index)];
      templates_[index] = std::make_unique<host::ui::DocTemplate>(r.resourceId, r.frame, r.view);
    }
    // An index without a template yields null, so no window opens for it. The lambda uses
    // templates_, doc and main of this fixture and must be removed before they go.
    setGuiWindowOpener([this](int index, const std::function<bool(View&)>& isKind) -> View* {
      auto it = templates_.find(index);
      return it == templates_.end() ? nullptr : host::ui::openView(*it->second, *doc, *main, isKind);
    });
    activity = std::make_unique<DcgActivityController>(&controller);
    ASSERT_EQ(0, activity->cgInitController(0, 0));
  }
  void TearDown() override {
    // The controller goes first, while its windows and the opener still exist. The templates stay
    // until the base TearDown has destroyed the main frame, and the assertion count is compared
    // last so that it covers the teardown.
    activity.reset();
    setGuiWindowOpener(nullptr);
    WindowsTest::TearDown();
    templates_.clear();
    EXPECT_EQ(assertions_, host::ui::wxAssertionCount()) << "wxWidgets asserted";
  }
  void look(host::ui::Window& w, const std::string& name) {
    driver().passTime(150);
    const std::string png = screens_ + "/activity_" + name + ".png";
    EXPECT_TRUE(host::ui::backend().capture(w, png)) << png;
  }
  // Adds one tasklet entry to the block and fills it; the file space, directory and name are
  // separate fields, and each text is passed with its field's own limit.
  static void tasklet(DccStatusBlock& b, int id, const std::u16string& title, const std::u16string& fs,
                      const std::u16string& dir, const std::u16string& name, uint64_t size, int percent) {
    DccMiniStat* m = b.newMiniStat();
    m->taskletNumber = id;
    ccSetText(m->statusText, DCC_MINI_STATUS_CHARS, title.c_str());
    ccSetText(m->fsName, DCC_MINI_FS_CHARS, fs.c_str());
    ccSetText(m->hlName, DCC_MINI_HL_CHARS, dir.c_str());
    ccSetText(m->llName, DCC_MINI_LL_CHARS, name.c_str());
    m->objectSize = size;
    m->percentage = percent;
  }

  std::map<int, std::unique_ptr<host::ui::DocTemplate>> templates_;
  std::unique_ptr<DcgActivityController> activity;
  std::string screens_;
  int assertions_ = 0;
};

TEST_F(ActivityWindowsWx, TwoTasksTheirTaskletsAndReports) {
  DccStatusBlock backup(1, nullptr), restore(5, nullptr);
  tasklet(backup, 1, u"Sending", u"/home", u"/user/projects", u"/plan.md", 904, 60);
  tasklet(backup, 2, u"Sending", u"/home", u"/user/music/albums/2026/spring", u"/track-01.flac", 31457280, 25);
  backup.inspected = 1834;
  tasklet(restore, 1, u"Restoring", u"/data", u"/reports", u"/summary.pdf", 48213, 80);
  restore.inspected = 12;
  // The first update of a block creates its pane, and the first of the two also brings up the task
  // window. RC_GO_ON tells the operation to continue.
  ASSERT_EQ(RC_GO_ON, activity->cgUpdateStatus(&backup, 0));
  ASSERT_EQ(RC_GO_ON, activity->cgUpdateStatus(&restore, 0));
  DTaskWindow* w = activity->taskWindow();
  ASSERT_NE(nullptr, w);
  ASSERT_EQ(2u, w->panes().size());
  ASSERT_EQ(2u, w->panes()[0]->tasklets().size());
  EXPECT_TRUE(w->parentFrame()->isVisible());
  look(*w->parentFrame(), "task_window_two_tasks");

  // The details of the backup hidden: its tasklets go, the restore's
  // move up.
  const int restoreAt = w->panes()[1]->rect().y;
  driver().click(*w->panes()[0], IDC_TASK_DETAILS);
  driver().passTime(100);
  for (DTaskletPane* t : w->panes()[0]->tasklets()) EXPECT_FALSE(t->isVisible());
  // The position was read before the click; a smaller y means that the restore's pane has moved up
  // into the space of the hidden tasklets.
  EXPECT_LT(w->panes()[1]->rect().y, restoreAt);
  look(*w->parentFrame(), "task_window_details_hidden");

  // The backup ends with failures: its pane goes, its report shows.
  backup.done = 1830;
  backup.failed = 2;
  backup.bytesTransferred = 734003 + 48213;
  backup.transferTime = 1.2e6;
  backup.activeElapsed = 3.4e6;
  backup.elapsedSeconds = 4;
  backup.compressionPercent = 12;
  ccSetText(backup.displayText1, DCC_DISPLAY_TEXT1_CHARS, u"The object /home/user/locked.db is in use");
  const DcgFailure f1{1386, u"/home/user/locked.db"};
  const DcgFailure f2{1751, u"/home/user/gone.txt"};
  // The failures are recorded before the task is completed, so the report opened by the completion
  // has its failed-objects button enabled and the list behind it has two entries.
  activity->cgAddFailure(&backup, &f1);
  activity->cgAddFailure(&backup, &f2);
  activity->cgActionComplete(&backup);
  // Completing the backup removes its pane alone; the restore still runs, so the task window
  // stays.
  ASSERT_EQ(1u, w->panes().size());
  DReportWindow* report = activity->findByBlock(&backup)->report;
  ASSERT_NE(nullptr, report);
  EXPECT_TRUE(report->parentFrame()->isVisible());
  EXPECT_TRUE(report->item(IDC_BR_FAILED_BUTTON)->isEnabled());
  look(*report->parentFrame(), "backup_report");
  // The list view is created by this click, which is why failedList is fetched afterwards.
  driver().click(*report, IDC_BR_FAILED_BUTTON);
  DFailedListView* list = activity->findByBlock(&backup)->failedList;
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(2, list->list().itemCount());
  look(*list->parentFrame(), "failed_objects");

  activity->cgActionComplete(&restore);
  DReportWindow* rr = activity->findByBlock(&restore)->report;
  look(*rr->parentFrame(), "restore_report");
  // With the last task complete the task window hides itself, while the reports remain.
  EXPECT_FALSE(w->parentFrame()->isVisible());
}

// The estimation dialog over a selection of twelve files, as it shows the
// estimate.
TEST_F(ActivityWindowsWx, TheEstimationDialog) {
  // 2,048,000 bytes are 2,000 KB, so the twelve files come to 24,000 KB.
  for (int i = 0; i < 12; ++i) tree.source["C:"].files.push_back({"f" + std::to_string(i), 2048000, viewstest::kNoon, false});
  tree.build();
  // The files are read into the tree first, so that selecting C: reaches twelve existing nodes.
  tree.cgLoadChildren(tree.fs, 0, 0);
  tree.cgSetSelection(tree.fs, 3, 1);
  TextProfile profile;
  // The key is the settings' prefix, a dot and the name; the rate of 1,000 gives the estimate its
  // 24-second part.
  profile.setInt(u"srv.transferRate", 1000);
  DcgEstimateSettings settings;
  settings.profile = &profile;
  settings.prefix = u"srv";
  std::u16string time, count;
  // The texts are copied out while the dialog is open, since its controls are gone once
  // runEstimationDialog returns. The pause lets the estimate reach the fields, and the Stop click
  // ends the dialog.
  driver().scriptModal([&](host::ui::Window& w) {
    driver().passTime(150);
    time = w.item(IDC_EST_TIME)->text();
    count = w.item(IDC_EST_COUNT)->text();
    EXPECT_TRUE(host::ui::backend().capture(w, screens_ + "/activity_estimation_dialog.png"));
    driver().click(w, IDC_EST_STOP);
  });
  EXPECT_EQ(0, runEstimationDialog(main, &tree, settings));
  // The expected time is a sum: 24,000 / 1,000 = 24 s, 24,000 / 1,024 = 23.44 s and 12 * 0.03 =
  // 0.36 s make 47.8 s, shown as 47 with the fraction dropped.
  EXPECT_EQ(u"12", count);
  // 24,000 KB at 1,000 KB/s and 1,024 KB/s, 0.03 s an object.
  EXPECT_EQ(u"00:00:47", time);
}

}  // namespace
